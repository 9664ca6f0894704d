#pragma once

#include "records/daily_run.h"

#include <QHash>
#include <QList>
#include <QString>

#include <optional>

//! Positions in the daily runs list by run id and by the request ids of the runs' positions, so that a song's
//! answer looks at its own run instead of the whole history (runs are never pruned). Made on the first lookup;
//! `follow` keeps it in step with each new value of the list: runs changed in place and appended runs are taken in,
//! any other change of ids or order drops it.
class DailyRunIndex
{
public:
    //! The position of the first run with this id.
    std::optional<qsizetype> position(const QList<DailyMusicRun>& runs, const QString& runID) const;
    //! The positions of the runs that hold this request id among their positions, ascending.
    QList<qsizetype> ofRequest(const QList<DailyMusicRun>& runs, const QString& requestID) const;

    //! Called with every new value of the list and the value before it.
    void follow(const QList<DailyMusicRun>& now, const QList<DailyMusicRun>& before);

private:
    void build(const QList<DailyMusicRun>& runs) const;
    void addRequests(const QStringList& requestIDs, qsizetype position) const;
    void removeRequests(const QStringList& requestIDs, qsizetype position) const;

    mutable bool m_built = false;
    mutable QHash<QString, qsizetype> m_byID;
    mutable QHash<QString, QList<qsizetype>> m_byRequest; //!< each list ascending, a position once
};
