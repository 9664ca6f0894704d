/*
 * Makes sure that a plan has a run for the given day and that each position of it has a generation
 * record. Calling it again keeps the existing run, its request ids and the records already there,
 * and only fills gaps, such as the new id of a replaced song.
 */
#include "model/app_model.h"

#include "daily/daily_records.h"
#include "platform/file_io.h"

using namespace Qt::StringLiterals;

QString AppModel::dailyDay(const QDateTime& date)
{
    const QDate local = date.toLocalTime().date();
    return QString::asprintf("%04d-%02d-%02d", local.year(), local.month(), local.day());
}

void AppModel::prepareDailyRecords(const DailyMusicPlan& plan, const QString& day, const QDateTime& now)
{
    auto isRun = [&plan, &day](const DailyMusicRun& run) { return run.planID == plan.id && run.day == day; };
    auto found = std::find_if(dailyRuns->cbegin(), dailyRuns->cend(), isRun);
    if (found == dailyRuns->cend()) {
        DailyMusicRun run;
        // processDailyPlans builds the same "plan id-day" text to find this run, so both places
        // must change together.
        run.id = plan.id + u'-' + day;
        run.planID = plan.id;
        run.day = day;
        for (qint64 i = 0; i < plan.count; ++i)
            run.requestIDs.append(FileIO::newUuid());
        run.state = DailyRunState::pending;
        run.detail = DailyRunDetail::queued;
        run.lastAttempt = now;
        dailyRuns.modify([&run](QList<DailyMusicRun>& runs) { runs.append(run); });
        // Searched again because the append changed the list, and the earlier iterator was the end
        // of the old one.
        found = std::find_if(dailyRuns->cbegin(), dailyRuns->cend(), isRun);
    }
    const QStringList requestIDs = found->requestIDs;

    // Each new placeholder goes to the front, so the batch reads from its last position down to its first.
    RecordList records = generationRecords;
    bool created = false;
    for (qsizetype i = 0; i < requestIDs.size(); ++i) {
        if (records.contains(requestIDs.at(i)))
            continue;
        records.prepend(DailyRecords::placeholder(plan, day, requestIDs.at(i), i + 1, now));
        created = true;
    }
    if (created)
        generationRecords = std::move(records);

    saveGenerationRecords();
    saveDailyState();
}
