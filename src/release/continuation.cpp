#include "release/fanqie_upload_manager.h"

#include "platform/detach.h"
#include "records/daily_task_policy.h"
#include "release/automation/chrome_upload_session.h"
#include "release/automation/page_scripts.h"
#include "release/release_receipt_store.h"
#include "release/release_support.h"

#include <QJsonArray>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

const QString busyText = u"另一个发行任务正在执行，本批保留；完成后可继续执行"_s;
const QString signingMismatch = u"已有授权草稿的签约设置与任务不一致，请先核对或撤回官网草稿，再按当前设置重新发行。"_s;
const QString wholeBatchAgain = u"用户继续执行：整个未提交批次在新页面重新上传"_s;
const QString checkingPage = u"正在核对中断的发行页面"_s;
const QString noUniquePage = u"未找到唯一的本批页面，请核对官网作品记录，避免重复发行"_s;
const QString contractMismatch = u"官网合同与本批歌曲不一致，已保留现场"_s;
const QString batchGenerating = u"已恢复：本批官网合同已开始生成"_s;
const QString contractGenerating = u"已恢复：官网合同已开始生成"_s;
const QString generationSynced = u"本批已完成，已同步官网合同生成状态"_s;
const QString noMaterialsDraft = u"未找到可确认的本批素材草稿，请核对官网作品记录；保留已提交状态，避免重复发行"_s;
const QString materialsRestored = u"已确认本批停在素材页，已恢复发行队列"_s;
const QString notOnSite = u"官网作品列表未找到本批歌曲，整个批次将在新页面重新上传"_s;
const QString heldOnSite = u"官网作品列表显示本批已在授权步骤，已恢复为等待授权；请在官网完成授权与签署"_s;
const QString awaitingOnSite = u"待授权"_s; // the works list's word for "等待授权"
const QString signatureUnanswered = u"已点击确认签署，官网未显示合同生成中"_s;
const QString signedOnSite = u"官网作品列表显示本批已签署，已记录官网状态，不再重复提交或签署"_s;
const QString signingOnSite = u"官网作品列表显示本批在授权步骤，正在从作品页继续授权与签署"_s;
const QString acceptedNotListed = u"官网已接收本批提交，作品列表暂未显示本批；为避免重复提交，未再次上传或提交；"
                                  "请稍后点击“继续执行”再次核对官网"_s;

const QString contractStateScript = u"window.qvUploader.contractSubmissionState()"_s;
const QString batchMarkerScript = u"sessionStorage.getItem('qvReleaseBatchID')"_s;
const QString songNamesScript
    = u"[...document.querySelectorAll('.auth-right-item .song-name')].map(e=>e.textContent.trim())"_s;
const QString titleInputsScript = u"[...document.querySelectorAll('input[placeholder*=\"作品名称\"]')].map(e=>e.value)"_s;
const QString pagePathScript = u"location.pathname"_s;
const QString materialsStepScript
    = u"document.body.innerText.includes('点击添加歌曲') && !document.body.innerText.includes('确认签约协议')"_s;

//! States of a job whose songs never reached the site's authorisation step.
const QSet<QString>& unsubmittedStates()
{
    static const QSet<QString> states {FanqieJobState::waitingUpload, FanqieJobState::retryPending,
        FanqieJobState::preflightPassed, FanqieJobState::needsCheck, FanqieJobState::awaitingWebSubmit,
        FanqieJobState::uploadInChrome};
    return states;
}

QString textOf(const std::optional<QJsonValue>& value)
{
    return value && value->isString() ? value->toString() : QString();
}

//! A list of texts; anything else is the empty list.
QStringList textsOf(const std::optional<QJsonValue>& value)
{
    if (!value || !value->isArray())
        return {};
    QStringList texts;
    for (const QJsonValue& item : value->toArray()) {
        if (!item.isString())
            return {};
        texts.append(item.toString());
    }
    return texts;
}

QStringList sorted(QStringList texts)
{
    std::sort(texts.begin(), texts.end());
    return texts;
}

bool anyMarked(const QList<FanqieUploadJob>& jobs)
{
    return std::any_of(
        jobs.cbegin(), jobs.cend(), [](const FanqieUploadJob& job) { return job.submissionMarkedAt.has_value(); });
}

} // namespace

void FanqieUploadManager::continueArtistRun(const DailyMusicRun& run, const QList<DailyMusicPlan>& plans,
    const RecordList& records, const QString& sourceFolder)
{
    resumeRequestedRunIDs.insert(run.id);
    // A batch in its preflight holds uploadStarting before isWorking: it is busy too. So is the automatic
    // queue's probe: the account cannot be switched under it, and the run would go on under the wrong one.
    if (isWorking || uploadStarting || autoProbeInFlight || checkingOfficialStatus) {
        message = busyText;
        return;
    }
    const auto plan = std::find_if(
        plans.cbegin(), plans.cend(), [&run](const DailyMusicPlan& candidate) { return candidate.id == run.planID; });
    if (plan == plans.cend())
        return;
    reconcileDaily(records, plans, sourceFolder);

    const QSet<QString> requestIDs(run.requestIDs.cbegin(), run.requestIDs.cend());
    if (!DailyTaskPolicy::readyToUpload(requestIDs, recordsOfRun(run, records)) || !plan->autoUpload) {
        message = artistRunBlocker(run, records, plan->autoUpload);
        return;
    }
    QList<FanqieUploadJob> open;
    for (const qsizetype at : m_jobIndex.ofRecords(jobs, requestIDs)) {
        if (!jobs->at(at).isReleased())
            open.append(jobs->at(at));
    }
    if (open.isEmpty()) {
        message = artistRunBlocker(run, records, true);
        return;
    }
    if (plan->signingIdentity) {
        const QString company = plan->signingCompany.value_or(QString());
        const bool differs = std::any_of(open.cbegin(), open.cend(), [&plan, &company](const FanqieUploadJob& job) {
            return job.signingIdentity.value_or(u"personal"_s) != *plan->signingIdentity
                || (*plan->signingIdentity == u"company"_s && job.signingCompany.value_or(QString()) != company);
        });
        // A draft on the site was made with other settings: it is checked or withdrawn there first.
        if (differs) {
            message = signingMismatch;
            return;
        }
    }
    selectAccount(open.first().accountID.value_or(plan->accountID));
    selectMusician(open.first().musicianID.value_or(plan->musicianID));

    if (noneSubmitted(open)) {
        resumeRequestedRunIDs.remove(run.id);
        uploadWholeBatchAgain(requestIDs, std::nullopt);
        return;
    }
    // A batch whose form may have reached the site is asked for there before anything is uploaded again.
    if (mayHaveReachedSite(open)) {
        // The run stays requested: the next pass decides afresh from what the check leaves.
        startLiveCheck(std::move(open), requestIDs);
        return;
    }
    jobs.modify([&requestIDs](JobList& list) {
        list.updateWhere([&](const FanqieUploadJob& job) {
            return requestIDs.contains(job.recordID) && !job.isReleased();
        }, [](FanqieUploadJob& job) {
            job.automaticUploadPaused = false;
            // The operator asks again: a version preflight refused is checked afresh.
            if (job.refusedAtPreflight())
                job.state = FanqieJobState::waitingUpload;
        });
    });
    persist();
    resumeRequestedRunIDs.remove(run.id);
    processDailyUploads({run.planID}, plans, {run}, records);
}

bool FanqieUploadManager::stoppedBySiteFailure(const FanqieUploadJob& job)
{
    if (!job.uploadBatchID || job.isReleased() || job.state == FanqieJobState::cancelled)
        return false;
    // Of a batch: a draft left in the page by a failed step, or a song whose upload the site refused.
    return (job.releaseMark == ReleaseMark::failed && !uploadableStates().contains(job.state))
        || job.state == FanqieJobState::needsCheck || job.state == FanqieJobState::uploadInChrome;
}

QList<FanqieUploadJob> FanqieUploadManager::stoppedJobs() const
{
    const QList<FanqieUploadJob> visible = visibleJobs();
    // The songs a failure left paused behind it in its batch stopped with it.
    QSet<QString> failedBatches;
    for (const FanqieUploadJob& job : visible) {
        if (stoppedBySiteFailure(job))
            failedBatches.insert(*job.uploadBatchID);
    }
    QList<FanqieUploadJob> stopped;
    for (const FanqieUploadJob& job : visible) {
        if (job.isReleased() || job.state == FanqieJobState::cancelled)
            continue;
        const bool pausedBehind
            = job.uploadBatchID && failedBatches.contains(*job.uploadBatchID) && job.automaticUploadPaused == true;
        if (job.detail == ReleaseSupport::stoppedByLogoutDetail || stoppedBySiteFailure(job) || pausedBehind)
            stopped.append(job);
    }
    return stopped;
}

void FanqieUploadManager::continueStoppedReleases(std::optional<QSet<QString>> jobIDs)
{
    if (isWorking || uploadStarting || autoProbeInFlight || checkingOfficialStatus) {
        message = busyText;
        return;
    }
    QList<FanqieUploadJob> open = stoppedJobs();
    if (jobIDs)
        open.removeIf([&jobIDs](const FanqieUploadJob& job) { return !jobIDs->contains(job.id); });
    if (open.isEmpty())
        return;
    if (!noneSubmitted(open)) {
        // The site is read for one batch's page at a time: the batch of the first job that may be there.
        const auto there = std::find_if(
            open.cbegin(), open.cend(), [](const FanqieUploadJob& job) { return !noneSubmitted({job}); });
        const std::optional<QString> batchID = there->uploadBatchID;
        open.removeIf([&batchID](const FanqieUploadJob& job) { return job.uploadBatchID != batchID; });
    }
    QSet<QString> recordIDs;
    QSet<QString> ids;
    for (const FanqieUploadJob& job : std::as_const(open)) {
        recordIDs.insert(job.recordID);
        ids.insert(job.id);
    }
    // A start by records takes the current musician's versions only: the stopped release's musician.
    if (open.first().musicianID && *open.first().musicianID != selectedMusicianID.get())
        selectMusician(*open.first().musicianID);
    if (noneSubmitted(open)) {
        uploadWholeBatchAgain(recordIDs, ids);
        return;
    }
    if (mayHaveReachedSite(open)) {
        startLiveCheck(std::move(open), std::move(recordIDs), true);
        return;
    }
    for (const QString& id : std::as_const(ids))
        changeJob(id, [](FanqieUploadJob& job) { job.automaticUploadPaused = false; });
    persist();
    startBatchUpload(recordIDs, ids);
}

bool FanqieUploadManager::noneSubmitted(const QList<FanqieUploadJob>& open)
{
    return std::all_of(open.cbegin(), open.cend(), [](const FanqieUploadJob& job) {
        return !job.officialWorkID && !job.submittedAt && !job.submissionMarkedAt && !job.submissionAcceptedAt
            && unsubmittedStates().contains(job.state);
    });
}

bool FanqieUploadManager::mayHaveReachedSite(const QList<FanqieUploadJob>& open)
{
    return std::any_of(open.cbegin(), open.cend(), [](const FanqieUploadJob& job) {
        return !uploadableStates().contains(job.state) || job.submissionMarkedAt || job.submissionAcceptedAt;
    });
}

void FanqieUploadManager::uploadWholeBatchAgain(const QSet<QString>& recordIDs, std::optional<QSet<QString>> jobIDs)
{
    jobs.modify([&recordIDs, &jobIDs](JobList& list) {
        const auto ofBatch = [&recordIDs, &jobIDs](const FanqieUploadJob& job) {
            return recordIDs.contains(job.recordID) && (!jobIDs || jobIDs->contains(job.id)) && !job.isReleased();
        };
        list.updateWhere(ofBatch, [](FanqieUploadJob& job) {
            job.state = FanqieJobState::waitingUpload;
            job.automaticUploadPaused = false;
            job.releaseMark.reset();
            job.detail = wholeBatchAgain;
        });
    });
    authorizationJobIDs.clear();
    contractReady = false;
    persist();
    startBatchUpload(recordIDs, std::move(jobIDs));
}

void FanqieUploadManager::startLiveCheck(QList<FanqieUploadJob> openJobs, QSet<QString> requestIDs, bool thenUpload)
{
    // Claimed in the caller's synchronous turn: a second continuation meanwhile stops at its busy test.
    message = checkingPage;
    isWorking = true;
    detachTask(liveCheck(std::move(openJobs), std::move(requestIDs), thenUpload), checkingPage, m_log);
}

QCoro::Task<void> FanqieUploadManager::liveCheck(
    QList<FanqieUploadJob> openJobs, QSet<QString> requestIDs, bool thenUpload)
{
    auto self = shared_from_this();
    QStringList ids;
    for (const FanqieUploadJob& job : std::as_const(openJobs))
        ids.append(job.id);
    bool asked = false;
    try {
        m_workToken.throwIfCancelled();
        co_await inspectInterruptedPage(std::move(openJobs), requestIDs);
        asked = true;
    } catch (const std::exception& e) {
        message = QString::fromUtf8(e.what());
        holdMarkedJobs(ids); // the site was not asked to the end
    }
    isWorking = false;
    if (!thenUpload || !asked)
        co_return;
    // What the site showed never submitted goes up again now, in a new page.
    QSet<QString> again;
    for (const QString& id : std::as_const(ids)) {
        const std::optional<FanqieUploadJob> job = findJob(id);
        if (job && batchCandidate(*job, true) && !job->submissionMarkedAt && !job->siteAccepted())
            again.insert(id);
    }
    if (again.isEmpty())
        co_return;
    authorizationJobIDs.removeIf([&again](const QString& id) { return again.contains(id); });
    if (authorizationJobIDs.isEmpty())
        contractReady = false;
    for (const QString& id : std::as_const(again))
        changeJob(id, [](FanqieUploadJob& job) { job.automaticUploadPaused = false; });
    persist();
    startBatchUpload(requestIDs, again);
}

QCoro::Task<void> FanqieUploadManager::inspectInterruptedPage(QList<FanqieUploadJob> openJobs, QSet<QString> requestIDs)
{
    auto self = shared_from_this();
    QStringList titles;
    QStringList ids;
    QSet<QString> batchIDs;
    bool mayStandAtMaterials = true;
    const bool marked = anyMarked(openJobs);
    for (const FanqieUploadJob& job : std::as_const(openJobs)) {
        titles.append(job.title);
        ids.append(job.id);
        if (job.uploadBatchID)
            batchIDs.insert(*job.uploadBatchID);
        if (job.siteAccepted())
            mayStandAtMaterials = false;
    }
    const std::optional<QString> batchID
        = batchIDs.size() == 1 && !openJobs.isEmpty() ? openJobs.first().uploadBatchID : std::nullopt;

    const qsizetype pages = co_await chrome()->selectBatchPage(titles, batchID);
    // No page of the batch (closed, or gone with its browser): the site's works list tells what it holds.
    if (pages == 0) {
        co_await checkWorksList(openJobs);
        co_await chrome()->closeIfIdle(); // a browser started only to read the list ends with it
        co_return;
    }
    if (pages != 1) {
        message = noUniquePage;
        holdMarkedJobs(ids);
        co_return;
    }
    co_await javaScript(PageScripts::text(u"uploader.js"_s));
    const QString contractState = textOf(co_await javaScript(contractStateScript));
    const std::optional<QJsonValue> markerValue = co_await javaScript(batchMarkerScript);
    if (!contractState.isEmpty() && markerValue && markerValue->isString()
        && batchIDs == QSet<QString> {markerValue->toString()}) {
        co_await recordGeneratedContract(ids, batchGenerating);
        co_return;
    }

    const QStringList songNames = textsOf(co_await javaScript(songNamesScript));
    if (!songNames.isEmpty()) {
        if (sorted(songNames) != sorted(titles)) {
            message = contractMismatch;
            holdMarkedJobs(ids);
            co_return;
        }
        // The site shows the batch at its authorisation step: a job not recorded there yet is bound to it now.
        for (const QString& id : std::as_const(ids)) {
            const std::optional<FanqieUploadJob> job = findJob(id);
            if (job && job->state != FanqieJobState::awaitingAuthorization)
                update(id, FanqieJobState::awaitingAuthorization, ReleaseSupport::batchSubmittedDetail);
            else if (job && job->submissionMarkedAt
                && changeJob(id, [](FanqieUploadJob& j) { j.submissionMarkedAt.reset(); }))
                persist();
        }
        co_await recordSubmissionAccepted(ids);
        authorizationJobIDs = ids;
        if (!textOf(co_await javaScript(contractStateScript)).isEmpty()) {
            co_await recordGeneratedContract(ids, contractGenerating);
            co_return;
        }
        if (signatureSent(ids)) {
            co_await readPressedSignature(ids);
            co_return;
        }
        co_await prepareContractPreview(m_workToken); // its own sentences stand
        co_return;
    }

    if (marked) {
        // A form still shown says nothing of a submission the site may have taken meanwhile: its list does.
        co_await checkWorksList(openJobs);
        co_return;
    }
    const QStringList inputs = textsOf(co_await javaScript(titleInputsScript));
    const QString path = textOf(co_await javaScript(pagePathScript));
    const bool titlesOfBatch = std::all_of(inputs.cbegin(), inputs.cend(), [&titles](const QString& value) {
        return value.trimmed().isEmpty() || titles.contains(value); // kept untrimmed: a stray space is not ours
    });
    const bool atMaterials = mayStandAtMaterials && path == QLatin1String(ChromeUploadSession::uploadPagePath)
        && !inputs.isEmpty() && titlesOfBatch && co_await javaScript(materialsStepScript) == QJsonValue(true);
    if (!atMaterials) {
        message = noMaterialsDraft;
        co_return;
    }
    jobs.modify([&requestIDs](JobList& list) {
        const auto ofBatch = [&requestIDs](const FanqieUploadJob& job) {
            return requestIDs.contains(job.recordID) && !job.isReleased() && !job.siteAccepted();
        };
        list.updateWhere(ofBatch, [](FanqieUploadJob& job) {
            job.state = FanqieJobState::waitingUpload;
            job.automaticUploadPaused = false;
        });
    });
    persist();
    message = materialsRestored;
}

QCoro::Task<bool> FanqieUploadManager::readPressedSignature(QStringList ids)
{
    auto self = shared_from_this();
    const QString accountID = selectedAccountID;
    QList<FanqieUploadJob> release;
    for (const QString& id : std::as_const(ids)) {
        if (const std::optional<FanqieUploadJob> job = findJob(id))
            release.append(*job);
    }
    const QStringList titles = titlesOf(release);
    // "确认签署" was pressed and its answer never seen: the works list beside the page tells what the site did with
    // it. The button is never pressed again.
    const std::optional<QMap<QString, QList<QJsonObject>>> found = co_await searchWorksList(release);
    const auto shownAs
        = [&found](const QString& title) { return found ? worksListState(found->value(title)) : std::nullopt; };
    const bool signedAll
        = found && !titles.isEmpty() && std::all_of(titles.cbegin(), titles.cend(), [&](const QString& title) {
              const std::optional<QString> state = shownAs(title);
              return state && !state->isEmpty() && *state != awaitingOnSite;
          });
    if (signedAll) {
        QStringList released;
        const QMap<QString, QString> taken = takeWorksList(ids, accountID, *found);
        for (auto it = taken.cbegin(); it != taken.cend(); ++it) {
            if (const std::optional<FanqieUploadJob> job = findJob(it.key()); job && job->isReleased())
                released.append(it.key());
        }
        if (!released.isEmpty())
            co_await persistConfirmedSubmission(released);
        authorizationJobIDs.clear();
        contractReady = false;
        co_await chrome()->closeNewElectronicSignPages();
        co_await chrome()->closeCurrentUploadPage();
        message = signedOnSite;
        co_return true;
    }
    // The page may still wait for the site's answer: it is read as it comes.
    if (co_await awaitContractGenerating(m_workToken)) {
        co_await recordGeneratedContract(ids, contractGenerating);
        co_return true;
    }
    // The rows keep their words: a stopped release keeps its "继续执行", which reads the site again.
    authorizationJobIDs.clear();
    const bool waitingAll = found && !titles.isEmpty()
        && std::all_of(
            titles.cbegin(), titles.cend(), [&](const QString& title) { return shownAs(title) == awaitingOnSite; });
    message = pressedSignatureText(titles, found, waitingAll);
    co_return false;
}

QString FanqieUploadManager::pressedSignatureText(
    const QStringList& titles, const std::optional<QMap<QString, QList<QJsonObject>>>& found, bool waiting)
{
    const QString shown
        = found ? u"官网作品记录："_s + worksFoundText(titles, *found) : u"官网作品记录未能核对："_s + worksReadingNote;
    return signatureUnanswered + u"；"_s + shown
        + (waiting ? u"；请在官网核对签署状态，禁止重复签署"_s
                   : u"；无法确认本批是否已签署，请在官网核对签署状态，禁止重复签署"_s);
}

bool FanqieUploadManager::signatureSent(const QStringList& ids) const
{
    return std::any_of(ids.cbegin(), ids.cend(),
        [this](const QString& id) { return submissionReceipts.value(id) == ReleaseReceiptStore::pending; });
}

void FanqieUploadManager::holdMarkedJobs(const QStringList& ids)
{
    bool held = false;
    for (const QString& id : ids) {
        held = changeJob(id, [](FanqieUploadJob& job) {
            if (job.submissionMarkedAt && !job.isReleased())
                job.automaticUploadPaused = true;
        }) || held;
    }
    if (held)
        persist();
}

QCoro::Task<void> FanqieUploadManager::checkWorksList(QList<FanqieUploadJob> openJobs)
{
    auto self = shared_from_this();
    QStringList ids;
    QStringList titles;
    for (const FanqieUploadJob& job : std::as_const(openJobs)) {
        ids.append(job.id);
        if (!titles.contains(job.title))
            titles.append(job.title);
    }
    const QString accountID = selectedAccountID;
    // A submission made just before the stop may not be listed yet: the list is read again after a while from the
    // last one.
    std::optional<QDateTime> sentAt;
    bool accepted = false;
    for (const FanqieUploadJob& job : std::as_const(openJobs)) {
        const std::optional<QDateTime> last = job.lastSubmissionAt();
        if (last && (!sentAt || *sentAt < *last))
            sentAt = last;
        accepted = accepted || job.siteAccepted();
    }
    const std::optional<QMap<QString, QList<QJsonObject>>> found = co_await searchWorksList(openJobs, sentAt);
    const bool searched = found && std::all_of(titles.cbegin(), titles.cend(), [&found](const QString& title) {
        return found->contains(title);
    });
    const bool noneListed = searched
        && std::all_of(found->cbegin(), found->cend(), [](const QList<QJsonObject>& rows) { return rows.isEmpty(); });
    // The site took the batch: whatever its list shows or not yet, nothing is uploaded or submitted again.
    if (accepted && noneListed) {
        message = acceptedNotListed;
        log(message);
        holdMarkedJobs(ids);
        co_return;
    }
    if (noneListed) {
        log(u"官网作品列表逐一搜索本批 %1 首均未找到，本批重新上传：%2"_s.arg(titles.size()).arg(titles.join(u"、"_s)));
        for (const QString& id : std::as_const(ids)) {
            changeJob(id, [](FanqieUploadJob& job) {
                if (job.isReleased() || job.state == FanqieJobState::cancelled)
                    return;
                job.submissionMarkedAt.reset();
                job.state = FanqieJobState::waitingUpload;
                job.automaticUploadPaused = false;
                job.releaseMark.reset();
                job.releaseMarkedAt.reset();
                job.detail = notOnSite;
            });
        }
        persist();
        message = notOnSite;
        co_return;
    }
    // The batch went to the site as one submission: a title missing beside listed ones, or rows that disagree,
    // say nothing sure of it.
    const bool settled = searched && std::all_of(titles.cbegin(), titles.cend(), [&found](const QString& title) {
        const std::optional<QString> state = worksListState(found->value(title));
        return state && !state->isEmpty();
    });
    if (!settled) {
        message = found ? noUniquePage : noUniquePage + u"（"_s + worksReadingNote + u"）"_s;
        holdMarkedJobs(ids);
        co_return;
    }
    const QMap<QString, QString> taken = takeWorksList(ids, accountID, *found);
    QStringList waitingIDs;
    QStringList released;
    std::optional<std::pair<QString, QString>> waitingWork; // its work id and title
    for (const QString& id : std::as_const(ids)) {
        const std::optional<FanqieUploadJob> job = findJob(id);
        if (!taken.contains(id) || !job)
            continue;
        if (taken.value(id) == awaitingOnSite) {
            waitingIDs.append(id);
            if (!waitingWork && job->officialWorkID)
                waitingWork = std::pair(*job->officialWorkID, job->title);
        } else if (job->isReleased()) {
            released.append(id);
        }
    }
    if (!released.isEmpty())
        co_await persistConfirmedSubmission(released);
    if (waitingIDs.isEmpty()) {
        message = signedOnSite;
        co_return;
    }
    // A signature pressed before the stop is never pressed again: the stop stays, and says what the site shows.
    if (signatureSent(waitingIDs)) {
        message = pressedSignatureText(titles, *found, true);
        co_return;
    }
    // The batch goes on from the site's authorisation step.
    for (const QString& id : std::as_const(waitingIDs)) {
        changeJob(id, [](FanqieUploadJob& job) {
            if (job.releaseMark == ReleaseMark::failed) {
                job.releaseMark.reset();
                job.releaseMarkedAt.reset();
            }
            job.submissionMarkedAt.reset();
        });
        applyOfficialStatus(id, FanqieJobState::awaitingAuthorization, StatusSource::officialWorksList);
    }
    if (!waitingWork) {
        message = heldOnSite;
        co_return;
    }
    message = signingOnSite;
    co_await signWaitingBatch(waitingIDs, waitingWork->first, waitingWork->second);
}

QCoro::Task<void> FanqieUploadManager::signWaitingBatch(QStringList ids, QString workID, QString title)
{
    auto self = shared_from_this();
    co_await chrome()->newUploadPage(m_env.fanqieURL(u"/creator/music/finished/ugc"_s));
    co_await openBatchFromWorksList(workID, title);
    QStringList kept;
    for (const QString& id : std::as_const(ids)) {
        if (findJob(id))
            kept.append(id);
    }
    authorizationJobIDs = kept;
    co_await prepareContractPreview(m_workToken); // signs, records and closes the page
}

QCoro::Task<void> FanqieUploadManager::recordGeneratedContract(QStringList ids, QString detail)
{
    auto self = shared_from_this();
    QStringList kept;
    for (const QString& id : std::as_const(ids)) {
        // A job removed while the page was read has nothing left to confirm.
        if (findJob(id)) {
            update(id, FanqieJobState::submitted, detail);
            kept.append(id);
        }
    }
    co_await persistConfirmedSubmission(kept);
    authorizationJobIDs.clear();
    contractReady = false;
    co_await chrome()->closeNewElectronicSignPages();
    co_await chrome()->closeCurrentUploadPage();
    message = generationSynced;
}
