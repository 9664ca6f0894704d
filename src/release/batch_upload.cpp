/*
 * Takes the selected songs of an account through one release batch: preflight, upload song by song
 * into one page, authorisation, then a restart or the next batch. `startBatchUpload` claims the
 * start, `startBatchTask` picks the jobs and builds a `BatchRun`, and `runBatch` drives the page
 * and passes its outcome to `endBatchRun`. The flags `uploadStarting` and `isWorking` keep a
 * second start out, while `stopBatchRequested` and the cancel token let a pause or a skip reach
 * the running coroutine. Job changes are persisted as the batch moves on, and a failure is treated
 * differently before and after the authorisation step begins.
 */
#include "release/fanqie_upload_manager.h"

#include "platform/detach.h"
#include "release/automation/chrome_upload_session.h"
#include "release/release_support.h"

#include <QDir>
#include <QScopeGuard>
#include <QTimer>
#include <QUrl>
#include <QUuid>

#include <algorithm>

using namespace Qt::StringLiterals;

//! One batch, as its task holds it from its start to its end.
struct FanqieUploadManager::BatchRun
{
    QString batchID;
    QStringList jobIDs; //!< the batch jobs in visibleJobs order
    // Taken from the first selected job, else from the manager's setting; `runBatch` still uploads
    // the last song in stable mode.
    bool fast = false;
    // Key of `uploadRetryCounts`: jobs b and a give "a|b", so the same songs in another order
    // share one restart count.
    QString signature; //!< the ids sorted and joined with "|"
    // No value means no restriction by record, while an empty set would match no job.
    std::optional<QSet<QString>> recordIDs; //!< the selection, passed on to a restart or the next batch
    std::optional<QSet<QString>> selectedJobIDs;
    QStringList titles;
    // `closeEarlierPages` looks for the pages of these batches before a new one is filled.
    QStringList earlierBatchIDs; //!< of the jobs' runs before this one
};

namespace {

// The contract step's own state word: a skip leaves a contract in progress to the operator.
const QString contractPreviewState = u"合同预览"_s;
const QString skippedDetail = u"用户跳过本批；成品、草稿及提交凭据保留"_s;

//! `ids` without the members of `removed`, in their order.
QStringList without(const QStringList& ids, const QSet<QString>& removed)
{
    QStringList kept;
    for (const QString& id : ids) {
        if (!removed.contains(id))
            kept.append(id);
    }
    return kept;
}

const QString personalIdentity = u"personal"_s;
const QString companyIdentity = u"company"_s;
const QStringList signingIdentities {personalIdentity, u"soleproprietor"_s, companyIdentity};
// Matched as substrings of the error text, so rewording a message elsewhere can silently end or
// begin its retries.
const QStringList retryWords {u"超时"_s, u"120 秒"_s, u"官网仍在上传素材"_s, u"网络"_s, u"网页上传失败"_s,
    u"上传区域"_s, u"文件选择器"_s, u"封面裁剪超时"_s, u"封面裁剪异常"_s};
// No component writes this marker today; an error that carries it restarts the batch like a closed browser.
const QString transientMarker = u"QV_UPLOAD_TRANSIENT"_s;
const QString interruptedDetail
    = u"浏览器关闭或刷新中断了本批，尚未进入合同提交；点击重试会打开独立上传页，其他新批次不受影响"_s;
const QString pausedDetail = u"用户已暂停本批发行；点击重试可在独立页面重新开始，其他新批次不受影响"_s;

//! The user-facing text of a failure: a DevTools or release error's message, else what the error says.
QString errorText(const std::exception_ptr& error)
{
    // Rethrowing is the way to read the type behind an `exception_ptr`; the pointer must not be
    // null. `StudioError` comes first because its text is taken from `message()`, not from
    // `what()`.
    try {
        std::rethrow_exception(error);
    } catch (const StudioError& e) {
        return e.message();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return u"未知错误"_s;
    }
}

// True for a DevTools failure that reports a lost browser or page. Other exceptions, a
// cancellation included, count as ordinary failures.
bool isInterruption(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const ChromeUploadSession::Failure& failure) {
        return failure.isInterrupted();
    } catch (...) {
        return false;
    }
}

bool retryable(const QString& text)
{
    return std::any_of(retryWords.cbegin(), retryWords.cend(), [&text](const QString& word) { return text.contains(word); });
}

//! A job of the batch that its end may still change: neither released nor cancelled (a skip cancels for good).
bool stillOpen(const FanqieUploadJob& job)
{
    // Checked anew at each change, since a skip may have cancelled jobs while the batch was
    // suspended.
    return !job.isReleased() && job.state != FanqieJobState::cancelled;
}

} // namespace

// Leaves the cancel token alone, so the current song finishes. `runBatch` reads the flag before
// each song and once more after the last, so a pause during the last song still keeps the form
// from being submitted.
void FanqieUploadManager::pauseBatchUpload()
{
    stopBatchRequested = true;
    batchProgress = u"将在当前歌曲处理完后暂停"_s;
}

// Stops the running batch if it shares a record with this run, takes the run's jobs out of the
// pending contracts and cancels what is not released. One shared record is enough to stop the
// whole batch.
void FanqieUploadManager::skipArtistBatch(const DailyMusicRun& run)
{
    const QSet<QString> records(run.requestIDs.cbegin(), run.requestIDs.cend());
    if (records.intersects(activeBatchRecords)) {
        // Set before the cancel and the disconnect: the failure they cause is then neither retried
        // by `uploadBatchSong` nor answered with a restart.
        stopBatchRequested = true;
        // The token wakes the batch's waits; the disconnect fails the page command it waits for.
        if (batchOperation)
            batchOperation->cancel();
        chrome()->disconnect();
    }

    QSet<QString> runJobs;
    for (const FanqieUploadJob& job : jobs.get()) {
        if (records.contains(job.recordID))
            runJobs.insert(job.id);
    }
    authorizationJobIDs = without(authorizationJobIDs, runJobs);
    for (AccountContract& contract : accountContracts) {
        const QStringList kept = without(contract.ids, runJobs);
        // A contract that loses a job is no longer ready: of three ids with one removed, two are
        // kept, and 2 differs from 3. A contract without jobs of this run keeps its flag.
        contract.ready = contract.ready && kept.size() == contract.ids.size();
        contract.ids = kept;
    }
    if (authorizationJobIDs.isEmpty())
        contractReady = false;
    resumeRequestedRunIDs.remove(run.id);

    jobs.modify([&records](JobList& list) {
        list.updateWhere([&](const FanqieUploadJob& job) {
            return records.contains(job.recordID) && !job.isReleased();
        }, [](FanqieUploadJob& job) {
            // Also set on jobs left at authorisation, whose state stays because the site already
            // holds them; the others become cancelled, which `stillOpen` then protects from the
            // batch's own end.
            job.automaticUploadPaused = true;
            if (job.state != FanqieJobState::awaitingAuthorization && job.state != contractPreviewState)
                job.state = FanqieJobState::cancelled;
            job.detail = skippedDetail;
        });
    });
    persist();
    message = u"已跳过本批，其他任务继续排队"_s;
}

void FanqieUploadManager::startBatchUpload(std::optional<QSet<QString>> recordIDs, std::optional<QSet<QString>> jobIDs)
{
    if (isWorking || uploadStarting || autoProbeInFlight || checkingOfficialStatus)
        return;
    // Checked before the claim, so returning here leaves no flag to undo.
    if (hasUnresolvedDraft()) {
        message = u"存在待核对或待提交的网页草稿，请先处理，避免重复提交或混入本批次"_s;
        return;
    }
    // Preflight suspends before isWorking is set: the claim keeps a second start and other uploads out.
    uploadStarting = true;
    detachTask(startBatchTask(std::move(recordIDs), std::move(jobIDs)), u"批量上传"_s, m_log);
}

// Runs the preflight, selects the jobs that passed and hands them to `runBatch`. Both selections
// apply together when both are given.
QCoro::Task<void> FanqieUploadManager::startBatchTask(
    std::optional<QSet<QString>> recordIDs, std::optional<QSet<QString>> jobIDs)
{
    auto self = shared_from_this();
    bool claimed = true;
    // Frees the claim on the early returns and on an exception from the preflight; `claimed` tells
    // whether the claim is still this task's to free.
    const auto release = qScopeGuard([this, &claimed] {
        if (claimed)
            uploadStarting = false;
    });
    // The whole account's start leaves a refused version to the operator, as its button counts; a start that
    // names its records is the operator asking again.
    co_await preflightWaitingJobs(recordIDs, recordIDs || jobIDs);

    QList<FanqieUploadJob> selected;
    for (const FanqieUploadJob& job : visibleJobs()) {
        if (job.isReleased() || job.state != FanqieJobState::preflightPassed)
            continue;
        if (jobIDs && !jobIDs->contains(job.id))
            continue;
        // A start by records also ties the batch to the selected musician; a job without a
        // musician id is left out.
        if (recordIDs
            && (!recordIDs->contains(job.recordID) || !job.musicianID || job.musicianID != selectedMusicianID.get()))
            continue;
        selected.append(job);
    }
    if (selected.isEmpty()) {
        message = u"当前账号没有预检通过的歌曲，请查看每首歌的预检问题"_s;
        co_return;
    }
    QSet<QString> identities;
    QSet<QString> companies;
    for (const FanqieUploadJob& job : std::as_const(selected)) {
        identities.insert(job.signingIdentity.value_or(personalIdentity));
        companies.insert(job.signingCompany.value_or(QString()));
    }
    // Checked before anything is uploaded, because `prepareContractPreview` would refuse the same
    // mix only after the submission. The company counts for the company identity alone: two
    // personal jobs with different company texts may share a batch.
    if (identities.size() != 1 || !signingIdentities.contains(*identities.cbegin())
        || (*identities.cbegin() == companyIdentity && companies.size() != 1)) {
        message = u"本批签约身份或公司主体不一致，请分别发行。"_s;
        co_return;
    }

    BatchRun run;
    run.batchID = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    run.fast = selected.first().fastReleaseMode.value_or(fastReleaseMode.get());
    run.recordIDs = recordIDs;
    run.selectedJobIDs = jobIDs;
    QSet<QString> records;
    for (const FanqieUploadJob& job : std::as_const(selected)) {
        run.jobIDs.append(job.id);
        run.titles.append(job.title);
        // `job` is a copy, so it still holds the id of its previous run when `changeJob` stores
        // the new one below.
        if (job.uploadBatchID && !run.earlierBatchIDs.contains(*job.uploadBatchID))
            run.earlierBatchIDs.append(*job.uploadBatchID);
        records.insert(job.recordID);
        changeJob(job.id, [&run](FanqieUploadJob& stored) {
            stored.automaticUploadPaused = false;
            stored.uploadBatchID = run.batchID;
        });
    }
    persist();
    QStringList sorted = run.jobIDs;
    sorted.sort();
    run.signature = sorted.join(u'|');

    // The claim passes to `isWorking` without a wait in between, so no other start can slip in.
    // `claimed` must be false from here: this frame lives until `runBatch` ends, and the guard
    // would otherwise clear a claim that a newer start has made by then.
    claimed = false;
    uploadStarting = false;
    isWorking = true;
    batchRunning = true;
    stopBatchRequested = false;
    batchProgress = u"正在准备 0/%1"_s.arg(run.jobIDs.size());
    activeBatchRecords = records;
    const CancelToken cancel;
    // The copy through which `skipArtistBatch` cancels this batch.
    batchOperation = cancel;
    emit releaseStarted();
    co_await runBatch(std::move(run), cancel);
}

// Uploads the songs in order, then goes to authorisation, pauses or handles the failure, and in
// each case ends in `endBatchRun`, which lowers the working flags.
QCoro::Task<void> FanqieUploadManager::runBatch(BatchRun run, CancelToken cancel)
{
    auto self = shared_from_this();
    const qsizetype n = run.jobIDs.size();
    QStringList uploaded;
    std::optional<QString> current;
    std::exception_ptr failure;
    try {
        co_await closeEarlierPages(run);
        co_await ensureUploadPage(cancel);
        // `sessionStorage` belongs to one tab and survives a reload, so the page keeps the id of
        // the batch it was filled for.
        co_await javaScript(u"sessionStorage.setItem('qvReleaseBatchID', "_s + jsString(run.batchID) + u")"_s);
        for (qsizetype i = 0; i < n; ++i) {
            cancel.throwIfCancelled();
            if (stopBatchRequested)
                break;
            const QString id = run.jobIDs[i];
            const std::optional<FanqieUploadJob> job = findJob(id);
            if (!job)
                continue;
            batchProgress = u"正在上传 %1/%2：%3"_s.arg(i + 1).arg(n).arg(job->title);
            update(id, FanqieJobState::processing, u"正在上传音频、歌词与封面"_s);
            // Marks the song a failure belongs to; it is empty between songs, so a failure while
            // the page is being prepared is blamed on no song.
            current = id;
            // The last song goes in stable mode: the form is checked before the batch moves on.
            const bool fast = run.fast && i < n - 1;
            co_await uploadBatchSong(id, job->title, fast, cancel);
            cancel.throwIfCancelled(); // a skip during the song's last wait keeps its jobs cancelled
            update(id, FanqieJobState::awaitingWebSubmit,
                fast ? u"快速模式：素材已交给网页，后台上传继续；词曲与歌手 ID 已绑定"_s
                     : u"音频、歌词与封面已由番茄网页确认；词曲本人署名、歌手 ID 绑定已回读核验"_s);
            uploaded.append(id);
            current.reset();
        }
    } catch (...) {
        // Kept for after the block, since a coroutine cannot `co_await` inside a catch handler.
        failure = std::current_exception();
    }

    bool restart = false;
    if (failure) {
        restart = handleBatchFailure(run, uploaded, current, failure, true);
    } else if (stopBatchRequested) {
        // A stop without a failure comes before the count check, so even a fully uploaded batch is
        // not submitted after a pause.
        pauseBatch(run, uploaded);
    } else if (uploaded.size() == n) {
        batchProgress = u"%1 首素材上传完成，正在进入授权步骤"_s.arg(n);
        try {
            co_await advanceBatchToAuthorization(uploaded, cancel);
            batchProgress = authorizationJobIDs.isEmpty() ? u"%1 首发行完成 · 官网合同已开始生成"_s.arg(n)
                                                          : u"%1 首已进入授权步骤"_s.arg(n);
        } catch (...) {
            failure = std::current_exception();
        }
        // From here the site may hold the songs, so `false` rules out a restart that would upload
        // them again.
        if (failure)
            handleBatchFailure(run, uploaded, std::nullopt, failure, false);
    }
    co_await endBatchRun(std::move(run), restart, cancel);
}

QCoro::Task<void> FanqieUploadManager::closeEarlierPages(BatchRun run)
{
    auto self = shared_from_this();
    // These songs go up again in a page of their own: a form left by an earlier run is never submitted, and the
    // batch's end leaves no page of it open.
    for (const QString& batchID : std::as_const(run.earlierBatchIDs)) {
        try {
            // Closes a page only when exactly one matches; with none or several, nothing is
            // closed.
            if (co_await chrome()->selectBatchPage(run.titles, batchID) == 1)
                co_await chrome()->closeCurrentUploadPage();
        } catch (const ChromeUploadSession::Failure& e) {
            // A lost browser must reach `runBatch`, which can restart the batch; other failures
            // are logged and the upload goes on.
            if (e.isInterrupted())
                throw;
            log(u"中断的上传页未能关闭："_s + e.message());
        }
    }
}

// Tries a song up to three times, waiting one retry unit after the first failure and two after the
// second; the third failure is passed on.
QCoro::Task<void> FanqieUploadManager::uploadBatchSong(QString jobID, QString title, bool fast, CancelToken cancel)
{
    auto self = shared_from_this();
    for (int attempt = 0;;) {
        std::exception_ptr failure;
        try {
            // Read again on each attempt, because the job may have been changed or deleted during
            // the wait.
            const std::optional<FanqieUploadJob> job = findJob(jobID);
            if (!job)
                throw UploadError(u"任务已被删除"_s);
            co_await uploadMaterials(*job, fast, cancel);
            co_return;
        } catch (...) {
            failure = std::current_exception();
        }
        ++attempt;
        // A lost browser is not retried here, as the songs already in the page need the whole
        // batch again. A requested stop also ends the retries.
        if (isInterruption(failure) || !retryable(errorText(failure)) || attempt > 2 || stopBatchRequested)
            std::rethrow_exception(failure);
        batchProgress = u"网络或上传等待超时，正在重试 %1/2：%2"_s.arg(attempt).arg(title);
        co_await sleepFor(m_env.timing.batchRetryUnit * attempt, cancel);
    }
}

// Records the failure on the jobs and returns whether the batch should start again.
// `beforeAuthorization` is true while only materials were being uploaded; only then are jobs
// paused for a retry or a restart considered.
bool FanqieUploadManager::handleBatchFailure(const BatchRun& run, const QStringList& uploaded,
    const std::optional<QString>& current, std::exception_ptr error, bool beforeAuthorization)
{
    // A logout comes first: the error is then merely its consequence and must not mark songs as
    // failed or use up a restart.
    if (stoppedByLogout()) {
        keepStoppedBatch(run, beforeAuthorization);
        return false;
    }
    const QString text = errorText(error);
    const bool interrupted = beforeAuthorization && isInterruption(error);
    bool restart = false;
    if (beforeAuthorization) {
        for (const QString& id : run.jobIDs) {
            changeJob(id, [](FanqieUploadJob& job) {
                if (stillOpen(job))
                    job.automaticUploadPaused = true;
            });
        }
        if ((interrupted || text.contains(transientMarker)) && !stopBatchRequested) {
            const qint64 made = uploadRetryCounts.value(run.signature, 0);
            // Counts 0 and 1 allow a restart and become 1 and 2; at 2 the batch stays stopped.
            if (made < 2) {
                uploadRetryCounts.insert(run.signature, made + 1);
                restart = true;
            }
        }
        if (interrupted) {
            // The songs already uploaded are included, since their form went away with the page.
            for (const QString& id : run.jobIDs) {
                changeJob(id, [](FanqieUploadJob& job) {
                    if (!stillOpen(job))
                        return;
                    job.state = FanqieJobState::retryPending;
                    job.detail = interruptedDetail;
                });
            }
        } else if (current) {
            const bool crop = text.contains(u"封面裁剪"_s);
            changeJob(*current, [&crop, &text](FanqieUploadJob& job) {
                if (job.state == FanqieJobState::cancelled)
                    return;
                job.state = crop ? FanqieJobState::uploadInChrome : FanqieJobState::needsCheck;
                // Builds on the old detail, which names the step: "正在上传音频、歌词与封面" becomes
                // "正在上传音频、歌词与封面失败；…". A failed cover crop instead leaves the song in the page for
                // the operator.
                job.detail = crop ? u"封面确认失败："_s + text
                                  : job.detail + u"失败；本批已暂停，请核对网页草稿后继续："_s + text;
            });
        }
    }
    // After an interruption these songs simply go up again; otherwise they sit in a draft that the
    // operator has to check, so they are marked failed.
    if (!interrupted) {
        const QDateTime now = QDateTime::currentDateTimeUtc();
        for (const QString& id : uploaded) {
            changeJob(id, [&text, &now](FanqieUploadJob& job) {
                if (!stillOpen(job))
                    return;
                job.releaseMark = ReleaseMark::failed;
                job.releaseMarkedAt = now;
                job.detail = u"发行步骤未完成，请核对官网草稿后继续："_s + text;
            });
        }
    }
    persist();
    batchProgress = u"已上传 %1/%2 首，遇到问题"_s.arg(uploaded.size()).arg(run.jobIDs.size());
    // A stop the batch does not restart by itself says which press goes on with it.
    const bool stopped = !restart && std::any_of(run.jobIDs.cbegin(), run.jobIDs.cend(), [this](const QString& id) {
        const std::optional<FanqieUploadJob> job = findJob(id);
        return job && stoppedBySiteFailure(*job);
    });
    message = u"批量上传停在当前歌曲："_s + text
        + (stopped ? u"；"_s + ReleaseSupport::continueAfterFailureText : QString());
    return restart;
}

// Songs already uploaded return to `retryPending` too, because a retry fills a new page with the
// whole batch.
void FanqieUploadManager::pauseBatch(const BatchRun& run, const QStringList& uploaded)
{
    for (const QString& id : run.jobIDs) {
        changeJob(id, [](FanqieUploadJob& job) {
            if (!stillOpen(job))
                return;
            job.automaticUploadPaused = true;
            job.state = FanqieJobState::retryPending;
            job.detail = pausedDetail;
        });
    }
    persist();
    batchProgress = u"已暂停，%1/%2 首素材上传完成"_s.arg(uploaded.size()).arg(run.jobIDs.size());
    message = u"批量上传已暂停；当前页面中的草稿请保留并核对。"_s;
}

// Gives each open job the logout text, but sends it back to waiting only while nothing marks it as
// submitted.
void FanqieUploadManager::keepStoppedBatch(const BatchRun& run, bool beforeAuthorization)
{
    for (const QString& id : run.jobIDs) {
        changeJob(id, [beforeAuthorization](FanqieUploadJob& job) {
            if (!stillOpen(job))
                return;
            // Nothing reached the site: the whole batch goes up again in a new page. After the submission the state
            // stays: the continuation reads the site before anything else.
            if (beforeAuthorization && !job.submissionMarkedAt && !job.siteAccepted()) {
                job.state = FanqieJobState::waitingUpload;
                job.automaticUploadPaused = true;
            }
            job.detail = ReleaseSupport::stoppedByLogoutDetail;
        });
    }
    persist();
    batchProgress = ReleaseSupport::stoppedByLogoutDetail;
    message = ReleaseSupport::stoppedByLogoutDetail;
}

// Lowers the working flags, then restarts an interrupted batch or, once this one is fully
// released, starts the next one under the same selection.
QCoro::Task<void> FanqieUploadManager::endBatchRun(BatchRun run, bool restart, CancelToken cancel)
{
    auto self = shared_from_this();
    // A job deleted meanwhile counts as not released, which keeps the folders and starts no
    // further batch.
    const bool allReleased = std::all_of(run.jobIDs.cbegin(), run.jobIDs.cend(), [this](const QString& id) {
        const std::optional<FanqieUploadJob> job = findJob(id);
        return job && job->isReleased();
    });
    if (allReleased) {
        for (const QString& folder : std::as_const(deferredUploadFolders)) {
            const QUrl url(folder);
            const QString path = url.isLocalFile() ? url.toLocalFile() : folder;
            if (!QDir(path).removeRecursively())
                log(u"临时上传文件夹未能删除：%1"_s.arg(path));
        }
        deferredUploadFolders.clear();
    }
    // Lowered before the waits below: `startBatchUpload` returns at once while `isWorking` is set,
    // so a restart would otherwise be dropped.
    batchRunning = false;
    isWorking = false;
    activeBatchRecords.clear();

    const std::weak_ptr<FanqieUploadManager> weak = weak_from_this();
    const auto startAgain = [this, weak, &run] {
        // One turn later: this task ends first, and the new start runs every gate again.
        QTimer::singleShot(0, this, [weak, recordIDs = run.recordIDs, jobIDs = run.selectedJobIDs] {
            if (const auto manager = weak.lock())
                manager->startBatchUpload(recordIDs, jobIDs);
        });
    };
    if (restart && !stopBatchRequested) {
        // Undoes the pause and the `retryPending` state set by `handleBatchFailure`, and is
        // persisted before the wait so that the jobs are still queued if the program ends during
        // it.
        for (const QString& id : std::as_const(run.jobIDs)) {
            changeJob(id, [](FanqieUploadJob& job) {
                if (!stillOpen(job))
                    return;
                job.state = FanqieJobState::waitingUpload;
                job.automaticUploadPaused = false;
            });
        }
        persist();
        try {
            co_await chrome()->closeCurrentUploadPage();
        } catch (const std::exception& e) {
            log(u"中断的上传页未能关闭："_s + QString::fromUtf8(e.what()));
        }
        try {
            co_await sleepFor(m_env.timing.batchRestartWait, cancel);
        } catch (const CancelledError&) {
            // A cancellation only shortens the wait; the stop flag decides.
        }
        // Read again, because a pause may have been pressed while the page closed or the wait ran.
        if (!stopBatchRequested)
            startAgain();
        co_return;
    }
    if (stopBatchRequested || !allReleased)
        co_return;
    for (const FanqieUploadJob& job : visibleJobs()) {
        if (run.selectedJobIDs && !run.selectedJobIDs->contains(job.id))
            continue;
        if (run.recordIDs && !run.recordIDs->contains(job.recordID))
            continue;
        // The button's rule: a version preflight refused waits for the operator, else the next start would
        // only refuse it again in place of this batch's end.
        if (batchCandidate(job, false)) {
            startAgain();
            co_return;
        }
    }
}
