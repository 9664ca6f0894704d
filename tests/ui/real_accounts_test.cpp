// The real program on a virtual display against the fake service: open "音乐人资料采集", add a release
// account and label it, open the release console; after a restart the label is kept and the account stays
// selected. Widgets are found and pressed through the accessibility bus.
#include "accessibility_bus.h"
#include "fake_quorvel_service.h"
#include "platform/user_defaults.h"
#include "screenshot.h"
#include "xdotool_driver.h"

#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

using namespace Qt::StringLiterals;

class RealAccountsTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void accountLabelSurvivesARestart();
};

namespace {

const QString email = u"singer@example.test"_s;
const QString password = u"secret-pass"_s;

const QString mainTitle = u"Quorvel音乐 · 创作工作室"_s;

bool openAccountsPage(AccessibilityBus& bus)
{
    const std::optional<AccessibleRef> entry = bus.await(u"音乐人资料采集"_s, u"check box"_s, 120000);
    const QString main = windowNamed(mainTitle);
    if (!entry || main.isEmpty())
        return false;
    xdotool({u"windowfocus"_s, u"--sync"_s, main});
    return bus.press(*entry) && bus.await(u"账号管理"_s).has_value();
}

// Plain keys: xdotool types a character missing from the keyboard map by remapping a key for it, and the
// program can read that key before it sees the new map. The page's Chinese labels are covered offscreen.
const QString labelText = u"StudioB"_s;

} // namespace

void RealAccountsTest::accountLabelSurvivesARestart()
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
    }

    AccessibilityBus bus;
    {
        StudioProgram program(QStringLiteral(STUDIO_BINARY));
        QVERIFY(program.process.waitForStarted());
        QVERIFY(bus.connect());
        const QString main = logInThroughForm(bus, email, password);
        QVERIFY(!main.isEmpty());
        QVERIFY(openAccountsPage(bus));
        QVERIFY(bus.await(u"番茄账号 1"_s).has_value()); // the account every first start makes

        const std::optional<AccessibleRef> add = bus.await(u"添加账号"_s, u"push button"_s);
        QVERIFY(add);
        QVERIFY(bus.press(*add));
        QVERIFY(bus.await(u"番茄账号 2的音乐人"_s).has_value()); // the new account is the selected one

        const std::optional<AccessibleRef> label = bus.await(u"账号备注"_s);
        QVERIFY(label);
        QVERIFY2(typeIntoField(bus, *label, main, labelText), qPrintable(bus.text(*label)));
        QCOMPARE(bus.text(*label), labelText);
        QVERIFY(bus.await(labelText + u"的音乐人"_s, {}, 60000).has_value());
        QVERIFY(bus.await(labelText, u"push button"_s).has_value()); // its card
        QTest::qWait(500); // the display server draws the last change before the picture
        saveScreenScreenshot(u"real-accounts-page"_s);

        const std::optional<AccessibleRef> settings = bus.await(u"发行设置"_s, u"push button"_s);
        QVERIFY(settings);
        QVERIFY(bus.press(*settings));
        QVERIFY(bus.await(u"新成品自动加入上传队列"_s).has_value());
        QTest::qWait(500);
        saveScreenScreenshot(u"real-release-console"_s);
        xdotool({u"key"_s, u"Escape"_s});
        QVERIFY(QTest::qWaitFor([&] { return !bus.find(u"新成品自动加入上传队列"_s); }, 15000));
        QVERIFY(quitThroughMenu(program.process));
    }

    StudioProgram again(QStringLiteral(STUDIO_BINARY)); // the saved login is restored; no form this time
    QVERIFY(again.process.waitForStarted());
    QVERIFY(openAccountsPage(bus));
    QVERIFY(bus.await(labelText + u"的音乐人"_s).has_value()); // still selected, label kept
    QVERIFY(bus.await(labelText, u"push button"_s).has_value());
    QVERIFY(bus.await(u"番茄账号 1"_s, u"push button"_s).has_value());
}

QTEST_MAIN(RealAccountsTest) // a GUI application: it grabs the virtual display
#include "real_accounts_test.moc"
