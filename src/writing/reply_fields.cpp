/*
 * Reads whole numbers, texts and object lists from JSON by checking the type first, and gives
 * nothing on a mismatch instead of converting.
 */
#include "writing/reply_fields.h"

#include <cmath>

namespace ReplyFields {

std::optional<qint64> integer(const QJsonValue& value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double d = value.toDouble();
    // Beyond 2^53 a double no longer tells neighbouring whole numbers apart.
    if (!std::isfinite(d) || d != std::floor(d) || std::fabs(d) > 9007199254740992.0)
        return std::nullopt;
    // 4.0 arrives here as 4, and 2^53 itself still passes; the cast is merely the fallback that
    // toInteger asks for.
    return value.toInteger(static_cast<qint64>(d));
}

std::optional<qint64> integer(const QJsonObject& json, QStringView key)
{
    return integer(json.value(key));
}

std::optional<QString> string(const QJsonObject& json, QStringView key)
{
    const QJsonValue value = json.value(key);
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

std::optional<QList<QJsonObject>> objectList(const QJsonObject& json, QStringView key)
{
    // A missing key yields an undefined value, which is no array, so it ends as absent. An empty
    // array gives an empty list instead.
    const QJsonValue value = json.value(key);
    if (!value.isArray())
        return std::nullopt;
    const QJsonArray array = value.toArray();
    QList<QJsonObject> objects;
    objects.reserve(array.size());
    for (const QJsonValue& element : array) {
        if (!element.isObject())
            return std::nullopt;
        objects.append(element.toObject());
    }
    return objects;
}

} // namespace ReplyFields
