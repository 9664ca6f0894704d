/*
 * Checks how AppModel::requestCreativeDraft deals with the lyrics endpoint: the JSON body it
 * sends, the request id it keeps across failures, the account figures it takes from the answer and
 * the time limit it waits under. Before each test function and data row, init() starts a fake
 * service and logs the model in; cleanup() drops the whole world again. A test puts a canned
 * answer on the service, runs a draft to its end with failureOf or awaitTask, then compares the
 * recorded requests with the settings store. A canned answer stays in force until restore(), so a
 * retry meant to succeed must restore first.
 */
#include "model/app_model.h"
#include "platform/http.h"

#include <QCryptographicHash>
#include <QFile>
#include <QRegularExpression>
#include <QTest>

#include "writing_world.h"

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {
const QString lyricsPath = u"/v1/workflow/lyrics"_s;
const QString pendingKey = u"pendingLyricDraftRequests"_s;
} // namespace

class LyricRequestTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void keepsRequestIdUntilSuccess();
    void requestIdIsOnDiskBeforeTheCharge();
    void callerIdLeavesPendingMapAlone();
    void body_data();
    void body();
    void answerUpdatesAccount_data();
    void answerUpdatesAccount();
    void waitsForTheWritingTimeLimit();

private:
    // Reads the settings store rather than the model's own map, so a comparison proves the ids
    // were written out. An absent key reads as an empty map.
    QMap<QString, QString> storedPending() const
    {
        return m_world->env->defaults().stringMap(pendingKey).value_or(QMap<QString, QString>());
    }
    // Needs at least one lyric request on record, because last() on an empty list is not allowed.
    QString lastRequestId() const
    {
        return m_world->requestsTo(lyricsPath).last().json().value(u"request_id"_s).toString();
    }

    std::unique_ptr<WritingWorld> m_world;
};

// A failed QVERIFY here makes Qt Test skip the test function, so no test runs against a service
// that did not start.
void LyricRequestTest::init()
{
    m_world = std::make_unique<WritingWorld>();
    QVERIFY(m_world->start());
    m_world->logIn(u"a@example.com"_s);
}

void LyricRequestTest::cleanup()
{
    m_world.reset();
}

// A failed request keeps its id under the fingerprint; the retry reuses it and the success forgets it.
void LyricRequestTest::keepsRequestIdUntilSuccess()
{
    AppModel& model = *m_world->model;
    model.style = u"S"_s;
    const AppModel::CreativeDraftArguments draft {.topic = u"T"_s, .desiredTitle = u"D"_s};

    // The canned 500 is given twice below, once per login e-mail. Its "detail" text is what
    // failureOf returns.
    m_world->service->respondInstead("POST", lyricsPath, FakeResponse::json(QJsonObject {{u"detail"_s, u"x"_s}}, 500));
    QCOMPARE(failureOf(model.requestCreativeDraft(draft)), u"x"_s);
    const QString firstId = lastRequestId();
    // The id must be an upper-case UUID without braces. QUuid::toString() gives lower case with
    // braces by default, so its plain output would fail here.
    QVERIFY(QRegularExpression(u"^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"_s)
                .match(firstId)
                .hasMatch());

    // The fingerprint's form is fixed: the compact bytes of the seven keys in ascending order.
    const QByteArray sevenKeys = R"({"mode":"original","original_artist":"","original_lyrics":"",)"
                                 R"("original_title":"D","style":"S","template_id":"system","topic":"T"})";
    // The key is the login e-mail, a colon and the hex SHA-256 of the seven keys. The request id
    // is not part of the hash; otherwise a retry could not find the entry of the attempt before
    // it.
    const QString fingerprint = u"a@example.com:"_s
        + QString::fromLatin1(QCryptographicHash::hash(sevenKeys, QCryptographicHash::Sha256).toHex());
    QCOMPARE(storedPending(), (QMap<QString, QString> {{fingerprint, firstId}}));

    // Another login e-mail is another request.
    model.loginEmail = u"b@example.com"_s;
    // The draft is unchanged, so only the e-mail prefix of the fingerprint differs. That is enough
    // for a fresh id and a second stored entry.
    QCOMPARE(failureOf(model.requestCreativeDraft(draft)), u"x"_s);
    QVERIFY(lastRequestId() != firstId);
    QCOMPARE(storedPending().size(), 2);

    model.loginEmail = u"a@example.com"_s;
    m_world->service->restore("POST", lyricsPath);
    // An empty string from failureOf means the request succeeded.
    QCOMPARE(failureOf(model.requestCreativeDraft(draft)), QString());
    QCOMPARE(lastRequestId(), firstId);
    QVERIFY(!storedPending().contains(fingerprint));
    QCOMPARE(storedPending().size(), 1);
    // Three requests were sent, but the two answered by the canned 500 count as no charge on the
    // fake service.
    QCOMPARE(m_world->service->lyricCharges(), 1);

    // The next start takes up the stored map.
    QCOMPARE(AppModel(m_world->env->env).pendingLyricIDs, storedPending());
}

void LyricRequestTest::callerIdLeavesPendingMapAlone()
{
    AppModel& model = *m_world->model;
    m_world->service->respondInstead("POST", lyricsPath, FakeResponse::json(QJsonObject {{u"detail"_s, u"x"_s}}, 500));
    QVERIFY(!failureOf(model.requestCreativeDraft({.topic = u"T"_s})).isEmpty()); // leaves one entry
    // The raw value is kept, not the decoded map, so the comparison at the end also notices a
    // change in how the entry is stored.
    const QVariant before = m_world->env->defaults().value(pendingKey);
    QCOMPARE(storedPending().size(), 1);

    // Apart from its id this draft equals the one that just failed, so its fingerprint would match
    // the stored entry. If the model looked at the map despite the caller's id, the success below
    // would remove that entry.
    const AppModel::CreativeDraftArguments draft {.topic = u"T"_s, .requestID = u"R-lyrics"_s};
    QCOMPARE(failureOf(model.requestCreativeDraft(draft)), u"x"_s);
    QCOMPARE(lastRequestId(), u"R-lyrics"_s);
    m_world->service->restore("POST", lyricsPath);
    QCOMPARE(failureOf(model.requestCreativeDraft(draft)), QString());
    QCOMPARE(lastRequestId(), u"R-lyrics"_s);
    QCOMPARE(m_world->env->defaults().value(pendingKey), before);
}

void LyricRequestTest::body_data()
{
    QTest::addColumn<QString>("creativeMode");
    QTest::addColumn<QVariant>("mode"); // invalid: absent
    QTest::addColumn<bool>("withReference");
    QTest::addColumn<QJsonObject>("expected"); // without "request_id"

    const auto body = [](const QString& mode, const QString& title, const QString& artist, const QString& lyrics) {
        // Only the mode and the three original_* values vary between rows. The style is not set by
        // the test, so the text here is the one the model starts with.
        return QJsonObject {{u"mode"_s, mode}, {u"topic"_s, u"雨夜"_s}, {u"style"_s, u"伤感情歌"_s},
            {u"template_id"_s, u"mass-market"_s}, {u"original_title"_s, title}, {u"original_artist"_s, artist},
            {u"original_lyrics"_s, lyrics}};
    };
    // In this mode the wanted title fills original_title, while the reference and the lyrics given
    // in the draft are sent as empty strings.
    const QString original = u"original"_s;
    QTest::newRow("original with reference")
        << u"parody"_s << QVariant(original) << true << body(original, u"想要的歌名"_s, QString(), QString());
    QTest::newRow("original without reference")
        << u"parody"_s << QVariant(original) << false << body(original, u"想要的歌名"_s, QString(), QString());
    QTest::newRow("copywrite with reference")
        << original << QVariant(u"copywrite"_s) << true << body(u"copywrite"_s, u"原曲"_s, u"原唱"_s, u"原词"_s);
    // Without a reference the title and artist stay empty: the wanted title is not used as a
    // substitute, though the draft carries one. The lyrics are still sent.
    QTest::newRow("copywrite without reference")
        << original << QVariant(u"copywrite"_s) << false << body(u"copywrite"_s, QString(), QString(), u"原词"_s);
    QTest::newRow("absent takes original")
        << original << QVariant() << true << body(original, u"想要的歌名"_s, QString(), QString());
    QTest::newRow("absent takes parody") << u"parody"_s << QVariant() << true
                                         << body(u"parody"_s, u"原曲"_s, u"原唱"_s, u"原词"_s);
    // The capital O makes this a different mode from "original". It is sent as written and handled
    // like "copywrite": empty title and artist, lyrics kept.
    QTest::newRow("mode compared exactly")
        << original << QVariant(u"Original"_s) << false << body(u"Original"_s, QString(), QString(), u"原词"_s);
}

// The eight keys, all strings, whatever the mode and reference.
void LyricRequestTest::body()
{
    QFETCH(QString, creativeMode);
    QFETCH(QVariant, mode);
    QFETCH(bool, withReference);
    QFETCH(QJsonObject, expected);

    AppModel& model = *m_world->model;
    model.creativeMode = creativeMode;
    model.lyricTemplateID = u"mass-market"_s;
    AppModel::CreativeDraftArguments draft {.topic = u"雨夜"_s, .lyrics = u"原词"_s, .desiredTitle = u"想要的歌名"_s};
    // An invalid QVariant leaves draft.mode unset, which is how the "absent" rows let
    // model.creativeMode decide.
    if (mode.isValid())
        draft.mode = mode.toString();
    if (withReference)
        draft.reference = ReferenceSong {u"hash"_s, u"原曲"_s, u"原唱"_s};
    QCOMPARE(failureOf(model.requestCreativeDraft(draft)), QString());

    const FakeRequest sent = m_world->requestsTo(lyricsPath).last();
    QCOMPARE(sent.header("content-type"), QByteArray("application/json"));
    QCOMPARE(sent.header("authorization"), "Bearer " + model.apiKey().toUtf8());
    QJsonObject json = sent.json();
    // take() also removes the id, which differs on every run, so the rest can be compared as a
    // whole object.
    QVERIFY(json.take(u"request_id"_s).isString());
    QCOMPARE(json, expected);
}

void LyricRequestTest::answerUpdatesAccount_data()
{
    QTest::addColumn<QJsonValue>("balance");
    QTest::addColumn<QJsonValue>("charge");
    QTest::addColumn<QString>("balanceText");
    QTest::addColumn<qint64>("lyricPrice");

    QTest::newRow("integers") << QJsonValue(120) << QJsonValue(2) << u"可用积分：120"_s << qint64(2);
    QTest::newRow("balance as text") << QJsonValue(u"120"_s) << QJsonValue(2) << u"尚未验证"_s << qint64(2);
    // Fractions are refused, not rounded: a charge of 2.5 leaves the price at 1, and a balance of
    // 1.5 leaves the text for an unverified account.
    QTest::newRow("fractions") << QJsonValue(1.5) << QJsonValue(2.5) << u"尚未验证"_s << qint64(1);
    QTest::newRow("missing") << QJsonValue(QJsonValue::Undefined) << QJsonValue(QJsonValue::Null) << u"尚未验证"_s
                             << qint64(1);
}

void LyricRequestTest::answerUpdatesAccount()
{
    QFETCH(QJsonValue, balance);
    QFETCH(QJsonValue, charge);
    QFETCH(QString, balanceText);
    QFETCH(qint64, lyricPrice);

    QJsonObject answer {{u"title"_s, u"T"_s}, {u"balance"_s, balance}, {u"charge"_s, charge}};
    // Makes sure the key is absent from the answer. The charge of the same row is sent as null, so
    // both forms of a missing value are covered.
    if (balance.isUndefined())
        answer.remove(u"balance"_s);
    m_world->service->respondInstead("POST", lyricsPath, FakeResponse::json(answer));
    const QJsonObject reply = awaitTask(m_world->model->requestCreativeDraft({.topic = u"T"_s}));
    QCOMPARE(reply.value(u"title"_s).toString(), u"T"_s);
    QCOMPARE(m_world->model->balanceText(), balanceText);
    QCOMPARE(m_world->model->lyricPrice(), lyricPrice);
}

// The lyric request waits as long as writing takes, not the shorter limit of other requests.
void LyricRequestTest::waitsForTheWritingTimeLimit()
{
    // The model is rebuilt after the limits change so that it is constructed with them, and the
    // new one has to be logged in again.
    m_world->model.reset();
    m_world->env->env.timing.serviceRequest = 30s;
    m_world->env->env.timing.writingRequest = 300ms;
    m_world->model = std::make_unique<AppModel>(m_world->env->env);
    m_world->logIn();
    // The delay lies between the two limits. Under the 300 ms limit the request times out; under
    // the 30 s one the answer would arrive after 5 s and the test would reach QFAIL.
    m_world->service->setDelay("POST", lyricsPath, 5s);
    try {
        awaitTask(m_world->model->requestCreativeDraft({.topic = u"T"_s}));
        QFAIL("the request did not time out");
    } catch (const NetworkError& e) {
        QVERIFY(e.isTimeout());
    }
}

// A process killed while the service charges must come back knowing the request id: the settings file on
// disk already holds it when the request reaches the service.
void LyricRequestTest::requestIdIsOnDiskBeforeTheCharge()
{
    AppModel& model = *m_world->model;
    const QString settingsFile = m_world->env->defaults().filePath();
    QStringList seen; // "<request id> on disk" or "<request id> missing"
    // The file is read from disk while the request is being handled. Asking the settings object
    // instead could be answered from memory and would prove nothing about a killed process.
    connect(&m_world->service->http(), &FakeHttpServer::requestReceived, this, [&](const FakeRequest& request) {
        if (request.path != lyricsPath)
            return;
        const QString id = request.json().value(u"request_id"_s).toString();
        QFile file(settingsFile);
        const bool stored = file.open(QIODevice::ReadOnly) && file.readAll().contains(id.toUtf8());
        seen.append(id + (stored ? u" on disk"_s : u" missing"_s));
    });
    const AppModel::CreativeDraftArguments draft {.topic = u"雨夜"_s, .desiredTitle = u"晚风"_s};
    QCOMPARE(failureOf(model.requestCreativeDraft(draft)), QString());
    // Exactly one entry shows that the handler ran and that the draft was sent once.
    QCOMPARE(seen.size(), 1);
    QVERIFY2(seen.first().endsWith(u" on disk"_s), qPrintable(seen.first()));
}

QTEST_GUILESS_MAIN(LyricRequestTest)
#include "lyric_request_test.moc"
