#include "platform/http.h"
#include "release/automation/chrome_upload_session.h"
#include "release/fanqie_upload_manager.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QTimer>
#include <QTest>

#include <algorithm>
#include <functional>
#include <memory>
#include <tuple>
#include <vector>

#include "async_wait.h"
#include "fake_site_page.h"
#include "record_printing.h"
#include "release_fixture.h"

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {
const QString eventPath = u"/__fx/event"_s;
const QString fastText = u"快速模式：素材已交给网页，后台上传继续；词曲与歌手 ID 已绑定"_s;
const QString stableText = u"音频、歌词与封面已由番茄网页确认；词曲本人署名、歌手 ID 绑定已回读核验"_s;
const QString browserText
    = u"浏览器关闭或刷新中断了本批，尚未进入合同提交；点击重试会打开独立上传页，其他新批次不受影响"_s;
const QString pausedText = u"用户已暂停本批发行；点击重试可在独立页面重新开始，其他新批次不受影响"_s;
const QString skippedText = u"用户跳过本批；成品、草稿及提交凭据保留"_s;
const QString submittedText = u"发行完成：官网已确认签署并显示合同生成中；最终审核以官网为准"_s;
const QString draftText = u"发行步骤未完成，请核对官网草稿后继续："_s;
const QString stoppedText = u"批量上传停在当前歌曲："_s;
const QString retryText = u"网络或上传等待超时，正在重试 "_s;
const QString interruptedText = QString::fromUtf8(ChromeUploadSession::interruptedText);
const QString audioStep = u"正在上传歌曲音频"_s;
constexpr auto retryUnit = 100ms;

// The songs' titles: "歌 n" unless a case names them otherwise.
QString titleStem = u"歌"_s;

QString title(int n)
{
    return u"%1 %2"_s.arg(titleStem).arg(n);
}

QString recordOf(int n)
{
    return u"R%1"_s.arg(n);
}

QString jobID(int n)
{
    return FanqieUploadJob::makeID(ReleaseFixture::account, recordOf(n), 0);
}

QStringList titles(int count)
{
    QStringList list;
    for (int n = 1; n <= count; ++n)
        list.append(title(n));
    return list;
}

QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

QStringList texts(const QJsonValue& value)
{
    QStringList list;
    for (const QJsonValue& entry : value.toArray())
        list.append(entry.toString());
    return list;
}

//! A "file" event of the page for one upload area ("songs_1_songFile"), or the event of another type.
std::function<bool(const QJsonObject&)> eventFor(const QString& what)
{
    return [what](const QJsonObject& event) {
        const QString type = event.value(u"type"_s).toString();
        return type == u"file"_s ? event.value(u"area"_s).toString() == what : type == what;
    };
}

DailyMusicRun runOf(const QStringList& records)
{
    return DailyMusicRun {
        u"RUN1"_s, u"PLAN1"_s, u"2026-12-15"_s, records, 0, u"发行中"_s, QString(), QDateTime::currentDateTimeUtc()};
}

//! The daily plan of runOf's runs, releasing under the stored account and musician.
DailyMusicPlan releasingPlan()
{
    DailyMusicPlan plan;
    plan.id = u"PLAN1"_s;
    plan.accountID = ReleaseFixture::account;
    plan.musicianID = ReleaseFixture::musicianID;
    plan.autoUpload = true;
    return plan;
}

//! Songs 1…count as their run's saved records (no release account: reconciling them makes no job).
RecordList runRecords(int count)
{
    RecordList records;
    for (int n = 1; n <= count; ++n) {
        GenerationRecord record {recordOf(n), title(n), u"生成成功"_s, QDateTime::currentDateTimeUtc()};
        record.audioFiles = {u"/saved/%1/a.mp3"_s.arg(n), u"/saved/%1/b.mp3"_s.arg(n)};
        record.dailyPlanID = u"PLAN1"_s;
        records.append(record);
    }
    return records;
}
} // namespace

//! The batch task end to end: the manager drives headless Chromium on the fake creator site through the
//! upload form, the authorisation step and the signature, with real fixture audio and the jobs file. The test
//! holds the site's answers to act while a song is in progress.
class BatchUploadE2eTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void fastBatchIsSubmittedAndSignedOnce();
    void slowAudioIsTriedAgain();
    void failureStopsTheBatch_data();
    void failureStopsTheBatch();
    void closedTab_data();
    void closedTab();
    void continuationNeverSubmitsTwice_data();
    void continuationNeverSubmitsTwice();
    void unansweredSubmissionIsReadFirst_data();
    void unansweredSubmissionIsReadFirst();
    void lostAnswerIsReadWhereverTheListShowsIt_data();
    void lostAnswerIsReadWhereverTheListShowsIt();
    void pauseDuringTheLastSong();
    void skipDuringTheSecondSong_data();
    void skipDuringTheSecondSong();
    void removedJobIsSkipped();
    void wholeAccountEndLeavesARefusedVersion();
    void endedLoginStopsTheBatch_data();
    void endedLoginStopsTheBatch();
    void siteFailureStopGoesOnAfterOnePress_data();
    void siteFailureStopGoesOnAfterOnePress();
    void lostSignatureAnswerIsReadOnTheSite_data();
    void lostSignatureAnswerIsReadOnTheSite();
    void earlierWorksOfTheTitlesAreNotThisRelease_data();
    void earlierWorksOfTheTitlesAreNotThisRelease();
    void acceptedBatchIsNeverUploadedAgain_data();
    void acceptedBatchIsNeverUploadedAgain();

private:
    //! Song n: a saved version with a tone of its own, waiting for its preflight.
    FanqieUploadJob songJob(int n);
    //! Stores songs 1…count (and `extra`), makes the manager on the page's session and starts watching it.
    void makeManager(int count, bool fast, const QList<FanqieUploadJob>& extra = {});
    //! A manager made from the files on the page's session, watched.
    void openManager();
    //! The form scenario on a page clock ten times faster, with these per-song rules and further keys.
    void setScenario(const QJsonObject& songs = {}, const QJsonObject& more = {});
    std::optional<FanqieUploadJob> stored(int n) const;
    QList<QJsonObject> events(const QString& type) { return m_page.site().events(type, m_eventsBefore); }
    //! Holds the answer of the next site event that matches, and every later one, until releaseHeld().
    void holdEventWhen(std::function<bool(const QJsonObject&)> match);
    void releaseHeld();
    //! Closes the tab the session is attached to through the browser's own "/json/close/".
    void closeAttachedTab();
    //! Ids of the browser's pages on the fake site.
    QStringList siteTabs();
    QByteArray browserRequest(const QString& path);
    //! Every batch run has ended and nothing is starting.
    bool idleAfterRuns(int runs) const
    {
        return m_runsEnded == runs && !m_manager->isWorking.get() && !m_manager->uploadStarting;
    }
    QString signature(int count) const;

    QTemporaryDir m_temp; // the material folders land here
    QTemporaryDir m_audio; // fixture audio and cover, shared by the cases
    FakeSitePage m_page;
    QNetworkAccessManager m_network;
    std::unique_ptr<ReleaseFixture> m_f;
    std::shared_ptr<FanqieUploadManager> m_manager;
    qsizetype m_eventsBefore = 0;

    std::function<bool(const QJsonObject&)> m_holdWhen;
    std::optional<QJsonObject> m_held;
    bool m_dropSubmitAnswer = false; //!< the session drops its page at the next submission
    std::optional<bool> m_markedAtSubmit; //!< whether every job on disk was marked when the last submission came
    QSet<QString> m_eventTabs; //!< the tabs the session was attached to when the site heard of a file or a click

    std::vector<Subscription> m_watches;
    QMap<QString, QStringList> m_history; //!< job id -> "state|detail" after each change
    QStringList m_progress; //!< every batchProgress text, in order
    int m_runsEnded = 0;
    QElapsedTimer m_clock;
    std::optional<qint64> m_retryAt; //!< when the last retry text was shown, until the next attempt starts
    QList<qint64> m_retryWaits; //!< from each retry text to the next attempt's audio step, in ms
};

void BatchUploadE2eTest::initTestCase()
{
    QVERIFY(m_temp.isValid());
    qputenv("TMPDIR", QFile::encodeName(m_temp.path()));
    if (!m_page.start())
        QSKIP("no Chromium installed");
    connect(&m_page.site().server(), &FakeHttpServer::requestReceived, this, [this](const FakeRequest& request) {
        if (request.method != "POST" || request.path != eventPath)
            return;
        m_eventTabs.insert(m_page.session()->targetID().value_or(QString()));
        if (request.json().value(u"type"_s) == u"submit"_s) {
            const QList<FanqieUploadJob> onDisk = m_f->jobsOnDisk();
            m_markedAtSubmit = std::all_of(onDisk.cbegin(), onDisk.cend(),
                [](const FanqieUploadJob& job) { return job.submissionMarkedAt.has_value(); });
            // Before the site answers: the page goes on with the answer, the program never hears it.
            if (std::exchange(m_dropSubmitAnswer, false))
                m_page.session()->disconnect();
        }
        if (!m_holdWhen || !m_holdWhen(request.json()))
            return;
        m_holdWhen = nullptr;
        m_held = request.json();
        m_page.site().server().hold("POST", eventPath); // this request too: the hold is checked after the signal
    });
}

void BatchUploadE2eTest::init()
{
    m_f = std::make_unique<ReleaseFixture>();
    m_f->useFakeSite(m_page.site().origin());
    Timing& timing = m_f->t.env.timing;
    timing.scopeCheck = 10ms; // an upload that never ends gives up after 60 checks
    timing.batchRetryUnit = retryUnit;
    timing.batchRestartWait = 100ms;
    timing.worksListCheck = 500ms; // a works list page that loads slowly gets its time
    timing.worksListing = 2s; // the fake lists a taken batch at once unless a case says otherwise
    titleStem = u"歌"_s;
    m_f->storeAccounts({ReleaseFixture::storedAccount(ReleaseFixture::account, true)});
    setScenario();
    m_eventsBefore = m_page.site().events().size();
    m_history.clear();
    m_progress.clear();
    m_runsEnded = 0;
    m_eventTabs.clear();
    m_retryAt.reset();
    m_retryWaits.clear();
    m_clock.start();
}

void BatchUploadE2eTest::cleanup()
{
    m_holdWhen = nullptr;
    m_dropSubmitAnswer = false;
    m_markedAtSubmit.reset();
    m_held.reset();
    m_page.site().server().releaseAll();
    m_watches.clear();
    if (m_manager) {
        // A case that failed half-way must not leave its batch working in the next one's browser.
        m_manager->pauseBatchUpload();
        if (m_manager->batchOperation)
            m_manager->batchOperation->cancel();
        QTRY_VERIFY_WITH_TIMEOUT(!m_manager->isWorking.get() && !m_manager->uploadStarting, 30000);
    }
    m_manager.reset();
    m_page.close();
    // Paused and failed batches leave their tabs open, as they do for the operator.
    const QStringList open = siteTabs();
    for (const QString& id : open)
        browserRequest(u"/json/close/"_s + id);
    QTRY_VERIFY(siteTabs().isEmpty());
    m_f.reset();
    QDir(m_temp.path()).removeRecursively();
    QDir().mkpath(m_temp.path());
}

FanqieUploadJob BatchUploadE2eTest::songJob(int n)
{
    const QString folder = m_f->t.path(u"out/%1"_s.arg(recordOf(n)));
    QDir().mkpath(folder);
    // Made once per test run: each song's tone of its own keeps the audio fingerprints apart.
    const QString made = m_audio.filePath(u"%1.mp3"_s.arg(n));
    if (!QFileInfo::exists(made) && !FixtureAudio::make(made, FixtureAudio::Format::Mp3, 2.0, 300 + 40 * n))
        qFatal("no fixture audio");
    const QString audio = folder + u"/a.mp3"_s;
    QFile::copy(made, audio);
    if (!QFileInfo::exists(m_audio.filePath(u"cover.png"_s))) {
        QImage cover(1440, 1440, QImage::Format_RGB32);
        cover.fill(Qt::darkRed);
        cover.save(m_audio.filePath(u"cover.png"_s), "PNG");
    }
    QFile::copy(m_audio.filePath(u"cover.png"_s), folder + u"/封面.png"_s);
    return ReleaseFixture::waitingJob(recordOf(n), title(n), audio);
}

void BatchUploadE2eTest::makeManager(int count, bool fast, const QList<FanqieUploadJob>& extra)
{
    QList<FanqieUploadJob> list;
    for (int n = 1; n <= count; ++n)
        list.append(songJob(n));
    list.append(extra);
    m_f->storeJobs(list);
    openManager();
    m_manager->fastReleaseMode = fast;
}

void BatchUploadE2eTest::openManager()
{
    m_watches.clear();
    m_manager = m_f->makeManager();
    m_manager->chromeSessions.insert(ReleaseFixture::account, m_page.session());

    m_watches.push_back(m_manager->jobs.observe(nullptr, [this](const JobList& now, const auto&) {
        for (const FanqieUploadJob& job : now) {
            QStringList& seen = m_history[job.id];
            const QString entry = job.state + u"|"_s + job.detail;
            if (seen.isEmpty() || seen.last() != entry)
                seen.append(entry);
            // Each attempt writes the audio step once, after any retry wait.
            if (m_retryAt && job.detail == audioStep) {
                m_retryWaits.append(m_clock.elapsed() - *std::exchange(m_retryAt, std::nullopt));
            }
        }
    }));
    m_watches.push_back(m_manager->batchProgress.observe(nullptr, [this](const QString& text, const QString&) {
        m_progress.append(text);
        if (text.startsWith(retryText))
            m_retryAt = m_clock.elapsed();
    }));
    m_watches.push_back(m_manager->batchRunning.observe(nullptr, [this](const bool& now, const bool& before) {
        if (before && !now)
            ++m_runsEnded;
    }));
}

void BatchUploadE2eTest::setScenario(const QJsonObject& songs, const QJsonObject& more)
{
    QJsonObject scenario = ReleaseFixture::bindingScenario();
    scenario.insert(u"clockScale"_s, 10);
    scenario.insert(u"songs"_s, songs);
    for (auto it = more.begin(); it != more.end(); ++it)
        scenario.insert(it.key(), it.value());
    m_page.site().setScenario(scenario);
}

std::optional<FanqieUploadJob> BatchUploadE2eTest::stored(int n) const
{
    for (const FanqieUploadJob& job : m_manager->jobs.get()) {
        if (job.id == jobID(n))
            return job;
    }
    return std::nullopt;
}

void BatchUploadE2eTest::holdEventWhen(std::function<bool(const QJsonObject&)> match)
{
    m_held.reset();
    m_holdWhen = std::move(match);
}

void BatchUploadE2eTest::releaseHeld()
{
    m_held.reset();
    m_page.site().server().release("POST", eventPath);
}

QByteArray BatchUploadE2eTest::browserRequest(const QString& path)
{
    const QUrl url(u"http://127.0.0.1:%1%2"_s.arg(m_page.session()->port().value_or(9)).arg(path));
    return awaitTask(sendHttp(&m_network, QNetworkRequest(url), "GET")).body;
}

void BatchUploadE2eTest::closeAttachedTab()
{
    const std::optional<QString> attached = m_page.session()->targetID();
    QVERIFY(attached);
    browserRequest(u"/json/close/"_s + *attached);
}

QStringList BatchUploadE2eTest::siteTabs()
{
    QStringList ids;
    for (const QJsonValue& entry : QJsonDocument::fromJson(browserRequest(u"/json/list"_s)).array()) {
        const QJsonObject tab = entry.toObject();
        if (tab.value(u"type"_s) == u"page"_s && QUrl(tab.value(u"url"_s).toString()).port() == m_page.site().port())
            ids.append(tab.value(u"id"_s).toString());
    }
    return ids;
}

QString BatchUploadE2eTest::signature(int count) const
{
    QStringList ids;
    for (int n = 1; n <= count; ++n)
        ids.append(jobID(n));
    return sorted(ids).join(u'|');
}

// One tab marked with the batch id takes the three songs, the first two in fast mode; the form is submitted
// and signed once, and the fast songs' folders stay until the contract is confirmed.
void BatchUploadE2eTest::fastBatchIsSubmittedAndSignedOnce()
{
    makeManager(3, true);
    holdEventWhen(eventFor(u"submit"_s));
    m_manager->startBatchUpload(std::nullopt, std::nullopt);
    QTRY_VERIFY_WITH_TIMEOUT(m_held, 90000);

    const std::optional<QString> batchID = stored(1)->uploadBatchID;
    QVERIFY(batchID);
    for (int n = 2; n <= 3; ++n)
        QCOMPARE(stored(n)->uploadBatchID, batchID);
    QCOMPARE(m_page.eval(u"sessionStorage.getItem('qvReleaseBatchID')"_s), QJsonValue(*batchID));
    QCOMPARE(m_eventTabs.size(), 1);
    const QStringList deferred = m_manager->deferredUploadFolders;
    QVERIFY(!deferred.isEmpty());
    for (const QString& folder : deferred)
        QVERIFY2(QFileInfo(folder).isDir(), qPrintable(folder));

    holdEventWhen(eventFor(u"sign"_s));
    releaseHeld();
    QTRY_VERIFY_WITH_TIMEOUT(m_held, 60000);
    for (const QString& folder : deferred)
        QVERIFY2(QFileInfo(folder).isDir(), qPrintable(folder)); // not yet confirmed
    releaseHeld();
    QTRY_VERIFY_WITH_TIMEOUT(idleAfterRuns(1), 60000);

    QCOMPARE(events(u"submit"_s).size(), 1);
    QCOMPARE(texts(events(u"submit"_s).first().value(u"songs"_s)), titles(3));
    QCOMPARE(events(u"sign"_s).size(), 1);
    QCOMPARE(sorted(texts(events(u"sign"_s).first().value(u"songs"_s))), titles(3));
    for (int n = 1; n <= 3; ++n) {
        QCOMPARE(stored(n)->state, u"已提交"_s);
        const QString uploaded = u"待网页提交|"_s + (n < 3 ? fastText : stableText);
        QVERIFY2(m_history[jobID(n)].contains(uploaded), qPrintable(m_history[jobID(n)].join(u'\n')));
    }
    QCOMPARE(m_manager->batchProgress.get(), u"3 首发行完成 · 官网合同已开始生成"_s);
    QVERIFY(m_manager->deferredUploadFolders.isEmpty());
    for (const QString& folder : deferred)
        QVERIFY2(!QFileInfo::exists(folder), qPrintable(folder));
}

// The site takes long for the first song's audio: the batch waits for the same upload twice more, after one
// and two retry units, and goes on once the site has it.
void BatchUploadE2eTest::slowAudioIsTriedAgain()
{
    makeManager(2, false);
    holdEventWhen(eventFor(u"songs_0_songFile"_s));
    m_manager->startBatchUpload(std::nullopt, std::nullopt);
    const QString second = retryText + u"2/2："_s + title(1);
    QTRY_VERIFY_WITH_TIMEOUT(m_progress.contains(second), 90000);
    releaseHeld();
    QTRY_VERIFY_WITH_TIMEOUT(idleAfterRuns(1), 90000);

    const QStringList retries = m_progress.filter(retryText);
    QCOMPARE(retries, (QStringList {retryText + u"1/2："_s + title(1), second}));
    QCOMPARE(m_retryWaits.size(), 2);
    QVERIFY2(m_retryWaits[0] >= retryUnit.count(), qPrintable(QString::number(m_retryWaits[0])));
    QVERIFY2(m_retryWaits[1] >= 2 * retryUnit.count(), qPrintable(QString::number(m_retryWaits[1])));
    QVERIFY(m_history[jobID(1)].contains(u"待网页提交|"_s + stableText));
    // Waiting again, not sending again: the site got the audio once.
    int audioFiles = 0;
    for (const QJsonObject& event : events(u"file"_s))
        audioFiles += event.value(u"area"_s) == u"songs_0_songFile"_s;
    QCOMPARE(audioFiles, 1);
    for (int n = 1; n <= 2; ++n)
        QCOMPARE(stored(n)->state, u"已提交"_s);
}

void BatchUploadE2eTest::failureStopsTheBatch_data()
{
    QTest::addColumn<int>("songs");
    QTest::addColumn<int>("failing"); // 0-based
    QTest::addColumn<QJsonObject>("rule"); // the failing song's rule at the site
    QTest::addColumn<bool>("unknownSinger"); // the failing song names a singer the site does not know
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("step"); // empty: the cover's own detail
    QTest::addColumn<QString>("error"); // a part of the error text
    QTest::addColumn<int>("retries");

    const QString check = u"待核对"_s;
    QTest::newRow("audio stalls, first of two")
        << 2 << 0 << QJsonObject {{u"stall"_s, QJsonObject {{u"audio"_s, 1}}}} << false << check << audioStep
        << u" 上传后 120 秒内未得到番茄完成状态"_s << 2;
    QTest::newRow("audio fails, third of four") << 4 << 2 << QJsonObject {{u"fail"_s, QJsonArray {u"audio"_s}}} << false
                                                << check << audioStep << u" 在番茄网页上传失败"_s << 2;
    QTest::newRow("crop error, second of three") << 3 << 1 << QJsonObject {{u"cropError"_s, true}} << false
                                                 << u"需在 Chrome 上传"_s << QString() << u"封面裁剪异常"_s << 2;
    QTest::newRow("binding refused, second of three")
        << 3 << 1 << QJsonObject() << true << check << u"正在绑定词曲作者和歌手"_s
        << u"词曲、制作人或歌手未在番茄表单中选中；"_s << 0;
}

// A failing song ends the batch: the songs before it keep their drafts marked failed, the song gets its own
// verdict, the songs after it stay passed; all are paused, nothing is submitted or restarted.
void BatchUploadE2eTest::failureStopsTheBatch()
{
    QFETCH(int, songs);
    QFETCH(int, failing);
    QFETCH(QJsonObject, rule);
    QFETCH(bool, unknownSinger);
    QFETCH(QString, state);
    QFETCH(QString, step);
    QFETCH(QString, error);
    QFETCH(int, retries);
    setScenario({{QString::number(failing), rule}});
    makeManager(songs, false);
    if (unknownSinger) {
        m_manager->jobs.modify([failing](JobList& list) {
            FanqieUploadJob job = list.at(failing);
            job.additionalSingers = QList<FanqieMusician> {{u"5555555555"_s, u"无名歌手"_s}};
            list.replace(failing, job);
        });
    }
    m_manager->startBatchUpload(std::nullopt, std::nullopt);
    QTRY_VERIFY_WITH_TIMEOUT(idleAfterRuns(1), 90000);

    const QString message = m_manager->message;
    const QString press = u"；点击“继续执行”核对官网后继续发行"_s;
    QVERIFY2(
        message.startsWith(stoppedText) && message.contains(error) && message.endsWith(press), qPrintable(message));
    const QString text = message.mid(stoppedText.size()).chopped(press.size());
    const QList<FanqieUploadJob> onDisk = m_f->jobsOnDisk();
    QCOMPARE(onDisk, m_manager->jobs.get());
    for (int i = 0; i < songs; ++i) {
        const FanqieUploadJob& job = onDisk[i];
        QCOMPARE(job.automaticUploadPaused, true);
        if (i < failing) {
            QCOMPARE(job.state, u"待网页提交"_s);
            QCOMPARE(job.releaseMark, std::optional(u"发行失败"_s));
            QCOMPARE(job.detail, draftText + text);
        } else if (i == failing) {
            QCOMPARE(job.state, state);
            QCOMPARE(job.detail,
                step.isEmpty() ? u"封面确认失败："_s + text
                               : step + u"失败；本批已暂停，请核对网页草稿后继续："_s + text);
            QCOMPARE(job.releaseMark, std::nullopt);
        } else {
            QCOMPARE(job.state, u"预检通过"_s);
        }
    }
    QCOMPARE(m_manager->batchProgress.get(), u"已上传 %1/%2 首，遇到问题"_s.arg(failing).arg(songs));
    QCOMPARE(m_progress.filter(retryText).size(), retries);
    QVERIFY(events(u"submit"_s).isEmpty());
    QVERIFY(m_manager->uploadRetryCounts.isEmpty());
}

void BatchUploadE2eTest::closedTab_data()
{
    QTest::addColumn<QString>("closeAt"); // the event the tab is closed at
    QTest::addColumn<int>("closes");
    QTest::addColumn<int>("restarts");
    QTest::addColumn<QString>("state"); // of both songs at the end
    QTest::addColumn<QString>("detail");
    QTest::addColumn<bool>("markedFailed");

    QTest::newRow("during the second song, once")
        << u"songs_1_songFile"_s << 1 << 1 << u"已提交"_s << submittedText << false;
    QTest::newRow("during the first song, three times")
        << u"songs_0_songFile"_s << 3 << 2 << u"待重试"_s << browserText << false;
    // The authorisation step is never restarted, not even for a closed tab.
    QTest::newRow("at the submission") << u"submit"_s << 1 << 0 << u"待网页提交"_s << draftText + interruptedText
                                       << true;
}

void BatchUploadE2eTest::closedTab()
{
    QFETCH(QString, closeAt);
    QFETCH(int, closes);
    QFETCH(int, restarts);
    QFETCH(QString, state);
    QFETCH(QString, detail);
    QFETCH(bool, markedFailed);
    makeManager(2, false);
    QStringList closedTabs;
    QSet<QString> batchIDs;
    for (int close = 0; close < closes; ++close) {
        holdEventWhen(eventFor(closeAt));
        if (close == 0)
            m_manager->startBatchUpload(std::nullopt, std::nullopt);
        QTRY_VERIFY_WITH_TIMEOUT(m_held, 90000);
        QVERIFY(!closedTabs.contains(*m_page.session()->targetID())); // each run in a tab of its own
        closedTabs.append(*m_page.session()->targetID());
        batchIDs.insert(stored(1)->uploadBatchID.value_or(QString()));
        closeAttachedTab();
        releaseHeld();
    }
    QTRY_VERIFY_WITH_TIMEOUT(idleAfterRuns(restarts + 1), 120000);

    QCOMPARE(batchIDs.size(), closes);
    QCOMPARE(m_manager->uploadRetryCounts.value(signature(2)), qint64(restarts));
    for (int n = 1; n <= 2; ++n) {
        const FanqieUploadJob job = *stored(n);
        QCOMPARE(job.state, state);
        QCOMPARE(job.detail, detail);
        QCOMPARE(job.releaseMark == u"发行失败"_s, markedFailed);
        QCOMPARE(job.automaticUploadPaused.value_or(false), state == u"待重试"_s); // a failed submission pauses none
        // Before the authorisation step every interruption leaves the songs to retry.
        QCOMPARE(m_history[jobID(n)].contains(u"待重试|"_s + browserText), closeAt != u"submit"_s);
    }
    QStringList signedTitles;
    for (const QJsonObject& event : events(u"sign"_s))
        signedTitles += texts(event.value(u"songs"_s));
    QCOMPARE(sorted(signedTitles), state == u"已提交"_s ? titles(2) : QStringList());
    if (state != u"已提交"_s)
        QCOMPARE(m_manager->message.get(), // a batch stopped as failed names the press that goes on with it
            stoppedText + interruptedText + (markedFailed ? u"；点击“继续执行”核对官网后继续发行"_s : QString()));
}

void BatchUploadE2eTest::continuationNeverSubmitsTwice_data()
{
    QTest::addColumn<QString>("fault"); // what befalls the form's submission
    QTest::addColumn<QString>("message"); // after the check of "继续执行"
    QTest::addColumn<QString>("state"); // of both songs at the end
    QTest::addColumn<int>("uploads"); // of each song's audio

    // The works list shows the batch waiting at its authorisation: it is signed from its work's page.
    QTest::newRow("tab closed at the submission")
        << u"closed tab"_s << u"本批发行完成 · 官网合同已开始生成"_s << u"已提交"_s << 1;
    QTest::newRow("site took it, its answer lost")
        << u"lost answer"_s << u"本批发行完成 · 官网合同已开始生成"_s << u"已提交"_s << 1;
    QTest::newRow("click never reached the site")
        << u"never reached"_s << u"官网作品列表未找到本批歌曲，整个批次将在新页面重新上传"_s << u"已提交"_s << 2;
}

// A batch whose submission went wrong carries its submission mark on disk; "继续执行" asks the site (the batch's
// page, else its works list by title) and never submits it twice. Only a batch the site never took is uploaded
// again, once.
void BatchUploadE2eTest::continuationNeverSubmitsTwice()
{
    QFETCH(QString, fault);
    QFETCH(QString, message);
    QFETCH(QString, state);
    QFETCH(int, uploads);
    if (fault == u"lost answer"_s)
        setScenario({}, {{u"lostAnswer"_s, QJsonObject {{u"delayMs"_s, 1000}}}});
    else if (fault == u"never reached"_s)
        setScenario({}, {{u"nextInert"_s, true}}); // the page's "下一步" does nothing: nothing reaches the site
    makeManager(2, false);
    // The site takes the submission as it arrives and the tab closes before its answer: a held request would
    // only reach the site when released, and not at all once the closed tab's connection is gone.
    bool submitted = false;
    auto takeSubmission = std::make_unique<QObject>(); // the handler goes with it, also when a wait fails
    if (fault == u"closed tab"_s) {
        connect(&m_page.site(), &FakeFanqieSite::eventReceived, takeSubmission.get(), [&](const QJsonObject& e) {
            if (!submitted && eventFor(u"submit"_s)(e)) {
                submitted = true;
                // Only this answer waits: the delay is read as the answer is made, right after this handler.
                m_page.site().setEventAnswerDelay(5min);
                QTimer::singleShot(0, &m_page.site(), [this] { m_page.site().setEventAnswerDelay(0ms); });
            }
        });
    }
    m_dropSubmitAnswer = fault == u"lost answer"_s;
    m_manager->startBatchUpload(std::nullopt, std::nullopt);
    if (fault == u"closed tab"_s) {
        QTRY_VERIFY_WITH_TIMEOUT(submitted, 90000);
        takeSubmission.reset();
        closeAttachedTab();
    }
    QTRY_VERIFY_WITH_TIMEOUT(idleAfterRuns(1), 120000);
    QCOMPARE(m_markedAtSubmit, fault == u"never reached"_s ? std::nullopt : std::optional(true));
    for (const FanqieUploadJob& job : m_f->jobsOnDisk()) {
        QCOMPARE(job.state, u"待网页提交"_s);
        QVERIFY(job.submissionMarkedAt);
    }
    if (fault == u"never reached"_s)
        setScenario(); // pages opened from now on take the submission
    // The page shows the authorisation step only after the site's delay: "继续执行" reads it there, not the form.
    if (fault == u"lost answer"_s)
        QTRY_VERIFY_WITH_TIMEOUT(m_page.log().contains(u"authorization"_s), 30000);

    const DailyMusicRun run = runOf({recordOf(1), recordOf(2)});
    const QList<DailyMusicPlan> plans {releasingPlan()};
    const RecordList records = runRecords(2);
    m_manager->continueArtistRun(run, plans, records, QString());
    QTRY_VERIFY_WITH_TIMEOUT(!m_manager->isWorking.get(), 120000);
    if (fault == u"never reached"_s) {
        QCOMPARE(m_manager->message.get(), message);
        QVERIFY2(m_f->log.contains(
                     u"官网作品列表逐一搜索本批 2 首均未找到，本批重新上传："_s + title(1) + u"、"_s + title(2)),
            qPrintable(m_f->log.join(u'\n')));
        // The daily tick hands the run over again: the whole batch goes up in a new page.
        m_manager->processDailyUploads({run.planID}, plans, {run}, records);
        QTRY_VERIFY_WITH_TIMEOUT(idleAfterRuns(2), 120000);
    } else {
        QCOMPARE(m_manager->message.get(), message);
    }

    QCOMPARE(events(u"submit"_s).size(), 1);
    QCOMPARE(sorted(texts(events(u"submit"_s).first().value(u"songs"_s))), titles(2));
    QCOMPARE(events(u"sign"_s).size(), state == u"已提交"_s ? 1 : 0);
    int audio = 0;
    for (const QJsonObject& event : events(u"file"_s))
        audio += event.value(u"area"_s) == u"songs_0_songFile"_s;
    QCOMPARE(audio, uploads);
    QMap<QString, QString> listed; // title -> the work id the site gave it
    for (const QJsonValue& work : m_page.site().submittedWorks())
        listed.insert(work[u"title"_s].toString(), work[u"id"_s].toString());
    for (const FanqieUploadJob& job : m_f->jobsOnDisk()) {
        QCOMPARE(job.state, state);
        QVERIFY(!job.submissionMarkedAt);
        QVERIFY(job.submittedAt);
        // Bound where the works list gave the answer; a batch signed in its own page has no work id here.
        QCOMPARE(job.officialWorkID, fault == u"closed tab"_s ? std::optional(listed.value(job.title)) : std::nullopt);
    }
}

void BatchUploadE2eTest::unansweredSubmissionIsReadFirst_data()
{
    QTest::addColumn<QJsonObject>("site"); // what befalls the submissions there
    QTest::addColumn<int>("submissions");
    QTest::addColumn<QString>("state"); // of both songs at the end
    QTest::addColumn<QString>("message"); // the end of the manager's message
    QTest::addColumn<int>("tabs"); // of the site left open: the kept page of a stopped batch

    const QString busy = u"服务繁忙，请稍后重试"_s;
    const auto lost = [](const QJsonValue& text, const QJsonValue& delay) {
        return QJsonObject {{u"lostAnswer"_s, QJsonObject {{u"text"_s, text}, {u"delayMs"_s, delay}}}};
    };
    const auto refused = [&busy](int times) {
        return QJsonObject {{u"notices"_s, QJsonArray {QJsonObject {{u"text"_s, busy}, {u"submissions"_s, times}}}}};
    };
    const QString done = u"2 首发行完成 · 官网合同已开始生成"_s;
    const QString goOn = u"；点击“继续执行”核对官网后继续发行"_s; // a stopped batch names the press that goes on
    // The site holds the batch at its authorisation step; the page never learns it: the works list tells.
    QTest::newRow("answer lost, the page keeps the form") << lost(busy, u"never"_s) << 1 << u"已提交"_s << done << 0;
    QTest::newRow("no answer at all") << lost(QString(), u"never"_s) << 1 << u"已提交"_s << done << 0;
    QTest::newRow("answer lost, the step shows later") << lost(busy, 1000) << 1 << u"已提交"_s << done << 0;
    // Refusals the site never took: each is read, then submitted again, as often as the page retried before.
    QTest::newRow("refused twice") << refused(2) << 3 << u"已提交"_s << done << 0;
    QTest::newRow("refused every time") << refused(99) << 3 << u"待网页提交"_s
                                        << u"作品信息提交重试两次仍失败；素材及页面已保留："_s + busy + goOn << 1;
    // The list shows cover, title and id in one cell; or it holds earlier works whose titles hold the batch's, which
    // the site's search lists too.
    const QJsonArray earlier {QJsonObject {{u"id"_s, u"7300000000000000001"_s}, {u"title"_s, title(1) + u"（旧版）"_s},
                                  {u"state"_s, u"已上架"_s}},
        QJsonObject {
            {u"id"_s, u"7300000000000000002"_s}, {u"title"_s, title(2) + u"（旧版）"_s}, {u"state"_s, u"已上架"_s}}};
    QJsonObject stacked = lost(busy, u"never"_s);
    stacked.insert(u"worksLayout"_s, u"stacked"_s);
    QTest::newRow("answer lost, cover, title and id in one cell") << stacked << 1 << u"已提交"_s << done << 0;
    QJsonObject lostBesideEarlier = lost(busy, u"never"_s);
    lostBesideEarlier.insert(u"works"_s, earlier);
    QTest::newRow("answer lost, earlier longer titles listed") << lostBesideEarlier << 1 << u"已提交"_s << done << 0;
    QJsonObject refusedBesideEarlier = refused(2);
    refusedBesideEarlier.insert(u"works"_s, earlier);
    refusedBesideEarlier.insert(u"worksLayout"_s, u"stacked"_s);
    QTest::newRow("refused twice, earlier longer titles listed in one cell each")
        << refusedBesideEarlier << 3 << u"已提交"_s << done << 0;
    // The works list never settles its search: the program cannot tell, and stops saying what the site answered.
    const auto unsettled = [](QJsonObject site) {
        site.insert(u"worksSearchDelayMs"_s, 100000000);
        return site;
    };
    const QString untold = u"；官网作品列表也无法确认本批是否已提交（搜索“%1”没有得到官网回答）；为避免重复提交，未再次提交，"
                           "请核对官网作品记录后继续"_s.arg(title(1));
    QTest::newRow("answer lost, the works list does not answer")
        << unsettled(lost(busy, u"never"_s)) << 1 << u"待网页提交"_s
        << u"作品信息提交后官网提示："_s + busy + untold + goOn << 1;
    QTest::newRow("refused, the works list does not answer")
        << unsettled(refused(99)) << 1 << u"待网页提交"_s << u"作品信息提交后官网提示："_s + busy + untold + goOn << 1;
    QTest::newRow("no answer, the works list does not answer")
        << unsettled(lost(QString(), u"never"_s)) << 1 << u"待网页提交"_s
        << u"作品信息提交后官网没有回答"_s + untold + goOn << 1;
}

// A submission the site answered with a notice, or not at all, is never sent again before the site was read: the
// batch's page, else the works list in a tab of its own. A batch the site holds goes on to its authorisation and
// one signature in the batch's own page; only one it never took is submitted again; where the list cannot tell,
// the batch stops with its page kept and its mark on disk.
void BatchUploadE2eTest::unansweredSubmissionIsReadFirst()
{
    QFETCH(QJsonObject, site);
    QFETCH(int, submissions);
    QFETCH(QString, state);
    QFETCH(QString, message);
    QFETCH(int, tabs);
    setScenario({}, site);
    makeManager(2, false);
    m_manager->startBatchUpload(std::nullopt, std::nullopt);
    QTRY_VERIFY_WITH_TIMEOUT(idleAfterRuns(1), 180000);

    QVERIFY2(m_manager->message.get().endsWith(message), qPrintable(m_manager->message.get()));
    QCOMPARE(events(u"submit"_s).size(), submissions);
    QCOMPARE(events(u"sign"_s).size(), state == u"已提交"_s ? 1 : 0);
    for (const QJsonObject& event : events(u"sign"_s))
        QCOMPARE(sorted(texts(event.value(u"songs"_s))), titles(2));
    const QList<FanqieUploadJob> onDisk = m_f->jobsOnDisk();
    QCOMPARE(onDisk.size(), 2);
    for (const FanqieUploadJob& job : onDisk) {
        QVERIFY2(job.state == state, ReleaseFixture::describe(onDisk).constData());
        // A batch that stopped keeps its mark: nothing uploads it again before the site is read.
        if (state != u"已提交"_s)
            QVERIFY(job.submissionMarkedAt);
    }
    // The works list's tab is gone; a stopped batch keeps its own page.
    QTRY_COMPARE(siteTabs().size(), tabs);
}

void BatchUploadE2eTest::lostAnswerIsReadWhereverTheListShowsIt_data()
{
    QTest::addColumn<QJsonObject>("list"); // how the site's works list shows its works
    QTest::addColumn<int>("listing"); // ms the program allows the list to show a new work; 0: the test default
    QTest::addColumn<QString>("untold"); // empty: the batch goes on; else the stop names what the reading saw

    // Two earlier works whose titles hold each title, listed before it: a search's first page holds only them.
    QJsonArray earlier;
    for (int n = 1; n <= 2; ++n) {
        for (const QString& kind : {u"（旧版）"_s, u"（DJ版）"_s}) {
            earlier.append(QJsonObject {{u"id"_s, u"730000000000000%1"_s.arg(earlier.size() + 1, 4, 10, QChar(u'0'))},
                {u"title"_s, title(n) + kind}, {u"state"_s, u"已上架"_s}});
        }
    }
    const QJsonObject inlineList {{u"worksLayout"_s, u"inline"_s}};
    QTest::newRow("title and id on one line") << inlineList << 0 << QString();
    QTest::newRow("title and id on one line, earlier longer titles beside")
        << JsonFixtures::merged(inlineList, {{u"works"_s, earlier}}) << 0 << QString();
    QTest::newRow("each answer drawn 2.5 s after it arrives")
        << QJsonObject {{u"worksDrawDelayMs"_s, 2500}} << 0 << QString();
    QTest::newRow("each answer drawn 10 s after it arrives, one line")
        << JsonFixtures::merged(inlineList, {{u"worksDrawDelayMs"_s, 10000}}) << 0 << QString();
    QTest::newRow("the title on the search's second page")
        << QJsonObject {{u"works"_s, earlier}, {u"worksPageSize"_s, 2}} << 0 << QString();
    QTest::newRow("the title on the second page, one line, drawn late")
        << QJsonObject {{u"works"_s, earlier}, {u"worksPageSize"_s, 2}, {u"worksLayout"_s, u"inline"_s},
               {u"worksDrawDelayMs"_s, 2500}}
        << 0 << QString();
    // The list shows a work a while after its submission; the program allows it longer than that.
    QTest::newRow("new works listed late") << QJsonObject {{u"worksListedDelayMs"_s, 3000}} << 12000 << QString();
    // A list whose answers are never drawn shows nothing that could be read: the batch stops, nothing is sent again.
    QTest::newRow("answers never drawn")
        << QJsonObject {{u"worksDrawDelayMs"_s, 100000000}} << 0 << u"（官网作品列表一直在加载）"_s;
}

// A submission the site took but never answered, read in the works list however the list shows it: the title
// beside its id, answers drawn late, the title on a later page of its search, a work listed late. Each title is
// submitted once and signed once; a reading that cannot tell stops and sends nothing.
void BatchUploadE2eTest::lostAnswerIsReadWhereverTheListShowsIt()
{
    QFETCH(QJsonObject, list);
    QFETCH(int, listing);
    QFETCH(QString, untold);
    QJsonObject site = list;
    site.insert(u"lostAnswer"_s, QJsonObject {{u"text"_s, u"服务繁忙，请稍后重试"_s}, {u"delayMs"_s, u"never"_s}});
    setScenario({}, site);
    if (listing > 0)
        m_f->t.env.timing.worksListing = std::chrono::milliseconds(listing);
    makeManager(2, false);
    m_manager->startBatchUpload(std::nullopt, std::nullopt);
    QTRY_VERIFY_WITH_TIMEOUT(idleAfterRuns(1), 300000);

    QCOMPARE(events(u"submit"_s).size(), 1);
    QCOMPARE(m_page.site().submittedWorks().size(), 2);
    const QList<FanqieUploadJob> onDisk = m_f->jobsOnDisk();
    if (untold.isEmpty()) {
        QVERIFY2(m_manager->message.get().endsWith(u"2 首发行完成 · 官网合同已开始生成"_s),
            qPrintable(m_manager->message.get()));
        QCOMPARE(events(u"sign"_s).size(), 1);
        for (const FanqieUploadJob& job : onDisk)
            QVERIFY2(job.state == u"已提交"_s, ReleaseFixture::describe(onDisk).constData());
        return;
    }
    QVERIFY2(m_manager->message.get().contains(untold), qPrintable(m_manager->message.get()));
    QVERIFY(events(u"sign"_s).isEmpty());
    for (const FanqieUploadJob& job : onDisk) {
        QVERIFY2(job.state == u"待网页提交"_s, ReleaseFixture::describe(onDisk).constData());
        QVERIFY(job.submissionMarkedAt);
    }
}

// Asked during the last song, the batch finishes it, then pauses every song instead of submitting.
void BatchUploadE2eTest::pauseDuringTheLastSong()
{
    makeManager(2, false);
    holdEventWhen(eventFor(u"songs_1_songFile"_s));
    m_manager->startBatchUpload(std::nullopt, std::nullopt);
    QTRY_VERIFY_WITH_TIMEOUT(m_held, 90000);
    const QString tab = *m_page.session()->targetID();
    m_manager->pauseBatchUpload();
    QCOMPARE(m_manager->batchProgress.get(), u"将在当前歌曲处理完后暂停"_s);
    releaseHeld();
    QTRY_VERIFY_WITH_TIMEOUT(idleAfterRuns(1), 90000);

    QVERIFY(m_history[jobID(2)].contains(u"待网页提交|"_s + stableText));
    for (const FanqieUploadJob& job : m_f->jobsOnDisk()) {
        QCOMPARE(job.state, u"待重试"_s);
        QCOMPARE(job.detail, pausedText);
        QCOMPARE(job.automaticUploadPaused, true);
    }
    QCOMPARE(m_manager->batchProgress.get(), u"已暂停，2/2 首素材上传完成"_s);
    QCOMPARE(m_manager->message.get(), u"批量上传已暂停；当前页面中的草稿请保留并核对。"_s);
    QVERIFY(events(u"submit"_s).isEmpty());
    QVERIFY(siteTabs().contains(tab)); // the drafts stay for the operator
}

void BatchUploadE2eTest::skipDuringTheSecondSong_data()
{
    QTest::addColumn<bool>("runOfTheBatch");
    QTest::newRow("the batch's run") << true;
    QTest::newRow("another run") << false;
}

// Skipping the batch's run stops it at once for good: its songs stay cancelled and a later batch takes none of
// them. Skipping another run cancels that run's song and leaves the batch going.
void BatchUploadE2eTest::skipDuringTheSecondSong()
{
    QFETCH(bool, runOfTheBatch);
    FanqieUploadJob other = songJob(9);
    other.state = u"预检通过"_s;
    makeManager(3, false, runOfTheBatch ? QList<FanqieUploadJob>() : QList<FanqieUploadJob> {other});
    holdEventWhen(eventFor(u"songs_1_songFile"_s));
    m_manager->startBatchUpload(QSet<QString> {recordOf(1), recordOf(2), recordOf(3)}, std::nullopt);
    QTRY_VERIFY_WITH_TIMEOUT(m_held, 90000);
    m_manager->skipArtistBatch(
        runOf(runOfTheBatch ? QStringList {recordOf(1), recordOf(2), recordOf(3)} : QStringList {recordOf(9)}));
    QCOMPARE(m_page.session()->isAttached(), !runOfTheBatch);
    releaseHeld();
    QTRY_VERIFY_WITH_TIMEOUT(idleAfterRuns(1), 90000);

    if (!runOfTheBatch) {
        QCOMPARE(m_manager->jobs.get().last().state, u"已取消"_s);
        for (int n = 1; n <= 3; ++n)
            QCOMPARE(stored(n)->state, u"已提交"_s);
        return;
    }
    const QString message = m_manager->message;
    // Whether the skip met a page command or a sleep, the batch ends with it.
    QVERIFY2(message == stoppedText + interruptedText || message == stoppedText + u"已取消"_s, qPrintable(message));
    QCOMPARE(m_manager->batchProgress.get(), u"已上传 1/3 首，遇到问题"_s);
    QVERIFY(m_manager->uploadRetryCounts.isEmpty());
    for (int n = 1; n <= 3; ++n) {
        const FanqieUploadJob job = *stored(n);
        QCOMPARE(job.state, u"已取消"_s);
        QCOMPARE(job.detail, skippedText);
        QCOMPARE(job.releaseMark, std::nullopt);
        QCOMPARE(job.automaticUploadPaused, true);
    }

    const QList<FanqieUploadJob> before = m_manager->jobs->values();
    m_manager->startBatchUpload(std::nullopt, std::nullopt);
    QTRY_VERIFY_WITH_TIMEOUT(!m_manager->uploadStarting, 30000);
    QCOMPARE(m_manager->message.get(), u"当前账号没有预检通过的歌曲，请查看每首歌的预检问题"_s);
    QCOMPARE(m_manager->jobs.get(), before);
    QCOMPARE(m_runsEnded, 1);
}

// A song removed while the one before it uploads is left out; the batch then ends without submitting.
void BatchUploadE2eTest::removedJobIsSkipped()
{
    makeManager(3, false);
    holdEventWhen(eventFor(u"songs_1_songFile"_s));
    m_manager->startBatchUpload(std::nullopt, std::nullopt);
    QTRY_VERIFY_WITH_TIMEOUT(m_held, 90000);
    m_manager->message = u"原消息"_s;
    m_manager->remove(*stored(3));
    releaseHeld();
    QTRY_VERIFY_WITH_TIMEOUT(idleAfterRuns(1), 90000);

    QCOMPARE(m_manager->jobs.get().size(), 2);
    for (int n = 1; n <= 2; ++n)
        QCOMPARE(stored(n)->state, u"待网页提交"_s);
    QCOMPARE(m_manager->batchProgress.get(), u"正在上传 2/3："_s + title(2));
    QCOMPARE(m_manager->message.get(), u"原消息"_s);
    QVERIFY(events(u"submit"_s).isEmpty());
    QVERIFY(m_manager->authorizationJobIDs.isEmpty());
}

// A whole account's batch in which every version was released ends there, though a version preflight refused
// waits beside it: the start button counts none, and starting again would only put its refusal in place of
// the batch's end.
void BatchUploadE2eTest::wholeAccountEndLeavesARefusedVersion()
{
    FanqieUploadJob refused = songJob(9);
    refused.state = u"资料不全"_s;
    refused.preflightIssues = QStringList {u"缺少歌词"_s};
    makeManager(1, false, {refused});
    QStringList summaries;
    m_watches.push_back(m_manager->preflightSummary.observe(
        nullptr, [&summaries](const QString& text, const QString&) { summaries.append(text); }));
    m_manager->startBatchUpload(std::nullopt, std::nullopt);
    QTRY_VERIFY_WITH_TIMEOUT(idleAfterRuns(1), 90000);
    QCOMPARE(stored(1)->state, u"已提交"_s);
    const QString done = u"1 首发行完成 · 官网合同已开始生成"_s;
    QCOMPARE(m_manager->batchProgress.get(), done);

    // A start again comes one turn after the end and, having nothing to check, says so at once.
    QVERIFY(!QTest::qWaitFor([&] { return summaries.size() > 1 || m_manager->message.get() != done; }, 300));
    QCOMPARE(summaries, QStringList {u"预检通过 1 首 · 需补资料 0 首"_s});
    QCOMPARE(m_manager->batchProgress.get(), done);
    QCOMPARE(m_manager->message.get(), done);
    QCOMPARE(m_runsEnded, 1);
    QCOMPARE(stored(9)->state, u"资料不全"_s);
    QCOMPARE(events(u"submit"_s).size(), 1);
}

void BatchUploadE2eTest::endedLoginStopsTheBatch_data()
{
    QTest::addColumn<QString>("stopAt"); // the site event during which the login ends
    QTest::addColumn<QString>("state"); // of both songs once stopped, and after the new login
    QTest::addColumn<int>("uploads"); // of the first song's audio, in all
    QTest::addColumn<bool>("byHand"); // started from the library, continued on the release records page
    QTest::addColumn<bool>("late"); // the site answers that event only once the continuation has read its page

    QTest::newRow("while uploading") << u"songs_1_songFile"_s << u"待上传"_s << 2 << false << false;
    QTest::newRow("at the submission") << u"submit"_s << u"待网页提交"_s << 1 << false << false;
    QTest::newRow("at the contract preview") << u"preview"_s << u"等待授权"_s << 1 << false << false;
    QTest::newRow("at the signature") << u"sign"_s << u"等待授权"_s << 1 << false << false;
    QTest::newRow("by hand, while uploading") << u"songs_1_songFile"_s << u"待上传"_s << 2 << true << false;
    QTest::newRow("by hand, at the contract preview") << u"preview"_s << u"等待授权"_s << 1 << true << false;
    QTest::newRow("by hand, at the signature") << u"sign"_s << u"等待授权"_s << 1 << true << false;
    QTest::newRow("by hand, the signature answered late") << u"sign"_s << u"等待授权"_s << 1 << true << true;
    // The browser ended with the program: no page of the batch is left, the site's works list tells.
    QTest::newRow("by hand, at the contract preview, page gone") << u"preview"_s << u"等待授权"_s << 1 << true << false;
    QTest::newRow("by hand, at the signature, page gone") << u"sign"_s << u"等待授权"_s << 1 << true << false;
}

// The ended login stops the batch (the logout stops the manager, the new login makes another from the files):
// the songs say they were stopped, not that they failed, and send nobody to the site. One "继续执行" (a plan
// row's, or the records page's for a release started by hand) finishes the batch with one submission and one
// signature, and closes every page it used.
void BatchUploadE2eTest::endedLoginStopsTheBatch()
{
    QFETCH(QString, stopAt);
    QFETCH(QString, state);
    QFETCH(int, uploads);
    QFETCH(bool, byHand);
    QFETCH(bool, late);
    const QString stopped = u"Quorvel账号已退出登录，发行已停止；重新登录后继续执行"_s;
    makeManager(2, false);
    holdEventWhen(eventFor(stopAt));
    if (byHand)
        m_manager->startBatchUpload(QSet<QString> {recordOf(1), recordOf(2)}, QSet<QString> {jobID(1), jobID(2)});
    else
        m_manager->startBatchUpload(QSet<QString> {recordOf(1), recordOf(2)}, std::nullopt);
    QTRY_VERIFY_WITH_TIMEOUT(m_held, 90000);
    m_manager->stopAllWork();
    if (!late)
        releaseHeld(); // the site goes on with what it was given
    QTRY_VERIFY_WITH_TIMEOUT(idleAfterRuns(1), 90000);
    const auto showsStopped = [&](const QList<FanqieUploadJob>& jobs) {
        QCOMPARE(jobs.size(), 2);
        for (const FanqieUploadJob& job : jobs) {
            QCOMPARE(job.state, state);
            QCOMPARE(job.detail, stopped);
            QCOMPARE(job.releaseMark, std::nullopt);
        }
    };
    showsStopped(m_f->jobsOnDisk());
    if (QTest::currentTestFailed())
        return;

    const bool pageGone = QString::fromUtf8(QTest::currentDataTag()).endsWith(u"page gone"_s);
    if (pageGone) {
        for (const QString& id : siteTabs())
            browserRequest(u"/json/close/"_s + id);
        QTRY_COMPARE(siteTabs(), QStringList());
    }
    m_page.renewSession();
    openManager();
    showsStopped(m_manager->jobs->values());
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(m_manager->message.get(), u"Quorvel账号已退出登录，发行已停止；点击“继续执行”核对官网后继续发行"_s);
    QCOMPARE(m_manager->stoppedJobs().size(), 2);
    if (byHand)
        m_manager->continueStoppedReleases();
    else
        m_manager->continueArtistRun(runOf({recordOf(1), recordOf(2)}), {releasingPlan()}, runRecords(2), QString());
    if (late) {
        // A continuation that reads the still signing page must wait for it, not press "确认签署" again; one
        // that gave up ends by itself meanwhile.
        std::ignore = QTest::qWaitFor(
            [this] { return !m_manager->isWorking.get() && !m_manager->uploadStarting; }, 3000);
        releaseHeld();
    }
    // A signature the site took before the program came back is read in its works list: the works are in review.
    // The late answer may come before the continuation reads the list (on a busy machine) or after it: the page's
    // own answer, or the list's reading of it, ends the batch.
    QStringList ends {pageGone && stopAt == u"sign"_s ? u"审核中"_s : u"已提交"_s};
    if (late)
        ends.append(u"审核中"_s);
    const auto finished = [this, &ends] {
        return ends.contains(stored(1)->state) && stored(2)->state == stored(1)->state && !m_manager->isWorking.get()
            && !m_manager->uploadStarting;
    };
    QTRY_VERIFY2_WITH_TIMEOUT(
        finished(), ReleaseFixture::describe(m_manager->jobs.get()) + m_manager->message.get().toUtf8(), 120000);

    QCOMPARE(events(u"submit"_s).size(), 1);
    QCOMPARE(sorted(texts(events(u"submit"_s).first().value(u"songs"_s))), titles(2));
    QCOMPARE(events(u"sign"_s).size(), 1);
    QCOMPARE(sorted(texts(events(u"sign"_s).first().value(u"songs"_s))), titles(2));
    int audio = 0;
    for (const QJsonObject& event : events(u"file"_s))
        audio += event.value(u"area"_s) == u"songs_0_songFile"_s;
    QCOMPARE(audio, uploads);
    QTRY_COMPARE(siteTabs(), QStringList()); // a closing tab stays listed a moment
    QVERIFY(m_manager->stoppedJobs().isEmpty());
    if (!pageGone)
        return;
    QMap<QString, QString> confirmed;
    for (const FanqieUploadJob& job : m_f->jobsOnDisk()) {
        QVERIFY(job.isReleased());
        QVERIFY(job.officialWorkID); // bound from the works list
        confirmed.insert(job.id, u"confirmed"_s);
    }
    QCOMPARE(m_f->receiptsOnDisk(), confirmed);
}

void BatchUploadE2eTest::siteFailureStopGoesOnAfterOnePress_data()
{
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QStringList>("states"); // of songs 1…3 once stopped
    QTest::addColumn<bool>("restart"); // the program is started again before the press
    QTest::addColumn<bool>("oneVersion"); // the press is the first song's "重试发行"
    QTest::addColumn<QJsonArray>("works"); // the account's earlier works on the site

    const QString draft = u"待网页提交"_s;
    const QStringList refused {draft, draft, draft};
    QTest::newRow("submission refused") << u"submission"_s << refused << false << false << QJsonArray();
    QTest::newRow("submission refused, restarted") << u"submission"_s << refused << true << false << QJsonArray();
    QTest::newRow("submission refused, one version") << u"submission"_s << refused << false << true << QJsonArray();
    QTest::newRow("second song's audio refused, restarted")
        << u"audio"_s << QStringList {draft, u"待核对"_s, u"预检通过"_s} << true << false << QJsonArray();
    QJsonArray earlier;
    for (int n = 1; n <= 3; ++n) {
        earlier.append(QJsonObject {{u"id"_s, u"730000000000000000%1"_s.arg(n)}, {u"title"_s, title(n)},
            {u"state"_s, n == 1 ? u"已上架"_s : u"审核中"_s}});
    }
    QTest::newRow("submission refused, earlier works of the same titles, restarted")
        << u"submission"_s << refused << true << false << earlier;
}

// The site refuses the batch's submission (or a song's audio) until the batch stops. Once the site works again,
// the batch card's "继续执行" (or a version's "重试发行") reads the site first, finds nothing of the batch there
// and uploads it again in a new page: each song submitted and signed once. A restart in between changes nothing.
void BatchUploadE2eTest::siteFailureStopGoesOnAfterOnePress()
{
    QFETCH(QString, failure);
    QFETCH(QStringList, states);
    QFETCH(bool, restart);
    QFETCH(bool, oneVersion);
    QFETCH(QJsonArray, works);
    const QString refusal = u"作品信息提交失败"_s;
    if (failure == u"submission"_s)
        setScenario({}, {{u"notices"_s, QJsonArray {QJsonObject {{u"text"_s, refusal}, {u"submissions"_s, 99}}}},
                            {u"works"_s, works}});
    else
        setScenario({{u"1"_s, QJsonObject {{u"fail"_s, QJsonArray {u"audio"_s}}}}});
    makeManager(3, false);
    m_manager->startBatchUpload(std::nullopt, std::nullopt);
    QTRY_VERIFY_WITH_TIMEOUT(idleAfterRuns(1), 120000);
    for (int n = 1; n <= 3; ++n)
        QCOMPARE(stored(n)->state, states.at(n - 1));
    QVERIFY2(m_manager->message.get().endsWith(u"；点击“继续执行”核对官网后继续发行"_s),
        qPrintable(m_manager->message.get()));
    const int refusedSubmissions = int(events(u"submit"_s).size());
    QCOMPARE(refusedSubmissions, failure == u"submission"_s ? 3 : 0);
    QVERIFY(m_page.site().submittedWorks().isEmpty());

    setScenario({}, {{u"works"_s, works}}); // the site works again; pages opened from now on take the submission
    if (restart) {
        m_page.renewSession();
        openManager();
        QCOMPARE(m_manager->message.get(), u"发行因官网失败停止；点击“继续执行”核对官网后继续发行"_s);
    }
    QCOMPARE(m_manager->stoppedJobs().size(), 3);
    QCOMPARE(m_manager->batchReadyCount(), failure == u"submission"_s ? 0 : 1);
    if (oneVersion)
        m_manager->continueStoppedReleases(QSet<QString> {jobID(1)});
    else
        m_manager->continueStoppedReleases();
    const QList<int> going = oneVersion ? QList<int> {1} : QList<int> {1, 2, 3};
    const auto finished = [&] {
        return std::all_of(going.cbegin(), going.cend(), [this](int n) { return stored(n)->state == u"已提交"_s; })
            && !m_manager->isWorking.get() && !m_manager->uploadStarting;
    };
    QTRY_VERIFY2_WITH_TIMEOUT(
        finished(), ReleaseFixture::describe(m_manager->jobs.get()) + m_manager->message.get().toUtf8(), 180000);

    const QList<QJsonObject> submissions = events(u"submit"_s).mid(refusedSubmissions);
    QCOMPARE(submissions.size(), 1);
    QStringList names;
    for (int n : going)
        names.append(title(n));
    QCOMPARE(sorted(texts(submissions.first().value(u"songs"_s))), names);
    QCOMPARE(events(u"sign"_s).size(), 1);
    QCOMPARE(m_page.site().submittedWorks().size(), going.size());
    for (const FanqieUploadJob& job : m_f->jobsOnDisk()) {
        // An earlier work of the title is never this release's.
        QVERIFY(!job.officialWorkID || !job.officialWorkID->startsWith(u"73"_s));
    }
    QTRY_COMPARE(siteTabs(), QStringList()); // the stopped batch's page too
    if (oneVersion) {
        // The other versions stay stopped, their press still there.
        for (int n = 2; n <= 3; ++n)
            QCOMPARE(stored(n)->state, u"待网页提交"_s);
        QCOMPARE(m_manager->stoppedJobs().size(), 2);
    } else {
        QVERIFY(m_manager->stoppedJobs().isEmpty());
    }
}

void BatchUploadE2eTest::lostSignatureAnswerIsReadOnTheSite_data()
{
    QTest::addColumn<QString>("signAnswer"); // the site's 503 to the signing request: "lost" after it signed
    QTest::addColumn<QString>("state"); // of every song after one "继续执行"
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("tabs"); // of the site left open: the kept page of a stopped batch
    QTest::addColumn<bool>("retryFinish"); // the press is "重试发行收尾" instead of "继续执行"

    const QString signedText = u"官网作品列表显示本批已签署，已记录官网状态，不再重复提交或签署"_s;
    const QString waitingText = u"已点击确认签署，官网未显示合同生成中；官网作品记录：本批 3 首中，待授权 3 首（歌 1、歌 2、歌 3）；"
                                "请在官网核对签署状态，禁止重复签署"_s;
    QTest::newRow("the site signed, its answer lost") << u"lost"_s << u"审核中"_s << signedText << 0 << false;
    QTest::newRow("a gateway answered, the site never saw it")
        << u"unreached"_s << u"等待授权"_s << waitingText << 1 << false;
    QTest::newRow("the site signed, its answer lost, 重试发行收尾")
        << u"lost"_s << u"审核中"_s << signedText << 0 << true;
    QTest::newRow("a gateway answered, the site never saw it, 重试发行收尾")
        << u"unreached"_s << u"等待授权"_s << u"合同预览未完成："_s + waitingText << 1 << true;
}

// The site's answer to "确认签署" is lost (a 503; the page stays on its contract preview): the batch stops without
// seeing the contract generating. One "继续执行" reads the site before anything else: a batch the site signed is
// recorded as its works list shows it and ends as a clean one does, every page closed; one the site never signed
// keeps its stop, which says what the list shows. "确认签署" is pressed once, whatever comes.
void BatchUploadE2eTest::lostSignatureAnswerIsReadOnTheSite()
{
    QFETCH(QString, signAnswer);
    QFETCH(QString, state);
    QFETCH(QString, message);
    QFETCH(int, tabs);
    QFETCH(bool, retryFinish);
    setScenario({}, {{u"contract"_s, QJsonObject {{u"signAnswer"_s, signAnswer}}}});
    makeManager(3, false);
    m_manager->startBatchUpload(std::nullopt, std::nullopt);
    QTRY_VERIFY_WITH_TIMEOUT(idleAfterRuns(1), 120000);
    QCOMPARE(m_manager->message.get(),
        stoppedText + u"点击确认签署后未出现合同生成中；请核对当前官网页面，避免重复提交；"_s
            + u"点击“继续执行”核对官网后继续发行"_s);
    QCOMPARE(m_manager->stoppedJobs().size(), 3);
    QCOMPARE(siteTabs().size(), 1); // the batch's page, on its contract preview
    QVERIFY(m_page.log().contains(u"sign-event-failed"_s));

    if (retryFinish) {
        // Offered while the contract is ready: it reads the site too, and never presses "确认签署" again.
        QVERIFY(m_manager->contractReady.get());
        m_manager->prepareCurrentContract();
    } else {
        m_manager->continueStoppedReleases();
    }
    QVERIFY(m_manager->isWorking.get());
    QTRY_VERIFY_WITH_TIMEOUT(!m_manager->isWorking.get() && !m_manager->uploadStarting, 120000);
    QCOMPARE(m_manager->message.get(), message);
    QCOMPARE(events(u"submit"_s).size(), 1);
    QCOMPARE(events(u"sign"_s).size(), 1);
    QCOMPARE(sorted(texts(events(u"sign"_s).first().value(u"songs"_s))), titles(3));
    QMap<QString, QString> listed; // title -> the work id the site gave it
    for (const QJsonValue& work : m_page.site().submittedWorks()) {
        QVERIFY(!listed.contains(work[u"title"_s].toString())); // each title once on the site
        listed.insert(work[u"title"_s].toString(), work[u"id"_s].toString());
        QCOMPARE(work[u"state"_s].toString(), signAnswer == u"lost"_s ? u"审核中"_s : u"待授权"_s);
    }
    QCOMPARE(listed.size(), 3);
    const QList<FanqieUploadJob> onDisk = m_f->jobsOnDisk();
    QMap<QString, QString> confirmed;
    for (const FanqieUploadJob& job : onDisk) {
        QVERIFY2(job.state == state, ReleaseFixture::describe(onDisk).constData());
        if (job.isReleased()) {
            QCOMPARE(job.officialWorkID, std::optional(listed.value(job.title))); // bound from the works list
            confirmed.insert(job.id, u"confirmed"_s);
        }
    }
    if (signAnswer == u"lost"_s) {
        QCOMPARE(m_f->receiptsOnDisk(), confirmed);
        QVERIFY(m_manager->stoppedJobs().isEmpty());
    } else {
        QCOMPARE(m_manager->stoppedJobs().size(), 3); // the press is still there, and reads the site again
    }
    QTRY_COMPARE(siteTabs().size(), tabs); // a closing tab stays listed a moment
}

void BatchUploadE2eTest::earlierWorksOfTheTitlesAreNotThisRelease_data()
{
    QTest::addColumn<QJsonObject>("site");
    QTest::addColumn<QString>("stem"); // of the songs' titles
    QTest::addColumn<int>("submissions");
    QTest::addColumn<int>("signatures");
    QTest::addColumn<QString>("state"); // of both songs at the end
    QTest::addColumn<QString>("message"); // what the manager's message holds at the end

    const QJsonObject lost {{u"lostAnswer"_s, QJsonObject {{u"text"_s, u"服务繁忙，请稍后重试"_s}, {u"delayMs"_s, u"never"_s}}}};
    const QJsonObject refusedOnce {
        {u"notices"_s, QJsonArray {QJsonObject {{u"text"_s, u"作品信息提交失败"_s}, {u"submissions"_s, 1}}}}};
    const auto earlier = [](const QString& first, const QString& second, const QString& state) {
        return QJsonArray {QJsonObject {{u"id"_s, u"7300000000000000001"_s}, {u"title"_s, first}, {u"state"_s, state},
                               {u"batch"_s, QJsonArray {first, second}}},
            QJsonObject {{u"id"_s, u"7300000000000000002"_s}, {u"title"_s, second}, {u"state"_s, state},
                {u"batch"_s, QJsonArray {first, second}}}};
    };
    const QJsonArray released = [] {
        QJsonArray works;
        works.append(QJsonObject {{u"id"_s, u"7300000000000000001"_s}, {u"title"_s, u"歌 1"_s}, {u"state"_s, u"审核中"_s}});
        works.append(QJsonObject {{u"id"_s, u"7300000000000000002"_s}, {u"title"_s, u"歌 2"_s}, {u"state"_s, u"已上架"_s}});
        return works;
    }();
    const QString done = u"2 首发行完成 · 官网合同已开始生成"_s;
    QTest::newRow("earlier works in review and on sale, a refusal the site never took")
        << JsonFixtures::merged(refusedOnce, {{u"works"_s, released}}) << u"歌"_s << 2 << 1 << u"已提交"_s << done;
    QTest::newRow("earlier works in review and on sale, the answer lost")
        << JsonFixtures::merged(lost, {{u"works"_s, released}}) << u"歌"_s << 1 << 1 << u"已提交"_s << done;
    QTest::newRow("an earlier batch of the titles waiting at its authorisation, the answer lost")
        << JsonFixtures::merged(lost, {{u"works"_s, earlier(u"歌 1"_s, u"歌 2"_s, u"待授权"_s)}}) << u"歌"_s << 1 << 1
        << u"已提交"_s << done;
    QTest::newRow("earlier works in another letter case, a search that ignores it, the answer lost")
        << JsonFixtures::merged(lost,
               {{u"worksSearchIgnoresCase"_s, true},
                   {u"works"_s, earlier(u"morning light 1（dj金曲）"_s, u"morning light 2（dj金曲）"_s, u"已上架"_s)}})
        << u"Morning Light"_s << 1 << 1 << u"已提交"_s << done;
    // A badge the program does not know beside each new work's title: it cannot tell, so it sends nothing.
    QTest::newRow("a badge beside each new work's title, the answer lost")
        << JsonFixtures::merged(lost, {{u"takenBadge"_s, u"原创"_s}}) << u"歌"_s << 1 << 0 << u"待网页提交"_s
        << u"读不出是否本首"_s;
}

// The account released songs of the very same titles before: those works are never this release's. Whatever the
// submission's answer, the release binds, opens, signs and records only works that appeared after its submission,
// and each title reaches the site once; a reading that cannot tell stops and sends nothing.
void BatchUploadE2eTest::earlierWorksOfTheTitlesAreNotThisRelease()
{
    QFETCH(QJsonObject, site);
    QFETCH(QString, stem);
    QFETCH(int, submissions);
    QFETCH(int, signatures);
    QFETCH(QString, state);
    QFETCH(QString, message);
    titleStem = stem;
    setScenario({}, site);
    makeManager(2, false);
    m_manager->startBatchUpload(std::nullopt, std::nullopt);
    QTRY_VERIFY_WITH_TIMEOUT(idleAfterRuns(1), 300000);

    QVERIFY2(m_manager->message.get().contains(message), qPrintable(m_manager->message.get()));
    QCOMPARE(events(u"submit"_s).size(), submissions);
    QCOMPARE(m_page.site().submittedWorks().size(), 2); // the site took the batch once
    QCOMPARE(events(u"sign"_s).size(), signatures);
    QSet<QString> earlierIDs;
    for (const QJsonValue& work : site.value(u"works"_s).toArray())
        earlierIDs.insert(work[u"id"_s].toString());
    for (const QString& line : m_page.log())
        QVERIFY2(!line.startsWith(u"edit 73"_s), qPrintable(line)); // no earlier work opened
    for (const QJsonValue& work : m_page.site().submittedWorks())
        QCOMPARE(work[u"state"_s].toString(), signatures > 0 ? u"审核中"_s : u"待授权"_s);
    const QList<FanqieUploadJob> onDisk = m_f->jobsOnDisk();
    for (const FanqieUploadJob& job : onDisk) {
        QVERIFY2(job.state == state, ReleaseFixture::describe(onDisk).constData());
        QVERIFY(!job.officialWorkID || !earlierIDs.contains(*job.officialWorkID));
        QVERIFY(job.worksListedBefore);
        if (!job.isReleased())
            QVERIFY(job.submissionMarkedAt);
    }
}

// The site took the batch and the login ended while it signed; the program is started again with the batch's page
// gone. One press reads the works list: where it does not show the batch yet, or shows it in a way the reader cannot
// tell, the release stops and says so. Nothing is uploaded, submitted or signed again.
void BatchUploadE2eTest::acceptedBatchIsNeverUploadedAgain_data()
{
    QTest::addColumn<QJsonObject>("site");
    QTest::addColumn<QString>("message"); // what the stop after the press says

    QTest::newRow("new works listed ten minutes late")
        << QJsonObject {{u"worksListedDelayMs"_s, 600000}}
        << u"官网已接收本批提交，作品列表暂未显示本批；为避免重复提交，未再次上传或提交；请稍后点击“继续执行”再次核对官网"_s;
    QTest::newRow("a badge beside each new work's title")
        << QJsonObject {{u"takenBadge"_s, u"原创"_s}} << u"读不出是否本首"_s;
}

void BatchUploadE2eTest::acceptedBatchIsNeverUploadedAgain()
{
    QFETCH(QJsonObject, site);
    QFETCH(QString, message);
    setScenario({}, site);
    makeManager(2, false);
    holdEventWhen(eventFor(u"sign"_s));
    m_manager->startBatchUpload(QSet<QString> {recordOf(1), recordOf(2)}, QSet<QString> {jobID(1), jobID(2)});
    QTRY_VERIFY_WITH_TIMEOUT(m_held, 90000);
    m_manager->stopAllWork();
    releaseHeld(); // the site signs what it was given
    QTRY_VERIFY_WITH_TIMEOUT(idleAfterRuns(1), 90000);
    for (const QString& id : siteTabs())
        browserRequest(u"/json/close/"_s + id);
    QTRY_COMPARE(siteTabs(), QStringList());
    m_page.renewSession();
    openManager();
    QCOMPARE(m_manager->stoppedJobs().size(), 2);

    m_manager->continueStoppedReleases();
    QTRY_VERIFY_WITH_TIMEOUT(!m_manager->isWorking.get() && !m_manager->uploadStarting, 120000);
    QVERIFY2(m_manager->message.get().contains(message), qPrintable(m_manager->message.get()));
    QCOMPARE(events(u"submit"_s).size(), 1);
    QCOMPARE(events(u"sign"_s).size(), 1);
    int audio = 0;
    for (const QJsonObject& event : events(u"file"_s))
        audio += event.value(u"area"_s) == u"songs_0_songFile"_s;
    QCOMPARE(audio, 1);
    for (const FanqieUploadJob& job : m_f->jobsOnDisk()) {
        QCOMPARE(job.state, u"等待授权"_s);
        QVERIFY(job.submissionAcceptedAt);
    }
    QCOMPARE(m_manager->stoppedJobs().size(), 2); // the press stays, and reads the site again
}

QTEST_GUILESS_MAIN(BatchUploadE2eTest)
#include "batch_upload_e2e_test.moc"
