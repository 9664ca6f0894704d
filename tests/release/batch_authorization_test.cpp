#include "release/automation/chrome_upload_session.h"
#include "release/fanqie_upload_manager.h"

#include <QJsonArray>
#include <QTest>

#include "async_wait.h"
#include "fake_site_page.h"
#include "record_printing.h"
#include "release_fixture.h"

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

//! Runs the private authorisation steps with a token of the test's.
class FanqieUploadManagerTestAccess
{
public:
    static QCoro::Task<void> prepareContractPreview(FanqieUploadManager& manager)
    {
        return manager.prepareContractPreview(CancelToken());
    }
    static QCoro::Task<void> advanceBatchToAuthorization(FanqieUploadManager& manager, const QStringList& ids)
    {
        return manager.advanceBatchToAuthorization(ids, CancelToken());
    }
};

namespace {
const QString uploadPath = QString::fromLatin1(ChromeUploadSession::uploadPagePath);
const QString worksPath = u"/creator/music/finished/ugc"_s;
const QString mismatch = u"官网合同歌曲与本批队列不一致，请核对作品编号"_s;

// A job of the batch; an empty identity or company is left absent.
FanqieUploadJob batchJob(int n, const QString& state, const QString& identity = {}, const QString& company = {})
{
    FanqieUploadJob job {.id = u"ACC-R%1-0"_s.arg(n),
        .accountID = ReleaseFixture::account,
        .recordID = u"R%1"_s.arg(n),
        .version = 0,
        .title = u"歌 %1"_s.arg(n),
        .audioPath = u"/none.mp3"_s,
        .lyrics = u"词"_s,
        .state = state,
        .detail = QString()};
    if (!identity.isEmpty())
        job.signingIdentity = identity;
    if (!company.isEmpty())
        job.signingCompany = company;
    return job;
}
} // namespace

//! The batch at the site's authorisation step: headless Chromium on the fake creator site, the real uploader
//! script, and the jobs and receipts files.
class BatchAuthorizationTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void batchIsSubmittedAndSigned();
    void refusedSubmissionLeavesOnlyItsMark();
    void previewSigns_data();
    void previewSigns();
    void previewRefuses_data();
    void previewRefuses();

private:
    //! The site's events of one type since the case began.
    QList<QJsonObject> events(const QString& type) { return m_page.site().events(type, m_eventsBefore); }
    //! Stores the jobs and makes the manager on the page's session, with the uploader installed and the
    //! arguments of its prepareContract calls posted to the site as "contract" events.
    void makeManager(const QList<FanqieUploadJob>& jobs);
    //! Opens the works list and its authorisation step listing `names`.
    void openAuthorisation(const QStringList& names);

    FakeSitePage m_page;
    std::unique_ptr<ReleaseFixture> m_f;
    std::shared_ptr<FanqieUploadManager> m_manager;
    qsizetype m_eventsBefore = 0;
    QStringList m_messages; //!< every message the manager showed, in order
    std::optional<Subscription> m_watch;
};

void BatchAuthorizationTest::initTestCase()
{
    if (!m_page.start())
        QSKIP("no Chromium installed");
}

void BatchAuthorizationTest::init()
{
    m_f = std::make_unique<ReleaseFixture>();
    m_f->t.env.fanqieOrigin = m_page.env().fanqieOrigin;
    m_f->t.env.timing.contractSubmissionPoll = 10ms;
    m_f->storeAccounts({ReleaseFixture::storedAccount()});
    m_eventsBefore = m_page.site().events().size();
    m_messages.clear();
}

void BatchAuthorizationTest::cleanup()
{
    m_watch.reset();
    m_manager.reset();
    m_page.close();
    m_f.reset();
}

void BatchAuthorizationTest::makeManager(const QList<FanqieUploadJob>& jobs)
{
    m_f->storeJobs(jobs);
    QCOMPARE(m_page.installUploader(), QJsonValue(true));
    // Told to the server: the tab is closed once the contract is signed.
    m_page.eval(u"(() => { const u = window.qvUploader, own = u.prepareContract; u.prepareContract = async (...a) => "
                "{ await fetch('/__fx/event', {method: 'POST', headers: {'Content-Type': 'application/json'}, "
                "body: JSON.stringify({type: 'contract', args: a})}); return own.apply(u, a); }; })()"_s);
    m_eventsBefore = m_page.site().events().size();
    m_manager = m_f->makeManager();
    m_manager->chromeSessions.insert(ReleaseFixture::account, m_page.session());
    m_watch = m_manager->message.observe(
        nullptr, [this](const QString& message, const QString&) { m_messages.append(message); });
}

void BatchAuthorizationTest::openAuthorisation(const QStringList& names)
{
    const QJsonObject work {{u"id"_s, u"7300000000000000001"_s}, {u"title"_s, names.value(0)},
        {u"state"_s, u"待授权"_s}, {u"batch"_s, QJsonArray::fromStringList(names)}};
    m_page.open(worksPath,
        {{u"works"_s, QJsonArray {work}},
            {u"companies"_s, QJsonArray {QJsonObject {{u"name"_s, u"甲"_s}}, QJsonObject {{u"name"_s, u"乙"_s}}}}});
    m_page.click(u"document.querySelector('tr.arco-table-tr .icon-general')"_s);
    QTRY_COMPARE(m_page.eval(u"document.body.innerText.includes('选择签约模式')"_s), QJsonValue(true));
}

// Two songs in the form: one submission, the step, the preview and the signature, each on the site once.
void BatchAuthorizationTest::batchIsSubmittedAndSigned()
{
    const QList<FanqieUploadJob> jobs {batchJob(1, u"待网页提交"_s), batchJob(2, u"待网页提交"_s)};
    m_page.open(uploadPath,
        {{u"rows"_s, QJsonArray {QJsonObject {{u"title"_s, u"歌 1"_s}}, QJsonObject {{u"title"_s, u"歌 2"_s}}}}});
    makeManager(jobs);

    awaitTask(FanqieUploadManagerTestAccess::advanceBatchToAuthorization(*m_manager, ReleaseFixture::ids(jobs)));
    QCOMPARE(events(u"submit"_s).size(), 1);
    QCOMPARE(events(u"sign"_s).size(), 1);
    QCOMPARE(m_manager->message.get(), u"2 首发行完成 · 官网合同已开始生成"_s);
    QVERIFY(m_manager->authorizationJobIDs.isEmpty());
    for (const FanqieUploadJob& job : m_f->jobsOnDisk()) {
        QCOMPARE(job.state, u"已提交"_s);
        QCOMPARE(job.authorizationMode, std::optional<QString>(u"exclusive"_s));
    }
    QCOMPARE(m_manager->submissionReceipts.value(u"ACC-R1-0"_s), u"confirmed"_s);
}

void BatchAuthorizationTest::refusedSubmissionLeavesOnlyItsMark()
{
    const QList<FanqieUploadJob> jobs {batchJob(1, u"待网页提交"_s)};
    m_page.open(uploadPath,
        {{u"rows"_s, QJsonArray {QJsonObject {{u"title"_s, u"歌 1"_s}}}}, {u"validation"_s, u"请填写作品简介"_s}});
    makeManager(jobs);

    QCOMPARE(
        failureOf(FanqieUploadManagerTestAccess::advanceBatchToAuthorization(*m_manager, ReleaseFixture::ids(jobs))),
        u"未确认进入番茄授权步骤：官网表单校验未通过"_s);
    // Only what the list showed before, the submission mark and the attempt, on disk before the page was asked:
    // the site is asked before another upload.
    QList<FanqieUploadJob> onDisk = m_f->jobsOnDisk();
    QCOMPARE(onDisk.first().worksListedBefore, std::optional(QStringList()));
    QVERIFY(onDisk.first().submissionMarkedAt);
    QCOMPARE(onDisk.first().submissionAttempts, std::optional(QList<QDateTime> {*onDisk.first().submissionMarkedAt}));
    onDisk.first().worksListedBefore.reset();
    onDisk.first().submissionMarkedAt.reset();
    onDisk.first().submissionAttempts.reset();
    QCOMPARE(onDisk, jobs);
    QVERIFY(m_manager->authorizationJobIDs.isEmpty());
    QVERIFY(events(u"submit"_s).isEmpty());
}

void BatchAuthorizationTest::previewSigns_data()
{
    QTest::addColumn<QStringList>("identities"); // per job; empty: absent
    QTest::addColumn<QStringList>("companies");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QStringList>("pageNames");
    QTest::addColumn<QJsonArray>("contractArgs");
    QTest::addColumn<QString>("messageAtSigning");

    QTest::newRow("names in another order, personal with two companies")
        << QStringList {QString(), u"personal"_s} << QStringList {u"X"_s, QString()} << u"exclusive"_s
        << QStringList {u"歌 2"_s, u"歌 1"_s} << QJsonArray {u"exclusive"_s, QString(), u"personal"_s, u"X"_s}
        << u"本批 2 首已核对合同；正在自动签署个人、独家授权。"_s;
    QTest::newRow("three songs, company, non-exclusive")
        << QStringList(3, u"company"_s) << QStringList(3, u"甲"_s) << u"nonexclusive"_s
        << QStringList {u"歌 1"_s, u"歌 2"_s, u"歌 3"_s}
        << QJsonArray {u"nonexclusive"_s, QString(), u"company"_s, u"甲"_s}
        << u"本批 3 首已核对合同；正在自动签署企业、非独家授权。"_s;
}

void BatchAuthorizationTest::previewSigns()
{
    QFETCH(QStringList, identities);
    QFETCH(QStringList, companies);
    QFETCH(QString, mode);
    QFETCH(QStringList, pageNames);
    QFETCH(QJsonArray, contractArgs);
    QFETCH(QString, messageAtSigning);
    QList<FanqieUploadJob> jobs;
    for (int n = 0; n < identities.size(); ++n)
        jobs.append(batchJob(n + 1, u"等待授权"_s, identities.at(n), companies.at(n)));
    openAuthorisation(pageNames);
    makeManager(jobs);
    m_manager->authorizationMode = mode;
    m_manager->authorizationJobIDs = ReleaseFixture::ids(jobs);

    awaitTask(FanqieUploadManagerTestAccess::prepareContractPreview(*m_manager));
    QCOMPARE(events(u"contract"_s), (QList<QJsonObject> {{{u"type"_s, u"contract"_s}, {u"args"_s, contractArgs}}}));
    // Said before the signing step takes over the status line.
    QCOMPARE(m_messages.value(0), messageAtSigning);
    QCOMPARE(m_messages.value(1), u"自动确认签署并核对官网合同生成状态，期间不要重复提交。"_s);
    QCOMPARE(events(u"sign"_s).size(), 1);
    QVERIFY(m_manager->chromeConnected.get());
    QCOMPARE(m_manager->contractAuthorizationMode.get(), std::optional(mode));
    for (const FanqieUploadJob& job : m_f->jobsOnDisk()) {
        QCOMPARE(job.state, u"已提交"_s);
        QCOMPARE(job.authorizationMode, std::optional(mode));
    }
}

void BatchAuthorizationTest::previewRefuses_data()
{
    QTest::addColumn<QStringList>("identities");
    QTest::addColumn<QStringList>("companies");
    QTest::addColumn<QStringList>("titles"); // the jobs' own; empty: "歌 n"
    QTest::addColumn<QStringList>("pageNames");
    QTest::addColumn<QString>("error");
    QTest::addColumn<bool>("asked"); // the page was asked for the preview

    const QStringList two {u"歌 1"_s, u"歌 2"_s};
    QTest::newRow("title with a trailing space") << QStringList(2, QString()) << QStringList(2, QString())
                                                 << QStringList {u"歌 1 "_s, u"歌 2"_s} << two << mismatch << false;
    QTest::newRow("a song the page lacks") << QStringList(2, QString()) << QStringList(2, QString()) << QStringList()
                                           << QStringList {u"歌 1"_s} << mismatch << false;
    QTest::newRow("personal and company") << QStringList {u"personal"_s, u"company"_s} << QStringList(2, u"甲"_s)
                                          << QStringList() << two << u"本批签约身份不一致，请分别发行。"_s << false;
    QTest::newRow("company, companies none and X") << QStringList(2, u"company"_s) << QStringList {QString(), u"X"_s}
                                                   << QStringList() << two << u"本批公司主体不一致，请分别发行。"_s << false;
    QTest::newRow("company the site does not know")
        << QStringList(2, u"company"_s) << QStringList(2, u"丙"_s) << QStringList() << two
        << u"官网没有找到所选公司主体，请核对名称和认证状态。"_s << true;
}

// A refused preview leaves the batch at the step as it was, and signs nothing; a batch whose preview was asked
// for keeps the mode it asked in, stored before the request.
void BatchAuthorizationTest::previewRefuses()
{
    QFETCH(QStringList, identities);
    QFETCH(QStringList, companies);
    QFETCH(QStringList, titles);
    QFETCH(QStringList, pageNames);
    QFETCH(QString, error);
    QFETCH(bool, asked);
    QList<FanqieUploadJob> jobs;
    for (int n = 0; n < identities.size(); ++n) {
        jobs.append(batchJob(n + 1, u"等待授权"_s, identities.at(n), companies.at(n)));
        if (!titles.isEmpty())
            jobs.last().title = titles.at(n);
    }
    openAuthorisation(pageNames);
    makeManager(jobs);
    m_manager->authorizationJobIDs = ReleaseFixture::ids(jobs);

    QCOMPARE(failureOf(FanqieUploadManagerTestAccess::prepareContractPreview(*m_manager)), error);
    QVERIFY(!m_manager->contractReady.get());
    QCOMPARE(m_manager->contractAuthorizationMode.get(), std::nullopt);
    QCOMPARE(m_manager->authorizationJobIDs, ReleaseFixture::ids(jobs));
    if (asked) {
        for (FanqieUploadJob& job : jobs)
            job.authorizationMode = u"exclusive"_s;
    }
    QCOMPARE(m_f->jobsOnDisk(), jobs);
    QVERIFY(events(u"sign"_s).isEmpty());
}

QTEST_GUILESS_MAIN(BatchAuthorizationTest)
#include "batch_authorization_test.moc"
