#include "release/fanqie_records.h"
#include "release/release_receipt_store.h"

#include <QJsonDocument>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include "test_files.h"

#include <csignal>
#include <sys/types.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

class JobStoreKillTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void acknowledgedChangeSurvivesAKill();
};

namespace {

// Enough jobs that a write of the file takes a while, so that kills land inside writes too.
constexpr int jobCount = 3000;
constexpr int changeCount = 40;
constexpr int rounds = 25;

QString changed(qsizetype n)
{
    return u"第%1次更改"_s.arg(n);
}

// Jobs of an account that is not selected, complete and named: the manager's start changes none of them.
QList<FanqieUploadJob> storedJobs()
{
    QList<FanqieUploadJob> jobs;
    for (int n = 0; n < jobCount; ++n) {
        jobs.append(FanqieUploadJob {.id = u"OTHER-R%1-0"_s.arg(n),
            .accountID = u"OTHER"_s,
            .recordID = u"R%1"_s.arg(n),
            .version = 0,
            .title = u"歌%1"_s.arg(n),
            .audioPath = u"/none/%1.mp3"_s.arg(n),
            .lyrics = u"词"_s,
            .state = u"待上传"_s,
            .detail = u"等待发行预检"_s,
            .baseTitle = u"歌%1"_s.arg(n),
            .namingSuffix = QString()});
    }
    return jobs;
}

} // namespace

// A change whose write the manager acknowledged (flushJobs ended) is in the file after a SIGKILL at any moment
// afterwards; the file is never torn, and what it holds is the changes in their order, up to some point.
void JobStoreKillTest::acknowledgedChangeSurvivesAKill()
{
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString jobsPath = root.filePath(u"support/Quorvel音乐/fanqie-upload-jobs.json"_s);
    const QList<FanqieUploadJob> original = storedJobs();
    TestFiles::write(jobsPath, QJsonDocument(FanqieUploadJob::listToJson(original)).toJson(QJsonDocument::Compact));

    qsizetype acknowledged = -1; // the highest change any worker acknowledged
    const auto checkFile = [&] {
        const QList<FanqieUploadJob> onDisk = ReleaseReceiptStore::decodeJobs(TestFiles::read(jobsPath));
        QCOMPARE(onDisk.size(), original.size());
        qsizetype done = 0; // the changes the file holds are a prefix of the sequence
        while (done < changeCount && onDisk.at(done).detail == changed(done))
            ++done;
        QVERIFY2(done > acknowledged, qPrintable(u"change %1 was acknowledged but is lost"_s.arg(acknowledged)));
        for (qsizetype n = done; n < onDisk.size(); ++n)
            QCOMPARE(onDisk.at(n), original.at(n));
    };

    QRandomGenerator random(QRandomGenerator::global()->generate());
    const QStringList arguments {root.path(), QString::number(changeCount)};
    for (int round = 0; round < rounds && acknowledged < changeCount - 1; ++round) {
        QProcess worker;
        worker.start(QStringLiteral(JOB_STORE_WORKER), arguments);
        QVERIFY(worker.waitForStarted());
        // A few acknowledgements, then a kill a moment later: inside the next write, or between writes.
        const int wanted = int(random.bounded(3));
        int seen = 0;
        QByteArray output;
        while (seen < wanted && worker.state() == QProcess::Running && worker.waitForReadyRead(60'000)) {
            output += worker.readAllStandardOutput();
            for (; output.contains('\n'); output = output.mid(output.indexOf('\n') + 1)) {
                const QByteArray line = output.left(output.indexOf('\n'));
                if (line.startsWith("acked ")) {
                    acknowledged = std::max(acknowledged, qsizetype(line.mid(6).toLongLong()));
                    ++seen;
                }
            }
        }
        ::usleep(random.bounded(30'000u));
        // processId() is 0 once the worker was reaped, and kill(0) would hit this test itself.
        if (worker.state() == QProcess::Running && worker.processId() > 0)
            ::kill(pid_t(worker.processId()), SIGKILL);
        worker.waitForFinished();
        QVERIFY2(worker.exitStatus() == QProcess::CrashExit || worker.exitCode() == 0,
            worker.readAllStandardError().constData());
        checkFile();
        if (QTest::currentTestFailed())
            return;
    }

    QProcess finisher;
    finisher.start(QStringLiteral(JOB_STORE_WORKER), arguments);
    QVERIFY(finisher.waitForFinished(-1)); // each change writes the whole file: slow on a busy disk
    QCOMPARE(finisher.exitStatus(), QProcess::NormalExit);
    QVERIFY2(finisher.exitCode() == 0, finisher.readAllStandardError().constData());
    acknowledged = changeCount - 1;
    checkFile();
}

QTEST_GUILESS_MAIN(JobStoreKillTest)
#include "job_store_kill_test.moc"
