#pragma once

#include "records/daily_plan.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>
#include <optional>

class AppModel;
class DailyPlanEditor;
class DailyPlanTableRow;
class FanqieUploadManager;
class QLabel;
class QPushButton;
class QVBoxLayout;

//! What the musician-task page decides without widgets.
namespace DailyPageRules {

//! A new plan that is stored nowhere yet: the selected release account (else the first), its own musician
//! (else its first), the selected themes (else the loaded theme page) as references, the current generation
//! settings, 20 songs at 09:00, enabled and released automatically.
DailyMusicPlan makeDailyDraft(const AppModel& app, const FanqieUploadManager& manager);
//! The plans of this login, in stored order.
QList<DailyMusicPlan> shownPlans(const QList<DailyMusicPlan>& plans, const QString& loginEmail);
//! "选中任务安排新一批" needs a login, no work under way and an enabled plan among those shown.
bool canArrange(const AppModel& app, const QList<DailyMusicPlan>& shown);

} // namespace DailyPageRules

//! The page "daily" ("音乐人任务"): the table of this login's daily plans, one row per plan, under the
//! commands to add a plan, run or re-arrange the enabled ones, and reach the accounts page.
class DailyPage : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DailyPage)
public:
    DailyPage(AppModel& app, std::shared_ptr<FanqieUploadManager> manager, QWidget* parent = nullptr);

    DailyMusicPlan makeDailyDraft() const;
    //! The plan in the add sheet; absent while the sheet is closed.
    const std::optional<DailyMusicPlan>& editingDailyPlan() const { return m_editingDailyPlan; }
    DailyPlanEditor* addSheet() const;
    //! The shown rows in table order.
    QList<DailyPlanTableRow*> rows() const;

Q_SIGNALS:
    void pageRequested(const QString& pageID);

private:
    void addPlan();
    void onSheetClosed();
    void reload();
    void reloadRows(const QList<DailyMusicPlan>& shown);

    AppModel& m_app;
    std::shared_ptr<FanqieUploadManager> m_manager;
    std::optional<DailyMusicPlan> m_editingDailyPlan;
    QPointer<DailyPlanEditor> m_sheet;

    QPushButton* m_arrange = nullptr;
    QWidget* m_table = nullptr;
    QVBoxLayout* m_tableLayout = nullptr;
    QLabel* m_empty = nullptr;
    QHash<QString, DailyPlanTableRow*> m_rows; //!< by plan id; a row keeps its draft and sheet across redraws
    QList<QWidget*> m_dividers;
    QStringList m_shownIDs;
    QLabel* m_message = nullptr;
};
