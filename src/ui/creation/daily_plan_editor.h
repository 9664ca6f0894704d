#pragma once

#include "records/daily_plan.h"
#include "records/daily_run.h"
#include "records/fanqie_musician.h"
#include "ui/shell/value_watcher.h"

#include <QDialog>
#include <QList>
#include <QSize>
#include <QString>
#include <QStringList>

class AppModel;
class FanqieUploadManager;
class QCheckBox;
class QComboBox;
class QLabel;
class QLayout;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QToolButton;
class QVBoxLayout;

//! The sheet "艺人任务": sets up or changes one daily plan on a private copy. Nothing reaches the model
//! before the save button; closing the sheet drops the copy. Only adding a musician, choosing a cover and
//! continuing a run act at once. What the model changes in the stored plan while the sheet is open shows in
//! every field the operator did not edit, and the save keeps it there.
class DailyPlanEditor : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DailyPlanEditor)
public:
    //! The sheet's size where the screen has room; it resizes down to its minimum, the form scrolling.
    static constexpr QSize defaultSize {680, 780};

    DailyPlanEditor(AppModel& app, FanqieUploadManager& manager, DailyMusicPlan plan, QWidget* parent = nullptr);

    const DailyMusicPlan& draft() const { return m_draft; }
    bool useRank() const { return m_useRank; }
    bool useTXT() const { return m_useTXT; }
    const QString& error() const { return m_error; }
    //! The musicians of the draft's account, as the release manager lists them now.
    QList<FanqieMusician> musicians() const;

    //! Normalises and checks the draft and hands it to the model; closes the sheet on success and starts
    //! the first batch of a new plan that is not scheduled.
    void save();

    void done(int result) override;

Q_SIGNALS:
    //! The theme-category request of this opening has ended, whether its answer was used or not.
    void categoriesSettled();

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* buildForm();
    QWidget* buildRelease(QWidget* parent);
    QWidget* buildCover(QWidget* parent);
    QWidget* buildSource(QWidget* parent);
    QWidget* buildTexts(QWidget* parent);
    QWidget* buildSchedule(QWidget* parent);

    //! After every edit of the draft: runs the change reactions, then redraws.
    void edited();
    void onAccountChanged();
    void onMusicianChanged(const QString& musicianID);
    void onModeChanged();

    void addMusician();
    void chooseCover();
    void chooseTitlesFile();
    void chooseOutputFolder();
    void continueRun(const DailyMusicRun& drawn);

    //! Moves the operator's edits onto the stored plan when that changed since the copy was based on it.
    void rebase();
    void reload();
    void reloadSingers(const QList<FanqieMusician>& list);
    void reloadCover();
    void reloadRuns();

    AppModel& m_app;
    FanqieUploadManager& m_manager;
    DailyMusicPlan m_draft;
    DailyMusicPlan m_base; //!< the stored plan the edits in m_draft were made on; the given plan for a new one
    bool m_useRank = false;
    bool m_useTXT = false;
    QStringList m_taskCategories;
    QString m_newArtistName;
    QString m_newArtistID;
    bool m_showAddArtist = false;
    QString m_error;

    bool m_appeared = false;
    bool m_closed = false;
    ValueWatcher<QString> m_accountWatch;
    ValueWatcher<QString> m_musicianWatch;
    ValueWatcher<QString> m_modeWatch;

    QComboBox* m_account = nullptr;
    QComboBox* m_musician = nullptr;
    QWidget* m_singers = nullptr;
    QToolButton* m_singersToggle = nullptr;
    QLayout* m_singerLayout = nullptr;
    QList<FanqieMusician> m_shownSingers;
    QComboBox* m_signing = nullptr;
    QComboBox* m_speed = nullptr;
    QLineEdit* m_company = nullptr;
    QWidget* m_addArtist = nullptr;
    QPushButton* m_defaultCover = nullptr;
    QLabel* m_coverPreview = nullptr;
    std::optional<QString> m_shownCover;
    QLabel* m_coverCaption = nullptr;
    QList<QPushButton*> m_modeSegments;
    QSpinBox* m_count = nullptr;
    QLabel* m_versions = nullptr;
    QPushButton* m_themeSegment = nullptr;
    QPushButton* m_rankSegment = nullptr;
    QWidget* m_rankSection = nullptr;
    QComboBox* m_rank = nullptr;
    QLabel* m_rankMessage = nullptr;
    QWidget* m_referenceSection = nullptr;
    QLabel* m_references = nullptr;
    QLabel* m_themeSource = nullptr;
    QCheckBox* m_txt = nullptr;
    QWidget* m_txtSection = nullptr;
    QLabel* m_titlesFile = nullptr;
    QWidget* m_categorySection = nullptr;
    QComboBox* m_category = nullptr;
    QPlainTextEdit* m_suffixPool = nullptr;
    QPlainTextEdit* m_prompt = nullptr;
    QComboBox* m_template = nullptr;
    QCheckBox* m_scheduled = nullptr;
    QWidget* m_scheduleLines = nullptr;
    QList<QCheckBox*> m_days;
    QSpinBox* m_hour = nullptr;
    QSpinBox* m_minute = nullptr;
    QCheckBox* m_enabled = nullptr;
    QCheckBox* m_autoUpload = nullptr;
    QLabel* m_outputFolder = nullptr;
    QWidget* m_runs = nullptr;
    QVBoxLayout* m_runLayout = nullptr;
    QList<DailyMusicRun> m_shownRuns;
    QStringList m_shownBlockers;
    QList<QPushButton*> m_continueButtons;
    QLabel* m_errorLabel = nullptr;
    QPushButton* m_save = nullptr;
};
