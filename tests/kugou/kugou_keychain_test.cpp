#include "kugou/kugou_session.h"

#include "platform/secret_store.h"

#include <QTest>

#include "async_wait.h"

using namespace Qt::StringLiterals;

// Runs against a real Secret Service (gnome-keyring in a private D-Bus session).
class KugouKeychainTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void oneWriteReplacesTheStoredSession();
};

// A save is a single write: the Secret Service must replace the item that is there.
void KugouKeychainTest::oneWriteReplacesTheStoredSession()
{
    const auto keychain = std::make_shared<KeychainSecretStore>();
    const KugouSession device = awaitTask(KugouClient::device(keychain));
    QVERIFY(!device.mid.isEmpty());
    QCOMPARE(awaitTask(KugouSessionStore::load(keychain)), device);

    KugouSession login = device;
    login.token = u"t"_s;
    login.userID = u"123"_s;
    login.nickname = u"酷狗用户"_s;
    awaitTask(KugouSessionStore::save(keychain, login));
    QCOMPARE(awaitTask(KugouSessionStore::load(keychain)), login);

    awaitTask(KugouSessionStore::save(keychain, device));
    QCOMPARE(awaitTask(KugouSessionStore::load(keychain)), device);
    QCOMPARE(awaitTask(KugouClient::device(keychain)), device);
}

QTEST_GUILESS_MAIN(KugouKeychainTest)
#include "kugou_keychain_test.moc"
