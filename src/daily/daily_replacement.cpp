#include "model/app_model.h"

#include "platform/file_io.h"
#include "records/daily_run_lookup.h"
#include "records/title_journal.h"

using namespace Qt::StringLiterals;

namespace {

//! Replacements per position: the first song and at most two more.
constexpr qint64 maxReplacements = 2;

} // namespace

bool AppModel::replenishFailedDailySongs()
{
    if (!isAuthenticated || dailyRunning)
        return false;
    bool replacedAny = false;
    const QString email = loginEmail;
    // A copy: preparing records and setting the execution day change the plans and runs below.
    const QList<DailyMusicPlan> plans = dailyPlans;
    for (const DailyMusicPlan& plan : plans) {
        if (!plan.enabled || plan.quorvelEmail != email)
            continue;
        // The pending batch's run, else simply the plan's last one: older runs are never reopened.
        qsizetype runIndex = dailyRuns->size() - 1;
        for (; runIndex >= 0; --runIndex) {
            const DailyMusicRun& run = dailyRuns->at(runIndex);
            if (run.planID == plan.id && (!plan.executionDay || run.day == *plan.executionDay))
                break;
        }
        if (runIndex < 0 || dailyRuns->at(runIndex).state == DailyRunState::skipped)
            continue;

        const bool titleMode = plan.titlesFile && !plan.titlesFile->isEmpty();
        std::optional<QStringList> titles; // read only when a position needs one: this runs on every pass

        DailyMusicRun run = dailyRuns->at(runIndex);
        const QStringList storedIDs = run.requestIDs;
        for (qsizetype k = 0; k < run.requestIDs.size(); ++k) {
            const std::optional<GenerationRecord> record = findRecord(run.requestIDs.at(k));
            if (!record || record->status != GenerationStatus::skipped)
                continue;
            const QString position = QString::number(k);
            const qint64 replacements = run.replacementCounts ? run.replacementCounts->value(position, 0) : 0;
            if (replacements >= maxReplacements)
                continue;
            if (titleMode) {
                // A replacement song needs a title of its own from the file.
                if (!run.selectedTopics || run.selectedTopics->size() != run.requestIDs.size())
                    continue;
                if (!titles) {
                    try {
                        titles = TaskTextTitles::read(*plan.titlesFile);
                    } catch (const StudioError&) {
                        break; // left as it is; every pass tries again, so a log line would repeat forever
                    }
                }
                if (titles->isEmpty())
                    continue;
                const QString title = titles->takeFirst();
                (*run.selectedTopics)[k] = ReferenceSong {title, title, QString()};
            }
            if (!run.replacementCounts)
                run.replacementCounts.emplace();
            run.replacementCounts->insert(position, replacements + 1);
            if (!run.failedRequestIDs)
                run.failedRequestIDs.emplace();
            run.failedRequestIDs->append(run.requestIDs.at(k));
            run.requestIDs[k] = FileIO::newUuid();
            // A new snapshot: kept positions find their reservations, the new id gets an unused topic.
            if (!titleMode)
                run.selectedTopics.reset();
            run.state = DailyRunState::pending;
            run.detail = DailyRunDetail::replaced;
            replacedAny = true;
        }
        if (run.requestIDs == storedIDs)
            continue;

        run.submitted = DailyRunLookup::submittedCount(run.requestIDs, generationRecords);
        dailyRuns.modify([runIndex, &run](QList<DailyMusicRun>& runs) { runs[runIndex] = run; });
        prepareDailyRecords(plan, run.day, dailyClock());
        // The forced start works on this run, also for a scheduled plan.
        dailyPlans.modify([&plan, &run](QList<DailyMusicPlan>& stored) {
            const auto first = std::find_if(
                stored.begin(), stored.end(), [&plan](const DailyMusicPlan& p) { return p.id == plan.id; });
            if (first != stored.end())
                first->executionDay = run.day;
        });
        queueDailyPlan(plan.id);
    }
    if (replacedAny)
        saveDailyState();
    return replacedAny;
}
