/*
 * Checks that FileNames carries file names that are not UTF-8 through QString without losing a
 * byte, and that listing, lookup and the Trash work on them. fromNative() and toNative() must be
 * exact inverses, while readable() gives text for display only. The helpers call the system
 * directly, so files are made and looked for by their bytes, independently of the code under test.
 */
#include "platform/file_names.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

using namespace Qt::StringLiterals;

namespace {

// Makes an empty file or a folder whose path is exactly these bytes.
bool make(const QByteArray& path, bool folder = false)
{
    if (folder)
        return ::mkdir(path.constData(), 0700) == 0;
    // O_EXCL makes the call fail if the name is already taken, so true means that this call
    // created the file.
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    return fd >= 0 && ::close(fd) == 0;
}

bool existsByBytes(const QByteArray& path)
{
    struct stat st;
    // lstat() looks at the name itself, so a link counts as existing even when its target is gone.
    return ::lstat(path.constData(), &st) == 0;
}

} // namespace

class FileNamesTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void bytesSurviveThePath_data();
    void bytesSurviveThePath();
    void listsAndTrashesByBytes();
};

void FileNamesTest::bytesSurviveThePath_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("raw"); // some bytes are not UTF-8
    QTest::addColumn<QString>("readable");

    QTest::newRow("UTF-8") << "/歌/晚风.mp3"_ba << false << u"/歌/晚风.mp3"_s;
    QTest::newRow("Latin-1") << "/a/lat\xe9.mp3"_ba << true << u"/a/laté.mp3"_s;
    QTest::newRow("byte 0xff") << "/a/bad\xff.mp3"_ba << true << u"/a/badÿ.mp3"_s;
    QTest::newRow("GBK") << "/a/\xcd\xed\xb7\xe7.mp3"_ba << true << u"/a/晚风.mp3"_s;
    QTest::newRow("folder") << "/a/dir\xff/1.mp3"_ba << true << u"/a/dirÿ/1.mp3"_s;
    // Valid characters in the same name stay whole; only the stray byte is shown as a Latin-1
    // letter.
    QTest::newRow("UTF-8 beside a stray byte") << "/歌/晚\xff.mp3"_ba << true << u"/歌/晚ÿ.mp3"_s;
    QTest::newRow("cut-off sequence") << "/a/\xe6"_ba << true << u"/a/æ"_s;
    // A loose decoder reads the first two bytes as "/", which would turn part of a name into a
    // separator.
    QTest::newRow("overlong slash") << "/a/\xc0\xaf\xff"_ba << true << u"/a/\u00c0\u00af\u00ff"_s;
    // Decoding these bytes to a surrogate could confuse them with the surrogates that stand for
    // raw bytes, such as 0xdcff for byte 0xff.
    QTest::newRow("encoded surrogate") << "/a/\xed\xa0\x80"_ba << true << u"/a/\u00ed\u00a0\u0080"_s;
}

// Every name keeps its own bytes through the path, and shows readably.
void FileNamesTest::bytesSurviveThePath()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, raw);
    QFETCH(QString, readable);
    const QString path = FileNames::fromNative(bytes);
    QCOMPARE(FileNames::toNative(path), bytes);
    QCOMPARE(FileNames::hasRawBytes(path), raw);
    if (!raw)
        QCOMPARE(path, QFile::decodeName(bytes));
    QCOMPARE(FileNames::readable(path), readable);
    // The URL is built from the real bytes, not the readable text: "bad\xff.mp3" becomes
    // "bad%FF.mp3".
    QCOMPARE(FileNames::fileUrl(path).toEncoded(), "file://" + bytes.toPercentEncoding("/"));
}

// A tree of names that are not UTF-8: listed, and moved to the Trash with the real name kept for restoring.
void FileNamesTest::listsAndTrashesByBytes()
{
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QByteArray base = QFile::encodeName(root.path());
    // QTemporaryDir cannot remove such names.
    const auto removed = qScopeGuard([&base] { std::filesystem::remove_all(base.toStdString()); });
    QVERIFY(make(base + "/bad\xff.mp3"));
    QVERIFY(make(base + "/lat\xe9.mp3"));
    QVERIFY(make(base + "/dir\xff", true));
    QVERIFY(::symlink("bad\xff.mp3", (base + "/link.mp3").constData()) == 0);

    QStringList listed;
    for (const FileNames::Entry& entry : FileNames::entries(root.path())) {
        listed.append(FileNames::readable(entry.name) + u' ' + QString::number(int(entry.kind)));
        QVERIFY(entry.modified.isValid());
    }
    listed.sort();
    // The digit is the entry's kind: 1 a file, 2 a folder, 3 a link, which is listed as itself and
    // not as its target.
    QCOMPARE(listed, (QStringList {u"badÿ.mp3 1"_s, u"dirÿ 2"_s, u"laté.mp3 1"_s, u"link.mp3 3"_s}));
    const QString bad = root.path() + u"/bad"_s + QChar(0xdcff) + u".mp3"_s;
    QCOMPARE(FileNames::kindOf(bad), FileNames::Kind::file);
    QVERIFY(FileNames::exists(bad));
    QVERIFY(FileNames::exists(root.path() + u"/link.mp3"_s));
    // Leaving out the raw byte gives another name, which must not match.
    QVERIFY(!FileNames::exists(root.path() + u"/bad.mp3"_s));
    QVERIFY(FileNames::isFile(bad));
    QVERIFY(FileNames::isFile(root.path() + u"/link.mp3"_s)); // followed to its file
    QVERIFY(!FileNames::isFile(root.path() + u"/dir"_s + QChar(0xdcff)));
    QVERIFY(!FileNames::isFile(root.path() + u"/bad.mp3"_s));
    QVERIFY(!FileNames::isFile(QString()));

    const QByteArray dataHome = qgetenv("XDG_DATA_HOME");
    // Points the Trash into the temporary folder, so the test does not touch the user's own.
    qputenv("XDG_DATA_HOME", QFile::encodeName(root.filePath(u"share"_s)));
    const bool moved = FileNames::moveToTrash(bad);
    // Put back before the result is checked, because a failing QVERIFY returns at once.
    qputenv("XDG_DATA_HOME", dataHome);
    QVERIFY(moved);
    QVERIFY(!existsByBytes(base + "/bad\xff.mp3"));
    QVERIFY(QFileInfo::exists(root.filePath(u"share/Trash/files/badÿ.mp3"_s)));
    QFile info(root.filePath(u"share/Trash/info/badÿ.mp3.trashinfo"_s));
    QVERIFY(info.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = info.readAll().split('\n');
    QCOMPARE(lines.value(0), "[Trash Info]"_ba);
    // mid(5) skips "Path=". The trashed file has a readable name, so the original bytes survive
    // only in this line.
    QCOMPARE(QByteArray::fromPercentEncoding(lines.value(1).mid(5)), base + "/bad\xff.mp3");
    QVERIFY(lines.value(2).startsWith("DeletionDate="));
}

QTEST_GUILESS_MAIN(FileNamesTest)
#include "file_names_test.moc"
