/*
 * Qt Test cases that drive an upload manager through pausing, skipping and starting a batch, then
 * check its in-memory state and, for skips and starts, the stored jobs too. Each case gets a new
 * fixture holding one account, a manager and a local DevTools endpoint. The pause and skip cases
 * set the manager's fields directly, while the start cases store jobs first and then build a new
 * manager over them. With the browser path cleared, an accepted batch ends at its upload page with
 * a known message, which the start cases wait for as the sign that the asynchronous work is over.
 */
#include "release/automation/chrome_upload_session.h"
#include "release/fanqie_upload_manager.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QSignalSpy>
#include <QTest>
#include <QUuid>

#include "async_wait.h"
#include "fake_devtools_endpoint.h"
#include "fixture_audio.h"
#include "record_printing.h"
#include "release_fixture.h"
#include "session_outcome.h"

using namespace Qt::StringLiterals;

namespace {
// Shared by the stored account and jobOf(), so jobs belong to the account in use unless a test
// overrides the field.
const QString accountID = u"7D0C6A52-3E1B-4F08-9C2A-5B6E7F8091A2"_s;
// The detail a skip writes. A job that still shows the detail from jobOf() was left alone.
const QString skippedDetail = u"用户跳过本批；成品、草稿及提交凭据保留"_s;

// Builds a job in memory only: no audio is created for it, so a test that needs the preflight to
// pass takes songJob() instead. The fixed detail text serves as a marker that shows whether an
// operation rewrote the job.
FanqieUploadJob jobOf(const QString& id, const QString& recordID, const QString& state)
{
    return FanqieUploadJob {.id = id,
        .accountID = accountID,
        .recordID = recordID,
        .title = id,
        .audioPath = u"/none.mp3"_s,
        .lyrics = u"词"_s,
        .state = state,
        .detail = u"原说明"_s,
        .baseTitle = id};
}

// Only the request IDs vary; they are matched against the jobs' recordID. The run's own ID stays
// RUN1, which the check on resumeRequestedRunIDs depends on.
DailyMusicRun runOf(const QStringList& requestIDs)
{
    return DailyMusicRun {u"RUN1"_s, u"PLAN1"_s, u"2026-12-14"_s, requestIDs, 0, u"发行中"_s, QString(),
        QDateTime::currentDateTimeUtc()};
}
} // namespace

//! Pausing and skipping: the flags the batch task reads, and what a skip does to the run's jobs and contracts.
class BatchUploadTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Qt Test calls init() before and cleanup() after each test function, and again for each data
    // row, so no row sees the manager or the files of another.
    void init();
    void cleanup();

    void pauseWithoutBatchOnlySaysSo();
    void skipCancelsTheRunsUnreleasedJobs();
    void skipTakesTheRunOutOfContracts();
    void skipStopsOnlyTheBatchThatHoldsTheRun_data();
    void skipStopsOnlyTheBatchThatHoldsTheRun();
    void startGates_data();
    void startGates();
    void startRefusesMixedSigning_data();
    void startRefusesMixedSigning();
    void startSelectsAndStampsTheBatch_data();
    void startSelectsAndStampsTheBatch();
    void oneStartAtATime();
    void refusedVersionWaitsUnlessNamed_data();
    void refusedVersionWaitsUnlessNamed();

private:
    //! A song folder with a 2-second MP3 (its tone set apart by `tone`) and a cover; its waiting job.
    FanqieUploadJob songJob(const QString& record, int tone, const QString& musician = ReleaseFixture::musicianID);
    // First half of a handshake through marker files: once this one exists, the preflight has
    // reached ffprobe and is held there.
    bool ffprobeStarted() const { return QFileInfo::exists(m_held + u"/started"_s); }
    // Second half of the handshake: the file is empty, as its existence is the signal. Call it
    // only once the checks on the overlapping starts are done.
    void releaseFFprobe() const { TestFiles::write(m_held + u"/go"_s, {}); }
    //! The stored jobs, a new manager, one start of a batch, and its end: without a browser it stops at its page.
    //! m_releaseStarts counts the starts the manager announced meanwhile.
    void startAndWait(const QList<FanqieUploadJob>& stored, std::optional<QSet<QString>> recordIDs,
        std::optional<QSet<QString>> jobIDs);

    // The folder of the handshake files, set by oneStartAtATime() before the two helpers above use
    // it.
    QString m_held;
    int m_releaseStarts = 0;
    // Declared before the endpoint and the manager, so that on destruction, which runs in reverse,
    // the fixture goes last, as in cleanup().
    std::unique_ptr<ReleaseFixture> m_f;
    std::unique_ptr<FakeDevToolsEndpoint> m_endpoint;
    std::shared_ptr<FanqieUploadManager> m_manager;
};

void BatchUploadTest::init()
{
    m_f = std::make_unique<ReleaseFixture>();
    m_f->t.env.tools.chromium.clear(); // a batch that gets this far stops at its upload page
    m_f->storeAccounts({ReleaseFixture::storedAccount(accountID, true)}, accountID);
    m_manager = m_f->makeManager();
    m_endpoint = std::make_unique<FakeDevToolsEndpoint>();
    // If listening fails here, Qt Test does not run the test function.
    QVERIFY(m_endpoint->listen());
}

void BatchUploadTest::cleanup()
{
    // The manager goes first because its chromeSessions may hold a session attached to the
    // endpoint; the fixture that made the manager and holds the environment goes last.
    m_manager.reset();
    m_endpoint.reset();
    m_f.reset();
}

// A pause sets the stop flag and the progress text at once, without asking whether a batch runs.
// The marker message and the copy of the jobs prove that nothing else is written.
void BatchUploadTest::pauseWithoutBatchOnlySaysSo()
{
    m_manager->jobs = {jobOf(u"A"_s, u"R1"_s, u"预检通过"_s)};
    const QList<FanqieUploadJob> before = m_manager->jobs->values();
    m_manager->message = u"原消息"_s;
    m_manager->pauseBatchUpload();
    QCOMPARE(m_manager->batchProgress.get(), u"将在当前歌曲处理完后暂停"_s);
    QVERIFY(m_manager->stopBatchRequested);
    QCOMPARE(m_manager->message.get(), u"原消息"_s);
    QCOMPARE(m_manager->jobs.get(), before);
    QVERIFY(!m_manager->batchRunning.get());
    QVERIFY(!m_manager->isWorking.get());
}

// One job for each way a skip can treat it. The run holds R1 and R2: A, B, C and G are changed, D
// and E are spared as already submitted or released, and F lies outside the run.
void BatchUploadTest::skipCancelsTheRunsUnreleasedJobs()
{
    // Its state alone would look unfinished; the release mark is what protects it from the skip.
    FanqieUploadJob marked = jobOf(u"E"_s, u"R2"_s, u"待网页提交"_s);
    marked.releaseMark = u"已发行"_s;
    // Shows that the skip goes by record and not by account: this job of another account is
    // cancelled with the rest.
    FanqieUploadJob otherAccount = jobOf(u"G"_s, u"R1"_s, u"待重试"_s);
    otherAccount.accountID = u"OTHER"_s;
    m_manager->jobs = {jobOf(u"A"_s, u"R1"_s, u"等待授权"_s), jobOf(u"B"_s, u"R1"_s, u"预检通过"_s),
        jobOf(u"C"_s, u"R2"_s, u"合同预览"_s), jobOf(u"D"_s, u"R2"_s, u"已提交"_s), marked,
        jobOf(u"F"_s, u"R3"_s, u"预检通过"_s), otherAccount};
    // RUN2 is the control: only the skipped run may lose its resume request.
    m_manager->resumeRequestedRunIDs = {u"RUN1"_s, u"RUN2"_s};

    m_manager->skipArtistBatch(runOf({u"R1"_s, u"R2"_s}));

    struct Expected
    {
        QString state;
        QString detail;
        // nullopt means the flag was never set, which differs from an explicit false, so untouched
        // jobs must compare equal to nullopt.
        std::optional<bool> paused;
    };
    // A and C keep their states and get only the new detail and the pause, while B and G, which
    // have passed the preflight or wait for a retry, become cancelled.
    const QMap<QString, Expected> expected {{u"A"_s, {u"等待授权"_s, skippedDetail, true}},
        {u"B"_s, {u"已取消"_s, skippedDetail, true}}, {u"C"_s, {u"合同预览"_s, skippedDetail, true}},
        {u"D"_s, {u"已提交"_s, u"原说明"_s, std::nullopt}}, {u"E"_s, {u"待网页提交"_s, u"原说明"_s, std::nullopt}},
        {u"F"_s, {u"预检通过"_s, u"原说明"_s, std::nullopt}}, {u"G"_s, {u"已取消"_s, skippedDetail, true}}};
    // The file is read right after the skip with no wait, so skipArtistBatch() has to save before
    // it returns.
    for (const QList<FanqieUploadJob>& list : {m_manager->jobs->values(), m_f->jobsOnDisk()}) {
        // Without the size check an empty list would pass, as the loop below would compare
        // nothing.
        QCOMPARE(list.size(), expected.size());
        for (const FanqieUploadJob& job : list) {
            QCOMPARE(job.state, expected[job.id].state);
            QCOMPARE(job.detail, expected[job.id].detail);
            QCOMPARE(job.automaticUploadPaused, expected[job.id].paused);
        }
    }
    QCOMPARE(m_manager->resumeRequestedRunIDs, QSet<QString> {u"RUN2"_s});
    QCOMPARE(m_manager->message.get(), u"已跳过本批，其他任务继续排队"_s);
    // No batch holds the run: nothing is stopped.
    QVERIFY(!m_manager->stopBatchRequested);
    QVERIFY(m_manager->chromeSessions.isEmpty());
}

// A skip must also take the run's jobs out of what is about to be signed. Here it runs twice:
// first over part of the prepared jobs, then over the last one left.
void BatchUploadTest::skipTakesTheRunOutOfContracts()
{
    m_manager->jobs = {jobOf(u"A"_s, u"R1"_s, u"等待授权"_s), jobOf(u"B"_s, u"R1"_s, u"等待授权"_s),
        jobOf(u"C"_s, u"R2"_s, u"等待授权"_s)};
    // The job to keep stands between the two that go, so the removal must filter the whole list:
    // A, C, B without R1's jobs leaves C.
    m_manager->authorizationJobIDs = {u"A"_s, u"C"_s, u"B"_s};
    m_manager->contractReady = true;
    // X loses one of two jobs, Y loses none and Z loses its only one.
    m_manager->accountContracts = {{u"X"_s, {{u"B"_s, u"C"_s}, true, u"exclusive"_s}},
        {u"Y"_s, {{u"C"_s}, true, u"nonexclusive"_s}}, {u"Z"_s, {{u"A"_s}, false, std::nullopt}}};

    m_manager->skipArtistBatch(runOf({u"R1"_s}));
    QCOMPARE(m_manager->authorizationJobIDs, QStringList {u"C"_s});
    // C still waits for a signature, so the overall flag stays set.
    QVERIFY(m_manager->contractReady.get());
    QCOMPARE(m_manager->accountContracts[u"X"_s].ids, QStringList {u"C"_s});
    // X was prepared for B and C. With B gone its list has changed, so it is no longer ready,
    // though its mode is kept; Y, whose list did not change, stays ready.
    QVERIFY(!m_manager->accountContracts[u"X"_s].ready);
    QCOMPARE(m_manager->accountContracts[u"X"_s].mode, u"exclusive"_s);
    QVERIFY(m_manager->accountContracts[u"Y"_s].ready);
    QVERIFY(m_manager->accountContracts[u"Z"_s].ids.isEmpty());

    // The whole prepared batch skipped: nothing is left to sign.
    m_manager->skipArtistBatch(runOf({u"R2"_s}));
    QVERIFY(m_manager->authorizationJobIDs.isEmpty());
    QVERIFY(!m_manager->contractReady.get());
    m_manager->message = u"原消息"_s;
    // With no contract ready, confirming returns without starting work or touching the message.
    m_manager->confirmCurrentContract();
    QVERIFY(!m_manager->isWorking.get());
    QCOMPARE(m_manager->message.get(), u"原消息"_s);
}

void BatchUploadTest::skipStopsOnlyTheBatchThatHoldsTheRun_data()
{
    QTest::addColumn<QStringList>("batchRecords");
    QTest::addColumn<bool>("stops");
    // Both rows skip R1; they differ only in whether the running batch holds that record.
    QTest::newRow("run in the batch") << QStringList {u"R9"_s, u"R1"_s} << true;
    QTest::newRow("run outside the batch") << QStringList {u"R9"_s} << false;
}

// A skip of the running batch's run stops it: the flag, the task's token and the page command it waits for.
void BatchUploadTest::skipStopsOnlyTheBatchThatHoldsTheRun()
{
    QFETCH(QStringList, batchRecords);
    QFETCH(bool, stops);
    m_manager->jobs = {jobOf(u"A"_s, u"R1"_s, u"处理中"_s), jobOf(u"B"_s, u"R9"_s, u"处理中"_s)};
    // The page target and the port file must be in place before connect() runs, as the session has
    // to attach to this endpoint.
    m_endpoint->addTarget(m_f->t.env.fanqieURL(QString::fromLatin1(ChromeUploadSession::uploadPagePath)).toString());
    m_endpoint->writePortFile(ChromeUploadSession::profileDirectory(accountID, m_f->t.env));
    auto session = std::make_shared<ChromeUploadSession>(accountID, m_f->t.env);
    awaitTask(session->connect());
    m_manager->chromeSessions.insert(accountID, session);
    // Returning nullopt leaves the command unanswered, so evaluate() stays pending; other commands
    // still get their normal answers.
    m_endpoint->setResponder([this](const DevToolsCommand& command) -> std::optional<QByteArray> {
        if (command.method == u"Runtime.evaluate"_s)
            return std::nullopt; // the page command the batch waits for
        return m_endpoint->defaultAnswer(command);
    });
    QCoro::Task<std::optional<QJsonValue>> waiting = session->evaluate(u"upload()"_s);
    // Waits until the command is really outstanding; otherwise a pending count of 0 after the skip
    // would prove nothing.
    QTRY_COMPARE(session->pendingCount(), 1);

    // The manager's copy shares its state with this token, so a cancel made through batchOperation
    // shows up here.
    const CancelToken batch;
    m_manager->batchOperation = batch;
    // The skip compares the run's records with this set to decide whether the running batch is the
    // one to stop.
    m_manager->activeBatchRecords = QSet<QString>(batchRecords.cbegin(), batchRecords.cend());
    m_manager->skipArtistBatch(runOf({u"R1"_s}));

    // Both values are read before disconnect(), which would change them, and compared only
    // afterwards, because a failing QCOMPARE returns at once and would leave the command waiting.
    const bool attached = session->isAttached();
    const qsizetype pending = session->pendingCount();
    session->disconnect(); // ends the command the test itself left waiting
    // The outcome is the same in both rows: either the skip has ended the command or the
    // disconnect above did.
    QCOMPARE(sessionOutcome(std::move(waiting)), u"interrupted"_s);
    QCOMPARE(m_manager->stopBatchRequested, stops);
    QCOMPARE(batch.isCancelled(), stops);
    QCOMPARE(attached, !stops);
    QCOMPARE(pending, stops ? 0 : 1);
    // The skipped run's job is cancelled whether or not its batch was stopped, and R9's job keeps
    // its state even when the batch that holds it stops.
    QCOMPARE(m_manager->jobs.get()[0].state, u"已取消"_s);
    QCOMPARE(m_manager->jobs.get()[1].state, u"处理中"_s);
}

// Makes a job that can pass the preflight, with real files on disk. Record and tone both go into
// the folder name, so R1 with tone 1 and R1 with tone 3 get separate folders, and the tones come
// out as 420 and 460.
FanqieUploadJob BatchUploadTest::songJob(const QString& record, int tone, const QString& musician)
{
    const QString folder = m_f->t.path(u"out/%1-%2"_s.arg(record).arg(tone));
    QDir().mkpath(folder);
    const QString audio = folder + u"/a.mp3"_s;
    // QVERIFY cannot be used here, since it returns without a value and this function must return
    // a job; qFatal ends the whole test program instead.
    if (!FixtureAudio::make(audio, FixtureAudio::Format::Mp3, 2.0, 400 + 20 * tone))
        qFatal("no fixture audio");
    QImage cover(1440, 1440, QImage::Format_RGB32);
    cover.fill(Qt::darkRed);
    cover.save(folder + u"/封面.png"_s, "PNG");
    // The tone is not part of the ID, so tests that use one record twice or compare IDs set their
    // own. The waiting state means the start itself has to run the preflight.
    FanqieUploadJob job = jobOf(FanqieUploadJob::makeID(accountID, record, 0), record, u"待上传"_s);
    job.audioPath = audio;
    job.namingSuffix = QString();
    job.musicianName = ReleaseFixture::musicianName;
    job.musicianID = musician;
    return job;
}

void BatchUploadTest::startAndWait(const QList<FanqieUploadJob>& stored, std::optional<QSet<QString>> recordIDs,
    std::optional<QSet<QString>> jobIDs)
{
    // The jobs must be stored before the manager is made, as the new manager takes them from
    // there.
    m_f->storeJobs(stored);
    m_manager = m_f->makeManager();
    // The wait below takes a non-empty message as the end, so it has to start empty. A message
    // that begins with 预检通过 is only a step on the way and does not count, nor does any message
    // while isWorking is set.
    m_manager->message = QString();
    // Connected before the start so that no announcement is missed.
    QSignalSpy starts(m_manager.get(), &FanqieUploadManager::releaseStarted);
    m_manager->startBatchUpload(std::move(recordIDs), std::move(jobIDs));
    // Ends with the refusal or the stopped batch; either writes the message.
    QTRY_VERIFY_WITH_TIMEOUT(!m_manager->message.get().isEmpty() && !m_manager->message.get().startsWith(u"预检通过"_s)
            && !m_manager->isWorking.get(),
        30000);
    m_releaseStarts = int(starts.size());
}

void BatchUploadTest::startGates_data()
{
    // The gate is a key that startGates() compares to pick the flag to set; an empty message means
    // the existing one must survive.
    QTest::addColumn<QString>("gate");
    QTest::addColumn<QString>("message");
    QTest::newRow("working") << u"isWorking"_s << QString();
    QTest::newRow("probing") << u"autoProbeInFlight"_s << QString();
    QTest::newRow("reading works") << u"checkingOfficialStatus"_s << QString();
    QTest::newRow("unresolved draft") << u"draft"_s
                                      << u"存在待核对或待提交的网页草稿，请先处理，避免重复提交或混入本批次"_s;
}

// A closed gate checks nothing and changes nothing; only the draft says why.
void BatchUploadTest::startGates()
{
    QFETCH(QString, gate);
    QFETCH(QString, message);
    QList<FanqieUploadJob> stored {jobOf(u"A"_s, u"R1"_s, u"预检通过"_s)};
    // This gate is a stored job and not a flag: another song waiting for authorization is enough
    // to refuse the start, although A has passed.
    if (gate == u"draft"_s)
        stored.append(jobOf(u"B"_s, u"R2"_s, u"等待授权"_s));
    m_f->storeJobs(stored);
    m_manager = m_f->makeManager();
    const QList<FanqieUploadJob> before = m_manager->jobs->values();
    // The raw bytes are kept so that even a rewrite of the file that alters its content without
    // changing the parsed jobs is noticed.
    const QByteArray onDisk = m_f->jobsFile();
    m_manager->isWorking = gate == u"isWorking"_s;
    m_manager->autoProbeInFlight = gate == u"autoProbeInFlight"_s;
    m_manager->checkingOfficialStatus = gate == u"checkingOfficialStatus"_s;

    m_manager->message = u"原消息"_s;
    QSignalSpy starts(m_manager.get(), &FanqieUploadManager::releaseStarted);
    m_manager->startBatchUpload(std::nullopt, std::nullopt);
    QCOMPARE(m_manager->message.get(), message.isEmpty() ? u"原消息"_s : message);
    // The refused start must neither set this flag nor clear one that other work holds.
    QCOMPARE(m_manager->isWorking.get(), gate == u"isWorking"_s);
    QVERIFY(!m_manager->uploadStarting);
    QCOMPARE(m_manager->jobs.get(), before);
    QCOMPARE(m_f->jobsFile(), onDisk);
    QVERIFY(!m_manager->batchRunning.get());
    QVERIFY(m_manager->batchProgress.get().isEmpty());
    QCOMPARE(starts.size(), 0);
}

void BatchUploadTest::startRefusesMixedSigning_data()
{
    QTest::addColumn<QStringList>("identities"); // "" : none
    QTest::addColumn<QStringList>("companies");
    QTest::addColumn<bool>("refused");
    const QString mixed = u"本批签约身份或公司主体不一致，请分别发行。"_s;
    // The rule behind the rows: all jobs must share one identity, and the company counts only when
    // that identity is company. So X and Y clash for two company jobs but not for two personal
    // ones.
    QTest::newRow("personal with company") << QStringList {u"personal"_s, u"company"_s} << QStringList {u"X"_s, u"X"_s}
                                           << true;
    QTest::newRow("two companies") << QStringList {u"company"_s, u"company"_s} << QStringList {u"X"_s, u"Y"_s} << true;
    // One job is enough for a refusal here, as the identity itself is not accepted.
    QTest::newRow("unknown identity") << QStringList {u"x"_s} << QStringList {QString()} << true;
    QTest::newRow("none counts as personal") << QStringList {QString(), u"personal"_s}
                                             << QStringList {u"X"_s, u"Y"_s} << false;
    // A missing company is not a mismatch when no other job names one.
    QTest::newRow("company without company") << QStringList {u"company"_s} << QStringList {QString()} << false;
}

void BatchUploadTest::startRefusesMixedSigning()
{
    QFETCH(QStringList, identities);
    QFETCH(QStringList, companies);
    QFETCH(bool, refused);
    QList<FanqieUploadJob> stored;
    // The index serves as both record and tone, so the jobs never share a record or a folder.
    for (int i = 0; i < identities.size(); ++i) {
        FanqieUploadJob job = songJob(u"R%1"_s.arg(i), i);
        // An empty string in the row leaves the field unset, which is the case the "none counts as
        // personal" row needs.
        if (!identities[i].isEmpty())
            job.signingIdentity = identities[i];
        if (!companies[i].isEmpty())
            job.signingCompany = companies[i];
        stored.append(job);
    }
    startAndWait(stored, std::nullopt, std::nullopt);
    if (refused) {
        QCOMPARE(m_manager->message.get(), u"本批签约身份或公司主体不一致，请分别发行。"_s);
        // The refusal comes after the preflight, whose results are saved, but before a batch ID is
        // given out.
        for (const FanqieUploadJob& job : m_f->jobsOnDisk()) {
            QCOMPARE(job.state, u"预检通过"_s); // the preflight has run
            QCOMPARE(job.uploadBatchID, std::nullopt);
        }
        QVERIFY(m_manager->batchProgress.get().isEmpty());
    } else {
        // Reaching the upload page proves that the signing check let the batch through.
        QVERIFY2(m_manager->message.get().startsWith(u"批量上传停在当前歌曲："_s), qPrintable(m_manager->message.get()));
    }
    QVERIFY(!m_manager->uploadStarting);
}

void BatchUploadTest::startSelectsAndStampsTheBatch_data()
{
    QTest::addColumn<bool>("byRecords");
    QTest::addColumn<bool>("byJobs");
    QTest::addColumn<QStringList>("selected");
    // A: R1 of the musician; B: R2 of the musician; C: R1 of another musician; D: R3 without lyrics.
    QTest::newRow("everything passed") << false << false << QStringList {u"A"_s, u"B"_s};
    QTest::newRow("records of the musician") << true << false << QStringList {u"A"_s};
    QTest::newRow("jobs only") << false << true << QStringList {u"B"_s};
    // The filters combine: records R1 and R3 leave A, C and D, the job IDs B and D leave only D of
    // these, and D fails the preflight, so no job remains.
    QTest::newRow("nothing passed") << true << true << QStringList();
}

// Only passed jobs within the filters share the batch id; without a browser the batch stops at its page and
// leaves them passed and paused.
void BatchUploadTest::startSelectsAndStampsTheBatch()
{
    QFETCH(bool, byRecords);
    QFETCH(bool, byJobs);
    QFETCH(QStringList, selected);
    FanqieUploadJob a = songJob(u"R1"_s, 1);
    a.id = u"A"_s;
    FanqieUploadJob b = songJob(u"R2"_s, 2);
    b.id = u"B"_s;
    // Already marked as passed, so only the different musician can keep it out of the batch.
    FanqieUploadJob c = songJob(u"R1"_s, 3, u"5555555555"_s);
    c.id = u"C"_s;
    c.state = u"预检通过"_s;
    FanqieUploadJob d = songJob(u"R3"_s, 4);
    d.id = u"D"_s;
    // Without lyrics it cannot pass the preflight, even when both filters name it.
    d.lyrics.clear();
    std::optional<QSet<QString>> records;
    if (byRecords)
        records = QSet<QString> {u"R1"_s, u"R3"_s};
    std::optional<QSet<QString>> jobIDs;
    if (byJobs)
        jobIDs = QSet<QString> {u"B"_s, u"D"_s};
    startAndWait({a, b, c, d}, records, jobIDs);

    // The shell brings the release page forward only for an upload that really begins, once per batch.
    QCOMPARE(m_releaseStarts, selected.isEmpty() ? 0 : 1);
    if (selected.isEmpty()) {
        QCOMPARE(m_manager->message.get(), u"当前账号没有预检通过的歌曲，请查看每首歌的预检问题"_s);
    } else {
        QVERIFY2(m_manager->message.get().startsWith(u"批量上传停在当前歌曲："_s), qPrintable(m_manager->message.get()));
        // The total counts the selected jobs and not the stored ones: 0/2 without filters, 0/1
        // with one filter.
        QCOMPARE(m_manager->batchProgress.get(), u"已上传 0/%1 首，遇到问题"_s.arg(selected.size()));
    }
    std::optional<QString> batchID;
    // Read from disk, so the batch ID and the pause must have been saved and not just set in
    // memory.
    for (const FanqieUploadJob& job : m_f->jobsOnDisk()) {
        if (!selected.contains(job.id)) {
            QCOMPARE(job.uploadBatchID, std::nullopt);
            continue;
        }
        QCOMPARE(job.state, u"预检通过"_s);
        QCOMPARE(job.automaticUploadPaused, true);
        QVERIFY(job.uploadBatchID);
        QVERIFY(!QUuid::fromString(*job.uploadBatchID).isNull());
        // The ID must be in upper case as well as a valid UUID.
        QCOMPARE(*job.uploadBatchID, job.uploadBatchID->toUpper());
        // The first selected job supplies the ID and each later one must carry the same.
        if (batchID)
            QCOMPARE(job.uploadBatchID, batchID);
        batchID = job.uploadBatchID;
    }
    // A stopped batch must give up its running flag, its records and its claim, or they would
    // affect the next start or skip.
    QVERIFY(!m_manager->batchRunning.get());
    QVERIFY(m_manager->activeBatchRecords.isEmpty());
    QVERIFY(!m_manager->uploadStarting);
}

// The preflight suspends before the batch is marked working: a second start meanwhile changes nothing.
void BatchUploadTest::oneStartAtATime()
{
    // ffprobe has to be held before the start, or the preflight could finish before the second
    // start is tried.
    m_held = m_f->holdFFprobe();
    m_f->storeJobs({songJob(u"R1"_s, 1), songJob(u"R2"_s, 2)});
    m_manager = m_f->makeManager();
    m_manager->startBatchUpload(std::nullopt, std::nullopt);
    QTRY_VERIFY(ffprobeStarted());
    // isWorking is not set yet at this point, so this claim alone keeps a second start out.
    QVERIFY(m_manager->uploadStarting);
    // A marker: the second start must return without writing a message of its own.
    m_manager->message = u"第一批"_s;
    m_manager->startBatchUpload(std::nullopt, std::nullopt);
    QCOMPARE(m_manager->message.get(), u"第一批"_s);
    const QList<FanqieUploadJob> during = m_manager->jobs->values();
    // The upload of a single song respects the same claim and must not alter a job or release it.
    m_manager->upload(during.first());
    QCOMPARE(m_manager->jobs.get(), during);
    QVERIFY(m_manager->uploadStarting); // still the batch's claim
    releaseFFprobe();
    // The marker message does not match this prefix, so the wait ends only when the first batch
    // has stopped.
    QTRY_VERIFY_WITH_TIMEOUT(m_manager->message.get().startsWith(u"批量上传停在当前歌曲："_s), 30000);
    QVERIFY(!m_manager->isWorking.get());
    QVERIFY(!m_manager->uploadStarting);
    const QList<FanqieUploadJob> after = m_f->jobsOnDisk();
    QCOMPARE(after.size(), 2);
    QVERIFY(after[0].uploadBatchID);
    // One shared ID shows that both songs went into a single batch.
    QCOMPARE(after[1].uploadBatchID, after[0].uploadBatchID);
}

void BatchUploadTest::refusedVersionWaitsUnlessNamed_data()
{
    QTest::addColumn<bool>("named");
    QTest::addColumn<QStringList>("selected");
    QTest::newRow("the whole account's start") << false << QStringList {u"A"_s};
    QTest::newRow("a start that names the records") << true << QStringList {u"A"_s, u"B"_s};
}

// B was refused at preflight and fixed since (its lyrics are there now). The whole account's start takes what
// its button counts and leaves B to the operator; a start naming B's record (retry, the library) checks it
// again.
void BatchUploadTest::refusedVersionWaitsUnlessNamed()
{
    QFETCH(bool, named);
    QFETCH(QStringList, selected);
    FanqieUploadJob a = songJob(u"R1"_s, 1);
    a.id = u"A"_s;
    FanqieUploadJob b = songJob(u"R2"_s, 2);
    b.id = u"B"_s;
    // A stored refusal: the state and the issue list are still there although songJob() supplied
    // lyrics, so only a new check can clear it.
    b.state = u"资料不全"_s;
    b.detail = u"缺少歌词 TXT"_s;
    b.preflightIssues = QStringList {u"缺少歌词 TXT"_s};
    m_f->storeJobs({a, b});
    m_manager = m_f->makeManager();
    // The count takes the waiting A and leaves out the refused B, just as the unnamed start must.
    QCOMPARE(m_manager->batchReadyCount(), 1);
    m_manager->message = QString();
    m_manager->startBatchUpload(named ? std::optional(QSet<QString> {u"R1"_s, u"R2"_s}) : std::nullopt, std::nullopt);
    QTRY_VERIFY_WITH_TIMEOUT(m_manager->message.get().startsWith(u"批量上传停在当前歌曲："_s), 30000);

    QStringList taken;
    // The order on disk is the order stored, A before B, so the taken IDs can be compared as a
    // list.
    for (const FanqieUploadJob& job : m_f->jobsOnDisk()) {
        if (job.uploadBatchID)
            taken.append(job.id);
        // Left out of the start, B must keep its old refusal, which shows that it was not checked
        // again.
        if (job.id == u"B"_s && !named) {
            QCOMPARE(job.state, u"资料不全"_s);
            QCOMPARE(job.detail, u"缺少歌词 TXT"_s);
        }
    }
    QCOMPARE(taken, selected);
}

// A QCoreApplication is enough: it provides the event loop the waits need, and QImage works
// without a GUI application. The moc include below is required because the Q_OBJECT class is
// declared in a .cpp file.
QTEST_GUILESS_MAIN(BatchUploadTest)
#include "batch_upload_test.moc"
