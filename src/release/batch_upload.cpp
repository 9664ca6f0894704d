#include "release/fanqie_upload_manager.h"

#include "release/automation/chrome_upload_session.h"

using namespace Qt::StringLiterals;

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

} // namespace

void FanqieUploadManager::pauseBatchUpload()
{
    stopBatchRequested = true;
    batchProgress = u"将在当前歌曲处理完后暂停"_s;
}

void FanqieUploadManager::skipArtistBatch(const DailyMusicRun& run)
{
    const QSet<QString> records(run.requestIDs.cbegin(), run.requestIDs.cend());
    if (records.intersects(activeBatchRecords)) {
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
        contract.ready = contract.ready && kept.size() == contract.ids.size();
        contract.ids = kept;
    }
    if (authorizationJobIDs.isEmpty())
        contractReady = false;
    resumeRequestedRunIDs.remove(run.id);

    jobs.modify([&records](QList<FanqieUploadJob>& list) {
        for (FanqieUploadJob& job : list) {
            if (!records.contains(job.recordID) || job.isReleased())
                continue;
            job.automaticUploadPaused = true;
            if (job.state != FanqieJobState::awaitingAuthorization && job.state != contractPreviewState)
                job.state = FanqieJobState::cancelled;
            job.detail = skippedDetail;
        }
    });
    persist();
    message = u"已跳过本批，其他任务继续排队"_s;
}
