#include "model/app_model.h"

#include "platform/errors.h"
#include "platform/file_names.h"
#include "platform/thread_pool.h"
#include "platform/user_defaults.h"
#include "records/cache_cleanup_policy.h"
#include "release/fanqie_records.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>

#include <algorithm>
#include <exception>
#include <optional>
#include <type_traits>

using namespace Qt::StringLiterals;

namespace {

const QString jobsFileName = u"fanqie-upload-jobs.json"_s;
const QString cleanupPerformedKey = u"cacheCleanupPerformed"_s;
const QString busyPreviewText = u"正在清理，请等待完成"_s;
const QString busyDeletionText = u"正在清理，请稍后重试"_s;
const QString syncingText = u"所选歌曲正在同步保存，请等待完成后删除"_s;
const QString notPerformedPrefix = u"清理未执行："_s;
const QStringList audioExtensions = {u"mp3"_s, u"wav"_s, u"m4a"_s, u"flac"_s};

// Records that still wait for their release: a job neither released nor cancelled. No file, no jobs.
QSet<QString> recordsAwaitingRelease(const QString& jobsFile)
{
    QSet<QString> ids;
    if (!QFileInfo(jobsFile).exists())
        return ids;
    QFile file(jobsFile);
    if (!file.open(QIODevice::ReadOnly))
        throw FileError(u"无法读取发行任务文件：%1"_s.arg(file.errorString()));
    const QList<FanqieUploadJob> jobs = FanqieUploadJob::listFromJson(Json::parseArray(file.readAll()));
    for (const FanqieUploadJob& job : jobs) {
        if (!job.isReleased() && job.state != FanqieJobState::cancelled)
            ids.insert(job.recordID);
    }
    return ids;
}

CacheCleanupPlan scanForCleanup(
    const QList<GenerationRecord>& records, QSet<QString> protectedIds, const QString& jobsFile, qint64 days)
{
    protectedIds.unite(recordsAwaitingRelease(jobsFile));
    return CacheCleanupPolicy::preview(records, protectedIds, days, QDateTime::currentDateTimeUtc());
}

struct CleanupRun
{
    std::optional<QString> notPerformed; //!< the fresh preview failed: nothing was deleted
    QList<GenerationRecord> cleaned; //!< as the worker judged them; every file of theirs is gone
    qint64 failures = 0;
    std::optional<QString> stoppedBy; //!< a record's files could not be listed again; later records untouched
};

// The whole cleanup off the main thread, so that the protection check and the deletions see the same disk.
CleanupRun runCleanup(const QList<GenerationRecord>& records, const QSet<QString>& syncing, const QString& jobsFile,
    const CacheCleanupPlan& confirmed)
{
    CleanupRun run;
    CacheCleanupPlan fresh;
    try {
        fresh = scanForCleanup(records, syncing, jobsFile, confirmed.days);
    } catch (const StudioError& e) {
        run.notPerformed = e.message();
        return run;
    }

    QSet<QString> confirmedIds;
    for (const GenerationRecord& record : confirmed.records)
        confirmedIds.insert(record.id);
    // Only files the operator saw in the preview may go.
    const QSet<QString> allowed(confirmed.files.cbegin(), confirmed.files.cend());

    for (const GenerationRecord& record : std::as_const(fresh.records)) {
        if (!confirmedIds.contains(record.id))
            continue;
        CacheCleanupPlan own;
        try {
            own = CacheCleanupPolicy::preview({record}, {}, confirmed.days, QDateTime::currentDateTimeUtc());
        } catch (const StudioError& e) {
            run.stoppedBy = e.message();
            return run;
        }
        // Skipped on its own now (a link or folder appeared): its files stay, so its record must stay too.
        if (own.records.isEmpty()) {
            ++run.failures;
            continue;
        }
        // Audio last: a record whose removal fails part-way still has its songs, if not every companion.
        QSet<QString> audio;
        for (const QString& file : record.audioFiles)
            audio.insert(QDir::cleanPath(file));
        QStringList files = own.files;
        std::stable_partition(files.begin(), files.end(), [&](const QString& path) { return !audio.contains(path); });
        bool removedAll = true;
        for (const QString& path : std::as_const(files)) {
            if (allowed.contains(path) && !QFile::remove(path)) {
                removedAll = false;
                break;
            }
        }
        if (removedAll)
            run.cleaned.append(record);
        else
            ++run.failures;
    }
    return run;
}

void markCleaned(RecordList& records, const QSet<QString>& cleanedIds, bool removeRecords)
{
    if (removeRecords) {
        records.removeIf([&](const GenerationRecord& record) { return cleanedIds.contains(record.id); });
        return;
    }
    records.updateEach([&](GenerationRecord& record) {
        if (!cleanedIds.contains(record.id))
            return;
        record.audioFiles.clear();
        record.outputFolder.reset();
        record.localAssetsCleared = true;
    });
}

// What a library deletion may move to the Trash, judged off the main thread; the Trash itself is the
// main thread's.
struct TrashPlan
{
    QHash<QString, QString> files; //!< clean path -> the path as given, for regular files to trash
    QSet<QString> missing; //!< given paths with nothing left at them: deleted already
    qint64 failures = 0; //!< links, relative paths, folders
};

// Links are judged below the song folder of the record that lists the version: a linked home or Downloads
// folder above it is fine. A version no record lists is judged along its whole path.
bool linkFreeVersion(const QString& standard, const std::optional<QString>& songFolder)
{
    if (songFolder && CacheCleanupPolicy::isBelow(standard, *songFolder))
        return CacheCleanupPolicy::noLinkBelow(standard, *songFolder);
    return CacheCleanupPolicy::resolvesToItself(standard);
}

TrashPlan judgeVersions(const QSet<QString>& paths, const QHash<QString, QString>& songFolders)
{
    TrashPlan plan;
    for (const QString& path : paths) {
        const QString standard = QDir::cleanPath(path);
        const std::optional<QString> songFolder
            = songFolders.contains(path) ? std::optional<QString>(songFolders.value(path)) : std::nullopt;
        if (!QDir::isAbsolutePath(path) || !linkFreeVersion(standard, songFolder)) {
            ++plan.failures;
            continue;
        }
        const FileNames::Kind kind = FileNames::kindOf(standard); // names that are not UTF-8 too
        if (kind == FileNames::Kind::missing)
            plan.missing.insert(path);
        else if (kind == FileNames::Kind::file)
            plan.files.insert(standard, path);
        else
            ++plan.failures;
    }
    return plan;
}

// The companions of each folder that has no audio file left; a folder that cannot be listed has none.
QStringList companionsOfEmptyVersions(const QSet<QString>& folders)
{
    QStringList companions;
    for (const QString& folder : folders) {
        // By the names' bytes: an audio file whose name is not UTF-8 is still audio left.
        const QList<FileNames::Entry> entries = FileNames::entries(folder);
        const bool audioLeft = std::any_of(entries.cbegin(), entries.cend(), [](const FileNames::Entry& entry) {
            return audioExtensions.contains(entry.name.mid(entry.name.lastIndexOf(u'.') + 1).toLower());
        });
        if (audioLeft)
            continue;
        for (const FileNames::Entry& entry : entries) {
            // Plain files only: a link would be followed by nobody, but neither is a folder a companion.
            if (CacheCleanupPolicy::companions.contains(entry.name) && entry.kind == FileNames::Kind::file)
                companions.append(QDir(folder).absoluteFilePath(entry.name));
        }
    }
    return companions;
}

void markVersionDeleted(GenerationRecord& record, const QSet<QString>& deleted)
{
    QList<qint64> versions = record.deletedAudioVersions.value_or(QList<qint64>());
    bool touched = false;
    for (qsizetype i = 0; i < record.audioFiles.size(); ++i) {
        if (deleted.contains(record.audioFiles.at(i))) {
            versions.append(i);
            touched = true;
        }
    }
    if (!touched)
        return;
    std::sort(versions.begin(), versions.end());
    versions.erase(std::unique(versions.begin(), versions.end()), versions.end());
    record.deletedAudioVersions = versions;
    bool allDeleted = true;
    for (qsizetype i = 0; i < record.audioFiles.size(); ++i)
        allDeleted = allDeleted && versions.contains(i);
    record.localAssetsCleared = allDeleted;
}

} // namespace

QCoro::Task<CacheCleanupPlan> AppModel::previewCacheCleanup(qint64 days)
{
    if (cleanupBusy)
        throw PelinoAppError(busyPreviewText);
    const QString jobsFile = QFileInfo(recordsFileURL(false)).dir().filePath(jobsFileName);
    auto scan = onThreadPool([records = generationRecords->values(), syncing = m_activeRecordSyncs, jobsFile, days] {
        return scanForCleanup(records, syncing, jobsFile, days);
    });
    co_return (co_await scan).take();
}

QCoro::Task<void> AppModel::performCacheCleanup(CacheCleanupPlan plan, bool removeRecords)
{
    const QPointer<AppModel> alive(this);
    if (cleanupBusy) {
        cleanupMessage = notPerformedPrefix + publicText(busyPreviewText);
        co_return;
    }
    cleanupBusy = true;
    try {
        // Topics of the records about to go stay used, so removing a record never frees its topic. It runs
        // before the fresh preview because preview and deletions share one worker; completing the table is
        // harmless when the preview then refuses.
        migrateUsedTopics();
        const QString jobsFile = QFileInfo(recordsFileURL(false)).dir().filePath(jobsFileName);
        auto cleanup
            = onThreadPool([records = generationRecords->values(), syncing = m_activeRecordSyncs, jobsFile,
                               plan = std::move(plan)] { return runCleanup(records, syncing, jobsFile, plan); });
        const CleanupRun run = (co_await cleanup).take();
        if (!alive)
            co_return;
        if (run.notPerformed) {
            cleanupMessage = notPerformedPrefix + publicText(*run.notPerformed);
            cleanupBusy = false;
            co_return;
        }

        // A record changed meanwhile (retried, synchronised) keeps its new state and counts as not cleaned,
        // although the files the worker judged are gone.
        QSet<QString> cleanedIds;
        qint64 failures = run.failures;
        for (const GenerationRecord& judged : run.cleaned) {
            const std::optional<GenerationRecord> now = findRecord(judged.id);
            if (now && *now == judged)
                cleanedIds.insert(judged.id);
            else
                ++failures;
        }

        // Also after a stop part-way: records whose files are gone must not point at them any more.
        const bool anythingDone = !run.stoppedBy || !cleanedIds.isEmpty();
        if (anythingDone) {
            RecordList records = generationRecords.get();
            markCleaned(records, cleanedIds, removeRecords);
            generationRecords = std::move(records);
            m_env.defaults->setBool(cleanupPerformedKey, true);
            saveGenerationRecords();
        }
        if (run.stoppedBy) {
            cleanupMessage = notPerformedPrefix + publicText(*run.stoppedBy);
        } else {
            cleanupMessage = u"已清理 %1 条本地素材%2；%3 条清理失败，已保留记录。去重历史已保留。"_s.arg(
                QString::number(cleanedIds.size()), removeRecords ? u"及记录"_s : u"，保留生成记录"_s,
                QString::number(failures));
        }
        cleanupBusy = false;
    } catch (const std::exception& e) {
        if (!alive)
            co_return;
        appendLog(u"⚠️ 清理本地素材失败：%1"_s.arg(QString::fromUtf8(e.what())));
        cleanupMessage = notPerformedPrefix + publicText(QString::fromUtf8(e.what()));
        cleanupBusy = false;
    }
}

QCoro::Task<QSet<QString>> AppModel::deleteLibraryVersions(QSet<QString> paths)
{
    const QPointer<AppModel> alive(this);
    if (cleanupBusy)
        throw PelinoAppError(busyDeletionText);
    for (const GenerationRecord& record : generationRecords.get()) {
        if (!m_activeRecordSyncs.contains(record.id))
            continue;
        for (const QString& audio : record.audioFiles) {
            if (paths.contains(audio))
                throw PelinoAppError(syncingText);
        }
    }

    QHash<QString, QString> songFolders; //!< given path -> the song folder of the record listing it
    for (const GenerationRecord& record : generationRecords.get()) {
        if (!record.outputFolder || !QDir::isAbsolutePath(*record.outputFolder))
            continue;
        for (const QString& audio : record.audioFiles) {
            if (paths.contains(audio))
                songFolders.insert(audio, QDir::cleanPath(*record.outputFolder));
        }
    }

    cleanupBusy = true;
    QSet<QString> deleted;
    qint64 failures = 0;
    try {
        auto judging = onThreadPool([paths, songFolders] { return judgeVersions(paths, songFolders); });
        const TrashPlan plan = (co_await judging).take();
        if (!alive)
            co_return {};

        // The Trash is a desktop service: the main thread moves what the worker judged.
        failures = plan.failures;
        deleted = plan.missing;
        QSet<QString> folders;
        for (const QString& path : plan.missing)
            folders.insert(QFileInfo(QDir::cleanPath(path)).path());
        for (auto it = plan.files.cbegin(); it != plan.files.cend(); ++it) {
            if (m_env.desktop->moveToTrash(it.key())) {
                deleted.insert(it.value());
                folders.insert(QFileInfo(it.key()).path());
            } else {
                ++failures;
            }
        }

        auto listing = onThreadPool([folders] { return companionsOfEmptyVersions(folders); });
        const QStringList companions = (co_await listing).take();
        if (!alive)
            co_return deleted;
        for (const QString& companion : companions)
            m_env.desktop->moveToTrash(companion); // failures here are not counted
    } catch (...) {
        if (alive)
            cleanupBusy = false;
        throw;
    }

    RecordList records = generationRecords.get();
    records.updateEach([&](GenerationRecord& record) { markVersionDeleted(record, deleted); });
    generationRecords = std::move(records);
    saveGenerationRecords();
    QString message = u"已移至废纸篓 %1 个版本"_s.arg(deleted.size());
    if (failures > 0)
        message += u"；%1 个版本删除失败，已保留"_s.arg(failures);
    cleanupMessage = message;
    cleanupBusy = false;
    co_return deleted;
}
