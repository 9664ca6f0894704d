// The real program on a virtual display against the fake service and the fake Fanqie site: the Quorvel login ends
// while a release started from the library uploads, or at its contract preview while the site takes the signature.
// After the new login "发行记录" shows the release stopped, not failed, and one press of its "继续执行" finishes it.
// Each row runs as a test of its own (tests/ui/CMakeLists.txt): rows of one run would share the program's data
// folder and login store.
// The program launches its own browser; a wrapper first on PATH makes it headless and keeps it on loopback.
#include "async_wait.h"
#include "platform/http.h"
#include "real_release_support.h"
#include "screenshot.h"
#include "xdotool_driver.h"

#include <QNetworkAccessManager>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace RealRelease;

class RealReleaseLoginTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void releaseStoppedByTheEndedLogin_data();
    void releaseStoppedByTheEndedLogin();
    void signedWhileTheProgramWasGone();
};

namespace {

//! The token of the newest request that carried one.
QString lastToken(const FakeQuorvelService& service)
{
    const QList<FakeRequest> requests = service.http().requests();
    for (auto it = requests.crbegin(); it != requests.crend(); ++it) {
        const QByteArray header = it->header("authorization");
        if (header.startsWith("Bearer "))
            return QString::fromUtf8(header.mid(7));
    }
    return {};
}

} // namespace

void RealReleaseLoginTest::releaseStoppedByTheEndedLogin_data()
{
    QTest::addColumn<QString>("stopAt"); // the site event the login ends at; empty: the first one
    QTest::addColumn<QString>("state"); // of both versions once stopped
    QTest::addColumn<QString>("done"); // what the page says once the release went on to its end
    QTest::addColumn<bool>("late"); // the site answers only once "继续执行" is reading its page

    QTest::newRow("while uploading") << QString() << u"待上传"_s << u"2 首发行完成 · 官网合同已开始生成"_s << false;
    // The site signs once it answers: the program reads the signature there and never signs again.
    QTest::newRow("at the contract preview")
        << u"sign"_s << u"等待授权"_s << u"本批已完成，已同步官网合同生成状态"_s << false;
    // The site still takes the signature when the release goes on: the program waits for it, never signs again.
    QTest::newRow("at the contract preview, answered late")
        << u"sign"_s << u"等待授权"_s << u"本批已完成，已同步官网合同生成状态"_s << true;
}

// The login ends while the release uploads its first song, or while the site takes the signature of its contract
// preview (the program waits for the contract to show generating). After the new login "发行记录" says that both
// versions were stopped by it and names the button that goes on, not that they failed; one press of it finishes
// them, with one submission and one signature (the site read first), and leaves no page of the site open in the
// account's browser.
void RealReleaseLoginTest::releaseStoppedByTheEndedLogin()
{
    QFETCH(QString, stopAt);
    QFETCH(QString, state);
    QFETCH(QString, done);
    QFETCH(bool, late);
    QVERIFY2(!qEnvironmentVariableIsEmpty("DISPLAY"), "run under tests/support/with-display");
    World world;
    if (!world.chromium.isValid())
        QSKIP("no Chromium installed");
    QVERIFY(world.start());
    FakeQuorvelService& service = world.service;
    FakeFanqieSite& site = world.site;
    service.balance = 300;
    const QString out = world.outFolder.path();
    QVERIFY(version(out + u"/晚风/版本1"_s, u"晚风_1.mp3"_s, 440));
    QVERIFY(version(out + u"/晚风/版本2"_s, u"晚风_2.mp3"_s, 660));
    QVERIFY(storeSettings(service.origin(), site.origin(), out));
    bool held = false;
    if (stopAt.isEmpty()) {
        site.server().hold("POST", u"/__fx/event"_s); // the first song's audio waits while the login ends
        held = true;
    } else {
        // The event and every later one wait; the hold is checked after the signal, so this request waits too.
        connect(&site.server(), &FakeHttpServer::requestReceived, this, [&](const FakeRequest& request) {
            if (!held && request.path == u"/__fx/event"_s && request.json().value(u"type"_s) == stopAt) {
                held = true;
                site.server().hold("POST", u"/__fx/event"_s);
            }
        });
    }

    Program program;
    QVERIFY(program.process.waitForStarted());
    AccessibilityBus bus;
    QVERIFY(bus.connect());
    const QString main = openLibrary(bus);
    QVERIFY(!main.isEmpty());
    QVERIFY(pressForSong(bus, u"晚风"_s, u"启动发行"_s));
    QTRY_COMPARE_WITH_TIMEOUT(jobsOnDisk().size(), 2, 60000);
    if (stopAt.isEmpty()) {
        // The hold stays reached until it is released, however late a busy machine lets the test look; the line
        // on the screen does not: the program gives the held upload up after its own 120 looks.
        QTRY_VERIFY2_WITH_TIMEOUT(site.server().heldRequests() == 1, describe(jobsOnDisk()), batchLimit);
        QJsonObject first; // the held event: the site records events as it answers them
        for (const FakeRequest& request : site.server().requests()) {
            if (request.path == u"/__fx/event"_s) {
                first = request.json();
                break;
            }
        }
        QCOMPARE(first.value(u"type"_s).toString(), u"file"_s);
        QCOMPARE(first.value(u"area"_s).toString(), u"songs_0_songFile"_s); // the first song's audio
    } else {
        QTRY_VERIFY2_WITH_TIMEOUT(held, describe(jobsOnDisk()), batchLimit);
    }

    // The service refuses the login; nothing is clicked until the form is back. A limit that only ends a hang:
    // the program's own refresh asks the service once a minute.
    const QString token = lastToken(service);
    QVERIFY(service.isValidToken(token));
    service.revokeToken(token);
    QVERIFY(bus.await(u"登录已失效，请重新登录"_s, {}, 600000));
    if (!late)
        site.server().release("POST", u"/__fx/event"_s); // the stopped page goes on by itself
    QTRY_VERIFY2_WITH_TIMEOUT(allIn(jobsOnDisk(), 2, state), describe(jobsOnDisk()), 60000);
    QCOMPARE(sitePages(site).value_or(QMap<QString, QString>()).size(), 1); // the stopped batch's page
    const QString stopped = u"Quorvel账号已退出登录，发行已停止；重新登录后继续执行"_s;
    for (const FanqieUploadJob& job : jobsOnDisk()) {
        QCOMPARE(job.detail, stopped);
        QCOMPARE(job.releaseMark, std::nullopt);
    }

    logInAgain(main, password);
    const std::optional<AccessibleRef> records = bus.await(u"发行记录"_s, u"check box"_s, 120000);
    QVERIFY(records);
    xdotool({u"windowfocus"_s, u"--sync"_s, main});
    QVERIFY(bus.press(*records));
    const QString goOn = u"Quorvel账号已退出登录，发行已停止；点击“继续执行”核对官网后继续发行"_s;
    QVERIFY(bus.await(goOn, u"label"_s, 60000).has_value()); // the status line
    const QString card = goOn + u" · 音乐人："_s + musicianName;
    QTRY_COMPARE_WITH_TIMEOUT(bus.findAll(card, u"label"_s).size(), 2, 60000);
    QTRY_COMPARE(bus.findAll(state, u"label"_s).size(), 2); // both cards' state words
    const QString row = QString::fromUtf8(QTest::currentDataTag()).replace(u' ', u'-');
    QTest::qWait(500); // the display server draws the last change before the picture
    qInfo("stopped: %s", qPrintable(saveScreenScreenshot(u"real-release-stopped-by-login-"_s + row)));
    scrollPageDown(main);
    QTest::qWait(500);
    qInfo("stopped cards: %s", qPrintable(saveScreenScreenshot(u"real-release-stopped-cards-"_s + row)));

    const std::optional<AccessibleRef> start = bus.await(u"继续执行 · 2 首"_s, u"push button"_s);
    QVERIFY(start);
    QVERIFY(bus.press(*start));
    if (late) {
        // The program reads the page that still signs: one that gave up or signed again has done so by now.
        QTest::qWait(5000);
        site.server().release("POST", u"/__fx/event"_s);
    }
    QTRY_VERIFY2_WITH_TIMEOUT(allIn(jobsOnDisk(), 2, u"已提交"_s), describe(jobsOnDisk()), batchLimit);
    QCOMPARE(site.events(u"submit"_s, 0).size(), 1);
    QCOMPARE(site.events(u"sign"_s, 0).size(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(sitePages(site), std::optional(QMap<QString, QString>()), 60000);
    QVERIFY(bus.await(done, u"label"_s, 60000).has_value());
    QTest::qWait(500);
    qInfo("resumed: %s", qPrintable(saveScreenScreenshot(u"real-release-resumed-after-login-"_s + row)));
    QVERIFY(quitThroughMenu(program.process));
}

// The login ends at the contract preview; the site takes the signature; then the program and its browser end (a
// restart of the machine) and the program starts again with the saved login. No page of the batch is left: the
// library's "启动发行" and "重新准备未提交草稿" start nothing and name "继续执行"; "核对官网记录" says no page is kept
// and what the works list shows, and records both versions as the site holds them (signed, in review, with their
// work ids), so that the rows say what the line says; nothing is submitted or signed again, and no browser is left
// running. The list shows the cover and, on one line, the title beside its id, and an earlier work "晚风（旧版）" beside
// the batch's title. (One press of "继续执行" in place of the check reads the same list: release_batch_upload_e2e.)
void RealReleaseLoginTest::signedWhileTheProgramWasGone()
{
    QVERIFY2(!qEnvironmentVariableIsEmpty("DISPLAY"), "run under tests/support/with-display");
    World world;
    if (!world.chromium.isValid())
        QSKIP("no Chromium installed");
    QVERIFY(world.start());
    FakeQuorvelService& service = world.service;
    FakeFanqieSite& site = world.site;
    site.setScenario(withEarlierWorks(siteScenario(), {u"晚风"_s}, u"inline"_s));
    service.balance = 300;
    const QString out = world.outFolder.path();
    QVERIFY(version(out + u"/晚风/版本1"_s, u"晚风_1.mp3"_s, 440));
    QVERIFY(version(out + u"/晚风/版本2"_s, u"晚风_2.mp3"_s, 660));
    QVERIFY(storeSettings(service.origin(), site.origin(), out));
    bool held = false;
    connect(&site.server(), &FakeHttpServer::requestReceived, this, [&](const FakeRequest& request) {
        if (!held && request.path == u"/__fx/event"_s && request.json().value(u"type"_s) == u"sign"_s) {
            held = true;
            site.server().hold("POST", u"/__fx/event"_s);
        }
    });

    AccessibilityBus bus;
    QVERIFY(bus.connect());
    const QString stopped = u"Quorvel账号已退出登录，发行已停止；重新登录后继续执行"_s;
    {
        Program program;
        QVERIFY(program.process.waitForStarted());
        const QString main = openLibrary(bus);
        QVERIFY(!main.isEmpty());
        QVERIFY(pressForSong(bus, u"晚风"_s, u"启动发行"_s));
        QTRY_VERIFY2_WITH_TIMEOUT(held, describe(jobsOnDisk()), batchLimit);
        const QString token = lastToken(service);
        QVERIFY(service.isValidToken(token));
        service.revokeToken(token);
        QVERIFY(bus.await(u"登录已失效，请重新登录"_s, {}, 600000));
        site.server().release("POST", u"/__fx/event"_s); // the site takes the signature
        QTRY_VERIFY2_WITH_TIMEOUT(allIn(jobsOnDisk(), 2, u"等待授权"_s), describe(jobsOnDisk()), 60000);
        for (const FanqieUploadJob& job : jobsOnDisk())
            QCOMPARE(job.detail, stopped);
        QCOMPARE(site.submittedWorks().size(), 2);
        for (const QJsonValue& work : site.submittedWorks())
            QCOMPARE(work[u"state"_s].toString(), u"审核中"_s);
        logInAgain(main, password);
        QVERIFY(bus.await(u"发行记录"_s, u"check box"_s, 120000).has_value());
        // The machine restarts: the program and the account's browser end without a word.
        program.process.kill();
        QVERIFY(program.process.waitForFinished(30000));
    }
    world.chromium.end(profileRoot());
    QCOMPARE(browsersRunning(world.chromium), 0);

    Program again; // the saved login is restored; no form this time
    QVERIFY(again.process.waitForStarted());
    const QString main = windowNamed(mainTitle, 600000);
    QVERIFY(!main.isEmpty());
    const QList<FanqieUploadJob> stoppedJobs = jobsOnDisk();
    QCOMPARE(stoppedJobs.size(), 2);
    // "成品库" › "启动发行" on the stopped versions starts nothing new: it names the press that goes on, on the
    // release records page it shows.
    const std::optional<AccessibleRef> library = bus.await(u"成品库"_s, u"check box"_s, 120000);
    QVERIFY(library);
    xdotool({u"windowfocus"_s, u"--sync"_s, main});
    QVERIFY(bus.press(*library));
    QVERIFY(pressForSong(bus, u"晚风"_s, u"启动发行"_s));
    const QString notStarted
        = u"所选版本中 2 首的发行已停止，未另行启动；请在“发行记录”点击“继续执行”核对官网后继续发行"_s;
    QVERIFY2(bus.await(notStarted, u"label"_s, 60000).has_value(), describe(jobsOnDisk()));
    const std::optional<AccessibleRef> start = bus.await(u"继续执行 · 2 首"_s, u"push button"_s, 60000);
    QVERIFY(start);
    QTest::qWait(500); // the display server draws the last change before the picture
    qInfo("restarted: %s", qPrintable(saveScreenScreenshot(u"real-release-signed-while-gone-restarted"_s)));
    // "重新准备未提交草稿" has nothing of the stopped batch to prepare: it says so and names the same press.
    const std::optional<AccessibleRef> restartDrafts = bus.await(u"重新准备未提交草稿"_s, u"push button"_s);
    QVERIFY(restartDrafts && bus.press(*restartDrafts));
    const QString noDrafts = u"没有可重新准备的未提交草稿；已停止的发行请点击“继续执行”核对官网后继续发行"_s;
    QVERIFY2(bus.await(noDrafts, u"label"_s, 60000).has_value(), describe(jobsOnDisk()));
    // "核对官网记录" reads the works list; the batch's page went with the browser, and the line says so. The rows take
    // what it shows.
    QVERIFY2(jobsOnDisk() == stoppedJobs, describe(jobsOnDisk())); // the presses so far only said
    const std::optional<AccessibleRef> check = bus.await(u"核对官网记录"_s, u"push button"_s);
    QVERIFY(check && bus.press(*check));
    const QString found = u"官网作品记录：本批 2 首中，审核中 2 首（%1、%2）；账号浏览器中没有本批网页"_s.arg(
        stoppedJobs.at(0).title, stoppedJobs.at(1).title);
    QVERIFY2(bus.await(found, u"label"_s, 120000).has_value(), describe(jobsOnDisk()));
    QTRY_VERIFY2_WITH_TIMEOUT(allIn(jobsOnDisk(), 2, u"审核中"_s), describe(jobsOnDisk()), 60000);
    QMap<QString, QString> listed; // title -> the work id the site gave it
    for (const QJsonValue& work : site.submittedWorks())
        listed.insert(work[u"title"_s].toString(), work[u"id"_s].toString());
    for (const FanqieUploadJob& job : jobsOnDisk())
        QCOMPARE(job.officialWorkID, std::optional(listed.value(job.title)));
    // Nothing is left stopped: the press that went on with the release is gone.
    QTRY_VERIFY_WITH_TIMEOUT(bus.findAll(u"继续执行 · 2 首"_s, u"push button"_s).isEmpty(), 60000);
    QCOMPARE(site.events(u"submit"_s, 0).size(), 1);
    QCOMPARE(site.events(u"sign"_s, 0).size(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(browsersRunning(world.chromium), 0, 60000);
    QTest::qWait(500);
    qInfo("checked: %s", qPrintable(saveScreenScreenshot(u"real-release-signed-while-gone-checked"_s)));
    QVERIFY(quitThroughMenu(again.process));
}

QTEST_MAIN(RealReleaseLoginTest) // a GUI application: it grabs the virtual display
#include "real_release_login_test.moc"
