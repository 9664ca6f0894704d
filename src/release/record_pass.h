#pragma once

#include "records/record_list.h"
#include "release/fanqie_records.h"

#include <QList>
#include <QSet>
#include <QString>

//! What a pass over the record list that makes release jobs has to look at again: the records that are new or
//! changed since its last pass, the records whose jobs changed or went, and the records it left unsettled
//! (a file not saved yet, a refusal). Everything, the first time and whenever its other inputs changed.
class RecordPass
{
public:
    //! Positions in `records` to look at, ascending.
    QList<qsizetype> positions(const RecordList& records, const JobList& jobs) const;
    //! Ends a pass: the lists as it leaves them and the ids of the records it left unsettled.
    void finish(const RecordList& records, const JobList& jobs, QSet<QString> unsettled);
    //! The next pass looks at every record.
    void reset() { m_done = false; }

private:
    bool m_done = false;
    RecordList m_records;
    JobList m_jobs;
    QSet<QString> m_unsettled;
};
