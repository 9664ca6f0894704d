#include "platform/file_io.h"

#include "platform/errors.h"

#include "test_files.h"
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>

#include <cerrno>
#include <system_error>

#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

QStringList entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

mode_t modeOf(const QString& path)
{
    struct stat info;
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// A file as a killed writer leaves it: written a while ago, held by nobody.
void leaveBehind(const QString& path)
{
    TestFiles::write(path, "half");
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    QVERIFY(file.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-60), QFileDevice::FileModificationTime));
}

QString reasonText(int error)
{
    return QString::fromStdString(std::error_code(error, std::generic_category()).message());
}

} // namespace

class FileIoTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void writesAtTheNameLimit();
    void writesThroughLinksKeepingTheMode();
    void removesAbandonedTemporaries();
    void heldWriteOutlivesOtherWritesInItsFolder();
    void piecesAndReplacedVersions();
    void failuresNameTheReason();
    void safeFileName_data();
    void safeFileName();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QString path(const QString& relative) const { return m_dir->filePath(relative); }
};

void FileIoTest::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void FileIoTest::writesAtTheNameLimit()
{
    const QString name = QString(85, u'歌'); // 255 UTF-8 bytes, the longest name a folder can hold
    QCOMPARE(name.toUtf8().size(), 255);
    FileIO::writeAtomically(path(name), "first");
    FileIO::writeAtomically(path(name), "second");
    QCOMPARE(TestFiles::read(path(name)), "second"_ba);
    QCOMPARE(entries(m_dir->path()), QStringList {name});
}

// The operator's own file may be a link into another folder: the link stays a link, the file it points
// to gets the new text and keeps its permissions.
void FileIoTest::writesThroughLinksKeepingTheMode()
{
    const QString real = path(u"elsewhere/titles.txt"_s);
    TestFiles::write(real, "A\nB\n");
    QVERIFY(::chmod(QFile::encodeName(real).constData(), 0640) == 0);
    QVERIFY(QFile::link(real, path(u"hop.txt"_s)));
    QVERIFY(QFile::link(path(u"hop.txt"_s), path(u"titles.txt"_s))); // a chain of two links

    FileIO::writeAtomically(path(u"titles.txt"_s), "B\n");
    QVERIFY(QFileInfo(path(u"titles.txt"_s)).isSymLink());
    QVERIFY(QFileInfo(path(u"hop.txt"_s)).isSymLink());
    QCOMPARE(TestFiles::read(real), "B\n"_ba);
    QCOMPARE(modeOf(real), mode_t(0640));
    QCOMPARE(entries(path(u"elsewhere"_s)), QStringList {u"titles.txt"_s});

    // A link to nothing yet: the write creates the file it names.
    QVERIFY(QFile::link(path(u"elsewhere/new.txt"_s), path(u"new.txt"_s)));
    FileIO::writeAtomically(path(u"new.txt"_s), "new");
    QVERIFY(QFileInfo(path(u"new.txt"_s)).isSymLink());
    QCOMPARE(TestFiles::read(path(u"elsewhere/new.txt"_s)), "new"_ba);
}

// Temporaries of a killed writer go at the next write into their folder; a live writer's temporary,
// the audio conversion's and other files stay.
void FileIoTest::removesAbandonedTemporaries()
{
    const QString uuid = u"6F9619FF-8B86-D011-B42D-00C04FC964FF"_s;
    const QString abandoned = u".tmp-"_s + uuid;
    const QString earlierForm = u".titles.txt."_s + uuid + u".tmp"_s;
    const QString earlierOfAnother = u".other.txt."_s + uuid + u".tmp"_s;
    const QString conversion = u".tmp-"_s + uuid + u".wav"_s;
    const QString heldName = u".tmp-00000000-8B86-D011-B42D-00C04FC964FF"_s;
    for (const QString& name : {abandoned, earlierForm, earlierOfAnother, conversion, heldName})
        leaveBehind(path(name));
    TestFiles::write(path(u"titles.txt"_s), "A\n");
    QFile held(path(heldName));
    QVERIFY(held.open(QIODevice::ReadOnly));
    QVERIFY(::flock(held.handle(), LOCK_EX) == 0);

    FileIO::writeAtomically(path(u"titles.txt"_s), "B\n");
    QCOMPARE(entries(m_dir->path()), (QStringList {earlierOfAnother, heldName, conversion, u"titles.txt"_s}));
    QCOMPARE(TestFiles::read(path(u"titles.txt"_s)), "B\n"_ba);
}

// A large store written in pieces may take a while: other stores written meanwhile into the same folder
// must not sweep its temporary away, however old it looks.
void FileIoTest::heldWriteOutlivesOtherWritesInItsFolder()
{
    const QString records = path(u"Quorvel音乐/生成记录.json"_s);
    const QString jobs = path(u"Quorvel音乐/fanqie-upload-jobs.json"_s);
    AtomicFileWriter held(records);
    held.write("[\n    {");
    const QStringList temporaries = entries(path(u"Quorvel音乐"_s));
    QCOMPARE(temporaries.size(), 1);
    QFile temporary(path(u"Quorvel音乐/"_s) + temporaries.first());
    QVERIFY(temporary.open(QIODevice::ReadWrite));
    QVERIFY(temporary.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-3600), QFileDevice::FileModificationTime));

    FileIO::writeAtomically(jobs, "[1]");
    FileIO::writeAtomically(jobs, "[2]");
    held.write("}\n]\n");
    held.commit();

    QCOMPARE(TestFiles::read(records), "[\n    {}\n]\n"_ba);
    QCOMPARE(TestFiles::read(jobs), "[2]"_ba);
    QCOMPARE(entries(path(u"Quorvel音乐"_s)), (QStringList {u"fanqie-upload-jobs.json"_s, u"生成记录.json"_s}));
}

int openDescriptors()
{
    return static_cast<int>(QDir(u"/proc/self/fd"_s).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size());
}

// Many pieces (more than one system call takes, empty ones among them) make the file in order. Under a
// scope, the replaced version stays readable by whoever opened it, nothing of it keeps a name, and its
// descriptor goes at the release: a store written every few seconds must not leak one per save.
void FileIoTest::piecesAndReplacedVersions()
{
    const QString store = path(u"Quorvel音乐/生成记录.json"_s);
    FileIO::writeAtomically(store, "old");
    QFile reader(store);
    QVERIFY(reader.open(QIODevice::ReadOnly));

    QList<QByteArray> parts;
    std::vector<QByteArrayView> pieces;
    QByteArray expected;
    for (int i = 0; i < 2500; ++i)
        parts.append(i % 7 == 0 ? QByteArray() : QByteArray::number(i) + ',');
    for (const QByteArray& part : std::as_const(parts)) {
        pieces.push_back(part);
        expected += part;
    }
    const int before = openDescriptors();
    {
        ReplacedVersions replaced;
        AtomicFileWriter file(store);
        file.write(pieces);
        file.commit();
        QCOMPARE(openDescriptors(), before + 1); // the old version, held
        QCOMPARE(TestFiles::read(store), expected);
        QCOMPARE(entries(path(u"Quorvel音乐"_s)), QStringList {u"生成记录.json"_s});
        QCOMPARE(reader.readAll(), "old"_ba);
        replaced.release();
        QThreadPool::globalInstance()->waitForDone();
        QCOMPARE(openDescriptors(), before);
    }
    // Without a scope nothing is held.
    AtomicFileWriter again(store);
    again.write("new");
    again.commit();
    QCOMPARE(openDescriptors(), before);
    QCOMPARE(TestFiles::read(store), "new"_ba);
}

void FileIoTest::failuresNameTheReason()
{
    QDir().mkpath(path(u"folder"_s));
    try {
        FileIO::readAll(path(u"missing.txt"_s));
        QFAIL("read a missing file");
    } catch (const FileError& e) {
        QCOMPARE(e.message(), u"无法读取文件：%1（%2）"_s.arg(path(u"missing.txt"_s), reasonText(ENOENT)));
    }
    try {
        FileIO::writeAtomically(path(u"folder"_s), "over a folder");
        QFAIL("a folder was replaced");
    } catch (const FileError& e) {
        QCOMPARE(e.message(), u"无法写入文件：%1（%2）"_s.arg(path(u"folder"_s), reasonText(EISDIR)));
    }
    TestFiles::write(path(u"plain"_s), "a file, not a folder");
    try {
        FileIO::writeAtomically(path(u"plain/inside.txt"_s), "x");
        QFAIL("wrote below a plain file");
    } catch (const FileError& e) {
        QCOMPARE(e.message(), u"无法创建文件夹：%1（%2）"_s.arg(path(u"plain"_s), reasonText(ENOTDIR)));
    }
    QCOMPARE(entries(m_dir->path()), (QStringList {u"folder"_s, u"plain"_s}));
}

void FileIoTest::safeFileName_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    const QString accented = QString(u"e\u0301"_s).repeated(80); // 240 bytes; 66 whole letters fit
    const QString family = u"👨\u200D👩\u200D👧"_s; // 18 bytes, one character
    QTest::newRow("separators and controls") << u"a/b\\c\td"_s << u"a_b_c_d"_s;
    QTest::newRow("dots only") << u".."_s << u"song"_s;
    QTest::newRow("blank") << u"  "_s << u"song"_s;
    QTest::newRow("at the cap") << QString(200, u'a') << QString(200, u'a');
    QTest::newRow("over the cap") << QString(201, u'a') << QString(200, u'a');
    QTest::newRow("three-byte characters") << QString(70, u'歌') << QString(66, u'歌');
    QTest::newRow("accents stay with their letters") << accented << QString(u"e\u0301"_s).repeated(66);
    QTest::newRow("joined emoji stay whole") << family.repeated(12) << family.repeated(11);
    QTest::newRow("space at the cut") << QString(199, u'a') + u" b"_s << QString(199, u'a');
}

void FileIoTest::safeFileName()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    const QString name = FileIO::safeFileName(text, u"song"_s);
    QCOMPARE(name, expected);
    QVERIFY(name.toUtf8().size() <= FileIO::maxSafeFileNameBytes);
}

QTEST_GUILESS_MAIN(FileIoTest)

#include "file_io_test.moc"
