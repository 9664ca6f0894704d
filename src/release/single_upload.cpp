/*
 * Uploads one song from the first gate to the contract preview. A start is claimed with
 * uploadStarting while preflight runs and with isWorking afterwards, and the gates are tested
 * again between the two because the job can change while preflight is suspended. The page is then
 * opened and receives audio, lyrics and cover in that order; with automaticSubmit the same run
 * also submits the form. Exceptions from these steps end in uploadFailed, which derives the next
 * state from the stored job and the error. The material step also has a fast mode that does not
 * wait for uploads to finish.
 */
#include "release/fanqie_upload_manager.h"

#include "platform/detach.h"
#include "platform/file_io.h"
#include "records/audio_compatibility.h"
#include "release/automation/chrome_upload_session.h"
#include "release/release_naming.h"
#include "release/release_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

#include <cerrno>
#include <exception>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// Rounds of ensureUploadPage; with the uploadPageCheck pause after each, a page that never gets
// ready costs at least 45 such pauses.
constexpr int pageChecks = 45;

const QString refusal = u"请先核对当前上传草稿；已提交的歌曲不会再次上传"_s;
const QString pathExpression = u"location.pathname"_s;
const QString formReadyExpression = u"document.body?.innerText?.includes('点击添加歌曲') || "
                                    "!!document.querySelector('input[placeholder*=\"作品名称\"]')"_s;
const QString audioKind = u"audio"_s;
const QString lyricKind = u"lyric"_s;
const QString coverKind = u"cover"_s;

// A fresh "<prefix><UUID>" folder in the temporary directory, listed in `made` once it exists.
QString materialFolder(const QString& prefix, QStringList& made)
{
    const QString folder = QDir::tempPath() + u"/"_s + prefix + FileIO::newUuid();
    FileIO::makeFolder(folder);
    made.append(folder);
    return folder;
}

// A hard link (QFile::link would make a symbolic one), else a copy.
void linkOrCopy(const QString& source, const QString& target)
{
    // A hard link avoids duplicating the audio data but cannot cross file systems; any failure of
    // it falls through to the copy.
    if (::link(QFile::encodeName(source).constData(), QFile::encodeName(target).constData()) == 0)
        return;
    // QFile::copy refuses to overwrite, so the target must not exist yet; the caller's fresh
    // folder ensures that.
    QFile file(source);
    if (!file.copy(target))
        throw FileError(ReleaseSupport::copyFailure(file.errorString()));
}

// Row 2, names {"audio":"a.mp3"} and title X give window.qvUploader.inspect(2, {"audio":"a.mp3"},
// ["X"][0]).
QString inspectCall(qint64 row, const QMap<QString, QString>& names, const QString& title)
{
    QJsonObject map;
    for (auto it = names.cbegin(); it != names.cend(); ++it)
        map.insert(it.key(), it.value());
    // The title goes in as a JSON array's element, so the page receives it as one quoted string.
    return u"window.qvUploader.inspect("_s + QString::number(row) + u", "_s
        + QString::fromUtf8(QJsonDocument(map).toJson(QJsonDocument::Compact)) + u", "_s
        + QString::fromUtf8(QJsonDocument(QJsonArray {title}).toJson(QJsonDocument::Compact)) + u"[0])"_s;
}

} // namespace

// Used both before and after preflight. The release mark is tested apart from the state, so a
// released job is refused even when its state is an uploadable one. An absent job is refused too.
bool FanqieUploadManager::uploadAllowed(const std::optional<FanqieUploadJob>& stored) const
{
    if (isWorking || !stored || stored->releaseMark == ReleaseMark::released)
        return false;
    const QString& state = stored->state;
    if (state == FanqieJobState::submitted || state == FanqieJobState::inReview || state == FanqieJobState::published)
        return false;
    return uploadableStates().contains(state) && !hasUnresolvedDraft();
}

void FanqieUploadManager::upload(const FanqieUploadJob& job)
{
    // Judges the stored job; of the passed one only the id is used, so an outdated copy cannot get
    // past the gates.
    if (uploadStarting || !uploadAllowed(findJob(job.id))) {
        message = refusal;
        return;
    }
    // Claimed before preflight suspends: a second start meets the flag in its gates.
    uploadStarting = true;
    detachTask(uploadTask(job.id), u"上传"_s, m_log);
}

QCoro::Task<void> FanqieUploadManager::uploadTask(QString jobID)
{
    // Keeps the manager alive across suspensions, since the detached task has no caller holding
    // it.
    auto self = shared_from_this();
    std::optional<FanqieUploadJob> job = findJob(jobID);
    if (job)
        job = co_await preflight(*job);
    // Nothing suspends between here and setting isWorking, so no other start on this thread can
    // slip in between the two flags.
    uploadStarting = false;
    if (m_workToken.isCancelled())
        co_return; // stopped at logout while preflight ran: nothing was sent yet
    // The job may have been marked released, cancelled or removed while preflight ran.
    if (!uploadAllowed(findJob(jobID))) {
        message = refusal;
        co_return;
    }
    if (!job)
        co_return; // preflight wrote its verdict on the job
    isWorking = true;
    update(jobID, FanqieJobState::processing, u"正在检查番茄上传表单"_s);
    emit releaseStarted();
    try {
        const CancelToken cancel = m_workToken; // only a logout stops a single upload
        co_await ensureUploadPage(cancel);
        co_await uploadMaterials(*job, false, cancel);
        // Must be stored before advanceToAuthorization: uploadFailed reads this state to tell a
        // failed submission step from a failed upload.
        update(jobID, FanqieJobState::awaitingWebSubmit, u"番茄网页显示素材上传完成；请核对资料并完成提交与授权"_s);
        // The version is shown one higher than stored: 0 reads as 版本 1.
        message = u"《%1》版本 %2 素材已上传到番茄网页"_s.arg(job->title).arg(job->version + 1);
        if (automaticSubmit)
            co_await advanceToAuthorization(jobID, cancel);
    } catch (const std::exception& e) {
        uploadFailed(jobID, e);
    }
    isWorking = false;
}

// The cases are tried in order and the first match decides: logout, materials already uploaded,
// cover cropping, browser interruption, then uncertain. The cropping case is recognised by the
// words 封面裁剪 in the error text, so the cover messages thrown by waitForScope and
// waitForCoverConfirmation must keep them.
void FanqieUploadManager::uploadFailed(const QString& jobID, const std::exception& error)
{
    const QString text = QString::fromUtf8(error.what());
    const std::optional<FanqieUploadJob> stored = findJob(jobID);
    const auto* failure = dynamic_cast<const ChromeUploadSession::Failure*>(&error);
    if (stored && stoppedByLogout()) {
        // The ended login stopped the upload; before the submission the song goes up again in a new page.
        const bool unsubmitted = stored->state == FanqieJobState::processing && !stored->submissionMarkedAt;
        // A processing job without submissionMarkedAt returns to waitingUpload. One in
        // awaitingWebSubmit, or with the mark set, keeps its state, because sending it again could
        // duplicate a submission.
        update(
            jobID, unsubmitted ? FanqieJobState::waitingUpload : stored->state, ReleaseSupport::stoppedByLogoutDetail);
        if (unsubmitted && changeJob(jobID, [](FanqieUploadJob& job) { job.automaticUploadPaused = true; }))
            persist();
        message = ReleaseSupport::stoppedByLogoutDetail;
        return;
    }
    if (stored && stored->state == FanqieJobState::awaitingWebSubmit)
        update(jobID, FanqieJobState::awaitingWebSubmit, u"素材已上传；自动进入授权未确认："_s + text);
    else if (text.contains(u"封面裁剪"_s))
        update(
            jobID, FanqieJobState::uploadInChrome, u"Chrome 封面裁剪失败，请核对当前账号的官网草稿，不要重复提交。"_s);
    else if (failure && failure->isInterrupted())
        update(jobID, FanqieJobState::retryPending, u"浏览器关闭或刷新中断了上传；可重新开始，本次将使用独立上传页"_s);
    else
        update(jobID, FanqieJobState::needsCheck, u"上传结果不确定，请核对网页草稿后继续："_s + text);
    message = u"上传表单处理失败："_s + text;
}

// Opens a new upload page and polls it. A path containing login ends the wait at once, and running
// out of checks throws as well; both mark the selected account as needing a login.
QCoro::Task<void> FanqieUploadManager::ensureUploadPage(CancelToken cancel)
{
    auto self = shared_from_this();
    const QUrl portal = m_env.fanqieURL(QString::fromLatin1(ChromeUploadSession::uploadPagePath));
    co_await chrome()->newUploadPage(portal);
    for (int check = 0; check < pageChecks; ++check) {
        // An answer that is not text becomes an empty path, which matches neither test, so the
        // loop simply checks again.
        const QString path = ReleaseSupport::pageText(co_await javaScript(pathExpression));
        if (path.contains(u"login"_s)) {
            chromeLoginRequiredAccounts.insert(selectedAccountID);
            throw UploadError(u"番茄登录已过期，请在专属 Chrome 重新登录；队列已保留"_s);
        }
        const bool ready = co_await javaScript(formReadyExpression) == QJsonValue(true);
        // The form's signs alone are not enough: the path must also equal the portal's, so another
        // page showing the same words is not accepted.
        if (ready && path == portal.path())
            co_return;
        co_await sleepFor(m_env.timing.uploadPageCheck, cancel);
    }
    chromeLoginRequiredAccounts.insert(selectedAccountID);
    throw UploadError(u"Chrome 番茄上传页未就绪，请检查登录状态"_s);
}

// Parameters are taken by value because the coroutine's frame must own them across its
// suspensions.
QCoro::Task<void> FanqieUploadManager::uploadMaterials(FanqieUploadJob job, bool fast, CancelToken cancel)
{
    auto self = shared_from_this();
    // The first pass asks for files only and yields the row that the attach calls and the final
    // inspection refer to.
    const qint64 row = co_await prepareForm(job, true);
    // Has to follow prepareForm, which runs the uploader script in the page.
    co_await javaScript(u"window.qvUploader.fastMode = "_s + (fast ? u"true"_s : u"false"_s));
    const QString cover = coverURL(job);
    const AudioCompatibility::ConversionOptions conversion {
        .ffmpeg = m_env.tools.ffmpeg,
        .lame = m_env.tools.lame,
        .deadline = m_env.timing.processDeadline,
        .grace = m_env.timing.processGrace,
    };
    const QString audio = co_await AudioCompatibility::prepare(job.audioPath, conversion);
    // Takes the suffix from the prepared file, not from job.audioPath, because conversion may have
    // produced another format.
    const QMap<QString, QString> names = ReleaseNaming::uploadNames(
        job.baseTitle.value_or(job.title), QFileInfo(audio).suffix(), QFileInfo(cover).fileName());

    // A skip cancels the batch's token and its jobs: a later step must not write its progress over that.
    const auto step = [this, &job, &cancel](const QString& detail) {
        cancel.throwIfCancelled();
        update(job.id, FanqieJobState::processing, detail);
    };
    QStringList folders;
    // Holds the error until the folders are dealt with, so cleanup is the same on success and
    // failure.
    std::exception_ptr failure;
    try {
        const QString audioFile = materialFolder(u"qv-audio-"_s, folders) + u"/"_s + names.value(audioKind);
        // Listed before the file is made, so a failure in a later step still leaves the folder on
        // the batch's list.
        if (fast)
            deferredUploadFolders.append(folders.last());
        linkOrCopy(audio, audioFile);
        step(u"正在上传歌曲音频"_s);
        co_await attachFile(audioFile, audioKind, row, names.value(audioKind), !fast, cancel);

        const QString lyricFile = materialFolder(u"qv-lyrics-"_s, folders) + u"/"_s + names.value(lyricKind);
        if (fast)
            deferredUploadFolders.append(folders.last());
        FileIO::writeAtomically(lyricFile, job.lyrics.toUtf8());
        step(u"正在上传歌词文件"_s);
        co_await attachFile(lyricFile, lyricKind, row, names.value(lyricKind), !fast, cancel);

        step(u"正在绑定词曲作者和歌手"_s);
        // The second pass binds the people and stores the proof of it; its row is not needed
        // again.
        co_await prepareForm(job, false);
        step(u"正在上传封面并等待官网确认"_s);
        co_await attachFile(cover, coverKind, row, std::nullopt, !fast, cancel);

        if (!fast) {
            // Any word but ready fails the upload, an empty answer included. Fast mode skips this
            // because its files may still be on their way.
            const QString result = ReleaseSupport::pageText(co_await javaScript(inspectCall(row, names, job.title)));
            if (result != u"ready"_s)
                throw UploadError(u"网页未确认音频、歌词和封面均完成上传："_s + ReleaseSupport::pageResultText(result));
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // Fast mode: the page may still read the files; the batch removes its folders later.
    if (!fast) {
        for (const QString& folder : std::as_const(folders))
            QDir(folder).removeRecursively();
    }
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<void> FanqieUploadManager::advanceToAuthorization(QString jobID, CancelToken cancel)
{
    auto self = shared_from_this();
    const QStringList submitted {jobID};
    // If this throws, the job is not moved to awaitingAuthorization below.
    co_await submitUploadForm(submitted, stagedJobs().size());
    update(jobID, FanqieJobState::awaitingAuthorization, u"番茄素材已提交；请在右侧网页完成授权及本人签署"_s);
    // Set before the preview step because the list is read again afterwards: if it has been
    // emptied by then, the release counts as finished and the message says so.
    authorizationJobIDs = QStringList {jobID};
    co_await prepareContractPreview(cancel);
    message = authorizationJobIDs.isEmpty() ? u"发行完成 · 官网合同已开始生成"_s
                                            : u"番茄已进入授权步骤；签署与最终审核状态须在官网确认。"_s;
}
