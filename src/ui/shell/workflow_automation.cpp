#include "ui/shell/workflow_automation.h"

#include "model/app_model.h"
#include "records/daily_task_policy.h"
#include "release/fanqie_upload_manager.h"

using namespace Qt::StringLiterals;

namespace WorkflowSets {

QSet<QString> finishingPlanIDs(const QList<DailyMusicPlan>& plans, const QString& loginEmail)
{
    QSet<QString> ids;
    for (const DailyMusicPlan& plan : plans) {
        if (DailyTaskPolicy::shouldFinishUpload(plan, loginEmail))
            ids.insert(plan.id);
    }
    return ids;
}

QSet<QString> dailyRecordIDs(const RecordList& records)
{
    QSet<QString> ids;
    for (const GenerationRecord& record : records) {
        if (record.dailyPlanID)
            ids.insert(record.id);
    }
    return ids;
}

} // namespace WorkflowSets

WorkflowAutomation::WorkflowAutomation(AppModel& app, std::shared_ptr<FanqieUploadManager> fanqie,
    std::function<void()> showReleasePage, QObject* parent)
    : QObject(parent)
    , m_app(app)
    , m_fanqie(std::move(fanqie))
    , m_showReleasePage(std::move(showReleasePage))
{
    // Precise: the period is the design's 4 s with no coalescing slack. Qt timers keep firing inside modal
    // dialogs, menus and drags, which run nested event loops.
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setInterval(m_app.environment().timing.workflowTick);
    connect(&m_timer, &QTimer::timeout, this, &WorkflowAutomation::tick);
}

WorkflowAutomation::~WorkflowAutomation() = default;

void WorkflowAutomation::start()
{
    if (m_started || m_stopped)
        return;
    m_started = true;
    // The current list comes at once and is handled on the next turn, so the first pass precedes the first tick.
    m_records = m_app.generationRecords.observe(
        this, [this](const RecordList& records, const RecordList&) { queueRecordsPass(records); }, Deliver::Now);
    m_releaseStarts
        = connect(m_fanqie.get(), &FanqieUploadManager::releaseStarted, this, &WorkflowAutomation::releaseStarted);
    m_timer.start();
}

void WorkflowAutomation::stop()
{
    m_stopped = true;
    m_timer.stop();
    m_records.reset();
    disconnect(m_releaseStarts);
    m_pendingRecords.reset();
}

void WorkflowAutomation::tick()
{
    if (m_stopped)
        return;
    m_app.refreshLyricTemplates(false);
    m_app.processDailyPlans(std::nullopt);
    FanqieUploadManager& fanqie = *m_fanqie;
    fanqie.reconcileDaily(m_app.generationRecords, m_app.dailyPlans, m_app.sourceFolder);
    fanqie.processDailyUploads(WorkflowSets::finishingPlanIDs(m_app.dailyPlans, m_app.loginEmail), m_app.dailyPlans,
        m_app.dailyRuns, m_app.generationRecords);
    fanqie.processAutomaticQueue(WorkflowSets::dailyRecordIDs(m_app.generationRecords));
}

void WorkflowAutomation::queueRecordsPass(const RecordList& records)
{
    // Never inside the model's assignment: the manager would be re-entered mid-step. Assignments of one
    // turn share one pass with the newest list.
    const bool queued = m_pendingRecords.has_value();
    m_pendingRecords = records;
    if (!queued)
        QMetaObject::invokeMethod(this, &WorkflowAutomation::runRecordsPass, Qt::QueuedConnection);
}

void WorkflowAutomation::runRecordsPass()
{
    if (m_stopped || !m_pendingRecords)
        return;
    const RecordList records = std::move(*m_pendingRecords);
    m_pendingRecords.reset();
    FanqieUploadManager& fanqie = *m_fanqie;
    fanqie.reconcile(records, m_app.sourceFolder);
    fanqie.reconcileDaily(records, m_app.dailyPlans, m_app.sourceFolder);
    fanqie.processDailyUploads(
        WorkflowSets::finishingPlanIDs(m_app.dailyPlans, m_app.loginEmail), m_app.dailyPlans, m_app.dailyRuns, records);
}

void WorkflowAutomation::releaseStarted()
{
    // On the next turn: never inside the manager's own step. Attempts that a gate or preflight refuses
    // never get here, so a held job cannot pull the window back to the release page on every tick.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (!m_stopped && m_showReleasePage)
                m_showReleasePage();
        },
        Qt::QueuedConnection);
}
