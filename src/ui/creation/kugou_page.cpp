/*
 * Builds the chart page from a selection bar and a song panel, and copies the model's values into
 * them whenever the model reports a change. The functions in KugouPageTexts work out captions and
 * enabled states from plain values, so those rules need no widget. The login state decides whether
 * the browsing part is visible. Choosing a chart takes an indirect path: the combo box stores the
 * id in the model, reload() passes that id to m_rankWatcher, and the watcher's callback returns to
 * page 1 and loads the songs.
 */
#include "ui/creation/kugou_page.h"

#include "model/app_model.h"
#include "ui/creation/creation_style.h"
#include "ui/creation/reference_row.h"
#include "ui/shell/flow_layout.h"
#include "ui/shell/press_guard.h"
#include "ui/shell/theme.h"
#include "ui/shell/workflow_shell.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;
using CreationStyle::ButtonKind;

namespace KugouPageTexts {

QString selectionCaption(qsizetype marked)
{
    return u"已选 %1 首，可跨榜单保留选择。"_s.arg(marked);
}

QString loginCaption(bool loggedIn, const QString& nickname, const QString& loginStatus)
{
    return loggedIn ? u"酷狗已登录："_s + nickname : loginStatus;
}

QString loginButtonLabel(bool loggedIn)
{
    return loggedIn ? u"退出酷狗"_s : u"扫码登录酷狗"_s;
}

QString chartCaption(const QString& referenceSource, qsizetype loaded)
{
    return u"%1 · 已加载 %2 首"_s.arg(referenceSource).arg(loaded);
}

QString emptyListText(bool rankLoading)
{
    return rankLoading ? u"正在自动加载酷狗榜单…"_s : u"切换榜单查看歌曲，或搜索歌名、歌手。"_s;
}

bool pagerShown(qint64 rankTotal, const QString& referenceSource)
{
    // The comparison is strict: 100 songs fit on one page and show no pager, 101 do. Search
    // results are recognised only by the prefix of the source text, so it has to match the text
    // the model uses for a search.
    return rankTotal > pageSize && !referenceSource.startsWith(u"搜索："_s);
}

qint64 pageCount(qint64 rankTotal)
{
    // Adding 99 before the integer division rounds up: 100 gives 199 / 100 = 1, 101 gives 200 /
    // 100 = 2, and 0 gives 99 / 100 = 0.
    return (rankTotal + pageSize - 1) / pageSize;
}

QString pageCaption(qint64 rankPage, qint64 rankTotal)
{
    return u"第 %1 / %2 页"_s.arg(rankPage).arg(pageCount(rankTotal));
}

bool previousEnabled(qint64 rankPage, bool busy)
{
    // Pages count from 1, so the first page has nothing before it.
    return rankPage > 1 && !busy;
}

bool nextEnabled(qint64 rankPage, qint64 rankTotal, bool busy)
{
    // True while songs remain beyond the current page. With 250 songs, page 2 covers 200 and
    // allows another step; page 3 would cover 300 and does not.
    return rankPage * pageSize < rankTotal && !busy;
}

bool reloadsOnChartChange(qint64 before, qint64 after)
{
    // An id below 1 stands for no chart. Going from 5 to 8 returns true, while 0 to 5, 5 to 0 and
    // 5 to 5 return false.
    return before >= 1 && after >= 1 && before != after;
}

QString lyricsNote(const QString& title)
{
    return u"已读取《%1》的参考歌词，仅用于创作分析。"_s.arg(title);
}

} // namespace KugouPageTexts

KugouPage::KugouPage(AppModel& app, QWidget* parent)
    : QWidget(parent)
    , m_app(app)
    , m_rankWatcher([this](const qint64& before, const qint64& after) {
        if (!KugouPageTexts::reloadsOnChartChange(before, after))
            return;
        // The page goes into the model before the load, because loadRankSongs() takes no page
        // argument. Without the reset, leaving page 3 of one chart would carry page 3 over to the
        // next.
        m_app.rankPage = 1;
        m_app.loadRankSongs();
    })
{
    setObjectName(u"kugouPage"_s);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(18);
    column->addWidget(buildSelectionBar());
    column->addWidget(buildSongPanel());
    column->addStretch(1);
    connect(&m_app, &ModelObject::changed, this, &KugouPage::reload);
    reload();
}

QWidget* KugouPage::buildSelectionBar()
{
    auto* card = new QWidget(this);
    card->setObjectName(u"selectionBarCard"_s);
    surface(card);
    auto* row = new QHBoxLayout(card);
    m_selection = CreationStyle::caption(QString(), Theme::muted(), u"selectionCaptionLabel"_s, card);
    // The caption stays on one line, and the stretch after it keeps the buttons at the right edge.
    m_selection->setWordWrap(false);
    row->addWidget(m_selection);
    row->addStretch(1);
    // Adds the button to the row and returns it, so each call below can create and connect in one
    // expression. The order of the calls is the order on screen.
    const auto handOffButton = [&](const QString& text, const QString& name) {
        QPushButton* b = CreationStyle::button(text, ButtonKind::Bordered, name, card);
        row->addWidget(b);
        return b;
    };
    connect(handOffButton(u"同名原创"_s, u"sameTitleOriginalButton"_s), &QPushButton::clicked, this, [this] {
        // Mode and source are both set before the signal, so the page that opens finds them in
        // place. handOff() sets only the mode, which is why this button does not use it.
        m_app.creativeMode = u"original"_s;
        m_app.originalSource = u"rank"_s;
        emit pageRequested(u"original"_s);
    });
    connect(handOffButton(u"用于仿写"_s, u"useForCopywriteButton"_s), &QPushButton::clicked, this,
        [this] { handOff(u"copywrite"_s, u"copywrite"_s); });
    connect(handOffButton(u"用于超级仿写"_s, u"useForParodyButton"_s), &QPushButton::clicked, this,
        [this] { handOff(u"parody"_s, u"parody"_s); });
    // This one only changes the page and leaves creativeMode as it is.
    connect(handOffButton(u"前往批量流水线"_s, u"goToPipelineButton"_s), &QPushButton::clicked, this,
        [this] { emit pageRequested(u"pipeline"_s); });
    return card;
}

void KugouPage::handOff(const QString& mode, const QString& pageID)
{
    m_app.creativeMode = mode; // first, so the page opens in its own mode
    emit pageRequested(pageID);
}

QWidget* KugouPage::buildSongPanel()
{
    auto* card = new QWidget(this);
    card->setObjectName(u"songPanelCard"_s);
    surface(card);
    auto* layout = new QVBoxLayout(card);
    layout->setSpacing(15);

    auto* header = new FlowLayout; // a long login status goes below the title instead of widening the card
    header->addWidget(WorkflowShell::sectionTitle(u"01 · 本机素材"_s, u"选择参考歌曲"_s, card));
    header->addStretch();
    m_loginCaption = CreationStyle::caption(QString(), Theme::muted(), u"loginCaptionLabel"_s, card);
    // It takes the room its line leaves, so a status that fits stays on one line beside the button.
    QSizePolicy wide = m_loginCaption->sizePolicy(); // keeps the wrapping label's height-for-width
    wide.setHorizontalPolicy(QSizePolicy::Expanding);
    m_loginCaption->setSizePolicy(wide);
    m_loginCaption->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    header->addWidget(m_loginCaption);
    m_login = CreationStyle::button(QString(), ButtonKind::Bordered, u"kugouLoginButton"_s, card);
    // The state at the moment of the press decides, not the label last drawn.
    connect(m_login, &QPushButton::clicked, this, [this] {
        if (m_app.kugouLoggedIn)
            m_app.logoutKugou();
        else
            m_app.startKugouLogin();
    });
    header->addWidget(m_login);
    // The button switches between login and logout in place, so it is registered here and reload()
    // reports each switch through changedInPlace().
    PressGuard::guard({m_login});
    layout->addLayout(header);

    m_qrBlock = new QWidget(card);
    m_qrBlock->setObjectName(u"qrBlock"_s);
    CreationStyle::fieldBox(m_qrBlock, 10);
    auto* qrRow = new QHBoxLayout(m_qrBlock);
    qrRow->setContentsMargins(12, 12, 12, 12);
    m_qrImage = new QLabel(m_qrBlock);
    m_qrImage->setObjectName(u"qrImageLabel"_s);
    // Has to match the size reload() scales the code to; a larger image would be cropped by the
    // label.
    m_qrImage->setFixedSize(170, 170);
    qrRow->addWidget(m_qrImage);
    auto* qrTexts = new QVBoxLayout;
    qrTexts->setSpacing(7);
    auto* scan = new QLabel(u"使用酷狗音乐 App 扫码"_s, m_qrBlock);
    scan->setStyleSheet(u"color: %1;"_s.arg(Theme::ink().name()));
    qrTexts->addWidget(scan);
    qrTexts->addWidget(CreationStyle::caption(u"登录信息仅保存在这台电脑。搜索、榜单和参考歌词直接在软件内获取。"_s,
        Theme::muted(), u"qrNoteLabel"_s, m_qrBlock));
    qrTexts->addStretch(1);
    qrRow->addLayout(qrTexts);
    qrRow->addStretch(1);
    layout->addWidget(m_qrBlock);

    m_loggedIn = new QWidget(card);
    m_loggedIn->setObjectName(u"kugouBrowser"_s);
    auto* browser = new QVBoxLayout(m_loggedIn);
    browser->setContentsMargins(0, 0, 0, 0);
    browser->setSpacing(15);
    auto* searchRow = new QHBoxLayout;
    m_query = new QLineEdit(m_loggedIn);
    m_query->setObjectName(u"referenceQueryEdit"_s);
    m_query->setPlaceholderText(u"搜索歌名或歌手"_s);
    darkInput(m_query);
    // textEdited fires for the user's typing but not for setText(), so reload() can put the
    // model's text into the field without it being written back.
    connect(m_query, &QLineEdit::textEdited, this, [this](const QString& text) { m_app.referenceQuery = text; });
    connect(m_query, &QLineEdit::returnPressed, this, [this] { m_app.searchReferences(); });
    searchRow->addWidget(m_query, 1);
    m_search = CreationStyle::button(u"搜索"_s, ButtonKind::Prominent, u"searchButton"_s, m_loggedIn);
    connect(m_search, &QPushButton::clicked, this, [this] { m_app.searchReferences(); });
    searchRow->addWidget(m_search);
    m_refresh = CreationStyle::button(u"刷新榜单"_s, ButtonKind::Bordered, u"refreshRanksButton"_s, m_loggedIn);
    connect(m_refresh, &QPushButton::clicked, this, [this] { m_app.loadReferenceRanks(); });
    searchRow->addWidget(m_refresh);
    browser->addLayout(searchRow);

    m_loadMessage = CreationStyle::caption(QString(), Theme::muted(), u"rankLoadMessageLabel"_s, m_loggedIn);
    browser->addWidget(m_loadMessage);

    m_chartRow = new QWidget(m_loggedIn);
    m_chartRow->setObjectName(u"chartRow"_s);
    auto* chartLayout = new QHBoxLayout(m_chartRow);
    chartLayout->setContentsMargins(0, 0, 0, 0);
    auto* chartLabel = new QLabel(u"榜单"_s, m_chartRow);
    chartLabel->setProperty("qvRole", u"muted"_s);
    chartLayout->addWidget(chartLabel);
    m_charts = new QComboBox(m_chartRow);
    m_charts->setObjectName(u"rankCombo"_s);
    m_charts->setFixedWidth(260);
    // Only a choice by the user fires activated, so refilling the box in reloadCharts() leaves the
    // model alone. The handler stores the chart id kept as item data, not the index, and does not
    // load anything itself; that follows through m_rankWatcher.
    connect(m_charts, &QComboBox::activated, this,
        [this](int index) { m_app.selectedRank = m_charts->itemData(index).toLongLong(); });
    chartLayout->addWidget(m_charts);
    chartLayout->addStretch(1);
    m_chartCaption = CreationStyle::caption(QString(), Theme::muted(), u"chartCaptionLabel"_s, m_chartRow);
    m_chartCaption->setWordWrap(false);
    chartLayout->addWidget(m_chartCaption);
    browser->addWidget(m_chartRow);

    auto* listHolder = new QWidget;
    auto* holderLayout = new QVBoxLayout(listHolder);
    holderLayout->setContentsMargins(0, 0, 0, 0);
    m_songs = new ReferenceList(m_app, listHolder);
    holderLayout->addWidget(m_songs);
    holderLayout->addStretch(1);
    m_songScroll = CreationStyle::scrollArea(u"songScrollArea"_s, 330, listHolder, m_loggedIn);
    browser->addWidget(m_songScroll);
    m_empty = WorkflowShell::emptyState(QString(), m_loggedIn);
    m_empty->setObjectName(u"songsEmptyState"_s);
    browser->addWidget(m_empty);

    m_pager = new QWidget(m_loggedIn);
    m_pager->setObjectName(u"pager"_s);
    auto* pagerRow = new QHBoxLayout(m_pager);
    pagerRow->setContentsMargins(0, 0, 0, 0);
    m_previous = CreationStyle::button(u"上一页"_s, ButtonKind::Bordered, u"previousPageButton"_s, m_pager);
    connect(m_previous, &QPushButton::clicked, this, [this] {
        // The new page number must be in the model before the load. There is no range check here:
        // previousEnabled() keeps the button disabled on page 1.
        m_app.rankPage = m_app.rankPage - 1;
        m_app.loadRankSongs();
    });
    m_pageCaption = new QLabel(m_pager);
    m_pageCaption->setObjectName(u"pageCaptionLabel"_s);
    m_pageCaption->setStyleSheet(u"color: %1;"_s.arg(Theme::mint().name()));
    m_next = CreationStyle::button(u"下一页"_s, ButtonKind::Bordered, u"nextPageButton"_s, m_pager);
    connect(m_next, &QPushButton::clicked, this, [this] {
        // Mirrors the handler above; nextEnabled() is what stops it at the last page.
        m_app.rankPage = m_app.rankPage + 1;
        m_app.loadRankSongs();
    });
    pagerRow->addStretch(1);
    pagerRow->addWidget(m_previous);
    pagerRow->addWidget(m_pageCaption);
    pagerRow->addWidget(m_next);
    pagerRow->addStretch(1);
    browser->addWidget(m_pager);
    layout->addWidget(m_loggedIn);

    m_lyricsNote = CreationStyle::caption(QString(), Theme::mint(), u"lyricsNoteLabel"_s, card);
    layout->addWidget(m_lyricsNote);
    return card;
}

void KugouPage::reloadCharts()
{
    const QList<ReferenceRank>& ranks = m_app.referenceRanks;
    // Compares ids and names in order. Unequal counts skip the loop, so an index never runs past
    // the combo box, and the first mismatch ends it.
    bool same = m_charts->count() == ranks.size();
    for (qsizetype i = 0; same && i < ranks.size(); ++i)
        same = m_charts->itemData(int(i)).toLongLong() == ranks.at(i).id
            && m_charts->itemText(int(i)) == ranks.at(i).name;
    // Refilling only on a real difference leaves the box undisturbed while other values of the
    // model change.
    if (!same) {
        m_charts->clear();
        for (const ReferenceRank& rank : ranks)
            m_charts->addItem(rank.name, QVariant::fromValue(rank.id));
    }
    // Runs even when the entries were kept, since the selected chart may have changed alone, and
    // after clear() the selection is lost anyway. An id that is not in the list gives -1, which
    // leaves the box without a selection.
    m_charts->setCurrentIndex(m_charts->findData(QVariant::fromValue(m_app.selectedRank.get())));
}

void KugouPage::reload()
{
    using namespace KugouPageTexts;
    const bool loggedIn = m_app.kugouLoggedIn;
    const bool busy = m_app.creativeBusy;
    m_selection->setText(selectionCaption(m_app.selectedReferences->size()));
    m_loginCaption->setText(loginCaption(loggedIn, m_app.kugouNickname, m_app.kugouLoginStatus));
    const QString loginLabel = loginButtonLabel(loggedIn);
    // Checking for a real change means the guard is told once per switch, not on every reload.
    if (m_login->text() != loginLabel) {
        m_login->setText(loginLabel);
        PressGuard::changedInPlace(m_login); // logging out turns it into the login, under the pointer
    }

    const std::optional<QImage>& qr = m_app.kugouQRCode;
    m_qrBlock->setVisible(qr && !loggedIn);
    // cacheKey() identifies the image contents, so an unchanged code is not scaled again on each
    // reload. The key is remembered on the label itself.
    if (qr && !loggedIn && m_qrImage->property("qvImageKey").toLongLong() != qr->cacheKey()) {
        // Sharp modules: a smoothed QR code scans badly.
        m_qrImage->setPixmap(QPixmap::fromImage(qr->scaled(170, 170, Qt::IgnoreAspectRatio, Qt::FastTransformation)));
        m_qrImage->setProperty("qvImageKey", qr->cacheKey());
    }

    m_loggedIn->setVisible(loggedIn);
    // While the user types, textEdited has already made both texts equal. Writing regardless would
    // move the cursor to the end on each reload.
    if (m_query->text() != m_app.referenceQuery.get())
        m_query->setText(m_app.referenceQuery);
    m_search->setEnabled(!busy);
    // Refreshing waits for chart loading only, whereas search and paging wait for creativeBusy.
    m_refresh->setEnabled(!m_app.rankLoading);
    m_loadMessage->setText(m_app.rankLoadMessage);
    m_chartRow->setVisible(!m_app.referenceRanks->isEmpty());
    reloadCharts();
    m_chartCaption->setText(chartCaption(m_app.referenceSource, m_app.references->size()));
    // The song list and the empty message take turns: exactly one of them is set visible.
    const bool hasSongs = !m_app.references->isEmpty();
    m_songScroll->setVisible(hasSongs);
    m_songs->setSongs(m_app.references);
    m_empty->setVisible(!hasSongs);
    m_empty->setText(emptyListText(m_app.rankLoading));
    m_pager->setVisible(pagerShown(m_app.rankTotal, m_app.referenceSource));
    m_previous->setEnabled(previousEnabled(m_app.rankPage, busy));
    m_next->setEnabled(nextEnabled(m_app.rankPage, m_app.rankTotal, busy));
    m_pageCaption->setText(pageCaption(m_app.rankPage, m_app.rankTotal));

    const std::optional<ReferenceSong>& reference = m_app.selectedReference;
    // The note needs both a chosen song and lyrics that are not empty. Its title is read only when
    // the optional holds a value.
    m_lyricsNote->setVisible(reference && !m_app.referenceLyrics->isEmpty());
    m_lyricsNote->setText(reference ? lyricsNote(reference->title) : QString());

    // Comes last, once the widgets show the current values, because the callback may reset the
    // page and start a load. If that makes the model report a change at once, reload() is entered
    // again from here with nothing left half updated.
    m_rankWatcher.see(m_app.selectedRank);
}
