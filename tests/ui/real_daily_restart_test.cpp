// The real program on a virtual display works a due daily plan of two songs and is closed right after the first
// song's generation was accepted. It starts again, with its saved login, when that song's time limit has passed
// (the records file is set back by the time the program was away), and the service has finished the song
// meanwhile: the song is saved, not given up or replaced, and the second song is written and submitted; each
// request id is charged once. Runs on a display of its own and a private session bus with a Secret Service.
#include "accessibility_bus.h"
#include "fake_media.h"
#include "fake_quorvel_service.h"
#include "platform/user_defaults.h"
#include "records/daily_plan.h"
#include "screenshot.h"
#include "xdotool_driver.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

class RealDailyRestartTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void songOutlivesAClosedProgram();
};

namespace {

const QString email = u"singer@example.test"_s;
const QString password = u"secret-pass"_s;
const QString lyricsPath = u"/v1/workflow/lyrics"_s;
const QString generationsPath = u"/v1/generations"_s;
constexpr qint64 awaySeconds = 320; // longer than a song's five minutes

//! A scheduled plan of two songs of this login, due since midnight: the first tick after the login starts it.
DailyMusicPlan duePlan(const QString& outputFolder)
{
    DailyMusicPlan plan;
    plan.id = u"plan-dawn"_s;
    plan.name = u"晨光计划"_s;
    plan.accountID = u"ACC"_s;
    plan.musicianID = u"2222222222"_s;
    plan.musicianName = u"晨行者"_s;
    plan.mode = DailyPlanMode::original;
    plan.style = u"流行"_s;
    plan.outputFolder = outputFolder;
    plan.quorvelEmail = email;
    plan.count = 2;
    plan.hour = 0;
    plan.minute = 0;
    plan.enabled = true;
    plan.scheduled = true;
    return plan;
}

QStringList requestIDsTo(const FakeQuorvelService& service, const QString& path)
{
    QStringList ids;
    for (const FakeRequest& request : service.http().requestsTo(path))
        ids.append(request.json().value(u"request_id"_s).toString());
    return ids;
}

QString recordsFile()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + u"/Quorvel音乐/生成记录.json"_s;
}

//! Moves every moment of the records file back by `seconds`, as if the program had been closed that long.
bool setRecordsBack(qint64 seconds)
{
    QFile file(recordsFile());
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QJsonArray records = QJsonDocument::fromJson(file.readAll()).array();
    file.close();
    bool moved = false;
    for (QJsonValueRef value : records) {
        QJsonObject record = value.toObject();
        for (const QString& key : {u"startedAt"_s, u"processingStartedAt"_s}) {
            const QDateTime moment = QDateTime::fromString(record.value(key).toString(), Qt::ISODate);
            if (moment.isValid()) {
                record.insert(key, moment.addSecs(-seconds).toUTC().toString(Qt::ISODate));
                moved = true;
            }
        }
        value = record;
    }
    QSaveFile out(recordsFile());
    return moved && out.open(QIODevice::WriteOnly) && out.write(QJsonDocument(records).toJson()) > 0 && out.commit();
}

//! Presses the sidebar's "音乐人任务" until `shown` is on the bus; the release side may bring up its own page.
bool showDailyPage(AccessibilityBus& bus, const QString& main, const QRegularExpression& shown)
{
    return QTest::qWaitFor(
        [&] {
            if (!bus.findMatching(shown).isEmpty())
                return true;
            xdotool({u"windowfocus"_s, u"--sync"_s, main});
            if (const std::optional<AccessibleRef> entry = bus.find(u"音乐人任务"_s, u"check box"_s))
                bus.press(*entry);
            return false;
        },
        600000);
}

} // namespace

void RealDailyRestartTest::songOutlivesAClosedProgram()
{
    QVERIFY2(!qEnvironmentVariableIsEmpty("DISPLAY"), "run under tests/support/with-display");
    FakeQuorvelService service;
    QVERIFY(service.listen());
    service.addAccount(email, password);
    service.balance = 500;
    for (int i = 0; i < 6; ++i)
        service.themes.append({u"t%1"_s.arg(i), u"晨光%1"_s.arg(i), u"温柔"_s, u"种子"_s, u"情感"_s, {}});
    FakeMediaHost media;
    QVERIFY(media.listen());
    // The second song's lyric request waits until the program is closed: the first song is submitted and its task
    // still processing when the operator quits.
    bool holdingSecond = true;
    QObject holding;
    connect(&service.http(), &FakeHttpServer::requestReceived, &holding, [&](const FakeRequest& request) {
        if (holdingSecond && request.path == generationsPath && request.method == "POST")
            service.http().hold("POST", lyricsPath);
    });

    QTemporaryDir outFolder;
    QVERIFY(outFolder.isValid());
    const QString defaultsFile = testDefaultsPath();
    QVERIFY(!defaultsFile.isEmpty());
    {
        UserDefaults defaults(defaultsFile);
        defaults.setString(u"serviceBaseURL"_s, service.origin().toString());
        defaults.setString(u"outputFolder"_s, outFolder.path());
        defaults.setData(u"dailyMusicPlans"_s,
            QJsonDocument(DailyMusicPlan::listToJson({duePlan(outFolder.path())})).toJson(QJsonDocument::Compact));
    }

    AccessibilityBus bus;
    QVERIFY(bus.connect());
    QString first;
    {
        StudioProgram program(QStringLiteral(STUDIO_BINARY));
        QVERIFY(program.process.waitForStarted());
        QVERIFY(!logInThroughForm(bus, email, password).isEmpty());
        // A limit that only ends a hang: the program's tick starts the batch.
        QTRY_VERIFY_WITH_TIMEOUT(service.http().heldRequests() == 1, 600000);
        QCOMPARE(service.chargedRequests().size(), 1);
        first = service.chargedRequests().first();
        QVERIFY(quitThroughMenu(program.process));
    }
    QTest::qWait(200); // the closed program's held request is dropped, never answered
    holdingSecond = false;
    service.http().release("POST", lyricsPath);
    QCOMPARE(service.lyricCharges(), 1);

    // Away longer than the song's limit; the service finished the song meanwhile.
    QVERIFY(setRecordsBack(awaySeconds));
    const QString task = service.taskOf(first);
    QVERIFY(!task.isEmpty());
    service.scriptStatus(task, {FakeQuorvelService::completedOn(media, 1)});
    service.newTaskStateOf = [&media](int n) { return FakeQuorvelService::completedOn(media, n); };

    StudioProgram again(QStringLiteral(STUDIO_BINARY)); // the saved login is restored; no form this time
    QVERIFY(again.process.waitForStarted());
    const QString main = windowNamed(u"Quorvel音乐 · 创作工作室"_s, 600000);
    QVERIFY(!main.isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(service.chargedRequests().size(), 2, 600000);
    const QStringList songs = service.chargedRequests();
    QCOMPARE(songs.first(), first);
    QCOMPARE(requestIDsTo(service, lyricsPath).first(), first + u"-lyrics"_s);
    QCOMPARE(requestIDsTo(service, lyricsPath).last(), songs.at(1) + u"-lyrics"_s);
    QCOMPARE(service.lyricCharges(), 2);
    QCOMPARE(service.submissionsOf(first), 1);

    // Both songs saved, none given up; the plan's row counts two of two.
    static const QRegularExpression submittedRun(u" · 已提交 · 2/2 首$"_s);
    QVERIFY(showDailyPage(bus, main, submittedRun));
    QTRY_VERIFY_WITH_TIMEOUT(QFile(recordsFile()).exists(), 60000);
    const auto savedSongs = [] {
        QFile file(recordsFile());
        int saved = 0;
        if (file.open(QIODevice::ReadOnly)) {
            for (const QJsonValue& value : QJsonDocument::fromJson(file.readAll()).array())
                saved += value.toObject().value(u"status"_s).toString() == u"生成成功"_s ? 1 : 0;
        }
        return saved;
    };
    QTRY_COMPARE_WITH_TIMEOUT(savedSongs(), 2, 600000);
    QVERIFY(bus.findMatching(QRegularExpression(u"失败已跳过"_s)).isEmpty());
    QTest::qWait(500); // the display server draws the last change before the picture
    qInfo("after the restart: %s", qPrintable(saveScreenScreenshot(u"real-daily-restart"_s)));
    QCOMPARE(service.chargedRequests(), songs); // nothing replaced, nothing paid again
    QCOMPARE(service.lyricCharges(), 2);
    QVERIFY(quitThroughMenu(again.process));
}

QTEST_MAIN(RealDailyRestartTest) // a GUI application: it grabs the virtual display
#include "real_daily_restart_test.moc"
