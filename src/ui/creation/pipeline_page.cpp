/*
 * Builds the batch page: settings and song sources on the left, the latest tasks on the right.
 * Controls store their value in AppModel, call its actions or ask for another page, and each
 * changed signal runs reload(). There PipelineTexts::source() turns the mode and the stored source
 * into the one panel to show. Both cards must be built before reload() runs, since it uses their
 * widgets. Theme cards and task rows are rebuilt when the lists they were made from differ; the
 * theme cards come from a function given to the constructor.
 */
#include "ui/creation/pipeline_page.h"

#include "model/app_model.h"
#include "ui/creation/creation_style.h"
#include "ui/creation/reference_row.h"
#include "ui/library/task_row.h"
#include "ui/shell/theme.h"
#include "ui/shell/workflow_shell.h"

#include <QButtonGroup>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;
using CreationStyle::ButtonKind;

namespace PipelineTexts {

// The first of each pair is stored in the model and used in object names, the second is shown. The
// order is a rule: reload() matches button i with entry i of this list.
QList<std::pair<QString, QString>> modes()
{
    return {{u"original"_s, u"原创"_s}, {u"copywrite"_s, u"仿写"_s}, {u"parody"_s, u"超级仿写"_s}};
}

// The keys must match those tested in source(). A key added just here would get a segment, but
// choosing it would give Source::Unknown and show no panel.
QList<std::pair<QString, QString>> originalSources()
{
    return {{u"quotes"_s, u"情感语录"_s}, {u"rank"_s, u"榜单同名歌曲"_s}, {u"manual"_s, u"手动歌名题材"_s}};
}

// The mode decides first, and originalSource counts for "original" alone: "parody" with "rank"
// gives References, while "original" with "rank" gives ChartTitles. With Unknown the segments stay
// visible, but no source panel appears below them.
Source source(const QString& creativeMode, const QString& originalSource)
{
    if (creativeMode != u"original"_s)
        return Source::References;
    if (originalSource == u"quotes"_s)
        return Source::Themes;
    if (originalSource == u"rank"_s)
        return Source::ChartTitles;
    if (originalSource == u"manual"_s)
        return Source::Typed;
    return Source::Unknown;
}

// Blanks around the number are accepted, so " 12 " gives 12. Empty text, "-", "1.5" and numbers
// too large for 64 bits give no value. The range is not checked: "0" and "-5" are numbers and
// pass.
std::optional<qint64> parseCount(const QString& text)
{
    bool ok = false;
    const qint64 value = text.trimmed().toLongLong(&ok);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

// The batch count is held between 0 and the number picked: 10 picked with a count of 3 gives 3, 2
// picked with 50 gives 2, and -1 gives 0. The lower bound matters to the caller, as QList::mid()
// takes a length of -1 to mean the whole rest of the list.
qsizetype shownReferences(qsizetype picked, qint64 batchCount)
{
    return qsizetype(std::clamp<qint64>(batchCount, 0, picked));
}

QString chartTitlesCaption(qsizetype picked)
{
    return u"已选 %1 首榜单歌名"_s.arg(picked);
}

} // namespace PipelineTexts

// app and rows are kept as references and must outlive the page. themeCard is moved in and may be
// empty; reloadThemes() checks it before use.
PipelinePage::PipelinePage(AppModel& app, ThemeCard themeCard, TaskRowHost& rows, QWidget* parent)
    : QWidget(parent)
    , m_app(app)
    , m_themeCard(std::move(themeCard))
    , m_rows(rows)
{
    setObjectName(u"pipelinePage"_s);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(20);
    row->addWidget(buildSettingsCard(), 1, Qt::AlignTop);
    row->addWidget(buildProgressCard(), 1, Qt::AlignTop);
    connect(&m_app, &ModelObject::changed, this, &PipelinePage::reload);
    reload();
}

QWidget* PipelinePage::buildSettingsCard()
{
    auto* card = new QWidget(this);
    card->setObjectName(u"batchSettingsCard"_s);
    surface(card);
    auto* layout = new QVBoxLayout(card);
    layout->setSpacing(17);
    layout->addWidget(WorkflowShell::sectionTitle(u"01 · 批量设置"_s, u"自动生产流水线"_s, card));
    layout->addWidget(
        CreationStyle::caption(u"选择模式、题材或参考歌曲，软件依次写词并提交；每首歌独立追踪生成与保存。"_s,
            Theme::muted(), u"pipelineIntroLabel"_s, card));

    auto* settings = new QVBoxLayout;
    settings->setSpacing(12);
    auto* modeRow = new QHBoxLayout;
    modeRow->setSpacing(10);
    // modes() returns a temporary list that is gone after the loop, so each handler keeps its own
    // copy of the key. Appending the buttons in this order keeps their indexes in line with
    // modes().
    for (const auto& [key, title] : PipelineTexts::modes()) {
        QPushButton* b = CreationStyle::button(title, ButtonKind::Prominent, u"modeButton_"_s + key, card);
        connect(b, &QPushButton::clicked, this, [this, mode = key] { m_app.creativeMode = mode; });
        m_modeButtons.append(b);
        modeRow->addWidget(b);
    }
    modeRow->addStretch(1);
    settings->addLayout(modeRow);
    auto* countRow = new QHBoxLayout;
    auto* countLabel = new QLabel(u"安排数量"_s, card);
    countLabel->setStyleSheet(u"color: %1;"_s.arg(Theme::ink().name()));
    countRow->addWidget(countLabel);
    m_count = new QLineEdit(card);
    m_count->setObjectName(u"batchCountEdit"_s);
    m_count->setPlaceholderText(u"首数"_s);
    m_count->setAccessibleName(u"首数"_s);
    m_count->setFixedWidth(90);
    // Any whole number is taken; the batch itself refuses counts outside 1 to 200. However the text was set (typed,
    // or by an assistive tool, which emits no textEdited), the count follows it.
    connect(m_count, &QLineEdit::textChanged, this, [this](const QString& text) {
        // Text that is no number leaves the stored count as it was: clearing a field that showed
        // 12 keeps 12 in the model. The comparison keeps the setText() in reload() from writing
        // the same count back.
        const std::optional<qint64> count = PipelineTexts::parseCount(text);
        if (count && *count != m_app.batchCount.get())
            m_app.batchCount = *count;
    });
    countRow->addWidget(m_count);
    auto* range = new QLabel(u"首（1–200）"_s, card);
    range->setStyleSheet(u"color: %1;"_s.arg(Theme::ink().name()));
    countRow->addWidget(range);
    countRow->addStretch(1);
    settings->addLayout(countRow);
    layout->addLayout(settings);

    auto* startRow = new QHBoxLayout;
    m_start = CreationStyle::button(u"启动流水线"_s, ButtonKind::Prominent, u"startPipelineButton"_s, card);
    // submitCreativeBatch() is called without a count, so the field has to agree with the model
    // first. With "-" in the field and 12 stored, the field turns to "12" before the batch is
    // submitted.
    connect(m_start, &QPushButton::clicked, this, [this] {
        // Text that is no number takes back the count it stood for, so that the batch starts with what shows.
        if (!PipelineTexts::parseCount(m_count->text()))
            m_count->setText(QString::number(m_app.batchCount));
        m_app.submitCreativeBatch();
    });
    startRow->addWidget(m_start);
    m_message = CreationStyle::caption(QString(), Theme::muted(), u"creativeMessageLabel"_s, card);
    startRow->addWidget(m_message, 1);
    layout->addLayout(startRow);
    layout->addWidget(
        CreationStyle::caption(u"自动读取完整素材库或榜单，与每日任务共用题材去重；可手动选择素材优先使用。"_s,
            Theme::muted(), u"pipelineSourceNoteLabel"_s, card));

    // The two source boxes share this place in the card; reload() shows the first for mode
    // "original" and the second for the other modes.
    m_original = buildOriginalSources(card);
    layout->addWidget(m_original);
    m_references = buildReferenceSource(card);
    layout->addWidget(m_references);
    return card;
}

// Builds the source segments and, below them, a panel each for chart titles, themes and typed
// topics. They are all created at once, and reload() shows at most one.
QWidget* PipelinePage::buildOriginalSources(QWidget* parent)
{
    auto* box = new QWidget(parent);
    box->setObjectName(u"originalSources"_s);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);

    // "原创题材来源": a segmented choice; another stored value shows no segment chosen.
    auto* segments = new QHBoxLayout;
    segments->setSpacing(0);
    m_sources = new QButtonGroup(box);
    // An exclusive group does not let its checked button be unchecked without another taking over.
    // Then a stored value without a segment would leave the former choice looking active.
    m_sources->setExclusive(false);
    for (const auto& [value, title] : PipelineTexts::originalSources()) {
        QPushButton* segment = CreationStyle::segment(title, u"sourceSegment_"_s + value, box);
        // The key travels with the button as a property: the click handler stores it in the model,
        // and reload() compares it with the stored source.
        segment->setProperty("qvSource", value);
        m_sources->addButton(segment);
        segments->addWidget(segment);
    }
    segments->addStretch(1);
    connect(m_sources, &QButtonGroup::buttonClicked, this,
        [this](QAbstractButton* segment) { m_app.originalSource = segment->property("qvSource").toString(); });
    layout->addLayout(segments);

    m_chartTitles = new QWidget(box);
    m_chartTitles->setObjectName(u"chartTitlesSource"_s);
    auto* rank = new QHBoxLayout(m_chartTitles);
    rank->setContentsMargins(0, 0, 0, 0);
    m_chartTitlesCaption = new QLabel(m_chartTitles);
    m_chartTitlesCaption->setObjectName(u"chartTitlesCaptionLabel"_s);
    rank->addWidget(m_chartTitlesCaption);
    QPushButton* pickTitles
        = CreationStyle::button(u"选择榜单歌名"_s, ButtonKind::Bordered, u"pickChartTitlesButton"_s, m_chartTitles);
    connect(pickTitles, &QPushButton::clicked, this, [this] { emit pageRequested(u"original"_s); });
    rank->addWidget(pickTitles);
    rank->addStretch(1);
    layout->addWidget(m_chartTitles);

    m_themes = new QWidget(box);
    m_themes->setObjectName(u"themesSource"_s);
    auto* themes = new QVBoxLayout(m_themes);
    themes->setContentsMargins(0, 0, 0, 0);
    themes->setSpacing(12);
    auto* themeButtons = new QHBoxLayout;
    QPushButton* pickThemes
        = CreationStyle::button(u"选择原创金句"_s, ButtonKind::Bordered, u"pickThemesButton"_s, m_themes);
    connect(pickThemes, &QPushButton::clicked, this, [this] { emit pageRequested(u"original"_s); });
    themeButtons->addWidget(pickThemes);
    m_nextThemes = CreationStyle::button(u"换一页主题"_s, ButtonKind::Bordered, u"nextThemesButton"_s, m_themes);
    // The themes belong to the model, so turning the page here also turns it in the library of the
    // original page.
    connect(m_nextThemes, &QPushButton::clicked, this, [this] { m_app.loadInspirations(true, std::nullopt); });
    themeButtons->addWidget(m_nextThemes);
    themeButtons->addStretch(1);
    themes->addLayout(themeButtons);
    auto* grid = new QWidget;
    grid->setObjectName(u"themeGrid"_s);
    m_themeGrid = new QGridLayout(grid);
    m_themeGrid->setContentsMargins(0, 0, 0, 0);
    m_themeGrid->setSpacing(8);
    // Equal stretches split the width evenly, also when a single theme leaves the second column
    // empty.
    m_themeGrid->setColumnStretch(0, 1);
    m_themeGrid->setColumnStretch(1, 1);
    m_themeGrid->setColumnMinimumWidth(0, 10);
    m_themeGrid->setColumnMinimumWidth(1, 10);
    m_themeScroll = CreationStyle::scrollArea(u"themeScrollArea"_s, 230, grid, m_themes);
    themes->addWidget(m_themeScroll);
    layout->addWidget(m_themes);

    m_typed = new QWidget(box);
    m_typed->setObjectName(u"typedSource"_s);
    auto* typed = new QVBoxLayout(m_typed);
    typed->setContentsMargins(0, 0, 0, 0);
    typed->setSpacing(12);
    typed->addWidget(CreationStyle::caption(u"输入歌名或题材，一行一首；按上方数量安排，保留输入的歌名。"_s,
        Theme::muted(), u"typedTopicsNoteLabel"_s, m_typed));
    m_topics = new QPlainTextEdit(m_typed);
    m_topics->setObjectName(u"creativeTopicEdit"_s);
    m_topics->setAccessibleName(u"歌名或题材"_s);
    m_topics->setFixedHeight(150);
    darkInput(m_topics);
    // This also fires for the setPlainText() in reload(); text equal to the stored topic is not
    // assigned again.
    connect(m_topics, &QPlainTextEdit::textChanged, this, [this] {
        const QString text = m_topics->toPlainText();
        if (text != m_app.creativeTopic.get())
            m_app.creativeTopic = text;
    });
    typed->addWidget(m_topics);
    layout->addWidget(m_typed);
    return box;
}

// Builds the panel for the modes other than "original". The note and the button stay in view,
// while the list is hidden as long as no song is picked.
QWidget* PipelinePage::buildReferenceSource(QWidget* parent)
{
    auto* box = new QWidget(parent);
    box->setObjectName(u"referenceSource"_s);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    layout->addWidget(CreationStyle::caption(
        u"未选择参考歌曲时，自动从当前榜单采集未使用素材。"_s, Theme::muted(), u"referenceSourceNoteLabel"_s, box));
    QPushButton* pick
        = CreationStyle::button(u"选择酷狗参考歌曲"_s, ButtonKind::Bordered, u"pickReferencesButton"_s, box);
    connect(pick, &QPushButton::clicked, this, [this] { emit pageRequested(u"kugou"_s); });
    layout->addWidget(pick, 0, Qt::AlignLeft);
    m_referenceList = new ReferenceList(m_app, box);
    layout->addWidget(m_referenceList);
    return box;
}

QWidget* PipelinePage::buildProgressCard()
{
    auto* card = new QWidget(this);
    card->setObjectName(u"progressCard"_s);
    surface(card);
    auto* layout = new QVBoxLayout(card);
    layout->setSpacing(10);
    layout->addWidget(WorkflowShell::sectionTitle(u"02 · 运行进度"_s, u"最新任务"_s, card));
    m_recordsEmpty = WorkflowShell::emptyState(u"流水线启动后，任务会显示在这里。"_s, card);
    m_recordsEmpty->setObjectName(u"recordsEmptyState"_s);
    layout->addWidget(m_recordsEmpty);
    auto* rows = new QWidget;
    m_recordLayout = new QVBoxLayout(rows);
    m_recordLayout->setContentsMargins(0, 0, 0, 0);
    // This stretch stays the last item for good. It holds the rows at the top, and reloadRecords()
    // relies on it when it removes and inserts rows.
    m_recordLayout->addStretch(1);
    m_recordScroll = CreationStyle::scrollArea(u"recordScrollArea"_s, 460, rows, card);
    layout->addWidget(m_recordScroll);
    QPushButton* tasks
        = CreationStyle::button(u"打开完整任务中心"_s, ButtonKind::Bordered, u"openTaskCenterButton"_s, card);
    connect(tasks, &QPushButton::clicked, this, [this] { emit pageRequested(u"tasks"_s); });
    layout->addWidget(tasks, 0, Qt::AlignLeft);
    return card;
}

// Shows the first themeLimit themes and whether each is selected. A change beyond that limit
// rebuilds nothing, but a change anywhere in the selection does, since the whole set of IDs is
// compared.
void PipelinePage::reloadThemes()
{
    // mid() copes with a list shorter than the limit and returns what there is.
    const QList<Inspiration> shown = m_app.inspirations->mid(0, PipelineTexts::themeLimit);
    if (shown == m_shownThemes && m_app.selectedInspirationIDs.get() == m_shownSelection)
        return;
    m_shownThemes = shown;
    m_shownSelection = m_app.selectedInspirationIDs;
    // The layout hands over each item without freeing it, so the card and the item are both
    // deleted here.
    while (QLayoutItem* item = m_themeGrid->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    // The check comes after the clearing, so without a card function the grid ends up empty
    // instead of keeping old cards.
    if (!m_themeCard)
        return;
    for (qsizetype i = 0; i < shown.size(); ++i) {
        const Inspiration& theme = shown.at(i);
        QWidget* card = m_themeCard(theme, m_shownSelection.contains(theme.id), m_themeGrid->parentWidget());
        m_themeGrid->addWidget(card, int(i / 2), int(i % 2));
    }
}

// Takes the first recordLimit records in the model's order; nothing is sorted here, so the newest
// must already come first. The visibility is set before the early return, so it follows the model
// even when the rows stay as they are.
void PipelinePage::reloadRecords()
{
    const RecordList& records = m_app.generationRecords;
    QList<GenerationRecord> newest;
    for (qsizetype i = 0; i < std::min(records.size(), PipelineTexts::recordLimit); ++i)
        newest.append(records.at(i));
    m_recordsEmpty->setVisible(records.isEmpty());
    m_recordScroll->setVisible(!records.isEmpty());
    // Equal records keep their rows, so an unrelated model change does not recreate them.
    if (newest == m_shownRecords)
        return;
    m_shownRecords = newest;
    // Stops at one item to spare the closing stretch: three rows and the stretch make four items,
    // and three are taken.
    while (m_recordLayout->count() > 1) {
        QLayoutItem* item = m_recordLayout->takeAt(0);
        delete item->widget();
        delete item;
    }
    // Inserting at i puts each row after the ones before it and ahead of the stretch.
    for (qsizetype i = 0; i < newest.size(); ++i)
        m_recordLayout->insertWidget(int(i), new TaskRow(m_app, newest.at(i), m_rows, m_recordLayout->parentWidget()));
}

// Brings the page in line with the model after each change. The panels are updated even while
// hidden, so a newly chosen source appears with current content.
void PipelinePage::reload()
{
    using PipelineTexts::Source;
    for (qsizetype i = 0; i < m_modeButtons.size(); ++i) {
        const bool current = PipelineTexts::modes().at(i).first == m_app.creativeMode.get();
        CreationStyle::setButtonLook(
            m_modeButtons.at(i), ButtonKind::Prominent, current ? Theme::mint() : Theme::muted());
    }
    // An empty optional equals no count, so unreadable text counts as different. With 12 stored, "
    // 12 " is left as typed, "5" becomes "12", and an empty field becomes "12" unless it has the
    // focus.
    const std::optional<qint64> typed = PipelineTexts::parseCount(m_count->text());
    // Text that is no number yet (empty, "-") stays while it is being typed.
    if (typed != m_app.batchCount.get() && (typed || !m_count->hasFocus()))
        m_count->setText(QString::number(m_app.batchCount));
    m_start->setEnabled(!m_app.creativeBusy);
    m_message->setText(m_app.creativeMessage);

    const Source source = PipelineTexts::source(m_app.creativeMode, m_app.originalSource);
    m_original->setVisible(source != Source::References);
    m_references->setVisible(source == Source::References);
    // Each segment is set from the stored value, so a source changed on another page shows here
    // too.
    for (QAbstractButton* segment : m_sources->buttons())
        segment->setChecked(segment->property("qvSource").toString() == m_app.originalSource.get());
    m_chartTitles->setVisible(source == Source::ChartTitles);
    m_chartTitlesCaption->setText(PipelineTexts::chartTitlesCaption(m_app.selectedReferences->size()));
    m_themes->setVisible(source == Source::Themes);
    m_nextThemes->setEnabled(!m_app.inspirationBusy);
    // With no themes the scroll area goes, but the buttons above it remain, so a page can still be
    // loaded or picked.
    m_themeScroll->setVisible(!m_app.inspirations->isEmpty());
    reloadThemes();
    m_typed->setVisible(source == Source::Typed);
    if (m_topics->toPlainText() != m_app.creativeTopic.get())
        m_topics->setPlainText(m_app.creativeTopic);
    const QList<ReferenceSong>& picked = m_app.selectedReferences;
    m_referenceList->setVisible(!picked.isEmpty());
    // The list previews the picks that fit the batch: with five songs picked and a count of 3, the
    // first three are shown. A new count therefore changes the list as well.
    m_referenceList->setSongs(picked.mid(0, PipelineTexts::shownReferences(picked.size(), m_app.batchCount)));

    reloadRecords();
}
