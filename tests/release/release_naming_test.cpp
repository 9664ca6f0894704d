/*
 * Qt Test cases that pin down how song titles, version suffixes and upload file names are built,
 * how a job takes a new name, and how lyric text is found on disk. Most are data-driven: the slot
 * ending in _data fills a table, and the slot of the same name then runs once per row, so column
 * names and types must agree in both. The naming cases work on plain strings, while the lyric
 * cases build a fresh tree in a temporary folder. Random draws leave only one possible result, so
 * no outcome depends on chance.
 */
#include "release/fanqie_upload_manager.h"
#include "release/release_naming.h"

#include "test_files.h"

#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

class ReleaseNamingTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test finds tests through the meta-object, so a new test has to be declared among these
    // private slots to run.
    void suffix_data();
    void suffix();
    void title_data();
    void title();
    void uploadNames_data();
    void uploadNames();
    void parsedPoolKeepsFirstOccurrences();
    void placeholderSuffix_data();
    void placeholderSuffix();
    void nextSuffix_data();
    void nextSuffix();
    void randomDrawSkipsExcludedAndNoSuffixWord();
    void jobNamingRenamesOnlyWaitingJobs();
    void findLyricsWalksTheCandidatesInOrder();
    void findLyricsSkipsUnusableFiles_data();
    void findLyricsSkipsUnusableFiles();
    void findLyricsNeverLeavesTheFolderForATitle_data();
    void findLyricsNeverLeavesTheFolderForATitle();
};

void ReleaseNamingTest::suffix_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    QTest::newRow("full-width brackets") << u"（DJ版）"_s << u"DJ版"_s;
    QTest::newRow("ascii brackets and blanks") << u"  (深情版)  "_s << u"深情版"_s;
    QTest::newRow("inner blank stays") << u"（车载 DJ）"_s << u"车载 DJ"_s;
    QTest::newRow("only brackets and blanks") << u"（ ）( )"_s << QString();
    // Brackets go wherever they stand, not just as an outer pair, and the text between them stays.
    QTest::newRow("brackets inside are removed too") << u"a(b)c"_s << u"abc"_s;
}

void ReleaseNamingTest::suffix()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(ReleaseNaming::suffix(text), expected);
}

void ReleaseNamingTest::title_data()
{
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<QString>("expected");
    QTest::newRow("trimmed base, ascii suffix") << u"  歌  "_s << u"(伤感版)"_s << u"歌（伤感版）"_s;
    QTest::newRow("suffix of brackets only") << u" 歌"_s << u"（）"_s << u"歌"_s;
    QTest::newRow("empty suffix") << u"晚风"_s << QString() << u"晚风"_s;
    // An existing suffix is not detected, so naming an already suffixed title doubles it. A job
    // must therefore rename from its stored base title.
    QTest::newRow("suffix already in the base stays") << u"晚风（DJ版）"_s << u"DJ版"_s << u"晚风（DJ版）（DJ版）"_s;
}

void ReleaseNamingTest::title()
{
    QFETCH(QString, base);
    QFETCH(QString, suffix);
    QFETCH(QString, expected);
    QCOMPARE(ReleaseNaming::title(base, suffix), expected);
}

void ReleaseNamingTest::uploadNames_data()
{
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("extension");
    QTest::addColumn<QString>("audio");
    QTest::addColumn<QString>("lyric");
    // ASCII brackets vanish together with their content, whereas full-width ones lose only the
    // bracket characters: 注释 goes, DJ版 stays.
    QTest::newRow("note dropped, full-width contents kept")
        << u"歌名(注释)（DJ版）"_s << u"mp3"_s << u"歌名DJ版.mp3"_s << u"歌名DJ版.txt"_s;
    // When nothing of the base survives the filter, 歌曲 stands in, so the name before the dot is
    // not empty.
    QTest::newRow("only punctuation") << u"!!!"_s << u"mp3"_s << u"歌曲.mp3"_s << u"歌曲.txt"_s;
    QTest::newRow("blanks go, digits stay") << u"夜 曲 2"_s << u"wav"_s << u"夜曲2.wav"_s << u"夜曲2.txt"_s;
    QTest::newRow("empty extension keeps the dot") << u"歌"_s << QString() << u"歌."_s << u"歌.txt"_s;
}

void ReleaseNamingTest::uploadNames()
{
    QFETCH(QString, base);
    QFETCH(QString, extension);
    QFETCH(QString, audio);
    QFETCH(QString, lyric);
    const QMap<QString, QString> names = ReleaseNaming::uploadNames(base, extension, u"c.jpg"_s);
    QCOMPARE(names.value(u"audio"_s), audio);
    QCOMPARE(names.value(u"lyric"_s), lyric);
    QCOMPARE(names.value(u"cover"_s), u"c.jpg"_s);
    // The lookups above would not notice an extra key; the size check does.
    QCOMPARE(names.size(), 3);
}

void ReleaseNamingTest::parsedPoolKeepsFirstOccurrences()
{
    // Both kinds of line ending split the text. The repeated 深情版 keeps its first position, and the
    // last line is dropped because it is empty once cleaned.
    QCOMPARE(
        ReleaseNaming::parsePool(u"深情版\r\n伤感版\n深情版\r\n（ ）"_s), (QStringList {u"深情版"_s, u"伤感版"_s}));
    // A comma does not separate entries, and 无后缀版 stays in the pool here although a random draw
    // passes over it.
    QCOMPARE(ReleaseNaming::parsePool(u"无后缀版\nA,B"_s), (QStringList {u"无后缀版"_s, u"A,B"_s}));
    QVERIFY(ReleaseNaming::parsePool(u"\n \r\n"_s).isEmpty());
}

void ReleaseNamingTest::placeholderSuffix_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<bool>("placeholder");
    QTest::newRow("full-width") << u"晚风（后缀2）"_s << true;
    // The opening and closing brackets may be of different kinds.
    QTest::newRow("mixed brackets") << u"晚风(后缀12）"_s << true;
    QTest::newRow("no digits") << u"晚风（后缀）"_s << false;
    QTest::newRow("text after it") << u"晚风（后缀2）版"_s << false;
}

void ReleaseNamingTest::placeholderSuffix()
{
    QFETCH(QString, title);
    QFETCH(bool, placeholder);
    QCOMPARE(ReleaseNaming::hasPlaceholderSuffix(title), placeholder);
}

void ReleaseNamingTest::nextSuffix_data()
{
    QTest::addColumn<bool>("random");
    QTest::addColumn<QString>("second");
    QTest::addColumn<qint64>("version");
    QTest::addColumn<QStringList>("used");
    // An empty suffix is a valid result meaning the plain name, so a missing one needs its own
    // marker to be told apart.
    QTest::addColumn<QString>("expected"); // "<absent>": no suffix
    const QString absent = u"<absent>"_s;
    QStringList allNine;
    // Bracket styles alternate, ASCII at even positions and full-width at odd ones, so used
    // suffixes match only if they are compared after cleaning.
    for (const QString& s : ReleaseNaming::scriptSuffixes())
        allNine.append(allNine.size() % 2 ? u"（"_s + s + u"）"_s : u"("_s + s + u")"_s);

    // Version 0 gets the plain name, a present but empty suffix, even with random on and a second
    // suffix given.
    QTest::newRow("version 0 plain") << true << u"回响版"_s << qint64(0) << QStringList {u"DJ版"_s} << QString();
    // An empty string among the used suffixes stands for the plain name, which leaves version 0
    // nothing to take.
    QTest::newRow("version 0 with the plain name taken")
        << false << u"回响版"_s << qint64(0) << QStringList {QString()} << absent;
    QTest::newRow("fixed") << false << u"（回响版）"_s << qint64(1) << QStringList {QString()} << u"回响版"_s;
    QTest::newRow("fixed keeps the no-suffix word")
        << false << u"无后缀版"_s << qint64(1) << QStringList() << u"无后缀版"_s;
    QTest::newRow("fixed already used") << false << u"回响版"_s << qint64(2) << QStringList {u"(回响版)"_s} << absent;
    // Past version 0, a suffix that cleans to nothing gives no result rather than the plain name.
    QTest::newRow("fixed empty") << false << u"（）"_s << qint64(1) << QStringList() << absent;
    QTest::newRow("random with all nine used") << true << QString() << qint64(1) << allNine << absent;
}

void ReleaseNamingTest::nextSuffix()
{
    QFETCH(bool, random);
    QFETCH(QString, second);
    QFETCH(qint64, version);
    QFETCH(QStringList, used);
    QFETCH(QString, expected);
    const std::optional<QString> s
        = ReleaseNaming::nextSuffix(random, QString(), second, version, QSet<QString>(used.cbegin(), used.cend()));
    QCOMPARE(s.value_or(u"<absent>"_s), expected);
}

void ReleaseNamingTest::randomDrawSkipsExcludedAndNoSuffixWord()
{
    // Nothing can be drawn: DJ版 equals the excluded entry once cleaned, and the no-suffix word and
    // the empty string are not candidates.
    QVERIFY(!ReleaseNaming::randomSuffix({u"(DJ版)"_s}, {u"DJ版"_s, u"无后缀版"_s, QString()}));
    QRandomGenerator seeded(7);
    for (int i = 0; i < 50; ++i) {
        // Only 深情版 is eligible, so each of the 50 draws must return it, stripped of blanks and
        // brackets.
        const auto s
            = ReleaseNaming::randomSuffix({u"伤感版"_s}, {u"（伤感版）"_s, u"无后缀版"_s, u" (深情版) "_s}, &seeded);
        QCOMPARE(s.value_or(QString()), u"深情版"_s);
    }
}

void ReleaseNamingTest::jobNamingRenamesOnlyWaitingJobs()
{
    FanqieUploadJob job {
        .id = u"A-R-1"_s, .recordID = u"R"_s, .version = 1, .title = u"晚风"_s, .state = u"资料不全"_s};
    // With an empty first argument the base comes from the job's current title, which is stored
    // before the suffix is added.
    job.applyNaming(QString(), u"（回响版）"_s);
    QCOMPARE(job.title, u"晚风（回响版）"_s);
    QCOMPARE(job.baseTitle.value_or(QString()), u"晚风"_s);
    QCOMPARE(job.namingSuffix.value_or(QString()), u"回响版"_s);

    QRandomGenerator seeded(3);
    job.applyRandomNaming({u"DJ版"_s}, {u"DJ版"_s, u"伤感版"_s}, &seeded);
    QCOMPARE(job.title, u"晚风（伤感版）"_s); // from the stored base title, not from the suffixed title

    // This copy keeps a state that allows renaming, so the official work ID alone must block it.
    FanqieUploadJob bound = job;
    bound.officialWorkID = u"1234567890"_s;
    bound.applyNaming(QString(), u"深情版"_s);
    QCOMPARE(bound.title, u"晚风（伤感版）"_s);

    // Copied from job rather than bound, so no work ID is set and only the state can block the
    // renaming.
    FanqieUploadJob submitted = job;
    submitted.state = u"等待授权"_s;
    submitted.applyRandomNaming({}, {u"深情版"_s}, &seeded);
    QCOMPARE(submitted.title, u"晚风（伤感版）"_s);

    FanqieUploadJob first {
        .id = u"A-R-0"_s, .recordID = u"R"_s, .version = 0, .title = u"晚风"_s, .state = u"待上传"_s};
    first.applyRandomNaming({QString()}, ReleaseNaming::scriptSuffixes(), &seeded);
    QVERIFY(!first.namingSuffix); // the plain name is taken by another version
    first.applyRandomNaming({u"DJ版"_s}, ReleaseNaming::scriptSuffixes(), &seeded);
    // The marker separates a stored empty suffix from one that was never set.
    QCOMPARE(first.namingSuffix.value_or(u"<absent>"_s), QString());
    QCOMPARE(first.title, u"晚风"_s);
}

void ReleaseNamingTest::findLyricsWalksTheCandidatesInOrder()
{
    QTemporaryDir dir;
    const QString song = dir.path() + u"/a/b/c/版本1"_s;
    // Counting the audio file's own folder as the first, /a is the fourth folder up.
    const QString audio = song + u"/x.mp3"_s;
    TestFiles::write(audio, "audio");
    TestFiles::write(dir.path() + u"/a/晚风.txt"_s, "four levels up");
    TestFiles::write(dir.path() + u"/src/晚风.txt"_s, "source folder");
    // The source folder also holds a match, yet the folders above the audio file come first.
    QCOMPARE(FanqieUploadManager::findLyrics(u"晚风"_s, audio, dir.path() + u"/src"_s).value_or(QString()),
        u"four levels up"_s);

    // From here each file outranks those already written, and none is removed, so every check
    // proves precedence.
    TestFiles::write(song + u"/../晚风.txt"_s, "parent");
    QCOMPARE(FanqieUploadManager::findLyrics(u"晚风"_s, audio).value_or(QString()), u"parent"_s);
    TestFiles::write(song + u"/晚风.txt"_s, "beside");
    QCOMPARE(FanqieUploadManager::findLyrics(u"晚风"_s, audio).value_or(QString()), u"beside"_s);
    // 歌词.txt beats the file named after the title, and its text comes back untrimmed.
    TestFiles::write(song + u"/歌词.txt"_s, "  lyric file wins\n");
    QCOMPARE(FanqieUploadManager::findLyrics(u"晚风"_s, audio).value_or(QString()), u"  lyric file wins\n"_s);

    QCOMPARE(FanqieUploadManager::findLyrics(u"别的歌"_s, dir.path() + u"/src/none.mp3"_s, dir.path() + u"/src"_s),
        std::nullopt);
}

void ReleaseNamingTest::findLyricsSkipsUnusableFiles_data()
{
    QTest::addColumn<QByteArray>("lyricFile");
    QTest::addColumn<QString>("expected"); // the lyric file's text, or "fallback" for the title file
    // The size limit is inclusive: one byte more, as in the next row, and the file is skipped.
    QTest::newRow("exactly 1,000,000 bytes") << QByteArray(1'000'000, 'a') << QString(1'000'000, u'a');
    QTest::newRow("1,000,001 bytes") << QByteArray(1'000'001, 'a') << u"fallback"_s;
    // The blank before abc ends the hex escape; without it the letters would be read as further
    // hex digits.
    QTest::newRow("invalid UTF-8") << QByteArray("\xff\xfe\x80 abc") << u"fallback"_s;
    QTest::newRow("blank") << QByteArray(" \n\t\r\n") << u"fallback"_s;
}

void ReleaseNamingTest::findLyricsSkipsUnusableFiles()
{
    QFETCH(QByteArray, lyricFile);
    QFETCH(QString, expected);
    QTemporaryDir dir;
    const QString audio = dir.path() + u"/版本1/x.mp3"_s;
    TestFiles::write(audio, "audio");
    TestFiles::write(dir.path() + u"/版本1/歌词.txt"_s, lyricFile);
    // This candidate ranks below 歌词.txt, so reading it shows that the search goes on past an
    // unusable file.
    TestFiles::write(dir.path() + u"/版本1/晚风.txt"_s, "fallback");
    QCOMPARE(FanqieUploadManager::findLyrics(u"晚风"_s, audio).value_or(QString()), expected);
}

void ReleaseNamingTest::findLyricsNeverLeavesTheFolderForATitle_data()
{
    QTest::addColumn<QString>("title");
    QTest::newRow("parent path") << u"../x"_s;
    QTest::newRow("sub path") << u"a/b"_s;
    QTest::newRow("dot dot") << u".."_s;
}

void ReleaseNamingTest::findLyricsNeverLeavesTheFolderForATitle()
{
    QFETCH(QString, title);
    QTemporaryDir dir;
    const QString audio = dir.path() + u"/song/版本1/x.mp3"_s;
    TestFiles::write(audio, "audio");
    // Files that a title joined to a folder would reach: outside the song folder or below it.
    TestFiles::write(dir.path() + u"/song/x.txt"_s, "outside");
    // "../x" would reach this file from /src, and the one before it from the audio folder.
    TestFiles::write(dir.path() + u"/x.txt"_s, "outside");
    // "a/b" would reach this one from the audio folder and the next from /src.
    TestFiles::write(dir.path() + u"/song/版本1/a/b.txt"_s, "below");
    TestFiles::write(dir.path() + u"/src/a/b.txt"_s, "below");
    TestFiles::write(dir.path() + u"/..txt"_s, "outside");
    QCOMPARE(FanqieUploadManager::findLyrics(title, audio, dir.path() + u"/src"_s), std::nullopt);

    // 歌词.txt does not depend on the title, so it is still found when the title cannot serve as a
    // file name.
    TestFiles::write(dir.path() + u"/song/版本1/歌词.txt"_s, "beside");
    QCOMPARE(FanqieUploadManager::findLyrics(title, audio).value_or(QString()), u"beside"_s);
}

// Supplies a main() without a GUI application. The .moc include below is needed because the
// Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(ReleaseNamingTest)
#include "release_naming_test.moc"
