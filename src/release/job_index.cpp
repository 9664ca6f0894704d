/*
 * Answers lookups from hash tables and an ascending list of positions instead of scanning the
 * jobs. Each lookup goes through build(), which makes the tables on first use or takes those a
 * pool thread made. After that the passed list is no longer read, so every new list value has to
 * be reported through follow(), or the answers go stale. The tables are mutable because const
 * lookups fill them.
 */
#include "release/job_index.h"

#include "platform/thread_pool.h"

#include <QSet>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

std::optional<qsizetype> JobIndex::position(const JobList& jobs, const QString& id) const
{
    build(jobs);
    const auto it = m_tables.byID.constFind(id);
    return it == m_tables.byID.cend() ? std::nullopt : std::optional(*it);
}

QList<qsizetype> JobIndex::ofRecord(const JobList& jobs, const QString& recordID) const
{
    build(jobs);
    return m_tables.byRecord.value(recordID);
}

QList<qsizetype> JobIndex::unreleased(const JobList& jobs) const
{
    build(jobs);
    return m_tables.unreleased;
}

void JobIndex::follow(const JobList& now, const JobList& before)
{
    catchUp(now, before);
}

void JobIndex::catchUp(const JobList& now, const JobList& before) const
{
    if (!m_built)
        return;
    // Jobs are changed in place or appended almost always; anything else is made anew on the next lookup.
    bool prefixKept = now.size() >= before.size() && now.chunkCount() >= before.chunkCount();
    // Stored positions count from the start of the whole list, so a chunk that starts elsewhere
    // invalidates them. Chunks still shared between both lists hold the same jobs and are skipped.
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
    // Some release notes may already be applied here; clearing everything discards them, and the
    // next build() starts from its own list.
    if (!prefixKept) {
        m_built = false;
        m_tables.byID.clear();
        m_tables.byRecord.clear();
        m_tables.unreleased.clear();
        return;
    }
    // With 5 jobs before and 7 now, this adds positions 5 and 6.
    for (qsizetype i = before.size(); i < now.size(); ++i)
        add(now.at(i), i);
}

void JobIndex::prepare(const JobList& jobs)
{
    m_built = false;
    m_tables = {};
    // The list is returned with its tables so that build() can compare it with the list of the
    // first lookup.
    m_preparing = QtConcurrent::run(waitedWorkPool(), [jobs] { return std::make_pair(make(jobs), jobs); });
}

JobIndex::Tables JobIndex::make(const JobList& jobs)
{
    // Tens of thousands of jobs: one hash lookup per job and table, no rehashing.
    Tables tables;
    tables.byID.reserve(jobs.size());
    tables.byRecord.reserve(jobs.size());
    for (qsizetype i = jobs.size() - 1; i >= 0; --i)
        tables.byID.insert(jobs.at(i).id, i); // backwards: the first job of an id is written last
    for (qsizetype i = 0; i < jobs.size(); ++i) {
        const FanqieUploadJob& job = jobs.at(i);
        tables.byRecord[job.recordID].append(i);
        if (!job.isReleased())
            tables.unreleased.append(i);
    }
    return tables;
}

void JobIndex::build(const JobList& jobs) const
{
    if (m_built)
        return;
    if (m_preparing.isValid()) {
        // Waits if the worker has not finished.
        auto [tables, madeOf] = m_preparing.takeResult(); // made long before the first tick, as a rule
        m_preparing = {};
        m_tables = std::move(tables);
        // Must be set before catchUp(), which does nothing while it is false; catchUp() resets it
        // if the tables do not fit, and they are then made below.
        m_built = true;
        catchUp(jobs, madeOf);
        if (m_built)
            return;
    }
    m_tables = make(jobs);
    m_built = true;
}

void JobIndex::add(const FanqieUploadJob& job, qsizetype position) const
{
    // An id already present keeps its earlier position, as in make().
    if (!m_tables.byID.contains(job.id))
        m_tables.byID.insert(job.id, position);
    m_tables.byRecord[job.recordID].append(position);
    if (!job.isReleased())
        m_tables.unreleased.append(position); // positions come in ascending order
}

void JobIndex::noteRelease(const FanqieUploadJob& job, qsizetype position) const
{
    // Binary search keeps the order: in [2, 5, 9], releasing 5 leaves [2, 9], and an unreleased 7
    // goes in before 9.
    const auto at = std::lower_bound(m_tables.unreleased.begin(), m_tables.unreleased.end(), position);
    const bool listed = at != m_tables.unreleased.end() && *at == position;
    if (job.isReleased() && listed)
        m_tables.unreleased.erase(at);
    else if (!job.isReleased() && !listed)
        m_tables.unreleased.insert(at, position);
}
