/*
 * Checks theme ordering through a real AppModel talking to a fake HTTP service, so that an order
 * which fails or loses its answer is repeated under the same request id and charged once. The
 * model keeps a pending entry in the user defaults, made of a fingerprint and an id, from before
 * the request is sent until it succeeds. The tests look at three places: the requests the fake
 * received, the runs and balance it keeps, and that entry. The remaining tests cover parsing of
 * the status reply and what the model does with a late or failed one.
 */
#include "model/app_model.h"
#include "platform/user_defaults.h"
#include "writing/theme_order.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>

#include "writing_world.h"

// QFETCH carries column values through QVariant, so Status has to be a known metatype before the
// data functions use it.
Q_DECLARE_METATYPE(ThemeOrder::Status)

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {
const QString generatePath = u"/v1/workflow/inspirations/generate"_s;
const QString statusPath = u"/v1/workflow/inspirations/status"_s;
const QString email = u"op@example.com"_s;
const QString key = u"pendingThemeRequest:op@example.com"_s;

// Text that does not parse gives an empty object rather than an error, so a typo in a row's JSON
// would behave like the "empty reply" row.
QJsonObject reply(const QByteArray& json)
{
    return QJsonDocument::fromJson(json).object();
}
} // namespace

class ThemeOrderTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void statusReply_data();
    void statusReply();
    void keysAndFingerprints();

    void orderSendsBodyAndForgetsEntry();
    void entryIsOnDiskBeforeTheOrder();
    void failedOrderKeepsItsId_data();
    void failedOrderKeepsItsId();
    void otherOrderReplacesEntry();
    void restartResumesLostOrder();
    void entriesAreKeptPerLogin();
    void unusableEntryGetsNewId_data();
    void unusableEntryGetsNewId();

    void statusShowsBalance();
    void statusAfterSessionChangeIsDropped();
    void statusFailureThrows();

private:
    // A negative index means the latest order. QList::at() needs a valid index, so call this only
    // after at least one order has reached the service.
    QString sentRequestID(qsizetype index = -1) const
    {
        const QList<FakeRequest> sent = m_world->requestsTo(generatePath);
        return sent.at(index < 0 ? sent.size() - 1 : index).json().value(u"request_id"_s).toString();
    }

    std::unique_ptr<WritingWorld> m_world;
};

// Runs before every test and every data row, so entries, runs and balance never leak between them.
// The balance is set after start(), which sets it to 100 itself; 1000 pays for several orders of
// 100 themes at price 2.
void ThemeOrderTest::init()
{
    m_world = std::make_unique<WritingWorld>();
    QVERIFY(m_world->start());
    m_world->logIn(email);
    m_world->service->balance = 1000;
}

// Members go in reverse order of declaration: the model first, then the service and the
// environment it was pointed at.
void ThemeOrderTest::cleanup()
{
    m_world.reset();
}

void ThemeOrderTest::statusReply_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<ThemeOrder::Status>("expected");

    // Expected whenever the categories are absent or of the wrong type. A list that is present but
    // empty is respected and stays empty.
    const QStringList fallback {u"情感语录"_s};
    QTest::newRow("full") << QByteArray(R"({"price_per_theme": 3, "categories": ["情歌", "校园"], "balance": 40,
            "runs": [{"status": "failed", "accepted": 3, "target": 10, "error": "超时"},
                     {"status": "running", "accepted": 1, "target": 5}]})")
                          << ThemeOrder::Status {3, {u"情歌"_s, u"校园"_s},
                                 {{u"failed"_s, 3, 10, u"超时"_s}, {u"running"_s, 1, 5, QString()}}, 40};
    QTest::newRow("empty reply") << QByteArray("{}") << ThemeOrder::Status {std::nullopt, fallback, {}, 0};
    QTest::newRow("price as text") << QByteArray(R"({"price_per_theme": "3"})")
                                   << ThemeOrder::Status {std::nullopt, fallback, {}, 0};
    // A fractional price is not rounded: it counts as no price, just like a text.
    QTest::newRow("price 2.5") << QByteArray(R"({"price_per_theme": 2.5})")
                               << ThemeOrder::Status {std::nullopt, fallback, {}, 0};
    QTest::newRow("empty categories") << QByteArray(R"({"categories": []})")
                                      << ThemeOrder::Status {std::nullopt, {}, {}, 0};
    // One element of the wrong type discards the whole list; the valid "情歌" is not kept on its
    // own.
    QTest::newRow("categories not all texts")
        << QByteArray(R"({"categories": ["情歌", 1]})") << ThemeOrder::Status {std::nullopt, fallback, {}, 0};
    QTest::newRow("categories a text") << QByteArray(R"({"categories": "情歌"})")
                                       << ThemeOrder::Status {std::nullopt, fallback, {}, 0};
    QTest::newRow("runs an object") << QByteArray(R"({"runs": {"status": "queued"}})")
                                    << ThemeOrder::Status {std::nullopt, fallback, {}, 0};
    // A run with nothing in it still counts as one run, with default values, whereas "runs" of the
    // wrong type above gives no runs.
    QTest::newRow("run without fields") << QByteArray(R"({"runs": [{}]})")
                                        << ThemeOrder::Status {std::nullopt, fallback, {{}}, 0};
    QTest::newRow("balance as text") << QByteArray(R"({"balance": "40"})")
                                     << ThemeOrder::Status {std::nullopt, fallback, {}, 0};
}

void ThemeOrderTest::statusReply()
{
    QFETCH(QByteArray, json);
    QFETCH(ThemeOrder::Status, expected);
    const ThemeOrder::Status status = ThemeOrder::parseStatus(reply(json));
    QCOMPARE(status.pricePerTheme, expected.pricePerTheme);
    QCOMPARE(status.categories, expected.categories);
    // QCOMPARE leaves the function on a mismatch, so equal sizes here keep the indexing of the
    // expected runs in range.
    QCOMPARE(status.runs.size(), expected.runs.size());
    for (qsizetype i = 0; i < status.runs.size(); ++i) {
        QCOMPARE(status.runs.at(i).status, expected.runs.at(i).status);
        QCOMPARE(status.runs.at(i).accepted, expected.runs.at(i).accepted);
        QCOMPARE(status.runs.at(i).target, expected.runs.at(i).target);
        QCOMPARE(status.runs.at(i).error, expected.runs.at(i).error);
    }
    QCOMPARE(status.balance, expected.balance);
}

void ThemeOrderTest::keysAndFingerprints()
{
    // The literal pins the stored format: an entry written under another key would not be found
    // after a restart, and its id would be lost.
    QCOMPARE(ThemeOrder::pendingKey(email), key);
    QCOMPARE(ThemeOrder::pendingKey(QString()), u"pendingThemeRequest:"_s);
    // Count and category identify an order; the price takes no part.
    QCOMPARE(ThemeOrder::fingerprint(100, u"情感语录"_s), u"100:情感语录"_s);
}

void ThemeOrderTest::orderSendsBodyAndForgetsEntry()
{
    AppModel& model = *m_world->model;
    awaitTask(model.orderThemes(100, u"情感语录"_s, 2));
    const QList<FakeRequest> sent = m_world->requestsTo(generatePath);
    QCOMPARE(sent.size(), 1);
    const QJsonObject body = sent.first().json();
    // QJsonObject returns its keys sorted, hence the alphabetical list. Comparing all of them also
    // catches an extra field.
    QCOMPARE(body.keys(), (QStringList {u"categories"_s, u"count"_s, u"expected_unit_price"_s, u"request_id"_s}));
    QCOMPARE(body.value(u"count"_s).toInteger(), 100);
    QCOMPARE(body.value(u"categories"_s).toArray(), QJsonArray {u"情感语录"_s});
    QCOMPARE(body.value(u"expected_unit_price"_s).toInteger(), 2);
    const QString id = body.value(u"request_id"_s).toString();
    // 32 hex digits and 4 hyphens make 36; QUuid's default text has braces and would give 38.
    QCOMPARE(id.size(), 36);
    QCOMPARE(id, id.toUpper());
    QVERIFY(!QUuid::fromString(id).isNull());
    QCOMPARE(sent.first().header("authorization"), "Bearer " + model.apiKey().toUtf8());
    QVERIFY(!m_world->env->defaults().contains(key));
    QCOMPARE(m_world->service->themeRuns.size(), 1);
    // 1000 - 100 × 2 = 800.
    QCOMPARE(m_world->service->balance, 800);

    awaitTask(model.orderThemes(100, u"情感语录"_s, 2)); // done orders are not repeats
    QCOMPARE(m_world->service->themeRuns.size(), 2);
    QVERIFY(sentRequestID() != id);
}

// The charge can happen even when the answer never arrives: the id must already survive a crash.
void ThemeOrderTest::entryIsOnDiskBeforeTheOrder()
{
    FakeHttpServer& http = m_world->service->http();
    http.hold("POST", generatePath);
    // The spy has to exist before the order starts, or the signal could be missed.
    QSignalSpy received(&http, &FakeHttpServer::requestReceived);
    QCoro::Task<void> order = m_world->model->orderThemes(7, u"情歌"_s, 2);
    QVERIFY(received.wait());
    // A second reader opened on the same file sees what was really written, not what the running
    // model holds in memory.
    const UserDefaults onDisk(m_world->env->defaults().filePath());
    const auto entry = onDisk.stringMap(key);
    QVERIFY(entry);
    QCOMPARE(entry->value(u"fingerprint"_s), u"7:情歌"_s);
    QCOMPARE(entry->value(u"id"_s), sentRequestID());
    // The answer is held until now, so awaiting the order any earlier would only wait for it to
    // fail.
    http.release("POST", generatePath);
    awaitTask(std::move(order));
}

// A refusal and a server error are treated alike: the text in "detail" becomes the failure message
// and the entry stays.
void ThemeOrderTest::failedOrderKeepsItsId_data()
{
    QTest::addColumn<FakeResponse>("failure");
    QTest::addColumn<QString>("message");
    QTest::newRow("no credits") << FakeResponse::json(QJsonObject {{u"detail"_s, u"积分不足"_s}}, 402) << u"积分不足"_s;
    QTest::newRow("server error") << FakeResponse::json(QJsonObject {{u"detail"_s, u"Pelino 忙"_s}}, 500)
                                  << u"Pelino 忙"_s;
}

void ThemeOrderTest::failedOrderKeepsItsId()
{
    QFETCH(FakeResponse, failure);
    QFETCH(QString, message);
    AppModel& model = *m_world->model;
    m_world->service->respondInstead("POST", generatePath, failure);
    QCOMPARE(failureOf(model.orderThemes(100, u"情感语录"_s, 2)), message);
    const QString first = sentRequestID();
    QCOMPARE(m_world->env->defaults().stringMap(key),
        (QMap<QString, QString> {{u"fingerprint"_s, u"100:情感语录"_s}, {u"id"_s, first}}));

    m_world->service->restore("POST", generatePath);
    awaitTask(model.orderThemes(100, u"情感语录"_s, 2));
    QCOMPARE(sentRequestID(), first);
    QVERIFY(!m_world->env->defaults().contains(key));
    // The failing answer replaced the service's own handling, so only the repeat created a run.
    QCOMPARE(m_world->service->themeRuns.size(), 1);
}

void ThemeOrderTest::otherOrderReplacesEntry()
{
    AppModel& model = *m_world->model;
    m_world->service->respondInstead("POST", generatePath, FakeResponse::json(QJsonObject {}, 500));
    QVERIFY(!failureOf(model.orderThemes(100, u"情感语录"_s, 2)).isEmpty());
    const QString abandoned = sentRequestID();
    // The fingerprint is now "50:情感语录" and no longer matches the stored "100:情感语录", so a new id is
    // made and overwrites the entry.
    QVERIFY(!failureOf(model.orderThemes(50, u"情感语录"_s, 2)).isEmpty());
    const QString replacement = sentRequestID();
    QVERIFY(replacement != abandoned);
    QCOMPARE(m_world->env->defaults().stringMap(key)->value(u"fingerprint"_s), u"50:情感语录"_s);

    m_world->service->restore("POST", generatePath);
    awaitTask(model.orderThemes(100, u"情感语录"_s, 2)); // back to 100: the old id is given up
    QVERIFY(sentRequestID() != abandoned);
    QVERIFY(sentRequestID() != replacement);
}

void ThemeOrderTest::restartResumesLostOrder()
{
    // The service takes the order, but its answer comes too late for the request's time-out.
    const auto roomy = m_world->env->env.timing.serviceRequest;
    // Shorter than the 3 s delay set below, so the client gives up while the service has already
    // booked the order.
    m_world->env->env.timing.serviceRequest = 500ms;
    m_world->model.reset();
    m_world->model = std::make_unique<AppModel>(m_world->env->env);
    m_world->logIn(email);
    m_world->service->setDelay("POST", generatePath, 3s);
    QVERIFY(!failureOf(m_world->model->orderThemes(100, u"情感语录"_s, 2)).isEmpty());
    // The client saw a failure, yet the run exists: repeating under a new id would charge twice.
    QCOMPARE(m_world->service->themeRuns.size(), 1);
    const QString lost = sentRequestID();
    m_world->service->setDelay("POST", generatePath, 0ms);

    m_world->env->env.timing.serviceRequest = roomy;
    // The old model is gone before the defaults are reloaded, so the new one can know the id only
    // from what was stored.
    m_world->model.reset();
    m_world->env->reloadDefaults();
    m_world->model = std::make_unique<AppModel>(m_world->env->env);
    m_world->logIn(email);
    awaitTask(m_world->model->orderThemes(100, u"情感语录"_s, 2));
    QCOMPARE(sentRequestID(), lost);
    // The same id arrived twice, but the service made one run and took 200 credits once.
    QCOMPARE(m_world->service->themeOrdersOf(lost), 2);
    QCOMPARE(m_world->service->themeRuns.size(), 1); // ordered and charged once
    QCOMPARE(m_world->service->balance, 800);
    QVERIFY(!m_world->env->defaults().contains(key));
}

void ThemeOrderTest::entriesAreKeptPerLogin()
{
    AppModel& model = *m_world->model;
    m_world->service->respondInstead("POST", generatePath, FakeResponse::json(QJsonObject {}, 500));
    QVERIFY(!failureOf(model.orderThemes(100, u"情感语录"_s, 2)).isEmpty());
    const QString first = sentRequestID();
    m_world->logIn(u"other@example.com"_s);
    QVERIFY(!failureOf(model.orderThemes(100, u"情感语录"_s, 2)).isEmpty());
    QVERIFY(sentRequestID() != first);
    // The second login's failed order has left the first login's entry untouched.
    QCOMPARE(m_world->env->defaults().stringMap(key)->value(u"id"_s), first);
    QCOMPARE(m_world->env->defaults().stringMap(u"pendingThemeRequest:other@example.com"_s)->value(u"id"_s),
        sentRequestID());

    // An empty login still gets an entry, under the bare prefix with nothing after the colon.
    model.loginEmail = QString();
    QVERIFY(!failureOf(model.orderThemes(100, u"情感语录"_s, 2)).isEmpty());
    QCOMPARE(m_world->env->defaults().stringMap(u"pendingThemeRequest:"_s)->value(u"id"_s), sentRequestID());
}

// Each row is an entry that cannot supply an id, even where its fingerprint matches the order.
// Ordering must then go on with a new id instead of failing or sending an empty one.
void ThemeOrderTest::unusableEntryGetsNewId_data()
{
    QTest::addColumn<QVariant>("stored");
    QTest::newRow("not a dictionary") << QVariant(u"100:情感语录"_s);
    QTest::newRow("a number in it") << QVariant(QVariantMap {{u"fingerprint"_s, u"100:情感语录"_s}, {u"id"_s, 7}});
    QTest::newRow("no id") << QVariant(QVariantMap {{u"fingerprint"_s, u"100:情感语录"_s}});
    QTest::newRow("empty id") << QVariant(QVariantMap {{u"fingerprint"_s, u"100:情感语录"_s}, {u"id"_s, QString()}});
}

void ThemeOrderTest::unusableEntryGetsNewId()
{
    QFETCH(QVariant, stored);
    m_world->env->defaults().set(key, stored);
    awaitTask(m_world->model->orderThemes(100, u"情感语录"_s, 2));
    const QString id = sentRequestID();
    QCOMPARE(id.size(), 36);
    // The unusable entry does not linger: success clears the key as usual.
    QVERIFY(!m_world->env->defaults().contains(key));
}

void ThemeOrderTest::statusShowsBalance()
{
    AppModel& model = *m_world->model;
    m_world->service->balance = 77;
    m_world->service->themeRuns = {{u"r1"_s, u"running"_s, 4, 10, std::nullopt}};
    const std::optional<ThemeOrder::Status> status = awaitTask(model.fetchThemeOrderStatus());
    QVERIFY(status);
    QCOMPARE(status->pricePerTheme, 2);
    QCOMPARE(status->categories, (QStringList {u"情感语录"_s, u"情歌"_s}));
    QCOMPARE(status->runs.size(), 1);
    // A run without an error reaches the model as an empty string.
    QCOMPARE(status->runs.first(), (ThemeOrder::Run {u"running"_s, 4, 10, QString()}));
    // Fetching the status also refreshes the balance text, as a side effect beside the returned
    // value.
    QCOMPARE(model.balanceText(), u"可用积分：77"_s);
    QCOMPARE(m_world->requestsTo(statusPath).first().method, "GET");
}

void ThemeOrderTest::statusAfterSessionChangeIsDropped()
{
    AppModel& model = *m_world->model;
    // A marker that differs from the service's balance of 1000, so a late reply that was applied
    // would show.
    model.balanceText = u"可用积分：5"_s;
    FakeHttpServer& http = m_world->service->http();
    http.hold("GET", statusPath);
    QSignalSpy received(&http, &FakeHttpServer::requestReceived);
    QCoro::Task<std::optional<ThemeOrder::Status>> status = model.fetchThemeOrderStatus();
    QVERIFY(received.wait());
    // The email stays the same, so it is the new token alone that makes the pending reply stale.
    m_world->logIn(email); // a new token
    http.release("GET", statusPath);
    // A stale reply gives an empty optional, not an exception; the balance text is left alone too.
    QVERIFY(!awaitTask(std::move(status)));
    QCOMPARE(model.balanceText(), u"可用积分：5"_s);
}

// Unlike a stale reply, a failed request throws, and the service's "detail" text is the message.
void ThemeOrderTest::statusFailureThrows()
{
    m_world->service->respondInstead(
        "GET", statusPath, FakeResponse::json(QJsonObject {{u"detail"_s, u"Pelino 维护中"_s}}, 503));
    QCOMPARE(failureOf(m_world->model->fetchThemeOrderStatus()), u"Pelino 维护中"_s);
}

// No GUI is needed, but the application object is: network replies, timers and signal waits depend
// on its event loop.
QTEST_GUILESS_MAIN(ThemeOrderTest)
#include "theme_order_test.moc"
