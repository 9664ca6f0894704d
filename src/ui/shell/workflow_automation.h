#pragma once

#include "model/published.h"
#include "records/daily_plan.h"
#include "records/record_list.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

class AppModel;
class FanqieUploadManager;

//! The id sets the workflow hands to the release manager.
namespace WorkflowSets {

//! Plans whose finished runs upload by themselves for the operator logged in.
QSet<QString> finishingPlanIDs(const QList<DailyMusicPlan>& plans, const QString& loginEmail);
//! Records made by a daily plan (an empty plan id included): the automatic queue leaves them to the plan.
QSet<QString> dailyRecordIDs(const RecordList& records);

} // namespace WorkflowSets

//! The shell's unattended work: the workflow tick (daily plans, daily releases, the automatic queue), the
//! records-change pass and the release-start handler. Runs from the shell's first show until stop() or
//! its destruction; hiding or minimising the window does not pause it.
class WorkflowAutomation : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(WorkflowAutomation)
public:
    //! `showReleasePage` is called once for each upload that really starts (a batch, or a single song).
    WorkflowAutomation(AppModel& app, std::shared_ptr<FanqieUploadManager> fanqie,
        std::function<void()> showReleasePage, QObject* parent = nullptr);
    ~WorkflowAutomation() override;

    //! Subscribes and starts the tick; later calls do nothing. The first records pass runs on the next turn.
    void start();
    //! Stops the tick and every handler for good.
    void stop();
    bool running() const { return m_timer.isActive(); }

    //! One workflow tick: its five calls in order, each reading the model as it stands then.
    void tick();

private:
    void queueRecordsPass(const RecordList& records);
    void runRecordsPass();
    void releaseStarted();

    AppModel& m_app;
    std::shared_ptr<FanqieUploadManager> m_fanqie;
    std::function<void()> m_showReleasePage;
    QTimer m_timer;
    Subscription m_records;
    QMetaObject::Connection m_releaseStarts;
    std::optional<RecordList> m_pendingRecords; //!< the newest list assigned since the last pass
    bool m_started = false;
    bool m_stopped = false;
};
