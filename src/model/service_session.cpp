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
        co_await sendHttp(network, request, "POST", {}, HttpOptions {.timeout = timeout});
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
    const HttpResponse response = co_await sendHttp(
        network(), request.request, request.method, request.body, HttpOptions {.timeout = request.timeout}, cancel);
    if (!response.answered() && response.error != QNetworkReply::NoError)
        throw NetworkError::from(response);

    const QJsonDocument document = QJsonDocument::fromJson(response.body);
    const QJsonObject object = document.isObject() ? document.object() : QJsonObject();
    if (response.status >= 200 && response.status <= 299) {
        if (object.isEmpty())
            throw PelinoAppError(u"接口返回格式异常"_s);
        co_return object;
    }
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
    runLogin(email, password);
}

QCoro::Task<void> AppModel::runLogin(QString email, QString password)
{
    try {
        ServiceRequest request = serviceRequest(u"/v1/auth/login"_s);
        request.method = "POST";
        request.setJsonBody(QJsonObject {{u"email"_s, email}, {u"password"_s, password}});
        QJsonObject answer;
        try {
            answer = co_await sendRequest(std::move(request));
        } catch (const StudioError& e) {
            balanceText = loginFailed + e.message();
            co_return;
        }

        const QJsonValue tokenValue = answer.value(u"access_token");
        const QString token = tokenValue.toString();
        // The prefix is tested first: a token the service did not issue is never stored.
        bool saved = false;
        if (tokenValue.isString() && token.startsWith(QLatin1String(AppEnvironment::tokenPrefix))) {
            const QPointer<AppModel> alive(this);
            saved = co_await SessionStore::save(m_env.secrets, token);
            if (!alive)
                co_return;
        }
        if (!saved) {
            balanceText = loginFailed + u"登录会话无法保存到钥匙串"_s;
            co_return;
        }

        apiKey = token;
        isAuthenticated = true;
        m_shouldRestoreSession = false;
        loginEmail = email;
        loginPassword = QString();
        m_env.defaults->setString(u"loginEmail"_s, email);
        balanceText = balancePrefix + QString::number(integerIn(answer, u"balance").value_or(0));
        co_await refreshCreativePricing();
        startRecordPolling();
    } catch (const std::exception& e) {
        balanceText = loginFailed + QString::fromUtf8(e.what());
    }
}

void AppModel::verifyLogin()
{
    if (!isAuthenticated())
        return;
    runVerification();
}

QCoro::Task<void> AppModel::runVerification()
{
    try {
        const qint64 balance = co_await fetchBalance();
        balanceText = balancePrefix + QString::number(balance);
        startRecordPolling();
    } catch (const APIRequestError& e) {
        if (e.status() == 401) {
            logout();
            balanceText = u"登录已失效，请重新登录"_s;
        } else {
            balanceText = verificationKept;
        }
    } catch (const std::exception&) {
        balanceText = verificationKept;
    }
}

void AppModel::restoreSavedLogin()
{
    if (isAuthenticated())
        return;
    balanceText = u"正在读取系统钥匙串中的已保存登录…"_s;
    runSavedLoginRestore();
}

QCoro::Task<void> AppModel::runSavedLoginRestore()
{
    try {
        const QPointer<AppModel> alive(this);
        const QString token = co_await SessionStore::load(m_env.secrets);
        if (!alive || isAuthenticated())
            co_return; // a login finished meanwhile and wins
        if (token.isEmpty()) {
            balanceText = u"没有可读取的已保存登录，请登录或允许系统钥匙串访问"_s;
            co_return;
        }
        apiKey = token;
        isAuthenticated = true;
        m_shouldRestoreSession = false;
        co_await runVerification();
    } catch (const std::exception&) {
        balanceText = u"没有可读取的已保存登录，请登录或允许系统钥匙串访问"_s;
    }
}

void AppModel::logout()
{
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
        sendLogoutRequest(network(), serviceURL(u"/v1/auth/logout"_s), oldToken, m_env.timing.serviceRequest);
}

QCoro::Task<qint64> AppModel::fetchBalance()
{
    co_await refreshCreativePricing();
    ServiceRequest request = serviceRequest(u"/v1/balance"_s);
    addAuth(request);
    const QJsonObject answer = co_await sendRequest(std::move(request));
    if (const std::optional<qint64> balance = integerIn(answer, u"balance"))
        co_return *balance;
    throw PelinoAppError(u"积分数据异常"_s);
}

QCoro::Task<void> AppModel::refreshCreativePricing()
{
    ServiceRequest request = serviceRequest(u"/v1/workflow/pricing"_s);
    request.timeout = m_env.timing.pricingRequest;
    addAuth(request);
    QJsonObject answer;
    try {
        answer = co_await sendRequest(std::move(request));
    } catch (const std::exception&) {
        co_return; // the old prices stay; the price list is only a hint for the views
    }
    if (const std::optional<qint64> price = integerIn(answer, u"price_per_lyric"))
        lyricPrice = *price;
    if (const std::optional<qint64> price = integerIn(answer, u"price_per_generation"))
        musicPrice = *price;
    creativePricingLoaded = true;
}
