/*
 * Checks the daily plan page and the rules behind its rows, using a real AppModel wired to a fake
 * service. The first tests pass runs, records, upload jobs and plans straight to DailyPlanRowRules
 * and compare the text that comes back. The others write plans and runs into the model, click the
 * widgets of a shown DailyPage, then read the result from the widgets or the model. Qt Test calls
 * init() before and cleanup() after every data row, so each row has its own model, manager and
 * service. Results due within a click are compared at once; those that arrive through the event
 * loop are awaited with QTRY macros.
 */
#include "model/app_model.h"
#include "platform/user_defaults.h"
#include "records/daily_run_lookup.h"
#include "release/fanqie_upload_manager.h"
#include "ui/creation/daily_page.h"
#include "ui/creation/daily_plan_editor.h"
#include "ui/creation/daily_plan_row.h"
#include "ui/creation/daily_plan_row_rules.h"
#include "ui/shell/confirmation.h"

#include "fake_quorvel_service.h"
#include "screenshot.h"
#include "test_environment.h"
#include "widget_input.h"

#include <QCheckBox>
#include <QComboBox>
#include <QJsonDocument>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// init() logs in with this address and plan() stamps it on its plans, so a plan appears in the
// table unless a test changes one of the two.
const QString email = u"op@example.com"_s;
// Tests hold this path to stop a batch at its first song; cleanup() releases it again.
const QString lyricsPath = u"/v1/workflow/lyrics"_s;
// Both belong to account ACC. The account lists mainID first but has otherID chosen, so a result
// of otherID shows that the choice was followed and not the list order.
const QString mainID = u"1111111111"_s;
const QString otherID = u"2222222222"_s;
// Account B's two musicians, in list order. The account's chosen id matches neither, which forces
// a fallback to the first.
const QString bFirstID = u"4444444444"_s;
const QString bSecondID = u"5555555555"_s;

// Lyrics, audio links and audio files stay untouched, so such a record counts for no step of the
// progress line until a test fills them in.
GenerationRecord record(const QString& id, const QString& status)
{
    GenerationRecord r;
    r.id = id;
    r.title = u"歌"_s + id;
    r.status = status;
    r.startedAt = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
    return r;
}

// The id joins account, record and version, for example ACC-r1-0, so the two versions of one song
// get different jobs. releaseMark stays unset.
FanqieUploadJob job(const QString& recordID, qint64 version, const QString& state)
{
    FanqieUploadJob j;
    j.id = u"ACC-"_s + recordID + u"-"_s + QString::number(version);
    j.accountID = u"ACC"_s;
    j.recordID = recordID;
    j.version = version;
    j.state = state;
    return j;
}

// The run id depends on the plan alone: every run built here for P1 is "P1-run", which lets a test
// recognise a batch the model has created itself. The attempt time is fixed too, so two runs of
// one plan are told apart by their other fields and their place in the list.
DailyMusicRun runOf(const QString& planID, const QStringList& requestIDs, const QString& state)
{
    DailyMusicRun run;
    run.id = planID + u"-run"_s;
    run.planID = planID;
    // A date with a unique suffix. The row's summary is expected to show just the date part,
    // 2025-03-04.
    run.day = u"2025-03-04-0F1E2D3C-AAAA-BBBB-CCCC-DDDDEEEEFFFF"_s;
    run.requestIDs = requestIDs;
    run.state = state;
    run.lastAttempt = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
    return run;
}

} // namespace

// Test fixture whose members are rebuilt for every data row. Each test with a _data() partner runs
// once per row declared there, with its own init() and cleanup() around it.
class DailyPageTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void progress_data();
    void progress();
    void labels_data();
    void labels();

    void makeDailyDraft_data();
    void makeDailyDraft();
    void tableShowsThisLoginAndGuardsArrange();
    void addSheetClosedUnsavedStoresNothing();
    void rowShowsItsRunAndBlocker();
    void enableBoxTogglesOnlyARealChange();
    void reloadAfterEditorKeepsTheChosenMusician();
    void editorSaveKeepsWhatTheBatchChanged_data();
    void editorSaveKeepsWhatTheBatchChanged();
    void deleteAndReset();
    void doubleClickOnNewBatchLeavesItRunning_data();
    void doubleClickOnNewBatchLeavesItRunning();
    void screenshot();

private:
    // A plan that is ready to run: enabled, owned by the current login and tied to a known account
    // and musician. Signing identity, release speed and execution day are left at their defaults,
    // so a test that depends on one sets it or checks that the model did.
    DailyMusicPlan plan(const QString& id) const
    {
        DailyMusicPlan p;
        p.id = id;
        p.name = u"甲 · 原创"_s;
        p.accountID = u"ACC"_s;
        p.musicianID = mainID;
        p.musicianName = u"甲"_s;
        p.mode = DailyPlanMode::original;
        p.outputFolder = m_world->path(u"out"_s);
        p.quorvelEmail = email;
        p.count = 1;
        p.hour = 9;
        p.enabled = true;
        p.autoUpload = true;
        return p;
    }
    // The page works on the fixture's model by reference, so the caller's pointer must go before
    // cleanup() resets the model; a local variable in the test does that. It is shown at once
    // because isVisible() is false for every child of a hidden window.
    std::unique_ptr<DailyPage> page()
    {
        auto shown = std::make_unique<DailyPage>(*m_model, m_manager);
        shown->resize(1100, 800);
        shown->show();
        return shown;
    }

    // Declared in order of dependence: the service's origin goes into the world's env, and the
    // model and manager are built from that env.
    std::unique_ptr<TestEnvironment> m_world;
    std::unique_ptr<FakeQuorvelService> m_service;
    std::unique_ptr<AppModel> m_model;
    std::shared_ptr<FanqieUploadManager> m_manager;
};

void DailyPageTest::init()
{
    // The environment comes first because everything below writes to it or is constructed from it.
    m_world = std::make_unique<TestEnvironment>();
    m_world->defaults().setBool(u"cacheCleanupPerformed"_s, true);
    // Sixty seconds is far above the five seconds a QTRY macro waits by default, so a batch held
    // by a test should not reach its limit while the test is looking at it.
    m_world->env.timing.generationLimit = 60s;
    m_world->env.timing.recordPollInterval = 60s;
    m_service = std::make_unique<FakeQuorvelService>();
    // A failed check here returns from init() early and leaves the model and manager null;
    // cleanup() allows for that.
    QVERIFY(m_service->listen());
    m_service->balance = 100;
    // Yields t0 to t4 with matching texts, such as 主题3 and 方向3 for t3. makeDailyDraft() relies on
    // this to work out the expected title and artist from an id.
    for (int i = 0; i < 5; ++i)
        m_service->themes.append({u"t%1"_s.arg(i), u"主题%1"_s.arg(i), u"方向%1"_s.arg(i), u"种子"_s, u"情感"_s, {}});
    // Read after listen() has succeeded, and stored before the model is built so that its requests
    // go to the fake service.
    m_world->env.serviceOrigin = m_service->origin();

    FanqieAccount main {.id = u"ACC"_s, .label = u"主账号"_s};
    // The second musician in the list, on purpose: code that simply took the first would return
    // mainID and fail.
    main.musicianID = otherID;
    main.musicians = QList<FanqieMusician> {{mainID, u"甲"_s}, {otherID, u"乙"_s}};
    // Differs from the personal identity expected when there is no account, so a draft that
    // ignored the account's signing data would be noticed.
    main.signingIdentity = SigningIdentity::company;
    main.signingCompany = u"某某公司"_s;
    FanqieAccount second {.id = u"B"_s, .label = u"乙账号"_s};
    second.musicianID = u"9999999999"_s; // not among its musicians
    second.musicians = QList<FanqieMusician> {{bFirstID, u"丙"_s}, {bSecondID, u"丁"_s}};
    // The accounts are written to the defaults as JSON before the manager exists, since it reads
    // them from there when it is constructed.
    m_world->defaults().setData(u"fanqieAccounts"_s,
        QJsonDocument(FanqieAccount::listToJson({main, second})).toJson(QJsonDocument::Compact));
    m_world->defaults().setString(u"fanqieSelectedAccountID"_s, u"ACC"_s);

    m_model = std::make_unique<AppModel>(m_world->env);
    // The session check must be over before the login is filled in by hand, or its result could
    // replace the values set below.
    QTRY_VERIFY(!m_model->checkingSession);
    m_model->loginEmail = email;
    m_model->apiKey = m_service->issueToken();
    m_model->isAuthenticated = true;
    m_manager = std::make_shared<FanqieUploadManager>(m_world->env);
    // Confirms that the JSON written above was read back; without both accounts the account and
    // musician tests would fail for a misleading reason.
    QCOMPARE(m_manager->accounts->size(), 2);
}

void DailyPageTest::cleanup()
{
    // The handlers that tests install capture local variables by reference. Those are gone once
    // the test function returns, so the handler must not outlive it.
    Confirmation::setHandler({});
    // A batch stopped at held lyrics cannot finish, and the wait below would time out. This is
    // also called after tests that held nothing.
    m_service->http().release("POST", lyricsPath);
    // The model is null when init() stopped before building it. The service needs no such check,
    // because init() creates it before its first assertion.
    if (m_model)
        QTRY_VERIFY(!m_model->dailyRunning); // a started batch ends by itself once its lyrics are answered
    // Takes the objects down in reverse order of construction, so the environment and the service
    // are still there while the model and manager are destroyed.
    m_manager.reset();
    m_model.reset();
    m_service.reset();
    m_world.reset();
}

// ── Progress and labels ──

void DailyPageTest::progress_data()
{
    QTest::addColumn<QStringList>("positions");
    QTest::addColumn<QList<GenerationRecord>>("records");
    QTest::addColumn<QList<FanqieUploadJob>>("jobs");
    QTest::addColumn<bool>("autoUpload");
    // The run's own state matters besides the records: it decides whether finished songs count as
    // a completed batch and whether a skipped one may be followed by a new one.
    QTest::addColumn<QString>("runState");
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("newBatch");

    // A song that has passed every step before release: lyrics, both audio links and both saved
    // files. r2 was given up with nothing made, and r3 has lyrics only.
    GenerationRecord r1 = record(u"r1"_s, u"生成成功"_s);
    r1.lyrics = u"词"_s;
    r1.remoteAudioURLs = QStringList {u"https://a/1"_s, u"https://a/2"_s};
    r1.audioFiles = {u"/o/1.mp3"_s, u"/o/2.mp3"_s};
    const GenerationRecord r2 = record(u"r2"_s, u"失败已跳过"_s);
    GenerationRecord r3 = record(u"r3"_s, u"生成中"_s);
    r3.lyrics = u"词"_s;
    // Assigns an empty text and two links, so the lyrics count and the generation count have to be
    // judged separately.
    GenerationRecord emptyLyrics = record(u"r4"_s, u"生成中"_s);
    emptyLyrics.lyrics = QString();
    emptyLyrics.remoteAudioURLs = QStringList {u"https://a/3"_s, u"https://a/4"_s};
    const QStringList three {u"r1"_s, u"r2"_s, u"r3"_s};

    // Lyrics exist for r1 and r3, giving 2/3; links and files only for r1, giving 1/3. The
    // given-up r2 owes no release, so two songs with two versions each make 4, of which one is
    // submitted: 1/4.
    QTest::newRow("under way, one given up")
        << three << QList<GenerationRecord> {r1, r2, r3} << QList<FanqieUploadJob> {job(u"r1"_s, 0, u"已提交"_s)}
        << true << u"执行中"_s << u"写词 2/3 · 生成 1/3 · 保存 1/3 · 发行 1/4 个版本 · 已跳过 1 首"_s << false;
    // The same songs without any job. The skipped state alone allows a new batch, while the line
    // must not claim that the whole process is complete.
    QTest::newRow("skipped batch, not complete")
        << three << QList<GenerationRecord> {r1, r2, r3} << QList<FanqieUploadJob> {} << true << u"已跳过本批"_s
        << u"写词 2/3 · 生成 1/3 · 保存 1/3 · 发行 0/4 个版本 · 已跳过 1 首"_s << true;
    // With no songs there is nothing outstanding, so 0/0 everywhere counts as complete and a new
    // batch is offered.
    QTest::newRow("no positions") << QStringList {} << QList<GenerationRecord> {} << QList<FanqieUploadJob> {} << true
                                  << u"已提交"_s << u"写词 0/0 · 生成 0/0 · 保存 0/0 · 发行 0/0 个版本 · 全流程完成"_s
                                  << true;
    // A given-up song is still counted in the 0/1 steps but removed from the versions, 0/0. With
    // nothing left to do, the batch is complete.
    QTest::newRow("every position given up")
        << QStringList {u"r2"_s} << QList<GenerationRecord> {r2} << QList<FanqieUploadJob> {} << true << u"已提交"_s
        << u"写词 0/1 · 生成 0/1 · 保存 0/1 · 发行 0/0 个版本 · 已跳过 1 首 · 全流程完成"_s << true;
    // Without automatic upload the batch is complete once r1 is saved. The line still shows 0/2
    // versions, but they hold nothing back.
    QTest::newRow("saved, only saving")
        << QStringList {u"r1"_s, u"r2"_s} << QList<GenerationRecord> {r1, r2} << QList<FanqieUploadJob> {} << false
        << u"已提交"_s << u"写词 1/2 · 生成 1/2 · 保存 1/2 · 发行 0/2 个版本 · 已跳过 1 首 · 全流程完成"_s << true;
    // A version in review counts as released and one waiting for upload does not, giving 1/2. With
    // automatic upload on, that open version keeps the batch from being complete.
    QTest::newRow("saved, release open")
        << QStringList {u"r1"_s} << QList<GenerationRecord> {r1}
        << QList<FanqieUploadJob> {job(u"r1"_s, 0, u"审核中"_s), job(u"r1"_s, 1, u"待上传"_s)} << true << u"已提交"_s
        << u"写词 1/1 · 生成 1/1 · 保存 1/1 · 发行 1/2 个版本"_s << false;
    // The state still says waiting for upload; the release mark alone must make this version
    // count.
    FanqieUploadJob marked = job(u"r1"_s, 1, u"待上传"_s);
    marked.releaseMark = u"已发行"_s;
    QTest::newRow("saved, both versions released")
        << QStringList {u"r1"_s} << QList<GenerationRecord> {r1}
        << QList<FanqieUploadJob> {job(u"r1"_s, 0, u"已上架"_s), marked} << true << u"已提交"_s
        << u"写词 1/1 · 生成 1/1 · 保存 1/1 · 发行 2/2 个版本 · 全流程完成"_s << true;
    // Generation counts as 1/1 from the two links although the lyrics are empty, and saving stays
    // at 0/1 because there are no files.
    QTest::newRow("two links but no lyrics text")
        << QStringList {u"r4"_s} << QList<GenerationRecord> {emptyLyrics} << QList<FanqieUploadJob> {} << true
        << u"执行中"_s << u"写词 0/1 · 生成 1/1 · 保存 0/1 · 发行 0/2 个版本"_s << false;
}

void DailyPageTest::progress()
{
    QFETCH(QStringList, positions);
    QFETCH(QList<GenerationRecord>, records);
    QFETCH(QList<FanqieUploadJob>, jobs);
    QFETCH(bool, autoUpload);
    QFETCH(QString, runState);
    QFETCH(QString, line);
    QFETCH(bool, newBatch);
    // The plan id has no effect here; progress is worked out from the positions, records, jobs and
    // upload setting passed in.
    const DailyMusicRun run = runOf(u"P"_s, positions, runState);
    const DailyPlanRowRules::RunProgress p = DailyPlanRowRules::progress(run, records, jobs, autoUpload);
    QCOMPARE(DailyPlanRowRules::progressLine(p), line);
    // Takes the run as well as the progress, since a skipped run offers a new batch even when its
    // progress is incomplete.
    QCOMPARE(DailyPlanRowRules::offersNewBatch(p, run), newBatch);
}

void DailyPageTest::labels_data()
{
    QTest::addColumn<DailyMusicPlan>("p");
    QTest::addColumn<QString>("label"); // which label
    QTest::addColumn<QString>("text");

    // Carries only a mode and a count. Rows that use it unchanged pin down what is shown when a
    // field was never set.
    DailyMusicPlan base;
    base.mode = DailyPlanMode::original;
    base.count = 20;
    // Both a titles file and a chart name are set, so the expected text shows that the file takes
    // precedence.
    DailyMusicPlan txt = base;
    txt.titlesFile = u"/t.txt"_s;
    txt.sourceRankName = u"飙升榜"_s;
    // The chart name is present but empty, and a category is set as well. Presence decides: the
    // line ends in an empty part and does not fall back to the category.
    DailyMusicPlan emptyChart = base;
    emptyChart.sourceRankName = QString();
    emptyChart.themeCategory = u"情感语录"_s;
    DailyMusicPlan category = base;
    category.mode = u"parody"_s;
    category.themeCategory = u"情感语录"_s;
    DailyMusicPlan copy = base;
    copy.mode = DailyPlanMode::copywrite;
    // Both numbers have one digit, so the expected 07:05 also checks the zero padding.
    DailyMusicPlan scheduled = base;
    scheduled.scheduled = true;
    scheduled.hour = 7;
    scheduled.minute = 5;
    // Speed is set to false explicitly, which reads 稳定模式; the base plan leaves it unset and reads
    // 快速模式. The two must not be treated alike.
    DailyMusicPlan steady = base;
    steady.fastReleaseMode = false;
    steady.signingIdentity = SigningIdentity::soleProprietor;
    steady.autoUpload = true;
    DailyMusicPlan company = base;
    company.signingIdentity = SigningIdentity::company;
    company.fastReleaseMode = true;
    company.accountID = u"ACC"_s;

    QTest::newRow("titles file first") << txt << u"plan"_s << u"原创 · 20 首 · TXT 歌名文件"_s;
    QTest::newRow("present but empty chart name") << emptyChart << u"plan"_s << u"原创 · 20 首 · "_s;
    QTest::newRow("theme category, parody") << category << u"plan"_s << u"超级仿写 · 20 首 · 情感语录"_s;
    QTest::newRow("nothing set, copywrite") << copy << u"plan"_s << u"仿写 · 20 首 · 全部原创主题"_s;
    QTest::newRow("absent speed") << base << u"speed"_s << u"快速模式"_s;
    QTest::newRow("steady") << steady << u"speed"_s << u"稳定模式"_s;
    QTest::newRow("absent identity") << base << u"signing"_s << u"个人"_s;
    QTest::newRow("sole proprietor") << steady << u"signing"_s << u"个体工商户"_s;
    QTest::newRow("company") << company << u"signing"_s << u"企业"_s;
    QTest::newRow("manual, only saving") << base << u"schedule"_s << u"手动任务 · 仅生成保存 · 每首 2 个版本"_s;
    QTest::newRow("scheduled 7:05") << scheduled << u"schedule"_s << u"每日定时 07:05 · 仅生成保存 · 每首 2 个版本"_s;
    // The base plan never received an account id, so the lookup finds none and a fixed text takes
    // the place of the label.
    QTest::newRow("unknown account") << base << u"account"_s << u"账号不存在"_s;
    QTest::newRow("known account") << company << u"account"_s << u"主账号"_s;
}

void DailyPageTest::labels()
{
    QFETCH(DailyMusicPlan, p);
    QFETCH(QString, label);
    QFETCH(QString, text);
    // The label column picks the rule under test. Anything but the four names compared below ends
    // at accountLabel(), so a new kind of label needs its own branch.
    QString shown;
    if (label == u"plan"_s)
        shown = DailyPlanRowRules::planLine(p);
    else if (label == u"speed"_s)
        shown = DailyPlanRowRules::speedLabel(p.fastReleaseMode);
    else if (label == u"signing"_s)
        shown = DailyPlanRowRules::signingLabel(p.signingIdentity);
    else if (label == u"schedule"_s)
        shown = DailyPlanRowRules::scheduleLine(p);
    else
        shown = DailyPlanRowRules::accountLabel(m_manager->accounts, p.accountID);
    QCOMPARE(shown, text);
}

// ── The page ──

void DailyPageTest::makeDailyDraft_data()
{
    QTest::addColumn<bool>("accounts");
    // The columns up to selectedThemes are put into the manager and model; the rest are what the
    // draft must contain.
    QTest::addColumn<QString>("selectedAccountID");
    QTest::addColumn<QStringList>("selectedThemes");
    QTest::addColumn<QString>("accountID");
    QTest::addColumn<QString>("musicianID");
    QTest::addColumn<QString>("musicianName");
    QTest::addColumn<QString>("signingIdentity");
    QTest::addColumn<QString>("signingCompany"); // empty: absent
    QTest::addColumn<QStringList>("references");

    // With nothing selected, a draft takes every loaded theme, in the order in which the service
    // lists them.
    const QStringList loaded {u"t0"_s, u"t1"_s, u"t2"_s, u"t3"_s, u"t4"_s};
    // The selected id is still ACC, but the account list is emptied. The account and musician
    // fields must be empty and the identity personal.
    QTest::newRow("no accounts, no theme selected") << false << u"ACC"_s << QStringList {} << QString() << QString()
                                                   << QString() << u"personal"_s << QString() << loaded;
    // Falls back to the first account, then still follows that account's chosen musician, otherID,
    // and not the first in its list.
    QTest::newRow("unknown selected account: the first") << true << u"GONE"_s << QStringList {} << u"ACC"_s
                                                          << otherID << u"乙"_s << u"company"_s << u"某某公司"_s
                                                          << loaded;
    // The account is found, but its stored musician id 9999999999 is not in its list, so the first
    // musician, bFirstID, is taken.
    QTest::newRow("unknown musician: the first") << true << u"B"_s << QStringList {} << u"B"_s << bFirstID << u"丙"_s
                                                 << u"personal"_s << QString() << loaded;
    // The order differs from the loaded order on purpose: t4, t1, t3 must come out as selected and
    // not sorted.
    QTest::newRow("three selected, in selection order")
        << true << u"ACC"_s << QStringList {u"t4"_s, u"t1"_s, u"t3"_s} << u"ACC"_s << otherID << u"乙"_s
        << u"company"_s << u"某某公司"_s << QStringList {u"t4"_s, u"t1"_s, u"t3"_s};
}

void DailyPageTest::makeDailyDraft()
{
    QFETCH(bool, accounts);
    QFETCH(QString, selectedAccountID);
    QFETCH(QStringList, selectedThemes);
    QFETCH(QString, accountID);
    QFETCH(QString, musicianID);
    QFETCH(QString, musicianName);
    QFETCH(QString, signingIdentity);
    QFETCH(QString, signingCompany);
    QFETCH(QStringList, references);

    // init() has already loaded two accounts, so the case without any has to clear them before the
    // page is built.
    if (!accounts)
        m_manager->accounts = QList<FanqieAccount> {};
    m_manager->selectedAccountID = selectedAccountID;
    // Loading goes through the service and ends later. The themes must have arrived before the
    // loop below looks them up by id.
    m_model->loadInspirations(false, std::nullopt);
    QTRY_COMPARE(m_model->inspirations->size(), 5);
    // Themes are toggled one at a time in the order of the column, which creates the selection
    // order that the draft is checked for.
    for (const QString& id : selectedThemes) {
        const auto& themes = m_model->inspirations.get();
        const auto theme = std::find_if(themes.cbegin(), themes.cend(), [&id](const Inspiration& t) { return t.id == id; });
        m_model->toggleInspiration(*theme);
    }
    m_model->outputFolder = u"/music/out"_s;
    m_model->vocalGender = u"female"_s;
    m_model->negativeTags = u"noise"_s;
    const auto shown = page();
    // A copy taken before the draft is made, to show at the end that making one leaves the stored
    // plans as they were.
    const QList<DailyMusicPlan> before = m_model->dailyPlans;

    const DailyMusicPlan draft = shown->makeDailyDraft();
    QCOMPARE(draft.accountID, accountID);
    QCOMPARE(draft.musicianID, musicianID);
    QCOMPARE(draft.musicianName, musicianName);
    QCOMPARE(draft.signingIdentity, signingIdentity);
    QCOMPARE(draft.signingCompany, signingCompany.isEmpty() ? std::nullopt : std::optional<QString>(signingCompany));
    QStringList mids;
    for (const ReferenceSong& song : draft.references)
        mids.append(song.mid);
    QCOMPARE(mids, references);
    // The expected texts come from the digit in the id: for t4, mid(1) is "4", so the title is 主题4
    // and the artist 方向4, the theme's direction.
    QCOMPARE(draft.references.first().title, u"主题"_s + mids.first().mid(1));
    QCOMPARE(draft.references.first().artist, u"方向"_s + mids.first().mid(1));

    // Upper-case hexadecimal digits without braces; QUuid's default text has lower-case digits and
    // braces and would not match.
    static const QRegularExpression upperUuid(u"^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"_s);
    QVERIFY2(upperUuid.match(draft.id).hasMatch(), qPrintable(draft.id));
    QCOMPARE(draft.name, QString());
    QCOMPARE(draft.mode, u"original"_s);
    QCOMPARE(draft.count, 20);
    QCOMPARE(draft.hour, 9);
    QCOMPARE(draft.minute, 0);
    QVERIFY(draft.enabled);
    QVERIFY(draft.autoUpload);
    QCOMPARE(draft.quorvelEmail, email);
    QCOMPARE(draft.outputFolder, u"/music/out"_s);
    QCOMPARE(draft.vocalGender, u"female"_s);
    QCOMPARE(draft.negativeTags, u"noise"_s);
    QCOMPARE(draft.mv, m_model->mv.get());
    QCOMPARE(draft.model, m_model->model.get());
    // These must stay unset. For the speed this matters, because a stored false would show as 稳定模式
    // while an unset one shows as 快速模式.
    QVERIFY(!draft.weekdays && !draft.scheduled && !draft.executionDay && !draft.fastReleaseMode);
    QVERIFY(!draft.additionalSingers && !draft.sourceRankID && !draft.titlesFile && !draft.themeCategory);
    QCOMPARE(m_model->dailyPlans.get(), before); // stored nowhere
    // A second draft needs a new id, or saving both would leave two plans that cannot be told
    // apart.
    QVERIFY(shown->makeDailyDraft().id != draft.id);
}

void DailyPageTest::tableShowsThisLoginAndGuardsArrange()
{
    const auto shown = page();
    auto* arrange = find<QPushButton>(*shown, u"arrangeButton"_s);
    auto* empty = find<QLabel>(*shown, u"emptyTableLabel"_s);
    QVERIFY(empty->isVisible());
    QVERIFY(!arrange->isEnabled()); // empty table

    // One plan is ours but disabled, the other is enabled but belongs to another login. Neither
    // alone may unlock the arrange button.
    DailyMusicPlan paused = plan(u"P1"_s);
    paused.enabled = false;
    DailyMusicPlan foreign = plan(u"P2"_s);
    foreign.quorvelEmail = u"other@example.com"_s; // enabled, but another login's
    // The foreign plan comes first in the list, so finding P1 in the first row shows that rows are
    // filtered by login.
    m_model->dailyPlans = QList<DailyMusicPlan> {foreign, paused};
    QTRY_COMPARE(shown->rows().size(), 1);
    QCOMPARE(shown->rows().first()->planID(), u"P1"_s);
    QVERIFY(!empty->isVisible());
    QVERIFY(!arrange->isEnabled()); // no enabled plan of this login

    auto* startAll = find<QPushButton>(*shown, u"startSelectedButton"_s);
    // Unlike the arrange button, this one stays enabled without an enabled plan and answers the
    // click with a message.
    QVERIFY(startAll->isEnabled());
    startAll->click();
    QCOMPARE(m_model->dailyMessage.get(), u"没有启用的计划，请先勾选要执行的任务"_s);
    QTRY_COMPARE(find<QLabel>(*shown, u"dailyMessageLabel"_s)->text(), u"没有启用的计划，请先勾选要执行的任务"_s);

    paused.enabled = true;
    m_model->dailyPlans = QList<DailyMusicPlan> {foreign, paused};
    QTRY_VERIFY(arrange->isEnabled());
    // With an enabled plan in place, being busy is now the one thing that disables the button. The
    // flag is cleared again before the login is tested.
    m_model->creativeBusy = true;
    QTRY_VERIFY(!arrange->isEnabled());
    m_model->creativeBusy = false;
    m_model->isAuthenticated = false;
    QTRY_VERIFY(!arrange->isEnabled());

    // A login change shows only the new login's plans.
    m_model->loginEmail = u"other@example.com"_s;
    // Waits for the id and not the row count: there is one row both before and after the change,
    // so waiting for the count could succeed on the old table.
    QTRY_COMPARE(shown->rows().first()->planID(), u"P2"_s);
    QCOMPARE(shown->rows().size(), 1);

    // The page does not switch pages itself; it emits the name of the wanted page, and the spy
    // catches it.
    QSignalSpy pages(shown.get(), &DailyPage::pageRequested);
    find<QPushButton>(*shown, u"accountsButton"_s)->click();
    QCOMPARE(pages.count(), 1);
    QCOMPARE(pages.first().first().toString(), u"artists"_s);
}

void DailyPageTest::addSheetClosedUnsavedStoresNothing()
{
    const DailyMusicPlan stored = plan(u"P1"_s);
    m_model->dailyPlans = QList<DailyMusicPlan> {stored};
    const auto shown = page();
    QStringList ids;
    // The second press shows that the page can open a sheet again after closing one, and that it
    // starts from a new draft and not the discarded one.
    for (int press = 0; press < 2; ++press) {
        find<QPushButton>(*shown, u"addPlanButton"_s)->click();
        QVERIFY(shown->editingDailyPlan());
        DailyPlanEditor* sheet = shown->addSheet();
        QVERIFY(sheet && sheet->isVisible());
        // The page and the sheet must start from the same draft, including its id.
        QCOMPARE(sheet->draft(), *shown->editingDailyPlan());
        ids.append(sheet->draft().id);
        find<QPushButton>(*sheet, u"closeButton"_s)->click();
        // The page forgets the draft within the click, while the sheet itself goes away later
        // through the event loop, hence the wait below.
        QVERIFY(!shown->editingDailyPlan());
        QTRY_VERIFY(!shown->addSheet());
    }
    QCOMPARE(m_model->dailyPlans.get(), QList<DailyMusicPlan> {stored});
    QVERIFY(ids.at(0) != ids.at(1));
}

void DailyPageTest::rowShowsItsRunAndBlocker()
{
    m_model->dailyPlans = QList<DailyMusicPlan> {plan(u"P1"_s)};
    const auto shown = page();
    QTRY_COMPARE(shown->rows().size(), 1);
    DailyPlanTableRow* row = shown->rows().first();
    // A plan without a run offers a start. Continuing and progress need a run and stay hidden
    // until one exists.
    QVERIFY(find<QPushButton>(*row, u"startNowButton"_s)->isVisible());
    QVERIFY(!find<QPushButton>(*row, u"continueRunButton"_s)->isVisible());
    QVERIFY(!find<QWidget>(*row, u"progressBlock"_s)->isVisible());
    QCOMPARE(find<QLabel>(*row, u"accountLabel"_s)->text(), u"主账号"_s);

    GenerationRecord r = record(u"R1"_s, u"生成中"_s);
    r.lyrics = u"词"_s;
    m_model->generationRecords = RecordList {r};
    DailyMusicRun run = runOf(u"P1"_s, {u"R1"_s}, u"执行中"_s);
    // Supplies the first figure of "1/1 首" in the summary; the second is the number of positions
    // in the run.
    run.submitted = 1;
    // Both runs have the same plan, day and attempt time, so the place in the list separates them.
    // The row must show the later entry; the first one would read as submitted with 0/0.
    m_model->dailyRuns = QList<DailyMusicRun> {runOf(u"P1"_s, {}, u"已提交"_s), run};
    QTRY_VERIFY(find<QWidget>(*row, u"progressBlock"_s)->isVisible());
    QCOMPARE(find<QLabel>(*row, u"runSummaryLabel"_s)->text(), u"2025-03-04 · 执行中 · 1/1 首"_s);
    QCOMPARE(find<QLabel>(*row, u"progressLabel"_s)->text(), u"写词 1/1 · 生成 0/1 · 保存 0/1 · 发行 0/2 个版本"_s);
    // The step is named after the record's title, 歌 followed by R1, and its status.
    QCOMPARE(find<QLabel>(*row, u"blockerLabel"_s)->text(), u"当前步骤：《歌R1》生成中"_s);
    QVERIFY(!find<QPushButton>(*row, u"newBatchButton"_s)->isVisible());
    QVERIFY(find<QPushButton>(*row, u"continueRunButton"_s)->isVisible());
    QVERIFY(!find<QPushButton>(*row, u"startNowButton"_s)->isVisible());

    // While a batch runs, the row must not let its plan be edited or deleted, or a run be
    // continued. Clearing the flag makes the buttons usable again.
    m_model->dailyRunning = true;
    QTRY_VERIFY(!find<QPushButton>(*row, u"continueRunButton"_s)->isEnabled());
    QVERIFY(!find<QPushButton>(*row, u"deletePlanButton"_s)->isEnabled());
    QVERIFY(!find<QPushButton>(*row, u"editPlanButton"_s)->isEnabled());
    m_model->dailyRunning = false;
    QTRY_VERIFY(find<QPushButton>(*row, u"deletePlanButton"_s)->isEnabled());
}

void DailyPageTest::enableBoxTogglesOnlyARealChange()
{
    m_model->dailyPlans = QList<DailyMusicPlan> {plan(u"P1"_s)};
    const auto shown = page();
    QTRY_COMPARE(shown->rows().size(), 1);
    DailyPlanTableRow* row = shown->rows().first();
    auto* box = find<QCheckBox>(*row, u"enabledCheckBox"_s);
    QVERIFY(box->isChecked());

    // The click stores the change at once, so the model and the row's own draft are compared
    // without waiting.
    box->click();
    QCOMPARE(m_model->dailyPlans->first().enabled, false);
    QVERIFY(!row->draft().enabled);
    // A write equal to the stored value changes nothing.
    Q_EMIT box->clicked(false);
    // Emitting the signal by hand leaves the box as it was. A handler that flipped the stored
    // value instead of writing the given one would have turned it back to true here.
    QCOMPARE(m_model->dailyPlans->first().enabled, false);
    box->click();
    QCOMPARE(m_model->dailyPlans->first().enabled, true);
}

// The editor moves the plan to another account and musician; the row's reload after the sheet must not put
// the account's first musician back, or "继续执行" would store it and the songs would go out under it.
void DailyPageTest::reloadAfterEditorKeepsTheChosenMusician()
{
    DailyMusicPlan p = plan(u"P1"_s);
    // Differs from the identity picked in the editor below, so the check at the end cannot pass by
    // keeping the old value.
    p.signingIdentity = SigningIdentity::personal;
    m_model->dailyPlans = QList<DailyMusicPlan> {p};
    // One position whose song was never made: continuing makes it from the stored plan.
    m_model->dailyRuns = QList<DailyMusicRun> {runOf(u"P1"_s, {u"Q1"_s}, DailyRunState::needsAttention)};
    // Stops the continued batch at the lyrics of its song, which leaves the stored plan and the
    // new record in place to be examined.
    m_service->http().hold("POST", lyricsPath);
    const auto shown = page();
    QTRY_COMPARE(shown->rows().size(), 1);
    DailyPlanTableRow* row = shown->rows().first();

    find<QPushButton>(*row, u"editPlanButton"_s)->click();
    DailyPlanEditor* editor = row->editor();
    QVERIFY(editor && editor->isVisible());
    auto* account = find<QComboBox>(*editor, u"accountPicker"_s);
    // Changing a combo box from code does not emit activated(), so the signal a user's choice
    // would send is emitted by hand, here and for the two pickers below.
    Q_EMIT account->activated(account->findData(u"B"_s));
    auto* musician = find<QComboBox>(*editor, u"musicianPicker"_s);
    // Comes after the account was changed, because bSecondID can be found only once the picker
    // lists account B's musicians.
    Q_EMIT musician->activated(musician->findData(bSecondID));
    auto* signing = find<QComboBox>(*editor, u"signingPicker"_s);
    Q_EMIT signing->activated(signing->findData(SigningIdentity::soleProprietor));
    find<QPushButton>(*editor, u"saveButton"_s)->click();
    QTRY_VERIFY(!row->editor());
    // Checks the row's draft after the sheet has closed: the continue button works from it, so a
    // wrong musician here would reach the stored plan.
    QCOMPARE(row->draft().musicianID, bSecondID);

    find<QPushButton>(*row, u"continueRunButton"_s)->click();
    const DailyMusicPlan stored = m_model->dailyPlans->first();
    QCOMPARE(stored.accountID, u"B"_s);
    QCOMPARE(stored.musicianID, bSecondID);
    QCOMPARE(stored.musicianName, u"丁"_s);
    QCOMPARE(stored.signingIdentity, SigningIdentity::soleProprietor);
    // The name follows the new musician, made of 丁 and the mode's label, and replaces the 甲 · 原创
    // that the plan started with.
    QCOMPARE(stored.name, u"丁 · 原创"_s);
    // The missing song is created under the id already listed in the run, not under a new one.
    QTRY_VERIFY(m_model->generationRecords->contains(u"Q1"_s));
    const GenerationRecord* song = m_model->generationRecords->find(u"Q1"_s);
    QCOMPARE(song->releaseAccountID, u"B"_s);
    QCOMPARE(song->releaseMusicianID, bSecondID);
    QTRY_COMPARE(find<QLabel>(*row, u"musicianLabel"_s)->text(), u"丁"_s);
}

void DailyPageTest::editorSaveKeepsWhatTheBatchChanged_data()
{
    QTest::addColumn<QString>("button"); // starts the batch: the row's, or the page's "选中任务安排新一批"
    QTest::addColumn<bool>("untick"); // "启用" off first

    QTest::newRow("立即执行 on an unticked plan") << u"startNowButton"_s << true;
    QTest::newRow("安排新一批") << u"newBatchButton"_s << false;
    QTest::newRow("选中任务安排新一批") << u"arrangeButton"_s << false;
}

// A batch started from the table enables the plan and gives it a day of its own. A save from "修改详情"
// afterwards keeps both, so "执行选中任务" finds that batch submitted instead of paying for a second one.
void DailyPageTest::editorSaveKeepsWhatTheBatchChanged()
{
    QFETCH(QString, button);
    QFETCH(bool, untick);
    m_model->dailyPlans = QList<DailyMusicPlan> {plan(u"P1"_s)};
    // The skipped run has no positions. With the start button the plan must have no run at all,
    // since that button is shown only before the first one.
    if (button != u"startNowButton"_s) // an earlier batch, skipped, offers the next one
        m_model->dailyRuns = QList<DailyMusicRun> {runOf(u"P1"_s, {}, DailyRunState::skipped)};
    const auto shown = page();
    QTRY_COMPARE(shown->rows().size(), 1);
    DailyPlanTableRow* row = shown->rows().first();
    // Disabled first, so that the later check for an enabled plan shows that starting it turned it
    // back on.
    if (untick) {
        find<QCheckBox>(*row, u"enabledCheckBox"_s)->click();
        QVERIFY(!m_model->dailyPlans->first().enabled);
    }

    // The arrange button belongs to the page and the other two to the row, so each is looked up in
    // its own parent.
    auto* start = button == u"arrangeButton"_s ? find<QPushButton>(*shown, button) : find<QPushButton>(*row, button);
    QTRY_VERIFY(start->isVisible() && start->isEnabled());
    start->click();
    const DailyMusicPlan started = m_model->dailyPlans->first();
    QVERIFY(started.enabled);
    QVERIFY(started.executionDay);
    // Looks the run up afresh on each call. The default run stands in while none exists, so the
    // wait below can evaluate it without a check of its own.
    const auto batch
        = [this] { return DailyRunLookup::latestRun(m_model->dailyRuns, u"P1"_s).value_or(DailyMusicRun()); };
    // Waits for both conditions: the charges and the number of runs noted below must be final
    // before they can serve as a comparison.
    QTRY_VERIFY(batch().state == DailyRunState::submitted && !m_model->dailyRunning);
    // The plan's execution day and the run's day are the link by which the later start recognises
    // this batch as already submitted.
    QCOMPARE(batch().day, *started.executionDay);
    const int charges = m_service->charges();
    const qsizetype runs = m_model->dailyRuns->size();

    auto* edit = find<QPushButton>(*row, u"editPlanButton"_s);
    QTRY_VERIFY(edit->isEnabled());
    edit->click();
    QVERIFY(row->editor());
    // Saves without changing a field, so any difference in the stored plan would come from an
    // outdated draft in the editor.
    find<QPushButton>(*row->editor(), u"saveButton"_s)->click();
    QTRY_VERIFY(!row->editor());
    const DailyMusicPlan saved = m_model->dailyPlans->first();
    QVERIFY(saved.enabled);
    QCOMPARE(saved.executionDay, started.executionDay);

    // Had the save dropped the execution day, this click would start and charge a second batch.
    // The unchanged counts below show that it did not.
    find<QPushButton>(*shown, u"startSelectedButton"_s)->click();
    QCOMPARE(m_model->dailyMessage.get(), u"已启用计划今天均已提交，无需重复扣费；请在生成任务查看后续进度"_s);
    QTRY_VERIFY(!m_model->dailyRunning);
    QCOMPARE(m_model->dailyRuns->size(), runs);
    QCOMPARE(m_service->charges(), charges);
}

void DailyPageTest::deleteAndReset()
{
    m_model->dailyPlans = QList<DailyMusicPlan> {plan(u"P1"_s), plan(u"P2"_s)};
    m_model->generationRecords = RecordList {record(u"R1"_s, u"生成中"_s), record(u"R2"_s, u"生成中"_s)};
    m_model->dailyRuns
        = QList<DailyMusicRun> {runOf(u"P1"_s, {u"R1"_s}, u"执行中"_s), runOf(u"P2"_s, {u"R2"_s}, u"执行中"_s)};
    const auto shown = page();
    QTRY_COMPARE(shown->rows().size(), 2);

    QStringList asked;
    bool confirm = false;
    // Stands in for the dialog: it notes the texts and answers at once according to confirm, so
    // the outcome can be compared right after each click.
    Confirmation::setHandler([&](QWidget*, const QString& title, const QString& message, const QString& destructive,
                                 std::function<void()> onConfirm) {
        asked = {title, message, destructive};
        if (confirm)
            onConfirm();
    });
    // Kept until the end of the test, where it shows that this row object survives the removal of
    // the other one.
    DailyPlanTableRow* second = shown->rows().at(1);
    find<QPushButton>(*second, u"resetBatchButton"_s)->click();
    QCOMPARE(asked,
        (QStringList {u"结束当前批次跟踪？"_s, u"历史记录、成品和提交凭据保留。重置后可安排新一批，不会把旧批次重新上传。"_s,
            u"重置本批"_s}));
    QCOMPARE(m_model->dailyRuns->at(1).state, u"执行中"_s); // cancelled
    confirm = true;
    find<QPushButton>(*second, u"resetBatchButton"_s)->click();
    QCOMPARE(m_model->dailyRuns->at(1).state, u"已跳过本批"_s);
    // Resetting one plan's batch must leave the batch of the other plan running.
    QCOMPARE(m_model->dailyRuns->at(0).state, u"执行中"_s);
    QCOMPARE(m_model->dailyMessage.get(), u"已跳过本批，其他任务继续"_s);
    QTRY_VERIFY(find<QPushButton>(*second, u"newBatchButton"_s)->isVisible());
    // A skipped batch offers only a new one: nothing is left to continue, skip or reset.
    for (const QString& name : {u"continueRunButton"_s, u"skipBatchButton"_s, u"resetBatchButton"_s})
        QVERIFY2(!find<QPushButton>(*second, name)->isVisible(), qPrintable(name));
    QVERIFY(find<QPushButton>(*shown->rows().first(), u"skipBatchButton"_s)->isVisible());

    // Deleting asks first; cancelling keeps the plan.
    confirm = false;
    find<QPushButton>(*shown->rows().first(), u"deletePlanButton"_s)->click();
    QCOMPARE(asked.value(0), u"删除艺人任务？"_s);
    QCOMPARE(asked.value(2), u"删除"_s);
    QCOMPARE(m_model->dailyPlans->size(), 2);
    confirm = true;
    find<QPushButton>(*shown->rows().first(), u"deletePlanButton"_s)->click();
    QCOMPARE(m_model->dailyPlans->size(), 1);
    QCOMPARE(m_model->dailyPlans->first().id, u"P2"_s);
    // Deleting a plan removes the plan alone; its run and its generated song remain as history.
    QCOMPARE(m_model->dailyRuns->size(), 2);
    QVERIFY(m_model->generationRecords->contains(u"R1"_s));
    QTRY_COMPARE(shown->rows().size(), 1);
    // Compares pointers, so a table that rebuilt its rows on every change would fail even if it
    // showed the same plan.
    QCOMPARE(shown->rows().first(), second); // the other row stays the same row
}

void DailyPageTest::doubleClickOnNewBatchLeavesItRunning_data()
{
    QTest::addColumn<QString>("lastState"); // of the batch before

    QTest::newRow("finished batch") << DailyRunState::submitted;
    QTest::newRow("skipped batch") << DailyRunState::skipped;
}

// The first click of a double-click on "安排新一批" starts a batch and the row puts "跳过本批" under the
// pointer; the second click must not skip the batch it has just started. A deliberate click later still skips.
void DailyPageTest::doubleClickOnNewBatchLeavesItRunning()
{
    QFETCH(QString, lastState);
    DailyMusicPlan p = plan(u"P1"_s);
    // With upload off, one saved song makes the batch complete, so the submitted case offers a new
    // batch without needing any upload job.
    p.autoUpload = false;
    m_model->dailyPlans = QList<DailyMusicPlan> {p};
    GenerationRecord saved = record(u"R1"_s, u"生成成功"_s);
    saved.lyrics = u"词"_s;
    saved.remoteAudioURLs = QStringList {u"https://a/1"_s, u"https://a/2"_s};
    saved.audioFiles = {u"/o/1.mp3"_s, u"/o/2.mp3"_s};
    m_model->generationRecords = RecordList {saved};
    m_model->dailyRuns = QList<DailyMusicRun> {runOf(u"P1"_s, {u"R1"_s}, lastState)};
    m_service->http().hold("POST", lyricsPath); // the new batch stays at its first song's lyrics
    const auto shown = page();
    // The clicks below go to a point in the window, so the window must be on screen before
    // positions are taken.
    QVERIFY(QTest::qWaitForWindowExposed(shown.get()));
    QTRY_COMPARE(shown->rows().size(), 1);
    DailyPlanTableRow* row = shown->rows().first();
    auto* arrange = find<QPushButton>(*row, u"newBatchButton"_s);
    auto* skip = find<QPushButton>(*row, u"skipBatchButton"_s);
    QTRY_VERIFY(arrange->isVisible() && arrange->isEnabled());
    // Fixed before the first click, because the button is hidden afterwards. All three clicks use
    // this one point, like a pointer that does not move.
    const QPoint pointer = arrange->mapTo(shown.get(), arrange->rect().center());
    QStringList asked;
    // Notes the question and never confirms it, so a skip that asked first would neither take
    // effect nor go unnoticed.
    Confirmation::setHandler([&](QWidget*, const QString& title, const QString&, const QString&,
                                 std::function<void()>) { asked.append(title); });

    clickInWindow(*shown, pointer, 1000);
    QTRY_VERIFY(skip->isVisible() && !arrange->isVisible());
    // Makes sure that the skip button really is under the pointer; otherwise the second click
    // would hit nothing and the test would prove nothing.
    QCOMPARE(shown->childAt(pointer), skip);
    const QString started = DailyRunLookup::latestRun(m_model->dailyRuns, u"P1"_s)->id;
    // runOf() names the earlier run "P1-run", so any other id means that the click has created a
    // new batch.
    QVERIFY(started != u"P1-run"_s);
    // Once the lyrics request is held, the batch is under way and cannot finish before the second
    // click.
    QTRY_COMPARE(m_service->http().heldRequests(), 1);
    // Plays the second half of the double-click, passing 150 where the deliberate clicks pass
    // 1000.
    clickInWindow(*shown, pointer, 150);
    // Delivers events still waiting, so a skip set off by that click would already show in the
    // checks below.
    QCoreApplication::processEvents();
    QCOMPARE(DailyRunLookup::latestRun(m_model->dailyRuns, u"P1"_s)->id, started);
    QCOMPARE(DailyRunLookup::latestRun(m_model->dailyRuns, u"P1"_s)->state, DailyRunState::running);
    QVERIFY(m_model->dailyRunning);
    QVERIFY(skip->isVisible());
    // Still one request: the second click has not started another batch either.
    QCOMPARE(m_service->http().heldRequests(), 1);
    grabWhenLaidOut(*shown, u"daily_page_double_click"_s);

    clickInWindow(*shown, pointer, 1000);
    QTRY_COMPARE(DailyRunLookup::latestRun(m_model->dailyRuns, u"P1"_s)->state, DailyRunState::skipped);
    QVERIFY(asked.isEmpty()); // skipping asks nothing
}

void DailyPageTest::screenshot()
{
    DailyMusicPlan p = plan(u"P1"_s);
    p.customPrompt = u"温柔的钢琴，夜晚的城市"_s;
    p.themeCategory = u"情感语录"_s;
    // Contrasts with the first row: an account that does not exist, a daily time of 07:05 and no
    // run, so the picture covers both forms of a row.
    DailyMusicPlan q = plan(u"P2"_s);
    q.accountID = u"GONE"_s;
    q.scheduled = true;
    q.hour = 7;
    q.minute = 5;
    m_model->dailyPlans = QList<DailyMusicPlan> {p, q};
    GenerationRecord r = record(u"R1"_s, u"生成中"_s);
    r.lyrics = u"词"_s;
    m_model->generationRecords = RecordList {r};
    // Only P1 gets a run, so its row shows the progress block while the other row offers a start.
    m_model->dailyRuns = QList<DailyMusicRun> {runOf(u"P1"_s, {u"R1"_s}, u"执行中"_s)};
    m_model->dailyMessage = u"任务已保存；默认手动执行，已有批次保持原数量和题材。"_s;
    const auto shown = page();
    QTRY_COMPARE(shown->rows().size(), 2);
    grabWhenLaidOut(*shown, u"daily_page"_s);
}

// Supplies main() with an application object, which widgets need. The moc file is included at the
// end because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_MAIN(DailyPageTest)
#include "daily_page_test.moc"
