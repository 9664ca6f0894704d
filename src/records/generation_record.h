#pragma once

#include "records/json_fields.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

//! Status words of a generation record, stored verbatim; every reader compares the exact text.
namespace GenerationStatus {
inline const QString queued = QStringLiteral("排队中");
inline const QString readingReferenceLyrics = QStringLiteral("读取参考歌词");
inline const QString writingLyrics = QStringLiteral("正在写词");
inline const QString awaitingSubmission = QStringLiteral("等待提交");
inline const QString submitting = QStringLiteral("正在提交");
inline const QString generating = QStringLiteral("生成中");
inline const QString awaitingAutoRetry = QStringLiteral("等待自动重试");
inline const QString awaitingLinks = QStringLiteral("等待成品链接");
inline const QString succeeded = QStringLiteral("生成成功");
inline const QString saveRetryPending = QStringLiteral("保存待重试");
inline const QString skipped = QStringLiteral("失败已跳过");
inline const QString stopped = QStringLiteral("已停止");
inline const QString awaitingSync = QStringLiteral("等待同步");
inline const QString localFinished = QStringLiteral("本地成品");
inline const QString needsAttention = QStringLiteral("需处理"); //!< a daily position its stopped batch left open
//! A request of the song got no answer; later passes ask again, with no count and no time limit meanwhile.
inline const QString awaitingNetwork = QStringLiteral("网络中断，恢复后继续同步");

//! "已取得 N 个成品，正在保存": N audio links obtained, the versions are being saved.
QString obtained(qint64 linkCount);
//! "已保存 k/N 个成品": one more version has just been saved.
QString savedOf(qint64 savedCount, qint64 linkCount);
//! "生成中 · 已保存 k 个成品": a pass ended with versions still missing.
QString generatingWithSaved(qint64 savedCount);
} // namespace GenerationStatus

//! One song generation request and its results. An aggregate: build it positionally from the eight
//! leading fields (id … error) or with designated initialisers; every trailing field starts absent.
struct GenerationRecord
{
    QString id;
    QString title;
    QString status;
    QDateTime startedAt;
    std::optional<QDateTime> finishedAt;
    std::optional<QString> outputFolder;
    QStringList audioFiles;
    std::optional<QString> error;
    std::optional<QString> apiJobId;
    std::optional<QStringList> remoteAudioURLs;
    std::optional<bool> workflow;
    std::optional<QString> lyrics;
    std::optional<QString> releaseAccountID;
    std::optional<QString> releaseMusicianID;
    std::optional<QString> signingIdentity;
    std::optional<QString> signingCompany;
    std::optional<bool> fastReleaseMode;
    std::optional<QString> batchCoverPath;
    std::optional<QStringList> secondSuffixPool;
    std::optional<QString> dailyPlanID;
    std::optional<QString> dailyOutputFolder;
    std::optional<QString> dailyStyle;
    std::optional<bool> localAssetsCleared;
    std::optional<QList<qint64>> deletedAudioVersions;
    std::optional<QMap<QString, QString>> remoteCoverURLs;
    std::optional<qint64> generationRetries;
    std::optional<QDateTime> processingStartedAt;
    std::optional<qint64> saveFailures;
    std::optional<qint64> transportFailures;
    std::optional<QString> manualRecoveryID;

    //! Strict decoding: "id", "title", "status", "startedAt" and "audioFiles" are required; every other
    //! key missing or null is absent. No defaults. The records file stores moments as ISO text.
    static GenerationRecord fromJson(const QJsonObject& json, Json::DateForm form = Json::DateForm::Iso);
    //! The five required keys always, each optional one only when present.
    QJsonObject toJson(Json::DateForm form = Json::DateForm::Iso) const;
    //! A whole stored list: one element that fails to decode fails the list.
    static QList<GenerationRecord> listFromJson(const QJsonArray& array, Json::DateForm form = Json::DateForm::Iso);
    static QJsonArray listToJson(const QList<GenerationRecord>& records, Json::DateForm form = Json::DateForm::Iso);

    bool operator==(const GenerationRecord&) const = default;
};
