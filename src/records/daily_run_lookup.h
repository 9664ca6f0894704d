#pragma once

#include "records/daily_run.h"
#include "records/generation_record.h"
#include "records/record_list.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

//! Finding a daily run and the records of its positions, by id through the record list's index, so that a
//! view drawn on every change never walks all records.
namespace DailyRunLookup {

//! The plan's latest run: runs are appended, so the last one of the plan in the list.
std::optional<DailyMusicRun> latestRun(const QList<DailyMusicRun>& runs, const QString& planID);
//! The first run with this id, read from the start of the list.
std::optional<DailyMusicRun> runWithID(const QList<DailyMusicRun>& runs, const QString& runID);
//! The record of each id that the list holds (its first with that id), in the order of the ids.
QList<GenerationRecord> recordsOf(const QStringList& ids, const RecordList& records);
//! How many of the ids have a record that the service took (a job id): a run's submitted count.
qint64 submittedCount(const QStringList& ids, const RecordList& records);
//! The song waits, without a task id, for the service's answer to a submission that went out. One in `refused`, whose
//! last submission the service refused outright, waits for none: the service holds nothing under its request id.
bool awaitsAnswer(const GenerationRecord& record, const QSet<QString>& refused);
//! The detail of a run that went through its positions: how many of its songs await the service's answer
//! (`DailyRunDetail::submittedAwaiting`).
QString submittedDetail(const DailyMusicRun& run, const RecordList& records, const QSet<QString>& refused);
//! The run with its submitted count taken again, and its detail too once it went through its positions; none when
//! neither changed.
std::optional<DailyMusicRun> recounted(
    const DailyMusicRun& run, const RecordList& records, const QSet<QString>& refused);

} // namespace DailyRunLookup
