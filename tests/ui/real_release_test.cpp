// The real program on a virtual display against the fake service and the fake Fanqie site: select both
// versions of a song in the library and start the release; the window switches to "发行记录", the page shows
// the batch's progress, both jobs end submitted and are listed as released, the batch's end is said once, and a
// release package is written.
// The program launches its own browser; a wrapper first on PATH makes it headless and keeps it on loopback.
#include "real_release_support.h"
#include "screenshot.h"
#include "xdotool_driver.h"

#include <QDirIterator>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace RealRelease;

class RealReleaseTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void libraryVersionsAreSubmitted();
};

namespace {

// A batch in a real browser at the program's own pace takes minutes on a loaded machine.
constexpr int batchLimit = 420000;

// A song version's folder with its own tone, a square cover and the lyrics.
bool version(const QString& folder, const QString& file, int tone)
{
    QImage cover(1440, 1440, QImage::Format_RGB32);
    cover.fill(QColor(0x20, 0x54, 0x78));
    QFile lyrics(folder + u"/歌词.txt"_s);
    return QDir().mkpath(folder) && FixtureAudio::make(folder + u'/' + file, FixtureAudio::Format::Mp3, 3.0, tone)
        && cover.save(folder + u"/封面.png"_s, "PNG") && lyrics.open(QIODevice::WriteOnly)
        && lyrics.write(u"晚风吹过海面\n灯火一盏盏亮起\n"_s.toUtf8()) > 0;
}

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
    const QString main = logInThroughForm(bus, email, password);
    QVERIFY(!main.isEmpty());

    const std::optional<AccessibleRef> library = bus.await(u"成品库"_s, u"check box"_s, 120000);
    QVERIFY(library);
    xdotool({u"windowfocus"_s, u"--sync"_s, main});
    QVERIFY(bus.press(*library));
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

QTEST_MAIN(RealReleaseTest) // a GUI application: it grabs the virtual display
#include "real_release_test.moc"
