/*
 * Checks what preparing a plan's day leaves in the model: one run holding a request id per song,
 * and one placeholder record per id. The tests call prepareDailyRecords through AppModelTestAccess
 * with an explicit day and moment, so their results don't hang on the clock, then read dailyRuns
 * and generationRecords. They cover a first preparation, a repeated one, the values copied from
 * the plan, the output folder, the day key and a reload from disk. Each test and each data row
 * gets its own environment from init(), and a model is built on it only after that.
 */
#include "model/app_model.h"

#include "app_model_test_access.h"
#include "async_wait.h"
#include "daily_test_plan.h"
#include "test_environment.h"

#include <QDir>
#include <QRegularExpression>
#include <QTest>

#include <ctime>

using namespace Qt::StringLiterals;

namespace {

// Given in UTC, so it means the same moment although it is constructed before initTestCase() sets
// the time zone. In Shanghai it is 16:00 on the same date, which agrees with the day "2024-05-03"
// the tests pass.
const QDateTime morning(QDate(2024, 5, 3), QTime(8, 0), Qt::UTC);

// Three songs per run: the expectations of three request ids, and of eight records after a second
// day, rest on this number.
DailyMusicPlan plan(const QString& outputFolder)
{
    return testPlan(outputFolder, 3);
}

// Keeps the list's order, because the tests check where placeholders are put and not only that
// they exist.
QStringList ids(const AppModel& model)
{
    QStringList list;
    for (const GenerationRecord& record : model.generationRecords.get())
        list.append(record.id);
    return list;
}

} // namespace

class DailyRunsTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void newRunWithPlaceholders();
    void preparingAgainKeepsTheRun();
    void signingDefaults_data();
    void signingDefaults();
    void outputFolder_data();
    void outputFolder();
    void dayKeyIsTheLocalDate_data();
    void dayKeyIsTheLocalDate();
    void preparedRunSurvivesARestart();

private:
    // Replaced before each test function and data row. The models are locals of the tests, so they
    // are gone before the environment they were built on is.
    std::unique_ptr<TestEnvironment> m_te;
    QString m_out;
};

// Runs once, ahead of the first test, so that each local date in this program is taken in the same
// zone on any machine.
void DailyRunsTest::initTestCase()
{
    // Eight hours ahead of UTC: the local date and the UTC date differ for a part of every day.
    qputenv("TZ", "Asia/Shanghai");
    // Makes the C library read TZ again; a zone it had already loaded could otherwise stay in use.
    tzset();
}

void DailyRunsTest::init()
{
    m_te = std::make_unique<TestEnvironment>();
    m_te->defaults().setBool(u"cacheCleanupPerformed"_s, true);
    m_out = m_te->path(u"out"_s);
}

// Starts with an older record in the list, so the test also shows that placeholders go in front of
// what is there and leave it alone.
void DailyRunsTest::newRunWithPlaceholders()
{
    AppModel model(m_te->env);
    const GenerationRecord older {u"older"_s, u"旧歌"_s, u"生成成功"_s, morning.addDays(-1)};
    model.generationRecords = QList<GenerationRecord> {older};

    AppModelTestAccess::prepareDailyRecords(model, plan(m_out), u"2024-05-03"_s, morning);

    QCOMPARE(model.dailyRuns->size(), 1);
    const DailyMusicRun run = model.dailyRuns->first();
    QCOMPARE(run.id, u"plan-1-2024-05-03"_s);
    QCOMPARE(run.planID, u"plan-1"_s);
    QCOMPARE(run.day, u"2024-05-03"_s);
    QCOMPARE(run.requestIDs.size(), 3);
    // A set drops duplicates, so a size of three proves that the ids differ from one another.
    QCOMPARE(QSet<QString>(run.requestIDs.cbegin(), run.requestIDs.cend()).size(), 3);
    // Upper-case groups without braces. QUuid's default text has braces and lower-case digits and
    // would not match.
    static const QRegularExpression uuid(u"^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"_s);
    for (const QString& id : run.requestIDs)
        QVERIFY2(uuid.match(id).hasMatch(), qPrintable(id));
    QCOMPARE(run.submitted, 0);
    QCOMPARE(run.state, u"待执行"_s);
    QCOMPARE(run.detail, u"已排队，等待开始"_s);
    QCOMPARE(run.lastAttempt, morning);
    // The optional fields must be unset, which is not the same as holding an empty list.
    QVERIFY(!run.references && !run.selectedTopics && !run.failedRequestIDs && !run.replacementCounts);

    // Positions 3, 2, 1, then the older records.
    QCOMPARE(ids(model), (QStringList {run.requestIDs.at(2), run.requestIDs.at(1), run.requestIDs.at(0), u"older"_s}));
    // The record of position 1, built by hand and compared as a whole. It sits at index 2 because
    // the last position comes first: 3, 2, 1, then "older".
    GenerationRecord first {run.requestIDs.at(0), u"晨间计划 · 第 1 首"_s, u"排队中"_s, morning};
    first.workflow = true;
    first.releaseAccountID = u"acc-7"_s;
    first.releaseMusicianID = u"m-42"_s;
    first.signingIdentity = u"personal"_s;
    first.fastReleaseMode = true;
    first.dailyPlanID = u"plan-1"_s;
    first.dailyOutputFolder = m_out + u"/每日任务/acc-7/m-42/2024-05-03"_s;
    QCOMPARE(model.generationRecords->at(2), first);
    QCOMPARE(model.generationRecords->at(1).title, u"晨间计划 · 第 2 首"_s);
    QCOMPARE(model.generationRecords->at(0).title, u"晨间计划 · 第 3 首"_s);
}

// Preparing the same plan and day must be repeatable: the existing run decides which ids are
// needed, and only records missing for those ids are made.
void DailyRunsTest::preparingAgainKeepsTheRun()
{
    AppModel model(m_te->env);
    DailyMusicPlan p = plan(m_out);
    AppModelTestAccess::prepareDailyRecords(model, p, u"2024-05-03"_s, morning);
    const QList<DailyMusicRun> runs = model.dailyRuns;
    const QStringList requestIDs = runs.first().requestIDs;

    // A second preparation, with the plan's count raised since, changes nothing.
    p.count = 5;
    // A copy from before the second call. That call passes a moment 60 seconds later, so a
    // rewritten start time would show in the comparison.
    const RecordList before = model.generationRecords;
    AppModelTestAccess::prepareDailyRecords(model, p, u"2024-05-03"_s, morning.addSecs(60));
    QCOMPARE(model.dailyRuns.get(), runs);
    QCOMPARE(model.generationRecords.get(), before);

    // A deleted placeholder comes back at the front; a record that moved on stays as it is.
    QVERIFY(model.removeRecord(requestIDs.at(1)));
    model.updateRecord(requestIDs.at(0), [](GenerationRecord& r) {
        r.title = u"晴空"_s;
        r.status = u"生成中"_s;
    });
    AppModelTestAccess::prepareDailyRecords(model, p, u"2024-05-03"_s, morning.addSecs(120));
    QCOMPARE(model.dailyRuns.get(), runs);
    // Removing position 2 left positions 3 and 1, in that order; its new placeholder goes to the
    // front, which gives 2, 3, 1.
    QCOMPARE(ids(model), (QStringList {requestIDs.at(1), requestIDs.at(2), requestIDs.at(0)}));
    QCOMPARE(model.generationRecords->at(0).title, u"晨间计划 · 第 2 首"_s);
    QCOMPARE(model.generationRecords->at(0).status, u"排队中"_s);
    // The restored placeholder takes the moment of this call, while the run above still equals its
    // first version, lastAttempt included.
    QCOMPARE(model.generationRecords->at(0).startedAt, morning.addSecs(120));
    QCOMPARE(model.generationRecords->at(2).title, u"晴空"_s);

    // Another day is another run.
    AppModelTestAccess::prepareDailyRecords(model, p, u"2024-05-04"_s, morning.addDays(1));
    QCOMPARE(model.dailyRuns->size(), 2);
    // The raised count takes effect only with a new run: five ids here, while the first day keeps
    // its three. Together they make the 3 + 5 = 8 records checked next.
    QCOMPARE(model.dailyRuns->at(1).requestIDs.size(), 5);
    QCOMPARE(model.generationRecords->size(), 8);
}

// The optional columns tell a setting the plan lacks from one set to a value: without any, the
// record gets "personal" and fast release; an explicit false must stay false.
void DailyRunsTest::signingDefaults_data()
{
    QTest::addColumn<std::optional<QString>>("identity");
    QTest::addColumn<std::optional<QString>>("company");
    QTest::addColumn<std::optional<bool>>("fastMode");
    QTest::addColumn<QString>("expectedIdentity");
    QTest::addColumn<bool>("expectedFastMode");

    QTest::newRow("plan without signing settings")
        << std::optional<QString>() << std::optional<QString>() << std::optional<bool>() << u"personal"_s << true;
    QTest::newRow("company signing, slow release")
        << std::optional<QString>(u"company"_s) << std::optional<QString>(u"某某文化"_s) << std::optional<bool>(false)
        << u"company"_s << false;
}

void DailyRunsTest::signingDefaults()
{
    QFETCH(std::optional<QString>, identity);
    QFETCH(std::optional<QString>, company);
    QFETCH(std::optional<bool>, fastMode);
    QFETCH(QString, expectedIdentity);
    QFETCH(bool, expectedFastMode);

    AppModel model(m_te->env);
    DailyMusicPlan p = plan(m_out);
    // One song means one record, so first() is the record under test.
    p.count = 1;
    p.signingIdentity = identity;
    p.signingCompany = company;
    p.fastReleaseMode = fastMode;
    p.batchCoverPath = u"/covers/批次.jpg"_s;
    p.secondSuffixPool = QStringList {u"纯享版"_s};
    AppModelTestAccess::prepareDailyRecords(model, p, u"2024-05-03"_s, morning);

    const GenerationRecord record = model.generationRecords->first();
    QCOMPARE(record.signingIdentity, std::optional<QString>(expectedIdentity));
    // The company has no default: an unset one stays unset in the record.
    QCOMPARE(record.signingCompany, company);
    QCOMPARE(record.fastReleaseMode, std::optional<bool>(expectedFastMode));
    QCOMPARE(record.batchCoverPath, std::optional<QString>(u"/covers/批次.jpg"_s));
    QCOMPARE(record.secondSuffixPool, std::optional<QStringList>(QStringList {u"纯享版"_s}));
}

// An account or musician id must fill exactly one folder level. A slash, a backslash and a NUL
// each turn into "_", so "../../etc" gives ".._.._etc"; an id that is empty, "." or ".." becomes a
// single "_".
void DailyRunsTest::outputFolder_data()
{
    QTest::addColumn<QString>("accountID");
    QTest::addColumn<QString>("musicianID");
    QTest::addColumn<QString>("day");
    QTest::addColumn<QString>("expected"); // below "<out>/每日任务"

    // A date followed by a UUID, as a day key may be more than a date. It goes into the folder and
    // the run's id unchanged.
    const QString manualDay = u"2024-05-03-6F9619FF-8B86-D011-B42D-00C04FC964FF"_s;
    QTest::newRow("ordinary ids") << u"acc-7"_s << u"m-42"_s << u"2024-05-03"_s << u"acc-7/m-42/2024-05-03"_s;
    QTest::newRow("fresh execution day") << u"acc-7"_s << u"m-42"_s << manualDay << u"acc-7/m-42/"_s + manualDay;
    QTest::newRow("musician id ..") << u"acc-7"_s << u".."_s << u"2024-05-03"_s << u"acc-7/_/2024-05-03"_s;
    QTest::newRow("musician id .") << u"acc-7"_s << u"."_s << u"2024-05-03"_s << u"acc-7/_/2024-05-03"_s;
    QTest::newRow("musician id with slashes")
        << u"acc-7"_s << u"../../etc"_s << u"2024-05-03"_s << u"acc-7/.._.._etc/2024-05-03"_s;
    QTest::newRow("account id with a backslash and NUL")
        << u"a\\b"_s + QChar(0) << u"m-42"_s << u"2024-05-03"_s << u"a_b_/m-42/2024-05-03"_s;
    QTest::newRow("empty musician id") << u"acc-7"_s << QString() << u"2024-05-03"_s << u"acc-7/_/2024-05-03"_s;
}

void DailyRunsTest::outputFolder()
{
    QFETCH(QString, accountID);
    QFETCH(QString, musicianID);
    QFETCH(QString, day);
    QFETCH(QString, expected);

    AppModel model(m_te->env);
    DailyMusicPlan p = plan(m_out);
    p.count = 1;
    p.accountID = accountID;
    p.musicianID = musicianID;
    AppModelTestAccess::prepareDailyRecords(model, p, day, morning);

    QCOMPARE(model.dailyRuns->first().id, u"plan-1-"_s + day);
    const QString folder = model.generationRecords->first().dailyOutputFolder.value_or(QString());
    QCOMPARE(folder, m_out + u"/每日任务/"_s + expected);
    // cleanPath resolves "." and ".." steps. With "../../etc" taken as it is, the path would clean
    // to "<out>/etc/2024-05-03" and fail here.
    QVERIFY(QDir::cleanPath(folder).startsWith(m_out + u"/每日任务/"_s));
    // The record keeps the ids as they are; only the folder is made safe.
    QCOMPARE(model.generationRecords->first().releaseMusicianID, std::optional<QString>(musicianID));
}

void DailyRunsTest::dayKeyIsTheLocalDate_data()
{
    QTest::addColumn<QDateTime>("moment");
    QTest::addColumn<QString>("day");

    QTest::newRow("00:30 local is the previous day in UTC")
        << QDateTime(QDate(2024, 5, 3), QTime(0, 30), Qt::LocalTime) << u"2024-05-03"_s;
    // 16:30 UTC is 00:30 on the next day at eight hours ahead, so both rows name one moment and
    // must give one key.
    QTest::newRow("the same moment given in UTC")
        << QDateTime(QDate(2024, 5, 2), QTime(16, 30), Qt::UTC) << u"2024-05-03"_s;
    QTest::newRow("late evening UTC") << QDateTime(QDate(2024, 12, 31), QTime(23, 59), Qt::UTC) << u"2025-01-01"_s;
    // The year is padded to four digits, which keeps the keys the same length.
    QTest::newRow("early year padded") << QDateTime(QDate(987, 1, 9), QTime(12, 0), Qt::LocalTime) << u"0987-01-09"_s;
}

void DailyRunsTest::dayKeyIsTheLocalDate()
{
    QFETCH(QDateTime, moment);
    QFETCH(QString, day);
    QCOMPARE(AppModel::dailyDay(moment), day);
}

// The inner block ends the first model before the second is built, so the second can only get the
// run and records from what was stored.
void DailyRunsTest::preparedRunSurvivesARestart()
{
    QList<DailyMusicRun> runs;
    RecordList records;
    {
        AppModel model(m_te->env);
        AppModelTestAccess::prepareDailyRecords(model, plan(m_out), u"2024-05-03"_s, morning);
        // The stores are written asynchronously; waiting here makes sure that the run and records
        // are on disk before the model goes.
        awaitTask(model.flushStores());
        runs = model.dailyRuns;
        records = model.generationRecords;
    }
    m_te->reloadDefaults();
    AppModel next(m_te->env);
    QCOMPARE(next.dailyRuns.get(), runs);
    QCOMPARE(next.generationRecords.get(), records);
}

// Gives the tests a QCoreApplication, and so an event loop, without a GUI. The moc file is
// included below because the class with Q_OBJECT is declared in this source file.
QTEST_GUILESS_MAIN(DailyRunsTest)
#include "daily_runs_test.moc"
