// The shell's unattended work: the workflow tick, the records-change pass, the release-start handler and
// what a logout stops. Offscreen shell by object name; real model and release manager against the fake
// service.
#include "model/app_model.h"
#include "release/fanqie_upload_manager.h"
#include "ui/shell/content_view.h"
#include "ui/shell/workflow_automation.h"
#include "ui/shell/workflow_shell.h"

#include "daily_fixture.h"

#include <QLabel>
#include <QPointer>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

DailyMusicPlan planOf(const QString& id, bool autoUpload, const QString& email, bool enabled = true)
{
    DailyMusicPlan plan = DailyFixture::plan(id);
    plan.autoUpload = autoUpload;
    plan.quorvelEmail = email;
    plan.enabled = enabled;
    return plan;
}

GenerationRecord recordOf(const QString& id, std::optional<QString> dailyPlanID)
{
    GenerationRecord record {id, u"歌 "_s + id, u"生成成功"_s, QDateTime(QDate(2026, 12, 1), QTime(9, 0), Qt::UTC)};
    record.dailyPlanID = std::move(dailyPlanID);
    return record;
}

bool hasPlaceholder(const AppModel& model, const QString& planName)
{
    for (const GenerationRecord& record : model.generationRecords.get()) {
        if (record.title == planName + u" · 第 1 首"_s)
            return true;
    }
    return false;
}

} // namespace

class WorkflowTickTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void idSets_data();
    void idSets();
    void duePlanWaitsForTheFirstTick();
    void tickGoesOnWhileMinimised();
    void releaseStartBringsTheReleasePage();
    void logoutStopsEverything();

private:
    //! A gate with the logged-in model; the shell shown, with a stand-in release page.
    ContentView& showGate();

    DailyFixture m_f;
    std::unique_ptr<ContentView> m_gate;
};

void WorkflowTickTest::init()
{
    QVERIFY(m_f.start());
    m_f.te->env.timing.workflowTick = 300ms;
}

void WorkflowTickTest::cleanup()
{
    m_gate.reset();
    m_f.stop();
}

ContentView& WorkflowTickTest::showGate()
{
    AppModel& model = m_f.model ? *m_f.model : m_f.makeModel();
    m_gate = std::make_unique<ContentView>(model, [](WorkflowShell& shell) {
        for (const QString& id : {u"fanqie"_s, u"daily"_s, u"original"_s}) {
            auto* stand = new QLabel(id, &shell);
            stand->setObjectName(u"standIn_"_s + id);
            shell.addPage(id, stand);
        }
    });
    m_gate->resize(1280, 820);
    m_gate->show();
    [this] { QTRY_VERIFY(m_gate->shell() && m_gate->shell()->isVisible()); }();
    return *m_gate;
}

void WorkflowTickTest::idSets_data()
{
    QTest::addColumn<QList<DailyMusicPlan>>("plans");
    QTest::addColumn<QSet<QString>>("finishing");
    const QString me = DailyFixture::email;
    QTest::newRow("automatic release of this login")
        << QList<DailyMusicPlan> {planOf(u"a"_s, true, me)} << QSet<QString> {u"a"_s};
    QTest::newRow("automatic release off") << QList<DailyMusicPlan> {planOf(u"a"_s, false, me)} << QSet<QString>();
    QTest::newRow("another login's plan")
        << QList<DailyMusicPlan> {planOf(u"a"_s, true, u"other@example.com"_s)} << QSet<QString>();
    // A disabled plan still finishes releasing what its last run saved.
    QTest::newRow("disabled plan") << QList<DailyMusicPlan> {planOf(u"a"_s, true, me, false)}
                                   << QSet<QString> {u"a"_s};
    QTest::newRow("mixed") << QList<DailyMusicPlan> {planOf(u"a"_s, true, me), planOf(u"b"_s, false, me),
        planOf(u"c"_s, true, me)} << QSet<QString> {u"a"_s, u"c"_s};
}

void WorkflowTickTest::idSets()
{
    QFETCH(QList<DailyMusicPlan>, plans);
    QFETCH(QSet<QString>, finishing);
    QCOMPARE(WorkflowSets::finishingPlanIDs(plans, DailyFixture::email), finishing);

    // Any plan id, an empty one included, makes a daily record; only a record without one is the queue's.
    const RecordList records {recordOf(u"lib"_s, std::nullopt), recordOf(u"empty"_s, u""_s),
        recordOf(u"daily"_s, u"p1"_s)};
    QCOMPARE(WorkflowSets::dailyRecordIDs(records), (QSet<QString> {u"empty"_s, u"daily"_s}));
}

void WorkflowTickTest::duePlanWaitsForTheFirstTick()
{
    m_f.te->env.timing.workflowTick = 1h; // the test makes the ticks itself
    AppModel& model = m_f.makeModel();
    model.dailyPlans = QList<DailyMusicPlan> {DailyFixture::plan(u"p1"_s, true, 9, 30)}; // due: it is 10:00
    ContentView& gate = showGate();
    WorkflowShell& shell = *gate.shell();
    QVERIFY(shell.automation().running());
    for (int turn = 0; turn < 5; ++turn)
        QCoreApplication::processEvents();
    QVERIFY(!hasPlaceholder(model, u"计划p1"_s));
    QVERIFY(!m_f.runOf(u"p1"_s, DailyFixture::mondayKey));

    shell.automation().tick();
    QVERIFY(hasPlaceholder(model, u"计划p1"_s));
    const DailyMusicRun first = *m_f.runOf(u"p1"_s, DailyFixture::mondayKey);
    shell.automation().tick();
    shell.automation().tick();
    QTRY_VERIFY(!model.dailyRunning);
    qsizetype runs = 0;
    for (const DailyMusicRun& run : model.dailyRuns.get())
        runs += run.planID == u"p1"_s ? 1 : 0;
    QCOMPARE(runs, 1);
    QCOMPARE(m_f.runOf(u"p1"_s, DailyFixture::mondayKey)->id, first.id);
}

void WorkflowTickTest::tickGoesOnWhileMinimised()
{
    AppModel& model = m_f.makeModel();
    model.dailyPlans = QList<DailyMusicPlan> {DailyFixture::plan(u"p1"_s, true, 11, 0)};
    ContentView& gate = showGate();
    gate.showMinimized();
    gate.hide(); // what a minimised or covered window gets on some desktops
    QVERIFY(!gate.shell()->isVisible());
    QVERIFY(!m_f.runOf(u"p1"_s, DailyFixture::mondayKey));
    m_f.now = QDateTime(DailyFixture::monday, QTime(11, 1)); // falls due while nothing is on screen
    // The run, not its placeholder: the fake service may have answered the lyrics before a look.
    QTRY_VERIFY_WITH_TIMEOUT(m_f.runOf(u"p1"_s, DailyFixture::mondayKey), 60000); // a loaded machine may delay it
}

void WorkflowTickTest::releaseStartBringsTheReleasePage()
{
    m_f.te->env.timing.workflowTick = 1h; // nothing of the tick may start work here
    m_f.makeModel();
    ContentView& gate = showGate();
    WorkflowShell& shell = *gate.shell();
    FanqieUploadManager& fanqie = *shell.fanqie();
    auto settle = [] {
        for (int turn = 0; turn < 3; ++turn)
            QCoreApplication::processEvents();
    };

    shell.setPage(u"original"_s);
    fanqie.isWorking = true; // a batch starts while a creation page is shown
    QCOMPARE(shell.page(), u"original"_s); // not inside the manager's own step
    settle();
    QCOMPARE(shell.page(), u"fanqie"_s);
    fanqie.isWorking = false;
    settle();
    QCOMPARE(shell.page(), u"fanqie"_s);

    // A collection sets its own flag after isWorking, in the same turn: the page stays.
    shell.setPage(u"daily"_s);
    fanqie.isWorking = true;
    fanqie.isCollectingMusicians = true;
    settle();
    QCOMPARE(shell.page(), u"daily"_s);
    fanqie.isCollectingMusicians = false;
    fanqie.isWorking = false;

    // A live check the tick repeats for the same run brings the page once.
    fanqie.isWorking = true;
    settle();
    QCOMPARE(shell.page(), u"fanqie"_s);
    fanqie.isWorking = false;
    shell.setPage(u"daily"_s); // the operator moves away
    for (int repeat = 0; repeat < 3; ++repeat) {
        fanqie.quietReleaseStart = true;
        fanqie.isWorking = true;
        settle();
        fanqie.isWorking = false;
        fanqie.quietReleaseStart = false;
        settle();
        QCOMPARE(shell.page(), u"daily"_s);
    }
}

void WorkflowTickTest::logoutStopsEverything()
{
    AppModel& model = m_f.makeModel();
    ContentView& gate = showGate();
    QPointer<WorkflowAutomation> automation = &gate.shell()->automation();
    // A task of the old manager still holds it, as a release step does until its wait fails.
    std::shared_ptr<FanqieUploadManager> held = gate.shell()->fanqie();
    model.logout();
    QTRY_VERIFY(!gate.shell());
    QTRY_VERIFY(automation.isNull()); // no tick and no handler is left to start work
    QVERIFY(held->workToken().isCancelled());
    QVERIFY(held->stopBatchRequested);

    model.dailyPlans = QList<DailyMusicPlan> {DailyFixture::plan(u"p1"_s, true, 9, 30)};
    model.apiKey = m_f.service->issueToken();
    model.isAuthenticated = true;
    // The next shell and manager wait until the old manager is gone: two would write the jobs file.
    for (int turn = 0; turn < 5; ++turn)
        QCoreApplication::processEvents();
    QVERIFY(!gate.shell());
    QCOMPARE(gate.findChild<QWidget*>(u"restoreProgressView"_s)->isVisible(), true);
    const std::weak_ptr<FanqieUploadManager> old = held;
    held.reset();
    QVERIFY(old.expired());
    QTRY_VERIFY(gate.shell());
    QTRY_VERIFY_WITH_TIMEOUT(hasPlaceholder(model, u"计划p1"_s), 60000); // the new shell's tick runs
}

QTEST_MAIN(WorkflowTickTest)
#include "workflow_tick_test.moc"
