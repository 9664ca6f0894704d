#pragma once

#include "records/daily_plan.h"
#include "records/daily_run.h"
#include "records/generation_record.h"

#include <QList>
#include <QSet>
#include <QString>

#include <optional>

//! Whether a daily plan is validly configured, may start its run now, has songs ready to upload,
//! and whether its automatic upload belongs to the operator who is logged in.
namespace DailyTaskPolicy {

//! What saving refuses an invalid plan with.
inline const QString invalidConfigurationMessage = QStringLiteral("请填写账号、音乐人、1～200首数量和有效题材来源。");

//! Account, musician, output folder, a known mode, 1…200 songs, a valid time and a usable topic source.
bool validConfiguration(const DailyMusicPlan& plan);

//! Whether the plan may start (or go on with) its run for `day` (a day key, "2024-06-10") at
//! `minuteOfDay` (minutes since local midnight). `forceID` is the plan the operator forced, if any;
//! `run` is the plan's run for that day, if any.
bool canRun(const DailyMusicPlan& plan, const QString& day, qint64 minuteOfDay, const std::optional<QString>& forceID,
    const std::optional<DailyMusicRun>& run);

//! Whether a request's record lets its batch go: a given-up song does not hold it back, a missing or unfinished
//! one does.
bool releasable(const GenerationRecord* record);
//! True when every request id's record is given up, or finished with all its versions saved.
bool readyToUpload(const QSet<QString>& requestIDs, const QList<GenerationRecord>& records);

//! True when the plan uploads by itself and belongs to the logged-in e-mail (exact match).
bool shouldFinishUpload(const DailyMusicPlan& plan, const QString& loginEmail);

} // namespace DailyTaskPolicy
