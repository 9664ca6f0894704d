/*
 * Checks how AppModel edits its daily plans: saving, removing, toggling, and pausing them when an
 * account is deleted. Tests set the model's fields directly, call the method under test, then
 * compare the message, the plan list, the queue and the stored defaults. Several tests take a
 * missing "dailyMusicPlans" key as proof that nothing was saved. That works because init() runs
 * before each test and each data row and starts with a new environment.
 */
#include "model/app_model.h"

#include "platform/user_defaults.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

#include "daily_fixture.h"

using namespace Qt::StringLiterals;

namespace {

const QString operatorEmail = u"op@example.com"_s;
const QString refusal = u"请填写账号、音乐人、1～200首数量和有效题材来源。"_s;
const QString saved = u"任务已保存；默认手动执行，已有批次保持原数量和题材。"_s;

// The default e-mail equals the login set in init(), so a plan made without a second argument
// belongs to the current user.
DailyMusicPlan plan(const QString& id, const QString& email = operatorEmail)
{
    DailyMusicPlan p = DailyFixture::plan(id);
    p.quorvelEmail = email;
    return p;
}

// The values are fixed, so a second call gives an equal run. Tests use that to check that a stored
// run was left untouched.
DailyMusicRun runOf(const QString& planID)
{
    DailyMusicRun r;
    r.id = planID + u"-2024-05-03"_s;
    r.planID = planID;
    r.day = u"2024-05-03"_s;
    r.requestIDs = QStringList {u"R1"_s};
    r.state = u"已提交"_s;
    r.detail = u"本日生成任务已提交；生成、保存及发行分别跟踪。"_s;
    r.lastAttempt = QDateTime(QDate(2024, 5, 3), QTime(9, 30), Qt::UTC);
    return r;
}

} // namespace

class DailyPlansTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void saveRefuses_data();
    void saveRefuses();
    void saveAppendsAndReplacesInPlace();
    void removeWhileABatchRunsIsRefused();
    void removeTakesOnlyThisLoginsPlan();
    void toggle();
    void pauseForDeletedAccount();

private:
    // Declared before m_model because members are destroyed in reverse order: the model goes
    // before the environment it was built from.
    std::unique_ptr<TestEnvironment> m_te;
    std::unique_ptr<AppModel> m_model;
};

void DailyPlansTest::init()
{
    // The old model has to go first, since the next line destroys the environment it was built on.
    m_model.reset();
    m_te = std::make_unique<TestEnvironment>();
    m_te->defaults().setBool(u"cacheCleanupPerformed"_s, true);
    m_model = std::make_unique<AppModel>(m_te->env);
    m_model->isAuthenticated = true;
    m_model->loginEmail = operatorEmail;
}

void DailyPlansTest::saveRefuses_data()
{
    QTest::addColumn<bool>("loggedIn");
    QTest::addColumn<DailyMusicPlan>("candidate");

    // Starts from a plan the login may save and applies one change, so a refusal can be traced to
    // that change.
    auto changed = [](const std::function<void(DailyMusicPlan&)>& change) {
        DailyMusicPlan p = plan(u"new"_s);
        change(p);
        return p;
    };
    QTest::newRow("logged out") << false << plan(u"new"_s);
    QTest::newRow("other e-mail") << true << plan(u"new"_s, u"other@example.com"_s);
    QTest::newRow("e-mail differs in case") << true << plan(u"new"_s, u"OP@example.com"_s);
    // 0 and 201 lie just outside the accepted range of 1 to 200.
    QTest::newRow("count 0") << true << changed([](DailyMusicPlan& p) { p.count = 0; });
    QTest::newRow("count 201") << true << changed([](DailyMusicPlan& p) { p.count = 201; });
    QTest::newRow("hour 24") << true << changed([](DailyMusicPlan& p) { p.hour = 24; });
    QTest::newRow("minute 60") << true << changed([](DailyMusicPlan& p) { p.minute = 60; });
    // The name is not empty, only blank, so a plain emptiness check would let it through.
    QTest::newRow("musician name of spaces") << true << changed([](DailyMusicPlan& p) { p.musicianName = u" \n "_s; });
    QTest::newRow("unknown mode") << true << changed([](DailyMusicPlan& p) { p.mode = u"remix"_s; });
    QTest::newRow("no account") << true << changed([](DailyMusicPlan& p) { p.accountID.clear(); });
    QTest::newRow("no output folder") << true << changed([](DailyMusicPlan& p) { p.outputFolder.clear(); });
    QTest::newRow("copywrite without a source") << true << changed([](DailyMusicPlan& p) { p.mode = u"copywrite"_s; });
    // The reference alone would be enough, as saveAppendsAndReplacesInPlace() shows. A chart id of
    // 0 is still refused; it does not count as "no chart".
    QTest::newRow("chart id 0 with references") << true << changed([](DailyMusicPlan& p) {
        p.mode = u"copywrite"_s;
        p.sourceRankID = 0;
        p.references = {{u"mid"_s, u"参考"_s, u"歌手"_s}};
    });
}

// A refused plan leaves the list and the stored state as they were.
void DailyPlansTest::saveRefuses()
{
    QFETCH(bool, loggedIn);
    QFETCH(DailyMusicPlan, candidate);
    // Set directly rather than through saveDailyPlan(), so the defaults stay empty and the last
    // check can detect an unwanted save.
    m_model->dailyPlans = QList<DailyMusicPlan> {plan(u"kept"_s)};
    m_model->isAuthenticated = loggedIn;

    QVERIFY(!m_model->saveDailyPlan(candidate));
    QCOMPARE(m_model->dailyMessage.get(), refusal);
    QCOMPARE(m_model->dailyPlans.get(), QList<DailyMusicPlan> {plan(u"kept"_s)});
    QVERIFY(!m_te->defaults().contains(u"dailyMusicPlans"_s));
}

void DailyPlansTest::saveAppendsAndReplacesInPlace()
{
    // The run and the queue entry exist before plan "a" is saved, to show that neither adding nor
    // editing the plan touches them.
    m_model->dailyRuns = QList<DailyMusicRun> {runOf(u"a"_s)};
    m_model->queuedDailyPlanIDs = QStringList {u"a"_s};
    // Accepted plans are stored as handed over: a copywrite plan with references needs no chart.
    DailyMusicPlan b = plan(u"b"_s);
    b.mode = u"copywrite"_s;
    b.references = {{u"mid"_s, u"参考"_s, u"歌手"_s}};
    QVERIFY(m_model->saveDailyPlan(plan(u"a"_s)));
    QVERIFY(m_model->saveDailyPlan(b));
    QCOMPARE(m_model->dailyMessage.get(), saved);

    // Has the id of the first plan, so saving gives {edited, b}, not {b, edited}. The queue entry
    // stays even though the plan is now disabled.
    DailyMusicPlan edited = plan(u"a"_s);
    edited.count = 5;
    edited.enabled = false;
    QVERIFY(m_model->saveDailyPlan(edited));
    QCOMPARE(m_model->dailyPlans.get(), (QList<DailyMusicPlan> {edited, b}));
    QCOMPARE(m_model->dailyRuns.get(), QList<DailyMusicRun> {runOf(u"a"_s)});
    QCOMPARE(m_model->queuedDailyPlanIDs.get(), QStringList {u"a"_s});

    m_te->reloadDefaults();
    // A missing key gives an empty list here, so the comparison below fails instead of the test
    // crashing.
    const QByteArray stored = m_te->defaults().data(u"dailyMusicPlans"_s).value_or(QByteArray());
    QCOMPARE(
        DailyMusicPlan::listFromJson(QJsonDocument::fromJson(stored).array()), (QList<DailyMusicPlan> {edited, b}));
}

void DailyPlansTest::removeWhileABatchRunsIsRefused()
{
    const QList<DailyMusicPlan> plans {plan(u"a"_s), plan(u"b"_s)};
    m_model->dailyPlans = plans;
    // The plan to be removed is only queued. The running flag belongs to the whole model, so it
    // blocks this removal too.
    m_model->queuedDailyPlanIDs = QStringList {u"b"_s};
    m_model->dailyRunning = true; // a batch of another plan

    m_model->removeDailyPlan(u"b"_s);
    QCOMPARE(m_model->dailyMessage.get(), u"当前正在提交任务，请完成后删除计划。"_s);
    QCOMPARE(m_model->dailyPlans.get(), plans);
    QCOMPARE(m_model->queuedDailyPlanIDs.get(), QStringList {u"b"_s});
    QVERIFY(!m_te->defaults().contains(u"dailyMusicPlans"_s));
}

void DailyPlansTest::removeTakesOnlyThisLoginsPlan()
{
    // Shares its id with the user's own plan, so removal has to match both id and owner.
    const DailyMusicPlan foreign = plan(u"a"_s, u"other@example.com"_s);
    m_model->dailyPlans = QList<DailyMusicPlan> {plan(u"a"_s), plan(u"b"_s), foreign};
    m_model->dailyRuns = QList<DailyMusicRun> {runOf(u"a"_s)};
    GenerationRecord song {u"R1"_s, u"晚风"_s, u"生成成功"_s, QDateTime(QDate(2024, 5, 3), QTime(9, 31), Qt::UTC)};
    song.dailyPlanID = u"a"_s;
    m_model->generationRecords = QList<GenerationRecord> {song};
    // "a" is queued twice and both entries must go: {a, b, a} becomes {b}.
    m_model->queuedDailyPlanIDs = QStringList {u"a"_s, u"b"_s, u"a"_s};

    m_model->removeDailyPlan(u"a"_s);
    QCOMPARE(m_model->dailyMessage.get(), u"计划已删除，已生成歌曲、发行队列与历史执行记录保留。"_s);
    QCOMPARE(m_model->dailyPlans.get(), (QList<DailyMusicPlan> {plan(u"b"_s), foreign}));
    QCOMPARE(m_model->queuedDailyPlanIDs.get(), QStringList {u"b"_s});
    QCOMPARE(m_model->dailyRuns.get(), QList<DailyMusicRun> {runOf(u"a"_s)});
    QCOMPARE(m_model->recordValues(), QList<GenerationRecord> {song});
    QCOMPARE(m_te->defaults().stringArray(u"queuedDailyPlanIDs"_s), QStringList {u"b"_s});

    // An unknown id still cleans the queue and reports the deletion.
    m_model->queuedDailyPlanIDs = QStringList {u"gone"_s, u"b"_s};
    // Cleared so that the check below cannot pass on the message left by the first removal.
    m_model->dailyMessage = QString();
    m_model->removeDailyPlan(u"gone"_s);
    QCOMPARE(m_model->dailyMessage.get(), u"计划已删除，已生成歌曲、发行队列与历史执行记录保留。"_s);
    QCOMPARE(m_te->defaults().stringArray(u"queuedDailyPlanIDs"_s), QStringList {u"b"_s});
}

void DailyPlansTest::toggle()
{
    m_model->dailyPlans = QList<DailyMusicPlan> {plan(u"a"_s), plan(u"b"_s)};
    m_model->isAuthenticated = false; // no login check

    // With no matching plan, nothing is written, not even the unchanged list.
    m_model->toggleDailyPlan(u"gone"_s);
    QVERIFY(!m_te->defaults().contains(u"dailyMusicPlans"_s));

    m_model->toggleDailyPlan(u"b"_s);
    QVERIFY(m_model->dailyPlans->at(0).enabled);
    QVERIFY(!m_model->dailyPlans->at(1).enabled);
    QVERIFY(m_te->defaults().contains(u"dailyMusicPlans"_s));
    // Toggling twice restores the plan. Comparing whole plans shows that no other field changed.
    m_model->toggleDailyPlan(u"b"_s);
    QCOMPARE(m_model->dailyPlans.get(), (QList<DailyMusicPlan> {plan(u"a"_s), plan(u"b"_s)}));
}

void DailyPlansTest::pauseForDeletedAccount()
{
    DailyMusicPlan other = plan(u"other"_s);
    other.accountID = u"acc2"_s;
    // Three cases: the user's plan on the deleted account, the user's plan on another account, and
    // another login's plan on the deleted account. Pausing goes by account id alone, so the first
    // and third are disabled and the queue {a, other, foreign} shrinks to {other}.
    m_model->dailyPlans = QList<DailyMusicPlan> {plan(u"a"_s), other, plan(u"foreign"_s, u"x@example.com"_s)};
    m_model->queuedDailyPlanIDs = QStringList {u"a"_s, u"other"_s, u"foreign"_s};

    m_model->pausePlansForDeletedAccount(plan(u"a"_s).accountID);
    QCOMPARE(m_model->dailyPlans->at(0).enabled, false);
    QCOMPARE(m_model->dailyPlans->at(1), other);
    QCOMPARE(m_model->dailyPlans->at(2).enabled, false);
    QCOMPARE(m_model->queuedDailyPlanIDs.get(), QStringList {u"other"_s});
    QCOMPARE(m_te->defaults().stringArray(u"queuedDailyPlanIDs"_s), QStringList {u"other"_s});
}

// Runs under QCoreApplication, so no display is needed. The moc include below is required because
// the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(DailyPlansTest)
#include "daily_plans_test.moc"
