/*
 * Drives upload sessions against a real headless Chromium that loads a small fixture page from a
 * local HTTP server. init starts the server, points the site origin at its port and then builds
 * the browser helper. The sessions a test takes from that helper share one account id, and with it
 * one profile directory and one browser. Tests steer tabs through the session, while
 * browserRequest talks to the browser's own HTTP endpoint, either for a second view of the tabs or
 * to close one behind the session's back. Tab and page changes show up with a delay, which is why
 * many checks are retried.
 */
#include "platform/http.h"
#include "release/automation/chrome_upload_session.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QTcpSocket>
#include <QTest>

#include "async_wait.h"
#include "fake_http_server.h"
#include "headless_chromium.h"
#include "session_outcome.h"
#include "test_environment.h"

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {
// The profile directory is derived from this id, so two sessions made with it meet in the same
// browser; the reuse and crash tests depend on that.
const QString accountID = u"7D0C6A52-3E1B-4F08-9C2A-5B6E7F8091A2"_s;

} // namespace

//! The client against the installed Chromium, headless, with the site's pages on a loopback fixture server.
class ChromeHeadlessTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void evaluatesInLaunchedBrowser();
    void secondSessionReusesBrowser();
    void closedTabInterruptsWaitingEvaluation();
    void killedBrowserInterruptsWaitingEvaluation();
    void crashedPageFailsAtOnce();
    void uploadTabsOpenAndClose();
    void newUploadPageRightAfterClose();
    void reloadOfClosedTabThenNavigate();
    void selectBatchPage();
    void resumeSigningPage();

private:
    // Both arguments are taken by value because the coroutine frame has to keep them across the
    // co_await; callers pass temporaries such as the joined close path.
    QCoro::Task<HttpResponse> browserRequest(std::shared_ptr<ChromeUploadSession> session, QString path);
    //! Ids of the browser's upload tabs, in list order.
    QStringList uploadTabs(const std::shared_ptr<ChromeUploadSession>& session);
    //! Opens a fixture upload page with this query in a new window and waits until its script ran; its tab id,
    //! or empty when the page never got ready.
    QString openUploadPage(const std::shared_ptr<ChromeUploadSession>& session, const QString& query);
    bool pageReady(const std::shared_ptr<ChromeUploadSession>& session);

    // Members are destroyed in reverse order, the same order cleanup uses: the browser goes before
    // the server whose pages it loads, and the environment goes last.
    std::unique_ptr<TestEnvironment> m_world;
    std::unique_ptr<FakeHttpServer> m_site;
    std::unique_ptr<HeadlessChromium> m_chromium;
    QNetworkAccessManager m_network;
};

// Builds the fixture from the bottom up. Each test gets its own environment, server and browser
// helper, so no tab or profile carries over from the test before.
void ChromeHeadlessTest::init()
{
    m_world = std::make_unique<TestEnvironment>();
    m_site = std::make_unique<FakeHttpServer>();
    QVERIFY(m_site->listen());
    // The query describes the page: a stored batch id, the title inputs, a button and whether it is hidden.
    const QByteArray page = R"(<!doctype html><meta charset="utf-8"><title>upload</title><body><script>
const q = new URLSearchParams(location.search);
if (q.has('batch')) sessionStorage.setItem('qvReleaseBatchID', q.get('batch'));
for (const t of (q.get('titles') || '').split(',').filter(Boolean)) {
  const i = document.createElement('input'); i.placeholder = '请输入作品名称'; i.value = t; document.body.append(i);
}
if (q.has('button')) {
  const b = document.createElement('button'); b.textContent = q.get('button');
  if (q.has('hidden')) b.style.display = 'none';
  document.body.append(b);
}
document.body.dataset.ready = '1';
</script></body>)";
    // The same page is served for the upload path and the works path, so its script and ready mark
    // work in both places and a test can navigate between them.
    m_site->route("GET", QString::fromLatin1(ChromeUploadSession::uploadPagePath),
        FakeResponse::text(page, 200, "text/html; charset=utf-8"));
    m_site->route("GET", u"/creator/music/finished/ugc"_s, FakeResponse::text(page, 200, "text/html; charset=utf-8"));
    // The origin needs the port the server got from listen, and it has to be in env before env is
    // handed to HeadlessChromium below.
    m_world->env.fanqieOrigin = QUrl(u"http://music.fanqie.test:%1"_s.arg(m_site->port()));
    m_chromium = std::make_unique<HeadlessChromium>(m_world->env);
    // A machine without the browser reports the test as skipped, not as failed.
    if (!m_chromium->available())
        QSKIP("no Chromium installed");
}

void ChromeHeadlessTest::cleanup()
{
    m_chromium.reset();
    m_site.reset();
    m_world.reset();
}

// Sends a GET straight to the browser's DevTools HTTP endpoint, bypassing the session, so that the
// session has to notice the effect by itself.
QCoro::Task<HttpResponse> ChromeHeadlessTest::browserRequest(std::shared_ptr<ChromeUploadSession> session, QString path)
{
    // A session without a port falls back to port 9, so the call still ends in an ordinary HTTP
    // result instead of reading an empty optional.
    const QUrl url(u"http://127.0.0.1:%1%2"_s.arg(session->port().value_or(9)).arg(path));
    co_return co_await sendHttp(&m_network, QNetworkRequest(url), "GET");
}

void ChromeHeadlessTest::evaluatesInLaunchedBrowser()
{
    auto session = m_chromium->session(accountID);
    // The promise is awaited in the page: the value it resolves to comes back, not the promise
    // object. This call also launches the browser, as the session is not yet connected.
    QCOMPARE(awaitTask(session->evaluate(u"Promise.resolve('x')"_s)), QJsonValue(u"x"_s));
    QVERIFY(session->processID().has_value());
    // This session launched the browser, so the tab it attached to is also the one remembered as
    // the startup tab.
    QCOMPARE(session->startupTargetID(), session->targetID());
    // A script result of undefined is an absent value, which differs from a JSON null; the next
    // check keeps a null inside an array.
    QCOMPARE(awaitTask(session->evaluate(u"undefined"_s)), std::nullopt);
    QCOMPARE(awaitTask(session->evaluate(u"({a: [1, null]})"_s)),
        QJsonValue(QJsonObject {{u"a"_s, QJsonArray {1, QJsonValue()}}}));

    try {
        // The leading blanks are deliberate: the uploader call must be recognised behind them and
        // answered with an interruption, since the fixture page defines no window.qvUploader.
        awaitTask(session->evaluate(u"  window.qvUploader.version"_s));
        QFAIL("an uploader call in a page without the uploader succeeded");
    } catch (const ChromeUploadSession::Failure& failure) {
        QVERIFY(failure.isInterrupted());
        QCOMPARE(failure.message(), u"发行浏览器已关闭或页面已刷新，本批上传中断，可重新开始"_s);
    }
    const QString thrown = sessionOutcome(session->evaluate(u"(() => { throw new Error('boom'); })()"_s));
    QCOMPARE(thrown, u"boom"_s); // the message alone: no error type, no stack

    const QString profile = ChromeUploadSession::profileDirectory(accountID, m_world->env);
    // Qt keeps separate bits for owner, user, group and others. The mask 0x0777 drops the owner
    // bits, so the comparison demands read, write and execute for the user and nothing for group
    // or others.
    QCOMPARE(QFile::permissions(profile) & 0x0777, QFile::ReadUser | QFile::WriteUser | QFile::ExeUser);

    // DevTools listens on 127.0.0.1 alone: another loopback address of the machine is refused.
    QTcpSocket probe;
    probe.connectToHost(u"127.0.0.2"_s, quint16(*session->port()));
    // waitForConnected also returns false on a time-out, so the error code is checked next to tell
    // a refusal from mere silence.
    QVERIFY(!probe.waitForConnected(5000));
    QCOMPARE(probe.error(), QAbstractSocket::ConnectionRefusedError);
}

void ChromeHeadlessTest::secondSessionReusesBrowser()
{
    auto first = m_chromium->session(accountID);
    awaitTask(first->connect());
    auto second = m_chromium->session(accountID);
    // The page may still be loading when the second client attaches, so the title is evaluated
    // again until it is there.
    QTRY_COMPARE(awaitTask(second->evaluate(u"document.title"_s)), QJsonValue(u"upload"_s));
    // Process id and startup tab belong to the session that launched the browser; one that finds
    // it running has neither, yet shares its port and page.
    QCOMPARE(second->processID(), std::nullopt);
    QCOMPARE(second->port(), first->port());
    QCOMPARE(second->targetID(), first->targetID());
    QCOMPARE(second->startupTargetID(), std::nullopt);
    // Both clients keep working on the one page.
    QCOMPARE(awaitTask(first->evaluate(u"1 + 1"_s)), QJsonValue(2));
}

void ChromeHeadlessTest::closedTabInterruptsWaitingEvaluation()
{
    auto session = m_chromium->session(accountID);
    awaitTask(session->connect());
    const qint64 browser = *session->processID();
    // The promise never settles, so the evaluation can end just by interruption. A QCoro task
    // starts running when it is called, so the request is under way before the tab is closed.
    QCoro::Task<std::optional<QJsonValue>> waiting = session->evaluate(u"new Promise(() => {})"_s);
    const HttpResponse closed = awaitTask(browserRequest(session, u"/json/close/"_s + *session->targetID()));
    QCOMPARE(closed.status, 200);
    QCOMPARE(sessionOutcome(std::move(waiting)), u"interrupted"_s);

    // The remembered page is gone: no other tab is taken and no browser is started. A loaded browser may
    // still list the closing tab for a moment.
    const QString remembered = *session->targetID();
    // The list must have dropped the tab before connect is tried; otherwise the session could
    // still find its remembered page and attach to it.
    QTRY_VERIFY(!uploadTabs(session).contains(remembered));
    QCOMPARE(sessionOutcome(session->connect()), u"interrupted"_s);
    QCOMPARE(session->targetID(), remembered);
    QCOMPARE(session->processID(), browser);
    QVERIFY(!session->isAttached());
}

void ChromeHeadlessTest::killedBrowserInterruptsWaitingEvaluation()
{
    auto session = m_chromium->session(accountID);
    awaitTask(session->connect());
    const qint64 browser = *session->processID();
    QCoro::Task<std::optional<QJsonValue>> waiting = session->evaluate(u"new Promise(() => {})"_s);
    // Here the whole browser goes instead of one tab, so there is no endpoint left to ask; the
    // waiting evaluation has to end through the lost connection.
    m_chromium->kill(session);
    QCOMPARE(sessionOutcome(std::move(waiting)), u"interrupted"_s);

    // The port file stays behind and fails the reuse check; the remembered page keeps the browser closed.
    QCOMPARE(sessionOutcome(session->connect()), u"interrupted"_s);
    QCOMPARE(session->processID(), browser);
    QCOMPARE(session->port(), std::nullopt);
}

// The renderer of the attached tab crashes: the waiting evaluation fails at once, later ones too, and the
// next navigation opens a fresh tab.
void ChromeHeadlessTest::crashedPageFailsAtOnce()
{
    auto session = m_chromium->session(accountID);
    QTRY_VERIFY_WITH_TIMEOUT(pageReady(session), 30000); // a navigation still under way would end the evaluation
    const QString crashedTab = *session->targetID();
    QCoro::Task<std::optional<QJsonValue>> waiting = session->evaluate(u"new Promise(() => {})"_s);
    // A second client on the same tab crashes its renderer (a navigation would end the evaluation first).
    auto other = m_chromium->session(accountID);
    awaitTask(other->connect());
    QCOMPARE(other->targetID(), crashedTab);
    // The task is kept and not awaited here, because the crashing page may not reply. It is
    // finished further down, after the first session has been checked.
    QCoro::Task<QJsonObject> crashing = other->command(u"Page.crash"_s);

    const QString crashed = u"interrupted: 发行页面已崩溃，本批上传中断，可重新开始"_s;
    // The second argument makes the outcome include the message. That is what tells a crash from a
    // closed tab, as both count as interrupted.
    QCOMPARE(sessionOutcome(std::move(waiting), true), crashed);
    QCOMPARE(sessionOutcome(session->evaluate(u"1"_s), true), crashed);
    sessionOutcome(std::move(crashing)); // its reply, if any, is of no interest

    awaitTask(session->navigate(m_world->env.fanqieURL(QString::fromLatin1(ChromeUploadSession::uploadPagePath))));
    QVERIFY(session->targetID() != crashedTab);
    // document.body can still be null while the fresh tab loads, so the expression falls back to
    // an empty text and is retried until the page script has set its mark.
    QTRY_COMPARE(awaitTask(session->evaluate(u"document.body?.dataset.ready ?? ''"_s)), QJsonValue(u"1"_s));
}

// Reads the tabs from the browser's own list instead of the session's state. Only the path of the
// address is compared, so pages opened with n=1 and n=2 both count, while the works page and
// targets of other types do not.
QStringList ChromeHeadlessTest::uploadTabs(const std::shared_ptr<ChromeUploadSession>& session)
{
    const HttpResponse list = awaitTask(browserRequest(session, u"/json/list"_s));
    QStringList ids;
    for (const QJsonValue& entry : QJsonDocument::fromJson(list.body).array()) {
        const QJsonObject target = entry.toObject();
        if (target.value(u"type"_s) == u"page"_s
            && QUrl(target.value(u"url"_s).toString()).path() == QLatin1String(ChromeUploadSession::uploadPagePath))
            ids.append(target.value(u"id"_s).toString());
    }
    return ids;
}

// Evaluating connects first when needed, so this also launches the browser on first use. A missing
// body or mark compares as false, not as an error.
bool ChromeHeadlessTest::pageReady(const std::shared_ptr<ChromeUploadSession>& session)
{
    return awaitTask(session->evaluate(u"document.body?.dataset.ready === '1'"_s)) == QJsonValue(true);
}

QString ChromeHeadlessTest::openUploadPage(const std::shared_ptr<ChromeUploadSession>& session, const QString& query)
{
    QUrl url = m_world->env.fanqieURL(QString::fromLatin1(ChromeUploadSession::uploadPagePath));
    url.setQuery(query);
    awaitTask(session->newUploadPage(url));
    QDeadlineTimer deadline(10s);
    // The page is checked before the deadline, so at least one check is made. An expired deadline
    // yields an empty id, which callers must test before they use it.
    while (!pageReady(session)) {
        if (deadline.hasExpired())
            return {};
        QTest::qWait(50);
    }
    return session->targetID().value_or(QString());
}

void ChromeHeadlessTest::uploadTabsOpenAndClose()
{
    auto session = m_chromium->session(accountID);
    const QString first = openUploadPage(session, u"n=1"_s);
    QVERIFY(!first.isEmpty());
    QVERIFY(session->processID().has_value());
    // The startup tab went; the batch's window is attached and owned.
    QTRY_COMPARE(uploadTabs(session), QStringList {first});
    QCOMPARE(session->ownedUploadTargetID(), first);
    QCOMPARE(session->startupTargetID(), std::nullopt);

    const QString second = openUploadPage(session, u"n=2"_s);
    QVERIFY(!second.isEmpty());
    // The first window stays open when a second is opened; ownership alone moves on to the newer
    // one.
    QCOMPARE(uploadTabs(session).size(), 2);
    QCOMPARE(session->ownedUploadTargetID(), second);

    awaitTask(session->closeCurrentUploadPage());
    QTRY_COMPARE(uploadTabs(session), QStringList {first});
    QVERIFY(!session->isAttached());
    QCOMPARE(session->ownedUploadTargetID(), std::nullopt);
    // Nothing is owned any more, so a repeated close must leave the remaining tab alone.
    awaitTask(session->closeCurrentUploadPage());
    QCOMPARE(uploadTabs(session), QStringList {first});
}

// The browser answers a close before the tab leaves its list: a new page opened at once must never attach the
// closing tab, which is the only site page then.
void ChromeHeadlessTest::newUploadPageRightAfterClose()
{
    auto session = m_chromium->session(accountID);
    QString current = openUploadPage(session, u"n=0"_s);
    QVERIFY(!current.isEmpty());
    QSet<QString> closed;
    // The race does not show up on each try, so it is run twenty times. The ids of closed tabs are
    // collected over all rounds, so attaching to an older one is caught as well.
    for (int round = 1; round <= 20; ++round) {
        awaitTask(session->closeCurrentUploadPage());
        closed.insert(current);
        QUrl url = m_world->env.fanqieURL(QString::fromLatin1(ChromeUploadSession::uploadPagePath));
        url.setQuery(u"n=%1"_s.arg(round));
        // No wait for the page and no look at the tab list comes between close and open, as either
        // would give the closing tab time to vanish.
        awaitTask(session->newUploadPage(url));
        current = session->targetID().value_or(QString());
        QVERIFY2(!closed.contains(current), qPrintable(u"round %1 attached a closed tab"_s.arg(round)));
        QCOMPARE(session->ownedUploadTargetID(), current);
        QCOMPARE(awaitTask(session->evaluate(u"6 * 7"_s)), QJsonValue(42));
    }
}

void ChromeHeadlessTest::reloadOfClosedTabThenNavigate()
{
    auto session = m_chromium->session(accountID);
    const QString tab = openUploadPage(session, u"n=1"_s);
    QVERIFY(!tab.isEmpty());
    QCOMPARE(awaitTask(browserRequest(session, u"/json/close/"_s + tab)).status, 200);
    // The session learns of the close through its socket. Reloading before that would test an
    // attached session instead of a remembered tab that is gone.
    QTRY_VERIFY(!session->isAttached());
    QCOMPARE(sessionOutcome(session->reload()), u"interrupted"_s);

    const QUrl works = m_world->env.fanqieURL(u"/creator/music/finished/ugc"_s);
    // Unlike reload, navigate may leave the lost tab behind and attach elsewhere, so it is the way
    // out of the interrupted state.
    awaitTask(session->navigate(works));
    QTRY_COMPARE(awaitTask(session->evaluate(u"location.pathname"_s)), QJsonValue(works.path()));
    QVERIFY(session->isAttached());
}

void ChromeHeadlessTest::selectBatchPage()
{
    auto session = m_chromium->session(accountID);
    const QString a = openUploadPage(session, u"batch=B1&titles=x,y"_s);
    QVERIFY(!a.isEmpty());
    const QString b = openUploadPage(session, u"batch=B2&titles=x"_s);
    QVERIFY(!b.isEmpty());
    const QStringList xy {u"x"_s, u"y"_s};

    // Session storage belongs to one tab, so the two pages keep different batch ids. The id B1
    // picks the first tab, although the title x of the second also lies within the list.
    QCOMPARE(awaitTask(session->selectBatchPage(xy, u"B1"_s)), 1);
    QCOMPARE(session->targetID(), a);
    QCOMPARE(session->ownedUploadTargetID(), a);
    // Without an id, a tab qualifies when its titles all lie in the given list: x,y and x both fit
    // x,y, giving 2. For the list x alone the first tab's y is too much, leaving 1.
    QCOMPARE(awaitTask(session->selectBatchPage(xy, std::nullopt)), 2);
    QCOMPARE(awaitTask(session->selectBatchPage({u"x"_s}, std::nullopt)), 1);
    QCOMPARE(session->targetID(), b);
    QCOMPARE(session->ownedUploadTargetID(), b);
    QCOMPARE(awaitTask(session->selectBatchPage({}, std::nullopt)), 0);
    QVERIFY(!session->hasSigningBaseline());
}

void ChromeHeadlessTest::resumeSigningPage()
{
    auto session = m_chromium->session(accountID);
    const QString generating = openUploadPage(session, u"button=%20合同生成中%20"_s);
    QVERIFY(!generating.isEmpty());
    const QString hidden = openUploadPage(session, u"button=跳转授权&hidden=1"_s);
    QVERIFY(!hidden.isEmpty());
    // The blanks around the first label are trimmed before the comparison, and the second button
    // has no layout box because of display:none, so one page qualifies. Ownership stays with the
    // window opened last.
    QVERIFY(awaitTask(session->resumeSigningPage()));
    QCOMPARE(session->targetID(), generating);
    QCOMPARE(session->ownedUploadTargetID(), hidden);

    const QString second = openUploadPage(session, u"button=跳转授权"_s);
    QVERIFY(!second.isEmpty());
    // Two visible signing buttons are ambiguous, so neither page is chosen. The session is then
    // left on the last tab it examined, which is the last one in the browser's list.
    QVERIFY(!awaitTask(session->resumeSigningPage()));
    QCOMPARE(session->targetID(), uploadTabs(session).last());
    QCOMPARE(session->ownedUploadTargetID(), second);
}

// Runs on a core application without a GUI. The moc file is included below because the class with
// Q_OBJECT is defined in this source file.
QTEST_GUILESS_MAIN(ChromeHeadlessTest)
#include "chrome_headless_test.moc"
