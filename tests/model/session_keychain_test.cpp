#include "model/app_model.h"
#include "model/session_store.h"
#include "platform/secret_store.h"

#include <QTest>

#include "async_wait.h"
#include "fake_quorvel_service.h"
#include "test_environment.h"

using namespace Qt::StringLiterals;

// Runs against a real Secret Service (gnome-keyring in a private D-Bus session).
class SessionKeychainTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void loginRestoreLogout();
    void unreadableItemReadsEmpty();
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
    QCOMPARE(awaitTask(SessionStore::load(keychain)), QString());
}

void SessionKeychainTest::unreadableItemReadsEmpty()
{
    const auto keychain = std::make_shared<KeychainSecretStore>();
    awaitTask(keychain->write(u"com.quorvel.api"_s, u"desktop-login-session"_s, QByteArray("qvk_\xc3\x28")));
    QCOMPARE(awaitTask(SessionStore::load(keychain)), QString());
    QVERIFY(awaitTask(SessionStore::save(keychain, u"qvk_ok"_s)));
    QCOMPARE(awaitTask(SessionStore::load(keychain)), u"qvk_ok"_s);
    QVERIFY(awaitTask(SessionStore::save(keychain, QString())));
    QCOMPARE(awaitTask(SessionStore::load(keychain)), QString());
}

QTEST_GUILESS_MAIN(SessionKeychainTest)
#include "session_keychain_test.moc"
