/*
 * Tries the conversion of a song file to MP3 on real audio and on small shell scripts used in
 * place of ffmpeg and lame, then checks which files remain. init() gives a test row a fresh song
 * folder and a separate folder for the scripts, so a listing of the song folder shows exactly what
 * the conversion left there. tool() writes the scripts, which append their process ids to a shared
 * file; toolFailures() reads it to see that they have ended. Content detection is tested on raw
 * leading bytes, and conversions are awaited through awaitTask(), which hands the result or the
 * exception to the test.
 */
#include "model/app_environment.h"
#include "platform/errors.h"
#include "records/audio_compatibility.h"

#include "test_files.h"
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "async_wait.h"
#include "fixture_audio.h"

#include <csignal>
#include <memory>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Every entry, hidden ones included, so a left-over temporary cannot hide.
QStringList entries(const QString& folder)
{
    // QDir::System brings in dangling links and special files. The name order lets callers compare
    // with a sorted list.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// "key=value" lines of ffprobe about the first audio stream.
QMap<QString, QString> probe(const QString& path)
{
    // A failed or timed-out run is not reported here: the map then lacks the keys and the caller's
    // comparison fails.
    QProcess ffprobe;
    ffprobe.start(AppEnvironment::findTool(u"ffprobe"_s),
        {u"-v"_s, u"error"_s, u"-select_streams"_s, u"a:0"_s, u"-show_entries"_s, u"stream=codec_name,bit_rate"_s,
            u"-of"_s, u"default=noprint_wrappers=1"_s, u"file:"_s + path});
    ffprobe.waitForFinished(60000);
    QMap<QString, QString> values;
    for (const QByteArray& line : ffprobe.readAllStandardOutput().split('\n')) {
        const qsizetype eq = line.indexOf('=');
        if (eq > 0)
            values.insert(QString::fromUtf8(line.left(eq)), QString::fromUtf8(line.mid(eq + 1)));
    }
    return values;
}

AudioCompatibility::ConversionOptions realTools()
{
    return {.ffmpeg = AppEnvironment::findTool(u"ffmpeg"_s), .lame = AppEnvironment::findTool(u"lame"_s)};
}

// An ISO media header is all the content check needs; the fake tools never read the audio.
const QByteArray isoHeader = QByteArray("\0\0\0\x18", 4) + QByteArray("ftypM4A \0\0\0\0isomM4A ", 20);

// Fake converter: writes a stand-in WAV to its last argument (after "file:").
const QString converterWritesWav = u"for a; do last=$a; done; printf RIFF > \"${last#file:}\""_s;

// Builds the body of a fake encoder, whose output path is its last argument, without the "file:"
// that the converter strips. The braces send the output of several commands to that one file.
QString encoderWrites(const QString& bytes)
{
    return u"for a; do last=$a; done; { %1; } > \"$last\""_s.arg(bytes);
}

} // namespace

class AudioCompatibilityTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void extensionFor_data();
    void extensionFor();
    void extensionForUnreadableFile();
    void convertsIsoAudio_data();
    void convertsIsoAudio();
    void keepsOtherContent_data();
    void keepsOtherContent();
    void toolFailures_data();
    void toolFailures();
    void missingProgram();
    void hostileFileNames_data();
    void hostileFileNames();

private:
    QString tool(const QString& body);

    std::unique_ptr<QTemporaryDir> m_folder; // the song's folder: nothing else lies in it
    std::unique_ptr<QTemporaryDir> m_tools; // fake programs and their pid file
    // Lies with the programs, because in the song folder it would turn up in the listings that the
    // tests compare.
    QString m_pidFile;
};

// QtTest calls this before each data row, so rows do not see one another's files. Assigning a new
// QTemporaryDir deletes the previous folder and its contents.
void AudioCompatibilityTest::init()
{
    m_folder = std::make_unique<QTemporaryDir>();
    m_tools = std::make_unique<QTemporaryDir>();
    QVERIFY(m_folder->isValid() && m_tools->isValid());
    m_pidFile = m_tools->filePath(u"pids"_s);
}

// A shell script that records its pid, then runs body.
QString AudioCompatibilityTest::tool(const QString& body)
{
    // count() includes "." and "..", so the first script is tool-2.sh and the next one tool-3.sh.
    const QString path = m_tools->filePath(u"tool-%1.sh"_s.arg(QDir(m_tools->path()).count()));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    // The two-argument arg() fills both places in one pass. Appending lets converter and encoder
    // each leave a line.
    file.write(u"#!/bin/sh\necho $$ >> '%1'\n%2\n"_s.arg(m_pidFile, body).toUtf8());
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

void AudioCompatibilityTest::extensionFor_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("extension"); // empty: not recognised

    QTest::newRow("m4a brand") << QByteArray("\0\0\0\x20", 4) + "ftypM4A " << u"m4a"_s;
    QTest::newRow("mp4 video") << QByteArray("\0\0\0\x18", 4) + QByteArray("ftypisom\0\0\x02\0", 12) << u"m4a"_s;
    // ftyp at offset 4 outranks the frame sync at offset 0.
    QTest::newRow("ftyp before frame sync") << QByteArray("\xFF\xF1\0\0", 4) + "ftypM4A " << u"m4a"_s;
    // 4 + 7 = 11 bytes, one fewer than in the first row, and the ftyp check no longer applies.
    QTest::newRow("ftyp in 11 bytes") << QByteArray("\0\0\0\x0b", 4) + "ftypM4A" << QString();
    QTest::newRow("ftyp in 11 bytes after frame sync") << QByteArray("\xFF\xF1\0\0", 4) + "ftypM4A" << u"mp3"_s;
    QTest::newRow("RIFF wave") << QByteArray("RIFF\x24\0\0\0WAVEfmt ", 16) << u"wav"_s;
    QTest::newRow("RIFF of another kind") << QByteArray("RIFF\0\0\0\0AVI LIST", 16) << u"wav"_s;
    // Without an explicit length a QByteArray ends at the first zero byte, so the fLaC, ID3 and
    // OggS rows hold four bytes each.
    QTest::newRow("flac") << QByteArray("fLaC\0\0\0\x22") << u"flac"_s;
    QTest::newRow("ID3 tag") << QByteArray("ID3\x04\0\0\0\0\0\0") << u"mp3"_s;
    QTest::newRow("MPEG frame sync") << QByteArray("\xFF\xFB\x90\x64") << u"mp3"_s;
    QTest::newRow("raw AAC FF F1") << QByteArray("\xFF\xF1\x50\x80") << u"mp3"_s;
    QTest::newRow("raw AAC FF F9") << QByteArray("\xFF\xF9") << u"mp3"_s;
    // A sync is FF plus the top three bits of the next byte. E0 is 1110 0000 and passes; DF is
    // 1101 1111 and lacks the third bit.
    QTest::newRow("sync FF E0") << QByteArray("\xFF\xE0") << u"mp3"_s;
    QTest::newRow("FF DF is no sync") << QByteArray("\xFF\xDF\0\0") << QString();
    QTest::newRow("ogg") << QByteArray("OggS\0\x02\0\0") << QString();
    QTest::newRow("two bytes of ID3") << QByteArray("ID") << QString();
    QTest::newRow("one byte") << QByteArray("\xFF") << QString();
    QTest::newRow("empty") << QByteArray() << QString();
}

void AudioCompatibilityTest::extensionFor()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, extension);
    const QString path = m_folder->filePath(u"audio.mp3"_s); // the name must not matter
    // Rows of 16 bytes or more get 64 bytes of filler. Shorter ones are written unchanged, since
    // their length is part of the test.
    TestFiles::write(path, bytes + (bytes.size() >= 16 ? QByteArray(64, 'x') : QByteArray()));

    if (!extension.isEmpty()) {
        QCOMPARE(AudioCompatibility::extensionFor(path), extension);
        return;
    }
    try {
        AudioCompatibility::extensionFor(path);
        QFAIL("recognised");
    } catch (const PelinoAppError& e) {
        QCOMPARE(e.message(), u"音频内容无法识别，请重新同步；已保留原文件"_s);
    }
    // Holds without the filler because the unrecognised rows are all shorter than 16 bytes.
    QCOMPARE(TestFiles::read(path), bytes);
}

void AudioCompatibilityTest::extensionForUnreadableFile()
{
    QVERIFY_THROWS_EXCEPTION(FileError, AudioCompatibility::extensionFor(m_folder->filePath(u"missing.m4a"_s)));
    QVERIFY_THROWS_EXCEPTION(
        FileError, awaitTask(AudioCompatibility::prepare(m_folder->filePath(u"missing.m4a"_s), realTools())));
    QVERIFY(entries(m_folder->path()).isEmpty());
}

// The repeated character takes three bytes in UTF-8, so the long stem has 80 * 3 + 2 = 242 bytes.
// Common Linux file systems allow 255 for a name, two more than the result needs.
void AudioCompatibilityTest::convertsIsoAudio_data()
{
    QTest::addColumn<QString>("stem");
    QTest::newRow("short name") << u"歌名_1"_s;
    // 246 bytes with ".m4a" and 253 with ".portal.mp3": temporaries named after it would not fit.
    QTest::newRow("name near the length limit") << QString(80, u'歌') + u"_1"_s;
}

// Real ffmpeg and lame: AAC in, 192 kbit/s MP3 out, nothing else left behind.
void AudioCompatibilityTest::convertsIsoAudio()
{
    QFETCH(QString, stem);
    const QString input = m_folder->filePath(stem + u".m4a"_s);
    QVERIFY(FixtureAudio::make(input, FixtureAudio::Format::M4a, 3.0));
    const QByteArray original = TestFiles::read(input);
    const QString expected = m_folder->filePath(stem + u".portal.mp3"_s);
    TestFiles::write(expected, "an older conversion"); // every call converts anew

    const QString result = awaitTask(AudioCompatibility::prepare(input, realTools()));

    QCOMPARE(result, expected);
    QCOMPARE(entries(m_folder->path()), (QStringList {stem + u".m4a"_s, stem + u".portal.mp3"_s}));
    QCOMPARE(TestFiles::read(input), original);
    QCOMPARE(AudioCompatibility::extensionFor(result), u"mp3"_s);
    const QMap<QString, QString> stream = probe(result);
    QCOMPARE(stream.value(u"codec_name"_s), u"mp3"_s);
    // toInt() gives 0 for a missing or non-numeric value, which the range of 192000 plus or minus
    // 4000 rejects.
    const int bitRate = stream.value(u"bit_rate"_s).toInt();
    QVERIFY2(bitRate >= 188000 && bitRate <= 196000, qPrintable(stream.value(u"bit_rate"_s)));
}

// The content decides the extension and the input name gives the stem. An extension that already
// matches, ignoring case, is kept.
void AudioCompatibilityTest::keepsOtherContent_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<FixtureAudio::Format>("format");
    QTest::addColumn<QString>("resultName");

    QTest::newRow("mp3 content named m4a") << u"x.m4a"_s << FixtureAudio::Format::Mp3 << u"x.mp3"_s;
    QTest::newRow("capital MP3 kept") << u"y.MP3"_s << FixtureAudio::Format::Mp3 << u"y.MP3"_s;
    QTest::newRow("flac content named wav") << u"z.wav"_s << FixtureAudio::Format::Flac << u"z.flac"_s;
    QTest::newRow("wav without extension") << u"track"_s << FixtureAudio::Format::Wav << u"track.wav"_s;
    QTest::newRow("only the last extension") << u"a.b.m4a"_s << FixtureAudio::Format::Wav << u"a.b.wav"_s;
}

void AudioCompatibilityTest::keepsOtherContent()
{
    QFETCH(QString, name);
    QFETCH(FixtureAudio::Format, format);
    QFETCH(QString, resultName);
    const QString input = m_folder->filePath(name);
    QVERIFY(FixtureAudio::make(input, format));
    const QByteArray original = TestFiles::read(input);
    // In the y.MP3 row the result is the input itself, and writing "stale" there would destroy the
    // audio under test.
    if (resultName != name)
        TestFiles::write(m_folder->filePath(resultName), "stale"); // replaced by the fresh copy
    // Programs that would fail show that no conversion runs.
    const AudioCompatibility::ConversionOptions failing {.ffmpeg = tool(u"exit 3"_s), .lame = tool(u"exit 3"_s)};

    const QString result = awaitTask(AudioCompatibility::prepare(input, failing));

    QCOMPARE(result, m_folder->filePath(resultName));
    QCOMPARE(TestFiles::read(result), original);
    QCOMPARE(TestFiles::read(input), original);
    // For y.MP3 both names are one file, so one entry is left. Sorting puts z.flac before z.wav,
    // as entries() does.
    QStringList expected {name, resultName};
    expected.removeDuplicates();
    expected.sort();
    QCOMPARE(entries(m_folder->path()), expected);
}

void AudioCompatibilityTest::toolFailures_data()
{
    QTest::addColumn<QString>("converter");
    QTest::addColumn<QString>("encoder");
    QTest::addColumn<QString>("message"); // empty: the conversion succeeds
    QTest::addColumn<int>("deadlineMs"); // short only where a program hangs: a busy machine starts others slowly

    const QString timeout = u"音频转 MP3 已取消或超时，原文件已保留"_s;
    const QString failed = u"M4A 转换 MP3 失败，原音频已保留"_s;
    const QString invalid = u"MP3 转换结果无效，原音频已保留"_s;
    const QString encoderOk = encoderWrites(u"printf ID3; head -c 2000 /dev/zero"_s);

    // exec replaces the shell, so the recorded pid is that of sleep and stopping it leaves no
    // child behind.
    QTest::newRow("converter hangs") << u"exec sleep 30"_s << encoderOk << timeout << 300;
    // Until its parent, this test, ends: a killed test leaves nothing running.
    QTest::newRow("converter ignores SIGTERM")
        << u"trap '' TERM; while kill -0 $PPID 2>/dev/null; do sleep 0.05; done"_s << encoderOk << timeout << 300;
    QTest::newRow("encoder hangs") << converterWritesWav << u"exec sleep 30"_s << timeout << 300;
    QTest::newRow("converter exits 3") << u"exit 3"_s << encoderOk << failed << 60000;
    QTest::newRow("encoder exits 3") << converterWritesWav << u"exit 3"_s << failed << 60000;
    QTest::newRow("converter killed") << u"kill -9 $$"_s << encoderOk << failed << 60000;
    // 3 + 1021 = 1024 bytes are refused and the 1025 of the next row accepted: a result must
    // exceed 1024 bytes.
    QTest::newRow("encoder output of 1024 bytes")
        << converterWritesWav << encoderWrites(u"printf ID3; head -c 1021 /dev/zero"_s) << invalid << 60000;
    QTest::newRow("encoder output of 1025 bytes")
        << converterWritesWav << encoderWrites(u"printf ID3; head -c 1022 /dev/zero"_s) << QString() << 60000;
    // A recognised type other than mp3 is an invalid result; content of no known type, as in the
    // next row, brings the message of extensionFor().
    QTest::newRow("encoder output is WAV")
        << converterWritesWav << encoderWrites(u"printf RIFF; head -c 2000 /dev/zero"_s) << invalid << 60000;
    QTest::newRow("encoder output unrecognisable") << converterWritesWav << encoderWrites(u"head -c 2000 /dev/zero"_s)
                                                   << u"音频内容无法识别，请重新同步；已保留原文件"_s << 60000;
}

// Fake programs, with a short deadline where one hangs: the user's messages, no program left running, no temporary
// left, the input and an older result untouched unless the new result is sound.
void AudioCompatibilityTest::toolFailures()
{
    QFETCH(QString, converter);
    QFETCH(QString, encoder);
    QFETCH(QString, message);
    QFETCH(int, deadlineMs);
    const QString input = m_folder->filePath(u"song.m4a"_s);
    const QString older = m_folder->filePath(u"song.portal.mp3"_s);
    TestFiles::write(input, isoHeader);
    TestFiles::write(older, "an older conversion");
    const AudioCompatibility::ConversionOptions options {.ffmpeg = tool(converter),
        .lame = tool(encoder),
        .deadline = std::chrono::milliseconds(deadlineMs),
        .grace = 200ms};
    // Counts timer events on this thread. If waiting for a program blocked the thread, the count
    // would stay 0; a 300 ms deadline leaves time for about 30 ticks.
    int ticks = 0;
    QTimer ticker;
    connect(&ticker, &QTimer::timeout, this, [&ticks] { ++ticks; });
    ticker.start(10ms);

    QString failure;
    try {
        QCOMPARE(awaitTask(AudioCompatibility::prepare(input, options)), older);
    } catch (const PelinoAppError& e) {
        failure = e.message();
    }

    QCOMPARE(failure, message);
    QCOMPARE(entries(m_folder->path()), (QStringList {u"song.m4a"_s, u"song.portal.mp3"_s}));
    QCOMPARE(TestFiles::read(input), isoHeader);
    // The one succeeding row writes 3 + 1022 = 1025 bytes, so this size shows that the older
    // result was replaced.
    if (message.isEmpty())
        QCOMPARE(QFileInfo(older).size(), 1025);
    else
        QCOMPARE(TestFiles::read(older), QByteArray("an older conversion"));
    QFile pids(m_pidFile);
    QVERIFY(pids.open(QIODevice::ReadOnly));
    for (const QByteArray& line : pids.readAll().split('\n')) {
        // The last newline leaves an empty piece, which must be skipped: it would convert to 0,
        // and kill(0, 0) addresses the test's own process group and succeeds. Signal 0 merely asks
        // whether a process exists. An exited child that was not waited for still does, so the
        // program must have been reaped too.
        if (!line.isEmpty())
            QVERIFY2(::kill(line.toInt(), 0) != 0, line.constData()); // the program is gone
    }
    if (message.startsWith(u"音频转 MP3 已取消或超时"_s))
        QVERIFY(ticks > 0); // the wait for the program left the event loop running
}

void AudioCompatibilityTest::missingProgram()
{
    const QString input = m_folder->filePath(u"song.m4a"_s);
    TestFiles::write(input, isoHeader);
    // The converter succeeds and writes its WAV before the encoder fails to start; the listing
    // below shows that the WAV is gone too.
    const AudioCompatibility::ConversionOptions options {
        .ffmpeg = tool(converterWritesWav), .lame = m_tools->filePath(u"no-such-lame"_s)};

    QVERIFY_THROWS_EXCEPTION(StudioError, awaitTask(AudioCompatibility::prepare(input, options)));

    QCOMPARE(entries(m_folder->path()), QStringList {u"song.m4a"_s});
    QCOMPARE(TestFiles::read(input), isoHeader);
}

void AudioCompatibilityTest::hostileFileNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("spaces and quotes") << u"my \"best\" 'song' 1.m4a"_s;
    QTest::newRow("leading dash") << u"-y -i x.m4a"_s;
    QTest::newRow("command substitution") << u"$(touch injected); `touch injected`.m4a"_s;
}

// Real tools; the relative name is passed as given, with the song's folder as the working directory,
// where a shell would have run the substitution.
void AudioCompatibilityTest::hostileFileNames()
{
    QFETCH(QString, name);
    const QString input = m_folder->filePath(name);
    QVERIFY(FixtureAudio::make(input, FixtureAudio::Format::M4a));
    // The working directory belongs to the whole process. It is restored before QFAIL, which
    // returns from the test, and before the checks.
    const QString previous = QDir::currentPath();
    QVERIFY(QDir::setCurrent(m_folder->path()));
    QString result;
    try {
        result = awaitTask(AudioCompatibility::prepare(name, realTools()));
    } catch (const StudioError& e) {
        QDir::setCurrent(previous);
        QFAIL(qPrintable(e.message()));
    }
    QDir::setCurrent(previous);

    // Drops ".m4a". The result is expected as an absolute path although the input was given as a
    // relative one.
    const QString stem = name.chopped(4);
    QCOMPARE(result, m_folder->filePath(stem + u".portal.mp3"_s));
    QCOMPARE(probe(result).value(u"codec_name"_s), u"mp3"_s);
    QStringList expected {name, stem + u".portal.mp3"_s};
    expected.sort();
    QCOMPARE(entries(m_folder->path()), expected); // also: no "injected"
    // A substitution run from the earlier working directory would have left its file there.
    QVERIFY(!QFile::exists(previous + u"/injected"_s));
}

QTEST_GUILESS_MAIN(AudioCompatibilityTest)
#include "audio_compatibility_test.moc"
