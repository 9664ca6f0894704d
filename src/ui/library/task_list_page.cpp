/*
 * Shows the generation records as a searchable, filterable list with count tiles and a selection
 * bar. A change of the model, the hidden rows, the search text or the filter ends in reload(),
 * which works out the visible and then the filtered records afresh and hands new rows to the lazy
 * column only when they differ. The selection itself is held by the bar; the check boxes mirror it
 * through refreshChecks(). reload() uses the widgets without null checks, so the constructor has
 * to build them before anything can call it.
 */
#include "ui/library/task_list_page.h"

#include "model/app_model.h"
#include "ui/creation/creation_style.h"
#include "ui/library/hidden_rows.h"
#include "ui/library/record_selection_bar.h"
#include "ui/library/task_row.h"
#include "ui/shell/lazy_column.h"
#include "ui/shell/theme.h"
#include "ui/shell/workflow_shell.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;
using CreationStyle::ButtonKind;

namespace TaskListTexts {

namespace {
const QString all = u"全部"_s;
const QString running = u"生成中"_s;
const QString needsAttention = u"需处理"_s;
} // namespace

QStringList filterOptions()
{
    // "全部" has to stay first: the page starts with the first option as its filter, and the combo
    // box selects its first item by itself.
    return {all, running, u"生成成功"_s, needsAttention};
}

bool matchesSearch(const GenerationRecord& record, const QString& search)
{
    if (search.isEmpty())
        return true;
    // Qt's case folding, the same on every machine, in place of the locale's rules.
    return record.title.contains(search, Qt::CaseInsensitive)
        || record.apiJobId.value_or(record.id).contains(search, Qt::CaseInsensitive);
}

bool matchesFilter(const GenerationRecord& record, const QString& filter)
{
    // The equality also carries "生成成功", which has no branch of its own below.
    if (filter == all || record.status == filter)
        return true;
    // Three status words count as running: a record in "等待提交" passes under "生成中" although the
    // words differ.
    if (filter == running)
        return record.status == u"生成中"_s || record.status == u"等待提交"_s || record.status == u"processing"_s;
    // Error text alone is enough, so a record in "生成成功" that carries an error is listed under both
    // filters.
    if (filter == needsAttention)
        return record.status.contains(u"失败"_s) || (record.error && !record.error->isEmpty());
    return false;
}

QList<RecordList::Pointer> visibleTaskRecords(const RecordList& records, const QSet<QString>& hiddenIDs)
{
    QList<RecordList::Pointer> visible;
    visible.reserve(records.size());
    for (qsizetype i = 0; i < records.size(); ++i) {
        const RecordList::Pointer& record = records.pointerAt(i);
        if (!hiddenIDs.contains(record->id))
            visible.append(record);
    }
    return visible;
}

QList<RecordList::Pointer> filteredTasks(
    const QList<RecordList::Pointer>& visible, const QString& search, const QString& filter)
{
    // With no search and no filter the input is already the answer, so the records are not walked.
    if (search.isEmpty() && filter == all)
        return visible;
    QList<RecordList::Pointer> filtered;
    for (const RecordList::Pointer& record : visible) {
        if (matchesSearch(*record, search) && matchesFilter(*record, filter))
            filtered.append(record);
    }
    return filtered;
}

Tiles tiles(const QList<RecordList::Pointer>& visible)
{
    // A record without a link list adds no links. Two records, one with 2 links and 1 file and one
    // with neither, give tasks 2, links 2, savedVersions 1.
    Tiles t;
    t.tasks = visible.size();
    for (const RecordList::Pointer& record : visible) {
        t.links += record->remoteAudioURLs ? record->remoteAudioURLs->size() : 0;
        t.savedVersions += record->audioFiles.size();
    }
    return t;
}

} // namespace TaskListTexts

namespace {

// An empty-state box on its own card.
QWidget* emptyCard(const QString& text, const QString& labelName, QWidget* parent)
{
    auto* card = new QWidget(parent);
    surface(card);
    auto* layout = new QVBoxLayout(card);
    QLabel* label = WorkflowShell::emptyState(text, card);
    label->setObjectName(labelName);
    layout->addWidget(label);
    return card;
}

} // namespace

TaskListPage::TaskListPage(AppModel& app, HiddenRows& hidden, TaskRowHost& rows, QWidget* parent)
    : QWidget(parent)
    , m_app(app)
    , m_hidden(hidden)
    , m_rows(rows)
    , m_filter(TaskListTexts::filterOptions().constFirst())
{
    setObjectName(u"taskListPage"_s);
    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(18);
    page->addWidget(buildHeader());

    auto* searchRow = new QHBoxLayout;
    searchRow->setSpacing(12);
    m_searchField = new QLineEdit(this);
    m_searchField->setObjectName(u"taskSearchField"_s);
    m_searchField->setPlaceholderText(u"搜索歌名或任务号"_s);
    m_searchField->setAccessibleName(u"搜索歌名或任务号"_s);
    m_searchField->setClearButtonEnabled(true);
    connect(m_searchField, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (text == m_search)
            return;
        m_search = text;
        reload();
    });
    searchRow->addWidget(m_searchField, 1);
    auto* filterLabel = new QLabel(u"状态"_s, this);
    searchRow->addWidget(filterLabel);
    m_filterBox = new QComboBox(this);
    m_filterBox->setObjectName(u"taskFilterComboBox"_s);
    m_filterBox->setAccessibleName(u"状态"_s);
    // The items go in before the signal is connected. Adding the first one changes the current
    // text, and a reload() at that point would use m_bar and m_list while they are still null.
    m_filterBox->addItems(TaskListTexts::filterOptions());
    m_filterBox->setFixedWidth(165);
    filterLabel->setBuddy(m_filterBox);
    connect(m_filterBox, &QComboBox::currentTextChanged, this, [this](const QString& filter) {
        m_filter = filter;
        reload();
    });
    searchRow->addWidget(m_filterBox);
    page->addLayout(searchRow);

    m_bar = new RecordSelectionBar(HiddenRows::List::Tasks, m_hidden, this);
    // A changed selection alters only the ticks, never which rows are listed, so no reload is
    // needed.
    connect(m_bar, &RecordSelectionBar::selectionChanged, this, &TaskListPage::refreshChecks);
    page->addWidget(m_bar);

    // This card, the list and the no-match card share one place on the page; reload() decides
    // which of them are visible.
    m_empty = emptyCard(u"还没有任务。从原创、仿写或流水线创建作品后，进度会出现在这里。"_s, u"noTasksLabel"_s, this);
    page->addWidget(m_empty);
    m_list = new LazyColumn([this](qsizetype index, QWidget* parent) { return buildRow(index, parent); }, 12, this);
    m_list->setObjectName(u"taskList"_s);
    page->addWidget(m_list);
    m_noMatch = emptyCard(u"没有符合条件的任务"_s, u"noMatchingTasksLabel"_s, this);
    page->addWidget(m_noMatch);
    page->addStretch(1);

    connect(&m_app, &ModelObject::changed, this, &TaskListPage::reload);
    connect(&m_hidden, &ModelObject::changed, this, &TaskListPage::reload);
    reload();
}

QWidget* TaskListPage::buildHeader()
{
    auto* card = new QWidget(this);
    card->setObjectName(u"taskHeaderCard"_s);
    surface(card);
    auto* layout = new QVBoxLayout(card);
    layout->setSpacing(17);
    auto* top = new QHBoxLayout;
    top->addWidget(WorkflowShell::sectionTitle(u"全流程追踪"_s, u"全部创作任务"_s, card));
    top->addStretch(1);
    QPushButton* open
        = CreationStyle::button(u"打开成品目录"_s, ButtonKind::Bordered, u"openOutputFolderButton"_s, card);
    connect(open, &QPushButton::clicked, this, [this] {
        // Read at the click, so a folder changed since the page was built is the one opened.
        const QString folder = m_app.outputFolder;
        QDir().mkpath(folder); // a folder that cannot be made is still asked for
        m_app.environment().desktop->open(QUrl::fromLocalFile(folder + u'/'));
    });
    top->addWidget(open, 0, Qt::AlignTop);
    QPushButton* sync = CreationStyle::button(u"立即同步"_s, ButtonKind::Prominent, u"syncNowButton"_s, card);
    // Each press starts one pass; the model skips records a pass is already synchronising.
    connect(sync, &QPushButton::clicked, this, [this] { m_app.detach(m_app.refreshRecords(), u"立即同步"_s); });
    top->addWidget(sync, 0, Qt::AlignTop);
    layout->addLayout(top);

    auto* tiles = new QHBoxLayout;
    tiles->setSpacing(25);
    tiles->addWidget(metric(u"生成任务"_s, u"taskCountLabel"_s, card), 1);
    tiles->addWidget(metric(u"取得链接"_s, u"linkCountLabel"_s, card), 1);
    tiles->addWidget(metric(u"已保存版本"_s, u"savedVersionCountLabel"_s, card), 1);
    // metric() returns the tile, not its number label, so the labels are looked up by name. These
    // names must equal the ones passed above; a mismatch leaves a null pointer that reload() would
    // dereference.
    m_taskCount = card->findChild<QLabel*>(u"taskCountLabel"_s);
    m_linkCount = card->findChild<QLabel*>(u"linkCountLabel"_s);
    m_savedCount = card->findChild<QLabel*>(u"savedVersionCountLabel"_s);
    layout->addLayout(tiles);
    return card;
}

QWidget* TaskListPage::metric(const QString& title, const QString& valueName, QWidget* parent)
{
    auto* tile = new QWidget(parent);
    tile->setObjectName(u"metricTile"_s);
    // The attribute lets a plain QWidget paint its style sheet background, and the selector by
    // object name keeps that background off the labels inside.
    tile->setAttribute(Qt::WA_StyledBackground, true);
    tile->setStyleSheet(u"QWidget#metricTile { background: %1; border-radius: 11px; }"_s.arg(Theme::field().name()));
    auto* layout = new QVBoxLayout(tile);
    layout->setContentsMargins(15, 15, 15, 15);
    layout->setSpacing(4);
    QLabel* caption = CreationStyle::mutedCaption(title, u"metricTitleLabel"_s, tile);
    caption->setWordWrap(false);
    layout->addWidget(caption);
    auto* value = new QLabel(u"0"_s, tile);
    value->setObjectName(valueName);
    QFont big = value->font();
    big.setPixelSize(28);
    big.setWeight(QFont::DemiBold);
    value->setFont(big);
    value->setStyleSheet(u"color: %1;"_s.arg(Theme::ink().name()));
    value->setAccessibleName(title);
    layout->addWidget(value);
    return tile;
}

QWidget* TaskListPage::buildRow(qsizetype index, QWidget* parent)
{
    // The index counts in m_shown, from which the column's rows were made in the same order. The
    // reference is good only during this call, since a later reload() can replace the list.
    const GenerationRecord& record = *m_shown.at(index);
    auto* row = new QWidget(parent);
    row->setObjectName(u"taskListRow"_s);
    // refreshChecks() reads the id back from here, so it need not know the row's index.
    row->setProperty("qvRecordID", record.id);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    auto* check = new QCheckBox(row);
    check->setObjectName(u"selectTaskCheckBox"_s);
    check->setAccessibleName(u"选择 "_s + record.title);
    // Ticked before the connection below is made, so that restoring the state is not reported to
    // the bar as a choice by the user. The id is captured by value because the row can outlast
    // this m_shown entry.
    check->setChecked(m_bar->isSelected(record.id));
    connect(check, &QCheckBox::toggled, this, [this, id = record.id](bool on) { m_bar->setSelected(id, on); });
    layout->addWidget(check, 0, Qt::AlignTop);
    layout->addWidget(new TaskRow(m_app, record, m_rows, row), 1);
    return row;
}

void TaskListPage::reload()
{
    const RecordList& records = m_app.generationRecords;
    const QList<RecordList::Pointer> visible
        = TaskListTexts::visibleTaskRecords(records, m_hidden.ids(HiddenRows::List::Tasks));
    // Counted before search and filter apply, so the tiles stay the same while the user types: 10
    // visible records with 3 matches still show 10 tasks.
    const TaskListTexts::Tiles tiles = TaskListTexts::tiles(visible);
    m_taskCount->setText(QString::number(tiles.tasks));
    m_linkCount->setText(QString::number(tiles.links));
    m_savedCount->setText(QString::number(tiles.savedVersions));

    QList<RecordList::Pointer> shown = TaskListTexts::filteredTasks(visible, m_search, m_filter);
    QSet<QString> shownIDs;
    shownIDs.reserve(shown.size());
    for (const RecordList::Pointer& record : std::as_const(shown))
        shownIDs.insert(record->id);
    // The bar gets two sets: the ids left after search and filter, and those of the whole model
    // list, hidden records included.
    QSet<QString> listIDs;
    listIDs.reserve(records.size());
    for (const GenerationRecord& record : records)
        listIDs.insert(record.id);
    m_bar->setIDs(std::move(shownIDs), std::move(listIDs));

    // With 0 visible records only the first card shows. With 5 visible and none matching, the
    // no-match card shows beside a list without rows; with 5 visible and 2 matching, the list
    // alone.
    m_empty->setVisible(visible.isEmpty());
    m_list->setVisible(!visible.isEmpty());
    m_noMatch->setVisible(!visible.isEmpty() && shown.isEmpty());
    // The comparison covers order as well as membership. Equal lists leave the rows already built
    // alone.
    if (shown != m_shown) {
        // Replaced before setRows(), because the column builds its rows through buildRow(), which
        // looks them up in m_shown.
        m_shown = std::move(shown);
        QList<LazyColumn::Row> rows;
        rows.reserve(m_shown.size());
        for (const RecordList::Pointer& record : std::as_const(m_shown))
            rows.append(LazyColumn::Row {record->id, record});
        m_list->setRows(std::move(rows));
    }
    // Needed even when the rows were kept, so that their ticks agree with the bar after setIDs().
    refreshChecks();
}

void TaskListPage::refreshChecks()
{
    // Rows not built yet need nothing here; buildRow() asks the bar for their state when they are
    // made.
    for (QWidget* row : m_list->builtRows()) {
        auto* check = row->findChild<QCheckBox*>(u"selectTaskCheckBox"_s);
        // Without the blocker, setChecked() would emit toggled and write the state back into the
        // bar that is just being read.
        const QSignalBlocker quiet(check);
        check->setChecked(m_bar->isSelected(row->property("qvRecordID").toString()));
    }
}
