#pragma once

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <type_traits>

//! Strict readers of JSON fields. A required key missing, or any present key of the wrong type, throws
//! DecodingError naming the key; an optional key missing or null is absent. No defaults are applied.
namespace Json {

enum class DateForm {
    Iso, //!< ISO 8601 text in whole seconds (records file)
    ReferenceSeconds, //!< seconds since 2001-01-01 UTC (every other store)
};

QString requiredString(const QJsonObject& json, QStringView key);
std::optional<QString> optionalString(const QJsonObject& json, QStringView key);
bool requiredBool(const QJsonObject& json, QStringView key);
std::optional<bool> optionalBool(const QJsonObject& json, QStringView key);
//! Whole numbers only: 3 and 3.0 read, 3.5 and "3" fail.
qint64 requiredInt(const QJsonObject& json, QStringView key);
std::optional<qint64> optionalInt(const QJsonObject& json, QStringView key);
double requiredDouble(const QJsonObject& json, QStringView key);
std::optional<double> optionalDouble(const QJsonObject& json, QStringView key);
QStringList requiredStringArray(const QJsonObject& json, QStringView key);
std::optional<QStringList> optionalStringArray(const QJsonObject& json, QStringView key);
QMap<QString, QString> requiredStringMap(const QJsonObject& json, QStringView key);
std::optional<QMap<QString, QString>> optionalStringMap(const QJsonObject& json, QStringView key);
QJsonObject requiredObject(const QJsonObject& json, QStringView key);
std::optional<QJsonObject> optionalObject(const QJsonObject& json, QStringView key);
QJsonArray requiredArray(const QJsonObject& json, QStringView key);
std::optional<QJsonArray> optionalArray(const QJsonObject& json, QStringView key);
QList<qint64> requiredIntArray(const QJsonObject& json, QStringView key);
std::optional<QList<qint64>> optionalIntArray(const QJsonObject& json, QStringView key);
std::optional<QMap<QString, qint64>> optionalIntMap(const QJsonObject& json, QStringView key);
std::optional<QMap<QString, QStringList>> optionalStringListMap(const QJsonObject& json, QStringView key);
QDateTime requiredDate(const QJsonObject& json, QStringView key, DateForm form);
std::optional<QDateTime> optionalDate(const QJsonObject& json, QStringView key, DateForm form);

//! A date value in the given form.
QJsonValue dateValue(const QDateTime& moment, DateForm form);
QJsonObject stringMapObject(const QMap<QString, QString>& map);

//! Element readers for arrays: the element at `index` of `key`, with the same strictness.
QJsonObject objectElement(const QJsonArray& array, qsizetype index, QStringView key);
//! The element at `index` of a top-level array, which must be an object.
QJsonObject arrayObject(const QJsonArray& array, qsizetype index);

//! Decodes every element of `array` (the value of `key`, or a top-level array when `key` is empty) with
//! `decode`; one element that fails fails the whole list.
template <typename Decode>
auto decodeList(const QJsonArray& array, QStringView key, Decode decode)
{
    QList<std::invoke_result_t<Decode, const QJsonObject&>> out;
    out.reserve(array.size());
    for (qsizetype i = 0; i < array.size(); ++i)
        out.append(std::invoke(decode, key.isEmpty() ? arrayObject(array, i) : objectElement(array, i, key)));
    return out;
}

//! An array of `encode(element)` for every element, in order.
template <typename T, typename Encode>
QJsonArray encodeList(const QList<T>& list, Encode encode)
{
    QJsonArray out;
    for (const T& element : list)
        out.append(std::invoke(encode, element));
    return out;
}

//! Writes an optional value only when present.
template <typename T>
void putOptional(QJsonObject& json, const QString& key, const std::optional<T>& value)
{
    if (value)
        json.insert(key, QJsonValue(*value));
}
void putOptional(QJsonObject& json, const QString& key, const std::optional<qint64>& value);
void putOptional(QJsonObject& json, const QString& key, const std::optional<QStringList>& value);
void putOptional(QJsonObject& json, const QString& key, const std::optional<QMap<QString, QString>>& value);
void putOptional(QJsonObject& json, const QString& key, const std::optional<QList<qint64>>& value);
void putOptional(QJsonObject& json, const QString& key, const std::optional<QMap<QString, qint64>>& value);
void putOptional(QJsonObject& json, const QString& key, const std::optional<QMap<QString, QStringList>>& value);
void putOptionalDate(QJsonObject& json, const QString& key, const std::optional<QDateTime>& value, DateForm form);

//! A store's bytes: QJsonDocument's Compact form, with U+FEFF written "\ufeff" (Qt's parser drops it raw at
//! the start of a string), as JsonWriter writes it.
QByteArray storeBytes(const QJsonArray& array);
QByteArray storeBytes(const QJsonObject& object);

//! Parses bytes that must hold one JSON array, or one object; throws DecodingError otherwise.
QJsonArray parseArray(const QByteArray& bytes);
QJsonObject parseObject(const QByteArray& bytes);

} // namespace Json
