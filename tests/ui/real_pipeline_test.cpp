// The real program on a virtual display against the fake service, fake Kugou and a fake media host:
// log in, QR-log in to Kugou, pick a chart, start a pipeline of two original songs from chart titles and
// find both songs saved on disk; a pipeline of typed titles whose login the service refuses at a song's
// submission, which stops there and submits that song after the new login; and a pipeline whose paid lyrics are
// asked for again after a lost answer and after a kill. Widgets are found and pressed through the accessibility
// bus, the way a screen reader reaches them; typing goes through xdotool. Runs on a display of its own and a
// private session bus.

#include "accessibility_bus.h"
#include "fake_kugou.h"
#include "fake_media.h"
#include "fake_quorvel_service.h"
#include "platform/user_defaults.h"
#include "screenshot.h"
#include "xdotool_driver.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

const QString email = u"singer@example.test"_s;
const QString password = u"secret-pass"_s;

QJsonObject chart(qint64 id, const QString& name)
{
    return QJsonObject {{u"rankid"_s, id}, {u"rankname"_s, name}};
}

//! Awaits and presses each control, named with its role (empty: any), in turn; false at the first that does not come
//! or does not take the press.
bool pressInTurn(AccessibilityBus& bus, const QList<std::pair<QString, QString>>& controls)
{
    for (const auto& [name, role] : controls) {
        const std::optional<AccessibleRef> control = bus.await(name, role);
        if (!control || !bus.press(*control))
            return false;
    }
    return true;
}

//! Opens the creative batch with typed titles, enters them one a line, sets their count and starts it; false where
//! a step does not take.
bool startTypedPipeline(AccessibilityBus& bus, const QString& main, const QStringList& titles)
{
    if (!bus.await(u"批量流水线"_s, u"check box"_s, 120000)
        || !pressInTurn(
            bus, {{u"批量流水线"_s, u"check box"_s}, {u"原创"_s, u"push button"_s}, {u"手动歌名题材"_s, {}}}))
        return false;
    const std::optional<AccessibleRef> topics = bus.await(u"歌名或题材"_s);
    // Chinese typed through xdotool loses characters on a loaded display (each one borrows a key code for a moment):
    // the lines go in as an assistive tool enters them.
    const QString lines = titles.join(u'\n');
    if (!topics || !bus.setText(*topics, lines)
        || !QTest::qWaitFor([&] { return bus.text(*topics) == lines; }, 30000)) {
        qWarning("the topics field holds: %s", topics ? qPrintable(bus.text(*topics)) : "(none)");
        return false;
    }
    const std::optional<AccessibleRef> count = bus.await(u"首数"_s);
    if (!count || !typeIntoField(bus, *count, main, QString::number(titles.size())))
        return false;
    const std::optional<AccessibleRef> start = bus.await(u"启动流水线"_s);
    return start && bus.press(*start);
}

} // namespace

class RealPipelineTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void chartTitlesBecomeSavedSongs();
    void refusedSubmissionWaitsForTheNewLogin();
    void paidLyricsAreUsedAfterLossAndKill();
};

void RealPipelineTest::chartTitlesBecomeSavedSongs()
{
    QVERIFY2(!qEnvironmentVariableIsEmpty("DISPLAY"), "run under tests/support/with-display");
    FakeQuorvelService service;
    QVERIFY(service.listen());
    service.addAccount(email, password);
    service.balance = 500;
    FakeMediaHost media;
    QVERIFY(media.listen());
    service.newTaskState = FakeQuorvelService::completedOn(media);

    FakeKugou kugou;
    QVERIFY(kugou.listen());
    kugou.rankTree = QJsonArray {chart(5, u"飙升榜"_s), chart(7, u"新歌榜"_s)};
    kugou.charts.insert(5, FakeKugou::rankSongs(1, 3));
    kugou.charts.insert(7,
        {FakeKugou::rankSong(FakeKugou::hashOf(71), u"晚风"_s, {u"甲"_s}),
            FakeKugou::rankSong(FakeKugou::hashOf(72), u"海岸"_s, {u"乙"_s}),
            FakeKugou::rankSong(FakeKugou::hashOf(73), u"山谷"_s, {u"丙"_s})});
    kugou.qrAnswers
        = {QJsonObject {{u"status"_s, 1}}, FakeKugou::confirmedAnswer(kugou.issueLogin(u"9"_s), u"9"_s, u"小酷"_s)};

    const QString defaultsFile = testDefaultsPath();
    QVERIFY(!defaultsFile.isEmpty());
    // A folder of this run's own: runs of other checkouts on the same machine must not count as saved songs.
    QTemporaryDir outFolder;
    QVERIFY(outFolder.isValid());
    const QString out = outFolder.path();
    {
        const KugouHosts hosts = kugou.hosts();
        UserDefaults defaults(defaultsFile);
        defaults.setString(u"serviceBaseURL"_s, service.origin().toString());
        defaults.setString(u"outputFolder"_s, out);
        defaults.setString(u"kugouLoginHost"_s, hosts.login);
        defaults.setString(u"kugouGatewayHost"_s, hosts.gateway);
        defaults.setString(u"kugouSearchHost"_s, hosts.search);
        defaults.setString(u"kugouLyricsHost"_s, hosts.lyrics);
        defaults.setString(u"kugouMobileWebHost"_s, hosts.mobileWeb);
        defaults.setString(u"kugouLoginSalt"_s, hosts.loginSalt);
        defaults.setString(u"kugouGatewaySalt"_s, hosts.gatewaySalt);
    }

    StudioProgram studio(QStringLiteral(STUDIO_BINARY));
    QProcess& program = studio.process;
    QVERIFY(program.waitForStarted());

    AccessibilityBus bus;
    QVERIFY(bus.connect());
    QVERIFY(!logInThroughForm(bus, email, password).isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(service.http().requestsTo(u"/v1/auth/login"_s).size(), 1, 15000);

    // Kugou: the sidebar entry, then the QR login; the fake confirms on its second check.
    std::optional<AccessibleRef> entry = bus.await(u"酷狗榜单选歌"_s, u"check box"_s);
    QVERIFY(entry);
    QVERIFY(bus.press(*entry));
    std::optional<AccessibleRef> login = bus.await(u"扫码登录酷狗"_s);
    QVERIFY(login);
    QVERIFY(bus.press(*login));
    QVERIFY(bus.await(u"退出酷狗"_s));
    QTRY_VERIFY_WITH_TIMEOUT(!kugou.gateway().requestsTo(u"/ocean/v6/rank/list"_s).isEmpty(), 15000);

    // Pick the second chart: the picker shows the first; its list opens and one step down chooses "新歌榜".
    std::optional<AccessibleRef> picker = bus.await(u"飙升榜"_s, u"combo box"_s);
    QVERIFY(picker);
    QVERIFY(bus.act(*picker));
    QTest::qWait(500); // the list opens through the display server
    xdotool({u"key"_s, u"Down"_s});
    xdotool({u"key"_s, u"Return"_s});
    QVERIFY(bus.await(u"晚风"_s));

    // The pipeline: original songs named after the chart's titles, two of them.
    QVERIFY(pressInTurn(bus, {{u"前往批量流水线"_s, {}}, {u"原创"_s, u"push button"_s}, {u"榜单同名歌曲"_s, {}}}));
    std::optional<AccessibleRef> count = bus.await(u"首数"_s);
    QVERIFY(count);
    QVERIFY(bus.focus(*count));
    xdotool({u"key"_s, u"ctrl+a"_s});
    xdotool({u"type"_s, u"2"_s});
    std::optional<AccessibleRef> start = bus.await(u"启动流水线"_s);
    QVERIFY(start);
    QVERIFY(bus.press(*start));

    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            int saved = 0;
            for (const QString& title : {u"晚风"_s, u"海岸"_s, u"山谷"_s}) {
                saved += QFileInfo::exists(u"%1/%2/版本1/%2_1.mp3"_s.arg(out, title))
                    && QFileInfo::exists(u"%1/%2/版本2/%2_2.mp3"_s.arg(out, title));
            }
            return saved == 2;
        }(),
        600000);
    QCOMPARE(service.http().requestsTo(u"/v1/generations"_s).size(), 2);
    QVERIFY2(kugou.rejections().isEmpty(), qPrintable(kugou.rejections().join(u"; "_s)));

    // Playback of a finished song: the program lives on, and the button says "暂停" only while a player
    // plays; where none can (no audio output on this display, as under CI) the program says so.
    // The page's task rows are built anew whenever a record changes (their versions stay as they were left):
    // unfold the versions and press "播放" until a press lands on a row that stayed.
    QVERIFY(QTest::qWaitFor(
        [&] {
            std::optional<AccessibleRef> play = bus.find(u"播放"_s, u"push button"_s);
            if (!play) {
                const std::optional<AccessibleRef> versions = bus.find(u"音频版本与本地文件 · 2 个版本"_s);
                if (versions && bus.press(*versions))
                    play = bus.await(u"播放"_s, u"push button"_s, 5000);
            }
            return play && bus.press(*play);
        },
        90000));
    const QString answer = awaitPlaybackAnswer(bus, program);
    QVERIFY(!answer.isEmpty());
    QCOMPARE(program.state(), QProcess::Running);
    qInfo("playback: %s", qPrintable(answer));
    if (answer != u"暂停"_s) {
        // Nothing plays: the song's button still offers to play, and the program still answers.
        QVERIFY(bus.await(u"播放"_s, u"push button"_s));
        QVERIFY(!bus.find(u"暂停"_s, u"push button"_s));
    }
    QCOMPARE(program.state(), QProcess::Running);
}

void RealPipelineTest::refusedSubmissionWaitsForTheNewLogin()
{
    QVERIFY2(!qEnvironmentVariableIsEmpty("DISPLAY"), "run under tests/support/with-display");
    FakeQuorvelService service;
    QVERIFY(service.listen());
    service.addAccount(email, password);
    service.balance = 500;
    FakeMediaHost media;
    QVERIFY(media.listen());
    service.newTaskStateOf = [&media](int n) { return FakeQuorvelService::completedOn(media, n); };
    // The login expires at the second song's submission, after its lyrics were paid: that very request is refused
    // (the handler runs before the answer).
    bool revoked = false;
    QObject revoking;
    connect(&service.http(), &FakeHttpServer::requestReceived, &revoking, [&](const FakeRequest& request) {
        if (!revoked && request.method == "POST" && request.path == u"/v1/generations"_s
            && request.json().value(u"title"_s).toString() == u"海岸"_s) {
            revoked = true;
            service.revokeToken(QString::fromUtf8(request.header("authorization").mid(7)));
        }
    });

    QTemporaryDir outFolder;
    QVERIFY(outFolder.isValid());
    QVERIFY(storeServiceSettings(service.origin(), outFolder.path()));

    StudioProgram studio(QStringLiteral(STUDIO_BINARY));
    QVERIFY(studio.process.waitForStarted());
    AccessibilityBus bus;
    QVERIFY(bus.connect());
    const QString main = logInThroughForm(bus, email, password);
    QVERIFY(!main.isEmpty());

    QVERIFY(bus.await(u"批量流水线"_s, u"check box"_s, 120000));
    QVERIFY(
        pressInTurn(bus, {{u"批量流水线"_s, u"check box"_s}, {u"原创"_s, u"push button"_s}, {u"手动歌名题材"_s, {}}}));
    std::optional<AccessibleRef> topics = bus.await(u"歌名或题材"_s);
    QVERIFY(topics);
    QVERIFY(startTypedPipeline(bus, main, {u"晚风"_s, u"海岸"_s, u"山谷"_s}));

    // No click until the form is back.
    QVERIFY(bus.await(u"登录已失效，请重新登录"_s, {}, 600000));
    QVERIFY(bus.await(u"登录密码"_s, {}, 60000));
    QCOMPARE(service.charges(), 1);
    QCOMPARE(service.lyricCharges(), 2);

    logInAgain(main, password);
    QVERIFY(bus.await(u"批量流水线"_s, u"check box"_s, 120000));
    xdotool({u"windowfocus"_s, u"--sync"_s, main});
    QVERIFY(pressInTurn(bus, {{u"批量流水线"_s, u"check box"_s}}));
    QVERIFY(bus.await(u"已提交 1/3；Quorvel账号登录已失效，《海岸》已写词，重新登录后自动提交；其余 1 首未写词，"
                      u"重新登录后可再次启动流水线"_s,
        {}, 60000));
    // The polling loop of the new login submits the song under the request id of its refused submission.
    QTRY_COMPARE_WITH_TIMEOUT(service.charges(), 2, 600000);
    QStringList sent;
    for (const FakeRequest& request : service.http().requestsTo(u"/v1/generations"_s))
        sent.append(request.json().value(u"request_id"_s).toString());
    QCOMPARE(sent.size(), 3);
    QCOMPARE(sent.at(2), sent.at(1));
    QCOMPARE(service.chargedRequests(), (QStringList {sent.at(0), sent.at(1)}));
    QCOMPARE(service.lyricCharges(), 2);
    QVERIFY(QTest::qWaitFor([&] { return !bus.findMatching(QRegularExpression(u"^海岸$"_s)).isEmpty(); }, 60000));
    QTest::qWait(3000); // the row's status follows the next polling pass; the display draws it before the picture
    qInfo("after the new login: %s", qPrintable(saveScreenScreenshot(u"real-pipeline-login-after-login"_s)));
    QVERIFY(quitThroughMenu(studio.process));
}

// A pipeline of four typed titles: the second's lyric answer is lost at a gateway (504) after the service wrote and
// charged it, and the program is killed while the third's lyric request is out (charged, answer held). The batch asks
// for the second's lyrics again under its request id; the program started again (its saved login restored) asks
// for the third's and submits it, and says that the fourth never started, with the page set up for it again (原创,
// 手动歌名题材, its title, "安排数量" at 1): one press as the line invites writes exactly that song. Every started
// position's lyrics are charged once and used; the fourth's are asked for only by that press.
void RealPipelineTest::paidLyricsAreUsedAfterLossAndKill()
{
    QVERIFY2(!qEnvironmentVariableIsEmpty("DISPLAY"), "run under tests/support/with-display");
    FakeQuorvelService service;
    QVERIFY(service.listen());
    service.addAccount(email, password);
    service.balance = 500;
    FakeMediaHost media;
    QVERIFY(media.listen());
    service.newTaskStateOf = [&media](int n) { return FakeQuorvelService::completedOn(media, n); };
    service.lyricAnswersAfterChargeOf.insert(u"海岸"_s, {FakeQuorvelService::gatewayAnswer()});
    FakeResponse never = FakeResponse::json(QJsonObject {{u"detail"_s, u"迟到"_s}}, 504);
    never.delay = std::chrono::hours(1);
    service.lyricAnswersAfterChargeOf.insert(u"山谷"_s, {never});

    QTemporaryDir outFolder;
    QVERIFY(outFolder.isValid());
    QVERIFY(storeServiceSettings(service.origin(), outFolder.path()));

    AccessibilityBus bus;
    QVERIFY(bus.connect());
    {
        StudioProgram studio(QStringLiteral(STUDIO_BINARY));
        QVERIFY(studio.process.waitForStarted());
        const QString main = logInThroughForm(bus, email, password);
        QVERIFY(!main.isEmpty());
        QVERIFY(startTypedPipeline(bus, main, {u"晚风"_s, u"海岸"_s, u"山谷"_s, u"田野"_s}));
        // A limit that only ends a hang: the third position's lyrics are charged, their answer held.
        QTRY_COMPARE_WITH_TIMEOUT(service.lyricCharges(), 3, 600000);
        QTest::qWait(500);
        qInfo("before the kill: %s", qPrintable(saveScreenScreenshot(u"real-pipeline-lost-lyrics-before-kill"_s)));
        studio.process.kill();
        QVERIFY(studio.process.waitForFinished(30000));
    }
    QCOMPARE(service.charges(), 2);

    StudioProgram again(QStringLiteral(STUDIO_BINARY)); // the saved login is restored; no form this time
    QVERIFY(again.process.waitForStarted());
    const QString main = windowNamed(u"Quorvel音乐 · 创作工作室"_s, 600000);
    QVERIFY(!main.isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(service.charges(), 3, 600000);
    QVERIFY(bus.await(u"批量流水线"_s, u"check box"_s, 120000));
    xdotool({u"windowfocus"_s, u"--sync"_s, main});
    QVERIFY(pressInTurn(bus, {{u"批量流水线"_s, u"check box"_s}}));
    const bool resumed
        = bus.await(u"已补回 1/1 首上次流水线未完成的写词，生成状态请查看任务记录；上次流水线另有 1 首未开始写词"
                    u"（未扣费），可再次启动流水线"_s,
                 {}, 120000)
              .has_value();
    QTest::qWait(500); // the display server draws the last change before the picture
    qInfo("after the restart: %s", qPrintable(saveScreenScreenshot(u"real-pipeline-lost-lyrics-after-restart"_s)));
    QVERIFY(resumed);

    QCOMPARE(service.lyricCharges(), 3);
    QCOMPARE(service.chargedLyricRequests().size(), 3);
    for (const QString& id : service.chargedLyricRequests())
        QVERIFY(service.lyricRequestsOf(id) <= 2);
    QStringList titles;
    for (const FakeRequest& request : service.http().requestsTo(u"/v1/generations"_s)) {
        QVERIFY(!request.json().value(u"prompt"_s).toString().isEmpty());
        titles.append(request.json().value(u"title"_s).toString());
    }
    titles.removeDuplicates();
    QCOMPARE(titles, (QStringList {u"晚风"_s, u"海岸"_s, u"山谷"_s}));
    QCOMPARE(service.chargedRequests().size(), 3);

    // The line invites a press for the one song that never started, and the page shows it as the batch had it: its
    // title typed, "安排数量" at 1. Nothing is set by hand before the press.
    const std::optional<AccessibleRef> count = bus.await(u"首数"_s);
    QVERIFY(count);
    QTRY_COMPARE_WITH_TIMEOUT(bus.text(*count), u"1"_s, 30000);
    const std::optional<AccessibleRef> topics = bus.await(u"歌名或题材"_s);
    QVERIFY(topics);
    QCOMPARE(bus.text(*topics), u"田野"_s);
    QVERIFY(pressInTurn(bus, {{u"启动流水线"_s, {}}}));
    const bool started = bus.await(u"已提交 1 首，生成状态请查看任务记录"_s, {}, 300000).has_value();
    QTest::qWait(500);
    qInfo("after the invited press: %s", qPrintable(saveScreenScreenshot(u"real-pipeline-lost-lyrics-pressed"_s)));
    QVERIFY(started);
    QStringList asked;
    for (const FakeRequest& request : service.http().requestsTo(u"/v1/workflow/lyrics"_s)) {
        QCOMPARE(request.json().value(u"mode"_s).toString(), u"original"_s);
        asked.append(request.json().value(u"original_title"_s).toString());
    }
    asked.removeDuplicates();
    QCOMPARE(asked, (QStringList {u"晚风"_s, u"海岸"_s, u"山谷"_s, u"田野"_s}));
    QCOMPARE(service.lyricCharges(), 4);
    QCOMPARE(service.chargedLyricRequests().size(), 4);
    QCOMPARE(service.lyricRequestsOf(service.chargedLyricRequests().last()), 1);
    QCOMPARE(service.chargedRequests().size(), 4);
    QVERIFY(quitThroughMenu(again.process));
}

QTEST_MAIN(RealPipelineTest) // a GUI application: it grabs the virtual display
#include "real_pipeline_test.moc"
