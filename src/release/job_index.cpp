#include "release/job_index.h"

#include <QSet>

#include <algorithm>

std::optional<qsizetype> JobIndex::position(const QList<FanqieUploadJob>& jobs, const QString& id) const
{
    build(jobs);
    const auto it = m_byID.constFind(id);
    return it == m_byID.cend() ? std::nullopt : std::optional(*it);
}

QList<qsizetype> JobIndex::ofRecord(const QList<FanqieUploadJob>& jobs, const QString& recordID) const
{
    build(jobs);
    return m_byRecord.value(recordID);
}

QList<qsizetype> JobIndex::ofRecords(const QList<FanqieUploadJob>& jobs, const QSet<QString>& recordIDs) const
{
    build(jobs);
    QList<qsizetype> positions;
    for (const QString& id : recordIDs)
        positions.append(m_byRecord.value(id));
    std::sort(positions.begin(), positions.end());
    return positions;
}

void JobIndex::follow(const QList<FanqieUploadJob>& now, const QList<FanqieUploadJob>& before)
{
    if (!m_built)
        return;
    // Jobs are changed in place or appended almost always; anything else is made anew on the next lookup.
    bool prefixKept = now.size() >= before.size();
    for (qsizetype i = 0; prefixKept && i < before.size(); ++i)
        prefixKept = now.at(i).id == before.at(i).id && now.at(i).recordID == before.at(i).recordID;
    if (!prefixKept) {
        m_built = false;
        m_byID.clear();
        m_byRecord.clear();
        return;
    }
    for (qsizetype i = before.size(); i < now.size(); ++i)
        add(now.at(i), i);
}

void JobIndex::build(const QList<FanqieUploadJob>& jobs) const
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
