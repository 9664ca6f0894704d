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

#include "fake_quorvel_service.h"
#include "paced_driver.h"
#include "test_files.h"
#include "test_processes.h"

using namespace Qt::StringLiterals;

class DailyBatchKillTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void killedBatchChargesOnceAndKeepsEveryTitle();
};

// A batch killed at any moment and started again submits every position once, charges every request id once
// and uses each line of the title file for exactly one song.
void DailyBatchKillTest::killedBatchChargesOnceAndKeepsEveryTitle()
{
    QTemporaryDir root;
    QVERIFY(root.isValid());
    FakeQuorvelService service;
    QVERIFY(service.listen());
    service.balance = 1000;
    const QStringList titles {u"春风"_s, u"夏雨"_s, u"秋月"_s, u"冬雪"_s, u"初晴"_s, u"留白"_s, u"远山"_s};
    TestFiles::write(root.filePath(u"titles.txt"_s), titles.join(u'\n').toUtf8() + '\n');
    const QStringList arguments {root.path(), service.origin().toString(), service.issueToken()};

    // Each life gets up to two answers and is killed while it works on the last one or once it asks for the
    // next; the batch is done when a driver reports its run submitted. Kills go on until both.
    const QString program = QStringLiteral(DAILY_BATCH_DRIVER);
    const quint32 seed = QRandomGenerator::global()->generate();
    qInfo("random seed %u", seed);
    QRandomGenerator random(seed);
    PacedDriver pacer({&service.http()}, {u"/v1/workflow/pricing"_s, u"/v1/balance"_s});
    pacer.idleLine = "submitted";
    bool done = false;
    // A batch that never gets its songs out fails here instead of running the test out of time.
    for (int life = 0; !done || pacer.killed() < 30; ++life) {
        QVERIFY2(life < 400, qPrintable(u"%1 lives and not every song went out"_s.arg(life)));
        QProcess driver;
        driver.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        const PacedDriver::End end = pacer.randomLife(driver, program, arguments + QStringList {u"stay"_s}, 2, random);
        QVERIFY2(end != PacedDriver::End::Stuck, "the driver neither asked nor ended");
        // A driver in "stay" mode ends by itself only when its batch stopped.
        QVERIFY2(end == PacedDriver::End::Killed, "the batch stopped by itself");
        done = done || pacer.lastLifeIdle();
    }
    QCOMPARE(service.chargedRequests().size(), 5);

    pacer.releaseAll();
    QProcess finisher;
    TestProcesses::endWithTest(finisher);
    finisher.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    finisher.start(QStringLiteral(DAILY_BATCH_DRIVER), arguments);
    QVERIFY(finisher.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(finisher.state() == QProcess::NotRunning, 240'000);
    QCOMPARE(finisher.exitStatus(), QProcess::NormalExit);
    QCOMPARE(finisher.exitCode(), 0);

    // Every store decodes.
    const QList<DailyMusicRun> runs
        = DailyRunsFile::decode(TestFiles::read(root.filePath(u"support/Quorvel音乐/每日执行记录.json"_s)));
    QCOMPARE(runs.size(), 1);
    const DailyMusicRun run = runs.first();
    const RecordList records
        = RecordsFile::decode(TestFiles::read(root.filePath(u"support/Quorvel音乐/生成记录.json"_s)));
    const QJsonDocument journal
        = QJsonDocument::fromJson(TestFiles::read(root.filePath(u"support/com.quorvel.music/txt-title-edits.json"_s)));

    QCOMPARE(run.state, u"已提交"_s);
    QCOMPARE(run.submitted, 5);
    QStringList charged = service.chargedRequests();
    charged.sort();
    QStringList expected = run.requestIDs;
    expected.sort();
    QCOMPARE(charged, expected);
    QCOMPARE(service.lyricCharges(), 5);

    QStringList recordTitles;
    for (const QString& id : run.requestIDs) {
        const GenerationRecord* record = records.find(id);
        QVERIFY2(record, qPrintable(id));
        QVERIFY(record->apiJobId);
        QCOMPARE(*record->apiJobId, service.taskOf(id));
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
    QCOMPARE(TestFiles::read(root.filePath(u"titles.txt"_s)), QByteArray("留白\n远山\n"));
}

QTEST_GUILESS_MAIN(DailyBatchKillTest)
#include "daily_batch_kill_test.moc"
