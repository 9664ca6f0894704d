#pragma once

#include "records/fanqie_musician.h"
#include "records/small_records.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

//! Words of a daily plan's settings, stored verbatim.
namespace DailyPlanMode {
inline const QString original = QStringLiteral("original");
inline const QString copywrite = QStringLiteral("copywrite");
inline const QString parody = QStringLiteral("parody");
} // namespace DailyPlanMode

namespace SigningIdentity {
inline const QString personal = QStringLiteral("personal");
inline const QString company = QStringLiteral("company");
inline const QString soleProprietor = QStringLiteral("soleproprietor");
} // namespace SigningIdentity

//! One daily production plan for one release account and musician. An aggregate: the 15 leading fields
//! (id … autoUpload) are the plan's core, the 19 trailing ones start absent. Nothing is validated here.
struct DailyMusicPlan
{
    QString id;
    QString name;
    QString accountID;
    QString musicianID;
    QString musicianName;
    QList<ReferenceSong> references;
    QString mode;
    QString style;
    QString outputFolder;
    QString quorvelEmail;
    qint64 count = 0;
    qint64 hour = 0;
    qint64 minute = 0;
    bool enabled = false;
    bool autoUpload = false;
    std::optional<QList<FanqieMusician>> additionalSingers;
    std::optional<QList<qint64>> weekdays;
    std::optional<QString> taskLyricTemplateID;
    std::optional<bool> scheduled;
    std::optional<QString> executionDay;
    std::optional<QString> signingIdentity;
    std::optional<QString> signingCompany;
    std::optional<bool> fastReleaseMode;
    std::optional<QString> batchCoverPath;
    std::optional<QStringList> secondSuffixPool;
    std::optional<QString> vocalGender;
    std::optional<QString> mv;
    std::optional<QString> model;
    std::optional<QString> negativeTags;
    std::optional<qint64> sourceRankID;
    std::optional<QString> sourceRankName;
    std::optional<QString> customPrompt;
    std::optional<QString> themeCategory;
    std::optional<QString> titlesFile;

    //! The 15 leading keys are required with their types; the others missing or null are absent.
    //! No defaults and no range checks. A plan holds no moments, so it needs no date form.
    static DailyMusicPlan fromJson(const QJsonObject& json);
    QJsonObject toJson() const;
    //! A whole stored list: one element that fails to decode fails the list.
    static QList<DailyMusicPlan> listFromJson(const QJsonArray& array);
    static QJsonArray listToJson(const QList<DailyMusicPlan>& plans);

    bool operator==(const DailyMusicPlan&) const = default;
};
