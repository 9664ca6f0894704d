/*
 * Checks how AppModel submits a song and how long it lets a record's requests run, with a fake
 * service in the same process. The submit tests call generate() or syncRecord() and then compare
 * what the fake received and charged with what the model returned or stored. The deadline tests
 * hand withinSunoDeadline() a record with a chosen start time and a guarded request, and look at
 * which of the two ends first. init() builds environment, service and model in that order for each
 * test row, and the expected numbers rest on its balance, price and time limits.
 */
#include "generation/records_file.h"
#include "model/app_model.h"
#include "platform/errors.h"
#include "platform/http.h"

#include <QJsonArray>
#include <QTest>

#include "async_wait.h"
#include "fake_quorvel_service.h"
#include "test_environment.h"
#include "test_files.h"

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {
//! Passes the task through and notes when it has ended, whatever its outcome.
QCoro::Task<QJsonObject> watch(QCoro::Task<QJsonObject> task, bool* ended)
{
    // The flag is set on both ways out, so a cancelled task counts as ended too. The caller's bool
    // has to outlive the coroutine, which keeps just the pointer.
    try {
        QJsonObject value = co_await std::move(task);
        *ended = true;
        co_return value;
    } catch (...) {
        *ended = true;
        // Rethrown unchanged, so whoever awaits the wrapper sees the same error as without it.
        throw;
    }
}
} // namespace

// Fixture with a logged-in model and its own fake service. Test functions with a _data partner run
// once per row, with init() and cleanup() around each row.
class GenerationSubmitTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void bodyCarriesSettingsAndPlan_data();
    void bodyCarriesSettingsAndPlan();
    void answerWithoutTaskId_data();
    void answerWithoutTaskId();
    void taskIdIsOnDiskBeforeTheBalance_data();
    void taskIdIsOnDiskBeforeTheBalance();
    void lostAnswerIsChargedOnce_data();
    void lostAnswerIsChargedOnce();
    void fakeRejectsIncompleteBodies_data();
    void fakeRejectsIncompleteBodies();

    void deadlineCancelsSlowAction();
    void earlierActionErrorWins();
    void usedUpRecordSendsNothing();
    void remainingTime_data();
    void remainingTime();

private:
    QString submit(std::optional<QString> tags = std::nullopt, std::optional<DailyMusicPlan> plan = std::nullopt)
    {
        // The request id is the same on each call, so calling submit() twice in a test repeats one
        // submission instead of making a second song.
        return awaitTask(m_model->generate(u"晚风"_s, u"词"_s, u"req-1"_s, std::move(tags), std::move(plan)));
    }
    //! A status request for `path` as the guarded action.
    std::function<QCoro::Task<QJsonObject>(CancelToken)> statusAction(const QString& path)
    {
        // The request is built when the action is called, not when statusAction() returns. An
        // action that is never called therefore sends nothing, which usedUpRecordSendsNothing()
        // relies on.
        return [this, path](CancelToken cancel) {
            AppModel::ServiceRequest request = m_model->serviceRequest(path);
            m_model->addAuth(request);
            return m_model->sendRequest(std::move(request), cancel);
        };
    }
    // Gives a record whose processing began `ago` before now. With the 3 s limit from init(),
    // 2700ms leaves about 300 ms; a negative value puts the start in the future.
    GenerationRecord recordStartedAgo(std::chrono::milliseconds ago, const QString& status = u"生成中"_s) const
    {
        // This date lies a day back on purpose: a limit counted from it instead of from
        // processingStartedAt would be used up in each of these tests.
        GenerationRecord record {u"r1"_s, u"晚风"_s, status, QDateTime::currentDateTimeUtc().addDays(-1)};
        record.processingStartedAt = QDateTime::currentDateTimeUtc().addMSecs(-ago.count());
        return record;
    }

    // Declared in the order of dependence, so that destruction, which runs backwards, takes the
    // model first even without cleanup().
    std::unique_ptr<TestEnvironment> m_world;
    std::unique_ptr<FakeQuorvelService> m_service;
    std::unique_ptr<AppModel> m_model;
};

// The order matters: the service must listen before its origin is known, and the environment must
// be filled in before the model is built from it.
void GenerationSubmitTest::init()
{
    m_world = std::make_unique<TestEnvironment>();
    m_service = std::make_unique<FakeQuorvelService>();
    QVERIFY(m_service->listen());
    // One charge takes 100 to 93, the number that the balance checks below expect.
    m_service->balance = 100;
    m_service->musicPrice = 7;
    m_world->env.serviceOrigin = m_service->origin();
    // Short limits keep the deadline tests quick. Times in the rows are chosen against these
    // values: 2000 ms ago leaves a second, 3000 ms ago leaves nothing.
    m_world->env.timing.generationLimit = 3s;
    m_world->env.timing.finishedRecordLimit = 2s;
    m_model = std::make_unique<AppModel>(m_world->env);
    // The session check at start has to be over before the test puts its own key and login in
    // place, or the two could cross.
    QTRY_VERIFY(!m_model->checkingSession());
    m_model->apiKey = m_service->issueToken();
    m_model->isAuthenticated = true;
}

void GenerationSubmitTest::cleanup()
{
    // The model goes first, while the service and the environment it was built on still exist.
    m_model.reset();
    m_service.reset();
    m_world.reset();
}

// An absent optional means "use the setting", while a present but empty string is a value of its
// own and is sent as such. The rows keep these two cases apart for tags and for the plan's model.
void GenerationSubmitTest::bodyCarriesSettingsAndPlan_data()
{
    QTest::addColumn<std::optional<QString>>("tags");
    QTest::addColumn<std::optional<DailyMusicPlan>>("plan");
    QTest::addColumn<QJsonObject>("expected"); // the keys that differ from the first-start settings

    DailyMusicPlan female;
    female.vocalGender = u"female"_s;
    DailyMusicPlan emptyModel;
    // Set but empty: the body must carry "" here and not fall back to the model from the settings.
    emptyModel.model = QString();
    DailyMusicPlan everything;
    everything.negativeTags = u"rap"_s;
    everything.vocalGender = u"male"_s;
    everything.mv = u"chirp-v4"_s;
    everything.model = u"other"_s;

    QTest::newRow("first-start settings")
        << std::optional<QString>() << std::optional<DailyMusicPlan>() << QJsonObject {};
    QTest::newRow("empty tags") << std::optional<QString>(QString()) << std::optional<DailyMusicPlan>()
                                << QJsonObject {{u"tags"_s, QString()}};
    QTest::newRow("plan with vocal gender only")
        << std::optional<QString>(u"民谣"_s) << std::optional<DailyMusicPlan>(female)
        << QJsonObject {{u"tags"_s, u"民谣"_s}, {u"vocal_gender"_s, u"female"_s}};
    QTest::newRow("plan with empty model") << std::optional<QString>() << std::optional<DailyMusicPlan>(emptyModel)
                                           << QJsonObject {{u"model"_s, QString()}};
    QTest::newRow("plan with every field")
        << std::optional<QString>() << std::optional<DailyMusicPlan>(everything)
        << QJsonObject {{u"negative_tags"_s, u"rap"_s}, {u"vocal_gender"_s, u"male"_s}, {u"mv"_s, u"chirp-v4"_s},
               {u"model"_s, u"other"_s}};
}

// Exactly the nine keys in their types; plan fields win only where set, tags only where given.
void GenerationSubmitTest::bodyCarriesSettingsAndPlan()
{
    QFETCH(std::optional<QString>, tags);
    QFETCH(std::optional<DailyMusicPlan>, plan);
    QFETCH(QJsonObject, expected);

    // The returned id must be the one the service filed under this request id, not just any text
    // that is not empty.
    const QString taskId = submit(tags, plan);
    QCOMPARE(taskId, m_service->taskOf(u"req-1"_s));

    // The body for untouched settings. The row's keys are laid over it: "plan with vocal gender
    // only" replaces tags and vocal_gender and leaves the other seven as they are.
    QJsonObject body {{u"request_id"_s, u"req-1"_s}, {u"title"_s, u"晚风"_s}, {u"prompt"_s, u"词"_s},
        {u"tags"_s, u"伤感情歌"_s}, {u"negative_tags"_s, QString()}, {u"vocal_gender"_s, u"auto"_s},
        {u"mv"_s, u"chirp-hawk"_s}, {u"model"_s, u"pelino_suno"_s}, {u"make_instrumental"_s, false}};
    for (auto it = expected.constBegin(); it != expected.constEnd(); ++it)
        body.insert(it.key(), it.value());
    const QList<FakeRequest> sent = m_service->http().requestsTo(u"/v1/generations"_s);
    QCOMPARE(sent.size(), 1);
    // Comparing whole objects also catches a surplus key, a missing one or a wrong type, such as
    // "false" sent as text instead of the boolean.
    QCOMPARE(sent.first().json(), body);
    QCOMPARE(sent.first().header("content-type"), QByteArray("application/json"));
    QCOMPARE(sent.first().header("accept"), QByteArray("application/json"));
    QCOMPARE(sent.first().header("authorization"), "Bearer " + m_model->apiKey().toUtf8());
}

void GenerationSubmitTest::answerWithoutTaskId_data()
{
    QTest::addColumn<QByteArray>("answer");
    // Three forms of "no task id": the wrong type, an empty string and no key at all. An id that
    // is a number is not converted to text.
    QTest::newRow("number") << QByteArray(R"({"id":5})");
    QTest::newRow("empty string") << QByteArray(R"({"id":""})");
    QTest::newRow("missing") << QByteArray(R"({"status":"pending"})");
}

void GenerationSubmitTest::answerWithoutTaskId()
{
    QFETCH(QByteArray, answer);
    // The status is 200, so the error has to come from reading the body and not from the HTTP
    // layer.
    m_service->respondInstead("POST", u"/v1/generations"_s, FakeResponse::text(answer, 200, "application/json"));
    try {
        submit();
        // QFAIL records the failure and returns; it throws nothing, so the catch below cannot
        // swallow it.
        QFAIL("no error");
    } catch (const PelinoAppError& e) {
        QCOMPARE(e.message(), u"QuorvelAPI未返回任务号"_s);
    }
    // Without a task id the submission counts as failed, and the balance must not be refreshed
    // after it.
    QVERIFY(m_service->http().requestsTo(u"/v1/balance"_s).isEmpty());
}

void GenerationSubmitTest::taskIdIsOnDiskBeforeTheBalance_data()
{
    QTest::addColumn<bool>("balanceAnswered");
    QTest::addColumn<QString>("line");
    // 100 credits less the price of 7.
    QTest::newRow("balance answered") << true << u"可用积分：93"_s;
    QTest::newRow("balance failed: the last line stays") << false << u"可用积分：1"_s;
}

// The submission's answer is kept first: the record has its task id and the records file holds it before the
// balance is asked for, so a program ended meanwhile has nothing to ask again. The balance line follows.
void GenerationSubmitTest::taskIdIsOnDiskBeforeTheBalance()
{
    QFETCH(bool, balanceAnswered);
    QFETCH(QString, line);
    // Differs from both 100 and 93, so the checks can tell an untouched line from a refreshed one.
    m_model->balanceText = u"可用积分：1"_s;
    if (!balanceAnswered)
        m_service->respondInstead(
            "GET", u"/v1/balance"_s, FakeResponse::json(QJsonObject {{u"detail"_s, u"x"_s}}, 500));
    // Holding the price request stops the balance update halfway. That gives the test a steady
    // moment in which to look at the record and at the disk.
    m_service->http().hold("GET", u"/v1/workflow/pricing"_s);
    GenerationRecord record {u"req-1"_s, u"晚风"_s, u"生成中"_s, QDateTime::currentDateTimeUtc()};
    // The record has no task id yet, so syncRecord() has to submit it, and the lyrics are what it
    // submits.
    record.workflow = true;
    record.lyrics = u"词"_s;
    m_model->insertRecord(record);

    awaitTask(m_model->syncRecord(u"req-1"_s)); // does not wait for the balance
    const QString taskId = m_service->taskOf(u"req-1"_s);
    QCOMPARE(m_model->findRecord(u"req-1"_s)->apiJobId, std::optional(taskId));
    // Once the request is held, the balance update is known to have begun and to be stuck, so what
    // is read next was written before it finished.
    QTRY_COMPARE(m_service->http().heldRequests(), 1);
    // Read back from the file itself, since the model's own list would not show whether the id had
    // been saved.
    const RecordList onDisk
        = RecordsFile::decode(TestFiles::read(m_world->env.applicationSupportRoot + u"/Quorvel音乐/生成记录.json"_s));
    // Ends the test if the record is missing, before the next line dereferences the result.
    QVERIFY(onDisk.find(u"req-1"_s));
    QCOMPARE(onDisk.find(u"req-1"_s)->apiJobId, std::optional(taskId));
    QCOMPARE(m_model->balanceText(), u"可用积分：1"_s);

    m_service->http().release("GET", u"/v1/workflow/pricing"_s);
    // Waiting for the request first is needed in the failing row: there the line already has its
    // expected text, and the comparison below would pass before anything was asked.
    QTRY_COMPARE(m_service->http().requestsTo(u"/v1/balance"_s).size(), 1);
    QTRY_COMPARE(m_model->balanceText(), line);
}

void GenerationSubmitTest::lostAnswerIsChargedOnce_data()
{
    QTest::addColumn<FakeResponse>("lost");
    // In both rows the service has taken the money and made the task before the answer is spoiled,
    // once by its status and once by its content.
    QTest::newRow("500 after the charge") << FakeResponse::json(QJsonObject {{u"detail"_s, u"busy"_s}}, 500);
    QTest::newRow("garbage after the charge") << FakeResponse::text("<html>", 200, "text/html");
}

// The same request id after a lost answer gets the task that was charged, without a second charge.
void GenerationSubmitTest::lostAnswerIsChargedOnce()
{
    QFETCH(FakeResponse, lost);
    // A single queued answer, so the first submission is spoiled and the second gets the regular
    // one.
    m_service->answersAfterCharge.append(lost);
    QVERIFY_THROWS_EXCEPTION(StudioError, submit());
    QCOMPARE(m_service->charges(), 1);

    // Sent under "req-1" again, which is how the service recognises it.
    const QString taskId = submit();
    QCOMPARE(taskId, m_service->taskOf(u"req-1"_s));
    QCOMPARE(m_service->charges(), 1);
    // Two submissions arrived but one was charged, so the second really reached the service and
    // the model did not answer it from memory.
    QCOMPARE(m_service->submissionsOf(u"req-1"_s), 2);
    QCOMPARE(m_service->balance, 93);
}

// Tests the fake itself. The submit tests prove something about the body only if the fake turns
// down a wrong one; each row spoils a single key.
void GenerationSubmitTest::fakeRejectsIncompleteBodies_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QJsonValue>("value"); // undefined: the key is left out
    QTest::newRow("no title") << u"title"_s << QJsonValue(QJsonValue::Undefined);
    QTest::newRow("prompt a number") << u"prompt"_s << QJsonValue(3);
    QTest::newRow("no mv") << u"mv"_s << QJsonValue(QJsonValue::Undefined);
    QTest::newRow("instrumental a string") << u"make_instrumental"_s << QJsonValue(u"false"_s);
    QTest::newRow("request id empty") << u"request_id"_s << QJsonValue(QString());
}

void GenerationSubmitTest::fakeRejectsIncompleteBodies()
{
    QFETCH(QString, key);
    QFETCH(QJsonValue, value);
    // Complete and valid before the row changes it, so a rejection can be put down to that one
    // key.
    QJsonObject body {{u"request_id"_s, u"x"_s}, {u"title"_s, u"t"_s}, {u"prompt"_s, u"p"_s}, {u"tags"_s, u""_s},
        {u"negative_tags"_s, u""_s}, {u"vocal_gender"_s, u"auto"_s}, {u"mv"_s, u"m"_s}, {u"model"_s, u"m"_s},
        {u"make_instrumental"_s, false}};
    // An undefined value stands for a key to drop: "no title" sends eight keys, "prompt a number"
    // still sends nine.
    if (value.isUndefined())
        body.remove(key);
    else
        body.insert(key, value);
    // Sent directly, because generate() builds the whole body itself and offers no way to leave a
    // key out.
    AppModel::ServiceRequest request = m_model->serviceRequest(u"/v1/generations"_s);
    request.method = "POST";
    request.setJsonBody(body);
    // With a valid login the answer tells about the body; otherwise the request could be refused
    // before the body mattered.
    m_model->addAuth(request);
    try {
        awaitTask(m_model->sendRequest(std::move(request)));
        QFAIL("accepted");
    } catch (const APIRequestError& e) {
        QCOMPARE(e.status(), 422);
    }
    QCOMPARE(m_service->charges(), 0);
}

// The timer wins: the request is aborted at the service and awaited; what comes back is a request that got
// no answer in time, not a verdict on the song.
void GenerationSubmitTest::deadlineCancelsSlowAction()
{
    // The task must exist at the fake, or a quick 404 could beat the timer.
    m_service->generations.insert(u"t1"_s, FakeQuorvelService::Generation {u"t1"_s});
    // Far longer than the 300 ms the record has left, so the timer wins even on a slow machine.
    m_service->setDelay("GET", u"/v1/generations/"_s, 5s);
    bool actionEnded = false;
    auto action = statusAction(u"/v1/generations/t1"_s);
    // Takes the action by copy and the flag by reference; awaitTask() finishes within this
    // function, so the flag is still there when watch() writes to it.
    auto watched = [&actionEnded, action](CancelToken cancel) { return watch(action(cancel), &actionEnded); };
    try {
        awaitTask(m_model->withinSunoDeadline<QJsonObject>(recordStartedAgo(2700ms), watched));
        QFAIL("no error");
    } catch (const NetworkError& e) {
        QCOMPARE(e.message(), u"请求超时。"_s);
        // Not answered means that the service gave no verdict. The type and this flag let a caller
        // tell an outage from a refusal.
        QVERIFY(!e.answered());
    }
    // Checked at once, without waiting: withinSunoDeadline() must have seen the cancelled action
    // end before it threw, so no request goes on behind its back.
    QVERIFY(actionEnded);
    // The fake learns of the closed connection through its own events, which may come a little
    // later, hence the retry.
    QTRY_COMPARE(m_service->http().abortedRequests(), 1);
}

// The fake has no task "x" and answers 404 long before the 3 s are over. The action's own error
// has to come through with its type and status, not turned into a timeout.
void GenerationSubmitTest::earlierActionErrorWins()
{
    try {
        awaitTask(
            m_model->withinSunoDeadline<QJsonObject>(recordStartedAgo(0ms), statusAction(u"/v1/generations/x"_s)));
        QFAIL("no error");
    } catch (const APIRequestError& e) {
        QCOMPARE(e.status(), 404);
    }
}

void GenerationSubmitTest::usedUpRecordSendsNothing()
{
    // Started exactly one limit ago and without a task id, so no time is left and the action must
    // not be called.
    QVERIFY_THROWS_EXCEPTION(PelinoAppError,
        awaitTask(m_model->withinSunoDeadline<QJsonObject>(recordStartedAgo(3s), statusAction(u"/v1/balance"_s))));
    // Looks at the fake's whole log, so it also requires that init() sends no request.
    QVERIFY(m_service->http().requests().isEmpty());
}

// The limit depends on status, links and task id, not on age alone. A record without a task id
// stops when its time is used up; one that has a task is still asked about, since asking costs
// nothing new. 86'400'000 ms is one day.
void GenerationSubmitTest::remainingTime_data()
{
    QTest::addColumn<QString>("status");
    QTest::addColumn<int>("links");
    QTest::addColumn<int>("agoMs");
    QTest::addColumn<bool>("task");
    QTest::addColumn<bool>("runs");
    QTest::newRow("finished a day ago: short limit") << u"生成成功"_s << 0 << 86'400'000 << true << true;
    QTest::newRow("two links, any age: short limit") << u"生成中"_s << 2 << 86'400'000 << true << true;
    // 3000 ms less 2000 ms leaves a second, enough for one answer from the fake.
    QTest::newRow("one link, time left") << u"生成中"_s << 1 << 2000 << true << true;
    QTest::newRow("not submitted, time used up") << u"生成中"_s << 0 << 3000 << false << false;
    QTest::newRow("a task, time used up: asked all the same") << u"生成中"_s << 1 << 3000 << true << true;
    QTest::newRow("a task, a day away: asked all the same") << u"生成中"_s << 0 << 86'400'000 << true << true;
    // A clock set back can give this; the negative age must not count as time used up.
    QTest::newRow("start in the future") << u"生成中"_s << 0 << -60'000 << false << true;
    QTest::newRow("waiting for the network a day: no limit")
        << u"网络中断，恢复后继续同步"_s << 0 << 86'400'000 << false << true;
}

void GenerationSubmitTest::remainingTime()
{
    QFETCH(QString, status);
    QFETCH(int, links);
    QFETCH(int, agoMs);
    QFETCH(bool, task);
    QFETCH(bool, runs);
    GenerationRecord record = recordStartedAgo(std::chrono::milliseconds(agoMs), status);
    if (task)
        record.apiJobId = u"t1"_s;
    // Without links the field stays absent instead of becoming an empty list, as in a record that
    // never had an answer.
    if (links > 0) {
        record.remoteAudioURLs = QStringList();
        for (int i = 0; i < links; ++i)
            record.remoteAudioURLs->append(u"https://x/%1"_s.arg(i));
    }
    bool completed = false;
    try {
        const QJsonObject answer
            = awaitTask(m_model->withinSunoDeadline<QJsonObject>(record, statusAction(u"/v1/balance"_s)));
        // No song was submitted, so the balance is still the 100 from init(); the number shows
        // that the real answer came through.
        completed = answer.value(u"balance"_s).toInt() == 100;
    } catch (const PelinoAppError& e) {
        // Rows that should run fail at the comparison below, as `completed` stays false when this
        // is reached.
        QCOMPARE(e.message(), u"Suno等待成品超过5分钟，已跳过；平台任务号保留"_s);
    }
    QCOMPARE(completed, runs);
    // Either exactly one request or none: a record that is skipped must be skipped before anything
    // is sent.
    QCOMPARE(m_service->http().requests().size(), runs ? 1 : 0);
}

// The tests need an event loop for the network and timers but no display. The moc include below is
// there because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(GenerationSubmitTest)
#include "generation_submit_test.moc"
