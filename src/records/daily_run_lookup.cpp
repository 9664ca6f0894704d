/*
 * Finds daily runs in a list and counts how far their songs have got. Runs are found by a linear
 * scan and records by id through the record list, where an id without a record simply does not
 * count. recounted joins the two counts: it works out the submitted number and the waiting
 * sentence afresh and returns a changed copy only when one of them differs from what the run
 * holds.
 */
#include "records/daily_run_lookup.h"

#include "records/generation_failure_policy.h"

#include <algorithm>

namespace DailyRunLookup {

std::optional<DailyMusicRun> latestRun(const QList<DailyMusicRun>& runs, const QString& planID)
{
    const auto found = std::find_if(
        runs.crbegin(), runs.crend(), [&planID](const DailyMusicRun& run) { return run.planID == planID; });
    // The run is copied out, so the result does not depend on the list staying unchanged.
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
        // Ids without a record are skipped, so the result can be shorter than the ids and its
        // indexes need not match theirs: for a, b, c with no record of b it holds a, c.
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
    // An id in the refused set whose record has left saveRetryPending is judged here like any
    // other, so the set alone never settles the answer.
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

std::optional<DailyMusicRun> recounted(
    const DailyMusicRun& run, const RecordList& records, const QSet<QString>& refused)
{
    const qint64 submitted = submittedCount(run.requestIDs, records);
    // A song whose task id came late, or that was given up, no longer waits for the service's answer.
    const QString detail = run.state == DailyRunState::submitted ? submittedDetail(run, records, refused) : run.detail;
    if (submitted == run.submitted && detail == run.detail)
        return std::nullopt;
    // Only the count and the detail are replaced; the state, the last attempt and the frozen
    // request ids carry over.
    DailyMusicRun counted = run;
    counted.submitted = submitted;
    counted.detail = detail;
    return counted;
}

} // namespace DailyRunLookup
