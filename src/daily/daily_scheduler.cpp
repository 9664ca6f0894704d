/*
 * Starts at most one daily batch per pass. processDailyPlans refills failed songs, cleans the
 * queue, takes the first plan that DailyTaskPolicy::canRun accepts, prepares its records and
 * starts the batch as a detached coroutine. When the batch ends, the coroutine posts another pass,
 * so queued plans follow one another. While dailyRunning is set, a pass ends before it touches the
 * queue.
 */
#include "model/app_model.h"

#include "records/daily_task_policy.h"

#include <QTimer>

using namespace Qt::StringLiterals;

namespace {

// The pointer leads into the given list and is good only until that list changes.
const DailyMusicPlan* firstPlan(const QList<DailyMusicPlan>& plans, const QString& id)
{
    const auto found
        = std::find_if(plans.cbegin(), plans.cend(), [&id](const DailyMusicPlan& p) { return p.id == id; });
    return found == plans.cend() ? nullptr : &*found;
}

std::optional<DailyMusicRun> runFor(const QList<DailyMusicRun>& runs, const QString& planID, const QString& day)
{
    const auto found = std::find_if(
        runs.cbegin(), runs.cend(), [&](const DailyMusicRun& r) { return r.planID == planID && r.day == day; });
    return found == runs.cend() ? std::nullopt : std::optional(*found);
}

} // namespace

void AppModel::processDailyPlans(const std::optional<QString>& forceID)
{
    // Comes before the queue is read, so a plan queued for its replaced songs can start in this
    // same pass.
    replenishFailedDailySongs();
    if (!isAuthenticated || dailyRunning || creativeBusy || isRunning)
        return;
    const QDateTime now = dailyClock();
    const QString today = dailyDay(now);
    const QString email = loginEmail;

    // Kept beside the filtered copy so that the state is saved only when an id was really dropped.
    const QStringList queued = queuedDailyPlanIDs;
    QStringList queue = queued;
    queue.removeIf([&](const QString& id) {
        const bool live = std::any_of(dailyPlans->cbegin(), dailyPlans->cend(),
            [&](const DailyMusicPlan& p) { return p.id == id && p.enabled && p.quorvelEmail == email; });
        if (!live)
            return true;
        // Not null, as the check above has just found a plan with this id.
        const QString day = firstPlan(dailyPlans, id)->executionDay.value_or(today);
        return std::any_of(dailyRuns->cbegin(), dailyRuns->cend(), [&](const DailyMusicRun& r) {
            return r.planID == id && r.day == day && r.state == DailyRunState::submitted;
        });
    });
    if (queue != queued) {
        queuedDailyPlanIDs = queue;
        saveDailyState();
    }

    // A forced id goes before the queue, and of the queue only the first id is considered in a
    // pass.
    const std::optional<QString> candidate = forceID ? forceID
        : queue.isEmpty()                            ? std::nullopt
                                                     : std::optional(queue.first());
    const QTime clockTime = now.toLocalTime().time();
    // Minutes since local midnight: 08:30 gives 8 * 60 + 30 = 510.
    const qint64 minuteOfDay = clockTime.hour() * 60 + clockTime.minute();
    // A pending manual or reopened batch runs on its own day only when its plan is the one asked for.
    const auto effectiveDay = [&](const DailyMusicPlan& plan) {
        return candidate && *candidate == plan.id && plan.executionDay ? *plan.executionDay : today;
    };

    std::optional<DailyMusicPlan> chosen;
    for (const DailyMusicPlan& plan : dailyPlans.get()) {
        if (plan.quorvelEmail != email)
            continue;
        const QString day = effectiveDay(plan);
        if (DailyTaskPolicy::canRun(plan, day, minuteOfDay, candidate, runFor(dailyRuns, plan.id, day))) {
            // A copy, since the batch keeps using the plan after the stored list may have changed.
            // The first match wins, so list order decides between several plans that are due.
            chosen = plan;
            break;
        }
    }
    if (!chosen)
        return;

    // Taken off before the batch starts, so the pass that follows it does not find the same
    // request still waiting.
    queuedDailyPlanIDs.modify([&chosen](QStringList& ids) { ids.removeAll(chosen->id); });
    const QString day = effectiveDay(*chosen);
    prepareDailyRecords(*chosen, day, now);
    const QString runID = chosen->id + u"-"_s + day;
    const auto run = std::find_if(
        dailyRuns->cbegin(), dailyRuns->cend(), [&runID](const DailyMusicRun& r) { return r.id == runID; });
    if (run == dailyRuns->cend())
        return;
    const qsizetype runIndex = run - dailyRuns->cbegin();
    dailyRuns.modify([runIndex, &now](QList<DailyMusicRun>& runs) {
        runs[runIndex].state = DailyRunState::running;
        runs[runIndex].lastAttempt = now;
    });
    saveDailyState();
    // A QCoro task starts running at the call, so the flag, the active plan and the cancel token
    // must be in place before runDailyBatchThenContinue is called below.
    dailyRunning = true;
    m_activeDailyPlanID = chosen->id;
    const CancelToken cancel;
    m_dailyExecutionTask = cancel;
    detach(runDailyBatchThenContinue(runID, *chosen, day, now, cancel), u"每日批次"_s);
}

// The parameters are taken by value because the coroutine outlives the processDailyPlans call
// whose locals they come from.
QCoro::Task<void> AppModel::runDailyBatchThenContinue(
    QString runID, DailyMusicPlan plan, QString day, QDateTime start, CancelToken cancel)
{
    co_await runDailyBatch(runID, std::move(plan), std::move(day), std::move(start), std::move(cancel));
    // Yield once to the main thread, then let the next queued plan start without waiting for a tick.
    QTimer::singleShot(0, this, [this] { processDailyPlans(std::nullopt); });
}
