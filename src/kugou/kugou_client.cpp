/*
 * Talks to Kugou's web service: QR login, charts, chart songs and song search. A call loads the
 * stored session, builds its parameters, sends them through get() and picks the needed fields out
 * of the JSON object that comes back. Login calls sign with the login salt through loginParams(),
 * chart calls add the token and user id and sign with the gateway salt through rankParams(), and
 * search sends unsigned parameters. A confirmed checkQR() writes the login to the secret store,
 * which the chart and search calls need before they send anything.
 */
#include "kugou/kugou_client.h"

#include "kugou/kugou_json.h"
#include "platform/errors.h"
#include "platform/http.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QNetworkRequest>

using namespace Qt::StringLiterals;

namespace {

QString text(const char* latin1)
{
    return QString::fromLatin1(latin1);
}

QUrl address(const QString& host, const QString& path)
{
    return QUrl(host + path);
}

// Percent-encodes everything but the unreserved characters, so "+", "&" and "=" inside a value survive.
QString encodedQuery(const KugouParams& params)
{
    QStringList items;
    // For example, the value "a b&c" under "keyword" becomes "keyword=a%20b%26c". Signing happens
    // earlier, on the raw values, so encoding belongs here and not in the callers.
    for (auto it = params.cbegin(); it != params.cend(); ++it)
        items.append(QString::fromLatin1(QUrl::toPercentEncoding(it.key()) + '=' + QUrl::toPercentEncoding(*it)));
    return items.join(u'&');
}

QJsonObject objectOrEmpty(const QJsonValue& value)
{
    return value.isObject() ? value.toObject() : QJsonObject();
}

// Kugou can refuse a request inside a successful HTTP answer, so get() alone does not prove
// success. A missing or unreadable status counts as a refusal too.
void requireStatusOne(const QJsonObject& reply, const QString& failure)
{
    if (KugouJson::integer(reply.value(u"status"_s)) != 1)
        throw PelinoAppError(failure);
}

// A missing or wrongly shaped "data" or "info" gives an empty list, not an error; callers check
// the status first so that a refusal does not pass for an empty result.
QList<QJsonObject> infoList(const QJsonObject& reply)
{
    return KugouJson::objectList(objectOrEmpty(reply.value(u"data"_s)).value(u"info"_s)).value_or(QList<QJsonObject>());
}

// Returned unsigned, because callers still add parameters and the signature has to cover the final
// set.
KugouParams baseParams(const KugouSession& session, qint64 msecsSinceEpoch)
{
    return KugouParams {{u"appid"_s, text(KugouClient::appId)}, {u"clientver"_s, text(KugouClient::clientVersion)},
        {u"clienttime"_s, KugouClient::clientTime(msecsSinceEpoch)}, {u"dfid"_s, session.dfid}, {u"mid"_s, session.mid},
        {u"uuid"_s, u"-"_s}};
}

// On a shared key `extra` wins: createQR() relies on this to replace the base appid "1005" with
// "1001".
KugouParams merged(KugouParams base, const KugouParams& extra)
{
    for (auto it = extra.cbegin(); it != extra.cend(); ++it)
        base.insert(it.key(), *it);
    return base;
}

QString qrLoginPage(const KugouHosts& hosts)
{
    return u"https://"_s + hosts.mobileWeb + u"/apps/loginQRCode/html/index.html?appid=1005&"_s;
}

} // namespace

namespace KugouClient {

// Has to be the last step, since a parameter added or changed afterwards would not match the
// signature. The pieces are joined without a separator: {b: 2, a: 1} is hashed as salt + "a=1b=2"
// + salt. The input must not hold a "signature" yet, or the old one would be hashed as well.
KugouParams signedParams(KugouParams params, const QString& salt)
{
    QString pieces;
    for (auto it = params.cbegin(); it != params.cend(); ++it)
        pieces += it.key() + u'=' + *it;
    params.insert(u"signature"_s, md5(salt + pieces + salt));
    return params;
}

QString clientTime(qint64 msecsSinceEpoch)
{
    // Floor division: the fraction is dropped, also before 1970.
    qint64 seconds = msecsSinceEpoch / 1000;
    // Integer division rounds toward zero, so negative moments need one more step down: -1500
    // gives -1 with remainder -500, and becomes -2.
    if (msecsSinceEpoch % 1000 < 0)
        --seconds;
    return QString::number(seconds);
}

// The arguments are taken by value because the coroutine suspends during the transfer, when
// references to a caller's temporaries could dangle.
QCoro::Task<QJsonObject> get(
    KugouConnection connection, QUrl base, KugouParams params, std::optional<QByteArray> userAgent, CancelToken cancel)
{
    QUrl url = base;
    // The query is already percent-encoded, so it is set as it stands; decoded mode would encode
    // the "%" signs a second time.
    url.setQuery(encodedQuery(params), QUrl::StrictMode);
    QNetworkRequest request(url);
    if (userAgent)
        request.setRawHeader("User-Agent", *userAgent);
    HttpOptions options;
    options.timeout = connection.timeout;
    options.maxBytes = jsonAnswerLimit; // a huge answer is refused before it fills memory
    const HttpResponse response = co_await sendHttp(connection.network, request, "GET", QByteArray(), options, cancel);
    // Checked before the general transfer failure, so that an oversized answer keeps its own error
    // and is not reported with the advice to check the network.
    if (response.tooLarge)
        throw NetworkError::from(response);
    if (response.transferFailed()) {
        // Qt's own text only names the failure; say whom it concerns and what to do.
        const NetworkError failure = NetworkError::from(response);
        QString reason = failure.message().trimmed();
        // The reason is placed in the middle of a sentence, so its closing full stops, Chinese or
        // Latin, are removed.
        while (reason.endsWith(u'。') || reason.endsWith(u'.'))
            reason.chop(1);
        throw NetworkError(failure.code(), u"无法连接酷狗：%1，请检查网络后重试"_s.arg(reason));
    }
    if (response.status < 200 || response.status > 299)
        throw PelinoAppError(u"酷狗服务暂时不可用"_s);
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(response.body, &error);
    if (error.error != QJsonParseError::NoError)
        throw DecodingError(error.errorString());
    // An array is valid JSON and passes the parser check above, so it has to be turned away
    // separately.
    if (!document.isObject())
        throw PelinoAppError(u"酷狗服务暂时不可用"_s);
    co_return document.object();
}

// The time is passed in instead of read here, so the same arguments give the same signature.
KugouParams loginParams(
    const KugouSession& session, const KugouParams& extra, const QString& salt, qint64 msecsSinceEpoch)
{
    return signedParams(merged(baseParams(session, msecsSinceEpoch), extra), salt);
}

QCoro::Task<KugouParams> rankParams(KugouConnection connection, KugouParams extra)
{
    const KugouSession session = co_await device(connection.secrets);
    if (!session.isLoggedIn())
        throw PelinoAppError(u"请先在软件内登录酷狗"_s);
    KugouParams params = baseParams(session, QDateTime::currentMSecsSinceEpoch());
    // The login is added before merging and signing, so the signature covers the token and user
    // id.
    params.insert(u"token"_s, session.token);
    params.insert(u"userid"_s, session.userID);
    co_return signedParams(merged(std::move(params), extra), connection.hosts.gatewaySalt);
}

QCoro::Task<KugouQRCode> createQR(KugouConnection connection, CancelToken cancel)
{
    const KugouSession session = co_await device(connection.secrets);
    const KugouParams extra {{u"appid"_s, u"1001"_s}, {u"type"_s, u"1"_s}, {u"plat"_s, u"4"_s},
        {u"srcappid"_s, u"2919"_s}, {u"qrcode_txt"_s, qrLoginPage(connection.hosts)}};
    const KugouParams params
        = loginParams(session, extra, connection.hosts.loginSalt, QDateTime::currentMSecsSinceEpoch());
    const QUrl url = address(connection.hosts.login, u"/v2/qrcode"_s);
    const QJsonObject reply = co_await get(connection, url, params, QByteArray(loginUserAgent), cancel);

    const QJsonValue data = reply.value(u"data"_s);
    const QJsonValue code = data.toObject().value(u"qrcode"_s);
    const QJsonValue picture = data.toObject().value(u"qrcode_img"_s);
    QImage image;
    if (data.isObject() && code.isString() && picture.isString()) {
        // "data:image/png;base64,<Base64>": the part after the last comma.
        const QStringList pieces = picture.toString().split(u',', Qt::SkipEmptyParts);
        // An empty picture string splits into no pieces, and last() must not be called on an empty
        // list. Text without a comma is tried whole as Base64.
        if (const auto bytes = KugouJson::strictBase64(pieces.isEmpty() ? QByteArray() : pieces.last().toUtf8()))
            image = QImage::fromData(*bytes);
    }
    // A missing field, bad Base64 and undecodable image data all leave the image null and end in
    // this one error.
    if (image.isNull())
        throw PelinoAppError(u"酷狗没有返回可用的登录二维码"_s);
    co_return KugouQRCode {code.toString(), std::move(image)};
}

QCoro::Task<KugouQRState> checkQR(KugouConnection connection, QString code, CancelToken cancel)
{
    // Not const: a confirmed login is filled into this loaded session, so its device values are
    // saved along with the new token.
    KugouSession session = co_await device(connection.secrets);
    const KugouParams extra {{u"appid"_s, text(appId)}, {u"plat"_s, u"4"_s}, {u"srcappid"_s, u"2919"_s},
        {u"qrcode"_s, code}, {u"dev"_s, session.dev}};
    const KugouParams params
        = loginParams(session, extra, connection.hosts.loginSalt, QDateTime::currentMSecsSinceEpoch());
    const QUrl url = address(connection.hosts.login, u"/v2/get_userinfo_qrcode"_s);
    const QJsonObject reply = co_await get(connection, url, params, QByteArray(loginUserAgent), cancel);

    const QJsonObject data = objectOrEmpty(reply.value(u"data"_s));
    // A missing or unreadable status becomes -1 and falls to the default branch, so the code is
    // reported as expired.
    switch (KugouJson::integer(data.value(u"status"_s)).value_or(-1)) {
    case 4: {
        const QJsonValue token = data.value(u"token"_s);
        session.token = token.isString() ? token.toString() : QString();
        session.userID = KugouJson::text(data.value(u"userid"_s)).value_or(QString());
        const QJsonValue nickname = data.value(u"nickname"_s);
        session.nickname = nickname.isString() ? nickname.toString() : u"酷狗用户"_s;
        // Tested before saving, so an incomplete answer cannot overwrite the stored session.
        if (!session.isLoggedIn())
            throw PelinoAppError(u"酷狗扫码成功，但没有返回账号凭据"_s);
        co_await KugouSessionStore::save(connection.secrets, session);
        co_return KugouQRState::Confirmed;
    }
    case 1:
        co_return KugouQRState::Waiting;
    case 2:
        co_return KugouQRState::Scanned;
    default:
        co_return KugouQRState::Expired;
    }
}

QCoro::Task<QList<QJsonObject>> ranks(KugouConnection connection, CancelToken cancel)
{
    const KugouParams extra {{u"plat"_s, u"2"_s}, {u"withsong"_s, u"1"_s}, {u"parentid"_s, u"0"_s}};
    const KugouParams params = co_await rankParams(connection, extra);
    const QUrl url = address(connection.hosts.gateway, u"/ocean/v6/rank/list"_s);
    const QJsonObject reply = co_await get(connection, url, params, QByteArray(rankUserAgent), cancel);
    requireStatusOne(reply, u"酷狗榜单暂时不可用"_s);
    co_return infoList(reply);
}

QCoro::Task<KugouRankPage> rankSongs(KugouConnection connection, qint64 rankId, qint64 page, CancelToken cancel)
{
    const KugouParams extra {{u"rankid"_s, QString::number(rankId)}, {u"page"_s, QString::number(page)},
        {u"pagesize"_s, QString::number(rankPageSize)}};
    const KugouParams params = co_await rankParams(connection, extra);
    const QUrl url = address(connection.hosts.gateway, u"/ocean/v6/rank/song"_s);
    const QJsonObject reply = co_await get(connection, url, params, QByteArray(rankUserAgent), cancel);
    requireStatusOne(reply, u"酷狗榜单歌曲暂时不可用"_s);
    const QJsonObject data = objectOrEmpty(reply.value(u"data"_s));
    KugouRankPage result;
    result.songs = KugouJson::objectList(data.value(u"info"_s)).value_or(QList<QJsonObject>());
    // Without a usable total, the number of songs on this page stands in: 100 songs received give
    // a total of 100, even if further pages exist.
    result.total = KugouJson::integer(data.value(u"total"_s)).value_or(result.songs.size());
    co_return result;
}

QCoro::Task<QList<QJsonObject>> search(KugouConnection connection, QString keyword, CancelToken cancel)
{
    // A login is required, but the search itself is plain HTTP: only the text travels.
    const KugouSession session = co_await device(connection.secrets);
    // Only the token is tested, while rankParams() asks for a full login; neither token nor user
    // id is sent here.
    if (session.token.isEmpty())
        throw PelinoAppError(u"请先在软件内登录酷狗"_s);
    const KugouParams params {{u"format"_s, u"json"_s}, {u"keyword"_s, keyword}, {u"page"_s, u"1"_s},
        {u"pagesize"_s, u"30"_s}, {u"showtype"_s, u"1"_s}};
    const QUrl url = address(connection.hosts.search, u"/api/v3/search/song"_s);
    const QJsonObject reply = co_await get(connection, url, params, std::nullopt, cancel);
    requireStatusOne(reply, u"酷狗搜索暂时不可用"_s);
    co_return infoList(reply);
}

} // namespace KugouClient
