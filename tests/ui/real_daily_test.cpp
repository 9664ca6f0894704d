// The real program on a virtual display against the fake service and a fake media host, with a release
// account that has one musician: on "音乐人任务" add a plan of two songs and start it from the sheet; the batch's end
// line counts the song whose submission answer was lost as waiting, until its task id comes; the row follows the batch
// to "保存 2/2" and shows the release manager's sentence; "跳过本批" then "安排新一批" starts a second batch. The program
// finds no usable browser, so nothing leaves the loopback host.
#include "accessibility_bus.h"
#include "fake_media.h"
#include "fake_quorvel_service.h"
#include "real_daily_support.h"
#include "platform/user_defaults.h"
#include "records/daily_plan.h"
#include "records/daily_run.h"
#include "release/fanqie_records.h"
#include "screenshot.h"
#include "test_processes.h"
#include "xdotool_driver.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

class RealDailyTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void planRunsSkipsAndArrangesANewBatch();
    void doubleClickOnNewBatchLeavesItRunning();
};

namespace {

using namespace RealDaily;


//! A "chromium" that fails at once, first on the program's PATH: the release side reports the failure
//! instead of opening the real site.
bool writeFailingBrowser(const QString& folder)
{
    for (const QString& name : {u"chromium"_s, u"google-chrome"_s, u"google-chrome-stable"_s}) {
        QFile script(folder + u"/"_s + name);
        if (!script.open(QIODevice::WriteOnly) || script.write("#!/bin/sh\nexit 1\n") <= 0)
            return false;
        script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    return true;
}

void start(QProcess& program, const QString& binFolder)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(u"QT_QPA_PLATFORM"_s);
    env.insert(u"QT_LINUX_ACCESSIBILITY_ALWAYS_ON"_s, u"1"_s);
    env.insert(u"PATH"_s, binFolder + u":"_s + env.value(u"PATH"_s));
    program.setProcessEnvironment(env);
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    TestProcesses::endWithTest(program);
    program.start(QStringLiteral(STUDIO_BINARY), {});
}

bool pressWhenShown(AccessibilityBus& bus, const QString& name, int timeoutMs = 30000)
{
    return QTest::qWaitFor(
        [&] {
            const std::optional<AccessibleRef> button = bus.find(name, u"push button"_s);
            return button && bus.press(*button);
        },
        timeoutMs);
}

//! Brings up "音乐人任务" until a line matching `shown` is on it; the release page may have been brought up.
bool showOnDailyPage(AccessibilityBus& bus, const QString& mainWindow, const QRegularExpression& shown, int timeoutMs)
{
    return QTest::qWaitFor(
        [&] {
            if (!bus.findMatching(shown).isEmpty())
                return true;
            xdotool({u"windowfocus"_s, u"--sync"_s, mainWindow});
            if (const std::optional<AccessibleRef> entry = bus.find(u"音乐人任务"_s, u"check box"_s))
                bus.press(*entry);
            return QTest::qWaitFor([&] { return !bus.findMatching(shown).isEmpty(); }, 3000);
        },
        timeoutMs);
}

//! The service, the output folder and one release account whose musician is 夜行者, selected.
void storeAccount(UserDefaults& defaults, const QUrl& service, const QString& outFolder)
{
    defaults.setString(u"serviceBaseURL"_s, service.toString());
    defaults.setString(u"outputFolder"_s, outFolder);
    FanqieAccount account {.id = u"ACC"_s, .label = u"发行账号"_s};
    account.musicianID = u"1111111111"_s;
    account.musicians = QList<FanqieMusician> {{u"1111111111"_s, u"夜行者"_s}};
    defaults.setData(
        u"fanqieAccounts"_s, QJsonDocument(FanqieAccount::listToJson({account})).toJson(QJsonDocument::Compact));
    defaults.setString(u"fanqieSelectedAccountID"_s, u"ACC"_s);
}

//! Logs in through the form and opens "音乐人任务": the main window's id, or empty when a step failed.
QString openDailyPage(AccessibilityBus& bus)
{
    const QString main = logInThroughForm(bus, email, password);
    if (main.isEmpty())
        return {};
    const std::optional<AccessibleRef> daily = bus.await(u"音乐人任务"_s, u"check box"_s, 60000);
    if (!daily)
        return {};
    xdotool({u"windowfocus"_s, u"--sync"_s, main});
    return bus.press(*daily) ? main : QString();
}

} // namespace

void RealDailyTest::planRunsSkipsAndArrangesANewBatch()
{
    QVERIFY2(!qEnvironmentVariableIsEmpty("DISPLAY"), "run under tests/support/with-display");
    FakeQuorvelService service;
    QVERIFY(service.listen());
    serveSinger(service);
    FakeMediaHost media;
    QVERIFY(media.listen());
    service.newTaskState = FakeQuorvelService::completedOn(media);
    // The service takes the second song's submission and its answer is lost: the batch ends saying that the song
    // waits for the service's answer. Asked again, it gets no answer either until the test has seen that line; then
    // the polling loop gets its task id under the same request id.
    QStringList submittedIDs;
    bool holdingBack = true;
    QObject losing;
    connect(&service.http(), &FakeHttpServer::requestReceived, &losing, [&](const FakeRequest& request) {
        if (request.method != "POST" || request.path != generationsPath)
            return;
        const QString id = request.json().value(u"request_id"_s).toString();
        if (!submittedIDs.contains(id)) {
            submittedIDs.append(id);
            if (submittedIDs.size() == 2)
                service.answersAfterCharge.append(FakeQuorvelService::gatewayAnswer());
        } else if (holdingBack && id == submittedIDs.value(1)) {
            service.respondInstead("POST", generationsPath, FakeQuorvelService::gatewayAnswer());
        }
    });

    QTemporaryDir outFolder;
    QTemporaryDir binFolder;
    QVERIFY(outFolder.isValid() && binFolder.isValid());
    QVERIFY(writeFailingBrowser(binFolder.path()));
    const QString defaultsFile = testDefaultsPath();
    QVERIFY(!defaultsFile.isEmpty());
    {
        UserDefaults defaults(defaultsFile);
        storeAccount(defaults, service.origin(), outFolder.path());
    }

    QProcess program;
    start(program, binFolder.path());
    QVERIFY(program.waitForStarted());
    auto stop = endedOnLeaving(program);
    AccessibilityBus bus;
    QVERIFY(bus.connect());
    const QString main = openDailyPage(bus);
    QVERIFY(!main.isEmpty());
    QVERIFY(bus.await(u"暂无任务。点击添加艺人任务安排歌曲。"_s));
    QVERIFY(pressWhenShown(bus, u"＋ 添加艺人任务"_s));

    // The sheet starts on the account's own musician; two songs, then save and start at once.
    QVERIFY(bus.await(u"夜行者 · 1111111111"_s, {}, 30000));
    std::optional<AccessibleRef> count = bus.await(u"本批歌曲数量"_s);
    QVERIFY(count);
    // Focused as a button is (a space goes in first), then the whole text is replaced.
    // A click gives the field the focus. The field's own place is reported at its title's, so the click goes
    // just right of the title, in the field's middle.
    const std::optional<AccessibleRef> title = bus.await(u"本批歌曲数量"_s, u"label"_s);
    QVERIFY(title);
    const std::optional<QRect> titleBox = bus.extents(*title);
    const std::optional<QRect> countBox = bus.extents(*count);
    QVERIFY(titleBox && countBox);
    const QString sheetWindow = windowNamed(u"艺人任务"_s);
    QVERIFY(!sheetWindow.isEmpty());
    xdotool({u"windowfocus"_s, u"--sync"_s, sheetWindow});
    xdotool({u"mousemove"_s, u"--sync"_s, QString::number(titleBox->right() + 8 + countBox->width() / 2),
        QString::number(countBox->center().y())});
    xdotool({u"click"_s, u"1"_s});
    xdotool({u"key"_s, u"ctrl+a"_s});
    xdotool({u"type"_s, u"--delay"_s, u"15"_s, u"2"_s});
    QVERIFY(bus.await(u"首 · 4 个版本"_s));
    xdotool({u"key"_s, u"ctrl+a"_s});
    xdotool({u"type"_s, u"--delay"_s, u"15"_s, u"2"_s});
    QVERIFY(bus.await(u"首 · 4 个版本"_s));
    QVERIFY(pressWhenShown(bus, u"保存并立即执行"_s));

    // The batch's end line on the page counts the song whose answer was lost.
    static const QRegularExpression endLine(
        u"：本日生成任务已提交；1 首等待平台回答：提交可能已到平台，按同一请求号再次询问；"
        u"生成、保存及发行分别跟踪。$"_s);
    const bool ended = showOnDailyPage(bus, main, endLine, 600000);
    QTest::qWait(500); // the display server draws the last change before the picture
    qInfo("the batch's end: %s", qPrintable(saveScreenScreenshot(u"real-daily-end-line"_s)));
    QVERIFY(ended);
    holdingBack = false;
    service.restore("POST", generationsPath);

    // The row follows the batch until both songs saved their two versions: the program's own 4-s tick and
    // 10-s polling drive it, so on a loaded machine under the sanitizers this takes minutes; the limit only
    // ends a hang.
    const QString savedLine = u"写词 2/2 · 生成 2/2 · 保存 2/2 · 发行 0/4 个版本"_s;
    QVERIFY(QTest::qWaitFor(
        [&] {
            if (bus.find(savedLine))
                return true;
            xdotool({u"windowfocus"_s, u"--sync"_s, main});
            if (const std::optional<AccessibleRef> entry = bus.find(u"音乐人任务"_s, u"check box"_s))
                bus.press(*entry);
            return bus.await(savedLine, {}, 3000).has_value();
        },
        900000));
    QCOMPARE(service.chargedRequests(), submittedIDs);
    // The song's task id came under its request id: the page's end line no longer counts it as waiting.
    static const QRegularExpression plainEndLine(u"^[^；]+：本日生成任务已提交；生成、保存及发行分别跟踪。$"_s);
    QVERIFY(showOnDailyPage(bus, main, plainEndLine, 120000));
    QVERIFY(bus.findMatching(endLine).isEmpty());
    QTest::qWait(500); // the display server draws the last change before the picture
    qInfo("the end line after the task id: %s", qPrintable(saveScreenScreenshot(u"real-daily-end-line-answered"_s)));
    static const QRegularExpression blocker(
        u"^(已进入发行队列|发行停在：|成品尚未进入发行队列|成品已保存，但|番茄账号登录已过期|本地音频文件缺失)"_s);
    QString sentence;
    QVERIFY(QTest::qWaitFor([&] { return !(sentence = bus.findMatching(blocker)).isEmpty(); }, 300000));
    qInfo("release sentence: %s", qPrintable(sentence));
    QTest::qWait(500); // the display server draws the last change before the picture
    saveScreenScreenshot(u"real-daily"_s);

    QVERIFY(pressOnDailyPage(bus, main, u"跳过本批"_s));
    // A press on a row being redrawn can be lost: skip again while the skip has not shown.
    QVERIFY(QTest::qWaitFor(
        [&] {
            if (const std::optional<AccessibleRef> arrange = bus.find(u"安排新一批"_s, u"push button"_s))
                return bus.press(*arrange);
            if (const std::optional<AccessibleRef> skip = bus.find(u"跳过本批"_s, u"push button"_s)) {
                bus.press(*skip);
            } else {
                xdotool({u"windowfocus"_s, u"--sync"_s, main}); // the release page may have been brought up
                if (const std::optional<AccessibleRef> entry = bus.find(u"音乐人任务"_s, u"check box"_s))
                    bus.press(*entry);
            }
            bus.await(u"安排新一批"_s, u"push button"_s, 3000);
            return false;
        },
        600000));
    QTRY_COMPARE_WITH_TIMEOUT(service.charges(), 4, 900000); // the second batch, driven as the first
    QVERIFY(quitThroughMenu(program));
    stop.dismiss();
}

// A row whose last batch was skipped offers only "安排新一批". The operator double-clicks it: the first click
// starts a batch and the row puts "跳过本批" under the pointer; the second click must leave the batch running.
void RealDailyTest::doubleClickOnNewBatchLeavesItRunning()
{
    QVERIFY2(!qEnvironmentVariableIsEmpty("DISPLAY"), "run under tests/support/with-display");
    FakeQuorvelService service;
    QVERIFY(service.listen());
    serveSinger(service);
    service.http().hold("POST", lyricsPath); // the new batch waits at its first song's lyrics

    QTemporaryDir outFolder;
    QTemporaryDir binFolder;
    QVERIFY(outFolder.isValid() && binFolder.isValid());
    QVERIFY(writeFailingBrowser(binFolder.path()));
    const QString defaultsFile = testDefaultsPath();
    QVERIFY(!defaultsFile.isEmpty());
    {
        UserDefaults defaults(defaultsFile);
        storeAccount(defaults, service.origin(), outFolder.path());
        DailyMusicPlan plan;
        plan.id = u"plan-night"_s;
        plan.name = u"夜行者 · 原创"_s;
        plan.accountID = u"ACC"_s;
        plan.musicianID = u"1111111111"_s;
        plan.musicianName = u"夜行者"_s;
        plan.mode = DailyPlanMode::original;
        plan.outputFolder = outFolder.path();
        plan.quorvelEmail = email;
        plan.count = 2;
        plan.hour = 9;
        plan.enabled = true;
        plan.autoUpload = false;
        defaults.setData(
            u"dailyMusicPlans"_s, QJsonDocument(DailyMusicPlan::listToJson({plan})).toJson(QJsonDocument::Compact));
        DailyMusicRun skipped;
        skipped.id = u"run-before"_s;
        skipped.planID = plan.id;
        skipped.day = u"2025-03-04-0F1E2D3C-AAAA-BBBB-CCCC-DDDDEEEEFFFF"_s;
        skipped.state = DailyRunState::skipped;
        skipped.detail = DailyRunDetail::skipped;
        skipped.lastAttempt = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
        defaults.setData(
            u"dailyMusicRuns"_s, QJsonDocument(DailyMusicRun::listToJson({skipped})).toJson(QJsonDocument::Compact));
    }

    QProcess program;
    start(program, binFolder.path());
    QVERIFY(program.waitForStarted());
    auto stop = endedOnLeaving(program);
    AccessibilityBus bus;
    QVERIFY(bus.connect());
    QVERIFY(!openDailyPage(bus).isEmpty());
    const std::optional<AccessibleRef> arrange = bus.await(u"安排新一批"_s, u"push button"_s);
    QVERIFY(arrange);
    const std::optional<QRect> place = bus.extents(*arrange);
    QVERIFY(place);
    QTest::qWait(500); // the display server draws the row before the pointer goes to it
    xdotool({u"mousemove"_s, u"--sync"_s, QString::number(place->center().x()), QString::number(place->center().y())});
    // Two clicks 150 ms apart: a double-click for the display server and for the program.
    xdotool({u"click"_s, u"--repeat"_s, u"2"_s, u"--delay"_s, u"150"_s, u"1"_s});

    const std::optional<AccessibleRef> skip = bus.await(u"跳过本批"_s, u"push button"_s);
    QVERIFY2(skip, "no 跳过本批: the second click skipped the batch the first one started");
    QTRY_COMPARE_WITH_TIMEOUT(service.http().heldRequests(), 1, 60000);
    const std::optional<QRect> skipPlace = bus.extents(*skip);
    QVERIFY(skipPlace);
    QVERIFY2(skipPlace->contains(place->center()), "the second click had 跳过本批 under it");
    // The second click came 150 ms after the first; in 3 s a skip would have shown.
    static const QRegularExpression skippedRow(u" · 已跳过本批 · "_s);
    QVERIFY(!QTest::qWaitFor([&] { return !bus.findMatching(skippedRow).isEmpty(); }, 3000));
    QVERIFY(!bus.findMatching(QRegularExpression(u" · 执行中 · 0/2 首$"_s)).isEmpty());
    QCOMPARE(service.http().requestsTo(lyricsPath).size(), 1);
    saveScreenScreenshot(u"real-daily-double-click"_s);

    QVERIFY(quitThroughMenu(program));
    stop.dismiss();
}

QTEST_MAIN(RealDailyTest) // a GUI application: it grabs the virtual display
#include "real_daily_test.moc"
