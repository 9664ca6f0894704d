// The real program on a virtual display against the fake service, with a prepared output folder: log in,
// open "成品库", see its songs and a cover, add a song to the folder and rescan, play a version; a TXT folder
// batch run twice, whose songs of one title each keep their own files; and one whose login ends midway. Widgets
// are found and pressed through the accessibility bus. Runs on a display of its own and a private session bus.
#include "accessibility_bus.h"
#include "fake_media.h"
#include "fake_quorvel_service.h"
#include "fixture_audio.h"
#include "platform/user_defaults.h"
#include "screenshot.h"
#include "xdotool_driver.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstdlib>

using namespace Qt::StringLiterals;

class RealLibraryTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void libraryListsRescansAndPlays();
    void aYearsLibraryReachesItsEnd();
    void txtFolderRunTwiceKeepsBothSongs();
    void txtFolderWaitsForTheNewLogin();
};

namespace {

const QString email = u"singer@example.test"_s;
const QString password = u"secret-pass"_s;

bool writeText(const QString& path, const QString& text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text.toUtf8()) > 0;
}

bool song(const QString& path)
{
    return QDir().mkpath(QFileInfo(path).path()) && FixtureAudio::make(path, FixtureAudio::Format::Mp3, 3.0);
}

//! Chooses the program's working folder in the lyrics panel and starts the TXT folder batch.
void chooseFolderAndRun(AccessibilityBus& bus, const QString& main, int files)
{
    std::optional<AccessibleRef> choose = bus.await(u"选择目录"_s, u"push button"_s);
    QVERIFY(choose);
    QVERIFY(bus.press(*choose));
    const QString panel = windowNamed(u"选择歌词文件夹"_s, 30000);
    QVERIFY(!panel.isEmpty());
    xdotool({u"windowfocus"_s, u"--sync"_s, panel});
    xdotool({u"key"_s, u"Return"_s});
    QVERIFY(bus.await(u"已找到 %1 个根目录 TXT 文件"_s.arg(files)));
    xdotool({u"windowfocus"_s, u"--sync"_s, main}); // the closed panel left no window focused
    std::optional<AccessibleRef> run = bus.await(u"开始批量生成并下载"_s, u"push button"_s);
    QVERIFY(run);
    QVERIFY(bus.press(*run));
}

//! A TXT folder batch against the fake service: the lyrics files, an output folder, and the program started in
//! the lyrics folder and logged in.
struct TxtFolderStudio
{
    FakeQuorvelService service;
    FakeMediaHost media;
    QTemporaryDir lyricsFolder;
    QTemporaryDir outFolder;
    std::optional<StudioProgram> studio;
    AccessibilityBus bus;
    QString main;

    //! The fakes listening, each task with audio of its own as at the real service; `files` (name -> lyrics)
    //! written.
    void prepare(const QMap<QString, QString>& files)
    {
        QVERIFY2(!qEnvironmentVariableIsEmpty("DISPLAY"), "run under tests/support/with-display");
        QVERIFY(service.listen());
        service.addAccount(email, password);
        service.balance = 500;
        QVERIFY(media.listen());
        service.newTaskStateOf = [this](int n) { return FakeQuorvelService::completedOn(media, n); };
        QVERIFY(lyricsFolder.isValid() && outFolder.isValid());
        for (auto it = files.constBegin(); it != files.constEnd(); ++it)
            QVERIFY(writeText(lyricsFolder.filePath(it.key()), it.value()));
    }

    //! The settings, the program and the login through its form.
    void startAndLogIn()
    {
        const QString defaultsFile = testDefaultsPath();
        QVERIFY(!defaultsFile.isEmpty());
        {
            UserDefaults defaults(defaultsFile);
            defaults.setString(u"serviceBaseURL"_s, service.origin().toString());
            defaults.setString(u"outputFolder"_s, outFolder.path());
        }
        studio.emplace(QStringLiteral(STUDIO_BINARY), lyricsFolder.path());
        QVERIFY(studio->process.waitForStarted());
        QVERIFY(bus.connect());
        main = logInThroughForm(bus, email, password);
        QVERIFY(!main.isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(service.http().requestsTo(u"/v1/auth/login"_s).size(), 1, 15000);
    }
};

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

// The same TXT folder run twice, as after a crash the operator starts it again: every title is generated anew
// and saved beside the first song of its title, never over it; "成品库" lists both songs of each title. Also
// registered for a 1366×768 screen, where each card shows every control.
void RealLibraryTest::txtFolderRunTwiceKeepsBothSongs()
{
    TxtFolderStudio run;
    const QStringList titles {u"城市灯火"_s, u"晚风"_s};
    run.prepare(
        {{u"城市灯火.txt"_s, u"城市的灯火亮起来\n照着回家的路"_s}, {u"晚风.txt"_s, u"晚风吹过山岗\n星光落在河上"_s}});
    if (QTest::currentTestFailed())
        return;
    run.startAndLogIn();
    if (QTest::currentTestFailed())
        return;
    FakeQuorvelService& service = run.service;
    AccessibilityBus& bus = run.bus;
    const QString& main = run.main;
    QProcess& program = run.studio->process;
    const QString out = run.outFolder.path();

    const auto runFolder = [&](int charged) {
        chooseFolderAndRun(bus, main, 2);
        if (QTest::currentTestFailed())
            return;
        QTRY_COMPARE_WITH_TIMEOUT(service.charges(), charged, 120000);
        QVERIFY(bus.await(u"批量完成：成功 2，失败 0"_s, {}, 600000));
    };
    runFolder(2);
    if (QTest::currentTestFailed())
        return;
    runFolder(4);
    if (QTest::currentTestFailed())
        return;

    // Every version file holds its own song's audio: eight files, eight different tones.
    QSet<QByteArray> audio;
    for (const QString& title : titles) {
        for (const QString& folder : {title, title + u" (2)"_s}) {
            for (int k = 1; k <= 2; ++k) {
                QFile file(u"%1/%2/版本%3/%4_%3.mp3"_s.arg(out, folder).arg(k).arg(title));
                QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName()));
                audio.insert(file.readAll());
            }
        }
    }
    QCOMPARE(audio.size(), 8);

    std::optional<AccessibleRef> entry = bus.await(u"成品库"_s, u"check box"_s);
    QVERIFY(entry);
    QVERIFY(bus.press(*entry));
    QVERIFY(bus.await(u"选中整首歌曲会选择全部版本，也可单独选择版本。共 4 首 · 8 个本地版本 · 已选 0 个版本"_s));
    for (const QString& title : titles)
        QTRY_COMPARE_WITH_TIMEOUT(bus.findAll(u"选择整首 "_s + title, u"push button"_s).size(), 2, 30000);
    QTest::qWait(500); // the display server draws the last change before the picture
    const QSize screen = QGuiApplication::primaryScreen()->size();
    saveScreenScreenshot(u"real-library-same-title-%1x%2"_s.arg(screen.width()).arg(screen.height()));

    // The window as wide as the screen (three columns of cards) and every version marked released, its longest
    // label: each "播放" stays on the line of its version, beside it.
    xdotool({u"windowmove"_s, main, u"0"_s, u"0"_s});
    xdotool({u"windowsize"_s, main, QString::number(screen.width()), QString::number(screen.height() - 28)});
    std::optional<AccessibleRef> selectAll = bus.await(u"全选当前结果"_s, u"push button"_s);
    QVERIFY(selectAll);
    QVERIFY(bus.press(*selectAll));
    std::optional<AccessibleRef> mark = bus.await(u"标记所选已发行"_s, u"push button"_s);
    QVERIFY(mark);
    QVERIFY(bus.press(*mark));
    QVERIFY(bus.await(u"已标记所选版本为已发行。"_s));
    QTRY_COMPARE_WITH_TIMEOUT(bus.findAll(u"版本 2 · 已发行"_s, u"push button"_s).size(), 4, 30000);
    QTest::qWait(500);
    saveScreenScreenshot(u"real-library-released-%1x%2"_s.arg(screen.width()).arg(screen.height()));
    QList<QRect> plays;
    for (const AccessibleRef& play : bus.findAll(u"播放"_s, u"push button"_s))
        plays.append(bus.extents(play).value_or(QRect()));
    QCOMPARE(plays.size(), 8);
    for (const QString& label : {u"版本 1 · 已发行"_s, u"版本 2 · 已发行"_s}) {
        for (const AccessibleRef& version : bus.findAll(label, u"push button"_s)) {
            const QRect box = bus.extents(version).value_or(QRect());
            const bool beside = std::any_of(plays.cbegin(), plays.cend(), [&box](const QRect& play) {
                return std::abs(play.center().y() - box.center().y()) <= 2 && play.left() > box.right()
                    && play.left() - box.right() < 30;
            });
            QVERIFY2(beside, qPrintable(label));
        }
    }
    // No card scrolls its two versions: the only scroll bars are the page's and the sidebar's, each tall.
    for (const AccessibleRef& bar : bus.findAll(QString(), u"scroll bar"_s)) {
        const QRect box = bus.extents(bar).value_or(QRect());
        QVERIFY2(box.height() > 200 || box.width() > 200,
            qPrintable(u"a small scroll bar at %1,%2"_s.arg(box.x()).arg(box.y())));
    }
    QVERIFY(quitThroughMenu(program));
}

// The login ends at the second song's submission. The form comes back at once; after the new login that song
// goes out under its request id and the third file is left unsent: no row reads as failed, each song charged once.
void RealLibraryTest::txtFolderWaitsForTheNewLogin()
{
    TxtFolderStudio run;
    run.prepare({{u"城市灯火.txt"_s, u"城市的灯火亮起来"_s}, {u"晚风.txt"_s, u"晚风吹过山岗"_s},
        {u"海岸.txt"_s, u"海浪拍着礁石"_s}});
    if (QTest::currentTestFailed())
        return;
    FakeQuorvelService& service = run.service;
    // The handler runs before the answer: the second submission itself is refused.
    int submissions = 0;
    QObject revoking;
    connect(&service.http(), &FakeHttpServer::requestReceived, &revoking, [&](const FakeRequest& request) {
        if (request.method == "POST" && request.path == u"/v1/generations"_s && ++submissions == 2)
            service.revokeToken(QString::fromUtf8(request.header("authorization").mid(7)));
    });
    run.startAndLogIn();
    if (QTest::currentTestFailed())
        return;
    AccessibilityBus& bus = run.bus;
    const QString& main = run.main;
    chooseFolderAndRun(bus, main, 3);
    if (QTest::currentTestFailed())
        return;

    QVERIFY(bus.await(u"登录已失效，请重新登录"_s, {}, 600000));
    QVERIFY(bus.await(u"登录密码"_s, {}, 60000));
    QCOMPARE(submissions, 2);
    QCOMPARE(service.charges(), 1);

    logInAgain(main, password);
    QVERIFY(bus.await(u"已停止：成功 2，失败 0；Quorvel账号登录已失效，未提交 1 首"_s, {}, 600000));
    QCOMPARE(service.charges(), 2);
    QCOMPARE(submissions, 3);
    const QStringList charged = service.chargedRequests();
    QCOMPARE(QSet<QString>(charged.cbegin(), charged.cend()).size(), 2);
    QVERIFY(bus.findMatching(QRegularExpression(u"提交失败"_s)).isEmpty());
    QVERIFY(bus.find(u"等待"_s));
    QTest::qWait(500); // the display server draws the last change before the picture
    qInfo("after the new login: %s", qPrintable(saveScreenScreenshot(u"real-txt-folder-after-login"_s)));
    QVERIFY(QFileInfo::exists(run.outFolder.filePath(u"晚风/版本2/晚风_2.mp3"_s)));
    QVERIFY(!QFileInfo::exists(run.outFolder.filePath(u"海岸"_s)));
    QVERIFY(quitThroughMenu(run.studio->process));
}

QTEST_MAIN(RealLibraryTest) // a GUI application: it grabs the virtual display
#include "real_library_test.moc"
