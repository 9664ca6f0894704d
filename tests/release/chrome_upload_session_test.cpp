/*
 * Checks the upload session's message handling, browser launch and tab choice against a scripted
 * DevTools endpoint and a fake browser program. init gives each test a fresh environment, an
 * endpoint that lists one site page, and a browser that reports no port. A test then writes the
 * endpoint's port file into the profile, so that connect finds a running browser, or swaps in a
 * program that leads to the endpoint once launched. Responders decide what a page answers, and the
 * endpoint's records of commands, requests, origins and close codes show what the session did.
 * Attaching sends Runtime.enable as a command, so expected ids and counts include it.
 */
#include "release/automation/chrome_upload_session.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QTest>
#include <QTimer>

#include <unistd.h>

#include "async_wait.h"
#include "fake_browser.h"
#include "fake_devtools_endpoint.h"
#include "session_outcome.h"
#include "test_environment.h"

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {
const QString accountID = u"0F5A1C2E-9B3D-4E6F-8A7B-1C2D3E4F5A6B"_s;
// The address a launched browser is given and a newly made tab is opened with. Its host counts as
// a site page, and its path marks an upload tab.
const QString uploadURL = u"http://music.fanqie.test:9/creator/music/finished/ugc/uploadProduct"_s;
// The two texts below are compared word for word with what the session reports, so a change of
// wording in the session has to be made here too.
const QString launchTimeout = u"专属 Chrome 启动超时，请关闭该账号的异常窗口后重试"_s;
const QString commandTimeout = u"Chrome 操作超时，当前草稿需要核对后继续"_s;

// Compact output has no blanks and QJsonObject keeps its keys sorted, so a result can be compared
// with an expected text.
QString compact(const QJsonObject& object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}
} // namespace

// The tests fall into three groups: messages on an attached socket, finding or launching the
// browser, and choosing, opening or closing tabs. Helpers shared by the groups are declared at the
// end.
class ChromeUploadSessionTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void commandIdsContinueAcrossReattach();
    void replies_data();
    void replies();
    void lateReplyAfterTimeOutIsIgnored();
    void undecodableMessageInterruptsEveryWaitingCommand();
    void messagesThatAreNotRepliesAreSkipped_data();
    void messagesThatAreNotRepliesAreSkipped();
    void fileChooserEvent_data();
    void fileChooserEvent();
    void commandWithoutSocketFailsAtOnce();
    void lostSocketInterruptsWaitingCommand();
    void crashedPageFailsAtOnce_data();
    void crashedPageFailsAtOnce();
    void evaluate_data();
    void evaluate();
    void evaluateGuardsUploaderCalls_data();
    void evaluateGuardsUploaderCalls();

    void reusesRunningBrowser();
    void unusablePortFileLaunchesBrowser_data();
    void unusablePortFileLaunchesBrowser();
    void launchedBrowserGetsNewTabWhenNoSitePage();
    void runningBrowserWithoutSitePageGetsNewTab();
    void concurrentConnectsLaunchOnce();
    void commandDuringHandshakeWaitsForIt();
    void refusesSocketOffLoopback();
    void rememberedPageGone_data();
    void rememberedPageGone();
    void rememberedBrowserGone();
    void browserEndingWhenFound_data();
    void browserEndingWhenFound();
    void invalidAccountID_data();
    void invalidAccountID();
    void missingBrowser();
    void refusedAsRootSaysWhatToDo();
    void endpointAnswerOtherThan200();

    void newUploadPageOwnsNewWindow();
    void newUploadPageClosesStartupTab_data();
    void newUploadPageClosesStartupTab();
    void newUploadPageRefusesOtherSites();
    void newUploadPageWithoutNewTab_data();
    void newUploadPageWithoutNewTab();
    void closeDoesNothingWhenOwnedTabIsNotAttached();
    void reloadAndShowNeedRememberedPage();
    void navigateTakesFirstSitePage();
    void selectBatchPage_data();
    void selectBatchPage();
    void resumeSigningPage_data();
    void resumeSigningPage();
    void closeNewElectronicSignPagesSendsNothing();

private:
    // The session comes unattached: creating it sends no request and starts no browser. That
    // leaves a test free to prepare the port file, the responder or the timing first.
    std::shared_ptr<ChromeUploadSession> newSession() const
    {
        return std::make_shared<ChromeUploadSession>(accountID, m_world->env);
    }
    // Asks the session class for the directory, so the port file is written to the place the
    // session will look in.
    QString profile() const { return ChromeUploadSession::profileDirectory(accountID, m_world->env); }
    //! A session attached to the site page of the running fake browser.
    std::shared_ptr<ChromeUploadSession> attached();
    //! A fake browser program whose port file leads to the endpoint, or an empty one.
    void useFakeBrowser(const QByteArray& portFileText);
    //! Keeps the page silent for this method.
    void silence(const QString& method);
    //! Pages answer evaluations from a table: target id → expression → result value.
    void answerProbes(const QHash<QString, QHash<QString, QJsonValue>>& values);
    // Methods of the commands sent to this target, in sending order and across reconnects.
    QStringList commandsTo(const QString& targetID) const;

    std::unique_ptr<TestEnvironment> m_world;
    std::unique_ptr<FakeDevToolsEndpoint> m_endpoint;
    std::unique_ptr<FakeBrowser> m_browser;
    // Id of the page init adds. attached ends up on it, unless a test has replaced the target list
    // before.
    QString m_sitePage;
};

// The fake browser starts out without a port file text. A test that should reuse a running
// browser, but launches one instead, therefore cannot attach through it by accident.
void ChromeUploadSessionTest::init()
{
    m_world = std::make_unique<TestEnvironment>();
    m_endpoint = std::make_unique<FakeDevToolsEndpoint>();
    QVERIFY(m_endpoint->listen());
    m_sitePage = m_endpoint->addTarget(uploadURL).value(u"id"_s).toString();
    useFakeBrowser({});
}

void ChromeUploadSessionTest::cleanup()
{
    m_browser.reset();
    m_endpoint.reset();
    m_world.reset();
}

// The port file has to be in the profile before connect runs; it makes the endpoint pass for a
// browser that is already running. On return Runtime.enable has been answered as command 1, so the
// next command gets id 2.
std::shared_ptr<ChromeUploadSession> ChromeUploadSessionTest::attached()
{
    m_endpoint->writePortFile(profile());
    auto session = newSession();
    awaitTask(session->connect());
    return session;
}

// Points the environment at the new program as well, so a later launch runs this one and its
// launches can be counted.
void ChromeUploadSessionTest::useFakeBrowser(const QByteArray& portFileText)
{
    m_browser = std::make_unique<FakeBrowser>(m_world->path(u"browser"_s), portFileText);
    m_world->env.tools.chromium = m_browser->program;
}

// Commands of this method are still recorded, which lets a test wait until they have arrived; the
// other methods get the default answer. Set it after attaching, or leave Runtime.enable out of it.
void ChromeUploadSessionTest::silence(const QString& method)
{
    m_endpoint->setResponder([this, method](const DevToolsCommand& command) -> std::optional<QByteArray> {
        if (command.method == method)
            return std::nullopt;
        return m_endpoint->defaultAnswer(command);
    });
}

void ChromeUploadSessionTest::commandIdsContinueAcrossReattach()
{
    auto session = attached();
    awaitTask(session->command(u"Page.bringToFront"_s));
    session->disconnect();
    // Disconnecting drops the socket but keeps the remembered page, and the second connect has to
    // return to exactly that one.
    QCOMPARE(session->targetID(), m_sitePage);
    awaitTask(session->connect());

    const QList<DevToolsCommand>& sent = m_endpoint->commands;
    QCOMPARE(sent.size(), 3);
    QCOMPARE(sent[0].id, 1);
    QCOMPARE(sent[0].method, u"Runtime.enable"_s);
    // Ids run on over the new socket instead of starting again at 1, so a reply meant for an
    // earlier command cannot match a later one: 1 and 2 on the first socket, 3 on the second.
    QCOMPARE(sent[1].id, 2);
    QCOMPARE(sent[1].method, u"Page.bringToFront"_s);
    QCOMPARE(sent[2].id, 3);
    QCOMPARE(sent[2].method, u"Runtime.enable"_s);
    QCOMPARE(sent[2].targetID, m_sitePage);
    // Exactly three members, "params" an object even when empty.
    QCOMPARE(sent[1].message.keys(), (QStringList {u"id"_s, u"method"_s, u"params"_s}));
    QVERIFY(sent[1].message.value(u"params"_s).isObject());
    // The browser refuses a handshake that carries an Origin header.
    QCOMPARE(m_endpoint->origins, (QStringList {QString(), QString()}));
    // The first socket was closed as going away.
    QTRY_COMPARE(m_endpoint->closeCodes, (QList<int> {1001}));
}

// Covers how a reply is turned into a result or a failure. An error object wins and supplies its
// message if that is text; anything unusable falls back to a fixed text or an empty object.
void ChromeUploadSessionTest::replies_data()
{
    QTest::addColumn<QString>("reply"); // %1: the command's id
    QTest::addColumn<QString>("expected"); // the result as compact JSON, or the failure

    QTest::newRow("result") << uR"({"id":%1,"result":{"a":1}})"_s << uR"({"a":1})"_s;
    QTest::newRow("error with message") << uR"({"id":%1,"error":{"code":-32000,"message":"Not allowed"}})"_s
                                        << u"Not allowed"_s;
    QTest::newRow("error without message") << uR"({"id":%1,"error":{}})"_s << u"Chrome 操作失败"_s;
    QTest::newRow("error message not text") << uR"({"id":%1,"error":{"message":5}})"_s << u"Chrome 操作失败"_s;
    // An error that is not an object is ignored, so the result beside it still counts.
    QTest::newRow("error not an object") << uR"({"id":%1,"error":"x","result":{"b":2}})"_s << uR"({"b":2})"_s;
    QTest::newRow("no result") << uR"({"id":%1})"_s << u"{}"_s;
    QTest::newRow("result not an object") << uR"({"id":%1,"result":[1]})"_s << u"{}"_s;
}

void ChromeUploadSessionTest::replies()
{
    QFETCH(QString, reply);
    QFETCH(QString, expected);
    auto session = attached();
    // Installed after attaching, so this reply goes to the tested command and not to
    // Runtime.enable. The id is filled in from the command, here 2.
    m_endpoint->setResponder([reply](const DevToolsCommand& command) -> std::optional<QByteArray> {
        return reply.arg(command.id).toUtf8();
    });
    QString got;
    try {
        got = compact(awaitTask(session->command(u"Page.reload"_s)));
    } catch (const ChromeUploadSession::Failure& failure) {
        // An error in a reply concerns the one command. It is a plain failure, not an
        // interruption, and the socket stays usable, as the checks at the end confirm.
        QVERIFY(!failure.isInterrupted());
        got = failure.message();
    }
    QCOMPARE(got, expected);
    QCOMPARE(session->pendingCount(), 0);
    QVERIFY(session->isAttached());
}

void ChromeUploadSessionTest::lateReplyAfterTimeOutIsIgnored()
{
    // The limit is shortened before the session is made, so the silent command runs out after one
    // second.
    m_world->env.timing.devToolsCommand = 1s;
    auto session = attached();
    silence(u"Page.reload"_s);
    QCOMPARE(sessionOutcome(session->command(u"Page.reload"_s)), commandTimeout);
    QCOMPARE(session->pendingCount(), 0);

    // Answers command 2, which has already been given up. The next command gets id 3, so this
    // object must not turn up as its result.
    m_endpoint->send(m_sitePage, R"({"id":2,"result":{"late":true}})");
    // Both messages use one socket, so by the time this reply arrives the late one has been
    // handled.
    const QJsonObject next = awaitTask(session->command(u"Page.bringToFront"_s));
    QCOMPARE(next, QJsonObject());
    QCOMPARE(m_endpoint->commands.last().id, 3);
    QVERIFY(session->isAttached());
}

void ChromeUploadSessionTest::undecodableMessageInterruptsEveryWaitingCommand()
{
    auto session = attached();
    silence(u"Page.reload"_s);
    QCoro::Task<QJsonObject> first = session->command(u"Page.reload"_s);
    QCoro::Task<QJsonObject> second = session->command(u"Page.reload"_s);
    QCoro::Task<QJsonObject> third = session->command(u"Page.reload"_s);
    // Four commands are Runtime.enable and the three reloads. Waiting for them ensures that all
    // three are pending when the broken message comes.
    QTRY_COMPARE(m_endpoint->commands.size(), 4);

    // Text that cannot be decoded makes the connection useless: the socket is given up and all
    // pending commands end at once, while the page stays remembered.
    m_endpoint->send(m_sitePage, "not json");
    QCOMPARE(sessionOutcome(std::move(first)), u"interrupted"_s);
    QCOMPARE(sessionOutcome(std::move(second)), u"interrupted"_s);
    QCOMPARE(sessionOutcome(std::move(third)), u"interrupted"_s);
    QVERIFY(!session->isAttached());
    QCOMPARE(session->pendingCount(), 0);
    QCOMPARE(session->targetID(), m_sitePage);
}

// These messages decode as JSON, so unlike broken text they must not end the connection. None of
// them is the answer to the waiting command.
void ChromeUploadSessionTest::messagesThatAreNotRepliesAreSkipped_data()
{
    QTest::addColumn<QByteArray>("message");

    QTest::newRow("array") << QByteArray("[1,2]");
    QTest::newRow("number") << QByteArray("5");
    QTest::newRow("other event") << QByteArray(R"({"method":"Page.loadEventFired","params":{}})");
    // The digits match the waiting command's id, 2, but the type does not. Accepting it would
    // return the object marked wrong.
    QTest::newRow("id as text") << QByteArray(R"({"id":"2","result":{"wrong":true}})");
    QTest::newRow("id of nothing waiting") << QByteArray(R"({"id":99,"result":{}})");
}

void ChromeUploadSessionTest::messagesThatAreNotRepliesAreSkipped()
{
    QFETCH(QByteArray, message);
    auto session = attached();
    silence(u"Page.reload"_s);
    QCoro::Task<QJsonObject> waiting = session->command(u"Page.reload"_s);
    QTRY_COMPARE(m_endpoint->commands.size(), 2);

    m_endpoint->send(m_sitePage, message);
    // The real answer follows on the same socket, so it is read after the row's message. Its
    // arrival at the waiting command shows that the message before was passed over.
    m_endpoint->send(m_sitePage, R"({"id":2,"result":{"ok":true}})");
    QCOMPARE(awaitTask(std::move(waiting)), (QJsonObject {{u"ok"_s, true}}));
    QVERIFY(session->isAttached());
}

// A chooser event counts while the session is armed. It then replaces the old node id in any case,
// so an event without a usable integer clears it, and 4.5 is not rounded. Disarmed, the earlier 7
// stays.
void ChromeUploadSessionTest::fileChooserEvent_data()
{
    QTest::addColumn<bool>("armed");
    QTest::addColumn<QByteArray>("event");
    QTest::addColumn<qint64>("expected"); // -1: absent; the node id was 7 before

    QTest::newRow("disarmed") << false
                              << QByteArray(R"({"method":"Page.fileChooserOpened","params":{"backendNodeId":42}})")
                              << qint64(7);
    QTest::newRow("armed") << true << QByteArray(R"({"method":"Page.fileChooserOpened","params":{"backendNodeId":42}})")
                           << qint64(42);
    QTest::newRow("armed, no node") << true
                                    << QByteArray(R"({"method":"Page.fileChooserOpened","params":{"mode":"x"}})")
                                    << qint64(-1);
    QTest::newRow("armed, node not integer")
        << true << QByteArray(R"({"method":"Page.fileChooserOpened","params":{"backendNodeId":4.5}})") << qint64(-1);
    QTest::newRow("armed, params not object")
        << true << QByteArray(R"({"method":"Page.fileChooserOpened","params":[42]})") << qint64(-1);
}

void ChromeUploadSessionTest::fileChooserEvent()
{
    QFETCH(bool, armed);
    QFETCH(QByteArray, event);
    QFETCH(qint64, expected);
    auto session = attached();
    // A value is stored beforehand so that an ignored event, which leaves 7, can be told from one
    // that cleared the id.
    session->setChooserNodeID(7);
    session->setChooserArmed(armed);
    m_endpoint->send(m_sitePage, event);
    // The reply travels behind the event on the same socket.
    awaitTask(session->command(u"Page.bringToFront"_s));
    // Optional values cannot be written directly in the table, so a negative number is turned into
    // an empty optional here.
    QCOMPARE(session->chooserNodeID(), expected < 0 ? std::nullopt : std::optional<qint64>(expected));
}

void ChromeUploadSessionTest::commandWithoutSocketFailsAtOnce()
{
    auto session = newSession();
    QCOMPARE(sessionOutcome(session->command(u"Page.reload"_s)), u"interrupted"_s);
    // The command is refused before it takes an id, so the counter is still 0 and nothing is left
    // pending.
    QCOMPARE(session->sequence(), 0);
    QCOMPARE(session->pendingCount(), 0);
    // Detaching a detached session changes nothing.
    session->disconnect();
    QVERIFY(!session->isAttached());
}

void ChromeUploadSessionTest::lostSocketInterruptsWaitingCommand()
{
    auto session = attached();
    silence(u"Runtime.evaluate"_s);
    QCoro::Task<std::optional<QJsonValue>> waiting = session->evaluate(u"new Promise(() => {})"_s);
    // The evaluation has to have reached the page before the sockets are dropped; otherwise the
    // failure could come from sending and not from waiting.
    QTRY_COMPARE(m_endpoint->commands.size(), 2);
    m_endpoint->dropSockets(m_sitePage);
    QCOMPARE(sessionOutcome(std::move(waiting)), u"interrupted"_s);
    QVERIFY(!session->isAttached());
    // A lost socket does not forget the page: the session may attach to the same tab again,
    // provided that it still exists.
    QCOMPARE(session->targetID(), m_sitePage);
}

// The two rows cover both ways out of a crash; each of them must leave the crashed tab behind.
void ChromeUploadSessionTest::crashedPageFailsAtOnce_data()
{
    QTest::addColumn<bool>("newWindow"); // the page-opening call after the crash: newUploadPage, else navigate

    QTest::newRow("then navigate") << false;
    QTest::newRow("then a new upload page") << true;
}

// A crashed page answers nothing: its waiting and later evaluations fail at once instead of waiting out the
// command limit, and it is never attached again.
void ChromeUploadSessionTest::crashedPageFailsAtOnce()
{
    QFETCH(bool, newWindow);
    auto session = attached();
    silence(u"Runtime.evaluate"_s);
    QCoro::Task<std::optional<QJsonValue>> waiting = session->evaluate(u"new Promise(() => {})"_s);
    QTRY_COMPARE(m_endpoint->commands.size(), 2);
    // The browser reports the crash as an event on the page's own socket, which is still open at
    // this moment.
    m_endpoint->send(m_sitePage, R"({"method":"Inspector.targetCrashed","params":{}})");
    const QString crashed = u"interrupted: 发行页面已崩溃，本批上传中断，可重新开始"_s;
    QCOMPARE(sessionOutcome(std::move(waiting), true), crashed);
    QVERIFY(!session->isAttached());

    const qsizetype browserRequests = m_endpoint->http.requests().size();
    // The session remembers that its page crashed, so evaluate and reload fail with the same text
    // without a new attempt to connect.
    QCOMPARE(sessionOutcome(session->evaluate(u"1"_s), true), crashed);
    QCOMPARE(sessionOutcome(session->reload(), true), crashed);
    QCOMPARE(m_endpoint->http.requests().size(), browserRequests); // refused before asking the browser

    // Answers evaluations again. Otherwise the silence set above would also cover the new page,
    // and the last evaluation would wait for its time limit.
    m_endpoint->setResponder([this](const DevToolsCommand& command) { return m_endpoint->defaultAnswer(command); });
    const QUrl page(uploadURL);
    awaitTask(newWindow ? session->newUploadPage(page) : session->navigate(page));
    QVERIFY(session->isAttached());
    QVERIFY(session->targetID() != m_sitePage);
    QCOMPARE(m_endpoint->http.requestsTo(u"/json/new"_s).size(), 1); // the crashed tab is still listed
    QCOMPARE(awaitTask(session->evaluate(u"1"_s)), std::nullopt); // the fake page answers an empty result
    // The page got one evaluation, the one that was waiting. The later calls and the recovery sent
    // nothing more to it.
    QCOMPARE(commandsTo(m_sitePage), (QStringList {u"Runtime.enable"_s, u"Runtime.evaluate"_s}));
}

// Covers what a script's outcome becomes: a value, an absent value, a plain failure with a cleaned
// text, or an interruption. Exception details outrank any result given beside them.
void ChromeUploadSessionTest::evaluate_data()
{
    QTest::addColumn<QString>("result"); // the reply's result object
    QTest::addColumn<QString>("expected"); // the value as JSON in an array, "absent", or the failure

    QTest::newRow("number") << uR"({"result":{"type":"number","value":2}})"_s << u"[2]"_s;
    QTest::newRow("text") << uR"({"result":{"type":"string","value":"x"}})"_s << uR"(["x"])"_s;
    // A null is a value and comes back as one; the undefined row below has no value member and is
    // reported as absent.
    QTest::newRow("null") << uR"({"result":{"type":"object","subtype":"null","value":null}})"_s << u"[null]"_s;
    QTest::newRow("map") << uR"({"result":{"type":"object","value":{"a":[true]}}})"_s << uR"([{"a":[true]}])"_s;
    QTest::newRow("undefined") << uR"({"result":{"type":"undefined"}})"_s << u"absent"_s;
    QTest::newRow("result not an object") << uR"({"result":5})"_s << u"absent"_s;
    // The text loses the leading error type and the stack lines, so that "Error: boom" followed by
    // its stack becomes "boom".
    QTest::newRow("script threw")
        << uR"({"result":{"type":"object"},"exceptionDetails":{"exception":{"description":"Error: boom\n    at <anonymous>:1:7"}}})"_s
        << u"boom"_s;
    // This marker is removed and the text behind it reported, whereas the next row's marker has to
    // survive, because the batch code reads it.
    QTest::newRow("page script's marked error")
        << uR"({"exceptionDetails":{"exception":{"description":"Error: QV_SUBMISSION_RETRY_EXHAUSTED: 提交失败：网络异常\n    at a (<anonymous>:3:9)\n    at <anonymous>:1:1"}}})"_s
        << u"提交失败：网络异常"_s;
    QTest::newRow("transient marker kept for the batch")
        << uR"({"exceptionDetails":{"exception":{"description":"Error: QV_UPLOAD_TRANSIENT: 网络\n    at x"}}})"_s
        << u"QV_UPLOAD_TRANSIENT: 网络"_s;
    QTest::newRow("thrown text, not an error") << uR"({"exceptionDetails":{"exception":{"description":"超时"}}})"_s
                                               << u"超时"_s;
    // Once type and stack are gone nothing is left to show, so the general script failure text is
    // used, as it is for a missing description or one that is not text.
    QTest::newRow("error without a message")
        << uR"({"exceptionDetails":{"exception":{"description":"Error\n    at x"}}})"_s << u"官网脚本执行失败"_s;
    QTest::newRow("threw without description")
        << uR"({"result":{"type":"object"},"exceptionDetails":{"text":"Uncaught"}})"_s << u"官网脚本执行失败"_s;
    QTest::newRow("description not text")
        << uR"({"exceptionDetails":{"exception":{"description":1}}})"_s << u"官网脚本执行失败"_s;
    // The page's guard around uploader calls throws this marker. It means that the page was
    // reloaded or replaced, so it becomes an interruption and not a script failure.
    QTest::newRow("uploader gone")
        << uR"({"exceptionDetails":{"exception":{"description":"Error: QV_UPLOAD_PAGE_INTERRUPTED\n    at x"}}})"_s
        << u"interrupted"_s;
}

void ChromeUploadSessionTest::evaluate()
{
    QFETCH(QString, result);
    QFETCH(QString, expected);
    m_endpoint->writePortFile(profile());
    // The row's result goes to Runtime.evaluate alone; the default answer to the rest lets the
    // session attach first.
    m_endpoint->setResponder([this, result](const DevToolsCommand& command) -> std::optional<QByteArray> {
        if (command.method == u"Runtime.evaluate"_s)
            return FakeDevToolsEndpoint::reply(command, QJsonDocument::fromJson(result.toUtf8()).object());
        return m_endpoint->defaultAnswer(command);
    });
    auto session = newSession();
    QString got;
    try {
        // Connects by itself first.
        const std::optional<QJsonValue> value = awaitTask(session->evaluate(u"document.title"_s));
        // QJsonDocument holds an array or an object at its top, so the value is wrapped in an
        // array; this also keeps a JSON null apart from an absent value.
        got = value ? QString::fromUtf8(QJsonDocument(QJsonArray {*value}).toJson(QJsonDocument::Compact))
                    : u"absent"_s;
    } catch (const ChromeUploadSession::Failure& failure) {
        got = failure.isInterrupted() ? u"interrupted"_s : failure.message();
    }
    QCOMPARE(got, expected);
    const DevToolsCommand& sent = m_endpoint->commands.last();
    QCOMPARE(sent.method, u"Runtime.evaluate"_s);
    // The exact parameters matter: results must come back as JSON values and not as remote object
    // handles, and promises must be waited for in the page.
    QCOMPARE(sent.params,
        (QJsonObject {{u"expression"_s, u"document.title"_s}, {u"returnByValue"_s, true}, {u"awaitPromise"_s, true},
            {u"userGesture"_s, true}}));
}

void ChromeUploadSessionTest::evaluateGuardsUploaderCalls_data()
{
    QTest::addColumn<QString>("expression");
    QTest::addColumn<bool>("guarded");

    QTest::newRow("uploader member") << u"window.qvUploader.inspect()"_s << true;
    QTest::newRow("leading blanks") << u"  window.qvUploader.version"_s << true;
    QTest::newRow("leading line break") << u"\n\twindow.qvUploader.fastMode = true\n"_s << true;
    QTest::newRow("the object itself") << u"window.qvUploader"_s << false;
    QTest::newRow("longer name") << u"window.qvUploaderX.version"_s << false;
    QTest::newRow("other page script") << u"sessionStorage.getItem('qvReleaseBatchID')"_s << false;
}

void ChromeUploadSessionTest::evaluateGuardsUploaderCalls()
{
    QFETCH(QString, expression);
    QFETCH(bool, guarded);
    auto session = attached();
    awaitTask(session->evaluate(expression));
    const QString sent = m_endpoint->commands.last().params.value(u"expression"_s).toString();
    // The expression goes in untrimmed.
    const QString wrapped = u"(()=>{if(!window.qvUploader)throw new Error('QV_UPLOAD_PAGE_INTERRUPTED');return "_s
        + expression + u";})()"_s;
    // The guard turns a call on a page that lost its uploader into the marker that evaluate
    // reports as an interruption. Expressions that are not guarded must go out unchanged.
    QCOMPARE(sent, guarded ? wrapped : expression);
}

void ChromeUploadSessionTest::reusesRunningBrowser()
{
    m_endpoint->targets = QJsonArray();
    // The first two targets are traps: one has the right path on a foreign host, the other the
    // right address but not the type page. The third is the first real site page, although it has
    // another scheme and path and no subdomain.
    m_endpoint->addTarget(u"http://other.test:9/creator/music/finished/ugc/uploadProduct"_s);
    m_endpoint->addTarget(uploadURL, u"service_worker"_s);
    const QString bare = m_endpoint->addTarget(u"https://fanqie.test/works"_s).value(u"id"_s).toString();
    m_endpoint->addTarget(uploadURL);

    auto session = attached();
    QVERIFY(session->isAttached());
    // List order decides: the upload page comes later and is passed over, since connecting needs
    // just some page of the site.
    QCOMPARE(session->targetID(), bare);
    QCOMPARE(session->port(), int(m_endpoint->port()));
    // This page was there before the session came, so it is not a startup tab and a later upload
    // window must leave it open. There is no process id either, because nothing was launched.
    QCOMPARE(session->startupTargetID(), std::nullopt);
    QCOMPARE(session->processID(), std::nullopt);
    QVERIFY(m_browser->launches().isEmpty());
    // The mask 0x7777 keeps Qt's owner and user bits. Both sets are present because the test runs
    // as the owner of the directory; group and others get nothing.
    QCOMPARE(QFile::permissions(profile()) & 0x7777,
        QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadUser | QFile::WriteUser | QFile::ExeUser);
    QVERIFY(m_endpoint->http.requestsTo(u"/json/new"_s).isEmpty());

    // Attached: a second connect costs nothing.
    const qsizetype requests = m_endpoint->http.requests().size();
    awaitTask(session->connect());
    QCOMPARE(m_endpoint->http.requests().size(), requests);
}

// In each row the port file cannot be used, and the session must fall back to launching instead of
// failing or attaching to the wrong browser.
void ChromeUploadSessionTest::unusablePortFileLaunchesBrowser_data()
{
    QTest::addColumn<QByteArray>("portFile"); // %port: the endpoint's port; empty: no file

    QTest::newRow("no file") << QByteArray();
    QTest::newRow("not a number") << QByteArray("x");
    // The port is right, but the second line with the browser's path is missing, so it cannot be
    // told whose port this is.
    QTest::newRow("single line") << QByteArray("%port\n");
    // 0 and 65536 lie just outside the valid ports 1 to 65535.
    QTest::newRow("port 0") << QByteArray("0\n/p");
    QTest::newRow("port 65536") << QByteArray("65536\n/p");
    // Something does answer at this port, but under another browser path: a port left in an old
    // file may since have been taken over by a different browser.
    QTest::newRow("other browser's path") << QByteArray("%port\n/devtools/browser/other");
    QTest::newRow("nothing listening") << QByteArray("9\n/devtools/browser/x");
}

void ChromeUploadSessionTest::unusablePortFileLaunchesBrowser()
{
    QFETCH(QByteArray, portFile);
    // The wait for the port consists of a limited number of checks, so a short pause between them
    // makes the launch time out quickly.
    m_world->env.timing.devToolsLaunchPoll = 1ms;
    if (!portFile.isEmpty()) {
        QDir().mkpath(profile());
        QFile file(profile() + u"/DevToolsActivePort"_s);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(portFile).replace("%port", QByteArray::number(m_endpoint->port())));
    }
    // This browser never reports a port, so only the stale file is there to check.
    auto session = newSession();
    QCOMPARE(sessionOutcome(session->connect()), launchTimeout);
    QCOMPARE(session->port(), std::nullopt);
    QVERIFY(!session->isConnecting());
    // The process id is kept after the time-out, while no port is recorded, as the browser did
    // start but could not be reached.
    QVERIFY(session->processID().has_value());

    // The detached program notes its arguments once it gets to run, which may be after the wait gave up.
    QTRY_COMPARE(m_browser->launches().size(), 1);
    const QList<QStringList> launches = m_browser->launches();
    // Order and completeness are compared. Port 0 lets the browser pick a free port, which it then
    // reports through the port file in the profile; the test arguments stand between the fixed
    // flags and the address.
    QStringList expected {u"--user-data-dir="_s + profile(), u"--remote-debugging-port=0"_s,
        u"--remote-debugging-address=127.0.0.1"_s, u"--no-first-run"_s, u"--no-default-browser-check"_s,
        u"--window-size=1440,1000"_s};
    expected += m_world->env.tools.chromiumTestArguments;
    expected.append(uploadURL);
    QCOMPARE(launches[0], expected);
}

void ChromeUploadSessionTest::launchedBrowserGetsNewTabWhenNoSitePage()
{
    m_endpoint->targets = QJsonArray();
    // A target of the browser's own interface is listed but is not a page, so the session must not
    // attach to it and has to make a tab.
    m_endpoint->addTarget(u"chrome://omnibox-popup.top-chrome/"_s, u"browser_ui"_s);
    useFakeBrowser(m_endpoint->portFileText());
    auto session = newSession();
    awaitTask(session->connect());

    QCOMPARE(m_browser->launches().size(), 1);
    const QList<FakeRequest> created = m_endpoint->http.requestsTo(u"/json/new"_s);
    QCOMPARE(created.size(), 1);
    // Opening a tab through this endpoint takes a PUT; current Chromium refuses a GET here.
    QCOMPARE(created[0].method, QByteArray("PUT"));
    // If there were no question mark, indexOf would give -1 and the whole path would be taken; its
    // slashes would then fail the next check.
    const QByteArray query = created[0].rawPath.mid(created[0].rawPath.indexOf('?') + 1);
    // The whole query is the address to open, so its slashes and colons have to be
    // percent-encoded; decoding must give back the exact address.
    QVERIFY2(!query.contains('/') && !query.contains(':'), query.constData());
    QCOMPARE(QUrl::fromPercentEncoding(query), uploadURL);

    const QString newTab = m_endpoint->targets.last().toObject().value(u"id"_s).toString();
    QCOMPARE(session->targetID(), newTab);
    // The session made this tab just to have something to attach to, so it is remembered as the
    // startup tab, to be closed once an upload window is open.
    QCOMPARE(session->startupTargetID(), newTab);
    QCOMPARE(session->port(), int(m_endpoint->port()));
}

void ChromeUploadSessionTest::runningBrowserWithoutSitePageGetsNewTab()
{
    m_endpoint->targets = QJsonArray();
    auto session = attached();
    QCOMPARE(m_endpoint->http.requestsTo(u"/json/new"_s).size(), 1);
    const QString newTab = m_endpoint->targets.last().toObject().value(u"id"_s).toString();
    QCOMPARE(session->targetID(), newTab);
    // Opened only to attach to: an upload window closes it, as it closes a new browser's first tab.
    QCOMPARE(session->startupTargetID(), newTab);
}

void ChromeUploadSessionTest::concurrentConnectsLaunchOnce()
{
    useFakeBrowser(m_endpoint->portFileText());
    auto session = newSession();
    // Both connects are under way before either is awaited; the second has to join the first
    // instead of starting its own launch.
    QCoro::Task<void> first = session->connect();
    QCoro::Task<void> second = session->connect();
    awaitTask(std::move(first));
    awaitTask(std::move(second));
    QCOMPARE(m_browser->launches().size(), 1);
    // One command in total means one Runtime.enable, and so a single attachment for both callers.
    QCOMPARE(m_endpoint->commands.size(), 1);
    // The page was found in a browser this session launched, so it counts as the startup tab. In a
    // browser that was already running the same page would not.
    QCOMPARE(session->startupTargetID(), m_sitePage);
    QVERIFY(!session->isConnecting());
}

void ChromeUploadSessionTest::commandDuringHandshakeWaitsForIt()
{
    m_endpoint->writePortFile(profile());
    // Holds the handshake open, which makes the short time between having a socket and being able
    // to use it long enough to test.
    m_endpoint->pauseSockets();
    auto session = newSession();
    QCoro::Task<void> connecting = session->connect();
    // isAttached turns true as soon as the socket exists, before the handshake is done. Callers
    // that find it true may therefore still have to wait.
    QTRY_VERIFY(session->isAttached());
    // A second caller finds the socket and sends before the handshake is done.
    QCoro::Task<std::optional<QJsonValue>> evaluation = session->evaluate(u"document.title"_s);
    QCoro::Task<QJsonObject> command = session->command(u"Page.bringToFront"_s);
    QVERIFY(!evaluation.isReady());
    QVERIFY(!command.isReady());
    m_endpoint->resumeSockets();
    awaitTask(std::move(connecting));
    awaitTask(std::move(evaluation));
    QCOMPARE(awaitTask(std::move(command)), QJsonObject());
    QStringList methods;
    for (const DevToolsCommand& sent : std::as_const(m_endpoint->commands))
        methods.append(sent.method);
    // Which of the waiting calls sends first is not fixed, so the names are sorted and just the
    // set of commands is checked.
    methods.sort();
    QCOMPARE(methods, (QStringList {u"Page.bringToFront"_s, u"Runtime.enable"_s, u"Runtime.evaluate"_s}));
}

void ChromeUploadSessionTest::refusesSocketOffLoopback()
{
    // The page itself qualifies, but the socket address it names is on another machine. Following
    // it would hand control of the session to a host other than the local browser.
    m_endpoint->targets = QJsonArray {
        QJsonObject {{u"id"_s, u"R1"_s}, {u"type"_s, u"page"_s}, {u"url"_s, uploadURL},
            {u"webSocketDebuggerUrl"_s, u"ws://10.0.0.1:9222/devtools/page/R1"_s}},
    };
    m_endpoint->writePortFile(profile());
    auto session = newSession();
    QCOMPARE(sessionOutcome(session->connect()), u"Chrome 页面连接无效"_s);
    QVERIFY(!session->isAttached());
    QVERIFY(!session->isConnecting());
    // The refused page must not be remembered; no handshake was tried either, as the empty origins
    // list shows.
    QCOMPARE(session->targetID(), std::nullopt);
    QCOMPARE(m_endpoint->origins.size(), 0);
}

// The remembered id is either missing from the list or listed with another type; in both cases the
// page is gone for the session.
void ChromeUploadSessionTest::rememberedPageGone_data()
{
    QTest::addColumn<bool>("closed"); // else still listed, but no longer a page

    QTest::newRow("tab closed") << true;
    QTest::newRow("now a worker") << false;
}

void ChromeUploadSessionTest::rememberedPageGone()
{
    QFETCH(bool, closed);
    auto session = attached();
    session->disconnect();
    m_endpoint->removeTarget(m_sitePage);
    m_endpoint->addTarget(uploadURL); // another site page, which must not be taken instead
    if (!closed) {
        // Copies the entry of the new site page and gives it the remembered id, so that the type
        // alone tells it is no longer the page.
        QJsonObject worker = m_endpoint->targets.first().toObject();
        worker.insert(u"id"_s, m_sitePage);
        worker.insert(u"type"_s, u"worker"_s);
        m_endpoint->targets.append(worker);
    }
    QCOMPARE(sessionOutcome(session->connect()), u"interrupted"_s);
    QVERIFY(!session->isAttached());
    // The id stays remembered after the failure, so a further connect fails as well instead of
    // moving to a tab that does not hold the batch.
    QCOMPARE(session->targetID(), m_sitePage);
    QVERIFY(m_browser->launches().isEmpty());
}

void ChromeUploadSessionTest::rememberedBrowserGone()
{
    // This browser would lead to a working endpoint if launched, so the empty launch list shows a
    // decision not to launch and not a failed one.
    useFakeBrowser(m_endpoint->portFileText());
    auto session = attached();
    session->disconnect();
    m_endpoint->http.close(); // the browser quit; its port file stays behind
    QCOMPARE(sessionOutcome(session->connect()), u"interrupted"_s);
    QCOMPARE(session->port(), std::nullopt);
    QVERIFY(m_browser->launches().isEmpty());
}

// connect can meet the ending browser at two points: when it lists the tabs or, if no site page is
// listed, when it asks for a new one.
void ChromeUploadSessionTest::browserEndingWhenFound_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("path"); // the request at which the browser is gone
    QTest::addColumn<bool>("sitePage"); // the ending browser still lists a page of the site

    QTest::newRow("listing refused") << QByteArray("GET") << u"/json/list"_s << true;
    QTest::newRow("new tab refused") << QByteArray("PUT") << u"/json/new"_s << false;
}

// A browser whose last page was just closed still answers its version for a moment, then refuses everything and
// ends. A connect that finds it then starts the browser anew and attaches there, instead of failing.
void ChromeUploadSessionTest::browserEndingWhenFound()
{
    QFETCH(QByteArray, method);
    QFETCH(QString, path);
    QFETCH(bool, sitePage);
    if (!sitePage)
        m_endpoint->targets = QJsonArray();
    // A second endpoint plays the newly started browser. Port and page id at the end show that the
    // session moved there and did not go back to the old one.
    FakeDevToolsEndpoint next;
    QVERIFY(next.listen());
    const QString nextPage = next.addTarget(uploadURL).value(u"id"_s).toString();
    useFakeBrowser(next.portFileText());
    m_endpoint->http.route(method, path, [this](const FakeRequest&) {
        // The server closes on the next turn of the event loop, so the response below can still go
        // out first, as with a browser that is about to quit.
        QTimer::singleShot(0, &m_endpoint->http, [this] { m_endpoint->http.close(); });
        FakeResponse gone = FakeResponse::text("Could not connect", 500);
        gone.hangUp = true;
        return gone;
    });
    // Written last, this sends the session to the ending browser first; just when that one fails
    // may the fake program be launched.
    m_endpoint->writePortFile(profile());

    auto session = newSession();
    awaitTask(session->connect());
    QCOMPARE(session->port(), int(next.port()));
    QCOMPARE(session->targetID(), nextPage);
    QCOMPARE(m_browser->launches().size(), 1);
}

// The id becomes part of a directory path, so it must be a plain UUID. Braces are listed because
// QUuid itself would accept them, and the path row would lead out of the accounts folder.
void ChromeUploadSessionTest::invalidAccountID_data()
{
    QTest::addColumn<QString>("id");

    QTest::newRow("not a uuid") << u"not-a-uuid"_s;
    QTest::newRow("braces") << u"{0F5A1C2E-9B3D-4E6F-8A7B-1C2D3E4F5A6B}"_s;
    QTest::newRow("path") << u"../0F5A1C2E-9B3D-4E6F-8A7B-1C2D3E4F5A6B"_s;
    QTest::newRow("empty") << QString();
}

void ChromeUploadSessionTest::invalidAccountID()
{
    QFETCH(QString, id);
    auto session = std::make_shared<ChromeUploadSession>(id, m_world->env);
    QCOMPARE(sessionOutcome(session->connect()), u"发行账号编号无效"_s);
    QCOMPARE(sessionOutcome(session->evaluate(u"1"_s)), u"发行账号编号无效"_s);
    // The id is checked before anything is created: the accounts folder must not exist afterwards
    // and no browser may have run.
    QVERIFY(!QFileInfo::exists(m_world->env.appSupportFolder() + u"/Chrome发行账号"_s));
    QVERIFY(m_browser->launches().isEmpty());
    QVERIFY(!session->isConnecting());
}

// An empty program path means that no browser was found. The failure must tell the user what to
// install and leave the session ready for another connect.
void ChromeUploadSessionTest::missingBrowser()
{
    m_world->env.tools.chromium.clear();
    auto session = newSession();
    QCOMPARE(
        sessionOutcome(session->connect()), u"请先安装 Chromium（sudo apt install chromium），再打开番茄发行账号"_s);
    QVERIFY(!session->isConnecting());
}

// As root, Chromium ends at once while its sandbox is on: the operator learns why and what to do as soon as
// the browser is gone, not after every launch check; the sandbox is never turned off for it.
void ChromeUploadSessionTest::refusedAsRootSaysWhatToDo()
{
    // Needs root to mean anything, because an ordinary user's browser is not refused.
    if (::geteuid() != 0)
        QSKIP("only a browser started by root is refused");
    m_world->env.tools.chromiumTestArguments.clear(); // the program's own flags
    m_world->env.timing.devToolsLaunchPoll = 100ms; // 10 s of checks: the refusal is seen long before
    auto session = newSession();
    const QString outcome = sessionOutcome(session->connect());
    // Checked on its own first, with the actual text in the output, because reporting the general
    // time-out is the likeliest way for this to go wrong.
    QVERIFY2(outcome != launchTimeout, qPrintable(outcome));
    QCOMPARE(outcome,
        u"Chrome 不能在 root 身份下启动（root 没有浏览器的安全沙盒）。请用普通用户账号运行 Quorvel音乐，再打开账号浏览器。"_s);
    QCOMPARE(m_browser->launches().size(), 1);
    QVERIFY(!m_browser->launches().first().contains(u"--no-sandbox"_s));

    // With a flag of its own that lets it run (a test's browser), a browser that ends is waited for as before.
    m_world->env.tools.chromiumTestArguments = {u"--no-sandbox"_s};
    // The full wait is expected in this part, so the pause between checks goes back to 1 ms.
    m_world->env.timing.devToolsLaunchPoll = 1ms;
    QCOMPARE(sessionOutcome(newSession()->connect()), launchTimeout);
}

void ChromeUploadSessionTest::endpointAnswerOtherThan200()
{
    // The endpoint stays up and answers with an error, unlike the browser that is ending in
    // browserEndingWhenFound, so connect has to report the failure.
    m_endpoint->http.route("GET", u"/json/list"_s, FakeResponse::text("busy", 500));
    m_endpoint->writePortFile(profile());
    auto session = newSession();
    QCOMPARE(sessionOutcome(session->connect()), u"Chrome 控制连接不可用，请重新打开当前账号"_s);
    QVERIFY(!session->isAttached());
    QVERIFY(!session->isConnecting());
}

// Expressions are looked up by their exact text, so a probe that differs in one character gets
// undefined, the same as a page without an entry. The table is copied into the responder and
// outlives the caller's.
void ChromeUploadSessionTest::answerProbes(const QHash<QString, QHash<QString, QJsonValue>>& values)
{
    m_endpoint->setResponder([this, values](const DevToolsCommand& command) -> std::optional<QByteArray> {
        if (command.method != u"Runtime.evaluate"_s)
            return m_endpoint->defaultAnswer(command);
        const QString expression = command.params.value(u"expression"_s).toString();
        const auto page = values.value(command.targetID);
        if (!page.contains(expression))
            return FakeDevToolsEndpoint::reply(
                command, QJsonObject {{u"result"_s, QJsonObject {{u"type"_s, u"undefined"_s}}}});
        return FakeDevToolsEndpoint::reply(
            command, QJsonObject {{u"result"_s, QJsonObject {{u"value"_s, page.value(expression)}}}});
    });
}

// Filters the endpoint's record, which mixes the commands of all tabs, down to one tab, so that a
// test can state what this tab was sent and what it was not.
QStringList ChromeUploadSessionTest::commandsTo(const QString& targetID) const
{
    QStringList methods;
    for (const DevToolsCommand& command : m_endpoint->commands) {
        if (command.targetID == targetID)
            methods.append(command.method);
    }
    return methods;
}

void ChromeUploadSessionTest::newUploadPageOwnsNewWindow()
{
    auto session = attached();
    const QUrl page(uploadURL + u"?from=batch"_s);
    awaitTask(session->newUploadPage(page));
    const QString first = m_endpoint->targets.last().toObject().value(u"id"_s).toString();
    QCOMPARE(session->targetID(), first);
    QCOMPARE(session->ownedUploadTargetID(), first);
    QVERIFY(session->isAttached());
    // The site page is attached first, then left open.
    QCOMPARE(
        commandsTo(m_sitePage), (QStringList {u"Runtime.enable"_s, u"Runtime.enable"_s, u"Target.createTarget"_s}));
    // Index 2 follows the two Runtime.enable commands: one from attached and one from
    // newUploadPage, which detaches and connects again before it asks for the window.
    const DevToolsCommand& create = m_endpoint->commands.at(2);
    QCOMPARE(create.method, u"Target.createTarget"_s);
    QCOMPARE(create.params, (QJsonObject {{u"url"_s, page.toString()}, {u"newWindow"_s, true}}));
    QCOMPARE(commandsTo(first), (QStringList {u"Runtime.enable"_s, u"Page.bringToFront"_s}));
    QVERIFY(!session->hasSigningBaseline());

    // A second window: the first stays open and is no longer owned.
    awaitTask(session->newUploadPage(page));
    const QString second = m_endpoint->targets.last().toObject().value(u"id"_s).toString();
    QCOMPARE(session->ownedUploadTargetID(), second);
    // The site page and both windows are still listed. Opening a new window drops ownership of the
    // earlier one, but does not close it.
    QCOMPARE(m_endpoint->targets.size(), 3);
    QVERIFY(m_endpoint->http.requestsTo(u"/json/close/"_s + first).isEmpty());

    awaitTask(session->closeCurrentUploadPage());
    QCOMPARE(m_endpoint->http.requestsTo(u"/json/close/"_s + second).size(), 1);
    QCOMPARE(m_endpoint->targets.size(), 2);
    QVERIFY(!session->isAttached());
    // Closing the owned page forgets it, unlike disconnect, which keeps the target. A later
    // connect is then free to choose a page afresh.
    QCOMPARE(session->targetID(), std::nullopt);
    QCOMPARE(session->ownedUploadTargetID(), std::nullopt);
    // Code 1000 is a normal closure, sent when the page is closed on purpose; disconnect uses 1001
    // instead.
    QTRY_VERIFY(m_endpoint->closeCodes.contains(1000));

    const qsizetype requests = m_endpoint->http.requests().size();
    // With nothing owned, a second close must not even ask the browser.
    awaitTask(session->closeCurrentUploadPage());
    QCOMPARE(m_endpoint->http.requests().size(), requests);
}

void ChromeUploadSessionTest::newUploadPageClosesStartupTab_data()
{
    QTest::addColumn<bool>("closeFails");

    QTest::newRow("closed") << false;
    QTest::newRow("close refused") << true;
}

// Closing the startup tab is a side task. It is tried once, and when the browser refuses, the
// upload window must still be attached and owned, and the startup tab forgotten all the same.
void ChromeUploadSessionTest::newUploadPageClosesStartupTab()
{
    QFETCH(bool, closeFails);
    if (closeFails)
        m_endpoint->http.routePrefix(
            "GET", u"/json/close/"_s, [](const FakeRequest&) { return FakeResponse::text("no", 500); });
    // The browser has to be launched by the session, or m_sitePage would not count as a startup
    // tab and would be left open.
    useFakeBrowser(m_endpoint->portFileText());
    auto session = newSession();
    awaitTask(session->newUploadPage(QUrl(uploadURL)));
    QCOMPARE(m_endpoint->http.requestsTo(u"/json/close/"_s + m_sitePage).size(), 1);
    QCOMPARE(session->startupTargetID(), std::nullopt);
    QVERIFY(session->isAttached());
    QCOMPARE(session->ownedUploadTargetID(), m_endpoint->targets.last().toObject().value(u"id"_s).toString());
}

void ChromeUploadSessionTest::newUploadPageRefusesOtherSites()
{
    auto session = attached();
    const qsizetype requests = m_endpoint->http.requests().size();
    // The path is that of the upload page, so it is the host that gets this address refused.
    QCOMPARE(
        sessionOutcome(session->newUploadPage(QUrl(u"http://other.test:9/creator/music/finished/ugc/uploadProduct"_s))),
        u"上传页必须是番茄官方网站"_s);
    // The refusal comes after the session has let go of its old page: it ends up detached and
    // remembers no tab, though nothing was asked of the browser.
    QVERIFY(!session->isAttached());
    QCOMPARE(session->targetID(), std::nullopt);
    QCOMPARE(m_endpoint->http.requests().size(), requests);
    QCOMPARE(m_endpoint->commands.size(), 1);

    // No browser is started for it either.
    auto fresh = std::make_shared<ChromeUploadSession>(u"1A2B3C4D-0000-4000-8000-000000000001"_s, m_world->env);
    QCOMPARE(sessionOutcome(fresh->newUploadPage(QUrl(u"https://example.test/"_s))), u"上传页必须是番茄官方网站"_s);
    QVERIFY(m_browser->launches().isEmpty());
}

void ChromeUploadSessionTest::newUploadPageWithoutNewTab_data()
{
    QTest::addColumn<bool>("reportsID"); // else reports an id the list does not show

    QTest::newRow("no target id") << false;
    QTest::newRow("not listed") << true;
}

void ChromeUploadSessionTest::newUploadPageWithoutNewTab()
{
    QFETCH(bool, reportsID);
    auto session = attached();
    // Only the request for the window is altered, so the session attaches as usual and fails at
    // the answer: the target id is either a number instead of text or an id that the tab list does
    // not contain.
    m_endpoint->setResponder([this, reportsID](const DevToolsCommand& command) -> std::optional<QByteArray> {
        if (command.method != u"Target.createTarget"_s)
            return m_endpoint->defaultAnswer(command);
        return FakeDevToolsEndpoint::reply(
            command, reportsID ? QJsonObject {{u"targetId"_s, u"UNLISTED"_s}} : QJsonObject {{u"targetId"_s, 5}});
    });
    QCOMPARE(sessionOutcome(session->newUploadPage(QUrl(uploadURL))), u"未能打开本批专属发行窗口"_s);
    // An unconfirmed window must not become owned, as a later close would then act on an id that
    // stands for no known tab.
    QCOMPARE(session->ownedUploadTargetID(), std::nullopt);
}

void ChromeUploadSessionTest::closeDoesNothingWhenOwnedTabIsNotAttached()
{
    auto session = attached();
    awaitTask(session->newUploadPage(QUrl(uploadURL)));
    const QString owned = *session->ownedUploadTargetID();
    // Navigating starts from the first site page in the list, which is m_sitePage and not the
    // owned window. This separates the attached tab from the owned one.
    awaitTask(session->navigate(QUrl(u"http://music.fanqie.test:9/creator/music/finished/ugc"_s)));
    QCOMPARE(session->targetID(), m_sitePage);
    QCOMPARE(commandsTo(m_sitePage).mid(commandsTo(m_sitePage).size() - 2),
        (QStringList {u"Page.navigate"_s, u"Page.bringToFront"_s}));

    const qsizetype requests = m_endpoint->http.requests().size();
    // Closing requires the owned tab to be the attached one. Here it is not, so the session sends
    // nothing, stays attached and keeps the ownership.
    awaitTask(session->closeCurrentUploadPage());
    QCOMPARE(m_endpoint->http.requests().size(), requests);
    QVERIFY(session->isAttached());
    QCOMPARE(session->ownedUploadTargetID(), owned);
}

void ChromeUploadSessionTest::reloadAndShowNeedRememberedPage()
{
    auto session = attached();
    awaitTask(session->reload());
    awaitTask(session->show());
    QCOMPARE(commandsTo(m_sitePage), (QStringList {u"Runtime.enable"_s, u"Page.reload"_s, u"Page.bringToFront"_s}));

    // The target is removed before its socket is dropped, so that the session cannot find the page
    // again once it notices the loss.
    m_endpoint->removeTarget(m_sitePage);
    m_endpoint->dropSockets(m_sitePage);
    QTRY_VERIFY(!session->isAttached());
    // Another site page is on offer, but reload and show act on the remembered page and must fail
    // instead of taking this one.
    m_endpoint->addTarget(uploadURL);
    QCOMPARE(sessionOutcome(session->reload()), u"interrupted"_s);
    QCOMPARE(sessionOutcome(session->show()), u"interrupted"_s);
    // Navigating starts afresh on another site page.
    awaitTask(session->navigate(QUrl(uploadURL)));
    QCOMPARE(session->targetID(), m_endpoint->targets.last().toObject().value(u"id"_s).toString());
}

// Pages of the site are recognised by host, so the bare domain is enough and about:blank is passed
// over. The address to open is not held to the site here, unlike in newUploadPage.
void ChromeUploadSessionTest::navigateTakesFirstSitePage()
{
    m_endpoint->targets = QJsonArray();
    m_endpoint->addTarget(u"about:blank"_s);
    const QString bare = m_endpoint->addTarget(u"http://fanqie.test/"_s).value(u"id"_s).toString();
    m_endpoint->writePortFile(profile());
    auto session = newSession();
    // Any address is accepted here.
    awaitTask(session->navigate(QUrl(u"https://example.test/page"_s)));
    QCOMPARE(session->targetID(), bare);
    QCOMPARE(m_endpoint->commands.at(1).params, (QJsonObject {{u"url"_s, u"https://example.test/page"_s}}));
}

namespace {
// These three scripts must equal the session's own text character for character, since
// answerProbes looks answers up by it. This one prefers the song names of the signing view and
// otherwise takes the filled title inputs.
const QString titleProbe
    = uR"((()=>{const a=[...document.querySelectorAll('.auth-right-item .song-name')].map(e=>e.textContent.trim());return a.length?a:[...document.querySelectorAll('input[placeholder*="作品名称"]')].map(e=>e.value).filter(Boolean)})())"_s;
// Reading session storage can throw in some pages; the script then gives null, which counts the
// same as no stored id.
const QString batchProbe = u"(()=>{try{return sessionStorage.getItem('qvReleaseBatchID')}catch(e){return null}})()"_s;
// A button without client rectangles is not displayed and does not count. Labels are trimmed and
// must then equal one of the two texts.
const QString buttonProbe
    = u"[...document.querySelectorAll('button')].some(b => b.getClientRects().length && ['合同生成中','跳转授权'].includes(b.textContent.trim()))"_s;

// QJsonDocument parses arrays and objects at the top level, so the text is wrapped in an array and
// the first element taken: "B1" in quotes becomes a string value, true a Boolean.
QJsonValue jsonOf(const QString& text)
{
    return text == u"null"_s ? QJsonValue() : QJsonDocument::fromJson(("[" + text + "]").toUtf8()).array().first();
}
} // namespace

// With a batch id, a tab that has stored one is judged by it alone, and a tab without one by its
// titles. With no batch id given, titles decide for both tabs. Exactly one qualifying tab is
// taken; none or several leave the session without a tab.
void ChromeUploadSessionTest::selectBatchPage_data()
{
    QTest::addColumn<QString>("aTitles"); // JSON of the title probe's value in tab A
    QTest::addColumn<QString>("aBatch"); // JSON of the batch probe's value in tab A
    QTest::addColumn<QString>("bTitles");
    QTest::addColumn<QString>("bBatch");
    QTest::addColumn<QStringList>("titles");
    QTest::addColumn<QString>("batchID"); // "-": none
    QTest::addColumn<QString>("chosen"); // "A", "B" or "" for none attached
    QTest::addColumn<int>("pages"); // tabs that qualify

    const QStringList xy {u"x"_s, u"y"_s};
    // The title x of tab B lies within the wanted titles too, but its stored id B2 differs from B1
    // and rules it out.
    QTest::newRow("by batch id") << uR"(["x","y"])"_s << uR"("B1")"_s << uR"(["x"])"_s << uR"("B2")"_s << xy << u"B1"_s
                                 << u"A"_s << 1;
    QTest::newRow("batch id decides over titles")
        << uR"(["z"])"_s << uR"("B1")"_s << uR"(["x"])"_s << uR"("B2")"_s << xy << u"B1"_s << u"A"_s << 1;
    // Here x,y and x both lie within x,y, so two tabs qualify. The count 2 is returned and no tab
    // is chosen.
    QTest::newRow("both tabs within the titles")
        << uR"(["x","y"])"_s << uR"("B1")"_s << uR"(["x"])"_s << uR"("B2")"_s << xy << u"-"_s << QString() << 2;
    QTest::newRow("one tab within the titles") << uR"(["x","y"])"_s << uR"("B1")"_s << uR"(["x"])"_s << uR"("B2")"_s
                                               << QStringList {u"x"_s} << u"-"_s << u"B"_s << 1;
    // An empty title list matches nothing; it must not be read as no restriction.
    QTest::newRow("no titles") << uR"(["x","y"])"_s << uR"("B1")"_s << uR"(["x"])"_s << uR"("B2")"_s << QStringList()
                               << u"-"_s << QString() << 0;
    // An empty stored id counts as missing, so tab A is judged by its titles x,y, which fit.
    QTest::newRow("empty stored id judged by titles")
        << uR"(["x","y"])"_s << uR"("")"_s << uR"(["x"])"_s << uR"("B2")"_s << xy << u"B1"_s << u"A"_s << 1;
    QTest::newRow("no stored id judged by titles")
        << uR"(["y"])"_s << u"null"_s << uR"(["x"])"_s << uR"("B2")"_s << xy << u"B1"_s << u"A"_s << 1;
    // One entry that is not text spoils the whole list of tab A, although its x would fit. The q
    // of tab B is not wanted either.
    QTest::newRow("titles not all text") << uR"(["x",1])"_s << u"null"_s << uR"(["q"])"_s << u"null"_s << xy << u"-"_s
                                         << QString() << 0;
    // Both tabs have a stored id other than B1. Their fitting titles are no fallback, so the count
    // is 0.
    QTest::newRow("no batch id matches") << uR"(["x"])"_s << uR"("B3")"_s << uR"(["x"])"_s << uR"("B2")"_s << xy
                                         << u"B1"_s << QString() << 0;
}

void ChromeUploadSessionTest::selectBatchPage()
{
    QFETCH(QString, aTitles);
    QFETCH(QString, aBatch);
    QFETCH(QString, bTitles);
    QFETCH(QString, bBatch);
    QFETCH(QStringList, titles);
    QFETCH(QString, batchID);
    QFETCH(QString, chosen);
    QFETCH(int, pages);

    // The works page is put first so that connect attaches to it. It is a page of the site but no
    // upload tab, and therefore must get no probe, at most Runtime.enable.
    m_endpoint->targets = QJsonArray();
    // Never an upload tab: another path, another type.
    const QString works
        = m_endpoint->addTarget(u"http://music.fanqie.test:9/creator/music/finished/ugc"_s).value(u"id"_s).toString();
    m_endpoint->addTarget(uploadURL, u"iframe"_s);
    const QString a = m_endpoint->addTarget(uploadURL + u"?tab=a"_s).value(u"id"_s).toString();
    const QString b = m_endpoint->addTarget(u"http://fanqie.test/creator/music/finished/ugc/uploadProduct"_s)
                          .value(u"id"_s)
                          .toString();
    // This tab has the upload path on a foreign host. If it were probed, extra entries would show
    // up in the probe list at the end.
    const QString other = m_endpoint->addTarget(u"http://other.test:9/creator/music/finished/ugc/uploadProduct"_s)
                              .value(u"id"_s)
                              .toString();
    Q_UNUSED(other)
    answerProbes({{a, {{titleProbe, jsonOf(aTitles)}, {batchProbe, jsonOf(aBatch)}}},
        {b, {{titleProbe, jsonOf(bTitles)}, {batchProbe, jsonOf(bBatch)}}}});
    m_endpoint->writePortFile(profile());
    auto session = newSession();

    const std::optional<QString> id = batchID == u"-"_s ? std::nullopt : std::optional<QString>(batchID);
    const qsizetype counted = awaitTask(session->selectBatchPage(titles, id));
    QCOMPARE(counted, qsizetype(pages));
    // A count of one is the sole success, so the table's chosen tab and its number of pages have
    // to agree on this.
    const bool found = counted == 1;
    QCOMPARE(found, !chosen.isEmpty());
    QVERIFY(!session->hasSigningBaseline());
    QVERIFY(commandsTo(works).isEmpty() || commandsTo(works) == QStringList {u"Runtime.enable"_s});
    if (found) {
        const QString tab = chosen == u"A"_s ? a : b;
        QCOMPARE(session->targetID(), tab);
        QCOMPARE(session->ownedUploadTargetID(), tab);
    } else {
        // No tab taken: a probed startup tab is not mistaken for the batch's kept page.
        QCOMPARE(session->targetID(), std::nullopt);
        QCOMPARE(session->ownedUploadTargetID(), std::nullopt);
    }
    QStringList probes;
    for (const DevToolsCommand& command : m_endpoint->commands) {
        if (command.method == u"Runtime.evaluate"_s)
            probes.append(command.params.value(u"expression"_s).toString());
    }
    // Each upload tab gets the title probe and then the batch probe, in list order, and the search
    // goes on after a match, since only a full count can show an ambiguity.
    QCOMPARE(probes, (QStringList {titleProbe, batchProbe, titleProbe, batchProbe}));
}

// A single tab with a visible signing button is taken; none or two are not. Values that merely
// resemble true, such as the text "true" or the number 1, do not count.
void ChromeUploadSessionTest::resumeSigningPage_data()
{
    QTest::addColumn<QString>("aShows"); // JSON of the button probe's value in tab A
    QTest::addColumn<QString>("bShows");
    QTest::addColumn<QString>("chosen");

    QTest::newRow("one") << u"false"_s << u"true"_s << u"B"_s;
    QTest::newRow("two") << u"true"_s << u"true"_s << QString();
    QTest::newRow("none") << u"false"_s << u"false"_s << QString();
    QTest::newRow("not a Boolean") << uR"("true")"_s << u"1"_s << QString();
}

void ChromeUploadSessionTest::resumeSigningPage()
{
    QFETCH(QString, aShows);
    QFETCH(QString, bShows);
    QFETCH(QString, chosen);
    m_endpoint->targets = QJsonArray();
    const QString a = m_endpoint->addTarget(uploadURL).value(u"id"_s).toString();
    // The fragment makes the address differ without changing its path, so this still is an upload
    // tab.
    const QString b = m_endpoint->addTarget(uploadURL + u"#b"_s).value(u"id"_s).toString();
    answerProbes({{a, {{buttonProbe, jsonOf(aShows)}}}, {b, {{buttonProbe, jsonOf(bShows)}}}});
    auto session = attached();
    // Gives the session an owned window before the search, to show that resuming another page
    // changes the attached tab and not the ownership.
    awaitTask(session->newUploadPage(QUrl(uploadURL)));
    const std::optional<QString> owned = session->ownedUploadTargetID();

    const bool found = awaitTask(session->resumeSigningPage());
    QCOMPARE(found, !chosen.isEmpty());
    QCOMPARE(session->ownedUploadTargetID(), owned);
    // The new window is an upload tab too and answers nothing: it is the last one examined.
    QCOMPARE(session->targetID(), found ? b : *owned);
}

// The call must work on a session that has never connected: no request goes out, no browser
// starts, and not even the profile directory is created.
void ChromeUploadSessionTest::closeNewElectronicSignPagesSendsNothing()
{
    auto session = newSession();
    awaitTask(session->closeNewElectronicSignPages());
    QVERIFY(m_endpoint->http.requests().isEmpty());
    QVERIFY(m_browser->launches().isEmpty());
    QVERIFY(!QFileInfo::exists(profile()));
}

// Needs an event loop for sockets and timers but no GUI. The moc output is included because the
// test class lives in this source file.
QTEST_GUILESS_MAIN(ChromeUploadSessionTest)
#include "chrome_upload_session_test.moc"
