#include "release/fanqie_upload_manager.h"

#include "platform/detach.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {
const QString formProbe = u"!!document.querySelector('input[placeholder*=\"作品名称\"]')"_s;
} // namespace

void FanqieUploadManager::reconcile(const RecordList& records, const QString& sourceFolder)
{
    if (!automaticQueue)
        return;
    const QString accountID = selectedAccountID;
    const auto account = std::find_if(
        accounts->cbegin(), accounts->cend(), [&accountID](const FanqieAccount& a) { return a.id == accountID; });
    if (account == accounts->cend() || !account->automaticQueueSince)
        return;
    const QDateTime since = *account->automaticQueueSince;
    // One write of the jobs file for the whole list: each new job would write every job again.
    const DeferredJobWrites writes(*this);
    for (const GenerationRecord& record : records) {
        // Daily songs have their own hand-over; a song without an end time counts as finished long ago.
        if (record.releaseAccountID || !record.finishedAt || *record.finishedAt < since)
            continue;
        for (qint64 version = 0; version < record.audioFiles.size(); ++version) {
            if (!findJob(FanqieUploadJob::makeID(accountID, record.id, version)))
                enqueue(record, version, sourceFolder);
        }
    }
}

void FanqieUploadManager::processAutomaticQueue(const QSet<QString>& excludingRecordIDs)
{
    if (!automaticQueue || isWorking || uploadStarting || autoProbeInFlight
        || chromeLoginRequiredAccounts.contains(selectedAccountID) || artist->isEmpty() || selectedMusicianID->isEmpty()
        || hasUnresolvedDraft())
        return;
    const QList<FanqieUploadJob> visible = visibleJobs();
    const auto job = std::find_if(visible.cbegin(), visible.cend(), [&excludingRecordIDs](const FanqieUploadJob& j) {
        return !j.isReleased() && j.automaticUploadPaused != true && j.state == FanqieJobState::waitingUpload
            && !j.lyrics.isEmpty() && !excludingRecordIDs.contains(j.recordID);
    });
    if (job == visible.cend())
        return;
    if (job->submissionMarkedAt) {
        // Its batch's form may have reached the site: the site is asked before anything is uploaded again.
        QList<FanqieUploadJob> batch;
        QSet<QString> records;
        for (const FanqieUploadJob& other : visible) {
            const bool same = other.id == job->id || (job->uploadBatchID && other.uploadBatchID == job->uploadBatchID);
            if (same && !other.isReleased()) {
                batch.append(other);
                records.insert(other.recordID);
            }
        }
        startLiveCheck(std::move(batch), std::move(records));
        return;
    }
    autoProbeInFlight = true;
    detachTask(probeAndUpload(*job), u"自动发行队列"_s, m_log);
}

QCoro::Task<void> FanqieUploadManager::probeAndUpload(FanqieUploadJob job)
{
    auto self = shared_from_this();
    try {
        const std::optional<QJsonValue> answer = co_await javaScript(formProbe);
        // A logout while the probe waited starts nothing.
        if (answer == QJsonValue(true) && !m_workToken.isCancelled())
            upload(job); // checks the stored job again
    } catch (const std::exception& e) {
        log(u"自动发行队列未能读取番茄页面："_s + QString::fromUtf8(e.what())); // the next tick probes again
    }
    autoProbeInFlight = false;
}
