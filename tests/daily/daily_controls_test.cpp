/*
 * Drives a logged-in AppModel against a fake HTTP service to check the manual controls of daily
 * song batches: starting one plan or all, arranging new batches, retrying and skipping. A test
 * writes plans, runs and records straight into the model's fields, calls a control, then compares
 * those fields, the user message and what the service was asked and charged. Where a batch must be
 * seen half done, the lyric request is held at the server and released later. The model has to be
 * made before its fields are touched, and a batch has to end before the fixture is torn down.
 */
#include "model/app_model.h"

#include "release/fanqie_upload_manager.h"

#include <QRegularExpression>
#include <QTest>

#include "app_model_test_access.h"
#include "async_wait.h"
#include "daily_fixture.h"

using namespace Qt::StringLiterals;

namespace {

// Holding POSTs to this path freezes a batch at its lyric request, so that its running and queued
// states can be inspected before anything is submitted.
const QString lyricsPath = u"/v1/workflow/lyrics"_s;
// Expected to be still in dailyMessage after a successful arrangement, where a refusal would have
// put its reason instead.
const QString initialMessage = u"为每个发行账号和音乐人安排每日仿写任务。"_s;
const QString mondayKey = DailyFixture::mondayKey;
const QString manualDay = DailyFixture::manualDay;

// A scheduled plan keeps the fixture's default time of 9:30, and the fixture's clock stands at
// 10:00 on Monday, so it is already due when a test begins.
DailyMusicPlan plan(const QString& id, bool scheduled = false)
{
    return DailyFixture::plan(id, scheduled);
}

// The run has one request id built from its own id: "p2" and "2026-12-14" give "p2-2026-12-14#0".
// No record comes with it; a test that needs one adds a song() under that same id.
DailyMusicRun run(const QString& planID, const QString& day, const QString& state)
{
    return DailyFixture::run(planID, day, state);
}

// Without a task the record carries no apiJobId, so there is no service job for polling to follow.
GenerationRecord song(const QString& id, const QString& status, std::optional<QString> task = std::nullopt)
{
    GenerationRecord r {id, u"歌"_s, status, QDateTime::currentDateTimeUtc()}; // within its time limit
    r.workflow = true;
    r.apiJobId = task;
    return r;
}

// Accepts Monday's date followed by an upper-case UUID without braces. The anchors make the plain
// key "2026-12-14" of a scheduled day fail, and a missing day gives false, so one check tells a
// manual batch from both.
bool isManualDay(const std::optional<QString>& day)
{
    static const QRegularExpression form(
        u"^2026-12-14-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"_s);
    return day && form.match(*day).hasMatch();
}

} // namespace

// Qt Test calls init() and cleanup() around every test row, and the fixture rebuilds its
// environment and service and drops its model there, so rows do not see each other's plans, runs
// or charges. A slot ending in _data only supplies the rows of its namesake.
class DailyControlsTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void startArtistPlanTwiceOnOneDay();
    void startArtistPlanIgnores_data();
    void startArtistPlanIgnores();
    void startAllDailyPlans();
    void startAllDailyPlansMessages_data();
    void startAllDailyPlansMessages();
    void arrangeWaitsForUnfinishedBatches();
    void arrangeGivesEveryPlanANewBatch();
    void retryWithEveryPositionSettled();
    void retryContinuesOrStarts_data();
    void retryContinuesOrStarts();
    void refusedLoginBetweenSongsWaitsForContinue();
    void creditRefusalWaitsForContinue_data();
    void creditRefusalWaitsForContinue();
    void skipTheRunningBatch();
    void skipABatchThatIsNotRunning();

private:
    // Every call builds a new model and destroys the previous one, so a test calls it once at its
    // start and uses m_f.model from then on. It returns after the session check has ended and the
    // login is set.
    AppModel& model() { return m_f.makeModel(); }
    // Returns a copy taken at the time of the call. A test waiting for a state has to ask again,
    // which QTRY_COMPARE does by re-evaluating the expression.
    std::optional<DailyMusicRun> runOf(const QString& planID, const QString& day) const
    {
        return m_f.runOf(planID, day);
    }

    DailyFixture m_f;
};

// Fails when the fake service cannot listen; Qt Test then leaves out the test function itself.
void DailyControlsTest::init()
{
    QVERIFY(m_f.start());
}

void DailyControlsTest::cleanup()
{
    // Must come before stop(), which waits for the running batch to end. A test that failed
    // halfway may have returned with the lyric request still held, and that batch could not
    // finish.
    m_f.service->http().release("POST", lyricsPath);
    m_f.stop();
}

// The second start of the day makes a batch of its own, queued behind the running one.
void DailyControlsTest::startArtistPlanTwiceOnOneDay()
{
    model();
    DailyMusicPlan p = plan(u"A"_s);
    // Starts out disabled so that the later check proves the start itself enables the plan.
    p.enabled = false;
    m_f.model->dailyPlans = QList<DailyMusicPlan> {p};
    // Keeps the first batch running, so the second start has something to queue behind.
    m_f.service->http().hold("POST", lyricsPath);

    m_f.model->startArtistPlan(u"A"_s);
    const std::optional<QString> first = m_f.model->dailyPlans->first().executionDay;
    QVERIFY(isManualDay(first));
    QVERIFY(m_f.model->dailyPlans->first().enabled);
    QCOMPARE(runOf(u"A"_s, *first)->state, u"执行中"_s);
    QCOMPARE(runOf(u"A"_s, *first)->id, u"A-"_s + *first);
    QTRY_COMPARE(m_f.service->http().heldRequests(), 1);

    m_f.model->startArtistPlan(u"A"_s);
    const std::optional<QString> second = m_f.model->dailyPlans->first().executionDay;
    QVERIFY(isManualDay(second));
    // Both keys carry the same date; the UUID part is what keeps the two batches of one plan
    // apart.
    QVERIFY(second != first);
    QCOMPARE(runOf(u"A"_s, *second)->state, u"待执行"_s);
    // The queued batch already has its song record before its turn comes.
    QVERIFY(m_f.model->findRecord(runOf(u"A"_s, *second)->requestIDs.first()));
    // The queue names waiting plans only: the first batch left it on starting, so A stands here
    // once, for the second.
    QCOMPARE(m_f.model->queuedDailyPlanIDs.get(), QStringList {u"A"_s});

    m_f.service->http().release("POST", lyricsPath);
    // Batches run one after another, so once the second is submitted the first must be too and can
    // be compared without waiting.
    QTRY_COMPARE(runOf(u"A"_s, *second)->state, u"已提交"_s);
    QCOMPARE(runOf(u"A"_s, *first)->state, u"已提交"_s);
    QCOMPARE(m_f.model->dailyRuns->size(), 2);
}

void DailyControlsTest::startArtistPlanIgnores_data()
{
    QTest::addColumn<QString>("situation");
    QTest::newRow("logged out") << u"logged out"_s;
    QTest::newRow("plan of another login") << u"foreign"_s;
    QTest::newRow("unknown plan") << u"unknown"_s;
}

void DailyControlsTest::startArtistPlanIgnores()
{
    QFETCH(QString, situation);
    model();
    DailyMusicPlan p = plan(u"A"_s);
    p.enabled = false;
    if (situation == u"foreign")
        p.quorvelEmail = u"x@example.com"_s;
    m_f.model->dailyPlans = QList<DailyMusicPlan> {p};
    m_f.model->isAuthenticated = situation != u"logged out";

    m_f.model->startArtistPlan(situation == u"unknown" ? u"B"_s : u"A"_s);
    // Comparing the whole plan also shows that it was left disabled and without an execution day.
    QCOMPARE(m_f.model->dailyPlans.get(), QList<DailyMusicPlan> {p});
    QVERIFY(m_f.model->dailyRuns->isEmpty());
    QVERIFY(m_f.model->queuedDailyPlanIDs->isEmpty());
}

void DailyControlsTest::startAllDailyPlans()
{
    model();
    // Five plans cover the cases: p1 is scheduled but points at a finished manual batch, p2 has
    // submitted today's run, p3 is unscheduled with an unfinished manual batch, p4 is disabled and
    // p5 belongs to another login. Only p1 and p3 have work left, hence the 2 in the expected
    // message.
    DailyMusicPlan scheduledWithManual = plan(u"p1"_s, true);
    scheduledWithManual.executionDay = manualDay;
    DailyMusicPlan unscheduledWithManual = plan(u"p3"_s);
    unscheduledWithManual.executionDay = manualDay;
    DailyMusicPlan disabled = plan(u"p4"_s);
    disabled.enabled = false;
    DailyMusicPlan foreign = plan(u"p5"_s);
    foreign.quorvelEmail = u"x@example.com"_s;
    m_f.model->dailyPlans
        = QList<DailyMusicPlan> {scheduledWithManual, plan(u"p2"_s), unscheduledWithManual, disabled, foreign};
    const DailyMusicRun doneToday = run(u"p2"_s, mondayKey, u"已提交"_s);
    m_f.model->dailyRuns
        = QList<DailyMusicRun> {run(u"p1"_s, manualDay, u"已提交"_s), doneToday, run(u"p3"_s, manualDay, u"需处理"_s)};
    // Neither id may survive: one names no plan and the other a disabled one. The start builds the
    // queue anew instead of appending to it.
    m_f.model->queuedDailyPlanIDs = QStringList {u"stale"_s, u"p4"_s};
    m_f.service->http().hold("POST", lyricsPath);

    m_f.model->startAllDailyPlans();
    QCOMPARE(m_f.model->dailyMessage.get(), u"今天 2 个计划已排队，已显示在生成任务中"_s);
    QVERIFY(!m_f.model->dailyPlans->at(0).executionDay); // today's scheduled run instead of the manual one
    // An unscheduled plan keeps its manual day, so its unfinished batch is taken up again and no
    // run for today is added.
    QCOMPARE(m_f.model->dailyPlans->at(2).executionDay, manualDay);
    QCOMPARE(runOf(u"p1"_s, mondayKey)->state, u"执行中"_s); // first queued, started at once
    QCOMPARE(runOf(u"p1"_s, manualDay)->state, u"已提交"_s);
    QCOMPARE(*runOf(u"p2"_s, mondayKey), doneToday);
    QCOMPARE(runOf(u"p3"_s, manualDay)->state, u"待执行"_s);
    // The run was set up without a record; queueing it creates one under the request id it already
    // had.
    QVERIFY(m_f.model->findRecord(u"p3-"_s + manualDay + u"#0"_s));
    QVERIFY(!runOf(u"p3"_s, mondayKey));
    QCOMPARE(m_f.model->queuedDailyPlanIDs.get(), QStringList {u"p3"_s});
    // The three runs set up above plus p1's new one for Monday.
    QCOMPARE(m_f.model->dailyRuns->size(), 4);

    m_f.service->http().release("POST", lyricsPath);
    QTRY_COMPARE(runOf(u"p3"_s, manualDay)->state, u"已提交"_s);
}

void DailyControlsTest::startAllDailyPlansMessages_data()
{
    QTest::addColumn<QString>("situation");
    QTest::addColumn<QString>("message");
    const QString busy = u"请登录并等待当前创作提交完成"_s;
    // The first four rows hit a guard and share one message; the last two pass the guards but find
    // nothing to start.
    QTest::newRow("logged out") << u"logged out"_s << busy;
    QTest::newRow("creative action") << u"creative"_s << busy;
    QTest::newRow("folder batch") << u"folder batch"_s << busy;
    QTest::newRow("daily batch") << u"daily"_s << busy;
    QTest::newRow("no enabled plan") << u"none enabled"_s << u"没有启用的计划，请先勾选要执行的任务"_s;
    QTest::newRow("all submitted today") << u"all submitted"_s
                                         << u"已启用计划今天均已提交，无需重复扣费；请在生成任务查看后续进度"_s;
}

// Nothing starts; the queue keeps its ids only while a guard holds.
void DailyControlsTest::startAllDailyPlansMessages()
{
    QFETCH(QString, situation);
    QFETCH(QString, message);
    model();
    DailyMusicPlan p = plan(u"A"_s);
    p.enabled = situation != u"none enabled";
    m_f.model->dailyPlans = QList<DailyMusicPlan> {p};
    const QList<DailyMusicRun> runs {run(u"A"_s, mondayKey, u"已提交"_s)};
    if (situation == u"all submitted")
        m_f.model->dailyRuns = runs;
    // A leftover id makes it visible whether the call got as far as rebuilding the queue.
    m_f.model->queuedDailyPlanIDs = QStringList {u"stale"_s};
    m_f.model->isAuthenticated = situation != u"logged out";
    m_f.model->creativeBusy = situation == u"creative";
    m_f.model->isRunning = situation == u"folder batch";
    m_f.model->dailyRunning = situation == u"daily";

    m_f.model->startAllDailyPlans();
    QCOMPARE(m_f.model->dailyMessage.get(), message);
    QCOMPARE(m_f.model->dailyRuns.get(), situation == u"all submitted" ? runs : QList<DailyMusicRun>());
    // A guarded call returns before touching the queue, so the leftover id stays; in the other two
    // rows the queue ends up empty.
    const bool guarded = message == u"请登录并等待当前创作提交完成"_s;
    QCOMPARE(m_f.model->queuedDailyPlanIDs.get(), guarded ? QStringList {u"stale"_s} : QStringList());
    // The flag was set by hand and no batch exists to clear it, so cleanup would wait for it until
    // the timeout.
    m_f.model->dailyRunning = false;
}

// All or nothing: one unfinished batch leaves every plan as it was.
void DailyControlsTest::arrangeWaitsForUnfinishedBatches()
{
    model();
    m_f.model->dailyPlans = QList<DailyMusicPlan> {plan(u"p1"_s), plan(u"p2"_s), plan(u"p3"_s)};
    // Being submitted is not enough to count as finished: p2's song is still generating. p3 is
    // unfinished as well, but the message names p2, the first such plan in order, and p1 gets
    // nothing although it never ran.
    const QList<DailyMusicRun> runs {run(u"p2"_s, mondayKey, u"已提交"_s), run(u"p3"_s, mondayKey, u"需处理"_s)};
    m_f.model->dailyRuns = runs;
    m_f.model->generationRecords = QList<GenerationRecord> {
        song(u"p2-2026-12-14#0"_s, u"生成中"_s, u"task-2"_s), song(u"p3-2026-12-14#0"_s, u"需处理"_s)};
    const auto manager = std::make_shared<FanqieUploadManager>(m_f.te->env);

    m_f.model->arrangeSelectedNewBatches(*manager);
    QCOMPARE(m_f.model->dailyMessage.get(), u"歌手p2：仍有未完成批次，请先继续执行或跳过本批"_s);
    QCOMPARE(m_f.model->dailyPlans.get(), (QList<DailyMusicPlan> {plan(u"p1"_s), plan(u"p2"_s), plan(u"p3"_s)}));
    QCOMPARE(m_f.model->dailyRuns.get(), runs);
    QVERIFY(m_f.model->queuedDailyPlanIDs->isEmpty());

    // The unfinished batches are still there, yet the message changes, so a busy creative action
    // is reported ahead of them.
    m_f.model->creativeBusy = true;
    m_f.model->arrangeSelectedNewBatches(*manager);
    QCOMPARE(m_f.model->dailyMessage.get(), u"请等待当前创作提交完成后安排新批次"_s);
    QCOMPARE(m_f.model->dailyRuns.get(), runs);
}

// A plan that never ran, one whose last batch was skipped and one whose songs are all settled each get a
// new manual batch; they run one after another.
void DailyControlsTest::arrangeGivesEveryPlanANewBatch()
{
    model();
    DailyMusicPlan disabled = plan(u"off"_s);
    disabled.enabled = false;
    m_f.model->dailyPlans = QList<DailyMusicPlan> {plan(u"p1"_s), plan(u"p2"_s), plan(u"p3"_s), disabled};
    m_f.model->dailyRuns
        = QList<DailyMusicRun> {run(u"p2"_s, mondayKey, u"已跳过本批"_s), run(u"p3"_s, mondayKey, u"已提交"_s)};
    // The song has a service job but was given up, which counts as settled and does not block a
    // new batch.
    GenerationRecord given = song(u"p3-2026-12-14#0"_s, u"失败已跳过"_s, u"task-3"_s);
    m_f.model->generationRecords = QList<GenerationRecord> {given, song(u"p2-2026-12-14#0"_s, u"已停止"_s)};
    const auto manager = std::make_shared<FanqieUploadManager>(m_f.te->env);
    m_f.service->http().hold("POST", lyricsPath);

    m_f.model->arrangeSelectedNewBatches(*manager);
    QCOMPARE(m_f.model->dailyMessage.get(), initialMessage);
    for (const QString& id : {u"p1"_s, u"p2"_s, u"p3"_s}) {
        // The last character of the id gives the position in the plan list: "p2" gives 2 - 1 = 1.
        const std::optional<QString> day = m_f.model->dailyPlans->at(id.right(1).toInt() - 1).executionDay;
        QVERIFY(isManualDay(day));
        QVERIFY(runOf(id, *day));
    }
    QVERIFY(!m_f.model->dailyPlans->at(3).executionDay);
    // p1 is missing because it is already running; the other two wait in plan order.
    QCOMPARE(m_f.model->queuedDailyPlanIDs.get(), (QStringList {u"p2"_s, u"p3"_s}));
    QCOMPARE(runOf(u"p1"_s, *m_f.model->dailyPlans->at(0).executionDay)->state, u"执行中"_s);

    m_f.service->http().release("POST", lyricsPath);
    // p3 is last in the queue, so its submission means the batches before it have had their turn.
    QTRY_COMPARE(runOf(u"p3"_s, *m_f.model->dailyPlans->at(2).executionDay)->state, u"已提交"_s);
    // Three one-song plans make three charges; the disabled plan adds none.
    QCOMPARE(m_f.service->lyricCharges(), 3);
}

// Nothing to write: the songs under way are followed again and no lyrics are requested.
void DailyControlsTest::retryWithEveryPositionSettled()
{
    model();
    DailyMusicPlan p = plan(u"A"_s);
    p.enabled = false;
    m_f.model->dailyPlans = QList<DailyMusicPlan> {p};
    DailyMusicRun r = run(u"A"_s, mondayKey, u"已提交"_s);
    // One song succeeded, one was given up and one has a job under way, so no position is left to
    // write.
    r.requestIDs = QStringList {u"done"_s, u"failed"_s, u"generating"_s};
    // Set so that comparing the whole run afterwards would reveal a retry that resets or raises
    // the count.
    r.replacementCounts = QMap<QString, qint64> {{u"1"_s, 2}};
    m_f.model->dailyRuns = QList<DailyMusicRun> {r};
    m_f.model->generationRecords = QList<GenerationRecord> {song(u"done"_s, u"生成成功"_s),
        song(u"failed"_s, u"失败已跳过"_s), song(u"generating"_s, u"生成中"_s, u"task-g"_s)};

    m_f.model->retryDailyPlan(u"A"_s, std::nullopt);
    QCOMPARE(
        m_f.model->dailyMessage.get(), u"已检查已有歌曲，继续同步生成、下载和发行；不会重新写词或重新创建歌曲。"_s);
    QCOMPARE(m_f.model->dailyRuns.get(), QList<DailyMusicRun> {r});
    QVERIFY(m_f.model->dailyPlans->first().enabled);
    // Retrying points the plan at the run it took up, even though no batch is started for it.
    QCOMPARE(m_f.model->dailyPlans->first().executionDay, mondayKey);
    QVERIFY(m_f.model->recordPollingStarted());
    QVERIFY(!m_f.model->dailyRunning);
    // Waiting for this poll first gives meaning to the two checks below: requests had time to go
    // out, and these were not among them.
    QTRY_VERIFY(!m_f.service->http().requestsTo(u"/v1/generations/task-g"_s).isEmpty());
    QVERIFY(m_f.service->http().requestsTo(u"/v1/generations/done"_s).isEmpty());
    QVERIFY(m_f.service->http().requestsTo(lyricsPath).isEmpty());
}

void DailyControlsTest::retryContinuesOrStarts_data()
{
    QTest::addColumn<QString>("situation");
    QTest::newRow("open position") << u"open"_s;
    QTest::newRow("chosen run of several") << u"chosen"_s;
    QTest::newRow("no run") << u"no run"_s;
    QTest::newRow("plan of another login") << u"foreign"_s;
}

void DailyControlsTest::retryContinuesOrStarts()
{
    QFETCH(QString, situation);
    model();
    DailyMusicPlan p = plan(u"A"_s);
    p.enabled = false;
    if (situation == u"foreign")
        p.quorvelEmail = u"x@example.com"_s;
    m_f.model->dailyPlans = QList<DailyMusicPlan> {p};
    QList<DailyMusicRun> runs;
    if (situation != u"no run") {
        // Both runs have an open position, so the test can tell which one a retry picks.
        runs = {run(u"A"_s, manualDay, u"需处理"_s), run(u"A"_s, mondayKey, u"需处理"_s)};
        m_f.model->dailyRuns = runs;
        m_f.model->generationRecords = QList<GenerationRecord> {
            song(runs[0].requestIDs.first(), u"需处理"_s), song(runs[1].requestIDs.first(), u"需处理"_s)};
    }
    // The chosen run is the first in the list. Without an id the retry is expected to take
    // Monday's run, the last one.
    const std::optional<QString> runID = situation == u"chosen" ? std::optional(runs[0].id) : std::nullopt;

    m_f.model->retryDailyPlan(u"A"_s, runID);
    if (situation == u"foreign") {
        QCOMPARE(m_f.model->dailyPlans.get(), QList<DailyMusicPlan> {p});
        QCOMPARE(m_f.model->dailyRuns.get(), runs);
        return;
    }
    const std::optional<QString> day = m_f.model->dailyPlans->first().executionDay;
    QVERIFY(m_f.model->dailyPlans->first().enabled);
    // With nothing to continue, a retry starts a fresh manual batch, as a manual start does.
    if (situation == u"no run")
        QVERIFY(isManualDay(day));
    else
        QCOMPARE(day, situation == u"chosen" ? manualDay : mondayKey);
    QCOMPARE(runOf(u"A"_s, *day)->state, u"执行中"_s);
    QTRY_COMPARE(runOf(u"A"_s, *day)->state, u"已提交"_s);
    // The run that was not picked must keep its state, whichever of the two it is.
    if (situation != u"no run")
        QCOMPARE(runOf(u"A"_s, situation == u"chosen" ? mondayKey : manualDay)->state, u"需处理"_s);
}

// The service refuses the login between the two songs of a batch, at the second lyric request. The song is
// not given up, nor replaced by the passes after the new login: the run waits for 继续执行, which writes it under
// the same request id; every request id is charged once.
void DailyControlsTest::refusedLoginBetweenSongsWaitsForContinue()
{
    model();
    DailyMusicPlan p = plan(u"A"_s);
    p.count = 2;
    m_f.model->dailyPlans = QList<DailyMusicPlan> {p};
    const QString token = m_f.model->apiKey();
    int lyricRequests = 0;
    // Context object of the connection below. It is destroyed before the locals the lambda
    // captures by reference, which ends the connection before they go.
    QObject revoking;
    connect(&m_f.service->http(), &FakeHttpServer::requestReceived, &revoking, [&](const FakeRequest& request) {
        if (request.path == lyricsPath && ++lyricRequests == 2)
            m_f.service->revokeToken(token); // before the answer: this very request is refused
    });

    m_f.model->startArtistPlan(u"A"_s);
    const QString day = m_f.model->dailyPlans->first().executionDay.value();
    QTRY_VERIFY(!m_f.model->dailyRunning);
    // A copy from the moment of the stop; its ids and run id serve as the reference for everything
    // after the new login.
    const DailyMusicRun stopped = *runOf(u"A"_s, day);
    const QStringList ids = stopped.requestIDs;
    QCOMPARE(ids.size(), 2);
    QVERIFY(!m_f.model->isAuthenticated());
    QCOMPARE(stopped.state, u"需处理"_s);
    QCOMPARE(stopped.detail, u"Quorvel账号登录已失效，本批暂停；重新登录后点击继续执行"_s);
    QCOMPARE(stopped.submitted, 1);
    QVERIFY(m_f.model->findRecord(ids.at(0))->apiJobId);
    // Still queued and without an error, the song remains open for the retry and is not counted as
    // failed.
    QCOMPARE(m_f.model->findRecord(ids.at(1))->status, u"排队中"_s);
    QCOMPARE(m_f.model->findRecord(ids.at(1))->error, std::nullopt);

    // The new login: a scheduler pass neither replaces the song nor starts the stopped run by itself.
    m_f.model->apiKey = m_f.service->issueToken();
    m_f.model->isAuthenticated = true;
    // With no plan named this is a general scheduler pass, which has to leave the stopped run
    // alone.
    m_f.model->processDailyPlans(std::nullopt);
    QVERIFY(!m_f.model->dailyRunning);
    QCOMPARE(runOf(u"A"_s, day)->requestIDs, ids);
    QCOMPARE(runOf(u"A"_s, day)->state, u"需处理"_s);

    m_f.model->retryDailyPlan(u"A"_s, stopped.id);
    QTRY_COMPARE(runOf(u"A"_s, day)->state, u"已提交"_s);
    const DailyMusicRun done = *runOf(u"A"_s, day);
    QCOMPARE(done.requestIDs, ids);
    QCOMPARE(done.submitted, 2);
    QVERIFY(!done.replacementCounts);
    QVERIFY(!done.failedRequestIDs);
    const QList<GenerationRecord> records = m_f.model->recordValues();
    QCOMPARE(records.size(), 2);
    for (const GenerationRecord& record : records) {
        QVERIFY(ids.contains(record.id));
        QVERIFY(record.apiJobId);
        QVERIFY(!m_f.model->logText().contains(u"已跳过"_s));
    }
    // Three lyric requests are expected for two songs: the first song's, the second's refused one
    // and its repeat. The ids and titles are gathered in order of arrival so the last two can be
    // compared.
    QStringList lyricIDs;
    QStringList lyricTitles;
    for (const FakeRequest& request : m_f.service->http().requestsTo(lyricsPath)) {
        lyricIDs.append(request.json().value(u"request_id"_s).toString());
        lyricTitles.append(request.json().value(u"original_title"_s).toString());
    }
    // The refused request cost nothing; the same request id and topic go out again.
    QCOMPARE(lyricIDs, (QStringList {ids.at(0) + u"-lyrics"_s, ids.at(1) + u"-lyrics"_s, ids.at(1) + u"-lyrics"_s}));
    QCOMPARE(lyricTitles.at(2), lyricTitles.at(1));
    QCOMPARE(m_f.service->lyricCharges(), 2);
    QCOMPARE(m_f.service->chargedRequests(), ids);
}

void DailyControlsTest::creditRefusalWaitsForContinue_data()
{
    QTest::addColumn<qint64>("balance");
    QTest::addColumn<QString>("status"); // of the second song after the stop
    QTest::addColumn<std::optional<QString>>("error");
    QTest::addColumn<QList<int>>("paid"); // the positions whose lyrics were charged before 继续执行

    // Lyrics 2 and a song 10 credits: 20 leave 6 for the second song, its lyrics paid; 13 leave 1, too few for them.
    QTest::newRow("generation refused") << qint64(20) << u"已停止"_s << std::optional(u"积分不足"_s)
                                        << QList<int> {0, 1};
    QTest::newRow("lyrics refused") << qint64(13) << u"排队中"_s << std::optional<QString>() << QList<int> {0};
}

// The service refuses the second song of a plan of three for want of credit. That is the account's state, not the
// song's: the run stops there and says so, the third song is not begun, the second is neither given up nor replaced,
// and no passes of the polling loop or the scheduler ask again or pay for new lyrics. 继续执行 while the balance is
// still short pays nothing; once the balance allows, it writes and submits what the run still owes, each request id
// charged once.
void DailyControlsTest::creditRefusalWaitsForContinue()
{
    QFETCH(qint64, balance);
    QFETCH(QString, status);
    QFETCH(std::optional<QString>, error);
    QFETCH(QList<int>, paid);
    // Replaces the fixture's 100 credits before any request is made, so that the money runs out at
    // the second song.
    m_f.service->balance = balance;
    m_f.service->lyricPrice = 2;
    m_f.service->musicPrice = 10;
    model();
    DailyMusicPlan p = plan(u"A"_s);
    p.count = 3;
    m_f.model->dailyPlans = QList<DailyMusicPlan> {p};

    m_f.model->startArtistPlan(u"A"_s);
    const QString day = m_f.model->dailyPlans->first().executionDay.value();
    QTRY_VERIFY(!m_f.model->dailyRunning);
    const DailyMusicRun stopped = *runOf(u"A"_s, day);
    const QStringList ids = stopped.requestIDs;
    QCOMPARE(ids.size(), 3);
    const QString line = u"积分不足，本批暂停：每首歌需要 12 积分（写词 2 + 生成 10）；充值后点击继续执行"_s;
    QCOMPARE(stopped.state, u"需处理"_s);
    QCOMPARE(stopped.detail, line);
    QCOMPARE(m_f.model->dailyMessage.get(), u"计划A："_s + line);
    QCOMPARE(stopped.submitted, 1);
    const GenerationRecord second = m_f.model->findRecord(ids.at(1)).value();
    QCOMPARE(second.status, status);
    QCOMPARE(second.error, error);
    // With neither a job nor a finishing time, the second song stays open for the retry.
    QVERIFY(!second.apiJobId);
    QVERIFY(!second.finishedAt);
    QStringList paidIDs;
    for (const int position : paid)
        paidIDs.append(ids.at(position) + u"-lyrics"_s);
    QCOMPARE(m_f.service->chargedLyricRequests(), paidIDs);
    QCOMPARE(m_f.service->chargedRequests(), QStringList {ids.at(0)});
    // The run stops at the refusal, so the third song's lyrics are not even requested.
    QCOMPARE(m_f.service->lyricRequestsOf(ids.at(2) + u"-lyrics"_s), 0);
    QCOMPARE(m_f.model->findRecord(ids.at(2))->status, u"排队中"_s);
    // The two rows stop at different steps, so the count is noted here and compared after the
    // passes instead of being fixed.
    const int secondSubmissions = m_f.service->submissionsOf(ids.at(1));

    // Passes of the polling loop and the scheduler: nothing asked again, given up or replaced.
    for (int pass = 0; pass < 3; ++pass) {
        // Each refresh is awaited before the scheduler pass, so the scheduler judges records that
        // polling has already dealt with.
        awaitTask(m_f.model->refreshRecords());
        m_f.model->processDailyPlans(std::nullopt);
        QVERIFY(!m_f.model->dailyRunning);
    }
    QCOMPARE(m_f.model->findRecord(ids.at(1))->status, status);
    QCOMPARE(m_f.service->submissionsOf(ids.at(1)), secondSubmissions);
    QCOMPARE(runOf(u"A"_s, day)->requestIDs, ids);
    QCOMPARE(runOf(u"A"_s, day)->state, u"需处理"_s);
    QCOMPARE(m_f.model->recordValues().size(), 3);

    // 继续执行 with the balance still short: refused again, and nothing paid.
    m_f.model->retryDailyPlan(u"A"_s, stopped.id);
    QTRY_VERIFY(!m_f.model->dailyRunning);
    QCOMPARE(runOf(u"A"_s, day)->state, u"需处理"_s);
    QCOMPARE(runOf(u"A"_s, day)->detail, line);
    QCOMPARE(m_f.model->findRecord(ids.at(1))->status, status);
    // In the row that stopped at generation, the second song's lyrics were already paid; an
    // unchanged list shows that the retry did not pay for them again.
    QCOMPARE(m_f.service->chargedLyricRequests(), paidIDs);
    QCOMPARE(m_f.service->chargedRequests(), QStringList {ids.at(0)});

    // Once the balance allows, 继续执行 finishes the run: nothing paid twice, nothing replaced.
    m_f.service->balance += 100;
    // With 20 credits at first, 6 + 100 = 106 are left and 10 + 12 = 22 are owed, as the second
    // song's lyrics are paid. With 13, it is 1 + 100 = 101 against 24.
    m_f.model->retryDailyPlan(u"A"_s, stopped.id);
    QTRY_COMPARE(runOf(u"A"_s, day)->state, u"已提交"_s);
    const DailyMusicRun done = *runOf(u"A"_s, day);
    QCOMPARE(done.requestIDs, ids);
    QCOMPARE(done.submitted, 3);
    QVERIFY(!done.failedRequestIDs);
    QStringList lyricIDs;
    for (const QString& id : ids)
        lyricIDs.append(id + u"-lyrics"_s);
    // One charge per song in batch order, in both rows, although the second song's lyrics were
    // paid at different times.
    QCOMPARE(m_f.service->chargedLyricRequests(), lyricIDs);
    QCOMPARE(m_f.service->chargedRequests(), ids);
    QCOMPARE(m_f.model->recordValues().size(), 3);
}

// The running batch is cancelled at its lyric request; the queue goes on with the next plan.
void DailyControlsTest::skipTheRunningBatch()
{
    model();
    m_f.model->dailyPlans = QList<DailyMusicPlan> {plan(u"A"_s), plan(u"B"_s)};
    m_f.model->queuedDailyPlanIDs = QStringList {u"A"_s, u"B"_s};
    m_f.service->http().hold("POST", lyricsPath);
    // The plans have no execution day, so A's batch is created under Monday's plain key.
    m_f.model->processDailyPlans(std::nullopt);
    // Skipping before the request has reached the server would leave no transfer to abort.
    QTRY_COMPARE(m_f.service->http().heldRequests(), 1);
    const QString requestID = runOf(u"A"_s, mondayKey)->requestIDs.first();

    m_f.model->skipArtistBatch(u"A"_s);
    QCOMPARE(m_f.model->dailyMessage.get(), u"已跳过本批，其他任务继续"_s);
    QCOMPARE(runOf(u"A"_s, mondayKey)->state, u"已跳过本批"_s);
    QCOMPARE(runOf(u"A"_s, mondayKey)->detail, u"用户跳过本批；生成记录、成品和合同凭据保留"_s);
    QCOMPARE(m_f.model->findRecord(requestID)->status, u"已停止"_s);
    QCOMPARE(m_f.model->queuedDailyPlanIDs.get(), QStringList {u"B"_s});

    QTRY_COMPARE(m_f.service->http().abortedRequests(), 1);
    // B's own lyric request is held too, so its batch stays in the running state long enough to be
    // seen.
    QTRY_COMPARE(runOf(u"B"_s, mondayKey)->state, u"执行中"_s);
    // Checked again after the abort: the cancelled batch is winding down by now and must not
    // overwrite the states the skip has set.
    QCOMPARE(runOf(u"A"_s, mondayKey)->state, u"已跳过本批"_s);
    QCOMPARE(m_f.model->findRecord(requestID)->status, u"已停止"_s);
    m_f.service->http().release("POST", lyricsPath);
    QTRY_COMPARE(runOf(u"B"_s, mondayKey)->state, u"已提交"_s);
    // Only B's request was answered; the aborted one cost nothing.
    QCOMPARE(m_f.service->lyricCharges(), 1);
}

void DailyControlsTest::skipABatchThatIsNotRunning()
{
    model();
    m_f.model->dailyPlans = QList<DailyMusicPlan> {plan(u"A"_s), plan(u"B"_s)};
    DailyMusicRun older = run(u"A"_s, u"2026-12-13"_s, u"已提交"_s);
    DailyMusicRun last = run(u"A"_s, mondayKey, u"待执行"_s);
    // Three cases in one run: a finished song keeps its status, a generating one is stopped, and
    // an id without a record is passed over.
    last.requestIDs = QStringList {u"finished"_s, u"generating"_s, u"missing"_s};
    m_f.model->dailyRuns = QList<DailyMusicRun> {older, last};
    m_f.model->generationRecords = QList<GenerationRecord> {song(u"finished"_s, u"生成成功"_s),
        song(u"generating"_s, u"生成中"_s, u"task-g"_s), song(u"other"_s, u"生成中"_s, u"task-o"_s)};
    // A is queued twice to show that a skip removes every occurrence and leaves B in place.
    m_f.model->queuedDailyPlanIDs = QStringList {u"A"_s, u"B"_s, u"A"_s};
    // Another plan's batch is the active one: it is not cancelled.
    const CancelToken running;
    AppModelTestAccess::dailyExecutionTask(*m_f.model) = running;
    AppModelTestAccess::activeDailyPlanID(*m_f.model) = u"B"_s;

    m_f.model->skipArtistBatch(u"A"_s);
    QVERIFY(!running.isCancelled());
    // A skip acts on the plan's last run; the earlier one must stay identical.
    QCOMPARE(m_f.model->dailyRuns->at(0), older);
    QCOMPARE(m_f.model->dailyRuns->at(1).state, u"已跳过本批"_s);
    QCOMPARE(m_f.model->findRecord(u"finished"_s)->status, u"生成成功"_s);
    QCOMPARE(m_f.model->findRecord(u"generating"_s)->status, u"已停止"_s);
    QCOMPARE(m_f.model->findRecord(u"other"_s)->status, u"生成中"_s);
    QCOMPARE(m_f.model->queuedDailyPlanIDs.get(), QStringList {u"B"_s});
    QCOMPARE(m_f.model->dailyPlans.get(), (QList<DailyMusicPlan> {plan(u"A"_s), plan(u"B"_s)}));
    // Undoes the state set by hand, so that the next skip of B is decided by its lack of runs and
    // not by B being the active plan.
    AppModelTestAccess::activeDailyPlanID(*m_f.model).reset();

    // A plan without runs: nothing changes.
    m_f.model->dailyMessage = QString();
    m_f.model->skipArtistBatch(u"B"_s);
    QVERIFY(m_f.model->dailyMessage->isEmpty());
    // B stays queued: without a run there is no batch to skip, and the call returns before it
    // changes the queue.
    QCOMPARE(m_f.model->queuedDailyPlanIDs.get(), QStringList {u"B"_s});
}

// Supplies a core application without a GUI, whose event loop the network traffic and the QTRY_
// waits rely on.
QTEST_GUILESS_MAIN(DailyControlsTest)
#include "daily_controls_test.moc"
