/*
 * Edits the plan list that processDailyPlans picks from. Each method changes the in-memory lists
 * through modify and then calls saveDailyState; saving and removing also leave a result text in
 * dailyMessage. Removing and pausing take the ids out of queuedDailyPlanIDs as well, so that no
 * queued start is left behind for them.
 */
#include "model/app_model.h"

#include "records/daily_task_policy.h"

using namespace Qt::StringLiterals;

namespace {

const QString planSavedMessage = u"任务已保存；默认手动执行，已有批次保持原数量和题材。"_s;
const QString removeWhileRunningMessage = u"当前正在提交任务，请完成后删除计划。"_s;
const QString planRemovedMessage = u"计划已删除，已生成歌曲、发行队列与历史执行记录保留。"_s;

} // namespace

bool AppModel::saveDailyPlan(const DailyMusicPlan& plan)
{
    // The plan must carry the signed-in login, because processDailyPlans skips plans of any other
    // quorvelEmail. Every refusal shows the same message and leaves the stored list untouched.
    if (!isAuthenticated || plan.quorvelEmail != loginEmail.get() || !DailyTaskPolicy::validConfiguration(plan)) {
        dailyMessage = DailyTaskPolicy::invalidConfigurationMessage;
        return false;
    }
    dailyPlans.modify([&plan](QList<DailyMusicPlan>& plans) {
        const auto stored
            = std::find_if(plans.begin(), plans.end(), [&plan](const DailyMusicPlan& p) { return p.id == plan.id; });
        if (stored != plans.end())
            *stored = plan; // an edit keeps the plan's place in the list
        else
            plans.append(plan);
    });
    saveDailyState();
    dailyMessage = planSavedMessage;
    return true;
}

void AppModel::removeDailyPlan(const QString& id)
{
    // Refused whichever plan is running, not only the one with this id.
    if (dailyRunning) {
        dailyMessage = removeWhileRunningMessage;
        return;
    }
    // Only this login's plan goes; its runs, records and release jobs stay.
    const QString email = loginEmail;
    dailyPlans.modify([&](QList<DailyMusicPlan>& plans) {
        plans.removeIf([&](const DailyMusicPlan& p) { return p.id == id && p.quorvelEmail == email; });
    });
    queuedDailyPlanIDs.modify([&id](QStringList& queue) { queue.removeAll(id); });
    saveDailyState();
    dailyMessage = planRemovedMessage;
}

void AppModel::toggleDailyPlan(const QString& id)
{
    const auto stored
        = std::find_if(dailyPlans->cbegin(), dailyPlans->cend(), [&id](const DailyMusicPlan& p) { return p.id == id; });
    if (stored == dailyPlans->cend())
        return;
    // Passed on as an index because non-const access inside modify can detach the list, which
    // would leave the iterator on the old data. A queued id stays queued here; processDailyPlans
    // drops it once it finds the plan disabled.
    const qsizetype index = stored - dailyPlans->cbegin();
    dailyPlans.modify([index](QList<DailyMusicPlan>& plans) { plans[index].enabled = !plans[index].enabled; });
    saveDailyState();
}

void AppModel::pausePlansForDeletedAccount(const QString& accountID)
{
    QSet<QString> ids;
    for (const DailyMusicPlan& plan : dailyPlans.get()) {
        if (plan.accountID == accountID)
            ids.insert(plan.id);
    }
    // By id: a plan of another account that shares an id is paused too.
    dailyPlans.modify([&ids](QList<DailyMusicPlan>& plans) {
        for (DailyMusicPlan& plan : plans) {
            if (ids.contains(plan.id))
                plan.enabled = false;
        }
    });
    queuedDailyPlanIDs.modify(
        [&ids](QStringList& queue) { queue.removeIf([&ids](const QString& id) { return ids.contains(id); }); });
    saveDailyState();
}
