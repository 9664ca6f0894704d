/*
 * Drives the QR code login and the logout of the app model against a local fake Kugou service. A
 * test scripts the fake's answers and adjusts the environment, builds the model with startModel(),
 * then starts a login or logout and lets the QTRY macros run the event loop until the expected
 * status shows. The results are read from three places: the recorded status texts, the requests
 * the fake received and the session left in the secret store. Changes to the environment come
 * before startModel(), because the model is built from it.
 */
#include "model/app_model.h"

#include "kugou/kugou_session.h"
#include "platform/secret_store.h"

#include <QSignalSpy>
#include <QTest>

#include "async_wait.h"
#include "fake_kugou.h"
#include "kugou_test_support.h"
#include "test_environment.h"

#include <memory>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using Role = FakeKugou::Role;

namespace {
// Spelled out here instead of taken from the model, so a changed text fails these tests. A login
// that runs into expiry shows creating, shown, perhaps scanned, then expired.
const QString creating = u"正在生成酷狗登录二维码…"_s;
const QString shown = u"请用酷狗音乐 App 扫码"_s;
const QString scanned = u"已扫码，请在手机上确认"_s;
const QString expired = u"二维码已过期，请刷新"_s;
const QString checkPath = u"/v2/get_userinfo_qrcode"_s;

// Data of one check as the rows below use it: 1 leaves the status text alone, 2 reports a scan, 0
// ends the poll as expired.
QJsonObject status(int value)
{
    return QJsonObject {{u"status"_s, value}};
}
} // namespace

// Qt Test calls init() and cleanup() around each test function and around each row of
// pollOutcomes(), so no row sees the requests or statuses of another.
class KugouLoginTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void codeNeverAnsweredExpiresAfter90Checks();
    void pollOutcomes_data();
    void pollOutcomes();
    void confirmationLogsIn();
    void failedCreationKeepsTheEarlierPicture();
    void newLoginStopsTheEarlierPoll();
    void logoutEmptiesTheKugouSide();
    void failedLogoutChangesNothing();

private:
    //! The model, with every assignment of kugouLoginStatus recorded in m_statuses.
    AppModel& startModel();
    // Counts the checks of all codes together; a test with two codes has to tell them apart by the
    // qrcode parameter.
    int checks() { return m_fake->login().requestsTo(checkPath).size(); }
    void fillKugouSide(AppModel& model);

    std::unique_ptr<TestEnvironment> m_te;
    std::unique_ptr<FakeKugou> m_fake;
    std::unique_ptr<AppModel> m_model;
    // Keeps the status observer registered; its callback writes to m_statuses.
    Subscription m_statusWatch;
    QStringList m_statuses;
};

void KugouLoginTest::init()
{
    m_te = std::make_unique<TestEnvironment>();
    m_fake = std::make_unique<FakeKugou>();
    QVERIFY(m_fake->listen());
    // Read after listen(), when the fake is already reachable.
    m_te->env.kugou = m_fake->hosts();
    m_te->env.timing.kugouRequest = 5s;
    // Short, so that even the 90 checks of a full expiry take little time: 90 waits of 5 ms are
    // about half a second, plus the requests.
    m_te->env.timing.kugouQRPoll = 5ms;
    m_statuses.clear();
}

void KugouLoginTest::cleanup()
{
    // Requests the fake refused fail the test here, even if the model coped with them and the
    // test's own checks passed.
    QVERIFY2(m_fake->rejections().isEmpty(), qPrintable(m_fake->rejections().join(u"; "_s)));
    // The observer goes before the model it watches, and the model before the fake it talks to, so
    // tearing down the model adds nothing to m_statuses.
    m_statusWatch = Subscription();
    m_model.reset();
    m_fake.reset();
}

AppModel& KugouLoginTest::startModel()
{
    m_model = std::make_unique<AppModel>(m_te->env);
    // Registered before any login starts, so the first text, creating, is caught too. Repeated
    // equal texts count: two scanned answers in a row give two entries.
    m_statusWatch = m_model->kugouLoginStatus.observe(
        nullptr, [this](const QString& value, const QString&) { m_statuses.append(value); });
    return *m_model;
}

// Fills the Kugou state by hand with values that differ from an empty model, so a logout test can
// tell what was emptied from what stayed. One song serves as list entry, cached chart, selection
// and checked item, which makes each of those collections exactly one long.
void KugouLoginTest::fillKugouSide(AppModel& model)
{
    const ReferenceSong song {FakeKugou::hashOf(1), u"歌"_s, u"人"_s};
    model.referenceRanks = QList<ReferenceRank> {{5, u"飙升榜"_s}};
    model.selectedRank = 5;
    model.rankPage = 3;
    model.rankTotal = 250;
    model.rankLoadMessage = u"全部榜单 1/1 已缓存"_s;
    model.references = QList<ReferenceSong> {song};
    model.referenceSource = u"飙升榜"_s;
    model.referenceQuery = u"海"_s;
    model.rankCache.insert(5, {song});
    model.selectedReference = song;
    model.referenceLyrics = u"第一句\n第二句"_s;
    model.selectedReferenceIDs = QSet<QString> {song.mid};
    model.selectedReferences = QList<ReferenceSong> {song};
}

void KugouLoginTest::codeNeverAnsweredExpiresAfter90Checks()
{
    AppModel& model = startModel();
    model.startKugouLogin();
    // Compared without waiting: the text is set before startKugouLogin() returns.
    QCOMPARE(model.kugouLoginStatus.get(), creating);

    QTRY_COMPARE_WITH_TIMEOUT(model.kugouLoginStatus.get(), expired, 30000);
    QCOMPARE(checks(), 90);
    QCOMPARE(m_statuses, (QStringList {creating, shown, expired}));
    QVERIFY(model.kugouQRCode.get().has_value()); // expiry keeps the picture
    QVERIFY(!model.kugouLoggedIn);
    // Guards the next line, since last() must not be called on an empty list.
    QVERIFY(!m_fake->login().requestsTo(checkPath).isEmpty());
    QCOMPARE(m_fake->login().requestsTo(checkPath).last().query.queryItemValue(u"qrcode"_s), u"qr-1"_s);
}

// The statuses column lists all texts from the start of the login to its end, and checks tells how
// many requests led there. A poll that goes on too long or stops too early therefore shows up in
// one of the two.
void KugouLoginTest::pollOutcomes_data()
{
    QTest::addColumn<QList<QJsonObject>>("answers"); // data of each check; empty: the check fails with a 404
    QTest::addColumn<QStringList>("statuses");
    QTest::addColumn<int>("checks");

    // Waiting after a scan does not take the text back: answers 2, 1, 1, 0 need four checks but
    // write scanned once and then expired.
    QTest::newRow("scanned, then waiting") << QList<QJsonObject> {status(2), status(1), status(1), status(0)}
                                           << QStringList {creating, shown, scanned, expired} << 4;
    QTest::newRow("scanned twice") << QList<QJsonObject> {status(2), status(2), status(0)}
                                   << QStringList {creating, shown, scanned, scanned, expired} << 3;
    // An expired answer ends the poll at the first check, well before the limit of 90.
    QTest::newRow("expired at once") << QList<QJsonObject> {status(0)} << QStringList {creating, shown, expired} << 1;
    // The text "1" is not read as the number 1, which would mean waiting; the login ends as
    // expired after one check.
    QTest::newRow("status as text") << QList<QJsonObject> {QJsonObject {{u"status"_s, u"1"_s}}}
                                    << QStringList {creating, shown, expired} << 1;
    // A confirmation with an empty token is no login: it ends the poll with its own text.
    QTest::newRow("confirmed without credentials")
        << QList<QJsonObject> {status(1), FakeKugou::confirmedAnswer(QString(), 123)}
        << QStringList {creating, shown, u"酷狗扫码成功，但没有返回账号凭据"_s} << 2;
    // A failed check is not retried; the first 404 ends the login.
    QTest::newRow("check fails") << QList<QJsonObject> {} << QStringList {creating, shown, u"酷狗服务暂时不可用"_s}
                                 << 1;
}

void KugouLoginTest::pollOutcomes()
{
    QFETCH(QList<QJsonObject>, answers);
    QFETCH(QStringList, statuses);
    QFETCH(int, checks);
    m_fake->qrAnswers = answers;
    if (answers.isEmpty())
        m_fake->respondInstead(Role::Login, checkPath, FakeResponse::json(QJsonObject {}, 404));
    AppModel& model = startModel();

    model.startKugouLogin();
    // Waits for the number of texts first, then compares them, so a wrong text fails with both
    // lists printed. The last expected text ends the poll, which makes the count of checks final.
    QTRY_COMPARE(m_statuses.size(), statuses.size());
    QCOMPARE(m_statuses, statuses);
    // Needs this-> because the fetched column hides the method of the same name.
    QCOMPARE(this->checks(), checks);
    QVERIFY(!model.kugouLoggedIn);
    QVERIFY(model.kugouQRCode.get().has_value());
}

void KugouLoginTest::confirmationLogsIn()
{
    // The token has to exist before the answers are scripted, as the confirmed answer carries it.
    const QString token = m_fake->issueLogin(u"123"_s);
    m_fake->qrAnswers = {status(1), status(2), FakeKugou::confirmedAnswer(token, 123)};
    AppModel& model = startModel();
    const KugouSession device = awaitTask(KugouClient::device(m_te->secrets)); // the identity exists already

    model.startKugouLogin();
    QTRY_COMPARE(model.kugouLoginStatus.get(), u"酷狗已登录：酷狗用户"_s);
    QVERIFY(model.kugouLoggedIn);
    QCOMPARE(model.kugouNickname.get(), u"酷狗用户"_s);
    QVERIFY(!model.kugouQRCode.get().has_value());
    // One check each for waiting, scanned and confirmed.
    QCOMPARE(checks(), 3);
    QTRY_VERIFY(!model.rankLoading); // the chart list follows the login
    QCOMPARE(m_fake->gateway().requestsTo(u"/ocean/v6/rank/list"_s).size(), 1);
    QCOMPARE(model.rankLoadMessage.get(), u"暂未返回可用榜单，请刷新重试"_s);

    // Read from the store, not from the model, to prove that the login was saved. The guid and mid
    // must equal those of the device identity created before the login.
    const KugouSession stored = storedKugouSession(*m_te->secrets);
    QCOMPARE(stored.token, token);
    QCOMPARE(stored.userID, u"123"_s);
    QCOMPARE(stored.nickname, u"酷狗用户"_s);
    QCOMPARE(stored.guid, device.guid);
    QCOMPARE(stored.mid, device.mid);
}

void KugouLoginTest::failedCreationKeepsTheEarlierPicture()
{
    // Expires the first code at once, so its poll is over before the second attempt and cannot add
    // to the checks.
    m_fake->qrAnswers = {status(0)};
    AppModel& model = startModel();
    model.startKugouLogin();
    QTRY_COMPARE(model.kugouLoginStatus.get(), expired);
    // A copy, to compare with what the model holds after the failed attempt.
    const QImage picture = *model.kugouQRCode.get();

    m_fake->respondInstead(Role::Login, u"/v2/qrcode"_s, FakeResponse::json(QJsonObject {{u"status"_s, 0}}));
    model.startKugouLogin();
    QTRY_COMPARE(model.kugouLoginStatus.get(), u"酷狗没有返回可用的登录二维码"_s);
    QCOMPARE(*model.kugouQRCode.get(), picture);
    // Still the one check of the first code: without a new code there is nothing to poll.
    QCOMPARE(checks(), 1);
}

// The earlier code is no longer checked, and its poll writes nothing once the new code shows.
void KugouLoginTest::newLoginStopsTheEarlierPoll()
{
    // Slower than in init(), which leaves time to start the second login while the first code is
    // still being polled.
    m_te->env.timing.kugouQRPoll = 50ms;
    AppModel& model = startModel();
    model.startKugouLogin();
    QTRY_VERIFY(checks() >= 2);

    model.startKugouLogin();
    // Three checks of the second code give a request of the first poll that was already under way
    // time to arrive before its checks are counted.
    QTRY_VERIFY(m_fake->sent(Role::Login, checkPath, u"qrcode"_s).count(u"qr-2"_s) >= 3);
    const qsizetype firstCodeChecks = m_fake->sent(Role::Login, checkPath, u"qrcode"_s).count(u"qr-1"_s);
    // Three further checks of the second code are the window in which the first count must stand
    // still.
    QTRY_VERIFY(m_fake->sent(Role::Login, checkPath, u"qrcode"_s).count(u"qr-2"_s) >= 6);
    QCOMPARE(m_fake->sent(Role::Login, checkPath, u"qrcode"_s).count(u"qr-1"_s), firstCodeChecks);
    QCOMPARE(m_statuses, (QStringList {creating, shown, creating, shown}));

    QSignalSpy laterChecks(&m_fake->login(), &FakeHttpServer::requestReceived);
    model.logoutKugou(); // ends the second poll
    QTRY_COMPARE(model.kugouLoginStatus.get(), u"已退出酷狗"_s);
    // Drops requests that arrived before the logout finished; from here on, 300 ms, or six poll
    // intervals, must pass without any request to the login server.
    laterChecks.clear();
    QVERIFY(!laterChecks.wait(300));
}

void KugouLoginTest::logoutEmptiesTheKugouSide()
{
    // Stored before the model is built, so the model starts out logged in.
    const KugouSession before = storeKugouSession(*m_te->secrets, m_fake->issueLogin(u"9"_s), u"9"_s, u"小酷"_s);
    AppModel& model = startModel();
    QTRY_VERIFY(model.kugouLoggedIn);
    QCOMPARE(model.kugouNickname.get(), u"小酷"_s);
    QTRY_COMPARE(model.rankLoadMessage.get(), u"暂未返回可用榜单，请刷新重试"_s); // the launch's chart task ended
    // Filled after the launch's chart task, which could otherwise overwrite these values.
    fillKugouSide(model);
    // Set by hand, as is the picture below, so that the checks after the logout prove a reset and
    // not just an untouched default.
    model.rankLoading = true;
    model.kugouQRCode = QImage(2, 2, QImage::Format_RGB32);

    model.logoutKugou();
    QTRY_COMPARE(model.kugouLoginStatus.get(), u"已退出酷狗"_s);
    QVERIFY(!model.kugouLoggedIn);
    QVERIFY(!model.rankLoading);
    QVERIFY(model.kugouNickname->isEmpty());
    QVERIFY(!model.kugouQRCode.get().has_value());
    QVERIFY(model.referenceRanks->isEmpty());
    QVERIFY(model.references->isEmpty());
    QVERIFY(model.rankCache.isEmpty());
    QVERIFY(!model.selectedReference.get().has_value());
    QVERIFY(model.selectedReferenceIDs->isEmpty());
    QVERIFY(model.selectedReferences->isEmpty());
    QVERIFY(model.referenceLyrics->isEmpty());
    // The chart choice, the paging and the search stay.
    QCOMPARE(model.selectedRank.get(), 5);
    QCOMPARE(model.rankPage.get(), 3);
    QCOMPARE(model.rankTotal.get(), 250);
    QCOMPARE(model.referenceSource.get(), u"飙升榜"_s);
    QCOMPARE(model.referenceQuery.get(), u"海"_s);
    QCOMPARE(model.rankLoadMessage.get(), u"全部榜单 1/1 已缓存"_s);

    // Only the three login fields are cleared; comparing whole sessions also proves that guid and
    // mid survive.
    KugouSession expected = before;
    expected.token.clear();
    expected.userID.clear();
    expected.nickname.clear();
    QCOMPARE(storedKugouSession(*m_te->secrets), expected); // the device identity stays
}

void KugouLoginTest::failedLogoutChangesNothing()
{
    auto failing = std::make_shared<WriteFailingStore>();
    storeKugouSession(*failing, m_fake->issueLogin(u"9"_s), u"9"_s, u"小酷"_s);
    // The raw bytes of the item, so that any rewrite with other content is noticed, not just a
    // changed login.
    const QByteArray item = failing->items.value(kugouSessionKey());
    // Swapped in before startModel(), so the model loads its session from this store and also
    // fails to save to it.
    m_te->env.secrets = failing;
    AppModel& model = startModel();
    QTRY_VERIFY(model.kugouLoggedIn);
    QTRY_COMPARE(model.rankLoadMessage.get(), u"暂未返回可用榜单，请刷新重试"_s);
    // Without content here, the checks below could not tell a kept state from an emptied one.
    fillKugouSide(model);

    model.logoutKugou();
    QTRY_COMPARE(model.kugouLoginStatus.get(), u"无法保存酷狗本机登录信息"_s);
    // The session could not be saved, so the model stays logged in and in step with the store.
    QVERIFY(model.kugouLoggedIn);
    QCOMPARE(model.kugouNickname.get(), u"小酷"_s);
    QCOMPARE(model.referenceRanks->size(), 1);
    QCOMPARE(model.references->size(), 1);
    QCOMPARE(model.rankCache.size(), 1);
    QVERIFY(model.selectedReference.get().has_value());
    QCOMPARE(model.selectedReferences->size(), 1);
    QCOMPARE(model.referenceLyrics.get(), u"第一句\n第二句"_s);
    QCOMPARE(failing->items.value(kugouSessionKey()), item);
}

QTEST_GUILESS_MAIN(KugouLoginTest)
#include "kugou_login_test.moc"
