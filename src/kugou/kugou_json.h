#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <optional>

//! Lenient readers of Kugou's answers: a field of another type reads as absent, never as an error.
namespace KugouJson {

//! A JSON number with an integral value that fits 64 bits; anything else (a text "1" included) is absent.
std::optional<qint64> integer(const QJsonValue& value);
//! The value when it is an array whose every element is an object; anything else is absent.
std::optional<QList<QJsonObject>> objectList(const QJsonValue& value);
//! A value as text: a text unchanged, an integral number as its decimal digits, another number in its
//! shortest form, a truth value as "true"/"false"; absent for null, a missing value, arrays and objects.
std::optional<QString> text(const QJsonValue& value);
//! Standard Base64 with padding, no character ignored; absent when it does not decode.
std::optional<QByteArray> strictBase64(const QByteArray& encoded);

} // namespace KugouJson
