#include "release/automation/chrome_upload_session.h"
#include "release/automation/page_scripts.h"
#include "release/fanqie_upload_manager.h"

#include <QDir>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include "async_wait.h"
#include "fake_fanqie_site.h"
#include "headless_chromium.h"
#include "record_printing.h"
#include "release_fixture.h"
#include "session_outcome.h"

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {
const QString accountID = u"8D4F2A61-3B7C-4E95-A0D8-6C1E9F2B7A34"_s;
const QString otherAccountID = u"2B6E9C14-7F3A-4D58-B1C0-8E5A3D9F6C27"_s;
const QString noBrowserAccountID = u"5A1C7E93-4B2D-4F68-9E0A-3D8B6C2F1E45"_s; // never had a browser
const QString uploadPath = u"/creator/music/finished/ugc/uploadProduct"_s;
const QString artistPath = u"/creator/music/account/artist"_s;
const QString singerID = u"1234567890"_s;
const QString selfID = u"7000000001"_s;
const QString checked = u"艺人选择状态已核对；词曲需为本人署名标签，歌手需绑定指定 ID。"_s;
const QString connected = u"已连接当前账号专属 Chrome，正在检查已保存的登录状态。"_s;
const QString artistHint = u"请在当前账号 Chrome 中选择艺人，再点击重新采集。"_s;
const QString restartedDetail = u"未提交草稿已重新准备；本地素材保留"_s;
// A collection runs for seconds of real time on a loaded machine even on the fast page clock.
constexpr int collectionLimit = 60000;

FanqieUploadJob job(const QString& account, int n, const QString& state, const QString& workID = {})
{
    FanqieUploadJob j {.id = u"%1-R%2-1"_s.arg(account).arg(n),
        .accountID = account,
        .recordID = u"R%1"_s.arg(n),
        .version = 1,
        .title = u"歌 %1"_s.arg(n),
        .audioPath = u"/none.mp3"_s,
        .lyrics = u"词"_s,
        .state = state,
        .detail = u"原有说明"_s};
    if (!workID.isEmpty())
        j.officialWorkID = workID;
    return j;
}

QStringList statesOf(const JobList& jobs)
{
    QStringList states;
    for (const FanqieUploadJob& j : jobs)
        states.append(j.state);
    return states;
}

QJsonObject uploadForm()
{
    return {{u"rows"_s,
                QJsonArray {QJsonObject {{u"title"_s, u"晴天"_s}, {u"lyricist"_s, QJsonArray {selfID}},
                    {u"singer"_s, QJsonArray {singerID}}}}},
        {u"selfId"_s, selfID},
        {u"musicians"_s, QJsonArray {QJsonObject {{u"id"_s, singerID}, {u"name"_s, ReleaseFixture::musicianName}}}},
        {u"searchDelayMs"_s, 0}};
}

bool holds(const QJsonArray& found, const QString& path, const QString& id)
{
    return found.contains(QJsonObject {{u"path"_s, path}, {u"id"_s, id}});
}
} // namespace

//! The operator's batch controls on a real manager, in headless Chromium on the fake creator site.
class BatchControlsTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void restartRequeuesUnsubmittedDrafts();
    void restartWithoutDrafts_data();
    void restartWithoutDrafts();
    void restartOnACrashedPage();
    void refusesWhileWorking_data();
    void refusesWhileWorking();
    void bindingCheckWritesTheForm();
    void bindingCheckReadsDialogAndCover();
    void bindingCheckFailureKeepsTheFile_data();
    void bindingCheckFailureKeepsTheFile();
    void uploadPageStartsChromeAgain();
    void artistPage();
    void chromeActionShowsSessionError_data();
    void chromeActionShowsSessionError();

private:
    //! A manager for the account, driving `session`; every message it shows is recorded.
    void makeManager(const QString& account, std::shared_ptr<ChromeUploadSession> session);
    //! Sets the scenario, sends the shared tab to `path` and waits until the page has rendered.
    void show(const QString& path, QJsonObject scenario);
    QJsonValue eval(const QString& expression);
    //! A tab of its own for a second account, in a browser of its own that is gone again.
    std::shared_ptr<ChromeUploadSession> closedBrowser();
    QString checkPath() const { return m_f->t.env.appSupportFolder() + u"/artist-binding-check.json"_s; }
    //! The page's reading of the check file: `expression` over its text `t` and parsed object `o`.
    QJsonValue readCheck(const QString& expression);

    std::unique_ptr<ReleaseFixture> m_f;
    std::unique_ptr<FakeFanqieSite> m_site;
    std::unique_ptr<HeadlessChromium> m_chromium;
    std::shared_ptr<ChromeUploadSession> m_session;
    std::shared_ptr<FanqieUploadManager> m_manager;
    Subscription m_messageLog;
    QStringList m_messages;
};

void BatchControlsTest::initTestCase()
{
    m_f = std::make_unique<ReleaseFixture>();
    m_site = std::make_unique<FakeFanqieSite>();
    QVERIFY(m_site->listen());
    m_f->t.env.fanqieOrigin = m_site->origin();
    m_chromium = std::make_unique<HeadlessChromium>(m_f->t.env);
    if (!m_chromium->available())
        QSKIP("no Chromium installed");
    // One browser for the cases that need a running one; the launch cases start their own.
    m_session = m_chromium->session(accountID);
    awaitTask(m_session->connect());
}

void BatchControlsTest::cleanupTestCase()
{
    m_messageLog.reset();
    m_manager.reset();
    m_session.reset();
    m_chromium.reset();
    m_site.reset();
    m_f.reset();
}

void BatchControlsTest::init()
{
    QFile::remove(checkPath());
    QDir(checkPath()).removeRecursively();
    m_f->storeAccounts({ReleaseFixture::storedAccount(accountID, true)}, accountID);
    m_f->storeJobs({});
    makeManager(accountID, m_session);
}

void BatchControlsTest::cleanup()
{
    m_messageLog.reset();
    m_manager.reset();
    m_messages.clear();
}

void BatchControlsTest::makeManager(const QString& account, std::shared_ptr<ChromeUploadSession> session)
{
    m_messageLog.reset();
    m_manager = m_f->makeManager();
    QCOMPARE(m_manager->selectedAccountID.get(), account);
    m_manager->chromeSessions.insert(account, std::move(session));
    m_messages.clear();
    m_messageLog = m_manager->message.observe(
        nullptr, [this](const QString& value, const QString&) { m_messages.append(value); });
}

void BatchControlsTest::show(const QString& path, QJsonObject scenario)
{
    if (!scenario.contains(u"clockScale"_s))
        scenario.insert(u"clockScale"_s, 50);
    m_site->setScenario(scenario);
    const QUrl url = m_f->t.env.fanqieURL(path);
    awaitTask(m_session->navigate(url));
    QTRY_COMPARE(eval(u"document.body?.dataset.fxReady === '1' && location.href"_s), QJsonValue(url.toString()));
}

QJsonValue BatchControlsTest::eval(const QString& expression)
{
    return awaitTask(m_session->evaluate(expression)).value_or(QJsonValue());
}

std::shared_ptr<ChromeUploadSession> BatchControlsTest::closedBrowser()
{
    std::shared_ptr<ChromeUploadSession> session = m_chromium->session(otherAccountID);
    awaitTask(session->connect());
    m_chromium->kill(session);
    return session;
}

QJsonValue BatchControlsTest::readCheck(const QString& expression)
{
    const QString text = QString::fromUtf8(TestFiles::read(checkPath()));
    return eval(
        u"(t => { const o = JSON.parse(t); return %1; })(%2)"_s.arg(expression, FanqieUploadManager::jsString(text)));
}

// Drafts of the selected account go back to the queue; submitted ones, those with a site work id and other
// accounts' stay. The tab is reloaded and the musicians are collected again.
void BatchControlsTest::restartRequeuesUnsubmittedDrafts()
{
    const QList<FanqieUploadJob> stored {job(accountID, 1, u"待核对"_s), job(accountID, 2, u"待网页提交"_s),
        job(accountID, 3, u"已提交"_s), job(accountID, 4, u"需在 Chrome 上传"_s, u"7300000000000000004"_s),
        job(otherAccountID, 5, u"待核对"_s)};
    m_f->storeJobs(stored);
    makeManager(accountID, m_session);
    show(artistPath,
        {{u"artistPage"_s,
            QJsonObject {{u"artists"_s,
                QJsonArray {QJsonObject {{u"id"_s, singerID}, {u"name"_s, ReleaseFixture::musicianName}}}}}}});
    const qsizetype loads = m_site->server().requestsTo(artistPath).size();

    m_manager->restartUnsubmittedDrafts();
    const QString restarted = u"已重新准备 2 首未提交草稿；已提交作品保持原状态。"_s;
    QCOMPARE(m_manager->message.get(), restarted);
    const QStringList expected {u"待上传"_s, u"待上传"_s, u"已提交"_s, u"需在 Chrome 上传"_s, u"待核对"_s};
    QCOMPARE(statesOf(m_manager->jobs.get()), expected);
    QCOMPARE(statesOf(m_f->jobsOnDisk()), expected);
    const QList<FanqieUploadJob> jobs = m_manager->jobs->values();
    QCOMPARE(jobs[0].detail, restartedDetail);
    QCOMPARE(jobs[1].detail, restartedDetail);
    QCOMPARE(jobs[2].detail, stored[2].detail);
    QCOMPARE(jobs[4], stored[4]);

    QTRY_VERIFY_WITH_TIMEOUT(m_messages.size() >= 3 && !m_manager->isWorking.get(), collectionLimit);
    // What the collection finds on a page that may still be loading is the collection's own matter.
    QCOMPARE(m_messages.mid(0, 2), (QStringList {restarted, u"正在遍历官网音乐人分页…"_s}));
    QCOMPARE(m_messages.size(), 3);
    QCOMPARE(m_site->server().requestsTo(artistPath).size(), loads + 1);
    QVERIFY(m_manager->chromeConnected.get());
}

void BatchControlsTest::restartWithoutDrafts_data()
{
    QTest::addColumn<QString>("stop"); // what left the account's batch: empty for none
    QTest::addColumn<QString>("message");

    const QString none = u"没有可重新准备的未提交草稿"_s;
    const QString goOn = none + u"；已停止的发行请点击“继续执行”核对官网后继续发行"_s;
    QTest::newRow("nothing unsubmitted") << QString() << none + u"；已提交作品保持原状态。"_s;
    QTest::newRow("stopped by the ended login at its contract") << u"login"_s << goOn;
    QTest::newRow("stopped by a refused submission") << u"refusal"_s << goOn;
    // The program ended after the submission mark: the site may hold the form.
    QTest::newRow("marked, the program ended")
        << u"marked"_s << none + u"；2 首草稿可能已提交到官网，请先点击“核对官网记录”"_s;
}

// With nothing the control may prepare again, it says why and which press goes on, and leaves the jobs and the
// tab alone: a draft whose form may have reached the site is never made ready for a new upload unread.
void BatchControlsTest::restartWithoutDrafts()
{
    QFETCH(QString, stop);
    QFETCH(QString, message);
    QList<FanqieUploadJob> stored {job(accountID, 1, u"已提交"_s),
        job(accountID, 2, u"需在 Chrome 上传"_s, u"7300000000000000002"_s), job(otherAccountID, 3, u"待网页提交"_s)};
    for (int n : {4, 5}) {
        if (stop.isEmpty())
            break;
        FanqieUploadJob j = job(accountID, n, stop == u"login"_s ? u"等待授权"_s : u"待网页提交"_s);
        j.uploadBatchID = u"B1"_s;
        if (stop == u"login"_s)
            j.detail = u"Quorvel账号已退出登录，发行已停止；重新登录后继续执行"_s;
        else
            j.submissionMarkedAt = QDateTime(QDate(2026, 11, 2), QTime(9, 0), Qt::UTC);
        if (stop == u"refusal"_s)
            j.releaseMark = u"发行失败"_s;
        stored.append(j);
    }
    m_f->storeJobs(stored);
    makeManager(accountID, m_session);
    const qint64 sent = m_session->sequence();

    m_manager->restartUnsubmittedDrafts();
    QCOMPARE(m_messages, QStringList {message});
    QCOMPARE(m_manager->jobs.get(), stored);
    QCOMPARE(m_session->sequence(), sent);
}

// The account's tab has crashed, so the reload fails at once, before it waits for anything: its reason is
// said after the restart's own message and stays, and no collection starts.
void BatchControlsTest::restartOnACrashedPage()
{
    m_f->storeAccounts({ReleaseFixture::storedAccount(otherAccountID, true)}, otherAccountID);
    m_f->storeJobs({job(otherAccountID, 1, u"待核对"_s)});
    std::shared_ptr<ChromeUploadSession> session = m_chromium->session(otherAccountID);
    const auto end = qScopeGuard([this, session] { m_chromium->kill(session); });
    awaitTask(session->connect());
    // A navigation still under way would end the evaluation that sees the crash.
    QTRY_VERIFY_WITH_TIMEOUT(
        awaitTask(session->evaluate(u"document.body?.dataset.fxReady === '1'"_s)) == QJsonValue(true), 30000);
    QCoro::Task<std::optional<QJsonValue>> waiting = session->evaluate(u"new Promise(() => {})"_s);
    // A second client on the same tab crashes its renderer.
    std::shared_ptr<ChromeUploadSession> other = m_chromium->session(otherAccountID);
    awaitTask(other->connect());
    QCOMPARE(other->targetID(), session->targetID());
    QCoro::Task<QJsonObject> crashing = other->command(u"Page.crash"_s);
    const QString crashed = u"发行页面已崩溃，本批上传中断，可重新开始"_s;
    QCOMPARE(sessionOutcome(std::move(waiting), true), u"interrupted: "_s + crashed);
    sessionOutcome(std::move(crashing)); // its reply, if any, is of no interest
    makeManager(otherAccountID, session);

    m_manager->restartUnsubmittedDrafts();
    QCOMPARE(m_messages, (QStringList {u"已重新准备 1 首未提交草稿；已提交作品保持原状态。"_s, crashed}));
    QCOMPARE(m_manager->jobs->first().state, u"待上传"_s);
    QVERIFY(!m_manager->isWorking.get());
}

void BatchControlsTest::refusesWhileWorking_data()
{
    QTest::addColumn<int>("action");
    QTest::newRow("restart") << 0;
    QTest::newRow("binding check") << 1;
    QTest::newRow("upload page") << 2;
    QTest::newRow("artist page") << 3;
}

// A refused action sends nothing to the browser (each would send its first command at once) and changes nothing.
void BatchControlsTest::refusesWhileWorking()
{
    QFETCH(int, action);
    const QList<FanqieUploadJob> stored {job(accountID, 1, u"待核对"_s)};
    m_f->storeJobs(stored);
    makeManager(accountID, m_session);
    m_manager->chromeLoginRequiredAccounts.insert(accountID);
    m_manager->isWorking = true;
    const qint64 sent = m_session->sequence();
    const QByteArray jobsFile = m_f->jobsFile();

    switch (action) {
    case 0:
        m_manager->restartUnsubmittedDrafts();
        break;
    case 1:
        m_manager->inspectArtistBindings();
        break;
    case 2:
        m_manager->openUploadPageInChrome();
        break;
    default:
        m_manager->openArtistProfiles();
    }
    QCOMPARE(m_session->sequence(), sent);
    QVERIFY(m_messages.isEmpty());
    QCOMPARE(m_manager->jobs.get(), stored);
    QCOMPARE(m_f->jobsFile(), jobsFile);
    QVERIFY(!QFileInfo::exists(checkPath()));
    QVERIFY(m_manager->chromeLoginRequiredAccounts.contains(accountID));
    QVERIFY(m_manager->isWorking.get());
}

// The check file is the page's own compact serialisation, its members in their order; people fields carry
// the bound ids with where the framework data holds them. Each check replaces the file whole.
void BatchControlsTest::bindingCheckWritesTheForm()
{
    show(uploadPath, uploadForm());
    // The singer search's drop-down is open, as when the operator looks for a musician.
    eval(u"(() => { const i = document.querySelector('#songs_0_singer_id_list input'); i.value = '歌'; "
         "i.dispatchEvent(new Event('input', {bubbles: true})); })()"_s);
    QTRY_COMPARE(
        eval(u"[...document.querySelectorAll('.arco-select-option')].filter(o => o.getClientRects().length).length"_s),
        QJsonValue(1));

    // Without the uploader: no problem member.
    m_manager->inspectArtistBindings();
    QVERIFY(!m_manager->isWorking.get());
    QTRY_VERIFY(m_manager->message->startsWith(checked));
    QCOMPARE(readCheck(u"JSON.stringify(o) === t && Object.keys(o).join()"_s),
        QJsonValue(u"names,modals,covers,fields,options"_s));

    QCOMPARE(eval(PageScripts::text(u"uploader.js"_s)), QJsonValue(true));
    eval(u"window.qvUploader.problem = '歌手：艺人编号未匹配'"_s);
    m_messages.clear();
    m_manager->chromeConnected = false;
    m_manager->inspectArtistBindings();
    // The page shows what was found, not only that a file was written.
    QTRY_COMPARE(m_messages,
        QStringList {
            checked + u"本页 1 首歌，词曲与歌手栏 3 个，其中 3 个已绑定艺人 ID；页面提示：歌手：艺人编号未匹配。"_s});
    QVERIFY(m_manager->chromeConnected.get());

    QCOMPARE(readCheck(u"JSON.stringify(o) === t && Object.keys(o).join()"_s),
        QJsonValue(u"names,problem,modals,covers,fields,options"_s));
    const QJsonObject check = Json::parseObject(TestFiles::read(checkPath()));
    QCOMPARE(check.value(u"names"_s).toArray(),
        (QJsonArray {QJsonObject {{u"id"_s, u"songs_0_name"_s}, {u"value"_s, u"晴天"_s}}}));
    QCOMPARE(check.value(u"problem"_s).toString(), u"歌手：艺人编号未匹配"_s);
    QCOMPARE(check.value(u"modals"_s).toArray(), QJsonArray());

    const QJsonArray fields = check.value(u"fields"_s).toArray();
    QStringList ids;
    for (const QJsonValue& field : fields)
        ids.append(field[u"id"_s].toString());
    QCOMPARE(
        ids, (QStringList {u"songs_0_lyricist_id_list"_s, u"songs_0_composer_id_list"_s, u"songs_0_singer_id_list"_s}));
    // A people field is a div: no value, no drop-down wrapper around it.
    QCOMPARE(readCheck(u"Object.keys(o.fields[2]).join()"_s), QJsonValue(u"uploadValues,html,id,text,values"_s));
    const QJsonArray singer = fields[2][u"values"_s].toArray();
    QVERIFY2(holds(singer, u"fiber.props.children.props.value.0"_s, singerID),
        QJsonDocument(singer).toJson(QJsonDocument::Compact).constData());
    QVERIFY2(
        holds(singer, u"props.value.0"_s, singerID), QJsonDocument(singer).toJson(QJsonDocument::Compact).constData());
    const QJsonArray lyricist = fields[0][u"values"_s].toArray();
    QVERIFY(holds(lyricist, u"fiber.props.children.props.selfInfo.id"_s, selfID));
    QVERIFY(holds(lyricist, u"fiber.props.children.props.value.0"_s, selfID));
    QVERIFY(fields[2][u"html"_s].toString().startsWith(
        u"<div class=\"arco-form-item people-field\" id=\"songs_0_singer_id_list\">"_s));
    QVERIFY(fields[2][u"text"_s].toString().startsWith(u"演唱"_s));

    const QJsonArray covers = check.value(u"covers"_s).toArray();
    QCOMPARE(covers.size(), 1);
    QCOMPARE(covers[0][u"id"_s].toString(), u"songs_0_coverImage_input"_s);
    QCOMPARE(covers[0][u"uploadValues"_s].toArray(), QJsonArray());

    const QJsonArray options = check.value(u"options"_s).toArray();
    QCOMPARE(options.size(), 1);
    QCOMPARE(
        readCheck(u"Object.keys(o.options[0]).join()"_s), QJsonValue(u"uploadValues,wrapper,html,id,text,values"_s));
    QVERIFY(options[0][u"wrapper"_s].toString().startsWith(u"<div class=\"arco-select-option-wrapper\">"_s));
    QVERIFY(holds(options[0][u"values"_s].toArray(), u"props.artist.id"_s, singerID));
}

// An open crop dialog shows under modals; the cover's upload record, once uploaded, under covers.
void BatchControlsTest::bindingCheckReadsDialogAndCover()
{
    QJsonObject scenario = uploadForm();
    scenario.insert(u"upload"_s, QJsonObject {{u"delayMs"_s, 50}});
    show(uploadPath, scenario);
    QTemporaryDir files;
    QImage picture(1200, 1200, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    const QString cover = files.filePath(u"封面.png"_s);
    QVERIFY(picture.save(cover, "PNG"));
    const QString input
        = awaitTask(m_session->command(u"Runtime.evaluate"_s,
                        {{u"expression"_s, u"document.querySelector('#songs_0_coverImage_input input')"_s},
                            {u"returnByValue"_s, false}}))
              .value(u"result"_s)[u"objectId"_s]
              .toString();
    QVERIFY(!input.isEmpty());
    awaitTask(
        m_session->command(u"DOM.setFileInputFiles"_s, {{u"files"_s, QJsonArray {cover}}, {u"objectId"_s, input}}));
    QTRY_VERIFY(awaitTask(FakeFanqieSite::log(m_session)).contains(u"crop-open 0"_s));

    m_manager->inspectArtistBindings();
    QTRY_COMPARE(m_messages.size(), 1);
    QVERIFY(m_messages.first().startsWith(checked));
    const QJsonArray modals = Json::parseObject(TestFiles::read(checkPath())).value(u"modals"_s).toArray();
    QCOMPARE(modals.size(), 1);
    QVERIFY(modals[0][u"text"_s].toString().startsWith(u"裁剪封面"_s));
    QVERIFY(modals[0][u"html"_s].toString().startsWith(u"<div class=\"arco-modal"_s));

    eval(u"[...document.querySelectorAll('.arco-modal button')].find(b => b.textContent === '确定').click()"_s);
    QTRY_VERIFY(awaitTask(FakeFanqieSite::log(m_session)).contains(u"upload-done songs_0_coverImage_input"_s));
    m_messages.clear();
    m_manager->inspectArtistBindings();
    QTRY_COMPARE(m_messages.size(), 1);
    QVERIFY(m_messages.first().startsWith(checked));
    const QJsonObject check = Json::parseObject(TestFiles::read(checkPath()));
    QCOMPARE(check.value(u"modals"_s).toArray(), QJsonArray());
    const QJsonArray uploads = check.value(u"covers"_s)[0][u"uploadValues"_s].toArray();
    QCOMPARE(uploads.size(), 1);
    QJsonObject upload = uploads[0].toObject();
    QVERIFY(upload.take(u"url"_s).toString().startsWith(u"blob:"_s));
    const QJsonObject expected {
        {u"keys"_s, QJsonArray {u"status"_s, u"percent"_s, u"uri"_s, u"url"_s, u"name"_s, u"completeInfo"_s}},
        {u"status"_s, u"success"_s}, {u"percent"_s, 100}, {u"name"_s, u"封面.png"_s},
        {u"uri"_s, u"tos-cn-i-fake/cover-1"_s}, {u"completeInfoKeys"_s, QJsonArray {u"status"_s, u"stage"_s, u"uri"_s}},
        {u"completeInfo"_s,
            QJsonObject {
                {u"status"_s, u"success"_s}, {u"uri"_s, u"tos-cn-i-fake/cover-1"_s}, {u"stage"_s, u"complete"_s}}}};
    QCOMPARE(upload, expected);
    QCOMPARE(readCheck(u"Object.keys(o.covers[0].uploadValues[0]).join()"_s),
        QJsonValue(u"keys,status,percent,name,url,uri,completeInfoKeys,completeInfo"_s));
}

void BatchControlsTest::bindingCheckFailureKeepsTheFile_data()
{
    QTest::addColumn<bool>("browserClosed");
    QTest::addColumn<QString>("reason"); // empty: any text
    QTest::newRow("browser closed") << true << u"发行浏览器已关闭或页面已刷新，本批上传中断，可重新开始"_s;
    // A folder in the file's place refuses the write for root too.
    QTest::newRow("file unwritable") << false << QString();
}

void BatchControlsTest::bindingCheckFailureKeepsTheFile()
{
    QFETCH(bool, browserClosed);
    QFETCH(QString, reason);
    if (browserClosed) {
        m_f->storeAccounts({ReleaseFixture::storedAccount(otherAccountID)}, otherAccountID);
        makeManager(otherAccountID, closedBrowser());
        TestFiles::write(checkPath(), "{\"earlier\":true}");
    } else {
        show(uploadPath, uploadForm());
        QVERIFY(QDir().mkpath(checkPath()));
    }
    const QStringList folder
        = QDir(m_f->t.env.appSupportFolder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);

    m_manager->inspectArtistBindings();
    QTRY_COMPARE(m_messages.size(), 1);
    const QString failure = u"艺人选择核对失败："_s;
    if (reason.isEmpty())
        QVERIFY2(m_messages.first().startsWith(failure) && m_messages.first().size() > failure.size(),
            qPrintable(m_messages.first()));
    else
        QCOMPARE(m_messages.first(), failure + reason);
    QCOMPARE(
        QDir(m_f->t.env.appSupportFolder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), folder);
    if (browserClosed)
        QCOMPARE(TestFiles::read(checkPath()), QByteArray("{\"earlier\":true}"));
    else
        QVERIFY(QFileInfo(checkPath()).isDir());
}

// With no browser the action starts one; once that browser is gone, the same action starts it again and
// opens the upload page. Each time the musicians are collected again.
void BatchControlsTest::uploadPageStartsChromeAgain()
{
    m_f->storeAccounts({ReleaseFixture::storedAccount(otherAccountID)}, otherAccountID);
    std::shared_ptr<ChromeUploadSession> session = m_chromium->session(otherAccountID);
    makeManager(otherAccountID, session);
    m_manager->chromeLoginRequiredAccounts.insert(otherAccountID);

    for (int round = 1; round <= 2; ++round) {
        m_messages.clear();
        m_manager->openUploadPageInChrome();
        QVERIFY(!m_manager->isWorking.get());
        QTRY_VERIFY_WITH_TIMEOUT(m_messages.contains(connected) && !m_manager->isWorking.get(), collectionLimit);
        QVERIFY(session->processID().has_value());
        QVERIFY(m_manager->chromeConnected.get());
        QVERIFY(!m_manager->chromeLoginRequiredAccounts.contains(otherAccountID));
        // The collection started before the message; it ends after it.
        QCOMPARE(m_messages.first(), u"正在遍历官网音乐人分页…"_s);
        QCOMPARE(m_messages.indexOf(connected), 1);
        QCOMPARE(m_messages.size(), 3);
        // A browser just started may still be loading the page when the collection reads it.
        QTRY_COMPARE(awaitTask(session->evaluate(u"location.pathname"_s)), QJsonValue(uploadPath));

        m_chromium->kill(session);
        m_manager->chromeLoginRequiredAccounts.insert(otherAccountID);
        m_manager->chromeConnected = false;
    }
}

void BatchControlsTest::artistPage()
{
    show(uploadPath, uploadForm());
    m_manager->openArtistProfiles();
    QVERIFY(!m_manager->isWorking.get());
    QTRY_COMPARE(m_messages, QStringList {artistHint});
    QVERIFY(m_manager->chromeConnected.get());
    QCOMPARE(m_manager->message.get(), artistHint);
    QCOMPARE(eval(u"location.pathname"_s), QJsonValue(artistPath));
}

void BatchControlsTest::chromeActionShowsSessionError_data()
{
    QTest::addColumn<bool>("uploadPage");
    QTest::newRow("upload page") << true;
    QTest::newRow("artist page") << false;
}

// Without an installed browser both actions show the session's own text, with no prefix.
void BatchControlsTest::chromeActionShowsSessionError()
{
    QFETCH(bool, uploadPage);
    AppEnvironment env = m_f->t.env;
    env.tools.chromium.clear();
    m_f->storeAccounts({ReleaseFixture::storedAccount(noBrowserAccountID)}, noBrowserAccountID);
    makeManager(noBrowserAccountID, std::make_shared<ChromeUploadSession>(noBrowserAccountID, env));
    m_manager->chromeLoginRequiredAccounts.insert(noBrowserAccountID);

    if (uploadPage)
        m_manager->openUploadPageInChrome();
    else
        m_manager->openArtistProfiles();
    QTRY_COMPARE(m_messages, QStringList {u"请先安装 Chromium（sudo apt install chromium），再打开番茄发行账号"_s});
    QVERIFY(!m_manager->chromeConnected.get());
    QVERIFY(m_manager->chromeLoginRequiredAccounts.contains(noBrowserAccountID));
}

QTEST_GUILESS_MAIN(BatchControlsTest)
#include "batch_controls_test.moc"
