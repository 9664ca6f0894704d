/*
 * Pins down how the release manager turns the finished songs of a daily plan into upload jobs, and
 * which sentence it gives for what holds a run up. Accounts, jobs and receipts are stored through
 * the fixture before the manager is made, because it starts from those files; songs and plans are
 * passed in with the call. The tests then compare the manager's job list, its message and the jobs
 * file with what the row expects. Several cases run a second time amid thousands of released
 * songs, so that a shortcut for large lists cannot change the outcome.
 */
#include "record_printing.h"
#include "records/record_list.h"

#include "release_fixture.h"

#include <QFile>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// Shared by the plan, the song under test and the crowd, so a record belongs to the plan unless a
// test passes other plans.
const QString planID = u"P"_s;
const QString pathMarker = u"<dir>"_s;

// Leaves the plan's suffix pool unset, so a song's own pool or the account's naming decides unless
// the test fills it in.
DailyMusicPlan autoPlan(bool autoUpload = true)
{
    DailyMusicPlan plan;
    plan.id = planID;
    plan.accountID = ReleaseFixture::account;
    plan.musicianID = ReleaseFixture::musicianID;
    plan.autoUpload = autoUpload;
    return plan;
}

// The id is built from account, record and version, as for a job the manager made itself, so
// reconciling is expected to add no second job for that version. The identity "personal" is there
// to differ from a plan that signs as "company".
FanqieUploadJob dailyJob(const QString& recordID, qint64 version, const QString& state)
{
    return FanqieUploadJob {.id = FanqieUploadJob::makeID(ReleaseFixture::account, recordID, version),
        .accountID = ReleaseFixture::account,
        .recordID = recordID,
        .version = version,
        .title = u"歌"_s,
        .audioPath = u"/none.mp3"_s,
        .lyrics = u"词"_s,
        .musicianName = ReleaseFixture::musicianName,
        .musicianID = ReleaseFixture::musicianID,
        .state = state,
        .detail = u"说明"_s,
        .signingIdentity = u"personal"_s};
}

//! Songs of the plan whose versions were all released long ago, with their jobs: the first pass after a start
//! looks at every one of them and has nothing to do for any.
struct Crowd
{
    // Record i owns the jobs at 2i and 2i + 1: OLD3 has those at 6 and 7.
    QList<GenerationRecord> records;
    QList<FanqieUploadJob> jobs;

    // A count of 0 gives empty lists, so rows without a crowd run through the same test code as
    // the crowded ones.
    static Crowd of(qsizetype count)
    {
        Crowd crowd;
        for (qsizetype i = 0; i < count; ++i) {
            GenerationRecord r {u"OLD%1"_s.arg(i), u"旧歌"_s, u"生成成功"_s, QDateTime::currentDateTimeUtc()};
            // Nothing is written at these paths. A released song must cause no new job and no
            // message, whatever became of its files.
            r.audioFiles = {u"/none/OLD%1-1.mp3"_s.arg(i), u"/none/OLD%1-2.mp3"_s.arg(i)};
            r.dailyPlanID = planID;
            r.releaseAccountID = ReleaseFixture::account;
            r.releaseMusicianID = ReleaseFixture::musicianID;
            crowd.records.append(r);
            for (qint64 v = 0; v < 2; ++v)
                crowd.jobs.append(dailyJob(r.id, v, u"已提交"_s));
        }
        return crowd;
    }
    //! The song amid the crowd.
    RecordList around(const GenerationRecord& song) const
    {
        // A copy, so the crowd stays as it was and a test can call this again with a mended song.
        // The song goes into the middle, at index 2000 of 4000, which leaves records to pass both
        // before and after it; with no crowd it is the sole record.
        QList<GenerationRecord> list = records;
        list.insert(list.size() / 2, song);
        return RecordList(list);
    }
    //! The ids of the jobs that are not the crowd's, in order.
    static QStringList othersOf(const JobList& jobs)
    {
        // Tells the crowd by its record ids, so a test's own song must not have an id starting
        // with "OLD". The order is kept, which lets a comparison also check that version 0 comes
        // before version 1.
        QStringList ids;
        for (const FanqieUploadJob& job : jobs) {
            if (!job.recordID.startsWith(u"OLD"_s))
                ids.append(job.id);
        }
        return ids;
    }
};
// Counted in songs: with two versions each, the manager starts with 8000 stored jobs.
constexpr qsizetype crowdSize = 4000;

} // namespace

// QtTest runs init() before every data row, so no row sees the jobs, receipts or accounts another
// one left.
class DailyReleaseTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();

    void reconcileDailyCreatesOneJobPerSavedVersion();
    void reconcileDailyPassesOver_data();
    void reconcileDailyPassesOver();
    void reconcileDailyNamesLaterVersions_data();
    void reconcileDailyNamesLaterVersions();
    void reconcileDailyAppliesReceipts();
    void reconcileDailyRestoresSigning_data();
    void reconcileDailyRestoresSigning();
    void artistRunBlocker_data();
    void artistRunBlocker();

private:
    //! A finished daily song of the plan with two saved versions in its own folder.
    GenerationRecord song(const QString& id, const QString& title = u"晚风"_s) const;

    std::unique_ptr<ReleaseFixture> m_f;
};

// The flag gives the account its collected musician. Without that musician a song is passed over,
// as the row "musician not collected" shows, so the usual case needs it set.
void DailyReleaseTest::init()
{
    m_f = std::make_unique<ReleaseFixture>();
    m_f->storeAccounts({ReleaseFixture::storedAccount(ReleaseFixture::account, true)});
}

// Writes both files for real, because a version whose file is missing gets no job. Folders count
// from 1 and versions from 0: version 0 lies in 版本1. The record is complete, and each test then
// spoils the one thing it is about.
GenerationRecord DailyReleaseTest::song(const QString& id, const QString& title) const
{
    GenerationRecord r {id, title, u"生成成功"_s, QDateTime::currentDateTimeUtc()};
    for (int v = 0; v < 2; ++v) {
        const QString path = m_f->t.path(u"out/%1/版本%2/song.mp3"_s.arg(id).arg(v + 1));
        TestFiles::write(path, "audio");
        r.audioFiles.append(path);
    }
    r.lyrics = u"歌词"_s;
    r.dailyPlanID = planID;
    r.releaseAccountID = ReleaseFixture::account;
    r.releaseMusicianID = ReleaseFixture::musicianID;
    // Stored with its brackets; the job's namingSuffix is expected without them, and the title
    // puts them back.
    r.secondSuffixPool = QStringList {u"（深情版）"_s};
    return r;
}

// Gives the plan a value for each setting that a job takes over, then checks that both jobs carry
// them and that a repeated call leaves everything alone.
void DailyReleaseTest::reconcileDailyCreatesOneJobPerSavedVersion()
{
    const auto manager = m_f->makeManager();
    DailyMusicPlan plan = autoPlan();
    plan.additionalSingers = QList<FanqieMusician> {{u"2234567890"_s, u"和声"_s}};
    plan.batchCoverPath = u"/covers/batch.jpg"_s;
    plan.signingIdentity = u"company"_s;
    plan.signingCompany = u"某某文化"_s;
    plan.fastReleaseMode = false;
    // The blanks around the title are dropped from the job titles but kept in baseTitle: " 晚风 "
    // becomes "晚风" and "晚风（深情版）".
    GenerationRecord r = song(u"R1"_s, u" 晚风 "_s);
    r.signingIdentity = u"soleproprietor"_s; // the plan's settings win

    manager->reconcileDaily(RecordList {r}, {plan}, QString());

    QCOMPARE(manager->jobs->size(), 2);
    for (qint64 v = 0; v < 2; ++v) {
        const FanqieUploadJob& job = manager->jobs->at(v);
        QCOMPARE(job.id, u"ACC-R1-%1"_s.arg(v));
        QCOMPARE(job.accountID, ReleaseFixture::account);
        QCOMPARE(job.recordID, u"R1"_s);
        QCOMPARE(job.version, v);
        QCOMPARE(job.audioPath, r.audioFiles.at(v));
        QCOMPARE(job.lyrics, u"歌词"_s);
        QCOMPARE(job.musicianName, ReleaseFixture::musicianName);
        QCOMPARE(job.musicianID, ReleaseFixture::musicianID);
        QCOMPARE(job.state, u"待上传"_s);
        QCOMPARE(job.detail, u"每日任务成品，已绑定发行账号及音乐人"_s);
        QCOMPARE(job.additionalSingers, plan.additionalSingers);
        QCOMPARE(job.batchCoverPath, u"/covers/batch.jpg"_s);
        QCOMPARE(job.signingIdentity, u"company"_s);
        QCOMPARE(job.signingCompany, u"某某文化"_s);
        QCOMPARE(job.fastReleaseMode, false);
        QCOMPARE(job.baseTitle, u" 晚风 "_s);
        QVERIFY(job.createdAt);
        QVERIFY(!job.uploadBatchID && !job.automaticUploadPaused && !job.submittedAt && !job.releaseMark);
        // The account's own musician without a profile of its own: the account's credits.
        QVERIFY(job.releaseProfile);
        QCOMPARE(job.releaseProfile->coverSize, std::nullopt);
    }
    // The first version keeps the bare title; a suffix is used from the second version on, to tell
    // the two apart on the site.
    QCOMPARE(manager->jobs->at(0).title, u"晚风"_s);
    QCOMPARE(manager->jobs->at(0).namingSuffix, QString());
    QCOMPARE(manager->jobs->at(1).title, u"晚风（深情版）"_s);
    QCOMPARE(manager->jobs->at(1).namingSuffix, u"深情版"_s);
    // Reads the list back from the file, so a field that is lost in saving or loading fails here
    // as well.
    QCOMPARE(m_f->jobsOnDisk(), manager->jobs.get());

    // Nothing new: no job and no write of the jobs file.
    QVERIFY(QFile::remove(m_f->jobsPath()));
    manager->reconcileDaily(RecordList {r}, {plan}, QString());
    QCOMPARE(manager->jobs->size(), 2);
    // Job writes may still be under way when reconcileDaily() returns. Without this wait a
    // needless write could land after the check and go unnoticed.
    manager->waitForJobWrites();
    QVERIFY(!QFile::exists(m_f->jobsPath()));
}

// The fault is a key that the test compares with its own literals. A misspelt one would change
// nothing, and the row would then fail because both jobs appear at once.
void DailyReleaseTest::reconcileDailyPassesOver_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QStringList>("jobIDs"); // after the fault
    QTest::addColumn<QStringList>("jobIDsOnceMended"); // after the fault is put right
    QTest::addColumn<bool>("crowded"); // amid thousands of released songs

    const QStringList both {u"ACC-R1-0"_s, u"ACC-R1-1"_s};
    // Adds each case twice, alone and amid the crowd, so the six faults below make twelve rows.
    const auto row = [](const char* name, const QString& fault, const QStringList& ids, const QStringList& mended) {
        QTest::newRow(name) << fault << ids << mended << false;
        QTest::addRow("%s, amid released songs", name) << fault << ids << mended << true;
    };
    row("plan deleted", u"no plan"_s, QStringList(), both);
    row("automatic release off", u"manual plan"_s, QStringList(), both);
    row("account deleted", u"no account"_s, QStringList(), both);
    row("musician not collected", u"no musician"_s, QStringList(), both);
    row("song still generating", u"generating"_s, QStringList(), both);
    // Versions are judged one by one: the first gets its job at once and does not wait for the
    // second file.
    row("second file missing", u"no file"_s, QStringList {u"ACC-R1-0"_s}, both);
}

// Reconciles once with the fault in place and once with it mended, on the same manager. A song
// that was passed over must not be remembered as done.
void DailyReleaseTest::reconcileDailyPassesOver()
{
    QFETCH(QString, fault);
    QFETCH(QStringList, jobIDs);
    QFETCH(QStringList, jobIDsOnceMended);
    QFETCH(bool, crowded);
    const Crowd crowd = Crowd::of(crowded ? crowdSize : 0);
    m_f->storeJobs(crowd.jobs);
    const GenerationRecord good = song(u"R1"_s);
    // The faults go into this copy; the good record is kept for the second call.
    GenerationRecord r = good;
    QList<DailyMusicPlan> plans {autoPlan()};
    FanqieAccount other = ReleaseFixture::storedAccount(u"OTHER"_s, true);
    if (fault == u"no plan")
        plans = {};
    if (fault == u"manual plan")
        plans = {autoPlan(false)};
    if (fault == u"no account")
        r.releaseAccountID = u"GONE"_s;
    // A second account that does have its musician is stored beside the bare one and must not fill
    // the gap.
    if (fault == u"no musician")
        m_f->storeAccounts({ReleaseFixture::storedAccount(), other});
    if (fault == u"generating")
        r.status = u"生成中"_s;
    // Renamed instead of removed, so the file can be put back before the second call.
    if (fault == u"no file")
        QVERIFY(QFile::rename(r.audioFiles.at(1), r.audioFiles.at(1) + u".away"_s));
    const auto manager = m_f->makeManager();
    // Songs are passed over in silence: the first call must leave the operator's message as it
    // was.
    const QString messageBefore = manager->message;

    manager->reconcileDaily(crowd.around(r), plans, QString());
    QCOMPARE(Crowd::othersOf(manager->jobs), jobIDs);
    QCOMPARE(manager->message.get(), messageBefore);

    // Each gap closes by itself on a later call once it is mended.
    if (fault == u"no musician")
        manager->accounts = {ReleaseFixture::storedAccount(ReleaseFixture::account, true), other};
    if (fault == u"no file")
        QVERIFY(QFile::rename(r.audioFiles.at(1) + u".away"_s, r.audioFiles.at(1)));
    // The good record and the automatic plan mend the faults in plan, account and status by
    // themselves. The musician and the file lie outside the arguments, which is why they were put
    // right just above.
    manager->reconcileDaily(crowd.around(good), {autoPlan()}, QString());
    QCOMPARE(Crowd::othersOf(manager->jobs), jobIDsOnceMended);
}

// The rows fix the order in which a suffix is sought: the record's pool, the plan's pool if the
// record has none, then the account's own suffix if the chosen pool holds nothing usable.
void DailyReleaseTest::reconcileDailyNamesLaterVersions_data()
{
    QTest::addColumn<QVariant>("recordPool"); // QStringList, or invalid for none
    QTest::addColumn<QVariant>("planPool");
    QTest::addColumn<QString>("accountSecondSuffix"); // fixed naming of the account
    QTest::addColumn<QString>("suffix"); // of version 1; empty: no job for it
    QTest::addColumn<QString>("message");

    // Stands for "no pool", which differs from an empty list: an empty pool still counts as the
    // record's own choice.
    const QVariant none;
    const QString kept = u"登录番茄音乐后，在上传页面选择待上传歌曲。"_s;
    const QString exhausted = u"后缀重复或无可用后缀，请核对两个版本的命名设置"_s;
    QTest::newRow("record pool") << QVariant(QStringList {u"（深情版）"_s}) << QVariant(QStringList {u"别版"_s})
                                 << u"回声版"_s << u"深情版"_s << kept;
    // Brackets of either width are stripped first: "(夜色版)" leaves 夜色版 and "（）" leaves nothing, so
    // one usable entry remains and the result does not depend on how the pool is drawn from.
    QTest::newRow("plan pool when the record has none")
        << none << QVariant(QStringList {u"(夜色版)"_s, u"（）"_s}) << u"回声版"_s << u"夜色版"_s << kept;
    // Both entries shrink to nothing. The search goes on to the account's 回声版 and not to the
    // plan's 别版, because the record did have a pool.
    QTest::newRow("only brackets and blanks") << QVariant(QStringList {u"（ ）"_s, u" () "_s})
                                              << QVariant(QStringList {u"别版"_s}) << u"回声版"_s << u"回声版"_s
                                              << kept;
    QTest::newRow("empty record pool is not replaced")
        << QVariant(QStringList()) << QVariant(QStringList {u"别版"_s}) << u"回声版"_s << u"回声版"_s << kept;
    // The account's suffix is empty too once its brackets are gone. The second version then gets
    // no job, since it would share the first one's title, and the message says so.
    QTest::newRow("naming exhausted") << none << none << u"（ ）"_s << QString() << exhausted;
}

void DailyReleaseTest::reconcileDailyNamesLaterVersions()
{
    QFETCH(QVariant, recordPool);
    QFETCH(QVariant, planPool);
    QFETCH(QString, accountSecondSuffix);
    QFETCH(QString, suffix);
    QFETCH(QString, message);
    FanqieAccount a = ReleaseFixture::storedAccount(ReleaseFixture::account, true);
    // With random naming off the account's suffix is the one set here, so a row can name the
    // expected result.
    a.randomNaming = false;
    a.secondVersionSuffix = accountSecondSuffix;
    m_f->storeAccounts({a});
    GenerationRecord r = song(u"R1"_s);
    // Keeps "none" and "empty" apart: an invalid variant becomes nullopt, an empty list stays a
    // pool without entries.
    r.secondSuffixPool = recordPool.isValid() ? std::optional(recordPool.toStringList()) : std::nullopt;
    DailyMusicPlan plan = autoPlan();
    plan.secondSuffixPool = planPool.isValid() ? std::optional(planPool.toStringList()) : std::nullopt;
    const auto manager = m_f->makeManager();

    manager->reconcileDaily(RecordList {r}, {plan}, QString());
    QCOMPARE(manager->message.get(), message);
    // Exhausted naming costs the second version its job but not the first, whose title needs no
    // suffix.
    QCOMPARE(manager->jobs->size(), suffix.isEmpty() ? 1 : 2);
    QCOMPARE(manager->jobs->first().title, u"晚风"_s);
    if (!suffix.isEmpty()) {
        QCOMPARE(manager->jobs->at(1).namingSuffix, suffix);
        // The title takes full-width brackets whatever the pool used: "(夜色版)" gives 晚风（夜色版）.
        QCOMPARE(manager->jobs->at(1).title, u"晚风（%1）"_s.arg(suffix));
    }
}

// No jobs are stored here, just receipts, as after a loss of the jobs file. The new jobs must take
// their state from the receipts, confirmed as 已提交 and pending as 等待授权, or songs the site already
// has would be queued for upload again.
void DailyReleaseTest::reconcileDailyAppliesReceipts()
{
    TestFiles::write(m_f->receiptsPath(), R"({"ACC-R1-0":"confirmed","ACC-R1-1":"pending"})");
    const auto manager = m_f->makeManager();
    manager->reconcileDaily(RecordList {song(u"R1"_s)}, {autoPlan()}, QString());
    QCOMPARE(manager->jobs->size(), 2);
    QCOMPARE(manager->jobs->at(0).state, u"已提交"_s);
    QCOMPARE(manager->jobs->at(1).state, u"等待授权"_s);
    QCOMPARE(m_f->jobsOnDisk(), manager->jobs.get());
}

// Signing settings may be put right only while nothing suggests that the site has the song. Three
// rows set a mark on the same 待核对 state that is restored without one, so the mark alone makes the
// difference there; in the last two rows the state alone forbids it.
void DailyReleaseTest::reconcileDailyRestoresSigning_data()
{
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("mark"); // "submitted", "work id", "working" or "released"; empty: none
    QTest::addColumn<bool>("restored");
    QTest::addColumn<bool>("crowded"); // amid thousands of released songs

    const auto row = [](const char* name, const QString& state, const QString& mark, bool restored) {
        QTest::newRow(name) << state << mark << restored << false;
        QTest::addRow("%s, amid released songs", name) << state << mark << restored << true;
    };
    row("waiting for a check", u"待核对"_s, QString(), true);
    row("needs Chrome", u"需在 Chrome 上传"_s, QString(), true);
    row("preflight passed", u"预检通过"_s, QString(), true);
    row("submitted once", u"待核对"_s, u"submitted"_s, false);
    row("work id bound", u"待核对"_s, u"work id"_s, false);
    row("marked released", u"待上传"_s, u"released"_s, false);
    row("while working", u"待核对"_s, u"working"_s, false);
    row("waiting for authorisation", u"等待授权"_s, QString(), false);
    row("in review", u"审核中"_s, QString(), false);
}

// The stored jobs say "personal" and the plan says "company". Where restoring is allowed the plan
// wins and the job goes back to 待上传; otherwise the job must stay exactly as it was.
void DailyReleaseTest::reconcileDailyRestoresSigning()
{
    QFETCH(QString, state);
    QFETCH(QString, mark);
    QFETCH(bool, restored);
    QFETCH(bool, crowded);
    const Crowd crowd = Crowd::of(crowded ? crowdSize : 0);
    const GenerationRecord r = song(u"R1"_s);
    QList<FanqieUploadJob> stored = crowd.jobs;
    for (qint64 v = 0; v < 2; ++v) {
        FanqieUploadJob job = dailyJob(u"R1"_s, v, state);
        // Set so that its removal can be seen: a restored job leaves its old batch and is uploaded
        // anew.
        job.uploadBatchID = u"B1"_s;
        // Replaces the made-up path with the song's real file, so a missing file plays no part in
        // the result.
        job.audioPath = r.audioFiles.at(v);
        if (mark == u"submitted")
            job.submittedAt = QDateTime::currentDateTimeUtc();
        if (mark == u"work id")
            job.officialWorkID = u"7000000000"_s;
        if (mark == u"released")
            job.releaseMark = u"已发行"_s;
        stored.append(job);
    }
    m_f->storeJobs(stored);
    const auto manager = m_f->makeManager();
    // Set after the start and left on for both calls, so neither may touch the jobs in that row.
    manager->isWorking = mark == u"working";
    // Taken from the manager and not from the stored list, so the comparison shows what
    // reconcileDaily() changed and nothing the start may have done.
    const QList<FanqieUploadJob> before = manager->jobs->values();
    DailyMusicPlan plan = autoPlan();
    plan.signingIdentity = u"company"_s;
    plan.signingCompany = u"某某文化"_s;

    manager->reconcileDaily(crowd.around(r), {plan}, QString());
    QCOMPARE(manager->jobs->size(), stored.size());
    // The crowd was stored first, so its jobs take up the front of the list; none of them may
    // change or move.
    QCOMPARE(manager->jobs->values().first(crowd.jobs.size()), crowd.jobs);
    for (qint64 v = 0; v < 2; ++v) {
        // The song's jobs follow the crowd's: at 8000 and 8001 with the crowd, at 0 and 1 without
        // it.
        FanqieUploadJob expected = before.at(crowd.jobs.size() + v);
        if (restored) {
            expected.signingIdentity = u"company"_s;
            expected.signingCompany = u"某某文化"_s;
            expected.state = u"待上传"_s;
            expected.uploadBatchID.reset();
            expected.detail = u"已按所属任务恢复签约设置，将在新页面重新上传"_s;
        }
        QCOMPARE(manager->jobs->at(crowd.jobs.size() + v), expected);
    }
    if (restored)
        QCOMPARE(m_f->jobsOnDisk(), manager->jobs.get());

    // Settled: a second call changes and writes nothing. Writes already under way (the start's) land first.
    manager->waitForJobWrites();
    QFile::remove(m_f->jobsPath());
    const QList<FanqieUploadJob> settled = manager->jobs->values();
    // A restored job now agrees with the plan, and one that was refused is refused again for the
    // same reason, so neither case has anything to save.
    manager->reconcileDaily(crowd.around(r), {plan}, QString());
    QCOMPARE(manager->jobs.get(), settled);
    manager->waitForJobWrites();
    QVERIFY(!QFile::exists(m_f->jobsPath()));
}

// The test matches some situations by their beginning: a new key starting with "generating" or
// "login expired" also takes on the settings of that group.
void DailyReleaseTest::artistRunBlocker_data()
{
    QTest::addColumn<QString>("situation");
    QTest::addColumn<QString>("sentence"); // "<dir>" stands for the song's folder

    QTest::newRow("generating with an error") << u"generating error"_s << u"当前步骤：《夜曲》生成中 · 超时重试"_s;
    QTest::newRow("generating") << u"generating"_s << u"当前步骤：《夜曲》生成中"_s;
    QTest::newRow("one version saved") << u"one version"_s << u"等待生成记录或两个版本保存完成"_s;
    QTest::newRow("record missing") << u"record missing"_s << u"等待生成记录或两个版本保存完成"_s;
    QTest::newRow("automatic release off") << u"manual"_s << u"已保存，本任务未开启自动发行"_s;
    // The song's other version is merely waiting in the queue. The sentence has to pass over that
    // one and name the job that needs the operator.
    QTest::newRow("stopped job") << u"needs check"_s << u"发行停在：待核对 · 网页未确认；点击继续执行核对并恢复"_s;
    QTest::newRow("paused job") << u"paused"_s << u"发行停在：待上传 · 说明；点击继续执行核对并恢复"_s;
    QTest::newRow("account missing") << u"no account"_s << u"成品已保存，但原发行账号不存在；请恢复账号资料"_s;
    QTest::newRow("musician missing") << u"no musician"_s
                                      << u"成品已保存，但缺少任务绑定的艺人资料；请采集该账号艺人后继续"_s;
    QTest::newRow("file missing") << u"no file"_s
                                  << u"本地音频文件缺失，尚未进入发行队列；请恢复文件或重新同步保存"_s;
    QTest::newRow("not queued yet") << u"no jobs"_s
                                    << u"成品尚未进入发行队列，请点击继续执行检查账号、艺人或命名设置"_s;
    QTest::newRow("login expired") << u"login expired"_s << u"番茄账号登录已过期，请登录后继续执行"_s;
    // The cause, not the state a job was left in when the site's login lapsed.
    QTest::newRow("login expired, a passed job paused")
        << u"login expired paused"_s << u"番茄账号登录已过期，请登录后继续执行"_s;
    QTest::newRow("refused at preflight") << u"refused"_s
                                          << u"发行停在：资料不全 · 该账号已有相同音频的发行记录（《晚风》版本 1），"
                                             u"请核对后移除重复项；点击继续执行核对并恢复"_s;
    QTest::newRow("queued") << u"queued"_s << u"已进入发行队列，等待当前批次完成"_s;
    QTest::newRow("all released") << u"released"_s << u"全部可发行版本已完成"_s;
    // A skipped song counts as settled, so it does not keep the run from being complete.
    QTest::newRow("a skipped song, the rest released") << u"skipped and released"_s << u"全部可发行版本已完成"_s;
}

// The run asks for songs A and B. A is finished and released in every row, and B carries the
// situation, so the sentence has to be found beyond the first song.
void DailyReleaseTest::artistRunBlocker()
{
    QFETCH(QString, situation);
    QFETCH(QString, sentence);
    GenerationRecord a = song(u"A"_s);
    GenerationRecord b = song(u"B"_s, u"夜曲"_s);
    // Not among the run's requests. Its record comes first in the list, so a blocker that looked
    // at every record would meet it before A.
    const GenerationRecord unrelated = song(u"X"_s, u"别的歌"_s);
    if (situation.startsWith(u"generating")) {
        b.status = u"生成中"_s;
        if (situation == u"generating error")
            b.error = u"超时重试"_s;
    }
    if (situation == u"one version")
        b.audioFiles.removeLast();
    if (situation == u"no account")
        b.releaseAccountID = u"GONE"_s;
    if (situation == u"no musician")
        b.releaseMusicianID = u"9999999999"_s;
    if (situation == u"no file")
        QVERIFY(QFile::remove(b.audioFiles.at(0)));
    if (situation == u"skipped and released")
        b.status = u"失败已跳过"_s;
    RecordList records {unrelated, a};
    // B stays in the run's requests and its jobs stay 已提交; released jobs must not make up for a
    // record that is missing.
    if (situation != u"record missing")
        records.append(b);

    QList<FanqieUploadJob> stored;
    for (const QString& id : {u"A"_s, u"B"_s}) {
        // The resulting order is A0, A1, B0, B1 and then X0, so the changes below reach B's
        // versions at 2 and 3.
        for (qint64 v = 0; v < 2; ++v)
            stored.append(dailyJob(id, v, u"已提交"_s));
    }
    stored.append(dailyJob(u"X"_s, 0, u"待核对"_s)); // another run's job stops nothing here
    if (situation == u"needs check" || situation == u"paused" || situation.startsWith(u"login expired")
        || situation == u"queued" || situation == u"refused") {
        stored[2].state = u"待上传"_s; // B's first version is still open
        stored[3].state = situation == u"needs check" ? u"待核对"_s : u"待上传"_s;
        stored[3].detail = u"网页未确认"_s;
        stored[2].automaticUploadPaused = situation == u"paused" || situation == u"login expired paused";
        if (situation == u"login expired paused")
            stored[2].state = u"预检通过"_s;
        if (situation == u"refused") {
            stored[2].state = u"资料不全"_s;
            stored[2].detail = u"该账号已有相同音频的发行记录（《晚风》版本 1），请核对后移除重复项"_s;
            stored[2].preflightIssues = QStringList {stored[2].detail};
        }
    }
    // Takes out both of B's jobs and leaves A0, A1 and X0. With B already released, the missing
    // account, musician, file or job would hold nothing up.
    if (situation == u"no account" || situation == u"no musician" || situation == u"no file"
        || situation == u"no jobs")
        stored.remove(2, 2);
    m_f->storeJobs(stored);
    const auto manager = m_f->makeManager();
    // The lapsed login is set on the running manager, not stored, so it has to come after
    // makeManager().
    if (situation.startsWith(u"login expired"))
        manager->chromeLoginRequiredAccounts.insert(ReleaseFixture::account);

    DailyMusicRun run;
    run.id = u"RUN"_s;
    run.planID = planID;
    run.requestIDs = {u"A"_s, u"B"_s};
    // The last argument tells whether the plan releases automatically. In the row "manual" all of
    // the run's jobs are 已提交, yet the sentence about automatic release being off comes before the
    // one about completion.
    QCOMPARE(manager->artistRunBlocker(run, records, situation != u"manual"), sentence);
}

QTEST_GUILESS_MAIN(DailyReleaseTest)
#include "daily_release_test.moc"
