// One daily song's task id arriving late, with a long history of daily runs: 20,000 records, 200 plans, and 1,000
// or 5,000 runs of them (runs are never pruned), the page still showing the end line of the song's run. Prints the
// main-thread time of the record's change, its run's recount and the save it asks for (the files are written on
// the store writers' thread).
#include "model/app_model.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include "async_wait.h"
#include "test_environment.h"

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

constexpr int recordCount = 20'000;
constexpr int planCount = 200;
constexpr int arrivals = 9;

//! The main-thread time of each arrival, in milliseconds, shortest first.
std::vector<double> arrivalTimes(int runCount)
{
    TestEnvironment world;
    AppModel model(world.env);

    QList<DailyMusicPlan> plans;
    QList<QList<ReferenceSong>> pools;
    for (int p = 0; p < planCount; ++p) {
        DailyMusicPlan plan;
        plan.id = u"PLAN-%1"_s.arg(p);
        plan.name = u"计划%1"_s.arg(p);
        plan.quorvelEmail = u"op@example.com"_s;
        plans.append(plan);
        QList<ReferenceSong> pool;
        for (int t = 0; t < 30; ++t)
            pool.append(ReferenceSong {u"题材%1"_s.arg(t), u"歌手%1"_s.arg(t), QString()});
        pools.append(pool);
    }

    // The runs in the order they were made: one per plan and day, the newest last.
    const int songsPerRun = recordCount / runCount;
    const QDateTime start(QDate(2026, 1, 1), QTime(8, 0), Qt::UTC);
    QList<DailyMusicRun> runs;
    QList<GenerationRecord> records;
    for (int r = 0; r < runCount; ++r) {
        const int p = r % planCount;
        const QDateTime day = start.addDays(r / planCount);
        DailyMusicRun run;
        run.id = u"RUN-%1"_s.arg(r);
        run.planID = plans.at(p).id;
        run.day = day.toString(u"yyyy-MM-dd"_s);
        run.state = DailyRunState::submitted;
        run.detail = DailyRunDetail::submitted;
        run.lastAttempt = day;
        run.references = pools.at(p);
        run.selectedTopics = QList<ReferenceSong>();
        for (int s = 0; s < songsPerRun; ++s) {
            GenerationRecord record {u"%1-%2"_s.arg(run.id).arg(s), u"歌%1"_s.arg(s), GenerationStatus::succeeded, day};
            record.apiJobId = u"task-%1"_s.arg(record.id);
            record.dailyPlanID = run.planID;
            record.lyrics = u"词"_s;
            run.requestIDs.append(record.id);
            run.selectedTopics->append(pools.at(p).at(s % pools.at(p).size()));
            records.append(record);
        }
        run.submitted = songsPerRun;
        runs.append(run);
    }

    // The newest run's last song went out and its answer was lost: the run and the page's end line say it waits.
    const QString waitingID = runs.last().requestIDs.last();
    const QString plan = plans.at((runCount - 1) % planCount).name;
    const QString waitingDetail = DailyRunDetail::submittedAwaiting(1);
    runs.last().submitted = songsPerRun - 1;
    runs.last().detail = waitingDetail;
    GenerationRecord& waiting = records.last();
    waiting.apiJobId.reset();
    waiting.status = GenerationStatus::awaitingNetwork;

    model.dailyPlans = plans;
    model.dailyRuns = runs;
    model.generationRecords = records;
    model.generationRecords->indexIds(); // as the load does
    runs.clear();
    records.clear();
    model.saveDailyState();
    model.saveGenerationRecords();
    awaitTask(model.flushStores());

    std::vector<double> times;
    for (int i = 0; i < arrivals; ++i) {
        model.dailyMessage = plan + u"："_s + waitingDetail;
        QElapsedTimer timer;
        timer.start();
        model.updateRecord(waitingID, [](GenerationRecord& r) {
            r.apiJobId = u"task-late"_s;
            r.status = GenerationStatus::generating;
        });
        times.push_back(double(timer.nsecsElapsed()) / 1e6);

        if (model.dailyRuns->last().submitted != songsPerRun
            || model.dailyMessage() != plan + u"："_s + DailyRunDetail::submitted) {
            std::fprintf(stderr, "the arrival was not counted\n");
            std::exit(1);
        }
        // Untimed: the song waits again, the writers are idle.
        model.updateRecord(waitingID, [](GenerationRecord& r) {
            r.apiJobId.reset();
            r.status = GenerationStatus::awaitingNetwork;
        });
        awaitTask(model.flushStores());
    }
    std::sort(times.begin(), times.end());
    return times;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    for (const int runCount : {1'000, 5'000}) {
        const std::vector<double> times = arrivalTimes(runCount);
        std::printf("one daily task id arriving, %d records, %d plans, %d runs: median %.3f ms, %.3f–%.3f ms "
                    "(%d arrivals)\n",
            recordCount, planCount, runCount, times.at(times.size() / 2), times.front(), times.back(), arrivals);
    }
    return 0;
}
