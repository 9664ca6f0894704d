#pragma once

#include "records/fanqie_musician.h"
#include "platform/shared_list.h"
#include "records/json_fields.h"
#include "release/release_naming.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

//! State words of a release job, stored verbatim.
namespace FanqieJobState {
inline const QString waitingUpload = QStringLiteral("待上传");
inline const QString preflightPassed = QStringLiteral("预检通过");
inline const QString incomplete = QStringLiteral("资料不全");
inline const QString processing = QStringLiteral("处理中");
inline const QString retryPending = QStringLiteral("待重试");
inline const QString needsCheck = QStringLiteral("待核对");
inline const QString awaitingWebSubmit = QStringLiteral("待网页提交");
inline const QString uploadInChrome = QStringLiteral("需在 Chrome 上传");
inline const QString awaitingAuthorization = QStringLiteral("等待授权");
inline const QString submitted = QStringLiteral("已提交");
inline const QString inReview = QStringLiteral("审核中");
inline const QString published = QStringLiteral("已上架");
inline const QString rejected = QStringLiteral("未通过");
inline const QString takenDown = QStringLiteral("已下架");
inline const QString cancelled = QStringLiteral("已取消");
} // namespace FanqieJobState

//! Manual release marks of a job.
namespace ReleaseMark {
inline const QString released = QStringLiteral("已发行");
inline const QString failed = QStringLiteral("发行失败");
} // namespace ReleaseMark

//! Where a job's last status information came from.
namespace StatusSource {
inline const QString manualMark = QStringLiteral("用户手动标记");
inline const QString workIDEntered = QStringLiteral("用户录入作品 ID，待官网核对");
inline const QString manualOfficialCheck = QStringLiteral("用户按官网手动核对");
inline const QString officialWorksList = QStringLiteral("番茄官网可见作品列表");
} // namespace StatusSource

//! Contract authorisation modes.
namespace AuthorizationMode {
inline const QString exclusive = QStringLiteral("exclusive");
inline const QString nonexclusive = QStringLiteral("nonexclusive");
} // namespace AuthorizationMode

//! The credits and cover setting of one musician.
struct FanqieMusicProfile
{
    QString lyricist;
    QString composer;
    QString producer;
    QString coverPath;
    std::optional<qint64> coverSize; //!< absent reads as 1440 where it is used

    static FanqieMusicProfile fromJson(const QJsonObject& json);
    QJsonObject toJson() const;

    bool operator==(const FanqieMusicProfile&) const = default;
};

//! One saved version of one song to be released under one account. An aggregate in field order; use
//! designated initialisers. Required: id, recordID, version, title, audioPath, lyrics, state, detail.
struct FanqieUploadJob
{
    QString id;
    std::optional<QString> accountID;
    std::optional<QList<FanqieMusician>> additionalSingers;
    QString recordID;
    qint64 version = 0;
    QString title;
    QString audioPath;
    QString lyrics;
    std::optional<QString> musicianName;
    std::optional<QString> musicianID;
    QString state;
    QString detail;
    std::optional<FanqieMusicProfile> releaseProfile;
    std::optional<QString> preparedCoverPath;
    std::optional<bool> automaticUploadPaused;
    std::optional<QString> uploadBatchID;
    std::optional<QString> batchCoverPath;
    std::optional<QString> originalCoverPath;
    std::optional<QString> audioSHA256;
    std::optional<QString> officialWorkID;
    std::optional<QString> statusSource;
    std::optional<QDateTime> statusCheckedAt;
    std::optional<QDateTime> createdAt;
    std::optional<QDateTime> submittedAt;
    std::optional<QStringList> preflightIssues;
    //! Role key ("lyricist_id_list", "composer_id_list", "singer_id_list") to the ids the form selected.
    std::optional<QMap<QString, QStringList>> artistBindingIDs;
    std::optional<bool> useAccountSelf;
    std::optional<QString> authorizationMode;
    std::optional<QString> signingIdentity;
    std::optional<QString> signingCompany;
    std::optional<QString> baseTitle;
    std::optional<QString> namingSuffix;
    std::optional<bool> isAIWork;
    std::optional<QString> releaseMark;
    std::optional<QDateTime> releaseMarkedAt;
    std::optional<bool> fastReleaseMode;
    //! Written before the click that submits the job's batch form; the site may hold the job from then on. Cleared
    //! once the job is bound to the site's batch or the site is known not to hold it.
    std::optional<QDateTime> submissionMarkedAt;
    //! The work ids the works list showed for the job's title before its batch's first submission: none of them is
    //! this job's work. Absent where they were not read.
    std::optional<QStringList> worksListedBefore;
    //! The moment of every click that submitted a batch form holding the job, oldest first.
    std::optional<QList<QDateTime>> submissionAttempts;
    //! When the site was seen to accept the job's batch (its answer, or the page at the batch's authorisation
    //! step): from then on the batch is never uploaded or submitted again.
    std::optional<QDateTime> submissionAcceptedAt;

    //! Account id, record id and version joined by hyphens ("a1-r1-1").
    static QString makeID(const QString& accountID, const QString& recordID, qint64 version);

    //! Marked "已发行", or in one of the states "已提交", "审核中", "已上架".
    bool isReleased() const;
    //! Preflight refused it ("资料不全" with its findings): it waits for the operator, not for the next tick.
    bool refusedAtPreflight() const;
    //! Whether the site took the job's batch: seen accepted, bound to a site work, or shown at its authorisation.
    bool siteAccepted() const;
    //! The last moment a batch form holding the job was submitted (or marked for it).
    std::optional<QDateTime> lastSubmissionAt() const;

    //! The suffix the job takes up among its song's versions: an absent one counts as the empty text, as an
    //! older job without naming still holds the plain title.
    QString usedSuffix() const { return namingSuffix.value_or(QString()); }
    //! Renames a job that is still waiting ("待上传", "资料不全", "预检通过", no work id) with a random
    //! suffix for a later version, or the empty suffix for version 0; nothing when no suffix is free.
    void applyRandomNaming(const QSet<QString>& excluding, const QStringList& pool = ReleaseNaming::scriptSuffixes(),
        QRandomGenerator* random = QRandomGenerator::global());
    //! Renames a waiting job with the fixed second suffix (version 0: no suffix); nothing when it is empty.
    void applyNaming(const QString& first, const QString& second);

    //! The jobs file holds moments as seconds since 2001-01-01.
    static FanqieUploadJob fromJson(const QJsonObject& json, Json::DateForm form = Json::DateForm::ReferenceSeconds);
    QJsonObject toJson(Json::DateForm form = Json::DateForm::ReferenceSeconds) const;
    //! A whole jobs list: one element that fails to decode fails the list.
    static QList<FanqieUploadJob> listFromJson(
        const QJsonArray& array, Json::DateForm form = Json::DateForm::ReferenceSeconds);
    static QJsonArray listToJson(
        const QList<FanqieUploadJob>& jobs, Json::DateForm form = Json::DateForm::ReferenceSeconds);

    bool operator==(const FanqieUploadJob&) const = default;
};

//! The release jobs in stored order, shared in chunks (see SharedList): a change to one job copies one chunk.
using JobList = SharedList<FanqieUploadJob>;

//! One release account (one login on the Fanqie site) with its musicians, profiles and settings.
//! Absent settings stay absent here; the release manager applies its defaults after loading.
struct FanqieAccount
{
    QString id;
    QString label;
    QString portalName;
    QString musicianName;
    QString musicianID;
    std::optional<QList<FanqieMusician>> musicians;
    QString lyricist;
    QString composer;
    std::optional<QString> producer;
    QString coverPath;
    std::optional<QDateTime> automaticQueueSince;
    std::optional<bool> automaticSubmit;
    std::optional<bool> useAccountSelf;
    //! Keyed by the musician's confirmed site id, or by the name while no id is confirmed.
    std::optional<QMap<QString, FanqieMusicProfile>> musicianProfiles;
    std::optional<QString> authorizationMode;
    std::optional<QString> signingIdentity;
    std::optional<QString> signingCompany;
    std::optional<bool> randomNaming;
    std::optional<QStringList> suffixPool;
    std::optional<QString> firstVersionSuffix;
    std::optional<QString> secondVersionSuffix;
    std::optional<qint64> albumSongLimit;
    std::optional<bool> isAIWork;
    std::optional<bool> aiDefaultNoApplied;
    std::optional<bool> fastReleaseMode;
    std::optional<bool> keepElectronicSignPage;

    //! A new account: fresh upper-case UUID, label "番茄账号 <number>", empty musicians and profiles,
    //! empty producer, automaticSubmit and isAIWork false, aiDefaultNoApplied true, the rest absent.
    static FanqieAccount make(qint64 number);

    static FanqieAccount fromJson(const QJsonObject& json, Json::DateForm form = Json::DateForm::ReferenceSeconds);
    QJsonObject toJson(Json::DateForm form = Json::DateForm::ReferenceSeconds) const;
    static QList<FanqieAccount> listFromJson(
        const QJsonArray& array, Json::DateForm form = Json::DateForm::ReferenceSeconds);
    static QJsonArray listToJson(
        const QList<FanqieAccount>& accounts, Json::DateForm form = Json::DateForm::ReferenceSeconds);

    bool operator==(const FanqieAccount&) const = default;
};
