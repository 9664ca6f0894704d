#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

//! Lenient readers of the writing endpoints' answers: a value of another kind is absent, never an error.
namespace ReplyFields {

//! A whole number; null, text or 3.5: absent.
std::optional<qint64> integer(const QJsonValue& value);
//! A whole number under `key`; missing, null, text or 3.5: absent.
std::optional<qint64> integer(const QJsonObject& json, QStringView key);
//! A text under `key`; anything else: absent.
std::optional<QString> string(const QJsonObject& json, QStringView key);
//! The array under `key` when every element is an object; otherwise absent.
std::optional<QList<QJsonObject>> objectList(const QJsonObject& json, QStringView key);

} // namespace ReplyFields
