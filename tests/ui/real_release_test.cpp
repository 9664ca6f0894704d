// The real program on a virtual display against the fake service and the fake Fanqie site: select both
// versions of a song in the library and start the release; the window switches to "发行记录", the page shows
// the batch's progress, both jobs end submitted and are listed as released, the batch's end is said once, and a
// release package is written. And the page's one status line after marks in the library and one-song releases,
// from the whole account and from the library, and after a batch stopped on the site's form check.
// The program launches its own browser; a wrapper first on PATH makes it headless and keeps it on loopback.
#include "real_release_support.h"
#include "screenshot.h"
#include "xdotool_driver.h"

#include <QDirIterator>
#include <QRegularExpression>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace RealRelease;

class RealReleaseTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void libraryVersionsAreSubmitted();
    void pageEndsOnTheBatchesResults();
    void aMarkLeavesAFailureStop();
    void siteFailureStopGoesOnAfterOnePress();
};

namespace {

// The files of every package folder below the package root, as "<folder>/<file>".
QStringList packageFiles()
{
    QStringList files;
    QDirIterator it(appSupport() + u"/发行资料包"_s, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo file(it.next());
        files.append(file.dir().dirName() + u'/' + file.fileName());
    }
    files.sort();
    return files;
}

//! A job of the account for the first version of a song whose folder `version` made.
FanqieUploadJob storedJob(const QString& record, const QString& title, const QString& audio, const QString& state)
{
    return FanqieUploadJob {.id = FanqieUploadJob::makeID(accountID, record, 0),
        .accountID = accountID,
        .recordID = record,
        .version = 0,
        .title = title,
        .audioPath = audio,
        .lyrics = u"晚风吹过海面\n灯火一盏盏亮起\n"_s,
        .musicianName = musicianName,
        .musicianID = musicianID,
        .state = state,
        .detail = u"等待发行预检"_s,
        .baseTitle = title,
        .namingSuffix = QString()};
}

} // namespace

void RealReleaseTest::libraryVersionsAreSubmitted()
{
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
    // The page's first file waits for the site's answer: the batch is caught while it runs.
    site.server().hold("POST", u"/__fx/event"_s);

    Program program;
    QVERIFY(program.process.waitForStarted());
    AccessibilityBus bus;
    QVERIFY(bus.connect());
    const QString main = openLibrary(bus);
    QVERIFY(!main.isEmpty());
    const std::optional<AccessibleRef> song = bus.await(u"选择整首 晚风"_s);
    QVERIFY(song);
    QVERIFY(bus.press(*song));
    QVERIFY(bus.await(u"选中整首歌曲会选择全部版本，也可单独选择版本。共 1 首 · 2 个本地版本 · 已选 2 个版本"_s).has_value());
    const std::optional<AccessibleRef> launch = bus.await(u"启动发行"_s, u"push button"_s);
    QVERIFY(launch);
    QVERIFY(bus.press(*launch));

    // The shell is on the release records page, and the first song is uploading.
    QVERIFY(bus.await(u"发行追踪"_s, {}, 60000).has_value());
    QTRY_COMPARE_WITH_TIMEOUT(jobsOnDisk().size(), 2, 60000);
    const QList<FanqieUploadJob> queued = jobsOnDisk();
    for (const FanqieUploadJob& job : queued) {
        QCOMPARE(job.accountID, accountID);
        QCOMPARE(job.musicianID, musicianID);
    }
    QVERIFY2(bus.await(u"正在上传 1/2："_s + queued.at(0).title, {}, 600000).has_value(), describe(jobsOnDisk()));
    QTest::qWait(500); // the display server draws the last change before the picture
    saveScreenScreenshot(u"real-release-progress"_s);
    site.server().release("POST", u"/__fx/event"_s);

    QTRY_VERIFY2_WITH_TIMEOUT(allIn(jobsOnDisk(), 2, u"已提交"_s), describe(jobsOnDisk()), batchLimit);
    QCOMPARE(site.events(u"submit"_s, 0).size(), 1); // one batch, both songs
    QCOMPARE(site.events(u"sign"_s, 0).size(), 1);

    // The batch's end is said once: in the batch card, not again as the page's line below it.
    const QString done = u"2 首发行完成 · 官网合同已开始生成"_s;
    QVERIFY2(bus.await(done, u"label"_s, 60000).has_value(), describe(jobsOnDisk()));
    QTRY_COMPARE(bus.findAll(done, u"label"_s).size(), 1);
    QTest::qWait(500);
    saveScreenScreenshot(u"real-release-after-batch"_s);

    const std::optional<AccessibleRef> releasedFilter = bus.await(u"发行状态 已发行"_s);
    QVERIFY(releasedFilter);
    QVERIFY(bus.press(*releasedFilter));
    for (const FanqieUploadJob& job : queued)
        QVERIFY(bus.await(u"选择 %1 版本 %2"_s.arg(job.title).arg(job.version + 1)).has_value());
    QTRY_COMPARE(bus.findAll(u"已发行"_s, u"label"_s).size(), 2); // both cards' state words

    const std::optional<AccessibleRef> section = bus.await(u"发行资料与官网核对"_s);
    QVERIFY(section);
    QVERIFY(bus.press(*section));
    const std::optional<AccessibleRef> package = bus.await(u"准备 Chrome 发行资料包"_s, u"push button"_s);
    QVERIFY(package);
    QVERIFY(bus.press(*package));
    QTRY_COMPARE_WITH_TIMEOUT(packageFiles().size(), 4, 60000);
    QStringList names;
    for (const QString& file : packageFiles())
        names.append(file.section(u'/', 1));
    QCOMPARE(names, (QStringList {u"发行资料.txt"_s, u"封面.jpg"_s, u"歌词.txt"_s, u"音频.mp3"_s}));
    QVERIFY(bus.await(u"发行资料包已准备，可在 Chrome 使用；上传后请绑定官网作品 ID"_s).has_value());
    scrollPageDown(main);
    QTest::qWait(500);
    saveScreenScreenshot(u"real-release-records"_s);
    QVERIFY(quitThroughMenu(program.process));
}

// A mark in the library before or after a one-song release: the release records page says how the release
// ended, not the mark. A whole account's batch in which every version was released keeps its end, though a
// version preflight refused waits beside it.
void RealReleaseTest::pageEndsOnTheBatchesResults()
{
    QVERIFY2(!qEnvironmentVariableIsEmpty("DISPLAY"), "run under tests/support/with-display");
    World world;
    if (!world.chromium.isValid())
        QSKIP("no Chromium installed");
    QVERIFY(world.start());
    world.service.balance = 300;
    const QString out = world.outFolder.path();
    QVERIFY(version(out + u"/晨光/版本1"_s, u"晨光_1.mp3"_s, 520));
    QVERIFY(version(out + u"/晚风/版本1"_s, u"晚风_1.mp3"_s, 440));
    // Outside the library: a version waiting in the account, and one preflight refused for its missing audio.
    QTemporaryDir elsewhere;
    QVERIFY(elsewhere.isValid());
    QVERIFY(version(elsewhere.path() + u"/海岸"_s, u"海岸.mp3"_s, 600));
    FanqieUploadJob refused = storedJob(u"R-YUYE"_s, u"雨夜"_s, elsewhere.path() + u"/雨夜/雨夜.mp3"_s, u"资料不全"_s);
    refused.preflightIssues = QStringList {u"本地音频已不存在"_s};
    refused.detail = u"本地音频已不存在"_s;
    const FanqieUploadJob waiting
        = storedJob(u"R-HAIAN"_s, u"海岸"_s, elsewhere.path() + u"/海岸/海岸.mp3"_s, u"待上传"_s);
    QFile jobsFile(appSupport() + u"/fanqie-upload-jobs.json"_s);
    QVERIFY(QDir().mkpath(appSupport()) && jobsFile.open(QIODevice::WriteOnly));
    QVERIFY(jobsFile.write(QJsonDocument(FanqieUploadJob::listToJson({waiting, refused})).toJson()) > 0);
    jobsFile.close();
    QVERIFY(storeSettings(world.service.origin(), world.site.origin(), out));

    Program program;
    QVERIFY(program.process.waitForStarted());
    AccessibilityBus bus;
    QVERIFY(bus.connect());
    const QString main = logInThroughForm(bus, email, password);
    QVERIFY(!main.isEmpty());
    const std::optional<AccessibleRef> library = bus.await(u"成品库"_s, u"check box"_s, 120000);
    QVERIFY(library);
    xdotool({u"windowfocus"_s, u"--sync"_s, main});
    const QString marked = u"已标记所选版本为已发行。"_s;
    // "成品库": selects 晨光 whole and marks it released, as the operator does.
    const auto markDawn = [&] {
        QVERIFY(bus.press(*library));
        QVERIFY(pressForSong(bus, u"晨光"_s, u"标记所选已发行"_s));
        QVERIFY(bus.await(marked, u"label"_s).has_value());
    };
    markDawn();
    if (QTest::currentTestFailed())
        return;

    // The whole account's start takes the waiting version, not the refused one.
    const std::optional<AccessibleRef> records = bus.await(u"发行记录"_s, u"check box"_s);
    QVERIFY(records);
    QVERIFY(bus.press(*records));
    const std::optional<AccessibleRef> start = bus.await(u"一键开始批量上传 · 1 首"_s, u"push button"_s);
    QVERIFY(start);
    QVERIFY(bus.press(*start));
    const auto submitted = [](const QString& title) {
        const QList<FanqieUploadJob> jobs = jobsOnDisk();
        return std::any_of(jobs.cbegin(), jobs.cend(),
            [&title](const FanqieUploadJob& job) { return job.baseTitle == title && job.state == u"已提交"_s; });
    };
    QTRY_VERIFY2_WITH_TIMEOUT(submitted(u"海岸"_s), describe(jobsOnDisk()), batchLimit);
    const QString done = u"1 首发行完成 · 官网合同已开始生成"_s;
    QVERIFY2(bus.await(done, u"label"_s, 60000).has_value(), describe(jobsOnDisk()));
    // A press after the end: a new start, one turn after it, would have refused and said so by now.
    const std::optional<AccessibleRef> releasedFilter = bus.await(u"发行状态 已发行"_s);
    QVERIFY(releasedFilter);
    QVERIFY(bus.press(*releasedFilter));
    QVERIFY(bus.await(u"选择 海岸 版本 1"_s).has_value());
    QCOMPARE(bus.findAll(done, u"label"_s).size(), 1);
    for (const QString& older :
        {marked, u"预检通过 0 首 · 需补资料 0 首"_s, u"当前账号没有预检通过的歌曲，请查看每首歌的预检问题"_s})
        QCOMPARE(bus.findAll(older, u"label"_s).size(), 0);
    for (const FanqieUploadJob& job : jobsOnDisk()) {
        if (job.id == refused.id)
            QCOMPARE(job.state, u"资料不全"_s);
    }
    QTest::qWait(500); // the display server draws the last change before the picture
    saveScreenScreenshot(u"real-release-whole-account-end"_s);

    // A mark, then one song started from the library.
    markDawn();
    if (QTest::currentTestFailed())
        return;
    QVERIFY(pressForSong(bus, u"晚风"_s, u"启动发行"_s));
    QVERIFY(bus.await(u"发行追踪"_s, {}, 60000).has_value());
    QTRY_VERIFY2_WITH_TIMEOUT(submitted(u"晚风"_s), describe(jobsOnDisk()), batchLimit);
    QVERIFY2(bus.await(done, u"label"_s, 60000).has_value(), describe(jobsOnDisk()));
    QCOMPARE(bus.findAll(marked, u"label"_s).size(), 0);
    QCOMPARE(world.site.events(u"submit"_s, 0).size(), 2);
    QTest::qWait(500);
    saveScreenScreenshot(u"real-release-after-mark-and-upload"_s);

    // A mark after the upload is the library's own answer: the page keeps the batch's result.
    markDawn();
    if (QTest::currentTestFailed())
        return;
    QVERIFY(bus.press(*records));
    QVERIFY(bus.await(u"发行追踪"_s).has_value());
    QTest::qWait(500);
    saveScreenScreenshot(u"real-release-after-upload-and-mark"_s);
    QVERIFY(bus.await(done, u"label"_s).has_value());
    QCOMPARE(bus.findAll(marked, u"label"_s).size(), 0);
    QVERIFY(quitThroughMenu(program.process));
}

// A mark in the library answers there: on "发行记录" neither a mark before any batch nor one after a batch that
// stopped on the site's form check says "已加入《…》版本 N", and the stop stays the page's line, and the release
// console's.
void RealReleaseTest::aMarkLeavesAFailureStop()
{
    QVERIFY2(!qEnvironmentVariableIsEmpty("DISPLAY"), "run under tests/support/with-display");
    World world;
    if (!world.chromium.isValid())
        QSKIP("no Chromium installed");
    // Run after the other checks in one program (ctest runs it alone), it finds their jobs and receipts in the
    // same data folder. Their browsers' last helpers may still write their profiles there on a loaded machine:
    // the removal is tried until none does.
    const auto left = [] {
        QStringList files;
        QDirIterator it(appSupport(), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System | QDir::Hidden,
            QDirIterator::Subdirectories);
        while (it.hasNext())
            files.append(it.next());
        return files.join(u'\n').toUtf8();
    };
    QTRY_VERIFY2_WITH_TIMEOUT(QDir(appSupport()).removeRecursively(), left(), 60000);
    QVERIFY(world.start());
    QJsonObject scenario = siteScenario();
    scenario.insert(u"validation"_s, u"请填写作品简介"_s);
    world.site.setScenario(scenario);
    world.service.balance = 300;
    const QString out = world.outFolder.path();
    QVERIFY(version(out + u"/晨光/版本1"_s, u"晨光_1.mp3"_s, 520));
    QVERIFY(version(out + u"/晚风/版本1"_s, u"晚风_1.mp3"_s, 440));
    QVERIFY(version(out + u"/海岸/版本1"_s, u"海岸_1.mp3"_s, 600));
    QVERIFY(storeSettings(world.service.origin(), world.site.origin(), out));

    Program program;
    QVERIFY(program.process.waitForStarted());
    AccessibilityBus bus;
    QVERIFY(bus.connect());
    const QString main = openLibrary(bus);
    QVERIFY(!main.isEmpty());
    const std::optional<AccessibleRef> library = bus.await(u"成品库"_s, u"check box"_s);
    const std::optional<AccessibleRef> records = bus.await(u"发行记录"_s, u"check box"_s);
    QVERIFY(library && records);
    const QRegularExpression queued(u"^已加入《"_s);
    // "成品库": selects the song whole and marks it released, as the operator does; then "发行记录".
    const auto markThenRecords = [&](const QString& title) {
        QVERIFY(bus.press(*library));
        QVERIFY(pressForSong(bus, title, u"标记所选已发行"_s));
        QVERIFY(bus.await(u"已标记所选版本为已发行。"_s, u"label"_s).has_value());
        QVERIFY(bus.press(*records));
        QVERIFY(bus.await(u"发行追踪"_s).has_value());
        QTest::qWait(500); // the display server draws the last change before the picture
    };
    markThenRecords(u"晨光"_s);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(bus.findMatching(queued, u"label"_s), QString());
    saveScreenScreenshot(u"real-release-mark-before-any-batch"_s);

    QVERIFY(bus.press(*library));
    QVERIFY(pressForSong(bus, u"晚风"_s, u"启动发行"_s));
    QVERIFY(bus.await(u"发行追踪"_s, {}, 60000).has_value());
    const QRegularExpression stopped(u"^批量上传停在当前歌曲：.*官网表单校验未通过"_s);
    QString stop;
    QTRY_VERIFY2_WITH_TIMEOUT(
        !(stop = bus.findMatching(stopped, u"label"_s)).isEmpty(), describe(jobsOnDisk()), batchLimit);
    QVERIFY(world.site.events(u"submit"_s, 0).isEmpty());

    markThenRecords(u"海岸"_s);
    if (QTest::currentTestFailed())
        return;
    saveScreenScreenshot(u"real-release-stop-then-mark"_s);
    QCOMPARE(bus.findAll(stop, u"label"_s).size(), 1);
    QCOMPARE(bus.findMatching(queued, u"label"_s), QString());

    // The release console opened now says the stop as well.
    const std::optional<AccessibleRef> settings = bus.await(u"发行设置"_s, u"push button"_s);
    QVERIFY(settings && bus.press(*settings));
    QVERIFY(bus.await(u"新成品自动加入上传队列"_s).has_value());
    // A walk of both windows takes long: the wait is by the clock, not by a count of walks.
    QVERIFY2(QTest::qWaitFor([&] { return bus.findAll(stop, u"label"_s).size() == 2; }, 30000),
        qPrintable(bus.findMatching(queued, u"label"_s)));
    QCOMPARE(bus.findMatching(queued, u"label"_s), QString());
    QTest::qWait(500);
    saveScreenScreenshot(u"real-release-console-after-mark"_s);
    xdotool({u"key"_s, u"Escape"_s});
    QVERIFY(QTest::qWaitFor([&] { return !bus.find(u"新成品自动加入上传队列"_s); }, 15000));
    QVERIFY(quitThroughMenu(program.process));
}

// The site refuses the batch's submission ("作品信息提交失败", a notice shown for a moment only) until the page gives
// up: both versions wait with their drafts, and the line says what the site answered and what the operator presses.
// Once the site works again, one press of the batch card's "继续执行" reads the site, finds nothing of the batch there
// and uploads it again in a new page: submitted and signed once, and no page of the site left open.
void RealReleaseTest::siteFailureStopGoesOnAfterOnePress()
{
    QVERIFY2(!qEnvironmentVariableIsEmpty("DISPLAY"), "run under tests/support/with-display");
    World world;
    if (!world.chromium.isValid())
        QSKIP("no Chromium installed");
    QVERIFY(world.start());
    // A works list with cover, title and id in one cell and an earlier work "晚风（旧版）" on sale.
    const QJsonObject working = withEarlierWorks(siteScenario(), {u"晚风"_s});
    QJsonObject refusing = working;
    refusing.insert(
        u"notices"_s, QJsonArray {QJsonObject {{u"text"_s, u"作品信息提交失败"_s}, {u"submissions"_s, 99}}});
    refusing.insert(u"noticeMs"_s, 1); // gone before a page that only looks now and then could see it
    world.site.setScenario(refusing);
    world.service.balance = 300;
    const QString out = world.outFolder.path();
    QVERIFY(version(out + u"/晚风/版本1"_s, u"晚风_1.mp3"_s, 440));
    QVERIFY(version(out + u"/晚风/版本2"_s, u"晚风_2.mp3"_s, 660));
    QVERIFY(storeSettings(world.service.origin(), world.site.origin(), out));

    Program program;
    QVERIFY(program.process.waitForStarted());
    AccessibilityBus bus;
    QVERIFY(bus.connect());
    const QString main = openLibrary(bus);
    QVERIFY(!main.isEmpty());
    QVERIFY(pressForSong(bus, u"晚风"_s, u"启动发行"_s));
    const auto refused = [] {
        const QList<FanqieUploadJob> jobs = jobsOnDisk();
        return allIn(jobs, 2, u"待网页提交"_s)
            && std::all_of(jobs.cbegin(), jobs.cend(),
                [](const FanqieUploadJob& job) { return job.releaseMark == u"发行失败"_s; });
    };
    QTRY_VERIFY2_WITH_TIMEOUT(refused(), describe(jobsOnDisk()), batchLimit);
    QCOMPARE(world.site.events(u"submit"_s, 0).size(), 3); // the first and the page's two tries
    QVERIFY(world.site.submittedWorks().isEmpty());
    const QRegularExpression line(u"^批量上传停在当前歌曲：.*作品信息提交失败；点击“继续执行”核对官网后继续发行$"_s);
    QTRY_VERIFY2_WITH_TIMEOUT(!bus.findMatching(line, u"label"_s).isEmpty(), describe(jobsOnDisk()), 60000);
    const std::optional<AccessibleRef> start = bus.await(u"继续执行 · 2 首"_s, u"push button"_s, 60000);
    QTest::qWait(500); // the display server draws the last change before the picture
    qInfo("stopped: %s", qPrintable(saveScreenScreenshot(u"real-release-site-failure-stopped"_s)));
    scrollPageDown(main);
    QTest::qWait(500);
    qInfo("stopped cards: %s", qPrintable(saveScreenScreenshot(u"real-release-site-failure-cards"_s)));
    QVERIFY(start);

    // When each search of the works list for the first title reached the site.
    QList<QDateTime> searches;
    QObject watching;
    connect(&world.site.server(), &FakeHttpServer::requestReceived, &watching, [&searches](const FakeRequest& r) {
        if (r.path == u"/__fx/works"_s && r.query.queryItemValue(u"title"_s, QUrl::FullyDecoded) == u"晚风"_s)
            searches.append(QDateTime::currentDateTimeUtc());
    });
    const std::optional<QDateTime> lastTry = jobsOnDisk().value(0).lastSubmissionAt();
    QVERIFY(lastTry);

    world.site.setScenario(working); // the site works again
    QVERIFY(bus.press(*start));
    QTRY_VERIFY2_WITH_TIMEOUT(allIn(jobsOnDisk(), 2, u"已提交"_s), describe(jobsOnDisk()), batchLimit);
    // The list may show a batch only a minute after its last try: the reading that found it absent, the last
    // before the new submission, began after that minute.
    const QList<QDateTime> tries = jobsOnDisk().value(0).submissionAttempts.value_or(QList<QDateTime>());
    QCOMPARE(tries.size(), 4);
    QDateTime deciding;
    for (const QDateTime& at : std::as_const(searches))
        deciding = at < tries.last() ? at : deciding;
    QVERIFY(deciding.isValid());
    QVERIFY2(deciding >= lastTry->addSecs(60), qPrintable(u"%1 ms after the last try"_s.arg(lastTry->msecsTo(deciding))));
    QCOMPARE(world.site.events(u"submit"_s, 0).size(), 4);
    QCOMPARE(world.site.submittedWorks().size(), 2); // the site took one batch of both
    QCOMPARE(world.site.events(u"sign"_s, 0).size(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(sitePages(world.site).value_or(QMap<QString, QString>()), (QMap<QString, QString>()), 60000);
    QVERIFY2(bus.await(u"2 首发行完成 · 官网合同已开始生成"_s, u"label"_s, 60000).has_value(), describe(jobsOnDisk()));
    QTest::qWait(500);
    qInfo("resumed: %s", qPrintable(saveScreenScreenshot(u"real-release-site-failure-resumed"_s)));
    QVERIFY(quitThroughMenu(program.process));
}

QTEST_MAIN(RealReleaseTest) // a GUI application: it grabs the virtual display
#include "real_release_test.moc"
