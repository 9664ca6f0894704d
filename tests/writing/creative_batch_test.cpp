#include "model/app_model.h"

#include "platform/user_defaults.h"
#include "records/topic_dedup_policy.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>
#include <QUuid>

#include "fake_kugou.h"
#include "kugou_test_support.h"
#include "record_printing.h"
#include "writing_world.h"

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using Role = FakeKugou::Role;

namespace {
const QString lyricsPath = u"/v1/workflow/lyrics"_s;
const QString rankSongPath = u"/ocean/v6/rank/song"_s;
// A batch of three whose second position was kept: the third never started, and the resume says so.
const QString resumedText
    = u"已补回 1/1 首上次流水线未完成的写词，生成状态请查看任务记录；上次流水线另有 1 首未开始写词"
      u"（未扣费），可再次启动流水线"_s;

QString promptFor(const QString& title)
{
    return u"以《"_s + title + u"》为题，创作全新故事与歌词"_s;
}

QJsonObject chart(qint64 id, const QString& name)
{
    return QJsonObject {{u"rankid"_s, id}, {u"rankname"_s, name}};
}

QString endText(int submitted)
{
    return u"已提交 %1 首，生成状态请查看任务记录"_s.arg(submitted);
}
} // namespace

class CreativeBatchTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void startGuards_data();
    void startGuards();
    void manualTopics_data();
    void manualTopics();
    void ownReservationsHoldInLaterBatches();
    void themesBeforeFeed();
    void feedFailureReservesNothing();
    void chartChoice_data();
    void chartChoice();
    void kugouRefusals_data();
    void kugouRefusals();
    void imitationSendsReferenceAndItsLyrics();
    void originalFromChartDownloadsNoLyrics();
    void failedPositionDoesNotStopBatch_data();
    void failedPositionDoesNotStopBatch();
    void refusedLoginEndsTheBatch();
    void refusedSubmissionWaitsForTheNextLogin();
    void topicUsedMeanwhileIsSkipped();
    void pauseOnlyBetweenPositions();
    void lostLyricAnswerIsAskedAgain_data();
    void lostLyricAnswerIsAskedAgain();
    void refusedLyricsFreeTheTopic();
    void keptPositionIsWrittenAfterRestart();
    void refusedLoginAfterALostAnswerKeepsThePosition();
    void invitedPressWritesTheUnstartedPositions_data();
    void invitedPressWritesTheUnstartedPositions();
    void unstartedPositionsNotKeptAreNotInvited_data();
    void unstartedPositionsNotKeptAreNotInvited();

private:
    //! The model, logged in; with a Kugou login it waits for the launch's chart task to end.
    AppModel& start(bool kugouLogin = false);
    //! Ends the model with whatever it has under way, as a killed program does, and starts a new one on the same
    //! disk; not logged in yet. With a stored Kugou login it waits for the launch's chart task to end.
    AppModel& restart(bool kugouLogin = false);
    //! Starts the batch and waits until it has ended.
    void runBatch();
    //! The "original_title" of every lyric request, in order.
    QStringList titlesAsked() const;
    QList<QJsonObject> lyricRequests() const;
    QStringList recordTitles() const;
    //! The lyric request id each title was asked under (the last one).
    QMap<QString, QString> lyricIDs() const;
    //! The kept positions in the settings file on disk.
    QJsonArray keptOnDisk() const;

    std::unique_ptr<WritingWorld> m_world;
    std::unique_ptr<FakeKugou> m_kugou;
    QStringList m_messages; //!< every creativeMessage assigned
    Subscription m_messageSubscription;
};

void CreativeBatchTest::init()
{
    m_world = std::make_unique<WritingWorld>();
    m_kugou = std::make_unique<FakeKugou>();
    QVERIFY(m_kugou->listen());
    m_world->env->env.kugou = m_kugou->hosts();
    m_world->env->env.timing.kugouRequest = 5s;
    m_messages.clear();
}

void CreativeBatchTest::cleanup()
{
    QVERIFY2(m_kugou->rejections().isEmpty(), qPrintable(m_kugou->rejections().join(u"; "_s)));
    m_messageSubscription.reset();
    m_world->endPolling();
    if (m_world->model)
        QTRY_VERIFY(!m_world->model->rankLoading()); // no chart task outlives its model
    m_world.reset();
    m_kugou.reset();
}

AppModel& CreativeBatchTest::start(bool kugouLogin)
{
    if (kugouLogin)
        storeKugouSession(*m_world->env->secrets, m_kugou->issueLogin(u"7"_s), u"7"_s);
    [&] { QVERIFY(m_world->start()); }();
    AppModel& model = *m_world->model;
    if (kugouLogin)
        [&] { QTRY_VERIFY(model.kugouLoggedIn() && !model.rankLoading()); }();
    m_world->logIn();
    model.outputFolder = m_world->env->path(u"out"_s);
    model.style = u"民谣"_s;
    model.creativeMode = u"original"_s;
    model.originalSource = u"manual"_s;
    m_messageSubscription = model.creativeMessage.observe(
        nullptr, [this](const QString& text, const QString&) { m_messages.append(text); });
    return model;
}

AppModel& CreativeBatchTest::restart(bool kugouLogin)
{
    m_messageSubscription.reset();
    m_world->endPolling();
    m_world->model.reset();
    m_world->model = std::make_unique<AppModel>(m_world->env->env);
    AppModel& model = *m_world->model;
    [&] {
        QTRY_VERIFY(!model.checkingSession() && (!kugouLogin || (model.kugouLoggedIn() && !model.rankLoading())));
    }();
    model.outputFolder = m_world->env->path(u"out"_s);
    model.style = u"民谣"_s;
    m_messageSubscription = model.creativeMessage.observe(
        nullptr, [this](const QString& text, const QString&) { m_messages.append(text); });
    return model;
}

void CreativeBatchTest::runBatch()
{
    AppModel& model = *m_world->model;
    QList<bool> busy;
    const Subscription watching
        = model.creativeBusy.observe(nullptr, [&busy](const bool& value, const bool&) { busy.append(value); });
    const qsizetype shown = m_messages.size();
    model.submitCreativeBatch();
    QTRY_VERIFY_WITH_TIMEOUT(!model.creativeBusy(), 30'000);
    QCOMPARE(busy, (QList<bool> {true, false}));
    QCOMPARE(m_messages.value(shown), u"正在自动采集并去重素材"_s);
}

QList<QJsonObject> CreativeBatchTest::lyricRequests() const
{
    QList<QJsonObject> bodies;
    for (const FakeRequest& request : m_world->requestsTo(lyricsPath))
        bodies.append(request.json());
    return bodies;
}

QStringList CreativeBatchTest::titlesAsked() const
{
    QStringList titles;
    for (const QJsonObject& body : lyricRequests())
        titles.append(body.value(u"original_title"_s).toString());
    return titles;
}

QMap<QString, QString> CreativeBatchTest::lyricIDs() const
{
    QMap<QString, QString> ids;
    for (const QJsonObject& body : lyricRequests())
        ids.insert(body.value(u"original_title"_s).toString(), body.value(u"request_id"_s).toString());
    return ids;
}

QJsonArray CreativeBatchTest::keptOnDisk() const
{
    const UserDefaults stored(m_world->env->defaults().filePath());
    return QJsonDocument::fromJson(stored.data(u"pendingCreativeBatchPositions"_s).value_or(QByteArray())).array();
}

QStringList CreativeBatchTest::recordTitles() const
{
    QStringList titles;
    for (const GenerationRecord& record : m_world->model->recordValues())
        titles.prepend(record.title); // newest first: back to submission order
    return titles;
}

void CreativeBatchTest::startGuards_data()
{
    QTest::addColumn<QString>("refusal"); // what is wrong
    QTest::addColumn<QString>("message");

    const QString waitText = u"请登录并等待当前写词提交完成"_s;
    QTest::newRow("no output folder") << u"folder"_s << u"请先选择成品文件夹"_s;
    QTest::newRow("logged out") << u"login"_s << waitText;
    QTest::newRow("creative action running") << u"busy"_s << waitText;
    QTest::newRow("daily batch running") << u"daily"_s << waitText;
    QTest::newRow("count 0") << u"0"_s << u"请输入 1 至 200 首"_s;
    QTest::newRow("count 201") << u"201"_s << u"请输入 1 至 200 首"_s;
}

void CreativeBatchTest::startGuards()
{
    QFETCH(QString, refusal);
    QFETCH(QString, message);

    AppModel& model = start();
    model.creativeTopic = u"一\n二"_s;
    model.batchCount = 2;
    if (refusal == u"folder"_s)
        model.outputFolder = QString();
    else if (refusal == u"login"_s)
        model.isAuthenticated = false;
    else if (refusal == u"busy"_s)
        model.creativeBusy = true;
    else if (refusal == u"daily"_s)
        model.dailyRunning = true;
    else
        model.batchCount = refusal.toLongLong();
    const bool busy = model.creativeBusy();

    model.submitCreativeBatch();
    QCOMPARE(model.creativeMessage(), message);
    QCOMPARE(model.creativeBusy(), busy);
    QVERIFY(model.usedTopicRequests.isEmpty());
}

void CreativeBatchTest::manualTopics_data()
{
    QTest::addColumn<QString>("lines");
    QTest::addColumn<int>("count");
    QTest::addColumn<QStringList>("used"); // topic keys reserved before
    QTest::addColumn<QStringList>("titles"); // the topics written, in order
    QTest::addColumn<QString>("end");

    const QStringList none;
    QTest::newRow("same key once, empty line dropped")
        << u"Rain\n rain \n\nSun!"_s << 2 << none << QStringList {u"Rain"_s, u"Sun!"_s} << endText(2);
    QTest::newRow("one song") << u"一"_s << 1 << none << QStringList {u"一"_s} << endText(1);
    QTest::newRow("used topic never picked")
        << u"Rain\nSun"_s << 1 << QStringList {u"rain"_s} << QStringList {u"Sun"_s} << endText(1);
    QTest::newRow("three usable lines for five")
        << u"一\n二\n\n三\n二"_s << 5 << none << none << u"去重后只有 3 个可用题材，需要 5 个；请补充素材或调整首数"_s;
    QTest::newRow("200 starts") << u"一\n二\n三"_s << 200 << none << none
                                << u"去重后只有 3 个可用题材，需要 200 个；请补充素材或调整首数"_s;
    QTest::newRow("used topics leave too few") << u"Rain\nSun"_s << 2 << QStringList {u"rain"_s} << none
                                               << u"去重后只有 1 个可用题材，需要 2 个；请补充素材或调整首数"_s;
}

// Typed lines are de-duplicated by topic key against each other and the used-topic table; too few leave
// nothing reserved and nothing sent.
void CreativeBatchTest::manualTopics()
{
    QFETCH(QString, lines);
    QFETCH(int, count);
    QFETCH(QStringList, used);
    QFETCH(QStringList, titles);
    QFETCH(QString, end);

    AppModel& model = start();
    for (const QString& key : std::as_const(used))
        model.usedTopicRequests.insert(u"earlier-"_s + key, key);
    model.creativeTopic = lines;
    model.batchCount = count;
    runBatch();

    QCOMPARE(model.creativeMessage(), end);
    QCOMPARE(titlesAsked(), titles);
    QCOMPARE(recordTitles(), titles);
    QStringList prompts;
    for (const QString& title : std::as_const(titles))
        prompts.append(promptFor(title));
    QStringList topicsSent;
    for (const QJsonObject& body : lyricRequests()) {
        topicsSent.append(body.value(u"topic"_s).toString());
        QCOMPARE(body.value(u"mode"_s).toString(), u"original"_s);
        QCOMPARE(body.value(u"style"_s).toString(), u"民谣"_s);
    }
    QCOMPARE(topicsSent, prompts);
    QCOMPARE(model.usedTopicRequests.size(), used.size() + titles.size());
    QVERIFY(!model.logText().contains(u"流水线"_s));
}

void CreativeBatchTest::ownReservationsHoldInLaterBatches()
{
    AppModel& model = start();
    model.creativeTopic = u"Rain\nSun\nWind"_s;
    model.batchCount = 1;
    runBatch();
    runBatch();
    QCOMPARE(titlesAsked(), (QStringList {u"Rain"_s, u"Sun"_s}));
}

// Selected themes come first, then the unused feed; a theme the feed repeats is written once and the
// feed's last themes stay unused when the count is reached.
void CreativeBatchTest::themesBeforeFeed()
{
    m_world->service->themes = {
        {u"f1"_s, u"海风"_s, u"治愈"_s, u"种子"_s, u"情感"_s, std::nullopt},
        {u"f2"_s, u"夜路"_s, u"孤独"_s, u"种子"_s, u"情感"_s, std::nullopt},
        {u"f0"_s, u"旧梦"_s, u"怀旧"_s, u"种子"_s, u"情感"_s, u"2026-01-01T00:00:00Z"_s},
        {u"f3"_s, u"山歌"_s, u"民俗"_s, u"种子"_s, u"情感"_s, std::nullopt},
        {u"f4"_s, u"雪原"_s, u"辽阔"_s, u"种子"_s, u"情感"_s, std::nullopt},
    };
    AppModel& model = start();
    model.originalSource = u"quotes"_s;
    model.selectedInspirationItems
        = QList<Inspiration> {{u"s1"_s, u"晨光"_s, u"希望"_s, u"种子"_s}, {u"s2"_s, u"夜路"_s, u"孤独"_s, u"种子"_s}};
    model.creativeTopic = u"不用的行"_s;
    model.batchCount = 4;
    runBatch();

    QCOMPARE(model.creativeMessage(), endText(4));
    QCOMPARE(titlesAsked(), (QStringList {u"晨光"_s, u"夜路"_s, u"海风"_s, u"山歌"_s}));
    const QList<FakeRequest> feed = m_world->requestsTo(u"/v1/workflow/inspirations"_s);
    QCOMPARE(feed.size(), 1);
    QCOMPARE(feed.first().query.queryItemValue(u"only_unused"_s), u"true"_s);
    QCOMPARE(feed.first().query.queryItemValue(u"category"_s), QString());
}

void CreativeBatchTest::feedFailureReservesNothing()
{
    AppModel& model = start();
    m_world->service->respondInstead("GET", u"/v1/workflow/inspirations"_s,
        FakeResponse::json(QJsonObject {{u"detail"_s, u"Pelino 主题库忙"_s}}, 500));
    model.originalSource = u"quotes"_s;
    model.selectedInspirationItems = QList<Inspiration> {{u"s1"_s, u"晨光"_s, u"希望"_s, u"种子"_s}};
    model.batchCount = 1;
    runBatch();
    QCOMPARE(model.creativeMessage(), u"Quorvel 主题库忙"_s);
    QVERIFY(lyricRequests().isEmpty());
    QVERIFY(model.usedTopicRequests.isEmpty());
    QVERIFY(!model.logText().contains(u"主题库忙"_s));
}

void CreativeBatchTest::chartChoice_data()
{
    QTest::addColumn<QJsonArray>("tree");
    QTest::addColumn<qint64>("selected");
    QTest::addColumn<qint64>("fetched");

    const QJsonArray withTop500 {chart(1, u"飙升榜"_s), chart(2, u"酷狗Top500"_s), chart(3, u"TOP500 精选"_s)};
    QTest::newRow("no chart chosen: first TOP500 in any case") << withTop500 << qint64(0) << qint64(2);
    QTest::newRow("no chart chosen, no TOP500: the first")
        << QJsonArray {chart(4, u"飙升榜"_s), chart(5, u"新歌榜"_s)} << qint64(0) << qint64(4);
    QTest::newRow("chosen chart") << withTop500 << qint64(3) << qint64(3);
}

void CreativeBatchTest::chartChoice()
{
    QFETCH(QJsonArray, tree);
    QFETCH(qint64, selected);
    QFETCH(qint64, fetched);

    m_kugou->rankTree = tree;
    for (const QJsonValue& entry : std::as_const(tree)) {
        const qint64 id = entry.toObject().value(u"rankid"_s).toInteger();
        m_kugou->charts.insert(id, FakeKugou::rankSongs(int(id) * 100, 3));
    }
    AppModel& model = start(true);
    model.selectedRank = selected;
    model.originalSource = u"rank"_s;
    model.batchCount = 2;
    m_kugou->gateway().clearRequests();
    runBatch();

    QCOMPARE(model.creativeMessage(), endText(2));
    QCOMPARE(m_kugou->sent(Role::Gateway, rankSongPath, u"rankid"_s), QStringList {QString::number(fetched)});
    const int first = int(fetched) * 100;
    QCOMPARE(titlesAsked(), (QStringList {u"歌%1"_s.arg(first), u"歌%1"_s.arg(first + 1)}));
}

void CreativeBatchTest::kugouRefusals_data()
{
    QTest::addColumn<bool>("kugouLogin");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("message");

    QTest::newRow("chart source without Kugou login")
        << false << u"original"_s << u"请先登录酷狗，才能自动采集榜单素材"_s;
    QTest::newRow("imitation without Kugou login")
        << false << u"copywrite"_s << u"请先登录酷狗，才能自动采集榜单素材"_s;
    QTest::newRow("no chart list") << true << u"parody"_s << u"请先加载酷狗榜单"_s;
}

void CreativeBatchTest::kugouRefusals()
{
    QFETCH(bool, kugouLogin);
    QFETCH(QString, mode);
    QFETCH(QString, message);

    AppModel& model = start(kugouLogin);
    model.creativeMode = mode;
    model.originalSource = u"rank"_s;
    model.selectedRank = 0;
    model.selectedReferences = QList<ReferenceSong> {{FakeKugou::hashOf(1), u"歌1"_s, u"歌手1"_s}};
    model.batchCount = 1;
    runBatch();
    QCOMPARE(model.creativeMessage(), message);
    QVERIFY(lyricRequests().isEmpty());
    QVERIFY(model.usedTopicRequests.isEmpty());
}

// Imitation writes from each chart song and its downloaded lyrics, with no topic and no desired title; a
// song whose lyrics cannot be had fails alone and keeps its topic free.
void CreativeBatchTest::imitationSendsReferenceAndItsLyrics()
{
    m_kugou->rankTree = QJsonArray {chart(8, u"酷狗TOP500"_s)};
    m_kugou->charts.insert(8, FakeKugou::rankSongs(1, 3));
    m_kugou->lyricContent.insert(
        FakeKugou::hashOf(1), FakeKugou::encodedLyric(u"[00:01.00]第一句\n[00:02.00]第二句"_s));
    m_kugou->lyricContent.insert(
        FakeKugou::hashOf(3), FakeKugou::encodedLyric(u"[00:01.00]第三首\n[00:02.00]再一句"_s));
    AppModel& model = start(true);
    model.creativeMode = u"copywrite"_s;
    model.batchCount = 3;
    runBatch();

    QCOMPARE(model.creativeMessage(), endText(2));
    const QList<QJsonObject> bodies = lyricRequests();
    QCOMPARE(bodies.size(), 2);
    const QList<QStringList> expected {
        {u"歌1"_s, u"歌手1"_s, u"第一句\n第二句"_s}, {u"歌3"_s, u"歌手3"_s, u"第三首\n再一句"_s}};
    for (qsizetype i = 0; i < bodies.size(); ++i) {
        const QJsonObject& body = bodies.at(i);
        QCOMPARE(body.value(u"mode"_s).toString(), u"copywrite"_s);
        QCOMPARE(body.value(u"topic"_s).toString(), QString());
        QCOMPARE(body.value(u"original_title"_s).toString(), expected.at(i).at(0));
        QCOMPARE(body.value(u"original_artist"_s).toString(), expected.at(i).at(1));
        QCOMPARE(body.value(u"original_lyrics"_s).toString(), expected.at(i).at(2));
    }
    QCOMPARE(recordTitles(), (QStringList {u"新歌1"_s, u"新歌3"_s}));
    QVERIFY(model.logText().contains(u"流水线第 2 项失败：酷狗没有找到这首歌的歌词"_s));
    // Each song stays reserved under its reference's topic, not under the title the service wrote.
    for (const GenerationRecord& record : model.recordValues())
        QCOMPARE(model.usedTopicRequests.value(record.id), TopicDedupPolicy::key(record.title.mid(1)));
    QCOMPARE(model.usedTopicRequests.size(), 2);
}

void CreativeBatchTest::originalFromChartDownloadsNoLyrics()
{
    m_kugou->rankTree = QJsonArray {chart(8, u"热歌榜"_s)};
    m_kugou->charts.insert(8, FakeKugou::rankSongs(1, 3));
    m_kugou->lyricContent.insert(FakeKugou::hashOf(9), FakeKugou::encodedLyric(u"选中的歌"_s));
    AppModel& model = start(true);
    model.originalSource = u"rank"_s;
    model.selectedReferences = QList<ReferenceSong> {{FakeKugou::hashOf(9), u"选中"_s, u"歌手9"_s}};
    model.batchCount = 2;
    runBatch();

    QCOMPARE(model.creativeMessage(), endText(2));
    QVERIFY(m_kugou->lyrics().requests().isEmpty());
    QCOMPARE(titlesAsked(), (QStringList {u"选中"_s, u"歌1"_s}));
    for (const QJsonObject& body : lyricRequests()) {
        const QString title = body.value(u"original_title"_s).toString();
        QCOMPARE(body.value(u"topic"_s).toString(), promptFor(title));
        QCOMPARE(body.value(u"original_artist"_s).toString(), QString());
        QCOMPARE(body.value(u"original_lyrics"_s).toString(), QString());
    }
}

void CreativeBatchTest::failedPositionDoesNotStopBatch_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QJsonObject>("answer");
    QTest::addColumn<QString>("shown"); // the failure as the status line shows it
    QTest::addColumn<int>("asks"); // lyric requests of the failed position, all under its one id
    QTest::addColumn<bool>("topicKept");

    // The service's own error may follow written lyrics: asked again, given up at the third in a row.
    QTest::newRow("three service errors in a row")
        << 500 << QJsonObject {{u"detail"_s, u"Pelino 写词失败"_s}} << u"Quorvel 写词失败"_s << 3 << false;
    QTest::newRow("answer without lyrics")
        << 200 << QJsonObject {{u"title"_s, u"三"_s}, {u"lyrics"_s, QString()}, {u"stylePrompt"_s, u"x"_s}}
        << u"写词结果不完整"_s << 1 << true;
}

// Position 3 of 5 fails: the line says so until position 4 starts, one log line records it, and every song's record,
// reservation and lyric request share one id. A position given up on the service's errors frees its topic; one whose
// answer came without lyrics keeps it reserved.
void CreativeBatchTest::failedPositionDoesNotStopBatch()
{
    QFETCH(int, status);
    QFETCH(QJsonObject, answer);
    QFETCH(QString, shown);
    QFETCH(int, asks);
    QFETCH(bool, topicKept);

    AppModel& model = start();
    m_world->service->lyricAnswersInstead.insert(u"三"_s, FakeResponse::json(answer, status));
    QStringList reservedOnDisk; // the reservation stored when each lyric request arrived
    const QString settingsFile = m_world->env->defaults().filePath();
    connect(&m_world->service->http(), &FakeHttpServer::requestReceived, this, [&](const FakeRequest& request) {
        if (request.path != lyricsPath)
            return;
        QString id = request.json().value(u"request_id"_s).toString();
        id.chop(QStringLiteral("-lyrics").size());
        const UserDefaults stored(settingsFile);
        reservedOnDisk.append(stored.stringMap(u"usedTopicRequests"_s).value_or(QMap<QString, QString>()).value(id));
    });
    model.creativeTopic = u"一\n二\n三\n四\n五"_s;
    model.batchCount = 5;
    runBatch();

    QStringList expected {
        u"正在自动采集并去重素材"_s, u"正在写词并提交 1/5"_s, u"正在写词并提交 2/5"_s, u"正在写词并提交 3/5"_s};
    for (int ask = 1; ask < asks; ++ask)
        expected.append(
            u"正在写词并提交 3/5；平台写词出错（Quorvel 写词失败），第 %1 次；将按同一请求号再次询问平台"_s.arg(ask));
    expected += QStringList {u"已提交 2/5；第 3 项失败："_s + shown + u"，继续处理剩余任务"_s, u"正在写词并提交 4/5"_s,
        u"正在写词并提交 5/5"_s, endText(4)};
    QCOMPARE(m_messages, expected);
    QCOMPARE(model.logText().count(u"流水线第 "_s), 1);
    QVERIFY(model.logText().contains(u"流水线第 3 项失败："_s + shown + u"\n"_s));
    QStringList reservedAtAsks {u"一"_s, u"二"_s};
    reservedAtAsks += QStringList(asks, u"三"_s);
    reservedAtAsks += QStringList {u"四"_s, u"五"_s};
    QCOMPARE(reservedOnDisk, reservedAtAsks);

    QCOMPARE(recordTitles(), (QStringList {u"一"_s, u"二"_s, u"四"_s, u"五"_s}));
    QCOMPARE(model.usedTopicRequests.size(), topicKept ? 5 : 4);
    for (const GenerationRecord& record : model.recordValues())
        QCOMPARE(model.usedTopicRequests.value(record.id), TopicDedupPolicy::key(record.title));
    for (const QJsonObject& body : lyricRequests()) {
        const QString title = body.value(u"original_title"_s).toString();
        const QString id = body.value(u"request_id"_s).toString().chopped(QStringLiteral("-lyrics").size());
        const bool freed = title == u"三"_s && !topicKept;
        QCOMPARE(model.usedTopicRequests.value(id), freed ? QString() : TopicDedupPolicy::key(title));
    }
    QCOMPARE(titlesAsked().count(u"三"_s), asks);
    const QStringList ids = lyricIDs().values();
    QCOMPARE(QSet<QString>(ids.cbegin(), ids.cend()).size(), 5);
}

// The service refuses the login at the second song's lyric request: the batch ends there instead of failing
// every later position, the refused topic goes back to the pool, and a batch after the new login writes it and
// the rest, each paid once.
void CreativeBatchTest::refusedLoginEndsTheBatch()
{
    AppModel& model = start();
    const QString token = model.apiKey();
    QObject revoking;
    connect(&m_world->service->http(), &FakeHttpServer::requestReceived, &revoking, [&](const FakeRequest& request) {
        if (request.path == lyricsPath && request.json().value(u"original_title"_s).toString() == u"二"_s)
            m_world->service->revokeToken(token); // before the answer: this very request is refused
    });
    model.creativeTopic = u"一\n二\n三"_s;
    model.batchCount = 3;
    runBatch();

    QVERIFY(!model.isAuthenticated());
    QCOMPARE(
        model.creativeMessage(), u"已提交 1/3；Quorvel账号登录已失效，其余 2 首未写词；重新登录后可再次启动流水线"_s);
    QCOMPARE(titlesAsked(), (QStringList {u"一"_s, u"二"_s}));
    QCOMPARE(recordTitles(), QStringList {u"一"_s});
    QCOMPARE(model.usedTopicRequests.values(), QStringList {TopicDedupPolicy::key(u"一"_s)});
    QVERIFY(!model.logText().contains(u"失败"_s));

    // The press the line invites starts the two it names.
    QCOMPARE(model.batchCount(), 2);
    m_world->logIn();
    runBatch();
    QCOMPARE(model.creativeMessage(), endText(2));
    QCOMPARE(recordTitles(), (QStringList {u"一"_s, u"二"_s, u"三"_s}));
    QCOMPARE(m_world->service->lyricCharges(), 3);
    QCOMPARE(m_world->service->charges(), 3);
}

// The login refused at a song's submission, after its lyrics were paid: the batch stops at that song, does not count
// it, writes nothing more, and the next login submits it under its own request id, charged once.
void CreativeBatchTest::refusedSubmissionWaitsForTheNextLogin()
{
    AppModel& model = start();
    const QString token = model.apiKey();
    QObject revoking;
    connect(&m_world->service->http(), &FakeHttpServer::requestReceived, &revoking, [&](const FakeRequest& request) {
        if (request.path == u"/v1/generations"_s && request.json().value(u"title"_s).toString() == u"二"_s)
            m_world->service->revokeToken(token); // before the answer: this very submission is refused
    });
    model.creativeTopic = u"一\n二\n三"_s;
    model.batchCount = 3;
    runBatch();

    QVERIFY(!model.isAuthenticated());
    QCOMPARE(model.creativeMessage(),
        u"已提交 1/3；Quorvel账号登录已失效，《二》已写词，重新登录后自动提交；其余 1 首未写词，重新登录后可再次启动流水线"_s);
    QCOMPARE(titlesAsked(), (QStringList {u"一"_s, u"二"_s}));
    QCOMPARE(recordTitles(), (QStringList {u"一"_s, u"二"_s}));
    const GenerationRecord waiting = model.recordValues().first();
    QCOMPARE(waiting.status, u"等待提交"_s);
    QVERIFY(!waiting.apiJobId && !waiting.error && !waiting.processingStartedAt);
    QCOMPARE(model.usedTopicRequests.value(waiting.id), TopicDedupPolicy::key(u"二"_s));
    QVERIFY(!model.logText().contains(u"失败"_s));
    QCOMPARE(m_world->service->charges(), 1);
    QCOMPARE(model.batchCount(), 1); // the one song the line names as unwritten

    m_world->logIn();
    model.startRecordPolling(); // as a login through the form does
    QTRY_VERIFY_WITH_TIMEOUT(model.findRecord(waiting.id)->apiJobId, 20'000);
    QCOMPARE(model.findRecord(waiting.id)->apiJobId, std::optional(m_world->service->taskOf(waiting.id)));
    QStringList sentIds; // the refused submission and the one after the new login
    for (const FakeRequest& request : m_world->requestsTo(u"/v1/generations"_s)) {
        if (request.json().value(u"title"_s).toString() == u"二"_s)
            sentIds.append(request.json().value(u"request_id"_s).toString());
    }
    QCOMPARE(sentIds, (QStringList {waiting.id, waiting.id}));
    QCOMPARE(m_world->service->charges(), 2);
    QCOMPARE(m_world->service->lyricCharges(), 2);
}

// A topic another flow used while the batch waited is not written again.
void CreativeBatchTest::topicUsedMeanwhileIsSkipped()
{
    AppModel& model = start();
    connect(&m_world->service->http(), &FakeHttpServer::requestReceived, this, [&](const FakeRequest& request) {
        if (request.path == lyricsPath && !model.usedTopicRequests.contains(u"daily-1"_s))
            model.usedTopicRequests.insert(u"daily-1"_s, TopicDedupPolicy::key(u"二"_s));
    });
    model.creativeTopic = u"一\n二\n三"_s;
    model.batchCount = 3;
    runBatch();
    QCOMPARE(titlesAsked(), (QStringList {u"一"_s, u"三"_s}));
    QVERIFY(m_messages.contains(u"已提交 1/3；第 2 项失败：题材已使用，已跳过，继续处理剩余任务"_s));
    QCOMPARE(model.creativeMessage(), endText(2));
    QCOMPARE(model.usedTopicRequests.size(), 3);
}

// With a pause far longer than the test, a one-song batch still ends, and a two-song batch waits after
// its first song.
void CreativeBatchTest::pauseOnlyBetweenPositions()
{
    m_world->env->env.timing.creativeBatchPause = 1h;
    AppModel& model = start();
    model.creativeTopic = u"一\n二"_s;
    model.batchCount = 1;
    runBatch();
    QCOMPARE(model.creativeMessage(), endText(1));

    model.creativeTopic = u"三\n四"_s;
    model.batchCount = 2;
    model.submitCreativeBatch();
    QTRY_COMPARE(model.recordValues().size(), 2);
    QTRY_VERIFY(model.recordValues().first().apiJobId);
    QVERIFY(!QTest::qWaitFor([this] { return titlesAsked().size() > 2; }, 300));
    QVERIFY(model.creativeBusy());
    QCOMPARE(model.creativeMessage(), u"正在写词并提交 1/2"_s);
}

void CreativeBatchTest::lostLyricAnswerIsAskedAgain_data()
{
    QTest::addColumn<QList<FakeResponse>>("lost"); // the answers that replace the written lyrics, in turn
    QTest::addColumn<QString>("shown"); // how the line's note begins while the position waits

    const auto gateway = &FakeQuorvelService::gatewayAnswer;
    const QString lostText = u"写词的回答未收到（"_s;
    QTest::newRow("504") << QList<FakeResponse> {gateway(504)} << lostText;
    QTest::newRow("502, then 429") << QList<FakeResponse> {gateway(502), gateway(429)} << lostText;
    FakeResponse late = FakeResponse::json(QJsonObject {{u"title"_s, u"迟到"_s}});
    late.delay = 3600s;
    QTest::newRow("no answer in time") << QList<FakeResponse> {late} << lostText;
    const FakeResponse serviceError = FakeResponse::json(QJsonObject {{u"detail"_s, u"Internal Server Error"_s}}, 500);
    QTest::newRow("two service errors") << QList<FakeResponse> {serviceError, serviceError}
                                        << u"平台写词出错（Internal Server Error），第 1 次；"_s;
}

// The service wrote and charged the second position's lyrics and its answer was lost or was an error of the service's
// own: the batch asks again under the position's request id, which is on disk before each ask, and uses the lyrics it
// paid for.
void CreativeBatchTest::lostLyricAnswerIsAskedAgain()
{
    QFETCH(QList<FakeResponse>, lost);
    QFETCH(QString, shown);

    m_world->env->env.timing.writingRequest = 2s;
    AppModel& model = start();
    m_world->service->lyricAnswersAfterChargeOf.insert(u"二"_s, lost);
    QStringList keptAtAsk; // the item ids kept on disk as each lyric request of "二" arrived
    connect(&m_world->service->http(), &FakeHttpServer::requestReceived, this, [&](const FakeRequest& request) {
        if (request.path != lyricsPath || request.json().value(u"original_title"_s).toString() != u"二"_s)
            return;
        for (const QJsonValue& kept : keptOnDisk())
            keptAtAsk.append(kept.toObject().value(u"itemID"_s).toString() + u"-lyrics"_s);
    });
    model.creativeTopic = u"一\n二\n三"_s;
    model.batchCount = 3;
    runBatch();

    QCOMPARE(model.creativeMessage(), endText(3));
    QCOMPARE(recordTitles(), (QStringList {u"一"_s, u"二"_s, u"三"_s}));
    QCOMPARE(m_world->service->lyricCharges(), 3);
    const QString id = lyricIDs().value(u"二"_s);
    QCOMPARE(m_world->service->lyricRequestsOf(id), 1 + lost.size());
    QCOMPARE(keptAtAsk, QStringList(1 + lost.size(), id));
    QCOMPARE(m_world->service->charges(), 3);
    const QString waiting = u"正在写词并提交 2/3；"_s + shown;
    QVERIFY(
        std::any_of(m_messages.cbegin(), m_messages.cend(), [&](const QString& m) { return m.startsWith(waiting); }));
    QVERIFY(!model.logText().contains(u"失败"_s));
    QTRY_VERIFY(keptOnDisk().isEmpty()); // the settings are written after the change
}

// A refusal of the lyric request itself leaves the service without lyrics: the topic is free again, and a later
// batch writes it.
void CreativeBatchTest::refusedLyricsFreeTheTopic()
{
    AppModel& model = start();
    m_world->service->lyricAnswersInstead.insert(
        u"二"_s, FakeResponse::json(QJsonObject {{u"detail"_s, u"内容不合规"_s}}, 400));
    model.creativeTopic = u"一\n二"_s;
    model.batchCount = 2;
    runBatch();
    QCOMPARE(recordTitles(), QStringList {u"一"_s});
    QVERIFY(!model.usedTopicRequests.values().contains(TopicDedupPolicy::key(u"二"_s)));
    QTRY_VERIFY(keptOnDisk().isEmpty()); // the settings are written after the change

    m_world->service->lyricAnswersInstead.clear();
    model.creativeTopic = u"二"_s;
    model.batchCount = 1;
    runBatch();
    QCOMPARE(model.creativeMessage(), endText(1));
    QCOMPARE(recordTitles(), (QStringList {u"一"_s, u"二"_s}));
}

// The program ends while a position's lyric request is out: the next start, once logged in, asks under the same
// id, gets the lyrics the service charged for, and submits the song; nothing is paid twice, and the batch's third
// position, never started, is counted in the end line. A login that ends at that ask keeps the position for the next.
void CreativeBatchTest::keptPositionIsWrittenAfterRestart()
{
    AppModel& first = start();
    FakeResponse never = FakeResponse::json(QJsonObject {{u"title"_s, u"迟到"_s}});
    never.delay = 3600s;
    m_world->service->lyricAnswersAfterChargeOf.insert(u"二"_s, {never});
    first.creativeTopic = u"一\n二\n三"_s;
    first.batchCount = 3;
    first.submitCreativeBatch();
    QTRY_COMPARE_WITH_TIMEOUT(m_world->service->lyricCharges(), 2, 20'000);
    const QString id = lyricIDs().value(u"二"_s);
    QCOMPARE(keptOnDisk().size(), 1);
    QCOMPARE(keptOnDisk().first().toObject().value(u"itemID"_s).toString() + u"-lyrics"_s, id);

    AppModel& model = restart(); // the program ends with the answer still out
    // The first login after the start ends at the very ask (refused before the answer): the service may still hold
    // the lyrics, so the position stays kept.
    const QString ended = m_world->logIn();
    QObject revoking;
    connect(&m_world->service->http(), &FakeHttpServer::requestReceived, &revoking, [&](const FakeRequest& request) {
        if (request.path == lyricsPath)
            m_world->service->revokeToken(ended);
    });
    model.verifyLogin(); // as a restored login does
    QTRY_VERIFY_WITH_TIMEOUT(!model.isAuthenticated() && !model.creativeBusy(), 20'000);
    QCOMPARE(keptOnDisk().size(), 1);
    QCOMPARE(m_world->service->lyricRequestsOf(id), 1);
    disconnect(&m_world->service->http(), nullptr, &revoking, nullptr);

    m_world->logIn();
    model.verifyLogin();
    QTRY_COMPARE_WITH_TIMEOUT(model.creativeMessage(), resumedText, 20'000);
    QVERIFY(!model.creativeBusy());
    QCOMPARE(model.batchCount(), 1); // the press the line invites starts that one, not the 10 of a fresh start

    QCOMPARE(recordTitles(), (QStringList {u"一"_s, u"二"_s}));
    QCOMPARE(m_world->service->lyricCharges(), 2);
    QCOMPARE(m_world->service->lyricRequestsOf(id), 2);
    QCOMPARE(m_world->service->charges(), 2);
    QCOMPARE(
        model.usedTopicRequests.value(id.chopped(QStringLiteral("-lyrics").size())), TopicDedupPolicy::key(u"二"_s));
    QTRY_VERIFY(keptOnDisk().isEmpty()); // the settings are written after the change

    // Another login of the program finds nothing left to ask for.
    model.resumeCreativeBatchPositions();
    QVERIFY(!model.creativeBusy());
}

// The login ends while a position's lyrics, whose first answer was lost, are asked for again: the service may hold
// them, so the position stays kept with its topic, and the next login asks for them under the same id.
void CreativeBatchTest::refusedLoginAfterALostAnswerKeepsThePosition()
{
    AppModel& model = start();
    m_world->service->lyricAnswersAfterChargeOf.insert(u"二"_s, {FakeQuorvelService::gatewayAnswer()});
    const QString token = model.apiKey();
    int asked = 0;
    connect(&m_world->service->http(), &FakeHttpServer::requestReceived, this, [&](const FakeRequest& request) {
        if (request.path == lyricsPath && request.json().value(u"original_title"_s).toString() == u"二"_s
            && ++asked == 2)
            m_world->service->revokeToken(token); // before the answer: the second ask is refused
    });
    model.creativeTopic = u"一\n二\n三"_s;
    model.batchCount = 3;
    runBatch();

    QVERIFY(!model.isAuthenticated());
    QCOMPARE(model.creativeMessage(),
        u"已提交 1/3；Quorvel账号登录已失效，第 2 项写词的回答未收到，重新登录后按同一请求号再次询问；其余 1 首未写词，"
        u"重新登录后可再次启动流水线"_s);
    const QString id = lyricIDs().value(u"二"_s);
    QCOMPARE(keptOnDisk().size(), 1);
    QCOMPARE(
        model.usedTopicRequests.value(id.chopped(QStringLiteral("-lyrics").size())), TopicDedupPolicy::key(u"二"_s));

    m_world->logIn();
    model.verifyLogin(); // as a login through the form does
    QTRY_COMPARE_WITH_TIMEOUT(model.creativeMessage(), resumedText, 20'000);
    QCOMPARE(model.batchCount(), 1); // not the batch's 3
    QCOMPARE(recordTitles(), (QStringList {u"一"_s, u"二"_s}));
    QCOMPARE(m_world->service->lyricCharges(), 2);
    QCOMPARE(asked, 3);
    QCOMPARE(m_world->service->lyricRequestsOf(id), 2); // the refused ask never reached the writing
    QTRY_VERIFY(keptOnDisk().isEmpty()); // the settings are written after the change
}

void CreativeBatchTest::invitedPressWritesTheUnstartedPositions_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("source");
    QTest::addColumn<QStringList>("titles"); // the batch's three topics, as "original_title" sends them

    QTest::newRow("typed titles") << u"original"_s << u"manual"_s << QStringList {u"晚风"_s, u"海岸"_s, u"山谷"_s};
    QTest::newRow("picked themes") << u"original"_s << u"quotes"_s << QStringList {u"晨光"_s, u"夜路"_s, u"山歌"_s};
    QTest::newRow("chart titles") << u"original"_s << u"rank"_s << QStringList {u"歌1"_s, u"歌2"_s, u"歌3"_s};
    QTest::newRow("imitation") << u"copywrite"_s << u"quotes"_s << QStringList {u"歌1"_s, u"歌2"_s, u"歌3"_s};
}

// A batch of three is ended while its second position's lyrics are out. After the restart the resume line names the
// third, never started, and one press as it invites writes exactly that one, in the batch's mode, whatever the page
// held after the start: not a theme of the library, and nothing twice.
void CreativeBatchTest::invitedPressWritesTheUnstartedPositions()
{
    QFETCH(QString, mode);
    QFETCH(QString, source);
    QFETCH(QStringList, titles);

    m_world->service->themes = {
        {u"f1"_s, u"炊烟说晚安"_s, u"温暖"_s, u"种子"_s, u"情感"_s, std::nullopt},
        {u"f2"_s, u"雪原"_s, u"辽阔"_s, u"种子"_s, u"情感"_s, std::nullopt},
    };
    m_kugou->rankTree = QJsonArray {chart(8, u"酷狗TOP500"_s)};
    m_kugou->charts.insert(8, FakeKugou::rankSongs(1, 5));
    for (int i = 1; i <= 5; ++i)
        m_kugou->lyricContent.insert(
            FakeKugou::hashOf(i), FakeKugou::encodedLyric(u"[00:01.00]第%1首\n[00:02.00]再一句"_s.arg(i)));
    const bool kugou = mode != u"original"_s || source == u"rank"_s;
    AppModel& first = start(kugou);
    FakeResponse never = FakeResponse::json(QJsonObject {{u"title"_s, u"迟到"_s}});
    never.delay = 3600s;
    m_world->service->lyricAnswersAfterChargeOf.insert(titles.at(1), {never});
    first.creativeMode = mode;
    first.originalSource = source;
    if (source == u"manual"_s)
        first.creativeTopic = titles.join(u'\n');
    if (source == u"quotes"_s && mode == u"original"_s) {
        first.selectedInspirationItems = QList<Inspiration> {{u"s1"_s, titles.at(0), u"希望"_s, u"种子"_s},
            {u"s2"_s, titles.at(1), u"孤独"_s, u"种子"_s}, {u"s3"_s, titles.at(2), u"民俗"_s, u"种子"_s}};
    }
    first.batchCount = 3;
    first.submitCreativeBatch();
    QTRY_COMPARE_WITH_TIMEOUT(m_world->service->lyricCharges(), 2, 20'000);

    AppModel& model = restart(kugou);
    m_world->logIn();
    model.verifyLogin(); // as a restored login does
    QTRY_COMPARE_WITH_TIMEOUT(model.creativeMessage(), resumedText, 20'000);
    const qsizetype asked = lyricRequests().size();
    runBatch();

    QCOMPARE(model.creativeMessage(), endText(1));
    const QList<QJsonObject> pressed = lyricRequests().mid(asked);
    QCOMPARE(pressed.size(), 1);
    QCOMPARE(pressed.first().value(u"original_title"_s).toString(), titles.at(2));
    QCOMPARE(pressed.first().value(u"mode"_s).toString(), mode);
    if (mode == u"original"_s) {
        QCOMPARE(pressed.first().value(u"topic"_s).toString(), promptFor(titles.at(2)));
    } else {
        QCOMPARE(pressed.first().value(u"original_artist"_s).toString(), u"歌手3"_s);
        QCOMPARE(pressed.first().value(u"original_lyrics"_s).toString(), u"第3首\n再一句"_s);
    }
    // Every position's lyrics once, each used for one song.
    const QStringList charged = m_world->service->chargedLyricRequests();
    QCOMPARE(charged.size(), 3);
    QCOMPARE(QSet<QString>(charged.cbegin(), charged.cend()).size(), 3);
    QCOMPARE(charged.last(), pressed.first().value(u"request_id"_s).toString());
    QCOMPARE(m_world->service->lyricRequestsOf(charged.last()), 1);
    QCOMPARE(m_world->service->charges(), 3);
    QCOMPARE(model.recordValues().size(), 3);
}

void CreativeBatchTest::unstartedPositionsNotKeptAreNotInvited_data()
{
    QTest::addColumn<QJsonArray>("afters"); // per kept position: its "after", else (a number) its "unstarted"
    QTest::addColumn<int>("unstarted");

    const auto typed = [](const QStringList& titles, const QString& mode) {
        QJsonArray topics;
        for (const QString& title : titles)
            topics.append(ReferenceSong {u"M-"_s + title, title, QString()}.toJson());
        return QJsonObject {{u"mode"_s, mode}, {u"source"_s, u"manual"_s}, {u"topics"_s, topics}};
    };
    QTest::newRow("kept by an older version: a count alone") << QJsonArray {2} << 2;
    QTest::newRow("two batches of other modes")
        << QJsonArray {typed({u"山谷"_s}, u"original"_s), typed({u"田野"_s}, u"parody"_s)} << 2;
    const QJsonObject unreadable {{u"mode"_s, u"original"_s}, {u"source"_s, u"manual"_s},
        {u"topics"_s, QJsonArray {QJsonObject {{u"title"_s, u"山谷"_s}}}}}; // no "mid", no "artist"
    QTest::newRow("a topic that cannot be read") << QJsonArray {unreadable} << 1;
}

// Unstarted positions whose topics cannot be set up again as they were: the line says so and sets nothing up, so that
// no press it invites writes something else.
void CreativeBatchTest::unstartedPositionsNotKeptAreNotInvited()
{
    QFETCH(QJsonArray, afters);
    QFETCH(int, unstarted);

    AppModel& model = start();
    model.creativeMode = u"original"_s;
    model.originalSource = u"quotes"_s;
    model.creativeTopic = QString();
    QJsonArray kept;
    for (const QJsonValue& after : std::as_const(afters)) {
        const QString title = u"已付%1"_s.arg(kept.size() + 1);
        QJsonObject position {{u"itemID"_s, QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()},
            {u"email"_s, model.loginEmail()},
            {u"arguments"_s,
                QJsonObject {{u"topic"_s, promptFor(title)}, {u"lyrics"_s, QString()}, {u"desiredTitle"_s, title},
                    {u"mode"_s, u"original"_s}}}};
        position.insert(after.isObject() ? u"after"_s : u"unstarted"_s, after);
        kept.append(position);
    }
    m_world->env->defaults().setData(
        u"pendingCreativeBatchPositions"_s, QJsonDocument(kept).toJson(QJsonDocument::Compact));
    model.verifyLogin(); // as a restored login does
    const QString count = QString::number(kept.size());
    QTRY_COMPARE_WITH_TIMEOUT(model.creativeMessage(),
        u"已补回 %1/%1 首上次流水线未完成的写词，生成状态请查看任务记录；上次流水线另有 %2 首未开始写词（未扣费），"
        u"其模式与题材未保留，请重新设置后再启动流水线"_s.arg(count)
            .arg(unstarted),
        20'000);
    QCOMPARE(m_world->service->lyricCharges(), kept.size());
    QCOMPARE(model.batchCount(), 10); // the count of a fresh start, not one the line would seem to invite
    QCOMPARE(model.creativeMode(), u"original"_s);
    QCOMPARE(model.originalSource(), u"quotes"_s);
    QCOMPARE(model.creativeTopic(), QString());
    QVERIFY(model.selectedReferences->isEmpty());
}

QTEST_GUILESS_MAIN(CreativeBatchTest)
#include "creative_batch_test.moc"
