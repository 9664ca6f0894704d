/*
 * Draws the batch page as two cards side by side and keeps them in step with the application
 * model. The constructor builds both cards, subscribes to the model's changed signal and fills the
 * widgets once through reload(). The folder, count, start and stop controls act on the model, and
 * the screen follows when reload() copies the model's values back into the labels. Both cards must
 * be built before reload() runs, because it dereferences the widget pointers they assign. Song
 * rows and log text are compared with what was last shown and are touched only on a difference.
 */
#include "ui/creation/folder_page.h"

#include "model/app_model.h"
#include "ui/creation/creation_style.h"
#include "ui/shell/elided_label.h"
#include "ui/shell/theme.h"
#include "ui/shell/workflow_shell.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <functional>

using namespace Qt::StringLiterals;

namespace FolderPageTexts {

QString modelVersion(const QString& mv)
{
    if (mv == u"chirp-hawk-wild"_s)
        return u"V6 Wild"_s;
    if (mv == u"chirp-goose"_s)
        return u"V6 Mini"_s;
    // The fallback also takes an empty or unknown id, so a new model shows under this label until
    // it gets its own branch.
    return u"V6 标准"_s;
}

QString voice(const QString& vocalGender)
{
    if (vocalGender == u"male"_s)
        return u"男声"_s;
    if (vocalGender == u"female"_s)
        return u"女声"_s;
    // The comparison is case-sensitive: "Male" or an empty value ends up here, not in the branches
    // above.
    return u"自动"_s;
}

QString interval(qint64 seconds)
{
    return QString::number(seconds) + u" 秒"_s;
}

QString styleLine(const QString& style)
{
    return u"编曲提示词："_s + (style.isEmpty() ? u"未设置"_s : style);
}

QStringList countOptions()
{
    // The chosen text itself is stored in the model's countOption, and reload() finds the entry
    // again by that text. Rewording an entry therefore changes the stored value as well as the
    // display.
    return {u"全部"_s, u"20"_s, u"50"_s, u"100"_s};
}

} // namespace FolderPageTexts

namespace {

QLabel* mutedLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setProperty("qvRole", u"muted"_s);
    return label;
}

} // namespace

FolderPage::FolderPage(AppModel& app, QWidget* parent)
    : QWidget(parent)
    , m_app(app)
{
    setObjectName(u"folderPage"_s);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(20);
    // Equal stretch factors share the width between the cards, and top alignment lets each keep
    // its own height instead of growing to match the taller one.
    row->addWidget(buildLeftCard(), 1, Qt::AlignTop);
    row->addWidget(buildRightCard(), 1, Qt::AlignTop);
    connect(&m_app, &ModelObject::changed, this, &FolderPage::reload);
    // The signal covers later changes only; this call shows the state the model already has.
    reload();
}

QWidget* FolderPage::parameter(const QString& label, const QString& value, QWidget* parent)
{
    auto* cell = new QWidget(parent);
    cell->setAttribute(Qt::WA_StyledBackground, true);
    // The id selector keeps the background on the cell. A rule without a selector would also reach
    // the two labels inside it.
    cell->setStyleSheet(
        u"QWidget#%1 { background: %2; border-radius: 9px; }"_s.arg(u"parameterCell"_s, Theme::field().name()));
    cell->setObjectName(u"parameterCell"_s);
    auto* layout = new QVBoxLayout(cell);
    layout->setContentsMargins(13, 6, 13, 6);
    layout->setSpacing(4);
    auto* top = mutedLabel(label, cell);
    QFont small = top->font();
    // Scales the caption to 80 percent of its font, so 10 pt becomes 8 pt.
    small.setPointSizeF(small.pointSizeF() * 0.8);
    top->setFont(small);
    auto* main = new QLabel(value, cell);
    // Each cell names its value label the same way, which lets a caller fetch it with findChild()
    // from the returned widget.
    main->setObjectName(u"parameterValueLabel"_s);
    QFont bold = main->font();
    bold.setWeight(QFont::DemiBold);
    main->setFont(bold);
    layout->addWidget(top);
    layout->addWidget(main);
    return cell;
}

QWidget* FolderPage::buildLeftCard()
{
    auto* card = new QWidget(this);
    card->setObjectName(u"folderSettingsCard"_s);
    surface(card);
    auto* layout = new QVBoxLayout(card);
    layout->setSpacing(17);
    layout->addWidget(WorkflowShell::sectionTitle(u"已有歌词"_s, u"TXT 文件夹批量生成"_s, card));
    auto* intro = mutedLabel(u"选择歌词文件夹，批量提交到Quorvel API，生成完成后自动保存到本机。"_s, card);
    intro->setWordWrap(true);
    layout->addWidget(intro);

    auto* grid = new QGridLayout;
    grid->setVerticalSpacing(10);
    // The values start empty; reload() fills them through the label pointers taken below.
    QWidget* mv = parameter(u"模型版本"_s, QString(), card);
    QWidget* voice = parameter(u"演唱声线"_s, QString(), card);
    QWidget* interval = parameter(u"提交间隔"_s, QString(), card);
    // The search covers this one cell, so the shared name is unambiguous. It must match the name
    // set in parameter(), since the pointer is dereferenced on the next line. Renaming the label
    // then gives each value a distinct name within the page.
    m_mv = mv->findChild<QLabel*>(u"parameterValueLabel"_s);
    m_mv->setObjectName(u"modelVersionLabel"_s);
    m_voice = voice->findChild<QLabel*>(u"parameterValueLabel"_s);
    m_voice->setObjectName(u"voiceLabel"_s);
    m_interval = interval->findChild<QLabel*>(u"parameterValueLabel"_s);
    m_interval->setObjectName(u"intervalLabel"_s);
    QPushButton* settings = CreationStyle::button(
        u"调整生成参数"_s, CreationStyle::ButtonKind::Bordered, u"adjustSettingsButton"_s, card);
    settings->setIcon(QIcon::fromTheme(u"preferences-system"_s));
    // The click is passed on as the page's own signal, leaving it to whoever connects to open the
    // settings.
    connect(settings, &QPushButton::clicked, this, &FolderPage::settingsRequested);
    grid->addWidget(mv, 0, 0);
    grid->addWidget(voice, 0, 1);
    grid->addWidget(interval, 1, 0);
    grid->addWidget(settings, 1, 1);
    layout->addLayout(grid);

    m_style = mutedLabel(QString(), card);
    m_style->setObjectName(u"styleLineLabel"_s);
    m_style->setWordWrap(true);
    // Caps the wrapped text at two lines plus 4 pixels: a line spacing of 17 gives 38 pixels.
    // Anything longer is cut off instead of pushing the controls down.
    m_style->setMaximumHeight(2 * m_style->fontMetrics().lineSpacing() + 4);
    layout->addWidget(m_style);

    // Builds one row and hands its path label back through the reference parameter, so the calls
    // below are what assign m_source and m_output. The local captures by reference are fine
    // because the lambda is used only inside this function, while the click action is copied into
    // the connection and outlives the call.
    const auto folderRow = [&](const QString& title, ElidedLabel*& text, const QString& textName, const QString& button,
                               const QString& buttonName, const std::function<void()>& action) {
        auto* rowLayout = new QHBoxLayout;
        auto* label = new QLabel(title, card);
        label->setFixedWidth(75);
        // One line: a long path gives up its middle, not the column's width.
        text = new ElidedLabel(Qt::ElideMiddle, card);
        text->setProperty("qvRole", u"muted"_s);
        text->setObjectName(textName);
        QPushButton* choose = CreationStyle::button(button, CreationStyle::ButtonKind::Bordered, buttonName, card);
        connect(choose, &QPushButton::clicked, this, action);
        rowLayout->addWidget(label);
        rowLayout->addWidget(text, 1);
        rowLayout->addWidget(choose);
        layout->addLayout(rowLayout);
    };
    folderRow(u"歌词目录"_s, m_source, u"sourceFolderLabel"_s, u"选择目录"_s, u"chooseSourceButton"_s,
        [this] { m_app.chooseSource(); });
    folderRow(u"成品目录"_s, m_output, u"outputFolderLabel"_s, u"更换目录"_s, u"chooseOutputButton"_s,
        [this] { m_app.chooseOutput(); });

    auto* controls = new QVBoxLayout;
    controls->setSpacing(12);
    auto* countRow = new QHBoxLayout;
    countRow->addWidget(new QLabel(u"生成数量"_s, card));
    m_count = new QComboBox(card);
    m_count->setObjectName(u"countCombo"_s);
    m_count->addItems(FolderPageTexts::countOptions());
    m_count->setFixedWidth(190 - 70);
    // The activated signal fires for a choice by the user, not for setCurrentIndex(), so reload()
    // can adjust the combo box without writing back to the model.
    connect(m_count, &QComboBox::activated, this, [this](int index) { m_app.countOption = m_count->itemText(index); });
    countRow->addWidget(m_count);
    countRow->addStretch(1);
    controls->addLayout(countRow);
    auto* buttons = new QHBoxLayout;
    m_start
        = CreationStyle::button(u"开始批量生成并下载"_s, CreationStyle::ButtonKind::Prominent, u"startButton"_s, card);
    connect(m_start, &QPushButton::clicked, this, [this] { m_app.start(); });
    m_stop = CreationStyle::button(u"停止"_s, CreationStyle::ButtonKind::Bordered, u"stopButton"_s, card);
    connect(m_stop, &QPushButton::clicked, this, [this] { m_app.stop(); });
    buttons->addWidget(m_start);
    buttons->addWidget(m_stop);
    buttons->addStretch(1);
    controls->addLayout(buttons);
    layout->addLayout(controls);

    m_summary = mutedLabel(QString(), card);
    m_summary->setObjectName(u"summaryLabel"_s);
    m_summary->setWordWrap(true);
    layout->addWidget(m_summary);
    layout->addStretch(1);
    return card;
}

QWidget* FolderPage::buildRightCard()
{
    auto* card = new QWidget(this);
    card->setObjectName(u"songListCard"_s);
    surface(card);
    auto* layout = new QVBoxLayout(card);
    layout->setSpacing(12);
    layout->addWidget(WorkflowShell::sectionTitle(u"当前批次"_s, u"歌词任务"_s, card));
    m_empty = WorkflowShell::emptyState(u"选择含 TXT 歌词的文件夹后会在这里列出任务。"_s, card);
    m_empty->setObjectName(u"songsEmptyState"_s);
    layout->addWidget(m_empty);

    m_songRows = new QWidget;
    m_songLayout = new QVBoxLayout(m_songRows);
    m_songLayout->setContentsMargins(0, 0, 0, 0);
    m_songLayout->setSpacing(8);
    // This stretch stays the last item: rows go in ahead of it, and it pushes them to the top when
    // they don't fill the area. rebuildSongs() relies on it being there.
    m_songLayout->addStretch(1);
    layout->addWidget(CreationStyle::scrollArea(u"songScrollArea"_s, 340, m_songRows, card));

    m_logGroup = new QWidget(card);
    m_logGroup->setObjectName(u"logGroup"_s);
    auto* logLayout = new QVBoxLayout(m_logGroup);
    logLayout->setContentsMargins(0, 0, 0, 0);
    m_logToggle = disclosureToggle(u"运行日志"_s, u"logToggle"_s, m_logGroup);
    m_log = new QPlainTextEdit(m_logGroup);
    m_log->setObjectName(u"logView"_s);
    m_log->setReadOnly(true);
    m_log->setFixedHeight(130);
    m_log->setFont(QFont(u"monospace"_s));
    m_log->setVisible(false);
    // Folding is kept in the widgets alone, so reload() never opens or closes the log behind the
    // user's back.
    connect(m_logToggle, &QToolButton::toggled, m_log, &QWidget::setVisible);
    logLayout->addWidget(m_logToggle);
    logLayout->addWidget(m_log);
    layout->addWidget(m_logGroup);
    return card;
}

void FolderPage::rebuildSongs()
{
    // Removes items from the front until only the trailing stretch is left; with three rows the
    // count goes 4, 3, 2, 1. takeAt() merely detaches an item, so both the row widget and its
    // layout item have to be deleted here.
    while (m_songLayout->count() > 1) {
        QLayoutItem* item = m_songLayout->takeAt(0);
        delete item->widget();
        delete item;
    }
    const QList<SongItem>& songs = m_app.songs;
    for (qsizetype i = 0; i < songs.size(); ++i) {
        const SongItem& song = songs.at(i);
        auto* row = new QWidget(m_songRows);
        row->setObjectName(u"songRow"_s);
        row->setAttribute(Qt::WA_StyledBackground, true);
        row->setStyleSheet(u"QWidget#songRow { background: %1; border-radius: 9px; }"_s.arg(Theme::field().name()));
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(10, 10, 10, 10);
        auto* title = new QLabel(song.title(), row);
        title->setObjectName(u"songTitleLabel"_s);
        // Without this QLabel guesses the format, and a title containing something like <b> could
        // be read as markup.
        title->setTextFormat(Qt::PlainText);
        title->setWordWrap(true); // a long file name takes a second line, not the list's width
        QFont medium = title->font();
        medium.setWeight(QFont::Medium);
        title->setFont(medium);
        layout->addWidget(title, 1);
        auto* status = mutedLabel(AppModel::publicText(song.status), row);
        status->setObjectName(u"songStatusLabel"_s);
        layout->addWidget(status);
        // Rows without a local file path get no play button.
        if (!song.localFile.isEmpty()) {
            QPushButton* play
                = CreationStyle::button(u"播放"_s, CreationStyle::ButtonKind::Bordered, u"playButton"_s, row);
            // The path is copied for the handler because the song reference points into the
            // model's list, which may have changed by the time of the click.
            const QString file = song.localFile;
            connect(play, &QPushButton::clicked, this, [this, file] { m_app.togglePlayback(file); });
            layout->addWidget(play);
        }
        // With i rows already in place the stretch sits at index i, so inserting there keeps the
        // list's order and the stretch last.
        m_songLayout->insertWidget(int(i), row);
    }
}

void FolderPage::reload()
{
    m_mv->setText(FolderPageTexts::modelVersion(m_app.mv));
    m_voice->setText(FolderPageTexts::voice(m_app.vocalGender));
    m_interval->setText(FolderPageTexts::interval(m_app.submitInterval));
    m_style->setText(FolderPageTexts::styleLine(m_app.style));
    m_source->setFullText(m_app.sourceFolder->isEmpty() ? u"尚未选择"_s : m_app.displayPath(m_app.sourceFolder));
    m_output->setFullText(m_app.displayPath(m_app.outputFolder));
    // If the model holds a text that is not among the entries, findText() returns -1 and the
    // current selection stays as it is.
    if (m_count->currentText() != m_app.countOption.get()) {
        const int index = m_count->findText(m_app.countOption);
        if (index >= 0)
            m_count->setCurrentIndex(index);
    }
    // Start needs an idle model and at least one song, stop needs a running one, so the two are
    // never enabled together. Idle with an empty list disables both.
    m_start->setEnabled(!m_app.isRunning && !m_app.songs->isEmpty());
    m_stop->setEnabled(m_app.isRunning);
    m_summary->setText(m_app.summary);

    m_empty->setVisible(m_app.songs->isEmpty());
    // reload() is not told what changed. Comparing the lists avoids recreating the rows when, for
    // instance, only the log has grown. The remembered list starts empty, which matches the empty
    // layout.
    if (m_app.songs.get() != m_shownSongs) {
        m_shownSongs = m_app.songs;
        rebuildSongs();
    }

    // The log only grows: append what is new instead of setting the whole text again.
    const QString& log = m_app.logText;
    m_logGroup->setVisible(!log.isEmpty());
    // A log shorter than the part already shown has been cleared or restarted. With 500 characters
    // shown and a log of 40, the view is emptied and all 40 are appended below. The test looks at
    // length alone, so it depends on the log otherwise only being appended to.
    if (log.size() < m_logShown) {
        m_log->clear();
        m_logShown = 0;
    }
    if (log.size() > m_logShown) {
        QString added = log.mid(m_logShown);
        // appendPlainText() begins a new paragraph by itself, so one trailing newline is dropped
        // to avoid an empty line between additions. "a\nb\n" thus arrives as the two lines a and
        // b.
        if (added.endsWith(u'\n'))
            added.chop(1);
        m_log->appendPlainText(added);
        // Counts the whole log, including a newline dropped above, so the next mid() starts
        // exactly behind it.
        m_logShown = log.size();
    }
}
