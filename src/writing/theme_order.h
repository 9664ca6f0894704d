#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

//! The theme orders of the service: what its status reply says, and how a pending order is keyed.
namespace ThemeOrder {

//! One order run of the service.
struct Run
{
    QString status; //!< "queued", "running", "completed", "failed" or another word; "" when missing
    qint64 accepted = 0; //!< themes made so far
    qint64 target = 0; //!< themes ordered
    QString error; //!< "" when there is none

    bool operator==(const Run&) const = default;
};

//! The status reply as the controls read it.
struct Status
{
    std::optional<qint64> pricePerTheme; //!< none when missing or not a whole number
    QStringList categories; //!< "情感语录" alone when missing or not a list of texts
    QList<Run> runs;
    qint64 balance = 0;

    bool operator==(const Status&) const = default;
};

Status parseStatus(const QJsonObject& reply);

//! The settings key of the login's pending order: "pendingThemeRequest:" + e-mail.
QString pendingKey(const QString& loginEmail);
//! "<count>:<category>", e.g. "100:情感语录".
QString fingerprint(qint64 count, const QString& category);

} // namespace ThemeOrder
