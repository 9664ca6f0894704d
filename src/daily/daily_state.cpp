/*
 * Restores the queue and the used-topic table from the stored settings, falling back to empty
 * ones.
 */
#include "daily/daily_state.h"

#include "platform/user_defaults.h"

using namespace Qt::StringLiterals;

// Plans and runs start empty here; AppModel::loadDailyState fills them later.
DailyState::DailyState(ModelObject* owner, const UserDefaults& defaults, const AppEnvironment&)
    : dailyPlans(owner)
    , dailyRuns(owner)
    , usedTopicRequests(defaults.stringMap(u"usedTopicRequests"_s).value_or(QMap<QString, QString>()))
    , dailyMessage(owner, u"为每个发行账号和音乐人安排每日仿写任务。"_s)
    , dailyRunning(owner, false)
    , queuedDailyPlanIDs(owner, defaults.stringArray(u"queuedDailyPlanIDs"_s).value_or(QStringList()))
{
}
