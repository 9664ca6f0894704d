/*
 * Runs an AppModel against a fake HTTP service and an in-memory secret store, and checks how a
 * login session is gained, verified, used and ended. A test either plants a session directly or
 * goes through the login form, then starts an action and awaits its task or polls balanceText,
 * which doubles as the status line. Tests about overtaken work hold an answer in the fake, change
 * the session meanwhile, release the answer and wait until it has been taken in before they assert
 * that nothing changed. The token lives in the model, the store and the service, so many tests
 * compare more than one of these places.
 */
#include "model/app_model.h"
#include "model/session_store.h"
#include "platform/errors.h"
#include "platform/http.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTest>

#include "async_wait.h"
#include "fake_quorvel_service.h"
#include "test_environment.h"

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {
const QString email = u"op@example.com"_s;
// The blanks around it matter: they show that the password is sent untouched, while the e-mail
// address is trimmed.
const QString password = u" pw "_s;
// Key under which the fake store's items map holds the session token. Tests use it to plant a
// token and to see what the model saved or deleted.
const QString sessionItem = InMemorySecretStore::keyOf(u"com.quorvel.api"_s, u"desktop-login-session"_s);
} // namespace

// Qt Test takes the rows of a test from the slot of the same name ending in _data, and runs init
// and cleanup around each row, so no row sees the session of the one before.
class ServiceSessionTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void loginStoresSession();
    void loginFailures_data();
    void loginFailures();
    void loginAnswerBalance_data();
    void loginAnswerBalance();
    void failedLoginKeepsEarlierSession();

    void verifySuccessStartsPolling();
    void verifyExpiredLoginLogsOut();
    void verifyFailuresKeepSession_data();
    void verifyFailuresKeepSession();
    void verifyWhileLoggedOutSendsNothing();

    void restoreSavedLogin_data();
    void restoreSavedLogin();
    void restoreWhileLoggedInDoesNothing();
    void logoutForgetsSession();
    void logoutWhileLoggedOutSendsNoRequest();

    void sendRequestAnswers_data();
    void sendRequestAnswers();
    void authorizationHeader_data();
    void authorizationHeader();
    void slowAnswersTimeOut();
    void pricingKeepsUnusableValues();
    void refusalEndsOnlyItsOwnSession_data();
    void refusalEndsOnlyItsOwnSession();
    void redirectsStayWithinOrigin();

    void sessionStoreReplacesAndDeletes();
    void fakeServiceChargesRequestOnce();

    void staleVerificationChangesNothing_data();
    void staleVerificationChangesNothing();
    void stalePricingKeepsNewPrices();
    void verificationOutlivedByLogoutAsksNoBalance();
    void loginOrRestoreOvertakenByLogout_data();
    void loginOrRestoreOvertakenByLogout();
    void transferFailuresAfterHeaders_data();
    void transferFailuresAfterHeaders();
    void unansweredSecretStoreEndsLogin();
    void pendingSecretJobsFinishBeforeQuit();

private:
    //! The model as if a login had happened: the token in memory, in the store and known to the service.
    QString logIn();
    QList<FakeRequest> requestsTo(const QString& path) const { return m_service->http().requestsTo(path); }
    //! Logs in through the login form and waits until it has finished; returns the new token.
    QString logInThroughForm();
    //! Records the paths of the model's requests once their answers have been taken in (the model's
    //! coroutines have run on by then); the model's HTTP client exists after its first request.
    void watchFinishedRequests();
    // Keeps duplicates, because stalePricingKeepsNewPrices counts two answers for the same path.
    // The test object outlives the single tests, so cleanup has to empty the list.
    QStringList m_finished;

    // The model is declared last and so destroyed first, before the service and the environment it
    // was built on; cleanup resets them in the same order.
    std::unique_ptr<TestEnvironment> m_world;
    std::unique_ptr<FakeQuorvelService> m_service;
    std::unique_ptr<AppModel> m_model;
};

void ServiceSessionTest::init()
{
    m_world = std::make_unique<TestEnvironment>();
    m_service = std::make_unique<FakeQuorvelService>();
    QVERIFY(m_service->listen());
    m_service->addAccount(email, password);
    // The tests expect these numbers literally. The prices differ from the 1 that the model starts
    // with, so a price list that was never read shows up as a wrong price.
    m_service->balance = 42;
    m_service->lyricPrice = 3;
    m_service->musicPrice = 7;
    // The origin has to be in env before the model is built from it.
    m_world->env.serviceOrigin = m_service->origin();
    m_model = std::make_unique<AppModel>(m_world->env);
    // Without this wait the launch restore could pick up a token that a test plants, and the
    // store's call counter, which some tests compare, would still be moving.
    QTRY_VERIFY(!m_model->checkingSession()); // the launch restore has read the (empty) store
}

void ServiceSessionTest::cleanup()
{
    m_finished.clear();
    m_model.reset();
    m_service.reset();
    m_world.reset();
}

// Sends no login request, so what a real login brings along is missing: balanceText stays at 尚未验证,
// the prices stay at 1 and polling has not started. Tests can therefore attribute these changes to
// the action they start next.
QString ServiceSessionTest::logIn()
{
    const QString token = m_service->issueToken();
    m_world->secrets->items.insert(sessionItem, token.toUtf8());
    m_model->apiKey = token;
    m_model->isAuthenticated = true;
    return token;
}

// Needs a model whose polling has not started yet, because the wait below uses that flag as the
// sign that the login is through and would otherwise end at once.
QString ServiceSessionTest::logInThroughForm()
{
    m_model->loginEmail = email;
    m_model->loginPassword = password;
    m_model->login();
    // QTRY_VERIFY leaves the enclosing function with a bare return when it fails, which does not
    // compile in a function returning QString; the lambda gives it a void function to leave. After
    // a failure this helper still goes on and returns the key the model holds then.
    [&] { QTRY_VERIFY(m_model->recordPollingStarted()); }();
    return m_model->apiKey();
}

// Only replies that finish after this call are recorded, so call it while the request of interest
// is still held. Before the first request findChild returns null and the check fails.
void ServiceSessionTest::watchFinishedRequests()
{
    auto* network = m_model->findChild<QNetworkAccessManager*>();
    QVERIFY(network);
    connect(network, &QNetworkAccessManager::finished, this,
        [this](QNetworkReply* reply) { m_finished.append(reply->url().path()); });
}

// E-mail trimmed, password sent as typed, session stored, prices read, polling asked for.
void ServiceSessionTest::loginStoresSession()
{
    m_model->loginEmail = u"  op@example.com\n"_s;
    m_model->loginPassword = password;
    m_model->login();
    // Polling is the last thing a login starts, so once the flag is set the checks below need no
    // waiting of their own.
    QTRY_COMPARE(m_model->recordPollingStarted(), true);

    const QList<FakeRequest> logins = requestsTo(u"/v1/auth/login"_s);
    QCOMPARE(logins.size(), 1);
    QCOMPARE(logins.first().method, QByteArray("POST"));
    QCOMPARE(logins.first().json(), (QJsonObject {{u"email"_s, email}, {u"password"_s, password}}));
    QCOMPARE(logins.first().header("content-type"), QByteArray("application/json"));
    QVERIFY(logins.first().header("authorization").isEmpty());

    const QString token = m_model->apiKey();
    QVERIFY(m_service->isValidToken(token));
    QVERIFY(m_model->isAuthenticated());
    QVERIFY(!m_model->shouldRestoreSession());
    QCOMPARE(m_model->balanceText(), u"可用积分：42"_s);
    QCOMPARE(m_model->lyricPrice(), 3);
    QCOMPARE(m_model->musicPrice(), 7);
    QVERIFY(m_model->creativePricingLoaded());
    QCOMPARE(requestsTo(u"/v1/workflow/pricing"_s).first().header("authorization"), "Bearer " + token.toUtf8());
    QCOMPARE(m_world->secrets->items.value(sessionItem), token.toUtf8());
    // The form keeps the trimmed address and the password is wiped. After a failed login the
    // password stays instead, see loginFailures.
    QCOMPARE(m_model->loginEmail(), email);
    QVERIFY(m_model->loginPassword().isEmpty());

    m_world->reloadDefaults();
    QCOMPARE(m_world->defaults().string(u"loginEmail"_s), email);
    // The raw file is searched too, so a token or password would be found under whatever key it
    // had been written. The password is sought with quotes around it, as a complete string value.
    QFile settings(m_world->defaults().filePath());
    QVERIFY(settings.open(QIODevice::ReadOnly));
    const QByteArray stored = settings.readAll();
    QVERIFY(!stored.contains(token.toUtf8()));
    QVERIFY(!stored.contains("\" pw \""));
}

void ServiceSessionTest::loginFailures_data()
{
    QTest::addColumn<QString>("typedEmail");
    QTest::addColumn<QString>("typedPassword");
    QTest::addColumn<QString>("issuedToken"); // empty: the service issues a good one
    QTest::addColumn<bool>("storeFails");
    QTest::addColumn<int>("loginRequests");
    QTest::addColumn<QString>("message");

    const QString noSave = u"登录失败：登录会话无法保存到钥匙串"_s;
    // The service accepts the password in this row and the next, hence one request each, but the
    // model takes only a token that begins with qvk_. In x_qvk_1 the prefix is present but not at
    // the start, so a plain search for it would wrongly accept the token.
    QTest::newRow("token without prefix") << email << password << u"abc_123"_s << false << 1 << noSave;
    QTest::newRow("prefix only inside") << email << password << u"x_qvk_1"_s << false << 1 << noSave;
    // A login that cannot be saved does not count: the good token is dropped again, and the text
    // is the same as for an unusable token.
    QTest::newRow("secret store unavailable") << email << password << QString() << true << 1 << noSave;
    QTest::newRow("wrong password") << email << u"pw"_s << QString() << false << 1 << u"登录失败：账号或密码错误"_s;
    // Missing input is caught before anything is sent, hence 0 requests. The next row has an
    // address of a blank and a line break, which is empty once trimmed.
    QTest::newRow("empty password") << email << QString() << QString() << false << 0 << u"请输入网站账号和密码"_s;
    QTest::newRow("blank e-mail") << u" \n"_s << password << QString() << false << 0 << u"请输入网站账号和密码"_s;
}

void ServiceSessionTest::loginFailures()
{
    QFETCH(QString, typedEmail);
    QFETCH(QString, typedPassword);
    QFETCH(QString, issuedToken);
    QFETCH(bool, storeFails);
    QFETCH(int, loginRequests);
    QFETCH(QString, message);

    if (!issuedToken.isEmpty())
        m_service->nextAccessToken = issuedToken;
    m_world->secrets->failing = storeFails;
    m_model->loginEmail = typedEmail;
    m_model->loginPassword = typedPassword;
    m_model->login();

    QTRY_COMPARE(m_model->balanceText(), message);
    QCOMPARE(requestsTo(u"/v1/auth/login"_s).size(), loginRequests);
    QVERIFY(!m_model->isAuthenticated());
    QVERIFY(m_model->apiKey().isEmpty());
    QVERIFY(m_world->secrets->items.isEmpty());
    QCOMPARE(m_model->loginPassword(), typedPassword); // kept for another try
    // The address is remembered for the next start only after a login that succeeded.
    QVERIFY(!m_world->defaults().contains(u"loginEmail"_s));
    QCOMPARE(m_model->recordPollingStarted(), false);
}

void ServiceSessionTest::loginAnswerBalance_data()
{
    QTest::addColumn<QJsonValue>("balance"); // undefined: key left out
    QTest::addColumn<QString>("message");

    // Only a whole number counts as a balance: 12.0 is taken as 12, while 12.5 is not rounded and
    // the text "12" is not parsed. Both become 0, and the login succeeds all the same.
    QTest::newRow("integer") << QJsonValue(12) << u"可用积分：12"_s;
    QTest::newRow("whole double") << QJsonValue(12.0) << u"可用积分：12"_s;
    QTest::newRow("missing") << QJsonValue(QJsonValue::Undefined) << u"可用积分：0"_s;
    QTest::newRow("text") << QJsonValue(u"12"_s) << u"可用积分：0"_s;
    QTest::newRow("fraction") << QJsonValue(12.5) << u"可用积分：0"_s;
}

void ServiceSessionTest::loginAnswerBalance()
{
    QFETCH(QJsonValue, balance);
    QFETCH(QString, message);

    QJsonObject answer {{u"access_token"_s, u"qvk_fixed"_s}};
    if (!balance.isUndefined())
        answer.insert(u"balance"_s, balance);
    m_service->respondInstead("POST", u"/v1/auth/login"_s, FakeResponse::json(answer));
    // The fixed answer bypasses the fake's own issuing of tokens, so the fake has to be told about
    // this one, or it would be unknown in the requests that follow the login.
    m_service->acceptToken(u"qvk_fixed"_s);
    m_model->loginEmail = email;
    m_model->loginPassword = password;
    m_model->login();
    QTRY_VERIFY(m_model->isAuthenticated());
    QCOMPARE(m_model->balanceText(), message);
    QCOMPARE(m_model->apiKey(), u"qvk_fixed"_s);
}

void ServiceSessionTest::failedLoginKeepsEarlierSession()
{
    const QString token = logIn();
    m_model->loginEmail = email;
    m_model->loginPassword = u"wrong"_s;
    // The running session is replaced only once a new login has succeeded, so a mistyped password
    // costs the user nothing: the old token stays in the model and in the store.
    m_model->login();
    QTRY_COMPARE(m_model->balanceText(), u"登录失败：账号或密码错误"_s);
    QVERIFY(m_model->isAuthenticated());
    QCOMPARE(m_model->apiKey(), token);
    QCOMPARE(m_world->secrets->items.value(sessionItem), token.toUtf8());
}

void ServiceSessionTest::verifySuccessStartsPolling()
{
    const QString token = logIn();
    // Verification asks for the prices first and then for the balance, and starts polling only
    // when both have gone through without a refusal.
    m_model->verifyLogin();
    QTRY_COMPARE(m_model->balanceText(), u"可用积分：42"_s);
    // These checks do not wait, so prices and polling have to be settled by the time the balance
    // text appears.
    QCOMPARE(m_model->recordPollingStarted(), true);
    QCOMPARE(m_model->musicPrice(), 7);
    const QList<FakeRequest> balance = requestsTo(u"/v1/balance"_s);
    QCOMPARE(balance.size(), 1);
    QCOMPARE(balance.first().header("authorization"), "Bearer " + token.toUtf8());
    QCOMPARE(balance.first().header("accept"), QByteArray("application/json"));
}

// A 401 on the balance ends the session everywhere: here, in the store and at the service.
void ServiceSessionTest::verifyExpiredLoginLogsOut()
{
    const QString token = logIn();
    // Gives the view a page and a selection to lose: a session ended by the service has to reset
    // them just as a logout by hand does.
    m_model->inspirationPage = 3;
    m_model->selectedInspirationIDs = QSet<QString> {u"theme-1"_s};
    m_service->respondInstead("GET", u"/v1/balance"_s, FakeResponse::json(QJsonObject {{u"detail"_s, u"x"_s}}, 401));
    m_model->verifyLogin();

    QTRY_COMPARE(m_model->balanceText(), u"登录已失效，请重新登录"_s);
    QVERIFY(!m_model->isAuthenticated());
    QVERIFY(m_model->apiKey().isEmpty());
    QCOMPARE(m_model->inspirationPage(), 1);
    QVERIFY(m_model->selectedInspirationIDs().isEmpty());
    // The session is gone from memory at once, but the store's delete and the service's logout run
    // on afterwards, so both are waited for.
    QTRY_VERIFY(m_world->secrets->items.isEmpty());
    QTRY_COMPARE(m_service->loggedOutTokens(), QStringList {token});
    const FakeRequest logout = requestsTo(u"/v1/auth/logout"_s).first();
    QCOMPARE(logout.method, QByteArray("POST"));
    // The model's key is already empty by now, so the logout request must have taken the token
    // before the key was cleared.
    QCOMPARE(logout.header("authorization"), "Bearer " + token.toUtf8());
    QVERIFY(logout.body.isEmpty());
    QCOMPARE(m_model->recordPollingStarted(), false);
}

void ServiceSessionTest::verifyFailuresKeepSession_data()
{
    QTest::addColumn<QString>("failure");
    QTest::newRow("service unreachable") << u"unreachable"_s;
    QTest::newRow("server error") << u"500"_s;
    QTest::newRow("balance not an integer") << u"no balance"_s;
    QTest::newRow("balance slower than its time-out") << u"slow"_s;
}

// Only a refusal ends a session. When the service is down, answers with rubbish or does not
// answer, the token may still be good, so it stays in the model and in the store, and no logout is
// sent; polling does not start either.
void ServiceSessionTest::verifyFailuresKeepSession()
{
    QFETCH(QString, failure);
    const QString token = logIn();
    if (failure == u"unreachable"_s)
        m_service->http().close();
    else if (failure == u"500"_s)
        m_service->respondInstead("GET", u"/v1/balance"_s, FakeResponse::text("<html>down</html>", 500, "text/html"));
    else if (failure == u"no balance"_s)
        m_service->respondInstead("GET", u"/v1/balance"_s, FakeResponse::json(QJsonObject {{u"balance"_s, u"many"_s}}));
    else
        m_service->http().hold("GET", u"/v1/balance"_s); // never answered: its time-out ends it

    m_model->verifyLogin();
    // QTRY_COMPARE gives up after five seconds by default, so in the row with the held answer the
    // balance's own time-out has to come sooner than that.
    QTRY_COMPARE(m_model->balanceText(), u"积分暂时无法刷新，登录会话已保留"_s);
    QVERIFY(m_model->isAuthenticated());
    QCOMPARE(m_model->apiKey(), token);
    QCOMPARE(m_world->secrets->items.value(sessionItem), token.toUtf8());
    QVERIFY(m_service->loggedOutTokens().isEmpty());
    QCOMPARE(m_model->recordPollingStarted(), false);
}

void ServiceSessionTest::verifyWhileLoggedOutSendsNothing()
{
    m_model->verifyLogin();
    // qWaitFor returns false when its condition has not come true in time, so the negated check
    // passes only if no request shows up within 100 ms.
    QVERIFY(!QTest::qWaitFor([this] { return !m_service->http().requests().isEmpty(); }, 100));
    QCOMPARE(m_model->balanceText(), u"尚未验证"_s);
}

void ServiceSessionTest::restoreSavedLogin_data()
{
    QTest::addColumn<QByteArray>("saved"); // empty: no item
    QTest::addColumn<bool>("storeFails");
    QTest::addColumn<bool>("locked"); // the operator's read may ask the user to unlock: here they do
    QTest::addColumn<QString>("message");

    const QString nothing = u"没有可读取的已保存登录，请登录或允许系统钥匙串访问"_s;
    QTest::newRow("saved token") << QByteArray("qvk_saved") << false << false << u"可用积分：42"_s;
    QTest::newRow("keyring locked") << QByteArray("qvk_saved") << false << true << u"可用积分：42"_s;
    QTest::newRow("no item") << QByteArray() << false << false << nothing;
    QTest::newRow("store unavailable") << QByteArray("qvk_saved") << true << false << nothing;
    // These bytes are no valid UTF-8, and the item has to count as no saved login rather than be
    // decoded with replacement characters.
    QTest::newRow("not UTF-8") << QByteArray("qvk_\xff\xfe") << false << false << nothing;
}

void ServiceSessionTest::restoreSavedLogin()
{
    QFETCH(QByteArray, saved);
    QFETCH(bool, storeFails);
    QFETCH(bool, locked);
    QFETCH(QString, message);

    if (!saved.isEmpty()) {
        m_world->secrets->items.insert(sessionItem, saved);
        // In the row with the broken bytes this makes the service accept the leniently decoded
        // text, so a model that decoded it that way would be logged in and fail the test.
        if (!storeFails)
            m_service->acceptToken(QString::fromUtf8(saved));
    }
    m_world->secrets->failing = storeFails;
    m_world->secrets->locked = locked;
    m_world->secrets->delay = 50ms; // long enough to see the progress text
    // The progress text has to be set before this call returns, as the next check does not wait.
    m_model->restoreSavedLogin();
    QCOMPARE(m_model->balanceText(), u"正在读取系统钥匙串中的已保存登录…"_s);

    QTRY_COMPARE(m_model->balanceText(), message);
    // The expected state follows from the expected text: one that begins with 可用积分 means a
    // restored session.
    const bool restored = message.startsWith(u"可用积分"_s);
    QCOMPARE(m_model->isAuthenticated(), restored);
    QCOMPARE(m_model->apiKey(), restored ? QString::fromUtf8(saved) : QString());
    // A restore that found nothing leaves this flag set, unlike a login or a logout, which clear
    // it.
    QCOMPARE(m_model->shouldRestoreSession(), !restored);
    QCOMPARE(m_model->recordPollingStarted(), restored);
}

void ServiceSessionTest::restoreWhileLoggedInDoesNothing()
{
    logIn();
    // The launch restore has already used the store, so the count is compared with its value here
    // and not with 0.
    const int storeCalls = m_world->secrets->calls;
    m_model->restoreSavedLogin();
    QCOMPARE(m_model->balanceText(), u"尚未验证"_s);
    QCOMPARE(m_world->secrets->calls, storeCalls);
}

void ServiceSessionTest::logoutForgetsSession()
{
    const QString token = logIn();
    m_model->loginEmail = email;
    // Fills what belongs to the session (lists, totals, pages) and what does not (address, price).
    // A logout has to clear the first group and leave the second alone.
    m_model->inspirations = QList<Inspiration> {Inspiration {}};
    m_model->selectedInspirationItems = QList<Inspiration> {Inspiration {}};
    m_model->inspirationTotal = 40;
    m_model->inspirationPages = 4;
    m_model->musicPrice = 7;

    m_model->logout();
    // Nothing is waited for up to the price check: logout() resets the model before it returns,
    // whatever the store and the service do later.
    QVERIFY(!m_model->isAuthenticated());
    QVERIFY(m_model->apiKey().isEmpty());
    QVERIFY(!m_model->shouldRestoreSession());
    QCOMPARE(m_model->balanceText(), u"尚未登录"_s);
    QVERIFY(m_model->inspirations().isEmpty());
    QVERIFY(m_model->selectedInspirationItems().isEmpty());
    QCOMPARE(m_model->inspirationTotal(), 0);
    // The page count goes back to 1 and not to 0, so page 1 remains a valid page of the empty
    // list.
    QCOMPARE(m_model->inspirationPages(), 1);
    QCOMPARE(m_model->loginEmail(), email);
    QCOMPARE(m_model->musicPrice(), 7);
    QTRY_VERIFY(m_world->secrets->items.isEmpty());
    QTRY_COMPARE(m_service->loggedOutTokens(), QStringList {token});
    QVERIFY(!m_service->isValidToken(token));
}

void ServiceSessionTest::logoutWhileLoggedOutSendsNoRequest()
{
    m_model->inspirationPage = 2;
    m_model->logout();
    QCOMPARE(m_model->balanceText(), u"尚未登录"_s);
    // The view is reset even though there was no session to end; only the request is left out, as
    // there is no token to revoke.
    QCOMPARE(m_model->inspirationPage(), 1);
    QVERIFY(!QTest::qWaitFor([this] { return !m_service->http().requests().isEmpty(); }, 100));
}

void ServiceSessionTest::sendRequestAnswers_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("errorStatus"); // -1: PelinoAppError; 0: success
    QTest::addColumn<QString>("message"); // the error's text, or the answer's "v"

    const QString malformed = u"接口返回格式异常"_s;
    const QString failed = u"HTTP 请求失败"_s;
    QTest::newRow("200 object") << 200 << QByteArray(R"({"v":"ok"})") << 0 << u"ok"_s;
    QTest::newRow("201 object") << 201 << QByteArray(R"({"v":"made"})") << 0 << u"made"_s;
    // An empty object is valid JSON but carries no answer, so it is refused like an array or plain
    // text.
    QTest::newRow("200 empty object") << 200 << QByteArray("{}") << -1 << malformed;
    QTest::newRow("200 array") << 200 << QByteArray("[]") << -1 << malformed;
    QTest::newRow("200 text") << 200 << QByteArray("ok") << -1 << malformed;
    QTest::newRow("200 empty body") << 200 << QByteArray() << -1 << malformed;
    QTest::newRow("401 detail") << 401 << QByteArray(R"({"detail":"x"})") << 401 << u"x"_s;
    // Only a detail that is a string becomes the error's text. A list of objects, as here, an HTML
    // page or a body without detail gives the general text, while the status is kept.
    QTest::newRow("422 detail list") << 422 << QByteArray(R"({"detail":[{}]})") << 422 << failed;
    QTest::newRow("500 html") << 500 << QByteArray("<html><body>oops</body></html>") << 500 << failed;
    QTest::newRow("404 without detail") << 404 << QByteArray(R"({"message":"gone"})") << 404 << failed;
}

void ServiceSessionTest::sendRequestAnswers()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(int, errorStatus);
    QFETCH(QString, message);

    m_service->http().route("GET", u"/v1/probe"_s, FakeResponse::text(body, status, "application/json"));
    AppModel::ServiceRequest request = m_model->serviceRequest(u"/v1/probe"_s);
    // The model is logged out here, so the 401 row has no session to end and shows just the error
    // that the caller gets.
    m_model->addAuth(request);
    // Each of the three ways out compares errorStatus with its own mark: 0 for an answer, the HTTP
    // status for an APIRequestError, -1 for any other PelinoAppError. Leaving by the wrong one
    // therefore fails the row.
    try {
        const QJsonObject answer = awaitTask(m_model->sendRequest(request));
        QCOMPARE(errorStatus, 0);
        QCOMPARE(answer.value(u"v"_s).toString(), message);
    } catch (const APIRequestError& e) {
        QCOMPARE(e.status(), errorStatus);
        QCOMPARE(e.message(), message);
    } catch (const PelinoAppError& e) {
        QCOMPARE(errorStatus, -1);
        QCOMPARE(e.message(), message);
    }
}

void ServiceSessionTest::authorizationHeader_data()
{
    QTest::addColumn<QString>("token");
    QTest::addColumn<QByteArray>("header");

    QTest::newRow("plain") << u"qvk_t"_s << QByteArray("Bearer qvk_t");
    QTest::newRow("space and newline around") << u" t\n"_s << QByteArray("Bearer t");
    QTest::newRow("logged out") << QString() << QByteArray("Bearer"); // the fake drops trailing blanks
    // The line break is taken out and the rest joined, since a break inside the value would begin
    // a header of its own. The test also checks that no x-injected header arrives.
    QTest::newRow("line break inside") << u"qvk_a\r\nX-Injected: 1"_s << QByteArray("Bearer qvk_aX-Injected: 1");
}

void ServiceSessionTest::authorizationHeader()
{
    QFETCH(QString, token);
    QFETCH(QByteArray, header);

    m_service->http().route("POST", u"/v1/probe"_s, FakeResponse::json(QJsonObject {{u"v"_s, 1}}));
    // The key is set without a login, as the header depends on this value alone.
    m_model->apiKey = token;
    AppModel::ServiceRequest request = m_model->serviceRequest(u"/v1/probe"_s);
    request.method = "POST";
    request.setJsonBody(QJsonObject {{u"k"_s, u"值"_s}});
    // addAuth has to replace a header that is already there, or the request would go out with the
    // stale token.
    request.request.setRawHeader("Authorization", "Bearer stale");
    m_model->addAuth(request);
    awaitTask(m_model->sendRequest(request));

    const FakeRequest seen = requestsTo(u"/v1/probe"_s).first();
    QCOMPARE(seen.header("authorization"), header);
    QCOMPARE(seen.header("accept"), QByteArray("application/json"));
    QCOMPARE(seen.header("content-type"), QByteArray("application/json"));
    QVERIFY(seen.header("x-injected").isEmpty());
    QCOMPARE(seen.json(), (QJsonObject {{u"k"_s, u"值"_s}}));
}

// The caller's time-out ends a silent request as a time-out; a price list that does not come in time changes
// nothing.
void ServiceSessionTest::slowAnswersTimeOut()
{
    // Held answers never come, however slow the machine; each time-out leaves the request time to arrive.
    m_service->http().route("GET", u"/v1/probe"_s, FakeResponse::json(QJsonObject {{u"v"_s, 1}}));
    m_service->http().hold("GET", u"/v1/probe"_s);
    AppModel::ServiceRequest request = m_model->serviceRequest(u"/v1/probe"_s);
    request.timeout = 2s;
    try {
        awaitTask(m_model->sendRequest(request));
        QFAIL("a request without answer succeeded");
    } catch (const NetworkError& e) {
        QVERIFY(e.isTimeout());
    }

    logIn();
    m_service->http().hold("GET", u"/v1/workflow/pricing"_s);
    // The balance still arrives although the price list ran into its time-out just before: a
    // failed price list is no reason to fail the balance. The prices stay at their initial 1.
    QCOMPARE(awaitTask(m_model->fetchBalance()), 42);
    QCOMPARE(m_model->lyricPrice(), 1);
    QCOMPARE(m_model->musicPrice(), 1);
    QVERIFY(!m_model->creativePricingLoaded());
    // One aborted request is the probe, the other the price list: a time-out also has to close its
    // connection and not just stop waiting.
    QTRY_COMPARE(m_service->http().abortedRequests(), 2);
}

void ServiceSessionTest::pricingKeepsUnusableValues()
{
    logIn();
    // The values are judged one by one: the number 9 replaces the music price, while the text "2"
    // is no number and leaves the lyric price at 1. The list still counts as loaded.
    m_service->respondInstead("GET", u"/v1/workflow/pricing"_s,
        FakeResponse::json(QJsonObject {{u"price_per_generation"_s, 9}, {u"price_per_lyric"_s, u"2"_s}}));
    QCOMPARE(awaitTask(m_model->fetchBalance()), 42);
    QCOMPARE(m_model->lyricPrice(), 1);
    QCOMPARE(m_model->musicPrice(), 9);
    QVERIFY(m_model->creativePricingLoaded());

    // A 401 on the price list alone keeps the prices, and ends the session like any other refused request.
    m_service->respondInstead("GET", u"/v1/workflow/pricing"_s, FakeResponse::json(QJsonObject {}, 401));
    m_model->verifyLogin();
    QTRY_COMPARE(m_model->balanceText(), u"登录已失效，请重新登录"_s);
    QVERIFY(!m_model->isAuthenticated());
    QCOMPARE(m_model->musicPrice(), 9);
    QCOMPARE(m_model->recordPollingStarted(), false);
}

void ServiceSessionTest::refusalEndsOnlyItsOwnSession_data()
{
    QTest::addColumn<QString>("sender");
    QTest::addColumn<bool>("ends");

    QTest::newRow("current session") << u"current session"_s << true;
    QTest::newRow("token of an older session") << u"older session"_s << false;
    QTest::newRow("request without token") << u"no token"_s << false;
}

// Any refused request of the current session ends it, whoever sent it, and its caller still gets the error; an
// older session's token or a request without one never ends the login that is current.
void ServiceSessionTest::refusalEndsOnlyItsOwnSession()
{
    QFETCH(QString, sender);
    QFETCH(bool, ends);

    const QString refusal = u"登录已过期，请重新登录"_s;
    // This route refuses whatever token comes, so the rows differ only in what the request
    // carries.
    m_service->http().route("GET", u"/v1/probe"_s, FakeResponse::json(QJsonObject {{u"detail"_s, refusal}}, 401));
    const QString firstToken = logIn();
    AppModel::ServiceRequest request = m_model->serviceRequest(u"/v1/probe"_s);
    // The request takes the token here. If the session changes afterwards, it still carries the
    // old one, which is what the row with the older session needs.
    if (sender != u"no token"_s)
        m_model->addAuth(request);
    QString current = firstToken;
    if (sender == u"older session"_s) {
        m_model->logout();
        current = logInThroughForm();
    }

    try {
        awaitTask(m_model->sendRequest(request));
        QFAIL("a refused request succeeded");
    } catch (const APIRequestError& e) {
        QCOMPARE(e.status(), 401);
        QCOMPARE(e.message(), refusal);
    }
    // Whether the login ends has to be decided by the token in the refused request, not by whether
    // somebody is logged in: in all three rows there is a current session when the 401 arrives.
    QCOMPARE(m_model->isAuthenticated(), !ends);
    QCOMPARE(m_model->apiKey(), ends ? QString() : current);
    if (ends) {
        QCOMPARE(m_model->balanceText(), u"登录已失效，请重新登录"_s); // the program's words, not the detail
        QTRY_COMPARE(m_service->loggedOutTokens(), QStringList {firstToken});
        QTRY_VERIFY(m_world->secrets->items.isEmpty());
    } else {
        QVERIFY(m_service->isValidToken(current));
        // A delete started by mistake would run as a store job, so the store is looked at only
        // when no job is left.
        QTRY_COMPARE(m_world->secrets->pendingJobs(), 0);
        QCOMPARE(m_world->secrets->items.value(sessionItem), current.toUtf8());
    }
}

// Neither the bearer token nor the password follows a redirect to another origin.
void ServiceSessionTest::redirectsStayWithinOrigin()
{
    FakeHttpServer elsewhere;
    QVERIFY(elsewhere.listen());
    // The other server answers any path with a body that would do as a balance and as a login, so
    // following a redirect would show up as a success as well as in its list of requests.
    elsewhere.routePrefix("*", u"/"_s, [](const FakeRequest&) {
        return FakeResponse::json(QJsonObject {{u"balance"_s, 1}, {u"access_token"_s, u"qvk_elsewhere"_s}});
    });
    for (const QString& path : {u"/v1/balance"_s, u"/v1/auth/login"_s}) {
        FakeResponse moved = FakeResponse::text({}, 302);
        moved.headers.append(qMakePair(QByteArray("Location"), elsewhere.url(path).toEncoded()));
        // The balance is fetched with GET and the login sent with POST, so both methods are
        // redirected: one would carry the token, the other the password.
        m_service->respondInstead(path == u"/v1/balance"_s ? "GET" : "POST", path, moved);
    }

    logIn();
    QVERIFY_THROWS_EXCEPTION(StudioError, awaitTask(m_model->fetchBalance()));
    m_model->logout();
    m_model->loginEmail = email;
    m_model->loginPassword = password;
    m_model->login();
    QTRY_VERIFY(m_model->balanceText().startsWith(u"登录失败："_s));
    QVERIFY(!m_model->isAuthenticated());
    // Not even a request without the token or password may reach the other origin.
    QCOMPARE(elsewhere.requests().size(), 0);
}

void ServiceSessionTest::sessionStoreReplacesAndDeletes()
{
    const auto store = m_world->secrets;
    QVERIFY(awaitTask(SessionStore::save(store, u"qvk_one"_s)));
    QVERIFY(awaitTask(SessionStore::save(store, u"qvk_two"_s)));
    // Saving again replaces the one item and does not add a second.
    QCOMPARE(store->items.size(), 1);
    QCOMPARE(awaitTask(SessionStore::load(store, SessionStore::Prompt::allowed)), u"qvk_two"_s);
    // Saving an empty token is how the session is deleted.
    QVERIFY(awaitTask(SessionStore::save(store, QString())));
    QVERIFY(store->items.isEmpty());
    QVERIFY(awaitTask(SessionStore::save(store, QString()))); // nothing to delete is fine
    QCOMPARE(awaitTask(SessionStore::load(store, SessionStore::Prompt::allowed)), QString());

    store->failing = true;
    // A failing store gives false or an empty string and throws nothing here. A caller of load
    // therefore cannot tell an unreadable store from an empty one, which is why restoreSavedLogin
    // shows one text for both.
    QVERIFY(!awaitTask(SessionStore::save(store, u"qvk_three"_s)));
    QCOMPARE(awaitTask(SessionStore::load(store, SessionStore::Prompt::allowed)), QString());
}

// The fake's contract that later pipelines rely on: a repeated request_id is the same charge and task.
void ServiceSessionTest::fakeServiceChargesRequestOnce()
{
    logIn();
    // Submissions differ only in their request_id; the returned task id shows whether the fake
    // made a new task or recognised a repeat.
    auto submit = [this](const QString& requestId) {
        AppModel::ServiceRequest request = m_model->serviceRequest(u"/v1/generations"_s);
        request.method = "POST";
        request.setJsonBody(QJsonObject {{u"request_id"_s, requestId}, {u"title"_s, u"晚风"_s}, {u"prompt"_s, u""_s},
            {u"tags"_s, u""_s}, {u"negative_tags"_s, u""_s}, {u"vocal_gender"_s, u"auto"_s}, {u"mv"_s, u"chirp-hawk"_s},
            {u"model"_s, u"pelino_suno"_s}, {u"make_instrumental"_s, false}});
        m_model->addAuth(request);
        return awaitTask(m_model->sendRequest(request)).value(u"id"_s).toString();
    };
    const QString first = submit(u"r1"_s);
    QCOMPARE(submit(u"r1"_s), first);
    const QString second = submit(u"r1-retry-1"_s);
    QVERIFY(second != first);
    // Three submissions make two charges, because the second r1 is free. The 2 in the next line is
    // a different count: both submissions under exactly r1, without r1-retry-1. The balance falls
    // by 7 twice, from 42 to 28.
    QCOMPARE(m_service->charges(), 2);
    QCOMPARE(m_service->submissionsOf(u"r1"_s), 2);
    QCOMPARE(m_service->balance, 42 - 2 * 7);

    m_service->generations[first].status = u"completed"_s;
    m_service->generations[first].audioUrls = QStringList {u"a1"_s, u"a2"_s};
    AppModel::ServiceRequest status = m_model->serviceRequest(u"/v1/generations/"_s + first);
    m_model->addAuth(status);
    const QJsonObject answer = awaitTask(m_model->sendRequest(status));
    QCOMPARE(answer.value(u"status"_s).toString(), u"completed"_s);
    QCOMPARE(answer.value(u"audio_urls"_s).toArray().size(), 2);
    // The key has to be there with a null value: a missing key would give an undefined value, for
    // which isNull is false.
    QVERIFY(answer.value(u"error"_s).isNull());

    // One credit less than the music price of 7, so the submission is refused with 402.
    m_service->balance = 6;
    try {
        submit(u"r2"_s);
        QFAIL("a submission without enough credits succeeded");
    } catch (const APIRequestError& e) {
        QCOMPARE(e.status(), 402);
        QCOMPARE(e.message(), u"积分不足"_s);
    }
}

void ServiceSessionTest::staleVerificationChangesNothing_data()
{
    QTest::addColumn<bool>("newLogin"); // after the logout, before the old answer arrives
    QTest::addColumn<int>("oldAnswer"); // 401: the service's own answer for the revoked token

    QTest::newRow("401 after logout") << false << 401;
    QTest::newRow("balance after logout") << false << 200;
    QTest::newRow("401 after logout and a new login") << true << 401;
    QTest::newRow("balance after logout and a new login") << true << 200;
}

// A verification's answer belongs to the session it was sent for: an old token's 401 must not end the session
// that replaced it, nor delete it from the store, nor revoke it at the service.
void ServiceSessionTest::staleVerificationChangesNothing()
{
    QFETCH(bool, newLogin);
    QFETCH(int, oldAnswer);

    const QString oldToken = logIn();
    m_service->http().hold("GET", u"/v1/balance"_s);
    m_model->verifyLogin();
    // The price list has been answered by now and the balance request is under way. Logging out
    // before this point would test a verification that never sent it.
    QTRY_COMPARE(m_service->http().heldRequests(), 1);
    watchFinishedRequests();
    m_model->logout();
    QTRY_COMPARE(m_service->loggedOutTokens(), QStringList {oldToken});
    QString newToken;
    // The hold on the balance does not get in the way of this login, which takes its balance from
    // the login answer.
    if (newLogin)
        newToken = logInThroughForm();
    // The held request is answered by the rules in force when it is released. Without this
    // replacement the fake answers 401 by itself, because the logout has revoked the token. The 99
    // differs from the login's 42, so a late balance that was taken up would be visible.
    if (oldAnswer == 200)
        m_service->respondInstead("GET", u"/v1/balance"_s, FakeResponse::json(QJsonObject {{u"balance"_s, 99}}));

    m_service->http().release("GET", u"/v1/balance"_s);
    QTRY_VERIFY(m_finished.contains(u"/v1/balance"_s));
    QTRY_COMPARE(m_world->secrets->pendingJobs(), 0);

    QCOMPARE(m_model->isAuthenticated(), newLogin);
    QCOMPARE(m_model->apiKey(), newToken);
    QCOMPARE(m_model->balanceText(), newLogin ? u"可用积分：42"_s : u"尚未登录"_s);
    QCOMPARE(m_model->recordPollingStarted(), newLogin);
    QCOMPARE(m_service->loggedOutTokens(), QStringList {oldToken});
    // A second logout request would mean that the late 401 had ended a session once more.
    QCOMPARE(requestsTo(u"/v1/auth/logout"_s).size(), 1);
    if (newLogin) {
        QVERIFY(m_service->isValidToken(newToken));
        QCOMPARE(m_world->secrets->items.value(sessionItem), newToken.toUtf8());
    } else {
        QVERIFY(m_world->secrets->items.isEmpty());
    }
}

// A price list asked for by an old session's verification does not overwrite the prices of the session that
// replaced it.
void ServiceSessionTest::stalePricingKeepsNewPrices()
{
    logIn();
    m_service->http().hold("GET", u"/v1/workflow/pricing"_s);
    m_model->verifyLogin();
    QTRY_COMPARE(m_service->http().heldRequests(), 1);
    watchFinishedRequests();
    // Later requests for the price list are answered again, while the one already held stays held
    // until release. The new login needs this to get its prices.
    m_service->http().stopHolding("GET", u"/v1/workflow/pricing"_s);

    m_service->lyricPrice = 5;
    m_service->musicPrice = 6;
    const QString newToken = logInThroughForm(); // a second login replaces the session directly
    QCOMPARE(m_model->lyricPrice(), 5);
    QCOMPARE(m_model->musicPrice(), 6);

    // Set after the new login has read 5 and 6, so the released answer brings 8 and 9 and would be
    // noticed if the model took it.
    m_service->lyricPrice = 8;
    m_service->musicPrice = 9;
    m_service->balance = 99;
    m_service->http().release("GET", u"/v1/workflow/pricing"_s);
    // The two answers are the new login's price list and the old verification's late one.
    QTRY_COMPARE(m_finished.count(u"/v1/workflow/pricing"_s), 2);
    // The old verification asks no balance for a session gone meanwhile (the login's answer brought its own).
    QVERIFY(!QTest::qWaitFor([this] { return !requestsTo(u"/v1/balance"_s).isEmpty(); }, 200));
    QCOMPARE(m_model->lyricPrice(), 5);
    QCOMPARE(m_model->musicPrice(), 6);
    QCOMPARE(m_model->balanceText(), u"可用积分：42"_s);
    QCOMPARE(m_model->apiKey(), newToken);
    QVERIFY(m_model->recordPollingStarted());
}

// A verification whose login ends while the prices are asked for asks nothing more: no balance request goes out
// without a token, and none can end a later login.
void ServiceSessionTest::verificationOutlivedByLogoutAsksNoBalance()
{
    logIn();
    m_service->http().hold("GET", u"/v1/workflow/pricing"_s);
    m_model->verifyLogin();
    QTRY_COMPARE(m_service->http().heldRequests(), 1);
    watchFinishedRequests();
    m_model->logout();

    // The verification goes on from here with its session gone. It has to notice that before its
    // next step, the balance request.
    m_service->http().release("GET", u"/v1/workflow/pricing"_s);
    QTRY_VERIFY(m_finished.contains(u"/v1/workflow/pricing"_s));
    QVERIFY(!QTest::qWaitFor([this] { return !requestsTo(u"/v1/balance"_s).isEmpty(); }, 200));
    QCOMPARE(m_model->balanceText(), u"尚未登录"_s);
}

void ServiceSessionTest::loginOrRestoreOvertakenByLogout_data()
{
    QTest::addColumn<QString>("held"); // what is still under way when logout is pressed

    QTest::newRow("login answer") << u"login answer"_s;
    QTest::newRow("login's save to the store") << u"login save"_s;
    QTest::newRow("saved login's read from the store") << u"restore read"_s;
}

// A logout pressed while a login or restore is under way wins: the late outcome is not taken up, and the
// store ends empty, so nothing comes back at the next start.
void ServiceSessionTest::loginOrRestoreOvertakenByLogout()
{
    QFETCH(QString, held);

    // The launch restore has already been counted, so the waits below look for one call more than
    // this.
    const int callsBefore = m_world->secrets->calls;
    if (held == u"login answer"_s) {
        m_service->http().hold("POST", u"/v1/auth/login"_s);
        m_model->loginEmail = email;
        m_model->loginPassword = password;
        m_model->login();
        QTRY_COMPARE(m_service->http().heldRequests(), 1);
    } else if (held == u"login save"_s) {
        // The slow store leaves time for the logout to come in between. The save still has its
        // write ahead at that point, yet the store has to end up empty.
        m_world->secrets->delay = 200ms;
        m_model->loginEmail = email;
        m_model->loginPassword = password;
        m_model->login();
        QTRY_COMPARE(m_world->secrets->calls, callsBefore + 1); // the save's delete has begun
    } else {
        // The item is planted after the launch restore, so only the restore started below reads
        // it.
        m_world->secrets->items.insert(sessionItem, "qvk_saved");
        m_world->secrets->delay = 200ms;
        m_model->restoreSavedLogin();
        QTRY_COMPARE(m_world->secrets->calls, callsBefore + 1);
    }

    m_model->logout();
    if (held == u"login answer"_s) {
        // Can be called only now, because the HTTP client exists only once the login has sent its
        // request.
        watchFinishedRequests();
        m_service->http().release("POST", u"/v1/auth/login"_s);
        QTRY_VERIFY(m_finished.contains(u"/v1/auth/login"_s));
    }
    // The outcome is looked at only when the overtaken save or read and the logout's own delete
    // have run.
    QTRY_COMPARE(m_world->secrets->pendingJobs(), 0);

    QVERIFY(!m_model->isAuthenticated());
    QVERIFY(m_model->apiKey().isEmpty());
    QCOMPARE(m_model->balanceText(), u"尚未登录"_s);
    QVERIFY(m_world->secrets->items.isEmpty());
    QVERIFY(!m_model->recordPollingStarted());
    QVERIFY(requestsTo(u"/v1/balance"_s).isEmpty());
}

void ServiceSessionTest::transferFailuresAfterHeaders_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("message"); // empty: Qt's own text for the failure
    QTest::addColumn<int>("timeoutMs"); // 0: the request's own; a failure that is no time-out gets a roomy one

    QTest::newRow("stalls after the headers") << u"stall"_s << u"请求超时。"_s << 500;
    QTest::newRow("breaks off after the headers") << u"break"_s << QString() << 60000;
    QTest::newRow("larger than the cap") << u"large"_s << u"服务器返回的内容超过 4 MiB，已停止接收。"_s << 60000;
    QTest::newRow("announced larger than the cap")
        << u"announced"_s << u"服务器返回的内容超过 4 MiB，已停止接收。"_s << 60000;
    // A time-out of 0 must not mean waiting for ever: sendRequest has to fall back to a limit of
    // its own.
    QTest::newRow("request built without a time-out") << u"silent"_s << u"请求超时。"_s << 0;
}

// An answer that does not arrive whole is a failed transfer, never "接口返回格式异常".
void ServiceSessionTest::transferFailuresAfterHeaders()
{
    QFETCH(QString, answer);
    QFETCH(QString, message);
    QFETCH(int, timeoutMs);

    FakeResponse response = FakeResponse::json(QJsonObject {{u"balance"_s, 1}});
    if (answer == u"stall"_s || answer == u"break"_s) {
        // Announces 100 bytes and sends 11, so the answer stays incomplete. With hangUp the
        // connection then closes, otherwise it stays open and silent until the time-out.
        response.headers.append(qMakePair(QByteArray("Content-Length"), QByteArray("100")));
        response.body = R"({"balance":)";
        response.hangUp = answer == u"break"_s;
    } else if (answer == u"large"_s) {
        // The padding alone is 4 MiB and the JSON around it adds 22 bytes, so the body is just
        // over the cap though otherwise well formed.
        response.body = R"({"balance":1,"pad":")" + QByteArray(4 * 1024 * 1024, 'x') + R"("})";
    } else if (answer == u"announced"_s) {
        // Announces 400 MiB but sends 20 bytes, so the size in the header alone has to end the
        // transfer, long before the 60 s time-out.
        response.headers.append(qMakePair(QByteArray("Content-Length"), QByteArray::number(400 * 1024 * 1024)));
        response.body = R"({"balance":1,"pad":")";
    } else {
        m_service->http().hold("GET", u"/v1/probe"_s); // never answered
    }
    m_service->http().route("GET", u"/v1/probe"_s, response);

    // Built by hand and not through serviceRequest, so the time-out is exactly the row's value, 0
    // included.
    AppModel::ServiceRequest request;
    request.request = QNetworkRequest(m_model->serviceURL(u"/v1/probe"_s));
    request.timeout = std::chrono::milliseconds(timeoutMs);
    try {
        awaitTask(m_model->sendRequest(request));
        QFAIL("a broken answer was taken");
    } catch (const NetworkError& e) {
        QCOMPARE(e.isTimeout(), message == u"请求超时。"_s);
        // Qt words the broken connection itself, so only the presence of a text is checked.
        if (message.isEmpty())
            QVERIFY(!e.message().isEmpty());
        else
            QCOMPARE(e.message(), message);
    }
    // However a transfer fails, its connection has to be closed and not left open at the service.
    QTRY_COMPARE(m_service->http().openRequests(), 0);
}

// An unlock prompt nobody answers ends the login with its failure text instead of hanging it.
void ServiceSessionTest::unansweredSecretStoreEndsLogin()
{
    // The store would need 10 s per job but gives up after 100 ms, so what ends the login is the
    // job limit and not a late answer.
    m_world->secrets->delay = 10s;
    m_world->secrets->jobLimit = 100ms;
    m_model->loginEmail = email;
    m_model->loginPassword = password;
    m_model->login();
    QTRY_COMPARE(m_model->balanceText(), u"登录失败：登录会话无法保存到钥匙串"_s);
    QVERIFY(!m_model->isAuthenticated());

    try {
        awaitTask(m_world->secrets->read(u"com.quorvel.api"_s, u"desktop-login-session"_s));
        QFAIL("an unanswered read succeeded");
    } catch (const SecretStoreError& e) {
        // The limit of 100 ms is reported as 1 second.
        QCOMPARE(e.message(), u"系统钥匙串在 1 秒内没有响应（可能在等待解锁），已放弃本次操作"_s);
    }
    // A job that was given up no longer counts as pending, so it cannot hold up quitting.
    QCOMPARE(m_world->secrets->pendingJobs(), 0);
}

// Quitting waits for a logout's delete, within a limit.
void ServiceSessionTest::pendingSecretJobsFinishBeforeQuit()
{
    logIn();
    m_world->secrets->delay = 100ms;
    m_model->logout();
    // The delete is already registered when logout() returns. Otherwise a quit right after it
    // would find nothing to wait for and the token would stay in the store.
    QCOMPARE(m_world->secrets->pendingJobs(), 1);
    QVERIFY(awaitTask(m_world->secrets->finishPendingJobs(10s)));
    QVERIFY(m_world->secrets->items.isEmpty());

    logIn();
    // Now the delete takes far longer than the wait allows: finishPendingJobs returns false after
    // 100 ms and leaves the job pending.
    m_world->secrets->delay = 10s;
    m_model->logout();
    QVERIFY(!awaitTask(m_world->secrets->finishPendingJobs(100ms)));
    QCOMPARE(m_world->secrets->pendingJobs(), 1);
}

// Network replies and timers need an event loop but no display, so a QCoreApplication is enough.
QTEST_GUILESS_MAIN(ServiceSessionTest)
#include "service_session_test.moc"
