// The library's data side: the scan of the output folder into synthetic records, the track list, the
// search and the grouping, on real folders with real audio.
#include "ui/library/library_scan.h"

#include "platform/file_names.h"

#include "fixture_audio.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <filesystem>
#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace {

const QDateTime base(QDate(2026, 11, 2), QTime(8, 0), Qt::UTC);

// One tone copied wherever a test needs audio; the scan reads names and times only, but the files are real.
QString toneFile()
{
    static QTemporaryDir folder;
    static const QString path = folder.filePath(u"tone.mp3"_s);
    if (!QFileInfo::exists(path) && !FixtureAudio::make(path, FixtureAudio::Format::Mp3, 0.5))
        qFatal("ffmpeg could not make the fixture audio");
    return path;
}

// Writes `relative` below `root` (folders made as needed) with its modification time `minutes` after base.
void place(const QString& root, const QString& relative, int minutes)
{
    const QString path = root + u'/' + relative;
    QDir().mkpath(QFileInfo(path).path());
    QVERIFY(QFile::copy(toneFile(), path) || QFileInfo::exists(path));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    QVERIFY(file.setFileTime(base.addSecs(60 * minutes), QFileDevice::FileModificationTime));
}

// "id suffix|title|output folder|file,file" with <out> standing for the root.
QStringList described(const QList<GenerationRecord>& records, const QString& root)
{
    QStringList lines;
    for (const GenerationRecord& r : records) {
        QStringList files = r.audioFiles;
        files.replaceInStrings(root, u"<out>"_s);
        QString line = r.id.mid(LibraryScan::idPrefix.size()) + u'|' + r.title + u'|'
            + r.outputFolder.value_or(QString()) + u'|' + files.join(u',');
        line.replace(root, u"<out>"_s);
        if (r.status != u"本地成品"_s || !r.id.startsWith(u"library-"_s) || r.finishedAt != r.startedAt)
            line += u" (not synthetic)"_s;
        lines.append(line);
    }
    return lines;
}

GenerationRecord recordWith(const QString& id, const QStringList& files)
{
    GenerationRecord r {id, u"歌 "_s + id, u"生成成功"_s, base};
    r.audioFiles = files;
    return r;
}

} // namespace

class LibraryScanTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void scanFindsUntrackedAudio_data();
    void scanFindsUntrackedAudio();
    void scanNeverFollowsLinksBelowTheRoot();
    void tracksSearchAndSongs();
    void namesThatAreNotUtf8();
};

void LibraryScanTest::scanFindsUntrackedAudio_data()
{
    QTest::addColumn<QStringList>("files"); // "relative path@minutes"
    QTest::addColumn<QStringList>("known"); // relative paths named by a model record
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("a song folder with two version folders")
        << QStringList {u"A/one/a.mp3@1"_s, u"A/two/b.MP3@2"_s} << QStringList {}
        << QStringList {u"<out>/A|A|<out>/A|<out>/A/one/a.mp3,<out>/A/two/b.MP3"_s};
    QTest::newRow("too deep, hidden, other kinds") << QStringList {u"A/x/y/c.mp3@1"_s, u".hidden/h.mp3@1"_s,
        u"B/song.ogg@1"_s, u"B/notes.txt@1"_s, u".loose.mp3@1"_s, u"B/.h.mp3@1"_s}
                                                   << QStringList {} << QStringList {};
    QTest::newRow("a known file stays out")
        << QStringList {u"C/known.mp3@1"_s, u"C/new.flac@1"_s} << QStringList {u"C/known.mp3"_s}
        << QStringList {u"<out>/C|C|<out>/C|<out>/C/new.flac"_s};
    QTest::newRow("all files known") << QStringList {u"C/known.mp3@1"_s} << QStringList {u"C/known.mp3"_s}
                                     << QStringList {};
    QTest::newRow("a loose file") << QStringList {u"demo.take.wav@1"_s} << QStringList {}
                                  << QStringList {u"<out>/demo.take.wav|demo.take|<out>|<out>/demo.take.wav"_s};
    QTest::newRow("newest first, folders before loose files at equal times")
        << QStringList {u"Old/a.mp3@1"_s, u"New/b.m4a@5"_s, u"New/c.aac@3"_s, u"loose.mp3@5"_s} << QStringList {}
        << QStringList {u"<out>/New|New|<out>/New|<out>/New/b.m4a,<out>/New/c.aac"_s,
               u"<out>/loose.mp3|loose|<out>|<out>/loose.mp3"_s, u"<out>/Old|Old|<out>/Old|<out>/Old/a.mp3"_s};
    // Code-point order: "Z" before "a", and a letter outside the basic plane after one inside it.
    QTest::newRow("files sorted by code point")
        << QStringList {u"S/a.mp3@1"_s, u"S/Z.mp3@1"_s, u"S/\U0001F3B5.mp3@1"_s, u"S/\uFF21.mp3@1"_s} << QStringList {}
        << QStringList {u"<out>/S|S|<out>/S|<out>/S/Z.mp3,<out>/S/a.mp3,<out>/S/\uFF21.mp3,<out>/S/\U0001F3B5.mp3"_s};
}

void LibraryScanTest::scanFindsUntrackedAudio()
{
    QFETCH(QStringList, files);
    QFETCH(QStringList, known);
    QFETCH(QStringList, expected);
    QTemporaryDir out;
    for (const QString& file : files) {
        const qsizetype at = file.lastIndexOf(u'@');
        place(out.path(), file.left(at), file.mid(at + 1).toInt());
    }
    QStringList knownPaths;
    for (const QString& file : known)
        knownPaths.append(out.path() + u'/' + file);
    const RecordList records {recordWith(u"r1"_s, knownPaths)};

    const QList<GenerationRecord> found = LibraryScan::scan(out.path() + u"/./"_s, records, base);
    QCOMPARE(described(found, out.path()), expected);
    if (!found.isEmpty() && files.first().startsWith(u"A/one"_s))
        QCOMPARE(found.first().startedAt, base.addSecs(120)); // the newest of its files
}

// Links below the output folder are neither songs nor files; the output folder itself may be one.
void LibraryScanTest::scanNeverFollowsLinksBelowTheRoot()
{
    QTemporaryDir world;
    const QString real = world.filePath(u"real"_s);
    const QString elsewhere = world.filePath(u"elsewhere"_s);
    place(real, u"S/s.mp3"_s, 1);
    place(elsewhere, u"F/f.mp3"_s, 1);
    place(elsewhere, u"loose.mp3"_s, 1);
    QVERIFY(QFile::link(elsewhere + u"/F"_s, real + u"/L"_s));
    QVERIFY(QFile::link(elsewhere + u"/loose.mp3"_s, real + u"/l.mp3"_s));
    QVERIFY(QFile::link(elsewhere + u"/F/f.mp3"_s, real + u"/S/linked.mp3"_s));
    const QString linkedRoot = world.filePath(u"out"_s);
    QVERIFY(QFile::link(real, linkedRoot));

    QCOMPARE(described(LibraryScan::scan(real, {}, base), real), QStringList {u"<out>/S|S|<out>/S|<out>/S/s.mp3"_s});
    // Paths stay in the link's own words: the library compares them lexically.
    QCOMPARE(described(LibraryScan::scan(linkedRoot, {}, base), linkedRoot),
        QStringList {u"<out>/S|S|<out>/S|<out>/S/s.mp3"_s});
    QVERIFY(LibraryScan::scan(world.filePath(u"missing"_s), {}, base).isEmpty());
    QVERIFY(LibraryScan::scan(QString(), {}, base).isEmpty());
}

void LibraryScanTest::tracksSearchAndSongs()
{
    QTemporaryDir out;
    for (const QString& file : {u"r1/a.mp3"_s, u"r1/b.MP3"_s, u"r2/b.mp3"_s, u"x/new.mp3"_s})
        place(out.path(), file, 1);
    const auto at = [&out](const QString& relative) { return out.path() + u'/' + relative; };
    const RecordList records {
        recordWith(u"r1"_s, {at(u"r1/a.mp3"_s), at(u"r1/../r1/a.mp3"_s), at(u"r1/b.MP3"_s)}), // one file twice
        recordWith(u"r2"_s, {at(u"r2/gone.mp3"_s), at(u"r2/b.mp3"_s)}), // the first version is gone
    };
    GenerationRecord synthetic = LibraryScan::scan(out.path(), {}, base).constFirst();
    synthetic.audioFiles = {at(u"r1/a.mp3"_s), at(u"x/new.mp3"_s)}; // also names a file of r1
    synthetic.id = u"library-x"_s;
    synthetic.title = u"新歌"_s;

    const QList<LibraryTrack> tracks = LibraryScan::tracks(records, {synthetic});
    QStringList ids;
    for (const LibraryTrack& track : tracks)
        ids.append(track.id() + u' ' + track.path.mid(out.path().size() + 1));
    QCOMPARE(
        ids, (QStringList {u"r1#0 r1/a.mp3"_s, u"r1#2 r1/b.MP3"_s, u"r2#1 r2/b.mp3"_s, u"library-x#1 x/new.mp3"_s}));

    // The search is trimmed and matches file names case-insensitively: one version of r1 stays.
    const QList<LibraryTrack> found = LibraryScan::filtered(tracks, u"  b.MP3 \n"_s);
    QCOMPARE(found.size(), 2);
    QCOMPARE(found.at(0).id(), u"r1#2"_s);
    QCOMPARE(found.at(1).id(), u"r2#1"_s);
    QCOMPARE(LibraryScan::filtered(tracks, u"新歌"_s).size(), 1);
    QCOMPARE(LibraryScan::filtered(tracks, u" "_s), tracks);

    const QList<LibrarySong> songs = LibraryScan::songs(tracks);
    QCOMPARE(songs.size(), 3);
    QCOMPARE(songs.at(0).id, u"r1"_s);
    QCOMPARE(songs.at(0).tracks.size(), 2);
    QCOMPARE(songs.at(2).title, u"新歌"_s);
    QCOMPARE(songs.at(2).createdAt, synthetic.finishedAt.value());
}

// Songs copied in from GBK or Latin-1 archives: every file is listed, shown readably, and its path keeps the
// real bytes (what play, "定位文件", delete and release get).
void LibraryScanTest::namesThatAreNotUtf8()
{
    QTemporaryDir out;
    const QByteArray root = QFile::encodeName(out.path());
    // QTemporaryDir cannot remove such names.
    const auto removed = qScopeGuard([&root] { std::filesystem::remove_all(root.toStdString()); });
    QVERIFY(QDir().mkpath(out.filePath(u"tmp"_s)));
    place(out.path(), u"tmp/a.mp3"_s, 3);
    place(out.path(), u"tmp/b.mp3"_s, 2);
    place(out.path(), u"tmp/c.mp3"_s, 1);
    QVERIFY(::mkdir(root + "/dir\xff", 0700) == 0);
    const QByteArray tmp = root + "/tmp/";
    QVERIFY(::rename(tmp + "a.mp3", root + "/dir\xff/\xcd\xed\xb7\xe7.mp3") == 0); // 晚风 in GBK
    QVERIFY(::rename(tmp + "b.mp3", root + "/bad\xff.mp3") == 0);
    QVERIFY(::rename(tmp + "c.mp3", root + "/lat\xe9.mp3") == 0);

    const QList<GenerationRecord> found = LibraryScan::scan(out.path(), {}, base);
    QStringList shown;
    for (const GenerationRecord& r : found) {
        QCOMPARE(r.audioFiles.size(), 1);
        shown.append(r.title + u' ' + FileNames::readable(r.audioFiles.first().mid(out.path().size())));
    }
    QCOMPARE(shown, (QStringList {u"dirÿ /dirÿ/晚风.mp3"_s, u"badÿ /badÿ.mp3"_s, u"laté /laté.mp3"_s}));
    QCOMPARE(FileNames::toNative(found.at(0).audioFiles.first()), root + "/dir\xff/\xcd\xed\xb7\xe7.mp3");
    QCOMPARE(FileNames::toNative(found.at(1).audioFiles.first()), root + "/bad\xff.mp3");
    QCOMPARE(FileNames::toNative(*found.at(0).outputFolder), root + "/dir\xff");

    const QList<LibraryTrack> tracks = LibraryScan::tracks({}, found);
    QCOMPARE(tracks.size(), 3);
    QCOMPARE(LibraryScan::filtered(tracks, u"晚风"_s).size(), 1);
    QCOMPARE(LibraryScan::filtered(tracks, u"laté"_s).size(), 1);
}

QTEST_GUILESS_MAIN(LibraryScanTest)
#include "library_scan_test.moc"
