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

#include "fake_quorvel_service.h"
#include "paced_driver.h"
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
    void taskIDFromTheSyncIsCounted();

private:
    //! Starts a driver on this test's folder and service and waits until it ends by itself with 0.
    void runToEnd(const QString& mode = QString());
    //! The runs file's only run; an empty run when it holds another number of runs.
    DailyMusicRun theRun() const;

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

// The last song is charged and its answer never comes; the program is killed while it waits. The record sync
// of the next start gets that song's task id: the run counts it then, and so does the batch that ends later.
void DailyBatchKillTest::taskIDFromTheSyncIsCounted()
{
    FakeResponse never = FakeResponse::json(QJsonObject {{u"detail"_s, u"迟到"_s}}, 500);
    never.delay = 1h;
    m_service->answersAfterChargeOf.insert(titles.at(4), never);

    QProcess batch;
    TestProcesses::endWithTest(batch);
    batch.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    batch.start(QStringLiteral(DAILY_BATCH_DRIVER), m_arguments + QStringList {u"stay"_s});
    QVERIFY2(batch.waitForStarted(), qPrintable(batch.errorString()));
    QTRY_VERIFY_WITH_TIMEOUT(m_service->chargedRequests().size() == 5, 120'000);
    QCOMPARE(batch.state(), QProcess::Running);
    ::kill(pid_t(batch.processId()), SIGKILL);
    QVERIFY(batch.waitForFinished(10'000));
    const QString last = theRun().requestIDs.value(4);
    QVERIFY(!last.isEmpty());
    QCOMPARE(m_service->chargedRequests().last(), last);

    runToEnd(u"sync"_s);
    QCOMPARE(m_service->submissionsOf(last), 2); // the sync asked again under the same request id
    DailyMusicRun run = theRun();
    QCOMPARE(run.state, u"执行中"_s); // no batch ran
    QCOMPARE(run.submitted, 5);

    runToEnd();
    run = theRun();
    QCOMPARE(run.state, u"已提交"_s);
    QCOMPARE(run.submitted, 5);
    QCOMPARE(m_service->chargedRequests().size(), 5);
}

QTEST_GUILESS_MAIN(DailyBatchKillTest)
#include "daily_batch_kill_test.moc"
