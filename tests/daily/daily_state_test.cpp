/*
 * Checks which parts of the daily state outlive a restart, and how the table of used topics is
 * filled in from records and runs. The restart tests prepare the disk or let one AppModel save,
 * then look at the files or at a second AppModel on the same environment. Runs have a JSON file of
 * their own while plans stay in the settings, so damage to each is tested apart. The topic tests
 * set records, plans and runs on one model and call migrateUsedTopics(). Before the runs file is
 * read, the model that writes it must be gone or its flushStores() awaited.
 */
#include "model/app_model.h"

#include "daily/daily_runs_file.h"
#include "platform/file_io.h"
#include "platform/user_defaults.h"
#include "records/topic_dedup_policy.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include "async_wait.h"
#include "test_environment.h"
#include "test_files.h"
#include "test_processes.h"

#include <csignal>

using namespace Qt::StringLiterals;

namespace {

DailyMusicPlan plan(const QString& id)
{
    DailyMusicPlan p;
    p.id = id;
    p.name = u"晨间计划"_s;
    p.accountID = u"acc"_s;
    p.musicianID = u"mus"_s;
    p.musicianName = u"歌手"_s;
    p.mode = u"copywrite"_s;
    p.outputFolder = u"/out"_s;
    p.quorvelEmail = u"op@example.com"_s;
    p.count = 10;
    p.hour = 8;
    p.enabled = true;
    return p;
}

// topics("池", 25) holds the ids 池-0 to 池-24 with the titles 池题材0 to 池题材24, so a title tells the
// topic's index in its pool. Two calls with the same arguments give equal lists that share no
// memory.
QList<ReferenceSong> topics(const QString& prefix, int count)
{
    QList<ReferenceSong> list;
    for (int i = 0; i < count; ++i)
        list.append({u"%1-%2"_s.arg(prefix).arg(i), u"%1题材%2"_s.arg(prefix).arg(i), QString()});
    return list;
}

// Ids come from the day alone: run("p", "2024-05-01", 2, 1) gets the id 2024-05-01-run and the
// requests 2024-05-01#0 and 2024-05-01#1. Runs of two plans on one day therefore have the same
// ids. `submitted` is stored as given, with no check against `positions`.
DailyMusicRun run(const QString& planID, const QString& day, int positions, qint64 submitted)
{
    DailyMusicRun r;
    r.id = day + u"-run"_s;
    r.planID = planID;
    r.day = day;
    for (int p = 0; p < positions; ++p)
        r.requestIDs.append(u"%1#%2"_s.arg(day).arg(p));
    r.submitted = submitted;
    r.state = u"已提交"_s;
    // The 250 ms show whether fractions of a second are kept; a quarter is exact in binary, so the
    // reloaded time can compare equal.
    r.lastAttempt = QDateTime(QDate(2024, 5, 1), QTime(8, 0, 0, 250), Qt::UTC);
    return r;
}

GenerationRecord record(const QString& id, const QString& title)
{
    return GenerationRecord {id, title, u"生成中"_s, QDateTime(QDate(2024, 5, 1), QTime(8, 0), Qt::UTC)};
}

// Expected values built here depend on which topic was picked, not on how its key is spelled;
// recordsWalk() covers the spelling with literal keys.
QString keyOf(const ReferenceSong& topic)
{
    return TopicDedupPolicy::key(topic.title);
}

} // namespace

class DailyStateTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void stateSurvivesARestart();
    void runsMoveOutOfTheSettings_data();
    void runsMoveOutOfTheSettings();
    void killedMoveNeverLosesOrDoublesARun();
    void undecodableRunsFileIsKeptAside();
    void unchangedRunsAreNotWrittenAgain();
    void undecodablePlansAreKeptAside();
    void recordsWalk();
    void rotation_data();
    void rotation();
    void positionsThatCount();
    void storedTableIsWrittenBack();

private:
    QString runsFile() const { return m_te->env.applicationSupportRoot + u"/Quorvel音乐/每日执行记录.json"_s; }
    std::unique_ptr<TestEnvironment> m_te;
};

void DailyStateTest::init()
{
    m_te = std::make_unique<TestEnvironment>();
    // With this flag set a starting model does not turn song folders into records, so
    // generationRecords holds just what a test puts there.
    m_te->defaults().setBool(u"cacheCleanupPerformed"_s, true);
}

void DailyStateTest::stateSurvivesARestart()
{
    DailyMusicPlan p = plan(u"p1"_s);
    p.weekdays = QList<qint64> {1, 3};
    p.sourceRankID = 8888;
    DailyMusicRun r = run(u"p1"_s, u"2024-05-01"_s, 2, 1);
    r.references = topics(u"t"_s, 3);
    r.replacementCounts = QMap<QString, qint64> {{u"1"_s, 2}};
    {
        // The inner scope ends this model before the file is read. No flushStores() is awaited
        // here, so the runs must be on disk by the time the model is gone.
        AppModel model(m_te->env);
        model.dailyPlans = QList<DailyMusicPlan> {p, plan(u"p2"_s)};
        model.dailyRuns = QList<DailyMusicRun> {r};
        model.queuedDailyPlanIDs = QStringList {u"p2"_s, u"p1"_s};
        model.saveDailyState();
    }
    m_te->reloadDefaults();
    QVERIFY(!m_te->defaults().contains(u"dailyMusicRuns"_s)); // a setting changed no longer writes the history
    // Times are stored as seconds since 2001-01-01 UTC: 2024-05-01 08:00:00.25 is 1714550400.25 in
    // Unix time, and less 978307200 that gives 736243200.25.
    QVERIFY(TestFiles::read(runsFile()).contains("\"lastAttempt\":736243200.25"));

    AppModel next(m_te->env);
    QCOMPARE(next.dailyPlans.get(), (QList<DailyMusicPlan> {p, plan(u"p2"_s)}));
    QCOMPARE(next.dailyRuns.get(), QList<DailyMusicRun> {r});
    QCOMPARE(next.queuedDailyPlanIDs.get(), (QStringList {u"p2"_s, u"p1"_s}));
    QVERIFY(next.logText->isEmpty());
}

// The runs move from the settings into their own file at the first start. A start killed at any moment
// leaves one of these states on disk (the file is written whole or not at all, and the settings lose the
// runs only after the file is on disk); from each the next start has the history once.
void DailyStateTest::runsMoveOutOfTheSettings_data()
{
    QTest::addColumn<bool>("inSettings");
    QTest::addColumn<bool>("inFile");
    QTest::addColumn<bool>("halfWritten"); // a killed write's temporary beside the file

    QTest::newRow("not yet moved") << true << false << false;
    QTest::newRow("killed while writing the file") << true << false << true;
    // Both places hold the same two runs here; the model must come up with two, not four, and
    // still drop the copy in the settings.
    QTest::newRow("killed before the settings forgot") << true << true << false;
    QTest::newRow("moved") << false << true << false;
}

void DailyStateTest::runsMoveOutOfTheSettings()
{
    QFETCH(bool, inSettings);
    QFETCH(bool, inFile);
    QFETCH(bool, halfWritten);

    QList<DailyMusicRun> runs {run(u"p"_s, u"2024-05-01"_s, 2, 2), run(u"p"_s, u"2024-05-02"_s, 3, 1)};
    // The two pools are built apart and pass through JSON, so any sharing found after the load was
    // made by the loading code.
    runs[0].references = topics(u"池"_s, 4);
    runs[1].references = topics(u"池"_s, 4);
    runs[1].selectedTopics = topics(u"选"_s, 3);
    // As the settings held them.
    const QByteArray stored = QJsonDocument(DailyMusicRun::listToJson(runs)).toJson(QJsonDocument::Compact);
    if (inSettings)
        m_te->defaults().setData(u"dailyMusicRuns"_s, stored);
    m_te->defaults().waitForWritten();
    if (inFile)
        TestFiles::write(runsFile(), stored);
    // The temporary holds the first 40 bytes of the JSON, cut off in the middle; it must be
    // neither loaded nor mentioned in the log.
    if (halfWritten)
        TestFiles::write(QFileInfo(runsFile()).absolutePath() + u'/' + FileIO::temporaryName(), stored.left(40));
    m_te->reloadDefaults();

    {
        AppModel model(m_te->env);
        QCOMPARE(model.dailyRuns.get(), runs);
        // Equal pools are one list in memory.
        QVERIFY(model.dailyRuns->at(0).references->isSharedWith(*model.dailyRuns->at(1).references));
        awaitTask(model.flushStores());
        QVERIFY(model.logText->isEmpty());
    }
    m_te->reloadDefaults();
    QVERIFY(!m_te->defaults().contains(u"dailyMusicRuns"_s));
    QVERIFY(!m_te->defaults().contains(u"dailyMusicRuns.unreadable"_s));
    QCOMPARE(DailyRunsFile::decode(TestFiles::read(runsFile())), runs);
    AppModel next(m_te->env);
    QCOMPARE(next.dailyRuns.get(), runs);
}

// The first start is killed at random moments while it moves a long history out of the settings; the next
// start has every run once.
void DailyStateTest::killedMoveNeverLosesOrDoublesARun()
{
    QList<DailyMusicRun> runs;
    // 300 runs with 100 topics each, no two pools alike, give 30,000 topics to write. The longer
    // the move takes, the more of the random kills land inside it.
    for (int i = 0; i < 300; ++i) {
        DailyMusicRun r = run(u"p%1"_s.arg(i % 3), QDate(2024, 1, 1).addDays(i).toString(Qt::ISODate), 10, 10);
        r.references = topics(u"池%1"_s.arg(i), 100);
        runs.append(r);
    }
    const QByteArray stored = QJsonDocument(DailyMusicRun::listToJson(runs)).toJson(QJsonDocument::Compact);
    const auto startWithRunsInSettings = [&stored](const QString& root) {
        UserDefaults defaults(root + u"/config/defaults.json"_s);
        defaults.setBool(u"cacheCleanupPerformed"_s, true);
        defaults.setData(u"dailyMusicRuns"_s, stored);
    };

    // A whole start, to learn how long one lives.
    QTemporaryDir first;
    startWithRunsInSettings(first.path());
    QElapsedTimer lifetime;
    lifetime.start();
    QCOMPARE(QProcess::execute(QStringLiteral(DAILY_RUNS_WORKER), {first.path()}), 0);
    const qint64 life = std::max<qint64>(lifetime.elapsed(), 1);

    QRandomGenerator random(QRandomGenerator::global()->generate());
    for (int round = 0; round < 12; ++round) {
        // Declared first in the round and so destroyed last: the directory outlives the worker and
        // the model that use it.
        QTemporaryDir root;
        startWithRunsInSettings(root.path());
        QProcess worker;
        TestProcesses::endWithTest(worker);
        worker.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        worker.start(QStringLiteral(DAILY_RUNS_WORKER), {root.path()});
        QVERIFY2(worker.waitForStarted(), qPrintable(worker.errorString()));
        // Waits 0 to `life` milliseconds, both included: with a life of 40 the bound is 41 and the
        // longest wait 40. qWait() runs the event loop meanwhile, which lets `worker` notice that
        // its process has ended.
        QTest::qWait(int(random.bounded(life + 1)));
        // processId() is 0 once the process has ended, and kill(0, ...) would hit the whole
        // process group, this test included, hence the look at the state first. SIGKILL cannot be
        // caught, so the worker gets no chance to finish a write or to clean up.
        if (worker.state() == QProcess::Running) {
            ::kill(pid_t(worker.processId()), SIGKILL);
            QVERIFY(worker.waitForFinished(10'000));
        } else {
            QCOMPARE(worker.exitCode(), 0); // a worker that ended by itself ended well
        }

        AppEnvironment env = m_te->env;
        env.applicationSupportRoot = root.filePath(u"support"_s);
        env.defaults = std::make_shared<UserDefaults>(root.filePath(u"config/defaults.json"_s));
        AppModel next(env);
        QVERIFY2(
            next.dailyRuns.get() == runs, qPrintable(u"round %1: %2 runs"_s.arg(round).arg(next.dailyRuns->size())));
        QVERIFY2(next.logText->isEmpty(), qPrintable(next.logText.get()));
    }
}

// A runs file that does not decode starts an empty history and is moved aside, not overwritten, by the
// first save.
void DailyStateTest::undecodableRunsFileIsKeptAside()
{
    // Valid JSON, but the run has nothing except an id and a plan, so it is the decoding of the
    // run that fails and not the parsing.
    const QByteArray damaged = R"([{"id":"r","planID":"p"}])";
    TestFiles::write(runsFile(), damaged);
    AppModel model(m_te->env);
    QVERIFY(model.dailyRuns->isEmpty());

    model.dailyRuns = QList<DailyMusicRun> {run(u"p"_s, u"2024-05-01"_s, 1, 0)};
    model.saveDailyState();
    awaitTask(model.flushStores());
    const QStringList aside
        = QDir(QFileInfo(runsFile()).absolutePath()).entryList({u"每日执行记录.json.unreadable-*"_s}, QDir::Files);
    QCOMPARE(aside.size(), 1);
    QCOMPARE(TestFiles::read(QFileInfo(runsFile()).absolutePath() + u'/' + aside.first()), damaged);
    QCOMPARE(model.logText->count(u'\n'), 1);
    QVERIFY2(model.logText->contains(u"每日执行记录文件无法读取，已另存为 "_s + aside.first()),
        qPrintable(model.logText.get()));
    QCOMPARE(DailyRunsFile::decode(TestFiles::read(runsFile())), model.dailyRuns.get());
}

// Saving the daily state with the runs unchanged writes nothing, so a flush before a charge does not wait
// for the history.
void DailyStateTest::unchangedRunsAreNotWrittenAgain()
{
    AppModel model(m_te->env);
    model.dailyRuns = QList<DailyMusicRun> {run(u"p"_s, u"2024-05-01"_s, 1, 0)};
    model.saveDailyState();
    awaitTask(model.flushStores());
    // With the file gone, any write of the runs would bring it back, so its absence after the next
    // save proves that they were skipped.
    QVERIFY(QFile::remove(runsFile()));

    model.queuedDailyPlanIDs = QStringList {u"p"_s};
    model.saveDailyState();
    awaitTask(model.flushStores());
    QVERIFY(!QFileInfo::exists(runsFile()));

    // The counterpart: one changed field is enough for a write. Without this step the test would
    // also pass if saving had stopped altogether.
    model.dailyRuns.modify([](QList<DailyMusicRun>& runs) { runs[0].detail = u"写词并提交 1/1"_s; });
    model.saveDailyState();
    awaitTask(model.flushStores());
    QCOMPARE(DailyRunsFile::decode(TestFiles::read(runsFile())), model.dailyRuns.get());
}

// Undecodable plans start empty beside loaded runs, and their bytes outlive the next save.
void DailyStateTest::undecodablePlansAreKeptAside()
{
    const QByteArray damaged = R"([{"id":"p1","name":"缺字段"}])";
    {
        AppModel model(m_te->env);
        model.dailyRuns = QList<DailyMusicRun> {run(u"p1"_s, u"2024-05-01"_s, 1, 0)};
        model.saveDailyState();
    }
    // Planted after the first model is gone, so nothing that model writes can replace the damaged
    // bytes.
    m_te->defaults().setData(u"dailyMusicPlans"_s, damaged);
    m_te->reloadDefaults();

    AppModel model(m_te->env);
    QVERIFY(model.dailyPlans->isEmpty());
    QCOMPARE(model.dailyRuns->size(), 1);
    QCOMPARE(model.logText->count(u'\n'), 1);
    QVERIFY(model.logText->contains(u"dailyMusicPlans.unreadable"_s));

    model.saveDailyState();
    m_te->reloadDefaults();
    QCOMPARE(m_te->defaults().data(u"dailyMusicPlans.unreadable"_s).value_or(QByteArray()), damaged);
    QCOMPARE(m_te->defaults().data(u"dailyMusicPlans"_s).value_or(QByteArray()), QByteArray("[]"));
}

// A record counts once it has a job id or lyrics that are not empty; the key of its title is then
// entered under the record's id. 《晚风》 loses its marks and the full-width ＡＢＣ becomes abc. A title
// of marks only, ！！, gives an empty key but still an entry. `known` keeps 旧题材, because a record
// does not replace what the table already has.
void DailyStateTest::recordsWalk()
{
    AppModel model(m_te->env);
    GenerationRecord submitted = record(u"job"_s, u"《晚风》"_s);
    submitted.apiJobId = u"task-1"_s;
    GenerationRecord written = record(u"lyrics"_s, u"ＡＢＣ"_s);
    written.lyrics = u"词"_s;
    GenerationRecord emptyLyrics = record(u"empty lyrics"_s, u"空"_s);
    // Set but empty, unlike the unset lyrics of "bare"; neither makes an entry.
    emptyLyrics.lyrics = QString();
    GenerationRecord noTopic = record(u"no topic"_s, u"！！"_s);
    noTopic.lyrics = u"词"_s;
    GenerationRecord known = record(u"known"_s, u"新题材"_s);
    known.apiJobId = u"task-2"_s;
    model.generationRecords
        = QList<GenerationRecord> {submitted, written, emptyLyrics, record(u"bare"_s, u"无"_s), noTopic, known};
    model.usedTopicRequests = {{u"known"_s, u"旧题材"_s}};

    model.migrateUsedTopics();
    const QMap<QString, QString> expected {
        {u"job"_s, u"晚风"_s}, {u"lyrics"_s, u"abc"_s}, {u"no topic"_s, QString()}, {u"known"_s, u"旧题材"_s}};
    QCOMPARE(model.usedTopicRequests, expected);
    m_te->reloadDefaults();
    QCOMPARE(m_te->defaults().stringMap(u"usedTopicRequests"_s).value_or(QMap<QString, QString>()), expected);
}

void DailyStateTest::rotation_data()
{
    QTest::addColumn<bool>("manualBatch");
    QTest::addColumn<QList<int>>("poolIndexes"); // of positions 0, 4 and 5 of the 3 May run

    // 10 + 10 earlier positions give an offset of 20: position 0 takes topic 20, position 4 topic
    // 24, and position 5 reaches 25, which wraps to 0 in a pool of 25.
    QTest::newRow("two earlier runs") << false << QList<int> {20, 24, 0};
    // "2024-05-02-<uuid>" sorts between the runs of 2 and 3 May.
    QTest::newRow("manual batch counts as earlier") << true << QList<int> {5, 9, 10};
}

void DailyStateTest::rotation()
{
    QFETCH(bool, manualBatch);
    QFETCH(QList<int>, poolIndexes);

    AppModel model(m_te->env);
    const QList<ReferenceSong> pool = topics(u"池"_s, 25);
    DailyMusicRun third = run(u"p"_s, u"2024-05-03"_s, 10, 10);
    third.references = pool;
    QList<DailyMusicRun> runs {run(u"p"_s, u"2024-05-01"_s, 10, 10), run(u"p"_s, u"2024-05-02"_s, 10, 10), third};
    if (manualBatch) {
        DailyMusicRun manual = run(u"p"_s, u"2024-05-02-6F9619FF-8B86-D011-B42D-00C04FC964FF"_s, 10, 10);
        manual.references = pool;
        runs.insert(2, manual);
        // Its own offset counts the runs of 1 and 2 May only.
        model.dailyPlans = QList<DailyMusicPlan> {plan(u"p"_s)};
        model.dailyRuns = runs;
        model.migrateUsedTopics();
        QCOMPARE(model.usedTopicRequests.value(manual.requestIDs.at(0)), keyOf(pool.at(20)));
    }
    model.dailyPlans = QList<DailyMusicPlan> {plan(u"p"_s)};
    model.dailyRuns = runs;
    model.migrateUsedTopics();

    QCOMPARE(model.usedTopicRequests.value(third.requestIDs.at(0)), keyOf(pool.at(poolIndexes.at(0))));
    QCOMPARE(model.usedTopicRequests.value(third.requestIDs.at(4)), keyOf(pool.at(poolIndexes.at(1))));
    QCOMPARE(model.usedTopicRequests.value(third.requestIDs.at(5)), keyOf(pool.at(poolIndexes.at(2))));
    QVERIFY(!model.usedTopicRequests.contains(runs.at(0).requestIDs.at(0))); // no pool: nothing to add
}

// Positions 0 and 1 count because `submitted` is 2, positions 2 and 3 because their records have
// lyrics, and position 4 not at all. The first three take their topics from selectedTopics;
// position 3 is past its end and goes to the pool, where offset 0 plus 3 gives topic 3.
void DailyStateTest::positionsThatCount()
{
    AppModel model(m_te->env);
    const QList<ReferenceSong> pool = topics(u"池"_s, 4);
    const QList<ReferenceSong> chosen = topics(u"选"_s, 3);
    DailyMusicRun r = run(u"p"_s, u"2024-05-01"_s, 5, 2);
    r.references = pool;
    r.selectedTopics = chosen;
    // No plan has the id "deleted", so this run must add nothing. Its only request is
    // 2024-05-01#0, the same as the first of r; if it were walked after r, that entry would turn
    // from 选题材0 into 池题材0.
    DailyMusicRun orphan = run(u"deleted"_s, u"2024-05-01"_s, 1, 1);
    orphan.references = pool;
    DailyMusicRun noPool = run(u"p"_s, u"2024-05-02"_s, 1, 1); // later: no offset for r
    noPool.references = QList<ReferenceSong>();

    GenerationRecord third = record(r.requestIDs.at(2), u"第三首"_s);
    third.lyrics = u"词"_s;
    GenerationRecord fourth = record(r.requestIDs.at(3), u"第四首"_s);
    fourth.lyrics = u"词"_s;
    GenerationRecord fifth = record(r.requestIDs.at(4), u"第五首"_s); // no lyrics yet
    model.generationRecords = QList<GenerationRecord> {third, fourth, fifth};
    model.dailyPlans = QList<DailyMusicPlan> {plan(u"p"_s)};
    model.dailyRuns = QList<DailyMusicRun> {r, orphan, noPool};
    model.usedTopicRequests = {{r.requestIDs.at(0), u"旧"_s}};

    model.migrateUsedTopics();
    const QMap<QString, QString> expected {
        {r.requestIDs.at(0), keyOf(chosen.at(0))}, // overwritten: the run's topic wins
        {r.requestIDs.at(1), keyOf(chosen.at(1))}, // before submitted, record gone
        {r.requestIDs.at(2), keyOf(chosen.at(2))},
        {r.requestIDs.at(3), keyOf(pool.at(3))}, // beyond the snapshot: the rotation
    };
    QCOMPARE(model.usedTopicRequests, expected);
}

// Starting a model on a stored table must leave it as it is, in memory and in the settings,
// including r2, whose empty topic is an entry and not a gap.
void DailyStateTest::storedTableIsWrittenBack()
{
    const QMap<QString, QString> table {{u"r1"_s, u"晚风"_s}, {u"r2"_s, QString()}};
    m_te->defaults().setStringMap(u"usedTopicRequests"_s, table);
    m_te->reloadDefaults();
    AppModel model(m_te->env);
    QCOMPARE(model.usedTopicRequests, table);
    m_te->reloadDefaults();
    QCOMPARE(m_te->defaults().stringMap(u"usedTopicRequests"_s).value_or(QMap<QString, QString>()), table);
}

QTEST_GUILESS_MAIN(DailyStateTest)
#include "daily_state_test.moc"
