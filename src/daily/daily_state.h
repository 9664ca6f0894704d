#pragma once

#include "model/published.h"
#include "records/daily_plan.h"
#include "records/daily_run.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

class UserDefaults;
struct AppEnvironment;

//! The daily plans, their runs and queue, and the used-topic table.
struct DailyState
{
    DailyState(ModelObject* owner, const UserDefaults& defaults, const AppEnvironment& env);

    Published<QList<DailyMusicPlan>> dailyPlans; //!< "dailyMusicPlans"; loaded by the constructor
    Published<QList<DailyMusicRun>> dailyRuns; //!< the runs file (formerly "dailyMusicRuns"); loaded by the constructor
    QMap<QString, QString> usedTopicRequests; //!< request id -> topic key; "usedTopicRequests"
    Published<QString> dailyMessage;
    Published<bool> dailyRunning;
    Published<QStringList> queuedDailyPlanIDs; //!< "queuedDailyPlanIDs"
};
