// The shell's unattended work: the workflow tick, the records-change pass, the release-start handler and
// what a logout stops. Offscreen shell by object name; real model and release manager against the fake
// service.
#include "model/app_model.h"
#include "release/automation/chrome_upload_session.h"
#include "release/fanqie_upload_manager.h"
#include "ui/shell/content_view.h"
#include "ui/shell/workflow_automation.h"
#include "ui/shell/workflow_shell.h"

#include "daily_fixture.h"
#include "fake_devtools_endpoint.h"
#include "fake_site_page.h"
#include "fixture_audio.h"
#include "test_files.h"

#include <QJsonArray>
#include <QJsonDocument>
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

const QString uploadPath = QString::fromLatin1(ChromeUploadSession::uploadPagePath);
// A UUID: a session on the scripted endpoint finds its profile folder by it.
const QString queueAccountID = u"9C3B6A1E-4D2F-4E8A-B7C5-0F1E2D3C4B5A"_s;
const QDateTime switchedOn(QDate(2026, 12, 1), QTime(8, 0), Qt::UTC);
const QString probeExpression = u"!!document.querySelector('input[placeholder*=\"作品名称\"]')"_s;

//! The release account with its musician collected; with the automatic queue switched on at `switchedOn`.
FanqieAccount releaseAccount(const QString& id, bool queue)
{
    FanqieAccount account {.id = id, .label = u"主账号"_s, .aiDefaultNoApplied = true};
    account.musicianName = u"歌手"_s;
    account.musicianID = u"1234567890"_s;
    account.musicians = QList<FanqieMusician> {{u"1234567890"_s, u"歌手"_s}};
    if (queue)
        account.automaticQueueSince = switchedOn;
    return account;
}

void storeAccount(UserDefaults& defaults, const FanqieAccount& account)
{
    defaults.setData(
        u"fanqieAccounts"_s, QJsonDocument(FanqieAccount::listToJson({account})).toJson(QJsonDocument::Compact));
    defaults.setString(u"fanqieSelectedAccountID"_s, account.id);
}

QString jobsPath(const AppEnvironment& env)
{
    return env.appSupportFolder() + u"/fanqie-upload-jobs.json"_s;
}

void storeJobs(const AppEnvironment& env, const QList<FanqieUploadJob>& jobs)
{
    TestFiles::write(jobsPath(env), QJsonDocument(FanqieUploadJob::listToJson(jobs)).toJson());
}

//! A job waiting for its upload, with lyrics and the account's musician.
FanqieUploadJob waitingJob(const QString& accountID, const QString& recordID, const QString& audioPath)
{
    return FanqieUploadJob {.id = FanqieUploadJob::makeID(accountID, recordID, 0),
        .accountID = accountID,
        .recordID = recordID,
        .title = u"晚风"_s,
        .audioPath = audioPath,
        .lyrics = u"晚风吹过\n第二行"_s,
        .musicianName = u"歌手"_s,
        .musicianID = u"1234567890"_s,
        .state = u"待上传"_s,
        .detail = u"等待发行预检"_s};
}

qsizetype jobsOfRecord(const FanqieUploadManager& fanqie, const QString& recordID)
{
    return std::count_if(fanqie.jobs->cbegin(), fanqie.jobs->cend(),
        [&recordID](const FanqieUploadJob& job) { return job.recordID == recordID; });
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
    void automaticQueueFollowsTheRecordList();
    void queueLeavesDailyRecordsToTheirPlan_data();
    void queueLeavesDailyRecordsToTheirPlan();
    void releaseStartBringsTheReleasePage();
    void logoutStopsEverything();
    void logoutWhileTheSiteHoldsABatch();

private:
    //! A gate with the logged-in model; the shell shown, with stand-in pages. `built` sees each new shell.
    ContentView& showGate(const std::function<void(WorkflowShell&)>& built = {});
    //! A song of the library (no plan) saved after the queue was switched on, its two versions on disk.
    GenerationRecord finishedSong(const QString& id) const;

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

ContentView& WorkflowTickTest::showGate(const std::function<void(WorkflowShell&)>& built)
{
    AppModel& model = m_f.model ? *m_f.model : m_f.makeModel();
    m_gate = std::make_unique<ContentView>(model, [built](WorkflowShell& shell) {
        for (const QString& id : {u"fanqie"_s, u"daily"_s, u"original"_s}) {
            auto* stand = new QLabel(id, &shell);
            stand->setObjectName(u"standIn_"_s + id);
            shell.addPage(id, stand);
        }
        if (built)
            built(shell);
    });
    m_gate->resize(1280, 820);
    m_gate->show();
    [this] { QTRY_VERIFY(m_gate->shell() && m_gate->shell()->isVisible()); }();
    return *m_gate;
}

GenerationRecord WorkflowTickTest::finishedSong(const QString& id) const
{
    GenerationRecord record = recordOf(id, std::nullopt);
    record.finishedAt = switchedOn.addSecs(60);
    record.lyrics = u"词"_s;
    for (int version = 1; version <= 2; ++version) {
        const QString audio = m_f.te->path(u"out/%1/版本%2/a.mp3"_s.arg(id).arg(version));
        TestFiles::write(audio, "audio");
        record.audioFiles.append(audio);
    }
    return record;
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

// No tick comes: the records-change pass alone queues the songs, on the turn after each assignment, once per
// turn with the newest list.
void WorkflowTickTest::automaticQueueFollowsTheRecordList()
{
    m_f.te->env.timing.workflowTick = 1h;
    storeAccount(m_f.te->defaults(), releaseAccount(u"ACC"_s, true));
    AppModel& model = m_f.makeModel();
    model.generationRecords = RecordList {finishedSong(u"R1"_s)};
    ContentView& gate = showGate();
    const FanqieUploadManager& fanqie = *gate.shell()->fanqie();
    QTRY_COMPARE(jobsOfRecord(fanqie, u"R1"_s), 2);

    RecordList list = model.generationRecords;
    list.append(finishedSong(u"R2"_s));
    model.generationRecords = list;
    QCOMPARE(jobsOfRecord(fanqie, u"R2"_s), 0); // not inside the model's assignment
    QCoreApplication::processEvents();
    QCOMPARE(jobsOfRecord(fanqie, u"R2"_s), 2);
    // The pass writes the jobs file once, with every job it made.
    gate.shell()->fanqie()->waitForJobWrites();
    QCOMPARE(
        FanqieUploadJob::listFromJson(Json::parseArray(TestFiles::read(jobsPath(m_f.te->env)))), fanqie.jobs.get());

    // Only the newest of three lists assigned in one turn is reconciled.
    for (const QString& id : {u"R3"_s, u"R4"_s, u"R5"_s}) {
        RecordList next = list;
        next.append(finishedSong(id));
        model.generationRecords = next;
    }
    QCoreApplication::processEvents();
    QCOMPARE(jobsOfRecord(fanqie, u"R5"_s), 2);
    QCOMPARE(jobsOfRecord(fanqie, u"R3"_s), 0);
    QCOMPARE(jobsOfRecord(fanqie, u"R4"_s), 0);
}

void WorkflowTickTest::queueLeavesDailyRecordsToTheirPlan_data()
{
    QTest::addColumn<bool>("daily");
    QTest::addColumn<int>("ticks");
    QTest::newRow("record of a daily plan, empty plan id") << true << 3;
    QTest::newRow("library record") << false << 1;
}

// The same waiting job, with lyrics, queue on and the musician set: the tick's queue probes the page for a
// library record's job, never for a daily record's.
void WorkflowTickTest::queueLeavesDailyRecordsToTheirPlan()
{
    QFETCH(bool, daily);
    QFETCH(int, ticks);
    m_f.te->env.timing.workflowTick = 1h; // the test makes the ticks itself
    FakeDevToolsEndpoint endpoint;
    QVERIFY(endpoint.listen());
    endpoint.addTarget(m_f.te->env.fanqieURL(uploadPath).toString());
    endpoint.writePortFile(ChromeUploadSession::profileDirectory(queueAccountID, m_f.te->env));
    endpoint.setResponder([&endpoint](const DevToolsCommand& command) -> std::optional<QByteArray> {
        if (command.method != u"Runtime.evaluate"_s || command.params.value(u"expression"_s) != probeExpression)
            return endpoint.defaultAnswer(command);
        return FakeDevToolsEndpoint::reply(
            command, {{u"result"_s, QJsonObject {{u"type"_s, u"boolean"_s}, {u"value"_s, false}}}});
    });
    storeAccount(m_f.te->defaults(), releaseAccount(queueAccountID, true));
    storeJobs(m_f.te->env, {waitingJob(queueAccountID, u"R1"_s, u"/nowhere/a.mp3"_s)});
    AppModel& model = m_f.makeModel();
    model.generationRecords = RecordList {recordOf(u"R1"_s, daily ? std::optional(QString()) : std::nullopt)};
    ContentView& gate = showGate();
    WorkflowShell& shell = *gate.shell();
    FanqieUploadManager& fanqie = *shell.fanqie();

    for (int tick = 0; tick < ticks; ++tick) {
        shell.automation().tick();
        QCOMPARE(fanqie.autoProbeInFlight, !daily);
        QTRY_VERIFY(!fanqie.autoProbeInFlight);
    }
    const auto probes = std::count_if(endpoint.commands.cbegin(), endpoint.commands.cend(),
        [](const DevToolsCommand& c) { return c.params.value(u"expression"_s) == probeExpression; });
    QCOMPARE(probes, daily ? 0 : 1);
}

// Only an upload that really starts brings the release page, once; an attempt that preflight refuses, a check
// or a collection never does, so a held job cannot pull the window back on every tick.
void WorkflowTickTest::releaseStartBringsTheReleasePage()
{
    m_f.te->env.timing.workflowTick = 1h; // nothing of the tick may start work here
    storeAccount(m_f.te->defaults(), releaseAccount(queueAccountID, false));
    storeJobs(m_f.te->env, {waitingJob(queueAccountID, u"R1"_s, u"/nowhere/a.mp3"_s)});
    m_f.makeModel();
    ContentView& gate = showGate();
    WorkflowShell& shell = *gate.shell();
    FanqieUploadManager& fanqie = *shell.fanqie();
    auto settle = [] {
        for (int turn = 0; turn < 3; ++turn)
            QCoreApplication::processEvents();
    };

    shell.setPage(u"original"_s);
    for (int attempt = 0; attempt < 3; ++attempt) {
        fanqie.startBatchUpload(std::nullopt, std::nullopt); // the audio is missing: preflight refuses it
        QTRY_VERIFY(!fanqie.uploadStarting && !fanqie.isWorking.get());
        settle();
        QCOMPARE(shell.page(), u"original"_s);
    }
    QVERIFY(fanqie.jobs->first().refusedAtPreflight());
    fanqie.isWorking = true; // a check of the site's works
    settle();
    fanqie.isWorking = false;
    settle();
    QCOMPARE(shell.page(), u"original"_s);

    Q_EMIT fanqie.releaseStarted(); // a batch starts while a creation page is shown
    QCOMPARE(shell.page(), u"original"_s); // not inside the manager's own step
    settle();
    QCOMPARE(shell.page(), u"fanqie"_s);
    shell.setPage(u"daily"_s); // the operator moves away while it runs: the page stays where they put it
    settle();
    QCOMPARE(shell.page(), u"daily"_s);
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
    // The new shell's tick starts the plan. Its run, not the placeholder: the lyrics may replace that first.
    QTRY_VERIFY_WITH_TIMEOUT(m_f.runOf(u"p1"_s, DailyFixture::mondayKey), 60000);
}

// A batch holds at the site (its audio never finishes uploading) when the operator logs out and at once in
// again: nothing more reaches the page, the next manager is built only once the old one is gone, and the
// receipts stay as they were.
void WorkflowTickTest::logoutWhileTheSiteHoldsABatch()
{
    FakeSitePage page;
    if (!page.start())
        QSKIP("no Chromium installed");
    Timing& timing = m_f.te->env.timing;
    timing.workflowTick = 1h; // only the batch works
    timing.uploadPageCheck = 20ms;
    timing.coverScopeCheck = 20ms;
    timing.coverConfirmationCheck = 20ms;
    m_f.te->env.fanqieOrigin = page.site().origin();
    storeAccount(m_f.te->defaults(), releaseAccount(u"ACC"_s, false));
    const FanqieUploadJob job
        = waitingJob(u"ACC"_s, u"R1"_s, FixtureAudio::savedVersion(m_f.te->path(u"out/R1/版本1"_s), 440));
    storeJobs(m_f.te->env, {job});
    const QString receiptsPath = m_f.te->env.appSupportFolder() + u"/release-receipts.json"_s;
    TestFiles::write(receiptsPath, R"({"ACC-R0-0":"confirmed"})");
    const QByteArray receipts = TestFiles::read(receiptsPath);

    const QJsonObject held {{u"stall"_s, QJsonObject {{u"audio"_s, 1}}}};
    page.open(uploadPath,
        {{u"selfId"_s, u"9876543210"_s},
            {u"musicians"_s, QJsonArray {QJsonObject {{u"id"_s, u"1234567890"_s}, {u"name"_s, u"歌手"_s}}}},
            {u"songs"_s, QJsonObject {{job.title, held}, {u"0"_s, held}}}});

    AppModel& model = m_f.makeModel();
    std::weak_ptr<FanqieUploadManager> old;
    QList<bool> oldGoneAtBuild;
    ContentView& gate = showGate([&](WorkflowShell&) { oldGoneAtBuild.append(old.expired()); });
    old = gate.shell()->fanqie();
    FanqieUploadManager* fanqie = gate.shell()->fanqie().get(); // no shared_ptr: it would keep the manager
    fanqie->chromeSessions.insert(u"ACC"_s, page.session());
    const qsizetype eventsBefore = page.site().events().size();
    fanqie->startBatchUpload(std::nullopt, std::nullopt);
    QTRY_VERIFY2_WITH_TIMEOUT(!page.site().events(u"file"_s, eventsBefore).isEmpty(),
        qPrintable(fanqie->message.get() + u" "_s + fanqie->batchProgress.get()), 60000);

    // The gate stops the manager when it sees the logout; this runs right after it in the same call, and
    // logs in again at once, while the old manager's batch still unwinds.
    std::optional<qint64> sentAtStop;
    const QString token = m_f.service->issueToken();
    connect(&model, &ModelObject::changed, &gate, [&] {
        if (gate.shell() || sentAtStop)
            return;
        sentAtStop = page.session()->sequence();
        model.apiKey = token;
        model.isAuthenticated = true;
    });
    model.logout();
    QTRY_VERIFY(sentAtStop);
    QTRY_VERIFY_WITH_TIMEOUT(gate.shell(), 60000);

    QCOMPARE(oldGoneAtBuild, (QList<bool> {true, true}));
    QCOMPARE(page.session()->sequence(), *sentAtStop);
    QCOMPARE(page.site().events(u"file"_s, eventsBefore).size(), 1); // neither lyrics nor cover followed
    QCOMPARE(TestFiles::read(receiptsPath), receipts);
    const FanqieUploadManager& next = *gate.shell()->fanqie();
    QCOMPARE(jobsOfRecord(next, u"R1"_s), 1);
    QVERIFY2(next.jobs->first().state != u"处理中"_s, qPrintable(next.jobs->first().state));
    m_gate.reset(); // its hooks see this function's locals
}

QTEST_MAIN(WorkflowTickTest)
#include "workflow_tick_test.moc"
