/*
 * Shows one plan with its latest run and turns button presses into calls on the app model and the
 * upload manager. Changes in either object come back through reload, which rebases the draft,
 * redraws the labels and remembers the run that the batch buttons use. Three copies of the plan
 * play different parts: m_plan is what the page passed and what most labels show, m_draft is what
 * save writes, and m_draftBase is what the draft's edits are measured against. Starting or
 * continuing a batch saves the draft first, and closing the editor replaces the draft with the
 * stored plan.
 */
#include "ui/creation/daily_plan_row.h"

#include "model/app_model.h"
#include "records/daily_run_lookup.h"
#include "release/fanqie_upload_manager.h"
#include "ui/creation/creation_style.h"
#include "ui/creation/daily_plan_editor.h"
#include "ui/creation/daily_plan_editor_rules.h"
#include "ui/creation/daily_plan_row_rules.h"
#include "ui/shell/confirmation.h"
#include "ui/shell/press_guard.h"
#include "ui/shell/theme.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

using namespace Qt::StringLiterals;
using CreationStyle::ButtonKind;
namespace Rules = DailyPlanRowRules;

namespace {

const QString foreignMusicianMessage = u"该艺人不属于所选账号，请重新选择。"_s;

QLabel* semibold(const QString& objectName, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setObjectName(objectName);
    // Plain text keeps a name containing markup characters from being rendered as rich text.
    label->setTextFormat(Qt::PlainText);
    QFont font = label->font();
    font.setWeight(QFont::DemiBold);
    label->setFont(font);
    return label;
}

QLabel* plain(const QString& objectName, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setObjectName(objectName);
    label->setTextFormat(Qt::PlainText);
    return label;
}

QHBoxLayout* line(int spacing)
{
    auto* layout = new QHBoxLayout;
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

} // namespace

// The row holds `app` by reference, so the model must outlive it; the manager is kept alive by the
// shared pointer.
DailyPlanTableRow::DailyPlanTableRow(
    AppModel& app, std::shared_ptr<FanqieUploadManager> manager, DailyMusicPlan plan, QWidget* parent)
    : QWidget(parent)
    , m_app(app)
    , m_manager(std::move(manager))
    , m_plan(std::move(plan))
    , m_draft(m_plan)
    , m_draftBase(m_plan)
{
    // setPlan does not rename the row, so a row has to keep the same plan id for its whole life.
    setObjectName(u"dailyPlanRow_"_s + m_plan.id);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 14, 14, 14);
    layout->setSpacing(8);

    QHBoxLayout* header = line(12);
    m_enabled = new QCheckBox(this);
    m_enabled->setObjectName(u"enabledCheckBox"_s);
    m_enabled->setAccessibleName(u"启用"_s);
    m_enabled->setToolTip(u"启用"_s);
    m_enabled->setFixedWidth(48);
    // Uses clicked, not toggled, because reload calls setChecked. That emits toggled but not
    // clicked, so a redraw cannot flip the plan in the model.
    connect(m_enabled, &QCheckBox::clicked, this, &DailyPlanTableRow::setEnabledFromBox);
    header->addWidget(m_enabled);
    m_account = semibold(u"accountLabel"_s, this);
    m_musician = semibold(u"musicianLabel"_s, this);
    m_signing = plain(u"signingLabel"_s, this);
    m_speed = plain(u"speedLabel"_s, this);
    for (QLabel* label : {m_account, m_musician, m_signing, m_speed})
        header->addWidget(label);
    header->addStretch(1);
    layout->addLayout(header);

    m_planLine = CreationStyle::mutedCaption(QString(), u"planLineLabel"_s, this);
    layout->addWidget(m_planLine);
    m_prompt = CreationStyle::mutedCaption(QString(), u"promptLabel"_s, this);
    m_prompt->setMaximumHeight(2 * m_prompt->fontMetrics().lineSpacing()); // at most two lines
    layout->addWidget(m_prompt);

    QHBoxLayout* edit = line(8);
    m_edit = CreationStyle::button(u"修改详情"_s, ButtonKind::Bordered, u"editPlanButton"_s, this);
    connect(m_edit, &QPushButton::clicked, this, &DailyPlanTableRow::openEditor);
    m_delete = CreationStyle::button(u"删除"_s, ButtonKind::Bordered, u"deletePlanButton"_s, this);
    CreationStyle::setButtonLook(m_delete, ButtonKind::Bordered, Theme::red());
    connect(m_delete, &QPushButton::clicked, this, &DailyPlanTableRow::deletePlan);
    edit->addWidget(m_edit);
    edit->addWidget(m_delete);
    edit->addStretch(1);
    layout->addLayout(edit);

    QHBoxLayout* status = line(8);
    m_enabledLabel = CreationStyle::mutedCaption(QString(), u"enabledStateLabel"_s, this);
    m_schedule = CreationStyle::mutedCaption(QString(), u"scheduleLabel"_s, this);
    m_runSummary = CreationStyle::mutedCaption(QString(), u"runSummaryLabel"_s, this);
    for (QLabel* label : {m_enabledLabel, m_schedule, m_runSummary})
        label->setWordWrap(false);
    m_continue = CreationStyle::button(u"继续执行"_s, ButtonKind::Bordered, u"continueRunButton"_s, this);
    connect(m_continue, &QPushButton::clicked, this, &DailyPlanTableRow::continueRun);
    m_startNow = CreationStyle::button(u"立即执行"_s, ButtonKind::Bordered, u"startNowButton"_s, this);
    connect(m_startNow, &QPushButton::clicked, this, &DailyPlanTableRow::startNow);
    status->addWidget(m_enabledLabel);
    status->addWidget(m_schedule);
    status->addWidget(m_runSummary);
    status->addWidget(m_continue);
    status->addWidget(m_startNow);
    status->addStretch(1);
    layout->addLayout(status);

    // These controls are children of one widget, so a plan without a run hides them all with a
    // single call.
    m_progressBlock = new QWidget(this);
    m_progressBlock->setObjectName(u"progressBlock"_s);
    auto* block = new QVBoxLayout(m_progressBlock);
    block->setContentsMargins(0, 0, 0, 0);
    block->setSpacing(8);
    m_progress = CreationStyle::mutedCaption(QString(), u"progressLabel"_s, m_progressBlock);
    m_progress->setTextInteractionFlags(Qt::TextSelectableByMouse);
    block->addWidget(m_progress);
    QHBoxLayout* batch = line(8);
    m_skip = CreationStyle::button(u"跳过本批"_s, ButtonKind::Bordered, u"skipBatchButton"_s, m_progressBlock);
    connect(m_skip, &QPushButton::clicked, this, &DailyPlanTableRow::skipBatch);
    m_reset = CreationStyle::button(u"重置本批"_s, ButtonKind::Bordered, u"resetBatchButton"_s, m_progressBlock);
    connect(m_reset, &QPushButton::clicked, this, &DailyPlanTableRow::resetBatch);
    batch->addWidget(m_skip);
    batch->addWidget(m_reset);
    batch->addStretch(1);
    block->addLayout(batch);
    m_newBatch
        = CreationStyle::button(u"安排新一批"_s, ButtonKind::Prominent, u"newBatchButton"_s, m_progressBlock);
    // Shares its slot with m_startNow. reload shows that button when the plan has no run and this
    // one when the latest run is finished, so the two do not appear together.
    connect(m_newBatch, &QPushButton::clicked, this, &DailyPlanTableRow::startNow);
    block->addWidget(m_newBatch, 0, Qt::AlignLeft);
    m_blocker = CreationStyle::mutedCaption(QString(), u"blockerLabel"_s, m_progressBlock);
    m_blocker->setTextInteractionFlags(Qt::TextSelectableByMouse);
    block->addWidget(m_blocker);
    layout->addWidget(m_progressBlock);
    // A press here redraws the row with the opposite command where the pointer is.
    PressGuard::guard({m_continue, m_startNow, m_skip, m_reset, m_newBatch});

    connect(&m_app, &ModelObject::changed, this, &DailyPlanTableRow::reload);
    connect(m_manager.get(), &ModelObject::changed, this, &DailyPlanTableRow::reload);
    // The labels were created empty; this first pass fills them and sets which buttons show.
    reload();
}

DailyPlanEditor* DailyPlanTableRow::editor() const
{
    return m_editor;
}

QList<FanqieMusician> DailyPlanTableRow::musicians() const
{
    // Looks under the draft's account, which can differ from m_plan's while an edit is pending.
    return DailyPlanEditorRules::musicians(m_manager->accounts, m_draft.accountID);
}

void DailyPlanTableRow::setPlan(const DailyMusicPlan& plan)
{
    // Compared before m_plan is overwritten, as afterwards the old count is gone. Other changes do
    // not discard the draft; they reach it through the rebase in reload.
    const bool countChanged = plan.count != m_plan.count;
    m_plan = plan;
    if (countChanged)
        reloadDraft();
    reload();
}

std::optional<DailyMusicPlan> DailyPlanTableRow::storedPlan() const
{
    return DailyPlanEditorRules::planWithID(m_app.dailyPlans, m_plan.id);
}

void DailyPlanTableRow::reloadDraft()
{
    // Whole, and without the editor's field reactions: those would move the plan to the account's first
    // musician, which the next save would store.
    m_draft = storedPlan().value_or(m_plan);
    // With base and draft equal, the next rebase finds no edits and simply takes over the stored
    // plan.
    m_draftBase = m_draft;
}

void DailyPlanTableRow::rebaseDraft()
{
    // If the plan is no longer stored, this changes nothing and the draft keeps its edits.
    DailyPlanEditorRules::rebase(m_draft, m_draftBase, storedPlan());
}

void DailyPlanTableRow::save()
{
    rebaseDraft(); // the model may have changed the plan in this same turn
    if (!m_draft.signingIdentity)
        m_draft.signingIdentity = SigningIdentity::personal;
    const QList<FanqieMusician> list = musicians();
    // Checked against the draft's account after the rebase, since either the account or the
    // musician may just have changed. An unknown account gives an empty list and so is refused
    // too.
    const bool belongs = std::any_of(
        list.cbegin(), list.cend(), [this](const FanqieMusician& m) { return m.id == m_draft.musicianID; });
    if (!belongs) {
        m_app.dailyMessage = foreignMusicianMessage;
        return;
    }
    m_draft.name = m_draft.musicianName + u" · "_s + DailyPlanEditorRules::modeLabel(m_draft.mode);
    // The base is left alone here. Once the model holds this draft, the next rebase lays the same
    // edits over it without effect and moves the base up.
    m_app.saveDailyPlan(m_draft);
}

void DailyPlanTableRow::openEditor()
{
    // A second press brings the open sheet forward instead of creating another with its own copy
    // of the draft.
    if (m_editor) {
        m_editor->raise();
        return;
    }
    rebaseDraft();
    m_editor = new DailyPlanEditor(m_app, *m_manager, m_draft, this);
    // finished is emitted for accepting and for rejecting, so the draft is reloaded in both cases.
    // open() returns at once, which is why the follow-up sits in a slot.
    connect(m_editor, &QDialog::finished, this, &DailyPlanTableRow::onEditorClosed);
    m_editor->open();
}

void DailyPlanTableRow::onEditorClosed()
{
    // The dialog is still emitting finished at this point, so its deletion waits for the event
    // loop.
    if (m_editor)
        m_editor->deleteLater();
    // deleteLater leaves the QPointer set for now. Clearing it here lets openEditor build a new
    // sheet instead of raising the one that is closing.
    m_editor = nullptr;
    reloadDraft();
    reload();
}

void DailyPlanTableRow::setEnabledFromBox(bool on)
{
    m_draft.enabled = on;
    const std::optional<DailyMusicPlan> stored = storedPlan();
    // toggleDailyPlan receives no target value, so it is called only when the stored state differs
    // from the box or the plan is not stored. With both already on, a call would ask for the
    // opposite of what was clicked.
    if (!stored || stored->enabled != on)
        m_app.toggleDailyPlan(m_plan.id);
    // Puts the box back to the stored state, so a switch the model did not take over does not stay
    // on screen.
    reload();
}

void DailyPlanTableRow::startNow()
{
    save();
    m_app.startArtistPlan(m_plan.id);
}

void DailyPlanTableRow::continueRun()
{
    // Copied before anything else because the calls below can signal a change, and reload then
    // replaces m_shownRun.
    const std::optional<DailyMusicRun> drawn = m_shownRun;
    save();
    m_app.retryDailyPlan(m_plan.id, std::nullopt);
    if (!drawn)
        return;
    // The retry may have changed the run; one that left the list meanwhile goes on as drawn.
    const DailyMusicRun run = DailyRunLookup::runWithID(m_app.dailyRuns, drawn->id).value_or(*drawn);
    m_manager->continueArtistRun(run, m_app.dailyPlans, m_app.generationRecords, m_app.outputFolder);
}

void DailyPlanTableRow::skipBatch()
{
    // The manager is told first, while m_shownRun is still the run the operator saw; a change
    // signalled by the model could replace it.
    if (m_shownRun)
        m_manager->skipArtistBatch(*m_shownRun);
    m_app.skipArtistBatch(m_plan.id);
}

void DailyPlanTableRow::deletePlan()
{
    // The pointer becomes null if the row is destroyed before the question is answered, and the
    // callback then does nothing.
    const QPointer<DailyPlanTableRow> self(this);
    Confirmation::ask(this, u"删除艺人任务？"_s,
        u"将删除“%1”的这项任务；已生成的歌曲、执行记录和发行记录保留。"_s.arg(m_plan.musicianName), u"删除"_s, [self] {
            if (self)
                self->m_app.removeDailyPlan(self->m_plan.id);
        });
}

void DailyPlanTableRow::resetBatch()
{
    const QPointer<DailyPlanTableRow> self(this);
    Confirmation::ask(this, u"结束当前批次跟踪？"_s, u"历史记录、成品和提交凭据保留。重置后可安排新一批，不会把旧批次重新上传。"_s,
        u"重置本批"_s, [self] {
            if (!self)
                return;
            // The run is looked up when the operator confirms, not when the question opens,
            // because a newer one may have arrived in between. Without a run, neither object is
            // called.
            const std::optional<DailyMusicRun> run = DailyRunLookup::latestRun(self->m_app.dailyRuns, self->m_plan.id);
            if (!run)
                return;
            self->m_manager->skipArtistBatch(*run);
            self->m_app.skipArtistBatch(self->m_plan.id);
        });
}

// Runs on every change signal of the model and the manager, so it must only read from them: a call
// that signals a change would enter it again.
void DailyPlanTableRow::reload()
{
    rebaseDraft();
    const std::optional<DailyMusicPlan> stored = storedPlan();
    // m_plan is only as fresh as the last setPlan, so the stored plan decides. The draft serves
    // when the plan is no longer stored.
    m_enabled->setChecked(stored ? stored->enabled : m_draft.enabled);

    m_account->setText(Rules::accountLabel(m_manager->accounts, m_plan.accountID));
    m_musician->setText(m_plan.musicianName);
    m_signing->setText(Rules::signingLabel(m_plan.signingIdentity));
    m_speed->setText(Rules::speedLabel(m_plan.fastReleaseMode));
    m_planLine->setText(Rules::planLine(m_plan));
    m_prompt->setText(m_plan.customPrompt.value_or(QString()));

    // Editing and deleting wait for the manager's work as well, while continuing and starting
    // below wait only for the daily run.
    const bool busy = m_app.dailyRunning || m_manager->isWorking;
    m_edit->setEnabled(!busy);
    m_delete->setEnabled(!busy);

    m_enabledLabel->setText(Rules::enabledLabel(m_plan.enabled));
    m_schedule->setText(Rules::scheduleLine(m_plan));
    m_shownRun = DailyRunLookup::latestRun(m_app.dailyRuns, m_plan.id);
    m_runSummary->setVisible(m_shownRun.has_value());
    m_continue->setVisible(m_shownRun.has_value());
    m_startNow->setVisible(!m_shownRun);
    m_continue->setEnabled(!m_app.dailyRunning);
    m_startNow->setEnabled(!m_app.dailyRunning);
    m_progressBlock->setVisible(m_shownRun.has_value());
    // Texts of an earlier run may remain in the block, but it has just been hidden, so they are
    // not seen.
    if (!m_shownRun)
        return;

    // This refers into m_shownRun, so nothing below may reassign that member.
    const DailyMusicRun& run = *m_shownRun;
    m_runSummary->setText(Rules::runSummary(run));
    // Records come from the model and jobs from the manager, matched by the run's request ids. The
    // upload setting is the plan's current one: with everything saved and 4 of 6 versions
    // released, turning upload off makes the run complete.
    const Rules::RunProgress progress = Rules::progress(run,
        DailyRunLookup::recordsOf(run.requestIDs, m_app.generationRecords), m_manager->jobsOfRecords(run.requestIDs),
        m_plan.autoUpload);
    m_progress->setText(Rules::progressLine(progress));
    // A finished or skipped run offers only what can still act on it: a new batch.
    const bool finished = Rules::offersNewBatch(progress, run);
    // Overrides the visibility set above, which only asked whether a run exists.
    m_continue->setVisible(!finished);
    m_skip->setVisible(!finished);
    m_reset->setVisible(!finished);
    m_newBatch->setVisible(finished);
    // Stricter than m_startNow, which checks dailyRunning alone.
    m_newBatch->setEnabled(!m_app.dailyRunning && !m_app.creativeBusy && !m_app.isRunning);
    // Follows completeness, not `finished`: a skipped run that is incomplete shows its blocker
    // beside the new-batch button.
    m_blocker->setVisible(!progress.complete);
    if (!progress.complete)
        m_blocker->setText(m_manager->artistRunBlocker(run, m_app.generationRecords, m_plan.autoUpload));
}
