// The real program on a virtual display against the fake service, with a prepared output folder: log in,
// open "成品库", see its songs and a cover, add a song to the folder and rescan, play a version. Widgets
// are found and pressed through the accessibility bus. Runs on a display of its own and a private session bus.
#include "accessibility_bus.h"
#include "fake_quorvel_service.h"
#include "fixture_audio.h"
#include "platform/user_defaults.h"
#include "screenshot.h"
#include "xdotool_driver.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

class RealLibraryTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void libraryListsRescansAndPlays();
    void aYearsLibraryReachesItsEnd();
};

namespace {

const QString email = u"singer@example.test"_s;
const QString password = u"secret-pass"_s;

bool song(const QString& path)
{
    return QDir().mkpath(QFileInfo(path).path()) && FixtureAudio::make(path, FixtureAudio::Format::Mp3, 3.0);
}

} // namespace

void RealLibraryTest::libraryListsRescansAndPlays()
{
    QVERIFY2(!qEnvironmentVariableIsEmpty("DISPLAY"), "run under tests/support/with-display");
    FakeQuorvelService service;
    QVERIFY(service.listen());
    service.addAccount(email, password);
    service.balance = 300;

    QTemporaryDir outFolder;
    QVERIFY(outFolder.isValid());
    const QString out = outFolder.path();
    QVERIFY(song(out + u"/晚风/版本1/晚风_1.mp3"_s));
    QVERIFY(song(out + u"/晚风/版本2/晚风_2.mp3"_s));
    QVERIFY(song(out + u"/海岸.mp3"_s));
    QImage cover(600, 400, QImage::Format_RGB32);
    cover.fill(QColor(0x54, 0x20, 0x78));
    QVERIFY(cover.save(out + u"/晚风/版本1/封面.jpg"_s, "JPEG"));

    const QString defaultsFile = testDefaultsPath();
    QVERIFY(!defaultsFile.isEmpty());
    {
        UserDefaults defaults(defaultsFile);
        defaults.setString(u"serviceBaseURL"_s, service.origin().toString());
        defaults.setString(u"outputFolder"_s, out);
    }

    StudioProgram studio(QStringLiteral(STUDIO_BINARY));
    QProcess& program = studio.process;
    QVERIFY(program.waitForStarted());

    AccessibilityBus bus;
    QVERIFY(bus.connect());
    QVERIFY(!logInThroughForm(bus, email, password).isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(service.http().requestsTo(u"/v1/auth/login"_s).size(), 1, 15000);

    std::optional<AccessibleRef> entry = bus.await(u"成品库"_s, u"check box"_s);
    QVERIFY(entry);
    QVERIFY(bus.press(*entry));
    QVERIFY(bus.await(u"选择整首 晚风"_s));
    QVERIFY(bus.await(u"选择整首 海岸"_s));
    QVERIFY(bus.await(u"晚风 封面"_s)); // its first version's folder holds the cover
    QVERIFY(bus.await(u"海岸 无封面"_s));

    // A song copied into the folder appears after a rescan.
    QVERIFY(song(out + u"/新歌/c.mp3"_s));
    std::optional<AccessibleRef> refresh = bus.await(u"刷新成品库"_s);
    QVERIFY(refresh);
    QVERIFY(bus.press(*refresh));
    QVERIFY(bus.await(u"选择整首 新歌"_s));

    std::optional<AccessibleRef> play = bus.await(u"播放"_s, u"push button"_s);
    QVERIFY(play);
    QVERIFY(bus.press(*play));
    // "暂停" while a player plays; where none can (no audio output on this display) the program says so.
    const QString answer = awaitPlaybackAnswer(bus, program);
    QVERIFY(!answer.isEmpty());
    if (answer != u"暂停"_s)
        QVERIFY(bus.await(u"播放"_s, u"push button"_s));
    QTest::qWait(500); // the display server draws the last change before the picture
    saveScreenScreenshot(u"real-library"_s);
}

// A year's output folder, 5,000 songs of two versions: the page counts them all, and scrolled to its end shows
// the oldest song, while the cards of the newest are gone.
void RealLibraryTest::aYearsLibraryReachesItsEnd()
{
    QVERIFY2(!qEnvironmentVariableIsEmpty("DISPLAY"), "run under tests/support/with-display");
    FakeQuorvelService service;
    QVERIFY(service.listen());
    service.addAccount(email, password);

    QTemporaryDir outFolder;
    QVERIFY(outFolder.isValid());
    const QDateTime first(QDate(2026, 1, 1), QTime(8, 0), Qt::UTC);
    for (int i = 0; i < 5000; ++i) {
        for (int v = 1; v <= 2; ++v) {
            const QString folder = outFolder.filePath(u"歌曲%1/版本%2"_s.arg(i, 4, 10, QChar(u'0')).arg(v));
            QVERIFY(QDir().mkpath(folder));
            QFile file(folder + u"/a.mp3"_s); // never played: the library only lists it
            QVERIFY(file.open(QIODevice::WriteOnly));
            QVERIFY(file.setFileTime(first.addSecs(60 * i), QFileDevice::FileModificationTime));
        }
    }
    const QString defaultsFile = testDefaultsPath();
    QVERIFY(!defaultsFile.isEmpty());
    {
        UserDefaults defaults(defaultsFile);
        defaults.setString(u"serviceBaseURL"_s, service.origin().toString());
        defaults.setString(u"outputFolder"_s, outFolder.path());
    }

    StudioProgram studio(QStringLiteral(STUDIO_BINARY));
    QProcess& program = studio.process;
    QVERIFY(program.waitForStarted());

    AccessibilityBus bus;
    QVERIFY(bus.connect());
    QVERIFY(!logInThroughForm(bus, email, password).isEmpty());
    std::optional<AccessibleRef> entry = bus.await(u"成品库"_s, u"check box"_s, 120000); // a slow start when busy
    QVERIFY(entry);
    QVERIFY(bus.press(*entry));
    QVERIFY(bus.await(
        u"选中整首歌曲会选择全部版本，也可单独选择版本。共 5000 首 · 10000 个本地版本 · 已选 0 个版本"_s, {}, 600000));
    QVERIFY(bus.await(u"选择整首 歌曲4999"_s)); // the newest first

    // The page's scroll bar is the one with the longest way to go.
    std::optional<AccessibleRef> bar;
    double end = 0;
    for (const AccessibleRef& candidate : bus.findAll(QString(), u"scroll bar"_s)) {
        const double maximum = bus.number(candidate, u"MaximumValue"_s).value_or(0);
        if (maximum > end) {
            end = maximum;
            bar = candidate;
        }
    }
    QVERIFY(bar);
    QVERIFY(end > 5000 / 3 * 100); // as tall as every line of cards
    QVERIFY(bus.setNumber(*bar, end));
    QVERIFY(bus.await(u"选择整首 歌曲0000"_s));
    QVERIFY(!bus.find(u"选择整首 歌曲4999"_s));
    QTest::qWait(500); // the display server draws the last change before the picture
    saveScreenScreenshot(u"real-library-5000-end"_s);
}

QTEST_MAIN(RealLibraryTest) // a GUI application: it grabs the virtual display
#include "real_library_test.moc"
