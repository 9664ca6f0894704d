#pragma once

#include "records/daily_plan.h"
#include "records/daily_run.h"
#include "records/generation_record.h"
#include "release/fanqie_records.h"

#include <QList>
#include <QString>

#include <optional>

//! What a row of the musician-task table shows, decided without widgets: labels, texts and the progress of
//! the plan's latest run.
namespace DailyPlanRowRules {

//! Where the latest run of a plan stands; all counts are of its positions or of its jobs' versions.
struct RunProgress
{
    qint64 positions = 0;
    qint64 written = 0; //!< records with lyrics
    qint64 generated = 0; //!< two remote audio links, or "生成成功"
    qint64 saved = 0; //!< "生成成功" with two audio files
    qint64 skipped = 0; //!< given up ("失败已跳过")
    qint64 released = 0; //!< released jobs
    qint64 releaseTarget = 0; //!< two versions of each position not given up
    bool complete = false; //!< every position saved or given up, and released unless the plan only saves

    bool operator==(const RunProgress&) const = default;
};

//! `records` are the run's records, `jobs` the release jobs of those records.
RunProgress progress(const DailyMusicRun& run, const QList<GenerationRecord>& records,
    const QList<FanqieUploadJob>& jobs, bool autoUpload);
//! "写词 a/n · 生成 b/n · 保存 c/n · 发行 d/t 个版本", then " · 已跳过 s 首" and " · 全流程完成" when they apply.
QString progressLine(const RunProgress& progress);
//! "安排新一批" is offered once the run is complete or was skipped.
bool offersNewBatch(const RunProgress& progress, const DailyMusicRun& run);

//! The account's label, or "账号不存在".
QString accountLabel(const QList<FanqieAccount>& accounts, const QString& accountID);
//! "原创", "仿写" for copywrite, "超级仿写" for any other mode.
QString modeLabel(const QString& mode);
//! "企业", "个体工商户", else "个人".
QString signingLabel(const std::optional<QString>& identity);
//! "快速模式" unless the plan asks for the steady mode.
QString speedLabel(const std::optional<bool>& fastReleaseMode);
QString enabledLabel(bool enabled);
//! "<mode> · <count> 首 · <source>": the titles file, else the chart, else the theme category (presence only,
//! an empty name shows empty), else "全部原创主题".
QString planLine(const DailyMusicPlan& plan);
//! "<schedule> · <upload> · 每首 2 个版本".
QString scheduleLine(const DailyMusicPlan& plan);
//! "<date> · <state> · <submitted>/<positions> 首"; a manual batch's day shows only its date.
QString runSummary(const DailyMusicRun& run);

} // namespace DailyPlanRowRules
