#pragma once

#include "release/fanqie_records.h"

#include <QFuture>
#include <QHash>
#include <QList>
#include <QString>

#include <algorithm>
#include <optional>

//! Positions in the jobs list by job id and by record id, and of the jobs not released yet, so that the release
//! calls of every tick cost what they look at. Made on the first lookup; `follow` keeps it in step with each new
//! value of the list, reading only the chunks that changed: changed and appended jobs are taken in, any other
//! change of ids or order drops it.
class JobIndex
{
public:
    //! The position of the first job with this id.
    std::optional<qsizetype> position(const JobList& jobs, const QString& id) const;
    //! The positions of the jobs of this record, ascending.
    QList<qsizetype> ofRecord(const JobList& jobs, const QString& recordID) const;
    //! The positions of the jobs of these records (a list or a set; a repeated id counts once), ascending: their
    //! order in the list.
    template <typename RecordIDs>
    QList<qsizetype> ofRecords(const JobList& jobs, const RecordIDs& recordIDs) const
    {
        build(jobs);
        QList<qsizetype> positions;
        for (const QString& id : recordIDs)
            positions.append(m_tables.byRecord.value(id));
        std::sort(positions.begin(), positions.end());
        positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
        return positions;
    }

    //! The positions of the jobs that are not released, ascending.
    QList<qsizetype> unreleased(const JobList& jobs) const;

    //! Called with every new value of the list and the value before it.
    void follow(const JobList& now, const JobList& before);
    //! Starts making the index of the list on the thread pool (a start with tens of thousands of jobs); the
    //! first lookup takes it and brings it up to the list as it is then.
    void prepare(const JobList& jobs);

private:
    struct Tables
    {
        QHash<QString, qsizetype> byID;
        QHash<QString, QList<qsizetype>> byRecord;
        QList<qsizetype> unreleased; //!< ascending
    };
    static Tables make(const JobList& jobs);
    void build(const JobList& jobs) const;
    //! Takes in what changed from `before` to `now`, or drops the tables.
    void catchUp(const JobList& now, const JobList& before) const;
    void add(const FanqieUploadJob& job, qsizetype position) const;
    //! Notes whether the job at the position is released; positions change only by appending.
    void noteRelease(const FanqieUploadJob& job, qsizetype position) const;

    mutable bool m_built = false;
    mutable Tables m_tables;
    //! The tables being made by prepare() and the list they are made of.
    mutable QFuture<std::pair<Tables, JobList>> m_preparing;
};
