/*
 * Drives the clean-up of old song material and the deletion of library versions through the
 * application model, on real files. A test makes records and their files with song(), puts the
 * records in the model, takes a plan from previewCacheCleanup() and passes it to
 * performCacheCleanup(); single versions go to deleteLibraryVersions() and from there to the
 * Trash. Results are checked in the message, the records in memory, the records file and on disk.
 * Both operations share cleanupBusy, and a jobs file beside the records decides which records are
 * still needed for a release.
 */
#include "app_model_test_access.h"
#include "generation/records_file.h"
#include "model/app_model.h"
#include "platform/errors.h"
#include "platform/file_names.h"
#include "platform/user_defaults.h"
#include "records/topic_dedup_policy.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSemaphore>
#include <QTest>
#include <QThreadPool>
#include <QtConcurrent>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "async_wait.h"
#include "record_printing.h"
#include "test_environment.h"

using namespace Qt::StringLiterals;

namespace {

// The numbers count records, not files: one record whose audio, lyrics and cover are all removed
// still gives 1.
const QString keptMessage = u"已清理 1 条本地素材，保留生成记录；0 条清理失败，已保留记录。去重历史已保留。"_s;

QDateTime daysAgo(int days)
{
    // Whole seconds: the records file keeps no fractions.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Taking off the milliseconds turns 12:00:05.678 into 12:00:05.000, so a record read back by
    // savedRecords() can equal the one in memory.
    return now.addDays(-days).addMSecs(-now.time().msec());
}

QStringList idsOf(const QList<GenerationRecord>& records)
{
    QStringList ids;
    for (const GenerationRecord& record : records)
        ids.append(record.id);
    return ids;
}

// Returns a copy, so later changes to the model's list do not reach it. An unknown id gives
// nullopt, which equals no expected record.
std::optional<GenerationRecord> find(const RecordList& records, const QString& id)
{
    for (const GenerationRecord& record : records) {
        if (record.id == id)
            return record;
    }
    return std::nullopt;
}

// The error text of an operation that must fail, or "" when it did not.
template <typename T>
QString errorOf(QCoro::Task<T> task)
{
    // An exception of a type other than StudioError passes through to the test and is not taken
    // for the expected refusal.
    try {
        awaitTask(std::move(task));
    } catch (const StudioError& e) {
        return e.message();
    }
    return {};
}

// One release job with the eight required fields.
QString job(const QString& recordID, const QString& state, const QString& releaseMark = {})
{
    // arg() fills %1 in both places, so R1 gives the id j-R1 and the recordID R1. The texts are
    // not escaped, so they must hold no quotes or backslashes.
    QString json = uR"({"id":"j-%1","recordID":"%1","version":1,"title":"歌","audioPath":"/a.mp3","lyrics":"",)"
                   uR"("state":"%2","detail":"")"_s.arg(recordID, state);
    // Without a mark the key is left out altogether, not written as an empty text.
    if (!releaseMark.isEmpty())
        json += uR"(,"releaseMark":"%1")"_s.arg(releaseMark);
    return json + u"}"_s;
}

QByteArray jobsFile(const QStringList& jobs)
{
    return (u"["_s + jobs.join(u',') + u"]"_s).toUtf8();
}

// Keeps every thread of the global pool busy until released, so that work started meanwhile waits.
class PoolHold
{
public:
    // Starts one blocking task per pool thread. With 8 threads, eight tasks wait at the semaphore
    // and a ninth stays queued until release(). This needs an idle pool, or some of the blockers
    // would be queued themselves.
    PoolHold()
    {
        for (int i = 0; i < QThreadPool::globalInstance()->maxThreadCount(); ++i)
            m_held.append(QtConcurrent::run([this] { m_gate.acquire(); }));
    }
    // A failed check returns early from a test. The threads must be freed then too, because the
    // tasks use m_gate, which ends with this object.
    ~PoolHold() { release(); }
    void release()
    {
        // One permit is released per task. After the first call the list is empty, so the call
        // from the destructor releases nothing and waits for nothing.
        m_gate.release(int(m_held.size()));
        // Waiting here makes sure that no task still uses the semaphore when it is destroyed.
        for (QFuture<void>& held : m_held)
            held.waitForFinished();
        m_held.clear();
    }

private:
    QSemaphore m_gate;
    QList<QFuture<void>> m_held;
};

} // namespace

class CacheCleanupTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void previewProtectsPendingWork_data();
    void previewProtectsPendingWork();
    void unreadableJobsFileStopsEverything_data();
    void unreadableJobsFileStopsEverything();
    void performCleansOldMaterial_data();
    void performCleansOldMaterial();
    void performWithNothingToClean();
    void performUsesFreshProtectionAndSeenFilesOnly();
    void failedRemovalKeepsOnlyThatRecord();
    void busyRefusesEverything();
    void deleteVersionsOneAfterAnother();
    void deletionFailures_data();
    void deletionFailures();
    void deletingOneOfTwoAudioFilesKeepsCompanions();
    void namesThatAreNotUtf8AreDeletedByTheirBytes();
    void deletionRefusedWhileSyncing();
    void recordRetriedDuringCleanupKeepsItsState();
    void linkedOutputFolderIsCleanedLikeARealOne();
    void recordWithoutValidMomentIsNotWritten();

private:
    QString write(const QString& relative, int bytes = 10);
    QString songPath(const QString& relative) const { return m_te->path(u"songs/"_s + relative); }
    // A finished record of `ageDays` days in song folder `id` with one version per audio name, each with
    // lyrics and a cover beside it.
    GenerationRecord song(const QString& id, int ageDays, const QStringList& audioNames = {u"a.mp3"_s});
    void writeJobs(const QByteArray& json);
    QList<GenerationRecord> savedRecords() const;
    bool cleanupPerformedStored() const;

    std::unique_ptr<TestEnvironment> m_te;
    std::unique_ptr<AppModel> m_model;
};

void CacheCleanupTest::init()
{
    m_te = std::make_unique<TestEnvironment>();
    m_model = std::make_unique<AppModel>(m_te->env);
}

QString CacheCleanupTest::write(const QString& relative, int bytes)
{
    const QString file = songPath(relative);
    QDir().mkpath(QFileInfo(file).path());
    QFile out(file);
    // QVERIFY returns without a value, so it cannot be used in a function that returns a path.
    // Ending the run matters, because a fixture that was never written would let checks for
    // removed files pass.
    if (!out.open(QIODevice::WriteOnly))
        qFatal("cannot write fixture %s", qPrintable(file));
    out.write(QByteArray(bytes, 'x'));
    return file;
}

GenerationRecord CacheCleanupTest::song(const QString& id, int ageDays, const QStringList& audioNames)
{
    // The record finished ageDays ago and started one day before that. At 40 days both moments lie
    // beyond the 30-day limit used in the tests, and at 2 days neither does.
    GenerationRecord record {
        id, u"题材 "_s + id, u"生成成功"_s, daysAgo(ageDays + 1), daysAgo(ageDays), songPath(id), {}, std::nullopt};
    record.apiJobId = u"task-"_s + id;
    for (qsizetype k = 0; k < audioNames.size(); ++k) {
        // The version folders count from 1, while positions in audioFiles and in
        // deletedAudioVersions count from 0: the second audio file has index 1 and lies in 版本2.
        const QString version = u"%1/版本%2/"_s.arg(id).arg(k + 1);
        // Only the audio path goes into the record. Lyrics and cover have to be found on disk
        // beside it, so each version adds three files to a plan.
        record.audioFiles.append(write(version + audioNames.at(k), 100));
        write(version + u"歌词.txt"_s);
        write(version + u"封面.jpg"_s);
    }
    return record;
}

void CacheCleanupTest::writeJobs(const QByteArray& json)
{
    // The jobs file lies in the folder of the records file. Tests write it when the model already
    // exists, so the model has to read it anew for each operation.
    const QString path = QFileInfo(m_model->recordsFileURL(false)).dir().filePath(u"fanqie-upload-jobs.json"_s);
    QDir().mkpath(QFileInfo(path).path());
    QFile out(path);
    // QVERIFY returns from this helper only: the calling test goes on, although it is already
    // marked as failed.
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write(json);
}

QList<GenerationRecord> CacheCleanupTest::savedRecords() const
{
    // Saving does not finish at once. Without this wait the file could still hold an older list
    // than the model.
    awaitTask(m_model->flushStores());
    QFile file(m_model->recordsFileURL(false));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return RecordsFile::decode(file.readAll()).values();
}

bool CacheCleanupTest::cleanupPerformedStored() const
{
    // The write has to be finished before a second UserDefaults object opens the same path. That
    // object knows nothing of the model's values, so the flag it finds must come from the file.
    m_te->defaults().waitForWritten();
    return UserDefaults(m_te->defaults().filePath()).boolean(u"cacheCleanupPerformed"_s).value_or(false);
}

void CacheCleanupTest::previewProtectsPendingWork_data()
{
    QTest::addColumn<QByteArray>("jobs"); // empty: no jobs file
    QTest::addColumn<bool>("syncing");
    QTest::addColumn<bool>("cleaned");

    QTest::newRow("no jobs file") << QByteArray() << false << true;
    // Two job states hold back the files of a record, waiting for upload and needs checking. A
    // cancelled or submitted job no longer does.
    QTest::newRow("waiting for upload") << jobsFile({job(u"R1"_s, u"待上传"_s)}) << false << false;
    QTest::newRow("needs checking") << jobsFile({job(u"R1"_s, u"待核对"_s)}) << false << false;
    QTest::newRow("cancelled") << jobsFile({job(u"R1"_s, u"已取消"_s)}) << false << true;
    QTest::newRow("submitted") << jobsFile({job(u"R1"_s, u"已提交"_s)}) << false << true;
    // The state alone would protect R1 here. The release mark outweighs it, so the record is
    // cleaned.
    QTest::newRow("marked released") << jobsFile({job(u"R1"_s, u"待上传"_s, u"已发行"_s)}) << false << true;
    // Jobs are matched by recordID, so the waiting job of R9 has no effect on R1.
    QTest::newRow("job of another record") << jobsFile({job(u"R9"_s, u"待上传"_s)}) << false << true;
    // No job is involved here: standing in the model's set of running syncs is enough to protect
    // the record.
    QTest::newRow("being synchronised") << QByteArray() << true << false;
}

void CacheCleanupTest::previewProtectsPendingWork()
{
    QFETCH(QByteArray, jobs);
    QFETCH(bool, syncing);
    QFETCH(bool, cleaned);

    m_model->generationRecords = {song(u"R1"_s, 40), song(u"R2"_s, 2)};
    if (!jobs.isEmpty())
        writeJobs(jobs);
    if (syncing)
        AppModelTestAccess::activeRecordSyncs(*m_model).insert(u"R1"_s);

    const CacheCleanupPlan plan = awaitTask(m_model->previewCacheCleanup(30));

    QCOMPARE(idsOf(plan.records), cleaned ? QStringList {u"R1"_s} : QStringList {});
    // R2 is too recent in each row, so it is skipped even when R1 is cleaned. Protected and recent
    // records go into the same count, which makes 2 when R1 is held back.
    QCOMPARE(plan.skipped, cleaned ? 1 : 2);
    // R1 has one version: its audio, its lyrics and its cover.
    QCOMPARE(plan.files.size(), cleaned ? 3 : 0);
}

void CacheCleanupTest::unreadableJobsFileStopsEverything_data()
{
    QTest::addColumn<QByteArray>("jobs");

    QTest::newRow("not JSON") << QByteArray("[{\"id\":");
    // This is valid JSON but not a list. It must not be read as "no jobs", which would leave every
    // record unprotected.
    QTest::newRow("an object") << QByteArray("{}");
    // A single job without its recordID makes the whole file unreadable. Skipping just that job
    // would hide which record it protects.
    QTest::newRow("job without recordID") << QByteArray(
        R"([{"id":"j","version":1,"title":"t","audioPath":"/a","lyrics":"","state":"待上传","detail":""}])");
}

// A jobs file that cannot be decoded could hide pending releases: nothing is cleaned then.
void CacheCleanupTest::unreadableJobsFileStopsEverything()
{
    QFETCH(QByteArray, jobs);
    const GenerationRecord r1 = song(u"R1"_s, 40);
    m_model->generationRecords = {r1};
    writeJobs(jobs);

    QVERIFY(!errorOf(m_model->previewCacheCleanup(30)).isEmpty());

    // The preview gave an error and no plan, so one is put together by hand. This shows that
    // performCacheCleanup() reads the jobs file itself and does not rely on an earlier preview.
    CacheCleanupPlan confirmed;
    confirmed.days = 30;
    confirmed.records = {r1};
    confirmed.files = {r1.audioFiles.first()};
    awaitTask(m_model->performCacheCleanup(confirmed, false));

    QVERIFY2(m_model->cleanupMessage->startsWith(u"清理未执行："_s), qPrintable(m_model->cleanupMessage.get()));
    // The prefix 清理未执行： is six characters long, so anything longer carries a reason after it.
    QVERIFY(m_model->cleanupMessage->size() > 6);
    // The busy flag has to be cleared on the failing path too, or later clean-ups and deletions
    // would be refused.
    QVERIFY(!m_model->cleanupBusy);
    QVERIFY(QFileInfo::exists(r1.audioFiles.first()));
    QCOMPARE(m_model->generationRecords.get(), QList<GenerationRecord> {r1});
    // The flag is stored for a clean-up that ran, not for one that was refused.
    QVERIFY(!cleanupPerformedStored());
}

void CacheCleanupTest::performCleansOldMaterial_data()
{
    QTest::addColumn<bool>("removeRecords");
    QTest::addColumn<QString>("message");

    QTest::newRow("keep records") << false << keptMessage;
    QTest::newRow("remove records") << true
                                    << u"已清理 1 条本地素材及记录；0 条清理失败，已保留记录。去重历史已保留。"_s;
}

void CacheCleanupTest::performCleansOldMaterial()
{
    QFETCH(bool, removeRecords);
    QFETCH(QString, message);

    const GenerationRecord r1 = song(u"R1"_s, 40, {u"a.mp3"_s, u"b.mp3"_s});
    const GenerationRecord r2 = song(u"R2"_s, 2);
    m_model->generationRecords = {r1, r2};
    m_model->usedTopicRequests.clear(); // the cleanup itself must record R1's topic
    QList<bool> busySeen;
    // The watch starts before the preview. As just one change to true and one to false are
    // expected, it also shows that the preview leaves cleanupBusy alone.
    const Subscription watch
        = m_model->cleanupBusy.observe(nullptr, [&busySeen](const bool& busy, const bool&) { busySeen.append(busy); });

    const CacheCleanupPlan plan = awaitTask(m_model->previewCacheCleanup(30));
    // Two versions with audio, lyrics and cover each make six files.
    QCOMPARE(plan.files.size(), 6);
    awaitTask(m_model->performCacheCleanup(plan, removeRecords));

    QCOMPARE(m_model->cleanupMessage.get(), message);
    QCOMPARE(busySeen, QList<bool>({true, false}));
    for (const QString& file : plan.files)
        QVERIFY2(!QFileInfo::exists(file), qPrintable(file));
    QVERIFY(QFileInfo::exists(r2.audioFiles.first()));
    QVERIFY(QFileInfo::exists(songPath(u"R2/版本1/歌词.txt"_s)));
    QVERIFY(cleanupPerformedStored());
    // The topic is kept under the record's id, outside the record. It therefore remains known for
    // later comparison even in the row where the record itself is removed.
    QCOMPARE(m_model->usedTopicRequests.value(u"R1"_s), TopicDedupPolicy::key(r1.title));

    const QList<GenerationRecord> expected = [&] {
        if (removeRecords)
            return QList<GenerationRecord> {r2};
        // A kept record loses its audio paths and output folder and is marked as cleared. Title,
        // times, status and task id must stay as they were.
        GenerationRecord cleaned = r1;
        cleaned.audioFiles.clear();
        cleaned.outputFolder.reset();
        cleaned.localAssetsCleared = true;
        return QList<GenerationRecord> {cleaned, r2};
    }();
    QCOMPARE(m_model->generationRecords.get(), expected);
    QCOMPARE(savedRecords(), expected);
}

void CacheCleanupTest::performWithNothingToClean()
{
    const GenerationRecord recent = song(u"R2"_s, 2);
    m_model->generationRecords = {recent};

    awaitTask(m_model->performCacheCleanup(awaitTask(m_model->previewCacheCleanup(30)), false));

    QCOMPARE(m_model->cleanupMessage.get(),
        u"已清理 0 条本地素材，保留生成记录；0 条清理失败，已保留记录。去重历史已保留。"_s);
    // A run that finds nothing to clean still counts as performed.
    QVERIFY(cleanupPerformedStored());
    QCOMPARE(savedRecords(), QList<GenerationRecord> {recent});
}

// The operator confirmed an older preview: a record queued for release since then stays, one released
// from its job since then was not confirmed and stays too, and a file that appeared after the preview
// is not removed.
void CacheCleanupTest::performUsesFreshProtectionAndSeenFilesOnly()
{
    const GenerationRecord r1 = song(u"R1"_s, 40);
    const GenerationRecord r3 = song(u"R3"_s, 40);
    const GenerationRecord r4 = song(u"R4"_s, 40);
    m_model->generationRecords = {r1, r3, r4};
    writeJobs(jobsFile({job(u"R4"_s, u"待上传"_s)}));
    const CacheCleanupPlan plan = awaitTask(m_model->previewCacheCleanup(30));
    QCOMPARE(idsOf(plan.records), QStringList({u"R1"_s, u"R3"_s}));

    // The jobs change between preview and clean-up: R1 is now waiting and R4 no longer is. What
    // gets cleaned is the confirmed plan less the records protected now, so {R1, R3} shrinks to
    // R3, and R4 is not added.
    writeJobs(jobsFile({job(u"R1"_s, u"待上传"_s), job(u"R4"_s, u"已取消"_s)}));
    const QString lateCover = write(u"R3/版本1/cover.png"_s);
    awaitTask(m_model->performCacheCleanup(plan, false));

    // One record cleaned and none failed: R1, held back by its new job, does not count as a
    // failure.
    QCOMPARE(m_model->cleanupMessage.get(), keptMessage);
    QCOMPARE(find(m_model->generationRecords, u"R1"_s), r1);
    QCOMPARE(find(m_model->generationRecords, u"R4"_s), r4);
    QVERIFY(QFileInfo::exists(r1.audioFiles.first()));
    QVERIFY(QFileInfo::exists(r4.audioFiles.first()));
    // find() must not return nullopt here, since the clean-up was asked to keep the records.
    QVERIFY(find(m_model->generationRecords, u"R3"_s)->localAssetsCleared.value_or(false));
    QVERIFY(!QFileInfo::exists(r3.audioFiles.first()));
    QVERIFY(QFileInfo::exists(lateCover));
}

// Root may delete anything a permission forbids, but procfs refuses every unlink: the middle record's
// "audio" is such a file, so its removal really fails while the records around it are cleaned.
void CacheCleanupTest::failedRemovalKeepsOnlyThatRecord()
{
    const QString procFolder = u"/proc/%1"_s.arg(QCoreApplication::applicationPid());
    const GenerationRecord r1 = song(u"R1"_s, 40);
    // The output folder is this process's own /proc folder and the audio file its status entry,
    // which exists for as long as the test runs.
    GenerationRecord stuck {u"RP"_s, u"题材 RP"_s, u"生成成功"_s, daysAgo(41), daysAgo(40), procFolder,
        {procFolder + u"/status"_s}, std::nullopt};
    const GenerationRecord r3 = song(u"R3"_s, 40);
    m_model->generationRecords = {r1, stuck, r3};

    const CacheCleanupPlan plan = awaitTask(m_model->previewCacheCleanup(30));
    // The preview does not test whether a file can be removed, so the stuck record is planned like
    // the other two.
    QCOMPARE(idsOf(plan.records), QStringList({u"R1"_s, u"RP"_s, u"R3"_s}));
    awaitTask(m_model->performCacheCleanup(plan, false));

    // The failure in the middle does not stop the run: R3, which comes after it, is cleaned as
    // well.
    QCOMPARE(m_model->cleanupMessage.get(),
        u"已清理 2 条本地素材，保留生成记录；1 条清理失败，已保留记录。去重历史已保留。"_s);
    const QList<GenerationRecord> saved = savedRecords();
    QCOMPARE(idsOf(saved), QStringList({u"R1"_s, u"RP"_s, u"R3"_s}));
    // The failed record is saved just as it was, with its audio path, so a later clean-up can find
    // it again.
    QCOMPARE(saved.at(1), stuck);
    for (const qsizetype i : {0, 2}) {
        QVERIFY(saved.at(i).audioFiles.isEmpty());
        QCOMPARE(saved.at(i).localAssetsCleared, std::optional<bool>(true));
    }
    QCOMPARE(m_model->generationRecords.get(), saved);
}

void CacheCleanupTest::busyRefusesEverything()
{
    const GenerationRecord r1 = song(u"R1"_s, 40);
    m_model->generationRecords = {r1};
    const CacheCleanupPlan plan = awaitTask(m_model->previewCacheCleanup(30));
    // Set by hand to act as an operation that is still running.
    m_model->cleanupBusy = true;

    QCOMPARE(errorOf(m_model->previewCacheCleanup(30)), u"正在清理，请等待完成"_s);
    QCOMPARE(errorOf(m_model->deleteLibraryVersions({r1.audioFiles.first()})), u"正在清理，请稍后重试"_s);
    // The refusal arrives differently here: the two calls above end in an error, while
    // performCacheCleanup() returns normally and puts the reason in cleanupMessage.
    awaitTask(m_model->performCacheCleanup(plan, true));
    QCOMPARE(m_model->cleanupMessage.get(), u"清理未执行：正在清理，请等待完成"_s);

    QVERIFY(m_model->cleanupBusy); // still the running operation's
    QVERIFY(QFileInfo::exists(r1.audioFiles.first()));
    QCOMPARE(m_model->generationRecords.get(), QList<GenerationRecord> {r1});
    QVERIFY(m_te->desktop->trashed.isEmpty());
}

void CacheCleanupTest::deleteVersionsOneAfterAnother()
{
    // The record is one day old, as deleting chosen versions does not depend on age.
    const GenerationRecord record = song(u"S"_s, 1, {u"a.mp3"_s, u"b.mp3"_s});
    m_model->generationRecords = {record};
    const QString first = record.audioFiles.at(0);
    const QString second = record.audioFiles.at(1);

    // The result names the requested audio paths that are gone. The lyrics and cover that go with
    // them are not part of it.
    QCOMPARE(awaitTask(m_model->deleteLibraryVersions({second})), QSet<QString> {second});
    QCOMPARE(m_model->cleanupMessage.get(), u"已移至废纸篓 1 个版本"_s);
    QVERIFY(!m_model->cleanupBusy);
    // The paths are compared as sets, so the order in which the three files reach the Trash does
    // not matter.
    QCOMPARE(QSet<QString>(m_te->desktop->trashed.cbegin(), m_te->desktop->trashed.cend()),
        QSet<QString>({second, songPath(u"S/版本2/歌词.txt"_s), songPath(u"S/版本2/封面.jpg"_s)}));
    QVERIFY(QFileInfo::exists(first));
    QVERIFY(QFileInfo::exists(songPath(u"S/版本1/歌词.txt"_s)));
    // audioFiles keeps both paths. The deletion is noted by index, 1 for b.mp3, so the remaining
    // version keeps its index 0.
    GenerationRecord expected = record;
    expected.deletedAudioVersions = QList<qint64> {1};
    // While one version is left the flag is a plain false, no longer unset as in the original
    // record.
    expected.localAssetsCleared = false;
    QCOMPARE(m_model->generationRecords.get(), QList<GenerationRecord> {expected});
    QCOMPARE(savedRecords(), QList<GenerationRecord> {expected});

    QCOMPARE(awaitTask(m_model->deleteLibraryVersions({first})), QSet<QString> {first});
    // The indexes are kept in ascending order, although 1 was deleted before 0. With no version
    // left, the record now counts as cleared.
    expected.deletedAudioVersions = QList<qint64> {0, 1};
    expected.localAssetsCleared = true;
    QCOMPARE(m_model->generationRecords.get(), QList<GenerationRecord> {expected});
    QCOMPARE(savedRecords(), QList<GenerationRecord> {expected});
    QVERIFY(!QFileInfo::exists(songPath(u"S/版本1/封面.jpg"_s)));
    // Calls to the desktop have to come from the main thread, even though other work may run in
    // the pool.
    QCOMPARE(m_te->desktop->offMainThreadCalls, 0);
}

void CacheCleanupTest::deletionFailures_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QList<qint64>>("deletedVersions"); // empty: the record is unchanged

    const QString failed = u"已移至废纸篓 0 个版本；1 个版本删除失败，已保留"_s;
    QTest::newRow("symbolic link") << u"link"_s << failed << QList<qint64>();
    QTest::newRow("Trash refuses") << u"trash fails"_s << failed << QList<qint64>();
    // Something exists at the audio path, but it is not a regular file, so it must not go to the
    // Trash with whatever it holds.
    QTest::newRow("a folder, not a file") << u"folder"_s << failed << QList<qint64>();
    // A file that is already gone counts as deleted: the record has to be brought up to date, or
    // the version could never be removed from the library.
    QTest::newRow("already missing") << u"missing"_s << u"已移至废纸篓 1 个版本"_s << QList<qint64> {0};
}

void CacheCleanupTest::deletionFailures()
{
    QFETCH(QString, kind);
    QFETCH(QString, message);
    QFETCH(QList<qint64>, deletedVersions);

    GenerationRecord record = song(u"S"_s, 1);
    const QString audio = record.audioFiles.first();
    if (kind == u"link"_s) {
        // The target lies outside the version folder, so a check at the end can tell whether the
        // link was followed.
        const QString target = write(u"elsewhere/real.mp3"_s);
        QVERIFY(QFile::remove(audio));
        QVERIFY(QFile::link(target, audio));
    } else if (kind == u"trash fails"_s) {
        m_te->desktop->trashFails = true;
    } else if (kind == u"folder"_s) {
        QVERIFY(QFile::remove(audio));
        QVERIFY(QDir().mkpath(audio));
    } else if (kind == u"missing"_s) {
        QVERIFY(QFile::remove(audio));
    }
    m_model->generationRecords = {record};

    const QSet<QString> gone = awaitTask(m_model->deleteLibraryVersions({audio}));

    QCOMPARE(m_model->cleanupMessage.get(), message);
    QCOMPARE(gone.isEmpty(), deletedVersions.isEmpty());
    // A version that could not be deleted keeps its lyrics too, and nothing else of it reaches the
    // Trash.
    if (deletedVersions.isEmpty()) {
        QCOMPARE(m_model->generationRecords.get(), QList<GenerationRecord> {record});
        QVERIFY(m_te->desktop->trashed.isEmpty());
        QVERIFY(QFileInfo::exists(songPath(u"S/版本1/歌词.txt"_s)));
        if (kind == u"link"_s)
            QVERIFY(QFileInfo::exists(songPath(u"elsewhere/real.mp3"_s)));
    } else {
        QCOMPARE(m_model->generationRecords->first().deletedAudioVersions, deletedVersions);
        QCOMPARE(m_model->generationRecords->first().localAssetsCleared, std::optional<bool>(true));
        // The version folder has no audio left, so its companions go too.
        QVERIFY(!QFileInfo::exists(songPath(u"S/版本1/歌词.txt"_s)));
    }
}

void CacheCleanupTest::deletingOneOfTwoAudioFilesKeepsCompanions()
{
    GenerationRecord record = song(u"S"_s, 1);
    // This second audio file is not listed in the record. It must still keep the lyrics and cover
    // in place, so what counts is the content of the folder, not audioFiles.
    const QString other = write(u"S/版本1/a.wav"_s);
    m_model->generationRecords = {record};

    awaitTask(m_model->deleteLibraryVersions({record.audioFiles.first()}));

    QCOMPARE(m_te->desktop->trashed, QStringList {record.audioFiles.first()});
    QVERIFY(QFileInfo::exists(other));
    QVERIFY(QFileInfo::exists(songPath(u"S/版本1/歌词.txt"_s)));
    QVERIFY(QFileInfo::exists(songPath(u"S/版本1/封面.jpg"_s)));
}

// Library versions whose names are not UTF-8 (from a GBK or Latin-1 archive) go to the Trash by their own
// bytes, and still count as audio left beside a deleted version, which keeps its companions.
void CacheCleanupTest::namesThatAreNotUtf8AreDeletedByTheirBytes()
{
    // A byte that is not valid UTF-8 is held in a QString as 0xdc00 plus the byte: 0xff becomes
    // 0xdcff here, and 0xe9 becomes 0xdce9 below. FileNames::toNative() turns it back into the
    // byte.
    const QString folder = songPath(u"dir"_s) + QChar(0xdcff);
    const QByteArray native = FileNames::toNative(folder);
    // ::mkdir creates one level only, so the parent folder has to exist first.
    QVERIFY(QDir().mkpath(songPath(QString())));
    // The raw call is needed because Qt's own encoding of a lone surrogate would not give the byte
    // 0xff.
    QVERIFY(::mkdir(native.constData(), 0700) == 0);
    // QTemporaryDir cannot remove such names, here or in the Trash.
    const auto removed = qScopeGuard([&native, trash = QFile::encodeName(m_te->desktop->trashFolder)] {
        std::filesystem::remove_all(native.toStdString());
        std::filesystem::remove_all(trash.toStdString());
    });
    // Two audio files and the lyrics that belong to them, the file looked for below as 歌词.txt.
    for (const QByteArray& name : {"/a.mp3"_ba, "/lat\xe9.mp3"_ba, "/\xe6\xad\x8c\xe8\xaf\x8d.txt"_ba}) {
        const int fd = ::open((native + name).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        QVERIFY(fd >= 0 && ::close(fd) == 0);
    }
    const QString plain = folder + u"/a.mp3"_s;
    const QString latin = folder + u"/lat"_s + QChar(0xdce9) + u".mp3"_s;
    const auto present = [](const QString& path) { return FileNames::kindOf(path) == FileNames::Kind::file; };

    // No record is set in this test: the deletion works from the paths alone and still reports the
    // version as gone.
    QCOMPARE(awaitTask(m_model->deleteLibraryVersions({plain})), QSet<QString> {plain});
    QCOMPARE(m_te->desktop->trashed, QStringList {plain});
    QVERIFY(present(folder + u"/歌词.txt"_s)); // the Latin-1 version is audio left

    QCOMPARE(awaitTask(m_model->deleteLibraryVersions({latin})), QSet<QString> {latin});
    QCOMPARE(m_model->cleanupMessage.get(), u"已移至废纸篓 1 个版本"_s);
    // The lyrics follow the last audio file into the Trash. The list is compared in order, so the
    // audio has to go first.
    QCOMPARE(m_te->desktop->trashed, (QStringList {plain, latin, folder + u"/歌词.txt"_s}));
    QVERIFY(!present(latin));
    QVERIFY(!present(folder + u"/歌词.txt"_s));
}

void CacheCleanupTest::deletionRefusedWhileSyncing()
{
    const GenerationRecord record = song(u"S"_s, 1, {u"a.mp3"_s, u"b.mp3"_s});
    m_model->generationRecords = {record};
    AppModelTestAccess::activeRecordSyncs(*m_model).insert(u"S"_s);

    // One version of a record being synchronised refuses the whole request with an error. The
    // preview, by contrast, just skips such a record.
    QCOMPARE(errorOf(m_model->deleteLibraryVersions({record.audioFiles.at(1)})),
        u"所选歌曲正在同步保存，请等待完成后删除"_s);

    // The refusal must not leave the model marked as busy.
    QVERIFY(!m_model->cleanupBusy);
    QVERIFY(m_te->desktop->trashed.isEmpty());
    QCOMPARE(m_model->generationRecords.get(), QList<GenerationRecord> {record});
}

// The operator retries a record while the worker deletes its files: the record keeps its new state and
// counts as not cleaned; the other record is cleaned as usual.
void CacheCleanupTest::recordRetriedDuringCleanupKeepsItsState()
{
    const GenerationRecord r1 = song(u"R1"_s, 40);
    const GenerationRecord r2 = song(u"R2"_s, 40);
    m_model->generationRecords = {r1, r2};
    const CacheCleanupPlan plan = awaitTask(m_model->previewCacheCleanup(30));
    QCOMPARE(idsOf(plan.records), QStringList({u"R1"_s, u"R2"_s}));

    // With the pool full, the deletion of files cannot start. This opens a fixed gap between the
    // start of the clean-up and its result, where the test can change a record.
    PoolHold pool;
    QCoro::Task<void> running = m_model->performCacheCleanup(plan, false);
    QVERIFY(!running.isReady());
    // The change is made on the test's own thread while the clean-up is suspended, so it comes
    // after the plan was accepted and before any result is applied.
    QVERIFY(m_model->updateRecord(u"R1"_s, [](GenerationRecord& record) {
        record.status = GenerationStatus::awaitingAutoRetry;
        record.error = u"网络错误，稍后自动重试"_s;
    }));
    const GenerationRecord retried = *m_model->findRecord(u"R1"_s);
    // The pool has to be released before the task is awaited, or the wait would never end.
    pool.release();
    awaitTask(std::move(running));

    // R1 counts as a failure here, unlike a record held back by a job, because it changed when its
    // clean-up was already under way.
    QCOMPARE(m_model->cleanupMessage.get(),
        u"已清理 1 条本地素材，保留生成记录；1 条清理失败，已保留记录。去重历史已保留。"_s);
    QCOMPARE(m_model->findRecord(u"R1"_s), retried);
    QCOMPARE(m_model->findRecord(u"R1"_s)->status, u"等待自动重试"_s);
    QVERIFY(m_model->findRecord(u"R2"_s)->localAssetsCleared.value_or(false));
    QCOMPARE(savedRecords().value(0), retried);
    QVERIFY(!m_model->cleanupBusy);
}

// A linked output folder (a linked home or Downloads) is cleaned and deleted from like a real one.
void CacheCleanupTest::linkedOutputFolderIsCleanedLikeARealOne()
{
    GenerationRecord old = song(u"R1"_s, 40);
    GenerationRecord recent = song(u"S"_s, 1, {u"a.mp3"_s, u"b.mp3"_s});
    const QString real = m_te->path(u"songs"_s);
    const QString linked = m_te->path(u"linked"_s);
    // The files are written under the real folder, and then both records are made to name them
    // through the link. Only a folder on the way is a link here; an audio file that is itself a
    // link is refused, as deletionFailures() shows.
    QVERIFY(QFile::link(real, linked));
    for (GenerationRecord* record : {&old, &recent}) {
        record->outputFolder = record->outputFolder->replace(real, linked);
        record->audioFiles.replaceInStrings(real, linked);
    }
    m_model->generationRecords = {old, recent};

    const CacheCleanupPlan plan = awaitTask(m_model->previewCacheCleanup(30));
    // The other record is one day old and so stays out of the plan.
    QCOMPARE(idsOf(plan.records), QStringList {u"R1"_s});
    QCOMPARE(plan.files.size(), 3);
    awaitTask(m_model->performCacheCleanup(plan, false));
    QCOMPARE(m_model->cleanupMessage.get(), keptMessage);
    // Checked by the real path, so the files themselves must be gone and not just a route to them.
    QVERIFY(!QFileInfo::exists(songPath(u"R1/版本1/a.mp3"_s)));
    QVERIFY(!QFileInfo::exists(songPath(u"R1/版本1/歌词.txt"_s)));
    QVERIFY(m_model->findRecord(u"R1"_s)->localAssetsCleared.value_or(false));

    const QString second = recent.audioFiles.at(1);
    QCOMPARE(awaitTask(m_model->deleteLibraryVersions({second})), QSet<QString> {second});
    QCOMPARE(m_model->cleanupMessage.get(), u"已移至废纸篓 1 个版本"_s);
    // The Trash gets the path as the record spells it, through the link and not resolved.
    QVERIFY(m_te->desktop->trashed.contains(second));
    QVERIFY(!QFileInfo::exists(songPath(u"S/版本2/b.mp3"_s)));
    QVERIFY(QFileInfo::exists(songPath(u"S/版本1/a.mp3"_s)));
    QCOMPARE(m_te->desktop->offMainThreadCalls, 0);
}

// A record without a valid start moment is never old enough to clean, and writing it would make the whole
// records file unreadable: the save refuses with one log line and the file on disk stays as it was.
void CacheCleanupTest::recordWithoutValidMomentIsNotWritten()
{
    const GenerationRecord r1 = song(u"R1"_s, 40);
    m_model->generationRecords = {r1};
    // Puts a good list on disk first, so the end of the test can tell an untouched file from one
    // that was never written.
    m_model->saveGenerationRecords();
    awaitTask(m_model->flushStores());
    QCOMPARE(savedRecords(), QList<GenerationRecord> {r1});

    GenerationRecord undated = song(u"RX"_s, 40);
    // With no start and no finish there is no moment left to measure the age from, although the
    // files look like those of an old song.
    undated.startedAt = QDateTime();
    undated.finishedAt.reset();
    m_model->generationRecords = {undated, r1};
    const CacheCleanupPlan plan = awaitTask(m_model->previewCacheCleanup(30));
    QCOMPARE(idsOf(plan.records), QStringList {u"R1"_s});

    // R1 is to be removed here, but the undated record stays in the list, and so the new list
    // cannot be written.
    awaitTask(m_model->performCacheCleanup(plan, true));
    QVERIFY_THROWS_EXCEPTION(FileError, awaitTask(m_model->flushStores())); // the write was refused
    QVERIFY(QFileInfo::exists(undated.audioFiles.first()));
    // The file is read directly, because savedRecords() flushes the stores first and could meet
    // the same error.
    QFile file(m_model->recordsFileURL(false));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(RecordsFile::decode(file.readAll()).values(), QList<GenerationRecord> {r1}); // as it was
    // The log line may arrive a little later through the event loop, hence the wait. It names the
    // record that prevented the save.
    QTRY_VERIFY2(m_model->logText->contains(u"生成记录保存失败：生成记录“RX”缺少有效的时间，无法保存"_s),
        qPrintable(m_model->logText.get()));
}

QTEST_GUILESS_MAIN(CacheCleanupTest)
#include "cache_cleanup_test.moc"
