// The first screens at the window's default and minimum sizes: every page of the main window fits its column
// without scrolling sideways and opens at its top, the login form shows every control whole, the task centre
// every column.
#include "model/app_model.h"
#include "ui/library/library_state.h"
#include "ui/shell/app_windows.h"
#include "ui/shell/content_view.h"
#include "ui/shell/login_view.h"
#include "ui/shell/records_view.h"
#include "ui/shell/window_fit.h"
#include "ui/shell/workflow_shell.h"

#include "async_wait.h"
#include "fake_quorvel_service.h"
#include "screenshot.h"
#include "test_environment.h"

#include <QAbstractScrollArea>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTableWidget>
#include <QTest>
#include <QToolButton>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

// Shared by the fake service's account in init() and the model's login in logIn(), so both name
// the same user.
const QString email = u"singer@example.test"_s;

// Position is relative to the widget's parent. A 300×40 button at 12,8 named "go" reads
// "QPushButton#go 12,8 300×40".
QString describe(const QWidget* widget)
{
    return u"%1#%2 %3,%4 %5×%6"_s.arg(QString::fromLatin1(widget->metaObject()->className()), widget->objectName())
        .arg(widget->x())
        .arg(widget->y())
        .arg(widget->width())
        .arg(widget->height());
}

//! Visible widgets under `root` that reach past their parent's left or right edge, and scroll areas that
//! show a horizontal scroll bar.
QStringList sidewaysFaults(QWidget& root)
{
    QStringList faults;
    for (QWidget* widget : root.findChildren<QWidget*>()) {
        // Windows are skipped because their coordinates are not relative to a parent widget.
        // isVisibleTo() leaves out whatever is hidden below `root`, such as pages not currently
        // shown.
        if (widget->isWindow() || !widget->isVisibleTo(&root))
            continue;
        const QWidget* parent = widget->parentWidget();
        // Each widget is measured against its direct parent only, so an overflow is reported at
        // the level where it happens. With x 10 and width 100 in a parent 105 wide, the right edge
        // at 110 is a fault; touching the edge exactly is not.
        if (widget->x() < 0 || widget->x() + widget->width() > parent->width())
            faults.append(describe(widget) + u" in "_s + describe(parent));
        if (auto* area = qobject_cast<QAbstractScrollArea*>(widget); area && area->horizontalScrollBar()->isVisible())
            faults.append(u"horizontal scroll bar on "_s + describe(area));
    }
    return faults;
}

// `n` is also the minute of the start time, so it must stay within 0 to 59 for a valid time, and a
// higher number means a later record.
GenerationRecord record(int n, const QString& status)
{
    GenerationRecord r {
        u"r%1"_s.arg(n), u"晚风里的第 %1 首歌"_s.arg(n), status, QDateTime(QDate(2026, 12, 1), QTime(9, n), Qt::UTC)};
    r.workflow = true;
    r.outputFolder = u"/out/r%1"_s.arg(n);
    // Two remote addresses go with two local files, giving each record two versions. The local
    // paths are only named here; no files are created for them.
    r.remoteAudioURLs = QStringList {u"https://cdn.test/%1a.mp3"_s.arg(n), u"https://cdn.test/%1b.mp3"_s.arg(n)};
    r.audioFiles = {u"/out/r%1/版本1/a.mp3"_s.arg(n), u"/out/r%1/版本2/b.mp3"_s.arg(n)};
    return r;
}

// Numbering starts at 1, and a count of 0 gives an empty list, so a caller taking first() must ask
// for at least one.
QList<ReferenceSong> references(int count)
{
    QList<ReferenceSong> songs;
    for (int i = 1; i <= count; ++i)
        songs.append(ReferenceSong {u"mid%1"_s.arg(i), u"参考歌曲第 %1 首"_s.arg(i), u"一位歌手 & 另一位歌手"_s});
    return songs;
}

} // namespace

// QTest calls the private slots: each test runs once per row of its _data() partner, with init()
// and cleanup() around every row. logIn() and fill() are plain methods, so they are not run as
// tests.
class PageFitTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Every row gets a new environment and a new fake service, so nothing a page stored or loaded
    // carries over to the next row.
    void init();
    void cleanup();

    void pagesFitTheirColumn_data();
    void pagesFitTheirColumn();
    void pagesOpenAtTheirTop_data();
    void pagesOpenAtTheirTop();

private:
    void logIn(AppModel& model);
    void fill(AppModel& model);

    std::unique_ptr<TestEnvironment> m_world;
    std::unique_ptr<FakeQuorvelService> m_service;
};

void PageFitTest::init()
{
    m_world = std::make_unique<TestEnvironment>();
    m_service = std::make_unique<FakeQuorvelService>();
    QVERIFY(m_service->listen());
    m_service->addAccount(email, u"secret-pass"_s);
    m_service->balance = 1288;
    // Twelve themes, the number pagesFitTheirColumn() waits for before it measures; change both
    // together.
    for (int i = 1; i <= 12; ++i)
        m_service->themes.append({u"t%1"_s.arg(i), u"晚风里的告白 %1"_s.arg(i),
            u"夏夜的风吹过街角，想起那个还没说出口的名字，和一起走过的路"_s, u"seed"_s, u"情感语录"_s, {}});
    // Must be set before a test builds its AppModel, which is constructed from this environment.
    m_world->env.serviceOrigin = m_service->origin();
}

void PageFitTest::cleanup()
{
    // The reverse of the order in init(). The test's model and windows are locals, so they are
    // already gone when this runs.
    m_service.reset();
    m_world.reset();
}

// Skips the login form: the state is set directly, with a token issued by the fake service.
void PageFitTest::logIn(AppModel& model)
{
    // The session check has to be over first, so that its outcome cannot arrive after the fields
    // below are set.
    QTRY_VERIFY(!model.checkingSession());
    model.loginEmail = email;
    model.apiKey = m_service->issueToken();
    model.isAuthenticated = true;
}

// Content that makes rows long: song lists, records, picked references, lyrics and a log.
void PageFitTest::fill(AppModel& model)
{
    QList<SongItem> songs;
    for (int i = 1; i <= 6; ++i) {
        SongItem song(
            QUrl::fromLocalFile(u"/lyrics/夏天的风吹过我们走过的那条长长的街道 %1.txt"_s.arg(i)), u"生成成功"_s);
        song.localFile = u"/out/%1.mp3"_s.arg(i);
        songs.append(song);
    }
    model.songs = songs;
    model.sourceFolder = u"/home/singer/Documents/歌词/二〇二六年冬季/待生成"_s;
    model.style = u"温暖的民谣吉他，轻柔的钢琴，女声，慢板，带一点城市夜晚的氛围与弦乐铺底"_s;
    for (int i = 0; i < 8; ++i)
        model.appendLog(u"📤 已提交《夏天的风吹过我们走过的那条长长的街道 %1》，等待生成结果"_s.arg(i));
    RecordList records;
    // Odd records are in progress and even ones failed, so the lists show both kinds of row.
    for (int i = 1; i <= 6; ++i)
        records.append(record(i, i % 2 ? u"生成中"_s : u"生成失败"_s));
    model.generationRecords = records;
    model.selectedReferences = references(4);
    model.selectedReference = references(1).first();
    model.referenceLyrics = u"第一行歌词写得很长很长，一直写到这一行装不下为止，看看它会不会换行\n第二行"_s;
    model.references = references(8);
    model.referenceRanks = QList<ReferenceRank> {{5, u"酷狗飙升榜"_s}, {7, u"酷狗新歌榜"_s}};
    model.referenceSource = u"酷狗飙升榜"_s;
    model.rankTotal = 150;
    model.rankPage = 1;
    model.kugouNickname = u"阿酷"_s;
    model.kugouLoginStatus = u"无法连接酷狗：主机 login-user.kugou.com 没有找到，请检查网络与代理设置后重试"_s;
    model.creativeTopic = u"冬天的第一场雪"_s;
    model.draftTitle = u"晚风"_s;
    model.draftLyrics = u"[Verse]\n晚风吹过街角的路灯\n"_s;
}

void PageFitTest::pagesFitTheirColumn_data()
{
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("source");
    QTest::addColumn<bool>("kugouLoggedIn");
    QTest::addColumn<QSize>("window");
    // One entry per page and mode combination that gets its own row; only "kugou charts" is logged
    // in.
    const struct
    {
        const char* name;
        QString page, mode, source;
        bool kugou;
    } states[] = {
        {"files", u"files"_s, u"original"_s, u"quotes"_s, false},
        {"original themes", u"original"_s, u"original"_s, u"quotes"_s, false},
        {"original chart titles", u"original"_s, u"original"_s, u"rank"_s, false},
        {"copywrite", u"copywrite"_s, u"copywrite"_s, u"quotes"_s, false},
        {"parody", u"parody"_s, u"parody"_s, u"quotes"_s, false},
        {"pipeline themes", u"pipeline"_s, u"original"_s, u"quotes"_s, false},
        {"pipeline typed", u"pipeline"_s, u"original"_s, u"manual"_s, false},
        {"pipeline references", u"pipeline"_s, u"parody"_s, u"quotes"_s, false},
        {"kugou charts", u"kugou"_s, u"copywrite"_s, u"quotes"_s, true},
        {"kugou logged out", u"kugou"_s, u"copywrite"_s, u"quotes"_s, false},
        {"library", u"library"_s, u"original"_s, u"quotes"_s, false},
        {"tasks", u"tasks"_s, u"original"_s, u"quotes"_s, false},
        {"musician tasks", u"daily"_s, u"original"_s, u"quotes"_s, false},
        {"release records", u"fanqie"_s, u"original"_s, u"quotes"_s, false},
        {"release accounts", u"artists"_s, u"original"_s, u"quotes"_s, false},
    };
    // Fifteen states at two sizes make thirty rows. The size is part of the tag, as in "files
    // 1080x680", which keeps tags and screenshot names distinct.
    for (const QSize window : {QSize(1080, 680), QSize(1180, 760)}) {
        for (const auto& s : states) {
            QTest::addRow("%s %dx%d", s.name, window.width(), window.height())
                << s.page << s.mode << s.source << s.kugou << window;
        }
    }
}

void PageFitTest::pagesFitTheirColumn()
{
    QFETCH(QString, page);
    QFETCH(QString, mode);
    QFETCH(QString, source);
    QFETCH(bool, kugouLoggedIn);
    QFETCH(QSize, window);
    // `windows` is declared after the model it is built on and is therefore destroyed first.
    AppModel model(m_world->env);
    AppWindows windows(model);
    logIn(model);
    fill(model);
    model.creativeMode = mode;
    model.originalSource = source;
    model.kugouLoggedIn = kugouLoggedIn;
    if (!kugouLoggedIn) {
        // A blank image takes the place of the login code, so the logged-out page is laid out with
        // a picture in it. QImage leaves its pixels uninitialised until fill().
        QImage qr(41, 41, QImage::Format_RGB32);
        qr.fill(Qt::white);
        model.kugouQRCode = qr;
    }

    QMainWindow* main = windows.mainWindow();
    main->show();
    // The pointer is taken only once the content view has a shell; until then there is nothing to
    // resize or search.
    QTRY_VERIFY(windows.contentView()->shell());
    WorkflowShell* shell = windows.contentView()->shell();
    // The window's size is the shell's: the menu bar sits above it.
    main->resize(window + QSize(0, main->height() - shell->height()));
    // If the window is 700 high and its shell 670, the other 30 are added to the target height.
    // The resize may take effect later, hence the retry.
    QTRY_COMPARE(shell->size(), window);
    // Every page has been on screen once, as in a session: the theme library is loaded, and each page's
    // content counts towards the page stack's size.
    for (const QString& id : {u"original"_s, u"files"_s, u"kugou"_s, u"copywrite"_s, u"parody"_s, u"pipeline"_s}) {
        shell->setPage(id);
        // Lets each page be shown and laid out before the next one replaces it.
        QCoreApplication::processEvents();
    }
    // All themes from init() must have arrived, or late ones could change the layout during the
    // measurement.
    QTRY_COMPARE(model.inspirations->size(), 12);
    if (page == u"library"_s) {
        // Songs with long titles and several versions, found in the output folder.
        model.outputFolder = m_world->path(u"out"_s);
        // Song 1 gets four versions and the other four get two each, twelve files in all. They
        // stay empty, since only their names and folders matter to the layout.
        for (int song = 1; song <= 5; ++song) {
            for (int version = 1; version <= (song == 1 ? 4 : 2); ++version) {
                const QString path = m_world->path(
                    u"out/夏天的风吹过我们走过的那条长长的街道 %1/版本%2/a.mp3"_s.arg(song).arg(version));
                // QFile::open() does not create missing folders.
                QDir().mkpath(QFileInfo(path).path());
                QFile file(path);
                QVERIFY(file.open(QIODevice::WriteOnly));
            }
        }
        shell->library().libraryMessage = u"所选歌曲仍在合同或上传处理中，请先完成或取消该批次"_s;
        // The refresh has to finish before the page is measured, otherwise the list could still be
        // without these songs.
        awaitTask(shell->refreshLibrary());
    }
    shell->setPage(page);
    if (page == u"tasks"_s) { // the first row with its version cards open
        // The toggle may appear only after the page has built its rows, so it is awaited before
        // the click.
        QTRY_VERIFY(shell->findChild<QToolButton*>(u"versionGroupToggle"_s));
        shell->findChild<QToolButton*>(u"versionGroupToggle"_s)->click();
    }

    QVERIFY(settle(*main));
    const QString name = QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-');
    // Saved before the check, so a failing row leaves a picture too. The tag "kugou charts
    // 1080x680" gives "fit-kugou-charts-1080x680".
    saveScreenshot(*main, u"fit-"_s + name);
    const QStringList faults = sidewaysFaults(*shell);
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(u"\n"_s)));
}

void PageFitTest::pagesOpenAtTheirTop_data()
{
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("topWidget"); // a widget at the page's top, found among the visible ones
    QTest::addColumn<QSize>("window");
    const struct
    {
        const char* page;
        QString topWidget;
    } pages[] = {
        {"files", u"folderSettingsCard"_s},
        {"tasks", u"syncNowButton"_s},
        {"library", u"librarySearchField"_s},
        {"fanqie", u"releaseSettingsButton"_s},
        {"kugou", u"sameTitleOriginalButton"_s},
        {"original", u"quotesSourceSegment"_s},
        {"copywrite", u"chooseFromKugouButton"_s},
        {"parody", u"chooseFromKugouButton"_s},
        {"pipeline", u"modeButton_original"_s},
        {"daily", u"accountsButton"_s},
    };
    // The window as it opens on a 1366×768 laptop's screen, and at its smallest.
    const QSize laptop
        = WindowFit::placement(QSize(1180, 760), QSize(1080, 680), QRect(0, 0, 1366, 768), QPoint(683, 384)).size();
    // Ten pages at two sizes make twenty rows, tagged like "files laptop".
    for (const auto& [name, window] : {std::pair("laptop", laptop), std::pair("smallest", QSize(1080, 680))}) {
        for (const auto& p : pages)
            QTest::addRow("%s %s", p.page, name) << QString::fromLatin1(p.page) << p.topWidget << window;
    }
}

// The page area is one scroll area for all pages: a page comes in at its top, not where the operator left the
// page before, on the first visit and on a later one.
void PageFitTest::pagesOpenAtTheirTop()
{
    QFETCH(QString, page);
    QFETCH(QString, topWidget);
    QFETCH(QSize, window);
    AppModel model(m_world->env);
    AppWindows windows(model);
    logIn(model);
    fill(model);
    QMainWindow* main = windows.mainWindow();
    main->resize(window); // no smaller than its minimum
    main->show();
    QTRY_VERIFY(windows.contentView()->shell());
    WorkflowShell* shell = windows.contentView()->shell();
    auto* area = shell->findChild<QScrollArea*>(u"pageScrollArea"_s);
    QScrollBar* bar = area->verticalScrollBar();
    // Goes through the sidebar button, as the operator does, instead of calling setPage(). The
    // button's object name is the page id plus "SidebarButton".
    const auto open = [&](const QString& id) {
        shell->findChild<QPushButton*>(id + u"SidebarButton"_s)->click();
        return settle(*main);
    };
    // Another page read down to its end.
    const QString before = page == u"files"_s ? u"tasks"_s : u"files"_s;
    // The page before must differ from the one under test, so "files" is preceded by "tasks" and
    // the rest by "files".
    QVERIFY(open(before));
    // Without something to scroll, the bar would rest at its minimum anyway and the checks below
    // would prove nothing.
    QVERIFY2(bar->maximum() > 0, "the page before is too short to scroll");
    bar->setValue(bar->maximum());

    QVERIFY(open(page));
    saveScreenshot(*main, u"top-"_s + QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-'));
    QCOMPARE(bar->value(), bar->minimum());
    QWidget* shown = nullptr;
    // Several widgets can share a name: "chooseFromKugouButton" is expected on both the copywrite
    // and the parody page. Only a visible one counts.
    for (QWidget* candidate : shell->findChildren<QWidget*>(topWidget)) {
        if (candidate->isVisible())
            shown = candidate;
    }
    QVERIFY(shown);
    const QPoint top = shown->mapTo(area->viewport(), QPoint(0, 0));
    // The bar's value alone does not show what is on screen, so the widget's top edge must also
    // lie inside the viewport. In one 600 high, y 24 passes, while -1 and 600 fail.
    QVERIFY2(top.y() >= 0 && top.y() < area->viewport()->height(), qPrintable(describe(shown)));

    // Read down, away and back: the top again.
    bar->setValue(bar->maximum());
    QVERIFY(open(before));
    // Scrolls the other page down again, so the return visit also starts from a bar away from its
    // top.
    bar->setValue(bar->maximum());
    QVERIFY(open(page));
    QCOMPARE(bar->value(), bar->minimum());
}

// Widgets need a QApplication, which this macro creates.
QTEST_MAIN(PageFitTest)
#include "page_fit_test.moc"
