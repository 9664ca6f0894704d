/*
 * Builds the main window (header, sidebar, page column) and ties it to the model, the release
 * manager and the unattended work. Pages come from outside through addPage(); setPage() is the one
 * route by which sidebar clicks, release starts and library requests change the page, and it ends
 * in reload(). Changes of the model or of the hidden rows also run reload(), which refreshes the
 * balance and the badges and watches the output folder. The automation starts with the first show
 * and ends for good with stopWork().
 */
#include "ui/shell/workflow_shell.h"

#include "model/app_model.h"
#include "platform/user_defaults.h"
#include "release/fanqie_upload_manager.h"
#include "ui/library/hidden_rows.h"
#include "ui/library/library_state.h"
#include "ui/library/task_row.h"
#include "ui/shell/shell_pages.h"
#include "ui/shell/theme.h"
#include "ui/shell/workflow_automation.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTransform>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// Scales the widget's current point size, so the text follows the application font: 10 points
// times 1.1 give 11. The font must have been set in points, since pointSizeF() is -1 for one set
// in pixels. The shell's style sheet sets weights but no sizes, so sizes come from here.
QFont scaledFont(const QWidget* widget, double factor, int weight = QFont::Normal)
{
    QFont font = widget->font();
    font.setPointSizeF(font.pointSizeF() * factor);
    font.setWeight(QFont::Weight(weight));
    return font;
}

// Gives a fixed size in pixels that does not follow the application font's size.
QFont pixelFont(const QWidget* widget, int pixels, int weight)
{
    QFont font = widget->font();
    font.setPixelSize(pixels);
    font.setWeight(QFont::Weight(weight));
    return font;
}

// The logo resource, else a note drawn in the brand colour; 38 by 38 with rounded corners.
QPixmap logoPixmap()
{
    QPixmap source(u":/brand-logo.png"_s);
    QPixmap logo(38, 38);
    // A new pixmap's content is undefined. The corners outside the rounded clip are never painted,
    // so they must start out transparent.
    logo.fill(Qt::transparent);
    QPainter painter(&logo);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(0, 0, 38, 38), 10, 10);
    painter.setClipPath(clip);
    // A pixmap loaded from a missing resource is null, which selects the drawn note.
    if (!source.isNull()) {
        painter.drawPixmap(QRect(0, 0, 38, 38), source.scaled(38, 38, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    } else {
        painter.fillRect(QRect(0, 0, 38, 38), Theme::field());
        painter.setPen(Theme::mint());
        QFont font = QApplication::font();
        font.setPixelSize(24);
        painter.setFont(font);
        painter.drawText(QRect(0, 0, 38, 38), Qt::AlignCenter, u"♪"_s);
    }
    return logo;
}

// A gear of eight teeth in the colour, drawn here so it shows without an icon theme.
QIcon gearIcon(const QColor& colour)
{
    QIcon icon;
    for (const int size : {16, 24, 32, 48, 64}) {
        const QPointF centre(size / 2.0, size / 2.0);
        // Measures are shares of the icon's size. At 32 pixels the teeth reach 15.36 from the
        // centre, just inside the edge at 16; the body's radius is 11.2, a tooth is 5.44 wide and
        // the hole's radius is 4.8.
        const qreal outer = size * 0.48;
        const qreal body = size * 0.35;
        const qreal tooth = size * 0.17;
        QPainterPath gear;
        gear.addEllipse(centre, body, body);
        for (int i = 0; i < 8; ++i) {
            QPainterPath spoke;
            // The bar runs from the origin straight up to the tooth's tip, so turning it about the
            // origin swings the tooth around the gear.
            spoke.addRect(QRectF(-tooth / 2, -outer, tooth, outer));
            QTransform turn;
            // QTransform applies the later call to the points first: the bar is turned about the
            // origin, then moved to the centre. In the other order the teeth would circle the
            // pixmap's corner.
            turn.translate(centre.x(), centre.y());
            turn.rotate(i * 45.0);
            gear = gear.united(turn.map(spoke));
        }
        QPainterPath hole;
        hole.addEllipse(centre, size * 0.15, size * 0.15);
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        // The hole is cut after the union because the bars start at the centre and would cover it.
        painter.fillPath(gear.subtracted(hole), colour);
        // Painting has to end before the icon takes the pixmap; the painter would otherwise stay
        // active until the end of the loop body.
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

} // namespace

// The automation and the library both take m_fanqie, so it must be initialised before them; the
// order of the members' declarations decides that, not the order of this list. The callbacks
// capture `this` and use the widgets built in the body, so none may run before the body has
// finished building.
WorkflowShell::WorkflowShell(AppModel& app, QWidget* parent)
    : QWidget(parent)
    , m_app(app)
    , m_hiddenRows(new HiddenRows(*app.environment().defaults, this))
    , m_taskRows(std::make_unique<TaskRowHost>(
          [this](const QString& recordID) { m_app.detach(releaseInLibrary(recordID), u"在成品库发行"_s); }))
    , m_fanqie(std::make_shared<FanqieUploadManager>(app.environment(),
          FanqieUploadManager::Options {.log = [&app](const QString& line) { app.appendLog(line); }}))
    , m_automation(new WorkflowAutomation(
          app, m_fanqie,
          [this] {
              // Without this check a shell that has no such page would jump to the fallback page
              // in setPage() whenever a release starts.
              if (hasPage(u"fanqie"_s))
                  setPage(u"fanqie"_s);
          },
          this))
    , m_library(new LibraryState(app, m_fanqie, this))
    , m_outputFolderWatch([this](const QString&, const QString&) { m_app.detach(refreshLibrary(), u"成品库扫描"_s); })
{
    setObjectName(u"workflowShell"_s);
    setAttribute(Qt::WA_StyledBackground, true);
    setMinimumSize(1080, 680);
    Theme::applyTo(this);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addWidget(buildHeader());
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(buildSidebar());
    row->addWidget(buildMainColumn(), 1);
    outer->addLayout(row, 1);

    // Connected after the columns are built, because reload() writes to their labels. Hidden rows
    // matter as well: the badge counts are computed with the hidden task ids.
    connect(&m_app, &ModelObject::changed, this, &WorkflowShell::reload);
    connect(m_hiddenRows, &ModelObject::changed, this, &WorkflowShell::reload);
    connect(m_library, &LibraryState::releasePageRequested, this, [this] { setPage(u"fanqie"_s); });
    // No page is registered yet, so this sets the headings and runs reload(). That gives the
    // output folder watch its first value, which starts no library scan.
    setPage(m_page);
}

WorkflowShell::~WorkflowShell() = default;

// The stretch after the names pushes the balance and the buttons to the right edge. The balance
// label stays empty until reload() fills it.
QWidget* WorkflowShell::buildHeader()
{
    auto* header = new QWidget(this);
    header->setObjectName(u"headerBar"_s);
    header->setAttribute(Qt::WA_StyledBackground, true);
    auto* layout = new QHBoxLayout(header);
    layout->setContentsMargins(30, 16, 30, 16);
    layout->setSpacing(14);

    auto* logo = new QLabel(header);
    logo->setObjectName(u"logoLabel"_s);
    logo->setFixedSize(38, 38);
    logo->setPixmap(logoPixmap());
    logo->setAccessibleName(u"Quorvel音乐"_s);
    layout->addWidget(logo);

    auto* names = new QVBoxLayout;
    names->setSpacing(1);
    auto* name = new QLabel(u"QuorvelAPI"_s, header);
    name->setObjectName(u"appNameLabel"_s);
    name->setFont(scaledFont(name, 1.1, QFont::DemiBold));
    auto* sub = new QLabel(u"音乐工作台"_s, header);
    sub->setObjectName(u"appSubtitleLabel"_s);
    sub->setFont(scaledFont(sub, 0.8));
    names->addWidget(name);
    names->addWidget(sub);
    layout->addLayout(names);
    layout->addStretch(1);

    m_balance = new QLabel(header);
    m_balance->setObjectName(u"balanceChipLabel"_s);
    layout->addWidget(m_balance);

    auto* settings = new QPushButton(gearIcon(Theme::mint()), u"设置"_s, header);
    settings->setObjectName(u"settingsButton"_s);
    // The header's buttons are for the mouse (settings also has Ctrl+,): the window's first focus must not land
    // on a button that a stray Space presses.
    settings->setFocusPolicy(Qt::NoFocus);
    // The shell only passes the request on; whoever listens to settingsRequested opens the
    // settings.
    connect(settings, &QPushButton::clicked, this, &WorkflowShell::settingsRequested);
    layout->addWidget(settings);

    auto* logout = new QPushButton(u"退出"_s, header);
    logout->setObjectName(u"logoutButton"_s);
    logout->setFocusPolicy(Qt::NoFocus);
    connect(logout, &QPushButton::clicked, this, [this] { m_app.logout(); });
    layout->addWidget(logout);
    return header;
}

// The column is a scroll area, so its entries stay reachable in a low window. It must be built
// before the first setPage() or reload(), which use the entries and badges made here.
QWidget* WorkflowShell::buildSidebar()
{
    auto* column = new QScrollArea(this);
    column->setObjectName(u"sidebarColumn"_s);
    column->setFixedWidth(218);
    // The content grows to the full height of the view, which gives the stretch above the footer
    // room to push it to the bottom.
    column->setWidgetResizable(true);
    column->setFrameShape(QFrame::NoFrame);
    column->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    auto* content = new QWidget(column);
    content->setObjectName(u"sidebarContent"_s);
    content->setAttribute(Qt::WA_StyledBackground, true);
    // The shell's sheet colours the scroll area by its name but has no rule for the content widget
    // inside it, so that gets its own.
    content->setStyleSheet(u"QWidget#sidebarContent { background: %1; }"_s.arg(Theme::panel().name()));
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(17, 17, 17, 17);
    layout->setSpacing(5);

    const auto caption = [content](const QString& text) {
        auto* label = new QLabel(text, content);
        label->setProperty("qvRole", u"sidebarCaption"_s);
        label->setFont(scaledFont(label, 0.8, QFont::Bold));
        return label;
    };
    layout->addWidget(caption(u"Quorvel工作台"_s));
    for (const ShellPages::SidebarEntry& entry : ShellPages::workbenchEntries())
        layout->addWidget(sidebarButton(entry.title, entry.symbol, entry.pageID));
    layout->addSpacing(16);
    auto* divider = new QFrame(content);
    divider->setFrameShape(QFrame::HLine);
    divider->setStyleSheet(u"color: %1;"_s.arg(Theme::line().name()));
    layout->addWidget(divider);
    layout->addSpacing(16);
    layout->addWidget(caption(u"创作工具"_s));
    for (const ShellPages::SidebarEntry& entry : ShellPages::creativeEntries())
        layout->addWidget(sidebarButton(entry.title, entry.symbol, entry.pageID));
    layout->addStretch(1);
    // Keeps a gap above the footer when the column is too low for the stretch to take any space.
    layout->addSpacing(20);
    auto* footer = new QLabel(u"Quorvel音乐 · 桌面版"_s, content);
    footer->setObjectName(u"sidebarFooterLabel"_s);
    footer->setFont(scaledFont(footer, 0.8));
    layout->addWidget(footer);

    column->setWidget(content);
    return column;
}

// Makes one entry and records it in m_entries under its page id, where setPage() finds it to check
// it and addPage() to reveal it. The button has no parent until the caller adds it to a layout.
QPushButton* WorkflowShell::sidebarButton(const QString& title, const QString& symbol, const QString& pageID)
{
    auto* button = new QPushButton(QIcon::fromTheme(symbol), title);
    button->setObjectName(pageID + u"SidebarButton"_s);
    button->setProperty("qvRole", u"sidebarEntry"_s);
    button->setCheckable(true);
    button->setCursor(Qt::PointingHandCursor);
    // Entries appear once their page exists.
    button->setVisible(false);
    // A click on a checkable button flips its state first, so clicking the current entry unchecks
    // it. setPage() runs even for the page already shown and checks it again.
    connect(button, &QPushButton::clicked, this, [this, pageID] {
        setPage(pageID);
        if (pageID == u"library"_s) // on every click, also when the library is already shown
            m_app.detach(refreshLibrary(), u"成品库扫描"_s);
        // The model's creative mode follows clicks on these three entries; setPage() itself does
        // not touch it, so a page change made by code leaves the mode as it was.
        if (pageID == u"original"_s || pageID == u"copywrite"_s || pageID == u"parody"_s)
            m_app.creativeMode = pageID;
    });
    // reload() uses both badges without a null check, so the sidebar's entries must include
    // "tasks". The labels lie in a layout on the button itself, at its right end, over the
    // button's own left-aligned text.
    if (pageID == u"tasks"_s) {
        auto* layout = new QHBoxLayout(button);
        layout->setContentsMargins(0, 0, 10, 0);
        layout->addStretch(1);
        m_executingBadge = new QLabel(button);
        m_executingBadge->setObjectName(u"executingBadgeLabel"_s);
        m_executingBadge->setFont(scaledFont(m_executingBadge, 0.85, QFont::Bold));
        m_attentionBadge = new QLabel(button);
        m_attentionBadge->setObjectName(u"attentionBadgeLabel"_s);
        m_attentionBadge->setFont(scaledFont(m_attentionBadge, 0.8));
        layout->addWidget(m_executingBadge);
        layout->addWidget(m_attentionBadge);
    }
    m_entries.insert(pageID, button);
    return button;
}

// Stacks the heading, a divider and two alternative page areas: the scrolling one and the one that
// does not scroll. setPage() shows exactly one of the two, so each may claim all the remaining
// height.
QWidget* WorkflowShell::buildMainColumn()
{
    auto* column = new QWidget(this);
    column->setObjectName(u"mainColumn"_s);
    column->setAttribute(Qt::WA_StyledBackground, true);
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* hero = new QWidget(column);
    hero->setObjectName(u"hero"_s);
    auto* heroLayout = new QVBoxLayout(hero);
    heroLayout->setContentsMargins(24, 18, 24, 18);
    heroLayout->setSpacing(6);
    m_eyebrow = new QLabel(hero);
    m_eyebrow->setObjectName(u"heroEyebrowLabel"_s);
    m_eyebrow->setFont(pixelFont(m_eyebrow, 11, QFont::Bold));
    m_title = new QLabel(hero);
    m_title->setObjectName(u"heroTitleLabel"_s);
    m_title->setFont(pixelFont(m_title, 24, QFont::DemiBold));
    m_subtitle = new QLabel(hero);
    m_subtitle->setObjectName(u"heroSubtitleLabel"_s);
    heroLayout->addWidget(m_eyebrow);
    heroLayout->addWidget(m_title);
    heroLayout->addWidget(m_subtitle);
    layout->addWidget(hero);

    auto* divider = new QFrame(column);
    divider->setObjectName(u"heroDivider"_s);
    divider->setFixedHeight(1);
    layout->addWidget(divider);

    // Every page but "artists" scrolls, 24 points in, at most 1500 wide and centred.
    m_scroll = new QScrollArea(column);
    m_scroll->setObjectName(u"pageScrollArea"_s);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    auto* scrolled = new QWidget(m_scroll);
    scrolled->setObjectName(u"pageArea"_s);
    scrolled->setAttribute(Qt::WA_StyledBackground, true);
    auto* centring = new QHBoxLayout(scrolled);
    centring->setContentsMargins(24, 24, 24, 24);
    m_pageFrame = new QWidget(scrolled);
    m_pageFrame->setObjectName(u"pageFrame"_s);
    auto* frameLayout = new QVBoxLayout(m_pageFrame);
    frameLayout->setContentsMargins(0, 0, 0, 0);
    // One page shows at a time. Not a QStackedWidget: that is as tall as its tallest page, so a long list
    // on one page would make every page scroll over empty space.
    m_pageStack = new QWidget(m_pageFrame);
    m_pageStack->setObjectName(u"pageStack"_s);
    m_pageStackLayout = new QVBoxLayout(m_pageStack);
    m_pageStackLayout->setContentsMargins(0, 0, 0, 0);
    frameLayout->addWidget(m_pageStack);
    // Takes the spare height, so a short page stays at the top instead of being spread over the
    // view.
    frameLayout->addStretch(1);
    // Centred and at most 1500 wide: the side stretches take what the frame's maximum leaves.
    m_pageFrame->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    centring->addStretch(1);
    // In an area 1700 wide the margins leave 1652; the frame stops at 1500 and each side gets 76.
    // In a narrow area the factor of 1000 against 1 and 1 gives the frame almost the whole width.
    centring->addWidget(m_pageFrame, 1000);
    centring->addStretch(1);
    m_scroll->setWidget(scrolled);
    layout->addWidget(m_scroll, 1);

    // Has the same stretch as the scroll area but no scrolling, so its page gets just the height
    // that is left and has to handle overflow itself.
    m_unscrolledArea = new QWidget(column);
    m_unscrolledArea->setObjectName(u"unscrolledPageArea"_s);
    m_unscrolledLayout = new QVBoxLayout(m_unscrolledArea);
    m_unscrolledLayout->setContentsMargins(20, 20, 20, 20);
    m_unscrolledArea->hide();
    layout->addWidget(m_unscrolledArea, 1);
    return column;
}

// Registers a page under its id, puts it in the area that suits it and reveals its sidebar entry.
// The layouts take the widget over as a child of their area.
void WorkflowShell::addPage(const QString& pageID, QWidget* content)
{
    m_pages.insert(pageID, content);
    if (pageID == u"artists"_s) {
        content->setParent(m_unscrolledArea);
        m_unscrolledLayout->addWidget(content);
    } else {
        // Hidden before it joins the stack, so two pages never share the stack's height; the
        // setPage() call below shows it if it is the one wanted.
        content->hide();
        m_pageStackLayout->addWidget(content);
    }
    // An id without a sidebar entry gives null here; such a page can still be opened by setPage().
    if (QPushButton* entry = m_entries.value(pageID))
        entry->setVisible(true);
    // The new page may be the current one, or the fallback that stands in for it, so the choice is
    // made again. The id is unchanged, so the scroll position is kept.
    setPage(m_page);
}

// Switches headings, checked entry and visible page. The headings and the checked entry go by the
// id asked for, even when another page's content is shown: "pending" keeps its own title and shows
// the content of "fanqie".
void WorkflowShell::setPage(const QString& pageID)
{
    // Compared before m_page is overwritten; the scroll reset near the end depends on it.
    const bool another = pageID != m_page;
    m_page = pageID;
    m_eyebrow->setText(ShellPages::eyebrow(pageID));
    m_title->setText(ShellPages::title(pageID));
    m_subtitle->setText(ShellPages::subtitle(pageID));
    for (auto it = m_entries.cbegin(); it != m_entries.cend(); ++it)
        it.value()->setChecked(it.key() == pageID);

    // "artists" counts as unscrolled only once its page is registered. Until then it falls back to
    // the folder page in the scroll area, like any id without a page.
    const bool unscrolled = pageID == u"artists"_s && m_pages.contains(pageID);
    m_unscrolledArea->setVisible(unscrolled);
    m_scroll->setVisible(!unscrolled);
    // "pending" is a second id of the release records page; unknown ids show the folder page.
    QString shown = pageID == u"pending"_s ? u"fanqie"_s : pageID;
    if (!m_pages.contains(shown))
        shown = u"files"_s;
    // `content` is null when the folder page is not registered either; the stack then stays as it
    // is. For the unscrolled page the stack needs no change, as its whole scroll area is hidden.
    if (QWidget* content = m_pages.value(shown); content && !unscrolled) {
        for (QWidget* other : std::as_const(m_pages)) {
            // The parent check leaves out the artists page, which lives in the other area and is
            // shown or hidden with it. Other pages are hidden before the new one is shown, so the
            // stack does not grow to hold two.
            if (other != content && other->parentWidget() == m_pageStack)
                other->hide();
        }
        content->show();
    }
    m_pageFrame->setMaximumWidth(ShellPages::spansWholeColumn(pageID) ? QWIDGETSIZE_MAX : 1500);
    // One scroll area serves every page: another page starts at its top, not where the last one was left.
    if (another)
        m_scroll->verticalScrollBar()->setValue(m_scroll->verticalScrollBar()->minimum());
    reload();
}

// Counted anew on each call from the model's records and the ids hidden in the task list. Nothing
// is cached, so the badge is right as long as reload() follows every change of either.
qint64 WorkflowShell::visibleExecutingTaskCount() const
{
    return ShellPages::executingCount(m_app.generationRecords, m_hiddenRows->ids(HiddenRows::List::Tasks));
}

qint64 WorkflowShell::visibleAttentionTaskCount() const
{
    return ShellPages::attentionCount(m_app.generationRecords, m_hiddenRows->ids(HiddenRows::List::Tasks));
}

// The labels get their colours from the qvRole rules of the shell's sheet, so the parent must be
// inside a window that carries it.
QWidget* WorkflowShell::sectionTitle(const QString& eyebrow, const QString& title, QWidget* parent)
{
    auto* box = new QWidget(parent);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(5);
    auto* top = new QLabel(eyebrow, box);
    top->setProperty("qvRole", u"eyebrow"_s);
    top->setFont(pixelFont(top, 11, QFont::Bold));
    auto* main = new QLabel(title, box);
    main->setProperty("qvRole", u"sectionTitle"_s);
    main->setFont(scaledFont(main, 1.35, QFont::DemiBold));
    layout->addWidget(top);
    layout->addWidget(main);
    return box;
}

QLabel* WorkflowShell::emptyState(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setProperty("qvRole", u"emptyState"_s);
    label->setAlignment(Qt::AlignCenter);
    label->setMinimumHeight(90);
    label->setWordWrap(true);
    return label;
}

// Not a coroutine itself: it hands on the library's task, so no coroutine frame of the shell waits
// for the scan.
QCoro::Task<void> WorkflowShell::refreshLibrary()
{
    return m_library->refreshLibrary();
}

// The id is taken by value because a coroutine keeps a copy of such a parameter in its frame; a
// reference could dangle once the caller has gone on during the wait.
QCoro::Task<void> WorkflowShell::releaseInLibrary(QString recordID)
{
    // Made before the wait, since afterwards `this` may no longer exist and even m_library could
    // not be read.
    const QPointer<WorkflowShell> alive(this);
    co_await m_library->refreshLibrary();
    if (!alive)
        co_return; // logged out meanwhile: this window is gone
    // Selected after the scan, so the choice is made in the refreshed library. If the scan throws,
    // neither the selection nor the page changes.
    m_library->selectRecord(recordID);
    setPage(u"library"_s);
}

void WorkflowShell::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    m_app.verifyLogin(); // each time the shell comes on screen
    // After stopWork() this call does nothing either, so showing the window again does not bring
    // the automation back.
    m_automation->start(); // the first show only; hiding never stops it
}

// The automation goes first: once it has stopped, no tick or waiting records pass can hand new
// uploads to the manager that is being stopped. There is no way back, as start() refuses after a
// stop.
void WorkflowShell::stopWork()
{
    m_automation->stop();
    m_fanqie->stopAllWork();
}

// Runs on every model change and page change, so it must stay cheap and may be repeated at will.
void WorkflowShell::reload()
{
    // A scan starts only when the folder differs from the last one seen. The watcher stores the
    // new value before it calls its action, so a reload() caused by that scan finds an equal value
    // and starts no second one.
    m_outputFolderWatch.see(m_app.outputFolder);
    m_balance->setText(m_app.balanceText);
    const qint64 executing = visibleExecutingTaskCount();
    const qint64 attention = visibleAttentionTaskCount();
    // A count of zero hides the badge. The text is written in either case, so a badge that
    // reappears never shows an old number.
    m_executingBadge->setVisible(executing > 0);
    m_executingBadge->setText(QString::number(executing));
    m_attentionBadge->setVisible(attention > 0);
    m_attentionBadge->setText(QString::number(attention) + u"需处理"_s);
}
