#include "generation/records_file.h"
#include "model/app_model.h"
#include "records/generation_record.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRandomGenerator>
#include <QTest>

#include "app_model_test_access.h"
#include "async_wait.h"
#include "fake_media.h"
#include "fake_quorvel_service.h"
#include "paced_driver.h"
#include "record_printing.h"
#include "test_environment.h"
#include "test_files.h"
#include "test_processes.h"

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {
using Step = FakeQuorvelService::StatusStep;

Step answering(const QJsonObject& json, int status = 200)
{
    Step step;
    step.instead = FakeResponse::json(json, status);
    return step;
}
} // namespace

class RecordSyncTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void submitsPollsAndSaves_data();
    void submitsPollsAndSaves();
    void decisions_data();
    void decisions();
    void automaticRetryResubmitsUnderRetryId();
    void transportFailuresGiveUpOnTheThird_data();
    void transportFailuresGiveUpOnTheThird();
    void noAnswerWaitsForTheNetwork_data();
    void noAnswerWaitsForTheNetwork();
    void deadlineCutOffWaitsForTheNetwork();
    void refusedLoginKeepsTheRecord();
    void lostSubmissionAnswerIsNotChargedTwice_data();
    void lostSubmissionAnswerIsNotChargedTwice();
    void submissionThatWentOutOutlivesTheLogin_data();
    void submissionThatWentOutOutlivesTheLogin();
    void expiredSubmissionIsAskedAgain_data();
    void expiredSubmissionIsAskedAgain();
    void expiredTaskIsAskedFirst_data();
    void expiredTaskIsAskedFirst();
    void refusedSubmissionWaitsWithoutItsTime();
    void refusalHoldsUntilTheNextSubmission();
    void taskIdIsOneSegment();

    void storedLinksNeedNoRequest();
    void missingVersionDownloadedAtItsPosition();
    void deletedVersionNeverDownloaded();
    void unusableLinkIsPassedOver();
    void exhaustedDownloadGivesUp();
    void unreachableStorageHostGivesNothingUp();
    void finishedRecordSurvivesFailedCoverCheck();
    void sameTitleGetsAFolderOfItsOwn_data();
    void sameTitleGetsAFolderOfItsOwn();
    void savingAgainKeepsItsFolder_data();
    void savingAgainKeepsItsFolder();

    void secondPassForSameRecordIsDropped();
    void nothingChangesDuringCleanup();
    void removedRecordDoesNotComeBack();
    void cancelledPassWritesNothing();

    void killedDriverCompletesEveryRecordOnce();

private:
    GenerationRecord record(const QString& id = u"R1"_s) const
    {
        GenerationRecord r {id, u"晚风"_s, u"生成中"_s, QDateTime::currentDateTimeUtc()};
        r.workflow = true;
        r.lyrics = u"风吹过"_s;
        return r;
    }
    //! A record that was submitted as task `taskId` just now; the fake knows the task.
    GenerationRecord submitted(const QString& taskId = u"t1"_s, const QString& id = u"R1"_s)
    {
        GenerationRecord r = record(id);
        r.apiJobId = taskId;
        r.processingStartedAt = QDateTime::currentDateTimeUtc();
        m_service->generations.insert(taskId, FakeQuorvelService::Generation {taskId, r.id});
        return r;
    }
    void pass(const QString& id = u"R1"_s) { awaitTask(m_model->syncRecord(id)); }
    GenerationRecord stored(const QString& id = u"R1"_s) const { return m_model->findRecord(id).value(); }
    int statusRequests() const
    {
        int n = 0;
        for (const FakeRequest& r : m_service->http().requests())
            n += r.path.startsWith(u"/v1/generations/"_s) ? 1 : 0;
        return n;
    }
    //! Two MP3 versions with covers on the media host.
    Step completed()
    {
        Step step;
        step.status = u"completed"_s;
        for (int k = 1; k <= 2; ++k) {
            const QString audio
                = m_media->addTone(u"a%1.mp3"_s.arg(k), FixtureAudio::Format::Mp3, 10.5, "audio/mpeg").toString();
            step.audioUrls.append(audio);
            step.audioCovers.insert(
                audio, m_media->addCover(u"c%1.jpg"_s.arg(k), k == 1 ? Qt::red : Qt::blue).toString());
        }
        return step;
    }
    //! A record whose versions are saved on disk, with links and covers stored.
    GenerationRecord finished()
    {
        const Step links = completed();
        GenerationRecord r = submitted();
        r.status = u"生成成功"_s;
        r.remoteAudioURLs = links.audioUrls;
        r.remoteCoverURLs = links.audioCovers;
        r.outputFolder = m_out + u"/晚风"_s;
        for (int k = 1; k <= 2; ++k) {
            const QString file = m_out + u"/晚风/版本%1/晚风_%1.mp3"_s.arg(k);
            TestFiles::write(file, FakeMediaHost::tone(FixtureAudio::Format::Mp3, 10.5));
            r.audioFiles.append(file);
        }
        r.finishedAt = QDateTime::currentDateTimeUtc().addSecs(-60);
        return r;
    }
    QJsonObject storedInFile(const QString& id) const
    {
        awaitTask(m_model->flushStores()); // saves are written by the records file's thread
        const QJsonArray all = QJsonDocument::fromJson(TestFiles::read(m_model->recordsFileURL(false))).array();
        for (const QJsonValue& v : all) {
            if (v.toObject().value(u"id"_s).toString() == id)
                return v.toObject();
        }
        return {};
    }

    std::unique_ptr<TestEnvironment> m_world;
    std::unique_ptr<FakeQuorvelService> m_service;
    std::unique_ptr<FakeMediaHost> m_media;
    std::unique_ptr<AppModel> m_model;
    QString m_out;
};

void RecordSyncTest::init()
{
    m_world = std::make_unique<TestEnvironment>();
    m_service = std::make_unique<FakeQuorvelService>();
    m_media = std::make_unique<FakeMediaHost>();
    QVERIFY(m_service->listen());
    QVERIFY(m_media->listen());
    m_service->balance = 1000;
    m_world->env.serviceOrigin = m_service->origin();
    m_world->allowRealDownloads();
    m_out = m_world->path(u"out"_s);
    m_world->defaults().setString(u"outputFolder"_s, m_out);
    m_model = std::make_unique<AppModel>(m_world->env);
    QTRY_VERIFY(!m_model->checkingSession());
    m_model->apiKey = m_service->issueToken();
    m_model->isAuthenticated = true;
}

void RecordSyncTest::cleanup()
{
    m_model.reset();
    m_media.reset();
    m_service.reset();
    m_world.reset();
}

void RecordSyncTest::submitsPollsAndSaves_data()
{
    QTest::addColumn<bool>("daily");
    QTest::newRow("folder song") << false;
    QTest::newRow("daily song") << true;
}

// Three passes: submission, still working, complete with both versions saved beside lyrics and cover.
void RecordSyncTest::submitsPollsAndSaves()
{
    QFETCH(bool, daily);
    GenerationRecord r = record();
    QString songFolder = m_out + u"/晚风"_s;
    if (daily) {
        r.dailyPlanID = u"P1"_s;
        r.dailyOutputFolder = m_world->path(u"daily"_s);
        songFolder = m_world->path(u"daily/晚风/R1"_s);
    }
    m_model->insertRecord(r);

    pass();
    QCOMPARE(stored().status, u"生成中"_s);
    QCOMPARE(m_service->chargedRequests(), QStringList {u"R1"_s});
    const QString taskId = m_service->taskOf(u"R1"_s);
    QCOMPARE(stored().apiJobId, std::optional(taskId));
    QVERIFY(stored().processingStartedAt);
    m_service->scriptStatus(taskId, {Step {}, completed()});

    pass();
    QCOMPARE(stored().status, u"生成中"_s);
    pass();
    const GenerationRecord done = stored();
    QCOMPARE(done.status, u"生成成功"_s);
    QVERIFY(done.finishedAt);
    QCOMPARE(done.outputFolder, std::optional(songFolder));
    QCOMPARE(done.audioFiles, (QStringList {songFolder + u"/版本1/晚风_1.mp3"_s, songFolder + u"/版本2/晚风_2.mp3"_s}));
    for (int k = 1; k <= 2; ++k) {
        const QString version = songFolder + u"/版本%1"_s.arg(k);
        QStringList files = QDir(version).entryList(QDir::Files | QDir::Hidden);
        QStringList expected {u"封面.jpg"_s, u"晚风_%1.mp3"_s.arg(k), u"歌词.txt"_s};
        files.sort();
        expected.sort();
        QCOMPARE(files, expected);
        QCOMPARE(TestFiles::read(version + u"/歌词.txt"_s), u"风吹过"_s.toUtf8());
    }

    const QJsonObject saved = storedInFile(u"R1"_s);
    QCOMPARE(saved.value(u"status"_s).toString(), u"生成成功"_s);
    QCOMPARE(saved.value(u"audioFiles"_s).toArray().size(), 2);
    QCOMPARE(saved.value(u"remoteCoverURLs"_s).toObject().size(), 2);
    QVERIFY(saved.contains(u"finishedAt"_s));
    QCOMPARE(m_service->generations.value(taskId).requestId, u"R1"_s);
}

void RecordSyncTest::decisions_data()
{
    QTest::addColumn<QJsonObject>("answer");
    QTest::addColumn<int>("retries");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("error"); // empty: no error
    QTest::addColumn<bool>("finished");

    const QJsonArray same {u"https://s/a"_s, u"https://s/a"_s};
    const QJsonArray two {u"https://s/a"_s, u"https://s/b"_s};
    const QJsonObject oneCover {{u"https://s/a"_s, u"https://s/ca"_s}};
    QTest::newRow("failed, first time") << QJsonObject {{u"status"_s, u"failed"_s}} << 0 << u"等待自动重试"_s
                                        << u"平台生成失败"_s << false;
    QTest::newRow("failed after two retries") << QJsonObject {{u"status"_s, u"failed"_s}, {u"error"_s, u"内容违规"_s}}
                                              << 2 << u"失败已跳过"_s << u"内容违规"_s << true;
    QTest::newRow("needs review") << QJsonObject {{u"status"_s, u"needs_review"_s}} << 0 << u"失败已跳过"_s
                                  << u"平台生成失败"_s << true;
    QTest::newRow("two identical links") << QJsonObject {{u"status"_s, u"completed"_s}, {u"audio_urls"_s, same},
        {u"audio_covers"_s, QJsonObject {{u"https://s/a"_s, u"https://s/ca"_s}}}}
                                         << 0 << u"等待成品链接"_s << QString() << false;
    QTest::newRow("a cover for one link only")
        << QJsonObject {{u"status"_s, u"completed"_s}, {u"audio_urls"_s, two}, {u"audio_covers"_s, oneCover}} << 0
        << u"等待成品链接"_s << QString() << false;
    QTest::newRow("covers as a list") << QJsonObject {{u"status"_s, u"completed"_s}, {u"audio_urls"_s, two},
        {u"audio_covers"_s, QJsonArray {u"https://s/ca"_s, u"https://s/cb"_s}}}
                                      << 0 << u"等待成品链接"_s << QString() << false;
    QTest::newRow("no status") << QJsonObject {{u"id"_s, u"t1"_s}} << 0 << u"生成中"_s << QString() << false;
    QTest::newRow("pending") << QJsonObject {{u"status"_s, u"pending"_s}} << 0 << u"生成中"_s << QString() << false;
}

void RecordSyncTest::decisions()
{
    QFETCH(QJsonObject, answer);
    QFETCH(int, retries);
    QFETCH(QString, status);
    QFETCH(QString, error);
    QFETCH(bool, finished);
    GenerationRecord r = submitted();
    r.generationRetries = retries;
    r.error = u"旧的错误"_s;
    m_model->insertRecord(r);
    m_service->scriptStatus(u"t1"_s, {answering(answer)});

    pass();
    const GenerationRecord after = stored();
    QCOMPARE(after.status, status);
    QCOMPARE(after.error, error.isEmpty() ? std::nullopt : std::optional(error));
    QCOMPARE(after.finishedAt.has_value(), finished);
    // The covers of every answer are kept; the links only once saving begins.
    const QJsonObject covers = answer.value(u"audio_covers"_s).toObject();
    if (status != u"等待自动重试"_s)
        QCOMPARE(after.remoteCoverURLs.value_or(QMap<QString, QString>()).size(), covers.size());
    QVERIFY(!after.remoteAudioURLs);
}

// The retry clears what the failed task left and goes out under "<id>-retry-1".
void RecordSyncTest::automaticRetryResubmitsUnderRetryId()
{
    GenerationRecord r = submitted();
    r.remoteAudioURLs = QStringList {u"https://s/a"_s};
    r.remoteCoverURLs = QMap<QString, QString> {{u"https://s/a"_s, u"https://s/ca"_s}};
    r.audioFiles = QStringList {u"/nowhere/a.mp3"_s};
    m_model->insertRecord(r);
    m_service->scriptStatus(u"t1"_s, {answering(QJsonObject {{u"status"_s, u"failed"_s}})});

    pass();
    GenerationRecord after = stored();
    QCOMPARE(after.status, u"等待自动重试"_s);
    QCOMPARE(after.generationRetries, std::optional<qint64>(1));
    QVERIFY(!after.apiJobId && !after.remoteAudioURLs && !after.remoteCoverURLs);
    QVERIFY(after.audioFiles.isEmpty());
    QVERIFY(m_model->logText().contains(u"《晚风》平台失败，自动重试 1/2\n"_s));

    pass();
    QCOMPARE(m_service->chargedRequests(), QStringList {u"R1-retry-1"_s});
    QCOMPARE(stored().apiJobId, std::optional(m_service->taskOf(u"R1-retry-1"_s)));
    QCOMPARE(stored().status, u"生成中"_s);
}

void RecordSyncTest::transportFailuresGiveUpOnTheThird_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("error");
    QTest::newRow("error status") << 500 << R"({"detail": "服务繁忙"})"_ba << u"服务繁忙"_s;
    QTest::newRow("malformed body") << 200 << "<html>维护中</html>"_ba << u"接口返回格式异常"_s;
}

// What the service answers counts against the song, unlike a request that got no answer.
void RecordSyncTest::transportFailuresGiveUpOnTheThird()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, error);
    m_model->insertRecord(submitted());
    Step step;
    step.instead = FakeResponse::text(body, status, "application/json");
    m_service->scriptStatus(u"t1"_s, {step});
    for (int round = 1; round <= 3; ++round) {
        pass();
        const GenerationRecord after = stored();
        QCOMPARE(after.transportFailures, std::optional<qint64>(round));
        QCOMPARE(after.status, round < 3 ? u"保存待重试"_s : u"失败已跳过"_s);
        QCOMPARE(after.error, std::optional(error));
        QCOMPARE(after.finishedAt.has_value(), round == 3);
        QVERIFY(!after.saveFailures);
    }
}

void RecordSyncTest::noAnswerWaitsForTheNetwork_data()
{
    QTest::addColumn<bool>("taskKnown");
    QTest::newRow("status request") << true;
    QTest::newRow("submission") << false;
}

// A service that refuses connections for more passes than the failure limit, past the song's time limit:
// the record waits, counts nothing, and goes on as soon as the service answers; one charge at most.
void RecordSyncTest::noAnswerWaitsForTheNetwork()
{
    QFETCH(bool, taskKnown);
    m_model->insertRecord(taskKnown ? submitted() : record());
    if (taskKnown)
        m_service->scriptStatus(u"t1"_s, {completed()});
    m_service->http().close();
    for (int round = 1; round <= 4; ++round) {
        pass();
        const GenerationRecord after = stored();
        QCOMPARE(after.status, u"网络中断，恢复后继续同步"_s);
        QVERIFY(after.error && !after.error->isEmpty());
        QVERIFY(!after.transportFailures && !after.saveFailures && !after.finishedAt);
        QCOMPARE(after.apiJobId.has_value(), taskKnown);
        // The song's time runs out meanwhile; the outage must not make the time limit give it up.
        m_model->updateRecord(u"R1"_s, [this](GenerationRecord& r) {
            r.processingStartedAt = QDateTime::currentDateTimeUtc() - 2 * m_world->env.timing.generationLimit;
        });
    }
    QVERIFY(m_service->http().requests().isEmpty());

    QVERIFY(m_service->http().listen());
    pass();
    const GenerationRecord after = stored();
    QVERIFY(!after.error && !after.transportFailures);
    if (taskKnown) {
        QCOMPARE(after.status, u"生成成功"_s);
        QCOMPARE(after.audioFiles.size(), 2);
        QCOMPARE(m_service->charges(), 0);
    } else {
        QCOMPARE(after.status, u"生成中"_s);
        QCOMPARE(after.apiJobId, std::optional(m_service->taskOf(u"R1"_s)));
        QCOMPARE(m_service->chargedRequests(), QStringList {u"R1"_s});
    }
}

// A status request that the song's deadline cuts off got no answer either; the next pass asks without one.
void RecordSyncTest::deadlineCutOffWaitsForTheNetwork()
{
    GenerationRecord r = submitted();
    r.processingStartedAt = QDateTime::currentDateTimeUtc() - m_world->env.timing.generationLimit + 1s;
    m_model->insertRecord(r);
    m_service->scriptStatus(u"t1"_s, {completed()});
    m_service->http().hold("GET", u"/v1/generations/t1"_s);
    pass(); // ends when the deadline aborts the held request
    GenerationRecord after = stored();
    QCOMPARE(after.status, u"网络中断，恢复后继续同步"_s);
    QCOMPARE(after.error, std::optional(u"请求超时。"_s));
    QVERIFY(!after.transportFailures && !after.finishedAt);

    auto next = m_model->syncRecord(u"R1"_s);
    QTRY_COMPARE(m_service->http().requestsTo(u"/v1/generations/t1"_s).size(), 2);
    QTRY_COMPARE(m_service->http().heldRequests(), 1); // the aborted one is gone
    m_service->http().release("GET", u"/v1/generations/t1"_s);
    awaitTask(std::move(next));
    QCOMPARE(stored().status, u"生成成功"_s);
}

// A 401 ends the login at once; the record keeps its state for the next login.
void RecordSyncTest::refusedLoginKeepsTheRecord()
{
    const GenerationRecord r = submitted();
    m_model->insertRecord(r);
    m_service->revokeToken(m_model->apiKey());
    pass();
    QCOMPARE(stored(), r);
    QVERIFY(!m_model->isAuthenticated());
    QCOMPARE(m_model->balanceText(), u"登录已失效，请重新登录"_s);
}

void RecordSyncTest::lostSubmissionAnswerIsNotChargedTwice_data()
{
    QTest::addColumn<int>("code"); // the answer that replaces the service's after the charge
    QTest::addColumn<bool>("counted");
    QTest::newRow("500: the service's error counts") << 500 << true;
    QTest::newRow("502: lost at the gateway") << 502 << false;
    QTest::newRow("503") << 503 << false;
    QTest::newRow("504") << 504 << false;
    QTest::newRow("408: later") << 408 << false;
    QTest::newRow("429: later") << 429 << false;
}

// An answer lost after the charge: the next pass sends the same request id and is not charged again. An error the
// service answered counts; a gateway's or a "later" does not, however often it comes, and the song waits as while
// the network is away, its record saying what is known. Then a long logout: the time away gives nothing up.
void RecordSyncTest::lostSubmissionAnswerIsNotChargedTwice()
{
    QFETCH(int, code);
    QFETCH(bool, counted);
    m_model->insertRecord(record());
    const FakeResponse lost = FakeQuorvelService::gatewayAnswer(code);
    m_service->answersAfterCharge.append(lost);
    pass();
    if (!counted) {
        // Answered the same way twice more, under the same request id.
        m_service->respondInstead("POST", u"/v1/generations"_s, lost);
        pass();
        pass();
        m_service->restore("POST", u"/v1/generations"_s);
    }
    GenerationRecord after = stored();
    QVERIFY(!after.apiJobId);
    QCOMPARE(after.status, counted ? u"保存待重试"_s : u"网络中断，恢复后继续同步"_s);
    QCOMPARE(after.transportFailures, counted ? std::optional<qint64>(1) : std::nullopt);
    QVERIFY(after.error);
    if (!counted)
        QCOMPARE(*after.error, u"提交的回答未收到（Gateway Timeout）；尚无任务号，将按同一请求号再次询问平台"_s);
    QCOMPARE(m_service->http().requestsTo(u"/v1/generations"_s).size(), counted ? 1 : 3);

    // Logged out longer than the song's limit.
    m_model->updateRecord(u"R1"_s, [this](GenerationRecord& r) {
        r.processingStartedAt = QDateTime::currentDateTimeUtc() - m_world->env.timing.generationLimit - 320s;
    });
    pass();
    after = stored();
    QCOMPARE(after.status, u"生成中"_s);
    QCOMPARE(after.apiJobId, std::optional(m_service->taskOf(u"R1"_s)));
    QVERIFY(!after.error);
    QCOMPARE(m_service->chargedRequests(), QStringList {u"R1"_s});
    QCOMPARE(m_service->http().requestsTo(u"/v1/generations"_s).size(), counted ? 2 : 4);
}

void RecordSyncTest::submissionThatWentOutOutlivesTheLogin_data()
{
    QTest::addColumn<int>("code"); // the answer that replaces the service's after the charge
    QTest::addColumn<QString>("status");
    QTest::newRow("504: lost at the gateway") << 504 << u"网络中断，恢复后继续同步"_s;
    QTest::newRow("500: the service's error") << 500 << u"保存待重试"_s;
}

// The service took and charged the submission, its answer did not bring the task id, and the login ends at the next
// ask: the record goes on saying that the song may be at the service (its card reads so from the status and the
// running clock), not that it was never submitted. The next login asks under the same request id: one charge.
void RecordSyncTest::submissionThatWentOutOutlivesTheLogin()
{
    QFETCH(int, code);
    QFETCH(QString, status);
    GenerationRecord r = record();
    r.processingStartedAt = QDateTime::currentDateTimeUtc();
    m_model->insertRecord(r);
    m_service->answersAfterCharge.append(FakeQuorvelService::gatewayAnswer(code));
    pass();
    const GenerationRecord before = stored();
    QCOMPARE(before.status, status);
    QVERIFY(before.processingStartedAt && before.error);

    m_service->revokeToken(m_model->apiKey());
    pass();
    QVERIFY(!m_model->isAuthenticated());
    QCOMPARE(stored(), before);
    QCOMPARE(storedInFile(u"R1"_s).value(u"status"_s).toString(), status);

    // The operator comes back much later than the limit.
    m_model->updateRecord(u"R1"_s, [this](GenerationRecord& r) {
        r.processingStartedAt = QDateTime::currentDateTimeUtc() - 2 * m_world->env.timing.generationLimit;
    });
    m_model->apiKey = m_service->issueToken();
    m_model->isAuthenticated = true;
    pass();
    const GenerationRecord after = stored();
    QCOMPARE(after.status, u"生成中"_s);
    QCOMPARE(after.apiJobId, std::optional(m_service->taskOf(u"R1"_s)));
    QVERIFY(!after.error);
    QCOMPARE(m_service->chargedRequests(), QStringList {u"R1"_s});
    QCOMPARE(m_service->submissionsOf(u"R1"_s), 2);
}

void RecordSyncTest::expiredSubmissionIsAskedAgain_data()
{
    QTest::addColumn<bool>("charged"); // the service took the submission before the program ended
    QTest::newRow("charged, its answer never read") << true;
    QTest::newRow("never arrived") << false;
}

// A song without a task id past its time (a program closed or a login ended with its submission under way) is not
// given up on the clock: its request id is asked again with the clock started now, and the service's answer
// decides. One charge in all.
void RecordSyncTest::expiredSubmissionIsAskedAgain()
{
    QFETCH(bool, charged);
    GenerationRecord r = record();
    r.processingStartedAt = QDateTime::currentDateTimeUtc() - m_world->env.timing.generationLimit - 320s;
    m_model->insertRecord(r);
    if (charged) {
        // The answer is held; the record is as the killed program left it.
        FakeResponse never = FakeResponse::json(QJsonObject {{u"detail"_s, u"迟到"_s}}, 500);
        never.delay = 1h;
        m_service->answersAfterCharge.append(never);
        CancelToken cancel;
        auto first = m_model->syncRecord(u"R1"_s, cancel);
        QTRY_COMPARE(m_service->charges(), 1);
        cancel.cancel();
        awaitTask(std::move(first));
        QVERIFY(!stored().apiJobId);
        m_model->updateRecord(u"R1"_s, [&r](GenerationRecord& x) { x = r; });
    }
    const QDateTime asked = QDateTime::currentDateTimeUtc().addSecs(-1);
    pass();
    const GenerationRecord after = stored();
    QCOMPARE(after.status, u"生成中"_s);
    QCOMPARE(after.apiJobId, std::optional(m_service->taskOf(u"R1"_s)));
    QVERIFY(after.processingStartedAt >= asked);
    QVERIFY(!after.error && !after.transportFailures && !after.finishedAt);
    QCOMPARE(m_service->chargedRequests(), QStringList {u"R1"_s});
    QCOMPARE(m_service->submissionsOf(u"R1"_s), charged ? 2 : 1);
}

void RecordSyncTest::expiredTaskIsAskedFirst_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("error");
    QTest::newRow("finished meanwhile: saved") << u"completed"_s << u"生成成功"_s << QString();
    QTest::newRow("still processing: given up")
        << u"processing"_s << u"失败已跳过"_s << u"处理超过5分钟，已跳过；保留平台任务号供手动查询"_s;
    QTest::newRow("one link so far: given up")
        << u"one link"_s << u"失败已跳过"_s << u"处理超过5分钟，已跳过；保留平台任务号供手动查询"_s;
    QTest::newRow("failed: given up, not retried") << u"failed"_s << u"失败已跳过"_s << u"平台生成失败"_s;
}

// A song with a task whose time ran out while nobody could ask (a long logout, a closed program): the service's
// answer decides, and nothing is submitted or charged again.
void RecordSyncTest::expiredTaskIsAskedFirst()
{
    QFETCH(QString, answer);
    QFETCH(QString, status);
    QFETCH(QString, error);
    GenerationRecord r = submitted();
    r.processingStartedAt = QDateTime::currentDateTimeUtc() - m_world->env.timing.generationLimit - 320s;
    m_model->insertRecord(r);
    Step step;
    if (answer == u"completed"_s) {
        step = completed();
    } else if (answer == u"one link"_s) {
        step = completed();
        step.status = u"processing"_s;
        step.audioUrls = step.audioUrls.mid(0, 1);
    } else {
        step.status = answer;
    }
    m_service->scriptStatus(u"t1"_s, {step});
    pass();
    const GenerationRecord after = stored();
    QCOMPARE(after.status, status);
    QCOMPARE(after.error, error.isNull() ? std::nullopt : std::optional(error));
    QCOMPARE(after.apiJobId, std::optional(u"t1"_s));
    QCOMPARE(after.audioFiles.size(), answer == u"completed"_s ? 2 : 0);
    QCOMPARE(statusRequests(), 1);
    QCOMPARE(m_service->charges(), 0);
    QVERIFY(after.finishedAt);
}

// A submission refused with the ended login waits for the next login with its time not started: after a logout
// longer than the limit it is submitted, under its own request id, and followed like any other.
void RecordSyncTest::refusedSubmissionWaitsWithoutItsTime()
{
    GenerationRecord r = record();
    r.processingStartedAt = QDateTime::currentDateTimeUtc();
    m_model->insertRecord(r);
    m_service->revokeToken(m_model->apiKey());
    pass();
    GenerationRecord after = stored();
    QCOMPARE(after.status, u"等待提交"_s);
    QVERIFY(!after.error && !after.processingStartedAt && !after.apiJobId && !after.transportFailures);
    QVERIFY(!m_model->isAuthenticated());
    QCOMPARE(m_service->charges(), 0);

    // The operator comes back much later than the limit.
    m_model->updateRecord(u"R1"_s, [this](GenerationRecord& r) {
        r.startedAt = QDateTime::currentDateTimeUtc() - 2 * m_world->env.timing.generationLimit;
    });
    m_model->apiKey = m_service->issueToken();
    m_model->isAuthenticated = true;
    pass();
    after = stored();
    QCOMPARE(after.status, u"生成中"_s);
    QCOMPARE(after.apiJobId, std::optional(m_service->taskOf(u"R1"_s)));
    QVERIFY(after.processingStartedAt);
    QCOMPARE(m_service->chargedRequests(), QStringList {u"R1"_s});
}

// A refused submission holds nothing at the service; the next one, charged and its answer lost, may hold the song:
// the refusal is no longer what the service last said of it.
void RecordSyncTest::refusalHoldsUntilTheNextSubmission()
{
    m_model->insertRecord(record());
    m_service->respondInstead("POST", u"/v1/generations"_s,
        FakeResponse::json(QJsonObject {{u"detail"_s, u"歌词含有无法生成的内容"_s}}, 400));
    pass();
    QCOMPARE(stored().status, u"保存待重试"_s);
    QVERIFY(m_model->submissionRefused(u"R1"_s));

    m_service->restore("POST", u"/v1/generations"_s);
    m_service->answersAfterCharge.append(FakeQuorvelService::gatewayAnswer());
    pass();
    QCOMPARE(stored().status, u"网络中断，恢复后继续同步"_s);
    QVERIFY(!m_model->submissionRefused(u"R1"_s));
    QCOMPARE(m_service->chargedRequests(), QStringList {u"R1"_s});
}

void RecordSyncTest::taskIdIsOneSegment()
{
    m_model->insertRecord(submitted(u"a/../b c"_s));
    m_service->scriptStatus(u"a/../b c"_s, {answering(QJsonObject {{u"status"_s, u"processing"_s}})});
    pass();
    QCOMPARE(m_service->http().requests().last().rawPath, QByteArray("/v1/generations/a%2F..%2Fb%20c"));
    QCOMPARE(stored().status, u"生成中"_s);
}

// Links and covers stored: no request; lyrics rewritten, covers fetched, finished again.
void RecordSyncTest::storedLinksNeedNoRequest()
{
    GenerationRecord r = finished();
    r.lyrics = u"新的词"_s;
    const QDateTime before = *r.finishedAt;
    m_model->insertRecord(r);
    pass();
    QCOMPARE(statusRequests(), 0);
    const GenerationRecord after = stored();
    QCOMPARE(after.status, u"生成成功"_s);
    QVERIFY(*after.finishedAt > before);
    QCOMPARE(TestFiles::read(m_out + u"/晚风/版本2/歌词.txt"_s), u"新的词"_s.toUtf8());
    QVERIFY(QFileInfo::exists(m_out + u"/晚风/版本1/封面.jpg"_s));
    QCOMPARE(m_media->http().requestsTo(u"/media/a1.mp3"_s).size(), 0);
}

void RecordSyncTest::missingVersionDownloadedAtItsPosition()
{
    GenerationRecord r = finished();
    QFile::remove(r.audioFiles.at(0));
    r.status = u"生成中 · 已保存 2 个成品"_s;
    m_model->insertRecord(r);
    pass();
    QCOMPARE(stored().status, u"生成成功"_s);
    QCOMPARE(stored().audioFiles, r.audioFiles);
    QVERIFY(QFileInfo::exists(r.audioFiles.at(0)));
    QCOMPARE(m_media->http().requestsTo(u"/media/a1.mp3"_s).size(), 1);
    QCOMPARE(m_media->http().requestsTo(u"/media/a2.mp3"_s).size(), 0);
}

void RecordSyncTest::deletedVersionNeverDownloaded()
{
    GenerationRecord r = finished();
    QFile::remove(r.audioFiles.at(1));
    r.deletedAudioVersions = QList<qint64> {1};
    m_model->insertRecord(r);
    pass();
    QCOMPARE(stored().status, u"生成成功"_s);
    QCOMPARE(m_media->http().requestsTo(u"/media/a2.mp3"_s).size(), 0);
    QVERIFY(!QFileInfo::exists(r.audioFiles.at(1)));
}

// A link that is no web link is passed over; the next version still lands at its own position.
void RecordSyncTest::unusableLinkIsPassedOver()
{
    Step step = completed();
    const QString ftp = u"ftp://s/a0.mp3"_s;
    step.audioUrls.prepend(ftp);
    step.audioCovers.insert(ftp, u"https://s/c0.jpg"_s);
    m_model->insertRecord(submitted());
    m_service->scriptStatus(u"t1"_s, {step});
    pass();
    const GenerationRecord after = stored();
    QCOMPARE(after.status, u"生成中 · 已保存 3 个成品"_s);
    QCOMPARE(after.audioFiles,
        (QStringList {QString(), m_out + u"/晚风/版本2/晚风_2.mp3"_s, m_out + u"/晚风/版本3/晚风_3.mp3"_s}));
    QVERIFY(!QFileInfo::exists(m_out + u"/晚风/版本1"_s));
}

void RecordSyncTest::exhaustedDownloadGivesUp()
{
    m_world->env.timing.downloadPause = 1ms;
    Step step = completed();
    m_media->add(u"a2.mp3"_s, "<html>not audio</html>", "text/html");
    m_model->insertRecord(submitted());
    m_service->scriptStatus(u"t1"_s, {step});
    pass();
    const GenerationRecord after = stored();
    QCOMPARE(after.status, u"失败已跳过"_s);
    QCOMPARE(after.saveFailures, std::optional<qint64>(1));
    QCOMPARE(after.error, std::optional(u"音频下载重试两次仍失败：下载文件不完整或无法解析音频时长"_s));
    QCOMPARE(after.audioFiles, QStringList {m_out + u"/晚风/版本1/晚风_1.mp3"_s});
}

// Versions whose storage host cannot be reached wait for it; nothing is counted or given up.
void RecordSyncTest::unreachableStorageHostGivesNothingUp()
{
    m_world->env.timing.downloadPause = 1ms;
    m_model->insertRecord(submitted());
    m_service->scriptStatus(u"t1"_s, {completed()});
    m_media->http().close();
    pass();
    pass();
    const GenerationRecord after = stored();
    QCOMPARE(after.status, u"网络中断，恢复后继续同步"_s);
    QVERIFY(!after.saveFailures && !after.transportFailures && !after.finishedAt);
    QCOMPARE(after.remoteAudioURLs.value_or(QStringList()).size(), 2);

    QVERIFY(m_media->http().listen());
    pass();
    QCOMPARE(stored().status, u"生成成功"_s);
    QCOMPARE(stored().audioFiles.size(), 2);
}

// A finished song stays finished when only the re-check of a cover fails; nothing is counted.
void RecordSyncTest::finishedRecordSurvivesFailedCoverCheck()
{
    GenerationRecord r = finished();
    (*r.remoteCoverURLs)[r.remoteAudioURLs->at(1)] = m_media->http().url(u"/media/gone.jpg"_s).toString();
    m_model->insertRecord(r);
    for (int round = 0; round < 3; ++round)
        pass();
    const GenerationRecord after = stored();
    QCOMPARE(after.status, u"生成成功"_s);
    QVERIFY(!after.saveFailures && !after.transportFailures);
    QVERIFY(m_model->logText().contains(u"原始封面下载失败或超过 10MB，请重试"_s));
}

void RecordSyncTest::sameTitleGetsAFolderOfItsOwn_data()
{
    QTest::addColumn<bool>("atOnce");
    QTest::newRow("one after the other") << false;
    QTest::newRow("both saving at once") << true;
}

// Two songs of one title in one output folder: each saves its own audio into files no other record names, and
// the first song's files stay as they were.
void RecordSyncTest::sameTitleGetsAFolderOfItsOwn()
{
    QFETCH(bool, atOnce);
    m_model->insertRecord(submitted(u"t1"_s, u"R1"_s));
    GenerationRecord second = submitted(u"t2"_s, u"R2"_s);
    second.lyrics = u"另一首的词"_s;
    m_model->insertRecord(second);
    m_service->scriptStatus(u"t1"_s, {FakeQuorvelService::completedOn(*m_media, 1)});
    m_service->scriptStatus(u"t2"_s, {FakeQuorvelService::completedOn(*m_media, 2)});

    QHash<QString, std::pair<QByteArray, QDateTime>> firstFiles; // path -> bytes and modification time
    if (atOnce) {
        // Both passes have chosen their folders and wait for their first version before either writes one.
        const QStringList firstVersions {u"/media/t1-a1.mp3"_s, u"/media/t2-a1.mp3"_s};
        for (const QString& path : firstVersions)
            m_media->http().hold("GET", path);
        QCoro::Task<void> one = m_model->syncRecord(u"R1"_s);
        QCoro::Task<void> two = m_model->syncRecord(u"R2"_s);
        QTRY_COMPARE(m_media->http().heldRequests(), 2);
        for (const QString& path : firstVersions)
            m_media->http().release("GET", path);
        awaitTask(std::move(one));
        awaitTask(std::move(two));
    } else {
        pass(u"R1"_s);
        for (const QString& file : stored(u"R1"_s).audioFiles)
            firstFiles.insert(file, {TestFiles::read(file), QFileInfo(file).lastModified()});
        QCOMPARE(firstFiles.size(), 2);
        pass(u"R2"_s);
    }

    const GenerationRecord one = stored(u"R1"_s);
    const GenerationRecord two = stored(u"R2"_s);
    QCOMPARE(QSet<QString>({one.outputFolder.value_or(QString()), two.outputFolder.value_or(QString())}),
        (QSet<QString> {m_out + u"/晚风"_s, m_out + u"/晚风 (2)"_s}));
    if (!atOnce)
        QCOMPARE(one.outputFolder, std::optional(m_out + u"/晚风"_s));
    for (int n = 1; n <= 2; ++n) {
        const GenerationRecord& r = n == 1 ? one : two;
        QCOMPARE(r.status, u"生成成功"_s);
        QCOMPARE(r.audioFiles.size(), 2);
        for (int k = 1; k <= 2; ++k) {
            const QString version = *r.outputFolder + u"/版本%1"_s.arg(k);
            QCOMPARE(r.audioFiles.at(k - 1), version + u"/晚风_%1.mp3"_s.arg(k));
            // Its own task's audio (FakeQuorvelService::completedOn) and its own lyrics.
            QCOMPARE(TestFiles::read(r.audioFiles.at(k - 1)),
                FakeMediaHost::tone(FixtureAudio::Format::Mp3, 10.5, 300 + 40 * n + 20 * k));
            QCOMPARE(TestFiles::read(version + u"/歌词.txt"_s), r.lyrics->toUtf8());
        }
    }
    for (auto it = firstFiles.cbegin(); it != firstFiles.cend(); ++it) {
        QCOMPARE(TestFiles::read(it.key()), it->first);
        QCOMPARE(QFileInfo(it.key()).lastModified(), it->second);
    }
}

void RecordSyncTest::savingAgainKeepsItsFolder_data()
{
    QTest::addColumn<QString>("situation");
    QTest::addColumn<QString>("folder"); // the second song's folder afterwards, below the output folder
    QTest::newRow("a version of the copy lost") << u"lost"_s << u"晚风 (2)"_s;
    QTest::newRow("its storage host away at first") << u"away"_s << u"晚风 (2)"_s;
    QTest::newRow("files that both name from before") << u"shared"_s << u"晚风"_s;
}

// A song saving again goes back to its own folder, never to a new copy; files it names stay where they are.
void RecordSyncTest::savingAgainKeepsItsFolder()
{
    QFETCH(QString, situation);
    QFETCH(QString, folder);
    m_world->env.timing.downloadPause = 1ms;
    const GenerationRecord first = finished();
    m_model->insertRecord(first);
    GenerationRecord second = submitted(u"t2"_s, u"R2"_s);
    if (situation == u"shared"_s) { // saved before songs of one title got folders of their own
        second.status = first.status;
        second.remoteAudioURLs = first.remoteAudioURLs;
        second.remoteCoverURLs = first.remoteCoverURLs;
        second.outputFolder = first.outputFolder;
        second.audioFiles = first.audioFiles;
    }
    m_model->insertRecord(second);
    m_service->scriptStatus(u"t2"_s, {FakeQuorvelService::completedOn(*m_media, 2)});
    const QByteArray firstAudio = TestFiles::read(first.audioFiles.at(0));

    if (situation == u"lost"_s) {
        pass(u"R2"_s);
        QVERIFY(QFile::remove(stored(u"R2"_s).audioFiles.at(0)));
    } else if (situation == u"away"_s) {
        m_media->http().close();
        pass(u"R2"_s);
        QCOMPARE(stored(u"R2"_s).status, u"网络中断，恢复后继续同步"_s);
        QVERIFY(m_media->http().listen());
    }
    m_media->http().clearRequests();
    pass(u"R2"_s);

    const GenerationRecord after = stored(u"R2"_s);
    QCOMPARE(after.status, u"生成成功"_s);
    QCOMPARE(after.outputFolder, std::optional(m_out + u'/' + folder));
    QCOMPARE(after.audioFiles.size(), 2);
    for (const QString& file : after.audioFiles) {
        QVERIFY2(file.startsWith(*after.outputFolder + u'/') && QFileInfo::exists(file), qPrintable(file));
    }
    int downloads = 0;
    for (const FakeRequest& request : m_media->http().requests())
        downloads += request.path.endsWith(u".mp3"_s) ? 1 : 0;
    QCOMPARE(downloads, situation == u"shared"_s ? 0 : situation == u"lost"_s ? 1 : 2);
    const QStringList songFolders = QDir(m_out).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    QCOMPARE(
        songFolders, situation == u"shared"_s ? QStringList {u"晚风"_s} : (QStringList {u"晚风"_s, u"晚风 (2)"_s}));
    QCOMPARE(TestFiles::read(first.audioFiles.at(0)), firstAudio);
    QCOMPARE(stored(u"R1"_s).audioFiles, first.audioFiles);
}

void RecordSyncTest::secondPassForSameRecordIsDropped()
{
    m_model->insertRecord(submitted());
    m_service->setDelay("GET", u"/v1/generations/"_s, 300ms);
    QCoro::Task<void> first = m_model->syncRecord(u"R1"_s);
    QCoro::Task<void> second = m_model->syncRecord(u"R1"_s);
    awaitTask(std::move(second));
    awaitTask(std::move(first));
    QCOMPARE(statusRequests(), 1);
    QVERIFY(m_model->activeRecordSyncs().isEmpty());
}

void RecordSyncTest::nothingChangesDuringCleanup()
{
    const GenerationRecord r = record();
    m_model->insertRecord(r);
    m_model->cleanupBusy = true;
    pass();
    QCOMPARE(stored(), r);
    QVERIFY(m_service->http().requests().isEmpty());
}

void RecordSyncTest::removedRecordDoesNotComeBack()
{
    Step step = completed();
    m_media->addTone(u"a1.mp3"_s, FixtureAudio::Format::Mp3, 10.5, "audio/mpeg", 1s);
    m_model->insertRecord(submitted());
    m_service->scriptStatus(u"t1"_s, {step});
    QCoro::Task<void> running = m_model->syncRecord(u"R1"_s);
    QTRY_COMPARE(m_media->http().requestsTo(u"/media/a1.mp3"_s).size(), 1);
    QVERIFY(m_model->removeRecord(u"R1"_s));
    awaitTask(std::move(running));
    QVERIFY(!m_model->findRecord(u"R1"_s));
    QVERIFY(m_model->activeRecordSyncs().isEmpty());
    QVERIFY(storedInFile(u"R1"_s).isEmpty() || m_model->generationRecords->isEmpty());
}

void RecordSyncTest::cancelledPassWritesNothing()
{
    m_model->insertRecord(submitted());
    const GenerationRecord before = stored();
    m_service->setDelay("GET", u"/v1/generations/"_s, 5s);
    CancelToken cancel;
    QCoro::Task<void> running = m_model->syncRecord(u"R1"_s, cancel);
    QTRY_COMPARE(statusRequests(), 1);
    cancel.cancel();
    awaitTask(std::move(running));
    QCOMPARE(stored(), before);
    QVERIFY(m_model->activeRecordSyncs().isEmpty());
}

// A process killed at any moment and started again on the same files ends with every record saved, each
// request id charged once, whole version files only, and a records file that always decodes.
void RecordSyncTest::killedDriverCompletesEveryRecordOnce()
{
    constexpr int recordCount = 10;
    constexpr int kills = 30;
    QStringList ids;
    for (int i = 0; i < recordCount; ++i) {
        GenerationRecord r = record(u"K%1"_s.arg(i));
        r.title = u"歌%1"_s.arg(i);
        r.status = u"等待同步"_s;
        m_model->insertRecord(r);
        ids.append(r.id);
    }
    m_model->saveGenerationRecords();
    awaitTask(m_model->flushStores());
    const QString recordsFile = m_model->recordsFileURL(false);
    m_model.reset();
    m_service->newTaskState = completed();
    const QByteArray tone = FakeMediaHost::tone(FixtureAudio::Format::Mp3, 10.5);

    const QStringList arguments {m_world->path(), m_out, m_service->origin().toString(), m_service->issueToken()};
    const QString program = QStringLiteral(RECORD_SYNC_DRIVER);
    const quint32 seed = QRandomGenerator::global()->generate();
    qInfo("random seed %u", seed);
    QRandomGenerator random(seed);
    // Each life gets at most one answer, and every record needs several (submission, status, two versions
    // and their covers): the work cannot be done before the last kill.
    PacedDriver pacer({&m_service->http(), &m_media->http()}, {u"/v1/workflow/pricing"_s, u"/v1/balance"_s});
    while (pacer.killed() < kills) {
        QProcess driver;
        const PacedDriver::End end = pacer.randomLife(driver, program, arguments, 1, random);
        QVERIFY2(end != PacedDriver::End::Stuck, "the driver neither asked nor ended");
        QVERIFY2(end == PacedDriver::End::Killed,
            qPrintable(u"ended by itself after %1 kills: %2"_s.arg(pacer.killed())
                           .arg(QString::fromUtf8(driver.readAllStandardError()))));
        QVERIFY2(RecordsFile::decode(TestFiles::read(recordsFile)).size() == recordCount, "records file torn");
    }

    pacer.releaseAll();
    QProcess finisher;
    TestProcesses::endWithTest(finisher);
    finisher.start(program, arguments);
    QVERIFY(finisher.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(finisher.state() == QProcess::NotRunning, 240'000);
    QCOMPARE(finisher.exitStatus(), QProcess::NormalExit);
    QVERIFY2(finisher.exitCode() == 0, finisher.readAllStandardError().constData());

    QStringList charged = m_service->chargedRequests();
    charged.sort();
    QCOMPARE(charged, ids);
    const RecordList records = RecordsFile::decode(TestFiles::read(recordsFile));
    for (const GenerationRecord& r : records) {
        QCOMPARE(r.status, u"生成成功"_s);
        QCOMPARE(r.audioFiles.size(), 2);
        for (int k = 1; k <= 2; ++k) {
            const QString folder = m_out + u"/%1/版本%2"_s.arg(r.title).arg(k);
            QCOMPARE(QDir(folder).entryList({u"*.mp3"_s}, QDir::Files | QDir::Hidden),
                QStringList {u"%1_%2.mp3"_s.arg(r.title).arg(k)});
            QCOMPARE(QDir(folder).entryList({u".qv-download-*"_s}, QDir::Files | QDir::Hidden), QStringList());
            QCOMPARE(r.audioFiles.at(k - 1), folder + u"/%1_%2.mp3"_s.arg(r.title).arg(k));
            QVERIFY2(TestFiles::read(r.audioFiles.at(k - 1)) == tone, "a version file is torn");
        }
    }
}

QTEST_GUILESS_MAIN(RecordSyncTest)
#include "record_sync_test.moc"
