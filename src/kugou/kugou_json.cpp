/*
 * Turns loosely typed JSON values and Base64 bytes into optional C++ values, giving an empty
 * optional for whatever lacks the wanted form. Nothing is logged or kept between calls, so the
 * caller decides whether absence is an error or just a skipped field.
 */
#include "kugou/kugou_json.h"

#include <QJsonArray>

#include <cmath>

namespace KugouJson {

std::optional<qint64> integer(const QJsonValue& value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    // 2^63 itself does not fit; every double below it that is integral does.
    if (!std::isfinite(number) || std::trunc(number) != number || number < -9223372036854775808.0
        || number >= 9223372036854775808.0)
        return std::nullopt;
    // The range test above has to come first: casting a double that qint64 cannot hold is
    // undefined behaviour.
    return static_cast<qint64>(number);
}

std::optional<QList<QJsonObject>> objectList(const QJsonValue& value)
{
    if (!value.isArray())
        return std::nullopt;
    QList<QJsonObject> out;
    const QJsonArray array = value.toArray();
    out.reserve(array.size());
    for (const QJsonValue& element : array) {
        // One element of another type rejects the whole array, while an empty array gives an empty
        // list, not absence.
        if (!element.isObject())
            return std::nullopt;
        out.append(element.toObject());
    }
    return out;
}

std::optional<QString> text(const QJsonValue& value)
{
    if (value.isString())
        return value.toString();
    if (value.isBool())
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    if (value.isDouble()) {
        // Whole numbers take the integer path because 'g' with 17 digits would write
        // 100000000000000000 as 1e+17.
        if (const auto whole = integer(value))
            return QString::number(*whole);
        return QString::number(value.toDouble(), 'g', 17);
    }
    return std::nullopt;
}

std::optional<QByteArray> strictBase64(const QByteArray& encoded)
{
    // Qt accepts a missing padding even when told to abort on errors.
    if (encoded.size() % 4 != 0)
        return std::nullopt;
    auto result = QByteArray::fromBase64Encoding(encoded, QByteArray::AbortOnBase64DecodingErrors);
    if (result.decodingStatus != QByteArray::Base64DecodingStatus::Ok)
        return std::nullopt;
    return std::move(result.decoded);
}

} // namespace KugouJson
