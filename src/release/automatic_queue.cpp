/*
 * Turns finished recordings into upload jobs for the selected account and starts waiting jobs one
 * at a time. reconcile() only adds jobs to the stored list; processAutomaticQueue() later picks
 * the first waiting one from that list, and probeAndUpload() asks the web page for its form before
 * it calls upload(). autoProbeInFlight is set before the detached probe starts and cleared when it
 * ends, so a tick in between starts no second probe.
 */
#include "release/fanqie_upload_manager.h"

#include "platform/detach.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {
// The double negation turns the found element into a plain boolean, which is what probeAndUpload()
// compares with JSON true.
const QString formProbe = u"!!document.querySelector('input[placeholder*=\"作品名称\"]')"_s;
} // namespace

void FanqieUploadManager::reconcile(const RecordList& records, const QString& sourceFolder)
{
    if (!automaticQueue) {
        m_queuePass.reset();
        return;
    }
    const QString accountID = selectedAccountID;
    const auto account = std::find_if(
        accounts->cbegin(), accounts->cend(), [&accountID](const FanqieAccount& a) { return a.id == accountID; });
    if (account == accounts->cend() || !account->automaticQueueSince) {
        m_queuePass.reset();
        return;
    }
    const QDateTime since = *account->automaticQueueSince;
    // Progress of the pass holds for one account, start time and folder only; a change in one of
    // them starts it over.
    auto inputs = std::make_tuple(accountID, since, sourceFolder);
    if (inputs != m_queuePassInputs) {
        m_queuePass.reset();
        m_queuePassInputs = std::move(inputs);
    }
    QList<FanqieUploadJob> made; // added as one change with one write of the jobs file
    QSet<QString> unsettled;
    for (const qsizetype at : m_queuePass.positions(records, jobs)) {
        const GenerationRecord& record = records.at(at);
        // Daily songs have their own hand-over; a song without an end time counts as finished long ago.
        if (record.releaseAccountID || !record.finishedAt || *record.finishedAt < since)
            continue;
        for (qint64 version = 0; version < record.audioFiles.size(); ++version) {
            const QString id = FanqieUploadJob::makeID(accountID, record.id, version);
            // Jobs in made reach the stored list only after the loops, so they are searched
            // separately to keep an id from being added twice.
            if (findJob(id) || std::any_of(made.cbegin(), made.cend(), [&id](const FanqieUploadJob& j) { return j.id == id; }))
                continue;
            std::optional<FanqieUploadJob> job = newJob(record, version, sourceFolder, made);
            if (!job) {
                // One version without a job marks the whole record unsettled for finish(), while
                // its other versions are still tried.
                unsettled.insert(record.id);
                continue;
            }
            made.append(std::move(*job));
            // Versions count from zero in the id and from one for the reader: version 0 is shown
            // as 1.
            message = u"已加入《%1》版本 %2"_s.arg(record.title).arg(version + 1);
        }
    }
    if (!made.isEmpty()) {
        jobs.modify([&made](JobList& list) {
            for (FanqieUploadJob& job : made)
                list.append(std::move(job));
        });
        persist();
    }
    m_queuePass.finish(records, jobs, std::move(unsettled));
}

void FanqieUploadManager::processAutomaticQueue(const QSet<QString>& excludingRecordIDs)
{
    if (!automaticQueue || isWorking || uploadStarting || autoProbeInFlight
        || chromeLoginRequiredAccounts.contains(selectedAccountID) || artist->isEmpty() || selectedMusicianID->isEmpty()
        || hasUnresolvedDraft())
        return;
    // Only jobs not released yet can be taken: the settled thousands are not looked at.
    QList<const FanqieUploadJob*> open;
    for (const qsizetype at : m_jobIndex.unreleased(jobs)) {
        if (jobs->at(at).accountID == selectedAccountID.get())
            open.append(&jobs->at(at));
    }
    const auto job = std::find_if(open.cbegin(), open.cend(), [&excludingRecordIDs](const FanqieUploadJob* j) {
        return j->automaticUploadPaused != true && j->state == FanqieJobState::waitingUpload && !j->lyrics.isEmpty()
            && !excludingRecordIDs.contains(j->recordID);
    });
    if (job == open.cend())
        return;
    // A copy, because open points into the job list and the detached task can outlive both.
    const FanqieUploadJob chosen = **job;
    if (chosen.submissionMarkedAt) {
        // Its batch's form may have reached the site: the site is asked before anything is uploaded again.
        QList<FanqieUploadJob> batch;
        QSet<QString> records;
        for (const FanqieUploadJob* other : std::as_const(open)) {
            // Two missing batch ids would compare equal, so a chosen job without one is checked
            // alone. Paused and excluded jobs of the same batch are included, as open is not
            // filtered by them.
            if (other->id == chosen.id || (chosen.uploadBatchID && other->uploadBatchID == chosen.uploadBatchID)) {
                batch.append(*other);
                records.insert(other->recordID);
            }
        }
        startLiveCheck(std::move(batch), std::move(records));
        return;
    }
    autoProbeInFlight = true;
    detachTask(probeAndUpload(chosen), u"自动发行队列"_s, m_log);
}

QCoro::Task<void> FanqieUploadManager::probeAndUpload(FanqieUploadJob job)
{
    // Keeps the manager alive while the probe is suspended.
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
