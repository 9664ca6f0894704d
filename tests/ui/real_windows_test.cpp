// The real program on a virtual display (registered for a desktop and for a 1366×768 laptop screen): the main
// window at its default and minimum sizes, the writing pages opening at their top, and the settings window, the
// release console and the musician-task sheet, each opening inside the screen. Grabs the screen at every step
// for review by eye.
#include "accessibility_bus.h"
#include "fake_quorvel_service.h"
#include "platform/user_defaults.h"
#include "screenshot.h"
#include "xdotool_driver.h"

#include <QDir>
#include <QGuiApplication>
#include <QProcess>
#include <QRect>
#include <QScreen>
#include <QStandardPaths>
#include <QTest>

using namespace Qt::StringLiterals;

class RealWindowsTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void windowsOpenInsideTheScreen();
};

namespace {

const QString email = u"singer@example.test"_s;
const QString password = u"secret-pass"_s;

//! The window's rectangle on the display, as the display server has it.
QRect geometryOf(const QString& window)
{
    QRect rect;
    for (const QString& line : xdotool({u"getwindowgeometry"_s, u"--shell"_s, window}).split(u'\n')) {
        const QString value = line.section(u'=', 1);
        if (line.startsWith(u"X="_s))
            rect.moveLeft(value.toInt());
        else if (line.startsWith(u"Y="_s))
            rect.moveTop(value.toInt());
        else if (line.startsWith(u"WIDTH="_s))
            rect.setWidth(value.toInt());
        else if (line.startsWith(u"HEIGHT="_s))
            rect.setHeight(value.toInt());
    }
    return rect;
}

QString describe(const QRect& rect)
{
    return u"%1,%2 %3×%4"_s.arg(rect.x()).arg(rect.y()).arg(rect.width()).arg(rect.height());
}

} // namespace

void RealWindowsTest::windowsOpenInsideTheScreen()
{
    QVERIFY2(!qEnvironmentVariableIsEmpty("DISPLAY"), "run under tests/support/with-display");
    FakeQuorvelService service;
    QVERIFY(service.listen());
    service.addAccount(email, password);
    service.balance = 300;
    const QString defaultsFile = testDefaultsPath();
    QVERIFY(!defaultsFile.isEmpty());
    {
        UserDefaults defaults(defaultsFile);
        defaults.setString(u"serviceBaseURL"_s, service.origin().toString());
        defaults.setString(u"outputFolder"_s, QDir::tempPath() + u"/quorvel-real-windows-out"_s);
    }
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    const QString prefix = u"real-windows-%1x%2-"_s.arg(screen.width()).arg(screen.height());

    AccessibilityBus bus;
    StudioProgram program(QStringLiteral(STUDIO_BINARY));
    QVERIFY(program.process.waitForStarted());
    QVERIFY(bus.connect());
    const QString main = logInThroughForm(bus, email, password);
    QVERIFY(!main.isEmpty());
    QVERIFY(bus.await(u"音乐人任务"_s, u"check box"_s, 120000).has_value()); // the shell with its sidebar
    QVERIFY2(screen.contains(geometryOf(main)), qPrintable(describe(geometryOf(main))));
    QTest::qWait(500); // the display server draws the last change before the picture
    saveScreenScreenshot(prefix + u"main"_s);

    for (const QSize size : {QSize(1180, 760), QSize(1080, 680)}) {
        xdotool({u"windowmove"_s, u"--sync"_s, main, u"0"_s, u"0"_s});
        xdotool({u"windowsize"_s, u"--sync"_s, main, QString::number(size.width()), QString::number(size.height())});
        QTest::qWait(800);
        saveScreenScreenshot(prefix + u"main-%1x%2"_s.arg(size.width()).arg(size.height()));
    }

    // The wheel turned over a picker the operator never clicked scrolls the page, and the picker keeps its
    // choice.
    const std::optional<AccessibleRef> count = bus.await(u"全部"_s, u"combo box"_s);
    QVERIFY(count);
    const std::optional<QRect> before = bus.extents(*count);
    QVERIFY(before);
    xdotool({u"mousemove"_s, u"--sync"_s, QString::number(before->center().x()), QString::number(before->center().y())});
    xdotool({u"click"_s, u"--repeat"_s, u"3"_s, u"--delay"_s, u"100"_s, u"5"_s});
    QVERIFY(QTest::qWaitFor([&] { return bus.extents(*count).value_or(*before).y() < before->y(); }, 15000));
    QVERIFY(bus.find(u"全部"_s, u"combo box"_s).has_value());
    saveScreenScreenshot(prefix + u"wheel-over-picker"_s);

    // The page is read down now; each writing page, on its first visit, still shows its first control below
    // its title rather than scrolled away above it.
    const struct
    {
        QString title, topControl, role, picture;
    } writingPages[] = {
        {u"原创写歌"_s, u"情感语录"_s, u"check box"_s, u"original"_s},
        {u"参考仿写"_s, u"从酷狗榜单选择歌曲"_s, u"push button"_s, u"copywrite"_s},
        {u"超级仿写"_s, u"从酷狗榜单选择歌曲"_s, u"push button"_s, u"parody"_s},
        {u"批量流水线"_s, u"原创"_s, u"push button"_s, u"pipeline"_s},
    };
    for (const auto& page : writingPages) {
        const std::optional<AccessibleRef> entry = bus.await(page.title, u"check box"_s);
        QVERIFY(entry && bus.press(*entry));
        const std::optional<AccessibleRef> heading = bus.await(page.title, u"label"_s);
        const std::optional<AccessibleRef> control = bus.await(page.topControl, page.role);
        QVERIFY2(heading && control, qPrintable(page.title));
        const auto atTop = [&] {
            const std::optional<QRect> title = bus.extents(*heading);
            const std::optional<QRect> top = bus.extents(*control);
            return title && top && top->top() > title->bottom();
        };
        QVERIFY2(QTest::qWaitFor(atTop, 15000), qPrintable(page.title));
        QTest::qWait(500); // the display server draws the last change before the picture
        saveScreenScreenshot(prefix + u"first-"_s + page.picture);
    }

    // Each window opens inside the screen: the whole window, its closing row included.
    const auto opensInside = [&](const QString& title, const QString& name) {
        const QString window = windowNamed(title, 60000);
        QVERIFY2(!window.isEmpty(), qPrintable(title));
        QTest::qWait(800);
        const QRect placed = geometryOf(window);
        QVERIFY2(screen.contains(placed), qPrintable(title + u' ' + describe(placed)));
        saveScreenScreenshot(prefix + name);
        xdotool({u"windowfocus"_s, u"--sync"_s, window});
        xdotool({u"key"_s, u"Escape"_s});
        QVERIFY(QTest::qWaitFor([&] { return windowNamed(title, 100).isEmpty(); }, 15000));
    };

    xdotool({u"windowfocus"_s, u"--sync"_s, main});
    xdotool({u"key"_s, u"ctrl+comma"_s});
    opensInside(u"设置"_s, u"settings"_s);

    xdotool({u"windowsize"_s, u"--sync"_s, main, u"1180"_s, u"760"_s});
    xdotool({u"windowfocus"_s, u"--sync"_s, main});
    std::optional<AccessibleRef> entry = bus.await(u"音乐人资料采集"_s, u"check box"_s);
    QVERIFY(entry && bus.press(*entry));
    const std::optional<AccessibleRef> console = bus.await(u"发行设置"_s, u"push button"_s);
    QVERIFY(console && bus.press(*console));
    opensInside(u"发行设置"_s, u"release-console"_s);

    xdotool({u"windowfocus"_s, u"--sync"_s, main});
    entry = bus.await(u"音乐人任务"_s, u"check box"_s);
    QVERIFY(entry && bus.press(*entry));
    const std::optional<AccessibleRef> add = bus.await(u"＋ 添加艺人任务"_s, u"push button"_s);
    QVERIFY(add && bus.press(*add));
    opensInside(u"艺人任务"_s, u"musician-task-sheet"_s);

    QVERIFY(quitThroughMenu(program.process));
}

QTEST_MAIN(RealWindowsTest) // a GUI application: it grabs the virtual display
#include "real_windows_test.moc"
