#pragma once

#include "records/json_fields.h"
#include "records/small_records.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

//! State words of a daily run, stored verbatim.
namespace DailyRunState {
inline const QString pending = QStringLiteral("待执行");
inline const QString running = QStringLiteral("执行中");
inline const QString submitted = QStringLiteral("已提交");
inline const QString needsAttention = QStringLiteral("需处理");
inline const QString skipped = QStringLiteral("已跳过本批");
} // namespace DailyRunState

//! Detail sentences a run shows with its state.
namespace DailyRunDetail {
inline const QString queued = QStringLiteral("已排队，等待开始");
inline const QString submitted = QStringLiteral("本日生成任务已提交；生成、保存及发行分别跟踪。");
inline const QString replaced = QStringLiteral("失败歌曲自动补位，保留已完成歌曲；每个位置最多补位两次");
inline const QString skipped = QStringLiteral("用户跳过本批；生成记录、成品和合同凭据保留");
//! `submitted`, saying first how many songs wait for the service's answer to their submission, when any does.
QString submittedAwaiting(qint64 waiting);
} // namespace DailyRunDetail

//! One batch of one daily plan: it freezes the batch's request ids and topics so that an interrupted
//! batch resumes without changing its songs. An aggregate: 8 leading fields, 4 trailing ones start absent.
struct DailyMusicRun
{
    QString id;
    QString planID;
    QString day;
    QStringList requestIDs;
    qint64 submitted = 0;
    QString state;
    QString detail;
    QDateTime lastAttempt;
    std::optional<QList<ReferenceSong>> references;
    std::optional<QList<ReferenceSong>> selectedTopics;
    std::optional<QStringList> failedRequestIDs;
    //! Position index in decimal ("0", "1", …) to the number of replacements made there.
    std::optional<QMap<QString, qint64>> replacementCounts;

    //! The 8 leading keys are required; the others missing or null are absent. The stored runs hold
    //! moments as seconds since 2001-01-01, so ISO text fails under the default form.
    static DailyMusicRun fromJson(const QJsonObject& json, Json::DateForm form = Json::DateForm::ReferenceSeconds);
    QJsonObject toJson(Json::DateForm form = Json::DateForm::ReferenceSeconds) const;
    //! A whole stored list: one element that fails to decode fails the list.
    static QList<DailyMusicRun> listFromJson(
        const QJsonArray& array, Json::DateForm form = Json::DateForm::ReferenceSeconds);
    static QJsonArray listToJson(
        const QList<DailyMusicRun>& runs, Json::DateForm form = Json::DateForm::ReferenceSeconds);

    bool operator==(const DailyMusicRun&) const = default;
};
