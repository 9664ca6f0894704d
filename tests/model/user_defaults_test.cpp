#include "model/app_environment.h"
#include "platform/user_defaults.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

class UserDefaultsTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void kindsSurviveReload();
    void typedGettersRefuseOtherKinds();
    void unreadableFileIsMovedAside();
    void serviceOrigin_data();
    void serviceOrigin();

private:
    QString file() const { return m_dir->filePath(u"config/defaults.json"_s); }
    std::unique_ptr<QTemporaryDir> m_dir;
};

void UserDefaultsTest::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
}

void UserDefaultsTest::kindsSurviveReload()
{
    {
        UserDefaults defaults(file());
        defaults.setString(u"s"_s, u"文本"_s);
        defaults.setBool(u"b"_s, false);
        defaults.setInteger(u"i"_s, 3);
        defaults.setDouble(u"d"_s, 3.0);
        defaults.setData(u"data"_s, QByteArray("\x00\x01[]", 4));
        defaults.setStringArray(u"one"_s, {u"only"_s});
        defaults.setStringMap(u"map"_s, {{u"k"_s, u"v"_s}});
    }
    UserDefaults reloaded(file());
    QCOMPARE(reloaded.string(u"s"_s), u"文本"_s);
    QCOMPARE(reloaded.boolean(u"b"_s), false);
    QCOMPARE(reloaded.integer(u"i"_s), 3);
    QCOMPARE(reloaded.value(u"i"_s).typeId(), QMetaType::LongLong);
    QCOMPARE(reloaded.value(u"d"_s).typeId(), QMetaType::Double); // 3.0 stays a double
    QVERIFY(!reloaded.integer(u"d"_s).has_value());
    QCOMPARE(reloaded.data(u"data"_s), QByteArray("\x00\x01[]", 4));
    QCOMPARE(reloaded.stringArray(u"one"_s), QStringList {u"only"_s});
    QVERIFY(!reloaded.string(u"one"_s).has_value()); // a one-element array is no string
    QCOMPARE(reloaded.stringMap(u"map"_s)->value(u"k"_s), u"v"_s);
}

void UserDefaultsTest::typedGettersRefuseOtherKinds()
{
    UserDefaults defaults(file());
    defaults.set(u"mixed"_s, QVariantMap {{u"a"_s, u"x"_s}, {u"b"_s, qint64(1)}});
    defaults.set(u"list"_s, QVariantList {u"x"_s, true});
    defaults.setString(u"text"_s, u"5"_s);

    UserDefaults reloaded(file());
    QVERIFY(!reloaded.stringMap(u"mixed"_s).has_value());
    QVERIFY(reloaded.value(u"mixed"_s).isValid());
    QVERIFY(!reloaded.stringArray(u"list"_s).has_value());
    QVERIFY(!reloaded.integer(u"text"_s).has_value());
    QVERIFY(!reloaded.boolean(u"absent"_s).has_value());

    reloaded.keepUnreadable(u"mixed"_s);
    QCOMPARE(UserDefaults(file()).value(u"mixed.unreadable"_s), reloaded.value(u"mixed"_s));
}

void UserDefaultsTest::unreadableFileIsMovedAside()
{
    QDir().mkpath(m_dir->filePath(u"config"_s));
    QFile broken(file());
    QVERIFY(broken.open(QIODevice::WriteOnly));
    broken.write("{not json");
    broken.close();

    UserDefaults defaults(file());
    QVERIFY(!defaults.unreadableCopy().isEmpty());
    QVERIFY(QFile::exists(defaults.unreadableCopy()));
    defaults.setBool(u"b"_s, true);
    QFile kept(defaults.unreadableCopy());
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), QByteArray("{not json"));
}

void UserDefaultsTest::serviceOrigin_data()
{
    QTest::addColumn<QString>("configured"); // empty: not set
    QTest::addColumn<QString>("origin");

    const QString standard = QString::fromLatin1(AppEnvironment::defaultServiceOrigin);
    QTest::newRow("unset") << QString() << standard;
    QTest::newRow("https") << u"https://staging.example.com/v1/"_s << u"https://staging.example.com"_s;
    QTest::newRow("loopback http") << u"http://127.0.0.1:8080"_s << u"http://127.0.0.1:8080"_s;
    QTest::newRow("localhost http") << u"http://localhost:81"_s << u"http://localhost:81"_s;
    QTest::newRow("remote http") << u"http://example.com"_s << standard;
    QTest::newRow("file") << u"file:///etc/passwd"_s << standard;
    QTest::newRow("user info") << u"https://user:pw@example.com"_s << standard;
}

void UserDefaultsTest::serviceOrigin()
{
    QFETCH(QString, configured);
    QFETCH(QString, origin);
    UserDefaults defaults(file());
    if (!configured.isEmpty())
        defaults.setString(u"serviceBaseURL"_s, configured);
    QCOMPARE(AppEnvironment::resolveServiceOrigin(defaults).toString(), origin);
}

QTEST_GUILESS_MAIN(UserDefaultsTest)
#include "user_defaults_test.moc"
