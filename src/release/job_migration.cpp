#include "release/fanqie_upload_manager.h"

#include "platform/file_names.h"
#include "platform/thread_pool.h"
#include "records/song_artifact_store.h"
#include "release/release_receipt_store.h"

#include <QFileInfo>
#include <QtConcurrent/QtConcurrentMap>

using namespace Qt::StringLiterals;

namespace {

// Two jobs share an account when both ids are absent or both are equal; an absent one means S for keys.
QString accountOf(const FanqieUploadJob& job, const QString& selected)
{
    return job.accountID.value_or(selected);
}

bool hasBracket(const QString& text)
{
    return text.contains(u'（') || text.contains(u'）') || text.contains(u'(') || text.contains(u')');
}

} // namespace

bool FanqieUploadManager::migrateLoadedJobs(const LoadedJobs& loaded)
{
    // The jobs are changed in place, through the pointers: the list holds tens of thousands.
    const auto jobAt = [&loaded](qsizetype i) -> FanqieUploadJob& { return *loaded.at(i); };
    const QString selected = selectedAccountID;
    const QStringList builtIn = ReleaseNaming::scriptSuffixes();
    bool changed = false;

    QSet<QString> interruptedBatches;
    QSet<QString> unnamed; // ids of the jobs stored without a base title
    for (const std::shared_ptr<FanqieUploadJob>& stored : loaded) {
        const FanqieUploadJob& job = *stored;
        if (job.state == FanqieJobState::processing && job.uploadBatchID)
            interruptedBatches.insert(*job.uploadBatchID);
        if (!job.baseTitle)
            unnamed.insert(job.id);
    }
    // Unnamed jobs draw against the list as decoded; a copy is kept only when there are any.
    QList<FanqieUploadJob> decoded;
    if (!unnamed.isEmpty()) {
        for (const std::shared_ptr<FanqieUploadJob>& stored : loaded)
            decoded.append(*stored);
    }

    // Pass 1: repair every job, in place: tens of thousands of copies cost more than the repairs.
    for (const std::shared_ptr<FanqieUploadJob>& stored : loaded) {
        FanqieUploadJob& job = *stored;
        const FanqieUploadJob original = job; // shares its texts: no deep copy
        if (!job.accountID)
            job.accountID = selected;
        if (job.uploadBatchID && interruptedBatches.contains(*job.uploadBatchID) && !job.isReleased())
            job.automaticUploadPaused = true;
        if (job.state == FanqieJobState::processing) {
            job.state = FanqieJobState::needsCheck;
            job.automaticUploadPaused = true;
            job.detail = u"上次上传中断；请核对番茄草稿或作品记录后再操作，避免重复上传"_s;
        }
        if (!job.baseTitle) {
            // Looks at the list as decoded, so two unnamed versions may draw alike; pass 2 settles that.
            QSet<QString> used;
            for (const FanqieUploadJob& other : decoded) {
                if (other.recordID == job.recordID && other.version != job.version
                    && accountOf(other, selected) == *job.accountID)
                    used.insert(other.usedSuffix());
            }
            job.applyRandomNaming(used, builtIn, m_random);
        }
        if (job.lyrics.trimmed().isEmpty()) {
            if (const std::optional<QString> found = findLyrics(job.baseTitle.value_or(job.title), job.audioPath)) {
                job.lyrics = *found;
                if (job.state == FanqieJobState::waitingUpload || job.state == FanqieJobState::incomplete) {
                    job.state = FanqieJobState::waitingUpload;
                    job.detail = u"已找到同名歌词，等待上传"_s;
                }
            }
        }
        ReleaseReceiptStore::restore(job, submissionReceipts);
        changed = changed || !(job == original);
    }
    // The lyric file beside each job's audio that is on disk. The look at each of tens of thousands of files and
    // the writes are made on the thread pool, before the start ends.
    const QList<qsizetype> saved
        = keptOnPool(loaded.size(), [&jobAt](qsizetype i) { return FileNames::isFile(jobAt(i).audioPath); });
    struct Companion
    {
        QString name;
        QString lyrics;
        QString audioPath;
    };
    // Grouped by folder, in list order: one worker writes a folder's lyric file, and the last job's lyrics stay.
    QHash<QString, QList<Companion>> companions;
    for (const qsizetype i : saved) {
        const FanqieUploadJob& job = jobAt(i);
        companions[job.audioPath.left(job.audioPath.lastIndexOf(u'/'))].append(
            Companion {job.baseTitle.value_or(job.title), job.lyrics, job.audioPath});
    }
    const QList<QString> failures = QtConcurrent::blockingMappedReduced<QList<QString>>(
        waitedWorkPool(), companions.values(),
        [](const QList<Companion>& folder) {
            QList<QString> failed;
            for (const Companion& companion : folder) {
                try {
                    SongArtifactStore::saveCompanions(
                        companion.name, companion.lyrics, QFileInfo(companion.audioPath).absolutePath());
                } catch (const StudioError& e) {
                    failed.append(e.message());
                }
            }
            return failed;
        },
        [](QList<QString>& all, const QList<QString>& failed) { all.append(failed); });
    for (const QString& failure : failures)
        log(u"⚠️ 歌词文件未写入：%1"_s.arg(failure));

    // Pass 2: a suffix repeated within one song keeps the first job's; a later name drawn in this load
    // is drawn again. Only such names change: without them there is nothing to look at.
    QHash<QString, QSet<QString>> usedByRecord;
    for (const std::shared_ptr<FanqieUploadJob>& stored : loaded) {
        if (unnamed.isEmpty())
            break;
        FanqieUploadJob& job = *stored;
        if (!job.namingSuffix)
            continue;
        QSet<QString>& used = usedByRecord[accountOf(job, selected) + u":"_s + job.recordID];
        if (used.contains(*job.namingSuffix) && unnamed.contains(job.id)) {
            job.applyRandomNaming(used, builtIn, m_random);
            changed = true;
        }
        used.insert(job.usedSuffix());
    }

    // A job the site may hold keeps its submitted name, as one with a work id does.
    auto isSelectedAndOpen = [&selected](const FanqieUploadJob& job) {
        return job.accountID == selected && !job.officialWorkID && !job.submissionMarkedAt;
    };

    // Pass 3: placeholder suffixes and later versions that repeat an earlier version's title.
    if (randomNaming) {
        // Only waiting jobs of the selected account are renamed; the jobs of their songs are gathered once, so
        // that a start costs what the list holds, not its square.
        QList<qsizetype> waiting;
        QSet<QString> waitingSongs; // record ids
        for (qsizetype i = 0; i < loaded.size(); ++i) {
            if (isSelectedAndOpen(jobAt(i)) && uploadableStates().contains(jobAt(i).state)) {
                waiting.append(i);
                waitingSongs.insert(jobAt(i).recordID);
            }
        }
        QHash<std::pair<QString, QString>, QList<qsizetype>> songs;
        for (qsizetype i = 0; i < loaded.size() && !waiting.isEmpty(); ++i) {
            if (waitingSongs.contains(jobAt(i).recordID))
                songs[{jobAt(i).accountID.value_or(QString()), jobAt(i).recordID}].append(i);
        }
        for (const qsizetype i : std::as_const(waiting)) {
            const FanqieUploadJob& job = jobAt(i);
            const QList<qsizetype>& song = songs.value({job.accountID.value_or(QString()), job.recordID});
            const bool placeholder = ReleaseNaming::hasPlaceholderSuffix(job.title);
            const bool twin = job.version >= 1 && std::any_of(song.cbegin(), song.cend(), [&jobAt, &job](qsizetype k) {
                return jobAt(k).version < job.version && jobAt(k).title == job.title;
            });
            if (!placeholder && !twin)
                continue;
            QSet<QString> used;
            for (const qsizetype k : song) {
                if (jobAt(k).id != job.id)
                    used.insert(jobAt(k).usedSuffix());
            }
            FanqieUploadJob& target = jobAt(i);
            target.applyRandomNaming(used, builtIn, m_random);
            target.state = FanqieJobState::waitingUpload;
            target.detail = u"正式随机发行后缀已固定，等待预检"_s;
            changed = true;
        }
    }

    // Pass 4: suffixes stored with brackets become clean, with the title in full-width brackets.
    static const QSet<QString> bracketStates {FanqieJobState::waitingUpload, FanqieJobState::incomplete,
        FanqieJobState::preflightPassed, FanqieJobState::needsCheck, FanqieJobState::awaitingWebSubmit,
        FanqieJobState::uploadInChrome};
    for (const std::shared_ptr<FanqieUploadJob>& stored : loaded) {
        FanqieUploadJob& job = *stored;
        if (!isSelectedAndOpen(job) || !bracketStates.contains(job.state) || !job.namingSuffix
            || !hasBracket(*job.namingSuffix))
            continue;
        changed = true;
        const QString old = *job.namingSuffix;
        job.namingSuffix = ReleaseNaming::suffix(old);
        job.title = ReleaseNaming::title(job.baseTitle.value_or(job.title), old);
        job.state = FanqieJobState::waitingUpload;
        job.detail = u"未提交作品名称已规范为中文括号后缀，将重新准备官方上传表单"_s;
    }
    return changed;
}
