/*
 * Exercises the store that keeps a song's lyrics, cover and version folders on disk, using real
 * files in a fresh temporary folder for each test. Covers are encoded in memory, saved, and then
 * checked in two places: the folder's listing and the registry in the user defaults, which maps a
 * folder to the link and SHA-256 digest of its generated cover. Other tests cover moving older
 * source files into that registry, cleaning up temporaries, and choosing a song folder that no
 * other record uses. Failure cases also check that folder and registry are left as they were.
 */
#include "records/song_artifact_store.h"

#include "platform/errors.h"
#include "platform/file_io.h"
#include "platform/user_defaults.h"

#include "test_files.h"
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <optional>

using namespace Qt::StringLiterals;

namespace {

// The tests read and write the registry directly under this key, so it must equal the one the
// store uses.
const QString registryKey = u"generatedCoverSourceRegistry"_s;
// Mixed case and a query string are deliberate parts of the fixture: later checks change the case
// and extend the query, and both must count as another link.
const QString coverLink = u"https://cdn.example.com/covers/A1.jpeg?sig=Xy"_s;

// The format has to be given by name because a buffer has no file extension to take it from. A
// failure ends the program, as no test result would mean anything without its fixture.
QByteArray encoded(const QImage& image, const char* format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    if (!writer.write(image))
        qFatal("fixture image not encoded: %s", qPrintable(writer.errorString()));
    return bytes;
}

QImage filled(QSize size, const QColor& colour)
{
    // A new QImage of a given size has undefined pixels until it is filled.
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

QStringList entries(const QString& folder)
{
    // Hidden and system entries are included so that leftover dot files and dangling links show up
    // in the comparisons. A folder that does not exist gives an empty list.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// A valid JPEG grown to exactly `total` bytes with comment segments right after its start marker.
QByteArray jpegOfSize(qsizetype total)
{
    const QByteArray jpeg = encoded(filled({64, 64}, Qt::darkCyan), "jpeg");
    QByteArray comments;
    // The total must equal the plain JPEG's size or exceed it by at least 4 bytes, the smallest
    // comment segment: two marker bytes and two length bytes.
    qsizetype missing = total - jpeg.size();
    while (missing > 0) {
        // A segment is its 2 marker bytes plus at most 65535 bytes, the largest number the 16-bit
        // length field can hold.
        qsizetype segment = qMin<qsizetype>(missing, 2 + 65535);
        // With 65539 bytes missing, a full segment of 65537 would leave 2, too few for another.
        // Shortened to 65533 it leaves 6, which the next round fills exactly.
        if (missing - segment > 0 && missing - segment < 4)
            segment -= 4; // leave room for one more whole segment
        // The length field counts its own two bytes but not the marker, and is stored high byte
        // first. A segment of 65537 has length 65535 and therefore 65533 bytes of filler.
        const qsizetype length = segment - 2;
        comments += "\xFF\xFE";
        comments += char(length >> 8);
        comments += char(length & 0xFF);
        comments += QByteArray(length - 2, 'c');
        missing -= segment;
    }
    // The first two bytes are the start marker, which must stay in front; the comments go between
    // it and the rest of the picture.
    return jpeg.left(2) + comments + jpeg.mid(2);
}

// A record naming paths below `root`: an entry ending in "/" is its output folder, the others its audio files.
GenerationRecord naming(const QString& id, const QString& root, const QStringList& paths)
{
    GenerationRecord record {id, u"晚风"_s, u"生成成功"_s, QDateTime(QDate(2026, 12, 1), QTime(9, 0), Qt::UTC)};
    // The slash is removed from a folder entry before it is stored. If a list held several folder
    // entries, the last would win.
    for (const QString& path : paths) {
        if (path.endsWith(u'/'))
            record.outputFolder = root + u'/' + path.chopped(1);
        else
            record.audioFiles.append(root + u'/' + path);
    }
    return record;
}

QString sha256sum(const QString& path)
{
    // The digest comes from the external sha256sum tool, so the store's own hashing is checked
    // against an independent result. Its output begins with 64 hex digits, followed by the file
    // name. If the tool fails, the result is empty.
    QProcess process;
    process.start(u"sha256sum"_s, {path});
    if (!process.waitForFinished() || process.exitCode() != 0)
        return {};
    return QString::fromLatin1(process.readAllStandardOutput().left(64));
}

} // namespace

// Each test works on the three members that init() replaces, so no files or registry entries carry
// over from one test or data row to the next.
class SongArtifactStoreTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void saveCompanions_data();
    void saveCompanions();
    void cover_data();
    void cover();
    void generatedCoverSizeLimit_data();
    void generatedCoverSizeLimit();
    void generatedCoverIsRemembered();
    void registryKeyIsStandardised();
    void legacySourceFile_data();
    void legacySourceFile();
    void unreadableRegistryCountsAsEmpty();
    void unusableCoverBytes_data();
    void unusableCoverBytes();
    void leftoverTemporariesGoUnlessHeld();
    void songFolderIsNeverAnotherRecords_data();
    void songFolderIsNeverAnotherRecords();

private:
    // Declared before m_defaults, so on destruction the defaults object goes first, while the
    // folder holding its file still exists.
    std::unique_ptr<QTemporaryDir> m_root;
    std::unique_ptr<UserDefaults> m_defaults;
    // The version folder under test, in the form the registry is expected to use as its key.
    QString m_folder;
};

// Runs before every test function call, including each data row. m_folder is only named here and
// not created: some tests rely on the store making it, and the oversized cover must leave it
// missing.
void SongArtifactStoreTest::init()
{
    m_root = std::make_unique<QTemporaryDir>();
    QVERIFY(m_root->isValid());
    m_defaults = std::make_unique<UserDefaults>(m_root->filePath(u"defaults.json"_s));
    m_folder = m_root->filePath(u"晴天/版本1"_s);
}

void SongArtifactStoreTest::saveCompanions_data()
{
    QTest::addColumn<std::optional<QString>>("lyrics");
    QTest::addColumn<QByteArray>("expected"); // the file afterwards; an older file held "旧词"

    // Without usable lyrics the older file is kept; it is neither emptied nor removed.
    QTest::newRow("absent") << std::optional<QString>() << QByteArray("旧词");
    QTest::newRow("empty") << std::optional<QString>(u""_s) << QByteArray("旧词");
    QTest::newRow("white space only") << std::optional<QString>(u" \n\t\r\n "_s) << QByteArray("旧词");
    // White space decides only whether there are lyrics at all. Once there are, the text is
    // written untrimmed, with its blank first line.
    QTest::newRow("blank lines kept") << std::optional<QString>(u"\n词\n"_s) << QByteArray("\n词\n");
}

void SongArtifactStoreTest::saveCompanions()
{
    QFETCH(std::optional<QString>, lyrics);
    QFETCH(QByteArray, expected);

    // The first call puts the old lyrics in place through the store itself; the second is the one
    // under test.
    SongArtifactStore::saveCompanions(u"晴天"_s, std::optional<QString>(u"旧词"_s), m_folder);
    SongArtifactStore::saveCompanions(u"晴天"_s, lyrics, m_folder);

    QCOMPARE(TestFiles::read(m_folder + u"/歌词.txt"_s), expected);
    // The exact listing also shows that neither save left a temporary or an additional file
    // behind.
    QCOMPARE(entries(m_folder), QStringList {u"歌词.txt"_s});
}

void SongArtifactStoreTest::cover_data()
{
    QTest::addColumn<QStringList>("present");
    QTest::addColumn<QString>("found");

    // Each row sets two candidates against each other. Together they put 封面自选 before 封面, 封面 before
    // cover, and png before jpeg within one name.
    QTest::newRow("generated before cover.png") << QStringList {u"cover.png"_s, u"封面.jpg"_s} << u"封面.jpg"_s;
    QTest::newRow("own choice first") << QStringList {u"封面.jpg"_s, u"封面自选.jpeg"_s} << u"封面自选.jpeg"_s;
    QTest::newRow("png before jpeg") << QStringList {u"封面.jpeg"_s, u"封面.png"_s} << u"封面.png"_s;
    // 封面-发行.jpg must not be chosen while any cover.* file is there, even though its name begins
    // like the generated cover's.
    QTest::newRow("last resort") << QStringList {u"cover.jpeg"_s, u"封面-发行.jpg"_s} << u"cover.jpeg"_s;
}

void SongArtifactStoreTest::cover()
{
    QFETCH(QStringList, present);
    QFETCH(QString, found);
    QVERIFY(QDir().mkpath(m_folder));
    // The contents are not a picture, so the choice has to depend on file names alone.
    for (const QString& name : present)
        TestFiles::write(m_folder + u'/' + name, "x");

    QCOMPARE(SongArtifactStore::cover(u"晴天"_s, m_folder), m_folder + u'/' + found);
}

void SongArtifactStoreTest::generatedCoverSizeLimit_data()
{
    QTest::addColumn<qsizetype>("size");
    QTest::addColumn<bool>("installs");

    // 10 × 1024 × 1024 = 10485760 bytes is still accepted; the limit is inclusive.
    QTest::newRow("exactly 10 MiB") << qsizetype(10'485'760) << true;
    QTest::newRow("one byte more") << qsizetype(10'485'761) << false;
}

void SongArtifactStoreTest::generatedCoverSizeLimit()
{
    QFETCH(qsizetype, size);
    QFETCH(bool, installs);
    const QByteArray bytes = jpegOfSize(size);
    // Guards the fixture: if the padding were off by one byte, the rows would no longer test the
    // two sides of the limit.
    QCOMPARE(bytes.size(), size);

    if (installs) {
        const QString cover = SongArtifactStore::saveGeneratedCover(bytes, coverLink, m_folder, *m_defaults);
        QCOMPARE(cover, m_folder + u"/封面.jpg"_s);
        // The 64 × 64 source is saved as a 1440 × 1440 picture, so the installed file is not a
        // copy of the downloaded bytes.
        QCOMPARE(QImageReader(cover).size(), QSize(1440, 1440));
    } else {
        // The size has to be refused before anything is created: neither the folder nor a registry
        // entry may exist afterwards.
        QVERIFY_THROWS_EXCEPTION(
            ArtifactError, SongArtifactStore::saveGeneratedCover(bytes, coverLink, m_folder, *m_defaults));
        QVERIFY(!QFileInfo::exists(m_folder));
        QVERIFY(!m_defaults->contains(registryKey));
    }
}

void SongArtifactStoreTest::generatedCoverIsRemembered()
{
    QVERIFY(QDir().mkpath(m_folder));
    // Earlier covers, the user's own choice among them, and both old source files must give way to
    // the newly generated cover. The song beside them must stay.
    for (const QString& name : {u"封面自选.png"_s, u"cover.jpg"_s, u"封面来源.json"_s, u"原封面来源.txt"_s})
        TestFiles::write(m_folder + u'/' + name, "old");
    TestFiles::write(m_folder + u"/song.mp3"_s, "ID3");

    const QString cover = SongArtifactStore::saveGeneratedCover(
        encoded(filled({900, 600}, Qt::darkRed), "png"), coverLink, m_folder, *m_defaults);

    QCOMPARE(entries(m_folder), (QStringList {u"song.mp3"_s, u"封面.jpg"_s}));
    // The registry is a map from folder path to a map with "url" and "sha256".
    const QVariantMap registry = m_defaults->value(registryKey).toMap();
    QCOMPARE(registry.keys(), QStringList {m_folder});
    const QVariantMap record = registry.value(m_folder).toMap();
    QCOMPARE(record.value(u"url"_s).toString(), coverLink);
    // The digest is taken from the saved JPEG and not from the downloaded PNG, since the file on
    // disk is what gets compared later.
    QCOMPARE(record.value(u"sha256"_s).toString(), sha256sum(cover));

    QVERIFY(SongArtifactStore::hasGeneratedCover(coverLink, m_folder, *m_defaults));
    // An additional query parameter makes it a different link, even though the path is the same.
    QVERIFY(!SongArtifactStore::hasGeneratedCover(coverLink + u"&v=2"_s, m_folder, *m_defaults));
    QVERIFY2(
        !SongArtifactStore::hasGeneratedCover(coverLink.toUpper(), m_folder, *m_defaults), "links compare exactly");

    // Another picture in its place, still 1440 pixels: the digest no longer matches.
    TestFiles::write(m_folder + u"/other.png"_s, encoded(filled({50, 50}, Qt::yellow), "png"));
    // The picture's size is the same as before, so a check of name and dimensions would still
    // accept it. Only a look at the contents can tell the difference.
    SongArtifactStore::prepareReleaseCover(m_folder + u"/other.png"_s, m_folder, 1440);
    QVERIFY(!SongArtifactStore::hasGeneratedCover(coverLink, m_folder, *m_defaults));
}

void SongArtifactStoreTest::registryKeyIsStandardised()
{
    const QByteArray png = encoded(filled({30, 30}, Qt::darkGreen), "png");
    // The trailing "/." names the same folder. Stored as given, it would be a second key for one
    // folder and later lookups by the plain path would miss it.
    SongArtifactStore::saveGeneratedCover(png, coverLink, m_folder + u"/."_s, *m_defaults);

    QCOMPARE(m_defaults->value(registryKey).toMap().keys(), QStringList {m_folder});
    QVERIFY(SongArtifactStore::hasGeneratedCover(coverLink, m_folder, *m_defaults));
    QVERIFY(SongArtifactStore::hasGeneratedCover(coverLink, m_folder + u"/"_s, *m_defaults));
    // Lookups are normalised too: 晴天/./版本1/../版本1 comes down to 晴天/版本1.
    QVERIFY(SongArtifactStore::hasGeneratedCover(coverLink, m_root->filePath(u"晴天/./版本1/../版本1"_s), *m_defaults));
}

void SongArtifactStoreTest::legacySourceFile_data()
{
    // The two results are independent. A well-formed old file moves to the registry even when it
    // does not match the link or the picture, while "answer" is true only if both match.
    QTest::addColumn<QString>("json"); // "DIGEST": the digest of 封面.jpg
    QTest::addColumn<bool>("answer");
    QTest::addColumn<bool>("migrated");

    const QString url = u"\"url\":\""_s + coverLink + u"\""_s;
    QTest::newRow("link and digest match") << u"{"_s + url + u",\"sha256\":\"DIGEST\"}"_s << true << true;
    QTest::newRow("other link") << u"{\"url\":\"https://x\",\"sha256\":\"DIGEST\"}"_s << false << true;
    // Two more characters in front of the 64 digits guarantee a mismatch for whatever digest the
    // picture has.
    QTest::newRow("digest differs") << u"{"_s + url + u",\"sha256\":\"00DIGEST\"}"_s << false << true;
    // A missing digest is still well formed and migrates, but cannot confirm the picture. A digest
    // of the wrong type, in the next row, stops the migration.
    QTest::newRow("no digest") << u"{"_s + url + u"}"_s << false << true;
    QTest::newRow("value not a string") << u"{"_s + url + u",\"sha256\":1}"_s << false << false;
    QTest::newRow("not json") << u"url="_s + coverLink << false << false;
}

void SongArtifactStoreTest::legacySourceFile()
{
    QFETCH(QString, json);
    QFETCH(bool, answer);
    QFETCH(bool, migrated);
    QVERIFY(QDir().mkpath(m_folder));
    TestFiles::write(m_folder + u"/src.png"_s, encoded(filled({40, 40}, Qt::magenta), "png"));
    // Makes the cover without recording a link, so the answer below can only come from the old
    // source file.
    const QString cover = SongArtifactStore::prepareReleaseCover(m_folder + u"/src.png"_s, m_folder, 1440);
    // The digest can be filled in only now, because it depends on the encoded cover that was just
    // written.
    const QString legacy = QString(json).replace(u"DIGEST"_s, sha256sum(cover));
    TestFiles::write(m_folder + u"/封面来源.json"_s, legacy.toUtf8());
    TestFiles::write(m_folder + u"/原封面来源.txt"_s, coverLink.toUtf8());

    // Asking is what triggers the migration: the registry and folder checks below examine the side
    // effects of this one call.
    QCOMPARE(SongArtifactStore::hasGeneratedCover(coverLink, m_folder, *m_defaults), answer);

    const QVariantMap registry = m_defaults->value(registryKey).toMap();
    QCOMPARE(registry.contains(m_folder), migrated);
    if (migrated) {
        // Compared as JSON objects, so the order of keys and the formatting of the old file do not
        // matter. In the row without a digest, the entry must lack it too.
        QCOMPARE(QJsonDocument::fromVariant(registry.value(m_folder)).object(),
            QJsonDocument::fromJson(legacy.toUtf8()).object());
    }
    // The two old files share one fate: both go once the entry is in the registry, and both stay
    // if the JSON could not be used, so nothing is lost.
    QCOMPARE(entries(m_folder).contains(u"封面来源.json"_s), !migrated);
    QCOMPARE(entries(m_folder).contains(u"原封面来源.txt"_s), !migrated);
}

void SongArtifactStoreTest::unreadableRegistryCountsAsEmpty()
{
    const QString elsewhere = m_root->filePath(u"别处"_s);
    // One digest stored as a number makes the whole registry unreadable, although it belongs to
    // another folder. The next save starts from an empty map, so the entry for 别处 is gone and only
    // m_folder remains.
    m_defaults->set(
        registryKey, QVariantMap {{elsewhere, QVariantMap {{u"url"_s, coverLink}, {u"sha256"_s, qint64(5)}}}});
    const QByteArray png = encoded(filled({30, 30}, Qt::gray), "png");

    SongArtifactStore::saveGeneratedCover(png, coverLink, m_folder, *m_defaults);

    QCOMPARE(m_defaults->value(registryKey).toMap().keys(), QStringList {m_folder});
    QVERIFY(SongArtifactStore::hasGeneratedCover(coverLink, m_folder, *m_defaults));
}

void SongArtifactStoreTest::unusableCoverBytes_data()
{
    QTest::addColumn<QByteArray>("bytes");

    const QByteArray jpeg = encoded(filled({300, 200}, Qt::blue), "jpeg");
    QByteArray damagedPng = encoded(filled({300, 200}, Qt::blue), "png");
    // The offset skips the chunk's 4-byte type and the first 4 bytes of its data, then 16 bytes
    // are overwritten. Signature and header stay intact, so only decoding the pixels reveals the
    // damage.
    damagedPng.replace(damagedPng.indexOf("IDAT") + 8, 16, QByteArray(16, '\x55'));

    QTest::newRow("empty") << QByteArray();
    QTest::newRow("text") << QByteArray("<html>404 Not Found</html>\n");
    // Half a JPEG still begins with a readable header, so checking the format or dimensions alone
    // would let it through.
    QTest::newRow("truncated jpeg") << jpeg.left(jpeg.size() / 2);
    QTest::newRow("damaged png") << damagedPng;
}

// The registry and folder stay as they were, and the downloaded bytes' temporary file is gone.
void SongArtifactStoreTest::unusableCoverBytes()
{
    QFETCH(QByteArray, bytes);
    QVERIFY(QDir().mkpath(m_folder));
    // A usable picture is already there. The failed save must neither remove it nor quietly take
    // it instead of the bad bytes.
    TestFiles::write(m_folder + u"/cover.png"_s, encoded(filled({20, 20}, Qt::red), "png"));

    // Written as try and catch because the message is checked as well as the type.
    try {
        SongArtifactStore::saveGeneratedCover(bytes, coverLink, m_folder, *m_defaults);
        QFAIL("no error thrown");
    } catch (const ArtifactError& e) {
        QCOMPARE(e.message(), u"缺少生成结果的原始封面，请重新同步封面或选择已有图片"_s);
    }
    QCOMPARE(entries(m_folder), QStringList {u"cover.png"_s});
    QVERIFY(!m_defaults->contains(registryKey));
    // The cover.png in the folder does not make the answer true, since no link was ever recorded
    // for it.
    QVERIFY(!SongArtifactStore::hasGeneratedCover(coverLink, m_folder, *m_defaults));
}

// What killed downloads, conversions, renderings and writes left goes. A live writer's temporary, an atomic
// write's that may not be locked yet, and whatever is not named as one of ours stay.
void SongArtifactStoreTest::leftoverTemporariesGoUnlessHeld()
{
    QVERIFY(QDir().mkpath(m_folder));
    const QString uuid = u"6F9619FF-8B86-D011-B42D-00C04FC964FF"_s;
    const QString oldWrite = FileIO::temporaryName();
    for (const QString& name :
        {u".tmp-"_s + uuid + u".m4a"_s, u".tmp-"_s + uuid + u".wav"_s, u".tmp-"_s + uuid + u".mp3"_s,
            u".qv-source-cover-"_s + uuid + u".image"_s, u".qv-download-"_s + uuid + u".part"_s, oldWrite})
        TestFiles::write(m_folder + u'/' + name, "half");
    // Shifts a file's modification time by the given seconds, negative meaning the past. The file
    // must be open for setFileTime. A failed check returns from the lambda only, not from the
    // test.
    const auto stamp = [this](const QString& name, qint64 seconds) {
        QFile file(m_folder + u'/' + name);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(
            QDateTime::currentDateTimeUtc().addSecs(seconds), QFileDevice::FileModificationTime));
    };
    // Age decides for this kind of name: a minute old it goes, while the fresh one in the list
    // below stays.
    stamp(oldWrite, -60);
    // Written through a file server whose clock runs ahead: unlocked, so it goes all the same.
    stamp(u".qv-download-"_s + uuid + u".part"_s, 30);

    // Near misses of the patterns: no UUID, a lower-case UUID, and a further ending after ".part".
    // The last name is a fresh atomic write's temporary.
    QStringList kept {u"歌词.txt"_s, u"晴天_1.mp3"_s, u".tmp-notes.m4a"_s, u".tmp-"_s + uuid.toLower() + u".wav"_s,
        u".qv-download-"_s + uuid + u".part.bak"_s, FileIO::temporaryName()};
    for (const QString& name : std::as_const(kept))
        TestFiles::write(m_folder + u'/' + name, "mine");
    // Must stay in scope until after the cleanup, because being held is what protects this file.
    const FileIO::HeldTemporary live(m_folder + u'/' + FileIO::temporaryName(u".wav"_s));
    // A folder and a link whose names fit the pattern must stay too; the cleanup is for regular
    // files.
    const QString folderLikeOne = FileIO::temporaryName(u".m4a"_s);
    QVERIFY(QDir().mkpath(m_folder + u'/' + folderLikeOne));
    const QString linkLikeOne = FileIO::temporaryName(u".mp3"_s);
    TestFiles::write(m_root->filePath(u"elsewhere.mp3"_s), "theirs");
    QVERIFY(QFile::link(m_root->filePath(u"elsewhere.mp3"_s), m_folder + u'/' + linkLikeOne));
    // Added only after the loop above, which would otherwise try to write "mine" to the folder,
    // through the link and into the held file.
    kept << QFileInfo(live.path()).fileName() << folderLikeOne << linkLikeOne;

    SongArtifactStore::removeLeftoverTemporaries(m_folder);
    // Both lists are sorted the same way, because the order in which QDir lists names may differ
    // from that of QStringList.
    kept.sort();
    QStringList found = entries(m_folder);
    found.sort();
    QCOMPARE(found, kept);
    // Neither removing nor emptying the link's target is allowed, as it lies outside the folder
    // being cleaned.
    QCOMPARE(TestFiles::read(m_root->filePath(u"elsewhere.mp3"_s)), "theirs"_ba);
}

// The test below can be defined after this line, because the generated main and the moc code need
// only the class declaration.
QTEST_GUILESS_MAIN(SongArtifactStoreTest)
#include "song_artifact_store_test.moc"

void SongArtifactStoreTest::songFolderIsNeverAnotherRecords_data()
{
    QTest::addColumn<QStringList>("onDisk"); // below the root; "/" at the end: an empty folder
    QTest::addColumn<QStringList>("own"); // what the saving record names (naming())
    QTest::addColumn<QList<QStringList>>("others"); // what each other record names
    QTest::addColumn<QString>("chosen");

    // The same file name in the first folder and in its numbered copy, so rows differ only in who
    // names which folder.
    const QString first = u"晚风/版本1/晚风_1.mp3"_s;
    const QString copy = u"晚风 (2)/版本1/晚风_1.mp3"_s;
    QTest::newRow("nothing there yet") << QStringList() << QStringList() << QList<QStringList>() << u"晚风"_s;
    // An empty folder that no record names is free to use, unlike one holding files, as in the
    // next row.
    QTest::newRow("an empty folder") << QStringList {u"晚风/"_s} << QStringList() << QList<QStringList>() << u"晚风"_s;
    QTest::newRow("files of no record") << QStringList {u"晚风/版本1/a.mp3"_s} << QStringList() << QList<QStringList>()
                                        << u"晚风 (2)"_s;
    QTest::newRow("a file in the way") << QStringList {u"晚风"_s} << QStringList() << QList<QStringList>()
                                       << u"晚风 (2)"_s;
    QTest::newRow("another record's versions")
        << QStringList {first} << QStringList() << QList<QStringList> {{u"晚风/"_s, first}} << u"晚风 (2)"_s;
    // A claim in a record is enough. Nothing is on disk yet, but taking 晚风 would mix two records'
    // versions later.
    QTest::newRow("taken by another before it wrote")
        << QStringList() << QStringList() << QList<QStringList> {{u"晚风/"_s}} << u"晚风 (2)"_s;
    QTest::newRow("its own versions") << QStringList {first} << QStringList {u"晚风/"_s, first} << QList<QStringList>()
                                      << u"晚风"_s;
    // The file there is not listed as audio, but the record names the folder as its own, so it may
    // go on using it.
    QTest::newRow("its own folder before a version")
        << QStringList {u"晚风/版本1/歌词.txt"_s} << QStringList {u"晚风/"_s} << QList<QStringList>() << u"晚风"_s;
    QTest::newRow("its own copy") << QStringList {first, copy} << QStringList {u"晚风 (2)/"_s, copy}
                                  << QList<QStringList> {{u"晚风/"_s, first}} << u"晚风 (2)"_s;
    // Naming the folder is not enough if another record names it too: the saving record moves to a
    // new one.
    QTest::newRow("shared with another record") << QStringList {first} << QStringList {u"晚风/"_s, first}
                                                << QList<QStringList> {{u"晚风/"_s, first}} << u"晚风 (2)"_s;
    // 晚风 holds files of no record and 晚风 (2) is empty but claimed, so the count goes on to 3.
    QTest::newRow("the first copy taken too") << QStringList {u"晚风/a.mp3"_s, u"晚风 (2)/"_s} << QStringList()
                                              << QList<QStringList> {{u"晚风 (2)/"_s}} << u"晚风 (3)"_s;
    // The same title below a different root is no conflict, so whole paths have to be compared and
    // not just folder names.
    QTest::newRow("another root's song") << QStringList() << QStringList()
                                         << QList<QStringList> {{u"../elsewhere/晚风/"_s}} << u"晚风"_s;
}

// A song's versions never go where another record's are, nor among files of no record; a record comes back
// to the folder it names.
void SongArtifactStoreTest::songFolderIsNeverAnotherRecords()
{
    QFETCH(QStringList, onDisk);
    QFETCH(QStringList, own);
    QFETCH(QList<QStringList>, others);
    QFETCH(QString, chosen);
    // One level below the temporary folder, so that "../elsewhere" in the last row still lies
    // inside it.
    const QString root = m_root->filePath(u"out"_s);
    QVERIFY(QDir().mkpath(root));
    for (const QString& path : onDisk) {
        if (path.endsWith(u'/'))
            QVERIFY(QDir().mkpath(root + u'/' + path));
        else
            TestFiles::write(root + u'/' + path, "x");
    }
    const GenerationRecord saving = naming(u"R"_s, root, own);
    // The saving record is in the list as well, as R beside O0, O1 and so on. songFolder() must
    // not take its own entry for another record's claim.
    RecordList records {saving};
    for (qsizetype i = 0; i < others.size(); ++i)
        records.append(naming(u"O%1"_s.arg(i), root, others.at(i)));

    QCOMPARE(SongArtifactStore::songFolder(root, u"晚风"_s, saving, records), root + u'/' + chosen);
}
