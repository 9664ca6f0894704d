/*
 * Carries out the user's commands on daily plans: start one, start all enabled ones, arrange new
 * batches, retry and skip. A plan's executionDay names the run it works on; runs are matched to
 * plans by planID and day, and to generation records by requestIDs. The starting commands set that
 * day, have records prepared, queue the plan and save the state before processDailyPlans gets the
 * plan's ID, or nullopt when several may be queued.
 */
#include "model/app_model.h"

#include "platform/file_io.h"
#include "records/daily_run_lookup.h"
#include "release/fanqie_upload_manager.h"

using namespace Qt::StringLiterals;

namespace {

const QString startAllBusyMessage = u"请登录并等待当前创作提交完成"_s;
const QString noEnabledPlanMessage = u"没有启用的计划，请先勾选要执行的任务"_s;
const QString allSubmittedMessage = u"已启用计划今天均已提交，无需重复扣费；请在生成任务查看后续进度"_s;
const QString arrangeBusyMessage = u"请等待当前创作提交完成后安排新批次"_s;
const QString unfinishedBatchMessage = u"：仍有未完成批次，请先继续执行或跳过本批"_s;
const QString everythingSettledMessage = u"已检查已有歌曲，继续同步生成、下载和发行；不会重新写词或重新创建歌曲。"_s;
const QString skippedMessage = u"已跳过本批，其他任务继续"_s;

QString queuedMessage(qsizetype plans)
{
    return u"今天 %1 个计划已排队，已显示在生成任务中"_s.arg(plans);
}

//! The position in the list of the last run of the plan that `matches`, or -1.
qsizetype lastRunIndex(
    const QList<DailyMusicRun>& runs, const QString& planID, const std::function<bool(const DailyMusicRun&)>& matches)
{
    // Walks backwards so that the run nearest the end wins. With runs of plans A, B, A, a search
    // for A gives 2, or 0 if `matches` rejects the run at 2.
    for (qsizetype i = runs.size() - 1; i >= 0; --i) {
        if (runs.at(i).planID == planID && matches(runs.at(i)))
            return i;
    }
    return -1;
}

bool anyRun(const QList<DailyMusicRun>& runs, const std::function<bool(const DailyMusicRun&)>& matches)
{
    return std::any_of(runs.cbegin(), runs.cend(), matches);
}

} // namespace

// Gives a position, not a pointer, because callers change the plan through dailyPlans.modify. The
// position holds only while the list keeps its order; -1 means an unknown ID or a plan of another
// login.
qsizetype AppModel::planOfThisLogin(const QString& planID) const
{
    const QString email = loginEmail;
    const auto found = std::find_if(dailyPlans->cbegin(), dailyPlans->cend(),
        [&](const DailyMusicPlan& p) { return p.id == planID && p.quorvelEmail == email; });
    return found == dailyPlans->cend() ? -1 : found - dailyPlans->cbegin();
}

QString AppModel::freshExecutionDay() const
{
    // The uuid makes two calls on one date differ, and keeps a manual run's day from ever
    // equalling the plain date of a scheduled run.
    return dailyDay(dailyClock()) + u"-"_s + FileIO::newUuid();
}

void AppModel::queueDailyPlan(const QString& planID)
{
    // A plan already waiting keeps its place and is not queued twice.
    if (!queuedDailyPlanIDs->contains(planID))
        queuedDailyPlanIDs.modify([&planID](QStringList& queue) { queue.append(planID); });
}

QList<GenerationRecord> AppModel::runRecords(const DailyMusicRun& run) const
{
    return DailyRunLookup::recordsOf(run.requestIDs, generationRecords);
}

void AppModel::startArtistPlan(const QString& planID)
{
    if (!isAuthenticated)
        return;
    const qsizetype index = planOfThisLogin(planID);
    if (index < 0)
        return;
    // A new run of its own, however many the plan already has today.
    const QString day = freshExecutionDay();
    dailyPlans.modify([index, &day](QList<DailyMusicPlan>& plans) {
        plans[index].enabled = true;
        plans[index].executionDay = day;
    });
    // Read after the change, so it carries the new executionDay; being a copy, it stays valid
    // whatever the calls below do to the list.
    const DailyMusicPlan plan = dailyPlans->at(index);
    prepareDailyRecords(plan, day, dailyClock());
    queueDailyPlan(planID);
    saveDailyState();
    processDailyPlans(planID);
}

void AppModel::startAllDailyPlans()
{
    if (!isAuthenticated || dailyRunning || creativeBusy || isRunning) {
        dailyMessage = startAllBusyMessage;
        return;
    }
    // Read once, so that all plans here are compared with the same date even if midnight passes
    // meanwhile.
    const QString today = dailyDay(dailyClock());
    // Today's batch of a scheduled plan is its scheduled run, not a pending manual one.
    dailyPlans.modify([](QList<DailyMusicPlan>& plans) {
        for (DailyMusicPlan& plan : plans) {
            if (plan.scheduled.value_or(false))
                plan.executionDay.reset();
        }
    });

    const QString email = loginEmail;
    // Copied after the reset above, so scheduled plans have no executionDay here and fall back to
    // today.
    QList<DailyMusicPlan> enabled;
    for (const DailyMusicPlan& plan : dailyPlans.get()) {
        if (plan.enabled && plan.quorvelEmail == email)
            enabled.append(plan);
    }
    QStringList queue;
    for (const DailyMusicPlan& plan : enabled) {
        // A manual plan is checked against its own day, so a submitted run under today's plain
        // date does not hold it back.
        const QString day = plan.executionDay.value_or(today);
        // A day already submitted is not charged again.
        if (!anyRun(dailyRuns, [&](const DailyMusicRun& r) {
                return r.planID == plan.id && r.day == day && r.state == DailyRunState::submitted;
            }))
            queue.append(plan.id);
    }
    // Replaces the queue instead of adding to it: plans queued earlier stay only if they were
    // chosen again here.
    queuedDailyPlanIDs = queue;
    for (const DailyMusicPlan& plan : enabled) {
        if (queue.contains(plan.id))
            prepareDailyRecords(plan, plan.executionDay.value_or(today), dailyClock());
    }
    // Runs of a queued plan for the chosen day go back to pending, even one that was skipped. Its
    // runs of other days keep their state.
    dailyRuns.modify([&](QList<DailyMusicRun>& runs) {
        for (DailyMusicRun& run : runs) {
            if (!queue.contains(run.planID))
                continue;
            const auto plan = std::find_if(dailyPlans->cbegin(), dailyPlans->cend(),
                [&run](const DailyMusicPlan& p) { return p.id == run.planID; });
            const QString day = plan != dailyPlans->cend() && plan->executionDay ? *plan->executionDay : today;
            if (run.day == day)
                run.state = DailyRunState::pending;
        }
    });
    saveDailyState();

    // Must be tested first: with no enabled plan the queue is empty too, and the message would
    // claim that everything was submitted.
    if (enabled.isEmpty())
        dailyMessage = noEnabledPlanMessage;
    else if (!queue.isEmpty())
        dailyMessage = queuedMessage(queue.size());
    else
        dailyMessage = allSubmittedMessage;
    processDailyPlans(std::nullopt);
}

void AppModel::arrangeSelectedNewBatches(const FanqieUploadManager& manager)
{
    if (!isAuthenticated || dailyRunning || creativeBusy || isRunning) {
        dailyMessage = arrangeBusyMessage;
        return;
    }
    const QString email = loginEmail;
    QList<qsizetype> selected;
    for (qsizetype i = 0; i < dailyPlans->size(); ++i) {
        if (dailyPlans->at(i).enabled && dailyPlans->at(i).quorvelEmail == email)
            selected.append(i);
    }
    // All or nothing: every previous batch is checked before any plan changes.
    for (const qsizetype index : selected) {
        const DailyMusicPlan& plan = dailyPlans->at(index);
        const qsizetype last = lastRunIndex(dailyRuns, plan.id, [](const DailyMusicRun&) { return true; });
        // A plan that never ran, or whose last batch was skipped, has nothing to wait for.
        if (last < 0 || dailyRuns->at(last).state == DailyRunState::skipped)
            continue;
        const DailyMusicRun& run = dailyRuns->at(last);
        if (!manager.artistRunComplete(run, generationRecords, plan.autoUpload)) {
            dailyMessage = plan.musicianName + unfinishedBatchMessage;
            return;
        }
    }
    for (const qsizetype index : selected) {
        const QString day = freshExecutionDay();
        dailyPlans.modify([index, &day](QList<DailyMusicPlan>& plans) { plans[index].executionDay = day; });
        const DailyMusicPlan plan = dailyPlans->at(index);
        prepareDailyRecords(plan, day, dailyClock());
        // Adds to the queue, so plans already waiting there stay, unlike in startAllDailyPlans.
        queueDailyPlan(plan.id);
    }
    saveDailyState();
    processDailyPlans(std::nullopt);
}

void AppModel::retryDailyPlan(const QString& planID, const std::optional<QString>& runID)
{
    // Comes before the lookups so that the run and records read below include whatever it changes.
    replenishFailedDailySongs();
    const qsizetype planIndex = planOfThisLogin(planID);
    if (planIndex < 0)
        return;
    // Without a runID the plan's last run is taken; with one, that run alone, provided it belongs
    // to this plan.
    const qsizetype runIndex
        = lastRunIndex(dailyRuns, planID, [&runID](const DailyMusicRun& r) { return !runID || r.id == *runID; });
    // Nothing to resume, so the plan gets a fresh run. This also happens when the given runID
    // matches no run.
    if (runIndex < 0) {
        startArtistPlan(planID);
        return;
    }
    // The copy serves for reading, but runIndex is used again further down, so nothing in between
    // may remove or reorder runs.
    const DailyMusicRun run = dailyRuns->at(runIndex);
    dailyPlans.modify([planIndex, &run](QList<DailyMusicPlan>& plans) {
        plans[planIndex].enabled = true;
        plans[planIndex].executionDay = run.day; // the forced start works on this run
    });

    // A snapshot from before the retries: the check below judges the records as they stood here.
    const QList<GenerationRecord> records = runRecords(run);
    // Songs under way are followed again; lyrics are never rewritten and no song is made anew.
    for (const GenerationRecord& record : records) {
        // Without an apiJobId there is no job to follow; such a record is left to the queued run
        // below.
        if (record.status != GenerationStatus::skipped && record.status != GenerationStatus::succeeded
            && record.apiJobId)
            retryRecord(record);
    }
    // Each request needs a record that has a job or is skipped or succeeded. If a has a job and b
    // has no record, the run is unsettled. An empty request list counts as settled.
    const bool allSettled = std::all_of(run.requestIDs.cbegin(), run.requestIDs.cend(), [&records](const QString& id) {
        return std::any_of(records.cbegin(), records.cend(), [&id](const GenerationRecord& r) {
            return r.id == id
                && (r.apiJobId || r.status == GenerationStatus::skipped || r.status == GenerationStatus::succeeded);
        });
    });
    if (!allSettled) {
        dailyRuns.modify([runIndex](QList<DailyMusicRun>& runs) { runs[runIndex].state = DailyRunState::pending; });
        queueDailyPlan(planID);
        saveDailyState();
        processDailyPlans(planID);
        return;
    }
    dailyMessage = everythingSettledMessage;
    saveDailyState();
    startRecordPolling();
}

void AppModel::skipArtistBatch(const QString& planID)
{
    const qsizetype runIndex = lastRunIndex(dailyRuns, planID, [](const DailyMusicRun&) { return true; });
    if (runIndex < 0)
        return;
    // The skipped state is what lets arrangeSelectedNewBatches pass over this run and give the
    // plan a new batch.
    dailyRuns.modify([runIndex](QList<DailyMusicRun>& runs) {
        runs[runIndex].state = DailyRunState::skipped;
        runs[runIndex].detail = DailyRunDetail::skipped;
    });
    queuedDailyPlanIDs.modify([&planID](QStringList& queue) { queue.removeAll(planID); });
    const QStringList ids = dailyRuns->at(runIndex).requestIDs;
    const QSet<QString> runIDs(ids.cbegin(), ids.cend());
    // Cancels only when the active task belongs to this plan, so another plan's work goes on.
    if (m_activeDailyPlanID == planID && m_dailyExecutionTask)
        m_dailyExecutionTask->cancel();

    generationRecords.modify([&runIDs](RecordList& records) {
        records.updateEach([&runIDs](GenerationRecord& record) {
            // Finished songs keep their status. The rest become stopped, not skipped, so a later
            // retryDailyPlan still picks them up: those with a job are followed again, and one
            // without a job makes the run pending.
            if (runIDs.contains(record.id) && record.status != GenerationStatus::succeeded)
                record.status = GenerationStatus::stopped;
        });
    });
    saveGenerationRecords();
    saveDailyState();
    dailyMessage = skippedMessage;
}
