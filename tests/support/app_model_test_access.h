#pragma once

#include "model/app_model.h"
#include "platform/store_writer.h"

//! Lets tests set the model's internal state, which views cannot write.
class AppModelTestAccess
{
public:
    static bool& shouldRestoreSession(AppModel& model) { return model.m_shouldRestoreSession; }
    static QSet<QString>& activeRecordSyncs(AppModel& model) { return model.m_activeRecordSyncs; }
    //! The template refresh's request and its outcome, awaitable (refreshLyricTemplates only starts it).
    static QCoro::Task<void> runLyricTemplateRefresh(AppModel& model) { return model.runLyricTemplateRefresh(); }
    static void prepareDailyRecords(
        AppModel& model, const DailyMusicPlan& plan, const QString& day, const QDateTime& now)
    {
        model.prepareDailyRecords(plan, day, now);
    }
    static QCoro::Task<void> runDailyBatch(
        AppModel& model, QString runID, DailyMusicPlan plan, QString day, QDateTime start, CancelToken cancel)
    {
        return model.runDailyBatch(runID, plan, day, start, cancel);
    }
    static std::optional<CancelToken>& dailyExecutionTask(AppModel& model) { return model.m_dailyExecutionTask; }
    static std::optional<QString>& activeDailyPlanID(AppModel& model) { return model.m_activeDailyPlanID; }
    //! The daily runs store's writer; null before the first write of the runs.
    static StoreWriter* dailyRunsWriter(AppModel& model) { return model.m_dailyRunsWriter.get(); }
};
