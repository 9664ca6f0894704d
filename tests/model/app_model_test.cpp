/*
 * Builds the application model on a test environment and checks what it reads at the start, what
 * its launch tasks change afterwards and what saving leaves behind. Settings tests store a value,
 * reload the defaults, construct a model and compare one property; the saving test goes the other
 * way and ends with a second model. Launch tests fill the secret store and set delays before
 * construction, because the tasks begin with the model, and then process events until the state
 * changes. Changes to the environment therefore have to come before the model is built.
 */
#include "app_model_test_access.h"
#include "model/app_model.h"

#include "kugou/kugou_session.h"
#include "platform/user_defaults.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTest>

#include "test_environment.h"

using namespace Qt::StringLiterals;

class AppModelTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void firstStartDefaults();
    void storedSettings_data();
    void storedSettings();
    void lyricTemplateChoiceIsStored();
    void launchRestore_data();
    void launchRestore();
    void slowStoreOpensTheGateFirst();
    void kugouSessionAtLaunch_data();
    void kugouSessionAtLaunch();
    void publicText_data();
    void publicText();
    void appendLog();
    void saveSettings();
    void saveSettingsReportsAFailedWrite();
    void unreadableSettingsFileIsLogged();

private:
    // The models are locals of the test functions, so they are gone before init() replaces the
    // environment they were built from.
    std::unique_ptr<TestEnvironment> m_te;
};

void AppModelTest::init()
{
    m_te = std::make_unique<TestEnvironment>();
}

void AppModelTest::firstStartDefaults()
{
    AppModel model(m_te->env);

    QCOMPARE(model.style.get(), u"伤感情歌"_s);
    QCOMPARE(model.negativeTags.get(), QString());
    QCOMPARE(model.vocalGender.get(), u"auto"_s);
    QCOMPARE(model.mv.get(), u"chirp-hawk"_s);
    QCOMPARE(model.model.get(), u"pelino_suno"_s);
    QCOMPARE(model.submitInterval.get(), qint64(0));
    QCOMPARE(model.outputFolder.get(), m_te->env.downloadsFolder + u"/Quorvel音乐成品"_s);
    QVERIFY(!QFileInfo::exists(model.outputFolder)); // named, not created
    QCOMPARE(model.lyricTemplateID.get(), u"system"_s);
    // The comparison covers order and names as well as ids, so system has to stay first.
    const QList<LyricStyleTemplate> builtIn {{u"system"_s, u"系统推荐"_s}, {u"mass-market"_s, u"下沉市场"_s}};
    QCOMPARE(model.lyricTemplates.get(), builtIn);
    QCOMPARE(model.balanceText.get(), u"尚未验证"_s);
    QCOMPARE(model.summary.get(), u"请选择歌词文件夹"_s);
    QCOMPARE(model.dailyMessage.get(), u"为每个发行账号和音乐人安排每日仿写任务。"_s);
    QVERIFY(model.shouldRestoreSession());
    QVERIFY(model.logText->isEmpty());

    // Nothing is written back at construction but the used-topic table.
    QCOMPARE(m_te->defaults().value(u"style"_s), QVariant());
    QCOMPARE(m_te->defaults().value(u"mv"_s), QVariant());
    QCOMPARE(m_te->defaults().value(u"lyricTemplateID"_s), QVariant());

    // The launch tasks change nothing before the constructor has returned.
    QVERIFY(model.checkingSession);
    // QTRY_VERIFY processes events while it polls, which gives the launch tasks their chance to
    // run. The store holds no token here, so they end without a login.
    QTRY_VERIFY(!model.checkingSession);
    QVERIFY(!model.isAuthenticated);
}

void AppModelTest::storedSettings_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<QString>("property");
    QTest::addColumn<QVariant>("expected");

    // Two particular stored values, chirp-v3-5 and chirp-v3-0, are replaced by the default. The
    // chirp-goose row shows that another value which is not the default is kept.
    QTest::newRow("mv chirp-v3-5") << u"mv"_s << QVariant(u"chirp-v3-5"_s) << u"mv"_s << QVariant(u"chirp-hawk"_s);
    QTest::newRow("mv chirp-v3-0") << u"mv"_s << QVariant(u"chirp-v3-0"_s) << u"mv"_s << QVariant(u"chirp-hawk"_s);
    QTest::newRow("mv chirp-goose") << u"mv"_s << QVariant(u"chirp-goose"_s) << u"mv"_s << QVariant(u"chirp-goose"_s);
    QTest::newRow("mv not a string") << u"mv"_s << QVariant(qint64(3)) << u"mv"_s << QVariant(u"chirp-hawk"_s);
    // A negative pause is raised to zero, so -5 reads as 0.
    QTest::newRow("interval -5") << u"submitInterval"_s << QVariant(qint64(-5)) << u"submitInterval"_s
                                 << QVariant(qint64(0));
    QTest::newRow("interval 12") << u"submitInterval"_s << QVariant(qint64(12)) << u"submitInterval"_s
                                 << QVariant(qint64(12));
    // The fraction is cut off, not rounded: 12.9 gives 12 and not 13. The next row tests the far
    // end, where 1e300 reads as 2^53, up to which a double holds every whole number exactly.
    QTest::newRow("interval 12.9") << u"submitInterval"_s << QVariant(12.9) << u"submitInterval"_s
                                   << QVariant(qint64(12));
    // Beyond every integer: no undefined cast, still the longest pause.
    QTest::newRow("interval 1e300") << u"submitInterval"_s << QVariant(1e300) << u"submitInterval"_s
                                    << QVariant(qint64(9007199254740992));
    QTest::newRow("style stored") << u"style"_s << QVariant(u"民谣"_s) << u"style"_s << QVariant(u"民谣"_s);
    // QVariant could convert true to the text "true". The default is expected instead, so the
    // stored type itself has to be a string.
    QTest::newRow("style not a string") << u"style"_s << QVariant(true) << u"style"_s << QVariant(u"伤感情歌"_s);
    QTest::newRow("output folder") << u"outputFolder"_s << QVariant(u"/srv/歌"_s) << u"outputFolder"_s
                                   << QVariant(u"/srv/歌"_s);
    // One value of the wrong type rejects the whole map: fp1 is well formed, yet it is dropped
    // together with fp2.
    QVariantMap pending {{u"fp1"_s, u"id1"_s}, {u"fp2"_s, qint64(7)}};
    QTest::newRow("pending lyric map with a number")
        << u"pendingLyricDraftRequests"_s << QVariant(pending) << u"pendingLyricIDs"_s << QVariant(QVariantMap());
    QVariantMap pendingGood {{u"fp1"_s, u"id1"_s}};
    QTest::newRow("pending lyric map") << u"pendingLyricDraftRequests"_s << QVariant(pendingGood)
                                       << u"pendingLyricIDs"_s << QVariant(pendingGood);
    // Lists follow the same rule: the number 2 causes "p1" to be dropped as well, and the queue
    // starts empty.
    QVariantList queueBad {u"p1"_s, qint64(2)};
    QTest::newRow("queue with a number") << u"queuedDailyPlanIDs"_s << QVariant(queueBad) << u"queuedDailyPlanIDs"_s
                                         << QVariant(QStringList());
    QTest::newRow("queue") << u"queuedDailyPlanIDs"_s << QVariant(QVariantList {u"p1"_s, u"p2"_s})
                           << u"queuedDailyPlanIDs"_s << QVariant(QStringList {u"p1"_s, u"p2"_s});
    // This entry is valid JSON but has no name, so the model falls back to its two built-in
    // templates. Template lists are compared as their ids joined by commas.
    QTest::newRow("catalogue not templates") << u"lyricTemplateCatalog"_s << QVariant(QByteArray("[{\"id\":\"x\"}]"))
                                             << u"lyricTemplates"_s << QVariant(u"system,mass-market"_s);
    // A readable catalogue replaces the built-in list and keeps its own order: "a" stays before
    // "system", and mass-market is not added.
    QTest::newRow("catalogue") << u"lyricTemplateCatalog"_s
                               << QVariant(QByteArray(R"([{"id":"a","name":"甲"},{"id":"system","name":"系统"}])"))
                               << u"lyricTemplates"_s << QVariant(u"a,system"_s);
}

// Each stored value is read by its own rule; a fallback is never written back.
void AppModelTest::storedSettings()
{
    QFETCH(QString, key);
    QFETCH(QVariant, stored);
    QFETCH(QString, property);
    QFETCH(QVariant, expected);

    m_te->defaults().set(key, stored);
    m_te->reloadDefaults();
    AppModel model(m_te->env);

    // The property column picks the member to read. A name without a branch below leaves this
    // value invalid, so a mistyped row fails instead of passing unnoticed.
    QVariant actual;
    if (property == u"mv"_s)
        actual = model.mv.get();
    else if (property == u"style"_s)
        actual = model.style.get();
    else if (property == u"outputFolder"_s)
        actual = model.outputFolder.get();
    else if (property == u"submitInterval"_s)
        actual = model.submitInterval.get();
    else if (property == u"queuedDailyPlanIDs"_s)
        actual = model.queuedDailyPlanIDs.get();
    else if (property == u"pendingLyricIDs"_s) {
        // The ids are copied into a QVariantMap so that they have the same type as the expected
        // column.
        QVariantMap map;
        for (auto it = model.pendingLyricIDs.cbegin(); it != model.pendingLyricIDs.cend(); ++it)
            map.insert(it.key(), it.value());
        actual = map;
    } else if (property == u"lyricTemplates"_s) {
        QStringList ids;
        for (const LyricStyleTemplate& t : model.lyricTemplates.get())
            ids.append(t.id);
        actual = ids.join(u',');
    }
    QCOMPARE(actual, expected);
    // The defaults are reloaded before the second look, so that a value written by the model would
    // show. In the row "interval -5" the model reads 0 while the key must still hold -5.
    m_te->reloadDefaults();
    QCOMPARE(m_te->defaults().value(key), stored);
}

void AppModelTest::lyricTemplateChoiceIsStored()
{
    AppModel model(m_te->env);
    // The assignment alone has to store the choice: saveSettings() is not called in this test. The
    // model built at the end must then start with it.
    model.lyricTemplateID = u"mass-market"_s;
    m_te->reloadDefaults();
    QCOMPARE(m_te->defaults().string(u"lyricTemplateID"_s).value_or(QString()), u"mass-market"_s);
    QCOMPARE(AppModel(m_te->env).lyricTemplateID.get(), u"mass-market"_s);
}

void AppModelTest::launchRestore_data()
{
    QTest::addColumn<QByteArray>("stored"); // empty: no item
    QTest::addColumn<bool>("loggedInFirst");
    QTest::addColumn<bool>("locked"); // reading would need the user to unlock the keyring
    QTest::addColumn<bool>("adopted");

    QTest::newRow("saved token") << QByteArray("qvk_t") << false << false << true;
    QTest::newRow("no saved token") << QByteArray() << false << false << false;
    // The token is there to be read, but a login that finished meanwhile must win. The test only
    // clears the flag and sets no key, so apiKey staying empty shows that the saved token was
    // dropped.
    QTest::newRow("login came first") << QByteArray("qvk_t") << true << false << false;
    // A locked keyring gives the same result as a missing token: the check ends without a login,
    // although an item is stored.
    QTest::newRow("keyring locked") << QByteArray("qvk_t") << false << true << false;
}

// Task 1 alone ends checkingSession here: the gate's limit is far away.
void AppModelTest::launchRestore()
{
    QFETCH(QByteArray, stored);
    QFETCH(bool, loggedInFirst);
    QFETCH(bool, locked);
    QFETCH(bool, adopted);

    if (!stored.isEmpty())
        m_te->secrets->items.insert(
            InMemorySecretStore::keyOf(u"com.quorvel.api"_s, u"desktop-login-session"_s), stored);
    m_te->secrets->delay = 20ms;
    m_te->secrets->locked = locked;
    // QTRY_VERIFY gives up after five seconds by default. If the restore task left checkingSession
    // set, the test would therefore fail long before a gate of 60 s could clear the flag and hide
    // it.
    m_te->env.timing.loginGate = 60s;
    AppModel model(m_te->env);
    // The flag has to change after construction and before events are processed. No event runs
    // between these lines, so the restore task is sure to see the cleared flag when it gets the
    // token.
    if (loggedInFirst)
        AppModelTestAccess::shouldRestoreSession(model) = false; // what a finished login leaves

    QVERIFY(model.checkingSession);
    QTRY_VERIFY(!model.checkingSession);
    QCOMPARE(model.isAuthenticated.get(), adopted);
    QCOMPARE(model.apiKey.get(), adopted ? u"qvk_t"_s : QString());
    QCOMPARE(model.balanceText.get(), u"尚未验证"_s); // neither fetched nor verified
}

void AppModelTest::slowStoreOpensTheGateFirst()
{
    m_te->secrets->items.insert(InMemorySecretStore::keyOf(u"com.quorvel.api"_s, u"desktop-login-session"_s), "qvk_t");
    // The order of launchRestore() is turned round: the gate opens after 20 ms, while the store
    // needs 400 ms to answer. checkingSession therefore ends first, with nobody logged in yet.
    m_te->env.timing.loginGate = 20ms;
    m_te->secrets->delay = 400ms;
    AppModel model(m_te->env);

    QVERIFY(model.checkingSession);
    QTRY_VERIFY(!model.checkingSession);
    QVERIFY(!model.isAuthenticated);
    // The late answer still counts. The gate ends the waiting but does not cancel the read, so the
    // token is adopted when it arrives.
    QTRY_VERIFY(model.isAuthenticated);
    QCOMPARE(model.apiKey.get(), u"qvk_t"_s);
}

void AppModelTest::kugouSessionAtLaunch_data()
{
    QTest::addColumn<QString>("token");
    QTest::addColumn<QString>("userID");
    QTest::addColumn<bool>("loggedIn");

    QTest::newRow("token and user id") << u"kt"_s << u"42"_s << true;
    // Half a login is no login: token and user id are both needed. The nickname is shown in all
    // three rows, which is why the test can wait for it.
    QTest::newRow("token without user id") << u"kt"_s << QString() << false;
    QTest::newRow("user id without token") << QString() << u"42"_s << false;
}

void AppModelTest::kugouSessionAtLaunch()
{
    QFETCH(QString, token);
    QFETCH(QString, userID);
    QFETCH(bool, loggedIn);

    KugouSession session = KugouSession::fresh();
    session.mid = u"1"_s; // a complete identity: the chart load of a login stores nothing either
    session.token = token;
    session.userID = userID;
    session.nickname = u"小酷"_s;
    const QByteArray json = QJsonDocument(session.toJson()).toJson(QJsonDocument::Compact);
    m_te->secrets->items.insert(InMemorySecretStore::keyOf(u"com.quorvel.kugou"_s, u"kugou-local-session"_s), json);
    AppModel model(m_te->env);

    QCOMPARE(model.kugouNickname.get(), QString());
    // Waiting for the nickname marks the moment when the session has been read. Without that, the
    // false expected for kugouLoggedIn could simply mean that nothing had been loaded yet.
    QTRY_COMPARE(model.kugouNickname.get(), u"小酷"_s);
    QCOMPARE(model.kugouLoggedIn.get(), loggedIn);
    QCOMPARE(m_te->secrets->items.value(InMemorySecretStore::keyOf(u"com.quorvel.kugou"_s, u"kugou-local-session"_s)),
        json); // never written at launch
}

void AppModelTest::publicText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");

    QTest::newRow("no product word") << u"网络错误"_s << u"网络错误"_s;
    QTest::newRow("product word") << u"Pelino"_s << u"Quorvel"_s;
    // The replacement is case-sensitive, so identifiers that contain the word in lower case come
    // through unchanged.
    QTest::newRow("lower case stays") << u"pelino"_s << u"pelino"_s;
    QTest::newRow("upper case stays") << u"PELINO"_s << u"PELINO"_s;
    QTest::newRow("in a sentence, twice")
        << u"Pelino 服务繁忙，请稍后再用 Pelino。"_s << u"Quorvel 服务繁忙，请稍后再用 Quorvel。"_s;
}

void AppModelTest::publicText()
{
    QFETCH(QString, text);
    QFETCH(QString, shown);
    QCOMPARE(AppModel::publicText(text), shown);
}

void AppModelTest::appendLog()
{
    AppModel model(m_te->env);
    model.appendLog(u"Pelino 失败"_s);
    // An empty text still makes a line of its own, with the time and a space in front of the line
    // break.
    model.appendLog(QString());
    model.appendLog(u"两行\n第二行"_s);

    // The pattern is anchored at both ends, so an extra or missing line fails. It also shows that
    // appendLog() replaces the product word, and that a text of two lines gets one time: the
    // second line starts without any.
    static const QRegularExpression lines(
        u"^\\[\\d\\d:\\d\\d:\\d\\d\\] Quorvel 失败\\n\\[\\d\\d:\\d\\d:\\d\\d\\] \\n\\[\\d\\d:\\d\\d:\\d\\d\\] 两行\\n第二行\\n$"_s);
    QVERIFY2(lines.match(model.logText).hasMatch(), qPrintable(model.logText.get()));
}

void AppModelTest::saveSettings()
{
    {
        // The test never assigns model.model. Saving has to keep the stored house_model and not
        // put the default pelino_suno in its place.
        m_te->defaults().setString(u"model"_s, u"house_model"_s);
        m_te->reloadDefaults();
        AppModel model(m_te->env);
        model.style = u"摇滚"_s;
        model.negativeTags = u"说唱"_s;
        model.vocalGender = u"female"_s;
        model.mv = u"chirp-goose"_s;
        // The limit is applied to the written value alone: 0 goes to the defaults, while the
        // property still reads -3 after saving.
        model.submitInterval = -3;
        // saveSettings() does not store this folder. The key stays absent, and the next model
        // works out its folder from downloadsFolder again.
        model.outputFolder = u"/elsewhere"_s;
        QVERIFY(model.saveSettings());
        QCOMPARE(model.submitInterval.get(), qint64(-3));
    }
    m_te->reloadDefaults();
    const UserDefaults& stored = m_te->defaults();
    // The fallback of -1 tells a missing key apart from a stored 0.
    QCOMPARE(stored.integer(u"submitInterval"_s).value_or(-1), qint64(0));
    QCOMPARE(stored.string(u"model"_s).value_or(QString()), u"house_model"_s);
    QVERIFY(!stored.contains(u"outputFolder"_s));

    AppModel next(m_te->env);
    QCOMPARE(next.style.get(), u"摇滚"_s);
    QCOMPARE(next.negativeTags.get(), u"说唱"_s);
    QCOMPARE(next.vocalGender.get(), u"female"_s);
    QCOMPARE(next.mv.get(), u"chirp-goose"_s);
    QCOMPARE(next.submitInterval.get(), qint64(0));
    QCOMPARE(next.outputFolder.get(), m_te->env.downloadsFolder + u"/Quorvel音乐成品"_s);
}

// A file where the settings folder should be: no write can succeed, for root as well.
void AppModelTest::saveSettingsReportsAFailedWrite()
{
    QFile blocker(m_te->path(u"blocked"_s));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // "blocked" is a plain file, so no file can be created beneath it. The defaults are replaced
    // before the model is built, since the model takes them from the environment at construction.
    m_te->env.defaults = std::make_shared<UserDefaults>(m_te->path(u"blocked/defaults.json"_s));
    AppModel model(m_te->env);

    QVERIFY(!model.saveSettings());
    // The log line may arrive after saveSettings() has returned, hence the wait. Each entry here
    // ends in one line break, so counting those counts the entries.
    QTRY_COMPARE(model.logText->count(u'\n'), 1);
    QVERIFY2(model.logText->contains(u"⚠️ 设置保存失败："_s), qPrintable(model.logText.get()));

    // One line per run.
    model.style = u"民谣"_s;
    QVERIFY(!model.saveSettings());
    // The write is waited for first, and then the events it may have posted are delivered. Without
    // both steps the count could still be 1 just because the second report had not arrived.
    m_te->defaults().waitForWritten();
    QCoreApplication::processEvents();
    QCOMPARE(model.logText->count(u'\n'), 1);
}

void AppModelTest::unreadableSettingsFileIsLogged()
{
    QDir().mkpath(m_te->path(u"damaged"_s));
    QFile damaged(m_te->path(u"damaged/defaults.json"_s));
    QVERIFY(damaged.open(QIODevice::WriteOnly));
    // The text stops after the key, so it is not valid JSON.
    damaged.write("{\"style\":");
    damaged.close();
    m_te->env.defaults = std::make_shared<UserDefaults>(damaged.fileName());

    AppModel model(m_te->env);
    // No wait is needed here, unlike after a failed write: the line is already in the log when the
    // constructor returns.
    QCOMPARE(model.logText->count(u'\n'), 1);
    QVERIFY2(model.logText->contains(u"设置文件无法读取，已另存为 defaults.json.unreadable-"_s),
        qPrintable(model.logText.get()));
    // An unreadable file does not block later saves, since it was set aside under another name.
    QVERIFY(model.saveSettings());
}

QTEST_GUILESS_MAIN(AppModelTest)
#include "app_model_test.moc"
