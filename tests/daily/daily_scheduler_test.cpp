/*
 * Checks when processDailyPlans starts a daily batch, which plan it picks and for which day. A
 * test sets the fixture's clock, the plans, the runs and the queue, makes one pass with a forced
 * plan id or with none, and reads the outcome from the model. A start is visible as soon as the
 * call returns; the batch itself then goes on in the event loop, so tests that start one wait for
 * its end. The model has to be made by model() before m_f.model is used.
 */
#include "model/app_model.h"

#include "platform/user_defaults.h"

#include <QTest>

#include "app_model_test_access.h"
#include "daily_fixture.h"

#include <memory>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

const QString email = DailyFixture::email;
const QString lyricsPath = u"/v1/workflow/lyrics"_s;
const QDate sunday = DailyFixture::sunday;
const QDate monday = DailyFixture::monday;
// The day key that a pass on this Monday gives its runs. interruptedRunResumes() spells it out as
// 2026-12-14 in the ids it expects.
const QString mondayKey = DailyFixture::mondayKey;
// A plan's executionDay in these tests. It must differ from mondayKey, since effectiveDay() tells
// by the key which batch was started.
const QString manualDay = DailyFixture::manualDay;

// By default a plan is not scheduled, so it starts only when forced or queued. The rows of
// dueTime_data() around 09:30 rely on the default hour and minute.
DailyMusicPlan plan(const QString& id, bool scheduled = false, qint64 hour = 9, qint64 minute = 30)
{
    return DailyFixture::plan(id, scheduled, hour, minute);
}

DailyMusicRun run(const QString& planID, const QString& day, const QString& state)
{
    return DailyFixture::run(planID, day, state);
}

} // namespace

class DailySchedulerTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void guardsStartNothing_data();
    void guardsStartNothing();
    void dueTime_data();
    void dueTime();
    void noSecondStartThatDay_data();
    void noSecondStartThatDay();
    void queuedPlansRunBackToBack();
    void runNeedingAttentionHoldsTheQueue();
    void queueIsPruned();
    void interruptedRunResumes_data();
    void interruptedRunResumes();
    void effectiveDay_data();
    void effectiveDay();

private:
    // Asks the fixture for a model on each call. The tests therefore call it once and go through
    // m_f.model afterwards.
    AppModel& model() { return m_f.makeModel(); }
    // Empty when the plan has no run for that day. Tests dereference it directly where a run must
    // exist.
    std::optional<DailyMusicRun> runOf(const QString& planID, const QString& day) const
    {
        return m_f.runOf(planID, day);
    }
    // Runs the event loop until the flag falls, which is what lets a started batch make progress.
    void waitUntilIdle() { QTRY_VERIFY(!m_f.model->dailyRunning); }

    // One fixture object serves all tests; start() and stop() around each of them separate one
    // test's state from the next.
    DailyFixture m_f;
};

// When this check fails, Qt Test does not run the test function that would follow.
void DailySchedulerTest::init()
{
    QVERIFY(m_f.start());
}

// Qt Test calls this after a failed test too, so the next one still begins from a stopped fixture.
void DailySchedulerTest::cleanup()
{
    m_f.stop();
}

void DailySchedulerTest::guardsStartNothing_data()
{
    QTest::addColumn<QString>("guard");
    QTest::newRow("logged out") << u"logged out"_s;
    QTest::newRow("creative action") << u"creative"_s;
    QTest::newRow("folder batch") << u"folder batch"_s;
    QTest::newRow("a daily batch runs") << u"daily"_s;
}

// A forced, queued and due plan does not start while a guard holds; it stays queued.
void DailySchedulerTest::guardsStartNothing()
{
    QFETCH(QString, guard);
    model();
    m_f.model->dailyPlans = QList<DailyMusicPlan> {plan(u"A"_s, true)};
    m_f.model->queuedDailyPlanIDs = QStringList {u"A"_s};
    // Each row turns exactly one of these four flags against a start and leaves the other three in
    // the state that allows one.
    m_f.model->isAuthenticated = guard != u"logged out";
    m_f.model->creativeBusy = guard == u"creative";
    m_f.model->isRunning = guard == u"folder batch";
    m_f.model->dailyRunning = guard == u"daily";

    m_f.model->processDailyPlans(u"A"_s);
    QVERIFY(m_f.model->dailyRuns->isEmpty());
    QVERIFY(m_f.model->generationRecords->isEmpty());
    QCOMPARE(m_f.model->queuedDailyPlanIDs.get(), QStringList {u"A"_s});
    // The pass must neither raise the flag nor lower one that was already up.
    QCOMPARE(m_f.model->dailyRunning.get(), guard == u"daily");
    QVERIFY(!AppModelTestAccess::activeDailyPlanID(*m_f.model));
    // In the "daily" row the test raised this flag itself and no batch exists that would lower it,
    // so it is taken back before cleanup().
    m_f.model->dailyRunning = false;
}

// The rows stand on both sides of each condition: 09:29:59 is the last second before the plan's
// 09:30, and the time stays due until the day ends. Forcing passes over the hour, the weekday and
// the scheduled flag alike.
void DailySchedulerTest::dueTime_data()
{
    QTest::addColumn<QDate>("date");
    QTest::addColumn<QTime>("time");
    QTest::addColumn<bool>("scheduled");
    QTest::addColumn<QList<qint64>>("weekdays");
    QTest::addColumn<bool>("forced");
    QTest::addColumn<bool>("starts");
    // Monday is 1 and Friday 5, the numbering of QDate::dayOfWeek(), so a Sunday, 7, is not among
    // them.
    const QList<qint64> workdays {1, 2, 3, 4, 5};

    QTest::newRow("09:29") << monday << QTime(9, 29, 59) << true << QList<qint64>() << false << false;
    QTest::newRow("09:30") << monday << QTime(9, 30) << true << QList<qint64>() << false << true;
    QTest::newRow("23:59") << monday << QTime(23, 59) << true << QList<qint64>() << false << true;
    QTest::newRow("not scheduled") << monday << QTime(10, 0) << false << QList<qint64>() << false << false;
    QTest::newRow("Mon-Fri on a Monday") << monday << QTime(10, 0) << true << workdays << false << true;
    QTest::newRow("Mon-Fri on a Sunday") << sunday << QTime(10, 0) << true << workdays << false << false;
    QTest::newRow("Mon-Fri on a Sunday, forced") << sunday << QTime(8, 0) << true << workdays << true << true;
    QTest::newRow("forced, not scheduled") << monday << QTime(8, 0) << false << QList<qint64>() << true << true;
}

void DailySchedulerTest::dueTime()
{
    QFETCH(QDate, date);
    QFETCH(QTime, time);
    QFETCH(bool, scheduled);
    QFETCH(QList<qint64>, weekdays);
    QFETCH(bool, forced);
    QFETCH(bool, starts);
    m_f.now = QDateTime(date, time);
    // Taken from the fixture's clock and not the real one, so it is the key the pass must use for
    // the run.
    const QString today = AppModel::dailyDay(m_f.now);
    model();
    DailyMusicPlan p = plan(u"A"_s, scheduled);
    // An empty column leaves the plan's weekdays as the fixture made them instead of setting an
    // empty list.
    if (!weekdays.isEmpty())
        p.weekdays = weekdays;
    m_f.model->dailyPlans = QList<DailyMusicPlan> {p};

    m_f.model->processDailyPlans(forced ? std::optional(u"A"_s) : std::nullopt);
    if (!starts) {
        QVERIFY(m_f.model->dailyRuns->isEmpty());
        QVERIFY(!m_f.model->dailyRunning);
        return;
    }
    // Started at once, without suspending: the run, its records and the flags appear together.
    const std::optional<DailyMusicRun> started = runOf(u"A"_s, today);
    QVERIFY(started);
    QCOMPARE(started->state, u"执行中"_s);
    QCOMPARE(started->lastAttempt, m_f.now);
    QVERIFY(m_f.model->findRecord(started->requestIDs.first()));
    QVERIFY(m_f.model->dailyRunning);
    QCOMPARE(AppModelTestAccess::activeDailyPlanID(*m_f.model), u"A"_s);
    QVERIFY(AppModelTestAccess::dailyExecutionTask(*m_f.model));
    // Lets the batch finish, so that no work is under way when cleanup() stops the fixture.
    QTRY_COMPARE(runOf(u"A"_s, today)->state, u"已提交"_s);
}

// The balance decides how the batch ends: 100 lets it submit, 0 leaves the run needing the
// operator. Either end must keep the plan from starting again that day.
void DailySchedulerTest::noSecondStartThatDay_data()
{
    QTest::addColumn<qint64>("balance");
    QTest::addColumn<QString>("state");
    QTest::newRow("submitted") << qint64(100) << u"已提交"_s;
    QTest::newRow("needs attention") << qint64(0) << u"需处理"_s;
}

void DailySchedulerTest::noSecondStartThatDay()
{
    QFETCH(qint64, balance);
    QFETCH(QString, state);
    m_f.service->balance = balance;
    m_f.now = QDateTime(monday, QTime(9, 30));
    model();
    m_f.model->dailyPlans = QList<DailyMusicPlan> {plan(u"A"_s, true)};
    m_f.model->processDailyPlans(std::nullopt);
    QVERIFY(m_f.model->dailyRunning);
    waitUntilIdle();
    const DailyMusicRun ended = *runOf(u"A"_s, mondayKey);
    QCOMPARE(ended.state, state);

    // Still the same Monday and long past 09:30, so the plan is due by its time and only the run
    // it already has holds it back.
    m_f.now = QDateTime(monday, QTime(18, 0));
    m_f.model->processDailyPlans(std::nullopt);
    QVERIFY(!m_f.model->dailyRunning);
    // Comparing the whole list rules out a second run as well as a change to the first, such as a
    // new lastAttempt.
    QCOMPARE(m_f.model->dailyRuns.get(), QList<DailyMusicRun> {ended});
}

// A and B are queued; C falls due while A runs. B starts as A's batch ends, without another pass from
// outside, and C waits until the queue is empty. Never two batches at once.
void DailySchedulerTest::queuedPlansRunBackToBack()
{
    // One minute before C is due, so the first pass has only the queue to choose from.
    m_f.now = QDateTime(monday, QTime(8, 59));
    model();
    m_f.model->dailyPlans = QList<DailyMusicPlan> {plan(u"C"_s, true, 9, 0), plan(u"A"_s), plan(u"B"_s)};
    m_f.model->queuedDailyPlanIDs = QStringList {u"A"_s, u"B"_s};
    QStringList started;
    int mostAtOnce = 0;
    // Watches each change of the runs, because a batch may start and end between two looks from
    // the test. Declared after the variables its lambda captures, so it is destroyed before them.
    Subscription watch
        = m_f.model->dailyRuns.observe(nullptr, [&](const QList<DailyMusicRun>& runs, const QList<DailyMusicRun>& old) {
              int running = 0;
              for (const DailyMusicRun& r : runs) {
                  if (r.state != u"执行中"_s)
                      continue;
                  ++running;
                  // A running batch changes its run several times. Only a run that was not in this
                  // state in the old list counts as started, so each start is noted once.
                  const bool before = std::any_of(old.cbegin(), old.cend(),
                      [&r](const DailyMusicRun& o) { return o.id == r.id && o.state == u"执行中"_s; });
                  if (!before)
                      started.append(r.planID);
              }
              mostAtOnce = std::max(mostAtOnce, running);
          });

    m_f.model->processDailyPlans(std::nullopt);
    QCOMPARE(started, QStringList {u"A"_s});
    // No event is handled between the pass and this line, so C is already due when A's batch ends.
    // B must still go first because it is queued.
    m_f.now = QDateTime(monday, QTime(9, 0));

    QTRY_COMPARE(started, (QStringList {u"A"_s, u"B"_s, u"C"_s}));
    waitUntilIdle();
    QCOMPARE(mostAtOnce, 1);
    for (const QString& id : {u"A"_s, u"B"_s, u"C"_s})
        QCOMPARE(runOf(id, mondayKey)->state, u"已提交"_s);
    QVERIFY(m_f.model->queuedDailyPlanIDs->isEmpty());
    // One charge for lyrics per plan: no batch was run twice.
    QCOMPARE(m_f.service->lyricCharges(), 3);
}

// The first queued plan's run needs the operator: neither it nor any other plan starts.
void DailySchedulerTest::runNeedingAttentionHoldsTheQueue()
{
    model();
    m_f.model->dailyPlans = QList<DailyMusicPlan> {plan(u"due"_s, true, 9, 0), plan(u"A"_s), plan(u"B"_s)};
    m_f.model->dailyRuns = QList<DailyMusicRun> {run(u"A"_s, mondayKey, u"需处理"_s)};
    m_f.model->queuedDailyPlanIDs = QStringList {u"A"_s, u"B"_s};

    m_f.model->processDailyPlans(std::nullopt);
    QVERIFY(!m_f.model->dailyRunning);
    QCOMPARE(m_f.model->dailyRuns.get(), QList<DailyMusicRun> {run(u"A"_s, mondayKey, u"需处理"_s)});
    QCOMPARE(m_f.model->queuedDailyPlanIDs.get(), (QStringList {u"A"_s, u"B"_s}));
}

// Five of the seven queued ids must go: one without a plan, one disabled, one of another login,
// and two whose run is already submitted. "held" stays although it cannot start, and "waiting"
// stays because it has no run yet.
void DailySchedulerTest::queueIsPruned()
{
    model();
    DailyMusicPlan disabled = plan(u"disabled"_s);
    disabled.enabled = false;
    DailyMusicPlan manual = plan(u"manual"_s);
    // For a queued plan with an execution day, the run of that day counts. The submitted run below
    // therefore finishes "manual", though it has no run for Monday.
    manual.executionDay = manualDay;
    m_f.model->dailyPlans = QList<DailyMusicPlan> {
        disabled, plan(u"foreign"_s), manual, plan(u"done"_s), plan(u"held"_s), plan(u"waiting"_s)};
    // Index 1 is "foreign" in the list above; changing that order means changing this index.
    m_f.model->dailyPlans.modify([](QList<DailyMusicPlan>& plans) { plans[1].quorvelEmail = u"x@example.com"_s; });
    m_f.model->dailyRuns = QList<DailyMusicRun> {run(u"manual"_s, manualDay, u"已提交"_s),
        run(u"done"_s, mondayKey, u"已提交"_s), run(u"held"_s, mondayKey, u"需处理"_s)};
    m_f.model->queuedDailyPlanIDs
        = QStringList {u"deleted"_s, u"disabled"_s, u"foreign"_s, u"manual"_s, u"done"_s, u"held"_s, u"waiting"_s};

    m_f.model->processDailyPlans(std::nullopt);
    QVERIFY(!m_f.model->dailyRunning); // "held" is first now and needs the operator
    QCOMPARE(m_f.model->queuedDailyPlanIDs.get(), (QStringList {u"held"_s, u"waiting"_s}));
    // The shortened queue is written to the settings as well, so ids that were dropped do not
    // return with the next start.
    QCOMPARE(m_f.te->defaults().stringArray(u"queuedDailyPlanIDs"_s), (QStringList {u"held"_s, u"waiting"_s}));
}

void DailySchedulerTest::interruptedRunResumes_data()
{
    QTest::addColumn<bool>("queued");
    QTest::newRow("scheduled and due") << false;
    QTest::newRow("first in the queue") << true;
}

// A run left "执行中" by a restart is started again, with its own request ids.
void DailySchedulerTest::interruptedRunResumes()
{
    QFETCH(bool, queued);
    model();
    m_f.model->dailyPlans = QList<DailyMusicPlan> {plan(u"A"_s, !queued)};
    // Only the run is set and no record for it, so the pass also has to make the placeholder that
    // is checked below.
    m_f.model->dailyRuns = QList<DailyMusicRun> {run(u"A"_s, mondayKey, u"执行中"_s)};
    if (queued)
        m_f.model->queuedDailyPlanIDs = QStringList {u"A"_s};

    m_f.model->processDailyPlans(std::nullopt);
    QVERIFY(m_f.model->dailyRunning);
    QCOMPARE(m_f.model->dailyRuns->size(), 1);
    // The resumed run counts as a new attempt, so its time moves to now while the list keeps its
    // single entry.
    QCOMPARE(runOf(u"A"_s, mondayKey)->lastAttempt, m_f.now);
    QCOMPARE(m_f.model->findRecord(u"A-2026-12-14#0"_s)->status, u"排队中"_s); // its missing record made again
    waitUntilIdle();
    QCOMPARE(runOf(u"A"_s, mondayKey)->state, u"已提交"_s);
    const QList<FakeRequest> lyricRequests = m_f.service->http().requestsTo(lyricsPath);
    QCOMPARE(lyricRequests.size(), 1);
    // The id sent to the service is built from the run's own request id, so a resumed run asks
    // under the same id as before the restart. A newly made id would show here.
    QCOMPARE(lyricRequests.first().json().value(u"request_id"_s).toString(), u"A-2026-12-14#0-lyrics"_s);
}

// A plan may have a manual batch waiting under its execution day. Forcing or queueing the plan
// starts that batch, while the schedule starts the run of the current day and leaves the manual
// one waiting.
void DailySchedulerTest::effectiveDay_data()
{
    QTest::addColumn<QString>("situation");
    QTest::addColumn<QString>("startedDay"); // empty: nothing starts

    QTest::newRow("forced manual batch") << u"forced"_s << manualDay;
    QTest::newRow("queued manual batch") << u"queued"_s << manualDay;
    QTest::newRow("scheduled plan due, manual batch not asked for") << u"scheduled"_s << mondayKey;
    QTest::newRow("plan of another login, forced") << u"foreign"_s << QString();
}

void DailySchedulerTest::effectiveDay()
{
    QFETCH(QString, situation);
    QFETCH(QString, startedDay);
    model();
    DailyMusicPlan p = plan(u"A"_s, situation == u"scheduled"_s);
    p.executionDay = manualDay;
    if (situation == u"foreign")
        p.quorvelEmail = u"x@example.com"_s;
    m_f.model->dailyPlans = QList<DailyMusicPlan> {p};
    m_f.model->dailyRuns = QList<DailyMusicRun> {run(u"A"_s, manualDay, u"待执行"_s)};
    if (situation == u"queued")
        m_f.model->queuedDailyPlanIDs = QStringList {u"A"_s};

    // The "foreign" row is forced too, so it is the other login alone that stops it. The remaining
    // rows pass no id and depend on the queue or the schedule.
    m_f.model->processDailyPlans(
        situation == u"forced" || situation == u"foreign" ? std::optional(u"A"_s) : std::nullopt);
    if (startedDay.isEmpty()) {
        QVERIFY(!m_f.model->dailyRunning);
        // The one run is the waiting one set above; the refused pass added none for Monday.
        QCOMPARE(m_f.model->dailyRuns->size(), 1);
        return;
    }
    QCOMPARE(runOf(u"A"_s, startedDay)->state, u"执行中"_s);
    // In the "scheduled" row two runs exist by now, and the manual one must still be waiting. In
    // the other rows both checks look at the same run.
    QCOMPARE(runOf(u"A"_s, manualDay)->state, startedDay == manualDay ? u"执行中"_s : u"待执行"_s);
    waitUntilIdle();
}

QTEST_GUILESS_MAIN(DailySchedulerTest)
#include "daily_scheduler_test.moc"
