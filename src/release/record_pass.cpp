/*
 * Narrows a pass to the records that may need work by comparing the lists kept from the last
 * finished pass with the current ones.
 */
#include "release/record_pass.h"

#include <algorithm>
#include <numeric>

QList<qsizetype> RecordPass::positions(const RecordList& records, const JobList& jobs) const
{
    QList<qsizetype> found;
    if (!m_done) {
        found.resize(records.size());
        std::iota(found.begin(), found.end(), qsizetype(0));
        return found;
    }
    RecordList::forEachAdded(m_records, records, [&found](qsizetype at, const GenerationRecord&) { found.append(at); });
    // A copy, so the job ids gathered below leave the kept set as it is.
    QSet<QString> ids = m_unsettled;
    const auto recordOf = [&ids](qsizetype, const FanqieUploadJob& job) { ids.insert(job.recordID); };
    JobList::forEachAdded(m_jobs, jobs, recordOf); // new or changed
    JobList::forEachAdded(jobs, m_jobs, recordOf); // gone, or the value before a change
    for (const QString& id : std::as_const(ids)) {
        // A job can outlive its record; such an id has no position and is dropped.
        const qsizetype at = records.indexOf(id);
        if (at >= 0)
            found.append(at);
    }
    // One record can be found both as changed and by its id; unique only drops neighbours, so
    // sorting comes first.
    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end()), found.end());
    return found;
}

void RecordPass::finish(const RecordList& records, const JobList& jobs, QSet<QString> unsettled)
{
    m_records = records;
    m_jobs = jobs;
    m_unsettled = std::move(unsettled);
    m_done = true;
}
