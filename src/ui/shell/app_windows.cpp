/*
 * Builds the main window with its menus, and opens the task centre and the settings window on
 * demand. The constructor hands ContentView a function that fills a shell with pages; it runs for
 * each new shell, so pages last no longer than one login. Requests for another page go to the
 * shell's setPage(), requests for settings come back to showSettings(). The model is passed on by
 * reference, so it has to outlive this object. The main window is not shown here; the caller does
 * that through mainWindow().
 */
#include "ui/shell/app_windows.h"

#include "ui/creation/daily_page.h"
#include "ui/creation/folder_page.h"
#include "ui/creation/inspiration_card.h"
#include "ui/creation/kugou_page.h"
#include "ui/creation/lyric_editor.h"
#include "ui/creation/original_page.h"
#include "ui/creation/pipeline_page.h"
#include "ui/creation/reference_page.h"
#include "ui/library/artist_capture_page.h"
#include "ui/library/library_page.h"
#include "ui/library/release_console.h"
#include "ui/library/release_records_page.h"
#include "ui/library/task_list_page.h"
#include "ui/shell/content_view.h"
#include "ui/shell/records_view.h"
#include "ui/shell/settings_view.h"
#include "ui/shell/wheel_guard.h"
#include "ui/shell/window_fit.h"

#include <QAction>
#include <QApplication>
#include <QMainWindow>
#include <QMenuBar>
#include <QShortcut>

using namespace Qt::StringLiterals;

namespace {

// Escape and Ctrl+W close the task centre and the settings window, as they close a utility window elsewhere.
void closeOnEscapeAndCtrlW(QWidget* window)
{
    for (const QKeySequence& keys : {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)}) {
        auto* shortcut = new QShortcut(keys, window);
        QObject::connect(shortcut, &QShortcut::activated, window, &QWidget::close);
    }
}

} // namespace

AppWindows::AppWindows(AppModel& app, std::function<void(WorkflowShell&)> prepareShell, QObject* parent)
    : QObject(parent)
    , m_app(app)
{
    WheelGuard::install();
    m_main = new QMainWindow;
    m_main->setObjectName(u"mainWindow"_s);
    m_main->setWindowTitle(u"Quorvel音乐 · 创作工作室"_s);
    // Each new shell gets the pages; the settings link of a page opens the settings window.
    auto addPages = [this, extra = std::move(prepareShell)](WorkflowShell& shell) {
        auto* files = new FolderPage(m_app);
        connect(files, &FolderPage::settingsRequested, this, &AppWindows::showSettings);
        shell.addPage(u"files"_s, files);
        // Wires a page to the shell and hands the same pointer back, so the call fits inside
        // addPage(). The page's class must have a pageRequested signal.
        const auto leadsTo = [&shell](auto* page) {
            connect(page, &std::remove_pointer_t<decltype(page)>::pageRequested, &shell, &WorkflowShell::setPage);
            return page;
        };
        shell.addPage(u"tasks"_s, new TaskListPage(m_app, shell.hiddenRows(), shell.taskRows()));
        shell.addPage(u"original"_s, leadsTo(new OriginalPage(m_app)));
        shell.addPage(u"kugou"_s, leadsTo(new KugouPage(m_app)));
        // Both ids use one page class. Each page gets its own lyric editor, whose page requests
        // are wired besides those of the page itself.
        for (const QString& pageID : {u"copywrite"_s, u"parody"_s})
            shell.addPage(pageID, leadsTo(new ReferencePage(m_app, pageID, leadsTo(new LyricEditor(m_app)))));
        const auto themeCard = [this](const Inspiration& theme, bool selected, QWidget* parent) -> QWidget* {
            return new InspirationCard(m_app, theme, selected, parent);
        };
        shell.addPage(u"pipeline"_s, leadsTo(new PipelinePage(m_app, themeCard, shell.taskRows())));
        shell.addPage(u"library"_s, new LibraryPage(m_app, shell.library(), shell.fanqie()));
        auto* records = new FanqieReleaseRecordsPage(m_app, shell);
        records->setConsoleFactory([](std::shared_ptr<FanqieUploadManager> manager, QWidget* parent) {
            return new FanqieUploadPage(std::move(manager), parent);
        });
        shell.addPage(u"fanqie"_s, records);
        shell.addPage(u"artists"_s, new FanqieArtistCapturePage(m_app, shell.fanqie()));
        shell.addPage(u"daily"_s, leadsTo(new DailyPage(m_app, shell.fanqie())));
        // Runs last, so the caller's addition finds the standard pages in place. An empty function
        // is skipped, since calling one throws.
        if (extra)
            extra(shell);
    };
    // If the model is already logged in, ContentView builds a shell inside this constructor call:
    // addPages can run while m_content is still null.
    m_content = new ContentView(app, std::move(addPages), m_main);
    m_main->setCentralWidget(m_content);
    connect(m_content, &ContentView::settingsRequested, this, &AppWindows::showSettings);

    QMenu* file = m_main->menuBar()->addMenu(u"文件"_s);
    QAction* quit = file->addAction(u"退出 Quorvel音乐"_s);
    quit->setObjectName(u"quitAction"_s);
    quit->setShortcut(QKeySequence::Quit);
    // Queued, so the menu action has been handled before the application starts to quit.
    connect(quit, &QAction::triggered, qApp, &QCoreApplication::quit, Qt::QueuedConnection);

    QMenu* window = m_main->menuBar()->addMenu(u"窗口"_s);
    QAction* records = window->addAction(u"任务中心"_s);
    records->setObjectName(u"recordsWindowAction"_s);
    connect(records, &QAction::triggered, this, &AppWindows::showRecords);
    QAction* settings = window->addAction(u"设置…"_s);
    settings->setObjectName(u"settingsWindowAction"_s);
    settings->setShortcut(QKeySequence(u"Ctrl+,"_s));
    connect(settings, &QAction::triggered, this, &AppWindows::showSettings);
}

AppWindows::~AppWindows()
{
    // The windows are created without a parent, so they are deleted by hand. A QPointer whose
    // window is already gone reads null, and deleting null does nothing. The content view goes
    // with the main window.
    delete m_records;
    delete m_settings;
    delete m_main;
}

void AppWindows::showRecords()
{
    // Built at the first opening, and again if the window was destroyed since. One that was merely
    // hidden comes back without being fitted anew.
    if (!m_records) {
        m_records = new RecordsView(m_app);
        closeOnEscapeAndCtrlW(m_records);
        WindowFit::fit(m_records, RecordsView::defaultSize, m_main);
    }
    m_records->show();
    m_records->raise();
    m_records->activateWindow();
}

void AppWindows::showSettings()
{
    if (!m_settings) {
        m_settings = new SettingsView(m_app);
        closeOnEscapeAndCtrlW(m_settings);
        WindowFit::fit(m_settings, SettingsView::defaultSize, m_main);
    }
    m_settings->show();
    // show() alone would not bring forward a window that is already open behind another.
    m_settings->raise();
    m_settings->activateWindow();
}
