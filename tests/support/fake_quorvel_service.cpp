/*
 * Answers login, logout, balance and pricing requests, and holds the path shared by the routes
 * registered through serve() and servePrefix(). Their wrappers hand each request to answer(),
 * which prefers a scripted replacement, then checks the token, then runs the handler, and finally
 * applies a configured delay. Login adds tokens to m_validTokens, the check reads that set and
 * logout removes from it. Replacements and delays are looked up per request, so they can change
 * while the server runs.
 */
#include "fake_quorvel_service.h"

#include <QUuid>

#include <utility>

using namespace Qt::StringLiterals;

namespace {
QString keyOf(const QByteArray& method, const QString& path)
{
    return QString::fromLatin1(method) + u' ' + path;
}

FakeResponse detail(const QString& text, int status)
{
    return FakeResponse::json(QJsonObject {{u"detail"_s, text}}, status);
}

// Here "detail" is a list of objects, while detail() sends plain text, so a client meets both
// shapes.
FakeResponse missingField(const QString& field)
{
    const QJsonObject item {{u"loc"_s, QJsonArray {u"body"_s, field}}, {u"msg"_s, u"field required"_s}};
    return FakeResponse::json(QJsonObject {{u"detail"_s, QJsonArray {item}}}, 422);
}
} // namespace

FakeQuorvelService::FakeQuorvelService()
{
    serve("POST", u"/v1/auth/login"_s, [this](const FakeRequest& r) { return login(r); });
    serve("POST", u"/v1/auth/logout"_s, [this](const FakeRequest& r) { return logout(r); });
    // The balance is read when a request arrives, so a test may change it after construction.
    serve("GET", u"/v1/balance"_s, [this](const FakeRequest&) {
        return FakeResponse::json(QJsonObject {{u"balance"_s, balance}});
    });
    serve("GET", u"/v1/workflow/pricing"_s, [this](const FakeRequest&) {
        return FakeResponse::json(
            QJsonObject {{u"price_per_lyric"_s, lyricPrice}, {u"price_per_generation"_s, musicPrice}});
    });
    serve("POST", u"/v1/generations"_s, [this](const FakeRequest& r) { return submitGeneration(r); });
    servePrefix("GET", u"/v1/generations/"_s, [this](const FakeRequest& r) { return generationStatus(r); });
    serveWriting();
    serveThemeOrders();
}

bool FakeQuorvelService::listen()
{
    return m_http.listen();
}

void FakeQuorvelService::serve(const QByteArray& method, const QString& path, Handler handler)
{
    // Login has no token yet, and logout must reach its handler even with an unknown one to record
    // it, so both skip the check.
    const bool open = path.startsWith(u"/v1/auth/"_s);
    m_http.route(method, path,
        [this, method, path, open, handler](const FakeRequest& r) { return answer(method, path, open, handler, r); });
}

// The prefix itself becomes the key: a replacement or delay for generation status is set on
// "/v1/generations/", not on a path with an id.
void FakeQuorvelService::servePrefix(const QByteArray& method, const QString& prefix, Handler handler)
{
    m_http.routePrefix(method, prefix,
        [this, method, prefix, handler](const FakeRequest& r) { return answer(method, prefix, false, handler, r); });
}

FakeResponse FakeQuorvelService::answer(
    const QByteArray& method, const QString& path, bool open, const Handler& handler, const FakeRequest& request) const
{
    const QString key = keyOf(method, path);
    // A replaced answer skips the endpoint entirely: no token is issued, nothing is charged.
    FakeResponse response = m_instead.contains(key) ? m_instead.value(key)
        : !open && !authorised(request)             ? detail(u"登录已失效"_s, 401)
                                                    : handler(request);
    // A configured delay overrides the response's own, also on a replacement or a 401.
    if (m_delays.contains(key))
        response.delay = m_delays.value(key);
    return response;
}

bool FakeQuorvelService::authorised(const FakeRequest& request) const
{
    const QByteArray header = request.header("authorization");
    // "Bearer " is seven characters long, so mid(7) leaves the bare token.
    return header.startsWith("Bearer ") && m_validTokens.contains(QString::fromUtf8(header.mid(7)));
}

void FakeQuorvelService::addAccount(const QString& email, const QString& password)
{
    m_accounts.insert(email, password);
}

QString FakeQuorvelService::issueToken()
{
    // Id128 gives 32 hex digits without braces or dashes, so a token is 36 characters long.
    const QString token = u"qvk_"_s + QUuid::createUuid().toString(QUuid::Id128);
    m_validTokens.insert(token);
    return token;
}

void FakeQuorvelService::respondInstead(const QByteArray& method, const QString& path, FakeResponse response)
{
    m_instead.insert(keyOf(method, path), std::move(response));
}

void FakeQuorvelService::restore(const QByteArray& method, const QString& path)
{
    m_instead.remove(keyOf(method, path));
}

void FakeQuorvelService::setDelay(const QByteArray& method, const QString& path, std::chrono::milliseconds delay)
{
    if (delay.count() > 0)
        m_delays.insert(keyOf(method, path), delay);
    else
        m_delays.remove(keyOf(method, path));
}

FakeResponse FakeQuorvelService::login(const FakeRequest& request)
{
    const QJsonObject body = request.json();
    for (const QString& field : {u"email"_s, u"password"_s}) {
        // Fields are checked in order, so a body lacking both reports only "email". An empty
        // string passes here and is judged as a credential below.
        if (!body.value(field).isString())
            return missingField(field);
    }
    const QString email = body.value(u"email"_s).toString();
    // value() returns an empty string for an unknown e-mail, which would match an empty password
    // without the contains() test.
    if (!m_accounts.contains(email) || m_accounts.value(email) != body.value(u"password"_s).toString())
        return detail(u"账号或密码错误"_s, 401);
    QString token;
    if (nextAccessToken) {
        // The exchange clears the scripted token, so it serves one login. A refused login returns
        // earlier and leaves it in place.
        token = *std::exchange(nextAccessToken, std::nullopt);
        if (token.startsWith(u"qvk_"_s))
            m_validTokens.insert(token);
    } else {
        token = issueToken();
    }
    return FakeResponse::json(QJsonObject {{u"access_token"_s, token}, {u"balance"_s, balance}});
}

FakeResponse FakeQuorvelService::logout(const FakeRequest& request)
{
    const QByteArray header = request.header("authorization");
    if (header.startsWith("Bearer ")) {
        const QString token = QString::fromUtf8(header.mid(7));
        // Recorded whether or not the token was valid, and again on each repeat.
        m_loggedOut.append(token);
        m_validTokens.remove(token);
    }
    return FakeResponse::json(QJsonObject {{u"ok"_s, true}});
}
