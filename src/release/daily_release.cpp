#include "release/fanqie_upload_manager.h"

#include "records/daily_task_policy.h"

bool FanqieUploadManager::artistRunComplete(
    const DailyMusicRun& run, const QList<std::shared_ptr<const GenerationRecord>>& records, bool autoUpload) const
{
    const QSet<QString> ids(run.requestIDs.cbegin(), run.requestIDs.cend());
    // Only the run's records, in their order: the policy reads the first record of each id.
    QList<GenerationRecord> runRecords;
    for (const std::shared_ptr<const GenerationRecord>& record : records) {
        if (record && ids.contains(record->id))
            runRecords.append(*record);
    }
    if (!DailyTaskPolicy::readyToUpload(ids, runRecords))
        return false;
    if (!autoUpload)
        return true;
    for (const GenerationRecord& record : runRecords) {
        if (record.status != GenerationStatus::succeeded)
            continue;
        for (qint64 version = 0; version < record.audioFiles.size(); ++version) {
            const bool released
                = std::any_of(jobs->cbegin(), jobs->cend(), [&record, version](const FanqieUploadJob& job) {
                      return job.recordID == record.id && job.version == version && job.isReleased();
                  });
            if (!released)
                return false;
        }
    }
    return true;
}
