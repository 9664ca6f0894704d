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

QList<qsizetype> JobIndex::unreleased(const JobList& jobs) const
{
    build(jobs);
    return m_unreleased;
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
            if (is.at(i) == was.at(i))
                continue;
            prefixKept = is.at(i)->id == was.at(i)->id && is.at(i)->recordID == was.at(i)->recordID;
            if (prefixKept)
                noteRelease(*is.at(i), now.chunkStart(c) + i);
        }
    }
    if (!prefixKept) {
        m_built = false;
        m_byID.clear();
        m_byRecord.clear();
        m_unreleased.clear();
        return;
    }
    for (qsizetype i = before.size(); i < now.size(); ++i)
        add(now.at(i), i);
}

void JobIndex::build(const JobList& jobs) const
{
    if (m_built)
        return;
    // Once per start with tens of thousands of jobs: one hash lookup per job and table, no rehashing.
    m_byID.reserve(jobs.size());
    m_byRecord.reserve(jobs.size());
    for (qsizetype i = jobs.size() - 1; i >= 0; --i)
        m_byID.insert(jobs.at(i).id, i); // backwards: the first job of an id is written last
    for (qsizetype i = 0; i < jobs.size(); ++i) {
        const FanqieUploadJob& job = jobs.at(i);
        m_byRecord[job.recordID].append(i);
        if (!job.isReleased())
            m_unreleased.append(i);
    }
    m_built = true;
}

void JobIndex::add(const FanqieUploadJob& job, qsizetype position) const
{
    if (!m_byID.contains(job.id))
        m_byID.insert(job.id, position);
    m_byRecord[job.recordID].append(position);
    if (!job.isReleased())
        m_unreleased.append(position); // positions come in ascending order
}

void JobIndex::noteRelease(const FanqieUploadJob& job, qsizetype position) const
{
    const auto at = std::lower_bound(m_unreleased.begin(), m_unreleased.end(), position);
    const bool listed = at != m_unreleased.end() && *at == position;
    if (job.isReleased() && listed)
        m_unreleased.erase(at);
    else if (!job.isReleased() && !listed)
        m_unreleased.insert(at, position);
}
