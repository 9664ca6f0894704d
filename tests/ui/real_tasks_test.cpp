// The real program on a virtual display against the fake service and a fake media host: log in, run a
// TXT-folder batch of two songs, follow both on "生成任务" until each has saved its two versions, hide one
// row, quit, start again and find it still hidden. Widgets are found and pressed through the accessibility
// bus; keys go through xdotool. Runs on a display of its own and a private session bus with a Secret Service.
#include "accessibility_bus.h"
#include "fake_media.h"
#include "fake_quorvel_service.h"
#include "platform/user_defaults.h"
#include "screenshot.h"
#include "xdotool_driver.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

class RealTasksTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void folderBatchRowsHideAcrossRestart();
};

namespace {

const QString email = u"singer@example.test"_s;
const QString password = u"secret-pass"_s;
const QString mainTitle = u"Quorvel音乐 · 创作工作室"_s;

bool writeLyrics(const QString& path, const QString& lyrics)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(lyrics.toUtf8()) > 0;
}

// Starts the program in `folder`: the folder panel opens there, so Return chooses it.
void start(QProcess& program, const QString& folder)
{
    program.setWorkingDirectory(folder);
    startWithAccessibility(program, QStringLiteral(STUDIO_BINARY));
}


} // namespace

void RealTasksTest::folderBatchRowsHideAcrossRestart()
{
    QVERIFY2(!qEnvironmentVariableIsEmpty("DISPLAY"), "run under tests/support/with-display");
    FakeQuorvelService service;
    QVERIFY(service.listen());
    service.addAccount(email, password);
    service.balance = 500;
    FakeMediaHost media;
    QVERIFY(media.listen());
    service.newTaskState = FakeQuorvelService::completedOn(media);

    QTemporaryDir lyricsFolder;
    QTemporaryDir outFolder;
    QVERIFY(lyricsFolder.isValid() && outFolder.isValid());
    QVERIFY(writeLyrics(lyricsFolder.filePath(u"晚风.txt"_s), u"晚风吹过山岗\n星光落在河上"_s));
    QVERIFY(writeLyrics(lyricsFolder.filePath(u"海岸.txt"_s), u"海浪拍着海岸\n灯塔照着归船"_s));
    const QString out = outFolder.path();
    const QString defaultsFile = testDefaultsPath();
    QVERIFY(!defaultsFile.isEmpty());
    {
        UserDefaults defaults(defaultsFile);
        defaults.setString(u"serviceBaseURL"_s, service.origin().toString());
        defaults.setString(u"outputFolder"_s, out);
    }

    QProcess program;
    start(program, lyricsFolder.path());
    QVERIFY(program.waitForStarted());
    auto stop = endedOnLeaving(program);
    AccessibilityBus bus;
    QVERIFY(bus.connect());
    const QString main = logInThroughForm(bus, email, password);
    QVERIFY(!main.isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(service.http().requestsTo(u"/v1/auth/login"_s).size(), 1, 15000);

    // The folder page is the first page: choose the lyrics folder (the panel opens in it) and start.
    std::optional<AccessibleRef> choose = bus.await(u"选择目录"_s, u"push button"_s);
    QVERIFY(choose);
    QVERIFY(bus.press(*choose));
    const QString panel = windowNamed(u"选择歌词文件夹"_s, 30000);
    QVERIFY(!panel.isEmpty());
    xdotool({u"windowfocus"_s, u"--sync"_s, panel});
    xdotool({u"key"_s, u"Return"_s});
    QVERIFY(bus.await(u"已找到 2 个根目录 TXT 文件"_s));
    xdotool({u"windowfocus"_s, u"--sync"_s, main}); // the closed panel left no window focused
    std::optional<AccessibleRef> run = bus.await(u"开始批量生成并下载"_s, u"push button"_s);
    QVERIFY(run);
    QVERIFY(bus.press(*run));

    std::optional<AccessibleRef> tasks = bus.await(u"生成任务"_s, u"check box"_s);
    QVERIFY(tasks);
    QVERIFY(bus.press(*tasks));
    QVERIFY(bus.await(u"选择 晚风"_s));
    QVERIFY(bus.await(u"选择 海岸"_s));
    // Both rows reach "保存完成" and "生成成功", each with two versions.
    QVERIFY(QTest::qWaitFor(
        [&] {
            return bus.findAll(u"保存完成：已完成"_s).size() == 2 && bus.findAll(u"生成成功"_s, u"label"_s).size() == 2;
        },
        600000));
    const QString groupTitle = u"音频版本与本地文件 · 2 个版本"_s;
    QCOMPARE(bus.findAll(groupTitle).size(), 2);
    for (const QString& title : {u"晚风"_s, u"海岸"_s}) {
        QVERIFY(QFileInfo::exists(u"%1/%2/版本1/%2_1.mp3"_s.arg(out, title)));
        QVERIFY(QFileInfo::exists(u"%1/%2/版本2/%2_2.mp3"_s.arg(out, title)));
    }
    // Opened, each group shows its two cards: every saved version can be located. A row built anew meanwhile
    // keeps its group as it was; a press that found no row is tried again.
    for (int group = 0; group < 2; ++group) {
        QVERIFY(QTest::qWaitFor(
            [&] {
                const QList<AccessibleRef> groups = bus.findAll(groupTitle);
                return groups.size() == 2 && bus.press(groups.at(group));
            },
            30000));
        QVERIFY(QTest::qWaitFor(
            [&] { return bus.findAll(u"定位文件"_s, u"push button"_s).size() == 2 * (group + 1); }, 15000));
    }
    QTest::qWait(500); // the display server draws the last change before the picture
    saveScreenScreenshot(u"real-tasks"_s);

    // Hide "晚风": its box, "删除选中", then the alert's destructive button.
    QVERIFY(QTest::qWaitFor(
        [&] {
            const std::optional<AccessibleRef> tick = bus.find(u"选择 晚风"_s, u"check box"_s);
            return tick && bus.press(*tick);
        },
        30000));
    std::optional<AccessibleRef> hide = bus.await(u"删除选中"_s, u"push button"_s);
    QVERIFY(hide);
    QVERIFY(bus.press(*hide));
    std::optional<AccessibleRef> confirm = bus.await(u"删除 1 条记录"_s, u"push button"_s);
    QVERIFY(confirm);
    QVERIFY(bus.press(*confirm));
    QVERIFY(QTest::qWaitFor([&] { return !bus.find(u"选择 晚风"_s); }, 15000));
    QVERIFY(bus.find(u"选择 海岸"_s));
    QVERIFY(quitThroughMenu(program));
    stop.dismiss();
    {
        UserDefaults defaults(defaultsFile);
        QCOMPARE(defaults.stringArray(u"deletedGenerationHistoryIDs"_s).value_or(QStringList()).size(), 1);
    }

    // A new start restores the login from the Secret Service and reads the hidden row back.
    QProcess again;
    start(again, lyricsFolder.path());
    QVERIFY(again.waitForStarted());
    const auto stopAgain = endedOnLeaving(again);
    tasks = bus.await(u"生成任务"_s, u"check box"_s, 120000);
    QVERIFY(tasks);
    const QString mainAgain = windowNamed(mainTitle);
    QVERIFY(!mainAgain.isEmpty());
    xdotool({u"windowfocus"_s, u"--sync"_s, mainAgain});
    QVERIFY(bus.press(*tasks));
    QVERIFY(bus.await(u"选择 海岸"_s));
    QVERIFY(!bus.find(u"选择 晚风"_s));
}

QTEST_MAIN(RealTasksTest) // a GUI application: it grabs the virtual display
#include "real_tasks_test.moc"
