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
#include "test_files.h"

#include <csignal>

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

    // Lives are long enough to write and submit a song now and then; kills go on until every song went out.
    // A driver whose batch is done waits for its kill, one whose batch stopped ends at once and fails the test.
    QRandomGenerator random(QRandomGenerator::global()->generate());
    int killed = 0;
    // A batch that never gets its songs out fails here instead of running the test out of time.
    for (; killed < 300 && (killed < 30 || service.chargedRequests().size() < 5); ++killed) {
        QProcess driver;
        driver.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        driver.start(QStringLiteral(DAILY_BATCH_DRIVER), arguments + QStringList {u"stay"_s});
        QVERIFY2(driver.waitForStarted(), qPrintable(driver.errorString()));
        // The fake answers from this event loop while the driver runs.
        QTest::qWait(int(random.bounded(20, 450)));
        if (driver.state() == QProcess::Running) {
            ::kill(pid_t(driver.processId()), SIGKILL);
            QVERIFY(driver.waitForFinished(10'000));
        }
        QVERIFY2(driver.exitStatus() == QProcess::CrashExit, "the batch stopped by itself");
    }
    QVERIFY2(service.chargedRequests().size() >= 5, qPrintable(u"%1 kills and not every song went out"_s.arg(killed)));

    QProcess finisher;
    finisher.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    finisher.start(QStringLiteral(DAILY_BATCH_DRIVER), arguments);
    QTRY_VERIFY_WITH_TIMEOUT(finisher.state() == QProcess::NotRunning, 120'000);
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
