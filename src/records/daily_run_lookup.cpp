#include "records/daily_run_lookup.h"

#include "records/generation_failure_policy.h"

#include <algorithm>

namespace DailyRunLookup {

std::optional<DailyMusicRun> latestRun(const QList<DailyMusicRun>& runs, const QString& planID)
{
    const auto found = std::find_if(
        runs.crbegin(), runs.crend(), [&planID](const DailyMusicRun& run) { return run.planID == planID; });
    return found == runs.crend() ? std::nullopt : std::optional<DailyMusicRun>(*found);
}

std::optional<DailyMusicRun> runWithID(const QList<DailyMusicRun>& runs, const QString& runID)
{
    const auto found
        = std::find_if(runs.cbegin(), runs.cend(), [&runID](const DailyMusicRun& run) { return run.id == runID; });
    return found == runs.cend() ? std::nullopt : std::optional<DailyMusicRun>(*found);
}

QList<GenerationRecord> recordsOf(const QStringList& ids, const RecordList& records)
{
    QList<GenerationRecord> found;
    for (const QString& id : ids) {
        if (const GenerationRecord* record = records.find(id))
            found.append(*record);
    }
    return found;
}

qint64 submittedCount(const QStringList& ids, const RecordList& records)
{
    return std::count_if(ids.cbegin(), ids.cend(), [&records](const QString& id) {
        const GenerationRecord* record = records.find(id);
        return record && record->apiJobId;
    });
}

bool awaitsAnswer(const GenerationRecord& record, const QSet<QString>& refused)
{
    // Refused, the song waits to be submitted again: the refusal was the service's whole answer.
    if (record.status == GenerationStatus::saveRetryPending && refused.contains(record.id))
        return false;
    return GenerationFailurePolicy::submissionMayBeHeld(record);
}

QString submittedDetail(const DailyMusicRun& run, const RecordList& records, const QSet<QString>& refused)
{
    return DailyRunDetail::submittedAwaiting(
        std::count_if(run.requestIDs.cbegin(), run.requestIDs.cend(), [&records, &refused](const QString& id) {
            const GenerationRecord* record = records.find(id);
            return record && awaitsAnswer(*record, refused);
        }));
}

std::optional<QList<DailyMusicRun>> recounted(const QList<DailyMusicRun>& runs, const RecordList& records,
    const QSet<QString>& refused, const std::function<bool(const DailyMusicRun&)>& isCounted)
{
    std::optional<QList<DailyMusicRun>> changed;
    for (qsizetype i = 0; i < runs.size(); ++i) {
        if (!isCounted(runs.at(i)))
            continue;
        const qint64 submitted = submittedCount(runs.at(i).requestIDs, records);
        // A song whose task id came late, or that was given up, no longer waits for the service's answer.
        const QString detail
            = runs.at(i).state == DailyRunState::submitted ? submittedDetail(runs.at(i), records, refused)
                                                        : runs.at(i).detail;
        if (submitted == runs.at(i).submitted && detail == runs.at(i).detail)
            continue;
        if (!changed)
            changed = runs;
        (*changed)[i].submitted = submitted;
        (*changed)[i].detail = detail;
    }
    return changed;
}

} // namespace DailyRunLookup
