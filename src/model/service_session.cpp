#include "model/app_model.h"

#include "model/session_store.h"
#include "platform/errors.h"
#include "platform/http.h"
#include "platform/user_defaults.h"
#include "records/json_fields.h"

#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QPointer>

using namespace Qt::StringLiterals;

namespace {

const QString loginFailed = u"登录失败："_s;
const QString balancePrefix = u"可用积分："_s;
const QString verificationKept = u"积分暂时无法刷新，登录会话已保留"_s;

//! The value under `key` when it is a whole number; anything else (missing, null, text, 3.5) is absent.
std::optional<qint64> integerIn(const QJsonObject& json, QStringView key)
{
    try {
        return Json::optionalInt(json, key);
    } catch (const DecodingError&) {
        return std::nullopt;
    }
}

//! "Bearer " + token. A line break or other control character cannot travel inside a header (it would end
//! the header early and let the rest pass as headers of its own), so such characters are left out.
QByteArray bearer(const QString& token)
{
    QByteArray value = "Bearer " + token.toUtf8();
    value.removeIf([](char c) { return (c >= 0 && c < 0x20) || c == 0x7f; });
    return value;
}

//! Tells the service that the token is no longer used; the local session is already gone, so the answer
//! and any failure change nothing.
QCoro::Task<void> sendLogoutRequest(
    QNetworkAccessManager* network, QUrl url, QString token, std::chrono::milliseconds timeout)
{
    try {
        QNetworkRequest request(url);
        request.setRawHeader("Authorization", bearer(token));
        // Named first: g++ 12 mishandles braced temporaries inside a co_await expression.
        const HttpOptions options {.timeout = timeout};
        const QByteArray noBody;
        co_await sendHttp(network, request, "POST", noBody, options);
    } catch (const std::exception&) {
        // Nothing to report: logout has finished locally and never shows a message for this request.
    }
}

} // namespace

void AppModel::ServiceRequest::setJsonBody(const QJsonObject& json)
{
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    body = QJsonDocument(json).toJson(QJsonDocument::Compact);
}

QUrl AppModel::serviceURL(const QString& path) const
{
    QString origin = m_env.serviceOrigin.toString(QUrl::FullyEncoded);
    if (origin.endsWith(u'/'))
        origin.chop(1);
    return QUrl(origin + path);
}

AppModel::ServiceRequest AppModel::serviceRequest(const QString& path) const
{
    ServiceRequest r;
    r.request = QNetworkRequest(serviceURL(path));
    r.timeout = m_env.timing.serviceRequest;
    return r;
}

void AppModel::addAuth(ServiceRequest& request) const
{
    request.request.setRawHeader("Accept", "application/json");
    request.request.setRawHeader("Authorization", bearer(apiKey().trimmed()));
    // The token's own session, not the one current when the answer comes: an old token's 401 ends nothing newer.
    request.session = m_sessionEpoch;
}

QNetworkAccessManager* AppModel::network()
{
    if (!m_network)
        m_network = new QNetworkAccessManager(this);
    return m_network;
}

QCoro::Task<QJsonObject> AppModel::sendRequest(ServiceRequest request, CancelToken cancel)
{
    // Redirects stay within the origin (sendHttp's default): the token and the password go nowhere else.
    const HttpOptions options {
        .timeout = request.timeout.count() > 0 ? request.timeout : m_env.timing.serviceRequest,
        .maxBytes = jsonAnswerLimit, // small JSON objects: anything larger is refused before it fills memory
    };
    const HttpResponse response
        = co_await sendHttp(network(), request.request, request.method, request.body, options, cancel);
    // An answer cut short after its headers is a failed transfer, not a malformed answer.
    if (response.transferFailed())
        throw NetworkError::from(response);

    const QJsonDocument document = QJsonDocument::fromJson(response.body);
    const QJsonObject object = document.isObject() ? document.object() : QJsonObject();
    if (response.status >= 200 && response.status <= 299) {
        if (object.isEmpty())
            throw PelinoAppError(u"接口返回格式异常"_s);
        co_return object;
    }
    // The one place a refused token ends its session: the login form shows whatever request was refused, and
    // the caller still gets the error as before.
    if (response.status == 401 && request.session)
        expireSession(*request.session);
    const QJsonValue detail = object.value(u"detail");
    throw APIRequestError(response.status, detail.isString() ? detail.toString() : u"HTTP 请求失败"_s);
}

void AppModel::login()
{
    const QString email = loginEmail().trimmed();
    const QString password = loginPassword();
    if (email.isEmpty() || password.isEmpty()) {
        balanceText = u"请输入网站账号和密码"_s;
        return;
    }
    detach(runLogin(email, password), u"登录"_s);
}

QCoro::Task<void> AppModel::runLogin(QString email, QString password)
{
    const QPointer<AppModel> alive(this);
    // A logout after the request was sent is the operator's later word: the answer then changes nothing.
    const quint64 logoutsBefore = m_logouts;
    try {
        ServiceRequest request = serviceRequest(u"/v1/auth/login"_s);
        request.method = "POST";
        request.setJsonBody(QJsonObject {{u"email"_s, email}, {u"password"_s, password}});
        QJsonObject answer;
        try {
            answer = co_await sendRequest(std::move(request));
        } catch (const StudioError& e) {
            if (alive && m_logouts == logoutsBefore)
                balanceText = loginFailed + e.message();
            co_return;
        }
        if (!alive || m_logouts != logoutsBefore)
            co_return;

        const QJsonValue tokenValue = answer.value(u"access_token");
        const QString token = tokenValue.toString();
        // The prefix is tested first: a token the service did not issue is never stored.
        bool saved = false;
        if (tokenValue.isString() && token.startsWith(QLatin1String(AppEnvironment::tokenPrefix))) {
            saved = co_await SessionStore::save(m_env.secrets, token);
            if (!alive)
                co_return;
        }
        // A logout meanwhile queued its delete behind this save, so the store ends empty as it should.
        if (!alive || m_logouts != logoutsBefore)
            co_return;
        if (!saved) {
            balanceText = loginFailed + u"登录会话无法保存到钥匙串"_s;
            co_return;
        }

        const quint64 session = adoptSession(token);
        m_shouldRestoreSession = false;
        loginEmail = email;
        loginPassword = QString();
        m_env.defaults->setString(u"loginEmail"_s, email);
        balanceText = balancePrefix + QString::number(integerIn(answer, u"balance").value_or(0));
        co_await refreshCreativePricing();
        if (alive && m_sessionEpoch == session) {
            startRecordPolling();
            resumeCreativeBatchPositions();
        }
    } catch (const std::exception& e) {
        if (alive && m_logouts == logoutsBefore)
            balanceText = loginFailed + QString::fromUtf8(e.what());
    }
}

void AppModel::verifyLogin()
{
    if (!isAuthenticated())
        return;
    detach(runVerification(), u"验证登录"_s);
}

QCoro::Task<void> AppModel::runVerification()
{
    const QPointer<AppModel> alive(this);
    // The answer belongs to the session it was asked for; after a logout or another login it is dropped.
    const quint64 session = m_sessionEpoch;
    try {
        const qint64 balance = co_await fetchBalance();
        if (!alive || m_sessionEpoch != session)
            co_return;
        balanceText = balancePrefix + QString::number(balance);
        startRecordPolling();
        resumeCreativeBatchPositions();
    } catch (const std::exception&) {
        // A 401 has already ended the session (sendRequest), so only other failures reach the text here.
        if (alive && m_sessionEpoch == session)
            balanceText = verificationKept;
    }
}

void AppModel::restoreSavedLogin()
{
    if (isAuthenticated())
        return;
    balanceText = u"正在读取系统钥匙串中的已保存登录…"_s;
    detach(runSavedLoginRestore(), u"读取已保存登录"_s);
}

QCoro::Task<void> AppModel::runSavedLoginRestore()
{
    const QPointer<AppModel> alive(this);
    const quint64 logoutsBefore = m_logouts;
    try {
        const QString token = co_await SessionStore::load(m_env.secrets, SessionStore::Prompt::allowed);
        // A login finished meanwhile and wins; a logout meanwhile means the operator no longer wants it.
        if (!alive || isAuthenticated() || m_logouts != logoutsBefore)
            co_return;
        if (token.isEmpty()) {
            balanceText = u"没有可读取的已保存登录，请登录或允许系统钥匙串访问"_s;
            co_return;
        }
        adoptSession(token);
        m_shouldRestoreSession = false;
        co_await runVerification();
    } catch (const std::exception&) {
        if (alive && !isAuthenticated() && m_logouts == logoutsBefore)
            balanceText = u"没有可读取的已保存登录，请登录或允许系统钥匙串访问"_s;
    }
}

quint64 AppModel::adoptSession(const QString& token)
{
    ++m_sessionEpoch;
    apiKey = token;
    isAuthenticated = true;
    return m_sessionEpoch;
}

void AppModel::expireSession(quint64 session)
{
    // An old token's refusal never ends the session that replaced it.
    if (session != m_sessionEpoch || !isAuthenticated())
        return;
    logout();
    m_refusedSession = session;
    balanceText = SessionText::loginExpired;
}

void AppModel::logout()
{
    ++m_sessionEpoch;
    ++m_logouts;
    m_shouldRestoreSession = false;
    const QString oldToken = apiKey();
    apiKey = QString();

    inspirations = QList<Inspiration>();
    selectedInspirationIDs = QSet<QString>();
    selectedInspirationItems = QList<Inspiration>();
    inspirationTotal = 0;
    inspirationPage = 1;
    inspirationPages = 1;

    isAuthenticated = false;
    balanceText = u"尚未登录"_s;
    SessionStore::save(m_env.secrets, QString());
    if (!oldToken.isEmpty())
        detach(sendLogoutRequest(network(), serviceURL(u"/v1/auth/logout"_s), oldToken, m_env.timing.serviceRequest),
            u"退出登录请求"_s);
}

QCoro::Task<qint64> AppModel::fetchBalance()
{
    const QPointer<AppModel> alive(this);
    const quint64 session = m_sessionEpoch;
    co_await refreshCreativePricing();
    if (!alive)
        throw CancelledError();
    // The login ended while the prices were asked for: its balance is asked for no more, and never without a token.
    if (m_sessionEpoch != session)
        throw APIRequestError(401, SessionText::loginExpired);
    ServiceRequest request = serviceRequest(u"/v1/balance"_s);
    addAuth(request);
    const QJsonObject answer = co_await sendRequest(std::move(request));
    if (const std::optional<qint64> balance = integerIn(answer, u"balance"))
        co_return *balance;
    throw PelinoAppError(u"积分数据异常"_s);
}

QCoro::Task<void> AppModel::refreshCreativePricing()
{
    const QPointer<AppModel> alive(this);
    const quint64 session = m_sessionEpoch;
    ServiceRequest request = serviceRequest(u"/v1/workflow/pricing"_s);
    request.timeout = m_env.timing.pricingRequest;
    addAuth(request);
    QJsonObject answer;
    try {
        answer = co_await sendRequest(std::move(request));
    } catch (const std::exception&) {
        co_return; // the old prices stay (a 401 has ended the session meanwhile); the list is only a hint
    }
    if (!alive || m_sessionEpoch != session)
        co_return; // another session's prices
    if (const std::optional<qint64> price = integerIn(answer, u"price_per_lyric"))
        lyricPrice = *price;
    if (const std::optional<qint64> price = integerIn(answer, u"price_per_generation"))
        musicPrice = *price;
    creativePricingLoaded = true;
}
