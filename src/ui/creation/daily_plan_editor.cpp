/*
 * Edits one artist plan in a dialog. The controls write into m_draft and call edited(), which runs
 * the follow-up reactions for account, musician and mode and then redraws through reload().
 * Changes in the app model or the upload manager also call reload(), which first takes in what the
 * model did to the stored plan through rebase(). The choices m_useRank and m_useTXT live beside
 * the draft until save() passes them on with it. Redrawing must not count as editing, so it either
 * sets controls whose handlers react to the user alone or blocks their signals.
 */
#include "ui/creation/daily_plan_editor.h"

#include "model/app_model.h"
#include "platform/file_io.h"
#include "records/daily_run_lookup.h"
#include "records/song_artifact_store.h"
#include "release/fanqie_upload_manager.h"
#include "ui/creation/creation_style.h"
#include "ui/creation/daily_plan_editor_rules.h"
#include "ui/shell/flow_layout.h"
#include "ui/shell/theme.h"
#include "ui/shell/view_tasks.h"
#include "ui/shell/window_fit.h"

#include <QAbstractTextDocumentLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTextDocument>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <utility>

using namespace Qt::StringLiterals;
namespace Rules = DailyPlanEditorRules;

namespace {

const QString statusPath = u"/v1/workflow/inspirations/status"_s;
constexpr int coverEdge = 80;

using Rows = QList<std::pair<QString, QVariant>>;

//! Refills the picker only when its rows changed, then shows `current` (no row when none has it).
void syncRows(QComboBox* box, const Rows& rows, const QVariant& current)
{
    // Emptying and refilling a combo box moves its current index; blocked signals keep those steps
    // from looking like a choice.
    const QSignalBlocker quiet(box);
    bool same = box->count() == rows.size();
    for (qsizetype i = 0; same && i < rows.size(); ++i)
        same = box->itemText(int(i)) == rows.at(i).first && box->itemData(int(i)) == rows.at(i).second;
    if (!same) {
        box->clear();
        for (const auto& [text, tag] : rows)
            box->addItem(text, tag);
    }
    // findData() gives -1 for an unknown value, which leaves the box blank. The draft keeps its
    // value, so an entry whose list arrives later is selected on the next redraw.
    box->setCurrentIndex(box->findData(current));
}

QComboBox* picker(const QString& objectName, QWidget* parent)
{
    auto* box = new QComboBox(parent);
    box->setObjectName(objectName);
    // Sizes the box by the twelve characters set below instead of its longest entry. The form has
    // no horizontal scroll bar, so a long account or musician name must not widen it.
    box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    box->setMinimumContentsLength(12);
    return box;
}

//! A picker with its title in front, as one line of the form.
QWidget* titled(const QString& title, QWidget* control, QWidget* parent)
{
    // The control ends up owned by this line, so hiding or deleting the line takes its title
    // along.
    auto* line = new QWidget(parent);
    auto* layout = new QHBoxLayout(line);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* label = new QLabel(title, line);
    label->setBuddy(control);
    control->setAccessibleName(title);
    control->setParent(line);
    layout->addWidget(label);
    layout->addWidget(control, 1);
    return line;
}

// Has no margins of its own, so nested sections line up with their parent. The caller receives the
// layout through layoutOut when it wants to add to it.
QWidget* container(QWidget* parent, int spacing, QVBoxLayout** layoutOut = nullptr)
{
    auto* box = new QWidget(parent);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    if (layoutOut)
        *layoutOut = layout;
    return box;
}

QCheckBox* toggle(const QString& text, const QString& objectName, QWidget* parent)
{
    auto* box = new QCheckBox(text, parent);
    box->setObjectName(objectName);
    return box;
}

QLabel* scaledLabel(const QString& text, qreal scale, QFont::Weight weight, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * scale);
    font.setWeight(weight);
    label->setFont(font);
    return label;
}

//! A text editor that grows with its text from `least` to `most` lines.
void growBetween(QPlainTextEdit* edit, int least, int most)
{
    // For a plain text edit the document layout reports its height in lines, not pixels. With
    // limits 3 and 5, one line of text gives a height of 3 lines, four lines give 4, and nine give
    // 5 with scrolling.
    const auto fit = [edit, least, most] {
        const int lines
            = std::clamp(int(std::ceil(edit->document()->documentLayout()->documentSize().height())), least, most);
        // The fixed height covers the whole widget, so the document margin and frame count twice,
        // for top and bottom; without them the last line would be cut off.
        const int margins = int(2 * edit->document()->documentMargin()) + 2 * edit->frameWidth()
            + edit->contentsMargins().top() + edit->contentsMargins().bottom();
        edit->setFixedHeight(lines * edit->fontMetrics().lineSpacing() + margins);
    };
    QObject::connect(edit->document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, edit, fit);
    // The signal reports later changes only, so the text already loaded is measured once here.
    fit();
}

} // namespace

// Opens on a copy of the plan. m_base holds the stored plan with the same id, or the draft itself
// for a new plan, and serves rebase() as the starting point for comparison. It is computed from
// m_draft, so m_draft must stay declared before it in the class. Both models are held by reference
// and must outlive the dialog.
DailyPlanEditor::DailyPlanEditor(AppModel& app, FanqieUploadManager& manager, DailyMusicPlan plan, QWidget* parent)
    : QDialog(parent)
    , m_app(app)
    , m_manager(manager)
    , m_draft(std::move(plan))
    , m_base(Rules::planWithID(app.dailyPlans, m_draft.id).value_or(m_draft))
    , m_useRank(m_draft.sourceRankID.has_value())
    , m_useTXT(m_draft.titlesFile.has_value())
    , m_accountWatch([this](const QString&, const QString&) { onAccountChanged(); })
    , m_musicianWatch([this](const QString&, const QString& id) { onMusicianChanged(id); })
    , m_modeWatch([this](const QString&, const QString&) { onModeChanged(); })
{
    setObjectName(u"dailyPlanEditor"_s);
    setWindowTitle(u"艺人任务"_s);
    setWindowModality(Qt::WindowModal);
    setMinimumSize(560, 480);
    WindowFit::fit(this, defaultSize, parent);
    Theme::applyTo(this,
        u"QDialog#dailyPlanEditor { background: %1; color: %2; }"_s.arg(
            Theme::background().name(), Theme::ink().name()));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(26, 26, 26, 26);
    layout->setSpacing(16);

    auto* header = new QHBoxLayout;
    auto* title = scaledLabel(u"艺人任务"_s, 1.55, QFont::Bold, this);
    title->setObjectName(u"editorTitleLabel"_s);
    header->addWidget(title);
    header->addStretch(1);
    QPushButton* close = CreationStyle::button(u"关闭"_s, CreationStyle::ButtonKind::Bordered, u"closeButton"_s, this);
    // Push buttons in a QDialog are auto-default unless told otherwise, and Enter in a text field
    // would then click one of them. The buttons made in this dialog switch that off; a new one
    // needs the same.
    close->setAutoDefault(false);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    header->addWidget(close);
    layout->addLayout(header);

    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(u"planFormScroll"_s);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // Permanently shown, so the form keeps its width when sections open or close and change its
    // height.
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    CreationStyle::onCardBackground(scroll);
    // Builds the controls that reload() fills, and hands the form to the scroll area, which
    // becomes its owner.
    scroll->setWidget(buildForm());
    layout->addWidget(scroll, 1);

    m_errorLabel = CreationStyle::caption(QString(), Theme::red(), u"errorLabel"_s, this);
    layout->addWidget(m_errorLabel);

    auto* bottom = new QHBoxLayout;
    bottom->addWidget(CreationStyle::mutedCaption(u"保存修改不会重建今天的任务或重复扣费。"_s, u"saveNoteLabel"_s, this), 1);
    m_save = CreationStyle::button(QString(), CreationStyle::ButtonKind::Prominent, u"saveButton"_s, this);
    m_save->setAutoDefault(false);
    connect(m_save, &QPushButton::clicked, this, &DailyPlanEditor::save);
    bottom->addWidget(m_save);
    layout->addLayout(bottom);

    // The given values are where the reactions start from: loading them runs none.
    m_accountWatch.see(m_draft.accountID);
    m_musicianWatch.see(m_draft.musicianID);
    m_modeWatch.see(m_draft.mode);

    connect(&m_app, &ModelObject::changed, this, &DailyPlanEditor::reload);
    connect(&m_manager, &ModelObject::changed, this, &DailyPlanEditor::reload);
    // Needs the form, the error label and the save button, so it runs after they exist.
    reload();
}

// Follows the draft's account, not the one selected in the manager, so the result changes as soon
// as accountID does.
QList<FanqieMusician> DailyPlanEditor::musicians() const
{
    return Rules::musicians(m_manager.accounts.get(), m_draft.accountID);
}

QWidget* DailyPlanEditor::buildForm()
{
    QVBoxLayout* layout = nullptr;
    QWidget* form = container(nullptr, 14, &layout);
    form->setObjectName(u"planForm"_s);
    layout->setContentsMargins(0, 0, 12, 0); // clear of the scroll bar
    // What the batch is comes first: type, count and source; then where and as whom it is released.
    layout->addWidget(buildSource(form));
    layout->addWidget(buildRelease(form));
    layout->addWidget(buildCover(form));
    layout->addWidget(buildTexts(form));
    layout->addWidget(buildSchedule(form));

    // Left empty here; reloadRuns() fills it and may empty it again, so nothing else should be put
    // into this layout.
    m_runs = container(form, 14, &m_runLayout);
    m_runs->setObjectName(u"runList"_s);
    layout->addWidget(m_runs);
    layout->addStretch(1);
    return form;
}

QWidget* DailyPlanEditor::buildRelease(QWidget* parent)
{
    QVBoxLayout* layout = nullptr;
    QWidget* box = container(parent, 14, &layout);

    m_account = picker(u"accountPicker"_s, box);
    // activated is emitted for a choice by the user, not for setCurrentIndex(), so the redraw in
    // reload() does not come back here. The other pickers of the form depend on this too.
    connect(m_account, &QComboBox::activated, this, [this](int index) {
        m_draft.accountID = m_account->itemData(index).toString();
        edited();
    });
    layout->addWidget(titled(u"发行账号"_s, m_account, box));

    m_musician = picker(u"musicianPicker"_s, box);
    connect(m_musician, &QComboBox::activated, this, [this](int index) {
        m_draft.musicianID = m_musician->itemData(index).toString();
        edited();
    });
    layout->addWidget(titled(u"音乐人"_s, m_musician, box));

    // An account may list many musicians: their switches wrap in a section that opens on demand.
    m_singersToggle = disclosureToggle(QString(), u"singersToggle"_s, box);
    layout->addWidget(m_singersToggle, 0, Qt::AlignLeft);
    m_singers = new QWidget(box);
    m_singers->setObjectName(u"singerSwitches"_s);
    auto* singerFlow = new FlowLayout(m_singers);
    singerFlow->setContentsMargins(18, 0, 0, 0);
    singerFlow->setSpacing(14, 6);
    m_singerLayout = singerFlow;
    m_singers->setVisible(false);
    // Connected directly, because opening the section is a matter of display and changes nothing
    // in the draft. reloadSingers() reads the toggle again, so the section stays open across
    // redraws.
    connect(m_singersToggle, &QToolButton::toggled, m_singers, &QWidget::setVisible);
    layout->addWidget(m_singers);

    m_signing = picker(u"signingPicker"_s, box);
    m_signing->addItem(u"个人"_s, SigningIdentity::personal);
    m_signing->addItem(u"个体工商户"_s, SigningIdentity::soleProprietor);
    m_signing->addItem(u"企业"_s, SigningIdentity::company);
    connect(m_signing, &QComboBox::activated, this, [this](int index) {
        m_draft.signingIdentity = m_signing->itemData(index).toString();
        edited();
    });
    layout->addWidget(titled(u"签约模式"_s, m_signing, box));

    m_speed = picker(u"speedPicker"_s, box);
    // reload() selects these two rows by position, 0 for fast and 1 for steady, so their order
    // must not change without it.
    m_speed->addItem(u"快速模式（默认）"_s, true);
    m_speed->addItem(u"稳定模式"_s, false);
    connect(m_speed, &QComboBox::activated, this, [this](int index) {
        m_draft.fastReleaseMode = m_speed->itemData(index).toBool();
        edited();
    });
    layout->addWidget(titled(u"发行速度"_s, m_speed, box));

    // The text is loaded once. Later redraws just show or hide the field, so they do not disturb
    // typing, and the text survives a switch to another signing mode and back.
    m_company = new QLineEdit(m_draft.signingCompany.value_or(QString()), box);
    m_company->setObjectName(u"companyField"_s);
    m_company->setPlaceholderText(u"公司主体名称（须与官网一致；仅一家时可留空）"_s);
    connect(m_company, &QLineEdit::textEdited, this, [this](const QString& text) {
        m_draft.signingCompany = text;
        edited();
    });
    layout->addWidget(m_company);

    QPushButton* flip = CreationStyle::button(
        u"＋ 添加音乐人资料"_s, CreationStyle::ButtonKind::Bordered, u"addArtistToggleButton"_s, box);
    flip->setAutoDefault(false);
    connect(flip, &QPushButton::clicked, this, [this] {
        m_showAddArtist = !m_showAddArtist;
        edited();
    });
    layout->addWidget(flip, 0, Qt::AlignLeft);

    QVBoxLayout* addLayout = nullptr;
    m_addArtist = container(box, 8, &addLayout);
    m_addArtist->setObjectName(u"addArtistSection"_s);
    auto* name = new QLineEdit(m_addArtist);
    name->setObjectName(u"newArtistNameField"_s);
    name->setPlaceholderText(u"音乐人名称"_s);
    // The name and id of a new musician stay outside the draft until addMusician() succeeds, so
    // typing them needs no redraw.
    connect(name, &QLineEdit::textEdited, this, [this](const QString& text) { m_newArtistName = text; });
    auto* id = new QLineEdit(m_addArtist);
    id->setObjectName(u"newArtistIDField"_s);
    id->setPlaceholderText(u"番茄官网艺人ID"_s);
    connect(id, &QLineEdit::textEdited, this, [this](const QString& text) { m_newArtistID = text; });
    addLayout->addWidget(name);
    addLayout->addWidget(id);
    addLayout->addWidget(CreationStyle::mutedCaption(
        u"添加已有官网艺人的资料，并绑定此账号；不在官网新建艺人。"_s, u"addArtistNoteLabel"_s, m_addArtist));
    QPushButton* add = CreationStyle::button(
        u"添加到此账号"_s, CreationStyle::ButtonKind::Bordered, u"addArtistButton"_s, m_addArtist);
    add->setAutoDefault(false);
    connect(add, &QPushButton::clicked, this, &DailyPlanEditor::addMusician);
    addLayout->addWidget(add, 0, Qt::AlignLeft);
    layout->addWidget(m_addArtist);
    return box;
}

QWidget* DailyPlanEditor::buildCover(QWidget* parent)
{
    QVBoxLayout* layout = nullptr;
    QWidget* box = container(parent, 14, &layout);
    auto* line = new QHBoxLayout;
    line->addWidget(new QLabel(u"本批指定封面"_s, box));
    QPushButton* choose
        = CreationStyle::button(u"选择图片"_s, CreationStyle::ButtonKind::Bordered, u"chooseCoverButton"_s, box);
    choose->setAutoDefault(false);
    connect(choose, &QPushButton::clicked, this, &DailyPlanEditor::chooseCover);
    line->addWidget(choose);
    m_defaultCover
        = CreationStyle::button(u"使用默认封面"_s, CreationStyle::ButtonKind::Bordered, u"defaultCoverButton"_s, box);
    m_defaultCover->setAutoDefault(false);
    // An absent path means the songs' own covers. reloadCover() then hides both the preview and
    // this button.
    connect(m_defaultCover, &QPushButton::clicked, this, [this] {
        m_draft.batchCoverPath.reset();
        edited();
    });
    line->addWidget(m_defaultCover);
    line->addStretch(1);
    layout->addLayout(line);

    m_coverPreview = new QLabel(box);
    m_coverPreview->setObjectName(u"coverPreview"_s);
    m_coverPreview->setFixedSize(coverEdge, coverEdge);
    layout->addWidget(m_coverPreview);
    m_coverCaption = CreationStyle::mutedCaption(QString(), u"coverCaption"_s, box);
    layout->addWidget(m_coverCaption);
    return box;
}

QWidget* DailyPlanEditor::buildSource(QWidget* parent)
{
    QVBoxLayout* layout = nullptr;
    QWidget* box = container(parent, 14, &layout);

    auto* modes = new QWidget(box);
    auto* modeLine = new QHBoxLayout(modes);
    modeLine->setContentsMargins(0, 0, 0, 0);
    modeLine->setSpacing(0);
    const QList<std::pair<QString, QString>> modeRows {{u"原创"_s, DailyPlanMode::original},
        {u"仿写"_s, DailyPlanMode::copywrite}, {u"超级仿写"_s, DailyPlanMode::parody}};
    for (const auto& [text, mode] : modeRows) {
        QPushButton* segment = CreationStyle::segment(text, u"modeSegment_"_s + mode, modes);
        segment->setAutoDefault(false);
        // Lets reload() tell which mode a segment stands for, without depending on the order of
        // the buttons.
        segment->setProperty("qvMode", mode);
        // Clicking the segment that is already checked makes Qt uncheck it; the reload() inside
        // edited() compares it with the draft's mode and checks it again.
        connect(segment, &QPushButton::clicked, this, [this, mode] {
            m_draft.mode = mode;
            edited();
        });
        modeLine->addWidget(segment);
        m_modeSegments.append(segment);
    }
    modeLine->addStretch(1);
    layout->addWidget(titled(u"任务类型"_s, modes, box));

    auto* countLine = new QHBoxLayout;
    auto* countTitle = new QLabel(u"本批歌曲数量"_s, box);
    countLine->addWidget(countTitle);
    // A number field of the allowed range: letters and counts beyond it cannot be typed.
    m_count = new QSpinBox(box);
    m_count->setObjectName(u"countStepper"_s);
    // Set before the signal is connected: if the range starts above the spin box's initial 0,
    // setRange() moves the value and emits valueChanged, which would overwrite the draft's count.
    m_count->setRange(int(Rules::countRange.first), int(Rules::countRange.second));
    m_count->setAccessibleName(u"本批歌曲数量"_s);
    m_count->setMinimumWidth(85);
    countTitle->setBuddy(m_count);
    // Unlike a picker's activated, valueChanged is also emitted by setValue(), which is why
    // reload() blocks signals around it.
    connect(m_count, &QSpinBox::valueChanged, this, [this](int value) {
        m_draft.count = value;
        edited();
    });
    countLine->addWidget(m_count);
    m_versions = CreationStyle::mutedCaption(QString(), u"versionsLabel"_s, box);
    m_versions->setWordWrap(false);
    countLine->addWidget(m_versions);
    countLine->addStretch(1);
    layout->addLayout(countLine);

    auto* sources = new QWidget(box);
    auto* sourceLine = new QHBoxLayout(sources);
    sourceLine->setContentsMargins(0, 0, 0, 0);
    sourceLine->setSpacing(0);
    m_themeSegment = CreationStyle::segment(u"情感语录"_s, u"themeSourceSegment"_s, sources);
    m_rankSegment = CreationStyle::segment(QString(), u"rankSourceSegment"_s, sources);
    for (QPushButton* segment : {m_themeSegment, m_rankSegment}) {
        segment->setAutoDefault(false);
        // Both segments share this handler; which one was clicked decides the flag. A rank stored
        // earlier stays in the draft when themes are chosen, and save() passes the flag along to
        // settle the matter.
        connect(segment, &QPushButton::clicked, this, [this, segment] {
            m_useRank = segment == m_rankSegment;
            edited();
        });
        sourceLine->addWidget(segment);
    }
    sourceLine->addStretch(1);
    layout->addWidget(titled(u"题材来源"_s, sources, box));

    QVBoxLayout* rankLayout = nullptr;
    m_rankSection = container(box, 6, &rankLayout);
    m_rank = picker(u"rankPicker"_s, m_rankSection);
    connect(m_rank, &QComboBox::activated, this, [this](int index) {
        const qint64 id = m_rank->itemData(index).toLongLong();
        m_draft.sourceRankID = id;
        // Cleared before the search, so a rank missing from the loaded list does not keep the
        // previous one's name. The prompt row carries id 0 and ends up without a name in this way.
        m_draft.sourceRankName.reset();
        for (const ReferenceRank& rank : m_app.referenceRanks.get()) {
            if (rank.id == id) {
                m_draft.sourceRankName = rank.name;
                break;
            }
        }
        edited();
    });
    rankLayout->addWidget(titled(u"榜单"_s, m_rank, m_rankSection));
    m_rankMessage = CreationStyle::mutedCaption(QString(), u"rankMessageLabel"_s, m_rankSection);
    rankLayout->addWidget(m_rankMessage);
    layout->addWidget(m_rankSection);

    QVBoxLayout* referenceLayout = nullptr;
    m_referenceSection = container(box, 6, &referenceLayout);
    m_references = new QLabel(m_referenceSection);
    m_references->setObjectName(u"referencesLabel"_s);
    m_references->setWordWrap(true);
    referenceLayout->addWidget(m_references);
    QPushButton* useReferences = CreationStyle::button(
        u"使用当前已选参考歌曲"_s, CreationStyle::ButtonKind::Bordered, u"useReferencesButton"_s, m_referenceSection);
    useReferences->setAutoDefault(false);
    connect(useReferences, &QPushButton::clicked, this, [this] {
        // Takes the selection as it is at the click. Songs selected elsewhere afterwards do not
        // enter the plan until the button is used again.
        m_draft.references = m_app.selectedReferences.get();
        edited();
    });
    referenceLayout->addWidget(useReferences, 0, Qt::AlignLeft);
    layout->addWidget(m_referenceSection);

    m_themeSource = new QLabel(u"从我的原创主题库选材，跳过已用题材；请先在原创写歌页生成主题。"_s, box);
    m_themeSource->setObjectName(u"themeSourceLabel"_s);
    m_themeSource->setWordWrap(true);
    layout->addWidget(m_themeSource);

    m_txt = toggle(u"使用 TXT 歌名文件"_s, u"txtSwitch"_s, box);
    // Changes the flag alone: a file chosen before stays in the draft, so switching off and on
    // again shows it once more.
    connect(m_txt, &QCheckBox::clicked, this, [this](bool on) {
        m_useTXT = on;
        edited();
    });
    layout->addWidget(m_txt);

    QVBoxLayout* txtLayout = nullptr;
    m_txtSection = container(box, 6, &txtLayout);
    QPushButton* chooseTXT = CreationStyle::button(
        u"选择 TXT 文件"_s, CreationStyle::ButtonKind::Bordered, u"chooseTitlesFileButton"_s, m_txtSection);
    chooseTXT->setAutoDefault(false);
    connect(chooseTXT, &QPushButton::clicked, this, &DailyPlanEditor::chooseTitlesFile);
    txtLayout->addWidget(chooseTXT, 0, Qt::AlignLeft);
    m_titlesFile = CreationStyle::caption(QString(), Theme::ink(), u"titlesFileLabel"_s, m_txtSection);
    txtLayout->addWidget(m_titlesFile);
    txtLayout->addWidget(CreationStyle::mutedCaption(
        u"按文件顺序使用，用一行移除一行；用完后暂停。重试不会重复移除。"_s, u"titlesFileNoteLabel"_s, m_txtSection));
    layout->addWidget(m_txtSection);

    QVBoxLayout* categoryLayout = nullptr;
    m_categorySection = container(box, 0, &categoryLayout);
    m_category = picker(u"categoryPicker"_s, m_categorySection);
    connect(m_category, &QComboBox::activated, this, [this](int index) {
        // The row for all categories carries an empty string, which reload() also uses for a plan
        // without a category.
        m_draft.themeCategory = m_category->itemData(index).toString();
        edited();
    });
    categoryLayout->addWidget(titled(u"主题品类"_s, m_category, m_categorySection));
    layout->addWidget(m_categorySection);
    return box;
}

QWidget* DailyPlanEditor::buildTexts(QWidget* parent)
{
    QVBoxLayout* layout = nullptr;
    QWidget* box = container(parent, 14, &layout);

    layout->addWidget(scaledLabel(u"本任务第二版后缀池（每行一个；留空沿用账号设置）"_s, 0.95, QFont::Normal, box));
    // The text stays as typed; only the list in the draft is normalised.
    m_suffixPool = new QPlainTextEdit(m_draft.secondSuffixPool.value_or(QStringList()).join(u'\n'), box);
    m_suffixPool->setObjectName(u"suffixPoolEditor"_s);
    m_suffixPool->setFixedHeight(85);
    darkInput(m_suffixPool);
    // Connected after the initial text went in through the constructor, so loading a plan does not
    // count as an edit.
    connect(m_suffixPool, &QPlainTextEdit::textChanged, this, [this] {
        m_draft.secondSuffixPool = Rules::suffixPool(m_suffixPool->toPlainText());
        edited();
    });
    layout->addWidget(m_suffixPool);

    layout->addWidget(scaledLabel(u"Suno 编曲提示词（可选）"_s, 1.0, QFont::DemiBold, box));
    m_prompt = new QPlainTextEdit(m_draft.customPrompt.value_or(QString()), box);
    m_prompt->setObjectName(u"promptField"_s);
    m_prompt->setPlaceholderText(u"留空使用智能编曲提示词"_s);
    // Grows from three lines to five with the text, whereas the suffix pool above has a fixed
    // height.
    growBetween(m_prompt, 3, 5);
    connect(m_prompt, &QPlainTextEdit::textChanged, this, [this] {
        m_draft.customPrompt = m_prompt->toPlainText();
        edited();
    });
    layout->addWidget(m_prompt);

    auto* style = new QLineEdit(m_draft.style, box);
    style->setObjectName(u"styleField"_s);
    style->setPlaceholderText(u"编曲风格（可选）"_s);
    connect(style, &QLineEdit::textEdited, this, [this](const QString& text) {
        m_draft.style = text;
        edited();
    });
    layout->addWidget(style);

    m_template = picker(u"templatePicker"_s, box);
    connect(m_template, &QComboBox::activated, this, [this](int index) {
        const QString id = m_template->itemData(index).toString();
        // The first row, which follows the general setting, has an empty id; it is stored as no
        // value at all so that the plan carries no template of its own.
        m_draft.taskLyricTemplateID = id.isEmpty() ? std::nullopt : std::optional<QString>(id);
        edited();
    });
    layout->addWidget(titled(u"本任务歌词模型"_s, m_template, box));
    return box;
}

QWidget* DailyPlanEditor::buildSchedule(QWidget* parent)
{
    QVBoxLayout* layout = nullptr;
    QWidget* box = container(parent, 14, &layout);

    m_scheduled = toggle(u"每天定时执行"_s, u"scheduledSwitch"_s, box);
    connect(m_scheduled, &QCheckBox::clicked, this, [this](bool on) {
        m_draft.scheduled = on;
        edited();
    });
    layout->addWidget(m_scheduled);

    QVBoxLayout* scheduleLayout = nullptr;
    m_scheduleLines = container(box, 8, &scheduleLayout);
    auto* days = new FlowLayout;
    const QStringList dayNames {u"日"_s, u"一"_s, u"二"_s, u"三"_s, u"四"_s, u"五"_s, u"六"_s};
    // The index is the weekday number kept in the plan, with 0 for Sunday and 6 for Saturday.
    // reload() reads m_days by the same number, so the switches must be added in this order.
    for (qint64 day = 0; day < 7; ++day) {
        QCheckBox* sw = toggle(dayNames.at(day), u"weekdaySwitch%1"_s.arg(day), m_scheduleLines);
        connect(sw, &QCheckBox::clicked, this, [this, day](bool on) {
            // An empty result means the change is refused, and the draft keeps its weekdays.
            if (const std::optional<QList<qint64>> after = Rules::weekdaysAfter(m_draft.weekdays, day, on))
                m_draft.weekdays = *after;
            edited(); // a refused flip is drawn back on
        });
        days->addWidget(sw);
        m_days.append(sw);
    }
    scheduleLayout->addLayout(days);
    auto* time = new QHBoxLayout;
    m_hour = new QSpinBox(m_scheduleLines);
    m_hour->setObjectName(u"hourStepper"_s);
    m_hour->setRange(0, 23);
    m_hour->setSuffix(u" 点"_s);
    // Handles typed and stepped values alike. reload() sets both time fields with their signals
    // blocked, so a stored hour that has to be clamped for display is not written back.
    connect(m_hour, &QSpinBox::valueChanged, this, [this](int value) {
        m_draft.hour = value;
        edited();
    });
    m_minute = new QSpinBox(m_scheduleLines);
    m_minute->setObjectName(u"minuteStepper"_s);
    m_minute->setRange(0, 59);
    m_minute->setSuffix(u" 分"_s);
    connect(m_minute, &QSpinBox::valueChanged, this, [this](int value) {
        m_draft.minute = value;
        edited();
    });
    time->addWidget(m_hour);
    time->addWidget(m_minute);
    time->addStretch(1);
    scheduleLayout->addLayout(time);
    layout->addWidget(m_scheduleLines);

    m_enabled = toggle(u"选中此任务"_s, u"enabledSwitch"_s, box);
    connect(m_enabled, &QCheckBox::clicked, this, [this](bool on) {
        m_draft.enabled = on;
        edited();
    });
    layout->addWidget(m_enabled);
    m_autoUpload = toggle(u"生成并保存两个版本后自动上传"_s, u"autoUploadSwitch"_s, box);
    connect(m_autoUpload, &QCheckBox::clicked, this, [this](bool on) {
        m_draft.autoUpload = on;
        edited();
    });
    layout->addWidget(m_autoUpload);

    m_outputFolder = CreationStyle::mutedCaption(QString(), u"outputFolderLabel"_s, box);
    layout->addWidget(m_outputFolder);
    auto* folderLine = new QHBoxLayout;
    QPushButton* choose = CreationStyle::button(
        u"选择成品目录…"_s, CreationStyle::ButtonKind::Bordered, u"chooseOutputFolderButton"_s, box);
    choose->setAutoDefault(false);
    connect(choose, &QPushButton::clicked, this, &DailyPlanEditor::chooseOutputFolder);
    QPushButton* current = CreationStyle::button(
        u"使用当前成品目录"_s, CreationStyle::ButtonKind::Bordered, u"useCurrentOutputButton"_s, box);
    current->setAutoDefault(false);
    connect(current, &QPushButton::clicked, this, [this] {
        // Copies the folder as it is now; a later change of the app's output folder does not move
        // this plan.
        m_draft.outputFolder = m_app.outputFolder.get();
        edited();
    });
    folderLine->addWidget(choose);
    folderLine->addWidget(current);
    folderLine->addStretch(1);
    layout->addLayout(folderLine);
    return box;
}

void DailyPlanEditor::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // A dialog can be shown more than once, for instance after being hidden, but the templates and
    // categories are requested just the first time.
    if (m_appeared)
        return;
    m_appeared = true;
    m_app.refreshLyricTemplates(true);
    // A failed request leaves the categories alone and says nothing.
    whenSettled(m_app.themeRequest(statusPath, std::nullopt), this, [this](const ViewOutcome<QJsonObject>& outcome) {
        // The reply may come after the sheet has closed but before it is deleted; it must not
        // redraw the form then. The signal below is emitted in either case, so a listener is told
        // even when the request failed.
        if (!m_closed && outcome.value) {
            m_taskCategories = Rules::categories(*outcome.value);
            reload();
        }
        Q_EMIT categoriesSettled();
    });
}

// accept() and reject() both end here, so this one override marks the sheet as closed for either
// way out.
void DailyPlanEditor::done(int result)
{
    m_closed = true;
    QDialog::done(result);
}

// Must follow each change to the draft by the user. The order matters: a new account replaces the
// musician id, and the musician watch, coming second, sees that new id in the same pass. The
// redraw comes last and so shows the result of the reactions.
void DailyPlanEditor::edited()
{
    m_accountWatch.see(m_draft.accountID);
    m_musicianWatch.see(m_draft.musicianID);
    m_modeWatch.see(m_draft.mode);
    reload();
}

// The old musician belongs to the old account, so the new account's first one takes its place, or
// none when it has no musicians. The name is set here as well, because the musician watch stays
// quiet if both accounts start with the same id.
void DailyPlanEditor::onAccountChanged()
{
    const QList<FanqieMusician> list = musicians();
    m_draft.musicianID = list.isEmpty() ? QString() : list.first().id;
    m_draft.musicianName = list.isEmpty() ? QString() : list.first().name;
}

void DailyPlanEditor::onMusicianChanged(const QString& musicianID)
{
    // An id that the account does not list, such as the empty one of the prompt row, leaves the
    // name empty instead of keeping the previous musician's.
    m_draft.musicianName.clear();
    for (const FanqieMusician& musician : musicians()) {
        if (musician.id == musicianID) {
            m_draft.musicianName = musician.name;
            break;
        }
    }
}

// Both copywriting modes start from a rank, so leaving original switches the rank source on and
// picks the first loaded rank if the plan has none; a rank already chosen stays. On the way back
// to original, the saved reference songs are dropped unless the rank source is in use.
void DailyPlanEditor::onModeChanged()
{
    if (m_draft.mode != DailyPlanMode::original) {
        m_useRank = true;
        const QList<ReferenceRank>& ranks = m_app.referenceRanks.get();
        if (!m_draft.sourceRankID && !ranks.isEmpty()) {
            m_draft.sourceRankID = ranks.first().id;
            m_draft.sourceRankName = ranks.first().name;
        }
    } else if (!m_useRank) {
        m_draft.references.clear();
    }
}

void DailyPlanEditor::addMusician()
{
    // On refusal the draft stays untouched and the section stays open with what was typed; the
    // manager's message becomes the error text.
    if (!m_manager.addKnownMusician(m_draft.accountID, m_newArtistName, m_newArtistID)) {
        m_error = m_manager.message.get();
        reload();
        return;
    }
    // Selects the musician just added, by the trimmed id. If that id is new to the draft, edited()
    // runs onMusicianChanged(), which takes the name from the account's list; if it was selected
    // already, the name set here stands.
    m_draft.musicianID = m_newArtistID.trimmed();
    m_draft.musicianName = m_newArtistName.trimmed();
    m_showAddArtist = false;
    edited();
}

void DailyPlanEditor::chooseCover()
{
    const std::optional<QString> file
        = m_app.environment().desktop->chooseFile(u"选择图片"_s, {u"图片 (*.png *.jpg *.jpeg)"_s});
    // A cancelled panel gives no path, and the present cover stays.
    if (file && !file->isEmpty()) {
        // A new folder each time: a cover chosen before may still be in use by a saved plan.
        try {
            const QString folder = m_app.environment().applicationIdFolder() + u"/TaskCovers/"_s + FileIO::newUuid();
            FileIO::makeFolder(folder);
            // Assigned once the copy has been prepared. If making the folder or the picture
            // throws, the draft keeps the cover it had and the reason goes to the error label.
            // reloadCover() compares paths, and the new folder makes this one differ even when the
            // same file is chosen again.
            m_draft.batchCoverPath = SongArtifactStore::prepareReleaseCover(*file, folder, 1440, u"封面.jpg"_s);
        } catch (const StudioError& e) {
            m_error = u"封面保存失败："_s + e.message();
        } catch (const std::exception& e) {
            m_error = u"封面保存失败："_s + QString::fromUtf8(e.what());
        }
    }
    edited(); // the model may have moved on while the panel was open
}

void DailyPlanEditor::chooseTitlesFile()
{
    const std::optional<QString> file
        = m_app.environment().desktop->chooseFile(u"选择 TXT 文件"_s, {u"文本 (*.txt)"_s});
    // Cancelling changes nothing. A chosen file also turns the rank source off, while an empty
    // path clears the file.
    if (file) {
        m_draft.titlesFile = file->isEmpty() ? std::nullopt : file;
        m_useRank = false;
    }
    edited();
}

void DailyPlanEditor::chooseOutputFolder()
{
    const QString folder = m_app.environment().desktop->chooseFolder(u"选择本任务成品目录"_s, true, m_draft.outputFolder);
    // An empty result comes from a cancelled panel and must not erase the folder set before.
    if (!folder.isEmpty())
        m_draft.outputFolder = folder;
    edited();
}

// The app model's retry goes first, and the upload manager then receives the run looked up afresh
// by id, together with the current plans, records and output folder.
void DailyPlanEditor::continueRun(const DailyMusicRun& drawn)
{
    m_app.retryDailyPlan(m_draft.id, drawn.id);
    // The retry may have changed the run; one that left the list meanwhile goes on as drawn.
    m_manager.continueArtistRun(DailyRunLookup::runWithID(m_app.dailyRuns, drawn.id).value_or(drawn),
        m_app.dailyPlans.get(), m_app.generationRecords.get(), m_app.outputFolder.get());
}

// Checks the draft, stores it, closes the sheet and then starts the plan if that is due. Both
// kinds of refusal, from the rules and from the model, leave the sheet open with their text shown,
// so the operator can correct the plan and save again.
void DailyPlanEditor::save()
{
    rebase(); // the model may have changed the plan in this same turn
    const QString refusal = Rules::prepareForSave(m_draft, m_useRank, m_useTXT, musicians());
    if (!refusal.isEmpty()) {
        m_error = refusal;
        reload();
        return;
    }
    // Asked before saving, since afterwards the model would hold the plan in either case and a new
    // one could not be told from an edited one.
    const bool existing = Rules::planWithID(m_app.dailyPlans, m_draft.id).has_value();
    if (!m_app.saveDailyPlan(m_draft)) {
        m_error = m_app.dailyMessage.get();
        reload();
        return;
    }
    // The sheet closes first; a host may delete it on closing, so nothing of it is used after.
    AppModel& app = m_app;
    const QString id = m_draft.id;
    // A new plan without a schedule starts as soon as it is saved. An existing plan does not, nor
    // does a new one with daily times: with scheduled set to true, the second half is false and
    // the plan waits.
    const bool startNow = !existing && !m_draft.scheduled.value_or(false);
    accept();
    if (startNow)
        app.startArtistPlan(id);
}

// Gives the rules the draft, the plan it started from and the plan now stored, so that changes
// made by the model in the meantime reach the open form. When they report nothing to take over,
// the watches stay as they are.
void DailyPlanEditor::rebase()
{
    if (!Rules::rebase(m_draft, m_base, Rules::planWithID(m_app.dailyPlans, m_draft.id)))
        return;
    // What the model changed is no edit of the operator's: it runs none of the field reactions.
    m_accountWatch.reset(m_draft.accountID);
    m_musicianWatch.reset(m_draft.musicianID);
    m_modeWatch.reset(m_draft.mode);
}

// Redraws the form from the draft and the two models. The text fields are not refilled, so the
// cursor and half-typed words survive a change signal. It must not call edited(), which would call
// it again without end.
void DailyPlanEditor::reload()
{
    rebase();
    const QList<FanqieMusician> list = musicians();

    Rows accounts;
    for (const FanqieAccount& account : m_manager.accounts.get())
        accounts.append({account.label, account.id});
    syncRows(m_account, accounts, m_draft.accountID);
    // The prompt row's empty id matches a draft without a musician, so the box shows the prompt
    // instead of going blank.
    Rows musicianRows {{u"请选择艺人"_s, QString()}};
    for (const FanqieMusician& musician : list)
        musicianRows.append({musician.name + u" · "_s + musician.id, musician.id});
    syncRows(m_musician, musicianRows, m_draft.musicianID);
    reloadSingers(list);
    {
        const QSignalBlocker quiet(m_signing);
        // A plan without a stored identity shows as personal; the draft stays unset until the
        // operator picks one.
        m_signing->setCurrentIndex(m_signing->findData(m_draft.signingIdentity.value_or(SigningIdentity::personal)));
    }
    {
        const QSignalBlocker quiet(m_speed);
        m_speed->setCurrentIndex(m_draft.fastReleaseMode.value_or(true) ? 0 : 1);
    }
    m_company->setVisible(m_draft.signingIdentity == SigningIdentity::company);
    m_addArtist->setVisible(m_showAddArtist);

    reloadCover();

    const bool original = m_draft.mode == DailyPlanMode::original;
    for (QPushButton* segment : std::as_const(m_modeSegments))
        segment->setChecked(segment->property("qvMode").toString() == m_draft.mode);
    {
        // A stored count outside the range shows clamped and stays in the draft until edited: the save names it.
        const QSignalBlocker quiet(m_count);
        m_count->setValue(int(std::clamp(m_draft.count, Rules::countRange.first, Rules::countRange.second)));
    }
    // Takes the stored count, not the clamped one, so for a count outside the range the caption
    // and the number field differ.
    m_versions->setText(Rules::versionsCaption(m_draft.count));
    m_themeSegment->setVisible(original);
    m_themeSegment->setChecked(!m_useRank);
    m_rankSegment->setText(original ? u"榜单同名歌曲"_s : u"酷狗榜单"_s);
    m_rankSegment->setChecked(m_useRank);

    m_rankSection->setVisible(m_useRank);
    // The zero is a qint64 like the rank ids, so that the tags and the draft's value are of one
    // type when syncRows() compares them.
    Rows ranks {{u"请选择榜单"_s, qint64(0)}};
    for (const ReferenceRank& rank : m_app.referenceRanks.get())
        ranks.append({rank.name, rank.id});
    // A rank that is not in the loaded list leaves the box blank, and its id stays in the draft.
    syncRows(m_rank, ranks, m_draft.sourceRankID.value_or(0));
    m_rankMessage->setText(m_app.rankLoadMessage.get());
    m_rankMessage->setVisible(!m_app.rankLoadMessage->isEmpty());
    m_referenceSection->setVisible(!m_useRank && !original);
    m_references->setText(u"已保存参考歌曲 "_s + QString::number(m_draft.references.size())
        + u" 首；推荐选择酷狗榜单，每天自动采集并去重。"_s);
    m_themeSource->setVisible(!m_useRank && original);

    m_txt->setVisible(original);
    m_txt->setChecked(m_useTXT);
    // The TXT choice counts in original mode only: in the other modes the section is hidden
    // although m_useTXT may still be true.
    m_txtSection->setVisible(original && m_useTXT);
    m_titlesFile->setText(m_draft.titlesFile.value_or(u"请选择 UTF-8 文件，每行一个歌名"_s));
    // Shown for original plans that take themes from the library; a title file or a rank replaces
    // that source, and the category with it.
    m_categorySection->setVisible(original && !m_useTXT && !m_useRank);
    Rows categories {{u"全部品类"_s, QString()}};
    for (const QString& category : std::as_const(m_taskCategories))
        categories.append({category, category});
    syncRows(m_category, categories, m_draft.themeCategory.value_or(QString()));

    Rows templates {{u"沿用总设置"_s, QString()}};
    for (const LyricStyleTemplate& t : m_app.lyricTemplates.get())
        templates.append({t.name, t.id});
    syncRows(m_template, templates, m_draft.taskLyricTemplateID.value_or(QString()));

    const bool scheduled = m_draft.scheduled.value_or(false);
    // setChecked() does not emit clicked, the signal the switches are connected to, so no blocking
    // is needed here.
    m_scheduled->setChecked(scheduled);
    m_scheduleLines->setVisible(scheduled);
    for (qint64 day = 0; day < m_days.size(); ++day)
        m_days.at(day)->setChecked(Rules::dayIsOn(m_draft.weekdays, day));
    {
        const QSignalBlocker quietHour(m_hour);
        const QSignalBlocker quietMinute(m_minute);
        m_hour->setValue(int(std::clamp<qint64>(m_draft.hour, 0, 23)));
        m_minute->setValue(int(std::clamp<qint64>(m_draft.minute, 0, 59)));
    }
    m_enabled->setChecked(m_draft.enabled);
    m_autoUpload->setChecked(m_draft.autoUpload);
    m_outputFolder->setText(
        u"成品目录："_s + (m_draft.outputFolder.isEmpty() ? u"尚未选择"_s : m_draft.outputFolder));

    reloadRuns();

    m_errorLabel->setText(m_error);
    m_errorLabel->setVisible(!m_error.isEmpty());
    // Looked up on each redraw, because the plan may be stored or removed while the sheet is open
    // and the button's title depends on it.
    const bool existing = Rules::planWithID(m_app.dailyPlans, m_draft.id).has_value();
    m_save->setText(Rules::saveTitle(existing, scheduled));
}

// Offers the account's other musicians as additional singers; the main one is left out. The
// switches are rebuilt when that list changes, and otherwise just get their checks set anew from
// the draft.
void DailyPlanEditor::reloadSingers(const QList<FanqieMusician>& list)
{
    QList<FanqieMusician> others;
    for (const FanqieMusician& musician : list) {
        if (musician.id != m_draft.musicianID)
            others.append(musician);
    }
    if (others != m_shownSingers) {
        m_shownSingers = others;
        while (QLayoutItem* item = m_singerLayout->takeAt(0)) {
            // Deletes widget and layout item separately, as the item does not own the widget. The
            // loop ends when takeAt() returns null for an empty layout.
            delete item->widget();
            delete item;
        }
        for (const FanqieMusician& musician : std::as_const(others)) {
            QCheckBox* sw = toggle(musician.name, u"singerSwitch_"_s + musician.id, m_singers);
            connect(sw, &QCheckBox::clicked, this, [this, musician](bool on) {
                m_draft.additionalSingers = Rules::singersAfter(m_draft.additionalSingers, musician, on);
                edited();
            });
            m_singerLayout->addWidget(sw);
        }
    }
    const QList<FanqieMusician> singers = m_draft.additionalSingers.value_or(QList<FanqieMusician>());
    for (qsizetype i = 0; i < others.size(); ++i) {
        const QString& id = others.at(i).id;
        // Holds as long as the flow layout contains nothing but the switches added above, one for
        // each entry of others and in the same order.
        auto* sw = static_cast<QCheckBox*>(m_singerLayout->itemAt(int(i))->widget());
        sw->setChecked(
            std::any_of(singers.cbegin(), singers.cend(), [&id](const FanqieMusician& m) { return m.id == id; }));
    }
    // Counts stored singers that have a switch. With a as main musician, b and c as others, and a,
    // b and x stored, the title reports 1.
    const qsizetype chosen = std::count_if(others.cbegin(), others.cend(), [&singers](const FanqieMusician& other) {
        return std::any_of(
            singers.cbegin(), singers.cend(), [&other](const FanqieMusician& m) { return m.id == other.id; });
    });
    m_singersToggle->setText(Rules::singersTitle(chosen));
    m_singersToggle->setVisible(!others.isEmpty());
    // Follows the toggle's state, so a section the operator closed stays closed when the list is
    // redrawn.
    m_singers->setVisible(!others.isEmpty() && m_singersToggle->isChecked());
}

void DailyPlanEditor::reloadCover()
{
    const std::optional<QString>& path = m_draft.batchCoverPath;
    m_defaultCover->setVisible(path.has_value());
    m_coverCaption->setText(path ? u"已指定本批封面（所有版本共用）"_s
                                 : u"默认使用歌曲原封面；指定后本批所有歌曲与版本共用此图。"_s);
    // Reading and scaling the file is the costly part, and reload() runs on every edit and model
    // change, so it happens for a new path only.
    if (path != m_shownCover) {
        m_shownCover = path;
        const qreal ratio = devicePixelRatioF();
        // Decodes for the screen's real pixels: an edge of 80 at ratio 2 asks for 160.
        const QImage image = path ? CreationStyle::decodeForSquare(*path, qRound(coverEdge * ratio)) : QImage();
        // A file that does not load gives an empty pixmap, not the plain square roundedSquare()
        // would draw, and the line below then hides the preview.
        m_coverPreview->setPixmap(image.isNull() ? QPixmap() : CreationStyle::roundedSquare(image, coverEdge, 8, ratio));
    }
    m_coverPreview->setVisible(path && !m_coverPreview->pixmap().isNull());
}

// Lists the batches of this plan with the reason each one is held up. Both are compared with what
// is on screen, since a blocker can change through the upload manager or the draft's upload switch
// while the run itself stays the same.
void DailyPlanEditor::reloadRuns()
{
    const QList<DailyMusicRun> runs = Rules::shownRuns(m_app.dailyRuns.get(), m_draft.id);
    QStringList blockers;
    // One text is added per run, so blockers.at(i) belongs to runs.at(i) in the loop below.
    for (const DailyMusicRun& run : runs)
        blockers.append(m_manager.artistRunBlocker(run, m_app.generationRecords.get(), m_draft.autoUpload));
    if (runs != m_shownRuns || blockers != m_shownBlockers) {
        m_shownRuns = runs;
        m_shownBlockers = blockers;
        // Emptied before the blocks go, because deleting a block deletes its button and would
        // leave the list with dangling pointers.
        m_continueButtons.clear();
        while (QLayoutItem* item = m_runLayout->takeAt(0)) {
            delete item->widget();
            delete item;
        }
        for (qsizetype i = 0; i < runs.size(); ++i) {
            const DailyMusicRun& run = runs.at(i);
            QVBoxLayout* blockLayout = nullptr;
            QWidget* block = container(m_runs, 6, &blockLayout);
            block->setObjectName(u"runBlock"_s);
            blockLayout->addWidget(CreationStyle::mutedCaption(Rules::runLine(run), u"runLineLabel"_s, block));
            blockLayout->addWidget(CreationStyle::mutedCaption(blockers.at(i), u"runBlockerLabel"_s, block));
            QPushButton* resume = CreationStyle::button(
                u"继续执行此批"_s, CreationStyle::ButtonKind::Bordered, u"continueRunButton"_s, block);
            resume->setAutoDefault(false);
            // Captures a copy of the run, so the button still has the batch it was drawn for after
            // the model's list has changed.
            connect(resume, &QPushButton::clicked, this, [this, run] { continueRun(run); });
            blockLayout->addWidget(resume, 0, Qt::AlignLeft);
            m_runLayout->addWidget(block);
            m_continueButtons.append(resume);
        }
    }
    // Set on each call, outside the rebuild: work can start or end without changing the runs or
    // their blockers, and the buttons must follow it.
    const bool busy = m_app.dailyRunning || m_manager.isWorking;
    for (QPushButton* button : std::as_const(m_continueButtons))
        button->setEnabled(!busy);
}
