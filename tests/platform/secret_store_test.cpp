/*
 * Takes one keychain item through its whole life with KeychainSecretStore: missing, written,
 * overwritten, removed. The steps build on each other, so their order matters.
 */
#include "platform/secret_store.h"

#include <QTest>

#include "async_wait.h"

using namespace Qt::StringLiterals;

// Runs against a real Secret Service (gnome-keyring in a private D-Bus session).
class SecretStoreTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void saveLoadOverwriteDelete();
};

void SecretStoreTest::saveLoadOverwriteDelete()
{
    KeychainSecretStore store;
    const QString service = u"com.quorvel.test"_s;
    const QString account = u"desktop-login-session"_s;

    // A missing item reads as nullopt rather than as an error. The keyring must hold no such item
    // beforehand, or this first check fails.
    QCOMPARE(awaitTask(store.read(service, account)), std::nullopt);
    awaitTask(store.write(service, account, "qvk_first"));
    QCOMPARE(awaitTask(store.read(service, account)), QByteArray("qvk_first"));
    awaitTask(store.write(service, account, "qvk_second"));
    QCOMPARE(awaitTask(store.read(service, account)), QByteArray("qvk_second"));
    // Items are told apart by account within one service, so the write above does not show here.
    QCOMPARE(awaitTask(store.read(service, u"other-account"_s)), std::nullopt);
    awaitTask(store.remove(service, account));
    QCOMPARE(awaitTask(store.read(service, account)), std::nullopt);
    awaitTask(store.remove(service, account)); // deleting a missing item is no error
}

QTEST_GUILESS_MAIN(SecretStoreTest)
#include "secret_store_test.moc"
