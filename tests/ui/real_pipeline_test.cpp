// The real program on a virtual display against the fake service, fake Kugou and a fake media host:
// log in, QR-log in to Kugou, pick a chart, start a pipeline of two original songs from chart titles and
// find both songs saved on disk. Widgets are found and pressed through the accessibility bus, the way a
// screen reader reaches them; typing goes through xdotool. Runs on a display of its own and a private session bus.

#include "accessibility_bus.h"
#include "fake_kugou.h"
#include "fake_media.h"
#include "fake_quorvel_service.h"
#include "platform/user_defaults.h"
#include "xdotool_driver.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QProcess>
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

} // namespace

class RealPipelineTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void chartTitlesBecomeSavedSongs();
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
    std::optional<AccessibleRef> toPipeline = bus.await(u"前往批量流水线"_s);
    QVERIFY(toPipeline);
    QVERIFY(bus.press(*toPipeline));
    std::optional<AccessibleRef> original = bus.await(u"原创"_s, u"push button"_s);
    QVERIFY(original);
    QVERIFY(bus.press(*original));
    std::optional<AccessibleRef> chartTitles = bus.await(u"榜单同名歌曲"_s);
    QVERIFY(chartTitles);
    QVERIFY(bus.press(*chartTitles));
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

QTEST_GUILESS_MAIN(RealPipelineTest)
#include "real_pipeline_test.moc"
