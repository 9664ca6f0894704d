/*
 * Checks what continuing an interrupted release run decides before a browser is needed. A table
 * row gives the open jobs' states and one deviation from a plain run; the test builds plan, run,
 * records and stored jobs from it, calls continueArtistRun once and compares the manager and the
 * job file with the branch the row names. A refusal leaves the jobs alone, the batch branch sends
 * the open ones back to waiting, and the daily branch just lifts their pause. A started upload
 * outlives the test body, so cleanup waits for it before the manager and its fixture go.
 */
#include "record_printing.h"
#include "records/record_list.h"

#include "release_fixture.h"

#include <QTest>

using namespace Qt::StringLiterals;

namespace {

const QString planID = u"P"_s;
const QString runID = u"RUN"_s;
const QString otherAccount = u"ACC2"_s;
// Put in the message before the call, so a row with an empty expected message can show that the
// refusal wrote nothing.
const QString before = u"之前的提示"_s;
const QString busy = u"另一个发行任务正在执行，本批保留；完成后可继续执行"_s;
const QString mismatch = u"已有授权草稿的签约设置与任务不一致，请先核对或撤回官网草稿，再按当前设置重新发行。"_s;
const QString again = u"用户继续执行：整个未提交批次在新页面重新上传"_s;
const QString oldDetail = u"中断时的说明"_s;

//! A finished song of the run with two versions saved where no file is left: reconciling creates nothing.
GenerationRecord song(const QString& id)
{
    GenerationRecord record {id, u"歌"_s + id, u"生成成功"_s, QDateTime::currentDateTimeUtc()};
    record.audioFiles = {u"/gone/%1-1.mp3"_s.arg(id), u"/gone/%1-2.mp3"_s.arg(id)};
    record.dailyPlanID = planID;
    record.releaseAccountID = ReleaseFixture::account;
    record.releaseMusicianID = ReleaseFixture::musicianID;
    return record;
}

//! Version 0 of record R<n>, paused as an interrupted batch leaves it.
FanqieUploadJob job(int n, const QString& state, const QString& account = ReleaseFixture::account)
{
    const QString recordID = u"R%1"_s.arg(n);
    // Only R1 gets a release mark: the batch branch must clear it, the daily branch must keep it.
    // The id is made from account, record and version, so moving a job to another account also
    // changes its id.
    return FanqieUploadJob {.id = FanqieUploadJob::makeID(account, recordID, 0),
        .accountID = account,
        .recordID = recordID,
        .version = 0,
        .title = u"歌 %1"_s.arg(n),
        .audioPath = u"/gone/%1-1.mp3"_s.arg(recordID),
        .lyrics = u"词"_s,
        .musicianName = ReleaseFixture::musicianName,
        .musicianID = ReleaseFixture::musicianID,
        .state = state,
        .detail = oldDetail,
        .automaticUploadPaused = true,
        .signingIdentity = u"personal"_s,
        .baseTitle = u"歌 %1"_s.arg(n), // as loading names a daily job
        .namingSuffix = QString(),
        .releaseMark = n == 1 ? std::optional<QString>(u"发行失败"_s) : std::nullopt};
}

} // namespace

//! The continuation's decisions that need no browser: refusals, the whole batch again, and the daily step.
class ContinueRunTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void continueArtistRun_data();
    void continueArtistRun();

private:
    // Declared before the manager so that it is destroyed after it; cleanup follows the same order
    // by hand.
    std::unique_ptr<ReleaseFixture> m_f;
    std::shared_ptr<FanqieUploadManager> m_manager;
};

void ContinueRunTest::init()
{
    m_f = std::make_unique<ReleaseFixture>();
    // Both accounts are stored because the row with jobs under two accounts files R0 under ACC2
    // and expects that account to be selected.
    m_f->storeAccounts({ReleaseFixture::storedAccount(ReleaseFixture::account, true),
        ReleaseFixture::storedAccount(otherAccount, true)});
}

void ContinueRunTest::cleanup()
{
    // A refused row has already lowered its flags and passes at once. For a started batch this
    // keeps the manager alive until both flags are down, with 30 seconds as the limit.
    if (m_manager) // a started batch ends on its own: its songs have no audio
        QTRY_VERIFY_WITH_TIMEOUT(!m_manager->uploadStarting && !m_manager->isWorking.get(), 30000);
    m_manager.reset();
    m_f.reset();
}

void ContinueRunTest::continueArtistRun_data()
{
    QTest::addColumn<QStringList>("states"); // one job per record R0, R1, …
    QTest::addColumn<QString>("setting"); // what differs from a plain run
    QTest::addColumn<QString>("message"); // of a refusal; empty: the message stays
    QTest::addColumn<QString>("branch"); // "none", "batch" or "daily"

    const QString waiting = u"待上传"_s;
    QTest::newRow("busy") << QStringList {waiting, waiting} << u"working"_s << busy << u"none"_s;
    QTest::newRow("a batch in its preflight") << QStringList {waiting, waiting} << u"starting"_s << busy << u"none"_s;
    QTest::newRow("checking official states") << QStringList {waiting, waiting} << u"checking"_s << busy << u"none"_s;
    // With no plan to be found the call refuses silently: the expected message is empty, so the
    // earlier one must still stand.
    QTest::newRow("plan deleted") << QStringList {waiting, waiting} << u"no plan"_s << QString() << u"none"_s;
    QTest::newRow("automatic release off")
        << QStringList {waiting, waiting} << u"manual plan"_s << u"已保存，本任务未开启自动发行"_s << u"none"_s;
    // The title in the message comes from song(): 歌 plus the id R1 gives 《歌R1》. One unfinished
    // song holds back the whole run.
    QTest::newRow("a song still generating")
        << QStringList {waiting, waiting} << u"generating"_s << u"当前步骤：《歌R1》生成中"_s << u"none"_s;
    QTest::newRow("company plan, job without company")
        << QStringList {waiting, waiting} << u"company plan"_s << mismatch << u"none"_s;
    QTest::newRow("identity differs from the plan")
        << QStringList {waiting, waiting} << u"personal plan, sole job"_s << mismatch << u"none"_s;
    // The jobs carry the same identity as in the row before, yet a plan that sets none has nothing
    // to contradict, so the batch goes ahead.
    QTest::newRow("plan without identity")
        << QStringList {waiting, waiting} << u"sole job"_s << QString() << u"batch"_s;
    QTest::newRow("waiting and to check") << QStringList {waiting, u"待核对"_s} << QString() << QString() << u"batch"_s;
    QTest::newRow("all six unsubmitted states")
        << QStringList {waiting, u"待重试"_s, u"预检通过"_s, u"待核对"_s, u"待网页提交"_s, u"需在 Chrome 上传"_s}
        << QString() << QString() << u"batch"_s;
    QTest::newRow("jobs under two accounts")
        << QStringList {waiting, waiting} << u"two accounts"_s << QString() << u"batch"_s;
    // One job outside the six states turns the whole run to the daily step, even though R0 is
    // still waiting.
    QTest::newRow("one incomplete") << QStringList {waiting, u"资料不全"_s} << QString() << QString() << u"daily"_s;
    // Here the states alone would allow a batch. A work id on R0, or a submission time in the next
    // row, is enough to rule out uploading the whole batch again.
    QTest::newRow("waiting with a work id")
        << QStringList {waiting, waiting} << u"work id"_s << QString() << u"daily"_s;
    QTest::newRow("waiting, submitted once")
        << QStringList {waiting, waiting} << u"submitted at"_s << QString() << u"daily"_s;
}

void ContinueRunTest::continueArtistRun()
{
    QFETCH(QStringList, states);
    QFETCH(QString, setting);
    QFETCH(QString, message);
    QFETCH(QString, branch);

    DailyMusicPlan plan;
    plan.id = planID;
    plan.accountID = ReleaseFixture::account;
    plan.musicianID = ReleaseFixture::musicianID;
    plan.autoUpload = setting != u"manual plan"_s;
    if (setting == u"company plan"_s) {
        plan.signingIdentity = u"company"_s;
        plan.signingCompany = u"X"_s;
    } else if (setting == u"personal plan, sole job"_s) {
        plan.signingIdentity = u"personal"_s;
    }
    DailyMusicRun run {.id = runID, .planID = planID};
    RecordList records;
    QList<FanqieUploadJob> stored;
    for (int n = 0; n < int(states.size()); ++n) {
        GenerationRecord record = song(u"R%1"_s.arg(n));
        if (n == 1 && setting == u"generating"_s)
            record.status = u"生成中"_s;
        records.append(record);
        run.requestIDs.append(record.id);
        FanqieUploadJob j
            = job(n, states.at(n), n == 0 && setting == u"two accounts"_s ? otherAccount : ReleaseFixture::account);
        if (setting == u"company plan"_s)
            j.signingIdentity = u"company"_s; // and no company
        // The ending matches both "sole job" and "personal plan, sole job"; the two rows differ in
        // the plan, not in the jobs.
        if (setting.endsWith(u"sole job"_s))
            j.signingIdentity = u"soleproprietor"_s;
        if (n == 0 && setting == u"work id"_s)
            j.officialWorkID = u"7000000001"_s;
        if (n == 0 && setting == u"submitted at"_s)
            j.submittedAt = QDateTime::currentDateTimeUtc().addSecs(-60);
        stored.append(j);
    }
    // Its number follows the open jobs: with two states it is R2. It belongs to the run and must
    // come through every branch untouched.
    FanqieUploadJob released = job(int(states.size()), u"已提交"_s); // of the run, but not open
    run.requestIDs.append(released.recordID);
    records.append(song(released.recordID));
    stored.append(released);
    m_f->storeJobs(stored);
    m_manager = m_f->makeManager();
    FanqieUploadManager& manager = *m_manager;
    QCOMPARE(manager.jobs.get(), stored);
    manager.message = before;
    const bool contractHeld = branch != u"daily"_s; // a held contract would stop the daily step's batch
    if (contractHeld) {
        manager.authorizationJobIDs = {u"ACC-OTHER-0"_s};
        manager.contractReady = true;
    }
    manager.isWorking = setting == u"working"_s;
    manager.checkingOfficialStatus = setting == u"checking"_s;
    manager.uploadStarting = setting == u"starting"_s;
    const QList<DailyMusicPlan> plans = setting == u"no plan"_s ? QList<DailyMusicPlan>() : QList {plan};

    manager.continueArtistRun(run, plans, records, QString());

    // A refused run is noted as requested, while one that goes ahead must not be on the list.
    QCOMPARE(manager.resumeRequestedRunIDs.contains(runID), branch == u"none"_s);
    if (branch == u"none"_s) {
        QCOMPARE(manager.message.get(), message.isEmpty() ? before : message);
        QCOMPARE(manager.jobs.get(), stored);
        QCOMPARE(m_f->jobsOnDisk(), stored);
        QCOMPARE(manager.authorizationJobIDs, QStringList {u"ACC-OTHER-0"_s});
        QVERIFY(manager.contractReady.get());
        QCOMPARE(manager.uploadStarting, setting == u"starting"_s);
        QCOMPARE(manager.dailyUploadStatus.get(), QString());
        // No operation is running that would lower the flags set above, so without this cleanup
        // would wait out its limit and fail.
        manager.uploadStarting = false;
        manager.isWorking = false;
        manager.checkingOfficialStatus = false;
        return;
    }
    // The first open job's account and musician are brought forward.
    QCOMPARE(manager.selectedAccountID.get(), stored.first().accountID.value());
    QCOMPARE(manager.selectedMusicianID.get(), ReleaseFixture::musicianID);
    const QList<FanqieUploadJob> after = manager.jobs->values();
    QCOMPARE(m_f->jobsOnDisk(), after);
    QCOMPARE(after.last(), released);
    // The bound leaves out the last job, the submitted one checked above. Comparing complete jobs
    // also proves that fields not named here stayed as stored.
    for (qsizetype n = 0; n + 1 < after.size(); ++n) {
        FanqieUploadJob expected = stored.at(n);
        expected.automaticUploadPaused = false;
        if (branch == u"batch"_s) {
            expected.state = u"待上传"_s;
            expected.releaseMark.reset();
            expected.detail = again;
        }
        QCOMPARE(after.at(n), expected);
    }
    if (branch == u"batch"_s) {
        QVERIFY(manager.authorizationJobIDs.isEmpty());
        QVERIFY(!manager.contractReady.get());
        QCOMPARE(manager.dailyUploadStatus.get(), QString()); // the batch upload itself, not the daily step
    } else {
        // The count includes the submitted song: two open jobs and R2 give 3 首.
        QCOMPARE(manager.dailyUploadStatus.get(),
            u"准备发行："_s + ReleaseFixture::musicianName + u" · %1 首"_s.arg(run.requestIDs.size()));
    }
    QVERIFY(manager.uploadStarting); // the batch of the run's songs is on its way
}

QTEST_GUILESS_MAIN(ContinueRunTest)
#include "continue_run_test.moc"
