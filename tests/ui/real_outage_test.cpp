// The real program on a virtual display against the fake service and a fake media host, with two songs under
// way at the service: the service stops taking connections for a while, the songs wait on "生成任务" for it,
// and when it is back the first one is saved without a new charge. Then the service refuses the login while
// only the polling talks to it: the login form comes at once and the second song goes on after a new login.
// Runs on a display of its own and a private session bus with a Secret Service.
#include "accessibility_bus.h"
#include "fake_media.h"
#include "fake_quorvel_service.h"
#include "platform/user_defaults.h"
#include "screenshot.h"
#include "xdotool_driver.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

class RealOutageTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void songsOutliveAnOutageAndAnExpiredLogin();
};

namespace {

const QString email = u"singer@example.test"_s;
const QString password = u"secret-pass"_s;
const QString waitingText = u"网络中断，恢复后继续同步"_s;

//! A song the service took as task `taskId`, as the records file holds it. Its time limit counts from an hour
//! ahead, so the program's real five minutes never run out during a slow run of this test.
QJsonObject songUnderWay(const QString& id, const QString& title, const QString& taskId)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    return QJsonObject {{u"id"_s, id}, {u"title"_s, title}, {u"status"_s, u"生成中"_s},
        {u"startedAt"_s, now.toString(Qt::ISODate)}, {u"processingStartedAt"_s, now.addSecs(3600).toString(Qt::ISODate)},
        {u"audioFiles"_s, QJsonArray()}, {u"apiJobId"_s, taskId}, {u"workflow"_s, true},
        {u"lyrics"_s, u"晚风吹过山岗"_s}};
}

} // namespace

void RealOutageTest::songsOutliveAnOutageAndAnExpiredLogin()
{
    QVERIFY2(!qEnvironmentVariableIsEmpty("DISPLAY"), "run under tests/support/with-display");
    FakeQuorvelService service;
    QVERIFY(service.listen());
    service.addAccount(email, password);
    service.balance = 952;
    FakeMediaHost media;
    QVERIFY(media.listen());
    for (const QString& task : {u"t1"_s, u"t2"_s})
        service.generations.insert(task, FakeQuorvelService::Generation {task, task, {}, u"processing"_s});

    QTemporaryDir outFolder;
    QVERIFY(outFolder.isValid());
    const QString defaultsFile = testDefaultsPath();
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    QVERIFY(!defaultsFile.isEmpty());
    QVERIFY(data.startsWith(QDir::tempPath()) || data.contains(u"/tmp"_s));
    {
        UserDefaults defaults(defaultsFile);
        defaults.setString(u"serviceBaseURL"_s, service.origin().toString());
        defaults.setString(u"outputFolder"_s, outFolder.path());
    }
    QVERIFY(QDir().mkpath(data + u"/Quorvel音乐"_s));
    QFile records(data + u"/Quorvel音乐/生成记录.json"_s);
    QVERIFY(records.open(QIODevice::WriteOnly));
    records.write(QJsonDocument(QJsonArray {songUnderWay(u"R1"_s, u"晚风"_s, u"t1"_s),
                                    songUnderWay(u"R2"_s, u"海岸"_s, u"t2"_s)})
            .toJson());
    records.close();

    QProcess program;
    startWithAccessibility(program, QStringLiteral(STUDIO_BINARY));
    QVERIFY(program.waitForStarted());
    auto stop = endedOnLeaving(program);
    AccessibilityBus bus;
    QVERIFY(bus.connect());
    const QString main = logInThroughForm(bus, email, password);
    QVERIFY(!main.isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(!service.http().requestsTo(u"/v1/generations/t1"_s).isEmpty(), 60000);
    std::optional<AccessibleRef> tasks = bus.await(u"生成任务"_s, u"check box"_s);
    QVERIFY(tasks);
    QVERIFY(bus.press(*tasks));
    QVERIFY(bus.await(u"选择 晚风"_s));

    // The outage: both songs wait for the network, through several polling passes, and none is given up.
    service.http().close();
    QVERIFY(QTest::qWaitFor([&] { return bus.findAll(waitingText, u"label"_s).size() == 2; }, 600000));
    // Three polling passes and more, all refused: no song is given up meanwhile. A pass may be redrawing the rows
    // at any one look, so the rows are read until both show the wait again.
    QVERIFY(!QTest::qWaitFor([&] { return bus.find(u"失败已跳过"_s, u"label"_s).has_value(); }, 35000));
    QVERIFY(QTest::qWaitFor([&] { return bus.findAll(waitingText, u"label"_s).size() == 2; }, 120000));
    QVERIFY(!bus.find(u"失败已跳过"_s, u"label"_s));
    QTest::qWait(500); // the display server draws the last change before the picture
    qInfo("outage: %s", qPrintable(saveScreenScreenshot(u"real-outage-waiting"_s)));

    // The service is back and the first song has finished meanwhile: saved, and nothing charged again.
    const FakeQuorvelService::StatusStep done = FakeQuorvelService::completedOn(media);
    FakeQuorvelService::Generation& first = service.generations[u"t1"_s];
    first.status = done.status;
    first.audioUrls = done.audioUrls;
    first.audioCovers = done.audioCovers;
    QVERIFY(service.http().listen());
    QVERIFY(QTest::qWaitFor([&] { return !bus.findAll(u"生成成功"_s, u"label"_s).isEmpty(); }, 600000));
    QVERIFY(QFileInfo::exists(outFolder.filePath(u"晚风/版本1/晚风_1.mp3"_s)));
    QVERIFY(QFileInfo::exists(outFolder.filePath(u"晚风/版本2/晚风_2.mp3"_s)));
    QCOMPARE(service.charges(), 0);
    QCOMPARE(service.balance, 952);
    QTest::qWait(500);
    qInfo("recovered: %s", qPrintable(saveScreenScreenshot(u"real-outage-recovered"_s)));

    // The login expires at the service: the next poll of the second song brings the form at once.
    const QByteArray bearer = service.http().requestsTo(u"/v1/generations/t2"_s).last().header("authorization");
    service.revokeToken(QString::fromUtf8(bearer.mid(7)));
    QVERIFY(bus.await(u"登录已失效，请重新登录"_s, {}, 600000));
    QTest::qWait(500);
    qInfo("login expired: %s", qPrintable(saveScreenScreenshot(u"real-outage-login-expired"_s)));

    // A new login: the second song is asked about again, with the new token, and is still under way.
    const qsizetype asked = service.http().requestsTo(u"/v1/generations/t2"_s).size();
    logInAgain(main, password);
    QTRY_VERIFY_WITH_TIMEOUT(service.http().requestsTo(u"/v1/generations/t2"_s).size() > asked, 600000);
    QVERIFY(service.isValidToken(
        QString::fromUtf8(service.http().requestsTo(u"/v1/generations/t2"_s).last().header("authorization").mid(7))));
    QCOMPARE(service.charges(), 0);
    QVERIFY(quitThroughMenu(program));
    stop.dismiss();
}

QTEST_MAIN(RealOutageTest) // a GUI application: it grabs the virtual display
#include "real_outage_test.moc"
