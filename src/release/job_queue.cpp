/*
 * Keeps the list of upload jobs: builds them from generation records, changes them on the
 * operator's actions and takes them out again. newJob() checks and fills a job, enqueue() appends
 * it, and edits to one stored job go through changeJob(), which finds it by id in the shared jobs
 * list. Neither newJob() nor changeJob() writes the file, so the caller must call persist() after
 * a change. Several actions do nothing while isWorking or uploadStarting is set, so they cannot
 * alter a job under a running upload.
 */
#include "release/fanqie_upload_manager.h"

#include "release/release_support.h"

#include "records/song_artifact_store.h"
#include "release/release_receipt_store.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

using namespace Qt::StringLiterals;

namespace {

std::optional<QString> utf8Text(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    QStringDecoder utf8(QStringDecoder::Utf8);
    // decode() returns a proxy that converts only when it becomes a QString, so the spelled-out
    // type makes hasError() below speak of this text.
    QString text = utf8.decode(bytes);
    if (file.error() != QFileDevice::NoError || utf8.hasError())
        return std::nullopt;
    return text;
}

} // namespace

std::optional<FanqieUploadJob> FanqieUploadManager::findJob(const QString& id) const
{
    const std::optional<qsizetype> position = m_jobIndex.position(jobs, id);
    return position ? std::optional(jobs->at(*position)) : std::nullopt;
}

// Returns false, without calling change, when no job has the id. The change works on a copy that
// then replaces the entry, so one that throws leaves the stored job as it was.
bool FanqieUploadManager::changeJob(const QString& id, const std::function<void(FanqieUploadJob&)>& change)
{
    const std::optional<qsizetype> position = m_jobIndex.position(jobs, id);
    if (!position)
        return false;
    jobs.modify([index = *position, &change](JobList& list) {
        FanqieUploadJob job = list.at(index);
        change(job);
        list.replace(index, std::move(job));
    });
    return true;
}

// On false, message holds newJob()'s reason. Versions count from 0 here but from 1 in the text
// shown: version 0 is reported as 版本 1.
bool FanqieUploadManager::enqueue(const GenerationRecord& record, qint64 version, const QString& sourceFolder)
{
    std::optional<FanqieUploadJob> job = newJob(record, version, sourceFolder);
    if (!job)
        return false;
    jobs.modify([&job](JobList& list) { list.append(std::move(*job)); });
    persist();
    message = u"已加入《%1》版本 %2"_s.arg(record.title).arg(version + 1);
    return true;
}

// Makes the job without adding it to the list; each refusal sets message. Companion files are
// saved beside the audio on the way, before the job exists. madeNow reaches only the suffix
// choice, as the duplicate check looks at the stored list alone.
std::optional<FanqieUploadJob> FanqieUploadManager::newJob(
    const GenerationRecord& record, qint64 version, const QString& sourceFolder, const QList<FanqieUploadJob>& madeNow)
{
    if (version < 0 || version >= record.audioFiles.size()) {
        message = u"这个版本还没有保存到本机"_s;
        return std::nullopt;
    }
    const QString path = record.audioFiles.at(version);
    if (!QFileInfo::exists(path)) {
        message = u"音频文件不存在："_s + path;
        return std::nullopt;
    }
    // The id comes from account, record and version, so adding the same version for the same
    // account finds the earlier job, even a cancelled one, and is refused until that job is
    // removed.
    const QString id = FanqieUploadJob::makeID(selectedAccountID, record.id, version);
    if (findJob(id)) {
        message = u"《%1》版本 %2 已在上传队列"_s.arg(record.title).arg(version + 1);
        return std::nullopt;
    }
    const std::optional<QString> suffix = suffixForNewVersion(record.id, selectedAccountID, version, madeNow);
    if (!suffix) {
        message = u"后缀重复或无可用后缀，请核对两个版本的命名设置"_s;
        return std::nullopt;
    }
    QString lyrics;
    // The record's own lyrics win unless they are blank; otherwise a text file is looked for.
    // Finding none does not refuse the job: it gets empty lyrics and a detail that asks for them.
    if (record.lyrics && !record.lyrics->trimmed().isEmpty())
        lyrics = *record.lyrics;
    else
        lyrics = findLyrics(record.title, path, sourceFolder).value_or(QString());
    try {
        SongArtifactStore::saveCompanions(record.title, lyrics, QFileInfo(path).absolutePath());
    } catch (const StudioError& e) {
        message = u"保存歌曲封面与歌词失败："_s + e.message();
        return std::nullopt;
    }

    // title carries the suffix and baseTitle does not; findMissingLyrics() later searches by the
    // plain one.
    FanqieUploadJob job {.id = id,
        .accountID = selectedAccountID.get(),
        .recordID = record.id,
        .version = version,
        .title = ReleaseNaming::title(record.title, *suffix),
        .audioPath = path,
        .lyrics = lyrics,
        .musicianName = artist.get(),
        .musicianID = selectedMusicianID->isEmpty() ? std::nullopt : std::optional(selectedMusicianID.get()),
        .state = FanqieJobState::waitingUpload,
        .detail = lyrics.isEmpty() ? u"缺少歌词，请先补齐歌词文件"_s : u"等待发行预检"_s,
        .createdAt = QDateTime::currentDateTimeUtc(),
        .signingIdentity = signingIdentity.get(),
        .signingCompany = signingCompany.get(),
        .baseTitle = record.title,
        .namingSuffix = *suffix};
    // A version whose contract already went out comes back in its receipt's state.
    ReleaseReceiptStore::restore(job, submissionReceipts);
    return job;
}

// Returns how many versions were added. A refused version does not stop the next, and each call
// overwrites message, so the text left at the end is about the last version.
qint64 FanqieUploadManager::enqueueBoth(const GenerationRecord& record, const QString& sourceFolder)
{
    // With two remote addresses and one local file, expected is 2 and the record is refused.
    // Without a remote list, expected is the local count and only an empty record is refused.
    const qsizetype expected = record.remoteAudioURLs ? record.remoteAudioURLs->size() : record.audioFiles.size();
    if (record.audioFiles.isEmpty() || record.audioFiles.size() < expected) {
        message = u"请等待所有版本保存完成，再一起加入待发行"_s;
        return 0;
    }
    qint64 added = 0;
    for (qint64 version = 0; version < record.audioFiles.size(); ++version) {
        if (enqueue(record, version, sourceFolder))
            ++added;
    }
    return added;
}

void FanqieUploadManager::update(const QString& jobID, const QString& state, const QString& detail)
{
    const bool found = changeJob(jobID, [&state, &detail](FanqieUploadJob& job) {
        job.state = state;
        // Only a failed mark is dropped when a job goes back to uploading; a released mark stays.
        if ((state == FanqieJobState::waitingUpload || state == FanqieJobState::processing)
            && job.releaseMark == ReleaseMark::failed) {
            job.releaseMark.reset();
            job.releaseMarkedAt.reset();
        }
        if (state == FanqieJobState::submitted) {
            job.releaseMark = ReleaseMark::released;
            job.releaseMarkedAt = QDateTime::currentDateTimeUtc();
        }
        job.detail = detail;
        if (state == FanqieJobState::awaitingAuthorization && !job.submittedAt)
            job.submittedAt = QDateTime::currentDateTimeUtc();
        // At the site's authorisation step or signed: the job is bound to the site's batch.
        if (state == FanqieJobState::awaitingAuthorization || state == FanqieJobState::submitted)
            job.submissionMarkedAt.reset();
    });
    if (found)
        persist();
}

qint64 FanqieUploadManager::refreshMissingLyrics()
{
    const qint64 count = findMissingLyrics();
    if (count == 0) {
        message = u"未找到可自动匹配的歌词文件"_s;
        return 0;
    }
    message = u"已为 %1 首待发行歌曲补齐同名歌词"_s.arg(count);
    return count;
}

qint64 FanqieUploadManager::findMissingLyrics()
{
    qint64 count = 0;
    jobs.modify([&count](JobList& list) {
        const auto blank = [](const FanqieUploadJob& job) { return job.lyrics.trimmed().isEmpty(); };
        list.updateWhere(blank, [&count](FanqieUploadJob& job) {
            const std::optional<QString> text = findLyrics(job.baseTitle.value_or(job.title), job.audioPath);
            if (!text)
                return;
            job.lyrics = *text;
            try {
                SongArtifactStore::saveCompanions(job.title, job.lyrics, QFileInfo(job.audioPath).absolutePath());
            } catch (const StudioError&) {
                // The lyrics are on the job; the copy beside the audio is a convenience.
            }
            // A job in any other state still gets the lyrics and is counted, but its state and
            // detail stay.
            if (job.state == FanqieJobState::waitingUpload || job.state == FanqieJobState::incomplete) {
                job.state = FanqieJobState::waitingUpload;
                job.detail = u"已找到同名歌词，等待上传"_s;
            }
            ++count;
        });
    });
    if (count > 0)
        persist();
    return count;
}

// Paths match audioPath by exact text, and released jobs are left alone. The others stay in the
// list as cancelled, with automatic upload paused.
void FanqieUploadManager::cancelDeletedAssets(const QSet<QString>& paths)
{
    if (isWorking || uploadStarting)
        return;
    jobs.modify([&paths](JobList& list) {
        const auto deleted
            = [&paths](const FanqieUploadJob& job) { return paths.contains(job.audioPath) && !job.isReleased(); };
        list.updateWhere(deleted, [](FanqieUploadJob& job) {
            job.state = FanqieJobState::cancelled;
            job.automaticUploadPaused = true;
            job.detail = u"本地成品已删除，已停止自动发行"_s;
        });
    });
    persist();
}

void FanqieUploadManager::remove(const FanqieUploadJob& job)
{
    jobs.modify([&job](JobList& list) {
        list.removeIf([&job](const FanqieUploadJob& j) { return j.id == job.id; });
    });
    if (focusedJobID.get() == job.id)
        focusedJobID = std::nullopt;
    persist();
}

void FanqieUploadManager::assignCurrentMusician(const FanqieUploadJob& job)
{
    // The stored job's state decides, because the one passed in may be an older copy.
    const std::optional<FanqieUploadJob> stored = findJob(job.id);
    if (!stored || isWorking || uploadStarting || !uploadableStates().contains(stored->state))
        return;
    const QString name = artist;
    const QString id = selectedMusicianID;
    changeJob(job.id, [&name, &id](FanqieUploadJob& j) {
        j.musicianName = name;
        j.musicianID = id.isEmpty() ? std::nullopt : std::optional(id);
        // The profile and prepared cover were stored under the former identity, so they are
        // dropped before the preflight runs again.
        j.releaseProfile.reset();
        j.preparedCoverPath.reset();
        j.state = FanqieJobState::waitingUpload;
        j.detail = u"已更新发行身份，等待重新预检"_s;
    });
    persist();
}

void FanqieUploadManager::chooseLyrics(const FanqieUploadJob& job)
{
    const std::optional<QString> path
        = m_env.desktop->chooseFile(u"选择《%1》的歌词 TXT"_s.arg(job.title), {u"文本 (*.txt)"_s});
    if (!path)
        return;
    const std::optional<QString> text = utf8Text(*path);
    if (!text || text->trimmed().isEmpty())
        return;
    const bool found = changeJob(job.id, [&text](FanqieUploadJob& j) {
        j.lyrics = *text;
        j.detail = u"歌词已补齐，等待上传"_s;
        if (uploadableStates().contains(j.state))
            j.state = FanqieJobState::waitingUpload;
        j.preflightIssues.reset();
    });
    if (found)
        persist();
}

void FanqieUploadManager::chooseSongCover(const FanqieUploadJob& job)
{
    if (isWorking || uploadStarting || !uploadableStates().contains(job.state))
        return;
    const std::optional<QString> path
        = m_env.desktop->chooseFile(u"选择《%1》本次发行封面"_s.arg(job.title), {u"图片 (*.jpg *.jpeg *.png)"_s});
    if (!path)
        return;
    // Only the path is stored, not the image. The cover prepared from an earlier choice is dropped
    // so it cannot stand in for this one.
    const bool found = changeJob(job.id, [&path](FanqieUploadJob& j) {
        j.originalCoverPath = *path;
        j.preparedCoverPath.reset();
        j.state = FanqieJobState::waitingUpload;
        j.detail = u"已选择本首封面，等待重新预检"_s;
    });
    if (found)
        persist();
}

// Puts a doubtful upload back in the queue. A job with a work id or an accepted submission is
// refused, since uploading it again could put the song on the site twice.
void FanqieUploadManager::resetAfterDraftCheck(const FanqieUploadJob& job)
{
    if (isWorking || uploadStarting || job.officialWorkID || job.submissionAcceptedAt
        || (job.state != FanqieJobState::needsCheck && job.state != FanqieJobState::uploadInChrome))
        return;
    // The operator checked the site: it does not hold the song.
    changeJob(job.id, [](FanqieUploadJob& j) { j.submissionMarkedAt.reset(); });
    // update() writes the file for both changes and also clears a failed mark.
    update(job.id, FanqieJobState::waitingUpload, u"已由用户核对官网无该作品、清理对应草稿，可重新预检上传"_s);
}

void FanqieUploadManager::bindOfficialWork(const FanqieUploadJob& job, const QString& workID)
{
    const QString id = workID.trimmed();
    // After trimming, the id needs at least ten characters, all digits: nine digits are refused.
    if (isWorking || uploadStarting || id.size() < 10 || !ReleaseSupport::allNumberCharacters(id) || !findJob(job.id)) {
        message = u"请填写番茄官网完整作品 ID"_s;
        return;
    }
    // Within an account a work belongs to one job; entering the same id again for its own job
    // passes.
    const bool taken = std::any_of(jobs->cbegin(), jobs->cend(), [&job, &id](const FanqieUploadJob& other) {
        return other.id != job.id && other.accountID == job.accountID && other.officialWorkID == id;
    });
    if (taken) {
        message = u"该作品 ID 已绑定其他歌曲，请核对"_s;
        return;
    }
    changeJob(job.id, [&id](FanqieUploadJob& j) {
        j.officialWorkID = id;
        j.submissionMarkedAt.reset(); // bound to the site's work
        j.state = FanqieJobState::awaitingAuthorization;
        j.statusSource = StatusSource::workIDEntered;
        j.statusCheckedAt.reset();
        if (!j.submittedAt)
            j.submittedAt = QDateTime::currentDateTimeUtc();
        j.detail = u"已记录作品 ID；请在官网核对授权与审核状态"_s;
    });
    persist();
}

void FanqieUploadManager::cancelUnstartedRelease(const FanqieUploadJob& job)
{
    if (isWorking || uploadStarting || job.isReleased() || !uploadableStates().contains(job.state))
        return;
    const bool found = changeJob(job.id, [](FanqieUploadJob& j) {
        j.state = FanqieJobState::cancelled;
        j.detail = u"用户取消未开始的发行；保留发行记录"_s;
    });
    if (found)
        persist();
}

// Returns whether the mark was made: false while work runs or when the job is gone. The job's
// state is not touched, only its mark, time, source and detail.
bool FanqieUploadManager::markRelease(const FanqieUploadJob& job, bool released)
{
    if (isWorking || uploadStarting)
        return false;
    const bool found = changeJob(job.id, [released](FanqieUploadJob& j) {
        j.releaseMark = released ? ReleaseMark::released : ReleaseMark::failed;
        j.releaseMarkedAt = QDateTime::currentDateTimeUtc();
        j.statusSource = StatusSource::manualMark;
        j.detail = released ? u"用户手动标记已发行；官方授权与审核状态请在官网核对"_s
                            : u"用户标记发行失败；重试前请核对官网草稿，避免重复提交"_s;
    });
    if (found)
        persist();
    return found;
}
