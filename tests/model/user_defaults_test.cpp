/*
 * Runs UserDefaults, a key-value store kept in one JSON file, through its reads, writes and
 * failures, and checks how AppEnvironment turns two stored addresses into origins. A test usually
 * sets values on one instance, makes sure they reach the disk with waitForWritten() or by
 * destroying the instance, then looks at the file through a second instance or readFile(). A
 * stored value is an object with one key naming its kind, such as {"integer":15}, and several
 * tests write such JSON by hand before they construct the store. The tests share only m_dir, which
 * init() replaces.
 */
#include "model/app_environment.h"
#include "platform/user_defaults.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>

using namespace Qt::StringLiterals;

class UserDefaultsTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void kindsSurviveReload();
    void typedGettersRefuseOtherKinds();
    void unreadableFileIsMovedAside();
    void undecodableValueIsWrittenBackUntouched();
    void inexactValueIsKeptRaw_data();
    void inexactValueIsKeptRaw();
    void plainValueIsReadAndWrittenBackStored_data();
    void plainValueIsReadAndWrittenBackStored();
    void failedWriteIsLoggedOncePerRun();
    void changesOfOneTurnAreOneWrite();
    void equalValueWritesNothing();
    void encodedDataIsMadeOffTheMainThread();
    void serviceOrigin_data();
    void serviceOrigin();
    void fanqieOrigin_data();
    void fanqieOrigin();

private:
    // The config folder is not made by init(), so a store writing here has to create it first;
    // failedWriteIsLoggedOncePerRun() blocks exactly that step.
    QString file() const { return m_dir->filePath(u"config/defaults.json"_s); }
    void writeFile(const QByteArray& bytes) const
    {
        // Must run before the UserDefaults under test is constructed. The bytes are flushed when f
        // goes out of scope at the end of the helper.
        QDir().mkpath(m_dir->filePath(u"config"_s));
        QFile f(file());
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    QByteArray readFile() const
    {
        QFile f(file());
        // A file that cannot be opened gives empty bytes, which parse to an empty object, so the
        // comparisons in the calling test fail instead of crashing.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    std::unique_ptr<QTemporaryDir> m_dir;
};

void UserDefaultsTest::init()
{
    // Qt Test calls init() before each test function and before each data row, so no row sees a
    // file left by another. The assignment deletes the previous folder.
    m_dir = std::make_unique<QTemporaryDir>();
}

void UserDefaultsTest::kindsSurviveReload()
{
    {
        UserDefaults defaults(file());
        defaults.setString(u"s"_s, u"文本"_s);
        defaults.setBool(u"b"_s, false);
        defaults.setInteger(u"i"_s, 3);
        // The same number as the integer above: plain JSON could not tell 3 from 3.0, so this pair
        // shows that the kind is stored with the value.
        defaults.setDouble(u"d"_s, 3.0);
        // The explicit length is needed because the data begins with a zero byte; without it the
        // array would end there and be empty.
        defaults.setData(u"data"_s, QByteArray("\x00\x01[]", 4));
        defaults.setStringArray(u"one"_s, {u"only"_s});
        defaults.setStringMap(u"map"_s, {{u"k"_s, u"v"_s}});
    } // written before the object is gone
    UserDefaults reloaded(file());
    QCOMPARE(reloaded.string(u"s"_s), u"文本"_s);
    QCOMPARE(reloaded.boolean(u"b"_s), false);
    QCOMPARE(reloaded.integer(u"i"_s), 3);
    QCOMPARE(reloaded.value(u"i"_s).typeId(), QMetaType::LongLong);
    QCOMPARE(reloaded.value(u"d"_s).typeId(), QMetaType::Double); // 3.0 stays a double
    // A typed getter does not convert: a double is refused as an integer even when it is whole.
    QVERIFY(!reloaded.integer(u"d"_s).has_value());
    QCOMPARE(reloaded.data(u"data"_s), QByteArray("\x00\x01[]", 4));
    QCOMPARE(reloaded.stringArray(u"one"_s), QStringList {u"only"_s});
    QVERIFY(!reloaded.string(u"one"_s).has_value()); // a one-element array is no string
    QCOMPARE(reloaded.stringMap(u"map"_s)->value(u"k"_s), u"v"_s);
}

void UserDefaultsTest::typedGettersRefuseOtherKinds()
{
    UserDefaults defaults(file());
    // One entry of another kind is enough for stringMap() to refuse the whole map instead of
    // returning only "a". value() still hands out the mixed map.
    defaults.set(u"mixed"_s, QVariantMap {{u"a"_s, u"x"_s}, {u"b"_s, qint64(1)}});
    defaults.set(u"list"_s, QVariantList {u"x"_s, true});
    defaults.setString(u"text"_s, u"5"_s);
    defaults.waitForWritten();

    UserDefaults reloaded(file());
    QVERIFY(!reloaded.stringMap(u"mixed"_s).has_value());
    QVERIFY(reloaded.value(u"mixed"_s).isValid());
    QVERIFY(!reloaded.stringArray(u"list"_s).has_value());
    QVERIFY(!reloaded.integer(u"text"_s).has_value());
    QVERIFY(!reloaded.boolean(u"absent"_s).has_value());

    // Copies the value to the key with ".unreadable" added and leaves the original in place, so a
    // caller that cannot use a value can go on without losing it.
    reloaded.keepUnreadable(u"mixed"_s);
    reloaded.waitForWritten();
    // A third instance reads the copy from disk, while the right side is still the value held in
    // memory.
    QCOMPARE(UserDefaults(file()).value(u"mixed.unreadable"_s), reloaded.value(u"mixed"_s));
}

void UserDefaultsTest::unreadableFileIsMovedAside()
{
    writeFile("{not json");

    UserDefaults defaults(file());
    // The constructor has already moved the broken file by now. Were it left in place, the write
    // started by setBool() below would replace the only copy of its bytes.
    QVERIFY(!defaults.unreadableCopy().isEmpty());
    QVERIFY(QFile::exists(defaults.unreadableCopy()));
    defaults.setBool(u"b"_s, true);
    defaults.waitForWritten();
    QFile kept(defaults.unreadableCopy());
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), QByteArray("{not json"));

    // One line, delivered once a logger is there.
    QStringList lines;
    QObject context;
    defaults.setLogger(&context, [&lines](const QString& line) { lines.append(line); });
    // No event loop has run since setLogger(), so the waiting line must be delivered within that
    // call.
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines.first().contains(QFileInfo(defaults.unreadableCopy()).fileName()), qPrintable(lines.first()));
}

void UserDefaultsTest::undecodableValueIsWrittenBackUntouched()
{
    // "bad" has no known kind as its key, and "badList" claims an array of strings but holds a
    // number. Both are valid JSON, so the file as a whole is read and is not moved aside.
    writeFile(R"({"bad":{"kind":[1,{"x":null}]},"badList":{"array":[{"string":1}]},"good":{"string":"x"}})");
    {
        UserDefaults defaults(file());
        // contains() and value() differ here on purpose: the key is present, but its value comes
        // back as an invalid QVariant.
        QVERIFY(defaults.contains(u"bad"_s));
        QVERIFY(!defaults.value(u"bad"_s).isValid());
        QVERIFY(!defaults.stringArray(u"badList"_s).has_value());
        QCOMPARE(defaults.string(u"good"_s), u"x"_s);
        defaults.keepUnreadable(u"badList"_s);
        // Changing a neighbour forces a rewrite of the file, which is the moment when an undecoded
        // value could be lost.
        defaults.setString(u"good"_s, u"y"_s);
    }
    const QJsonObject written = QJsonDocument::fromJson(readFile()).object();
    QCOMPARE(written.value(u"bad"_s).toObject(), QJsonDocument::fromJson(R"({"kind":[1,{"x":null}]})").object());
    QCOMPARE(written.value(u"badList"_s), written.value(u"badList.unreadable"_s));
    // Two missing keys would also compare equal above; the size proves that the list itself is
    // there.
    QCOMPARE(written.value(u"badList"_s).toObject().value(u"array"_s).toArray().size(), 1);
    QCOMPARE(written.value(u"good"_s).toObject().value(u"string"_s).toString(), u"y"_s);
}

void UserDefaultsTest::inexactValueIsKeptRaw_data()
{
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<QVariant>("value"); // invalid: kept raw

    QTest::newRow("whole integer") << "{\"integer\":-42}"_ba << QVariant(qint64(-42));
    // JSON does not separate 7.0 from 7, so a number without a fractional part is accepted as an
    // integer.
    QTest::newRow("integer written with a fraction") << "{\"integer\":7.0}"_ba << QVariant(qint64(7));
    QTest::newRow("fractional integer") << "{\"integer\":1.5}"_ba << QVariant();
    // 1e19 is above the largest signed 64-bit value, about 9.22e18, so converting it would change
    // the number.
    QTest::newRow("integer beyond 64 bits") << "{\"integer\":1e19}"_ba << QVariant();
    // One inexact element makes the whole array unreadable; it is not returned with that element
    // rounded or left out.
    QTest::newRow("fraction inside an array") << "{\"array\":[{\"integer\":2.5}]}"_ba << QVariant();
    QTest::newRow("padded data") << "{\"data\":\"aGk=\"}"_ba << QVariant("hi"_ba);
    // A lenient Base64 decoder skips the asterisk and returns "hi", as for the row above.
    // Accepting that would write back different text than was stored.
    QTest::newRow("data with an invalid character") << "{\"data\":\"aG*k=\"}"_ba << QVariant();
    QTest::newRow("data with a space") << "{\"data\":\"aG k=\"}"_ba << QVariant();
    // These characters also decode to "hi", but encoding that again adds the padding, so the text
    // is not an exact form of the value.
    QTest::newRow("data without padding") << "{\"data\":\"aGk\"}"_ba << QVariant();
    QTest::newRow("data in the URL alphabet") << "{\"data\":\"-_8=\"}"_ba << QVariant();
    QTest::newRow("data beyond Latin-1") << "{\"data\":\"aGk中\"}"_ba << QVariant();
}

// A value read exactly comes back as it was stored; any other value is kept raw and written back as it was,
// also when another value changes.
void UserDefaultsTest::inexactValueIsKeptRaw()
{
    QFETCH(QByteArray, stored);
    QFETCH(QVariant, value);
    writeFile("{\"v\":" + stored + ",\"other\":{\"string\":\"a\"}}");
    {
        UserDefaults defaults(file());
        QVERIFY(defaults.contains(u"v"_s));
        // For the rows kept raw, both sides are invalid QVariants, which compare equal.
        QCOMPARE(defaults.value(u"v"_s), value);
        defaults.setString(u"other"_s, u"b"_s);
    }
    const QJsonObject written = QJsonDocument::fromJson(readFile()).object();
    QCOMPARE(written.value(u"other"_s).toObject().value(u"string"_s).toString(), u"b"_s);
    QCOMPARE(written.value(u"v"_s), QJsonDocument::fromJson("[" + stored + "]").array().first());
}

void UserDefaultsTest::plainValueIsReadAndWrittenBackStored_data()
{
    QTest::addColumn<QByteArray>("plain");
    QTest::addColumn<QVariant>("value"); // invalid: kept raw
    QTest::addColumn<QByteArray>("stored"); // the stored form written back; empty: the plain bytes again

    QTest::newRow("string") << "\"http://127.0.0.1:8080\""_ba << QVariant(u"http://127.0.0.1:8080"_s)
                            << "{\"string\":\"http://127.0.0.1:8080\"}"_ba;
    QTest::newRow("bool") << "true"_ba << QVariant(true) << "{\"bool\":true}"_ba;
    // The number decides the kind: 15 has no fraction and becomes an integer, while 0.5 in the
    // next row becomes a double.
    QTest::newRow("whole number") << "15"_ba << QVariant(qint64(15)) << "{\"integer\":15}"_ba;
    QTest::newRow("fraction") << "0.5"_ba << QVariant(0.5) << "{\"double\":0.5}"_ba;
    QTest::newRow("list of strings") << "[\"a\",\"b\"]"_ba << QVariant(QVariantList {u"a"_s, u"b"_s})
                                     << "{\"array\":[{\"string\":\"a\"},{\"string\":\"b\"}]}"_ba;
    // An empty third column means that the plain text itself is expected back. For null the key
    // still counts as present although its value is invalid.
    QTest::newRow("null") << "null"_ba << QVariant() << QByteArray();
    // The string "a" alone would be readable, but the object beside it is not a plain value, so
    // the list is neither split nor partly converted.
    QTest::newRow("list holding an object") << "[\"a\",{\"x\":1}]"_ba << QVariant() << QByteArray();
    QTest::newRow("nested list") << "[[\"a\"]]"_ba << QVariant() << QByteArray();
}

// A value typed into the file as plain JSON reads as its kind, beside the stored form; the next write stores
// it in the stored form. What is neither stays as it was.
void UserDefaultsTest::plainValueIsReadAndWrittenBackStored()
{
    QFETCH(QByteArray, plain);
    QFETCH(QVariant, value);
    QFETCH(QByteArray, stored);
    writeFile("{\"v\":" + plain + ",\"tagged\":{\"string\":\"a\"}}");
    {
        UserDefaults defaults(file());
        QVERIFY(defaults.contains(u"v"_s));
        QCOMPARE(defaults.value(u"v"_s), value);
        QCOMPARE(defaults.string(u"tagged"_s), u"a"_s);
        // Only "tagged" is changed, yet the write also brings "v" into its stored form: 15 becomes
        // {"integer":15}.
        defaults.setString(u"tagged"_s, u"b"_s);
    }
    const QJsonObject written = QJsonDocument::fromJson(readFile()).object();
    QCOMPARE(written.value(u"tagged"_s).toObject().value(u"string"_s).toString(), u"b"_s);
    const QByteArray expected = stored.isEmpty() ? plain : stored;
    // QJsonDocument holds only an object or an array at its top, so a bare 15 or null is wrapped
    // in an array to be parsed and then taken out again.
    QCOMPARE(written.value(u"v"_s), QJsonDocument::fromJson("[" + expected + "]").array().first());
    // Reading the rewritten file must give the same value as the plain text did, so the change of
    // form is not visible to callers.
    if (value.isValid())
        QCOMPARE(UserDefaults(file()).value(u"v"_s), value);

    // The service address a person writes by hand is the one the studio uses.
    if (value.typeId() == QMetaType::QString) {
        writeFile("{\"serviceBaseURL\":" + plain + "}");
        QCOMPARE(AppEnvironment::resolveServiceOrigin(UserDefaults(file())).toString(), value.toString());
    }
}

// A file where the folder should be: no write can succeed (for root as well).
void UserDefaultsTest::failedWriteIsLoggedOncePerRun()
{
    QFile blocker(m_dir->filePath(u"config"_s));
    // Opening for writing creates the empty file, which takes the name the store needs for its
    // folder.
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    UserDefaults defaults(file());
    QStringList lines;
    QObject context;
    defaults.setLogger(&context, [&lines](const QString& line) { lines.append(line); });
    QVERIFY(!defaults.isWritable());
    defaults.setString(u"a"_s, u"1"_s);
    // The failure is reported through the event loop after the setter has returned, so the test
    // has to keep events running until the line arrives.
    QTRY_COMPARE(lines.size(), 1);
    QVERIFY2(lines.first().startsWith(u"⚠️ 设置保存失败："_s), qPrintable(lines.first()));
    QVERIFY(!defaults.lastWriteError().isEmpty());

    defaults.setString(u"a"_s, u"2"_s);
    defaults.waitForWritten();
    // Gives a second line, if one had been queued, the chance to arrive; without this the count
    // below would prove nothing.
    QCoreApplication::processEvents();
    QCOMPARE(lines.size(), 1);
    QCOMPARE(defaults.string(u"a"_s), u"2"_s); // memory keeps the value

    // Once the folder can be made, the next write stores everything.
    QVERIFY(QFile::remove(m_dir->filePath(u"config"_s)));
    // The answer follows the present state of the disk: it was false above and turns true without
    // a new instance.
    QVERIFY(defaults.isWritable());
    defaults.setString(u"b"_s, u"3"_s);
    defaults.waitForWritten();
    // Only "b" was set after the folder became possible, so finding "a" as "2" shows that values
    // from failed writes are not forgotten.
    UserDefaults reloaded(file());
    QCOMPARE(reloaded.string(u"a"_s), u"2"_s);
    QCOMPARE(reloaded.string(u"b"_s), u"3"_s);
}

void UserDefaultsTest::changesOfOneTurnAreOneWrite()
{
    UserDefaults defaults(file());
    for (int i = 0; i < 200; ++i)
        defaults.setInteger(u"n"_s, i);
    defaults.setString(u"last"_s, u"done"_s);
    QVERIFY(!QFile::exists(file())); // nothing written within the turn
    // Waiting here runs the event loop, which lets the postponed write start. The loop above ends
    // at 199, the value expected on disk.
    QTRY_VERIFY(QFile::exists(file()));
    defaults.waitForWritten();
    UserDefaults reloaded(file());
    QCOMPARE(reloaded.integer(u"n"_s), 199);
    QCOMPARE(reloaded.string(u"last"_s), u"done"_s);
}

void UserDefaultsTest::equalValueWritesNothing()
{
    UserDefaults defaults(file());
    defaults.setStringMap(u"table"_s, {{u"r1"_s, u"晚风"_s}});
    defaults.waitForWritten();
    // With the file gone, its return reveals a write, with no need to compare times or contents.
    QVERIFY(QFile::remove(file()));

    defaults.setStringMap(u"table"_s, {{u"r1"_s, u"晚风"_s}});
    defaults.waitForWritten();
    QVERIFY(!QFile::exists(file()));

    defaults.setInteger(u"table"_s, 1); // another kind is a change
    defaults.waitForWritten();
    QVERIFY(QFile::exists(file()));
}

void UserDefaultsTest::encodedDataIsMadeOffTheMainThread()
{
    const Qt::HANDLE mainThread = QThread::currentThreadId();
    // Atomic because the encoder sets it on another thread; null means that the encoder has not
    // run.
    std::atomic<Qt::HANDLE> encodedOn = nullptr;
    UserDefaults defaults(file());
    defaults.setEncodedData(u"runs"_s, [&encodedOn] {
        encodedOn = QThread::currentThreadId();
        return QByteArray("[1,2]");
    });
    defaults.waitForWritten();
    QVERIFY(encodedOn.load() != nullptr);
    // The encoder is kept as a function and run by the writer, so costly encoding does not hold up
    // the thread that called setEncodedData().
    QVERIFY(encodedOn.load() != mainThread);
    QCOMPARE(defaults.data(u"runs"_s), QByteArray("[1,2]"));
    QCOMPARE(UserDefaults(file()).data(u"runs"_s), QByteArray("[1,2]"));

    // Read before any write: encoded at once, on the reading thread.
    defaults.setEncodedData(u"plans"_s, [] { return QByteArray("[]"); });
    QCOMPARE(defaults.data(u"plans"_s), QByteArray("[]"));
}

void UserDefaultsTest::serviceOrigin_data()
{
    QTest::addColumn<QString>("configured"); // empty: not set
    QTest::addColumn<QString>("origin");

    const QString standard = QString::fromLatin1(AppEnvironment::defaultServiceOrigin);
    QTest::newRow("unset") << QString() << standard;
    // Only scheme, host and port are kept; the path "/v1/" is dropped.
    QTest::newRow("https") << u"https://staging.example.com/v1/"_s << u"https://staging.example.com"_s;
    QTest::newRow("loopback http") << u"http://127.0.0.1:8080"_s << u"http://127.0.0.1:8080"_s;
    QTest::newRow("localhost http") << u"http://localhost:81"_s << u"http://localhost:81"_s;
    // Plain http is accepted for this machine only, so a remote address falls back to the default
    // instead of being used or upgraded to https.
    QTest::newRow("remote http") << u"http://example.com"_s << standard;
    QTest::newRow("file") << u"file:///etc/passwd"_s << standard;
    // An address with a user name or password is refused even over https.
    QTest::newRow("user info") << u"https://user:pw@example.com"_s << standard;
}

void UserDefaultsTest::serviceOrigin()
{
    QFETCH(QString, configured);
    QFETCH(QString, origin);
    UserDefaults defaults(file());
    // The unset row leaves the key absent, which is a different case from storing an empty string.
    if (!configured.isEmpty())
        defaults.setString(u"serviceBaseURL"_s, configured);
    QCOMPARE(AppEnvironment::resolveServiceOrigin(defaults).toString(), origin);
}

void UserDefaultsTest::fanqieOrigin_data()
{
    QTest::addColumn<QString>("configured"); // empty: not set
    QTest::addColumn<QString>("origin");

    // This constant holds a bare host, unlike defaultServiceOrigin, so the scheme is added here.
    const QString standard = u"https://"_s + QString::fromLatin1(AppEnvironment::defaultFanqieHost);
    QTest::newRow("unset") << QString() << standard;
    // The spaces around the address are trimmed before it is parsed, and the path is dropped as
    // well.
    QTest::newRow("https") << u" https://music.example.com/creator/ "_s << u"https://music.example.com"_s;
    // Besides loopback, plain http is allowed for a host whose last label is "test"; the port is
    // kept.
    QTest::newRow("test host http") << u"http://music.fanqie.test:8081/x"_s << u"http://music.fanqie.test:8081"_s;
    QTest::newRow("loopback http") << u"http://127.0.0.1:9000"_s << u"http://127.0.0.1:9000"_s;
    QTest::newRow("remote http") << u"http://music.example.com"_s << standard;
    // Here "test" is an inner label and the name ends in "example.com", so searching for ".test"
    // anywhere in the host would wrongly let it through.
    QTest::newRow("test only inside the name") << u"http://music.test.example.com"_s << standard;
    QTest::newRow("ftp on a test host") << u"ftp://music.fanqie.test"_s << standard;
    QTest::newRow("user info") << u"http://a:b@music.fanqie.test"_s << standard;
    // Three slashes leave the host empty, and an origin cannot be built without one.
    QTest::newRow("no host") << u"http:///creator"_s << standard;
}

// The release browser is sent here with the operator's login: no settings edit may make that plain http.
void UserDefaultsTest::fanqieOrigin()
{
    QFETCH(QString, configured);
    QFETCH(QString, origin);
    UserDefaults defaults(file());
    if (!configured.isEmpty())
        defaults.setString(u"fanqieBaseURL"_s, configured);
    QCOMPARE(AppEnvironment::resolveFanqieOrigin(defaults).toString(), origin);
}

QTEST_GUILESS_MAIN(UserDefaultsTest)
#include "user_defaults_test.moc"
