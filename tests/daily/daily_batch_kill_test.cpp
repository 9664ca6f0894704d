#include "daily/daily_runs_file.h"
#include "generation/records_file.h"
#include "platform/user_defaults.h"
#include "records/daily_run.h"
#include "records/title_journal.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <functional>

#include "fake_quorvel_service.h"
#include "paced_driver.h"
#include "records_time_away.h"
#include "test_files.h"
#include "test_processes.h"

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {
const QStringList titles {u"春风"_s, u"夏雨"_s, u"秋月"_s, u"冬雪"_s, u"初晴"_s, u"留白"_s, u"远山"_s};
} // namespace

class DailyBatchKillTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void killedBatchChargesOnceAndKeepsEveryTitle();
    void taskIDFromTheSyncIsCounted_data();
    void taskIDFromTheSyncIsCounted();
    void taskIDIsOnDiskBeforeTheBalanceIsAsked();

private:
    //! Starts a driver on this test's folder and service and waits until it ends by itself with 0.
    void runToEnd(const QString& mode = QString());
    //! The runs file's only run; an empty run when it holds another number of runs.
    DailyMusicRun theRun() const;
    QString recordsPath() const { return m_root->filePath(u"support/Quorvel音乐/生成记录.json"_s); }
    //! Kills a driver in "stay" mode once `reached` holds; false when it ended by itself first.
    bool killWhen(const std::function<bool()>& reached);

    std::unique_ptr<QTemporaryDir> m_root;
    std::unique_ptr<FakeQuorvelService> m_service;
    QStringList m_arguments; //!< of every driver: folder, service origin, token
};

// A folder with the title file of seven lines and a service with credits for them all.
void DailyBatchKillTest::init()
{
    m_root = std::make_unique<QTemporaryDir>();
    QVERIFY(m_root->isValid());
    m_service = std::make_unique<FakeQuorvelService>();
    QVERIFY(m_service->listen());
    m_service->balance = 1000;
    TestFiles::write(m_root->filePath(u"titles.txt"_s), titles.join(u'\n').toUtf8() + '\n');
    m_arguments = QStringList {m_root->path(), m_service->origin().toString(), m_service->issueToken()};
}

void DailyBatchKillTest::cleanup()
{
    m_service.reset();
    m_root.reset();
}

void DailyBatchKillTest::runToEnd(const QString& mode)
{
    QProcess driver;
    TestProcesses::endWithTest(driver);
    driver.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    driver.start(QStringLiteral(DAILY_BATCH_DRIVER), mode.isEmpty() ? m_arguments : m_arguments + QStringList {mode});
    QVERIFY2(driver.waitForStarted(), qPrintable(driver.errorString()));
    // The fake answers from this event loop while the driver runs.
    QTRY_VERIFY_WITH_TIMEOUT(driver.state() == QProcess::NotRunning, 240'000);
    QCOMPARE(driver.exitStatus(), QProcess::NormalExit);
    QCOMPARE(driver.exitCode(), 0);
}

DailyMusicRun DailyBatchKillTest::theRun() const
{
    const QList<DailyMusicRun> runs
        = DailyRunsFile::decode(TestFiles::read(m_root->filePath(u"support/Quorvel音乐/每日执行记录.json"_s)));
    return runs.size() == 1 ? runs.first() : DailyMusicRun();
}

// A batch killed at any moment and started again submits every position once, charges every request id once
// and uses each line of the title file for exactly one song.
void DailyBatchKillTest::killedBatchChargesOnceAndKeepsEveryTitle()
{
    // Each life gets up to two answers and is killed while it works on the last one or once it asks for the
    // next; the batch is done when a driver reports its run submitted. Kills go on until both.
    const QString program = QStringLiteral(DAILY_BATCH_DRIVER);
    const quint32 seed = QRandomGenerator::global()->generate();
    qInfo("random seed %u", seed);
    QRandomGenerator random(seed);
    PacedDriver pacer({&m_service->http()}, {u"/v1/workflow/pricing"_s, u"/v1/balance"_s});
    pacer.idleLine = "submitted";
    bool done = false;
    // A batch that never gets its songs out fails here instead of running the test out of time.
    for (int life = 0; !done || pacer.killed() < 30; ++life) {
        QVERIFY2(life < 400, qPrintable(u"%1 lives and not every song went out"_s.arg(life)));
        QProcess driver;
        driver.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        const PacedDriver::End end = pacer.randomLife(driver, program, m_arguments + QStringList {u"stay"_s}, 2, random);
        QVERIFY2(end != PacedDriver::End::Stuck, "the driver neither asked nor ended");
        // A driver in "stay" mode ends by itself only when its batch stopped.
        QVERIFY2(end == PacedDriver::End::Killed, "the batch stopped by itself");
        done = done || pacer.lastLifeIdle();
    }
    QCOMPARE(m_service->chargedRequests().size(), 5);

    pacer.releaseAll();
    runToEnd();
    if (QTest::currentTestFailed())
        return;

    // Every store decodes.
    const QList<DailyMusicRun> runs
        = DailyRunsFile::decode(TestFiles::read(m_root->filePath(u"support/Quorvel音乐/每日执行记录.json"_s)));
    QCOMPARE(runs.size(), 1);
    const DailyMusicRun run = runs.first();
    const RecordList records
        = RecordsFile::decode(TestFiles::read(m_root->filePath(u"support/Quorvel音乐/生成记录.json"_s)));
    const QJsonDocument journal = QJsonDocument::fromJson(
        TestFiles::read(m_root->filePath(u"support/com.quorvel.music/txt-title-edits.json"_s)));

    QCOMPARE(run.state, u"已提交"_s);
    QCOMPARE(run.submitted, 5);
    QStringList charged = m_service->chargedRequests();
    charged.sort();
    QStringList expected = run.requestIDs;
    expected.sort();
    QCOMPARE(charged, expected);
    QCOMPARE(m_service->lyricCharges(), 5);

    QStringList recordTitles;
    for (const QString& id : run.requestIDs) {
        const GenerationRecord* record = records.find(id);
        QVERIFY2(record, qPrintable(id));
        QVERIFY(record->apiJobId);
        QCOMPARE(*record->apiJobId, m_service->taskOf(id));
        recordTitles.append(record->title);
    }
    QCOMPARE(recordTitles, titles.mid(0, 5));
    // One finished removal per request id, each of its own song's title.
    QStringList journalKeys = journal.object().keys();
    journalKeys.sort();
    QCOMPARE(journalKeys, expected);
    for (qsizetype i = 0; i < run.requestIDs.size(); ++i) {
        const TaskTextTitles::Edit edit
            = TaskTextTitles::Edit::fromJson(journal.object().value(run.requestIDs.at(i)).toObject());
        QVERIFY(edit.done);
        QCOMPARE(edit.title, titles.at(i));
    }
    QCOMPARE(TestFiles::read(m_root->filePath(u"titles.txt"_s)), QByteArray("留白\n远山\n"));
}

bool DailyBatchKillTest::killWhen(const std::function<bool()>& reached)
{
    QProcess batch;
    TestProcesses::endWithTest(batch);
    batch.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    batch.start(QStringLiteral(DAILY_BATCH_DRIVER), m_arguments + QStringList {u"stay"_s});
    if (!batch.waitForStarted())
        return false;
    // A limit that only ends a hang.
    if (!QTest::qWaitFor([&] { return reached() || batch.state() != QProcess::Running; }, 120'000)
        || batch.state() != QProcess::Running)
        return false;
    ::kill(pid_t(batch.processId()), SIGKILL);
    return batch.waitForFinished(10'000);
}

void DailyBatchKillTest::taskIDFromTheSyncIsCounted_data()
{
    QTest::addColumn<qint64>("awaySeconds"); // how much longer than the song's limit the program stayed closed
    QTest::newRow("started again at once") << qint64(0);
    QTest::newRow("started again past the song's limit") << qint64(320);
}

// The last song is charged and its answer never comes; the program is killed while it waits. The record sync
// of the next start, also one past the song's time limit, asks again under the song's request id and gets its
// task id: the run counts it then, and so does the batch that ends later. Nothing is given up or charged twice.
void DailyBatchKillTest::taskIDFromTheSyncIsCounted()
{
    QFETCH(qint64, awaySeconds);
    FakeResponse never = FakeResponse::json(QJsonObject {{u"detail"_s, u"迟到"_s}}, 500);
    never.delay = 1h;
    m_service->answersAfterChargeOf.insert(titles.at(4), never);

    QVERIFY(killWhen([this] { return m_service->chargedRequests().size() == 5; }));
    const QString last = theRun().requestIDs.value(4);
    QVERIFY(!last.isEmpty());
    QCOMPARE(m_service->chargedRequests().last(), last);
    RecordList records = RecordsFile::decode(TestFiles::read(recordsPath()));
    QVERIFY(records.find(last) && !records.find(last)->apiJobId);
    if (awaySeconds > 0)
        setRecordsBack(recordsPath(), 300 + awaySeconds); // the song's five minutes and the time away

    runToEnd(u"sync"_s);
    QCOMPARE(m_service->submissionsOf(last), 2); // the sync asked again under the same request id
    records = RecordsFile::decode(TestFiles::read(recordsPath()));
    QCOMPARE(records.find(last)->status, u"生成中"_s);
    QCOMPARE(records.find(last)->apiJobId, std::optional(m_service->taskOf(last)));
    DailyMusicRun run = theRun();
    QCOMPARE(run.state, u"执行中"_s); // no batch ran
    QCOMPARE(run.submitted, 5);

    runToEnd();
    run = theRun();
    QCOMPARE(run.state, u"已提交"_s);
    QCOMPARE(run.submitted, 5);
    QCOMPARE(m_service->chargedRequests().size(), 5);
    QVERIFY(!run.failedRequestIDs);
}

// The program is killed once the service answered the first submission and the next request (the balance) went
// out: the song's task id is on disk by then, and the next start has nothing to ask again.
void DailyBatchKillTest::taskIDIsOnDiskBeforeTheBalanceIsAsked()
{
    // The balance requests of the batch's start are answered; those after the first submission are held.
    QObject holding;
    connect(&m_service->http(), &FakeHttpServer::requestReceived, &holding, [this](const FakeRequest& request) {
        if (request.path == u"/v1/generations"_s && request.method == "POST") {
            m_service->http().hold("GET", u"/v1/workflow/pricing"_s);
            m_service->http().hold("GET", u"/v1/balance"_s);
        }
    });
    QVERIFY(killWhen([this] { return m_service->http().heldRequests() > 0; }));
    QVERIFY(!m_service->chargedRequests().isEmpty());
    const QString first = m_service->chargedRequests().first();
    const RecordList records = RecordsFile::decode(TestFiles::read(recordsPath()));
    QVERIFY(records.find(first));
    QCOMPARE(records.find(first)->apiJobId, std::optional(m_service->taskOf(first)));

    m_service->http().release("GET", u"/v1/workflow/pricing"_s);
    m_service->http().release("GET", u"/v1/balance"_s);
    runToEnd(u"sync"_s);
    QCOMPARE(m_service->submissionsOf(first), 1);
}

QTEST_GUILESS_MAIN(DailyBatchKillTest)
#include "daily_batch_kill_test.moc"
