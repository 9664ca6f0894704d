/*
 * Drives AppModel from outside to check how its list of generation records reaches the disk and
 * comes back. A test typically prepares files in a new test environment, builds a model, which
 * loads the records while it is constructed, changes the list and then compares the file's bytes,
 * the list and the log. Writes run apart from the caller, so a test awaits flushStores() before
 * reading the file, or lets the model end first. Where the whole file counts, the expected bytes
 * come from RecordsFile::encode.
 */
#include "generation/records_file.h"

#include "model/app_model.h"
#include "platform/errors.h"
#include "platform/file_io.h"

#include "test_files.h"
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

#include "async_wait.h"
#include "test_environment.h"

#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace {

// Gives one array element with just the five required fields. Both values go into a single arg
// call, which fills both %1 markers and does not look for markers inside the inserted id.
QByteArray recordJson(const QString& id, const QString& startedAt)
{
    return u"{\"id\":\"%1\",\"title\":\"歌 %1\",\"status\":\"生成成功\",\"startedAt\":\"%2\",\"audioFiles\":[]}"_s
        .arg(id, startedAt)
        .toUtf8();
}

// Keeps the list's order, so the comparisons check the position of records as well as their
// presence.
QStringList idsOf(const RecordList& records)
{
    QStringList ids;
    for (const GenerationRecord& r : records)
        ids.append(r.id);
    return ids;
}

} // namespace

// QTest runs the private slots as tests, except init() and the slots ending in _data: those supply
// the rows for the test whose name they extend.
class RecordsFileTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // QTest calls this before each test and again before each data row, so every run gets its own
    // TestEnvironment.
    void init();
    void paths();
    void legacyFileIsMigrated();
    void currentFileWinsOverLegacy();
    void unreadableFileIsKeptAside_data();
    void unreadableFileIsKeptAside();
    void unwritableFolderLogsEachFailedWrite();
    void datesLoseTheirFraction();
    void addGenerationRecordPutsItFirst();
    void compactLayoutReadsBack();
    void rapidChangesEndInTheFinalList();
    void linkedFileStaysALinkWithItsMode();

private:
    QString current() const { return m_te->env.applicationSupportRoot + u"/Quorvel音乐/生成记录.json"_s; }
    QString legacy() const { return m_te->env.applicationSupportRoot + u"/Quorvel音乐Pelino生成器/生成记录.json"_s; }
    // The models are locals of the tests, so they are gone before the next init() replaces the
    // environment they were built from.
    std::unique_ptr<TestEnvironment> m_te;
};

void RecordsFileTest::init()
{
    m_te = std::make_unique<TestEnvironment>();
    // No import of audio at these starts: the records file alone decides the list.
    m_te->defaults().setBool(u"cacheCleanupPerformed"_s, true);
}

void RecordsFileTest::paths()
{
    AppModel model(m_te->env);
    QCOMPARE(model.recordsFileURL(false), current());
    QCOMPARE(model.recordsFileURL(true), legacy());
    QVERIFY(!QFileInfo::exists(current())); // nothing written by a load without a file
    QVERIFY(model.generationRecords->isEmpty());
    QVERIFY(model.logText->isEmpty());
}

void RecordsFileTest::legacyFileIsMigrated()
{
    const QByteArray legacyBytes = "[" + recordJson(u"b"_s, u"2025-01-02T03:04:05Z"_s) + ","
        + recordJson(u"a"_s, u"2025-03-01T00:00:00+08:00"_s) + "]";
    TestFiles::write(legacy(), legacyBytes);

    AppModel model(m_te->env);
    QCOMPARE(idsOf(model.generationRecords), (QStringList {u"b"_s, u"a"_s}));
    // No save is requested here: the migration itself has to queue the write, and the wait makes
    // sure it is complete before the file is read.
    awaitTask(model.flushStores());
    // Migration copies; the legacy file must stay byte for byte as it was.
    QCOMPARE(TestFiles::read(legacy()), legacyBytes);

    const QByteArray written = TestFiles::read(current());
    const QJsonArray array = QJsonDocument::fromJson(written).array();
    QCOMPARE(array.size(), 2);
    QVERIFY(
        written.contains("\n    {\n        \"audioFiles\": [\n        ],\n        \"id\": \"b\",")); // pretty, sorted
    QCOMPARE(array.at(0)[u"startedAt"_s].toString(), u"2025-01-02T03:04:05Z"_s);
    // The offset is folded into UTC: midnight on 1 March at +08:00 is 16:00 on 28 February.
    QCOMPARE(array.at(1)[u"startedAt"_s].toString(), u"2025-02-28T16:00:00Z"_s);
    QVERIFY(model.logText->isEmpty());

    // The next start reads the current file, whatever the legacy one holds.
    TestFiles::write(legacy(), "[]");
    // Reading the legacy file, now an empty array, would give no ids at all, so b and a can only
    // come from the current file.
    QCOMPARE(idsOf(AppModel(m_te->env).generationRecords), (QStringList {u"b"_s, u"a"_s}));
}

void RecordsFileTest::currentFileWinsOverLegacy()
{
    // Both files are readable and hold different ids, so the list tells which one was loaded.
    TestFiles::write(current(), "[" + recordJson(u"now"_s, u"2025-01-02T03:04:05Z"_s) + "]");
    TestFiles::write(legacy(), "[" + recordJson(u"old"_s, u"2024-01-02T03:04:05Z"_s) + "]");
    AppModel model(m_te->env);
    QCOMPARE(idsOf(model.generationRecords), QStringList {u"now"_s});
}

void RecordsFileTest::unreadableFileIsKeptAside_data()
{
    QTest::addColumn<QByteArray>("bytes");

    // In the first three rows the JSON is well formed and only startedAt is refused: it must be a
    // string with a date and a time, and without a fraction.
    QTest::newRow("fraction of a second") << "[" + recordJson(u"a"_s, u"2025-01-02T03:04:05.678Z"_s) + "]";
    QTest::newRow("date as a number") << QByteArray(
        R"([{"id":"a","title":"t","status":"s","startedAt":1,"audioFiles":[]}])");
    QTest::newRow("date without time") << "[" + recordJson(u"a"_s, u"2025-01-02"_s) + "]";
    QTest::newRow("not JSON") << QByteArray("[{\"id\":");
    // The first element is complete; a single bad one makes the whole file unreadable, so the load
    // does not keep just the good part.
    QTest::newRow("one element without audioFiles") << "[" + recordJson(u"a"_s, u"2025-01-02T03:04:05Z"_s)
            + R"(,{"id":"b","title":"t","status":"s","startedAt":"2025-01-02T03:04:05Z"}])";
}

// The start is silent and empty; the first write keeps the old bytes under another name first.
void RecordsFileTest::unreadableFileIsKeptAside()
{
    QFETCH(QByteArray, bytes);
    TestFiles::write(current(), bytes);
    // A readable legacy file lies next to the bad one. The empty list below shows that the load
    // does not fall back to it once a current file exists.
    TestFiles::write(legacy(), "[" + recordJson(u"old"_s, u"2024-01-02T03:04:05Z"_s) + "]");

    AppModel model(m_te->env);
    QVERIFY(model.generationRecords->isEmpty());
    QVERIFY(model.logText->isEmpty());
    // Loading must leave the unreadable file alone; it is moved aside only when there is something
    // to write.
    QCOMPARE(TestFiles::read(current()), bytes);

    model.addGenerationRecord(u"new"_s, u"新歌"_s, u"正在提交"_s);
    awaitTask(model.flushStores());
    // The ending of the kept file's name is not fixed, so it is found by pattern and its real name
    // is then looked up in the log.
    const QStringList aside
        = QDir(QFileInfo(current()).path()).entryList({u"生成记录.json.unreadable-*"_s}, QDir::Files);
    QCOMPARE(aside.size(), 1);
    QCOMPARE(TestFiles::read(QFileInfo(current()).path() + u"/"_s + aside.first()), bytes);
    // Only the new record is in the new file: nothing from the unreadable bytes or the legacy list
    // is mixed in.
    QCOMPARE(QJsonDocument::fromJson(TestFiles::read(current())).array().size(), 1);
    QCOMPARE(model.logText->count(u'\n'), 1);
    QVERIFY(model.logText->contains(aside.first()));

    // Only once: the next save just writes.
    model.saveGenerationRecords();
    awaitTask(model.flushStores());
    // A second kept file here would mean that the good file written above had been taken for an
    // unreadable one.
    QCOMPARE(QDir(QFileInfo(current()).path()).entryList({u"生成记录.json.unreadable-*"_s}, QDir::Files).size(), 1);
    QCOMPARE(model.logText->count(u'\n'), 1);
}

void RecordsFileTest::unwritableFolderLogsEachFailedWrite()
{
    // A file where the folder should be: the folder cannot be made (this works for root as well).
    TestFiles::write(m_te->env.applicationSupportRoot + u"/Quorvel音乐"_s, "not a folder");
    AppModel model(m_te->env);

    model.addGenerationRecord(u"a"_s, u"歌"_s, u"正在提交"_s);
    // Awaiting flushStores() throws the error of the failed write, so a caller that waits learns
    // of it in addition to the log line.
    QVERIFY_THROWS_EXCEPTION(FileError, awaitTask(model.flushStores()));
    QCOMPARE(model.logText->count(u'\n'), 1);
    // Takes all that follows the first "] ", which leaves out the variable beginning of the log
    // line.
    QVERIFY2(model.logText->section(u"] "_s, 1).startsWith(u"⚠️ 生成记录保存失败："_s),
        qPrintable(model.logText.get()));

    model.addGenerationRecord(u"b"_s, u"歌"_s, u"正在提交"_s);
    QVERIFY_THROWS_EXCEPTION(FileError, awaitTask(model.flushStores()));
    QCOMPARE(model.logText->count(u'\n'), 2);
    // Failed writes do not undo the changes in memory: both records are still there, the newest
    // first.
    QCOMPARE(idsOf(model.generationRecords), (QStringList {u"b"_s, u"a"_s}));
}

void RecordsFileTest::datesLoseTheirFraction()
{
    {
        AppModel model(m_te->env);
        // 900 milliseconds would round up to 10:00:01; the expected 10:00:00 shows that the
        // fraction is cut off, not rounded.
        GenerationRecord record {
            u"a"_s, u"歌"_s, u"生成中"_s, QDateTime(QDate(2025, 1, 2), QTime(10, 0, 0, 900), Qt::UTC)};
        record.processingStartedAt = QDateTime(QDate(2025, 1, 2), QTime(10, 0, 1, 1), Qt::UTC);
        model.generationRecords = QList<GenerationRecord> {record};
        // There is no flush here on purpose of the check: the model ends with this block, and the
        // next one must already find the save on disk.
        model.saveGenerationRecords();
    }
    AppModel next(m_te->env);
    QCOMPARE(next.generationRecords->size(), 1);
    const GenerationRecord& loaded = next.generationRecords->first();
    QCOMPARE(loaded.startedAt, QDateTime(QDate(2025, 1, 2), QTime(10, 0, 0), Qt::UTC));
    QCOMPARE(loaded.processingStartedAt, QDateTime(QDate(2025, 1, 2), QTime(10, 0, 1), Qt::UTC));
    // An optional date that was never set comes back unset, not as some default date.
    QVERIFY(!loaded.finishedAt);
}

void RecordsFileTest::addGenerationRecordPutsItFirst()
{
    AppModel model(m_te->env);
    // One second of slack keeps the comparison below true even if the start time is cut to whole
    // seconds.
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
    model.addGenerationRecord(u"x"_s, u"一"_s, u"正在提交"_s);
    // The same id again: adding does not look for an existing record, so both stay in the list and
    // the later one comes first.
    model.addGenerationRecord(u"x"_s, u"二"_s, u"生成中"_s);

    QCOMPARE(model.generationRecords->size(), 2);
    const GenerationRecord& first = model.generationRecords->first();
    QCOMPARE(first.title, u"二"_s);
    QCOMPARE(first.status, u"生成中"_s);
    QVERIFY(first.startedAt >= before);
    QVERIFY(first.audioFiles.isEmpty());
    awaitTask(model.flushStores());
    // Exactly the five keys of a record without optional fields.
    const QJsonArray saved = QJsonDocument::fromJson(TestFiles::read(current())).array();
    QCOMPARE(saved.size(), 2);
    // QJsonObject returns its keys sorted, hence the alphabetical order here. An unset optional
    // field must be left out, not written as null.
    QCOMPARE(saved.at(0).toObject().keys(),
        (QStringList {u"audioFiles"_s, u"id"_s, u"startedAt"_s, u"status"_s, u"title"_s}));
}

// The daily runner's compact write uses the same encoder and date form, so the load reads it.
void RecordsFileTest::compactLayoutReadsBack()
{
    {
        AppModel model(m_te->env);
        GenerationRecord record {
            u"d"_s, u"每日 · 第 1 首"_s, u"排队中"_s, QDateTime(QDate(2025, 5, 1), QTime(8, 0, 30), Qt::UTC)};
        record.workflow = true;
        record.dailyPlanID = u"plan"_s;
        model.generationRecords = QList<GenerationRecord> {record};
        model.writeGenerationRecordsFile(RecordsFile::Layout::Compact);
        awaitTask(model.flushStores());
        const QByteArray bytes = TestFiles::read(current());
        // Compact means one line without even a final newline.
        QVERIFY(!bytes.contains('\n'));
        QVERIFY(bytes.contains("\"startedAt\":\"2025-05-01T08:00:30Z\""));
    }
    AppModel next(m_te->env);
    QCOMPARE(next.generationRecords->size(), 1);
    QCOMPARE(next.generationRecords->first().dailyPlanID, u"plan"_s);
}

// Saves overtake each other on the store's thread; whatever was skipped, the file ends as the list.
void RecordsFileTest::rapidChangesEndInTheFinalList()
{
    AppModel model(m_te->env);
    // The ids run from r0 to r39, so the first 40 rounds add records and later rounds mostly
    // update them. A removed id is added again when its turn comes: round 28 removes r1, and round
    // 41 puts it back.
    for (int i = 0; i < 200; ++i) {
        const QString id = u"r%1"_s.arg(i % 40);
        if (model.recordIndex(id) < 0)
            model.addGenerationRecord(id, u"歌 %1"_s.arg(i), GenerationStatus::queued);
        else
            QVERIFY(model.updateRecord(id, [i](GenerationRecord& r) { r.saveFailures = i; }));
        // Early on the id may not exist yet, as with r13 in round 0; removing it must then do no
        // harm.
        if (i % 7 == 0)
            model.removeRecord(u"r%1"_s.arg((i + 13) % 40));
        // A save is requested in every round without waiting, so requests pile up while earlier
        // ones are still being written.
        model.saveGenerationRecords();
        if (i % 25 == 0)
            QCoreApplication::processEvents(); // some writes finish in between
    }
    awaitTask(model.flushStores());
    QCOMPARE(
        TestFiles::read(current()), RecordsFile::encode(model.generationRecords.get(), RecordsFile::Layout::Pretty));

    // The daily runner's compact write goes through the same queue: the later request wins.
    model.saveGenerationRecords();
    model.writeGenerationRecordsFile(RecordsFile::Layout::Compact);
    awaitTask(model.flushStores());
    QCOMPARE(
        TestFiles::read(current()), RecordsFile::encode(model.generationRecords.get(), RecordsFile::Layout::Compact));
    QVERIFY(model.logText->isEmpty());
}

// The operator keeps the records elsewhere behind a link, readable by nobody else: a save writes through
// the link and keeps the file's permissions.
void RecordsFileTest::linkedFileStaysALinkWithItsMode()
{
    const QString real = m_te->path(u"elsewhere/生成记录.json"_s);
    TestFiles::write(real, "[" + recordJson(u"a"_s, u"2025-01-02T03:04:05Z"_s) + "]");
    QVERIFY(::chmod(QFile::encodeName(real).constData(), 0600) == 0);
    // The link's folder must exist before the link can be made in it.
    QVERIFY(QDir().mkpath(QFileInfo(current()).absolutePath()));
    QVERIFY(QFile::link(real, current()));

    AppModel model(m_te->env);
    // Succeeds only if record a was loaded, which proves that the load follows the link.
    QVERIFY(model.updateRecord(u"a"_s, [](GenerationRecord& r) { r.saveFailures = 1; }));
    model.saveGenerationRecords();
    awaitTask(model.flushStores());

    // Replacing the file by renaming a new one over this path would turn the link into a plain
    // file.
    QVERIFY(QFileInfo(current()).isSymLink());
    struct stat info;
    QVERIFY(::stat(QFile::encodeName(real).constData(), &info) == 0);
    // The mask keeps the permission bits together with set-user-ID, set-group-ID and sticky, and
    // drops the file type that st_mode also holds.
    QCOMPARE(info.st_mode & 07777, mode_t(0600));
    QCOMPARE(TestFiles::read(real), RecordsFile::encode(model.generationRecords.get(), RecordsFile::Layout::Pretty));
    // Hidden files are listed too, so a temporary file left beside the real one would be noticed
    // even if its name starts with a dot.
    QCOMPARE(QDir(m_te->path(u"elsewhere"_s)).entryList(QDir::Files | QDir::Hidden), QStringList {u"生成记录.json"_s});
    QVERIFY(model.logText->isEmpty());
}

// Supplies a main with a QCoreApplication but no GUI. The .moc include below is needed because a
// class with Q_OBJECT is defined in a source file.
QTEST_GUILESS_MAIN(RecordsFileTest)
#include "records_file_test.moc"
