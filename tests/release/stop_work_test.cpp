#include "release/automation/chrome_upload_session.h"
#include "release/fanqie_upload_manager.h"

#include <QJsonDocument>
#include <QTest>

#include "fake_devtools_endpoint.h"
#include "release_fixture.h"

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {
const QString uploadPath = QString::fromLatin1(ChromeUploadSession::uploadPagePath);
// A UUID: the session of the scripted endpoint finds its profile folder by it.
const QString accountID = u"2B7E1516-28AE-4D2A-ABF7-158809CF4F3C"_s;
const QString workID = u"7300000000000000001"_s;

const QString probeExpression = u"!!document.querySelector('input[placeholder*=\"作品名称\"]')"_s;
const QString formReadyExpression = u"document.body?.innerText?.includes('点击添加歌曲') || "
                                    "!!document.querySelector('input[placeholder*=\"作品名称\"]')"_s;
const QString submissionStateExpression = u"window.qvUploader.contractSubmissionState()"_s;

// The DevTools answer of an evaluation.
QByteArray evaluationReply(const DevToolsCommand& command, const QJsonValue& value)
{
    const QJsonObject result {{u"type"_s, value.isBool() ? u"boolean"_s : u"string"_s}, {u"value"_s, value}};
    return FakeDevToolsEndpoint::reply(command, {{u"result"_s, result}});
}
} // namespace

//! A logout stops the manager for good: whatever waits on the page, in a command or in a sleep between
//! two looks, ends at once and sends nothing more to the browser.
class StopWorkTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void stopEndsEveryWait_data();
    void stopEndsEveryWait();

private:
    //! The evaluations of `expression` the page received (`contains`: those that include it).
    int evaluations(const QString& expression, bool contains = false) const;
    //! A waiting job of a saved version, with lyrics and the account's musician.
    FanqieUploadJob songJob(const QString& state) const;

    std::unique_ptr<ReleaseFixture> m_f;
    std::unique_ptr<FakeDevToolsEndpoint> m_endpoint;
    std::shared_ptr<FanqieUploadManager> m_manager;
};

void StopWorkTest::init()
{
    m_f = std::make_unique<ReleaseFixture>();
    // Every wait between two looks is long: only the stop can end it within the test.
    Timing& timing = m_f->t.env.timing;
    timing.uploadPageCheck = 1h;
    timing.worksListCheck = 1h;
    timing.contractSubmissionPoll = 1h;
    FanqieAccount account = ReleaseFixture::storedAccount(accountID, true);
    account.automaticQueueSince = QDateTime(QDate(2026, 3, 1), QTime(8, 0), Qt::UTC);
    m_f->storeAccounts({account}, accountID);
    m_endpoint = std::make_unique<FakeDevToolsEndpoint>();
    QVERIFY(m_endpoint->listen());
    m_endpoint->addTarget(m_f->t.env.fanqieURL(uploadPath).toString());
    m_endpoint->writePortFile(ChromeUploadSession::profileDirectory(accountID, m_f->t.env));
    // The page as a waiting step sees it: the upload form never becomes ready, the works list never shows
    // the work, the signed contract is never generated, and the queue's probe is never answered.
    m_endpoint->setResponder([this](const DevToolsCommand& command) -> std::optional<QByteArray> {
        if (command.method != u"Runtime.evaluate"_s)
            return m_endpoint->defaultAnswer(command);
        const QString expression = command.params.value(u"expression"_s).toString();
        if (expression == probeExpression)
            return std::nullopt;
        if (expression == u"location.pathname"_s)
            return evaluationReply(command, uploadPath);
        if (expression == u"sessionStorage.getItem('qvSigningIdentity')"_s)
            return evaluationReply(command, u"personal"_s);
        if (expression.contains(u"window.qvUploader.confirmContract("_s))
            return evaluationReply(command, u"signing"_s);
        if (expression.contains(submissionStateExpression)) // uploader calls arrive wrapped in a guard
            return evaluationReply(command, QString());
        return evaluationReply(command, false);
    });
}

void StopWorkTest::cleanup()
{
    m_manager.reset();
    m_endpoint.reset();
    m_f.reset();
}

int StopWorkTest::evaluations(const QString& expression, bool contains) const
{
    return int(std::count_if(
        m_endpoint->commands.cbegin(), m_endpoint->commands.cend(), [&expression, contains](const DevToolsCommand& c) {
            const QString sent = c.params.value(u"expression"_s).toString();
            return c.method == u"Runtime.evaluate"_s && (contains ? sent.contains(expression) : sent == expression);
        }));
}

FanqieUploadJob StopWorkTest::songJob(const QString& state) const
{
    return FanqieUploadJob {.id = FanqieUploadJob::makeID(accountID, u"R1"_s, 0),
        .accountID = accountID,
        .recordID = u"R1"_s,
        .version = 0,
        .title = u"晚风"_s,
        .audioPath = m_f->savedVersion(u"R1"_s, 0),
        .lyrics = u"第一行\n第二行"_s,
        .musicianName = ReleaseFixture::musicianName,
        .musicianID = ReleaseFixture::musicianID,
        .state = state,
        .detail = u"原说明"_s,
        .authorizationMode = u"exclusive"_s,
        .signingIdentity = u"personal"_s};
}

void StopWorkTest::stopEndsEveryWait_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("state"); // the job's state once the operation ended; empty: as stored
    QTest::addColumn<QString>("receipt"); // the job's receipt on disk; empty: none
    QTest::addColumn<QString>("detail"); // the job's detail once the operation ended; empty: not looked at

    // The probe's command is never answered: the shut browser fails it, and no upload follows.
    QTest::newRow("queue probe waiting for its answer") << u"probe"_s << QString() << QString() << QString();
    // Preflight still reads the audio: nothing reaches the page afterwards.
    QTest::newRow("single upload in preflight") << u"preflight"_s << u"预检通过"_s << QString() << QString();
    // Stopped, not failed: the song goes up again after the new login.
    QTest::newRow("single upload waiting for the form")
        << u"upload"_s << u"待上传"_s << QString() << u"Quorvel账号已退出登录，发行已停止；重新登录后继续执行"_s;
    QTest::newRow("resumed batch waiting for the works list") << u"resume"_s << QString() << QString() << QString();
    // The click went out: the "pending" receipt stays and keeps the song from a second upload.
    QTest::newRow("signing waiting for the contract") << u"signing"_s << QString() << u"pending"_s << QString();
}

void StopWorkTest::stopEndsEveryWait()
{
    QFETCH(QString, operation);
    QFETCH(QString, state);
    QFETCH(QString, receipt);
    QFETCH(QString, detail);
    const bool preflight = operation == u"preflight"_s;
    if (preflight)
        m_f->holdFFprobe();
    const FanqieUploadJob job = songJob(operation == u"signing"_s ? u"等待授权"_s : u"待上传"_s);
    m_f->storeJobs({job});
    m_manager = m_f->makeManager();
    FanqieUploadManager& manager = *m_manager;

    // Each operation is started, then followed until it waits on the page.
    std::function<bool()> waiting;
    if (operation == u"probe"_s) {
        manager.processAutomaticQueue({});
        waiting = [this] { return evaluations(probeExpression) == 1; };
    } else if (preflight) {
        manager.upload(job);
        waiting = [this] { return m_f->ffprobeStarted(); };
    } else if (operation == u"upload"_s) {
        manager.upload(job);
        waiting = [this] { return evaluations(formReadyExpression) == 1; };
    } else if (operation == u"resume"_s) {
        manager.resumeWorkID = workID;
        manager.resumeSubmittedBatch();
        waiting = [this] { return evaluations(u".includes(\"%1\")"_s.arg(workID), true) == 1; };
    } else {
        manager.authorizationJobIDs = {job.id};
        manager.contractAuthorizationMode = manager.authorizationMode.get();
        manager.contractReady = true;
        manager.confirmCurrentContract();
        waiting = [this] { return evaluations(submissionStateExpression, true) == 2; };
    }
    // The answer is in, too: the step sleeps until its next look (or, for the probe, waits for its answer).
    const qsizetype unanswered = operation == u"probe"_s ? 1 : 0;
    QTRY_VERIFY2_WITH_TIMEOUT(
        waiting() && (manager.chromeSessions.isEmpty() || manager.chromeSessions.first()->pendingCount() == unanswered),
        qPrintable(manager.message.get()), 30000);

    manager.stopAllWork();
    const qsizetype sent = m_endpoint->commands.size();
    if (preflight)
        m_f->releaseFFprobe();
    const int limit = preflight ? 30000 : 5000; // the released ffprobe still reads the audio
    QTRY_VERIFY_WITH_TIMEOUT(!manager.isWorking.get() && !manager.uploadStarting && !manager.autoProbeInFlight, limit);
    for (int turn = 0; turn < 5; ++turn)
        QCoreApplication::processEvents();
    QCOMPARE(m_endpoint->commands.size(), sent);

    const std::optional<FanqieUploadJob> after = [&]() -> std::optional<FanqieUploadJob> {
        for (const FanqieUploadJob& j : manager.jobs.get()) {
            if (j.id == job.id)
                return j;
        }
        return std::nullopt;
    }();
    QVERIFY(after);
    QCOMPARE(after->state, state.isEmpty() ? job.state : state);
    QVERIFY(after->state != u"已提交"_s);
    if (!detail.isEmpty())
        QCOMPARE(after->detail, detail);
    const QJsonObject receipts = QFileInfo::exists(m_f->receiptsPath())
        ? Json::parseObject(TestFiles::read(m_f->receiptsPath()))
        : QJsonObject();
    QCOMPARE(receipts.value(job.id).toString(), receipt);
}

QTEST_GUILESS_MAIN(StopWorkTest)
#include "stop_work_test.moc"
