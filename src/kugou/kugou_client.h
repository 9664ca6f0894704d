#pragma once

#include "kugou/kugou_session.h"
#include "model/app_environment.h"
#include "platform/cancel_token.h"

#include <QByteArray>
#include <QImage>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class SecretStore;

//! Query parameters of one Kugou request, kept in key order (the order the signature is computed in).
using KugouParams = QMap<QString, QString>;

//! What every Kugou call runs with: the HTTP client, the store holding the session, hosts and salts.
struct KugouConnection
{
    QNetworkAccessManager* network = nullptr; //!< borrowed; outlives every call
    std::shared_ptr<SecretStore> secrets;
    KugouHosts hosts;
    std::chrono::milliseconds timeout {std::chrono::seconds(20)};
};

//! A login QR code: the code to check and its picture.
struct KugouQRCode
{
    QString code;
    QImage image;
};

//! What a check of a login QR code answers.
enum class KugouQRState { Confirmed, Waiting, Scanned, Expired };

//! One page of a chart: Kugou's song objects and the chart's total.
struct KugouRankPage
{
    QList<QJsonObject> songs;
    qint64 total = 0;
};

namespace KugouClient {

inline constexpr const char* appId = "1005";
inline constexpr const char* clientVersion = "20489";
//! The client strings of the login and of the chart requests.
inline constexpr const char* loginUserAgent = "Android15-1070-11083-46-0-DiscoveryDRADProtocol-wifi";
inline constexpr const char* rankUserAgent = "Android15-1070-20489-46-0-DiscoveryDRADProtocol-wifi";
inline constexpr int rankPageSize = 100;

//! The parameters with "signature" = md5(salt + key=value pieces in key order + salt), values as they are.
//! (`signed` itself is a C++ keyword.)
KugouParams signedParams(KugouParams params, const QString& salt);
//! Whole Unix seconds of a moment in milliseconds, the fraction dropped.
QString clientTime(qint64 msecsSinceEpoch);
//! One GET with the parameters as query items; returns the answer's JSON object. Throws NetworkError when no
//! whole answer arrived (one past jsonAnswerLimit is stopped there), CancelledError once `cancel` fired,
//! PelinoAppError "酷狗服务暂时不可用" for a status outside 200–299 or a top-level array, and DecodingError
//! with the parser's text for a body that is no JSON object.
//! The address and its signed query are never logged.
QCoro::Task<QJsonObject> get(KugouConnection connection, QUrl base, KugouParams params,
    std::optional<QByteArray> userAgent, CancelToken cancel = {});
//! The base set of the QR-login host with `extra` on top, signed with the login salt.
KugouParams loginParams(
    const KugouSession& session, const KugouParams& extra, const QString& salt, qint64 msecsSinceEpoch);
//! The base set of the gateway with the stored login and `extra` on top, signed with the gateway salt.
//! Throws as device() does, or PelinoAppError "请先在软件内登录酷狗" without a token or a user id.
QCoro::Task<KugouParams> rankParams(KugouConnection connection, KugouParams extra);

//! A new login QR code. Throws PelinoAppError "酷狗没有返回可用的登录二维码" besides the transport's errors.
QCoro::Task<KugouQRCode> createQR(KugouConnection connection, CancelToken cancel = {});
//! The state of a QR code; on confirmation the login is stored in the session first. Throws PelinoAppError
//! "酷狗扫码成功，但没有返回账号凭据" (nothing stored) or "无法保存酷狗本机登录信息".
QCoro::Task<KugouQRState> checkQR(KugouConnection connection, QString code, CancelToken cancel = {});
//! Kugou's chart tree as sent. Throws "请先在软件内登录酷狗" (nothing sent) or "酷狗榜单暂时不可用".
QCoro::Task<QList<QJsonObject>> ranks(KugouConnection connection, CancelToken cancel = {});
//! One page (from 1) of 100 songs. Throws "请先在软件内登录酷狗" (nothing sent) or "酷狗榜单歌曲暂时不可用".
QCoro::Task<KugouRankPage> rankSongs(KugouConnection connection, qint64 rankId, qint64 page, CancelToken cancel = {});
//! The first 30 songs found for the text; sends only the text. Throws "请先在软件内登录酷狗" without a token
//! (nothing sent) or "酷狗搜索暂时不可用".
QCoro::Task<QList<QJsonObject>> search(KugouConnection connection, QString keyword, CancelToken cancel = {});

//! The cleaned lyrics of a song. Throws "请先在软件内登录酷狗", "酷狗没有找到这首歌的歌词", "酷狗参考歌词为空" or
//! "这首参考歌没有可用的完整歌词" besides the transport's errors.
QCoro::Task<QString> lyrics(
    KugouConnection connection, QString hash, QString title, QString artist, CancelToken cancel = {});
//! The usable lines of an LRC text, one per line: tags, headers, credits, fillers, lines equal to the title
//! or the artist and repeats of the line before dropped.
QStringList cleanLyricLines(const QString& lrc, const QString& title, const QString& artist);

} // namespace KugouClient
