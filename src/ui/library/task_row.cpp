/*
 * Shows one generation record as a card with its title, status, four stages, versions and actions.
 * The functions in TaskRowTexts decide from the record what is shown, and TaskRow turns their
 * answers into widgets once, in its constructor, from its own copy of the record. Later model
 * changes only relabel the play buttons, so a changed record needs a new row. Which version groups
 * are open is kept in TaskRowHost by record id, so it outlives the single row.
 */
#include "ui/library/task_row.h"

#include "model/app_model.h"
#include "platform/qt_translations.h"
#include "ui/creation/creation_style.h"
#include "ui/shell/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;
using CreationStyle::ButtonKind;

namespace TaskRowTexts {

namespace {
// An absent link list counts as 0. version() relies on this: an index below the count proves that
// the list exists before it is dereferenced.
qsizetype linkCount(const GenerationRecord& record)
{
    return record.remoteAudioURLs ? record.remoteAudioURLs->size() : 0;
}
} // namespace

QString displayID(const GenerationRecord& record)
{
    return record.apiJobId.value_or(record.id);
}

bool statusIsGold(const QString& status)
{
    // The failure word may stand anywhere in the status, while "待核对" has to be the whole of it:
    // "生成失败" is gold, "生成中" is not.
    return status.contains(u"失败"_s) || status == u"待核对"_s;
}

std::array<bool, 4> stagesReached(const GenerationRecord& record)
{
    const qsizetype links = linkCount(record);
    const qsizetype files = record.audioFiles.size();
    // Links prove that generation finished even if the status word lags behind. The last stage
    // needs at least as many files as links: 2 links with 1 file leave it open, 2 files reach it.
    // Files without any links reach it too, although the third stage then stays open.
    return {record.apiJobId.has_value(), record.status == u"生成成功"_s || links != 0, links != 0,
        files != 0 && files >= links};
}

QStringList stageLabels()
{
    // In the order of stagesReached(); the constructor pairs the two by index, and a fifth label
    // would make its array access throw.
    return {u"已提交"_s, u"生成完成"_s, u"取得链接"_s, u"保存完成"_s};
}

std::optional<QString> preSubmissionLine(const GenerationRecord& record, bool refused)
{
    // With a task id the record is past this phase, and the caller adds no line at all.
    if (record.apiJobId)
        return std::nullopt;
    // Its clock starts as the submission goes out: from then on the service may hold the song under its
    // request id, though no task id came back. Not after a refusal, which was the service's whole answer, and
    // a given-up song is asked about no more.
    if (record.processingStartedAt && record.lyrics && !record.lyrics->isEmpty() && !refused
        && record.status != GenerationStatus::skipped)
        return u"提交前进度："_s + record.status + u" · 尚无任务号：提交可能已到平台，按同一请求号再次询问"_s;
    // Reached when the clock has not started, the lyrics are missing or empty, the service
    // refused, or the record was skipped.
    return u"提交前进度："_s + record.status + u" · 尚未提交音乐生成"_s;
}

qsizetype versionCount(const GenerationRecord& record)
{
    // The longer list decides, so that neither a link without a file nor a file without a link
    // loses its card: 2 links and 3 files give 3 versions.
    return std::max(linkCount(record), record.audioFiles.size());
}

QString versionGroupTitle(qsizetype versions)
{
    return u"音频版本与本地文件 · %1 个版本"_s.arg(versions);
}

bool offersResync(const GenerationRecord& record)
{
    // An absent workflow flag counts as false. The status test is the opposite of the one in
    // offersCoverSync(), so a record is never offered both buttons.
    return record.workflow.value_or(false) && record.apiJobId && record.status != u"生成成功"_s;
}

bool offersCoverSync(const GenerationRecord& record)
{
    return record.workflow.value_or(false) && record.outputFolder && record.status == u"生成成功"_s;
}

Version version(const GenerationRecord& record, qsizetype index)
{
    // File and link with the same index belong to one version, and either list may be the shorter.
    // With 1 file and 2 links, index 0 plays the file and index 1 the second link.
    Version v;
    if (index < record.audioFiles.size())
        v.localPath = record.audioFiles.at(index);
    if (index < linkCount(record))
        v.remoteLink = record.remoteAudioURLs->at(index);
    // The local file is preferred to the link. The target stays empty when both are, and the card
    // then disables its play button.
    v.playTarget = v.localPath.isEmpty() ? v.remoteLink : v.localPath;
    // The words follow the same preference. For an index below versionCount() the last one appears
    // only if the stored path or link is itself empty.
    if (!v.localPath.isEmpty())
        v.stateWord = u"已保存到本地"_s;
    else if (!v.remoteLink.isEmpty())
        v.stateWord = u"已取得音频链接"_s;
    else
        v.stateWord = u"等待生成"_s;
    return v;
}

QString playLabel(const QString& target, const std::optional<QString>& playingPath)
{
    // Nothing playing reads as "播放". The target may be a link as well as a path, so both are
    // compared as plain strings.
    return playingPath && *playingPath == target ? u"暂停"_s : u"播放"_s;
}

} // namespace TaskRowTexts

namespace {

QWidget* stageChip(const QString& label, bool ready, QWidget* parent)
{
    auto* chip = new QWidget(parent);
    chip->setObjectName(u"stageChip"_s);
    chip->setProperty("qvReady", ready);
    auto* row = new QHBoxLayout(chip);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(7);
    auto* dot = new QLabel(chip);
    dot->setFixedSize(9, 9);
    dot->setStyleSheet(u"background: %1; border-radius: 4px;"_s.arg((ready ? Theme::mint() : Theme::line()).name()));
    auto* text = CreationStyle::caption(label, ready ? Theme::mint() : Theme::muted(), u"stageLabel"_s, chip);
    text->setWordWrap(false);
    // The colour alone says whether the stage is reached; a screen reader hears it.
    text->setAccessibleName(label + (ready ? u"：已完成"_s : u"：未完成"_s));
    // Equal stretches on both sides keep the dot and its label centred in the chip's share of the
    // row.
    row->addStretch(1);
    row->addWidget(dot);
    row->addWidget(text);
    row->addStretch(1);
    return chip;
}

} // namespace

TaskRowHost::TaskRowHost(ReleaseInLibrary releaseInLibrary)
    : m_releaseInLibrary(std::move(releaseInLibrary))
{
}

void TaskRowHost::setVersionsOpen(const QString& recordID, bool open)
{
    // Only open groups are stored, so a record the host has not heard of counts as closed.
    if (open)
        m_open.insert(recordID);
    else
        m_open.remove(recordID);
}

void TaskRowHost::releaseInLibrary(const QString& recordID) const
{
    // The host may be made with an empty function; calling that would throw, so the request is
    // then dropped.
    if (m_releaseInLibrary)
        m_releaseInLibrary(recordID);
}

TaskRow::TaskRow(AppModel& app, GenerationRecord record, TaskRowHost& host, QWidget* parent)
    : QWidget(parent)
    , m_app(app)
    , m_record(std::move(record))
    , m_host(host)
{
    using namespace TaskRowTexts;
    setObjectName(u"taskRow"_s);
    surface(this);
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(14);

    auto* titleLine = new QHBoxLayout;
    auto* names = new QVBoxLayout;
    names->setSpacing(3);
    // From here on m_record has to be used: the parameter was moved from in the initialiser list.
    auto* title = new QLabel(m_record.title, this);
    title->setObjectName(u"taskTitleLabel"_s);
    // Titles are data, so markup characters in them are shown as typed instead of being
    // interpreted.
    title->setTextFormat(Qt::PlainText);
    QFont big = title->font();
    big.setPointSizeF(big.pointSizeF() * 1.25);
    big.setWeight(QFont::DemiBold);
    title->setFont(big);
    title->setStyleSheet(u"color: %1;"_s.arg(Theme::ink().name()));
    names->addWidget(title);
    QLabel* id = CreationStyle::caption(displayID(m_record), Theme::muted(), u"taskIDLabel"_s, this);
    id->setTextInteractionFlags(Qt::TextSelectableByMouse);
    names->addWidget(id);
    titleLine->addLayout(names);
    titleLine->addStretch(1);
    auto* status = new QLabel(AppModel::publicText(m_record.status), this);
    status->setObjectName(u"taskStatusLabel"_s);
    status->setTextFormat(Qt::PlainText);
    // The colour is chosen from the raw status, not from the text publicText() made for display.
    status->setStyleSheet(u"color: %1;"_s.arg((statusIsGold(m_record.status) ? Theme::gold() : Theme::mint()).name()));
    titleLine->addWidget(status);
    layout->addLayout(titleLine);

    if (const std::optional<QString> line = preSubmissionLine(m_record, m_app.submissionRefused(m_record.id)))
        layout->addWidget(CreationStyle::caption(*line, Theme::muted(), u"preSubmissionLabel"_s, this));

    auto* stages = new QHBoxLayout;
    stages->setSpacing(0);
    const std::array<bool, 4> reached = stagesReached(m_record);
    const QStringList labels = stageLabels();
    // Each chip gets the same stretch, so the four stages share the width evenly.
    for (qsizetype i = 0; i < labels.size(); ++i)
        stages->addWidget(stageChip(labels.at(i), reached.at(size_t(i)), this), 1);
    layout->addLayout(stages);

    if (m_record.localAssetsCleared.value_or(false))
        layout->addWidget(CreationStyle::caption(
            u"本地素材已清理；音频链接仍可查看"_s, Theme::muted(), u"assetsClearedLabel"_s, this));
    if (m_record.error && !m_record.error->isEmpty())
        layout->addWidget(
            CreationStyle::caption(AppModel::publicText(*m_record.error), Theme::red(), u"taskErrorLabel"_s, this));

    // A record with neither links nor files gets no toggle and no card area.
    if (const qsizetype versions = versionCount(m_record); versions != 0) {
        QToolButton* toggle = disclosureToggle(versionGroupTitle(versions), u"versionGroupToggle"_s, this);
        auto* cards = new QWidget(this);
        cards->setObjectName(u"versionCards"_s);
        auto* cardRow = new QHBoxLayout(cards);
        cardRow->setContentsMargins(0, 0, 0, 0);
        cardRow->setSpacing(10);
        for (qsizetype i = 0; i < versions; ++i)
            cardRow->addWidget(buildVersionCard(i), 1);
        const auto showCards = [cards](bool open) { cards->setVisible(open); };
        // The remembered state is applied before the connection is made, so restoring it does not
        // write it back to the host. The cards therefore have to be shown or hidden by hand once.
        const bool open = m_host.versionsOpen(m_record.id);
        toggle->setChecked(open);
        showCards(open);
        connect(toggle, &QToolButton::toggled, this, [this, showCards](bool open) {
            m_host.setVersionsOpen(m_record.id, open);
            showCards(open);
        });
        layout->addWidget(toggle);
        layout->addWidget(cards);
    }

    auto* actions = new QHBoxLayout;
    // Takes a member function of the model and calls it on a click with this row's copy of the
    // record. The click handler captures the pointer by value, since it runs long after this
    // helper is gone.
    const auto action = [&](const QString& text, const QString& name, auto call) {
        QPushButton* b = CreationStyle::button(text, ButtonKind::Bordered, name, this);
        connect(b, &QPushButton::clicked, this, [this, call] { (m_app.*call)(m_record); });
        actions->addWidget(b);
    };
    if (offersResync(m_record))
        action(u"重新同步 / 保存"_s, u"resyncButton"_s, &AppModel::retryRecord);
    // Calls the same model function as the resync button; only the label and the object name
    // differ.
    if (offersCoverSync(m_record))
        action(u"同步原始封面"_s, u"coverSyncButton"_s, &AppModel::retryRecord);
    if (m_record.outputFolder)
        action(u"打开所在目录"_s, u"openFolderButton"_s, &AppModel::openRecordFolder);
    actions->addStretch(1);
    QLabel* started
        = CreationStyle::caption(shownDateTime(m_record.startedAt), Theme::muted(), u"startedAtLabel"_s, this);
    started->setWordWrap(false);
    actions->addWidget(started);
    layout->addLayout(actions);

    // With this row as receiver the connection ends when the row is destroyed, so rows can be
    // dropped and rebuilt freely.
    connect(&m_app, &ModelObject::changed, this, &TaskRow::refreshPlayButtons);
    // The play buttons were made without text and get their first label here.
    refreshPlayButtons();
}

QWidget* TaskRow::buildVersionCard(qsizetype index)
{
    // The index starts at 0, while the heading shows index + 1.
    const TaskRowTexts::Version v = TaskRowTexts::version(m_record, index);
    auto* card = new QWidget(this);
    card->setObjectName(u"versionCard"_s);
    card->setAttribute(Qt::WA_StyledBackground, true);
    card->setStyleSheet(u"QWidget#versionCard { background: %1; border: 1px solid %2; border-radius: 11px; }"_s.arg(
        Theme::field().name(), Theme::line().name()));
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(13, 13, 13, 13);
    layout->setSpacing(8);
    auto* name = new QLabel(u"版本 %1"_s.arg(index + 1), card);
    QFont bold = name->font();
    bold.setWeight(QFont::DemiBold);
    name->setFont(bold);
    name->setStyleSheet(u"color: %1;"_s.arg(Theme::ink().name()));
    layout->addWidget(name);
    layout->addWidget(CreationStyle::caption(
        v.stateWord, v.stateWord == u"已保存到本地"_s ? Theme::mint() : Theme::muted(), u"versionStateLabel"_s, card));
    auto* buttons = new QHBoxLayout;
    QPushButton* play = CreationStyle::button(QString(), ButtonKind::Bordered, u"playButton"_s, card);
    // refreshPlayButtons() compares this property with the path being played, so it has to hold
    // the same string the click passes to togglePlayback().
    play->setProperty("qvPlayTarget", v.playTarget);
    play->setEnabled(!v.playTarget.isEmpty());
    connect(play, &QPushButton::clicked, this, [this, target = v.playTarget] { m_app.togglePlayback(target); });
    buttons->addWidget(play);
    // Locating and releasing need a saved file; a version known only by its link gets just the
    // play button.
    if (!v.localPath.isEmpty()) {
        QPushButton* locate = CreationStyle::button(u"定位文件"_s, ButtonKind::Bordered, u"revealButton"_s, card);
        connect(locate, &QPushButton::clicked, this,
            [this, path = v.localPath] { m_app.environment().desktop->reveal(path); });
        buttons->addWidget(locate);
        auto* more = new QToolButton(card);
        more->setObjectName(u"moreButton"_s);
        more->setText(u"更多"_s);
        more->setPopupMode(QToolButton::InstantPopup);
        more->setStyleSheet(u"QToolButton { color: %1; background: %2; border: 1px solid %3; border-radius: 6px; "
                            u"padding: 5px 12px; } QToolButton::menu-indicator { image: none; width: 0; }"_s.arg(
                                Theme::mint().name(), Theme::panel().name(), Theme::line().name()));
        // QToolButton::setMenu() does not take ownership, so the button is made the menu's parent
        // and deletes it.
        auto* menu = new QMenu(more);
        menu->setObjectName(u"moreMenu"_s);
        QAction* release = menu->addAction(u"在成品库发行"_s);
        release->setObjectName(u"releaseInLibraryAction"_s);
        // Every saved version of the record is selected, whichever card's menu was used.
        connect(release, &QAction::triggered, this, [this] { m_host.releaseInLibrary(m_record.id); });
        more->setMenu(menu);
        more->setFixedHeight(locate->sizeHint().height()); // a tool button's frame is taller than a push button's
        buttons->addWidget(more);
    }
    buttons->addStretch(1);
    layout->addLayout(buttons);
    return card;
}

void TaskRow::refreshPlayButtons()
{
    // The search goes through all levels below the row and finds buttons in a closed version group
    // too, so their labels are right when it opens. It depends on the object name set in
    // buildVersionCard().
    for (QPushButton* play : findChildren<QPushButton*>(u"playButton"_s))
        play->setText(TaskRowTexts::playLabel(play->property("qvPlayTarget").toString(), m_app.playingPath));
}
