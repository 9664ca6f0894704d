#pragma once

#include "fake_http_server.h"
#include "model/app_environment.h"
#include "records/small_records.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

// Kugou as the studio relies on it, on four loopback servers, one per host role.
//
// Signed requests (QR-login host with loginSalt, gateway with gatewaySalt) must carry "appid", "clientver"
// "20489", "clienttime" (decimal seconds), "dfid" "-", a non-empty "mid", "uuid" "-" and "signature" =
// md5(salt + every other parameter as key=value in key order, no separator + salt). Unsigned hosts must carry
// neither "signature" nor "token". A request that breaks its endpoint's rules (these, or a parameter below
// missing or wrong) answers 200 {"status": 0, "error_code": 20001} and is listed in rejections().
//
// QR-login host:
// GET /v2/qrcode                appid "1001", type "1", plat "4", srcappid "2919", qrcode_txt
//     "https://<mobileWeb>/apps/loginQRCode/html/index.html?appid=1005&":
//     200 {"status": 1, "data": {"qrcode": <new code>, "qrcode_img": "data:image/png;base64,<PNG>"}}
// GET /v2/get_userinfo_qrcode   appid "1005", plat "4", srcappid "2919", qrcode, dev (non-empty):
//     200 {"status": 1, "data": <the next of qrAnswers, the last one repeating; {"status": 1} when none>}
//     (data "status": 0 expired, 1 waiting, 2 scanned, 4 confirmed with "token", "userid", "nickname")
// Gateway, also "token" and "userid" of a login issued by issueLogin() (else {"status": 0, "error_code": 20018}):
// GET /ocean/v6/rank/list       plat "2", withsong "1", parentid "0": {"status": 1, "data": {"info": rankTree}}
// GET /ocean/v6/rank/song       rankid, page (from 1), pagesize "100": {"status": 1, "data": {"total": <totals
//     or the chart's length>, "info": <that page of charts[rankid]>}}; a chart not in charts:
//     {"status": 0, "error_code": 20010}
// Search host (plain HTTP):
// GET /api/v3/search/song       format "json", keyword, page "1", pagesize "30", showtype "1":
//     {"status": 1, "data": {"info": <the first 30 of searchResults[keyword]>}}, held back by searchDelays[keyword]
// Lyrics host:
// GET /search                   ver "1", man "yes", client "pc", hash: {"status": 200, "candidates":
//     [{"id": <number>, "accesskey": <text>}]} for a hash in lyricContent, else {"status": 200, "candidates": []}
// GET /download                 ver "1", client "pc", id and accesskey of a candidate, fmt "lrc", charset "utf8":
//     {"status": 200, "fmt": "lrc", "content": lyricContent[hash]}
//
// Switches: respondInstead() replaces one endpoint's answer until restore(); setDelay() holds an endpoint's
// answers back. Each server records the requests it saw (with their User-Agent) and its peak of open requests;
// peakChartsInFlight() counts distinct charts among the song pages being answered at once.
class FakeKugou
{
public:
    enum class Role { Login, Gateway, Search, Lyrics };
    //! Parameters a request must carry; an empty value asks only for a non-empty one.
    using Expected = QList<std::pair<const char*, QString>>;

    FakeKugou();

    //! Listens on four free loopback ports; false when it cannot.
    bool listen();
    //! Loopback addresses of the four servers, a mobile-web host name and this fake's salts.
    KugouHosts hosts() const;

    FakeHttpServer& server(Role role);
    FakeHttpServer& login() { return server(Role::Login); }
    FakeHttpServer& gateway() { return server(Role::Gateway); }
    FakeHttpServer& search() { return server(Role::Search); }
    FakeHttpServer& lyrics() { return server(Role::Lyrics); }

    //! A token the gateway accepts together with this user id.
    QString issueLogin(const QString& userId);
    //! A confirmed check's data; an absent nickname is left out.
    static QJsonObject confirmedAnswer(
        const QString& token, const QJsonValue& userId, const std::optional<QString>& nickname = std::nullopt);
    //! A song object as chart pages carry it ("hash", "songname", "authors": [{"author_name"}]).
    static QJsonObject rankSong(const QString& hash, const QString& name, const QStringList& authors);
    //! A song object as search results carry it ("hash", "songname", "singername").
    static QJsonObject searchSong(const QString& hash, const QString& name, const QString& singer);
    //! A distinct 32-character upper-case hex hash per number.
    static QString hashOf(int n);
    //! `count` chart songs "歌<first+i>" by "歌手<first+i>" with hashOf(first + i).
    static QList<QJsonObject> rankSongs(int first, int count);
    //! What the studio makes of those chart songs: references "歌<n>" by "歌手<n>".
    static QList<ReferenceSong> referenceSongs(int first, int count);
    //! The lyric file as the download carries it: UTF-8, Base64.
    static QString encodedLyric(const QString& lrc);

    QList<QJsonObject> qrAnswers;
    QJsonArray rankTree;
    QHash<qint64, QList<QJsonObject>> charts;
    QHash<qint64, qint64> totals; //!< a chart's reported total instead of its length
    QHash<QString, QList<QJsonObject>> searchResults;
    QHash<QString, std::chrono::milliseconds> searchDelays;
    QHash<QString, QJsonValue> lyricContent; //!< song hash -> "content" of its download

    void respondInstead(Role role, const QString& path, FakeResponse response);
    void restore(Role role, const QString& path);
    void setDelay(Role role, const QString& path, std::chrono::milliseconds delay);

    //! The most charts whose song pages were being answered at one moment.
    int peakChartsInFlight() const { return m_peakCharts; }
    //! Requests that broke their endpoint's rules, each as "<path>: <reason>".
    const QStringList& rejections() const { return m_rejections; }
    //! Values of one parameter in the requests to `path`, in order.
    QStringList sent(Role role, const QString& path, const QString& parameter);

private:
    using Check = std::function<QString(const FakeRequest&)>; //!< "" when the request is acceptable
    void serve(Role role, const QString& path, Check check, Expected expected, FakeHttpServer::Handler handler);
    QString signatureProblem(const FakeRequest& request, const QString& salt) const;
    void countChartInFlight(const QString& rankId, std::chrono::milliseconds delay);
    QString loginProblem(const FakeRequest& request) const;

    FakeResponse createQR();
    FakeResponse checkQR();
    FakeResponse rankSongPage(const FakeRequest& request) const;
    FakeResponse searchSongs(const FakeRequest& request) const;
    FakeResponse lyricCandidates(const FakeRequest& request) const;
    FakeResponse lyricDownload(const FakeRequest& request) const;

    FakeHttpServer m_servers[4];
    QHash<QString, QString> m_logins; //!< token -> user id
    QHash<QString, FakeResponse> m_instead; //!< key: role + path
    QHash<QString, std::chrono::milliseconds> m_delays;
    QStringList m_rejections;
    QHash<QString, int> m_chartsInFlight; //!< rankid -> song-page answers not yet written
    int m_peakCharts = 0;
    int m_codes = 0;
    int m_checks = 0;
};
