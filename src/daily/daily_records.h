#pragma once

#include "records/daily_plan.h"
#include "records/generation_record.h"

#include <QDateTime>
#include <QString>

//! The generation records of daily positions: the placeholder that stands for a position until its lyrics
//! exist, and the written song that replaces it.
namespace DailyRecords {

//! "<outputFolder>/每日任务/<account>/<musician>/<day>", each appended piece one safe component, so that
//! an id from the release site cannot lead outside the plan's folder.
QString outputFolder(const DailyMusicPlan& plan, const QString& day);

//! Position `number` (from 1) before its lyrics: "<name> · 第 n 首", "排队中".
GenerationRecord placeholder(
    const DailyMusicPlan& plan, const QString& day, const QString& requestID, qsizetype number, const QDateTime& now);

//! The position's song as written, "等待提交"; every field not listed starts absent.
GenerationRecord written(const DailyMusicPlan& plan, const QString& day, const QString& requestID, const QString& title,
    const QString& lyrics, const QString& style, const QDateTime& startedAt);

} // namespace DailyRecords
