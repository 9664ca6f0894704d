/*
 * Turns a plan and its latest run into the texts and counts of a table row, without keeping state.
 * progress does the counting from records and release jobs; progressLine and offersNewBatch read
 * its result, while the remaining functions format plan, account or run fields directly.
 */
#include "ui/creation/daily_plan_row_rules.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace DailyPlanRowRules {

// Does no filtering of its own, so the caller must pass only this run's records and jobs.
// Positions come from the request ids: one without a record still counts in the total but in no
// stage.
RunProgress progress(const DailyMusicRun& run, const QList<GenerationRecord>& records,
    const QList<FanqieUploadJob>& jobs, bool autoUpload)
{
    RunProgress p;
    p.positions = run.requestIDs.size();
    for (const GenerationRecord& record : records) {
        const bool succeeded = record.status == GenerationStatus::succeeded;
        // Each condition adds 0 or 1, and the stages overlap: a succeeded record with lyrics and
        // two audio files counts as written, generated and saved.
        p.written += !record.lyrics.value_or(QString()).isEmpty();
        p.generated += succeeded || record.remoteAudioURLs.value_or(QStringList()).size() >= 2;
        p.saved += succeeded && record.audioFiles.size() >= 2;
        p.skipped += record.status == GenerationStatus::skipped;
    }
    p.released = std::count_if(jobs.cbegin(), jobs.cend(), [](const FanqieUploadJob& job) { return job.isReleased(); });
    // With 5 positions and 1 skipped the target is 8 versions, so completion needs 4 saved and,
    // with upload on, exactly 8 released. If all are skipped the target is 0 and the run is
    // complete without a release.
    p.releaseTarget = (p.positions - p.skipped) * 2;
    p.complete = p.saved + p.skipped == p.positions && (p.released == p.releaseTarget || !autoUpload);
    return p;
}

QString progressLine(const RunProgress& p)
{
    // Numbers become strings to use the overload that fills all places in one pass; %2, the
    // position count, appears three times.
    QString line = u"写词 %1/%2 · 生成 %3/%2 · 保存 %4/%2 · 发行 %5/%6 个版本"_s.arg(QString::number(p.written),
        QString::number(p.positions), QString::number(p.generated), QString::number(p.saved),
        QString::number(p.released), QString::number(p.releaseTarget));
    if (p.skipped > 0)
        line += u" · 已跳过 %1 首"_s.arg(p.skipped);
    if (p.complete)
        line += u" · 全流程完成"_s;
    return line;
}

bool offersNewBatch(const RunProgress& progress, const DailyMusicRun& run)
{
    return progress.complete || run.state == DailyRunState::skipped;
}

QString accountLabel(const QList<FanqieAccount>& accounts, const QString& accountID)
{
    const auto account = std::find_if(
        accounts.cbegin(), accounts.cend(), [&accountID](const FanqieAccount& a) { return a.id == accountID; });
    return account == accounts.cend() ? u"账号不存在"_s : account->label;
}

// The fallback differs from DailyPlanEditorRules::modeLabel, which shows an unknown mode as "仿写",
// so the two are not interchangeable.
QString modeLabel(const QString& mode)
{
    if (mode == DailyPlanMode::original)
        return u"原创"_s;
    if (mode == DailyPlanMode::copywrite)
        return u"仿写"_s;
    return u"超级仿写"_s;
}

QString signingLabel(const std::optional<QString>& identity)
{
    // An absent identity equals neither constant and ends at "个人", matching the default that
    // saving fills in.
    if (identity == SigningIdentity::company)
        return u"企业"_s;
    if (identity == SigningIdentity::soleProprietor)
        return u"个体工商户"_s;
    return u"个人"_s;
}

QString speedLabel(const std::optional<bool>& fastReleaseMode)
{
    return fastReleaseMode.value_or(true) ? u"快速模式"_s : u"稳定模式"_s;
}

QString enabledLabel(bool enabled)
{
    return enabled ? u"已启用"_s : u"已暂停新任务"_s;
}

QString planLine(const DailyMusicPlan& plan)
{
    QString source = u"全部原创主题"_s;
    if (plan.titlesFile)
        source = u"TXT 歌名文件"_s;
    else if (plan.sourceRankName)
        source = *plan.sourceRankName;
    else if (plan.themeCategory)
        source = *plan.themeCategory;
    return modeLabel(plan.mode) + u" · "_s + QString::number(plan.count) + u" 首 · "_s + source;
}

QString scheduleLine(const DailyMusicPlan& plan)
{
    // Hour and minute are padded to two digits, so 9 and 5 give 09:05. The casts match the
    // argument type that %lld requires.
    const QString schedule = plan.scheduled.value_or(false)
        ? u"每日定时 "_s + QString::asprintf("%02lld:%02lld", qlonglong(plan.hour), qlonglong(plan.minute))
        : u"手动任务"_s;
    return schedule + u" · "_s + (plan.autoUpload ? u"自动上传"_s : u"仅生成保存"_s) + u" · 每首 2 个版本"_s;
}

QString runSummary(const DailyMusicRun& run)
{
    return run.day.left(10) + u" · "_s + run.state + u" · "_s + QString::number(run.submitted) + u"/"_s
        + QString::number(run.requestIDs.size()) + u" 首"_s;
}

} // namespace DailyPlanRowRules
