/*
 * Answers which runs have a given run id or request id from two hash tables. The first lookup
 * builds them; after that, follow patches them for each new list value, or clears them so that the
 * next lookup builds again. Lookups do not compare the list they are given with the tables, so
 * follow has to see every change.
 */
#include "daily/daily_run_index.h"

#include <algorithm>

std::optional<qsizetype> DailyRunIndex::position(const QList<DailyMusicRun>& runs, const QString& runID) const
{
    build(runs);
    const auto it = m_byID.constFind(runID);
    return it == m_byID.cend() ? std::nullopt : std::optional(*it);
}

QList<qsizetype> DailyRunIndex::ofRequest(const QList<DailyMusicRun>& runs, const QString& requestID) const
{
    build(runs);
    return m_byRequest.value(requestID);
}

void DailyRunIndex::follow(const QList<DailyMusicRun>& now, const QList<DailyMusicRun>& before)
{
    if (!m_built)
        return;
    // Runs are changed in place or appended; anything else is made anew on the next lookup. The elements of an
    // unchanged run share their strings with the run before, so comparing them costs little.
    bool kept = now.size() >= before.size();
    // The same data pointer means both values still share one buffer, so no element can differ.
    const bool sameElements = now.constData() == before.constData();
    for (qsizetype i = 0; kept && !sameElements && i < before.size(); ++i) {
        const DailyMusicRun& is = now.at(i);
        const DailyMusicRun& was = before.at(i);
        kept = is.id == was.id;
        if (kept && is.requestIDs != was.requestIDs) {
            // Old ids go first: in the other order an id present in both lists would lose its
            // position again. Going from [a, b] to [a, c], a is removed and put back, b goes and c
            // is added.
            removeRequests(was.requestIDs, i);
            addRequests(is.requestIDs, i);
        }
    }
    if (!kept) {
        m_built = false;
        m_byID.clear();
        m_byRequest.clear();
        return;
    }
    for (qsizetype i = before.size(); i < now.size(); ++i) {
        // A later run with a known id is not entered, which matches the first-run rule of build.
        if (!m_byID.contains(now.at(i).id))
            m_byID.insert(now.at(i).id, i);
        addRequests(now.at(i).requestIDs, i);
    }
}

void DailyRunIndex::build(const QList<DailyMusicRun>& runs) const
{
    if (m_built)
        return;
    m_byID.reserve(runs.size());
    for (qsizetype i = runs.size() - 1; i >= 0; --i)
        m_byID.insert(runs.at(i).id, i); // backwards: the first run of an id is written last
    for (qsizetype i = 0; i < runs.size(); ++i)
        addRequests(runs.at(i).requestIDs, i);
    m_built = true;
}

void DailyRunIndex::addRequests(const QStringList& requestIDs, qsizetype position) const
{
    for (const QString& id : requestIDs) {
        QList<qsizetype>& positions = m_byRequest[id];
        // Keeps the list ascending and free of repeats: with [2, 5], position 4 goes in between,
        // while position 5 changes nothing.
        const auto at = std::lower_bound(positions.begin(), positions.end(), position);
        if (at == positions.end() || *at != position)
            positions.insert(at, position);
    }
}

void DailyRunIndex::removeRequests(const QStringList& requestIDs, qsizetype position) const
{
    for (const QString& id : requestIDs) {
        const auto found = m_byRequest.find(id);
        if (found == m_byRequest.end())
            continue;
        found->removeOne(position);
        if (found->isEmpty())
            m_byRequest.erase(found);
    }
}
