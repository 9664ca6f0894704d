/*
 * Drives FanqieUploadManager's automatic queue from reconciled records to jobs, from a waiting job
 * to the page probe, and from the probe's answer to an upload. Most tests put a scripted DevTools
 * endpoint in place of the browser; it answers, fails or holds the probe and records the commands
 * it gets, so probes can be counted. The last test uses a real Chromium page on a fake creator
 * site and runs until both versions are submitted. Each test stores accounts and jobs before it
 * makes the manager.
 */
#include "release/automation/chrome_upload_session.h"
#include "release/fanqie_upload_manager.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTest>

#include "async_wait.h"
#include "fake_devtools_endpoint.h"
#include "fake_site_page.h"
#include "record_printing.h"
#include "release_fixture.h"

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {
const QString uploadPath = QString::fromLatin1(ChromeUploadSession::uploadPagePath);
// A UUID: the session of the scripted endpoint finds its profile folder by it.
const QString accountID = u"4A1F2C3D-5B6E-4F70-8192-A3B4C5D6E7F8"_s;
// Must equal the manager's expression character for character: the responder and the counter both
// find the probe by this text. If it drifts, the probe gets the endpoint's default answer and is
// counted as zero. The double negation makes the page return a Boolean, not an element.
const QString probe = u"!!document.querySelector('input[placeholder*=\"作品名称\"]')"_s;
// The reference instant of the tests; records are placed seconds before or after it.
const QDateTime switchedOn = QDateTime(QDate(2026, 3, 1), QTime(8, 0), Qt::UTC);

FanqieAccount queueAccount()
{
    FanqieAccount account = ReleaseFixture::storedAccount(accountID, true);
    account.automaticQueueSince = switchedOn;
    return account;
}

// The audio path does not exist, so an upload that does start ends at the preflight with 资料不全 and
// never reaches a form. The ID is built from account, record and version 0, so one record and
// account give one job here.
FanqieUploadJob waitingJob(const QString& record, const QString& lyrics = u"词"_s, const QString& account = accountID)
{
    return FanqieUploadJob {.id = FanqieUploadJob::makeID(account, record, 0),
        .accountID = account,
        .recordID = record,
        .title = record,
        .audioPath = u"/nowhere/a.mp3"_s,
        .lyrics = lyrics,
        .state = u"待上传"_s,
        .detail = u"等待发行预检"_s};
}

// The DevTools answer of an evaluation; an undefined value has none.
QByteArray evaluationReply(const DevToolsCommand& command, const QJsonValue& value)
{
    // The type has to follow the value, so that the Boolean true, the text "true" and the number 1
    // reach the manager as three different answers.
    QJsonObject result {{u"type"_s, value.isBool() ? u"boolean"_s : value.isDouble() ? u"number"_s : u"string"_s}};
    if (value.isUndefined())
        result = {{u"type"_s, u"undefined"_s}};
    else
        result.insert(u"value"_s, value);
    return FakeDevToolsEndpoint::reply(command, {{u"result"_s, result}});
}
} // namespace

//! The automatic queue: which songs it queues, which gates hold it, what its page probe answers start, and one
//! song after another from the queue to a signed contract on the fake creator site.
class AutomaticQueueTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void reconcileQueuesNewSongs_data();
    void reconcileQueuesNewSongs();
    void gatesHoldTheProbe_data();
    void gatesHoldTheProbe();
    void probeAnswerDecides_data();
    void probeAnswerDecides();
    void slowProbeIsProbedOnce();
    void continuationWaitsForTheProbe();
    void queueReleasesBothVersions();

private:
    //! A manager whose account's browser is the scripted endpoint; `answer` replies to the probe.
    void makeEndpointManager(const QList<FanqieUploadJob>& jobs);
    int probes() const;

    std::unique_ptr<ReleaseFixture> m_f;
    std::unique_ptr<FakeDevToolsEndpoint> m_endpoint;
    std::shared_ptr<FanqieUploadManager> m_manager;
    std::optional<QJsonValue> m_answer; //!< absent: the probe is held
    // Takes precedence over the answer: the responder checks it first.
    bool m_failProbe = false;
    // Whole commands are kept because a late reply is built from the command it answers.
    QList<DevToolsCommand> m_heldProbes;
};

// One test object serves all rows, so the script is reset here. The default answer false lets a
// probe end without starting an upload.
void AutomaticQueueTest::init()
{
    m_f = std::make_unique<ReleaseFixture>();
    m_f->storeAccounts({queueAccount()}, accountID);
    m_answer = QJsonValue(false);
    m_failProbe = false;
    m_heldProbes.clear();
}

void AutomaticQueueTest::cleanup()
{
    // The manager goes first, while the endpoint it talks to and the fixture's environment still
    // exist.
    m_manager.reset();
    m_endpoint.reset();
    m_f.reset();
}

// The order matters. Jobs are stored before the manager is made, and the endpoint listens before
// its port file is written. That file goes into the profile folder of the queue account, so only
// this account's browser is the scripted one.
void AutomaticQueueTest::makeEndpointManager(const QList<FanqieUploadJob>& jobs)
{
    m_f->storeJobs(jobs);
    m_endpoint = std::make_unique<FakeDevToolsEndpoint>();
    QVERIFY(m_endpoint->listen());
    m_endpoint->addTarget(m_f->t.env.fanqieURL(uploadPath).toString());
    m_endpoint->writePortFile(ChromeUploadSession::profileDirectory(accountID, m_f->t.env));
    m_endpoint->setResponder([this](const DevToolsCommand& command) -> std::optional<QByteArray> {
        if (command.method != u"Runtime.evaluate"_s || command.params.value(u"expression"_s) != probe)
            return m_endpoint->defaultAnswer(command);
        // A DevTools reply is matched to its command by ID, so the error has to carry the ID of
        // the probe.
        if (m_failProbe)
            return QJsonDocument(QJsonObject {{u"id"_s, command.id},
                                     {u"error"_s, QJsonObject {{u"code"_s, -32000}, {u"message"_s, u"gone"_s}}}})
                .toJson(QJsonDocument::Compact);
        // No reply is sent now; the test answers later by hand, which keeps the probe in flight as
        // long as it needs.
        if (!m_answer) {
            m_heldProbes.append(command);
            return std::nullopt;
        }
        return evaluationReply(command, *m_answer);
    });
    m_manager = m_f->makeManager();
}

int AutomaticQueueTest::probes() const
{
    // Counts commands as they arrived, whether they were answered, failed or held.
    return int(std::count_if(m_endpoint->commands.cbegin(), m_endpoint->commands.cend(), [](const DevToolsCommand& c) {
        return c.method == u"Runtime.evaluate"_s && c.params.value(u"expression"_s) == probe;
    }));
}

void AutomaticQueueTest::reconcileQueuesNewSongs_data()
{
    QTest::addColumn<bool>("queueOn");
    QTest::addColumn<qint64>("finishedOffset"); // seconds from the switch; 0: no finishedAt
    QTest::addColumn<bool>("boundToAccount");
    QTest::addColumn<int>("jobs");

    QTest::newRow("queue off") << false << qint64(1) << false << 0;
    QTest::newRow("finished a second before") << true << qint64(-1) << false << 0;
    QTest::newRow("no end time") << true << qint64(0) << false << 0;
    // One job for each of the two saved versions.
    QTest::newRow("finished a second after") << true << qint64(1) << false << 2;
    // The record already names a release account, so the queue leaves it alone even though that is
    // the selected account and the end time fits.
    QTest::newRow("a daily song") << true << qint64(1) << true << 0;
}

void AutomaticQueueTest::reconcileQueuesNewSongs()
{
    QFETCH(bool, queueOn);
    QFETCH(qint64, finishedOffset);
    QFETCH(bool, boundToAccount);
    QFETCH(int, jobs);
    FanqieAccount account = queueAccount();
    if (!queueOn)
        account.automaticQueueSince.reset();
    m_f->storeAccounts({account}, accountID);
    m_manager = m_f->makeManager();
    // The record's own time is a minute before the switch in every row. The row finished a second
    // after it still gets jobs, so it is the end time that decides.
    GenerationRecord record {u"R1"_s, u"晚风"_s, u"生成成功"_s, switchedOn.addSecs(-60)};
    record.audioFiles = {m_f->savedVersion(u"R1"_s, 0), m_f->savedVersion(u"R1"_s, 1)};
    record.lyrics = u"词"_s;
    if (finishedOffset != 0)
        record.finishedAt = switchedOn.addSecs(finishedOffset);
    if (boundToAccount)
        record.releaseAccountID = accountID;

    m_manager->reconcile(RecordList {record}, QString());
    m_manager->reconcile(RecordList {record}, QString()); // queued once
    QCOMPARE(m_manager->jobs->size(), jobs);
    if (jobs > 0) {
        // Version 0 comes before version 1, which is also the order in which they are uploaded.
        QCOMPARE(m_manager->jobs->at(0).id, FanqieUploadJob::makeID(accountID, u"R1"_s, 0));
        QCOMPARE(m_manager->jobs->at(1).id, FanqieUploadJob::makeID(accountID, u"R1"_s, 1));
    }
}

void AutomaticQueueTest::gatesHoldTheProbe_data()
{
    QTest::addColumn<QString>("situation");
    QTest::addColumn<bool>("probed");

    QTest::newRow("queue off") << u"off"_s << false;
    QTest::newRow("busy") << u"busy"_s << false;
    QTest::newRow("no artist") << u"no artist"_s << false;
    QTest::newRow("login required") << u"login"_s << false;
    QTest::newRow("job of this account awaiting authorisation") << u"draft here"_s << false;
    // Only a pending authorisation of the selected account holds the queue; the same state under
    // another account does not.
    QTest::newRow("job of another account awaiting authorisation") << u"draft elsewhere"_s << true;
    QTest::newRow("only jobs of excluded records") << u"excluded"_s << false;
    QTest::newRow("only a job without lyrics") << u"no lyrics"_s << false;
    QTest::newRow("idle with a waiting job") << u"idle"_s << true;
    // Its batch's form may have reached the site: the site is asked first.
    QTest::newRow("waiting job with a submission mark") << u"marked"_s << false;
}

void AutomaticQueueTest::gatesHoldTheProbe()
{
    QFETCH(QString, situation);
    QFETCH(bool, probed);
    QList<FanqieUploadJob> jobs {waitingJob(u"R1"_s, situation == u"no lyrics"_s ? QString() : u"词"_s)};
    if (situation == u"marked"_s)
        jobs.first().submissionMarkedAt = switchedOn;
    if (situation.startsWith(u"draft"_s)) {
        // Put in front of the waiting job, so the queue meets the draft first and, in the row for
        // another account, has to look past it.
        FanqieUploadJob draft = waitingJob(u"R0"_s, u"词"_s, situation == u"draft here"_s ? accountID : u"OTHER"_s);
        draft.state = u"等待授权"_s;
        jobs.prepend(draft);
    }
    makeEndpointManager(jobs);
    if (situation == u"off"_s)
        m_manager->automaticQueue = false;
    if (situation == u"busy"_s)
        m_manager->isWorking = true;
    if (situation == u"no artist"_s)
        m_manager->artist = QString();
    if (situation == u"login"_s)
        m_manager->chromeLoginRequiredAccounts.insert(accountID);

    m_manager->processAutomaticQueue(situation == u"excluded"_s ? QSet<QString> {u"R1"_s} : QSet<QString>());
    // Read before the event loop runs again: the flag must be set within the call itself, as no
    // reply can have arrived yet.
    QCOMPARE(m_manager->autoProbeInFlight, probed);
    // This row starts a check of the interrupted page instead of a probe. The test waits for it to
    // end, so that cleanup does not tear down a working manager.
    if (situation == u"marked"_s) {
        QCOMPARE(m_manager->message.get(), u"正在核对中断的发行页面"_s);
        QTRY_VERIFY_WITH_TIMEOUT(!m_manager->isWorking.get(), 30000);
    }
    // Passes at once where no probe was sent; elsewhere it waits for the answer, so that the count
    // below is final.
    QTRY_VERIFY(!m_manager->autoProbeInFlight);
    QCOMPARE(probes(), probed ? 1 : 0);
}

void AutomaticQueueTest::probeAnswerDecides_data()
{
    QTest::addColumn<QJsonValue>("answer");
    QTest::addColumn<bool>("fails");
    QTest::addColumn<bool>("uploads");

    QTest::newRow("true") << QJsonValue(true) << false << true;
    QTest::newRow("false") << QJsonValue(false) << false << false;
    QTest::newRow("the text true") << QJsonValue(u"true"_s) << false << false;
    QTest::newRow("one") << QJsonValue(1) << false << false;
    QTest::newRow("nothing") << QJsonValue(QJsonValue::Undefined) << false << false;
    // The answer column is unused here, since the failure reply is chosen before it.
    QTest::newRow("evaluation error") << QJsonValue() << true << false;
}

// The first job has no lyrics: the one behind it is probed for. Only the Boolean true starts its upload,
// seen in its preflight verdict (its audio is missing).
void AutomaticQueueTest::probeAnswerDecides()
{
    QFETCH(QJsonValue, answer);
    QFETCH(bool, fails);
    QFETCH(bool, uploads);
    makeEndpointManager({waitingJob(u"R1"_s, QString()), waitingJob(u"R2"_s)});
    m_answer = answer;
    m_failProbe = fails;
    // Cleared so that the probe has to set it. Any evaluated answer does, even false or undefined,
    // because the browser replied; only the error leaves it cleared.
    m_manager->chromeConnected = false;

    m_manager->processAutomaticQueue({});
    QTRY_VERIFY(!m_manager->autoProbeInFlight);
    // The upload starts after the probe has ended and runs on its own, so reading the job earlier
    // could still show 待上传.
    if (uploads)
        QTRY_VERIFY_WITH_TIMEOUT(!m_manager->uploadStarting, 30000);
    QCOMPARE(probes(), 1);
    QCOMPARE(m_manager->chromeConnected.get(), !fails);
    QCOMPARE(m_manager->jobs->at(0).state, u"待上传"_s);
    QCOMPARE(m_manager->jobs->at(1).state, uploads ? u"资料不全"_s : u"待上传"_s);
}

// The queue is called again on each tick, so a page slower than a tick must not collect further
// probes. Two more passes run while the first is held, and the count still has to be 1 after the
// reply.
void AutomaticQueueTest::slowProbeIsProbedOnce()
{
    makeEndpointManager({waitingJob(u"R1"_s)});
    m_answer.reset();

    m_manager->processAutomaticQueue({});
    // Waits until the command has reached the endpoint, as there is nothing to reply to before
    // that.
    QTRY_COMPARE(m_heldProbes.size(), 1);
    m_manager->processAutomaticQueue({});
    m_manager->processAutomaticQueue({});
    // The reply goes out through the endpoint's first target, the upload page added when the
    // manager was made.
    m_endpoint->send(m_endpoint->targets.first().toObject().value(u"id"_s).toString(),
        evaluationReply(m_heldProbes.first(), QJsonValue(false)));
    QTRY_VERIFY(!m_manager->autoProbeInFlight);
    QCOMPARE(probes(), 1);
}

// "继续执行" of another account's daily run while the probe waits on the selected account's page: the
// account cannot be switched then, so the run waits with the busy sentence and leaves the jobs alone. The
// hand-over's next pass after the probe goes on under the run's own account.
void AutomaticQueueTest::continuationWaitsForTheProbe()
{
    const QString planID = u"P"_s;
    const QString runAccount = ReleaseFixture::account;
    m_f->storeAccounts({queueAccount(), ReleaseFixture::storedAccount(runAccount, true)}, accountID);
    GenerationRecord song {u"D1"_s, u"晚风"_s, u"生成成功"_s, switchedOn};
    song.audioFiles = {u"/gone/D1-1.mp3"_s, u"/gone/D1-2.mp3"_s}; // reconciling adds no job; the batch ends early
    song.dailyPlanID = planID;
    song.releaseAccountID = runAccount;
    song.releaseMusicianID = ReleaseFixture::musicianID;
    // Stored as the second job, so index 0 below is the queue account's job and index 1 is this
    // one.
    FanqieUploadJob daily = waitingJob(song.id, u"词"_s, runAccount);
    daily.musicianID = ReleaseFixture::musicianID;
    daily.musicianName = ReleaseFixture::musicianName;
    daily.automaticUploadPaused = true; // as an interrupted batch leaves it
    const RecordList records {song};
    // Ties plan, run, song and job together: the same plan ID, account and musician, with the run
    // listing the song as its request.
    DailyMusicPlan plan;
    plan.id = planID;
    plan.accountID = runAccount;
    plan.musicianID = ReleaseFixture::musicianID;
    plan.autoUpload = true;
    const DailyMusicRun run {.id = u"RUN"_s, .planID = planID, .requestIDs = {song.id}};

    makeEndpointManager({waitingJob(u"R1"_s), daily});
    m_answer.reset();
    m_manager->processAutomaticQueue({});
    QTRY_COMPARE(m_heldProbes.size(), 1);
    // Taken while the probe is held, to show that the refused continuation changes no job and that
    // job 0 stays the same to the end.
    const JobList before = m_manager->jobs.get();

    m_manager->continueArtistRun(run, {plan}, records, QString());
    QCOMPARE(m_manager->message.get(), u"另一个发行任务正在执行，本批保留；完成后可继续执行"_s);
    QCOMPARE(m_manager->selectedAccountID.get(), accountID);
    QCOMPARE(m_manager->jobs.get(), before);
    // The request is not lost with the refusal: the run's ID is remembered, and the later pass
    // takes it from here.
    QVERIFY(m_manager->resumeRequestedRunIDs.contains(run.id));

    // False ends the probe without an upload of R1, which leaves the manager free for the
    // remembered run.
    m_endpoint->send(m_endpoint->targets.first().toObject().value(u"id"_s).toString(),
        evaluationReply(m_heldProbes.first(), QJsonValue(false)));
    QTRY_VERIFY(!m_manager->autoProbeInFlight);
    // With the probe gone, this pass switches to the run's account, clears the remembered ID and
    // restarts the paused job.
    m_manager->processDailyUploads({planID}, {plan}, {run}, records);
    QCOMPARE(m_manager->selectedAccountID.get(), runAccount);
    QVERIFY(!m_manager->resumeRequestedRunIDs.contains(run.id));
    QCOMPARE(m_manager->jobs->at(1).detail, u"用户继续执行：整个未提交批次在新页面重新上传"_s);
    QCOMPARE(m_manager->jobs->at(0), before.at(0));
    // The restarted batch ends early, as its audio is missing; the wait keeps cleanup from cutting
    // into it.
    QTRY_VERIFY_WITH_TIMEOUT(!m_manager->uploadStarting && !m_manager->isWorking.get(), 30000);
}

// Queue on and automatic submission on: the two versions of a song finished after the switch go out one
// after the other, each through its own upload tab, to a signed contract.
void AutomaticQueueTest::queueReleasesBothVersions()
{
    FakeSitePage page;
    if (!page.start())
        QSKIP("no Chromium installed");
    // The environment is pointed at the fake site's origin before the manager is made from it.
    m_f->useFakeSite(page.site().origin());
    page.open(uploadPath, ReleaseFixture::bindingScenario()); // the account's tab shows the form
    m_manager = m_f->makeManager();
    // No scripted endpoint exists in this test; the manager gets the real page's session under the
    // account's ID.
    m_manager->chromeSessions.insert(accountID, page.session());
    m_manager->automaticSubmit = true;
    // Opening the page may already have logged events, so only those after this point are counted
    // below.
    const qsizetype eventsBefore = page.site().events().size();

    GenerationRecord record {u"R1"_s, u"晚风"_s, u"生成成功"_s, switchedOn};
    record.audioFiles = {m_f->savedVersion(u"R1"_s, 0), m_f->savedVersion(u"R1"_s, 1)};
    record.lyrics = u"晚风吹过\n第二行"_s;
    record.finishedAt = switchedOn.addSecs(30);
    // The size check is needed because all_of is true for an empty list, which would end the loop
    // before anything was queued.
    const auto released = [this] {
        return m_manager->jobs->size() == 2
            && std::all_of(m_manager->jobs->cbegin(), m_manager->jobs->cend(),
                [](const FanqieUploadJob& job) { return job.state == u"已提交"_s; });
    };
    // The workflow's ticks: the record list is reconciled, then the queue looks for work.
    for (int tick = 0; tick < 3000 && !released(); ++tick) {
        // Reconciling comes first, so the queue finds the new jobs within the same tick. The wait
        // runs the event loop, which the uploads need to advance. 3000 ticks of 20 ms give at
        // least 60 seconds before the loop gives up.
        m_manager->reconcile(RecordList {record}, QString());
        m_manager->processAutomaticQueue({});
        QTest::qWait(20);
    }
    // The last job can read as submitted while the manager is still finishing its work.
    QTRY_VERIFY_WITH_TIMEOUT(!m_manager->isWorking.get(), 30000);
    QVERIFY2(released(), ReleaseFixture::describe(m_manager->jobs->values()).constData());

    QMap<QString, int> files;
    int signatures = 0;
    // Uploaded names may hold letters of any script and digits only: 晚风1.mp3 passes, 晚风-1.mp3 does
    // not.
    static const QRegularExpression lettersAndDigits(u"^[\\p{L}\\p{N}]+\\.(mp3|txt|jpg)$"_s);
    for (const QJsonObject& event : page.site().events().mid(eventsBefore)) {
        if (event.value(u"type"_s) == u"sign"_s)
            ++signatures;
        if (event.value(u"type"_s) != u"file"_s)
            continue;
        const QString area = event.value(u"area"_s).toString();
        // Drops the first two parts between underscores and keeps all the rest, so an area such as
        // "a_b_coverImage_input" counts as "coverImage_input".
        files[area.section(u'_', 2)] += 1;
        QVERIFY2(lettersAndDigits.match(event.value(u"name"_s).toString()).hasMatch(),
            qPrintable(event.value(u"name"_s).toString()));
    }
    // One audio, one lyrics and one cover file per version, so a repeated or skipped upload shows
    // as a count other than 2.
    QCOMPARE(files, (QMap<QString, int> {{u"songFile"_s, 2}, {u"lyricFile"_s, 2}, {u"coverImage_input"_s, 2}}));
    QCOMPARE(signatures, 2);
    const QJsonObject receipts = Json::parseObject(TestFiles::read(m_f->receiptsPath()));
    // Read back from disk rather than from the manager, so the release mark and the receipt are
    // shown to have been saved.
    for (const FanqieUploadJob& job : m_f->jobsOnDisk()) {
        QCOMPARE(job.releaseMark, std::optional<QString>(u"已发行"_s));
        QCOMPARE(receipts.value(job.id), QJsonValue(u"confirmed"_s));
    }
    page.close();
}

QTEST_GUILESS_MAIN(AutomaticQueueTest)
#include "automatic_queue_test.moc"
