#include "model/app_model.h"

#include "platform/user_defaults.h"

#include <QFileInfo>
#include <QTest>

#include "async_wait.h"
#include "daily_fixture.h"
#include "fake_media.h"
#include "test_files.h"

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

const QString email = DailyFixture::email;
const QString replacedDetail = u"失败歌曲自动补位，保留已完成歌曲；每个位置最多补位两次"_s;

DailyMusicPlan plan(const QString& id = u"p"_s)
{
    DailyMusicPlan p = DailyFixture::plan(id);
    p.name = u"晨间计划"_s;
    return p;
}

QList<ReferenceSong> topics(const QStringList& titles)
{
    QList<ReferenceSong> list;
    for (const QString& title : titles)
        list.append({title, title, QString()});
    return list;
}

//! A run of `day` whose positions are "<day>#0", "<day>#1", … with their snapshot.
DailyMusicRun run(const QString& planID, const QString& day, int positions, const QString& state = u"已提交"_s)
{
    DailyMusicRun r;
    r.id = planID + u"-"_s + day;
    r.planID = planID;
    r.day = day;
    QStringList titles;
    for (int p = 0; p < positions; ++p) {
        r.requestIDs.append(u"%1#%2"_s.arg(day).arg(p));
        titles.append(u"题材%1"_s.arg(p));
    }
    r.submitted = positions;
    r.state = state;
    r.detail = u"本日生成任务已提交；生成、保存及发行分别跟踪。"_s;
    r.lastAttempt = QDateTime(QDate(2024, 5, 3), QTime(9, 0), Qt::UTC);
    r.references = topics(titles);
    r.selectedTopics = topics(titles);
    return r;
}

GenerationRecord song(const QString& id, const QString& status, bool submitted)
{
    GenerationRecord r {id, u"歌"_s + id, status, QDateTime(QDate(2024, 5, 3), QTime(9, 0), Qt::UTC)};
    r.workflow = true;
    if (submitted)
        r.apiJobId = u"task-"_s + id;
    return r;
}

} // namespace

class DailyReplacementTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void failedPositionsGetNewRequestIDs();
    void nothingIsReplaced_data();
    void nothingIsReplaced();
    void examinedRun_data();
    void examinedRun();
    void titleModeNeedsATitlePerPosition();
    void outageReplacesNothing();
    void timeAwayReplacesNothing_data();
    void timeAwayReplacesNothing();
    void lostSubmissionAnswerReplacesNothing_data();
    void lostSubmissionAnswerReplacesNothing();
    void creditRefusalReplacesNothing();

private:
    //! Runs with their records: positions "生成成功" unless listed as failed ("失败已跳过", submitted).
    void store(const QList<DailyMusicPlan>& plans, const QList<DailyMusicRun>& runs, const QStringList& failed);
    //! A new model against `service`, logged in, downloads allowed, reading the stores on disk.
    void startAgainst(FakeQuorvelService& service);
    //! A run of one position whose song waits for its submission, then one polling pass that submits it; its id.
    QString submitOneDailySong(const DailyMusicRun& run);
    //! The program cannot ask about the song `id` for longer than its limit: `away` "logout" (logged in again much
    //! later) or "restart" (closed and started again much later); `endLogin`: the service ended the login first.
    void stayAway(FakeQuorvelService& service, const QString& id, const QString& away, bool endLogin);

    std::unique_ptr<TestEnvironment> m_te;
    std::unique_ptr<AppModel> m_model;
};

void DailyReplacementTest::init()
{
    m_model.reset();
    m_te = std::make_unique<TestEnvironment>();
    m_te->defaults().setBool(u"cacheCleanupPerformed"_s, true);
    m_model = std::make_unique<AppModel>(m_te->env);
    m_model->isAuthenticated = true;
    m_model->loginEmail = email;
    m_model->dailyClock = [] { return QDateTime(QDate(2024, 5, 3), QTime(12, 0), Qt::UTC); };
}

void DailyReplacementTest::store(
    const QList<DailyMusicPlan>& plans, const QList<DailyMusicRun>& runs, const QStringList& failed)
{
    QList<GenerationRecord> records;
    for (const DailyMusicRun& r : runs) {
        for (const QString& id : r.requestIDs)
            records.append(song(id, failed.contains(id) ? u"失败已跳过"_s : u"生成成功"_s, true));
    }
    m_model->generationRecords = records;
    m_model->dailyPlans = plans;
    m_model->dailyRuns = runs;
}

void DailyReplacementTest::startAgainst(FakeQuorvelService& service)
{
    m_model.reset();
    m_te->env.serviceOrigin = service.origin();
    m_te->allowRealDownloads();
    m_model = std::make_unique<AppModel>(m_te->env);
    QTRY_VERIFY(!m_model->checkingSession());
    m_model->apiKey = service.issueToken();
    m_model->isAuthenticated = true;
    m_model->loginEmail = email;
}

QString DailyReplacementTest::submitOneDailySong(const DailyMusicRun& run)
{
    store({plan()}, {run}, {});
    const QString id = run.requestIDs.first();
    m_model->updateRecord(id, [this](GenerationRecord& r) {
        r.status = u"等待提交"_s;
        r.apiJobId.reset();
        r.lyrics = u"风吹过"_s;
        r.dailyPlanID = u"p"_s;
        r.dailyOutputFolder = m_te->path(u"daily"_s);
    });
    awaitTask(m_model->refreshRecords());
    return id;
}

void DailyReplacementTest::stayAway(FakeQuorvelService& service, const QString& id, const QString& away, bool endLogin)
{
    if (endLogin) {
        service.revokeToken(m_model->apiKey());
        awaitTask(m_model->refreshRecords());
        QVERIFY(!m_model->isAuthenticated());
    }
    m_model->updateRecord(id, [this](GenerationRecord& r) {
        r.processingStartedAt = QDateTime::currentDateTimeUtc() - m_te->env.timing.generationLimit - 320s;
    });
    m_model->saveGenerationRecords();
    if (away == u"restart"_s) {
        m_model->saveDailyState();
        awaitTask(m_model->flushStores());
        startAgainst(service); // reads the stores from disk
    } else {
        m_model->apiKey = service.issueToken();
        m_model->isAuthenticated = true;
    }
}

void DailyReplacementTest::failedPositionsGetNewRequestIDs()
{
    const DailyMusicRun before = run(u"p"_s, u"2024-05-03"_s, 3);
    store({plan()}, {before}, {u"2024-05-03#0"_s, u"2024-05-03#2"_s});
    // A submitted song that is still generating counts; the failed ones were submitted too.
    m_model->updateRecord(u"2024-05-03#1"_s, [](GenerationRecord& r) { r.status = u"生成中"_s; });
    const QList<GenerationRecord> recordsBefore = m_model->recordValues();

    QVERIFY(m_model->replenishFailedDailySongs());

    const DailyMusicRun after = m_model->dailyRuns->first();
    QCOMPARE(after.requestIDs.size(), 3);
    QVERIFY(!before.requestIDs.contains(after.requestIDs.at(0)));
    QCOMPARE(after.requestIDs.at(1), before.requestIDs.at(1));
    QVERIFY(!before.requestIDs.contains(after.requestIDs.at(2)));
    QVERIFY(after.requestIDs.at(0) != after.requestIDs.at(2));
    QCOMPARE(after.replacementCounts, (QMap<QString, qint64> {{u"0"_s, 1}, {u"2"_s, 1}}));
    QCOMPARE(after.failedRequestIDs, (QStringList {u"2024-05-03#0"_s, u"2024-05-03#2"_s}));
    QCOMPARE(after.state, u"待执行"_s);
    QCOMPARE(after.detail, replacedDetail);
    QVERIFY(!after.selectedTopics);
    QCOMPARE(after.references, before.references);
    QCOMPARE(after.submitted, 1);

    // New placeholders in front; the failed songs stay as they were.
    for (const qsizetype k : {0, 2}) {
        const std::optional<GenerationRecord> placeholder = m_model->findRecord(after.requestIDs.at(k));
        QVERIFY(placeholder);
        QCOMPARE(placeholder->status, u"排队中"_s);
        QCOMPARE(placeholder->title, u"晨间计划 · 第 %1 首"_s.arg(k + 1));
    }
    QCOMPARE(m_model->recordValues().mid(2), recordsBefore);

    QCOMPARE(m_model->dailyPlans->first().executionDay, u"2024-05-03"_s);
    QCOMPARE(m_model->queuedDailyPlanIDs.get(), QStringList {u"p"_s});
    m_te->reloadDefaults();
    QCOMPARE(m_te->defaults().stringArray(u"queuedDailyPlanIDs"_s), QStringList {u"p"_s});
    awaitTask(m_model->flushStores());
    QVERIFY(TestFiles::read(m_model->dailyRunsFileURL()).contains("replacementCounts"));

    // The second replacement of a position, with the plan already queued: queued once.
    m_model->updateRecord(after.requestIDs.at(0), [](GenerationRecord& r) {
        r.status = u"失败已跳过"_s;
        r.apiJobId = u"task-x"_s;
    });
    QVERIFY(m_model->replenishFailedDailySongs());
    const DailyMusicRun second = m_model->dailyRuns->first();
    QCOMPARE(second.replacementCounts, (QMap<QString, qint64> {{u"0"_s, 2}, {u"2"_s, 1}}));
    QCOMPARE(second.failedRequestIDs, (QStringList {u"2024-05-03#0"_s, u"2024-05-03#2"_s, after.requestIDs.at(0)}));
    QCOMPARE(second.submitted, 1); // the new placeholder has no task id yet
    QCOMPARE(m_model->queuedDailyPlanIDs.get(), QStringList {u"p"_s});
}

void DailyReplacementTest::nothingIsReplaced_data()
{
    QTest::addColumn<QString>("situation");
    QTest::newRow("count already 2") << u"count 2"_s;
    QTest::newRow("logged out") << u"logged out"_s;
    QTest::newRow("a batch runs") << u"running"_s;
    QTest::newRow("disabled plan") << u"disabled"_s;
    QTest::newRow("plan of another login") << u"foreign"_s;
    QTest::newRow("skipped run") << u"skipped"_s;
    QTest::newRow("failed song no longer in the list") << u"record gone"_s;
}

// Nothing changes and nothing is saved or queued.
void DailyReplacementTest::nothingIsReplaced()
{
    QFETCH(QString, situation);
    DailyMusicPlan p = plan();
    DailyMusicRun r = run(u"p"_s, u"2024-05-03"_s, 2);
    if (situation == u"count 2")
        r.replacementCounts = QMap<QString, qint64> {{u"0"_s, 2}};
    p.enabled = situation != u"disabled";
    if (situation == u"foreign")
        p.quorvelEmail = u"other@example.com"_s;
    if (situation == u"skipped")
        r.state = u"已跳过本批"_s;
    store({p}, {r}, {u"2024-05-03#0"_s});
    m_model->isAuthenticated = situation != u"logged out";
    m_model->dailyRunning = situation == u"running";
    if (situation == u"record gone")
        m_model->removeRecord(u"2024-05-03#0"_s);

    QVERIFY(!m_model->replenishFailedDailySongs());
    QCOMPARE(m_model->dailyRuns.get(), QList<DailyMusicRun> {r});
    QCOMPARE(m_model->dailyPlans.get(), QList<DailyMusicPlan> {p});
    QVERIFY(m_model->queuedDailyPlanIDs->isEmpty());
    awaitTask(m_model->flushStores());
    QVERIFY(!QFileInfo::exists(m_model->dailyRunsFileURL()));
}

void DailyReplacementTest::examinedRun_data()
{
    QTest::addColumn<std::optional<QString>>("executionDay");
    QTest::addColumn<int>("replacedRun");
    QTest::newRow("no execution day: the last run only") << std::optional<QString>() << 2;
    QTest::newRow("execution day: that day's run") << std::optional(u"2024-05-02"_s) << 1;
    QTest::newRow("execution day without a run") << std::optional(u"2024-05-09"_s) << -1;
}

// Every run has a failed position; only the examined one is replaced.
void DailyReplacementTest::examinedRun()
{
    QFETCH(std::optional<QString>, executionDay);
    QFETCH(int, replacedRun);
    DailyMusicPlan p = plan();
    p.executionDay = executionDay;
    const QList<DailyMusicRun> runs {
        run(u"p"_s, u"2024-05-01"_s, 1), run(u"p"_s, u"2024-05-02"_s, 1), run(u"p"_s, u"2024-05-03"_s, 1)};
    store({p}, runs, {u"2024-05-01#0"_s, u"2024-05-02#0"_s, u"2024-05-03#0"_s});

    QCOMPARE(m_model->replenishFailedDailySongs(), replacedRun >= 0);
    for (int i = 0; i < runs.size(); ++i)
        QCOMPARE(m_model->dailyRuns->at(i).requestIDs != runs.at(i).requestIDs, i == replacedRun);
    if (replacedRun >= 0)
        QCOMPARE(m_model->dailyPlans->first().executionDay, runs.at(replacedRun).day);
}

void DailyReplacementTest::titleModeNeedsATitlePerPosition()
{
    const QString titles = m_te->path(u"titles.txt"_s);
    TestFiles::write(titles, "\n  新歌名  \n");
    DailyMusicPlan p = plan();
    p.titlesFile = titles;
    const DailyMusicRun before = run(u"p"_s, u"2024-05-03"_s, 3);
    store({p}, {before}, {u"2024-05-03#0"_s, u"2024-05-03#2"_s});

    QVERIFY(m_model->replenishFailedDailySongs());
    const DailyMusicRun after = m_model->dailyRuns->first();
    QVERIFY(after.requestIDs.at(0) != before.requestIDs.at(0));
    QCOMPARE(after.requestIDs.mid(1), before.requestIDs.mid(1));
    QCOMPARE(after.replacementCounts, (QMap<QString, qint64> {{u"0"_s, 1}}));
    QCOMPARE(after.selectedTopics, topics({u"新歌名"_s, u"题材1"_s, u"题材2"_s}));
    QCOMPARE(TestFiles::read(titles), QByteArray("\n  新歌名  \n")); // the batch consumes it, not this

    // No title left for the second failure: the run stays as it is.
    TestFiles::write(titles, "");
    QVERIFY(!m_model->replenishFailedDailySongs());
    QCOMPARE(m_model->dailyRuns->first(), after);
    // An unreadable file leaves the plan alone.
    QFile::remove(titles);
    QVERIFY(!m_model->replenishFailedDailySongs());
    QCOMPARE(m_model->dailyRuns->first(), after);
}

// A daily song submitted and charged, then a service that refuses connections for more polling passes than
// the failure limit and past the song's time limit, while the scheduler looks for songs to replace: when the
// service answers again, the song is saved, charged once, and nothing was replaced.
void DailyReplacementTest::outageReplacesNothing()
{
    FakeQuorvelService service;
    FakeMediaHost media;
    QVERIFY(service.listen());
    QVERIFY(media.listen());
    service.balance = 964;
    service.musicPrice = 12;
    service.newTaskState = FakeQuorvelService::completedOn(media);
    startAgainst(service);
    const DailyMusicRun before = run(u"p"_s, u"2024-05-03"_s, 1);
    const QString id = submitOneDailySong(before);
    QVERIFY(m_model->findRecord(id)->apiJobId);
    QCOMPARE(service.balance, 952);

    service.http().close();
    for (int round = 0; round < 4; ++round) {
        awaitTask(m_model->refreshRecords());
        QCOMPARE(m_model->findRecord(id)->status, u"网络中断，恢复后继续同步"_s);
        QVERIFY(!m_model->replenishFailedDailySongs());
        m_model->updateRecord(id, [this](GenerationRecord& r) {
            r.processingStartedAt = QDateTime::currentDateTimeUtc() - 2 * m_te->env.timing.generationLimit;
        });
    }

    QVERIFY(service.http().listen());
    awaitTask(m_model->refreshRecords());
    const GenerationRecord saved = m_model->findRecord(id).value();
    QCOMPARE(saved.status, u"生成成功"_s);
    QCOMPARE(saved.audioFiles.size(), 2);
    QVERIFY(!saved.transportFailures);
    QVERIFY(!m_model->replenishFailedDailySongs());
    QCOMPARE(m_model->dailyRuns->first().requestIDs, before.requestIDs);
    QCOMPARE(service.chargedRequests(), QStringList {id});
    QCOMPARE(service.balance, 952);
    m_model.reset(); // before the fakes it talks to
}

void DailyReplacementTest::timeAwayReplacesNothing_data()
{
    QTest::addColumn<QString>("away"); // how the program could not ask
    QTest::addColumn<QString>("answer"); // what the service says of the task afterwards
    QTest::addColumn<QString>("status");
    QTest::newRow("long logout, finished meanwhile") << u"logout"_s << u"completed"_s << u"生成成功"_s;
    QTest::newRow("closed program, finished meanwhile") << u"restart"_s << u"completed"_s << u"生成成功"_s;
    QTest::newRow("long logout, still processing") << u"logout"_s << u"processing"_s << u"失败已跳过"_s;
}

// A daily song submitted and charged, then the program cannot ask for longer than the song's time limit: a
// login the service ended and a new one much later, or a program closed and started again much later. The
// service's answer decides: a song it finished is saved and nothing is replaced; one it still processes past
// the limit is given up after it was asked, and replaced, as any song the service keeps too long.
void DailyReplacementTest::timeAwayReplacesNothing()
{
    QFETCH(QString, away);
    QFETCH(QString, answer);
    QFETCH(QString, status);
    FakeQuorvelService service;
    FakeMediaHost media;
    QVERIFY(service.listen());
    QVERIFY(media.listen());
    service.balance = 964;
    service.musicPrice = 12;
    if (answer == u"completed"_s)
        service.newTaskState = FakeQuorvelService::completedOn(media);
    startAgainst(service);
    const DailyMusicRun before = run(u"p"_s, u"2024-05-03"_s, 1);
    const QString id = submitOneDailySong(before);
    QVERIFY(m_model->findRecord(id)->apiJobId);

    // The service ends the login at the next status request; nobody logs in for longer than the limit.
    stayAway(service, id, away, true);
    QVERIFY(m_model->findRecord(id));
    QVERIFY(!m_model->replenishFailedDailySongs());

    awaitTask(m_model->refreshRecords());
    const GenerationRecord after = m_model->findRecord(id).value();
    QCOMPARE(after.status, status);
    QCOMPARE(after.apiJobId, std::optional(service.taskOf(id)));
    QCOMPARE(service.chargedRequests(), QStringList {id});
    QCOMPARE(service.submissionsOf(id), 1);
    if (status == u"生成成功"_s) {
        QCOMPARE(after.audioFiles.size(), 2);
        QVERIFY(!m_model->replenishFailedDailySongs());
        QCOMPARE(m_model->dailyRuns->first().requestIDs, before.requestIDs);
    } else {
        QCOMPARE(after.error, std::optional(u"处理超过5分钟，已跳过；保留平台任务号供手动查询"_s));
    }
    m_model.reset(); // before the fakes it talks to
}

void DailyReplacementTest::lostSubmissionAnswerReplacesNothing_data()
{
    QTest::addColumn<int>("code"); // what replaces the service's answer to the charged submission
    QTest::addColumn<int>("repeats"); // how often the same answer comes again
    QTest::addColumn<QString>("away"); // how the program could not ask afterwards, if at all
    QTest::newRow("504 three times running") << 504 << 2 << QString();
    QTest::newRow("500, then a long logout") << 500 << 0 << u"logout"_s;
    QTest::newRow("504, then closed past the limit") << 504 << 0 << u"restart"_s;
}

// A daily song the service took and charged, whose answer was lost: the song keeps its request id, is neither
// given up nor replaced, and is saved once the service answers it under that id; one charge.
void DailyReplacementTest::lostSubmissionAnswerReplacesNothing()
{
    QFETCH(int, code);
    QFETCH(int, repeats);
    QFETCH(QString, away);
    FakeQuorvelService service;
    FakeMediaHost media;
    QVERIFY(service.listen());
    QVERIFY(media.listen());
    service.balance = 964;
    service.musicPrice = 12;
    service.newTaskState = FakeQuorvelService::completedOn(media);
    const FakeResponse lost = FakeQuorvelService::gatewayAnswer(code);
    service.answersAfterCharge.append(lost);
    startAgainst(service);
    const DailyMusicRun before = run(u"p"_s, u"2024-05-03"_s, 1);
    const QString id = submitOneDailySong(before);
    service.respondInstead("POST", u"/v1/generations"_s, lost);
    for (int i = 0; i < repeats; ++i)
        awaitTask(m_model->refreshRecords());
    service.restore("POST", u"/v1/generations"_s);
    QVERIFY(!m_model->findRecord(id)->apiJobId);
    QVERIFY(m_model->findRecord(id)->status != u"失败已跳过"_s);
    QVERIFY(!m_model->replenishFailedDailySongs());

    if (!away.isEmpty()) {
        // After a logout the service ends the login at the next submission, which waits for the new login.
        stayAway(service, id, away, away == u"logout"_s);
        QVERIFY(!m_model->replenishFailedDailySongs());
    }

    awaitTask(m_model->refreshRecords()); // asks again under the song's request id
    awaitTask(m_model->refreshRecords()); // saves the finished song
    const GenerationRecord after = m_model->findRecord(id).value();
    QCOMPARE(after.status, u"生成成功"_s);
    QCOMPARE(after.apiJobId, std::optional(service.taskOf(id)));
    QCOMPARE(after.audioFiles.size(), 2);
    QCOMPARE(service.chargedRequests(), QStringList {id});
    QVERIFY(!m_model->replenishFailedDailySongs());
    QCOMPARE(m_model->dailyRuns->first().requestIDs, before.requestIDs);
    m_model.reset(); // before the fakes it talks to
}

// A polling pass submits a written daily song and the service refuses it for want of credit: the song stops there,
// out of later passes' way, neither given up nor replaced. 继续执行 once the balance allows submits it under its
// request id; its lyrics are not written again.
void DailyReplacementTest::creditRefusalReplacesNothing()
{
    FakeQuorvelService service;
    QVERIFY(service.listen());
    service.balance = 5;
    service.musicPrice = 12;
    startAgainst(service);
    const DailyMusicRun before = run(u"p"_s, u"2024-05-03"_s, 1);
    const QString id = submitOneDailySong(before);
    const GenerationRecord refused = m_model->findRecord(id).value();
    QCOMPARE(refused.status, u"已停止"_s);
    QCOMPARE(refused.error, std::optional(u"积分不足"_s));
    QVERIFY(!refused.apiJobId);
    QVERIFY(!refused.processingStartedAt); // its time limit starts with the next submission
    QVERIFY(m_model->submissionRefused(id));

    for (int pass = 0; pass < 3; ++pass) {
        awaitTask(m_model->refreshRecords());
        QVERIFY(!m_model->replenishFailedDailySongs());
    }
    QCOMPARE(m_model->findRecord(id)->status, u"已停止"_s);
    QCOMPARE(service.submissionsOf(id), 1);
    QCOMPARE(m_model->dailyRuns->first().requestIDs, before.requestIDs);

    service.balance = 100;
    m_model->retryDailyPlan(u"p"_s, std::nullopt);
    QTRY_COMPARE(m_model->dailyRuns->first().state, u"已提交"_s);
    QVERIFY(!m_model->dailyRunning());
    QCOMPARE(m_model->dailyRuns->first().requestIDs, before.requestIDs);
    QCOMPARE(m_model->findRecord(id)->apiJobId, std::optional(service.taskOf(id)));
    QCOMPARE(service.chargedRequests(), QStringList {id});
    QCOMPARE(service.lyricCharges(), 0);
    m_model.reset(); // before the fakes it talks to
}

QTEST_GUILESS_MAIN(DailyReplacementTest)
#include "daily_replacement_test.moc"
