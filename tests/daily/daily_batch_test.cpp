#include "model/app_model.h"

#include "daily/daily_runs_file.h"
#include "platform/file_io.h"
#include "platform/user_defaults.h"
#include "records/topic_dedup_policy.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include "app_model_test_access.h"
#include "async_wait.h"
#include "daily_test_plan.h"
#include "fake_kugou.h"
#include "fake_quorvel_service.h"
#include "kugou_test_support.h"
#include "record_printing.h"
#include "test_environment.h"
#include "test_files.h"

#include <atomic>
#include <future>
#include <memory>
#include <utility>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

const QString day = u"2026-12-14"_s;
const QDateTime start(QDate(2026, 12, 14), QTime(8, 0), Qt::UTC);
const QString lyricsPath = u"/v1/workflow/lyrics"_s;
const QString generationsPath = u"/v1/generations"_s;
const QString themesPath = u"/v1/workflow/inspirations"_s;
const QString email = u"op@example.com"_s;
const QString initialMessage = u"为每个发行账号和音乐人安排每日仿写任务。"_s;
const QString submittedDetail = u"本日生成任务已提交；生成、保存及发行分别跟踪。"_s;
const QString skippedDetail = u"用户跳过本批；生成记录、成品和合同凭据保留"_s;
const QString shortage = u"该题材来源没有足够的未使用题材，请增加题材或更换榜单后恢复任务"_s;

QList<ReferenceSong> topics(const QStringList& titles)
{
    QList<ReferenceSong> list;
    for (const QString& title : titles)
        list.append({u"mid-"_s + title, title, QString()});
    return list;
}

QStringList titlesOf(const QList<ReferenceSong>& songs)
{
    QStringList list;
    for (const ReferenceSong& song : songs)
        list.append(song.title);
    return list;
}

QJsonObject chart(qint64 id, const QString& name)
{
    return QJsonObject {{u"rankid"_s, id}, {u"rankname"_s, name}};
}

FakeQuorvelService::Theme theme(const QString& title)
{
    return FakeQuorvelService::Theme {u"theme-"_s + title, title, u"方向"_s, u"种子"_s, u"情感"_s, std::nullopt};
}

} // namespace

class DailyBatchTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void stopsBeforeThePositions_data();
    void stopsBeforeThePositions();
    void boundChartShortage();
    void boundChartTitlesAreCleaned();
    void fallbackChartBindsThePlan();
    void unusedTopicsAreReservedBeforeWriting_data();
    void unusedTopicsAreReservedBeforeWriting();
    void reservedTopicsStayWithTheirPositions();
    void resumeSkipsHandledPositions();
    void titleFileConsumesOneLinePerPosition();
    void positionIsOnDiskBeforeEachCharge();
    void positionFailureSkipsToTheNext_data();
    void positionFailureSkipsToTheNext();
    void lostLyricAnswerIsAskedAgain_data();
    void lostLyricAnswerIsAskedAgain();
    void lostSubmissionAnswerIsSaidAtTheEnd_data();
    void lostSubmissionAnswerIsSaidAtTheEnd();
    void onlySubmissionsTheServiceMayHoldAreAwaited_data();
    void onlySubmissionsTheServiceMayHoldAreAwaited();
    void retryWritesMissingLyricsFirst_data();
    void retryWritesMissingLyricsFirst();
    void retryWaitsForTheLogin_data();
    void retryWaitsForTheLogin();
    void stopsAtAPosition_data();
    void stopsAtAPosition();
    void refusedLoginStopsTheBatch_data();
    void refusedLoginStopsTheBatch();
    void styleOfTheSong_data();
    void styleOfTheSong();
    void skipAbortsTheRequestUnderWay_data();
    void skipAbortsTheRequestUnderWay();
    void reopenedSkippedRunSubmitsWrittenSongs();
    void deletedPlaceholderIsWrittenAtTheFront();

private:
    //! The model, logged in to the fake service, and to the fake Kugou when asked.
    AppModel& model(bool kugouLogin = false);
    DailyMusicPlan plan(qint64 count, const QString& mode = u"original"_s) const;
    //! The plan stored and its run of `day` prepared; returns the run's request ids.
    QStringList prepare(const DailyMusicPlan& plan);
    //! Gives the run its pool and snapshot and reserves them, as an earlier attempt would have.
    void freeze(const QStringList& titles);
    //! Starts the batch as the scheduler does; the task runs until its first suspension.
    QCoro::Task<void> startBatch(const DailyMusicPlan& plan);
    void runBatch(const DailyMusicPlan& plan) { awaitTask(startBatch(plan)); }
    DailyMusicRun run() const { return m_model->dailyRuns->first(); }
    GenerationRecord record(const QString& id) const { return m_model->findRecord(id).value(); }
    QList<QJsonObject> bodiesTo(const QString& path) const;
    QStringList lyricTitles() const;
    //! The batch has ended as every batch ends: flag, active plan and task handle cleared.
    void verifyEnded();

    std::unique_ptr<TestEnvironment> m_te;
    std::unique_ptr<FakeQuorvelService> m_service;
    std::unique_ptr<FakeKugou> m_kugou;
    std::unique_ptr<AppModel> m_model;
};

void DailyBatchTest::init()
{
    m_te = std::make_unique<TestEnvironment>();
    m_te->defaults().setBool(u"cacheCleanupPerformed"_s, true);
    m_service = std::make_unique<FakeQuorvelService>();
    QVERIFY(m_service->listen());
    m_service->balance = 100;
    m_te->env.serviceOrigin = m_service->origin();
    m_kugou = std::make_unique<FakeKugou>();
    QVERIFY(m_kugou->listen());
    m_te->env.kugou = m_kugou->hosts();
    m_te->env.timing.kugouRequest = 5s;
    m_te->env.timing.generationLimit = 60s; // a loaded machine must not expire a song during its submission
    // The polling loop's first pass only: a later one could submit a written song before the batch does.
    m_te->env.timing.recordPollInterval = 60s;
}

void DailyBatchTest::cleanup()
{
    QVERIFY2(m_kugou->rejections().isEmpty(), qPrintable(m_kugou->rejections().join(u"; "_s)));
    if (m_model)
        QTRY_VERIFY(!m_model->rankLoading);
    m_model.reset();
    m_kugou.reset();
    m_service.reset();
}

AppModel& DailyBatchTest::model(bool kugouLogin)
{
    if (kugouLogin)
        storeKugouSession(*m_te->secrets, m_kugou->issueLogin(u"7"_s), u"7"_s);
    m_model = std::make_unique<AppModel>(m_te->env);
    [&] { QTRY_VERIFY(!m_model->checkingSession && m_model->kugouLoggedIn == kugouLogin && !m_model->rankLoading); }();
    m_model->loginEmail = email;
    m_model->apiKey = m_service->issueToken();
    m_model->isAuthenticated = true;
    return *m_model;
}

DailyMusicPlan DailyBatchTest::plan(qint64 count, const QString& mode) const
{
    return testPlan(m_te->path(u"out"_s), count, mode);
}

QStringList DailyBatchTest::prepare(const DailyMusicPlan& plan)
{
    m_model->dailyPlans = QList<DailyMusicPlan> {plan};
    AppModelTestAccess::prepareDailyRecords(*m_model, plan, day, start);
    return run().requestIDs;
}

void DailyBatchTest::freeze(const QStringList& titles)
{
    const QList<ReferenceSong> pool = topics(titles);
    const QStringList ids = run().requestIDs;
    m_model->dailyRuns.modify([&pool](QList<DailyMusicRun>& runs) {
        runs[0].references = pool;
        runs[0].selectedTopics = pool.mid(0, runs[0].requestIDs.size());
    });
    for (qsizetype i = 0; i < ids.size() && i < pool.size(); ++i)
        m_model->usedTopicRequests.insert(ids.at(i), TopicDedupPolicy::key(pool.at(i).title));
}

QCoro::Task<void> DailyBatchTest::startBatch(const DailyMusicPlan& plan)
{
    const QString runID = run().id;
    m_model->dailyRuns.modify([](QList<DailyMusicRun>& runs) { runs[0].state = u"执行中"_s; });
    m_model->dailyRunning = true;
    AppModelTestAccess::activeDailyPlanID(*m_model) = plan.id;
    const CancelToken cancel;
    AppModelTestAccess::dailyExecutionTask(*m_model) = cancel;
    return AppModelTestAccess::runDailyBatch(*m_model, runID, plan, day, start, cancel);
}

QList<QJsonObject> DailyBatchTest::bodiesTo(const QString& path) const
{
    QList<QJsonObject> bodies;
    for (const FakeRequest& request : m_service->http().requestsTo(path))
        bodies.append(request.json());
    return bodies;
}

QStringList DailyBatchTest::lyricTitles() const
{
    QStringList titles;
    for (const QJsonObject& body : bodiesTo(lyricsPath))
        titles.append(body.value(u"original_title"_s).toString());
    return titles;
}

void DailyBatchTest::verifyEnded()
{
    QVERIFY(!m_model->dailyRunning);
    QVERIFY(!AppModelTestAccess::activeDailyPlanID(*m_model));
    QVERIFY(!AppModelTestAccess::dailyExecutionTask(*m_model));
}

void DailyBatchTest::stopsBeforeThePositions_data()
{
    QTest::addColumn<QString>("source"); // "themes", "titles", "bound chart", "fallback chart", "frozen"
    QTest::addColumn<QString>("mode");
    QTest::addColumn<bool>("kugouLogin");
    QTest::addColumn<QString>("text");

    QTest::newRow("balance 0") << u"themes"_s << u"original"_s << false << u"积分不足，请充值后继续本日任务"_s;
    QTest::newRow("balance refused, product word replaced")
        << u"themes"_s << u"original"_s << false << u"Quorvel服务维护中"_s;
    QTest::newRow("no unused theme") << u"themes"_s << u"original"_s << false << u"题材来源暂无歌曲，请稍后恢复任务"_s;
    QTest::newRow("title file on a copywrite plan")
        << u"titles"_s << u"copywrite"_s << false << u"TXT 歌名来源仅用于原创任务"_s;
    QTest::newRow("title file of blank lines")
        << u"titles"_s << u"original"_s << false << u"题材来源暂无歌曲，请稍后恢复任务"_s;
    QTest::newRow("bound chart, Kugou logged out")
        << u"bound chart"_s << u"parody"_s << false << u"请登录酷狗后继续榜单任务"_s;
    QTest::newRow("fallback chart, Kugou logged out")
        << u"fallback chart"_s << u"copywrite"_s << false << u"请登录酷狗，自动加载榜单后恢复任务"_s;
    QTest::newRow("fallback chart, no chart list")
        << u"fallback chart"_s << u"copywrite"_s << true << u"请登录酷狗，自动加载榜单后恢复任务"_s;
    QTest::newRow("stored snapshot of 4 for 5 positions")
        << u"frozen"_s << u"original"_s << false << u"当天题材快照不完整，请核对任务"_s;
}

// Every stop before the first position marks the run and its open records with the reason, and writes nothing
// to the service but the balance check.
void DailyBatchTest::stopsBeforeThePositions()
{
    QFETCH(QString, source);
    QFETCH(QString, mode);
    QFETCH(bool, kugouLogin);
    QFETCH(QString, text);

    if (QByteArray(QTest::currentDataTag()) == "balance 0")
        m_service->balance = 0;
    if (QByteArray(QTest::currentDataTag()).startsWith("balance refused"))
        m_service->respondInstead(
            "GET", u"/v1/balance"_s, FakeResponse::json(QJsonObject {{u"detail"_s, u"Pelino服务维护中"_s}}, 503));
    DailyMusicPlan p = plan(5, mode);
    if (source == u"titles"_s) {
        TestFiles::write(m_te->path(u"titles.txt"_s), "\n  \n\n");
        p.titlesFile = m_te->path(u"titles.txt"_s);
    }
    if (source == u"bound chart"_s)
        p.sourceRankID = 8888;
    model(kugouLogin);
    const QStringList ids = prepare(p);
    if (source == u"frozen"_s) {
        freeze({u"一"_s, u"二"_s, u"三"_s, u"四"_s});
    }
    m_model->updateRecord(ids.at(0), [](GenerationRecord& r) { r.apiJobId = u"task-earlier"_s; });
    m_model->updateRecord(ids.at(1), [](GenerationRecord& r) { r.status = u"失败已跳过"_s; });

    runBatch(p);

    QCOMPARE(run().state, u"需处理"_s);
    QCOMPARE(run().detail, text);
    QCOMPARE(record(ids.at(0)).status, u"排队中"_s);
    for (qsizetype i = 1; i < ids.size(); ++i) {
        QCOMPARE(record(ids.at(i)).status, u"需处理"_s);
        QCOMPARE(record(ids.at(i)).error, std::optional<QString>(text));
    }
    QCOMPARE(m_model->dailyMessage.get(), u"晨间计划："_s + text);
    verifyEnded();
    QVERIFY(m_service->http().requestsTo(lyricsPath).isEmpty());
    QVERIFY(m_service->http().requestsTo(generationsPath).isEmpty());
    QCOMPARE(m_model->dailyPlans->first().sourceRankID, p.sourceRankID); // nothing bound
    awaitTask(m_model->flushStores());
    QVERIFY(TestFiles::read(m_model->dailyRunsFileURL()).contains(text.toUtf8()));
}

// Titles that are the same topic once cleaned leave too few topics: nothing of the snapshot is written.
void DailyBatchTest::boundChartShortage()
{
    m_kugou->charts.insert(8888,
        {FakeKugou::rankSong(FakeKugou::hashOf(1), u"晴空"_s, {u"甲"_s}),
            FakeKugou::rankSong(FakeKugou::hashOf(2), u"晴空 (Live)"_s, {u"乙"_s}),
            FakeKugou::rankSong(FakeKugou::hashOf(3), u"Sunny Day!"_s, {u"丙"_s})});
    DailyMusicPlan p = plan(3, u"copywrite"_s);
    p.sourceRankID = 8888;
    model(true);
    prepare(p);
    const QMap<QString, QString> tableBefore = m_model->usedTopicRequests;

    runBatch(p);

    const QList<ReferenceSong> pool = run().references.value_or(QList<ReferenceSong>());
    QCOMPARE(titlesOf(pool), (QStringList {u"晴空"_s, u"晴空"_s, u"SunnyDay"_s}));
    QCOMPARE(pool.at(1).mid, FakeKugou::hashOf(2));
    QCOMPARE(pool.at(1).artist, u"乙"_s);
    QVERIFY(!run().selectedTopics);
    QCOMPARE(run().state, u"需处理"_s);
    QCOMPARE(run().detail, shortage);
    QCOMPARE(m_model->usedTopicRequests, tableBefore);
    m_te->reloadDefaults();
    QCOMPARE(m_te->defaults().stringMap(u"usedTopicRequests"_s).value_or(QMap<QString, QString>()), tableBefore);
    verifyEnded();
}

void DailyBatchTest::boundChartTitlesAreCleaned()
{
    const QStringList raw {u"夏日海风 (Live版)"_s, u"Blue Night - Remix"_s, u"夏日海风（Live版）"_s, u"(Live)"_s};
    QList<QJsonObject> songs;
    for (int i = 0; i < raw.size(); ++i)
        songs.append(FakeKugou::rankSong(FakeKugou::hashOf(i), raw.at(i), {u"歌手"_s}));
    m_kugou->charts.insert(8888, songs);
    DailyMusicPlan p = plan(1, u"parody"_s);
    p.sourceRankID = 8888;
    model(true);
    prepare(p);

    runBatch(p);

    QCOMPARE(titlesOf(run().references.value_or(QList<ReferenceSong>())),
        (QStringList {u"夏日海风"_s, u"BlueNightRemix"_s, u"夏日海风Live版"_s, QString()}));
    QCOMPARE(titlesOf(run().selectedTopics.value_or(QList<ReferenceSong>())), QStringList {u"夏日海风"_s});
}

// An imitation plan without a chart takes the first TOP500 chart, keeps it for its later runs and writes
// after each song's reference lyrics.
void DailyBatchTest::fallbackChartBindsThePlan()
{
    m_kugou->rankTree = QJsonArray {
        chart(11, u"飙升榜"_s), chart(12, u"新歌榜"_s), chart(13, u"酷狗TOP500"_s), chart(14, u"TOP500 经典"_s)};
    for (qint64 id : {11, 12, 14})
        m_kugou->charts.insert(id, FakeKugou::rankSongs(100 + int(id), 1));
    m_kugou->charts.insert(13, {FakeKugou::rankSong(FakeKugou::hashOf(1), u"晴空 (Live)"_s, {u"歌手甲"_s})});
    m_kugou->lyricContent.insert(
        FakeKugou::hashOf(1), FakeKugou::encodedLyric(u"[00:01.00]风吹过山岗\n[00:05.00]雨落在心上\n"_s));
    const DailyMusicPlan p = plan(1, u"copywrite"_s);
    model(true);
    QTRY_COMPARE(m_model->referenceRanks->size(), 4);
    const QStringList ids = prepare(p);
    QStringList statuses;
    Subscription watch = m_model->generationRecords.observe(this, [&](const RecordList& records, const RecordList&) {
        const GenerationRecord* r = records.find(ids.at(0));
        if (r && (statuses.isEmpty() || statuses.last() != r->status))
            statuses.append(r->status);
    });

    runBatch(p);

    QCOMPARE(m_model->dailyPlans->first().sourceRankID, std::optional<qint64>(13));
    QCOMPARE(m_model->dailyPlans->first().sourceRankName, std::optional<QString>(u"酷狗TOP500"_s));
    QCOMPARE(titlesOf(run().references.value_or(QList<ReferenceSong>())), QStringList {u"晴空 (Live)"_s});
    const QJsonObject body = bodiesTo(lyricsPath).value(0);
    QCOMPARE(body.value(u"mode"_s).toString(), u"copywrite"_s);
    QCOMPARE(body.value(u"topic"_s).toString(), QString());
    QCOMPARE(body.value(u"original_title"_s).toString(), u"晴空 (Live)"_s);
    QCOMPARE(body.value(u"original_artist"_s).toString(), u"歌手甲"_s);
    QVERIFY(body.value(u"original_lyrics"_s).toString().contains(u"雨落在心上"_s));
    QCOMPARE(body.value(u"request_id"_s).toString(), ids.at(0) + u"-lyrics"_s);
    QCOMPARE(statuses.mid(0, 3), (QStringList {u"读取参考歌词"_s, u"正在写词"_s, u"等待提交"_s}));
    QCOMPARE(record(ids.at(0)).title, u"新晴空 (Live)"_s);
    QVERIFY(record(ids.at(0)).apiJobId);
    QCOMPARE(run().state, u"已提交"_s);
    QCOMPARE(m_model->dailyMessage.get(), u"晨间计划："_s + submittedDetail);
    verifyEnded();
}

void DailyBatchTest::unusedTopicsAreReservedBeforeWriting_data()
{
    QTest::addColumn<int>("usedElsewhere");
    QTest::addColumn<bool>("enough");

    QTest::newRow("7 of 10 used elsewhere") << 7 << true;
    QTest::newRow("8 of 10 used elsewhere") << 8 << false;
}

void DailyBatchTest::unusedTopicsAreReservedBeforeWriting()
{
    QFETCH(int, usedElsewhere);
    QFETCH(bool, enough);

    QStringList titles;
    for (int i = 0; i < 10; ++i) {
        titles.append(u"题材%1"_s.arg(i));
        m_service->themes.append(theme(titles.last()));
    }
    m_service->themePageSize = 4; // the feed reads every page
    model();
    for (int i = 0; i < usedElsewhere; ++i)
        m_model->usedTopicRequests.insert(u"old-%1"_s.arg(i), TopicDedupPolicy::key(titles.at(i)));
    const QMap<QString, QString> tableBefore = m_model->usedTopicRequests;
    const DailyMusicPlan p = plan(3);
    const QStringList ids = prepare(p);
    // What the settings file holds when the service is first asked to write.
    std::optional<QMap<QString, QString>> onDiskAtFirstLyrics;
    connect(&m_service->http(), &FakeHttpServer::requestReceived, this, [&](const FakeRequest& request) {
        if (request.path == lyricsPath && !onDiskAtFirstLyrics)
            onDiskAtFirstLyrics = UserDefaults(m_te->defaults().filePath()).stringMap(u"usedTopicRequests"_s);
    });

    runBatch(p);

    QCOMPARE(titlesOf(run().references.value_or(QList<ReferenceSong>())), titles);
    if (!enough) {
        QCOMPARE(run().detail, shortage);
        QVERIFY(!run().selectedTopics);
        QCOMPARE(m_model->usedTopicRequests, tableBefore);
        QVERIFY(!onDiskAtFirstLyrics);
        return;
    }
    QMap<QString, QString> expected = tableBefore;
    for (int i = 0; i < 3; ++i)
        expected.insert(ids.at(i), TopicDedupPolicy::key(titles.at(7 + i)));
    QCOMPARE(titlesOf(run().selectedTopics.value_or(QList<ReferenceSong>())),
        (QStringList {u"题材7"_s, u"题材8"_s, u"题材9"_s}));
    QCOMPARE(run().selectedTopics->first().mid, u"theme-题材7"_s);
    QCOMPARE(m_model->usedTopicRequests, expected);
    QCOMPARE(onDiskAtFirstLyrics, std::optional(expected));
    QCOMPARE(lyricTitles(), (QStringList {u"题材7"_s, u"题材8"_s, u"题材9"_s}));
    QCOMPARE(bodiesTo(lyricsPath).first().value(u"topic"_s).toString(), u"以《题材7》为题，创作全新故事与歌词"_s);
    QCOMPARE(run().state, u"已提交"_s);
    QCOMPARE(run().submitted, 3);
}

// Positions whose request ids kept their reservations get their topics back; a replaced position takes a
// topic no other position of the run holds.
void DailyBatchTest::reservedTopicsStayWithTheirPositions()
{
    model();
    const DailyMusicPlan p = plan(3);
    const QStringList ids = prepare(p);
    const QStringList pool {u"晨光"_s, u"晚霞"_s, u"星河"_s, u"海风"_s};
    m_model->dailyRuns.modify([&pool](QList<DailyMusicRun>& runs) { runs[0].references = topics(pool); });
    m_model->usedTopicRequests = {
        {ids.at(0), TopicDedupPolicy::key(u"晨光"_s)},
        {u"replaced-id"_s, TopicDedupPolicy::key(u"晚霞"_s)},
        {ids.at(2), TopicDedupPolicy::key(u"星河"_s)},
    };

    runBatch(p);

    QCOMPARE(titlesOf(run().selectedTopics.value_or(QList<ReferenceSong>())),
        (QStringList {u"晨光"_s, u"海风"_s, u"星河"_s}));
    QCOMPARE(m_model->usedTopicRequests.value(ids.at(1)), TopicDedupPolicy::key(u"海风"_s));
    QCOMPARE(m_model->usedTopicRequests.value(u"replaced-id"_s), TopicDedupPolicy::key(u"晚霞"_s));
    QVERIFY(m_service->http().requestsTo(themesPath).isEmpty());
    QCOMPARE(run().state, u"已提交"_s);
}

// Submitted positions are passed over; written lyrics are submitted without a new lyric request.
void DailyBatchTest::resumeSkipsHandledPositions()
{
    model();
    const DailyMusicPlan p = plan(5);
    const QStringList ids = prepare(p);
    freeze({u"一"_s, u"二"_s, u"三"_s, u"四"_s, u"五"_s});
    for (int i = 0; i < 2; ++i) {
        m_model->updateRecord(ids.at(i), [i](GenerationRecord& r) {
            r.status = u"生成中"_s;
            r.apiJobId = u"task-earlier-%1"_s.arg(i);
        });
    }
    m_model->updateRecord(ids.at(2), [](GenerationRecord& r) {
        r.title = u"三月"_s;
        r.status = u"需处理"_s;
        r.error = u"上次停止"_s;
        r.lyrics = u"旧的歌词"_s;
        r.dailyStyle = u"民谣"_s;
    });
    QStringList details;
    Subscription watch = m_model->dailyRuns.observe(this, [&](const QList<DailyMusicRun>& runs, const auto&) {
        if (details.isEmpty() || details.last() != runs.first().detail)
            details.append(runs.first().detail);
    });

    runBatch(p);

    QCOMPARE(details,
        (QStringList {
            u"已排队，等待开始"_s, u"写词并提交 3/5"_s, u"写词并提交 4/5"_s, u"写词并提交 5/5"_s, submittedDetail}));
    QCOMPARE(lyricTitles(), (QStringList {u"四"_s, u"五"_s}));
    const QList<QJsonObject> submissions = bodiesTo(generationsPath);
    QCOMPARE(submissions.size(), 3);
    QCOMPARE(submissions.first().value(u"request_id"_s).toString(), ids.at(2));
    QCOMPARE(submissions.first().value(u"title"_s).toString(), u"三月"_s);
    QCOMPARE(submissions.first().value(u"prompt"_s).toString(), u"旧的歌词"_s);
    QCOMPARE(submissions.first().value(u"tags"_s).toString(), u"民谣"_s);
    QVERIFY(record(ids.at(2)).processingStartedAt);
    QCOMPARE(record(ids.at(0)).apiJobId, std::optional<QString>(u"task-earlier-0"_s));
    QCOMPARE(run().submitted, 5);
    QCOMPARE(run().state, u"已提交"_s);

    // A later attempt finds every position handled: nothing is fetched, written or submitted.
    m_service->http().clearRequests();
    runBatch(p);
    QCOMPARE(run().state, u"已提交"_s);
    QVERIFY(m_service->http().requestsTo(themesPath).isEmpty());
    QVERIFY(m_service->http().requestsTo(lyricsPath).isEmpty());
    QVERIFY(m_service->http().requestsTo(generationsPath).isEmpty());
    verifyEnded();
}

// The title file loses exactly one line per request id, across a failed position, its retry and a refill.
void DailyBatchTest::titleFileConsumesOneLinePerPosition()
{
    const QString file = m_te->path(u"titles.txt"_s);
    TestFiles::write(file, "春风\n夏雨\n秋月\n");
    m_service->lyricAnswersInstead.insert(
        u"夏雨"_s, FakeResponse::json(QJsonObject {{u"detail"_s, u"写词服务繁忙"_s}}, 500));
    DailyMusicPlan p = plan(5);
    p.titlesFile = file;
    model();
    const QStringList ids = prepare(p);

    runBatch(p);
    QCOMPARE(titlesOf(run().selectedTopics.value_or(QList<ReferenceSong>())),
        (QStringList {u"春风"_s, u"夏雨"_s, u"秋月"_s}));
    QCOMPARE(run().state, u"需处理"_s);
    QCOMPARE(run().detail, u"写词服务繁忙"_s);
    QCOMPARE(record(ids.at(1)).status, u"需处理"_s);
    QCOMPARE(TestFiles::read(file), QByteArray("秋月\n"));
    QVERIFY(record(ids.at(0)).apiJobId);

    m_service->lyricAnswersInstead.clear();
    runBatch(p);
    // The failed position was asked three times, and its retry once more, all under its one id.
    const QList<QJsonObject> lyricBodies = bodiesTo(lyricsPath);
    QCOMPARE(lyricTitles(), (QStringList {u"春风"_s, u"夏雨"_s, u"夏雨"_s, u"夏雨"_s, u"夏雨"_s, u"秋月"_s}));
    for (qsizetype k = 1; k <= 4; ++k)
        QCOMPARE(lyricBodies.at(k).value(u"request_id"_s).toString(), ids.at(1) + u"-lyrics"_s);
    QCOMPARE(run().detail, u"TXT 已用完，本批暂停；补充歌名后继续执行"_s);
    QCOMPARE(TestFiles::read(file), QByteArray());

    TestFiles::write(file, "冬雪\n初晴\n留白\n");
    runBatch(p);
    QCOMPARE(run().state, u"已提交"_s);
    QCOMPARE(TestFiles::read(file), QByteArray("留白\n"));
    QStringList recordTitles;
    for (const QString& id : ids)
        recordTitles.append(record(id).title);
    QCOMPARE(recordTitles, (QStringList {u"春风"_s, u"夏雨"_s, u"秋月"_s, u"冬雪"_s, u"初晴"_s}));
    QCOMPARE(titlesOf(run().selectedTopics.value_or(QList<ReferenceSong>())), recordTitles);
    QCOMPARE(m_service->lyricCharges(), 5);
    QCOMPARE(m_service->charges(), 5);
}

// A process killed while the service charges a daily position must come back knowing it: when the lyric
// request and the submission reach the service, the records file holds the request id and the runs file
// the run as the position changed it (its title in the snapshot, its progress). The runs store is held
// busy as the first position begins, and let go only once a flush waits for it or a charge arrives.
void DailyBatchTest::positionIsOnDiskBeforeEachCharge()
{
    const QString file = m_te->path(u"titles.txt"_s);
    TestFiles::write(file, "春风\n夏雨\n秋月\n");
    DailyMusicPlan p = plan(3);
    p.titlesFile = file;
    model();
    const QStringList ids = prepare(p);
    const QStringList titles {u"春风"_s, u"夏雨"_s, u"秋月"_s};

    StoreWriter* runsWriter = AppModelTestAccess::dailyRunsWriter(*m_model);
    QVERIFY(runsWriter);
    awaitTask(m_model->flushStores());
    std::promise<void> letGo;
    std::atomic<bool> holding = false;
    runsWriter->submit([done = letGo.get_future().share(), &holding] {
        holding = true;
        done.wait();
    });
    QTRY_VERIFY(holding);
    bool held = true;
    const auto release = [&] {
        if (std::exchange(held, false))
            letGo.set_value();
    };
    QTimer watch;
    connect(&watch, &QTimer::timeout, this, [&] {
        if (runsWriter->waitingFlushes() > 0)
            release();
    });
    watch.start(1);

    QStringList seen; // what was on disk as each charged request arrived
    connect(&m_service->http(), &FakeHttpServer::requestReceived, this, [&](const FakeRequest& request) {
        if (request.path != lyricsPath && request.path != generationsPath)
            return;
        QString id = request.json().value(u"request_id"_s).toString();
        id.remove(u"-lyrics"_s);
        const qsizetype position = ids.indexOf(id);
        const QList<DailyMusicRun> runs = DailyRunsFile::decode(TestFiles::read(m_model->dailyRunsFileURL()));
        const bool recordStored = TestFiles::read(m_model->recordsFileURL(false)).contains(id.toUtf8());
        const bool runStored = runs.size() == 1 && runs.first().requestIDs == ids
            && runs.first().detail == u"写词并提交 %1/3"_s.arg(position + 1)
            && titlesOf(runs.first().selectedTopics.value_or(QList<ReferenceSong>())).value(position)
                == titles.value(position);
        seen.append(u"%1 %2:%3%4"_s.arg(request.path == lyricsPath ? u"lyrics"_s : u"song"_s)
                        .arg(position)
                        .arg(recordStored ? u" record"_s : QString(), runStored ? u" run"_s : QString()));
        release();
    });

    runBatch(p);
    release();
    QCOMPARE(run().state, u"已提交"_s);
    QCOMPARE(seen,
        (QStringList {u"lyrics 0: record run"_s, u"song 0: record run"_s, u"lyrics 1: record run"_s,
            u"song 1: record run"_s, u"lyrics 2: record run"_s, u"song 2: record run"_s}));
}

void DailyBatchTest::positionFailureSkipsToTheNext_data()
{
    QTest::addColumn<FakeResponse>("answer");
    QTest::addColumn<QString>("error");
    QTest::addColumn<int>("asks"); // lyric requests of the given-up song

    QTest::newRow("reply without lyrics") << FakeResponse::json(
        QJsonObject {{u"title"_s, u"有题无词"_s}, {u"lyrics"_s, QString()}, {u"stylePrompt"_s, u"流行"_s}})
                                          << u"写词结果不完整"_s << 1;
    // The record keeps the service's own words; only what the pages show is filtered.
    QTest::newRow("request refused") << FakeResponse::json(QJsonObject {{u"detail"_s, u"Pelino不写这个题材"_s}}, 400)
                                     << u"Pelino不写这个题材"_s << 1;
    // Its own error may follow written lyrics: asked again under the same id, given up at the third in a row.
    QTest::newRow("three service errors in a row")
        << FakeResponse::json(QJsonObject {{u"detail"_s, u"Pelino写词失败"_s}}, 500) << u"Pelino写词失败"_s << 3;
}

void DailyBatchTest::positionFailureSkipsToTheNext()
{
    QFETCH(FakeResponse, answer);
    QFETCH(QString, error);
    QFETCH(int, asks);

    m_service->lyricAnswersInstead.insert(u"二"_s, answer);
    model();
    const DailyMusicPlan p = plan(3);
    const QStringList ids = prepare(p);
    freeze({u"一"_s, u"二"_s, u"三"_s});

    runBatch(p);

    QCOMPARE(lyricTitles().count(u"二"_s), asks);
    for (const QJsonObject& body : bodiesTo(lyricsPath)) {
        if (body.value(u"original_title"_s).toString() == u"二"_s)
            QCOMPARE(body.value(u"request_id"_s).toString(), ids.at(1) + u"-lyrics"_s);
    }
    QCOMPARE(record(ids.at(1)).status, u"失败已跳过"_s);
    QCOMPARE(record(ids.at(1)).error, std::optional<QString>(error));
    QVERIFY(record(ids.at(1)).finishedAt);
    QCOMPARE(record(ids.at(1)).title, u"晨间计划 · 第 2 首"_s);
    QVERIFY(m_model->logText->contains(u"《二》处理失败，已跳过，继续下一首"_s));
    QVERIFY(record(ids.at(0)).apiJobId);
    QVERIFY(record(ids.at(2)).apiJobId);
    QCOMPARE(run().submitted, 2);
    QCOMPARE(run().state, u"已提交"_s);
    QCOMPARE(bodiesTo(generationsPath).size(), 2);

    // A later attempt passes the given-up position over.
    m_service->lyricAnswersInstead.clear();
    m_service->http().clearRequests();
    runBatch(p);
    QVERIFY(m_service->http().requestsTo(lyricsPath).isEmpty());
    QCOMPARE(record(ids.at(1)).status, u"失败已跳过"_s);
}

void DailyBatchTest::lostLyricAnswerIsAskedAgain_data()
{
    QTest::addColumn<QList<FakeResponse>>("lost"); // the answers that replace the written lyrics, in turn
    QTest::addColumn<QString>("shown"); // how the card's text begins while the song waits

    const auto gateway = &FakeQuorvelService::gatewayAnswer;
    const QString lostText = u"写词的回答未收到（"_s;
    const FakeResponse serviceError = FakeResponse::json(QJsonObject {{u"detail"_s, u"Internal Server Error"_s}}, 500);
    QTest::newRow("504") << QList<FakeResponse> {gateway(504)} << lostText;
    QTest::newRow("502, 503, then 429") << QList<FakeResponse> {gateway(502), gateway(503), gateway(429)} << lostText;
    FakeResponse late = FakeResponse::json(QJsonObject {{u"title"_s, u"迟到"_s}});
    late.delay = 3600s;
    QTest::newRow("no answer in time") << QList<FakeResponse> {late} << lostText;
    const QString erred = u"平台写词出错（Internal Server Error），第 1 次；"_s;
    QTest::newRow("the service's own error") << QList<FakeResponse> {serviceError} << erred;
    QTest::newRow("two service errors and a 504")
        << QList<FakeResponse> {serviceError, gateway(504), serviceError} << erred;
}

// The service wrote and charged the second song's lyrics, and the answer was lost or was an error of the service's
// own: the song waits and asks again under its lyric request id, nothing is given up or replaced, and each position's
// lyrics are charged once.
void DailyBatchTest::lostLyricAnswerIsAskedAgain()
{
    QFETCH(QList<FakeResponse>, lost);
    QFETCH(QString, shown);

    m_te->env.timing.writingRequest = 2s;
    m_service->lyricAnswersAfterChargeOf.insert(u"二"_s, lost);
    model();
    const DailyMusicPlan p = plan(3);
    const QStringList ids = prepare(p);
    freeze({u"一"_s, u"二"_s, u"三"_s});
    QStringList waiting; // what the second song's card said while its lyrics were asked for again
    const Subscription watching = m_model->generationRecords.observe(nullptr, [&](const auto&, const auto&) {
        if (const std::optional<GenerationRecord> r = m_model->findRecord(ids.at(1)); r && r->error)
            waiting.append(*r->error);
    });

    runBatch(p);

    QCOMPARE(run().state, u"已提交"_s);
    QCOMPARE(run().submitted, 3);
    for (const QString& id : ids) {
        QVERIFY(record(id).apiJobId);
        QVERIFY(!record(id).error);
    }
    QCOMPARE(record(ids.at(1)).title, u"二"_s);
    QCOMPARE(m_service->chargedLyricRequests(),
        (QStringList {ids.at(0) + u"-lyrics"_s, ids.at(1) + u"-lyrics"_s, ids.at(2) + u"-lyrics"_s}));
    QCOMPARE(m_service->lyricRequestsOf(ids.at(1) + u"-lyrics"_s), 1 + lost.size());
    QCOMPARE(m_service->chargedRequests(), ids);
    QVERIFY(!waiting.isEmpty());
    QVERIFY2(waiting.first().startsWith(shown), qPrintable(waiting.first()));
    QVERIFY(!m_model->logText->contains(u"已跳过"_s));
    QVERIFY(!m_model->replenishFailedDailySongs());
}

void DailyBatchTest::lostSubmissionAnswerIsSaidAtTheEnd_data()
{
    QTest::addColumn<QString>("shownMeanwhile"); // empty: the page still shows the batch's end line

    QTest::newRow("end line shown") << QString();
    QTest::newRow("another line shown since") << u"已排队 1 个任务"_s;
}

// The service took and charged the last song's submission, and its answer was lost: the run ends submitted without
// that song in its count, and says that the song waits for the service's answer, until its task id comes. The
// page's end line follows the run then, unless another line took its place.
void DailyBatchTest::lostSubmissionAnswerIsSaidAtTheEnd()
{
    QFETCH(QString, shownMeanwhile);
    m_service->answersAfterChargeOf.insert(u"三"_s, FakeQuorvelService::gatewayAnswer(504));
    model();
    const DailyMusicPlan p = plan(3);
    const QStringList ids = prepare(p);
    freeze({u"一"_s, u"二"_s, u"三"_s});

    runBatch(p);

    const QString waitingDetail = u"本日生成任务已提交；1 首等待平台回答：提交可能已到平台，按同一请求号再次询问；"
                                  u"生成、保存及发行分别跟踪。"_s;
    QCOMPARE(run().state, u"已提交"_s);
    QCOMPARE(run().submitted, 2);
    QCOMPARE(run().detail, waitingDetail);
    QCOMPARE(m_model->dailyMessage.get(), u"晨间计划："_s + waitingDetail);
    QCOMPARE(record(ids.at(2)).status, u"网络中断，恢复后继续同步"_s);
    verifyEnded();

    if (!shownMeanwhile.isEmpty())
        m_model->dailyMessage = shownMeanwhile;
    awaitTask(m_model->syncRecord(ids.at(2))); // as the polling loop's next pass does
    QVERIFY(record(ids.at(2)).apiJobId);
    QCOMPARE(run().submitted, 3);
    QCOMPARE(run().detail, submittedDetail);
    QCOMPARE(m_model->dailyMessage.get(), shownMeanwhile.isEmpty() ? u"晨间计划："_s + submittedDetail : shownMeanwhile);
    QCOMPARE(m_service->chargedRequests(), ids);
}

void DailyBatchTest::onlySubmissionsTheServiceMayHoldAreAwaited_data()
{
    QTest::addColumn<QList<FakeResponse>>("lastAnswer"); // to the last song's charged submission; none: refused
    QTest::addColumn<QString>("detail");
    QTest::addColumn<int>("charges");

    const QString waiting = u"本日生成任务已提交；1 首等待平台回答：提交可能已到平台，按同一请求号再次询问；"
                            u"生成、保存及发行分别跟踪。"_s;
    QTest::newRow("refused outright: 400") << QList<FakeResponse>() << submittedDetail << 1;
    QTest::newRow("service error after the charge: 500")
        << QList<FakeResponse> {FakeResponse::json(QJsonObject {{u"detail"_s, u"Internal Server Error"_s}}, 500)}
        << waiting << 2;
}

// The last song's submission fails with an answer of the service, and the song waits to be submitted again. Only
// where the service may hold it (an error of its own after the charge) does the run say that it waits for the
// service's answer, until the song is given up: a refusal holds nothing under the request id.
void DailyBatchTest::onlySubmissionsTheServiceMayHoldAreAwaited()
{
    QFETCH(QList<FakeResponse>, lastAnswer);
    QFETCH(QString, detail);
    QFETCH(int, charges);
    QObject refusing;
    if (lastAnswer.isEmpty()) {
        // The service refuses the second song itself from its first submission on (the handler runs before the
        // answer); a refusal for want of credit is the account's and stops the batch instead.
        connect(&m_service->http(), &FakeHttpServer::requestReceived, &refusing, [this](const FakeRequest& request) {
            if (request.path == generationsPath && request.json().value(u"title"_s).toString() == u"二"_s)
                m_service->respondInstead("POST", generationsPath,
                    FakeResponse::json(QJsonObject {{u"detail"_s, u"歌词含有无法生成的内容"_s}}, 400));
        });
    } else {
        m_service->answersAfterChargeOf.insert(u"二"_s, lastAnswer.first());
    }
    model();
    const DailyMusicPlan p = plan(2);
    const QStringList ids = prepare(p);
    freeze({u"一"_s, u"二"_s});

    runBatch(p);

    QCOMPARE(run().state, u"已提交"_s);
    QCOMPARE(run().submitted, 1);
    QCOMPARE(record(ids.at(1)).status, u"保存待重试"_s);
    QVERIFY(!record(ids.at(1)).apiJobId);
    QCOMPARE(run().detail, detail);
    QCOMPARE(m_model->dailyMessage.get(), u"晨间计划："_s + detail);
    QCOMPARE(m_service->charges(), charges);
    verifyEnded();

    // Two more such answers give the song up: it waits for nothing, and the page's end line says so.
    if (!lastAnswer.isEmpty())
        m_service->respondInstead("POST", generationsPath, lastAnswer.first());
    for (int pass = 0; pass < 2; ++pass)
        awaitTask(m_model->syncRecord(ids.at(1))); // as the polling loop's next passes do
    QCOMPARE(record(ids.at(1)).status, u"失败已跳过"_s);
    QCOMPARE(run().detail, submittedDetail);
    QCOMPARE(m_model->dailyMessage.get(), u"晨间计划："_s + submittedDetail);
    QCOMPARE(m_service->charges(), charges);
}

// "重试" of a position whose lyrics never arrived asks for them under the position's own lyric request id (the
// service still holds the lyrics it charged for before it answered its errors), and only then submits the song, with
// those lyrics; also once a replacement has taken its place in the run.
void DailyBatchTest::retryWritesMissingLyricsFirst_data()
{
    QTest::addColumn<bool>("replaced");
    QTest::newRow("in its place") << false;
    QTest::newRow("replaced") << true;
}

void DailyBatchTest::retryWritesMissingLyricsFirst()
{
    QFETCH(bool, replaced);

    const FakeResponse serviceError = FakeResponse::json(QJsonObject {{u"detail"_s, u"Internal Server Error"_s}}, 500);
    m_service->lyricAnswersAfterChargeOf.insert(u"二"_s, {serviceError, serviceError, serviceError});
    model();
    const DailyMusicPlan p = plan(2);
    const QStringList ids = prepare(p);
    freeze({u"一"_s, u"二"_s});
    runBatch(p);
    QCOMPARE(record(ids.at(1)).status, u"失败已跳过"_s);
    QVERIFY(!record(ids.at(1)).lyrics);
    QCOMPARE(m_service->lyricCharges(), 2);
    QCOMPARE(m_service->lyricRequestsOf(ids.at(1) + u"-lyrics"_s), 3);
    if (replaced) {
        QVERIFY(m_model->replenishFailedDailySongs());
        QVERIFY(!run().requestIDs.contains(ids.at(1)));
    }

    m_model->retryRecord(record(ids.at(1)));
    QTRY_VERIFY_WITH_TIMEOUT(record(ids.at(1)).apiJobId, 20'000);

    QCOMPARE(m_service->lyricCharges(), 2);
    QCOMPARE(m_service->lyricRequestsOf(ids.at(1) + u"-lyrics"_s), 4);
    QCOMPARE(record(ids.at(1)).title, u"二"_s);
    QCOMPARE(m_service->chargedRequests(), ids);
    for (const QJsonObject& body : bodiesTo(generationsPath))
        QVERIFY2(!body.value(u"prompt"_s).toString().trimmed().isEmpty(), "a song was submitted without lyrics");
    QCOMPARE(bodiesTo(generationsPath).last().value(u"prompt"_s).toString(), *record(ids.at(1)).lyrics);
}

void DailyBatchTest::retryWaitsForTheLogin_data()
{
    QTest::addColumn<bool>("loginEndsAtTheRetry"); // else "重试" is pressed while logged out
    QTest::newRow("pressed while logged out") << false;
    QTest::newRow("login ends at the retry's ask") << true;
}

// The service wrote and charged the second song's lyrics and its answer was lost; the login ended at the next ask, so
// the song waits without lyrics. "重试" that cannot ask (nobody logged in) changes nothing and says that a login is
// needed; a login that ends at the retry's own ask leaves the song waiting as the batch does. Neither gives the song
// up or replaces it, and after the next login it is written under its first id: 2 lyric charges for 2 songs.
void DailyBatchTest::retryWaitsForTheLogin()
{
    QFETCH(bool, loginEndsAtTheRetry);

    m_service->lyricAnswersAfterChargeOf.insert(u"二"_s, {FakeQuorvelService::gatewayAnswer()});
    QList<int> refusedAsks {2};
    if (loginEndsAtTheRetry)
        refusedAsks.append(3);
    int asks = 0;
    QObject refusing;
    connect(&m_service->http(), &FakeHttpServer::requestReceived, &refusing, [&](const FakeRequest& request) {
        if (request.path == lyricsPath && request.json().value(u"original_title"_s).toString() == u"二"_s
            && refusedAsks.contains(++asks))
            m_service->revokeToken(QString::fromUtf8(request.header("authorization").mid(7))); // before the answer
    });
    model();
    const DailyMusicPlan p = plan(2);
    const QStringList ids = prepare(p);
    freeze({u"一"_s, u"二"_s});
    const QString second = ids.at(1);
    runBatch(p);
    QVERIFY(!m_model->isAuthenticated());
    QCOMPARE(record(second).status, u"排队中"_s);

    const auto logIn = [this] {
        m_model->apiKey = m_service->issueToken();
        m_model->isAuthenticated = true;
    };
    if (loginEndsAtTheRetry)
        logIn();
    const GenerationRecord before = record(second);
    m_model->retryRecord(before);
    QTRY_VERIFY_WITH_TIMEOUT(!AppModelTestAccess::activeRecordSyncs(*m_model).contains(second), 20'000);

    QVERIFY(!m_model->isAuthenticated());
    if (loginEndsAtTheRetry) {
        QCOMPARE(asks, 3);
        QCOMPARE(record(second).status, u"排队中"_s);
        QVERIFY(!record(second).error && !record(second).finishedAt && !record(second).lyrics);
        QVERIFY(m_te->desktop->alerts.isEmpty()); // the login form says it
    } else {
        QCOMPARE(asks, 2);
        QCOMPARE(record(second), before);
        QCOMPARE(m_te->desktop->alerts,
            (QList<QPair<QString, QString>> {
                {u"Quorvel音乐"_s, u"请先登录Quorvel账号 op@example.com，再重试这首歌"_s}}));
    }
    QVERIFY(!m_model->replenishFailedDailySongs());
    QCOMPARE(run().requestIDs, ids);
    QCOMPARE(m_service->lyricCharges(), 2);

    // After the next login: "重试" once more, or "继续执行" of the run.
    logIn();
    if (loginEndsAtTheRetry) {
        runBatch(p);
        QCOMPARE(run().state, u"已提交"_s);
    } else {
        m_model->retryRecord(record(second));
        QTRY_VERIFY_WITH_TIMEOUT(record(second).apiJobId, 20'000);
    }
    QCOMPARE(record(second).title, u"二"_s);
    QCOMPARE(m_service->lyricCharges(), 2);
    QCOMPARE(asks, loginEndsAtTheRetry ? 4 : 3);
    QCOMPARE(m_service->lyricRequestsOf(second + u"-lyrics"_s), 2); // the refused asks never reached the writing
    QCOMPARE(m_service->chargedRequests(), ids);
}

void DailyBatchTest::stopsAtAPosition_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("text");

    const QString account = u"Quorvel账号已切换或退出，任务暂停"_s;
    const QString paused = u"每日计划已暂停，已提交歌曲继续生成"_s;
    QTest::newRow("logged out") << u"logged out"_s << account;
    QTest::newRow("another login") << u"another login"_s << account;
    QTest::newRow("plan switched off") << u"plan off"_s << paused;
    QTest::newRow("plan deleted") << u"plan deleted"_s << paused;
}

void DailyBatchTest::stopsAtAPosition()
{
    QFETCH(QString, change);
    QFETCH(QString, text);

    model();
    const DailyMusicPlan p = plan(2);
    const QStringList ids = prepare(p);
    freeze({u"一"_s, u"二"_s});
    if (change == u"logged out"_s)
        m_model->isAuthenticated = false; // the token still answers the balance check
    if (change == u"another login"_s)
        m_model->loginEmail = u"other@example.com"_s;
    if (change == u"plan off"_s)
        m_model->dailyPlans.modify([](QList<DailyMusicPlan>& plans) { plans[0].enabled = false; });
    if (change == u"plan deleted"_s)
        m_model->dailyPlans = QList<DailyMusicPlan>();

    runBatch(p);

    QCOMPARE(run().state, u"需处理"_s);
    QCOMPARE(run().detail, text);
    QCOMPARE(record(ids.at(0)).status, u"需处理"_s);
    QVERIFY(m_service->http().requestsTo(lyricsPath).isEmpty());
    QCOMPARE(m_model->dailyMessage.get(), u"晨间计划："_s + text);
}

void DailyBatchTest::refusedLoginStopsTheBatch_data()
{
    QTest::addColumn<QString>("refused");
    QTest::addColumn<int>("submittedBefore"); // songs the service took before the refusal
    QTest::addColumn<QStringList>("waiting"); // the statuses of the other positions after the stop

    const QString queued = u"排队中"_s;
    QTest::newRow("price list") << u"price list"_s << 0 << QStringList {queued, queued, queued};
    QTest::newRow("balance") << u"balance"_s << 0 << QStringList {queued, queued, queued};
    QTest::newRow("lyrics of the second song") << u"lyrics"_s << 1 << QStringList {queued, queued};
    QTest::newRow("first submission") << u"submission"_s << 0 << QStringList {u"等待提交"_s, queued, queued};
}

// Whichever request of the batch the service refuses, the login ends at once and the run stops saying what it
// waits for; songs the service took keep their task, and the others wait as the batch found them, written ones
// for their submission: none is given up or needs the operator. After a new login the next attempt goes on and
// pays for each song once.
void DailyBatchTest::refusedLoginStopsTheBatch()
{
    QFETCH(QString, refused);
    QFETCH(int, submittedBefore);
    QFETCH(QStringList, waiting);

    const FakeResponse refusal = FakeResponse::json(QJsonObject {{u"detail"_s, u"登录已过期，请重新登录"_s}}, 401);
    const QString stopText = u"Quorvel账号登录已失效，本批暂停；重新登录后点击继续执行"_s;
    model();
    const DailyMusicPlan p = plan(3);
    const QStringList ids = prepare(p);
    freeze({u"一"_s, u"二"_s, u"三"_s});
    if (refused == u"price list"_s)
        m_service->revokeToken(m_model->apiKey()); // refused from the first request on
    if (refused == u"balance"_s)
        m_service->respondInstead("GET", u"/v1/balance"_s, refusal);
    if (refused == u"lyrics"_s)
        m_service->lyricAnswersInstead.insert(u"二"_s, refusal);
    if (refused == u"submission"_s)
        m_service->respondInstead("POST", generationsPath, refusal);

    runBatch(p);

    QVERIFY(!m_model->isAuthenticated());
    QCOMPARE(m_model->balanceText(), u"登录已失效，请重新登录"_s);
    QCOMPARE(run().state, u"需处理"_s);
    QCOMPARE(run().detail, stopText);
    QCOMPARE(m_model->dailyMessage.get(), u"晨间计划："_s + stopText);
    for (qsizetype i = 0; i < ids.size(); ++i) {
        if (i < submittedBefore) {
            QVERIFY(record(ids.at(i)).apiJobId);
            continue;
        }
        QCOMPARE(record(ids.at(i)).status, waiting.at(i - submittedBefore));
        QCOMPARE(record(ids.at(i)).error, std::nullopt);
    }
    QCOMPARE(m_service->charges(), submittedBefore);
    verifyEnded();

    m_service->restore("GET", u"/v1/balance"_s);
    m_service->restore("POST", generationsPath);
    m_service->lyricAnswersInstead.clear();
    m_model->apiKey = m_service->issueToken();
    m_model->isAuthenticated = true;
    runBatch(p);

    QCOMPARE(run().state, u"已提交"_s);
    QCOMPARE(run().submitted, 3);
    QCOMPARE(m_service->chargedRequests(), ids);
    QCOMPARE(m_service->lyricCharges(), 3);
}

void DailyBatchTest::styleOfTheSong_data()
{
    QTest::addColumn<std::optional<QString>>("customPrompt");
    QTest::addColumn<QJsonValue>("stylePrompt"); // undefined: not in the reply
    QTest::addColumn<QString>("style");

    QTest::newRow("custom prompt kept with its spaces")
        << std::optional<QString>(u"  抒情钢琴  "_s) << QJsonValue(u"R&B"_s) << u"  抒情钢琴  "_s;
    QTest::newRow("blank custom prompt") << std::optional<QString>(u" \n "_s) << QJsonValue(u"R&B"_s) << u"R&B"_s;
    QTest::newRow("empty style prompt") << std::optional<QString>() << QJsonValue(QString()) << QString();
    QTest::newRow("no style prompt") << std::optional<QString>() << QJsonValue(QJsonValue::Undefined) << u"流行"_s;
}

void DailyBatchTest::styleOfTheSong()
{
    QFETCH(std::optional<QString>, customPrompt);
    QFETCH(QJsonValue, stylePrompt);
    QFETCH(QString, style);

    QJsonObject reply {{u"title"_s, u"晚风"_s}, {u"lyrics"_s, u"晚风吹"_s}};
    if (!stylePrompt.isUndefined())
        reply.insert(u"stylePrompt"_s, stylePrompt);
    m_service->lyricAnswersInstead.insert(u"一"_s, FakeResponse::json(reply));
    model();
    DailyMusicPlan p = plan(1);
    p.customPrompt = customPrompt;
    p.taskLyricTemplateID = u"mass-market"_s;
    const QStringList ids = prepare(p);
    freeze({u"一"_s});

    runBatch(p);

    GenerationRecord expected {ids.at(0), u"晚风"_s, u"等待提交"_s, start};
    expected.workflow = true;
    expected.lyrics = u"晚风吹"_s;
    expected.releaseAccountID = u"acc-7"_s;
    expected.releaseMusicianID = u"m-42"_s;
    expected.signingIdentity = u"personal"_s;
    expected.fastReleaseMode = true;
    expected.dailyPlanID = u"plan-1"_s;
    expected.dailyOutputFolder = m_te->path(u"out"_s) + u"/每日任务/acc-7/m-42/"_s + day;
    expected.dailyStyle = style;
    GenerationRecord stored = record(ids.at(0));
    QVERIFY(stored.apiJobId);
    QVERIFY(stored.processingStartedAt);
    // What the submission and the polling loop added; the rest is the written song.
    stored.status = expected.status;
    stored.apiJobId.reset();
    stored.processingStartedAt.reset();
    stored.remoteCoverURLs.reset();
    QCOMPARE(stored, expected);
    QCOMPARE(bodiesTo(generationsPath).value(0).value(u"tags"_s).toString(), style);
    QCOMPARE(bodiesTo(lyricsPath).value(0).value(u"template_id"_s).toString(), u"mass-market"_s);
    QCOMPARE(bodiesTo(lyricsPath).value(0).value(u"style"_s).toString(), u"流行"_s);
}

void DailyBatchTest::skipAbortsTheRequestUnderWay_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("held");
    QTest::addColumn<int>("lyricRequests");
    QTest::addColumn<int>("lyricCharges");

    // The theme feed has a second page that must not be asked for either.
    QTest::newRow("theme feed paging") << "GET"_ba << themesPath << 0 << 0;
    QTest::newRow("lyric request") << "POST"_ba << lyricsPath << 1 << 0;
    QTest::newRow("submission") << "POST"_ba << generationsPath << 1 << 1;
}

// A skip aborts the request under way; the run and its records keep what the skip wrote.
void DailyBatchTest::skipAbortsTheRequestUnderWay()
{
    QFETCH(QByteArray, method);
    QFETCH(QString, held);
    QFETCH(int, lyricRequests);
    QFETCH(int, lyricCharges);

    // Only the skip can end the held request: its own time-out lies far beyond the test's.
    m_te->env.timing.writingRequest = 600s;
    m_te->env.timing.serviceRequest = 600s;
    model();
    const DailyMusicPlan p = plan(3);
    const QStringList ids = prepare(p);
    if (held == themesPath) {
        m_service->themePageSize = 2;
        for (const QString& title : {u"一"_s, u"二"_s, u"三"_s, u"四"_s})
            m_service->themes.append(theme(title));
    } else {
        freeze({u"一"_s, u"二"_s, u"三"_s});
    }
    m_service->http().hold(method, held);

    QCoro::Task<void> batch = startBatch(p);
    QTRY_COMPARE(m_service->http().heldRequests(), 1);
    m_model->dailyRuns.modify([](QList<DailyMusicRun>& runs) {
        runs[0].state = u"已跳过本批"_s;
        runs[0].detail = skippedDetail;
    });
    for (const QString& id : ids)
        m_model->updateRecord(id, [](GenerationRecord& r) { r.status = u"已停止"_s; });
    AppModelTestAccess::dailyExecutionTask(*m_model)->cancel();
    QTRY_VERIFY_WITH_TIMEOUT(!m_model->dailyRunning, 60'000);
    awaitTask(std::move(batch));

    QTRY_COMPARE(m_service->http().abortedRequests(), 1);
    QCOMPARE(run().state, u"已跳过本批"_s);
    QCOMPARE(run().detail, skippedDetail);
    for (const QString& id : ids)
        QCOMPARE(record(id).status, u"已停止"_s);
    QCOMPARE(m_model->dailyMessage.get(), initialMessage);
    verifyEnded();
    QCOMPARE(m_service->lyricCharges(), lyricCharges);
    QCOMPARE(m_service->charges(), 0);
    QCOMPARE(m_service->http().requestsTo(lyricsPath).size(), lyricRequests);
    if (held == themesPath)
        QCOMPARE(m_service->http().requestsTo(themesPath).size(), 1);
}

// A song whose lyrics arrived before a skip is really submitted when its batch is reopened.
void DailyBatchTest::reopenedSkippedRunSubmitsWrittenSongs()
{
    model();
    const DailyMusicPlan p = plan(2);
    const QStringList ids = prepare(p);
    freeze({u"一"_s, u"二"_s});
    m_model->updateRecord(ids.at(0), [](GenerationRecord& r) {
        r.title = u"一路向北"_s;
        r.status = u"已停止"_s;
        r.error = u"旧错误"_s;
        r.lyrics = u"写好的词"_s;
        r.dailyStyle = u"流行"_s;
    });
    m_model->updateRecord(ids.at(1), [](GenerationRecord& r) { r.status = u"已停止"_s; });

    runBatch(p);

    const QList<QJsonObject> submissions = bodiesTo(generationsPath);
    QCOMPARE(submissions.size(), 2);
    QCOMPARE(submissions.at(0).value(u"request_id"_s).toString(), ids.at(0));
    QCOMPARE(submissions.at(0).value(u"prompt"_s).toString(), u"写好的词"_s);
    QCOMPARE(lyricTitles(), QStringList {u"二"_s});
    QCOMPARE(record(ids.at(0)).status, u"生成中"_s);
    QVERIFY(!record(ids.at(0)).error);
    QCOMPARE(run().submitted, 2);
    QCOMPARE(run().state, u"已提交"_s);
}

void DailyBatchTest::deletedPlaceholderIsWrittenAtTheFront()
{
    model();
    const DailyMusicPlan p = plan(2);
    const QStringList ids = prepare(p);
    freeze({u"一"_s, u"二"_s});
    QVERIFY(m_model->removeRecord(ids.at(0)));

    runBatch(p);

    QCOMPARE(m_model->generationRecords->size(), 2);
    QCOMPARE(m_model->generationRecords->at(0).id, ids.at(0));
    QCOMPARE(m_model->generationRecords->at(0).title, u"一"_s);
    QVERIFY(m_model->generationRecords->at(0).apiJobId);
    QCOMPARE(m_model->generationRecords->at(1).id, ids.at(1));
    QCOMPARE(run().submitted, 2);
}

QTEST_GUILESS_MAIN(DailyBatchTest)
#include "daily_batch_test.moc"
