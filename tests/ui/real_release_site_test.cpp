// The real program on a virtual display against the fake service and the fake Fanqie site, where the site's
// answers go wrong: a batch's submission the site took but never answered is read on the site and finished
// without a second submission; "核对官网记录" pressed while a stopped batch's page is kept reads the works list
// beside that page and says what it found; a signature the site took but whose answer was lost is read in the
// works list after one press of "继续执行", never signed again; earlier works of the release's titles on the site
// are never taken for its own; a badge beside each new work's title stops a release whose submission answer was
// lost, sending nothing again. Each check runs as a test of its own
// (tests/ui/CMakeLists.txt). The program launches its own browser; a wrapper first on PATH makes it headless and keeps
// it on loopback.
#include "real_release_support.h"
#include "release/automation/chrome_upload_session.h"
#include "screenshot.h"
#include "xdotool_driver.h"

#include <QRegularExpression>
#include <QTest>

#include <algorithm>
#include <utility>

using namespace Qt::StringLiterals;
using namespace RealRelease;

class RealReleaseSiteTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void lostAnswerIsReadFirst();
    void officialWorksCheckKeepsThePage();
    void lostSignatureAnswerIsReadOnTheSite();
    void earlierWorksOfTheTitlesStayTheirs_data();
    void earlierWorksOfTheTitlesStayTheirs();
    void badgeBesideTheTitleStopsTheRelease();
};

namespace {

//! The four versions' names with the account's fixed suffix for the second versions.
const QStringList fixedTitles {u"晚风"_s, u"晚风（回响版）"_s, u"海潮"_s, u"海潮（回响版）"_s};

//! An earlier work of the account on the site.
QJsonObject earlierWork(const QString& id, const QString& title, const QString& state, const QStringList& batch = {})
{
    QJsonObject work {{u"id"_s, id}, {u"title"_s, title}, {u"state"_s, state}};
    if (!batch.isEmpty())
        work.insert(u"batch"_s, QJsonArray::fromStringList(batch));
    return work;
}

//! Two songs of two versions each in the output folder.
bool fourVersions(const QString& out)
{
    return version(out + u"/晚风/版本1"_s, u"晚风_1.mp3"_s, 440) && version(out + u"/晚风/版本2"_s, u"晚风_2.mp3"_s, 660)
        && version(out + u"/海潮/版本1"_s, u"海潮_1.mp3"_s, 520) && version(out + u"/海潮/版本2"_s, u"海潮_2.mp3"_s, 760);
}

//! "全选当前结果" → "启动发行" in the library shown: true once the release tracker shows and the four versions' jobs
//! are on disk.
bool releaseTheWholeLibrary(AccessibilityBus& bus)
{
    const std::optional<AccessibleRef> all = bus.await(u"全选当前结果"_s, u"push button"_s);
    if (!all || !bus.press(*all))
        return false;
    const std::optional<AccessibleRef> launch = bus.await(u"启动发行"_s, u"push button"_s);
    if (!launch || !bus.press(*launch))
        return false;
    return bus.await(u"发行追踪"_s, {}, 60000).has_value()
        && QTest::qWaitFor([] { return jobsOnDisk().size() == 4; }, 60000);
}

//! The song names of a site event.
QStringList songsOf(const QJsonObject& event)
{
    QStringList songs;
    for (const QJsonValue& song : event.value(u"songs"_s).toArray())
        songs.append(song.toString());
    return songs;
}

} // namespace

// Four versions from "成品库" → "全选当前结果" → "启动发行". The site takes the batch's submission but its answer is
// lost: the page shows a notice and keeps the form, the site holds the batch at its authorisation step. Its works
// list shows the cover and, on one line, the title beside its id, and an earlier work beside each title. The
// program reads the works list before anything is sent again, takes the batch up there and signs it: one
// submission, one signature, four rows "已提交", no press.
void RealReleaseSiteTest::lostAnswerIsReadFirst()
{
    QVERIFY2(!qEnvironmentVariableIsEmpty("DISPLAY"), "run under tests/support/with-display");
    World world;
    if (!world.chromium.isValid())
        QSKIP("no Chromium installed");
    QVERIFY(world.start());
    QJsonObject scenario = withEarlierWorks(siteScenario(), {u"晚风"_s, u"海潮"_s}, u"inline"_s);
    scenario.insert(u"lostAnswer"_s, QJsonObject {{u"text"_s, u"服务繁忙，请稍后重试"_s}, {u"delayMs"_s, u"never"_s}});
    world.site.setScenario(scenario);
    world.service.balance = 300;
    const QString out = world.outFolder.path();
    QVERIFY(fourVersions(out));
    QVERIFY(storeSettings(world.service.origin(), world.site.origin(), out));

    Program program;
    QVERIFY(program.process.waitForStarted());
    AccessibilityBus bus;
    QVERIFY(bus.connect());
    const QString main = openLibrary(bus);
    QVERIFY(!main.isEmpty());
    QVERIFY2(releaseTheWholeLibrary(bus), describe(jobsOnDisk()));

    QTRY_VERIFY2_WITH_TIMEOUT(allIn(jobsOnDisk(), 4, u"已提交"_s), describe(jobsOnDisk()), batchLimit);
    const QList<QJsonObject> submissions = world.site.events(u"submit"_s, 0);
    QCOMPARE(submissions.size(), 1);
    QCOMPARE(submissions.first().value(u"songs"_s).toArray().size(), 4);
    QCOMPARE(world.site.events(u"sign"_s, 0).size(), 1);
    QCOMPARE(world.site.submittedWorks().size(), 4); // each title once on the site
    QVERIFY2(world.site.worksReads().contains(u"晚风"_s) && world.site.worksReads().contains(u"海潮"_s),
        qPrintable(world.site.worksReads().join(u" | "_s)));
    const QString done = u"4 首发行完成 · 官网合同已开始生成"_s;
    QVERIFY2(bus.await(done, u"label"_s, 60000).has_value(), describe(jobsOnDisk()));
    QTRY_COMPARE_WITH_TIMEOUT(sitePages(world.site), std::optional(QMap<QString, QString>()), 60000);
    QTest::qWait(500); // the display server draws the last change before the picture
    qInfo("after the lost answer: %s", qPrintable(saveScreenScreenshot(u"real-release-lost-answer"_s)));
    scrollPageDown(main);
    QTest::qWait(500);
    qInfo("its cards: %s", qPrintable(saveScreenScreenshot(u"real-release-lost-answer-cards"_s)));
    QVERIFY(quitThroughMenu(program.process));
}

// A batch stopped on the site's form check keeps its page with the uploaded files. "核对官网记录" reads the works
// list in a tab of its own: the batch's page stays the same tab on the same form, the reading's tab is closed, and
// the line says what the list shows of the batch.
void RealReleaseSiteTest::officialWorksCheckKeepsThePage()
{
    QVERIFY2(!qEnvironmentVariableIsEmpty("DISPLAY"), "run under tests/support/with-display");
    World world;
    if (!world.chromium.isValid())
        QSKIP("no Chromium installed");
    QVERIFY(world.start());
    QJsonObject scenario = siteScenario();
    scenario.insert(u"validation"_s, u"请填写作品简介"_s);
    world.site.setScenario(scenario);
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
    QVERIFY(bus.await(u"发行追踪"_s, {}, 60000).has_value());
    const QRegularExpression stopped(u"^批量上传停在当前歌曲：.*官网表单校验未通过"_s);
    QTRY_VERIFY2_WITH_TIMEOUT(!bus.findMatching(stopped, u"label"_s).isEmpty(), describe(jobsOnDisk()), batchLimit);
    const std::optional<QMap<QString, QString>> kept = sitePages(world.site);
    QVERIFY(kept);
    QCOMPARE(kept->size(), 1);
    QCOMPARE(kept->first(), QString::fromLatin1(ChromeUploadSession::uploadPagePath));
    const QList<FanqieUploadJob> before = jobsOnDisk();

    const std::optional<AccessibleRef> check = bus.await(u"核对官网记录"_s, u"push button"_s);
    QVERIFY(check && bus.press(*check));
    const QString found = u"官网作品记录：本批 2 首均未在官网作品列表中找到；本批网页已保留"_s;
    QVERIFY2(bus.await(found, u"label"_s, 120000).has_value(), qPrintable(bus.findMatching(stopped, u"label"_s)));
    QTRY_COMPARE_WITH_TIMEOUT(sitePages(world.site), kept, 60000); // the same tab, still the form
    QCOMPARE(jobsOnDisk(), before);
    QTest::qWait(500);
    qInfo("after the check: %s", qPrintable(saveScreenScreenshot(u"real-release-check-kept-page"_s)));
    QVERIFY(quitThroughMenu(program.process));
}

// Four versions of two songs from "成品库" → "全选当前结果" → "启动发行". The site takes the batch's signature, but its
// answer is lost (a 503): the tab stays on the contract preview with "确认签署", and the works list shows the four
// titles "审核中". The release stops, saying that no contract was seen generating and naming "继续执行"; on "发行记录"
// one press of it reads the works list beside the kept page, records the four versions as the site holds them,
// closes the page and presses "确认签署" no second time: one submission, one signature.
void RealReleaseSiteTest::lostSignatureAnswerIsReadOnTheSite()
{
    QVERIFY2(!qEnvironmentVariableIsEmpty("DISPLAY"), "run under tests/support/with-display");
    World world;
    if (!world.chromium.isValid())
        QSKIP("no Chromium installed");
    QVERIFY(world.start());
    QJsonObject scenario = siteScenario();
    scenario.insert(u"contract"_s, QJsonObject {{u"signAnswer"_s, u"lost"_s}});
    world.site.setScenario(scenario);
    world.service.balance = 300;
    const QString out = world.outFolder.path();
    QVERIFY(fourVersions(out));
    QVERIFY(storeSettings(world.service.origin(), world.site.origin(), out));

    Program program;
    QVERIFY(program.process.waitForStarted());
    AccessibilityBus bus;
    QVERIFY(bus.connect());
    const QString main = openLibrary(bus);
    QVERIFY(!main.isEmpty());
    QVERIFY2(releaseTheWholeLibrary(bus), describe(jobsOnDisk()));

    const QString stopped = u"批量上传停在当前歌曲：点击确认签署后未出现合同生成中；请核对当前官网页面，避免重复提交；"
                            "点击“继续执行”核对官网后继续发行"_s;
    QVERIFY2(bus.await(stopped, u"label"_s, batchLimit).has_value(), describe(jobsOnDisk()));
    QVERIFY2(allIn(jobsOnDisk(), 4, u"等待授权"_s), describe(jobsOnDisk()));
    QCOMPARE(world.site.events(u"sign"_s, 0).size(), 1);
    for (const QJsonValue& work : world.site.submittedWorks())
        QCOMPARE(work[u"state"_s].toString(), u"审核中"_s); // the site signed
    const std::optional<QMap<QString, QString>> kept = sitePages(world.site);
    QVERIFY(kept);
    QCOMPARE(kept->size(), 1); // the batch's page, on its contract preview
    QTest::qWait(500); // the display server draws the last change before the picture
    qInfo("stopped: %s", qPrintable(saveScreenScreenshot(u"real-release-lost-signature-stopped"_s)));

    const std::optional<AccessibleRef> records = bus.await(u"发行记录"_s, u"check box"_s, 60000);
    QVERIFY(records);
    xdotool({u"windowfocus"_s, u"--sync"_s, main});
    QVERIFY(bus.press(*records));
    const std::optional<AccessibleRef> start = bus.await(u"继续执行 · 4 首"_s, u"push button"_s, 60000);
    QVERIFY(start && bus.press(*start));
    QTRY_VERIFY2_WITH_TIMEOUT(allIn(jobsOnDisk(), 4, u"审核中"_s), describe(jobsOnDisk()), batchLimit);
    const QString recorded = u"官网作品列表显示本批已签署，已记录官网状态，不再重复提交或签署"_s;
    QVERIFY2(bus.await(recorded, u"label"_s, 60000).has_value(), describe(jobsOnDisk()));
    QCOMPARE(world.site.events(u"submit"_s, 0).size(), 1);
    QCOMPARE(world.site.events(u"sign"_s, 0).size(), 1);
    QCOMPARE(world.site.submittedWorks().size(), 4); // each title once on the site
    QTRY_COMPARE_WITH_TIMEOUT(sitePages(world.site), std::optional(QMap<QString, QString>()), 60000);
    QTRY_VERIFY_WITH_TIMEOUT(bus.findAll(u"继续执行 · 4 首"_s, u"push button"_s).isEmpty(), 60000);
    QTest::qWait(500);
    qInfo("after one press: %s", qPrintable(saveScreenScreenshot(u"real-release-lost-signature-released"_s)));
    scrollPageDown(main);
    QTest::qWait(500);
    qInfo("its cards: %s", qPrintable(saveScreenScreenshot(u"real-release-lost-signature-cards"_s)));
    QVERIFY(quitThroughMenu(program.process));
}

void RealReleaseSiteTest::earlierWorksOfTheTitlesStayTheirs_data()
{
    QTest::addColumn<QJsonArray>("works"); // what the account held on the site before this release
    QTest::addColumn<QString>("layout");
    QTest::addColumn<QJsonObject>("answer"); // how the site answers the batch's submission
    QTest::addColumn<qsizetype>("sent"); // submissions the site's page sends, taken or not
    QTest::addColumn<bool>("opened"); // the program opens its batch from the works list

    // The account released songs of these titles before; some are in review, some on sale.
    const QJsonArray released {earlierWork(u"7300000000000000001"_s, u"晚风"_s, u"审核中"_s),
        earlierWork(u"7300000000000000002"_s, u"晚风"_s, u"已上架"_s),
        earlierWork(u"7300000000000000003"_s, u"海潮"_s, u"已上架"_s),
        earlierWork(u"7300000000000000004"_s, u"海潮"_s, u"审核中"_s),
        earlierWork(u"7300000000000000005"_s, u"晚风（回响版）"_s, u"已上架"_s),
        earlierWork(u"7300000000000000006"_s, u"海潮（回响版）"_s, u"审核中"_s)};
    // An earlier batch of the very same four titles was left at its authorisation step; its authorisation lists
    // them in another order, so a signature of it shows.
    QStringList earlierBatch = fixedTitles;
    std::reverse(earlierBatch.begin(), earlierBatch.end());
    QJsonArray waiting;
    for (qsizetype n = 0; n < fixedTitles.size(); ++n)
        waiting.append(earlierWork(u"730000000000000001%1"_s.arg(n), fixedTitles.at(n), u"待授权"_s, earlierBatch));
    // The site takes the submission and its answer is lost; or a gateway refuses it with a plain 503 and the site
    // takes nothing, so the page sends it once more and the site takes that one.
    const QJsonObject lost {
        {u"lostAnswer"_s, QJsonObject {{u"text"_s, u"服务繁忙，请稍后重试"_s}, {u"delayMs"_s, u"never"_s}}}};
    const QJsonObject refused {{u"submitAnswer"_s, u"unreached"_s}};

    QTest::newRow("in review and on sale, answer lost") << released << u"inline"_s << lost << qsizetype(1) << true;
    QTest::newRow("in review and on sale, submission refused")
        << released << u"stacked"_s << refused << qsizetype(2) << false;
    QTest::newRow("earlier batch awaiting authorisation, answer lost")
        << waiting << u"cells"_s << lost << qsizetype(1) << true;
    QTest::newRow("earlier batch awaiting authorisation, submission refused")
        << waiting << u"inline"_s << refused << qsizetype(2) << false;
}

// Four versions whose names the account's earlier works on the site already carry. The site takes the batch's
// submission but its answer is lost, or refuses it without taking it. The works list read before the submission
// keeps the earlier works out of every reading: the program finishes the release by itself, with the site taking
// one submission, opens only its own batch from the list (never an earlier work, the site's page log shows no
// "edit 73…"), signs it once and records four rows "已提交", bound to no earlier work.
void RealReleaseSiteTest::earlierWorksOfTheTitlesStayTheirs()
{
    QFETCH(QJsonArray, works);
    QFETCH(QString, layout);
    QFETCH(QJsonObject, answer);
    QFETCH(qsizetype, sent);
    QFETCH(bool, opened);
    QVERIFY2(!qEnvironmentVariableIsEmpty("DISPLAY"), "run under tests/support/with-display");
    World world;
    if (!world.chromium.isValid())
        QSKIP("no Chromium installed");
    QVERIFY(world.start());
    QJsonObject scenario = siteScenario();
    scenario.insert(u"works"_s, works);
    scenario.insert(u"worksLayout"_s, layout);
    for (auto it = answer.constBegin(); it != answer.constEnd(); ++it)
        scenario.insert(it.key(), it.value());
    world.site.setScenario(scenario);
    world.service.balance = 300;
    const QString out = world.outFolder.path();
    QVERIFY(fourVersions(out));
    QVERIFY(storeSettings(world.service.origin(), world.site.origin(), out, [](UserDefaults& defaults) {
        FanqieAccount account = releaseAccount();
        account.randomNaming = false; // the second versions' names are known beforehand
        account.secondVersionSuffix = u"回响版"_s;
        storeAccounts(defaults, {account});
    }));

    Program program;
    QVERIFY(program.process.waitForStarted());
    AccessibilityBus bus;
    QVERIFY(bus.connect());
    const QString main = openLibrary(bus);
    QVERIFY(!main.isEmpty());
    QVERIFY2(releaseTheWholeLibrary(bus), describe(jobsOnDisk()));
    QStringList titles;
    for (const FanqieUploadJob& job : jobsOnDisk())
        titles.append(job.title);
    titles.sort();
    QStringList expected = fixedTitles;
    expected.sort();
    QCOMPARE(titles, expected);

    // The site's pages are looked at while the release runs (a page's log goes with it), and every signature waits
    // until they were: the page that signs shows by which work it reached the authorisation step.
    SiteLogWatch watch {world.site, {}, {}};
    bool signing = false;
    connect(&world.site.server(), &FakeHttpServer::requestReceived, this, [&](const FakeRequest& request) {
        if (request.path == u"/__fx/event"_s && request.json().value(u"type"_s) == u"sign"_s) {
            signing = true;
            world.site.server().hold("POST", u"/__fx/event"_s);
        }
    });
    const bool released = QTest::qWaitFor(
        [&] {
            const bool held = std::exchange(signing, false);
            watch.look(held);
            if (held)
                world.site.server().release("POST", u"/__fx/event"_s);
            return allIn(jobsOnDisk(), 4, u"已提交"_s);
        },
        batchLimit);
    QVERIFY2(released, describe(jobsOnDisk()));
    const QString steps = watch.lines.filter(QRegularExpression(u"^(confirm-upload|submit|notice|edit|auth|sign|contract)"_s))
                              .join(u" | "_s);
    qInfo("the site's pages: %s", qPrintable(steps));
    QVERIFY2(watch.lines.contains(u"sign"_s), qPrintable(steps)); // the signing page was read
    QVERIFY2(watch.starting(u"edit 73"_s).isEmpty(), qPrintable(steps));
    // A lost answer: the program opens its own batch from the works list; a second submission: the site's answer
    // took the page to the authorisation step, no work is opened.
    QVERIFY2(watch.starting(u"edit "_s).isEmpty() != opened, qPrintable(steps));
    const QList<QJsonObject> submissions = world.site.events(u"submit"_s, 0);
    QCOMPARE(submissions.size(), sent);
    QCOMPARE(songsOf(submissions.last()).size(), 4);
    for (const QJsonObject& submission : submissions.first(sent - 1))
        QCOMPARE(submission.value(u"taken"_s), QJsonValue(false)); // the site took only the last one
    const QList<QJsonObject> signatures = world.site.events(u"sign"_s, 0);
    QCOMPARE(signatures.size(), 1);
    QCOMPARE(songsOf(signatures.first()), songsOf(submissions.last())); // this batch's authorisation, not another's
    QCOMPARE(world.site.submittedWorks().size(), 4);
    QMap<QString, QString> ownIDs; // title -> the work the site made of this release's submission
    for (const QJsonValue& work : world.site.submittedWorks()) {
        QCOMPARE(work[u"state"_s].toString(), u"审核中"_s);
        ownIDs.insert(work[u"title"_s].toString(), work[u"id"_s].toString());
    }
    for (const FanqieUploadJob& job : jobsOnDisk()) {
        if (job.officialWorkID)
            QCOMPARE(*job.officialWorkID, ownIDs.value(job.title)); // never an earlier work's id
    }
    const QString done = u"4 首发行完成 · 官网合同已开始生成"_s;
    QVERIFY2(bus.await(done, u"label"_s, 60000).has_value(), describe(jobsOnDisk()));
    QTRY_COMPARE_WITH_TIMEOUT(sitePages(world.site), std::optional(QMap<QString, QString>()), 60000);
    const QString name = QString::fromLatin1(QTest::currentDataTag()).remove(u',').replace(u' ', u'-');
    QTest::qWait(500); // the display server draws the last change before the picture
    qInfo("released: %s", qPrintable(saveScreenScreenshot(u"real-release-earlier-works-"_s + name)));
    scrollPageDown(main);
    QTest::qWait(500);
    qInfo("its cards: %s", qPrintable(saveScreenScreenshot(u"real-release-earlier-works-cards-"_s + name)));
    QVERIFY(quitThroughMenu(program.process));
}

// Four versions from "成品库" → "全选当前结果" → "启动发行". The site takes the batch's submission but its answer is
// lost, and its works list shows each new work with a small badge right beside its title ("晚风原创"): no row reads
// as the title, and none is another title. The program cannot tell whether the site holds the batch: it stops,
// says so, and sends nothing again, nor after one press of "继续执行" — one submission, no signature.
void RealReleaseSiteTest::badgeBesideTheTitleStopsTheRelease()
{
    QVERIFY2(!qEnvironmentVariableIsEmpty("DISPLAY"), "run under tests/support/with-display");
    World world;
    if (!world.chromium.isValid())
        QSKIP("no Chromium installed");
    QVERIFY(world.start());
    QJsonObject scenario = siteScenario();
    scenario.insert(u"takenBadge"_s, u"原创"_s);
    scenario.insert(u"worksLayout"_s, u"stacked"_s);
    scenario.insert(u"lostAnswer"_s, QJsonObject {{u"text"_s, u"服务繁忙，请稍后重试"_s}, {u"delayMs"_s, u"never"_s}});
    world.site.setScenario(scenario);
    world.service.balance = 300;
    const QString out = world.outFolder.path();
    QVERIFY(fourVersions(out));
    QVERIFY(storeSettings(world.service.origin(), world.site.origin(), out));

    Program program;
    QVERIFY(program.process.waitForStarted());
    AccessibilityBus bus;
    QVERIFY(bus.connect());
    const QString main = openLibrary(bus);
    QVERIFY(!main.isEmpty());
    QVERIFY2(releaseTheWholeLibrary(bus), describe(jobsOnDisk()));

    // The release stops, or (wrongly) finishes: either ends the wait.
    const QRegularExpression cannotTell(u"官网作品列表也无法确认本批是否已提交.*读不出是否本首"_s);
    QVERIFY2(QTest::qWaitFor(
                 [&bus, &cannotTell] {
                     return !bus.findMatching(cannotTell, u"label"_s).isEmpty() || allIn(jobsOnDisk(), 4, u"已提交"_s);
                 },
                 batchLimit),
        describe(jobsOnDisk()));
    QCOMPARE(world.site.events(u"submit"_s, 0).size(), 1);
    QCOMPARE(world.site.events(u"sign"_s, 0).size(), 0);
    QVERIFY2(!bus.findMatching(cannotTell, u"label"_s).isEmpty(), describe(jobsOnDisk()));
    qInfo("stopped: %s", qPrintable(bus.findMatching(cannotTell, u"label"_s)));
    QCOMPARE(world.site.submittedWorks().size(), 4);
    for (const FanqieUploadJob& job : jobsOnDisk())
        QVERIFY2(!job.officialWorkID && job.state != u"待上传"_s, describe(jobsOnDisk()));
    QTest::qWait(500); // the display server draws the last change before the picture
    qInfo("stopped: %s", qPrintable(saveScreenScreenshot(u"real-release-badge-stopped"_s)));

    // One press of the "继续执行" the stop names reads the list again, cannot tell again and sends nothing.
    const qsizetype files = world.site.events(u"file"_s, 0).size();
    const std::optional<AccessibleRef> start = bus.await(u"继续执行 · 4 首"_s, u"push button"_s, 60000);
    QVERIFY(start && bus.press(*start));
    const QRegularExpression stillCannotTell(u"^未找到唯一的本批页面.*读不出是否本首"_s);
    QTRY_VERIFY2_WITH_TIMEOUT(
        !bus.findMatching(stillCannotTell, u"label"_s).isEmpty(), describe(jobsOnDisk()), batchLimit);
    qInfo("after one press: %s", qPrintable(bus.findMatching(stillCannotTell, u"label"_s)));
    QCOMPARE(world.site.events(u"file"_s, 0).size(), files);
    QTest::qWait(500);
    qInfo("after one press: %s", qPrintable(saveScreenScreenshot(u"real-release-badge-pressed"_s)));
    QVERIFY(quitThroughMenu(program.process));
    QCOMPARE(world.site.events(u"submit"_s, 0).size(), 1);
    QCOMPARE(world.site.events(u"sign"_s, 0).size(), 0);
}

QTEST_MAIN(RealReleaseSiteTest) // a GUI application: it grabs the virtual display
#include "real_release_site_test.moc"
