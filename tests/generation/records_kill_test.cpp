#include "generation/records_file.h"

#include "test_files.h"
#include "test_processes.h"
#include <QDir>
#include <QProcess>
#include <QRandomGenerator>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <thread>

using namespace Qt::StringLiterals;

class RecordsKillTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void killedAtAnyMomentKeepsEveryFlushedChange();
};

// A process killed at any moment leaves a file that decodes and holds every change whose flush completed.
void RecordsKillTest::killedAtAnyMomentKeepsEveryFlushedChange()
{
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString file = root.filePath(u"support/Quorvel音乐/生成记录.json"_s);
    QRandomGenerator random(20261214);
    QSet<QString> flushed;

    for (int kill = 0; kill < 30; ++kill) {
        QProcess worker;
        TestProcesses::endWithTest(worker);
        worker.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        worker.start(QStringLiteral(RECORDS_KILL_WORKER), {root.path()});
        QVERIFY2(worker.waitForStarted(), qPrintable(worker.errorString()));

        // Let it complete a few flushes, then kill it at an unforeseeable point of the next changes.
        const int wanted = random.bounded(1, 6);
        int seen = 0;
        while (seen < wanted) {
            // A flush of some megabytes can take long on a busy disk: wait for as long as the worker runs.
            while (!worker.canReadLine() && !worker.waitForReadyRead(1000))
                QVERIFY2(worker.state() == QProcess::Running, "the worker stopped printing");
            while (worker.canReadLine()) {
                const QByteArray line = worker.readLine().trimmed();
                QVERIFY2(line.startsWith("flushed "), line.constData());
                flushed.insert(QString::fromUtf8(line.mid(8)));
                ++seen;
            }
        }
        std::this_thread::sleep_for(std::chrono::microseconds(random.bounded(0, 20'000)));
        worker.kill();
        QVERIFY(worker.waitForFinished(-1));
        // Lines printed before the kill count too: their flush had completed.
        for (const QByteArray& line : worker.readAllStandardOutput().split('\n')) {
            if (line.startsWith("flushed "))
                flushed.insert(QString::fromUtf8(line.mid(8)));
        }

        const RecordList records = RecordsFile::decode(TestFiles::read(file));
        for (const QString& id : std::as_const(flushed)) {
            const GenerationRecord* record = records.find(id);
            QVERIFY2(record, qPrintable(u"kill %1 lost %2"_s.arg(kill).arg(id)));
            QCOMPARE(record->apiJobId, u"job-"_s + id);
        }
    }
    QVERIFY(flushed.size() >= 30);
}

QTEST_GUILESS_MAIN(RecordsKillTest)
#include "records_kill_test.moc"
