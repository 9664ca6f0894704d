/*
 * Checks how the Kugou client signs its requests, turns answers into results or messages for the
 * user, and changes the login kept in the secret store. init() gives each test a new network
 * manager, an in-memory store and a listening fake service, and connection() bundles them for
 * every call. A test typically stores a session, prepares the fake's answer, awaits the call, and
 * then looks at the result, the stored session and the requests that arrived. The transport tests
 * talk to a bare HTTP server instead, where the status and body can be chosen freely.
 */
#include "kugou/kugou_client.h"

#include "platform/errors.h"
#include "platform/http.h"
#include "platform/secret_store.h"

#include <QBuffer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QTest>

#include "async_wait.h"
#include "fake_http_server.h"
#include "fake_kugou.h"
#include "kugou_test_support.h"

#include <memory>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using Role = FakeKugou::Role;

namespace {


} // namespace

class KugouClientTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void signing_data();
    void signing();
    void clientTimeDropsTheFraction_data();
    void clientTimeDropsTheFraction();
    void loginParamsLetExtrasWin();
    void transportFailures_data();
    void transportFailures();
    void transportSendsValuesAndClientStrings();
    void unreachableHostIsATransportError();
    void loginRequiredBeforeGatewayRequests();
    void createQRDecodesThePicture_data();
    void createQRDecodesThePicture();
    void checkQRAnswers_data();
    void checkQRAnswers();
    void confirmationWithoutCredentialsStoresNothing();
    void failedConfirmationWriteKeepsThePreviousLogin();
    void chartEndpoints();
    void chartFailures_data();
    void chartFailures();
    void searchSendsOnlyTheKeyword();
    void oversizedAnswersAreRefused_data();
    void oversizedAnswersAreRefused();

private:
    // Built anew for each call, so a store put into m_secrets during a test is used from the next
    // call on. The network manager is passed as a raw pointer and stays owned by the fixture.
    KugouConnection connection() const { return {m_network.get(), m_secrets, m_fake->hosts(), 5s}; }
    // An empty token and user id store a session that has its device values but no login. The
    // default nickname is the one that the unconfirmed rows of checkQRAnswers_data() name.
    KugouSession storeSession(const QString& token, const QString& userId, const QString& nickname = u"小酷"_s)
    {
        return storeKugouSession(*m_secrets, token, userId, nickname);
    }
    KugouSession stored() const { return storedKugouSession(*m_secrets); }
    // The fake notes requests it objects to instead of failing the test itself, so tests call this
    // after their requests. A failure returns from this helper only; the caller's later lines
    // still run.
    void verifyFakeSawNoFault() const
    {
        QVERIFY2(m_fake->rejections().isEmpty(), qPrintable(m_fake->rejections().join(u"; "_s)));
    }

    // Tasks use the manager through the raw pointer from connection(), so it has to outlive every
    // call a test awaits.
    std::unique_ptr<QNetworkAccessManager> m_network;
    // Held by its concrete type because tests read and clear its items directly, past the client.
    std::shared_ptr<InMemorySecretStore> m_secrets;
    std::unique_ptr<FakeKugou> m_fake;
};

void KugouClientTest::init()
{
    m_network = std::make_unique<QNetworkAccessManager>();
    m_secrets = std::make_shared<InMemorySecretStore>();
    m_fake = std::make_unique<FakeKugou>();
    QVERIFY(m_fake->listen());
}

void KugouClientTest::cleanup()
{
    // The store is not dropped here; init() replaces it before the next test.
    m_fake.reset();
    m_network.reset();
}

void KugouClientTest::signing_data()
{
    QTest::addColumn<KugouParams>("params");
    QTest::addColumn<QString>("signedText"); // between the two salts

    // Pairs are joined in key order with nothing between them, whatever order they were given in.
    QTest::newRow("keys in order") << KugouParams {{u"b"_s, u"2"_s}, {u"a"_s, u"1"_s}} << u"a=1b=2"_s;
    // An empty value is signed as "token=", so leaving the key out would give another signature.
    QTest::newRow("empty value keeps its key")
        << KugouParams {{u"token"_s, QString()}, {u"appid"_s, u"1005"_s}} << u"appid=1005token="_s;
    // The signature covers the raw value. Percent encoding belongs to the URL alone and must not
    // happen before signing.
    QTest::newRow("values unencoded") << KugouParams {{u"q"_s, u"a&b=c 你"_s}} << u"q=a&b=c 你"_s;
    // The two longer keys share "client" and part at the next letters, where t sorts before v.
    QTest::newRow("byte order of keys") << KugouParams {{u"dfid"_s, u"-"_s}, {u"clientver"_s, u"1"_s},
        {u"clienttime"_s, u"2"_s}, {u"appid"_s, u"3"_s}}
                                        << u"appid=3clienttime=2clientver=1dfid=-"_s;
}

void KugouClientTest::signing()
{
    QFETCH(KugouParams, params);
    QFETCH(QString, signedText);
    const QString salt = u"S4lt"_s;
    const KugouParams result = KugouClient::signedParams(params, salt);
    QCOMPARE(result.value(u"signature"_s), KugouClient::md5(salt + signedText + salt));
    // One more entry than before: the signature is added and no parameter is lost on the way.
    QCOMPARE(result.size(), params.size() + 1);
}

void KugouClientTest::clientTimeDropsTheFraction_data()
{
    QTest::addColumn<qint64>("msecs");
    QTest::addColumn<QString>("seconds");

    QTest::newRow("n.9 s") << qint64(1700000000900) << u"1700000000"_s;
    QTest::newRow("whole") << qint64(1700000000000) << u"1700000000"_s;
    // Rounding goes down and not toward zero: -1500 ms is -1.5 s and gives -2, where a plain
    // integer division would give -1.
    QTest::newRow("before 1970") << qint64(-1500) << u"-2"_s;
}

void KugouClientTest::clientTimeDropsTheFraction()
{
    QFETCH(qint64, msecs);
    QFETCH(QString, seconds);
    QCOMPARE(KugouClient::clientTime(msecs), seconds);
}

void KugouClientTest::loginParamsLetExtrasWin()
{
    KugouSession session = KugouSession::fresh();
    // A known value here lets the signed text below be written out in full.
    session.mid = u"42"_s;
    const KugouParams params
        = KugouClient::loginParams(session, {{u"appid"_s, u"1001"_s}, {u"qrcode"_s, u"c"_s}}, u"S"_s, 5900);
    QCOMPARE(params.value(u"appid"_s), u"1001"_s);
    QCOMPARE(params.value(u"clienttime"_s), u"5"_s);
    // The extra appid 1001 stands here in place of the client's own, which shows that extras are
    // merged before signing. 5900 ms became 5, and the keys the test did not pass come from the
    // client and the session.
    const QString text = u"appid=1001clienttime=5clientver=20489dfid=-mid=42qrcode=cuuid=-"_s;
    QCOMPARE(params.value(u"signature"_s), KugouClient::md5(u"S"_s + text + u"S"_s));
}

void KugouClientTest::transportFailures_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("failure"); // "" for an answer, "parse" for the parser's error

    QTest::newRow("object") << 200 << QByteArray(R"({"status":1})") << QString();
    QTest::newRow("201 object") << 201 << QByteArray(R"({"a":[]})") << QString();
    // An array parses but is not an object, so it counts as a service failure and not as a parser
    // error.
    QTest::newRow("array") << 200 << QByteArray("[]") << u"酷狗服务暂时不可用"_s;
    // The status decides before the body: an object that would be accepted with 200 is refused
    // with 404.
    QTest::newRow("404") << 404 << QByteArray(R"({"status":1})") << u"酷狗服务暂时不可用"_s;
    QTest::newRow("500 empty") << 500 << QByteArray() << u"酷狗服务暂时不可用"_s;
    QTest::newRow("empty body") << 200 << QByteArray() << u"parse"_s;
    // A number or a string alone ends as a parser error, unlike the array above.
    QTest::newRow("bare number") << 200 << QByteArray("1") << u"parse"_s;
    QTest::newRow("bare string") << 200 << QByteArray(R"("ok")") << u"parse"_s;
    QTest::newRow("html") << 200 << QByteArray("<html></html>") << u"parse"_s;
}

void KugouClientTest::transportFailures()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, failure);
    FakeHttpServer server;
    QVERIFY(server.listen());
    server.route("GET", u"/x"_s, FakeResponse::text(body, status, "application/json"));

    // Created once here and moved into whichever branch awaits it, so each row sends a single
    // request.
    auto task = KugouClient::get(connection(), server.url(u"/x"_s), {}, std::nullopt);
    if (failure.isEmpty()) {
        QCOMPARE(awaitTask(std::move(task)), QJsonDocument::fromJson(body).object());
    } else if (failure == u"parse"_s) {
        QVERIFY_THROWS_EXCEPTION(DecodingError, awaitTask(std::move(task)));
    } else {
        QCOMPARE(failureOf(std::move(task)), failure);
    }
}

void KugouClientTest::transportSendsValuesAndClientStrings()
{
    FakeHttpServer server;
    QVERIFY(server.listen());
    server.route("GET", u"/x"_s, FakeResponse::json(QJsonObject {}));
    // Left unencoded, the & would split the value in two and the = would start another one. The
    // outer spaces must arrive as well.
    const KugouParams params {{u"keyword"_s, u" a+b & c=d 你好 "_s}, {u"empty"_s, QString()}};

    awaitTask(KugouClient::get(connection(), server.url(u"/x"_s), params, QByteArray(KugouClient::loginUserAgent)));
    awaitTask(KugouClient::get(connection(), server.url(u"/x"_s), params, std::nullopt));

    QCOMPARE(server.requests().size(), 2);
    for (const FakeRequest& r : server.requests()) {
        QCOMPARE(r.method, QByteArray("GET"));
        QCOMPARE(r.query.queryItemValue(u"keyword"_s, QUrl::FullyDecoded), u" a+b & c=d 你好 "_s);
        QVERIFY(r.query.hasQueryItem(u"empty"_s));
        // Two items mean that the empty value kept its key and that the & inside the keyword made
        // no third one.
        QCOMPARE(r.query.queryItems().size(), 2);
    }
    QCOMPARE(server.requests().at(0).header("User-Agent"), QByteArray(KugouClient::loginUserAgent));
    // With nullopt the client sets neither of its own strings; what the network layer sends by
    // itself is left open.
    const QByteArray unset = server.requests().at(1).header("User-Agent");
    QVERIFY(unset != KugouClient::loginUserAgent && unset != KugouClient::rankUserAgent);
}

void KugouClientTest::unreachableHostIsATransportError()
{
    FakeHttpServer server;
    QVERIFY(server.listen());
    // The address is taken while the server listens, since the port is known only then. After
    // close() nothing answers there.
    const QUrl closed = server.url(u"/x"_s);
    server.close();
    QVERIFY_THROWS_EXCEPTION(NetworkError, awaitTask(KugouClient::get(connection(), closed, {}, std::nullopt)));
    // The operator reads whom it concerns and what to do, around Qt's own reason.
    const QString text = failureOf(KugouClient::get(connection(), closed, {}, std::nullopt));
    QVERIFY2(text.startsWith(u"无法连接酷狗："_s) && text.endsWith(u"，请检查网络后重试"_s), qPrintable(text));
    // Longer than the two fixed parts together, so there is a reason between them and not an empty
    // gap.
    QVERIFY2(text.size() > QString(u"无法连接酷狗：，请检查网络后重试"_s).size(), qPrintable(text));
}

// A token without a user id is no login for the gateway, but enough for the keyword search.
void KugouClientTest::loginRequiredBeforeGatewayRequests()
{
    storeSession(u"t"_s, QString());
    m_fake->searchResults.insert(u"海"_s, {FakeKugou::searchSong(FakeKugou::hashOf(1), u"海"_s, u"歌手"_s)});

    // All three calls must refuse before anything is sent, which the empty request list of the
    // gateway confirms.
    QCOMPARE(failureOf(KugouClient::ranks(connection())), u"请先在软件内登录酷狗"_s);
    QCOMPARE(failureOf(KugouClient::rankSongs(connection(), 8888, 1)), u"请先在软件内登录酷狗"_s);
    QCOMPARE(failureOf(KugouClient::rankParams(connection(), {})), u"请先在软件内登录酷狗"_s);
    QVERIFY(m_fake->gateway().requests().isEmpty());

    QCOMPARE(awaitTask(KugouClient::search(connection(), u"海"_s)).size(), 1);
    QCOMPARE(m_fake->search().requests().size(), 1);
    verifyFakeSawNoFault(); // no token, no signature on the plain host

    m_secrets->items.clear(); // no token at all: no search either
    QCOMPARE(failureOf(KugouClient::search(connection(), u"海"_s)), u"请先在软件内登录酷狗"_s);
    // Still the one request from before: the refused search sent nothing.
    QCOMPARE(m_fake->search().requests().size(), 1);
}

void KugouClientTest::createQRDecodesThePicture_data()
{
    QTest::addColumn<QJsonValue>("data"); // undefined: the fake's own answer
    QTest::addColumn<bool>("usable");

    // A real picture is encoded here, because the usable rows must decode to an image. Only the
    // text around it differs between them.
    QByteArray png;
    {
        QImage image(4, 4, QImage::Format_RGB32);
        image.fill(Qt::white);
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
    }
    const QString b64 = QString::fromLatin1(png.toBase64());
    // Each row built with this has a valid code, so the picture alone decides whether the answer
    // is usable.
    auto data = [](const QJsonValue& picture) {
        return QJsonObject {{u"qrcode"_s, u"c"_s}, {u"qrcode_img"_s, picture}};
    };

    // Undefined tells the test to leave the fake's answer in place; any other value replaces the
    // data of the answer.
    QTest::newRow("fake's data URL") << QJsonValue(QJsonValue::Undefined) << true;
    QTest::newRow("without a comma") << QJsonValue(data(b64)) << true;
    // The picture is not simply what follows the last comma, which would be empty here.
    QTest::newRow("trailing comma dropped") << QJsonValue(data(u"data:image/png;base64,"_s + b64 + u","_s)) << true;
    QTest::newRow("empty") << QJsonValue(data(u""_s)) << false;
    QTest::newRow("prefix only") << QJsonValue(data(u"data:image/png;base64,"_s)) << false;
    QTest::newRow("not Base64") << QJsonValue(data(u"data:image/png;base64,@@@@"_s)) << false;
    // Qt's Base64 decoder skips foreign characters unless told to stop at them, so this row holds
    // only with strict decoding.
    QTest::newRow("Base64 with a line break") << QJsonValue(data(b64.left(8) + u"\n"_s + b64.mid(8))) << false;
    QTest::newRow("no image") << QJsonValue(data(u"aGVsbG8="_s)) << false;
    QTest::newRow("picture not text") << QJsonValue(data(7)) << false;
    // The picture is fine here, but without a code there would be nothing to ask checkQR() about.
    QTest::newRow("no code") << QJsonValue(QJsonObject {{u"qrcode_img"_s, b64}}) << false;
    QTest::newRow("data not an object") << QJsonValue(u"x"_s) << false;
}

void KugouClientTest::createQRDecodesThePicture()
{
    QFETCH(QJsonValue, data);
    QFETCH(bool, usable);
    if (!data.isUndefined())
        m_fake->respondInstead(
            Role::Login, u"/v2/qrcode"_s, FakeResponse::json(QJsonObject {{u"status"_s, 1}, {u"data"_s, data}}));

    auto task = KugouClient::createQR(connection());
    if (usable) {
        const KugouQRCode code = awaitTask(std::move(task));
        QVERIFY(!code.image.isNull());
        QVERIFY(!code.code.isEmpty());
    } else {
        QCOMPARE(failureOf(std::move(task)), u"酷狗没有返回可用的登录二维码"_s);
    }
    // One request for the unusable rows too: a bad answer is reported and not asked for again.
    QCOMPARE(m_fake->login().requests().size(), 1);
    QCOMPARE(m_fake->login().requests().first().header("User-Agent"), QByteArray(KugouClient::loginUserAgent));
    verifyFakeSawNoFault(); // signed with the login salt, appid 1001 in the request and in the signature
}

void KugouClientTest::checkQRAnswers_data()
{
    QTest::addColumn<QJsonValue>("data");
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("userID"); // stored after the check
    QTest::addColumn<QString>("nickname");

    const int confirmed = int(KugouQRState::Confirmed);
    const int expired = int(KugouQRState::Expired);
    // A numeric id is stored as text, 123 as "123", and a missing nickname is replaced by a
    // general one.
    QTest::newRow("numeric user id, no nickname")
        << QJsonValue(FakeKugou::confirmedAnswer(u"t"_s, 123)) << confirmed << u"123"_s << u"酷狗用户"_s;
    QTest::newRow("text user id, nickname")
        << QJsonValue(FakeKugou::confirmedAnswer(u"t"_s, u"77"_s, u"阿酷"_s)) << confirmed << u"77"_s << u"阿酷"_s;
    // A nickname of the wrong type is treated like a missing one and does not spoil the login.
    QTest::newRow("nickname not text") << QJsonValue(
        QJsonObject {{u"status"_s, 4}, {u"token"_s, u"t"_s}, {u"userid"_s, 5}, {u"nickname"_s, 9}})
                                       << confirmed << u"5"_s << u"酷狗用户"_s;
    // JSON has one number type, so 4.0 has to count as 4.
    QTest::newRow("status 4.0") << QJsonValue(QJsonObject {{u"status"_s, 4.0}, {u"token"_s, u"t"_s}, {u"userid"_s, 5}})
                                << confirmed << u"5"_s << u"酷狗用户"_s;
    QTest::newRow("waiting") << QJsonValue(QJsonObject {{u"status"_s, 1}}) << int(KugouQRState::Waiting) << QString()
                             << u"小酷"_s;
    QTest::newRow("scanned") << QJsonValue(QJsonObject {{u"status"_s, 2}}) << int(KugouQRState::Scanned) << QString()
                             << u"小酷"_s;
    // From here on the rows hold answers without a status the client knows. They all end as
    // expired, so that a strange answer does not keep the login waiting.
    QTest::newRow("status 0") << QJsonValue(QJsonObject {{u"status"_s, 0}}) << expired << QString() << u"小酷"_s;
    QTest::newRow("status as text") << QJsonValue(QJsonObject {{u"status"_s, u"1"_s}}) << expired << QString()
                                    << u"小酷"_s;
    // Cut down to 1 this would read as waiting, so the status has to be a whole number.
    QTest::newRow("status 1.5") << QJsonValue(QJsonObject {{u"status"_s, 1.5}}) << expired << QString() << u"小酷"_s;
    QTest::newRow("no status") << QJsonValue(QJsonObject {}) << expired << QString() << u"小酷"_s;
    QTest::newRow("data not an object") << QJsonValue(QJsonArray {}) << expired << QString() << u"小酷"_s;
}

void KugouClientTest::checkQRAnswers()
{
    QFETCH(QJsonValue, data);
    QFETCH(int, state);
    QFETCH(QString, userID);
    QFETCH(QString, nickname);
    // Logged out but with device values, so that the checks below can tell a new login from a new
    // device.
    const KugouSession before = storeSession(QString(), QString());
    m_fake->respondInstead(Role::Login, u"/v2/get_userinfo_qrcode"_s,
        FakeResponse::json(QJsonObject {{u"status"_s, 1}, {u"data"_s, data}}));

    QCOMPARE(int(awaitTask(KugouClient::checkQR(connection(), u"qr-1"_s))), state);
    const KugouSession after = stored();
    QCOMPARE(after.userID, userID);
    // Every confirming row carries the token "t". The others must leave the token as empty as it
    // was.
    QCOMPARE(after.token, userID.isEmpty() ? QString() : u"t"_s);
    QCOMPARE(after.nickname, userID.isEmpty() ? before.nickname : nickname);
    QCOMPARE(after.guid, before.guid); // the device part stays
    QCOMPARE(after.mid, before.mid);
    QCOMPARE(after.dev, before.dev);
    const FakeRequest sent = m_fake->login().requests().first();
    QCOMPARE(sent.query.queryItemValue(u"qrcode"_s), u"qr-1"_s);
    // The check sends the device value of the stored session, not a newly made one.
    QCOMPARE(sent.query.queryItemValue(u"dev"_s), before.dev);
    QCOMPARE(sent.header("User-Agent"), QByteArray(KugouClient::loginUserAgent));
}

void KugouClientTest::confirmationWithoutCredentialsStoresNothing()
{
    storeSession(QString(), QString());
    // The raw stored bytes are compared, so even a rewrite with the same login in another form
    // would show.
    const QByteArray item = m_secrets->items.value(kugouSessionKey());
    // In turn: an empty token, no user id, an empty user id and a token that is a number. The scan
    // itself is confirmed with status 4 each time, so only the credentials are at fault.
    for (const QJsonObject& answer : {FakeKugou::confirmedAnswer(QString(), 123),
             QJsonObject {{u"status"_s, 4}, {u"token"_s, u"t"_s}}, FakeKugou::confirmedAnswer(u"t"_s, u""_s),
             QJsonObject {{u"status"_s, 4}, {u"token"_s, 5}, {u"userid"_s, 1}}}) {
        m_fake->qrAnswers = {answer};
        QCOMPARE(failureOf(KugouClient::checkQR(connection(), u"qr-1"_s)), u"酷狗扫码成功，但没有返回账号凭据"_s);
        QCOMPARE(m_secrets->items.value(kugouSessionKey()), item);
    }
    verifyFakeSawNoFault();
}

void KugouClientTest::failedConfirmationWriteKeepsThePreviousLogin()
{
    auto failing = std::make_shared<WriteFailingStore>();
    // connection() hands out m_secrets, so the client now writes to the failing store.
    m_secrets = failing;
    storeSession(u"old-token"_s, u"1"_s, u"旧账号"_s);
    const QByteArray item = m_secrets->items.value(kugouSessionKey());
    m_fake->qrAnswers = {FakeKugou::confirmedAnswer(u"new-token"_s, 2)};

    // The login counts as failed when it cannot be saved, although the service has confirmed it.
    QCOMPARE(failureOf(KugouClient::checkQR(connection(), u"qr-1"_s)), u"无法保存酷狗本机登录信息"_s);
    QCOMPARE(m_secrets->items.value(kugouSessionKey()), item);
    // Loading through the session store shows that the old login can still be read, not only that
    // its bytes are there.
    QCOMPARE(awaitTask(KugouSessionStore::load(m_secrets)).token, u"old-token"_s);
}

void KugouClientTest::chartEndpoints()
{
    // The token comes from the fake itself and is stored with the same user id, so the fake can
    // match the two in each gateway request.
    const KugouSession session = storeSession(m_fake->issueLogin(u"9"_s), u"9"_s);
    m_fake->rankTree = QJsonArray {QJsonObject {{u"rankid"_s, 8888}, {u"rankname"_s, u"热歌榜"_s}}};
    m_fake->charts.insert(8888, FakeKugou::rankSongs(1, 150));

    QCOMPARE(awaitTask(KugouClient::ranks(connection())), QList<QJsonObject> {m_fake->rankTree.first().toObject()});
    const KugouRankPage second = awaitTask(KugouClient::rankSongs(connection(), 8888, 2));
    QCOMPARE(second.total, 150);
    // The chart has songs 1 to 150. With 100 on a page, the second starts at 101 and holds the
    // remaining 50, while the total still counts all 150.
    QCOMPARE(second.songs, FakeKugou::rankSongs(101, 50));

    verifyFakeSawNoFault(); // signed with the gateway salt, token and user id of the login
    // One value in the list also means one request: the client asks for page 2 directly, without
    // fetching page 1 first.
    QCOMPARE(m_fake->sent(Role::Gateway, u"/ocean/v6/rank/song"_s, u"rankid"_s), QStringList {u"8888"_s});
    QCOMPARE(m_fake->sent(Role::Gateway, u"/ocean/v6/rank/song"_s, u"page"_s), QStringList {u"2"_s});
    QCOMPARE(m_fake->sent(Role::Gateway, u"/ocean/v6/rank/list"_s, u"token"_s), QStringList {session.token});
    for (const FakeRequest& r : m_fake->gateway().requests())
        QCOMPARE(r.header("User-Agent"), QByteArray(KugouClient::rankUserAgent));
}

void KugouClientTest::chartFailures_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QJsonObject>("reply");
    QTest::addColumn<QString>("failure"); // "" for success
    QTest::addColumn<int>("count"); // charts or songs, and the page's total

    const QString list = u"/ocean/v6/rank/list"_s;
    const QString songs = u"/ocean/v6/rank/song"_s;
    const QJsonArray two {
        FakeKugou::rankSong(FakeKugou::hashOf(1), u"a"_s, {}), FakeKugou::rankSong(FakeKugou::hashOf(2), u"b"_s, {})};
    QTest::newRow("list status 0") << list << QJsonObject {{u"status"_s, 0}} << u"酷狗榜单暂时不可用"_s << 0;
    // The status must be the number 1; the text "1" is a failure.
    QTest::newRow("list status text") << list << QJsonObject {{u"status"_s, u"1"_s}} << u"酷狗榜单暂时不可用"_s << 0;
    // A good status without data is an empty list and no error.
    QTest::newRow("list without data") << list << QJsonObject {{u"status"_s, 1}} << QString() << 0;
    // One entry that is not an object empties the whole list: the object beside it is not kept,
    // hence 0 and not 1.
    QTest::newRow("list info mixed") << list
                                     << QJsonObject {{u"status"_s, 1},
                                            {u"data"_s, QJsonObject {{u"info"_s, QJsonArray {QJsonObject {}, 1}}}}}
                                     << QString() << 0;
    QTest::newRow("songs status 0") << songs << QJsonObject {{u"status"_s, 0}} << u"酷狗榜单歌曲暂时不可用"_s << 0;
    // Without a total, the number of songs on the page stands in for it.
    QTest::newRow("songs without total") << songs
                                         << QJsonObject {{u"status"_s, 1}, {u"data"_s, QJsonObject {{u"info"_s, two}}}}
                                         << QString() << 2;
    // 2.5 is no count, so it is treated like a missing total and is neither rounded nor reported.
    QTest::newRow("songs total not integral")
        << songs << QJsonObject {{u"status"_s, 1}, {u"data"_s, QJsonObject {{u"info"_s, two}, {u"total"_s, 2.5}}}}
        << QString() << 2;
}

void KugouClientTest::chartFailures()
{
    QFETCH(QString, path);
    QFETCH(QJsonObject, reply);
    QFETCH(QString, failure);
    QFETCH(int, count);
    storeSession(m_fake->issueLogin(u"9"_s), u"9"_s);
    m_fake->respondInstead(Role::Gateway, path, FakeResponse::json(reply));

    // The path in the row decides which call is tested, because each call reads its own endpoint.
    if (path.endsWith(u"list"_s)) {
        auto task = KugouClient::ranks(connection());
        if (failure.isEmpty())
            QCOMPARE(awaitTask(std::move(task)).size(), count);
        else
            QCOMPARE(failureOf(std::move(task)), failure);
    } else {
        auto task = KugouClient::rankSongs(connection(), 1, 1);
        if (failure.isEmpty()) {
            const KugouRankPage page = awaitTask(std::move(task));
            QCOMPARE(page.songs.size(), count);
            QCOMPARE(page.total, count);
        } else {
            QCOMPARE(failureOf(std::move(task)), failure);
        }
    }
}

void KugouClientTest::searchSendsOnlyTheKeyword()
{
    storeSession(m_fake->issueLogin(u"9"_s), u"9"_s);
    QList<QJsonObject> many;
    for (int i = 0; i < 40; ++i)
        many.append(FakeKugou::searchSong(FakeKugou::hashOf(i), u"歌%1"_s.arg(i), u"人"_s));
    // The answer is filed under the keyword with its outer spaces, so a client that trimmed it
    // would find no songs.
    m_fake->searchResults.insert(u" 月亮 "_s, many);

    // The fake holds 40 songs, and the first 30 come back in their order.
    QCOMPARE(awaitTask(KugouClient::search(connection(), u" 月亮 "_s)), many.mid(0, 30));
    verifyFakeSawNoFault();
    const FakeRequest sent = m_fake->search().requests().first();
    QCOMPARE(sent.query.queryItems().size(), 5); // format, keyword, page, pagesize, showtype
    QVERIFY(sent.header("User-Agent") != KugouClient::rankUserAgent);

    m_fake->respondInstead(Role::Search, u"/api/v3/search/song"_s, FakeResponse::json(QJsonObject {{u"status"_s, 0}}));
    // A status of 0 has its own message here, different from those for the chart list and the
    // chart songs.
    QCOMPARE(failureOf(KugouClient::search(connection(), u"x"_s)), u"酷狗搜索暂时不可用"_s);
}

void KugouClientTest::oversizedAnswersAreRefused_data()
{
    QTest::addColumn<QString>("answer");

    QTest::newRow("search answer past the cap") << u"search"_s;
    QTest::newRow("search answer announced past the cap") << u"announced"_s;
    QTest::newRow("lyric file past the cap") << u"lyrics"_s;
}

// An answer past the cap is stopped as it arrives, never read whole.
void KugouClientTest::oversizedAnswersAreRefused()
{
    QFETCH(QString, answer);
    storeSession(m_fake->issueLogin(u"9"_s), u"9"_s);
    QString failure;
    if (answer == u"lyrics"_s) {
        const QString hash = FakeKugou::hashOf(1);
        // 5 MiB of text is past the 4 MiB that the message names, whatever else the answer holds.
        m_fake->lyricContent.insert(hash, QString(5 * 1024 * 1024, u'A'));
        failure = failureOf(KugouClient::lyrics(connection(), hash, u"歌"_s, u"人"_s));
    } else {
        FakeResponse response;
        if (answer == u"search"_s) {
            // The body is a complete object with status 1, so nothing but its size can fail it.
            response.body = R"({"status":1,"pad":")" + QByteArray(5 * 1024 * 1024, 'x') + R"("})";
        } else {
            // 400 MiB are announced but only a few bytes sent, so the refusal has to come from the
            // header and not from counting what arrives.
            response.headers.append(qMakePair(QByteArray("Content-Length"), QByteArray::number(400 * 1024 * 1024)));
            response.body = R"({"status":1,"pad":")";
        }
        m_fake->respondInstead(Role::Search, u"/api/v3/search/song"_s, response);
        failure = failureOf(KugouClient::search(connection(), u"月亮"_s));
    }
    // All three rows give this same text, so the cap is shared by search and lyrics.
    QCOMPARE(failure, u"服务器返回的内容超过 4 MiB，已停止接收。"_s);
    verifyFakeSawNoFault();
    // The fake learns of a dropped connection with some delay, so this waits until no request is
    // open. A client that refused the answer but went on receiving would keep one open.
    QTRY_COMPARE(m_fake->search().openRequests() + m_fake->lyrics().openRequests(), 0);
}

QTEST_GUILESS_MAIN(KugouClientTest)
#include "kugou_client_test.moc"
