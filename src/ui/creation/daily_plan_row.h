#pragma once

#include "records/daily_plan.h"
#include "records/daily_run.h"
#include "records/fanqie_musician.h"

#include <QList>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

class AppModel;
class DailyPlanEditor;
class FanqieUploadManager;
class QCheckBox;
class QLabel;
class QPushButton;

//! One row of the musician-task table: what the plan is, where its latest batch stands, and every per-plan
//! command. It keeps a private copy of the plan (`draft`) that the editor sheet starts from and `save()`
//! writes; the copy is reloaded whole from the stored plan when the sheet closes and when the plan's count
//! changes. A change the model makes to the stored plan meanwhile reaches the copy in every field the
//! operator did not edit, so a save never puts an older value back.
class DailyPlanTableRow : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DailyPlanTableRow)
public:
    DailyPlanTableRow(AppModel& app, std::shared_ptr<FanqieUploadManager> manager, DailyMusicPlan plan,
        QWidget* parent = nullptr);

    const QString& planID() const { return m_plan.id; }
    const DailyMusicPlan& plan() const { return m_plan; }
    const DailyMusicPlan& draft() const { return m_draft; }
    //! The open editor sheet, if any.
    DailyPlanEditor* editor() const;
    //! The musicians of the draft's account.
    QList<FanqieMusician> musicians() const;

    //! The plan as the page now passes it; a changed count reloads the draft.
    void setPlan(const DailyMusicPlan& plan);
    //! Writes the draft to the model, normalised; a musician outside the account is refused in dailyMessage.
    void save();

private:
    void openEditor();
    void onEditorClosed();
    void setEnabledFromBox(bool on);
    void startNow();
    void continueRun();
    void skipBatch();
    void resetBatch();
    //! The draft becomes the stored plan, or the passed plan when it is no longer stored.
    void reloadDraft();
    //! Moves the draft's edits onto the stored plan when that changed since the draft was based on it.
    void rebaseDraft();
    std::optional<DailyMusicPlan> storedPlan() const;
    void reload();

    AppModel& m_app;
    std::shared_ptr<FanqieUploadManager> m_manager;
    DailyMusicPlan m_plan;
    DailyMusicPlan m_draft;
    DailyMusicPlan m_draftBase; //!< the stored plan the draft's edits were made on
    QPointer<DailyPlanEditor> m_editor;
    std::optional<DailyMusicRun> m_shownRun; //!< the latest run as last drawn; what the batch buttons act on

    QCheckBox* m_enabled = nullptr;
    QLabel* m_account = nullptr;
    QLabel* m_musician = nullptr;
    QLabel* m_signing = nullptr;
    QLabel* m_speed = nullptr;
    QLabel* m_planLine = nullptr;
    QLabel* m_prompt = nullptr;
    QPushButton* m_edit = nullptr;
    QPushButton* m_delete = nullptr;
    QLabel* m_enabledLabel = nullptr;
    QLabel* m_schedule = nullptr;
    QLabel* m_runSummary = nullptr;
    QPushButton* m_continue = nullptr;
    QPushButton* m_startNow = nullptr;
    QWidget* m_progressBlock = nullptr;
    QLabel* m_progress = nullptr;
    QPushButton* m_newBatch = nullptr;
    QLabel* m_blocker = nullptr;
};
