#include "generation/records_file.h"
#include "model/app_environment.h"
#include "platform/file_io.h"
#include "records/audio_compatibility.h"
#include "records/song_artifact_store.h"

#include "test_files.h"
#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QImageWriter>
#include <QTemporaryDir>
#include <QTest>

#include "async_wait.h"
#include "fixture_audio.h"

using namespace Qt::StringLiterals;

// A song named by the longest safe name, through every writer of its folders: each file the studio
// derives from the name, and each temporary beside it, must still fit the system's name limit.
class LongTitleTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void everyWriterTakesTheLongestName();
};

void LongTitleTest::everyWriterTakesTheLongestName()
{
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString title = u"ab"_s + QString(100, u'歌');
    const QString name = FileIO::safeFileName(title, u"song"_s);
    QCOMPARE(name.toUtf8().size(), 200);
    const QString version = root.filePath(name + u"/版本1"_s);

    // Companions and the generated cover.
    SongArtifactStore::saveCompanions(title, u"晚风吹过\n"_s, version);
    QCOMPARE(TestFiles::read(version + u"/歌词.txt"_s), "晚风吹过\n"_ba);
    QImage picture(64, 48, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    QVERIFY(QImageWriter(&buffer, "png").write(picture));
    const SongArtifactStore::RenderedCover cover = SongArtifactStore::renderGeneratedCover(png, version);
    QCOMPARE(cover.path, version + u"/封面.jpg"_s);

    // Audio saved as "<name>_<version>.<extension>", then converted beside it.
    const QString audio = version + u'/' + name + u"_1.m4a"_s;
    QVERIFY(FixtureAudio::make(audio, FixtureAudio::Format::M4a, 2.0));
    const AudioCompatibility::ConversionOptions tools {
        .ffmpeg = AppEnvironment::findTool(u"ffmpeg"_s), .lame = AppEnvironment::findTool(u"lame"_s)};
    const QString converted = awaitTask(AudioCompatibility::prepare(audio, tools));
    QCOMPARE(converted, version + u'/' + name + u"_1.portal.mp3"_s);
    const QString mislabelled = version + u'/' + name + u"_2.m4a"_s;
    QVERIFY(FixtureAudio::make(mislabelled, FixtureAudio::Format::Flac, 1.0));
    QCOMPARE(awaitTask(AudioCompatibility::prepare(mislabelled, tools)), version + u'/' + name + u"_2.flac"_s);

    // The records file, in the song folder and naming the files.
    GenerationRecord record {u"r1"_s, title, GenerationStatus::succeeded,
        QDateTime(QDate(2025, 1, 6), QTime(9, 0), Qt::UTC), QDateTime(QDate(2025, 1, 6), QTime(9, 5), Qt::UTC),
        root.filePath(name)};
    record.audioFiles = {converted};
    const QString recordsFile = root.filePath(name + u"/生成记录.json"_s);
    FileIO::writeAtomically(recordsFile, RecordsFile::encode({record}, RecordsFile::Layout::Pretty));
    QCOMPARE(RecordsFile::decode(FileIO::readAll(recordsFile)), QList<GenerationRecord> {record});

    QStringList left = QDir(version).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    QStringList expected {name + u"_1.m4a"_s, name + u"_1.portal.mp3"_s, name + u"_2.flac"_s, name + u"_2.m4a"_s,
        u"封面.jpg"_s, u"歌词.txt"_s};
    left.sort();
    expected.sort();
    QCOMPARE(left, expected); // no temporary left behind
}

QTEST_GUILESS_MAIN(LongTitleTest)
#include "long_title_test.moc"
