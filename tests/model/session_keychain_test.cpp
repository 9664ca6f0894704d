#include "model/app_model.h"
#include "model/session_store.h"
#include "platform/secret_store.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVirtualObject>
#include <QTest>

#include "async_wait.h"
#include "fake_quorvel_service.h"
#include "test_environment.h"

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Stands in for the desktop's password prompt on the test's own bus: gnome-keyring asks it whenever a
// client would have the user unlock a collection. It counts the requests and declines each one.
class PromptWatch : public QDBusVirtualObject
{
public:
    PromptWatch()
    {
        QDBusConnection bus = QDBusConnection::sessionBus();
        for (const QString& name : {u"org.gnome.keyring.SystemPrompter"_s, u"org.gnome.keyring.PrivatePrompter"_s})
            m_registered &= bus.registerService(name);
        m_registered &= bus.registerVirtualObject(u"/org/gnome/keyring/Prompter"_s, this, QDBusConnection::SubPath);
    }
    ~PromptWatch() override { QDBusConnection::sessionBus().unregisterObject(u"/org/gnome/keyring/Prompter"_s); }

    bool registered() const { return m_registered; }
    int requests = 0;

    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        ++requests;
        connection.send(message.createErrorReply(QDBusError::AccessDenied, u"no prompts in tests"_s));
        return true;
    }

private:
    bool m_registered = true;
};

QDBusMessage secretService(const QString& method)
{
    return QDBusMessage::createMethodCall(
        u"org.freedesktop.secrets"_s, u"/org/freedesktop/secrets"_s, u"org.freedesktop.Secret.Service"_s, method);
}

// Locks the keyring that holds new items, as the desktop does after a while or at a screen lock.
bool lockDefaultCollection()
{
    QDBusMessage alias = secretService(u"ReadAlias"_s);
    alias << u"default"_s;
    const QDBusReply<QDBusObjectPath> collection = QDBusConnection::sessionBus().call(alias);
    if (!collection.isValid())
        return false;
    QDBusMessage lock = secretService(u"Lock"_s);
    lock << QVariant::fromValue(QList<QDBusObjectPath> {collection.value()});
    return QDBusConnection::sessionBus().call(lock).type() == QDBusMessage::ReplyMessage;
}

} // namespace

// Runs against a real Secret Service (gnome-keyring in a private D-Bus session).
class SessionKeychainTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void loginRestoreLogout();
    void unreadableItemReadsEmpty();
    void lockedKeyringNeverPromptsAtLaunch(); // last: nothing unlocks the keyring again
};

// The token survives a restart of the model through the keychain and leaves it at logout.
void SessionKeychainTest::loginRestoreLogout()
{
    const auto keychain = std::make_shared<KeychainSecretStore>();
    const QString service = u"com.quorvel.api"_s;
    const QString account = u"desktop-login-session"_s;
    FakeQuorvelService quorvel;
    QVERIFY(quorvel.listen());
    quorvel.addAccount(u"op@example.com"_s, u"pw"_s);
    quorvel.balance = 5;
    TestEnvironment world;
    world.env.secrets = keychain;
    world.env.serviceOrigin = quorvel.origin();

    QString token;
    {
        AppModel first(world.env);
        QTRY_VERIFY(!first.checkingSession());
        QVERIFY(!first.isAuthenticated());
        first.loginEmail = u"op@example.com"_s;
        first.loginPassword = u"pw"_s;
        first.login();
        QTRY_COMPARE(first.recordPollingStarted(), true);
        token = first.apiKey();
        QVERIFY(token.startsWith(u"qvk_"_s));
        QCOMPARE(awaitTask(keychain->read(service, account)), token.toUtf8());
    }

    AppModel second(world.env);
    QTRY_VERIFY(second.isAuthenticated());
    QCOMPARE(second.apiKey(), token);

    second.logout();
    QTRY_COMPARE(awaitTask(keychain->read(service, account)), std::nullopt);
    QTRY_COMPARE(quorvel.loggedOutTokens(), QStringList {token});
    QCOMPARE(awaitTask(SessionStore::load(keychain, SessionStore::Prompt::allowed)), QString());
}

void SessionKeychainTest::unreadableItemReadsEmpty()
{
    const auto keychain = std::make_shared<KeychainSecretStore>();
    awaitTask(keychain->write(u"com.quorvel.api"_s, u"desktop-login-session"_s, QByteArray("qvk_\xc3\x28")));
    QCOMPARE(awaitTask(SessionStore::load(keychain, SessionStore::Prompt::allowed)), QString());
    QVERIFY(awaitTask(SessionStore::save(keychain, u"qvk_ok"_s)));
    QCOMPARE(awaitTask(SessionStore::load(keychain, SessionStore::Prompt::allowed)), u"qvk_ok"_s);
    QVERIFY(awaitTask(SessionStore::save(keychain, QString())));
    QCOMPARE(awaitTask(SessionStore::load(keychain, SessionStore::Prompt::allowed)), QString());
}

// The launch finds no saved login in a locked keyring, at once and without a prompt; the operator's
// "使用已保存登录" still lets the desktop ask.
void SessionKeychainTest::lockedKeyringNeverPromptsAtLaunch()
{
    // A prompt nobody answers would hold a read for this long: far beyond the waits below.
    const auto keychain = std::make_shared<KeychainSecretStore>(std::chrono::milliseconds(10min));
    QVERIFY(awaitTask(SessionStore::save(keychain, u"qvk_locked"_s)));
    PromptWatch prompts;
    QVERIFY(prompts.registered());
    QVERIFY(lockDefaultCollection());

    TestEnvironment world;
    world.env.secrets = keychain;
    world.env.timing.loginGate = 10min; // only the launch read can end the wait
    AppModel model(world.env);
    QTRY_VERIFY_WITH_TIMEOUT(!model.checkingSession(), 60000);
    QVERIFY(!model.isAuthenticated());
    // The launch's other read (the Kugou session) may still be under way: it too must end without a prompt. A read
    // held by an unanswered prompt would stay pending for the store's ten minutes.
    QTRY_COMPARE_WITH_TIMEOUT(keychain->pendingJobs(), 0, 60000);
    QCOMPARE(prompts.requests, 0);

    model.restoreSavedLogin();
    QTRY_VERIFY_WITH_TIMEOUT(prompts.requests > 0, 60000);
    QTRY_COMPARE_WITH_TIMEOUT(
        model.balanceText(), u"没有可读取的已保存登录，请登录或允许系统钥匙串访问"_s, 60000); // declined
    QVERIFY(!model.isAuthenticated());
}

QTEST_GUILESS_MAIN(SessionKeychainTest)
#include "session_keychain_test.moc"
