// The real program on a virtual display against the fake service and the fake Fanqie site, logged in through
// the form: a scheduled plan of two songs is due, and without a click both songs are made, their four versions
// become release jobs of the plan's account and musician, and the hand-over uploads and signs them in the
// browser the program starts (a wrapper first on PATH makes it headless and keeps it on loopback).
#include "fake_media.h"
#include "real_release_support.h"
#include "records/daily_plan.h"
#include "screenshot.h"
#include "xdotool_driver.h"

#include <QDirIterator>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace RealRelease;

class RealDailyReleaseTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void duePlanIsReleasedUnattended();
};

namespace {

// Two songs made, saved and released in a real browser at the program's own pace: minutes on a loaded machine.
constexpr int productionLimit = 420000;

// Scheduled and due since midnight: the first tick after the login starts it.
DailyMusicPlan duePlan(const QString& outputFolder)
{
    DailyMusicPlan plan;
    plan.id = u"plan-night"_s;
    plan.name = u"夜航计划"_s;
    plan.accountID = accountID;
    plan.musicianID = musicianID;
    plan.musicianName = musicianName;
    plan.mode = DailyPlanMode::original;
    plan.style = u"流行"_s;
    plan.outputFolder = outputFolder;
    plan.quorvelEmail = email;
    plan.count = 2;
    plan.hour = 0;
    plan.minute = 0;
    plan.enabled = true;
    plan.autoUpload = true;
    plan.scheduled = true;
    return plan;
}

// Every saved MP3 below the folder.
QStringList savedSongs(const QString& folder)
{
    QStringList files;
    QDirIterator it(folder, {u"*.mp3"_s}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(it.next());
    return files;
}

} // namespace

void RealDailyReleaseTest::duePlanIsReleasedUnattended()
{
    QVERIFY2(!qEnvironmentVariableIsEmpty("DISPLAY"), "run under tests/support/with-display");
    World world;
    if (!world.chromium.isValid())
        QSKIP("no Chromium installed");
    QVERIFY(world.start());
    FakeQuorvelService& service = world.service;
    FakeFanqieSite& site = world.site;
    service.balance = 500;
    for (int i = 0; i < 6; ++i)
        service.themes.append({u"theme-%1"_s.arg(i), u"主题%1"_s.arg(i), u"方向"_s, u"种子"_s, u"情感"_s, {}});
    // Each task completes with two versions of their own (the release refuses audio it has seen before), each
    // at least ten seconds long (a shorter download counts as broken).
    FakeMediaHost media;
    QVERIFY(media.listen());
    QTemporaryDir tones;
    QVERIFY(tones.isValid());
    QSet<QString> scripted;
    int made = 0;
    const auto completeNewTasks = [&] {
        for (const QString& requestID : service.chargedRequests()) {
            const QString task = service.taskOf(requestID);
            if (task.isEmpty() || scripted.contains(task))
                continue;
            scripted.insert(task);
            FakeQuorvelService::StatusStep step;
            step.status = u"completed"_s;
            for (int k = 0; k < 2; ++k, ++made) {
                const QString file = tones.filePath(u"t%1.mp3"_s.arg(made));
                if (!FixtureAudio::make(file, FixtureAudio::Format::Mp3, 10.5, 300 + 70 * made))
                    qFatal("no fixture audio");
                QFile bytes(file);
                if (!bytes.open(QIODevice::ReadOnly))
                    qFatal("fixture audio unreadable");
                const QString audio = media.add(u"t%1.mp3"_s.arg(made), bytes.readAll(), "audio/mpeg").toString();
                step.audioUrls.append(audio);
                step.audioCovers.insert(audio, media.addCover(u"c%1.jpg"_s.arg(made), Qt::darkCyan, 800).toString());
            }
            service.scriptStatus(task, {step});
        }
    };
    // Before the answer to the program's status request: a new task is pending until then. The context goes
    // before what the handler uses.
    QObject scripting;
    connect(&service.http(), &FakeHttpServer::requestReceived, &scripting, completeNewTasks);

    const QString out = world.outFolder.path();
    QVERIFY(storeSettings(service.origin(), site.origin(), out, [&out](UserDefaults& defaults) {
        defaults.setData(u"dailyMusicPlans"_s,
            QJsonDocument(DailyMusicPlan::listToJson({duePlan(out)})).toJson(QJsonDocument::Compact));
    }));

    Program program;
    QVERIFY(program.process.waitForStarted());
    AccessibilityBus bus;
    QVERIFY(bus.connect());
    const QString main = logInThroughForm(bus, email, password);
    QVERIFY(!main.isEmpty());

    // No click from here on.
    QTRY_VERIFY2_WITH_TIMEOUT(savedSongs(out).size() == 4, savedSongs(out).join(u'\n').toUtf8(), productionLimit);
    QTRY_VERIFY2_WITH_TIMEOUT(jobsOnDisk().size() == 4, describe(jobsOnDisk()), productionLimit);
    QSet<QString> songs;
    for (const FanqieUploadJob& job : jobsOnDisk()) {
        QCOMPARE(job.accountID, accountID);
        QCOMPARE(job.musicianID, musicianID);
        songs.insert(job.recordID);
    }
    QCOMPARE(songs.size(), 2);

    QTRY_VERIFY2_WITH_TIMEOUT(allIn(jobsOnDisk(), 4, u"已提交"_s), describe(jobsOnDisk()), productionLimit);
    QVERIFY(!site.events(u"sign"_s, 0).isEmpty());

    const std::optional<AccessibleRef> records = bus.await(u"发行记录"_s, u"check box"_s);
    QVERIFY(records);
    xdotool({u"windowfocus"_s, u"--sync"_s, main});
    QVERIFY(bus.press(*records));
    QVERIFY(bus.await(u"已提交 4"_s, u"label"_s).has_value()); // the page's counter
    scrollPageDown(main);
    QTest::qWait(500); // the display server draws the last change before the picture
    saveScreenScreenshot(u"real-daily-release"_s);
    QVERIFY(quitThroughMenu(program.process));
}

QTEST_MAIN(RealDailyReleaseTest) // a GUI application: it grabs the virtual display
#include "real_daily_release_test.moc"
