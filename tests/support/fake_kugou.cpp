/*
 * Imitates a music service's QR login, charts, song search and lyrics, with one loopback server
 * per role. The constructor registers each endpoint through serve(), which checks the request's
 * credentials and parameters before the endpoint's own handler builds an answer from data that
 * tests set. Login and gateway requests must be signed with their salt, and gateway requests also
 * need a token from issueLogin(); search and lyrics requests must carry neither. A request that
 * fails a check is noted in m_rejections and refused. Call listen() before hosts(), because the
 * addresses contain the ports.
 */
#include "fake_kugou.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QImage>
#include <QTimer>
#include <QUuid>

using namespace Qt::StringLiterals;

namespace {

// Gives lower-case hex; callers that need upper case convert it themselves.
QString md5(const QString& text)
{
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Md5).toHex());
}

QString value(const FakeRequest& request, const QString& key)
{
    // Full decoding lets percent-encoded values be compared as plain text.
    return request.query.queryItemValue(key, QUrl::FullyDecoded);
}

// "" when every expected parameter has its value; an empty expected value asks for a non-empty one.
QString expect(const FakeRequest& request, const FakeKugou::Expected& expected)
{
    // Reports the first problem only: page=2 where "1" is wanted gives page is "2". Parameters
    // that are not in the list are ignored here.
    for (const auto& [key, wanted] : expected) {
        const QString name = QString::fromLatin1(key);
        if (!request.query.hasQueryItem(name))
            return name + u" missing"_s;
        const QString got = value(request, name);
        if (wanted.isEmpty() ? got.isEmpty() : got != wanted)
            return name + u" is \""_s + got + u"\""_s;
    }
    return {};
}

// The HTTP status stays 200; the refusal shows only in the body's status and error_code.
FakeResponse refused(int code)
{
    return FakeResponse::json(QJsonObject {{u"status"_s, 0}, {u"error_code"_s, code}});
}

FakeResponse ok(const QJsonObject& data)
{
    return FakeResponse::json(QJsonObject {{u"status"_s, 1}, {u"error_code"_s, 0}, {u"data"_s, data}});
}

QJsonArray array(const QList<QJsonObject>& objects)
{
    QJsonArray out;
    for (const QJsonObject& o : objects)
        out.append(o);
    return out;
}

// The role's number in front keeps equal paths on different hosts apart, as in "3/search".
QString keyOf(FakeKugou::Role role, const QString& path)
{
    return QString::number(static_cast<int>(role)) + path;
}

// A plain black PNG that a client can decode as an image; it encodes no QR code.
QByteArray qrPicture()
{
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(Qt::black);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

// Derived from the hash, so lyricDownload() can recompute it instead of keeping a table of issued
// keys.
QString accessKeyOf(const QString& hash)
{
    return md5(u"key "_s + hash).toUpper();
}

// Eight hex digits give at most 4294967295, which fits qint64 and passes through JSON numbers
// exactly; "000000ff" would give 255.
qint64 candidateIdOf(const QString& hash)
{
    return md5(u"id "_s + hash).left(8).toLongLong(nullptr, 16);
}

const QString loginSalt = u"T3stLoginSaltT3stLoginSalt0123ab"_s; // 32 characters, as the real one
const QString gatewaySalt = u"T3stGatewaySalt0123456789z"_s; // 26 characters

} // namespace

FakeKugou::FakeKugou()
{
    // Binds a salt to a check that serve() can run on each request.
    auto signedBy = [this](const QString& salt) {
        return [this, salt](const FakeRequest& r) { return signatureProblem(r, salt); };
    };
    // A client that sends its signature or token to a host that needs neither is refused.
    auto plain = [](const FakeRequest& r) -> QString {
        if (r.query.hasQueryItem(u"signature"_s) || r.query.hasQueryItem(u"token"_s))
            return u"credentials on an unsigned host"_s;
        return {};
    };

    // The value contains "&", so it matches only if the client percent-encodes it; otherwise the
    // query would be split there and the value cut short.
    const QString loginPage = u"https://m.kugou.test/apps/loginQRCode/html/index.html?appid=1005&"_s;
    serve(Role::Login, u"/v2/qrcode"_s, signedBy(loginSalt),
        {{"appid", u"1001"_s}, {"type", u"1"_s}, {"plat", u"4"_s}, {"srcappid", u"2919"_s}, {"qrcode_txt", loginPage}},
        [this](const FakeRequest&) { return createQR(); });
    serve(Role::Login, u"/v2/get_userinfo_qrcode"_s, signedBy(loginSalt),
        {{"appid", u"1005"_s}, {"plat", u"4"_s}, {"srcappid", u"2919"_s}, {"qrcode", {}}, {"dev", {}}},
        [this](const FakeRequest&) { return checkQR(); });
    // The signature is checked first, so an unknown login is reported only for a correctly signed
    // request.
    auto gatewayCheck = [this, signedBy](const FakeRequest& r) {
        const QString problem = signedBy(gatewaySalt)(r);
        return problem.isEmpty() ? loginProblem(r) : problem;
    };
    serve(Role::Gateway, u"/ocean/v6/rank/list"_s, gatewayCheck,
        {{"plat", u"2"_s}, {"withsong", u"1"_s}, {"parentid", u"0"_s}, {"appid", u"1005"_s}},
        [this](const FakeRequest&) {
            // Read at the time of the request, so a test may change the tree after construction.
            return ok(QJsonObject {{u"info"_s, rankTree}});
        });
    // An empty expected value here accepts anything non-empty; rankSongPage() judges the numbers.
    serve(Role::Gateway, u"/ocean/v6/rank/song"_s, gatewayCheck,
        {{"rankid", {}}, {"page", {}}, {"pagesize", u"100"_s}, {"appid", u"1005"_s}},
        [this](const FakeRequest& r) { return rankSongPage(r); });
    serve(Role::Search, u"/api/v3/search/song"_s, plain,
        {{"format", u"json"_s}, {"keyword", {}}, {"page", u"1"_s}, {"pagesize", u"30"_s}, {"showtype", u"1"_s}},
        [this](const FakeRequest& r) { return searchSongs(r); });
    serve(Role::Lyrics, u"/search"_s, plain, {{"ver", u"1"_s}, {"man", u"yes"_s}, {"client", u"pc"_s}, {"hash", {}}},
        [this](const FakeRequest& r) { return lyricCandidates(r); });
    serve(Role::Lyrics, u"/download"_s, plain,
        {{"ver", u"1"_s}, {"client", u"pc"_s}, {"id", {}}, {"accesskey", {}}, {"fmt", u"lrc"_s},
            {"charset", u"utf8"_s}},
        [this](const FakeRequest& r) { return lyricDownload(r); });
}

bool FakeKugou::listen()
{
    // Stops at the first failure; servers that already listen are left listening.
    for (FakeHttpServer& server : m_servers) {
        if (!server.listen())
            return false;
    }
    return true;
}

// Hands out the same salts that the checks use, so a client configured with this result signs in
// the way they accept.
KugouHosts FakeKugou::hosts() const
{
    auto origin = [this](Role role) { return m_servers[static_cast<int>(role)].url().toString(); };
    return KugouHosts {origin(Role::Login), origin(Role::Gateway), origin(Role::Search), origin(Role::Lyrics),
        u"m.kugou.test"_s, loginSalt, gatewaySalt};
}

FakeHttpServer& FakeKugou::server(Role role)
{
    return m_servers[static_cast<int>(role)];
}

// The token is accepted only together with this user id. Earlier tokens stay valid, also those of
// the same user.
QString FakeKugou::issueLogin(const QString& userId)
{
    const QString token = QUuid::createUuid().toString(QUuid::Id128);
    m_logins.insert(token, userId);
    return token;
}

// The user id is a JSON value, so it can be sent as a number or as a string. Without a nickname
// the key is left out rather than sent as null.
QJsonObject FakeKugou::confirmedAnswer(
    const QString& token, const QJsonValue& userId, const std::optional<QString>& nickname)
{
    QJsonObject data {{u"status"_s, 4}, {u"token"_s, token}, {u"userid"_s, userId}};
    if (nickname)
        data.insert(u"nickname"_s, *nickname);
    return data;
}

QJsonObject FakeKugou::rankSong(const QString& hash, const QString& name, const QStringList& authors)
{
    QJsonArray list;
    for (const QString& author : authors)
        list.append(QJsonObject {{u"author_name"_s, author}});
    return QJsonObject {{u"hash"_s, hash}, {u"songname"_s, name}, {u"authors"_s, list}};
}

QJsonObject FakeKugou::searchSong(const QString& hash, const QString& name, const QString& singer)
{
    return QJsonObject {{u"hash"_s, hash}, {u"songname"_s, name}, {u"singername"_s, singer}};
}

// The same number gives the same hash on every call, which lets rankSongs() and referenceSongs()
// agree without shared data.
QString FakeKugou::hashOf(int n)
{
    return md5(u"song "_s + QString::number(n)).toUpper();
}

// The range starts at first: rankSongs(3, 2) gives songs 3 and 4.
QList<QJsonObject> FakeKugou::rankSongs(int first, int count)
{
    QList<QJsonObject> songs;
    for (int i = first; i < first + count; ++i)
        songs.append(rankSong(hashOf(i), u"歌%1"_s.arg(i), {u"歌手%1"_s.arg(i)}));
    return songs;
}

// Holds the same hashes, names and singers as rankSongs() for the same range, so the two must be
// changed together.
QList<ReferenceSong> FakeKugou::referenceSongs(int first, int count)
{
    QList<ReferenceSong> songs;
    for (int i = first; i < first + count; ++i)
        songs.append(ReferenceSong {hashOf(i), u"歌%1"_s.arg(i), u"歌手%1"_s.arg(i)});
    return songs;
}

// lyricDownload() sends the stored content as it is, so lyrics have to be encoded before they are
// put into lyricContent.
QString FakeKugou::encodedLyric(const QString& lrc)
{
    return QString::fromLatin1(lrc.toUtf8().toBase64());
}

void FakeKugou::respondInstead(Role role, const QString& path, FakeResponse response)
{
    // Stays in force for every request to the path until restore().
    m_instead.insert(keyOf(role, path), std::move(response));
}

void FakeKugou::restore(Role role, const QString& path)
{
    m_instead.remove(keyOf(role, path));
}

void FakeKugou::setDelay(Role role, const QString& path, std::chrono::milliseconds delay)
{
    // A delay of zero or less removes the entry, so the answer's own delay applies again.
    if (delay.count() > 0)
        m_delays.insert(keyOf(role, path), delay);
    else
        m_delays.remove(keyOf(role, path));
}

// Gives one entry per logged request, refused ones included; a request without the parameter
// contributes an empty string.
QStringList FakeKugou::sent(Role role, const QString& path, const QString& parameter)
{
    QStringList values;
    for (const FakeRequest& r : server(role).requestsTo(path))
        values.append(value(r, parameter));
    return values;
}

// Wraps an endpoint's handler in the steps common to all endpoints. The handler runs only when the
// credentials and then the parameters are in order and no replacement answer is set.
void FakeKugou::serve(Role role, const QString& path, Check check, Expected expected, FakeHttpServer::Handler handler)
{
    server(role).route("GET", path, [this, role, path, check, expected, handler](const FakeRequest& r) {
        const QString key = keyOf(role, path);
        QString problem = check(r);
        if (problem.isEmpty())
            problem = expect(r, expected);
        FakeResponse response;
        // A replacement wins over a failed check, and the problem is then not recorded.
        if (m_instead.contains(key)) {
            response = m_instead.value(key);
        } else if (!problem.isEmpty()) {
            m_rejections.append(path + u": "_s + problem);
            response = refused(20001);
        } else {
            response = handler(r);
        }
        // Overrides a delay that the response already has, such as one from searchDelays.
        if (m_delays.contains(key))
            response.delay = m_delays.value(key);
        // Must come after the delay is final, since the chart counts as in flight for that long.
        // Refused and replaced answers count too.
        if (path == u"/ocean/v6/rank/song"_s)
            countChartInFlight(value(r, u"rankid"_s), response.delay);
        return response;
    });
}

// The server writes a held-back answer when its delay has passed; the chart counts until then.
void FakeKugou::countChartInFlight(const QString& rankId, std::chrono::milliseconds delay)
{
    // Counts requests per chart, while the map's size is the number of different charts: two pages
    // of chart 8 and one of chart 9 in flight make 2, not 3.
    ++m_chartsInFlight[rankId];
    m_peakCharts = std::max(m_peakCharts, int(m_chartsInFlight.size()));
    // Even with no delay the chart is released from the event loop, not within this call.
    QTimer::singleShot(delay, &gateway(), [this, rankId] {
        // The entry has to go at zero, because an entry left behind would still add to the size
        // used for the peak.
        if (--m_chartsInFlight[rankId] == 0)
            m_chartsInFlight.remove(rankId);
    });
}

QString FakeKugou::signatureProblem(const FakeRequest& request, const QString& salt) const
{
    // The parameters that every signed request carries, whatever its endpoint.
    if (const QString problem = expect(request,
            {{"appid", {}}, {"clientver", u"20489"_s}, {"clienttime", {}}, {"dfid", u"-"_s}, {"mid", {}},
                {"uuid", u"-"_s}, {"signature", {}}});
        !problem.isEmpty())
        return problem;
    bool numeric = false;
    value(request, u"clienttime"_s).toLongLong(&numeric);
    if (!numeric)
        return u"clienttime is not a number"_s;
    // The map orders the parameters by key, so their order in the query does not matter; the
    // signature itself is left out.
    QMap<QString, QString> sorted;
    for (const auto& [key, v] : request.query.queryItems(QUrl::FullyDecoded)) {
        if (key != u"signature"_s)
            sorted.insert(key, v);
    }
    QString pieces;
    // Pairs are joined without a separator: page=1 and appid=1005 give "appid=1005page=1", which
    // is hashed with the salt on both sides.
    for (auto it = sorted.cbegin(); it != sorted.cend(); ++it)
        pieces += it.key() + u'=' + *it;
    if (value(request, u"signature"_s) != md5(salt + pieces + salt))
        return u"bad signature"_s;
    return {};
}

QString FakeKugou::loginProblem(const FakeRequest& request) const
{
    const QString token = value(request, u"token"_s);
    // An unknown token needs its own test: its looked-up user is an empty string, which would
    // equal a missing userid.
    if (!m_logins.contains(token) || m_logins.value(token) != value(request, u"userid"_s))
        return u"unknown login"_s;
    return {};
}

FakeResponse FakeKugou::createQR()
{
    // The counter rises with each call, so every code differs from the ones before.
    const QString code = u"qr-%1"_s.arg(++m_codes);
    const QString picture = u"data:image/png;base64,"_s + QString::fromLatin1(qrPicture().toBase64());
    return ok(QJsonObject {{u"qrcode"_s, code}, {u"qrcode_img"_s, picture}});
}

FakeResponse FakeKugou::checkQR()
{
    // Successive polls walk through qrAnswers and stay on the last: with two answers, the indexes
    // are 0, 1, 1. With none, every poll reports status 1. The position is shared by all codes,
    // and createQR() does not reset it.
    const QJsonObject data = qrAnswers.isEmpty() ? QJsonObject {{u"status"_s, 1}}
                                                 : qrAnswers.at(std::min<qsizetype>(m_checks, qrAnswers.size() - 1));
    ++m_checks;
    return ok(data);
}

FakeResponse FakeKugou::rankSongPage(const FakeRequest& request) const
{
    const qint64 rank = value(request, u"rankid"_s).toLongLong();
    const qint64 page = value(request, u"page"_s).toLongLong();
    // Text that is not a number converts to 0, so such a page is refused here as well.
    if (!charts.contains(rank) || page < 1)
        return refused(20010);
    const QList<QJsonObject>& songs = charts.value(rank);
    // Page 2 starts at index 100; a page past the end gives an empty list, not a refusal.
    const QList<QJsonObject> slice = songs.mid((page - 1) * 100, 100);
    // A test can announce a total that differs from the number of songs the chart holds.
    const qint64 total = totals.value(rank, songs.size());
    return ok(QJsonObject {{u"total"_s, total}, {u"info"_s, array(slice)}});
}

FakeResponse FakeKugou::searchSongs(const FakeRequest& request) const
{
    const QString keyword = value(request, u"keyword"_s);
    // At most 30 results, matching the only page size the endpoint accepts; a keyword without
    // results gives an empty list.
    FakeResponse response = ok(QJsonObject {{u"info"_s, array(searchResults.value(keyword).mid(0, 30))}});
    response.delay = searchDelays.value(keyword, std::chrono::milliseconds(0));
    return response;
}

// A hash without lyrics is no error: it gets status 200 and an empty candidate list.
FakeResponse FakeKugou::lyricCandidates(const FakeRequest& request) const
{
    const QString hash = value(request, u"hash"_s);
    QJsonArray candidates;
    if (lyricContent.contains(hash))
        candidates.append(QJsonObject {{u"id"_s, candidateIdOf(hash)}, {u"accesskey"_s, accessKeyOf(hash)}});
    return FakeResponse::json(QJsonObject {{u"status"_s, 200}, {u"candidates"_s, candidates}});
}

// Recomputes the id and the key for each stored hash; both must belong to the same one. When
// nothing matches, the 404 stands in the body while the HTTP status remains 200.
FakeResponse FakeKugou::lyricDownload(const FakeRequest& request) const
{
    for (auto it = lyricContent.cbegin(); it != lyricContent.cend(); ++it) {
        if (value(request, u"id"_s) == QString::number(candidateIdOf(it.key()))
            && value(request, u"accesskey"_s) == accessKeyOf(it.key()))
            return FakeResponse::json(
                QJsonObject {{u"status"_s, 200}, {u"fmt"_s, u"lrc"_s}, {u"content"_s, it.value()}});
    }
    return FakeResponse::json(QJsonObject {{u"status"_s, 404}, {u"info"_s, u"not found"_s}});
}
