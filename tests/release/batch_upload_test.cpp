#include "release/automation/chrome_upload_session.h"
#include "release/fanqie_upload_manager.h"

#include <QTest>

#include "async_wait.h"
#include "fake_devtools_endpoint.h"
#include "record_printing.h"
#include "release_fixture.h"
#include "session_outcome.h"

using namespace Qt::StringLiterals;

namespace {
const QString accountID = u"7D0C6A52-3E1B-4F08-9C2A-5B6E7F8091A2"_s;
const QString skippedDetail = u"用户跳过本批；成品、草稿及提交凭据保留"_s;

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
    void init();
    void cleanup();

    void pauseWithoutBatchOnlySaysSo();
    void skipCancelsTheRunsUnreleasedJobs();
    void skipTakesTheRunOutOfContracts();
    void skipStopsOnlyTheBatchThatHoldsTheRun_data();
    void skipStopsOnlyTheBatchThatHoldsTheRun();

private:
    std::unique_ptr<ReleaseFixture> m_f;
    std::unique_ptr<FakeDevToolsEndpoint> m_endpoint;
    std::shared_ptr<FanqieUploadManager> m_manager;
};

void BatchUploadTest::init()
{
    m_f = std::make_unique<ReleaseFixture>();
    m_f->storeAccounts({ReleaseFixture::storedAccount(accountID)}, accountID);
    m_manager = m_f->makeManager();
    m_endpoint = std::make_unique<FakeDevToolsEndpoint>();
    QVERIFY(m_endpoint->listen());
}

void BatchUploadTest::cleanup()
{
    m_manager.reset();
    m_endpoint.reset();
    m_f.reset();
}

void BatchUploadTest::pauseWithoutBatchOnlySaysSo()
{
    m_manager->jobs = {jobOf(u"A"_s, u"R1"_s, u"预检通过"_s)};
    const QList<FanqieUploadJob> before = m_manager->jobs;
    m_manager->message = u"原消息"_s;
    m_manager->pauseBatchUpload();
    QCOMPARE(m_manager->batchProgress.get(), u"将在当前歌曲处理完后暂停"_s);
    QVERIFY(m_manager->stopBatchRequested);
    QCOMPARE(m_manager->message.get(), u"原消息"_s);
    QCOMPARE(m_manager->jobs.get(), before);
    QVERIFY(!m_manager->batchRunning.get());
    QVERIFY(!m_manager->isWorking.get());
}

void BatchUploadTest::skipCancelsTheRunsUnreleasedJobs()
{
    FanqieUploadJob marked = jobOf(u"E"_s, u"R2"_s, u"待网页提交"_s);
    marked.releaseMark = u"已发行"_s;
    FanqieUploadJob otherAccount = jobOf(u"G"_s, u"R1"_s, u"待重试"_s);
    otherAccount.accountID = u"OTHER"_s;
    m_manager->jobs = {jobOf(u"A"_s, u"R1"_s, u"等待授权"_s), jobOf(u"B"_s, u"R1"_s, u"预检通过"_s),
        jobOf(u"C"_s, u"R2"_s, u"合同预览"_s), jobOf(u"D"_s, u"R2"_s, u"已提交"_s), marked,
        jobOf(u"F"_s, u"R3"_s, u"预检通过"_s), otherAccount};
    m_manager->resumeRequestedRunIDs = {u"RUN1"_s, u"RUN2"_s};

    m_manager->skipArtistBatch(runOf({u"R1"_s, u"R2"_s}));

    struct Expected
    {
        QString state;
        QString detail;
        std::optional<bool> paused;
    };
    const QMap<QString, Expected> expected {{u"A"_s, {u"等待授权"_s, skippedDetail, true}},
        {u"B"_s, {u"已取消"_s, skippedDetail, true}}, {u"C"_s, {u"合同预览"_s, skippedDetail, true}},
        {u"D"_s, {u"已提交"_s, u"原说明"_s, std::nullopt}}, {u"E"_s, {u"待网页提交"_s, u"原说明"_s, std::nullopt}},
        {u"F"_s, {u"预检通过"_s, u"原说明"_s, std::nullopt}}, {u"G"_s, {u"已取消"_s, skippedDetail, true}}};
    for (const QList<FanqieUploadJob>& list : {m_manager->jobs.get(), m_f->jobsOnDisk()}) {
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

void BatchUploadTest::skipTakesTheRunOutOfContracts()
{
    m_manager->jobs = {jobOf(u"A"_s, u"R1"_s, u"等待授权"_s), jobOf(u"B"_s, u"R1"_s, u"等待授权"_s),
        jobOf(u"C"_s, u"R2"_s, u"等待授权"_s)};
    m_manager->authorizationJobIDs = {u"A"_s, u"C"_s, u"B"_s};
    m_manager->contractReady = true;
    m_manager->accountContracts = {{u"X"_s, {{u"B"_s, u"C"_s}, true, u"exclusive"_s}},
        {u"Y"_s, {{u"C"_s}, true, u"nonexclusive"_s}}, {u"Z"_s, {{u"A"_s}, false, std::nullopt}}};

    m_manager->skipArtistBatch(runOf({u"R1"_s}));
    QCOMPARE(m_manager->authorizationJobIDs, QStringList {u"C"_s});
    QVERIFY(m_manager->contractReady.get());
    QCOMPARE(m_manager->accountContracts[u"X"_s].ids, QStringList {u"C"_s});
    QVERIFY(!m_manager->accountContracts[u"X"_s].ready);
    QCOMPARE(m_manager->accountContracts[u"X"_s].mode, u"exclusive"_s);
    QVERIFY(m_manager->accountContracts[u"Y"_s].ready);
    QVERIFY(m_manager->accountContracts[u"Z"_s].ids.isEmpty());

    // The whole prepared batch skipped: nothing is left to sign.
    m_manager->skipArtistBatch(runOf({u"R2"_s}));
    QVERIFY(m_manager->authorizationJobIDs.isEmpty());
    QVERIFY(!m_manager->contractReady.get());
    m_manager->message = u"原消息"_s;
    m_manager->confirmCurrentContract();
    QVERIFY(!m_manager->isWorking.get());
    QCOMPARE(m_manager->message.get(), u"原消息"_s);
}

void BatchUploadTest::skipStopsOnlyTheBatchThatHoldsTheRun_data()
{
    QTest::addColumn<QStringList>("batchRecords");
    QTest::addColumn<bool>("stops");
    QTest::newRow("run in the batch") << QStringList {u"R9"_s, u"R1"_s} << true;
    QTest::newRow("run outside the batch") << QStringList {u"R9"_s} << false;
}

// A skip of the running batch's run stops it: the flag, the task's token and the page command it waits for.
void BatchUploadTest::skipStopsOnlyTheBatchThatHoldsTheRun()
{
    QFETCH(QStringList, batchRecords);
    QFETCH(bool, stops);
    m_manager->jobs = {jobOf(u"A"_s, u"R1"_s, u"处理中"_s), jobOf(u"B"_s, u"R9"_s, u"处理中"_s)};
    m_endpoint->addTarget(m_f->t.env.fanqieURL(QString::fromLatin1(ChromeUploadSession::uploadPagePath)).toString());
    m_endpoint->writePortFile(ChromeUploadSession::profileDirectory(accountID, m_f->t.env));
    auto session = std::make_shared<ChromeUploadSession>(accountID, m_f->t.env);
    awaitTask(session->connect());
    m_manager->chromeSessions.insert(accountID, session);
    m_endpoint->setResponder([this](const DevToolsCommand& command) -> std::optional<QByteArray> {
        if (command.method == u"Runtime.evaluate"_s)
            return std::nullopt; // the page command the batch waits for
        return m_endpoint->defaultAnswer(command);
    });
    QCoro::Task<std::optional<QJsonValue>> waiting = session->evaluate(u"upload()"_s);
    QTRY_COMPARE(session->pendingCount(), 1);

    const CancelToken batch;
    m_manager->batchOperation = batch;
    m_manager->activeBatchRecords = QSet<QString>(batchRecords.cbegin(), batchRecords.cend());
    m_manager->skipArtistBatch(runOf({u"R1"_s}));

    const bool attached = session->isAttached();
    const qsizetype pending = session->pendingCount();
    session->disconnect(); // ends the command the test itself left waiting
    QCOMPARE(sessionOutcome(std::move(waiting)), u"interrupted"_s);
    QCOMPARE(m_manager->stopBatchRequested, stops);
    QCOMPARE(batch.isCancelled(), stops);
    QCOMPARE(attached, !stops);
    QCOMPARE(pending, stops ? 0 : 1);
    QCOMPARE(m_manager->jobs.get()[0].state, u"已取消"_s);
    QCOMPARE(m_manager->jobs.get()[1].state, u"处理中"_s);
}

QTEST_GUILESS_MAIN(BatchUploadTest)
#include "batch_upload_test.moc"
