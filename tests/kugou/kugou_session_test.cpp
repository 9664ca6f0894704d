/*
 * Checks how a Kugou identity is made, read back and saved, with an in-memory secret store behind
 * it. Plain value checks cover the MD5 text, the turning of a hex digest into a decimal machine id
 * and the form of a new identity. The other tests put raw JSON under one store key, run load() or
 * device() to its end with awaitTask, and compare the returned session and the stored item.
 * Because init() makes a new store for every test and data row, neither an item nor the failure
 * switch carries over.
 */
#include "kugou/kugou_session.h"

#include "platform/errors.h"
#include "platform/secret_store.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTest>

#include "async_wait.h"

using namespace Qt::StringLiterals;

class KugouSessionTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void md5AndMachineId_data();
    void md5AndMachineId();
    void md5Text();
    void freshIdentity();
    void loadFallsBackToAFreshIdentity_data();
    void loadFallsBackToAFreshIdentity();
    void deviceCompletesAndStoresTheIdentityOnce();
    void deviceKeepsAStoredMachineId();
    void failedSaveIsReported();

private:
    QString key() const { return InMemorySecretStore::keyOf(u"com.quorvel.kugou"_s, u"kugou-local-session"_s); }
    // Decodes the raw item again, so a test can compare what was written with what device()
    // returned. With no item it decodes an empty JSON object.
    KugouSession stored() const
    {
        return KugouSession::fromJson(QJsonDocument::fromJson(m_secrets->items.value(key())).object());
    }
    std::shared_ptr<InMemorySecretStore> m_secrets;
};

void KugouSessionTest::init()
{
    m_secrets = std::make_shared<InMemorySecretStore>();
}

void KugouSessionTest::md5AndMachineId_data()
{
    QTest::addColumn<QString>("hex");
    QTest::addColumn<QString>("decimal");

    // A digest of 32 hex digits is a 128-bit number, more than a 64-bit integer holds, so the
    // decimal is compared as text.
    QTest::newRow("md5 of abc") << KugouClient::md5(u"abc"_s) << u"191415658344158766168031473277922803570"_s;
    QTest::newRow("zero") << u"0"_s << u"0"_s;
    QTest::newRow("leading zeros") << u"000000ff"_s << u"255"_s;
    QTest::newRow("upper case digits") << u"FF"_s << u"255"_s;
    // This is 2^128 - 1, so a carry lost anywhere in the conversion would show.
    QTest::newRow("largest 128-bit") << u"ffffffffffffffffffffffffffffffff"_s
                                     << u"340282366920938463463374607431768211455"_s;
}

void KugouSessionTest::md5AndMachineId()
{
    QFETCH(QString, hex);
    QFETCH(QString, decimal);
    QCOMPARE(KugouClient::decimalFromHex(hex), decimal);
}

void KugouSessionTest::md5Text()
{
    QCOMPARE(KugouClient::md5(u"abc"_s), u"900150983cd24fb0d6963f7d28e17f72"_s);
    QCOMPARE(KugouClient::md5(QString()), u"d41d8cd98f00b204e9800998ecf8427e"_s);
    // The expected digest is taken over the bytes of the narrow literal, so hashing the UTF-16
    // code units of the QString would fail here.
    QCOMPARE(KugouClient::md5(u"酷狗"_s),
        QString::fromLatin1(QCryptographicHash::hash("酷狗", QCryptographicHash::Md5).toHex()));
}

void KugouSessionTest::freshIdentity()
{
    const KugouSession a = KugouSession::fresh();
    const KugouSession b = KugouSession::fresh();
    QVERIFY(QRegularExpression(u"^[0-9a-f]{32}$"_s).match(a.guid).hasMatch());
    QVERIFY(QRegularExpression(u"^[0-9A-F]{10}$"_s).match(a.dev).hasMatch());
    QVERIFY(!a.guid.startsWith(a.dev.toLower())); // two independent UUIDs
    QCOMPARE(a.dfid, u"-"_s);
    QVERIFY(a.mid.isEmpty() && a.token.isEmpty() && a.userID.isEmpty() && a.nickname.isEmpty());
    QVERIFY(a.guid != b.guid);
}

void KugouSessionTest::loadFallsBackToAFreshIdentity_data()
{
    QTest::addColumn<QByteArray>("item"); // empty: no item
    QTest::addColumn<bool>("failing");

    QTest::newRow("no item") << QByteArray() << false;
    QTest::newRow("store fails") << QByteArray(R"({"guid":"g"})") << true;
    QTest::newRow("not JSON") << QByteArray("{") << false;
    QTest::newRow("without nickname") << QByteArray(
        R"({"guid":"g","mid":"1","dev":"D","dfid":"-","token":"t","userID":"u"})")
                                      << false;
    // The seven keys are all there, but userID is a number. The whole item is given up then, not
    // just that field: token "t" must not survive.
    QTest::newRow("number value") << QByteArray(
        R"({"guid":"g","mid":"1","dev":"D","dfid":"-","token":"t","userID":7,"nickname":"n"})")
                                  << false;
}

// Never fails, and the fresh identity is not written.
void KugouSessionTest::loadFallsBackToAFreshIdentity()
{
    QFETCH(QByteArray, item);
    QFETCH(bool, failing);
    if (!item.isEmpty())
        m_secrets->items.insert(key(), item);
    m_secrets->failing = failing;

    const KugouSession session = awaitTask(KugouSessionStore::load(m_secrets));
    // The stored guid is "g", so a length of 32 shows that a new one was made.
    QCOMPARE(session.guid.size(), 32);
    QVERIFY(session.token.isEmpty() && session.userID.isEmpty() && session.mid.isEmpty());
    QCOMPARE(m_secrets->items.value(key()), item);
}

void KugouSessionTest::deviceCompletesAndStoresTheIdentityOnce()
{
    // A damaged item is replaced by a new identity without a login.
    m_secrets->items.insert(key(), R"({"guid":"g","mid":"","dev":"D","dfid":"-","token":"t","userID":"u"})");

    const KugouSession first = awaitTask(KugouClient::device(m_secrets));
    // The machine id follows from the guid: its MD5 in hex, read as one number and written in
    // decimal.
    QCOMPARE(first.mid, KugouClient::decimalFromHex(KugouClient::md5(first.guid)));
    QVERIFY(first.token.isEmpty());
    QCOMPARE(stored(), first);

    // Had the first call not saved its identity, this one would draw another random guid and
    // differ.
    const KugouSession again = awaitTask(KugouClient::device(m_secrets));
    QCOMPARE(again, first);
}

void KugouSessionTest::deviceKeepsAStoredMachineId()
{
    KugouSession session = KugouSession::fresh();
    session.guid = u"abc"_s;
    session.mid = u"123"_s; // not the digest: proves nothing is recomputed
    session.token = u"t"_s;
    session.userID = u"9"_s;
    session.nickname = u"小酷"_s;
    const QByteArray item = QJsonDocument(session.toJson()).toJson(QJsonDocument::Compact);
    m_secrets->items.insert(key(), item);

    QCOMPARE(awaitTask(KugouClient::device(m_secrets)), session);
    QCOMPARE(m_secrets->calls, 1); // one read, no write
    QCOMPARE(m_secrets->items.value(key()), item);
}

// Loading hides the store's failure and yields a fresh identity without a machine id. device()
// then has something to save, and the error that comes out is the one from saving.
void KugouSessionTest::failedSaveIsReported()
{
    m_secrets->failing = true;
    try {
        awaitTask(KugouClient::device(m_secrets));
        QFAIL("device() succeeded without a store");
    } catch (const PelinoAppError& e) {
        QCOMPARE(e.message(), u"无法保存酷狗本机登录信息"_s);
    }
}

// The test class is declared in a .cpp file, so the moc output is included after it to get its
// Q_OBJECT code built.
QTEST_GUILESS_MAIN(KugouSessionTest)
#include "kugou_session_test.moc"
