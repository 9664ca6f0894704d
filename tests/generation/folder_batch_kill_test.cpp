#include "generation/records_file.h"
#include "model/app_model.h"
#include "platform/file_io.h"

#include <QDir>
#include <QDirIterator>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "fake_media.h"
#include "fake_quorvel_service.h"
#include "record_printing.h"
#include "records_time_away.h"
#include "test_files.h"
#include "test_processes.h"

#include <csignal>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

//! Every hidden file below `folder`: what a save leaves of its temporaries.
QStringList hiddenFiles(const QString& folder)
{
    QStringList found;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (it.fileName().startsWith(u'.'))
            found.append(path);
    }
    return found;
}

//! Every task is done at once with two versions: an M4A that is converted, and an MP3.
void finishTasksAtOnce(FakeQuorvelService& service, FakeMediaHost& media)
{
    FakeQuorvelService::StatusStep done;
    done.status = u"completed"_s;
    const QList<QPair<QString, FixtureAudio::Format>> versions {
        {u"v1.m4a"_s, FixtureAudio::Format::M4a}, {u"v2.mp3"_s, FixtureAudio::Format::Mp3}};
    for (const auto& [name, format] : versions) {
        const QString audio = media.addTone(name, format, 10.5, "application/octet-stream").toString();
        done.audioUrls.append(audio);
        done.audioCovers.insert(audio, media.addCover(name + u".jpg"_s, Qt::darkCyan).toString());
    }
    service.newTaskState = done;
}

//! The next start of the program runs until every file's song is saved; `ids` gets the records' request ids,
//! oldest first, each checked to be saved with the task the service made for it.
void nextStartSavesEverySong(
    const QString& root, const QStringList& arguments, const FakeQuorvelService& service, QStringList& ids)
{
    QProcess finisher;
    TestProcesses::endWithTest(finisher);
    finisher.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    finisher.start(QStringLiteral(FOLDER_BATCH_DRIVER), arguments + QStringList {u"finish"_s});
    QTRY_VERIFY_WITH_TIMEOUT(finisher.state() == QProcess::NotRunning, 120'000);
    QCOMPARE(finisher.exitStatus(), QProcess::NormalExit);
    QCOMPARE(finisher.exitCode(), 0);

    const RecordList records = RecordsFile::decode(TestFiles::read(root + u"/support/Quorvel音乐/生成记录.json"_s));
    QCOMPARE(records.size(), 2);
    for (const GenerationRecord& r : records) {
        QCOMPARE(r.status, u"生成成功"_s);
        QVERIFY(r.apiJobId);
        QCOMPARE(*r.apiJobId, service.taskOf(r.id));
        QCOMPARE(r.audioFiles.size(), 2);
        for (const QString& file : r.audioFiles)
            QVERIFY2(QFileInfo(file).size() > 1024, qPrintable(file));
        ids.prepend(r.id); // the newest record comes first
    }
}

} // namespace

class FolderBatchKillTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void killedRunSavesEverySongWithOneCharge_data();
    void killedRunSavesEverySongWithOneCharge();
    void killedWhileReadingLyricsGeneratesEverySongOnce();
};

void FolderBatchKillTest::killedRunSavesEverySongWithOneCharge_data()
{
    QTest::addColumn<qint64>("awaySeconds"); // how much longer than the songs' limit the program stayed closed
    QTest::newRow("started again at once") << qint64(0);
    QTest::newRow("started again past the songs' limit") << qint64(320);
}

// A batch killed while the service holds the answer of a submission it has already charged, and while a version
// is being downloaded: the next start, also one past the songs' time limit, saves every song, charging each once,
// and leaves no temporary behind.
void FolderBatchKillTest::killedRunSavesEverySongWithOneCharge()
{
    QFETCH(qint64, awaySeconds);
    QTemporaryDir root;
    QVERIFY(root.isValid());
    FakeQuorvelService service;
    FakeMediaHost media;
    QVERIFY(service.listen());
    QVERIFY(media.listen());
    service.balance = 100;
    finishTasksAtOnce(service, media);
    TestFiles::write(root.filePath(u"lyrics/一.txt"_s), "第一首的词");
    TestFiles::write(root.filePath(u"lyrics/二.txt"_s), "第二首的词");
    const QStringList arguments {root.path(), service.origin().toString(), service.issueToken()};

    // The first song's first version waits mid-download; the second song is charged and its answer never comes.
    media.http().hold("GET", u"/media/v1.m4a"_s);
    FakeResponse never = FakeResponse::json(QJsonObject {{u"detail"_s, u"迟到"_s}}, 500);
    never.delay = 1h;
    service.answersAfterChargeOf.insert(u"二"_s, never);

    QProcess batch;
    TestProcesses::endWithTest(batch);
    batch.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    batch.start(QStringLiteral(FOLDER_BATCH_DRIVER), arguments + QStringList {u"batch"_s});
    QVERIFY2(batch.waitForStarted(), qPrintable(batch.errorString()));
    // The fakes answer from this event loop while the driver runs.
    QTRY_VERIFY_WITH_TIMEOUT(media.http().heldRequests() == 1 && service.chargedRequests().size() == 2, 60'000);
    QCOMPARE(batch.state(), QProcess::Running);
    ::kill(pid_t(batch.processId()), SIGKILL);
    QVERIFY(batch.waitForFinished(10'000));

    // The kill left the download's partial file; a conversion and a cover rendering killed in the same folder
    // leave these.
    const QString firstVersion = root.filePath(u"out/一/版本1"_s);
    QCOMPARE(QDir(firstVersion).entryList({u".qv-download-*.part"_s}, QDir::Files | QDir::Hidden).size(), 1);
    for (const QString& name : {FileIO::temporaryName(u".m4a"_s), FileIO::temporaryName(u".wav"_s),
             FileIO::temporaryName(u".mp3"_s), u".qv-source-cover-"_s + FileIO::newUuid() + u".image"_s})
        TestFiles::write(firstVersion + u'/' + name, "half");
    media.http().stopHolding("GET", u"/media/v1.m4a"_s);
    const QString recordsPath = root.filePath(u"support/Quorvel音乐/生成记录.json"_s);
    const RecordList killed = RecordsFile::decode(TestFiles::read(recordsPath));
    QCOMPARE(killed.size(), 2);
    QVERIFY(!killed.first().apiJobId); // the second song: charged, its task id never arrived
    if (awaySeconds > 0)
        setRecordsBack(recordsPath, 300 + awaySeconds);

    QStringList ids;
    nextStartSavesEverySong(root.path(), arguments, service, ids);
    if (QTest::currentTestFailed())
        return;
    // One charge per song; the charged one whose answer was lost went out again under its own request id.
    QCOMPARE(service.chargedRequests(), ids);
    QCOMPARE(service.submissionsOf(ids.at(1)), 2);
    QCOMPARE(hiddenFiles(root.filePath(u"out"_s)), QStringList());
}

// A batch killed while it reads a lyrics file (a pipe that nothing writes holds the read), once what it saved before
// is on disk: every record it left is one the next start takes up, and that start generates each file's song with
// one charge.
void FolderBatchKillTest::killedWhileReadingLyricsGeneratesEverySongOnce()
{
    QTemporaryDir root;
    QVERIFY(root.isValid());
    FakeQuorvelService service;
    FakeMediaHost media;
    QVERIFY(service.listen());
    QVERIFY(media.listen());
    service.balance = 100;
    finishTasksAtOnce(service, media);
    TestFiles::write(root.filePath(u"lyrics/一.txt"_s), "第一首的词");
    const QString second = root.filePath(u"lyrics/二.txt"_s);
    QVERIFY(::mkfifo(QFile::encodeName(second).constData(), 0600) == 0);
    const QStringList arguments {root.path(), service.origin().toString(), service.issueToken()};

    QProcess batch;
    TestProcesses::endWithTest(batch);
    batch.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QString said;
    connect(&batch, &QProcess::readyReadStandardOutput, this,
        [&] { said += QString::fromUtf8(batch.readAllStandardOutput()); });
    batch.start(QStringLiteral(FOLDER_BATCH_DRIVER), arguments + QStringList {u"batch"_s});
    QVERIFY2(batch.waitForStarted(), qPrintable(batch.errorString()));
    QTRY_VERIFY_WITH_TIMEOUT(said.contains(u"taken 二"_s), 60'000);
    // The pipe opens for a writer once the driver's read has it open; our end stays open, so the read waits.
    int writeEnd = -1;
    QTRY_VERIFY_WITH_TIMEOUT(
        (writeEnd = ::open(QFile::encodeName(second).constData(), O_WRONLY | O_NONBLOCK)) >= 0, 60'000);
    QCOMPARE(batch.state(), QProcess::Running);
    ::kill(pid_t(batch.processId()), SIGKILL);
    QVERIFY(batch.waitForFinished(10'000));
    ::close(writeEnd);
    QCOMPARE(service.chargedRequests().size(), 1);

    // Whatever the kill left on disk, a sync after the next start picks it up.
    const RecordList killed
        = RecordsFile::decode(TestFiles::read(root.filePath(u"support/Quorvel音乐/生成记录.json"_s)));
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (const GenerationRecord& r : killed) {
        const QByteArray printed = QJsonDocument(r.toJson()).toJson(QJsonDocument::Compact);
        QVERIFY2(r.status == u"生成成功"_s || AppModel::needsSync(r, now), printed.constData());
    }

    // The lyrics file is a plain one again for the next start.
    QVERIFY(QFile::remove(second));
    TestFiles::write(second, "第二首的词");
    QStringList ids;
    nextStartSavesEverySong(root.path(), arguments, service, ids);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(service.chargedRequests(), ids);
}

QTEST_GUILESS_MAIN(FolderBatchKillTest)
#include "folder_batch_kill_test.moc"
