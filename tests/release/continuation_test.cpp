#include "release/automation/chrome_upload_session.h"
#include "platform/http.h"
#include "release/fanqie_upload_manager.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QRegularExpression>
#include <QTest>

#include "async_wait.h"
#include "fake_site_page.h"
#include "record_printing.h"
#include "records/record_list.h"
#include "release_fixture.h"

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

//! Starts the live check as the continuation does.
class FanqieUploadManagerTestAccess
{
public:
    static void startLiveCheck(FanqieUploadManager& manager, QList<FanqieUploadJob> open, QSet<QString> requestIDs)
    {
        manager.startLiveCheck(std::move(open), std::move(requestIDs));
    }
};

namespace {

const QString uploadPath = u"/creator/music/finished/ugc/uploadProduct"_s;
const QString noUniquePage = u"未找到唯一的本批页面，请核对官网作品记录，避免重复发行"_s;
const QString synced = u"本批已完成，已同步官网合同生成状态"_s;
const QString batchGenerating = u"已恢复：本批官网合同已开始生成"_s;
const QString contractGenerating = u"已恢复：官网合同已开始生成"_s;
const QString mismatch = u"官网合同与本批歌曲不一致，已保留现场"_s;
const QString restored = u"已确认本批停在素材页，已恢复发行队列"_s;
const QString noDraft = u"未找到可确认的本批素材草稿，请核对官网作品记录；保留已提交状态，避免重复发行"_s;
const QString batchID = u"B1"_s;
const QString oldDetail = u"中断时的说明"_s;

QString title(int n)
{
    return u"歌 %1"_s.arg(n);
}

QStringList titles(int count)
{
    QStringList list;
    for (int n = 0; n < count; ++n)
        list.append(title(n));
    return list;
}

//! Version 0 of record R<n>, open, of batch `batch` (empty: none), paused as an interrupted batch leaves it.
FanqieUploadJob openJob(int n, const QString& state, const QString& batch)
{
    FanqieUploadJob job {.id = u"ACC-R%1-0"_s.arg(n),
        .accountID = ReleaseFixture::account,
        .recordID = u"R%1"_s.arg(n),
        .version = 0,
        .title = title(n),
        .audioPath = u"/none.mp3"_s,
        .lyrics = u"词"_s,
        .state = state,
        .detail = oldDetail,
        .automaticUploadPaused = true};
    if (!batch.isEmpty())
        job.uploadBatchID = batch;
    // As the program keeps them: what the works list showed before the submission (here nothing), and for a batch
    // the site showed at its authorisation, that it was accepted.
    job.worksListedBefore = QStringList();
    if (state == u"等待授权"_s)
        job.submissionAcceptedAt = QDateTime(QDate(2026, 12, 15), QTime(7, 0), Qt::UTC);
    return job;
}

QSet<QString> requestIDs(const QList<FanqieUploadJob>& jobs)
{
    QSet<QString> ids;
    for (const FanqieUploadJob& job : jobs)
        ids.insert(job.recordID);
    return ids;
}

} // namespace

//! The live check of an interrupted batch: the manager drives headless Chromium on the fake creator site, whose
//! page stands where a batch stopped, with the real job and receipt files.
class ContinuationTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void liveCheckOutcomes_data();
    void liveCheckOutcomes();
    void liveCheckSignsThroughThePreview_data();
    void liveCheckSignsThroughThePreview();
    void pressedSignatureIsReadOnTheSite_data();
    void pressedSignatureIsReadOnTheSite();
    void continuationStartsOneLiveCheck_data();
    void continuationStartsOneLiveCheck();
    void worksListDecides_data();
    void worksListDecides();
    void restartReadsWhereverTheListShowsIt_data();
    void restartReadsWhereverTheListShowsIt();

private:
    //! Opens the upload form with one row per title (an empty title: an empty row) and the batch marker (empty:
    //! none), then takes it as far as `step`: "form", "contract" (the submitted form's contract page), "preview"
    //! (a contract prepared on the site) or "generating" (signed on the site). `more`: further keys of the scenario.
    void reachStep(const QString& step, const QStringList& rows, const QString& marker, const QJsonObject& more = {});
    //! Runs the live check of `open` to its end.
    void check(const QList<FanqieUploadJob>& open);
    int signatures() const;
    //! Ids of the browser's tabs on the fake site.
    QStringList siteTabs();
    //! Closes the site's tabs but the one the client owns.
    void closeExtraTabs();

    FakeSitePage m_page;
    std::unique_ptr<ReleaseFixture> m_f;
    std::shared_ptr<FanqieUploadManager> m_manager;
    bool m_extraTab = false;
};

void ContinuationTest::initTestCase()
{
    if (!m_page.start())
        QSKIP("no Chromium installed");
}

void ContinuationTest::init()
{
    m_f = std::make_unique<ReleaseFixture>();
    m_f->t.env.timing.contractSubmissionPoll = 5ms;
    m_f->storeAccounts({ReleaseFixture::storedAccount(ReleaseFixture::account, true)});
}

void ContinuationTest::cleanup()
{
    m_manager.reset();
    if (m_extraTab) {
        // The check may have left the client on either copy: the copy goes, the client takes the batch's tab.
        closeExtraTabs();
        QCOMPARE(awaitTask(m_page.session()->selectBatchPage(titles(5), batchID)), 1);
        m_extraTab = false;
    }
    m_page.close();
    m_f.reset();
}

void ContinuationTest::reachStep(
    const QString& step, const QStringList& rows, const QString& marker, const QJsonObject& more)
{
    QJsonArray seeds;
    for (const QString& name : rows)
        seeds.append(QJsonObject {{u"title"_s, name}});
    QJsonObject scenario = more;
    scenario.insert(u"rows"_s, seeds);
    m_page.open(uploadPath, scenario);
    // A client that found no tab of the site opened one at the upload page: it would claim the batch too.
    closeExtraTabs();
    if (!marker.isEmpty())
        m_page.eval(u"sessionStorage.setItem('qvReleaseBatchID', %1)"_s.arg(FakeSitePage::jsText(marker)));
    if (step == u"form"_s)
        return;
    QCOMPARE(m_page.installUploader(), QJsonValue(true));
    QCOMPARE(m_page.eval(FakeSitePage::asyncCall(u"return await window.qvUploader.advanceFromFiles(n)"_s,
                 {{u"n"_s, int(rows.size())}})),
        QJsonValue(u"authorization"_s));
    if (step == u"contract"_s)
        return;
    const QJsonObject arguments {{u"mode"_s, u"exclusive"_s}, {u"knownMode"_s, QString()},
        {u"identity"_s, u"personal"_s}, {u"company"_s, QString()}};
    QCOMPARE(m_page.eval(FakeSitePage::asyncCall(
                 u"return await window.qvUploader.prepareContract(mode, knownMode, identity, company)"_s, arguments)),
        QJsonValue(u"contract-preview"_s));
    if (step == u"preview"_s)
        return;
    QCOMPARE(m_page.eval(u"window.qvUploader.confirmContract('personal', '', 'exclusive')"_s),
        QJsonValue(u"signing"_s));
    QTRY_COMPARE(m_page.eval(u"window.qvUploader.contractSubmissionState()"_s), QJsonValue(u"contract-generating"_s));
}

void ContinuationTest::check(const QList<FanqieUploadJob>& open)
{
    m_manager = m_f->makeManager();
    m_manager->chromeSessions.insert(ReleaseFixture::account, m_page.session());
    FanqieUploadManagerTestAccess::startLiveCheck(*m_manager, open, requestIDs(open));
    QVERIFY(m_manager->isWorking.get());
    QCOMPARE(m_manager->message.get(), u"正在核对中断的发行页面"_s);
    QTRY_VERIFY_WITH_TIMEOUT(!m_manager->isWorking.get(), 30000);
}

int ContinuationTest::signatures() const
{
    const QList<QJsonObject>& events = const_cast<FakeSitePage&>(m_page).site().events();
    return int(std::count_if(events.cbegin(), events.cend(),
        [](const QJsonObject& event) { return event.value(u"type"_s) == u"sign"_s; }));
}

QStringList ContinuationTest::siteTabs()
{
    QNetworkAccessManager network;
    const QUrl list(u"http://127.0.0.1:%1/json/list"_s.arg(m_page.session()->port().value_or(9)));
    QStringList ids;
    for (const QJsonValue& entry : QJsonDocument::fromJson(awaitTask(sendHttp(&network, QNetworkRequest(list), "GET")).body).array()) {
        const QJsonObject tab = entry.toObject();
        if (QUrl(tab.value(u"url"_s).toString()).port() == m_page.site().port())
            ids.append(tab.value(u"id"_s).toString());
    }
    return ids;
}

void ContinuationTest::closeExtraTabs()
{
    QNetworkAccessManager network;
    const QStringList extra = siteTabs().filter(QRegularExpression(u"^(?!"_s
        + QRegularExpression::escape(m_page.session()->ownedUploadTargetID().value_or(QString())) + u"$)"_s));
    for (const QString& id : extra) {
        const QUrl close(u"http://127.0.0.1:%1/json/close/%2"_s.arg(m_page.session()->port().value_or(9)).arg(id));
        awaitTask(sendHttp(&network, QNetworkRequest(close), "GET"));
    }
    QTRY_COMPARE(siteTabs().size(), 1);
}

void ContinuationTest::liveCheckOutcomes_data()
{
    QTest::addColumn<QString>("step");
    QTest::addColumn<QStringList>("rows"); // the page's titles
    QTest::addColumn<QStringList>("batches"); // per job; empty: none
    QTest::addColumn<QString>("jobState");
    QTest::addColumn<QString>("meddling"); // "second tab", "leaves path"
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("state"); // empty: nothing changes
    QTest::addColumn<QString>("detail");

    const QStringList one(5, batchID);
    QTest::newRow("two tabs of the batch") << u"form"_s << titles(5) << one << u"待核对"_s << u"second tab"_s
                                           << noUniquePage << QString() << QString();
    QTest::newRow("generating, marker matches") << u"generating"_s << titles(5) << one << u"等待授权"_s << QString()
                                                << synced << u"已提交"_s << batchGenerating;
    QTest::newRow("generating, jobs of two batches")
        << u"generating"_s << titles(5) << QStringList {batchID, batchID, u"B2"_s, batchID, QString()}
        << u"等待授权"_s << QString() << synced << u"已提交"_s << contractGenerating;
    QTest::newRow("contract with a foreign song")
        << u"contract"_s << QStringList {title(0), title(1), title(2), title(3), u"外来歌"_s} << one << u"等待授权"_s
        << QString() << mismatch << QString() << QString();
    QTest::newRow("form with 2 of 5 titles") << u"form"_s << QStringList {title(3), QString(), title(0)} << one
                                             << u"待核对"_s << QString() << restored << u"待上传"_s << oldDetail;
    QTest::newRow("title with a trailing space") << u"form"_s << QStringList {title(0) + u' ', title(1)} << one
                                                 << u"待核对"_s << QString() << noDraft << QString() << QString();
    QTest::newRow("page left the upload path") << u"form"_s << titles(5) << one << u"待核对"_s << u"leaves path"_s
                                               << noDraft << QString() << QString();
    QTest::newRow("waiting authorization, form only")
        << u"form"_s << titles(5) << one << u"等待授权"_s << QString() << noDraft << QString() << QString();
}

void ContinuationTest::liveCheckOutcomes()
{
    QFETCH(QString, step);
    QFETCH(QStringList, rows);
    QFETCH(QStringList, batches);
    QFETCH(QString, jobState);
    QFETCH(QString, meddling);
    QFETCH(QString, message);
    QFETCH(QString, state);
    QFETCH(QString, detail);
    QList<FanqieUploadJob> open;
    for (int n = 0; n < int(batches.size()); ++n)
        open.append(openJob(n, jobState, batches.at(n)));
    m_f->storeJobs(open);
    reachStep(step, rows, batchID);
    const int signedBefore = signatures();
    const std::optional<QString> batchTab = m_page.session()->ownedUploadTargetID();
    if (meddling == u"second tab"_s) {
        // The same drafts opened once more: its titles claim the batch too.
        m_page.eval(u"window.__second = window.open(location.href, '_blank'); true"_s);
        QTRY_COMPARE(m_page.eval(u"window.__second.document.body?.dataset.fxReady === '1'"_s), QJsonValue(true));
        m_extraTab = true;
    } else if (meddling == u"leaves path"_s) {
        // The site moves the page to its works list while the check reads it.
        QCOMPARE(m_page.installUploader(), QJsonValue(true));
        m_page.eval(u"(() => { const read = window.qvUploader.contractSubmissionState; "
                    "window.qvUploader.contractSubmissionState = () => { "
                    "history.pushState({}, '', '/creator/music/finished/ugc'); return read(); }; })()"_s);
    }

    check(open);
    QCOMPARE(m_manager->message.get(), message);
    QCOMPARE(signatures(), signedBefore); // never a second signature
    if (state.isEmpty()) {
        QCOMPARE(m_f->jobsOnDisk(), open);
        QCOMPARE(m_manager->jobs.get(), open);
        QVERIFY(m_f->receiptsOnDisk().isEmpty());
        return;
    }
    const QList<FanqieUploadJob> stored = m_f->jobsOnDisk();
    QCOMPARE(stored.size(), open.size());
    QMap<QString, QString> confirmed;
    for (const FanqieUploadJob& job : stored) {
        QCOMPARE(job.state, state);
        QCOMPARE(job.detail, detail);
        if (state == u"待上传"_s)
            QCOMPARE(job.automaticUploadPaused, std::optional<bool>(false));
        confirmed.insert(job.id, u"confirmed"_s);
    }
    if (state == u"已提交"_s) {
        QCOMPARE(m_f->receiptsOnDisk(), confirmed);
        QVERIFY(m_manager->authorizationJobIDs.isEmpty());
        QVERIFY(!m_manager->contractReady.get());
        QCOMPARE(m_page.session()->ownedUploadTargetID(), std::nullopt); // the batch's tab is closed
        QVERIFY(batchTab);
    } else {
        QVERIFY(m_f->receiptsOnDisk().isEmpty());
    }
}

void ContinuationTest::liveCheckSignsThroughThePreview_data()
{
    QTest::addColumn<QString>("step");
    QTest::addColumn<QString>("storedMode"); // on the jobs; empty: none
    QTest::addColumn<QString>("firstMessage"); // empty: signed at the first check

    QTest::newRow("contract page, nothing chosen") << u"contract"_s << QString() << QString();
    // The batch stored the mode it asked for before the request: the restart signs in it.
    QTest::newRow("contract prepared before a restart") << u"preview"_s << u"exclusive"_s << QString();
    // Another mode asked for, or none stored (an older jobs file): the operator chooses again on the site.
    const QString unverified = u"当前合同的授权方式无法确认，请返回官网选择签约模式页面，再按软件设置准备合同。"_s;
    QTest::newRow("prepared in another mode") << u"preview"_s << u"nonexclusive"_s << unverified;
    QTest::newRow("prepared, no mode stored") << u"preview"_s << QString() << unverified;
}

void ContinuationTest::liveCheckSignsThroughThePreview()
{
    QFETCH(QString, step);
    QFETCH(QString, storedMode);
    QFETCH(QString, firstMessage);
    QList<FanqieUploadJob> open;
    for (int n = 0; n < 3; ++n) {
        open.append(openJob(n, u"等待授权"_s, batchID));
        if (!storedMode.isEmpty())
            open.last().authorizationMode = storedMode;
    }
    m_f->storeJobs(open);
    reachStep(step, {title(2), title(0), title(1)}, batchID);
    const int signedBefore = signatures();

    check(open);
    if (!firstMessage.isEmpty()) {
        QCOMPARE(m_manager->message.get(), firstMessage);
        QCOMPARE(signatures(), signedBefore);
        for (const FanqieUploadJob& job : m_f->jobsOnDisk())
            QCOMPARE(job.state, u"等待授权"_s);
        const int taken = m_page.site().modeChoicesTaken();
        m_page.site().requestModeChoice();
        QTRY_COMPARE(m_page.site().modeChoicesTaken(), taken + 1);
        QTRY_VERIFY(m_page.log().contains(u"mode-choice"_s));
        m_manager.reset();
        check(open);
    }
    QCOMPARE(m_manager->message.get(), u"本批发行完成 · 官网合同已开始生成"_s);
    QCOMPARE(signatures(), signedBefore + 1);
    QMap<QString, QString> confirmed;
    for (const FanqieUploadJob& job : m_f->jobsOnDisk()) {
        QCOMPARE(job.state, u"已提交"_s);
        confirmed.insert(job.id, u"confirmed"_s);
    }
    QCOMPARE(confirmed.size(), open.size());
    QCOMPARE(m_f->receiptsOnDisk(), confirmed);
    QVERIFY(m_manager->authorizationJobIDs.isEmpty());
}

void ContinuationTest::pressedSignatureIsReadOnTheSite_data()
{
    QTest::addColumn<QString>("signAnswer"); // the site's answer to the one click; empty: the click never came
    QTest::addColumn<bool>("settles"); // the works list's search shows its result
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("state"); // of every job at the end

    const QString unanswered = u"已点击确认签署，官网未显示合同生成中；"_s;
    const QString waiting
        = u"官网作品记录：本批 3 首中，待授权 3 首（歌 0、歌 1、歌 2）；请在官网核对签署状态，禁止重复签署"_s;
    QTest::newRow("the site signed, its answer lost")
        << u"lost"_s << true << u"官网作品列表显示本批已签署，已记录官网状态，不再重复提交或签署"_s << u"审核中"_s;
    QTest::newRow("a gateway answered, the site never saw it")
        << u"unreached"_s << true << unanswered + waiting << u"等待授权"_s;
    QTest::newRow("the click never reached the page") << QString() << true << unanswered + waiting << u"等待授权"_s;
    const QString untold
        = u"官网作品记录未能核对：搜索“歌 0”没有得到官网回答；无法确认本批是否已签署，请在官网核对签署状态，禁止重复签署"_s;
    QTest::newRow("the works list's search never settles")
        << u"lost"_s << false << unanswered + untold << u"等待授权"_s;
}

// "确认签署" was pressed before the stop (its receipt says so) and the page never showed the contract generating: the
// continuation reads the works list beside the page. A batch signed there is recorded as the list shows it, with
// its work ids, and its page closed; otherwise the stop stays (the rows keep their words and their "继续执行") and
// says what the list showed. "确认签署" is never pressed again.
void ContinuationTest::pressedSignatureIsReadOnTheSite()
{
    QFETCH(QString, signAnswer);
    QFETCH(bool, settles);
    QFETCH(QString, message);
    QFETCH(QString, state);
    QList<FanqieUploadJob> open;
    QJsonObject pending;
    for (int n = 0; n < 3; ++n) {
        open.append(openJob(n, u"等待授权"_s, batchID));
        open.last().authorizationMode = u"exclusive"_s;
        open.last().detail = u"Quorvel账号已退出登录，发行已停止；重新登录后继续执行"_s;
        pending.insert(open.last().id, u"pending"_s);
    }
    m_f->storeJobs(open);
    TestFiles::write(m_f->receiptsPath(), QJsonDocument(pending).toJson());
    m_f->t.env.fanqieOrigin = m_page.env().fanqieOrigin; // the check reads the works list there
    QJsonObject site {{u"contract"_s, QJsonObject {{u"signAnswer"_s, signAnswer}}}};
    if (!settles)
        site.insert(u"worksSearchDelayMs"_s, 100000000);
    reachStep(u"preview"_s, {title(2), title(0), title(1)}, batchID, site);
    if (!signAnswer.isEmpty()) {
        QCOMPARE(
            m_page.eval(u"window.qvUploader.confirmContract('personal', '', 'exclusive')"_s), QJsonValue(u"signing"_s));
        QTRY_VERIFY(m_page.log().contains(u"sign-event-failed"_s));
    }
    const int signedBefore = signatures();
    const std::optional<QString> batchTab = m_page.session()->ownedUploadTargetID();

    check(open);
    QCOMPARE(m_manager->message.get(), message);
    QCOMPARE(signatures(), signedBefore);
    QVERIFY(m_manager->authorizationJobIDs.isEmpty());
    const QList<FanqieUploadJob> stored = m_f->jobsOnDisk();
    QCOMPARE(stored, m_manager->jobs.get());
    if (state == u"审核中"_s) {
        QMap<QString, QString> confirmed;
        for (const FanqieUploadJob& job : stored) {
            QCOMPARE(job.state, state);
            QVERIFY(job.officialWorkID); // bound from the works list
            confirmed.insert(job.id, u"confirmed"_s);
        }
        QCOMPARE(m_f->receiptsOnDisk(), confirmed);
        QVERIFY(m_manager->stoppedJobs().isEmpty());
        QVERIFY(batchTab);
        QCOMPARE(m_page.session()->ownedUploadTargetID(), std::nullopt); // the batch's tab is closed
        return;
    }
    QCOMPARE(stored, open);
    QCOMPARE(m_manager->stoppedJobs().size(), open.size()); // "继续执行" stays, and reads the site again
    QCOMPARE(m_f->receiptsOnDisk().size(), open.size());
    for (const QString& receipt : m_f->receiptsOnDisk())
        QCOMPARE(receipt, u"pending"_s);
    if (!signAnswer.isEmpty())
        return;

    // The operator signs on the site; the next continuation reads the signature and records the batch.
    QCOMPARE(m_page.eval(u"window.qvUploader.confirmContract('personal', '', 'exclusive')"_s),
        QJsonValue(u"signing"_s));
    QTRY_COMPARE(m_page.eval(u"window.qvUploader.contractSubmissionState()"_s), QJsonValue(u"contract-generating"_s));
    m_manager.reset();
    check(open);
    QCOMPARE(signatures(), signedBefore + 1);
    for (const FanqieUploadJob& job : m_f->jobsOnDisk())
        QCOMPARE(job.state, u"已提交"_s);
}

void ContinuationTest::continuationStartsOneLiveCheck_data()
{
    QTest::addColumn<QString>("caller");

    QTest::newRow("operator") << u"operator"_s;
    QTest::newRow("daily hand-over repeats it") << u"hand-over"_s;
    QTest::newRow("stopped at logout") << u"stop"_s;
}

void ContinuationTest::continuationStartsOneLiveCheck()
{
    QFETCH(QString, caller);
    const QString checking = u"正在核对中断的发行页面"_s;
    const QString busy = u"另一个发行任务正在执行，本批保留；完成后可继续执行"_s;
    DailyMusicPlan plan;
    plan.id = u"P"_s;
    plan.accountID = ReleaseFixture::account;
    plan.musicianID = ReleaseFixture::musicianID;
    plan.autoUpload = true;
    const QList<DailyMusicPlan> plans {plan};
    DailyMusicRun run {.id = u"RUN"_s, .planID = plan.id};
    RecordList records;
    QList<FanqieUploadJob> open;
    for (int n = 0; n < 2; ++n) {
        // Saved where no file is left: reconciling the run creates and restores nothing.
        GenerationRecord record {u"R%1"_s.arg(n), title(n), u"生成成功"_s, QDateTime::currentDateTimeUtc()};
        record.audioFiles = {u"/gone/a.mp3"_s, u"/gone/b.mp3"_s};
        record.dailyPlanID = plan.id;
        records.append(record);
        run.requestIDs.append(record.id);
        FanqieUploadJob job = openJob(n, n == 0 ? u"等待授权"_s : u"待上传"_s, batchID);
        job.musicianID = ReleaseFixture::musicianID;
        job.signingIdentity = u"personal"_s;
        job.baseTitle = job.title; // as loading names a daily job
        job.namingSuffix = QString();
        open.append(job);
    }
    m_f->storeJobs(open);
    reachStep(u"form"_s, titles(2), batchID);
    m_manager = m_f->makeManager();
    // A logout shuts the session it stops: that one is the manager's own, on the same browser.
    m_manager->chromeSessions.insert(ReleaseFixture::account,
        caller == u"stop"_s ? std::make_shared<ChromeUploadSession>(m_page.session()->accountID(), m_page.env())
                            : m_page.session());

    if (caller == u"hand-over"_s) {
        m_manager->resumeRequestedRunIDs.insert(run.id);
        m_manager->processDailyUploads({plan.id}, plans, {run}, records);
        QCOMPARE(m_manager->dailyUploadStatus.get(), QString());
    } else {
        m_manager->continueArtistRun(run, plans, records, QString());
    }
    QVERIFY(m_manager->isWorking.get());
    QCOMPARE(m_manager->message.get(), checking);
    m_manager->continueArtistRun(run, plans, records, QString());
    QCOMPARE(m_manager->message.get(), busy);
    if (caller == u"stop"_s)
        m_manager->stopAllWork();

    QTRY_VERIFY_WITH_TIMEOUT(!m_manager->isWorking.get(), 30000);
    if (caller == u"stop"_s)
        QVERIFY2(m_manager->message.get() != noDraft, qPrintable(m_manager->message.get()));
    else
        QCOMPARE(m_manager->message.get(), noDraft);
    QCOMPARE(m_manager->resumeRequestedRunIDs, QSet<QString> {run.id}); // the next pass decides afresh
    QCOMPARE(m_manager->jobs.get(), open);
    QCOMPARE(m_f->jobsOnDisk(), open);
}

void ContinuationTest::worksListDecides_data()
{
    QTest::addColumn<QJsonArray>("works"); // the site's works list
    QTest::addColumn<bool>("marked"); // the jobs carry a submission mark; else they wait at "等待授权"
    QTest::addColumn<bool>("pressed"); // "确认签署" was pressed for them: their receipts say "pending"
    QTest::addColumn<QString>("message");
    QTest::addColumn<QStringList>("states"); // per job; empty: held as they were
    QTest::addColumn<QStringList>("workIDs"); // per job; empty: none bound
    QTest::addColumn<int>("signs"); // signatures the site received
    QTest::addColumn<QString>("layout"); // of the list's rows: "cells", or "stacked" (cover, title and id in one cell)

    const QJsonArray both {title(0), title(1)};
    const auto work = [&both](const QString& id, const QString& title, const QString& state) {
        return QJsonObject {{u"id"_s, id}, {u"title"_s, title}, {u"state"_s, state}, {u"batch"_s, both}};
    };
    const QString waiting = u"待授权"_s;
    const QString review = u"审核中"_s;
    const QString done = u"本批发行完成 · 官网合同已开始生成"_s;
    const QString recorded = u"官网作品列表显示本批已签署，已记录官网状态，不再重复提交或签署"_s;
    const QString unanswered = u"已点击确认签署，官网未显示合同生成中；官网作品记录：本批 2 首中，待授权 2 首（歌 0、歌 1）；"
                               "请在官网核对签署状态，禁止重复签署"_s;
    const QString id1 = u"7400000000000000001"_s;
    const QString id2 = u"7400000000000000002"_s;
    const QStringList boundBoth {id1, id2};
    const QStringList submitted {u"已提交"_s, u"已提交"_s};
    const QStringList held {u"等待授权"_s, u"等待授权"_s};
    const QString cells = u"cells"_s;
    const QString stacked = u"stacked"_s;
    for (const bool marked : {true, false}) {
        const QString batch = marked ? u"marked, "_s : u"at its authorisation, "_s;
        QTest::addRow("%severy title waits", qPrintable(batch))
            << QJsonArray {work(id1, title(0), waiting), work(id2, title(1), waiting),
                   work(u"7400000000000000003"_s, u"歌 10"_s, waiting)}
            << marked << false << done << submitted << boundBoth << 1 << cells;
        QTest::addRow("%severy title signed", qPrintable(batch))
            << QJsonArray {work(id1, title(0), review), work(id2, title(1), review)} << marked << false << recorded
            << QStringList {review, review} << boundBoth << 0 << cells;
    }
    // Two new works of one title: neither is surely the batch's.
    QTest::newRow("a title twice")
        << QJsonArray {work(id1, title(0), waiting), work(id2, title(1), waiting),
               work(u"7400000000000000003"_s, title(1), waiting)}
        << true << false << noUniquePage + u"（搜索“歌 1”的结果中有多首提交后新出现的同名作品（2 条））"_s
        << QStringList() << QStringList() << 0 << cells;
    QTest::newRow("every title waits, signature pressed")
        << QJsonArray {work(id1, title(0), waiting), work(id2, title(1), waiting)} << false << true << unanswered
        << held << boundBoth << 0 << cells;
    QTest::newRow("no title listed, other works are")
        << QJsonArray {work(u"7400000000000000003"_s, u"别的歌"_s, review)} << true << false
        << u"官网作品列表未找到本批歌曲，整个批次将在新页面重新上传"_s << QStringList {u"待上传"_s, u"待上传"_s}
        << QStringList() << 0 << cells;
    QTest::newRow("one title of two") << QJsonArray {work(id1, title(0), waiting)} << true << false << noUniquePage
                                      << QStringList() << QStringList() << 0 << cells;
    QTest::newRow("one title signed, one missing") << QJsonArray {work(id1, title(0), review)} << false << false
                                                   << noUniquePage << QStringList() << QStringList() << 0 << cells;
    QTest::newRow("a title's rows disagree")
        << QJsonArray {work(id1, title(0), review), work(id2, title(1), waiting),
               work(u"7400000000000000003"_s, title(1), review)}
        << true << false << noUniquePage + u"（搜索“歌 1”的结果中有多首提交后新出现的同名作品（2 条））"_s
        << QStringList() << QStringList() << 0 << cells;
    // "歌 1" holds "歌 10" and "歌 0" is held by "歌 0（旧版）": the search shows them, the titles are not there.
    const QJsonObject earlier {
        {u"id"_s, u"7300000000000000009"_s}, {u"title"_s, title(0) + u"（旧版）"_s}, {u"state"_s, u"已上架"_s}};
    QTest::newRow("longer titles only") << QJsonArray {work(u"7400000000000000003"_s, u"歌 10"_s, waiting), earlier}
                                        << true << false << u"官网作品列表未找到本批歌曲，整个批次将在新页面重新上传"_s
                                        << QStringList {u"待上传"_s, u"待上传"_s} << QStringList() << 0 << cells;
    QTest::newRow("cover, title and id in one cell, every title signed, a longer title beside")
        << QJsonArray {earlier, work(id1, title(0), review), work(id2, title(1), review)} << false << false << recorded
        << QStringList {review, review} << boundBoth << 0 << stacked;
    QTest::newRow("cover, title and id in one cell, every title waits, a longer title beside")
        << QJsonArray {work(id1, title(0), waiting), earlier, work(id2, title(1), waiting)} << true << false << done
        << submitted << boundBoth << 1 << stacked;
}

// A batch whose page is gone (a marked one, or one that waited at its authorisation when the browser ended): the
// works list, searched title by title, decides. A batch the site signed is recorded so, one waiting there is
// signed once from its work's page (never where the signature was pressed), one the site does not hold goes back
// to the queue, and anything unclear holds the batch. Nothing is submitted.
void ContinuationTest::worksListDecides()
{
    QFETCH(QJsonArray, works);
    QFETCH(bool, marked);
    QFETCH(bool, pressed);
    QFETCH(QString, message);
    QFETCH(QStringList, states);
    QFETCH(QStringList, workIDs);
    QFETCH(int, signs);
    QFETCH(QString, layout);
    QList<FanqieUploadJob> open;
    QJsonObject pending;
    // Works of other titles were on the site before the batch's submission; its titles' works came with it.
    QStringList listedBefore;
    for (const QJsonValue& work : works) {
        if (work[u"title"_s] != title(0) && work[u"title"_s] != title(1))
            listedBefore.append(work[u"id"_s].toString());
    }
    for (int n = 0; n < 2; ++n) {
        FanqieUploadJob job = openJob(n, marked ? u"待网页提交"_s : u"等待授权"_s, batchID);
        job.automaticUploadPaused = false; // neither a failed submission nor a stop at the contract pauses them
        job.worksListedBefore = listedBefore;
        if (marked) {
            job.releaseMark = u"发行失败"_s;
            job.submissionMarkedAt = QDateTime(QDate(2026, 12, 15), QTime(7, 0), Qt::UTC);
        } else {
            job.detail = u"Quorvel账号已退出登录，发行已停止；重新登录后继续执行"_s;
            job.submittedAt = QDateTime(QDate(2026, 12, 15), QTime(7, 0), Qt::UTC);
            job.signingIdentity = u"personal"_s;
        }
        open.append(job);
        pending.insert(job.id, u"pending"_s);
    }
    m_f->storeJobs(open);
    if (pressed)
        TestFiles::write(m_f->receiptsPath(), QJsonDocument(pending).toJson());
    // Looks at a list whose page may still load: a slow machine gets its time, a title that never settles ends.
    m_f->t.env.timing.worksListCheck = 500ms;
    m_f->t.env.fanqieOrigin = m_page.env().fanqieOrigin; // the check opens the works list there
    // No upload tab: the batch's page is gone.
    m_page.open(u"/creator/music/finished/ugc"_s, {{u"works"_s, works}, {u"worksLayout"_s, layout}});
    const qsizetype eventsBefore = m_page.site().events().size();
    const int signedBefore = signatures();

    check(open);
    QCOMPARE(m_manager->message.get(), message);
    QCOMPARE(signatures(), signedBefore + signs);
    QVERIFY(m_page.site().events(u"submit"_s, eventsBefore).isEmpty());
    QVERIFY(m_page.site().events(u"file"_s, eventsBefore).isEmpty());
    const QList<FanqieUploadJob> stored = m_f->jobsOnDisk();
    QCOMPARE(stored, m_manager->jobs.get());
    QMap<QString, QString> receipts;
    for (int n = 0; n < 2; ++n) {
        const FanqieUploadJob& job = stored.at(n);
        if (states.isEmpty()) {
            FanqieUploadJob paused = open.at(n);
            paused.automaticUploadPaused = true;
            QCOMPARE(job, marked ? paused : open.at(n));
            continue;
        }
        QCOMPARE(job.state, states.at(n));
        QCOMPARE(job.submissionMarkedAt, std::nullopt);
        QCOMPARE(job.automaticUploadPaused, std::optional(false));
        const QString id = workIDs.value(n);
        QCOMPARE(job.officialWorkID, id.isEmpty() ? std::nullopt : std::optional(id));
        QCOMPARE(job.submittedAt.has_value(), states.at(n) != u"待上传"_s);
        if (job.isReleased())
            receipts.insert(job.id, u"confirmed"_s);
        else if (pressed)
            receipts.insert(job.id, u"pending"_s);
    }
    QCOMPARE(m_f->receiptsOnDisk(), receipts);
    QCOMPARE(m_page.session()->ownedUploadTargetID(), std::nullopt); // every tab it opened is closed
    if (pressed && signs == 0)
        QCOMPARE(m_manager->stoppedJobs().size(), 2); // a signature not seen keeps the stop and its "继续执行"
}

void ContinuationTest::restartReadsWhereverTheListShowsIt_data()
{
    QTest::addColumn<QJsonObject>("list"); // how the site's works list shows its works
    QTest::addColumn<QString>("state"); // of both titles on the site; empty: not listed
    QTest::addColumn<bool>("justMarked"); // the batch was submitted a moment before the stop; else it waited signed
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("after"); // both jobs' state at the end
    QTest::addColumn<int>("signs");

    const QString recorded = u"官网作品列表显示本批已签署，已记录官网状态，不再重复提交或签署"_s;
    const QString done = u"本批发行完成 · 官网合同已开始生成"_s;
    const QString review = u"审核中"_s;
    const QJsonObject inlineList {{u"worksLayout"_s, u"inline"_s}};
    // Earlier works whose titles hold each title, listed before it: a search's first page holds only them.
    QJsonArray earlier;
    for (int n = 0; n < 2; ++n) {
        for (const QString& kind : {u"（旧版）"_s, u"（DJ版）"_s}) {
            earlier.append(QJsonObject {{u"id"_s, u"730000000000000%1"_s.arg(earlier.size() + 1, 4, 10, QChar(u'0'))},
                {u"title"_s, title(n) + kind}, {u"state"_s, u"已上架"_s}});
        }
    }
    const QJsonObject paged {{u"works"_s, earlier}, {u"worksPageSize"_s, 2}};
    QTest::newRow("signed, title and id on one line") << inlineList << review << false << recorded << review << 0;
    QTest::newRow("signed, one line, a tag beside each title")
        << JsonFixtures::merged(inlineList, {{u"tag"_s, u"原创"_s}}) << review << false << recorded << review << 0;
    QTest::newRow("waiting, title and id on one line") << inlineList << u"待授权"_s << true << done << u"已提交"_s << 1;
    QTest::newRow("signed, answers drawn 2.5 s late")
        << QJsonObject {{u"worksDrawDelayMs"_s, 2500}} << review << false << recorded << review << 0;
    QTest::newRow("signed, one line, answers drawn 10 s late")
        << JsonFixtures::merged(inlineList, {{u"worksDrawDelayMs"_s, 10000}}) << review << false << recorded << review
        << 0;
    QTest::newRow("signed, on the search's second page") << paged << review << false << recorded << review << 0;
    QTest::newRow("waiting, on the second page, one line, drawn late")
        << JsonFixtures::merged(paged, {{u"worksLayout"_s, u"inline"_s}, {u"worksDrawDelayMs"_s, 2500}})
        << u"待授权"_s << true << done << u"已提交"_s << 1;
    // Only earlier longer titles, every page read: the batch is not there and goes up again.
    QTest::newRow("not listed, every page read") << paged << QString() << true
                                                 << u"官网作品列表未找到本批歌曲，整个批次将在新页面重新上传"_s
                                                 << u"待上传"_s << 0;
}

// After a restart the batch's page is gone and the works list decides, however it shows the titles: beside their
// ids, drawn late, on a later page of the search. A signed batch is recorded, a waiting one signed once from its
// work's page, one proven absent goes up again; nothing is submitted.
void ContinuationTest::restartReadsWhereverTheListShowsIt()
{
    QFETCH(QJsonObject, list);
    QFETCH(QString, state);
    QFETCH(bool, justMarked);
    QFETCH(QString, message);
    QFETCH(QString, after);
    QFETCH(int, signs);
    QList<FanqieUploadJob> open;
    QJsonArray works = list.value(u"works"_s).toArray();
    QStringList listedBefore; // the earlier works
    for (const QJsonValue& work : works)
        listedBefore.append(work[u"id"_s].toString());
    const QJsonArray both {title(0), title(1)};
    for (int n = 0; n < 2; ++n) {
        FanqieUploadJob job = openJob(n, justMarked ? u"待网页提交"_s : u"等待授权"_s, batchID);
        job.automaticUploadPaused = false;
        job.worksListedBefore = listedBefore;
        if (justMarked) {
            job.releaseMark = u"发行失败"_s;
            job.submissionMarkedAt = QDateTime::currentDateTimeUtc();
        } else {
            job.detail = u"Quorvel账号已退出登录，发行已停止；重新登录后继续执行"_s;
            job.submittedAt = QDateTime(QDate(2026, 12, 15), QTime(7, 0), Qt::UTC);
            job.signingIdentity = u"personal"_s;
        }
        open.append(job);
        if (!state.isEmpty()) {
            QJsonObject work {{u"id"_s, u"740000000000000000%1"_s.arg(n + 1)}, {u"title"_s, title(n)},
                {u"state"_s, state}, {u"batch"_s, both}};
            if (list.contains(u"tag"_s))
                work.insert(u"tag"_s, list.value(u"tag"_s));
            works.append(work);
        }
    }
    m_f->storeJobs(open);
    m_f->t.env.fanqieOrigin = m_page.env().fanqieOrigin;
    // Longer than the page takes to open, so that the batch marked just now is still new at the reading.
    m_f->t.env.timing.worksListing = 10s;
    QJsonObject scenario = list;
    scenario.remove(u"tag"_s);
    scenario.insert(u"works"_s, works);
    m_page.open(u"/creator/music/finished/ugc"_s, scenario);
    const qsizetype eventsBefore = m_page.site().events().size();
    const int signedBefore = signatures();
    // When each read of the first title's search began.
    QList<QDateTime> readsOfFirst;
    QObject reading;
    connect(&m_page.site().server(), &FakeHttpServer::requestReceived, &reading, [&](const FakeRequest& request) {
        if (request.path == u"/__fx/works"_s
            && request.query.queryItemValue(u"title"_s, QUrl::FullyDecoded) == title(0))
            readsOfFirst.append(QDateTime::currentDateTimeUtc());
    });

    check(open);
    QCOMPARE(m_manager->message.get(), message);
    QCOMPARE(signatures(), signedBefore + signs);
    QVERIFY(m_page.site().events(u"submit"_s, eventsBefore).isEmpty());
    QVERIFY(m_page.site().events(u"file"_s, eventsBefore).isEmpty());
    for (const FanqieUploadJob& job : m_f->jobsOnDisk())
        QVERIFY2(job.state == after, ReleaseFixture::describe(m_f->jobsOnDisk()).constData());
    // A batch submitted a moment ago and not listed is read again once the list had time to show it: the reading
    // that decides began after that time (the first one already does when the page took that long to open).
    if (justMarked && state.isEmpty()) {
        QVERIFY(!readsOfFirst.isEmpty());
        QVERIFY(readsOfFirst.last() >= open.first().submissionMarkedAt->addSecs(10));
    }
    QCOMPARE(m_page.session()->ownedUploadTargetID(), std::nullopt);
}

QTEST_GUILESS_MAIN(ContinuationTest)
#include "continuation_test.moc"
