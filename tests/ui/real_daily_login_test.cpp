// The real program on a virtual display works a due daily plan of two songs, and the service refuses its login
// between the songs, at the second song's lyric request: the login form comes back. After the new login the plan's
// row waits for "继续执行" with the first song submitted and the second neither given up nor replaced; one press
// writes and submits the second song under the request ids it had, each charged once.
// And the same plan, its program closed right after the first song's generation was accepted, started again when that
// song's time limit has passed (the records file is set back by the time the program was away), the service having
// finished the song meanwhile: the song is saved, not given up or replaced, and the second song is written and
// submitted; each request id is charged once. The same when the program was killed while the first submission waited
// for its answer (charged at the service, no task id on disk): the request id is asked again after the start.
// And a plan whose second song's lyric answer and generation answers are lost at a gateway (504): asked again under
// their request ids, nothing paid twice; and one whose second lyric request is answered with the service's own error
// (500) and then refused with the login: "重试" of that song waits for the new login and then writes it first.
// And a plan whose second song's generation the service refuses for want of credit (402): the run stops there and says
// so, and once the balance is raised "继续执行" submits the song, nothing paid twice.
// Runs on a display of its own (tests/support/with-display) and a private session bus with a Secret Service.
#include "accessibility_bus.h"
#include "fake_media.h"
#include "fake_quorvel_service.h"
#include "platform/user_defaults.h"
#include "real_daily_support.h"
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
#include <optional>

using namespace Qt::StringLiterals;

class RealDailyLoginTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void dailyBatchWaitsForTheNewLogin();
    void songOutlivesAClosedProgram();
    void songWhoseAnswerWasLostOutlivesAKill();
    void gatewayAnswersPayNothingTwice();
    void retryWaitsForTheLogin();
    void creditRefusalWaitsForContinue();

private:
    //! Sets the records back past the songs' limit, with the service having finished the first song meanwhile, and
    //! starts the program again on its saved login: both songs are saved, each request id charged once, nothing
    //! given up or replaced; `submissionsOfFirst`: how often the first song's request id was submitted in all.
    void restartAfterTimeAway(FakeQuorvelService& service, FakeMediaHost& media, AccessibilityBus& bus,
        const QString& first, int submissionsOfFirst, const QString& shot);
};

namespace {

using namespace RealDaily;

constexpr qint64 awaySeconds = 320; // longer than a song's five minutes

//! A scheduled plan of two songs of this login, due since midnight: the first tick after the login starts it.
DailyMusicPlan duePlan(const QString& outputFolder)
{
    DailyMusicPlan plan;
    plan.id = u"plan-night"_s;
    plan.name = u"夜航计划"_s;
    plan.accountID = u"ACC"_s;
    plan.musicianID = u"1111111111"_s;
    plan.musicianName = u"夜行者"_s;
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

//! The "request_id" of every request to `path`, in order.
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

//! The stored record of this id, or an empty object.
QJsonObject storedRecord(const QString& id)
{
    QFile file(recordsFile());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    for (const QJsonValue& value : QJsonDocument::fromJson(file.readAll()).array()) {
        if (value.toObject().value(u"id"_s).toString() == id)
            return value.toObject();
    }
    return {};
}

//! Listens with the singer's account served, and the media host the finished songs link to.
bool listen(FakeQuorvelService& service, FakeMediaHost& media)
{
    if (!service.listen() || !media.listen())
        return false;
    serveSinger(service);
    return true;
}

//! Notes each new lyric request id in `ids`; at the second, the service writes and charges the lyrics and `lost` goes
//! out instead of them (the handler runs before the answer).
void loseSecondLyricAnswer(FakeQuorvelService& service, QObject& context, QStringList& ids, const FakeResponse& lost)
{
    QObject::connect(&service.http(), &FakeHttpServer::requestReceived, &context,
        [&service, &ids, lost](const FakeRequest& request) {
            const QString id = request.json().value(u"request_id"_s).toString();
            if (request.method != "POST" || request.path != lyricsPath || ids.contains(id))
                return;
            ids.append(id);
            if (ids.size() == 2)
                service.lyricAnswersAfterChargeOf.insert(request.json().value(u"original_title"_s).toString(), {lost});
        });
}

//! Stored records whose songs are saved.
int savedSongs()
{
    QFile file(recordsFile());
    int saved = 0;
    if (file.open(QIODevice::ReadOnly)) {
        for (const QJsonValue& value : QJsonDocument::fromJson(file.readAll()).array())
            saved += value.toObject().value(u"status"_s).toString() == u"生成成功"_s ? 1 : 0;
    }
    return saved;
}

//! The program's settings: this service, the output folder and the due plan; false without a test settings file.
bool storeSettings(const FakeQuorvelService& service, const QString& outputFolder)
{
    return storeServiceSettings(service.origin(), outputFolder, [&outputFolder](UserDefaults& defaults) {
        defaults.setData(u"dailyMusicPlans"_s,
            QJsonDocument(DailyMusicPlan::listToJson({duePlan(outputFolder)})).toJson(QJsonDocument::Compact));
    });
}

//! Presses the sidebar's `entry` until `shown` is on the bus; the release side may bring up its own page.
//! `matched` takes the line that matched.
bool showPage(AccessibilityBus& bus, const QString& main, const QString& entry, const QRegularExpression& shown,
    QString* matched = nullptr)
{
    QString found;
    return QTest::qWaitFor(
        [&] {
            if (!(found = bus.findMatching(shown)).isEmpty()) {
                if (matched)
                    *matched = found;
                return true;
            }
            xdotool({u"windowfocus"_s, u"--sync"_s, main});
            if (const std::optional<AccessibleRef> button = bus.find(entry, u"check box"_s))
                bus.press(*button);
            return false;
        },
        600000);
}

//! showPage of the sidebar's "音乐人任务".
bool showDailyPage(
    AccessibilityBus& bus, const QString& main, const QRegularExpression& shown, QString* matched = nullptr)
{
    return showPage(bus, main, u"音乐人任务"_s, shown, matched);
}

//! The program started on settings for `service` and an output folder of its own, logged in through its form.
struct LoggedInProgram
{
    QTemporaryDir outFolder;
    std::optional<StudioProgram> program;
    AccessibilityBus bus;
    QString main; //!< the main window; empty where a step failed

    explicit LoggedInProgram(FakeQuorvelService& service)
    {
        if (!outFolder.isValid() || !storeSettings(service, outFolder.path()))
            return;
        program.emplace(QStringLiteral(STUDIO_BINARY));
        if (program->process.waitForStarted() && bus.connect())
            main = logInThroughForm(bus, email, password);
    }
};

} // namespace

void RealDailyLoginTest::dailyBatchWaitsForTheNewLogin()
{
    QVERIFY2(!qEnvironmentVariableIsEmpty("DISPLAY"), "run under tests/support/with-display");
    FakeQuorvelService service;
    QVERIFY(service.listen());
    serveSinger(service);
    // The login expires between the songs: the service refuses the token from the second lyric request on,
    // that request included (the handler runs before the answer). The context goes before what it uses.
    int lyricRequests = 0;
    QObject revoking;
    connect(&service.http(), &FakeHttpServer::requestReceived, &revoking, [&](const FakeRequest& request) {
        if (request.path == lyricsPath && ++lyricRequests == 2)
            service.revokeToken(QString::fromUtf8(request.header("authorization").mid(7)));
    });

    QTemporaryDir outFolder;
    QVERIFY(outFolder.isValid());
    QVERIFY(storeSettings(service, outFolder.path()));

    QProcess program;
    startWithAccessibility(program, QStringLiteral(STUDIO_BINARY));
    QVERIFY(program.waitForStarted());
    auto stop = endedOnLeaving(program);
    AccessibilityBus bus;
    QVERIFY(bus.connect());
    const QString main = logInThroughForm(bus, email, password);
    QVERIFY(!main.isEmpty());

    // No click until the form is back. A limit that only ends a hang: the program's tick starts the batch.
    QVERIFY(bus.await(u"登录已失效，请重新登录"_s, {}, 600000));
    QVERIFY(bus.await(u"登录密码"_s, {}, 60000));
    QCOMPARE(lyricRequests, 2);
    QCOMPARE(service.chargedRequests().size(), 1);

    logInAgain(main, password);
    std::optional<AccessibleRef> daily = bus.await(u"音乐人任务"_s, u"check box"_s, 120000);
    QVERIFY(daily);
    xdotool({u"windowfocus"_s, u"--sync"_s, main});
    QVERIFY(bus.press(*daily));
    // The row waits for 继续执行 with the first song submitted; the second song is no failure.
    QVERIFY(bus.await(u"夜航计划：Quorvel账号登录已失效，本批暂停；重新登录后点击继续执行"_s, {}, 60000));
    static const QRegularExpression waitingRun(u" · 需处理 · 1/2 首$"_s);
    QVERIFY(QTest::qWaitFor([&] { return !bus.findMatching(waitingRun).isEmpty(); }, 60000));
    QVERIFY(bus.findMatching(QRegularExpression(u"失败已跳过"_s)).isEmpty());
    QTest::qWait(500); // the display server draws the last change before the picture
    qInfo("after the new login: %s", qPrintable(saveScreenScreenshot(u"real-daily-login-after-login"_s)));

    // 继续执行 writes the second song under the request id of its refused lyric request, then submits it.
    QVERIFY(pressOnDailyPage(bus, main, u"继续执行"_s));
    QTRY_COMPARE_WITH_TIMEOUT(service.chargedRequests().size(), 2, 600000);
    const QStringList songs = service.chargedRequests();
    QCOMPARE(requestIDsTo(service, lyricsPath),
        (QStringList {songs.at(0) + u"-lyrics"_s, songs.at(1) + u"-lyrics"_s, songs.at(1) + u"-lyrics"_s}));
    QCOMPARE(requestIDsTo(service, generationsPath), songs);
    QCOMPARE(service.lyricCharges(), 2);
    // The release side may bring up its own page meanwhile; the sidebar leads back.
    static const QRegularExpression submittedRun(u" · 已提交 · 2/2 首$"_s);
    QVERIFY(showDailyPage(bus, main, submittedRun));
    QTest::qWait(500);
    qInfo("after 继续执行: %s", qPrintable(saveScreenScreenshot(u"real-daily-login-continued"_s)));
    QVERIFY(quitThroughMenu(program));
    stop.dismiss();
}

void RealDailyLoginTest::restartAfterTimeAway(FakeQuorvelService& service, FakeMediaHost& media, AccessibilityBus& bus,
    const QString& first, int submissionsOfFirst, const QString& shot)
{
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
    QCOMPARE(service.submissionsOf(first), submissionsOfFirst);

    // Both songs saved, none given up; the plan's row counts two of two.
    static const QRegularExpression submittedRun(u" · 已提交 · 2/2 首$"_s);
    QVERIFY(showDailyPage(bus, main, submittedRun));
    QTRY_VERIFY_WITH_TIMEOUT(QFile(recordsFile()).exists(), 60000);
    QTRY_COMPARE_WITH_TIMEOUT(savedSongs(), 2, 600000);
    QVERIFY(bus.findMatching(QRegularExpression(u"失败已跳过"_s)).isEmpty());
    QTest::qWait(500); // the display server draws the last change before the picture
    qInfo("after the restart: %s", qPrintable(saveScreenScreenshot(shot)));
    QCOMPARE(service.chargedRequests(), songs); // nothing replaced, nothing paid again
    QCOMPARE(service.lyricCharges(), 2);
    QVERIFY(quitThroughMenu(again.process));
}

void RealDailyLoginTest::songOutlivesAClosedProgram()
{
    QVERIFY2(!qEnvironmentVariableIsEmpty("DISPLAY"), "run under tests/support/with-display");
    FakeQuorvelService service;
    FakeMediaHost media;
    QVERIFY(listen(service, media));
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
    QVERIFY(storeSettings(service, outFolder.path()));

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
    // The closed program's held request is dropped once its connection is gone, never answered.
    QTRY_COMPARE_WITH_TIMEOUT(service.http().heldRequests(), 0, 60000);
    holdingSecond = false;
    service.http().release("POST", lyricsPath);
    QCOMPARE(service.lyricCharges(), 1);

    restartAfterTimeAway(service, media, bus, first, 1, u"real-daily-restart"_s);
}

// The program is killed while the first song's submission waits for its answer: the service took and charged it,
// and the record on disk has no task id. Started again past the song's limit, the program asks again under the
// same request id and saves the song; nothing is given up, replaced or paid twice.
void RealDailyLoginTest::songWhoseAnswerWasLostOutlivesAKill()
{
    QVERIFY2(!qEnvironmentVariableIsEmpty("DISPLAY"), "run under tests/support/with-display");
    FakeQuorvelService service;
    FakeMediaHost media;
    QVERIFY(listen(service, media));
    // The first submission is charged and its answer held for an hour; the handler runs before the answer.
    FakeResponse never = FakeResponse::json(QJsonObject {{u"detail"_s, u"迟到"_s}}, 500);
    never.delay = std::chrono::hours(1);
    bool armed = true;
    QObject holding;
    connect(&service.http(), &FakeHttpServer::requestReceived, &holding, [&](const FakeRequest& request) {
        if (armed && request.path == generationsPath && request.method == "POST") {
            armed = false;
            service.answersAfterChargeOf.insert(request.json().value(u"title"_s).toString(), never);
        }
    });

    QTemporaryDir outFolder;
    QVERIFY(outFolder.isValid());
    QVERIFY(storeSettings(service, outFolder.path()));

    AccessibilityBus bus;
    QVERIFY(bus.connect());
    QString first;
    {
        StudioProgram program(QStringLiteral(STUDIO_BINARY));
        QVERIFY(program.process.waitForStarted());
        QVERIFY(!logInThroughForm(bus, email, password).isEmpty());
        // A limit that only ends a hang: the program's tick starts the batch.
        QTRY_VERIFY_WITH_TIMEOUT(service.chargedRequests().size() == 1, 600000);
        first = service.chargedRequests().first();
        program.process.kill();
        QVERIFY(program.process.waitForFinished(30000));
    }
    QCOMPARE(service.lyricCharges(), 1);
    QVERIFY(!storedRecord(first).isEmpty());
    QVERIFY(!storedRecord(first).contains(u"apiJobId"_s)); // the answer never arrived

    restartAfterTimeAway(service, media, bus, first, 2, u"real-daily-lost-answer"_s);
}

// The service writes and charges the second song's lyrics and a gateway answers 504; it takes and charges the second
// song's generation and a gateway answers 504 three times running. Each is asked again under its request id: two
// songs, four versions, each request id charged once, nothing given up or replaced.
void RealDailyLoginTest::gatewayAnswersPayNothingTwice()
{
    QVERIFY2(!qEnvironmentVariableIsEmpty("DISPLAY"), "run under tests/support/with-display");
    FakeQuorvelService service;
    FakeMediaHost media;
    QVERIFY(listen(service, media));
    service.newTaskStateOf = [&media](int n) { return FakeQuorvelService::completedOn(media, n); };
    const FakeResponse gateway = FakeQuorvelService::gatewayAnswer();
    // The handler runs before the answer, so it arms the loss of the very request it sees.
    QStringList lyricIDs;
    QObject losing;
    loseSecondLyricAnswer(service, losing, lyricIDs, gateway);
    QStringList songIDs;
    int secondSubmissions = 0;
    connect(&service.http(), &FakeHttpServer::requestReceived, &losing, [&](const FakeRequest& request) {
        if (request.method != "POST" || request.path != generationsPath)
            return;
        const QString id = request.json().value(u"request_id"_s).toString();
        if (!songIDs.contains(id))
            songIDs.append(id);
        if (songIDs.size() < 2 || id != songIDs.at(1))
            return;
        ++secondSubmissions;
        if (secondSubmissions == 1)
            service.answersAfterChargeOf.insert(request.json().value(u"title"_s).toString(), gateway);
        else if (secondSubmissions == 2)
            service.respondInstead("POST", generationsPath, gateway);
        else if (secondSubmissions == 4)
            service.restore("POST", generationsPath);
    });

    LoggedInProgram studio(service);
    QVERIFY(!studio.main.isEmpty());
    AccessibilityBus& bus = studio.bus;
    const QString& main = studio.main;

    // Limits that only end a hang: the program's tick starts the batch, its polling loop asks again.
    QTRY_COMPARE_WITH_TIMEOUT(savedSongs(), 2, 900000);
    static const QRegularExpression submittedRun(u" · 已提交 · 2/2 首$"_s);
    QVERIFY(showDailyPage(bus, main, submittedRun));
    QVERIFY(bus.findMatching(QRegularExpression(u"失败已跳过"_s)).isEmpty());
    QTest::qWait(500); // the display server draws the last change before the picture
    qInfo("after the lost answers: %s", qPrintable(saveScreenScreenshot(u"real-daily-gateway"_s)));

    QCOMPARE(lyricIDs.size(), 2);
    QCOMPARE(service.lyricCharges(), 2);
    QCOMPARE(service.lyricRequestsOf(lyricIDs.at(1)), 2);
    QCOMPARE(service.chargedRequests(), songIDs);
    QCOMPARE(songIDs.size(), 2);
    QCOMPARE(secondSubmissions, 4);
    for (const QString& id : songIDs)
        QCOMPARE(storedRecord(id).value(u"audioFiles"_s).toArray().size(), 2);
    QVERIFY(quitThroughMenu(studio.program->process));
}

// The service writes and charges the second song's lyrics and answers its own error 500: the song is asked for again
// under the same request id, and the login ends at that ask (the service refuses it). The song waits without lyrics;
// "重试" in the task center, pressed while logged out, changes nothing and says that a login is needed. After the new
// login "重试" writes the song under its first lyric request id (no second charge) and submits it: 2 songs, 4 versions,
// 2 lyric charges, nothing given up or replaced.
void RealDailyLoginTest::retryWaitsForTheLogin()
{
    QVERIFY2(!qEnvironmentVariableIsEmpty("DISPLAY"), "run under tests/support/with-display");
    FakeQuorvelService service;
    FakeMediaHost media;
    QVERIFY(listen(service, media));
    service.newTaskStateOf = [&media](int n) { return FakeQuorvelService::completedOn(media, n); };
    const FakeResponse failed = FakeResponse::json(QJsonObject {{u"detail"_s, u"Internal Server Error"_s}}, 500);
    QStringList lyricIDs;
    QObject failing;
    loseSecondLyricAnswer(service, failing, lyricIDs, failed);
    // The second song's next ask is refused: its login ends there (the handler runs before the answer).
    int secondAsks = 0;
    connect(&service.http(), &FakeHttpServer::requestReceived, &failing, [&](const FakeRequest& request) {
        if (request.method != "POST" || request.path != lyricsPath || lyricIDs.size() < 2
            || request.json().value(u"request_id"_s).toString() != lyricIDs.at(1))
            return;
        if (++secondAsks == 2)
            service.revokeToken(QString::fromUtf8(request.header("authorization").mid(7)));
    });

    LoggedInProgram studio(service);
    QVERIFY(!studio.main.isEmpty());
    AccessibilityBus& bus = studio.bus;
    const QString& main = studio.main;
    // A limit that only ends a hang: the program's tick starts the batch. A song given up at the 500 would have its
    // replacement's lyrics charged instead of being asked for again.
    QTRY_VERIFY_WITH_TIMEOUT(secondAsks == 2 || service.lyricCharges() > 2, 900000);
    QCOMPARE(service.lyricCharges(), 2);
    QVERIFY(bus.await(u"登录已失效，请重新登录"_s, {}, 60000));
    const QString second = lyricIDs.at(1).chopped(QStringLiteral("-lyrics").size());
    QTRY_COMPARE_WITH_TIMEOUT(storedRecord(second).value(u"status"_s).toString(), u"排队中"_s, 60000);

    // The task center lists the waiting song with "重试". Neither the menu bar's entry nor the table's buttons take a
    // press from the bus: each is clicked where the bus says it lies on the screen.
    const auto clickAt = [](const QString& window, const QPoint& at) {
        xdotool({u"windowfocus"_s, u"--sync"_s, window});
        xdotool({u"mousemove"_s, QString::number(at.x()), QString::number(at.y()), u"click"_s, u"1"_s});
    };
    QVERIFY(QTest::qWaitFor(
        [&] {
            const std::optional<AccessibleRef> menu = bus.find(u"窗口"_s);
            if (const std::optional<QRect> entry = menu ? bus.extents(*menu) : std::nullopt) {
                clickAt(main, entry->center());
                QTest::qWait(1000);
                xdotool({u"key"_s, u"Down"_s, u"Return"_s}); // its first item
            }
            return !windowNamed(u"任务中心"_s, 10000).isEmpty();
        },
        180000));
    // "重试" follows "目录" at the right of the song's row.
    const auto pressRetry = [&](const QString& title) {
        const std::optional<AccessibleRef> row = bus.await(title, {}, 60000);
        const std::optional<AccessibleRef> actions = bus.await(u"操作"_s, {}, 60000);
        const std::optional<QRect> rowAt = row ? bus.extents(*row) : std::nullopt;
        const std::optional<QRect> actionsAt = actions ? bus.extents(*actions) : std::nullopt;
        if (!rowAt || !actionsAt)
            return false;
        clickAt(windowNamed(u"任务中心"_s), QPoint(actionsAt->x() + actionsAt->width() * 3 / 4, rowAt->center().y()));
        return true;
    };
    QVERIFY(pressRetry(u"夜航计划 · 第 2 首"_s));
    const QString needsLogin = u"请先登录Quorvel账号 "_s + email + u"，再重试这首歌"_s;
    QVERIFY(bus.await(needsLogin, {}, 60000));
    QTest::qWait(1000); // the display server draws the last change before the picture
    qInfo("重试 while logged out: %s", qPrintable(saveScreenScreenshot(u"real-daily-retry-logged-out"_s)));
    QCOMPARE(storedRecord(second).value(u"status"_s).toString(), u"排队中"_s);
    QVERIFY(bus.findMatching(QRegularExpression(u"失败已跳过"_s)).isEmpty());
    QCOMPARE(secondAsks, 2);
    QCOMPARE(service.lyricCharges(), 2);
    QVERIFY(QTest::qWaitFor(
        [&] {
            for (const QString& name : {u"OK"_s, u"确定"_s}) {
                if (const std::optional<AccessibleRef> ok = bus.find(name, u"push button"_s))
                    bus.press(*ok);
            }
            return !bus.find(needsLogin);
        },
        60000));

    // After the new login "重试" asks for the lyrics under the song's first id and submits the song.
    logInAgain(main, password);
    QVERIFY(bus.await(u"音乐人任务"_s, u"check box"_s, 120000));
    QVERIFY(pressRetry(u"夜航计划 · 第 2 首"_s));
    // A limit that only ends a hang: the polling loop saves both songs.
    QTRY_COMPARE_WITH_TIMEOUT(savedSongs(), 2, 900000);
    QTest::qWait(1000);
    qInfo("重试 after the new login: %s", qPrintable(saveScreenScreenshot(u"real-daily-retry-after-login"_s)));

    QCOMPARE(secondAsks, 3);
    QCOMPARE(service.lyricCharges(), 2);
    QCOMPARE(service.lyricRequestsOf(lyricIDs.at(1)), 2); // the refused ask never reached the writing
    const QStringList songs = service.chargedRequests();
    QCOMPARE(songs.size(), 2);
    QCOMPARE(songs.at(1), second);
    for (const QString& id : songs)
        QCOMPARE(storedRecord(id).value(u"audioFiles"_s).toArray().size(), 2);
    for (const FakeRequest& request : service.http().requestsTo(generationsPath))
        QVERIFY2(!request.json().value(u"prompt"_s).toString().trimmed().isEmpty(), "a song without lyrics");
    QVERIFY(quitThroughMenu(studio.program->process));
}

// Lyrics 2 and a song 10 credits, a balance of 20: the service refuses the second song's generation for want of credit
// (402). The run stops there: its line says that the balance is short, what a song costs and that "继续执行" goes on;
// the song's card says it stopped, and neither that the service may hold it nor that it is asked again; nothing is
// given up, replaced or needs the operator. Once the balance is raised, "继续执行" submits the song under its
// request id: two lyric charges and two generations in all, each request id charged once.
void RealDailyLoginTest::creditRefusalWaitsForContinue()
{
    QVERIFY2(!qEnvironmentVariableIsEmpty("DISPLAY"), "run under tests/support/with-display");
    FakeQuorvelService service;
    FakeMediaHost media;
    QVERIFY(listen(service, media));
    service.newTaskStateOf = [&media](int n) { return FakeQuorvelService::completedOn(media, n); };
    service.balance = 20;
    service.lyricPrice = 2;
    service.musicPrice = 10; // the second song finds 6 of 20 left once its lyrics are paid

    LoggedInProgram studio(service);
    QVERIFY(!studio.main.isEmpty());
    AccessibilityBus& bus = studio.bus;
    const QString& main = studio.main;

    // A limit that only ends a hang: the program's tick starts the batch.
    const QString line = u"夜航计划：积分不足，本批暂停：每首歌需要 12 积分（写词 2 + 生成 10）；充值后点击继续执行"_s;
    QVERIFY(showDailyPage(bus, main, QRegularExpression(u"^"_s + QRegularExpression::escape(line) + u"$"_s)));
    static const QRegularExpression waitingRun(u" · 需处理 · 1/2 首$"_s);
    QVERIFY(QTest::qWaitFor([&] { return !bus.findMatching(waitingRun).isEmpty(); }, 60000));
    QVERIFY(bus.findMatching(QRegularExpression(u"^[1-9][0-9]*需处理$"_s)).isEmpty());
    QTest::qWait(500); // the display server draws the last change before the picture
    qInfo("the run's line: %s", qPrintable(saveScreenScreenshot(u"real-daily-credit-run"_s)));
    QCOMPARE(service.chargedRequests().size(), 1);
    QCOMPARE(service.chargedLyricRequests().size(), 2);
    const QString second = service.chargedLyricRequests().at(1).chopped(QStringLiteral("-lyrics").size());
    QCOMPARE(service.submissionsOf(second), 1);

    // The refused song's card in the task list.
    QVERIFY(showPage(bus, main, u"生成任务"_s, QRegularExpression(u"^提交前进度：已停止 · "_s)));
    const std::optional<AccessibleRef> progress = bus.await(u"提交前进度：已停止 · 尚未提交音乐生成"_s, {}, 60000);
    QVERIFY(progress);
    QVERIFY(bus.await(u"积分不足"_s, {}, 60000));
    QVERIFY(bus.findMatching(QRegularExpression(u"提交可能已到平台|再次询问"_s)).isEmpty());
    QVERIFY(bus.findMatching(QRegularExpression(u"失败已跳过"_s)).isEmpty());
    // The card's foot lies below a laptop's screen: the wheel over the card brings it up.
    if (const std::optional<QRect> at = bus.extents(*progress)) {
        xdotool({u"windowfocus"_s, u"--sync"_s, main});
        xdotool({u"mousemove"_s, QString::number(at->center().x()), QString::number(at->center().y()), u"click"_s,
            u"--repeat"_s, u"3"_s, u"5"_s});
    }
    QTest::qWait(1000);
    qInfo("the refused song's card: %s", qPrintable(saveScreenScreenshot(u"real-daily-credit-card"_s)));

    // The balance is raised; "继续执行" submits the song the run still owes.
    service.balance += 100;
    QVERIFY(pressOnDailyPage(bus, main, u"继续执行"_s));
    QTRY_COMPARE_WITH_TIMEOUT(service.chargedRequests().size(), 2, 600000);
    static const QRegularExpression submittedRun(u" · 已提交 · 2/2 首$"_s);
    QVERIFY(showDailyPage(bus, main, submittedRun));
    QTest::qWait(500);
    qInfo("after 继续执行: %s", qPrintable(saveScreenScreenshot(u"real-daily-credit-continued"_s)));

    const QStringList songs = service.chargedRequests();
    QCOMPARE(songs.at(1), second);
    QCOMPARE(service.submissionsOf(second), 2); // refused once, then charged; the polling loop left it alone
    QCOMPARE(service.chargedLyricRequests(), (QStringList {songs.at(0) + u"-lyrics"_s, second + u"-lyrics"_s}));
    QCOMPARE(requestIDsTo(service, lyricsPath), service.chargedLyricRequests()); // no lyrics asked for again
    QVERIFY(quitThroughMenu(studio.program->process));
}

QTEST_MAIN(RealDailyLoginTest) // a GUI application: it grabs the virtual display
#include "real_daily_login_test.moc"
