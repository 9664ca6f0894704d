#include "release/automation/chrome_upload_session.h"
#include "release/fanqie_upload_manager.h"

#include <QDir>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "fake_devtools_endpoint.h"
#include "fake_site_page.h"
#include "fixture_audio.h"
#include "record_printing.h"
#include "release_fixture.h"

using namespace Qt::StringLiterals;

namespace {

const QString accountA = u"3F6A1C2E-8B4D-4E7F-9A01-5C2D7E8F9A10"_s;
const QString accountB = u"7B2C9D4E-1F3A-4B5C-8D6E-0A1B2C3D4E5F"_s;
const QString idleAccount = u"9C8D7E6F-5A4B-4C3D-8E1F-0A9B8C7D6E5F"_s; // selected first, no songs of its own
const QString singer = ReleaseFixture::musicianID;
const QString singerName = ReleaseFixture::musicianName;
const QString otherSinger = u"2234567890"_s;
const QString waitingSentence = u"等待一个音乐人的全部歌曲生成并保存完成，或等待当前账号合同处理完成"_s;
const QString queuedSentence = u"发行排队中，等待当前批次完成"_s;

//! An account with the task's singer and another one collected; `current` is its musician now.
FanqieAccount taskAccount(const QString& id, const QString& current = singer)
{
    FanqieAccount a {.id = id, .label = u"账号"_s + id.left(4), .aiDefaultNoApplied = true};
    a.musicians = QList<FanqieMusician> {{singer, singerName}, {otherSinger, u"别的歌手"_s}};
    a.musicianID = current;
    a.musicianName = current == singer ? singerName : u"别的歌手"_s;
    return a;
}

DailyMusicPlan planOf(const QString& id, const QString& account)
{
    DailyMusicPlan plan;
    plan.id = id;
    plan.accountID = account;
    plan.musicianID = singer;
    plan.musicianName = singerName;
    plan.autoUpload = true;
    return plan;
}

DailyMusicRun runOf(const QString& id, const QString& planID, const QStringList& requestIDs)
{
    return DailyMusicRun {id, planID, u"2026-12-14"_s, requestIDs, requestIDs.size(), u"生成中"_s, QString(),
        QDateTime::currentDateTimeUtc()};
}

//! A finished daily song of the plan; its two saved versions are paths only unless the test writes them.
GenerationRecord songOf(const QString& id, const QString& title, const DailyMusicPlan& plan)
{
    GenerationRecord r {id, title, u"生成成功"_s, QDateTime::currentDateTimeUtc()};
    r.audioFiles = {u"/none/%1-1.mp3"_s.arg(id), u"/none/%1-2.mp3"_s.arg(id)};
    r.lyrics = u"第一行\n第二行"_s;
    r.dailyPlanID = plan.id;
    r.releaseAccountID = plan.accountID;
    r.releaseMusicianID = plan.musicianID;
    r.secondSuffixPool = QStringList {u"（深情版）"_s};
    return r;
}

FanqieUploadJob jobOf(const GenerationRecord& r, qint64 version, const QString& state = u"待上传"_s)
{
    return FanqieUploadJob {.id = FanqieUploadJob::makeID(*r.releaseAccountID, r.id, version),
        .accountID = r.releaseAccountID,
        .recordID = r.id,
        .version = version,
        .title = version == 0 ? r.title : r.title + u"（深情版）"_s,
        .audioPath = r.audioFiles.at(version),
        .lyrics = *r.lyrics,
        .musicianName = singerName,
        .musicianID = singer,
        .state = state,
        .detail = u"每日任务成品，已绑定发行账号及音乐人"_s,
        .signingIdentity = u"personal"_s,
        .baseTitle = r.title,
        .namingSuffix = version == 0 ? QString() : u"深情版"_s};
}

} // namespace

//! The daily hand-over: which ready run goes first, one step per call, and the whole way to the signed contract
//! on the fake creator site.
class DailyHandOverTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void choosesTheRunAndItsStep_data();
    void choosesTheRunAndItsStep();
    void idleRunWakesWhenItChanges_data();
    void idleRunWakesWhenItChanges();
    void stepsChainToTheBatch();
    void tickReleasesARunOnTheSite();

private:
    struct SavedRun
    {
        DailyMusicPlan plan;
        RecordList records;
        DailyMusicRun run;
    };
    //! The idle account selected, account A on another musician, and A's run of two songs, both saved; the
    //! manager made on that.
    SavedRun twoSavedSongs();
    //! Saves both versions of the song as the daily runner does: a fixture tone of their own, a 1440 cover.
    void saveVersions(GenerationRecord& r, int tone) const;
    //! Waits until a batch start this test set off has ended, whatever its outcome.
    void awaitIdle() const;

    QTemporaryDir m_temp; // the upload material folders land here
    std::unique_ptr<ReleaseFixture> m_f;
    std::shared_ptr<FanqieUploadManager> m_manager;
};

void DailyHandOverTest::initTestCase()
{
    QVERIFY(m_temp.isValid());
    qputenv("TMPDIR", QFile::encodeName(m_temp.path()));
}

void DailyHandOverTest::init()
{
    m_f = std::make_unique<ReleaseFixture>();
    m_f->t.env.tools.chromium.clear(); // no test here may start a browser of its own
}

void DailyHandOverTest::cleanup()
{
    if (m_manager)
        awaitIdle();
    m_manager.reset();
    m_f.reset();
}

void DailyHandOverTest::saveVersions(GenerationRecord& r, int tone) const
{
    r.audioFiles.clear();
    for (int v = 0; v < 2; ++v) {
        const QString folder = m_f->t.path(u"out/%1/版本%2"_s.arg(r.id).arg(v + 1));
        QDir().mkpath(folder);
        const QString audio = folder + u"/%1.mp3"_s.arg(r.title);
        // Each version sounds apart: the same audio twice on one account is a duplicate release.
        if (!FixtureAudio::make(audio, FixtureAudio::Format::Mp3, 2.0, 300 + 40 * tone + 20 * v))
            qFatal("no fixture audio");
        QImage cover(1440, 1440, QImage::Format_RGB32);
        cover.fill(QColor::fromHsv(40 * tone + 20 * v, 200, 160));
        cover.save(folder + u"/封面.png"_s, "PNG");
        r.audioFiles.append(audio);
    }
}

DailyHandOverTest::SavedRun DailyHandOverTest::twoSavedSongs()
{
    m_f->storeAccounts({taskAccount(idleAccount), taskAccount(accountA, otherSinger)}, idleAccount);
    m_manager = m_f->makeManager();
    const DailyMusicPlan plan = planOf(u"P1"_s, accountA);
    GenerationRecord r1 = songOf(u"R1"_s, u"晚风"_s, plan);
    GenerationRecord r2 = songOf(u"R2"_s, u"夜曲"_s, plan);
    saveVersions(r1, 1);
    saveVersions(r2, 2);
    return {plan, RecordList {r1, r2}, runOf(u"RUN1"_s, plan.id, {r1.id, r2.id})};
}

void DailyHandOverTest::awaitIdle() const
{
    QTRY_VERIFY_WITH_TIMEOUT(!m_manager->uploadStarting && !m_manager->isWorking.get(), 60000);
}

void DailyHandOverTest::choosesTheRunAndItsStep_data()
{
    QTest::addColumn<QString>("situation");
    QTest::addColumn<QString>("selected"); // the account selected before the call: "A" or "idle"
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("selectedAfter"); // "A", "B" or "idle"
    QTest::addColumn<bool>("crowded"); // behind many released runs: the first pass after a start looks at them all

    // Two ready runs: RUN1 (songs A1, B1) on account A, then RUN2 (A2, B2) on account B. From the idle account
    // the call's step is the switch to the chosen run's account, or a sentence when no run may go.
    const auto row = [](const char* name, const QString& situation, const QString& selected, const QString& status,
                         const QString& after) {
        QTest::newRow(name) << situation << selected << status << after << false;
        QTest::addRow("%s, behind released runs", name) << situation << selected << status << after << true;
    };
    const auto fromIdle = [&row](const char* name, const QString& situation, const QString& status,
                              const QString& after) { row(name, situation, u"idle"_s, status, after); };
    const QString switching = u"准备切换任务发行账号"_s;
    fromIdle("the earlier run first", u"both ready"_s, switching, u"A"_s);
    fromIdle("run list order, not account order", u"runs reversed"_s, switching, u"B"_s);
    fromIdle("skipped batch", u"skipped"_s, switching, u"B"_s);
    fromIdle("plan not admitted", u"plan off"_s, switching, u"B"_s);
    fromIdle("song still generating", u"generating"_s, switching, u"B"_s);
    fromIdle("failed song, no count", u"failed"_s, switching, u"B"_s);
    fromIdle("failed song, one replacement", u"failed 1"_s, switching, u"B"_s);
    fromIdle("failed song, another position replaced", u"failed, position 0 counted"_s, switching, u"B"_s);
    row("failed song replaced twice: the successful songs only", u"failed 2"_s, u"A"_s,
        u"准备发行：%1 · 1 首"_s.arg(singerName), u"A"_s);
    fromIdle("paused job", u"paused"_s, switching, u"B"_s);
    fromIdle("paused job already released", u"paused released"_s, switching, u"A"_s);
    fromIdle("jobs stopped for a check", u"needs check"_s, switching, u"B"_s);
    // Trying those again on every tick would only refuse them again; they wait for the operator.
    fromIdle("versions refused at preflight", u"refused"_s, switching, u"B"_s);
    fromIdle("account waits for authorisation", u"authorisation on A"_s, switching, u"B"_s);
    fromIdle("account has a song in upload", u"processing on A"_s, switching, u"B"_s);
    fromIdle("paused authorisation blocks nothing", u"paused authorisation on A"_s, switching, u"A"_s);
    fromIdle("login expired", u"login A"_s, switching, u"B"_s);
    fromIdle("both accounts held", u"authorisation on A, login B"_s, waitingSentence, u"idle"_s);
    fromIdle("no plan admitted", u"no plans"_s, waitingSentence, u"idle"_s);
    fromIdle("release operation running", u"working"_s, queuedSentence, u"idle"_s);
    fromIdle("queue probing its page", u"probing"_s, queuedSentence, u"idle"_s);
    fromIdle("reading work states", u"reading works"_s, queuedSentence, u"idle"_s);
}

// One call, one step: the first run that may go, in the run list's order, decides; the others wait.
void DailyHandOverTest::choosesTheRunAndItsStep()
{
    QFETCH(QString, situation);
    QFETCH(QString, selected);
    QFETCH(QString, status);
    QFETCH(QString, selectedAfter);
    QFETCH(bool, crowded);
    const QMap<QString, QString> ids {{u"A"_s, accountA}, {u"B"_s, accountB}, {u"idle"_s, idleAccount}};
    m_f->storeAccounts({taskAccount(accountA), taskAccount(accountB), taskAccount(idleAccount)}, ids[selected]);
    m_manager = m_f->makeManager();

    const DailyMusicPlan plan1 = planOf(u"P1"_s, accountA);
    const DailyMusicPlan plan2 = planOf(u"P2"_s, accountB);
    GenerationRecord a1 = songOf(u"A1"_s, u"晚风"_s, plan1);
    GenerationRecord b1 = songOf(u"B1"_s, u"夜曲"_s, plan1);
    const GenerationRecord a2 = songOf(u"A2"_s, u"晴天"_s, plan2);
    const GenerationRecord b2 = songOf(u"B2"_s, u"雨巷"_s, plan2);
    DailyMusicRun run1 = runOf(u"RUN1"_s, plan1.id, {a1.id, b1.id});
    const DailyMusicRun run2 = runOf(u"RUN2"_s, plan2.id, {a2.id, b2.id});
    QList<FanqieUploadJob> jobs;
    for (const GenerationRecord& r : {a1, b1, a2, b2}) {
        for (qint64 v = 0; v < 2; ++v)
            jobs.append(jobOf(r, v));
    }
    QSet<QString> planIDs {plan1.id, plan2.id};
    QList<DailyMusicRun> runs {run1, run2};
    // The crowd: runs of a third plan on account A whose songs were all released long ago.
    const DailyMusicPlan plan0 = planOf(u"P0"_s, accountA);
    QList<GenerationRecord> crowd;
    QList<DailyMusicRun> crowdRuns;
    QList<FanqieUploadJob> crowdJobs;
    for (int i = 0; crowded && i < 40; ++i) {
        crowd.append(songOf(u"OLD%1"_s.arg(i), u"旧歌%1"_s.arg(i), plan0));
        crowdRuns.append(runOf(u"OLDRUN%1"_s.arg(i), plan0.id, {crowd.last().id}));
        for (qint64 v = 0; v < 2; ++v)
            crowdJobs.append(jobOf(crowd.last(), v, u"已提交"_s));
    }
    if (crowded)
        planIDs.insert(plan0.id);

    if (situation == u"runs reversed")
        runs = {run2, run1};
    if (situation == u"skipped")
        runs[0].state = u"已跳过本批"_s;
    if (situation == u"plan off")
        planIDs.remove(plan1.id);
    if (situation == u"no plans")
        planIDs.clear();
    if (situation == u"generating")
        b1.status = u"生成中"_s;
    if (situation.startsWith(u"failed")) {
        // The given-up song has no versions and no jobs; the daily runner may replace it twice.
        b1.status = u"失败已跳过"_s;
        b1.audioFiles.clear();
        jobs.remove(2, 2);
        if (situation == u"failed 1")
            runs[0].replacementCounts = QMap<QString, qint64> {{u"1"_s, 1}};
        if (situation == u"failed 2")
            runs[0].replacementCounts = QMap<QString, qint64> {{u"1"_s, 2}};
        if (situation == u"failed, position 0 counted")
            runs[0].replacementCounts = QMap<QString, qint64> {{u"0"_s, 2}};
    }
    if (situation == u"paused" || situation == u"paused released") {
        jobs[3].automaticUploadPaused = true; // B1's second version
        if (situation == u"paused released")
            jobs[3].state = u"已提交"_s;
    }
    if (situation == u"needs check") {
        for (qsizetype i = 0; i < 4; ++i)
            jobs[i].state = u"待核对"_s;
    }
    if (situation == u"refused") {
        for (qsizetype i = 0; i < 4; ++i) {
            jobs[i].state = u"资料不全"_s;
            jobs[i].preflightIssues = QStringList {u"缺少歌词"_s};
        }
    }
    if (situation.contains(u"on A")) {
        // A song of the account outside the daily runs, still on the site.
        GenerationRecord own = songOf(u"OWN"_s, u"自选"_s, plan1);
        FanqieUploadJob held = jobOf(own, 0, situation == u"processing on A" ? u"处理中"_s : u"等待授权"_s);
        held.automaticUploadPaused = situation.startsWith(u"paused") ? std::optional(true) : std::nullopt;
        jobs.append(held);
    }
    if (situation == u"login A")
        m_manager->chromeLoginRequiredAccounts.insert(accountA);
    if (situation == u"authorisation on A, login B")
        m_manager->chromeLoginRequiredAccounts.insert(accountB);
    m_manager->jobs = crowdJobs + jobs;
    m_manager->isWorking = situation == u"working";
    m_manager->autoProbeInFlight = situation == u"probing";
    m_manager->checkingOfficialStatus = situation == u"reading works";

    m_manager->processDailyUploads(
        planIDs, {plan0, plan1, plan2}, crowdRuns + runs, RecordList(crowd + QList {a1, b1, a2, b2}));
    QCOMPARE(m_manager->dailyUploadStatus.get(), status);
    QCOMPARE(m_manager->selectedAccountID.get(), ids[selectedAfter]);
    if (status.startsWith(u"准备发行"_s)) {
        QVERIFY(m_manager->uploadStarting); // the batch has started with its preflight
    } else {
        QVERIFY(!m_manager->uploadStarting);
    }
    m_manager->isWorking = false; // set by the case itself: nothing runs that cleanup must wait for
}

void DailyHandOverTest::idleRunWakesWhenItChanges_data()
{
    QTest::addColumn<QString>("situation");
    QTest::addColumn<bool>("crowded"); // before many released runs: the first pass after a start looks at them all
    const auto row = [](const char* name, const QString& situation) {
        QTest::newRow(name) << situation << false;
        QTest::addRow("%s, before released runs", name) << situation << true;
    };
    row("song finishes", u"generating"_s);
    row("job opened again", u"released"_s);
    row("pause lifted", u"paused"_s);
    row("refusal mended", u"refused"_s);
    row("plan admitted", u"plan off"_s);
    row("batch no longer skipped", u"skipped"_s);
    row("login restored", u"login"_s);
    row("authorisation resolved", u"authorisation"_s);
}

// A run with nothing to hand over is passed over on later calls, but one change of its own (its record, a job,
// the run, the admitted plans) or of what held it (a login, another job on the site) hands it over at once.
void DailyHandOverTest::idleRunWakesWhenItChanges()
{
    QFETCH(QString, situation);
    QFETCH(bool, crowded);
    m_f->storeAccounts({taskAccount(accountA), taskAccount(idleAccount)}, idleAccount);
    m_manager = m_f->makeManager();
    const DailyMusicPlan plan = planOf(u"P1"_s, accountA);
    GenerationRecord a1 = songOf(u"A1"_s, u"晚风"_s, plan);
    GenerationRecord b1 = songOf(u"B1"_s, u"夜曲"_s, plan);
    // A song outside the run, first in the list, so that a change of it leaves the run's own records alone.
    GenerationRecord own = songOf(u"OWN"_s, u"自选"_s, plan);
    own.dailyPlanID.reset();
    DailyMusicRun run = runOf(u"RUN1"_s, plan.id, {a1.id, b1.id});
    QList<FanqieUploadJob> jobs;
    for (const GenerationRecord& r : {a1, b1}) {
        for (qint64 v = 0; v < 2; ++v)
            jobs.append(jobOf(r, v, situation == u"released" ? u"已提交"_s : u"待上传"_s));
    }
    jobs.append(jobOf(own, 0, situation == u"authorisation" ? u"等待授权"_s : u"已提交"_s));
    if (situation == u"paused")
        jobs[3].automaticUploadPaused = true;
    if (situation == u"refused") {
        for (qsizetype i = 0; i < 4; ++i) {
            jobs[i].state = u"资料不全"_s;
            jobs[i].preflightIssues = QStringList {u"缺少歌词"_s};
        }
    }
    if (situation == u"generating")
        b1.status = u"生成中"_s;
    if (situation == u"skipped")
        run.state = u"已跳过本批"_s;
    if (situation == u"login")
        m_manager->chromeLoginRequiredAccounts.insert(accountA);
    QList<GenerationRecord> recordList {own, a1, b1};
    QList<DailyMusicRun> runs {run};
    QSet<QString> planIDs {situation == u"plan off" ? u"P0"_s : plan.id};
    // The crowd, after the run: runs of another plan whose songs were all released long ago.
    const DailyMusicPlan plan0 = planOf(u"OLDPLAN"_s, accountA);
    for (int i = 0; crowded && i < 40; ++i) {
        recordList.append(songOf(u"OLD%1"_s.arg(i), u"旧歌%1"_s.arg(i), plan0));
        runs.append(runOf(u"OLDRUN%1"_s.arg(i), plan0.id, {recordList.last().id}));
        for (qint64 v = 0; v < 2; ++v)
            jobs.append(jobOf(recordList.last(), v, u"已提交"_s));
        planIDs.insert(plan0.id);
    }
    m_manager->jobs = jobs;
    RecordList records(recordList);

    const auto call = [&] { m_manager->processDailyUploads(planIDs, {plan, plan0}, runs, records); };
    call();
    call();
    QCOMPARE(m_manager->dailyUploadStatus.get(), waitingSentence);
    QCOMPARE(m_manager->selectedAccountID.get(), idleAccount);

    // One change, made as the program makes it: one record, one job or one input replaced.
    const auto changeJob = [this](qsizetype at, const std::function<void(FanqieUploadJob&)>& change) {
        m_manager->jobs.modify([&](JobList& list) {
            FanqieUploadJob job = list.at(at);
            change(job);
            list.replace(at, std::move(job));
        });
    };
    if (situation == u"generating") {
        b1.status = u"生成成功"_s;
        records.replace(2, b1);
    } else if (situation == u"released") {
        changeJob(2, [](FanqieUploadJob& j) { j.state = u"待上传"_s; });
    } else if (situation == u"paused") {
        changeJob(3, [](FanqieUploadJob& j) { j.automaticUploadPaused.reset(); });
    } else if (situation == u"refused") {
        changeJob(0, [](FanqieUploadJob& j) {
            j.state = u"待上传"_s;
            j.preflightIssues.reset();
        });
    } else if (situation == u"plan off") {
        planIDs.insert(plan.id);
    } else if (situation == u"skipped") {
        runs[0].state = u"生成中"_s;
    } else if (situation == u"login") {
        m_manager->chromeLoginRequiredAccounts.clear();
    } else if (situation == u"authorisation") {
        changeJob(4, [](FanqieUploadJob& j) { j.state = u"已提交"_s; });
    }
    // A change elsewhere wakes nothing by itself, and does not hide the run's own.
    own.title = u"自选（改）"_s;
    records.replace(0, own);
    call();
    QCOMPARE(m_manager->dailyUploadStatus.get(), u"准备切换任务发行账号"_s);
    QCOMPARE(m_manager->selectedAccountID.get(), accountA);
}

// Another account selected, its musician another: the first call switches the account, the second the musician,
// the third starts the run's batch, and while it runs every call only says it waits.
void DailyHandOverTest::stepsChainToTheBatch()
{
    const auto [plan, records, run] = twoSavedSongs();
    m_manager->reconcileDaily(records, {plan}, QString());
    QCOMPARE(m_manager->jobs->size(), 4);

    // The account's browser answers everything but the batch's first look at its page, which it holds.
    FakeDevToolsEndpoint endpoint;
    QVERIFY(endpoint.listen());
    endpoint.writePortFile(ChromeUploadSession::profileDirectory(accountA, m_f->t.env));
    bool held = false;
    QSet<QString> batchRecords;
    QList<FanqieUploadJob> batchJobs;
    QString statusDuringBatch;
    endpoint.setResponder([&](const DevToolsCommand& command) -> std::optional<QByteArray> {
        if (command.method != u"Runtime.evaluate"_s)
            return endpoint.defaultAnswer(command);
        if (!held) {
            held = true;
            batchRecords = m_manager->activeBatchRecords;
            batchJobs = m_manager->jobs->values();
            m_manager->processDailyUploads({plan.id}, {plan}, {run}, records);
            statusDuringBatch = m_manager->dailyUploadStatus;
        }
        return std::nullopt;
    });

    m_manager->processDailyUploads({plan.id}, {plan}, {run}, records);
    QCOMPARE(m_manager->dailyUploadStatus.get(), u"准备切换任务发行账号"_s);
    QCOMPARE(m_manager->selectedAccountID.get(), accountA);
    QCOMPARE(m_manager->selectedMusicianID.get(), otherSinger);
    m_manager->processDailyUploads({plan.id}, {plan}, {run}, records);
    QCOMPARE(m_manager->dailyUploadStatus.get(), u"准备切换到任务音乐人：歌手"_s);
    QCOMPARE(m_manager->selectedMusicianID.get(), singer);
    QCOMPARE(m_manager->artist.get(), singerName);
    QVERIFY(!m_manager->uploadStarting);
    m_manager->processDailyUploads({plan.id}, {plan}, {run}, records);
    QCOMPARE(m_manager->dailyUploadStatus.get(), u"准备发行：歌手 · 2 首"_s);
    QVERIFY(m_manager->uploadStarting);

    QTRY_VERIFY_WITH_TIMEOUT(held, 60000);
    QCOMPARE(batchRecords, (QSet<QString> {u"R1"_s, u"R2"_s}));
    QCOMPARE(batchJobs.size(), 4);
    QVERIFY2(batchJobs.first().uploadBatchID, ReleaseFixture::describe(batchJobs).constData());
    for (const FanqieUploadJob& job : std::as_const(batchJobs)) {
        QCOMPARE(job.state, u"预检通过"_s);
        QCOMPARE(job.uploadBatchID, batchJobs.first().uploadBatchID);
    }
    QCOMPARE(statusDuringBatch, queuedSentence);

    m_manager->skipArtistBatch(run); // ends the held batch for good
    awaitIdle();
}

// The workflow tick's release calls on a shortened tick take a run of two songs from the saved files to one
// signed contract on the fake creator site, and then leave it alone.
void DailyHandOverTest::tickReleasesARunOnTheSite()
{
    FakeSitePage page;
    if (!page.start())
        QSKIP("no Chromium installed");
    m_f->useFakeSite(page.site().origin());
    QJsonObject scenario = ReleaseFixture::bindingScenario();
    scenario.insert(u"clockScale"_s, 10);
    page.site().setScenario(scenario);
    const qsizetype eventsBefore = page.site().events().size();

    const auto [plan, records, run] = twoSavedSongs();
    m_manager->chromeSessions.insert(accountA, page.session());
    QStringList statuses;
    const Subscription watch
        = m_manager->dailyUploadStatus.observe(nullptr, [&statuses](const QString& now, const QString&) {
              if (statuses.isEmpty() || statuses.last() != now)
                  statuses.append(now);
          });

    const auto tick = [&] {
        m_manager->reconcileDaily(records, {plan}, QString());
        m_manager->processDailyUploads({plan.id}, {plan}, {run}, records);
        m_manager->processAutomaticQueue({u"R1"_s, u"R2"_s});
    };
    QTimer ticks;
    ticks.setInterval(50);
    connect(&ticks, &QTimer::timeout, this, tick);
    ticks.start();

    const auto allSubmitted = [this] {
        return m_manager->jobs->size() == 4
            && std::all_of(m_manager->jobs->cbegin(), m_manager->jobs->cend(),
                [](const FanqieUploadJob& job) { return job.state == u"已提交"_s; });
    };
    QTRY_VERIFY2_WITH_TIMEOUT(allSubmitted() && !m_manager->isWorking.get(),
        (ReleaseFixture::describe(m_manager->jobs->values()) + m_manager->message.get().toUtf8()).constData(), 240000);
    ticks.stop();

    // Later ticks find nothing to do: no second batch, no second signature.
    for (int i = 0; i < 3; ++i)
        tick();
    QVERIFY(!m_manager->uploadStarting && !m_manager->isWorking.get());
    QCOMPARE(m_manager->dailyUploadStatus.get(), waitingSentence);

    const QStringList expectedSteps {
        u"准备切换任务发行账号"_s, u"准备切换到任务音乐人：歌手"_s, u"准备发行：歌手 · 2 首"_s, queuedSentence};
    QCOMPARE(statuses.mid(0, 4), expectedSteps);
    const QList<QJsonObject> signatures = page.site().events(u"sign"_s, eventsBefore);
    QCOMPARE(signatures.size(), 1);
    QStringList signedSongs;
    for (const QJsonValue& song : signatures.first().value(u"songs"_s).toArray())
        signedSongs.append(song.toString());
    signedSongs.sort();
    QStringList titles {u"晚风"_s, u"晚风（深情版）"_s, u"夜曲"_s, u"夜曲（深情版）"_s};
    titles.sort();
    QCOMPARE(signedSongs, titles);
    QCOMPARE(page.site().events(u"submit"_s, eventsBefore).size(), 1);

    QCOMPARE(m_f->jobsOnDisk(), m_manager->jobs.get());
    // The fast uploads' material folders go once the whole batch is released.
    QCOMPARE(QDir(m_temp.path()).entryList({u"qv-*"_s}, QDir::Dirs), QStringList());
    for (const FanqieUploadJob& job : m_manager->jobs.get())
        QCOMPARE(m_manager->submissionReceipts.value(job.id), u"confirmed"_s);
    QVERIFY(m_manager->artistRunComplete(run, records, true));
    QCOMPARE(m_manager->artistRunBlocker(run, records, true), u"全部可发行版本已完成"_s);
    m_manager->chromeSessions.remove(accountA);
}

QTEST_GUILESS_MAIN(DailyHandOverTest)
#include "daily_hand_over_test.moc"
