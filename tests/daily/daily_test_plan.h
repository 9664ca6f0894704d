#pragma once

#include "records/daily_plan.h"

#include <QString>

//! An enabled original-mode plan of "op@example.com" for account "acc-7" and musician "m-42", named "晨间计划",
//! saving below `outputFolder`.
inline DailyMusicPlan testPlan(const QString& outputFolder, qint64 count, const QString& mode = DailyPlanMode::original)
{
    DailyMusicPlan p;
    p.id = QStringLiteral("plan-1");
    p.name = QStringLiteral("晨间计划");
    p.accountID = QStringLiteral("acc-7");
    p.musicianID = QStringLiteral("m-42");
    p.musicianName = QStringLiteral("歌手");
    p.mode = mode;
    p.style = QStringLiteral("流行");
    p.outputFolder = outputFolder;
    p.quorvelEmail = QStringLiteral("op@example.com");
    p.count = count;
    p.hour = 8;
    p.enabled = true;
    return p;
}
