// Runs the daily batch of one title-file plan (5 positions, day 2026-12-14) until its run is submitted, then
// exits 0, or with "stay" prints "submitted" and waits to be killed; a batch that stops prints its reason and
// exits 1. With "sync" it runs no batch, only one pass of the record sync, as a restarted program does, and
// exits 0. The daily batch kill test kills it at chosen moments and starts it again on the same files.
#include "model/app_model.h"
#include "platform/user_defaults.h"

#include <QCoreApplication>
#include <QTimer>

#include "app_model_test_access.h"
#include "driver_environment.h"

#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

const QString day = u"2026-12-14"_s;

QString runState(const AppModel& model, const QString& runID)
{
    for (const DailyMusicRun& run : model.dailyRuns.get()) {
        if (run.id == runID)
            return run.state + u' ' + run.detail;
    }
    return u"no run"_s;
}

QCoro::Task<void> runBatch(AppModel* model, DailyMusicPlan plan, bool stay)
{
    if (model->dailyPlans->isEmpty()) {
        model->dailyPlans = QList<DailyMusicPlan> {plan};
        model->saveDailyState();
    }
    plan = model->dailyPlans->first();
    AppModelTestAccess::prepareDailyRecords(*model, plan, day, QDateTime::currentDateTimeUtc());
    const QString runID = plan.id + u'-' + day;
    if (!runState(*model, runID).startsWith(DailyRunState::submitted)) {
        model->dailyRuns.modify([&runID](QList<DailyMusicRun>& runs) {
            for (DailyMusicRun& run : runs) {
                if (run.id == runID)
                    run.state = DailyRunState::running;
            }
        });
        model->saveDailyState();
        model->dailyRunning = true;
        AppModelTestAccess::activeDailyPlanID(*model) = plan.id;
        const CancelToken cancel;
        AppModelTestAccess::dailyExecutionTask(*model) = cancel;
        co_await AppModelTestAccess::runDailyBatch(*model, runID, plan, day, QDateTime::currentDateTimeUtc(), cancel);
    }
    co_await model->flushStores();
    const QString state = runState(*model, runID);
    if (state.startsWith(DailyRunState::submitted)) {
        if (stay) {
            std::puts("submitted");
            std::fflush(stdout);
        } else {
            QCoreApplication::exit(0);
        }
    } else {
        std::fprintf(stderr, "batch stopped: %s\n", qPrintable(state));
        QCoreApplication::exit(1);
    }
}

QCoro::Task<void> syncOnce(AppModel* model)
{
    co_await model->refreshRecords();
    co_await model->flushStores();
    QCoreApplication::exit(0);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const QString mode = args.size() == 5 ? args.at(4) : QString();
    if ((args.size() != 4 && args.size() != 5) || (args.size() == 5 && mode != u"stay"_s && mode != u"sync"_s)) {
        std::fputs("usage: daily_batch_driver <root> <service origin> <token> [stay|sync]\n", stderr);
        return 2;
    }
    const bool stay = mode == u"stay"_s;
    const QString root = args.at(1);
    AppEnvironment env = driverEnvironment(root, QUrl(args.at(2)));
    env.defaults->setBool(u"cacheCleanupPerformed"_s, true);
    // The pause after each song only makes the test longer; the test decides when a kill lands.
    env.timing.dailySubmissionPause = std::chrono::milliseconds(50);

    DailyMusicPlan plan;
    plan.id = u"plan-kill"_s;
    plan.name = u"夜间计划"_s;
    plan.accountID = u"acc"_s;
    plan.musicianID = u"mus"_s;
    plan.musicianName = u"歌手"_s;
    plan.mode = DailyPlanMode::original;
    plan.style = u"流行"_s;
    plan.outputFolder = root + u"/out"_s;
    plan.quorvelEmail = u"op@example.com"_s;
    plan.count = 5;
    plan.enabled = true;
    plan.titlesFile = root + u"/titles.txt"_s;

    AppModel model(env);
    model.loginEmail = plan.quorvelEmail;
    model.apiKey = args.at(3);
    model.isAuthenticated = true;
    if (mode == u"sync"_s)
        QTimer::singleShot(0, &model, [&model] { model.detach(syncOnce(&model), u"同步生成记录"_s); });
    else
        QTimer::singleShot(
            0, &model, [&model, plan, stay] { model.detach(runBatch(&model, plan, stay), u"每日任务"_s); });
    return QCoreApplication::exec();
}
