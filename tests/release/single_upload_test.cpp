#include "release/automation/chrome_upload_session.h"
#include "release/fanqie_upload_manager.h"
#include "release/release_naming.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QSignalSpy>
#include <QTest>

#include <sys/stat.h>

#include "async_wait.h"
#include "fake_site_page.h"
#include "record_printing.h"
#include "release_fixture.h"

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

//! Runs the private page steps as a batch does.
class FanqieUploadManagerTestAccess
{
public:
    static QCoro::Task<void> ensureUploadPage(FanqieUploadManager& manager)
    {
        return manager.ensureUploadPage(CancelToken());
    }
    static QCoro::Task<void> uploadMaterials(FanqieUploadManager& manager, const FanqieUploadJob& job, bool fast)
    {
        return manager.uploadMaterials(job, fast, CancelToken());
    }
};

namespace {
const QString uploadPath = QString::fromLatin1(ChromeUploadSession::uploadPagePath);
const QString refusal = u"请先核对当前上传草稿；已提交的歌曲不会再次上传"_s;
const QString uncertain = u"上传结果不确定，请核对网页草稿后继续："_s;
const QString stagedDetail = u"番茄网页显示素材上传完成；请核对资料并完成提交与授权"_s;
const QString hostileTitle = u"a\"b\\c'</script>${x}../"_s;

qulonglong inode(const QString& path)
{
    struct stat info
    {
    };
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? qulonglong(info.st_ino) : 0;
}
} // namespace

//! One song from the queue to the site's form: the manager drives headless Chromium on the fake creator site,
//! with real fixture audio, preflight, material folders and the jobs file; the site counts what it received.
class SingleUploadTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void stableUploadReachesTheForm_data();
    void stableUploadReachesTheForm();
    void failuresDecideTheJobsState_data();
    void failuresDecideTheJobsState();
    void reloadedPageLeavesTheJobToRetry();
    void refusals_data();
    void refusals();
    void oneStartAtATime();
    void failedPreflightReleasesTheClaim();
    void unwrittenJobsFileKeepsTheFormUnsubmitted();
    void fastModeLeavesItsFoldersToTheBatch();

private:
    //! The site's events of one type since the case began.
    QList<QJsonObject> events(const QString& type) { return m_page.site().events(type, m_eventsBefore); }
    //! A job of a saved version (ReleaseFixture::savedVersion).
    FanqieUploadJob songJob(const QString& record, const QString& title);
    void makeManager();
    //! The form scenario with these keys changed, on a page clock ten times faster.
    void setScenario(const QJsonObject& changes);
    //! Starts the upload and waits until the manager is idle again.
    void uploadToTheEnd(const FanqieUploadJob& job);
    std::optional<FanqieUploadJob> stored(const QString& id) const;
    QStringList materialFolders() const;

    QTemporaryDir m_temp; // the material folders land here
    FakeSitePage m_page;
    std::unique_ptr<ReleaseFixture> m_f;
    std::shared_ptr<FanqieUploadManager> m_manager;
    qsizetype m_eventsBefore = 0;
};

void SingleUploadTest::initTestCase()
{
    QVERIFY(m_temp.isValid());
    qputenv("TMPDIR", QFile::encodeName(m_temp.path()));
    if (!m_page.start())
        QSKIP("no Chromium installed");
}

void SingleUploadTest::init()
{
    m_f = std::make_unique<ReleaseFixture>();
    m_f->useFakeSite(m_page.site().origin());
    // The program gives up on the page after a fixed number of looks. At the fake site's intervals those fit in a
    // second or two, which a loaded machine may well take to load the new tab or to take a file: here the looks span
    // what only a hang outlasts, so the program waits for the state the page reaches.
    m_f->t.env.timing.uploadPageCheck = 500ms;
    m_f->t.env.timing.scopeCheck = 500ms;
    m_f->t.env.timing.coverScopeCheck = 50ms;
    m_f->storeAccounts({ReleaseFixture::storedAccount(ReleaseFixture::account, true)});
    setScenario({});
    m_eventsBefore = m_page.site().events().size();
}

void SingleUploadTest::cleanup()
{
    m_manager.reset();
    m_page.close();
    m_f.reset();
    QDir(m_temp.path()).removeRecursively();
    QDir().mkpath(m_temp.path());
}

FanqieUploadJob SingleUploadTest::songJob(const QString& record, const QString& title)
{
    return ReleaseFixture::waitingJob(record, title, m_f->savedVersion(record, 0));
}

void SingleUploadTest::makeManager()
{
    m_manager = m_f->makeManager();
    m_manager->chromeSessions.insert(ReleaseFixture::account, m_page.session());
}

void SingleUploadTest::setScenario(const QJsonObject& changes)
{
    QJsonObject scenario = ReleaseFixture::bindingScenario();
    scenario.insert(u"clockScale"_s, 10);
    for (auto it = changes.begin(); it != changes.end(); ++it)
        scenario.insert(it.key(), it.value());
    m_page.site().setScenario(scenario);
}

void SingleUploadTest::uploadToTheEnd(const FanqieUploadJob& job)
{
    m_manager->upload(job);
    QVERIFY(m_manager->uploadStarting);
    QTRY_VERIFY_WITH_TIMEOUT(!m_manager->uploadStarting && !m_manager->isWorking.get(), 300000); // only a hang
}


std::optional<FanqieUploadJob> SingleUploadTest::stored(const QString& id) const
{
    for (const FanqieUploadJob& job : m_manager->jobs.get()) {
        if (job.id == id)
            return job;
    }
    return std::nullopt;
}

QStringList SingleUploadTest::materialFolders() const
{
    return QDir(m_temp.path()).entryList({u"qv-audio-*"_s, u"qv-lyrics-*"_s}, QDir::Dirs);
}

void SingleUploadTest::stableUploadReachesTheForm_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("base"); // empty: no base title
    QTest::addColumn<QString>("uploadName"); // the audio's name at the site, without its extension

    QTest::newRow("named after the base title") << u"晴天（夏）"_s << u"晴天"_s << u"晴天"_s;
    QTest::newRow("hostile title, no base") << hostileTitle << QString() << u"abcscriptx"_s;
}

// The stable path ends with the site's own "ready": the title reaches the form unchanged, the audio goes up as
// a hard link of the source, and every temporary folder is gone afterwards.
void SingleUploadTest::stableUploadReachesTheForm()
{
    QFETCH(QString, title);
    QFETCH(QString, base);
    QFETCH(QString, uploadName);
    FanqieUploadJob job = songJob(u"R1"_s, title);
    if (!base.isEmpty())
        job.baseTitle = base;
    m_f->storeJobs({job});
    setScenario({});
    qulonglong linked = 0;
    const QMetaObject::Connection watch = connect(
        &m_page.site(), &FakeFanqieSite::eventReceived, this, [this, &linked, &uploadName](const QJsonObject& event) {
            if (event.value(u"area"_s) != u"songs_0_songFile"_s)
                return;
            const QStringList folders = QDir(m_temp.path()).entryList({u"qv-audio-*"_s}, QDir::Dirs);
            if (folders.size() == 1)
                linked = inode(m_temp.path() + u"/"_s + folders.first() + u"/"_s + uploadName + u".mp3"_s);
        });
    makeManager();
    m_manager->automaticSubmit = false;
    QSignalSpy starts(m_manager.get(), &FanqieUploadManager::releaseStarted);

    uploadToTheEnd(job);
    disconnect(watch);
    QCOMPARE(starts.size(), 1); // the shell brings the release page forward once
    const std::optional<FanqieUploadJob> after = stored(job.id);
    QVERIFY(after);
    QCOMPARE(after->state, u"待网页提交"_s);
    QCOMPARE(after->detail, stagedDetail);
    QCOMPARE(m_manager->message.get(), u"《%1》版本 1 素材已上传到番茄网页"_s.arg(title));
    QCOMPARE(m_f->jobsOnDisk().first().state, u"待网页提交"_s);
    QCOMPARE(linked, inode(job.audioPath));
    QCOMPARE(events(u"file"_s).size(), 3);
    QCOMPARE(events(u"file"_s).first().value(u"name"_s).toString(), uploadName + u".mp3"_s);
    QCOMPARE(events(u"file"_s).at(1).value(u"name"_s).toString(), uploadName + u".txt"_s);
    QVERIFY(events(u"submit"_s).isEmpty());
    QCOMPARE(m_page.eval(u"document.getElementById('songs_0_name').value"_s), QJsonValue(title));
    QCOMPARE(materialFolders(), QStringList());
}

void SingleUploadTest::failuresDecideTheJobsState_data()
{
    QTest::addColumn<QJsonObject>("scenario");
    QTest::addColumn<bool>("automaticSubmit");
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("detail");
    QTest::addColumn<bool>("loginRequired");

    QTest::newRow("login redirect") << QJsonObject {{u"uploadRedirect"_s, u"/creator/login"_s}} << false << u"待核对"_s
                                    << uncertain + u"番茄登录已过期，请在专属 Chrome 重新登录；队列已保留"_s << true;
    QTest::newRow("form on another path")
        << QJsonObject {{u"uploadRedirect"_s, uploadPath + u"/"_s}} << false << u"待核对"_s
        << uncertain + u"Chrome 番茄上传页未就绪，请检查登录状态"_s << true;
    QTest::newRow("title the site rewrites")
        << QJsonObject {{u"rewriteTitle"_s, u"别的歌"_s}} << false << u"待核对"_s
        << uncertain + u"网页未确认音频、歌词和封面均完成上传：表单中的作品名称与本首不一致"_s << false;
    QTest::newRow("crop failure") << QJsonObject {{u"crop"_s, QJsonObject {{u"error"_s, true}}}} << false
                                  << u"需在 Chrome 上传"_s
                                  << u"Chrome 封面裁剪失败，请核对当前账号的官网草稿，不要重复提交。"_s << false;
    QTest::newRow("form validation after the materials")
        << QJsonObject {{u"validation"_s, u"请填写作品简介"_s}} << true << u"待网页提交"_s
        << u"素材已上传；自动进入授权未确认：未确认进入番茄授权步骤：官网表单校验未通过"_s << false;
}

void SingleUploadTest::failuresDecideTheJobsState()
{
    QFETCH(QJsonObject, scenario);
    QFETCH(bool, automaticSubmit);
    QFETCH(QString, state);
    QFETCH(QString, detail);
    QFETCH(bool, loginRequired);
    // The form never shows on another path: its looks run out whatever the speed. A login page is waited for.
    if (scenario.value(u"uploadRedirect"_s) == uploadPath + u"/"_s)
        m_f->t.env.timing.uploadPageCheck = 20ms;
    const FanqieUploadJob job = songJob(u"R1"_s, u"晴天"_s);
    m_f->storeJobs({job});
    setScenario(scenario);
    makeManager();
    m_manager->automaticSubmit = automaticSubmit;

    uploadToTheEnd(job);
    const std::optional<FanqieUploadJob> after = stored(job.id);
    QVERIFY(after);
    QCOMPARE(after->state, state);
    QCOMPARE(after->detail, detail);
    QVERIFY(m_manager->message->startsWith(u"上传表单处理失败："_s));
    QCOMPARE(m_manager->chromeLoginRequiredAccounts.contains(ReleaseFixture::account), loginRequired);
    QVERIFY(m_manager->authorizationJobIDs.isEmpty());
    QCOMPARE(materialFolders(), QStringList());
}

// A reload between two polls of a lyric upload the site holds: the uploader is gone, the job may start again.
void SingleUploadTest::reloadedPageLeavesTheJobToRetry()
{
    const FanqieUploadJob job = songJob(u"R1"_s, u"晴天"_s);
    m_f->storeJobs({job});
    connect(&m_page.site(), &FakeFanqieSite::eventReceived, this, [this](const QJsonObject& event) {
        if (event.value(u"area"_s) == u"songs_0_lyricFile"_s)
            m_page.site().setEventAnswerDelay(60s); // the page waits for this answer before it uploads
    });
    makeManager();

    m_manager->upload(job);
    QTRY_VERIFY_WITH_TIMEOUT(
        !events(u"file"_s).isEmpty() && events(u"file"_s).last().value(u"area"_s) == u"songs_0_lyricFile"_s, 60000);
    awaitTask(m_page.session()->reload());
    QTRY_VERIFY_WITH_TIMEOUT(!m_manager->isWorking.get(), 30000);
    m_page.site().disconnect(this);
    QCOMPARE(stored(job.id)->state, u"待重试"_s);
    QCOMPARE(stored(job.id)->detail, u"浏览器关闭或刷新中断了上传；可重新开始，本次将使用独立上传页"_s);
    QCOMPARE(materialFolders(), QStringList());
}

void SingleUploadTest::refusals_data()
{
    QTest::addColumn<QString>("situation");
    QTest::newRow("busy") << u"busy"_s;
    QTest::newRow("submitted") << u"已提交"_s;
    QTest::newRow("waiting for a check") << u"待核对"_s;
    QTest::newRow("marked released") << u"marked"_s;
    QTest::newRow("unresolved draft") << u"draft"_s;
    QTest::newRow("marked released during preflight") << u"stale"_s;
}

// Every refusal has one sentence and sends nothing to the site.
void SingleUploadTest::refusals()
{
    QFETCH(QString, situation);
    FanqieUploadJob job = songJob(u"R1"_s, u"晴天"_s);
    if (situation == u"已提交"_s || situation == u"待核对"_s)
        job.state = situation;
    if (situation == u"marked"_s)
        job.releaseMark = u"已发行"_s;
    m_f->storeJobs({job});
    if (situation == u"stale"_s)
        m_f->holdFFprobe();
    makeManager();
    if (situation == u"busy"_s)
        m_manager->isWorking = true;
    if (situation == u"draft"_s)
        m_manager->authorizationJobIDs = {u"ACC-OTHER-0"_s};
    QSignalSpy starts(m_manager.get(), &FanqieUploadManager::releaseStarted);

    m_manager->upload(job);
    if (situation == u"stale"_s) {
        QVERIFY(m_manager->uploadStarting);
        QTRY_VERIFY_WITH_TIMEOUT(m_f->ffprobeStarted(), 30000);
        m_manager->jobs.modify([](JobList& list) {
            FanqieUploadJob job = list.first();
            job.releaseMark = u"已发行"_s;
            list.replace(0, job);
        });
        m_f->releaseFFprobe();
        QTRY_VERIFY_WITH_TIMEOUT(!m_manager->uploadStarting, 30000);
    }
    QCOMPARE(m_manager->message.get(), refusal);
    QVERIFY(!m_manager->uploadStarting);
    QCOMPARE(m_manager->isWorking.get(), situation == u"busy"_s);
    QCOMPARE(m_page.site().events().size(), m_eventsBefore);
    QVERIFY(!m_page.session()->ownedUploadTargetID());
    QCOMPARE(starts.size(), 0);
}

// While A's preflight waits, B is refused and the account stays; released, only A reaches the site.
void SingleUploadTest::oneStartAtATime()
{
    const FanqieUploadJob a = songJob(u"RA"_s, u"甲歌"_s);
    const FanqieUploadJob b = songJob(u"RB"_s, u"乙歌"_s);
    m_f->storeAccounts(
        {ReleaseFixture::storedAccount(ReleaseFixture::account, true), ReleaseFixture::storedAccount(u"OTHER"_s)});
    m_f->storeJobs({a, b});
    setScenario({});
    m_f->holdFFprobe();
    makeManager();
    m_manager->automaticSubmit = false;
    bool everWorking = false;
    const Subscription watch = m_manager->isWorking.observe(
        nullptr, [&everWorking](const bool& value, const bool&) { everWorking |= value; });

    m_manager->upload(a);
    QTRY_VERIFY_WITH_TIMEOUT(m_f->ffprobeStarted(), 30000);
    m_manager->upload(b);
    QCOMPARE(m_manager->message.get(), refusal);
    m_manager->selectAccount(u"OTHER"_s);
    QCOMPARE(m_manager->selectedAccountID.get(), ReleaseFixture::account);
    QVERIFY(!everWorking);

    m_f->releaseFFprobe();
    QTRY_VERIFY_WITH_TIMEOUT(everWorking && !m_manager->isWorking.get(), 60000);
    QCOMPARE(stored(a.id)->state, u"待网页提交"_s);
    QCOMPARE(stored(b.id)->state, u"待上传"_s);
    QStringList names;
    for (const QJsonObject& event : events(u"file"_s))
        names.append(event.value(u"name"_s).toString());
    QCOMPARE(names, (QStringList {u"甲歌.mp3"_s, u"甲歌.txt"_s, u"封面.jpg"_s}));
}

void SingleUploadTest::failedPreflightReleasesTheClaim()
{
    FanqieUploadJob job = songJob(u"R1"_s, u"晴天"_s);
    QFile::remove(job.audioPath);
    m_f->storeJobs({job});
    makeManager();
    m_manager->message = u"之前的话"_s;
    bool everWorking = false;
    const Subscription watch = m_manager->isWorking.observe(
        nullptr, [&everWorking](const bool& value, const bool&) { everWorking |= value; });
    QSignalSpy starts(m_manager.get(), &FanqieUploadManager::releaseStarted);

    m_manager->upload(job);
    QVERIFY(m_manager->uploadStarting);
    QTRY_VERIFY_WITH_TIMEOUT(!m_manager->uploadStarting, 30000);
    QVERIFY(!everWorking);
    QVERIFY(starts.isEmpty());
    QCOMPARE(m_manager->message.get(), u"之前的话"_s);
    QCOMPARE(stored(job.id)->state, u"资料不全"_s);
    QCOMPARE(m_page.site().events().size(), m_eventsBefore);
}

// The jobs file cannot be written from the cover on: the "待网页提交" state is not on disk, so the form is
// never submitted.
void SingleUploadTest::unwrittenJobsFileKeepsTheFormUnsubmitted()
{
    const FanqieUploadJob job = songJob(u"R1"_s, u"晴天"_s);
    m_f->storeJobs({job});
    connect(&m_page.site(), &FakeFanqieSite::eventReceived, this, [this](const QJsonObject& event) {
        if (event.value(u"area"_s) != u"songs_0_coverImage_input"_s)
            return;
        QFile::remove(m_f->jobsPath());
        QDir().mkpath(m_f->jobsPath()); // a folder: no rename replaces it, not even for root
    });
    makeManager();
    m_manager->automaticSubmit = true;

    uploadToTheEnd(job);
    m_page.site().disconnect(this);
    QVERIFY(events(u"submit"_s).isEmpty());
    QCOMPARE(stored(job.id)->state, u"待网页提交"_s);
    QVERIFY2(stored(job.id)->detail.startsWith(u"素材已上传；自动进入授权未确认：发行记录写入失败，未提交番茄表单："_s),
        qPrintable(stored(job.id)->detail));
    QVERIFY(m_manager->authorizationJobIDs.isEmpty());
}

// Fast mode returns while the site may still read the files: the folders stay, listed for the batch.
void SingleUploadTest::fastModeLeavesItsFoldersToTheBatch()
{
    const FanqieUploadJob job = songJob(u"R1"_s, u"晴天"_s);
    m_f->storeJobs({job});
    setScenario({{u"upload"_s, QJsonObject {{u"delayMs"_s, 2000}}}});
    makeManager();

    awaitTask(FanqieUploadManagerTestAccess::ensureUploadPage(*m_manager));
    awaitTask(FanqieUploadManagerTestAccess::uploadMaterials(*m_manager, job, true));
    QCOMPARE(m_page.eval(u"window.qvUploader.fastMode"_s), QJsonValue(true));
    QCOMPARE(stored(job.id)->detail, u"正在上传封面并等待官网确认"_s);
    const QStringList folders = materialFolders();
    QCOMPARE(folders.size(), 2);
    for (const QString& folder : folders) {
        QVERIFY(m_manager->deferredUploadFolders.contains(m_temp.path() + u"/"_s + folder));
        QVERIFY(!QDir(m_temp.path() + u"/"_s + folder).isEmpty());
    }
}

QTEST_GUILESS_MAIN(SingleUploadTest)
#include "single_upload_test.moc"
