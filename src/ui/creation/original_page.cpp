/*
 * Builds the two-column page for original songs: on the left a topic source that switches between
 * chart titles and the theme library, on the right a LyricEditor on the same model. Controls store
 * values in AppModel or call its actions, and the changed signal runs reload(), which copies the
 * state back into the widgets. The build functions fill the member pointers, so they must run
 * before the first reload(). The category list and the theme grid are remembered as last shown and
 * rebuilt when they differ. A category change starts its load through m_categoryWatch, not in the
 * combo box handler.
 */
#include "ui/creation/original_page.h"

#include "model/app_model.h"
#include "ui/creation/creation_style.h"
#include "ui/creation/inspiration_card.h"
#include "ui/creation/lyric_editor.h"
#include "ui/creation/reference_row.h"
#include "ui/creation/theme_generation_controls.h"
#include "ui/shell/confirmation.h"
#include "ui/shell/flow_layout.h"
#include "ui/shell/theme.h"
#include "ui/shell/workflow_shell.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace OriginalPageTexts {

// With no counts yet, a total of 40 and page 1 of 2, the line reads "生成 40 · 已用 0 · 剩余 40 · 第 1/2
// 页".
QString statusLine(const QMap<QString, qint64>& counts, qint64 total, qint64 page, qint64 pages)
{
    return u"生成 %1 · 已用 %2 · 剩余 %3 · 第 %4/%5 页"_s.arg(counts.value(u"total"_s, total))
        .arg(counts.value(u"used"_s, 0))
        .arg(counts.value(u"remaining"_s, total))
        .arg(page)
        .arg(pages);
}

QString emptyText(bool busy)
{
    return busy ? u"正在读取Quorvel原创主题库…"_s : u"设置数量后点击“生成主题”，也可以直接填写自己的题材。"_s;
}

QString selectionCaption(qsizetype selected)
{
    return u"已选 %1 条 · 选中的金句可用于批量流水线"_s.arg(selected);
}

QString chartTitleCount(qsizetype picked)
{
    return u"已选 %1 首榜单歌名"_s.arg(picked);
}

// The result is a list of its own, so a caller may change the selection while walking through it.
QList<Inspiration> unselectedOnPage(const QList<Inspiration>& page, const QSet<QString>& selectedIDs)
{
    QList<Inspiration> out;
    for (const Inspiration& theme : page) {
        if (!selectedIDs.contains(theme.id))
            out.append(theme);
    }
    return out;
}

} // namespace OriginalPageTexts

namespace {

QPushButton* button(const QString& text, const QString& name, QWidget* parent)
{
    return CreationStyle::button(text, CreationStyle::ButtonKind::Bordered, name, parent);
}

//! A frameless scroll area over an empty list widget, on the card's own background.
QScrollArea* listScrollArea(const QString& name, QWidget* parent)
{
    auto* scroll = new QScrollArea(parent);
    scroll->setObjectName(name);
    // The inner widget follows the width of the area, so rows added later use the full column.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    CreationStyle::onCardBackground(scroll);
    // The widget is set while still empty so that callers can reach it through widget() and give
    // it their own layout.
    scroll->setWidget(new QWidget(scroll));
    return scroll;
}

} // namespace

// The closing reload() hands the watcher its first category. The page is not visible during
// construction, so the callback cannot start a load at that point; the first load is left to
// showEvent().
OriginalPage::OriginalPage(AppModel& app, QWidget* parent)
    : QWidget(parent)
    , m_app(app)
    , m_categoryWatch([this](const QString&, const QString&) {
        // Only a change made while the page is on screen starts a load, as the picker's own change would.
        if (isVisible())
            m_app.loadInspirations(false, std::nullopt);
    })
{
    setObjectName(u"originalPage"_s);
    auto* columns = new QHBoxLayout(this);
    columns->setContentsMargins(0, 0, 0, 0);
    columns->setSpacing(20);

    auto* left = new QWidget(this);
    left->setObjectName(u"originalSourceColumn"_s);
    auto* leftLayout = new QVBoxLayout(left);
    leftLayout->setContentsMargins(0, 0, 0, 0);
    leftLayout->setSpacing(16);
    leftLayout->addWidget(buildSourcePicker());
    leftLayout->addWidget(buildChartTitles());
    leftLayout->addWidget(buildThemeLibrary());
    leftLayout->addStretch(1);
    columns->addWidget(left, 1, Qt::AlignTop);

    auto* editor = new LyricEditor(m_app, this);
    // Signal is connected to signal: a page request from the editor leaves as this page's own, and
    // a listener needs to know just the page.
    connect(editor, &LyricEditor::pageRequested, this, &OriginalPage::pageRequested);
    columns->addWidget(editor, 1, Qt::AlignTop);

    connect(&m_app, &ModelObject::changed, this, &OriginalPage::reload);
    reload();
}

// Builds the two-way choice of the topic source. Which segment looks chosen is decided in reload()
// from the stored value.
QWidget* OriginalPage::buildSourcePicker()
{
    auto* picker = new QWidget(this);
    picker->setObjectName(u"originalSourcePicker"_s);
    picker->setToolTip(u"原创题材来源"_s);
    auto* row = new QHBoxLayout(picker);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    const auto segment = [&](const QString& title, const QString& name, const QString& value) {
        QPushButton* s = CreationStyle::segment(title, name, picker);
        // The handler copies value because it runs long after this function has returned. It calls
        // reload() itself, since choosing the value that is already stored need not raise a
        // change, and the click could leave the segment in the wrong state.
        connect(s, &QPushButton::clicked, this, [this, value] {
            m_app.originalSource = value;
            reload(); // the segment shows the model's value, not its own toggle
        });
        row->addWidget(s, 1);
        return s;
    };
    m_quotesSegment = segment(u"情感语录"_s, u"quotesSourceSegment"_s, u"quotes"_s);
    m_rankSegment = segment(u"榜单同名歌曲"_s, u"rankSourceSegment"_s, u"rank"_s);
    return picker;
}

// Builds the panel for the "rank" source. It takes turns with the theme library: reload() shows
// one and hides the other.
QWidget* OriginalPage::buildChartTitles()
{
    m_chartTitles = new QWidget(this);
    m_chartTitles->setObjectName(u"chartTitleSource"_s);
    auto* layout = new QVBoxLayout(m_chartTitles);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);
    layout->addWidget(
        CreationStyle::mutedCaption(u"使用榜单歌名创作全新的歌词。可选择一首或多首，也可为音乐人安排每日榜单任务。"_s,
            u"chartTitleIntroLabel"_s, m_chartTitles));
    m_chartTitleCount = new QLabel(m_chartTitles);
    m_chartTitleCount->setObjectName(u"chartTitleCountLabel"_s);
    layout->addWidget(m_chartTitleCount);
    QPushButton* toKugou = button(u"前往榜单选择歌名"_s, u"pickChartTitlesButton"_s, m_chartTitles);
    connect(toKugou, &QPushButton::clicked, this, [this] { Q_EMIT pageRequested(u"kugou"_s); });
    layout->addWidget(toKugou, 0, Qt::AlignLeft);

    // No height is set here, because it depends on the number of songs; rebuildChartTitles() sets
    // it after each update.
    m_chartScroll = listScrollArea(u"chartTitleScrollArea"_s, m_chartTitles);
    auto* rows = new QVBoxLayout(m_chartScroll->widget());
    rows->setContentsMargins(0, 0, 0, 0);
    m_chartList = new ReferenceList(m_app, m_chartScroll->widget());
    rows->addWidget(m_chartList);
    rows->addStretch(1);
    layout->addWidget(m_chartScroll);
    return m_chartTitles;
}

// Builds the theme library card from top to bottom. Its loads all go through loadInspirations()
// and differ in the arguments: false without a page for a load or search, true for the next page,
// and an explicit number for the previous one.
QWidget* OriginalPage::buildThemeLibrary()
{
    m_library = new QWidget(this);
    m_library->setObjectName(u"themeLibraryCard"_s);
    surface(m_library);
    auto* layout = new QVBoxLayout(m_library);
    layout->setSpacing(16);

    // The rows wrap in a narrow column instead of pushing it wider.
    auto* header = new FlowLayout;
    header->addWidget(WorkflowShell::sectionTitle(u"01 · 题材来源"_s, u"原创金句"_s, m_library));
    header->addStretch();
    m_loadLibrary = button(u"加载主题库"_s, u"loadLibraryButton"_s, m_library);
    CreationStyle::setButtonLook(m_loadLibrary, CreationStyle::ButtonKind::Prominent, Theme::mint());
    connect(m_loadLibrary, &QPushButton::clicked, this, [this] { m_app.loadInspirations(false, std::nullopt); });
    m_nextPage = button(u"下一页"_s, u"nextThemePageButton"_s, m_library);
    connect(m_nextPage, &QPushButton::clicked, this, [this] { m_app.loadInspirations(true, std::nullopt); });
    header->addWidget(m_loadLibrary);
    header->addWidget(m_nextPage);
    layout->addLayout(header);

    layout->addWidget(new ThemeGenerationControls(m_app, m_library));

    auto* search = new FlowLayout;
    search->setSpacing(12, 8);
    m_search = new QLineEdit(m_library);
    m_search->setObjectName(u"themeSearchField"_s);
    m_search->setPlaceholderText(u"搜索歌名或主题"_s);
    // Typing just stores the search text. The load waits for Enter or the search button, so a
    // half-typed word starts none.
    connect(m_search, &QLineEdit::textEdited, this, [this](const QString& text) { m_app.inspirationSearch = text; });
    connect(m_search, &QLineEdit::returnPressed, this, [this] { m_app.loadInspirations(false, std::nullopt); });
    m_category = new QComboBox(m_library);
    m_category->setObjectName(u"themeCategoryFilter"_s);
    m_category->setToolTip(u"品类"_s);
    m_category->setFixedWidth(170);
    // activated fires for the user's choice and not for the setCurrentIndex() in reload(). The
    // item's data is stored instead of its label, so the entry "全部品类" does not become a category
    // name. The load follows from the watcher once reload() sees the new value.
    connect(m_category, &QComboBox::activated, this,
        [this](int index) { m_app.inspirationCategory = m_category->itemData(index).toString(); });
    m_searchButton = button(u"搜索"_s, u"searchThemesButton"_s, m_library);
    connect(m_searchButton, &QPushButton::clicked, this, [this] { m_app.loadInspirations(false, std::nullopt); });
    search->addWidget(m_search);
    search->addWidget(m_category);
    search->addWidget(m_searchButton);
    layout->addLayout(search);

    auto* status = new FlowLayout;
    m_status = CreationStyle::mutedCaption(QString(), u"themeStatusLabel"_s, m_library);
    m_status->setWordWrap(false);
    QPushButton* selectPage = button(u"全选本页"_s, u"selectPageButton"_s, m_library);
    // toggleInspiration() would unselect a theme that is already selected, so just the unselected
    // ones are passed. They are gathered before the first toggle, which keeps the loop independent
    // of the selection it changes.
    connect(selectPage, &QPushButton::clicked, this, [this] {
        for (const Inspiration& theme :
            OriginalPageTexts::unselectedOnPage(m_app.inspirations, m_app.selectedInspirationIDs))
            m_app.toggleInspiration(theme);
    });
    m_deleteSelected = button(u"删除选中"_s, u"deleteSelectedButton"_s, m_library);
    connect(m_deleteSelected, &QPushButton::clicked, this, &OriginalPage::confirmDeletion);
    m_previousPage = button(u"上一页"_s, u"previousThemePageButton"_s, m_library);
    // The page number is read at the click, not when the button is built. reload() enables the
    // button from page 2 on, so the lowest page asked for is 1.
    connect(m_previousPage, &QPushButton::clicked, this,
        [this] { m_app.loadInspirations(false, m_app.inspirationPage() - 1); });
    m_clearSelection = button(u"清空选择"_s, u"clearSelectionButton"_s, m_library);
    // The selection is held twice, as IDs and as items. Both must be emptied together, or the two
    // would disagree.
    connect(m_clearSelection, &QPushButton::clicked, this, [this] {
        m_app.selectedInspirationIDs = QSet<QString>();
        m_app.selectedInspirationItems = QList<Inspiration>();
    });
    status->addWidget(m_status);
    status->addWidget(selectPage);
    status->addWidget(m_deleteSelected);
    status->addStretch();
    status->addWidget(m_previousPage);
    status->addWidget(m_clearSelection);
    layout->addLayout(status);

    m_empty = WorkflowShell::emptyState(QString(), m_library);
    m_empty->setObjectName(u"themesEmptyState"_s);
    layout->addWidget(m_empty);
    m_themeScroll = listScrollArea(u"themeScrollArea"_s, m_library);
    // The height is fixed, so a longer page of themes scrolls inside the card and does not push
    // the topic editor down.
    m_themeScroll->setFixedHeight(300);
    m_themeGrid = new QGridLayout(m_themeScroll->widget());
    m_themeGrid->setContentsMargins(0, 0, 0, 0);
    m_themeGrid->setSpacing(10);
    layout->addWidget(m_themeScroll);
    m_selectionCaption = CreationStyle::mutedCaption(QString(), u"selectionCaptionLabel"_s, m_library);
    layout->addWidget(m_selectionCaption);

    auto* own = new QLabel(u"自定义题材"_s, m_library);
    own->setStyleSheet(u"color: %1; font-weight: 600;"_s.arg(Theme::ink().name()));
    layout->addWidget(own);
    m_topic = new QPlainTextEdit(m_library);
    m_topic->setObjectName(u"creativeTopicEditor"_s);
    m_topic->setFixedHeight(75);
    darkInput(m_topic);
    // setPlainText() in reload() fires this signal too; equal text is not written back, which
    // stops the loop.
    connect(m_topic, &QPlainTextEdit::textChanged, this, [this] {
        const QString text = m_topic->toPlainText();
        if (text != m_app.creativeTopic())
            m_app.creativeTopic = text;
    });
    layout->addWidget(m_topic);
    return m_library;
}

// Loads the library when the page appears with no themes. This holds for each show event, so a
// library that stayed empty is asked for again on the next visit. The busy check keeps a second
// load from joining one that is under way.
void OriginalPage::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (m_app.inspirations->isEmpty() && !m_app.inspirationBusy())
        m_app.loadInspirations(false, std::nullopt);
}

// The deletion sits in the callback that is handed to the confirmation. That callback may run
// after the page is destroyed, so it holds a QPointer, which turns null with the page, and reaches
// the model through it.
void OriginalPage::confirmDeletion()
{
    QPointer<OriginalPage> page(this);
    Confirmation::ask(this, u"删除选中的主题？"_s, u"已生成歌曲和去重历史保留。"_s, u"删除"_s, [page] {
        if (page)
            page->m_app.deleteSelectedThemes();
    });
}

// Copies the model's state into the widgets on each change. A source other than "quotes" or "rank"
// leaves both segments unchosen and shows the theme library, because "rank" alone switches to the
// chart titles.
void OriginalPage::reload()
{
    const QString source = m_app.originalSource;
    m_quotesSegment->setChecked(source == u"quotes"_s);
    m_rankSegment->setChecked(source == u"rank"_s);
    const bool chartTitles = source == u"rank"_s;
    m_chartTitles->setVisible(chartTitles);
    m_library->setVisible(!chartTitles);

    m_chartTitleCount->setText(OriginalPageTexts::chartTitleCount(m_app.selectedReferences->size()));
    rebuildChartTitles();

    const bool busy = m_app.inspirationBusy;
    const bool nothingSelected = m_app.selectedInspirationIDs->isEmpty();
    m_loadLibrary->setEnabled(!busy);
    m_nextPage->setEnabled(!busy);
    m_searchButton->setEnabled(!busy);
    m_previousPage->setEnabled(!busy && m_app.inspirationPage() >= 2);
    // Deleting and clearing depend on the selection and not on busy, so they stay available while
    // a page loads.
    m_deleteSelected->setEnabled(!nothingSelected);
    m_clearSelection->setEnabled(!nothingSelected);
    m_status->setText(OriginalPageTexts::statusLine(
        m_app.inspirationCounts, m_app.inspirationTotal, m_app.inspirationPage, m_app.inspirationPages));
    if (m_search->text() != m_app.inspirationSearch())
        m_search->setText(m_app.inspirationSearch);

    const QStringList& categories = m_app.inspirationCategories;
    // The count check matters on the first run: if the model has no categories yet, both lists are
    // empty and equal, and without the check "全部品类" would be missing. Later runs skip the rebuild
    // while the categories stay the same.
    if (m_shownCategories != categories || m_category->count() == 0) {
        m_shownCategories = categories;
        m_category->clear();
        m_category->addItem(u"全部品类"_s, QString());
        for (const QString& name : categories)
            m_category->addItem(name, name);
    }
    // clear() drops the current entry, so the index is set again after any rebuild. A stored
    // category that is not in the list gives -1: the box shows no entry and the model keeps its
    // value.
    m_category->setCurrentIndex(m_category->findData(m_app.inspirationCategory()));
    // This call is what feeds the callback set in the constructor; without it a new category would
    // be stored but not loaded. It works for a change from any place, not just from this combo
    // box.
    m_categoryWatch.see(m_app.inspirationCategory);

    // The note and the grid take turns. While the list is empty, the note tells a running load
    // from a library that has nothing to show.
    const bool noThemes = m_app.inspirations->isEmpty();
    m_empty->setVisible(noThemes);
    m_empty->setText(OriginalPageTexts::emptyText(busy));
    m_themeScroll->setVisible(!noThemes);
    m_selectionCaption->setVisible(!noThemes);
    m_selectionCaption->setText(OriginalPageTexts::selectionCaption(m_app.selectedInspirationIDs->size()));
    rebuildThemes();

    if (m_topic->toPlainText() != m_app.creativeTopic())
        m_topic->setPlainText(m_app.creativeTopic);
}

// A card shows a theme and whether it is selected, so these two inputs decide about a rebuild.
// Changes elsewhere in the model, such as typing in the editor, leave the cards in place. One
// toggled theme rebuilds the whole grid.
void OriginalPage::rebuildThemes()
{
    auto inputs = std::make_pair(m_app.inspirations.get(), m_app.selectedInspirationIDs.get());
    // m_shownThemes starts as an empty optional, which equals no pair, so the first call goes on
    // to build even from empty lists.
    if (m_shownThemes == inputs)
        return;
    m_shownThemes = inputs;
    // takeAt() removes an item from the layout but frees nothing, so the widget and then its
    // layout item are deleted by hand. Taking index 0 each time empties the grid.
    while (QLayoutItem* item = m_themeGrid->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    QWidget* grid = m_themeGrid->parentWidget();
    const QList<Inspiration>& themes = m_app.inspirations;
    for (qsizetype i = 0; i < themes.size(); ++i) {
        const Inspiration& theme = themes.at(i);
        auto* card = new InspirationCard(m_app, theme, inputs.second.contains(theme.id), grid);
        // Two cards to a row, filled from left to right: theme 3 lands in row 1, column 1.
        m_themeGrid->addWidget(card, int(i / 2), int(i % 2));
    }
    // This is the first row without a card. Five themes fill rows 0 to 2, and row 3 gets the
    // stretch.
    m_themeGrid->setRowStretch(int((themes.size() + 1) / 2), 1);
}

void OriginalPage::rebuildChartTitles()
{
    // The songs must be set before the height is taken, because the size hint is measured from
    // these rows.
    m_chartList->setSongs(m_app.selectedReferences);
    // The list is as tall as its rows, up to 300 points; then it scrolls.
    m_chartScroll->setFixedHeight(std::min(300, m_chartScroll->widget()->sizeHint().height()));
}
