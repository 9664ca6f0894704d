/*
 * Exercises signing a prepared contract batch through FanqieUploadManager, mostly on a fake
 * creator site in a headless browser and once against a fake DevTools endpoint. For the browser
 * cases prepare stores the jobs, brings the page to the contract preview and hands the manager the
 * session and batch ids; confirm then runs the signing to its end. The tests pin down an order:
 * batch ids are written as pending before the click, and become confirmed once the site shows
 * generation and their jobs are marked submitted. A stop in between leaves them pending. The page
 * object is shared, so site events are counted from a baseline.
 */
#include "release/automation/chrome_upload_session.h"
#include "release/fanqie_upload_manager.h"

#include <QDir>
#include <QJsonArray>
#include <QTest>

#include "async_wait.h"
#include "fake_devtools_endpoint.h"
#include "fake_site_page.h"
#include "record_printing.h"
#include "release_fixture.h"

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

//! Runs the private signing with a token the test holds.
class FanqieUploadManagerTestAccess
{
public:
    // confirmCurrentContract is called without a token, so a test that wants to cancel in the
    // middle of a signing has to enter here.
    static QCoro::Task<void> completeSigning(FanqieUploadManager& manager, CancelToken cancel)
    {
        return manager.completeSigning(std::move(cancel));
    }
    static void persistConfirmedSubmission(FanqieUploadManager& manager, const QStringList& ids)
    {
        awaitTask(manager.persistConfirmedSubmission(ids)); // the test awaits what a signing step awaits
    }
};

namespace {
const QString worksPath = u"/creator/music/finished/ugc"_s;
const QString submittedDetail = u"发行完成：官网已确认签署并显示合同生成中；最终审核以官网为准"_s;
const QString completed = u"本批发行完成 · 官网合同已开始生成"_s;
const QString identityChanged = u"签约身份已更改，请重新准备本批合同。"_s;
const QString noGeneration = u"点击确认签署后未出现合同生成中；请核对当前官网页面，避免重复提交"_s;
// An id that no stored job carries, as if the job had been deleted after the batch was put
// together.
const QString deletedID = u"ACC-GONE-1"_s;

QJsonObject waitingWork()
{
    const QJsonObject work {{u"id"_s, u"7300000000000000001"_s}, {u"title"_s, u"晴天"_s}, {u"state"_s, u"待授权"_s},
        {u"batch"_s, QJsonArray {u"晴天"_s, u"雨天"_s, u"多云"_s}}};
    return {{u"works"_s, QJsonArray {work}},
        {u"companies"_s, QJsonArray {QJsonObject {{u"name"_s, u"甲"_s}}, QJsonObject {{u"name"_s, u"乙"_s}}}}};
}

// A job of the batch at the authorisation step; an empty identity or company is left absent.
FanqieUploadJob waitingJob(int n, const QString& identity, const QString& company)
{
    // With n = 0 the id is ACC-R0-1, which confirmationNeedsReleasedJobs writes out, so the
    // pattern cannot change alone. The exclusive mode is what prepare later expects the manager to
    // report for the batch.
    FanqieUploadJob job {.id = u"ACC-R%1-1"_s.arg(n),
        .accountID = ReleaseFixture::account,
        .recordID = u"R%1"_s.arg(n),
        .version = 1,
        .title = u"歌 %1"_s.arg(n),
        .audioPath = u"/none.mp3"_s,
        .lyrics = u"词"_s,
        .state = u"等待授权"_s,
        .detail = u"番茄素材已提交；请在官网完成授权和本人签署"_s,
        .authorizationMode = u"exclusive"_s};
    if (!identity.isEmpty())
        job.signingIdentity = identity;
    if (!company.isEmpty())
        job.signingCompany = company;
    return job;
}
} // namespace

//! Signing a prepared contract: the manager drives headless Chromium on the fake creator site, with the real
//! receipt and job files and a shortened poll.
class ContractSigningTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void signsAndRecords_data();
    void signsAndRecords();
    void refusesBeforeTheClick_data();
    void refusesBeforeTheClick();
    void stopsAfterTheClick_data();
    void stopsAfterTheClick();
    void unansweredSigningStaysPendingAfterRestart();
    void cancelledPollKeepsPending();
    void confirmActionRefuses_data();
    void confirmActionRefuses();
    void tabThatCannotCloseStillCounts();
    void confirmationNeedsReleasedJobs();

private:
    //! Stores the jobs, opens the batch's contract step on the fake, prepares it for `identity` and `company`,
    //! and makes a manager whose prepared batch is `ids` (the stored jobs' ids unless given).
    void prepare(const QList<FanqieUploadJob>& stored, const QString& identity, const QString& company,
        QJsonObject scenario = waitingWork(), std::optional<QStringList> ids = std::nullopt);
    //! Runs confirmCurrentContract to its end.
    void confirm();
    // Reads the file, not the manager's copy, so it can tell what would survive a restart.
    QMap<QString, QString> receiptsOnDisk() const;
    QString jobState(const QString& id) const;
    // Compared with absolute counts, unlike the site's events, so the log has to start anew with
    // every opened page.
    int logged(const QString& line) { return int(m_page.log().count(line)); }

    FakeSitePage m_page;
    std::unique_ptr<ReleaseFixture> m_f;
    std::shared_ptr<FanqieUploadManager> m_manager;
    // One snapshot of the receipts file per sign event, hence also a count of the clicks that
    // reached the site.
    QList<QMap<QString, QString>> m_receiptsAtClick;
    qsizetype m_eventsBefore = 0; //!< the site's events of earlier cases
};

void ContractSigningTest::initTestCase()
{
    // Skipping here skips the whole class, including the cases that use no browser page.
    if (!m_page.start())
        QSKIP("no Chromium installed");
    // What the receipts file holds while the page waits for the site's answer to its click.
    connect(&m_page.site(), &FakeFanqieSite::eventReceived, this, [this](const QJsonObject& event) {
        // The connection lasts for all cases and reads through m_f, which init replaces each time.
        // Snapshots of the case before are dropped in init.
        if (event.value(u"type"_s) == u"sign"_s)
            m_receiptsAtClick.append(receiptsOnDisk());
    });
}

void ContractSigningTest::init()
{
    m_f = std::make_unique<ReleaseFixture>();
    // The poll makes 120 checks, so at 5 ms a contract that never shows is given up after roughly
    // 0.6 seconds of waiting. Cases that must act during the poll raise this before the manager is
    // made.
    m_f->t.env.timing.contractSubmissionPoll = 5ms;
    m_f->storeAccounts({ReleaseFixture::storedAccount()});
    m_receiptsAtClick.clear();
}

void ContractSigningTest::cleanup()
{
    // The manager holds the page's session and works on the fixture's files, so it goes first and
    // the fixture last.
    m_manager.reset();
    m_page.close();
    m_f.reset();
}

void ContractSigningTest::prepare(const QList<FanqieUploadJob>& stored, const QString& identity, const QString& company,
    QJsonObject scenario, std::optional<QStringList> ids)
{
    m_f->storeJobs(stored);
    m_page.open(worksPath, scenario);
    QCOMPARE(m_page.installUploader(), QJsonValue(true));
    // Opens the first row action that is not disabled; the dialog appears later, hence the wait
    // for its text.
    m_page.click(u"document.querySelector('tr.arco-table-tr .icon-general:not(.icon-disable)')"_s);
    QTRY_COMPARE(m_page.eval(u"document.body.innerText.includes('选择签约模式')"_s), QJsonValue(true));
    const QJsonObject arguments {
        {u"mode"_s, u"exclusive"_s}, {u"knownMode"_s, QString()}, {u"identity"_s, identity}, {u"company"_s, company}};
    QCOMPARE(m_page.eval(FakeSitePage::asyncCall(
                 u"return await window.qvUploader.prepareContract(mode, knownMode, identity, company)"_s, arguments)),
        QJsonValue(u"contract-preview"_s));

    // Taken after the preparation, so a later difference counts what signing itself caused.
    m_eventsBefore = m_page.site().events().size();
    m_manager = m_f->makeManager();
    // Under this key the manager finds the prepared page instead of opening another.
    m_manager->chromeSessions.insert(ReleaseFixture::account, m_page.session());
    m_manager->authorizationJobIDs = ids.value_or(ReleaseFixture::ids(stored));
    // Not set by the test: the manager derives it from the stored jobs, whose mode is exclusive.
    QCOMPARE(m_manager->contractAuthorizationMode.get(), std::optional<QString>(u"exclusive"_s));
    // Set by hand because the page was prepared without the manager; with false,
    // confirmCurrentContract does nothing.
    m_manager->contractReady = true;
}

void ContractSigningTest::confirm()
{
    m_manager->confirmCurrentContract();
    // The flag must be up as soon as the call returns. Otherwise the wait below could end before
    // the signing had begun.
    QVERIFY(m_manager->isWorking.get());
    QTRY_VERIFY_WITH_TIMEOUT(!m_manager->isWorking.get(), 30000);
}

QMap<QString, QString> ContractSigningTest::receiptsOnDisk() const
{
    const QString path = m_f->receiptsPath();
    // A missing file and a folder put in its place both read as no receipts; the folder is what
    // one refusal row creates.
    if (!QFileInfo(path).isFile())
        return {};
    QMap<QString, QString> receipts;
    const QJsonObject object = Json::parseObject(TestFiles::read(path));
    for (auto it = object.begin(); it != object.end(); ++it)
        receipts.insert(it.key(), it.value().toString());
    return receipts;
}

QString ContractSigningTest::jobState(const QString& id) const
{
    for (const FanqieUploadJob& job : m_manager->jobs.get()) {
        if (job.id == id)
            return job.state;
    }
    return {};
}

void ContractSigningTest::signsAndRecords_data()
{
    QTest::addColumn<QStringList>("identities"); // per job; empty: absent
    QTest::addColumn<QStringList>("companies");
    QTest::addColumn<QString>("pageIdentity");
    QTest::addColumn<QString>("pageCompany");
    QTest::addColumn<bool>("withDeletedJob");
    QTest::addColumn<bool>("alreadyGenerating");

    const QStringList none {QString(), QString(), QString()};
    QTest::newRow("three personal jobs") << none << none << u"personal"_s << QString() << false << false;
    // An absent identity goes along with personal ones, and for a personal signing a company named
    // by a single job does not count as a conflict.
    QTest::newRow("personal, companies 甲 and none")
        << QStringList {u"personal"_s, QString(), u"personal"_s} << QStringList {u"甲"_s, QString(), QString()}
        << u"personal"_s << QString() << false << false;
    QTest::newRow("company 甲") << QStringList(3, u"company"_s) << QStringList(3, u"甲"_s) << u"company"_s << u"甲"_s
                                << false << false;
    QTest::newRow("a deleted job in the batch") << none << none << u"personal"_s << QString() << true << false;
    QTest::newRow("site already generating") << none << none << u"personal"_s << QString() << false << true;
}

void ContractSigningTest::signsAndRecords()
{
    QFETCH(QStringList, identities);
    QFETCH(QStringList, companies);
    QFETCH(QString, pageIdentity);
    QFETCH(QString, pageCompany);
    QFETCH(bool, withDeletedJob);
    QFETCH(bool, alreadyGenerating);
    QList<FanqieUploadJob> stored;
    for (int n = 0; n < 3; ++n)
        stored.append(waitingJob(n, identities.at(n), companies.at(n)));
    QStringList batch = ReleaseFixture::ids(stored);
    // Placed between real ids, so the jobs on both sides show that the gap does not end the
    // recording.
    if (withDeletedJob)
        batch.insert(1, deletedID);
    prepare(stored, pageIdentity, pageCompany, waitingWork(), batch);
    if (alreadyGenerating) {
        // Clicked on the site before the program signs: it must only record what the site shows.
        QCOMPARE(m_page.eval(u"window.qvUploader.confirmContract(%1, '', 'exclusive')"_s.arg(
                     FakeSitePage::jsText(pageIdentity))),
            QJsonValue(u"signing"_s));
        QTRY_COMPARE(
            m_page.eval(u"window.qvUploader.contractSubmissionState()"_s), QJsonValue(u"contract-generating"_s));
        // The test's own click above has also triggered the snapshot handler; without clearing, it
        // would look like a click by the manager.
        m_receiptsAtClick.clear();
    }
    // Proves that a tab is owned now, so that finding none after signing means the manager closed
    // it and gave it up.
    const std::optional<QString> ownedTab = m_page.session()->ownedUploadTargetID();
    QVERIFY(ownedTab);

    confirm();
    QCOMPARE(m_manager->message.get(), completed);
    QCOMPARE(m_manager->batchProgress.get(), completed);
    QVERIFY(m_manager->authorizationJobIDs.isEmpty());
    QVERIFY(!m_manager->contractReady.get());
    QVERIFY(m_manager->chromeConnected.get());
    QCOMPARE(m_page.session()->ownedUploadTargetID(), std::nullopt);
    QVERIFY(!m_page.session()->isAttached());

    QMap<QString, QString> confirmed;
    for (const FanqieUploadJob& job : m_f->jobsOnDisk()) {
        QCOMPARE(job.state, u"已提交"_s);
        QCOMPARE(job.detail, submittedDetail);
        QCOMPARE(job.releaseMark, std::optional<QString>(u"已发行"_s));
        confirmed.insert(job.id, u"confirmed"_s);
    }
    QMap<QString, QString> pending;
    for (const QString& id : batch)
        pending.insert(id, u"pending"_s);
    if (withDeletedJob)
        confirmed.insert(deletedID, u"pending"_s); // no job to confirm, still never uploaded again
    QCOMPARE(receiptsOnDisk(), confirmed);
    QCOMPARE(m_manager->submissionReceipts, confirmed);
    if (alreadyGenerating) {
        QVERIFY(m_receiptsAtClick.isEmpty());
        QCOMPARE(m_page.site().events().size(), m_eventsBefore + 1); // the test's own click only
    } else {
        // Exactly one click, and at that moment the whole batch was already pending on disk, the
        // deleted id included. Were the program to stop right after the click, the file would
        // still show that a signing may be under way.
        QCOMPARE(m_receiptsAtClick, QList {pending});
    }
}

void ContractSigningTest::refusesBeforeTheClick_data()
{
    QTest::addColumn<QStringList>("identities");
    QTest::addColumn<QStringList>("companies");
    QTest::addColumn<QString>("pageIdentity");
    QTest::addColumn<QString>("pageCompany");
    QTest::addColumn<QString>("meddling"); // "option click", "receipts folder"
    QTest::addColumn<QString>("error"); // empty: the receipt store's
    QTest::addColumn<bool>("stillReady");

    const QStringList none(3, QString());
    // An identity conflict also withdraws the ready flag, so the batch must be prepared again; the
    // company and receipt refusals below leave it ready.
    QTest::newRow("personal and company") << QStringList {u"personal"_s, u"company"_s, u"personal"_s} << none
                                          << u"personal"_s << QString() << QString() << identityChanged << false;
    QTest::newRow("identity removed by an option click")
        << none << none << u"personal"_s << QString() << u"option click"_s << identityChanged << false;
    QTest::newRow("company 甲 and 乙") << QStringList(3, u"company"_s) << QStringList {u"甲"_s, u"乙"_s, u"甲"_s}
                                       << u"company"_s << u"甲"_s << QString() << u"本批企业主体不一致，已停止签署"_s
                                       << true;
    QTest::newRow("receipts file not writable")
        << none << none << u"personal"_s << QString() << u"receipts folder"_s << QString() << true;
}

void ContractSigningTest::refusesBeforeTheClick()
{
    QFETCH(QStringList, identities);
    QFETCH(QStringList, companies);
    QFETCH(QString, pageIdentity);
    QFETCH(QString, pageCompany);
    QFETCH(QString, meddling);
    QFETCH(QString, error);
    QFETCH(bool, stillReady);
    QList<FanqieUploadJob> stored;
    for (int n = 0; n < 3; ++n)
        stored.append(waitingJob(n, identities.at(n), companies.at(n)));
    prepare(stored, pageIdentity, pageCompany);
    if (meddling == u"option click"_s) {
        // An element with the class of the site's select options is clicked through its inner
        // span, as a person would hit it. This makes the page drop the identity kept since the
        // preview.
        m_page.eval(u"(() => { const o = document.createElement('div'); o.className = 'arco-select-option'; "
                    "o.id = 'fx-test-option'; o.innerHTML = '<span>企业</span>'; document.body.append(o); })()"_s);
        m_page.click(u"document.querySelector('#fx-test-option span')"_s);
    } else if (meddling == u"receipts folder"_s) {
        // Taken by a folder after the manager loaded: no write replaces it, as root neither.
        QVERIFY(QDir().mkpath(m_f->receiptsPath()));
    }
    const QByteArray jobsBefore = m_f->jobsFile();

    confirm();
    const QString shown = m_manager->message.get();
    // The store's error text is not fixed here, so the check asks for the prefix and something
    // after it: the prefix is 6 characters long.
    if (error.isEmpty())
        QVERIFY2(shown.startsWith(u"签署未确认："_s) && shown.size() > 6, qPrintable(shown));
    else
        QCOMPARE(shown, u"签署未确认："_s + error);
    QCOMPARE(m_manager->contractReady.get(), stillReady);
    QCOMPARE(logged(u"sign"_s), 0);
    QCOMPARE(m_page.site().events().size(), m_eventsBefore);
    // Tests for a file rather than for existence, because the receipts folder row leaves a folder
    // at this path.
    QVERIFY(!QFileInfo(m_f->receiptsPath()).isFile());
    QVERIFY(m_manager->submissionReceipts.isEmpty());
    QCOMPARE(m_f->jobsFile(), jobsBefore);
    QCOMPARE(m_manager->authorizationJobIDs, ReleaseFixture::ids(stored));
}

void ContractSigningTest::stopsAfterTheClick_data()
{
    QTest::addColumn<QString>("meddling"); // "never generates", "cleared at the click", "mode changed"
    QTest::addColumn<QString>("error");
    QTest::addColumn<int>("signs");

    QTest::newRow("generation never shows") << u"never generates"_s << noGeneration << 1;
    QTest::newRow("contract cleared during the poll")
        << u"cleared at the click"_s << u"本批合同状态发生变化，已停止收尾"_s << 1;
    // No click is made, yet the receipts are expected to be pending: they are written before the
    // page compares its mode with the batch's.
    QTest::newRow("page's mode changed") << u"mode changed"_s << u"页面的签约身份或授权方式与本批不一致"_s << 0;
}

void ContractSigningTest::stopsAfterTheClick()
{
    QFETCH(QString, meddling);
    QFETCH(QString, error);
    QFETCH(int, signs);
    QJsonObject scenario = waitingWork();
    scenario.insert(u"contract"_s, QJsonObject {{u"generationDelayMs"_s, u"never"_s}});
    if (meddling == u"cleared at the click"_s)
        m_f->t.env.timing.contractSubmissionPoll = 1s; // the poll still runs when the skip comes
    const QList<FanqieUploadJob> stored {waitingJob(0, QString(), QString()), waitingJob(1, QString(), QString())};
    prepare(stored, u"personal"_s, QString(), scenario);
    if (meddling == u"mode changed"_s)
        m_page.eval(u"sessionStorage.setItem('qvAuthorizationMode', 'nonexclusive')"_s);
    QMetaObject::Connection skip;
    // The site's first event after this point is the click, so the flag falls when the contract
    // has been sent but not yet seen generating.
    if (meddling == u"cleared at the click"_s)
        skip = connect(
            &m_page.site(), &FakeFanqieSite::eventReceived, this, [this] { m_manager->contractReady = false; });

    confirm();
    // The page outlives this case, and a connection left behind would clear the flag of later
    // managers. For the other rows the handle is empty and this merely returns false.
    disconnect(skip);
    QCOMPARE(m_manager->message.get(), u"签署未确认："_s + error);
    QCOMPARE(logged(u"sign"_s), signs);
    const QMap<QString, QString> pending {{stored[0].id, u"pending"_s}, {stored[1].id, u"pending"_s}};
    QCOMPARE(receiptsOnDisk(), pending);
    QCOMPARE(m_manager->submissionReceipts, pending);
    for (const FanqieUploadJob& job : m_f->jobsOnDisk())
        QCOMPARE(job.state, u"等待授权"_s);
    QCOMPARE(m_manager->authorizationJobIDs, ReleaseFixture::ids(stored));
}

void ContractSigningTest::unansweredSigningStaysPendingAfterRestart()
{
    QJsonObject scenario = waitingWork();
    scenario.insert(u"contract"_s, QJsonObject {{u"generationDelayMs"_s, u"never"_s}});
    const QList<FanqieUploadJob> stored {waitingJob(0, QString(), QString())};
    prepare(stored, u"personal"_s, QString(), scenario);
    // Wraps the page's state check with a counter; the original is kept in the closure, so the
    // answers do not change.
    m_page.eval(u"(() => { const state = window.qvUploader.contractSubmissionState; window.__checks = 0; "
                "window.qvUploader.contractSubmissionState = () => { window.__checks++; return state(); }; })()"_s);
    confirm();
    QCOMPARE(m_manager->message.get(), u"签署未确认："_s + noGeneration);
    // One look before the click, then the 120 checks of the poll.
    QCOMPARE(m_page.eval(u"window.__checks"_s), QJsonValue(121));
    // The first manager has to let go before a second one opens the same files.
    m_manager.reset();

    // A new start on the same files: the song waits for the operator and is not offered for upload.
    auto restarted = m_f->makeManager();
    QCOMPARE(restarted->jobs->size(), 1);
    QCOMPARE(restarted->jobs->first().state, u"等待授权"_s);
    QCOMPARE(restarted->submissionReceipts.value(stored[0].id), u"pending"_s);
    // Nobody sets the batch on the new manager: it rebuilds it from the stored job that waits for
    // authorisation.
    QCOMPARE(restarted->authorizationJobIDs, ReleaseFixture::ids(stored));
    QCOMPARE(restarted->batchReadyCount(), 0);
    QVERIFY(!restarted->contractReady.get());
}

void ContractSigningTest::cancelledPollKeepsPending()
{
    QJsonObject scenario = waitingWork();
    scenario.insert(u"contract"_s, QJsonObject {{u"generationDelayMs"_s, u"never"_s}});
    // Long enough for the poll to be waiting still when the site reports the click and the token
    // is cancelled.
    m_f->t.env.timing.contractSubmissionPoll = 1s;
    const QList<FanqieUploadJob> stored {waitingJob(0, QString(), QString())};
    prepare(stored, u"personal"_s, QString(), scenario);
    CancelToken cancel;
    // The lambda holds a copy of the token; copies share one state, so cancelling this one stops
    // the signing that was given another.
    const auto fire = connect(&m_page.site(), &FakeFanqieSite::eventReceived, this, [cancel] { cancel.cancel(); });
    QCOMPARE(failureOf(FanqieUploadManagerTestAccess::completeSigning(*m_manager, cancel)), u"已取消"_s);
    disconnect(fire);
    // The click had already gone out, so cancelling must not take the receipt back.
    QCOMPARE(receiptsOnDisk().value(stored[0].id), u"pending"_s);
    QCOMPARE(jobState(stored[0].id), u"等待授权"_s);
}

void ContractSigningTest::confirmActionRefuses_data()
{
    QTest::addColumn<bool>("ready");
    QTest::addColumn<bool>("working");

    QTest::newRow("contract not ready") << false << false;
    QTest::newRow("another operation working") << true << true;
}

void ContractSigningTest::confirmActionRefuses()
{
    QFETCH(bool, ready);
    QFETCH(bool, working);
    m_f->storeJobs({waitingJob(0, QString(), QString())});
    m_manager = m_f->makeManager();
    m_manager->contractReady = ready;
    m_manager->isWorking = working;
    m_manager->message = u"原状态"_s;
    m_manager->confirmCurrentContract();
    QCOMPARE(m_manager->isWorking.get(), working);
    // Gives work started by mistake 50 ms to write a message; the check passes when the wait runs
    // out.
    QVERIFY(!QTest::qWaitFor([this] { return m_manager->message.get() != u"原状态"_s; }, 50));
    QVERIFY(m_manager->chromeSessions.isEmpty()); // never reached for Chrome
}

void ContractSigningTest::tabThatCannotCloseStillCounts()
{
    // A browser whose tab close is refused; the site already shows the contract being generated.
    FakeDevToolsEndpoint endpoint;
    QVERIFY(endpoint.listen());
    // Refuses to close tabs, the one step of the signing that is meant to fail here.
    endpoint.http.routePrefix(
        "GET", u"/json/close/"_s, [](const FakeRequest&) { return FakeResponse::text("no", 500); });
    const QString uploadURL = u"http://music.fanqie.test:9/creator/music/finished/ugc/uploadProduct"_s;
    endpoint.addTarget(uploadURL);
    // Answers by the call an expression holds: the client wraps uploader calls in a guard.
    const QList<std::pair<QString, QString>> answers {
        {u"getItem('qvSigningIdentity')"_s, u"personal"_s}, {u"contractSubmissionState()"_s, u"contract-generating"_s}};
    // A call is recognised by a piece of its text; the first match wins, and everything else gets
    // the endpoint's usual answer.
    endpoint.setResponder([&endpoint, answers](const DevToolsCommand& command) -> std::optional<QByteArray> {
        const QString expression = command.params.value(u"expression"_s).toString();
        for (const auto& [call, value] : answers) {
            if (command.method == u"Runtime.evaluate"_s && expression.contains(call))
                return FakeDevToolsEndpoint::reply(
                    command, QJsonObject {{u"result"_s, QJsonObject {{u"value"_s, value}}}});
        }
        return endpoint.defaultAnswer(command);
    });
    m_f->t.env.fanqieOrigin = QUrl(u"http://music.fanqie.test:9"_s);
    const QString accountID = u"0F5A1C2E-9B3D-4E6F-8A7B-1C2D3E4F5A6B"_s;
    // The session looks up the browser's port in this profile directory, so the file leads it to
    // the fake endpoint.
    endpoint.writePortFile(ChromeUploadSession::profileDirectory(accountID, m_f->t.env));
    auto session = std::make_shared<ChromeUploadSession>(accountID, m_f->t.env);
    awaitTask(session->newUploadPage(QUrl(uploadURL)));

    const QList<FanqieUploadJob> stored {waitingJob(0, QString(), QString()), waitingJob(1, QString(), QString())};
    m_f->storeJobs(stored);
    m_manager = m_f->makeManager();
    m_manager->chromeSessions.insert(ReleaseFixture::account, session);
    // The batch ids are not set here: as after a restart, the manager takes them from the stored
    // jobs that wait for authorisation.
    m_manager->contractReady = true;
    confirm();

    const QString shown = m_manager->message.get();
    QVERIFY2(
        shown.startsWith(completed + u"；页面未关闭："_s) && shown.size() > completed.size() + 6, qPrintable(shown));
    QCOMPARE(
        receiptsOnDisk(), (QMap<QString, QString> {{stored[0].id, u"confirmed"_s}, {stored[1].id, u"confirmed"_s}}));
    QCOMPARE(jobState(stored[1].id), u"已提交"_s);
    QVERIFY(!m_manager->contractReady.get());
    // The refused close leaves the tab owned, unlike in signsAndRecords, where the session ends
    // without one.
    QCOMPARE(session->ownedUploadTargetID().has_value(), true);
    // Nothing was clicked: the site had accepted the contract before.
    for (const DevToolsCommand& command : endpoint.commands)
        QVERIFY(!command.params.value(u"expression"_s).toString().contains(u"confirmContract"_s));
}

void ContractSigningTest::confirmationNeedsReleasedJobs()
{
    // A caller that confirms before marking the jobs: nothing becomes "confirmed".
    m_f->storeJobs({waitingJob(0, QString(), QString())});
    m_manager = m_f->makeManager();
    // The job is still at 等待授权. Confirming it would leave a receipt that claims more than the job
    // file, so the call throws.
    QVERIFY_THROWS_EXCEPTION(
        StudioError, FanqieUploadManagerTestAccess::persistConfirmedSubmission(*m_manager, {u"ACC-R0-1"_s}));
    QVERIFY(m_manager->submissionReceipts.isEmpty());
    QVERIFY(!QFileInfo::exists(m_f->receiptsPath()));
}

QTEST_GUILESS_MAIN(ContractSigningTest)
#include "contract_signing_test.moc"
