/*
 * Checks how a starting AppModel that has no records makes them from the song folders on disk.
 * init() points the output folder setting into a fresh environment, put() lays out files with
 * chosen modification times, and the import happens while the AppModel is constructed, so the
 * files must be in place before that. Two tests look at what becomes a record and at its order,
 * time and lyrics; the last goes through the states in which no import takes place.
 */
#include "model/app_model.h"

#include "platform/file_io.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

#include "async_wait.h"
#include "test_environment.h"

using namespace Qt::StringLiterals;

class AudioImportTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void songFoldersBecomeRecords();
    void namesAndMoments();
    void nothingIsImported_data();
    void nothingIsImported();

private:
    QString out(const QString& relative = {}) const
    {
        return relative.isEmpty() ? m_te->path(u"out"_s) : m_te->path(u"out/"_s + relative);
    }
    // A file with the given bytes and modification time.
    void put(const QString& relative, const QByteArray& bytes = "audio",
        const QDateTime& modified = QDateTime(QDate(2025, 1, 6), QTime(12, 0), Qt::UTC)) const;
    QString recordsFile() const { return m_te->env.applicationSupportRoot + u"/Quorvel音乐/生成记录.json"_s; }

    std::unique_ptr<TestEnvironment> m_te;
};

void AudioImportTest::init()
{
    m_te = std::make_unique<TestEnvironment>();
    m_te->defaults().setString(u"outputFolder"_s, out());
}

// setFileTime() needs an open file, so the time is set before `file` goes out of scope. Files put
// without a time get 6 January 12:00, three hours after the `monday` of the tests.
void AudioImportTest::put(const QString& relative, const QByteArray& bytes, const QDateTime& modified) const
{
    const QString path = out(relative);
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.flush(); // a later flush would move the time again
    QVERIFY(file.setFileTime(modified, QFileDevice::FileModificationTime));
}

void AudioImportTest::songFoldersBecomeRecords()
{
    const QDateTime monday(QDate(2025, 1, 6), QTime(9, 0), Qt::UTC);
    const QDateTime wednesday(QDate(2025, 1, 8), QTime(9, 0), Qt::UTC);
    put(u"A/版本1/a_1.mp3"_s, "mp3", monday);
    put(u"A/版本1/歌词.txt"_s, "晚风吹过\n");
    put(u"A/版本2/a_2.mp3"_s, "mp3", monday);
    put(u"A/版本10/a_10.mp3"_s, "mp3", wednesday);
    put(u"B/x.WAV"_s, "wav", monday.addDays(1));
    // This audio lies neither directly in 每日任务 nor in a version folder right below it, and must
    // not lead to a third record.
    put(u"每日任务/acc/mus/2025-01-01/Song/版本1/deep.mp3"_s);
    put(u"C/歌词.txt"_s, "只有歌词");
    put(u"C/封面.jpg"_s, "jpg");
    put(u"loose.mp3"_s); // loose files at the top are no songs

    AppModel model(m_te->env);
    const RecordList& records = model.generationRecords;
    QCOMPARE(records.size(), 2);

    const GenerationRecord& a = records.at(0); // Wednesday's A before Tuesday's B
    QCOMPARE(a.id, u"imported-"_s + out(u"A"_s));
    QCOMPARE(a.title, u"A"_s);
    QCOMPARE(a.status, u"生成成功"_s);
    // Version folders go by number; a plain string comparison would put 版本10 before 版本2.
    QCOMPARE(a.audioFiles,
        (QStringList {out(u"A/版本1/a_1.mp3"_s), out(u"A/版本2/a_2.mp3"_s), out(u"A/版本10/a_10.mp3"_s)}));
    QCOMPARE(a.lyrics, u"晚风吹过\n"_s);
    // The newest audio file sets both times: 版本10 is from Wednesday, the other two files from
    // Monday.
    QCOMPARE(a.startedAt, wednesday);
    QCOMPARE(a.finishedAt, wednesday);
    QCOMPARE(a.outputFolder, out(u"A"_s));
    QVERIFY(!a.workflow && !a.apiJobId && !a.remoteAudioURLs && !a.error && !a.processingStartedAt);

    const GenerationRecord& b = records.at(1);
    QCOMPARE(b.title, u"B"_s);
    QCOMPARE(b.audioFiles, QStringList {out(u"B/x.WAV"_s)});
    QVERIFY(!b.lyrics);

    // Saved once, after sorting.
    awaitTask(model.flushStores());
    const QJsonArray saved = QJsonDocument::fromJson([this] {
        QFile file(recordsFile());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }())
                                 .array();
    QCOMPARE(saved.size(), 2);
    QCOMPARE(saved.at(0)[u"title"_s].toString(), u"A"_s);
    QVERIFY(model.logText->isEmpty());
}

void AudioImportTest::namesAndMoments()
{
    const QDateTime monday(QDate(2025, 1, 6), QTime(9, 0), Qt::UTC);
    const QDateTime tuesday = monday.addDays(1);
    const QDateTime wednesday = monday.addDays(2);
    put(u"Direct/版本1/v.mp3"_s, "mp3", monday);
    put(u"Direct/own.flac"_s, "flac", monday);
    put(u"Direct/.hidden.mp3"_s, "mp3", wednesday.addDays(7)); // skipped: would move the moment
    put(u"Direct/版本9"_s, "a plain file is no version folder");
    // B0 cannot start a UTF-8 sequence, so this text does not decode and the lyrics stay unset
    // instead of being filled with replacement characters.
    put(u"Direct/歌词.txt"_s, QByteArray("\xB0\xA1\xB0\xA2", 4)); // GBK, not UTF-8
    put(u".hidden-song/h.m4a"_s, "m4a", wednesday);
    put(u"Cased/版本1/X.AaC"_s, "aac", tuesday);
    put(u"Cased/版本1/notes.txt"_s);
    // E5 announces three bytes and only two follow the text, itself included; the whole text is
    // dropped, even the two characters that decode.
    put(u"Cased/版本1/歌词.txt"_s, "\xE6\x99\x9A\xE9\xA3\x8E\xE5\x90"); // 晚风 and a cut-off 吹

    AppModel model(m_te->env);
    QStringList titles;
    for (const GenerationRecord& r : model.generationRecords.get())
        titles.append(r.title);
    // Newest first: Wednesday, Tuesday, Monday. A leading dot hides a file inside a song folder,
    // but not the song folder itself.
    QCOMPARE(titles, (QStringList {u".hidden-song"_s, u"Cased"_s, u"Direct"_s}));

    const GenerationRecord& direct = model.generationRecords->at(2);
    QCOMPARE(direct.audioFiles, (QStringList {out(u"Direct/own.flac"_s), out(u"Direct/版本1/v.mp3"_s)}));
    // 版本9 and 歌词.txt have the 12:00 that put() gives by default, so 09:00 here shows that files
    // other than audio do not move the time.
    QCOMPARE(direct.startedAt, monday);
    QVERIFY(!direct.lyrics);
    QCOMPARE(model.generationRecords->at(1).audioFiles, QStringList {out(u"Cased/版本1/X.AaC"_s)});
    QVERIFY(!model.generationRecords->at(1).lyrics);
}

void AudioImportTest::nothingIsImported_data()
{
    QTest::addColumn<QString>("situation");

    QTest::newRow("cleanup performed") << u"cleanup"_s;
    QTest::newRow("records present") << u"records"_s;
    QTest::newRow("empty setting") << u"empty setting"_s;
    QTest::newRow("missing folder") << u"missing"_s;
    QTest::newRow("empty folder") << u"empty"_s;
}

// Where a song is put on disk, the flag, the existing record or the empty setting is the one thing
// that holds the import back. "missing" has no branch, since it needs nothing to be created.
void AudioImportTest::nothingIsImported()
{
    QFETCH(QString, situation);
    qsizetype expected = 0;
    if (situation == u"cleanup"_s) {
        put(u"A/版本1/a_1.mp3"_s);
        m_te->defaults().setBool(u"cacheCleanupPerformed"_s, true);
    } else if (situation == u"records"_s) {
        put(u"A/版本1/a_1.mp3"_s);
        FileIO::writeAtomically(recordsFile(),
            R"([{"id":"r","title":"t","status":"生成中","startedAt":"2025-01-02T03:04:05Z","audioFiles":[]}])");
        expected = 1;
    } else if (situation == u"empty setting"_s) {
        put(u"A/版本1/a_1.mp3"_s);
        m_te->defaults().setString(u"outputFolder"_s, QString());
    } else if (situation == u"empty"_s) {
        QDir().mkpath(out());
    }
    const QByteArray recordsBefore = [this] {
        QFile file(recordsFile());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    m_te->reloadDefaults();

    AppModel model(m_te->env);
    QCOMPARE(model.generationRecords->size(), expected);
    QFile file(recordsFile());
    // A file that cannot be opened reads as empty both times, so this comparison also fits the
    // rows that start without a records file.
    QCOMPARE(file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray(), recordsBefore);
}

QTEST_GUILESS_MAIN(AudioImportTest)
#include "audio_import_test.moc"
