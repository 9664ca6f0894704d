#include "model/app_model.h"
#include "platform/file_names.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTest>

#include <fcntl.h>
#include <unistd.h>

#include "async_wait.h"
#include "fake_media.h"
#include "fake_quorvel_service.h"
#include "record_printing.h"
#include "test_environment.h"
#include "test_files.h"

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

// Fixture with a logged-in model, a fake service for tasks and a fake host for the media files.
// Everything is rebuilt for each test row, so counters start at zero.
class RecordPollingTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void picking_data();
    void picking();
    void passTakesFirstHundredFiveAtOnce();
    void oneLoopEndsAfterLogout();
    void loginWithinPauseKeepsOneLoop();

    void retryGivenUpRecordWithoutLinks_data();
    void retryGivenUpRecordWithoutLinks();
    void retryAsksAboutTheTaskFirst_data();
    void retryAsksAboutTheTaskFirst();
    void unansweredPassStopsThePolling();
    void retryKeepsTaskWithTwoLinks();
    void retryStoppedAndOtherRecords();

    void playbackToggles();
    void playbackStops_data();
    void playbackStops();
    void playbackAlerts_data();
    void playbackAlerts();
    void openRecordFolder();
    void displayPath();

private:
    // A workflow record with lyrics but no task id: a synchronisation would submit it. Tests that
    // need a running task add apiJobId themselves.
    GenerationRecord record(const QString& id, const QString& status = u"生成中"_s) const
    {
        GenerationRecord r {id, u"晚风"_s, status, QDateTime::currentDateTimeUtc()};
        r.workflow = true;
        r.lyrics = u"词"_s;
        return r;
    }
    //! `count` records "R<i>" under way as task "t<i>", which the fake knows, as the record list.
    void tasksUnderWay(int count)
    {
        QList<GenerationRecord> records;
        for (int i = 0; i < count; ++i) {
            GenerationRecord r = record(u"R%1"_s.arg(i));
            r.apiJobId = u"t%1"_s.arg(i);
            // Started now, so the record has its full 60 s and no pass skips it for lack of time.
            r.processingStartedAt = QDateTime::currentDateTimeUtc();
            // The fake must know the task too, or it would answer the status request as for an
            // unknown one.
            m_service->generations.insert(*r.apiJobId, FakeQuorvelService::Generation {*r.apiJobId});
            records.append(r);
        }
        // Replaces the whole list, so the records stand in the order R0, R1, R2 and so on.
        m_model->generationRecords = records;
    }
    // Counts by the prefix with its trailing slash, which leaves out submissions, since those go
    // to "/v1/generations" itself.
    int statusRequests() const
    {
        int n = 0;
        for (const FakeRequest& r : m_service->http().requests())
            n += r.path.startsWith(u"/v1/generations/"_s) ? 1 : 0;
        return n;
    }

    std::unique_ptr<TestEnvironment> m_world;
    std::unique_ptr<FakeQuorvelService> m_service;
    std::unique_ptr<FakeMediaHost> m_media;
    std::unique_ptr<AppModel> m_model;
};

void RecordPollingTest::init()
{
    m_world = std::make_unique<TestEnvironment>();
    m_service = std::make_unique<FakeQuorvelService>();
    m_media = std::make_unique<FakeMediaHost>();
    QVERIFY(m_service->listen());
    QVERIFY(m_media->listen());
    m_service->balance = 1000;
    m_world->env.serviceOrigin = m_service->origin();
    m_world->allowRealDownloads();
    // Finished songs are really saved in some tests, so the folder is moved into the test's own
    // directory.
    m_world->defaults().setString(u"outputFolder"_s, m_world->path(u"out"_s));
    // Long enough that the limit plays no part except where a test sets an old start time.
    m_world->env.timing.generationLimit = 60s;
    // Short enough to see several passes, yet long enough for a logout and a login to fit into one
    // pause.
    m_world->env.timing.recordPollInterval = 300ms;
    m_model = std::make_unique<AppModel>(m_world->env);
    QTRY_VERIFY(!m_model->checkingSession());
    m_model->apiKey = m_service->issueToken();
    m_model->isAuthenticated = true;
}

void RecordPollingTest::cleanup()
{
    // The model is still null if init() stopped at a failed check before building it.
    if (m_model) {
        // A polling loop ends before the model goes, so no request is left in flight.
        m_model->isAuthenticated = false;
        // The loop notices the logout when its pause or its current pass ends, so this may take a
        // while, and the limit is generous.
        QTRY_VERIFY_WITH_TIMEOUT(!m_model->recordPollingStarted(), 20'000);
    }
    // The model goes before the servers and the environment it uses.
    m_model.reset();
    m_media.reset();
    m_service.reset();
    m_world.reset();
}

// Each record starts from one that would be picked or from an earlier variant and changes little,
// so a row shows what that change decides.
void RecordPollingTest::picking_data()
{
    QTest::addColumn<GenerationRecord>("record");
    QTest::addColumn<bool>("picked");
    // One moment for all rows. The test itself uses a later one, but ages of two hours and two
    // days are too far apart for the delay to matter.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    auto make = [now](const QString& status, qint64 ageSeconds) {
        GenerationRecord r {u"R"_s, u"t"_s, status, now.addSecs(-ageSeconds)};
        r.workflow = true;
        r.apiJobId = u"t1"_s;
        return r;
    };
    GenerationRecord noWorkflow = make(u"生成中"_s, 0);
    // Absent, not false: records without this field are not synchronised at all.
    noWorkflow.workflow.reset();
    GenerationRecord waitingSync = make(u"等待同步"_s, 0);
    // No task to ask about, but the lyrics allow a submission, so it is still picked. With empty
    // lyrics, as in the next variant, there is nothing to ask and nothing to send.
    waitingSync.apiJobId.reset();
    waitingSync.lyrics = u"词"_s;
    GenerationRecord emptyLyrics = waitingSync;
    emptyLyrics.lyrics = QString();
    GenerationRecord finished = make(u"生成成功"_s, 2 * 3600);
    finished.remoteAudioURLs = QStringList {u"https://s/a"_s, u"https://s/b"_s};
    // As many files as links, so the audio is complete and the missing cover map is the one thing
    // left to fetch.
    finished.audioFiles = QStringList {u"/a"_s, u"/b"_s};
    GenerationRecord oldFinished = finished;
    oldFinished.startedAt = now.addDays(-2);
    GenerationRecord withCovers = finished;
    // An empty map is different from none: it says that the covers have been dealt with, so
    // nothing is left to do.
    withCovers.remoteCoverURLs = QMap<QString, QString>();
    GenerationRecord missingFile = oldFinished;
    missingFile.remoteCoverURLs = QMap<QString, QString>();
    // Two links but one file. The missing song is still wanted after two days, although missing
    // covers no longer are at that age.
    missingFile.audioFiles = QStringList {u"/a"_s};
    GenerationRecord cleared = make(u"生成中"_s, 0);
    cleared.localAssetsCleared = true;

    QTest::newRow("workflow absent") << noWorkflow << false;
    QTest::newRow("waiting for sync with lyrics") << waitingSync << true;
    QTest::newRow("no task id, empty lyrics") << emptyLyrics << false;
    QTest::newRow("given up") << make(u"失败已跳过"_s, 0) << false;
    QTest::newRow("stopped") << make(u"已停止"_s, 0) << false;
    QTest::newRow("local files cleared") << cleared << false;
    QTest::newRow("finished 2 h ago, no cover map") << finished << true;
    QTest::newRow("finished 2 days ago, no cover map") << oldFinished << false;
    QTest::newRow("finished with a cover map") << withCovers << false;
    QTest::newRow("finished, 2 links, 1 file, old") << missingFile << true;
}

void RecordPollingTest::picking()
{
    QFETCH(GenerationRecord, record);
    QFETCH(bool, picked);
    // The time is passed in and the function is static, so the rule is tested on its own, without
    // a pass or a request.
    QCOMPARE(AppModel::needsSync(record, QDateTime::currentDateTimeUtc()), picked);
}

void RecordPollingTest::passTakesFirstHundredFiveAtOnce()
{
    // More than one pass takes: of R0 to R149, the tasks t0 to t99 should be asked about and the
    // last fifty left alone.
    tasksUnderWay(150);
    // The delay keeps requests open long enough to overlap; with instant answers the peak could
    // stay below five.
    m_service->setDelay("GET", u"/v1/generations/"_s, 50ms);

    awaitTask(m_model->refreshRecords());
    QStringList asked;
    for (const FakeRequest& r : m_service->http().requests())
        asked.append(r.path.mid(QStringLiteral("/v1/generations/").size()));
    QStringList expected;
    for (int i = 0; i < 100; ++i)
        expected.append(u"t%1"_s.arg(i));
    // Five connections are open at once, so the server may see them in any order.
    asked.sort();
    // Sorted as text, so "t10" stands before "t2". That does no harm, because both lists are
    // sorted the same way.
    expected.sort();
    QCOMPARE(asked, expected);
    // The peak must be exactly five: more would break the limit, fewer would mean that the pass
    // does not use it.
    QCOMPARE(m_service->http().peakOpenRequests(), 5);
}

void RecordPollingTest::oneLoopEndsAfterLogout()
{
    m_model->startRecordPolling();
    // A second start while a loop is running must be harmless.
    m_model->startRecordPolling();
    QVERIFY(m_model->recordPollingStarted());
    // Logging out does not stop the loop at once. It stays marked as started until it wakes from
    // its pause and sees that nobody is logged in.
    m_model->isAuthenticated = false;
    QVERIFY(m_model->recordPollingStarted()); // the pause runs out first
    QTRY_VERIFY(!m_model->recordPollingStarted());
    // Starting while logged out must have no effect, and the ended loop must not block a new start
    // after the next login.
    m_model->startRecordPolling();
    QVERIFY(!m_model->recordPollingStarted());
    m_model->isAuthenticated = true;
    m_model->startRecordPolling();
    QVERIFY(m_model->recordPollingStarted());
}

// Logout and login within one pause: the old loop goes on and no second one starts.
void RecordPollingTest::loginWithinPauseKeepsOneLoop()
{
    GenerationRecord r = record(u"R1"_s);
    // One record with one running task gives one status request per pass, so statusRequests()
    // counts passes.
    r.apiJobId = u"t1"_s;
    r.processingStartedAt = QDateTime::currentDateTimeUtc();
    m_service->generations.insert(u"t1"_s, FakeQuorvelService::Generation {u"t1"_s});
    m_model->insertRecord(r);
    m_model->startRecordPolling();
    // With the first request sent, the loop is near its pause of 300 ms, and the logout and login
    // below fall before the next pass.
    QTRY_COMPARE(statusRequests(), 1);
    m_model->isAuthenticated = false;
    m_model->isAuthenticated = true;
    m_model->startRecordPolling();
    QVERIFY(m_model->recordPollingStarted());
    // The next request shows that the old loop survived the short logout.
    QTRY_COMPARE(statusRequests(), 2);
    QVERIFY(m_model->recordPollingStarted());
}

void RecordPollingTest::retryGivenUpRecordWithoutLinks_data()
{
    QTest::addColumn<QString>("answer"); // what the service answers the request id the record had
    QTest::addColumn<QString>("status");
    // What happens to the first question: it is answered with a task, it is charged but the answer
    // gets lost, or it is refused for want of credit.
    QTest::newRow("a task: kept") << u"task"_s << u"生成中"_s;
    QTest::newRow("lost again: the same id waits") << u"504"_s << u"网络中断，恢复后继续同步"_s;
    QTest::newRow("refused: a new request id") << u"402"_s << u"保存待重试"_s;
}

// A song given up without a task id may still have one at the service under its request id (its answer was
// lost): the retry asks under that id first, and only a refusal of it leads to a new, paid request id.
void RecordPollingTest::retryGivenUpRecordWithoutLinks()
{
    QFETCH(QString, answer);
    QFETCH(QString, status);
    GenerationRecord r = record(u"R1"_s, u"失败已跳过"_s);
    // The retry count is part of the request id: with 2 the record last used "R1-retry-2", and
    // that is the id the retry must ask about first.
    r.generationRetries = 2;
    r.saveFailures = 1;
    r.transportFailures = 3;
    r.error = u"处理超过5分钟，已跳过；保留平台任务号供手动查询"_s;
    r.finishedAt = QDateTime::currentDateTimeUtc();
    // Far past the 60 s limit, so the retry has to start the clock anew or the record would be
    // given up again at once.
    r.processingStartedAt = QDateTime::currentDateTimeUtc().addDays(-1);
    m_model->insertRecord(r);
    // Queued to follow the charge: the service has the task and the money, while the model learns
    // of neither.
    if (answer == u"504"_s)
        m_service->answersAfterCharge.append(FakeQuorvelService::gatewayAnswer());
    if (answer == u"402"_s)
        m_service->balance = 0;
    const QString asked = u"R1-retry-2"_s;

    m_model->retryRecord(r);
    m_model->retryRecord(r); // a second click while the first is asking does nothing
    // An empty set of running syncs could also mean that nothing has begun yet, so the status must
    // have changed as well.
    QTRY_VERIFY(m_model->activeRecordSyncs().isEmpty() && m_model->findRecord(u"R1"_s)->status != u"失败已跳过"_s);
    const GenerationRecord after = m_model->findRecord(u"R1"_s).value();
    QCOMPARE(after.status, status);
    QCOMPARE(after.saveFailures, std::optional<qint64>(0));
    // In the refused row the balance is still 0, so the new request id is refused too, and that
    // leaves one failure on the freshly cleared counter.
    QCOMPARE(after.transportFailures, std::optional<qint64>(answer == u"402"_s ? 1 : 0));
    QVERIFY(!after.finishedAt);
    QVERIFY(after.processingStartedAt->secsTo(QDateTime::currentDateTimeUtc()) < 5);
    // One submission under the old id, although retryRecord() was called twice.
    QCOMPARE(m_service->submissionsOf(asked), 1);
    if (answer == u"402"_s) {
        // The new id is the record's id, "-manual-" and a UUID in capitals, so it cannot match one
        // the service has already seen.
        const QRegularExpression manual(u"^R1-manual-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"_s);
        QVERIFY(manual.match(after.manualRecoveryID.value_or(QString())).hasMatch());
        // The count starts again with the new id, as it belonged to the ids before it.
        QCOMPARE(after.generationRetries, std::optional<qint64>(0));
        QCOMPARE(m_service->submissionsOf(*after.manualRecoveryID), 1);
        QCOMPARE(m_service->charges(), 0);
        // What follows is about the rows in which the old request id stays in use.
        return;
    }
    QVERIFY(!after.manualRecoveryID);
    // The count must stay at 2, as a change would alter the request id and the paid task could not
    // be found again.
    QCOMPARE(after.generationRetries, std::optional<qint64>(2));
    QCOMPARE(m_service->chargedRequests(), QStringList {asked});
    if (answer == u"504"_s) {
        QVERIFY(!after.apiJobId);
        QCOMPARE(after.error,
            std::optional(u"提交的回答未收到（Gateway Timeout）；尚无任务号，将按同一请求号再次询问平台"_s));
        // Asks again under the same id and is given the task that was already paid for; the charge
        // count below stays at 1.
        awaitTask(m_model->syncRecord(u"R1"_s)); // the next pass
    }
    QCOMPARE(m_model->findRecord(u"R1"_s)->apiJobId, std::optional(m_service->taskOf(asked)));
    QCOMPARE(m_service->charges(), 1);
}

void RecordPollingTest::retryAsksAboutTheTaskFirst_data()
{
    QTest::addColumn<QString>("task"); // the task's state at the service; "unknown": never heard of; "unreachable"
    QTest::addColumn<QString>("status");
    QTest::addColumn<bool>("resubmitted");
    // A new payment is expected just where the service says that the task failed, needs review or
    // is unknown. No answer at all is no reason to pay again.
    QTest::newRow("completed") << u"completed"_s << u"生成成功"_s << false;
    QTest::newRow("still working") << u"processing"_s << u"生成中"_s << false;
    QTest::newRow("failed") << u"failed"_s << u"生成中"_s << true;
    QTest::newRow("needs review") << u"needs_review"_s << u"生成中"_s << true;
    QTest::newRow("unknown") << u"unknown"_s << u"生成中"_s << true;
    QTest::newRow("service unreachable") << u"unreachable"_s << u"网络中断，恢复后继续同步"_s << false;
}

// A song given up (as an outage used to do) while its task lived on: the retry saves what the service made
// and pays again only for a task that failed or is unknown there.
void RecordPollingTest::retryAsksAboutTheTaskFirst()
{
    QFETCH(QString, task);
    QFETCH(QString, status);
    QFETCH(bool, resubmitted);
    GenerationRecord r = record(u"R1"_s, u"失败已跳过"_s);
    r.apiJobId = u"t1"_s;
    // Left over from the outage that ended the song; the retry has to clear it along with the old
    // finish date.
    r.transportFailures = 3;
    r.error = u"Connection refused"_s;
    r.finishedAt = QDateTime::currentDateTimeUtc().addDays(-1);
    r.processingStartedAt = QDateTime::currentDateTimeUtc().addDays(-1);
    m_model->insertRecord(r);
    // For "unknown" the fake gets no entry and so does not know the task; for "unreachable" an
    // entry would not be seen by anyone.
    if (task != u"unknown"_s && task != u"unreachable"_s) {
        m_service->generations.insert(u"t1"_s, FakeQuorvelService::Generation {u"t1"_s, u"R1"_s});
        FakeQuorvelService::StatusStep step;
        step.status = task;
        // Replaces the whole step, because a completed task also needs links, here to files on the
        // fake media host that can really be downloaded.
        if (task == u"completed"_s)
            step = FakeQuorvelService::completedOn(*m_media);
        m_service->scriptStatus(u"t1"_s, {step});
    }
    if (task == u"unreachable"_s)
        m_service->http().close();

    m_model->retryRecord(r);
    m_model->retryRecord(r); // a second click while the first is asking does nothing
    // The status is waited for first: before the retry has begun, the set of running syncs is
    // empty as well.
    QTRY_VERIFY(m_model->findRecord(u"R1"_s)->status != u"失败已跳过"_s);
    QTRY_VERIFY(m_model->activeRecordSyncs().isEmpty());
    const GenerationRecord after = m_model->findRecord(u"R1"_s).value();
    QCOMPARE(after.status, status);
    QCOMPARE(after.transportFailures, std::optional<qint64>(0));
    // The old finish date must be gone in all rows; a song that succeeds in this retry gets a new
    // one.
    QCOMPARE(after.finishedAt.has_value(), status == u"生成成功"_s);
    QCOMPARE(m_service->charges(), resubmitted ? 1 : 0);
    if (resubmitted) {
        QVERIFY(after.manualRecoveryID);
        // The single charge belongs to the new manual id, so a second click has not paid twice.
        QCOMPARE(m_service->chargedRequests(), QStringList {*after.manualRecoveryID});
        QCOMPARE(after.apiJobId, std::optional(m_service->taskOf(*after.manualRecoveryID)));
    } else {
        // The task id is kept even when the service cannot be reached, so a later pass can still
        // fetch the song.
        QCOMPARE(after.apiJobId, std::optional(u"t1"_s));
        QVERIFY(!after.manualRecoveryID);
    }
    if (task == u"completed"_s)
        QCOMPARE(after.audioFiles.size(), 2);
    // A task still at work is asked about twice in the course of the retry; for the other states
    // one answer settles it. The closed service is left out, as no request reaches it.
    if (task != u"unreachable"_s)
        QCOMPARE(m_service->http().requestsTo(u"/v1/generations/t1"_s).size(), task == u"processing"_s ? 2 : 1);
}

// During an outage a polling pass stops at the first request that got no answer instead of waiting for
// each record's own; the records it did not reach keep their state.
void RecordPollingTest::unansweredPassStopsThePolling()
{
    // Far more records than the five that a pass has open at once, so some must remain unreached.
    tasksUnderWay(20);
    m_service->http().close();
    awaitTask(m_model->refreshRecords());
    qsizetype waiting = 0;
    for (const GenerationRecord& r : m_model->generationRecords())
        waiting += r.status == u"网络中断，恢复后继续同步"_s ? 1 : 0;
    // Up to five requests may be on their way when the first one fails, so the exact number
    // depends on timing.
    QVERIFY(waiting >= 1 && waiting <= 5);
    // The last record is well outside the first five and shows that the pass really stopped.
    QCOMPARE(m_model->findRecord(u"R19"_s)->status, u"生成中"_s);
    for (const GenerationRecord& r : m_model->generationRecords())
        QVERIFY(!r.transportFailures);

    // The model keeps the origin it was given in init(), so the fake has to come back at the same
    // address.
    QVERIFY(m_service->http().listen());
    awaitTask(m_model->refreshRecords());
    // The pass after the outage asks about all twenty, both those marked as waiting and those
    // never reached.
    QCOMPARE(statusRequests(), 20);
}

// With two links already known the task has nothing more to tell, so the retry goes straight back
// to saving the files and makes no new submission.
void RecordPollingTest::retryKeepsTaskWithTwoLinks()
{
    GenerationRecord r = record(u"R1"_s, u"失败已跳过"_s);
    r.apiJobId = u"t1"_s;
    r.remoteAudioURLs = QStringList {u"https://s/a"_s, u"https://s/b"_s};
    r.generationRetries = 1;
    r.saveFailures = 3;
    r.finishedAt = QDateTime::currentDateTimeUtc();
    r.processingStartedAt = QDateTime::currentDateTimeUtc().addSecs(-100);
    m_model->insertRecord(r);
    m_model->cleanupBusy = true; // keeps the started synchronisation from changing anything
    m_model->retryRecord(r);

    // A copy of the record with just the fields that may change. Comparing whole records shows
    // that the task id, links, retry count and start time are kept.
    GenerationRecord expected = r;
    expected.status = u"等待自动重试"_s;
    expected.saveFailures = 0;
    // The field was absent before, so the retry writes a 0 and does not merely lower an existing
    // number.
    expected.transportFailures = 0;
    expected.finishedAt.reset();
    QCOMPARE(m_model->findRecord(u"R1"_s).value(), expected);
}

void RecordPollingTest::retryStoppedAndOtherRecords()
{
    GenerationRecord stopped = record(u"S"_s, u"已停止"_s);
    stopped.finishedAt = QDateTime::currentDateTimeUtc();
    GenerationRecord imported = record(u"I"_s, u"失败已跳过"_s);
    // Without a workflow the record is not synchronised, so a retry must leave it exactly as it
    // is, given-up status included.
    imported.workflow.reset();
    m_model->generationRecords = QList<GenerationRecord> {stopped, imported};
    m_model->cleanupBusy = true; // keeps the started synchronisations from changing anything

    m_model->retryRecord(stopped);
    // A stopped record goes back to waiting and loses its finish date. Unlike a given-up one it
    // gets no zeroed counters; they stay absent.
    GenerationRecord expected = stopped;
    expected.status = u"等待同步"_s;
    expected.finishedAt.reset();
    QCOMPARE(m_model->findRecord(u"S"_s).value(), expected);

    m_model->retryRecord(imported);
    QCOMPARE(m_model->findRecord(u"I"_s).value(), imported);
}

void RecordPollingTest::playbackToggles()
{
    const QString first = m_world->path(u"a.mp3"_s);
    // The space in the name checks that the path is turned into a proper file URL.
    const QString second = m_world->path(u"b c.mp3"_s);
    TestFiles::write(first, "x");
    TestFiles::write(second, "y");
    RecordingDesktopServices& desktop = *m_world->desktop;

    m_model->togglePlayback(first);
    QCOMPARE(m_model->playingPath(), std::optional(first));
    // Kept separately, because lastPlayer moves on when the next player is made and the check
    // after the stop must look at this one.
    RecordingAudioPlayer* firstPlayer = desktop.lastPlayer;
    QVERIFY(firstPlayer->playing);
    m_model->togglePlayback(first);
    QVERIFY(!m_model->playingPath());
    QVERIFY(!firstPlayer->playing);

    m_model->togglePlayback(first);
    // A different path switches over directly, without a press to stop the first.
    m_model->togglePlayback(second);
    QCOMPARE(m_model->playingPath(), std::optional(second));
    QVERIFY(desktop.lastPlayer->playing);
    // Three starts give three players; the press that stopped playback made none.
    QCOMPARE(desktop.playerURLs,
        (QList<QUrl> {QUrl::fromLocalFile(first), QUrl::fromLocalFile(first), QUrl::fromLocalFile(second)}));

    // A web address is handed to the player as it is and is not looked for on disk.
    m_model->togglePlayback(u"https://s/a.mp3"_s);
    QCOMPARE(desktop.playerURLs.last(), QUrl(u"https://s/a.mp3"_s));
    QVERIFY(desktop.alerts.isEmpty());

    // A name from a Latin-1 archive, not UTF-8: the player gets the file's own bytes.
    const QByteArray latin = QFile::encodeName(m_world->path(u"lat"_s)) + "\xe9.mp3";
    // Created through the system call, so the byte E9 gets into the name unchanged. O_EXCL makes a
    // leftover file a failure instead of reusing it.
    const int fd = ::open(latin.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    const auto removed = qScopeGuard([&latin] { ::unlink(latin.constData()); }); // QTemporaryDir cannot
    QVERIFY(fd >= 0 && ::close(fd) == 0);
    m_model->togglePlayback(FileNames::fromNative(latin));
    // Each byte outside the plain set is escaped and slashes are kept, so the address ends in
    // "lat%E9.mp3". A detour through UTF-8 would give other bytes and name a file that does not
    // exist.
    QCOMPARE(desktop.playerURLs.last().toEncoded(), "file://" + latin.toPercentEncoding("/"));
    QVERIFY(desktop.alerts.isEmpty());
}

void RecordPollingTest::playbackStops_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("alert"); // empty: none

    // The rows differ in when playback ends: before a player exists, while it is being started, or
    // after it has been playing. The last two share the path through stopBySelf().
    QTest::newRow("no audio output") << u"refused"_s << u"没有可用的音频输出设备"_s;
    QTest::newRow("fails when started") << u"fails in play"_s << u"无法解码这段音频"_s;
    QTest::newRow("fails while playing") << u"fails later"_s << u"无法读取这段音频"_s;
    QTest::newRow("reaches its end") << u"ends"_s << QString();
}

// However playback stops, the button goes back to "播放" (no playing path), the program goes on and a
// failure is said in words.
void RecordPollingTest::playbackStops()
{
    QFETCH(QString, how);
    QFETCH(QString, alert);
    const QString file = m_world->path(u"a.mp3"_s);
    TestFiles::write(file, "x");
    RecordingDesktopServices& desktop = *m_world->desktop;
    if (how == u"refused"_s)
        desktop.playerRefusal = alert;
    if (how == u"fails in play"_s)
        desktop.nextPlayerFailure = alert;

    m_model->togglePlayback(file);
    // These two first play normally, so the playing path must be set before the player stops on
    // its own. An empty text means that it reached the end.
    if (how == u"fails later"_s || how == u"ends"_s) {
        QCOMPARE(m_model->playingPath(), std::optional(file));
        desktop.lastPlayer->stopBySelf(alert);
    }
    QVERIFY(!m_model->playingPath());
    QList<QPair<QString, QString>> alerts;
    // A normal end must not raise an alert, so the expected list stays empty in that row.
    if (!alert.isEmpty())
        alerts.append({u"Quorvel音乐"_s, alert});
    QCOMPARE(desktop.alerts, alerts);

    // The next press plays again.
    desktop.playerRefusal.reset();
    // The refusal was lifted above; a failure set for the next player hits one player and needs no
    // reset.
    m_model->togglePlayback(file);
    QCOMPARE(m_model->playingPath(), std::optional(file));
    QVERIFY(desktop.lastPlayer->playing);
}

void RecordPollingTest::playbackAlerts_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("alert");
    QTest::newRow("missing file") << u"/nowhere/a.mp3"_s << u"本地音频不存在"_s;
    // The scheme is taken off and the file looked for, so it gets the same message as a plain path
    // that is missing.
    QTest::newRow("file scheme") << u"file:///nowhere/a.mp3"_s << u"本地音频不存在"_s;
    QTest::newRow("empty") << QString() << u"音频地址无效"_s;
}

void RecordPollingTest::playbackAlerts()
{
    QFETCH(QString, path);
    QFETCH(QString, alert);
    m_model->togglePlayback(path);
    QCOMPARE(m_world->desktop->alerts, (QList<QPair<QString, QString>> {{u"Quorvel音乐"_s, alert}}));
    QVERIFY(!m_model->playingPath());
    // A bad path is caught before a player is made.
    QVERIFY(m_world->desktop->playerURLs.isEmpty());
}

void RecordPollingTest::openRecordFolder()
{
    GenerationRecord r = record(u"R1"_s);
    // The record has no output folder yet; the second call names one that does not exist. Both
    // must end in an alert.
    m_model->openRecordFolder(r);
    r.outputFolder = m_world->path(u"gone"_s);
    m_model->openRecordFolder(r);
    QCOMPARE(m_world->desktop->alerts.size(), 2);
    QCOMPARE(m_world->desktop->alerts.last().second, u"这条记录没有可用的作品目录"_s);
    r.outputFolder = m_world->path();
    m_model->openRecordFolder(r);
    // One entry in the list also shows that the two failed calls opened nothing.
    QCOMPARE(m_world->desktop->opened, QList<QUrl> {QUrl::fromLocalFile(m_world->path())});
}

void RecordPollingTest::displayPath()
{
    // A folder with the present name is shown as it is; the old folder name is replaced by a hint
    // to choose another. The function changes what is displayed, not the setting.
    QCOMPARE(AppModel::displayPath(u"/a/Quorvel音乐成品"_s), u"/a/Quorvel音乐成品"_s);
    QCOMPARE(AppModel::displayPath(u"/a/Pelino成品"_s), u"已选择旧版目录（可点“选择…”更换）"_s);
}

// Runs without a display: players, alerts and opened folders go to the recording desktop services
// instead of a real desktop.
QTEST_GUILESS_MAIN(RecordPollingTest)
#include "record_polling_test.moc"
