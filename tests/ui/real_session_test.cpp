// The real program on a virtual display, logged in and idle on "音乐人任务" with nothing generating: the service
// starts refusing the login, and with nothing clicked the login form comes back with "登录已失效，请重新登录",
// brought by the program's own refresh of the lyric templates. A new login takes up the work again; a logout
// while a balance refresh waits for the prices ends that refresh too.
// Runs on a display of its own (tests/support/with-display) and a private session bus with a Secret Service.
#include "accessibility_bus.h"
#include "fake_quorvel_service.h"
#include "platform/user_defaults.h"
#include "screenshot.h"
#include "xdotool_driver.h"

#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

class RealSessionTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void idleProgramShowsTheLoginFormWhenTheLoginExpires();
};

namespace {

const QString email = u"singer@example.test"_s;
const QString password = u"secret-pass"_s;
const QString templatesPath = u"/v1/workflow/lyric-templates"_s;
const QString logoutPath = u"/v1/auth/logout"_s;
const QString pricingPath = u"/v1/workflow/pricing"_s;

//! The paths of the requests the service saw from position `from` on.
QStringList pathsSince(const FakeQuorvelService& service, qsizetype from)
{
    QStringList paths;
    const QList<FakeRequest> requests = service.http().requests();
    for (qsizetype i = from; i < requests.size(); ++i)
        paths.append(requests.at(i).path);
    return paths;
}

} // namespace

void RealSessionTest::idleProgramShowsTheLoginFormWhenTheLoginExpires()
{
    QVERIFY2(!qEnvironmentVariableIsEmpty("DISPLAY"), "run under tests/support/with-display");
    FakeQuorvelService service;
    QVERIFY(service.listen());
    service.addAccount(email, password);
    service.balance = 952;

    QTemporaryDir outFolder;
    QVERIFY(outFolder.isValid());
    const QString defaultsFile = testDefaultsPath();
    QVERIFY(!defaultsFile.isEmpty());
    {
        UserDefaults defaults(defaultsFile);
        defaults.setString(u"serviceBaseURL"_s, service.origin().toString());
        defaults.setString(u"outputFolder"_s, outFolder.path());
    }

    QProcess program;
    startWithAccessibility(program, QStringLiteral(STUDIO_BINARY));
    QVERIFY(program.waitForStarted());
    auto stop = endedOnLeaving(program);
    AccessibilityBus bus;
    QVERIFY(bus.connect());
    const QString main = logInThroughForm(bus, email, password);
    QVERIFY(!main.isEmpty());
    std::optional<AccessibleRef> daily = bus.await(u"音乐人任务"_s, u"check box"_s, 600000);
    QVERIFY(daily);
    QVERIFY(bus.press(*daily));
    QVERIFY(bus.await(u"暂无任务。点击添加艺人任务安排歌曲。"_s, {}, 60000));
    QVERIFY(bus.await(u"可用积分：952"_s, {}, 60000));
    // The shell's first pass has read the templates: the next refresh comes a minute after it.
    QTRY_VERIFY_WITH_TIMEOUT(!service.http().requestsTo(templatesPath).isEmpty(), 120000);
    QVERIFY(service.http().requestsTo(u"/v1/generations"_s).isEmpty());

    // The login expires at the service. From here on nothing is clicked or typed until the form is back.
    const QString token
        = QString::fromUtf8(service.http().requestsTo(templatesPath).last().header("authorization").mid(7));
    QVERIFY(service.isValidToken(token));
    const qsizetype before = service.http().requests().size();
    service.revokeToken(token);
    // A limit that only ends a hang: the refresh comes once a minute on any machine.
    QVERIFY(bus.await(u"登录已失效，请重新登录"_s, {}, 600000));
    QVERIFY(bus.await(u"登录密码"_s, {}, 60000));
    QVERIFY(!bus.find(u"可用积分：952"_s));
    // The template refresh was refused, and the program said goodbye with that token: nothing else was asked.
    QTRY_COMPARE_WITH_TIMEOUT(service.loggedOutTokens(), QStringList {token}, 60000);
    QCOMPARE(pathsSince(service, before), (QStringList {templatesPath, logoutPath}));
    QTest::qWait(500); // the display server draws the last change before the picture
    qInfo("login expired: %s", qPrintable(saveScreenScreenshot(u"real-session-login-expired"_s)));

    // A new login brings the window back, and the window's own check of the balance goes out with the new token.
    const qsizetype balanceReads = service.http().requestsTo(u"/v1/balance"_s).size();
    logInAgain(main, password);
    QVERIFY(bus.await(u"可用积分：952"_s, {}, 120000));
    QTRY_VERIFY_WITH_TIMEOUT(service.http().requestsTo(u"/v1/balance"_s).size() > balanceReads, 120000);
    QVERIFY(service.isValidToken(
        QString::fromUtf8(service.http().requestsTo(u"/v1/balance"_s).last().header("authorization").mid(7))));

    // The operator refreshes the balance while the service is slow with its prices, and logs out before they
    // come: the refresh asks nothing more, and no request goes out without a token.
    service.http().hold("GET", pricingPath);
    xdotool({u"windowfocus"_s, u"--sync"_s, main});
    xdotool({u"key"_s, u"ctrl+comma"_s});
    QVERIFY(!windowNamed(u"设置"_s, 60000).isEmpty());
    std::optional<AccessibleRef> refresh = bus.await(u"刷新积分"_s, u"push button"_s, 60000);
    QVERIFY(refresh);
    QVERIFY(bus.press(*refresh));
    QTRY_COMPARE_WITH_TIMEOUT(service.http().heldRequests(), 1, 60000);
    const qsizetype beforeLogout = service.http().requests().size();
    std::optional<AccessibleRef> logout = bus.await(u"退出登录"_s, u"push button"_s, 60000);
    QVERIFY(logout);
    QVERIFY(bus.press(*logout));
    QVERIFY(bus.await(u"登录密码"_s, {}, 60000));
    service.http().release("GET", pricingPath);
    QTest::qWait(2000); // a balance request would follow the prices at once
    QVERIFY(!pathsSince(service, beforeLogout).contains(u"/v1/balance"_s));
    for (const FakeRequest& request : service.http().requests())
        QVERIFY2(request.header("authorization").trimmed() != "Bearer", qPrintable(request.path));
    qInfo("logged out during a refresh: %s", qPrintable(saveScreenScreenshot(u"real-session-logout-refresh"_s)));
    QVERIFY(quitThroughMenu(program));
    stop.dismiss();
}

QTEST_MAIN(RealSessionTest) // a GUI application: it grabs the virtual display
#include "real_session_test.moc"
