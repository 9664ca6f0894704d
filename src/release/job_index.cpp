#include "release/job_index.h"

#include <QSet>

#include <algorithm>

std::optional<qsizetype> JobIndex::position(const JobList& jobs, const QString& id) const
{
    build(jobs);
    const auto it = m_byID.constFind(id);
    return it == m_byID.cend() ? std::nullopt : std::optional(*it);
}

QList<qsizetype> JobIndex::ofRecord(const JobList& jobs, const QString& recordID) const
{
    build(jobs);
    return m_byRecord.value(recordID);
}

QList<qsizetype> JobIndex::ofRecords(const JobList& jobs, const QSet<QString>& recordIDs) const
{
    build(jobs);
    QList<qsizetype> positions;
    for (const QString& id : recordIDs)
        positions.append(m_byRecord.value(id));
    std::sort(positions.begin(), positions.end());
    return positions;
}

void JobIndex::follow(const JobList& now, const JobList& before)
{
    if (!m_built)
        return;
    // Jobs are changed in place or appended almost always; anything else is made anew on the next lookup.
    bool prefixKept = now.size() >= before.size() && now.chunkCount() >= before.chunkCount();
    for (qsizetype c = 0; prefixKept && c < before.chunkCount(); ++c) {
        const JobList::Chunk& was = before.chunk(c);
        const JobList::Chunk& is = now.chunk(c);
        prefixKept = now.chunkStart(c) == before.chunkStart(c);
        if (!prefixKept || is.isSharedWith(was))
            continue;
        prefixKept = is.size() >= was.size();
        for (qsizetype i = 0; prefixKept && i < was.size(); ++i) {
            prefixKept = is.at(i) == was.at(i)
                || (is.at(i)->id == was.at(i)->id && is.at(i)->recordID == was.at(i)->recordID);
        }
    }
    if (!prefixKept) {
        m_built = false;
        m_byID.clear();
        m_byRecord.clear();
        return;
    }
    for (qsizetype i = before.size(); i < now.size(); ++i)
        add(now.at(i), i);
}

void JobIndex::build(const JobList& jobs) const
{
    if (m_built)
        return;
    m_byID.reserve(jobs.size());
    for (qsizetype i = 0; i < jobs.size(); ++i)
        add(jobs.at(i), i);
    m_built = true;
}

void JobIndex::add(const FanqieUploadJob& job, qsizetype position) const
{
    if (!m_byID.contains(job.id))
        m_byID.insert(job.id, position);
    m_byRecord[job.recordID].append(position);
}
