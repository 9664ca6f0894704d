#pragma once

#include <QDateTime>
#include <QString>

#include <optional>
#include <string_view>

namespace Dates {

//! Strict ISO 8601 in whole seconds with a zone: "2025-01-02T03:04:05Z" or "…05+08:00" (or "+0800").
//! Fractions, dates without a time, surrounding whitespace, a moment outside the years 1 to 9999 in UTC and
//! anything else give nullopt.
std::optional<QDateTime> parseIso(QStringView text);
//! The same for UTF-8 text, as the fast reader of the records file finds it.
std::optional<QDateTime> parseIso(std::string_view text);
//! UTC, whole seconds, "Z" ("2025-01-02T03:04:05Z"); milliseconds are dropped, and a moment outside what
//! parseIso reads becomes the nearest one it reads.
QString formatIso(const QDateTime& moment);

//! Seconds since 2001-01-01 00:00:00 UTC, the form of every store but the records file.
double toReferenceSeconds(const QDateTime& moment);
QDateTime fromReferenceSeconds(double seconds);

} // namespace Dates
