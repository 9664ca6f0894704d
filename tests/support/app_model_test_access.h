#pragma once

#include "model/app_model.h"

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
};
