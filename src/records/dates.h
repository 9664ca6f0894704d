#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

namespace Dates {

//! Strict ISO 8601 in whole seconds with a zone: "2025-01-02T03:04:05Z" or "…05+08:00".
//! Fractions, dates without a time and anything else give nullopt.
std::optional<QDateTime> parseIso(const QString& text);
//! UTC, whole seconds, "Z" ("2025-01-02T03:04:05Z"); milliseconds are dropped.
QString formatIso(const QDateTime& moment);

//! Seconds since 2001-01-01 00:00:00 UTC, the form of every store but the records file.
double toReferenceSeconds(const QDateTime& moment);
QDateTime fromReferenceSeconds(double seconds);

} // namespace Dates
