/*
 * Reads typed values out of JSON objects, writes optional ones back, and converts whole documents
 * to and from bytes. A reader works in two steps: required or present fetches the value under the
 * key, then an as… converter checks its type and converts it, with optionalOf joining the two for
 * most optional fields. Failures leave as a DecodingError, so a caller never receives a substitute
 * value. The writers leave absent values out, which the optional readers take as absent again. No
 * state is kept between calls.
 */
#include "records/json_fields.h"

#include "platform/errors.h"
#include "records/dates.h"

#include <QJsonDocument>
#include <QJsonParseError>

#include <cmath>

using namespace Qt::StringLiterals;

namespace Json {

namespace {
// Marked noreturn, as wrongType is, so the checks below can call it and carry on as if the
// condition held, without a return after it.
[[noreturn]] void missing(QStringView key)
{
    throw DecodingError(u"数据格式错误：缺少字段 \"%1\""_s.arg(key));
}

[[noreturn]] void wrongType(QStringView key)
{
    throw DecodingError(u"数据格式错误：字段 \"%1\" 类型不符"_s.arg(key));
}

// The value under key, or nullopt when missing or null.
std::optional<QJsonValue> present(const QJsonObject& json, QStringView key)
{
    // Null is folded into missing here, which is why an optional reader accepts null but still
    // throws for a value of the wrong type.
    const auto it = json.constFind(key);
    if (it == json.constEnd() || it->isNull())
        return std::nullopt;
    return *it;
}

// Only a missing key is reported as missing. A null is returned as it is and then fails the
// converter's type check, so {"id": null} gives the wrong-type error for "id".
QJsonValue required(const QJsonObject& json, QStringView key)
{
    const auto it = json.constFind(key);
    if (it == json.constEnd())
        missing(key);
    return *it;
}

QString asString(const QJsonValue& v, QStringView key)
{
    if (!v.isString())
        wrongType(key);
    return v.toString();
}

bool asBool(const QJsonValue& v, QStringView key)
{
    if (!v.isBool())
        wrongType(key);
    return v.toBool();
}

// JSON has one number type, so whole numbers are recognised by value. The result is exact or the
// call throws; nothing is rounded.
qint64 asInt(const QJsonValue& v, QStringView key)
{
    if (!v.isDouble())
        wrongType(key);
    const double d = v.toDouble();
    // 3.0 equals its floor and passes, 3.5 does not. The bound is 2^53, up to which a double holds
    // every whole number exactly; it also keeps the cast below within the range of qint64, outside
    // which the cast would be undefined.
    if (!std::isfinite(d) || d != std::floor(d) || std::fabs(d) > 9007199254740992.0)
        wrongType(key);
    // The argument is only the fallback, which toInteger returns when it cannot give the stored
    // number as an integer itself.
    return v.toInteger(static_cast<qint64>(d));
}

// Whole numbers pass too, since isDouble holds for any JSON number: 3 reads as 3.0.
double asDouble(const QJsonValue& v, QStringView key)
{
    if (!v.isDouble())
        wrongType(key);
    return v.toDouble();
}

QStringList asStringArray(const QJsonValue& v, QStringView key)
{
    if (!v.isArray())
        wrongType(key);
    QStringList out;
    for (const QJsonValue& e : v.toArray()) {
        // One element of another type, null included, fails the whole list; skipping it would
        // shift the positions of those after it.
        if (!e.isString())
            wrongType(key);
        out.append(e.toString());
    }
    return out;
}

QMap<QString, QString> asStringMap(const QJsonValue& v, QStringView key)
{
    if (!v.isObject())
        wrongType(key);
    QMap<QString, QString> out;
    const QJsonObject o = v.toObject();
    for (auto it = o.constBegin(); it != o.constEnd(); ++it) {
        // The error names the outer key, not the entry inside the map that had the wrong type.
        if (!it->isString())
            wrongType(key);
        out.insert(it.key(), it->toString());
    }
    return out;
}

QList<qint64> asIntArray(const QJsonValue& v, QStringView key)
{
    if (!v.isArray())
        wrongType(key);
    QList<qint64> out;
    // Each element goes through asInt, so [1, 2.0] reads as 1 and 2 while [1, 2.5] throws.
    for (const QJsonValue& e : v.toArray())
        out.append(asInt(e, key));
    return out;
}

QMap<QString, qint64> asIntMap(const QJsonValue& v, QStringView key)
{
    if (!v.isObject())
        wrongType(key);
    QMap<QString, qint64> out;
    const QJsonObject o = v.toObject();
    for (auto it = o.constBegin(); it != o.constEnd(); ++it)
        out.insert(it.key(), asInt(*it, key));
    return out;
}

QMap<QString, QStringList> asStringListMap(const QJsonValue& v, QStringView key)
{
    if (!v.isObject())
        wrongType(key);
    QMap<QString, QStringList> out;
    const QJsonObject o = v.toObject();
    // The entry is checked by asStringArray under the outer key, so an error in a nested list
    // names the map's field.
    for (auto it = o.constBegin(); it != o.constEnd(); ++it)
        out.insert(it.key(), asStringArray(*it, key));
    return out;
}

// The two forms do not stand in for each other: a number under Iso, or text under
// ReferenceSeconds, is a type error.
QDateTime asDate(const QJsonValue& v, QStringView key, DateForm form)
{
    if (form == DateForm::Iso) {
        if (!v.isString())
            wrongType(key);
        const auto parsed = Dates::parseIso(v.toString());
        // Text that does not parse as a date is reported like a wrong type. wrongType does not
        // return, so the dereference below always has a value.
        if (!parsed)
            wrongType(key);
        return *parsed;
    }
    if (!v.isDouble() || !std::isfinite(v.toDouble()))
        wrongType(key);
    return Dates::fromReferenceSeconds(v.toDouble());
}

// T is named by the caller and Convert is deduced, so a plain as… function can be passed. It must
// take the value and the key, and it runs only when a value is present. asDate needs the form as
// well, so optionalDate does these steps itself.
template <typename T, typename Convert>
std::optional<T> optionalOf(const QJsonObject& json, QStringView key, Convert convert)
{
    const auto v = present(json, key);
    if (!v)
        return std::nullopt;
    return convert(*v, key);
}
} // namespace

QString requiredString(const QJsonObject& json, QStringView key)
{
    return asString(required(json, key), key);
}
std::optional<QString> optionalString(const QJsonObject& json, QStringView key)
{
    return optionalOf<QString>(json, key, asString);
}
bool requiredBool(const QJsonObject& json, QStringView key)
{
    return asBool(required(json, key), key);
}
std::optional<bool> optionalBool(const QJsonObject& json, QStringView key)
{
    return optionalOf<bool>(json, key, asBool);
}
qint64 requiredInt(const QJsonObject& json, QStringView key)
{
    return asInt(required(json, key), key);
}
std::optional<qint64> optionalInt(const QJsonObject& json, QStringView key)
{
    return optionalOf<qint64>(json, key, asInt);
}
double requiredDouble(const QJsonObject& json, QStringView key)
{
    return asDouble(required(json, key), key);
}
std::optional<double> optionalDouble(const QJsonObject& json, QStringView key)
{
    return optionalOf<double>(json, key, asDouble);
}
QStringList requiredStringArray(const QJsonObject& json, QStringView key)
{
    return asStringArray(required(json, key), key);
}
std::optional<QStringList> optionalStringArray(const QJsonObject& json, QStringView key)
{
    return optionalOf<QStringList>(json, key, asStringArray);
}
QMap<QString, QString> requiredStringMap(const QJsonObject& json, QStringView key)
{
    return asStringMap(required(json, key), key);
}
std::optional<QMap<QString, QString>> optionalStringMap(const QJsonObject& json, QStringView key)
{
    return optionalOf<QMap<QString, QString>>(json, key, asStringMap);
}
QList<qint64> requiredIntArray(const QJsonObject& json, QStringView key)
{
    return asIntArray(required(json, key), key);
}
std::optional<QList<qint64>> optionalIntArray(const QJsonObject& json, QStringView key)
{
    return optionalOf<QList<qint64>>(json, key, asIntArray);
}
std::optional<QMap<QString, qint64>> optionalIntMap(const QJsonObject& json, QStringView key)
{
    return optionalOf<QMap<QString, qint64>>(json, key, asIntMap);
}
std::optional<QMap<QString, QStringList>> optionalStringListMap(const QJsonObject& json, QStringView key)
{
    return optionalOf<QMap<QString, QStringList>>(json, key, asStringListMap);
}

QJsonObject requiredObject(const QJsonObject& json, QStringView key)
{
    const QJsonValue v = required(json, key);
    if (!v.isObject())
        wrongType(key);
    return v.toObject();
}

std::optional<QJsonObject> optionalObject(const QJsonObject& json, QStringView key)
{
    const auto v = present(json, key);
    if (!v)
        return std::nullopt;
    if (!v->isObject())
        wrongType(key);
    return v->toObject();
}

// Checks only that the value is an array; its elements are left to decodeList or the element
// readers.
QJsonArray requiredArray(const QJsonObject& json, QStringView key)
{
    const QJsonValue v = required(json, key);
    if (!v.isArray())
        wrongType(key);
    return v.toArray();
}

std::optional<QJsonArray> optionalArray(const QJsonObject& json, QStringView key)
{
    const auto v = present(json, key);
    if (!v)
        return std::nullopt;
    if (!v->isArray())
        wrongType(key);
    return v->toArray();
}

QDateTime requiredDate(const QJsonObject& json, QStringView key, DateForm form)
{
    return asDate(required(json, key), key, form);
}

std::optional<QDateTime> optionalDate(const QJsonObject& json, QStringView key, DateForm form)
{
    const auto v = present(json, key);
    if (!v)
        return std::nullopt;
    return asDate(*v, key, form);
}

// Gives text for Iso and a number for ReferenceSeconds, the types asDate expects. The moment is
// not checked here, so a caller that needs a valid one has to test it first, as
// GenerationRecord::toJson does.
QJsonValue dateValue(const QDateTime& moment, DateForm form)
{
    if (form == DateForm::Iso)
        return Dates::formatIso(moment);
    return Dates::toReferenceSeconds(moment);
}

QJsonObject stringMapObject(const QMap<QString, QString>& map)
{
    QJsonObject o;
    for (auto it = map.constBegin(); it != map.constEnd(); ++it)
        o.insert(it.key(), it.value());
    return o;
}

QJsonObject objectElement(const QJsonArray& array, qsizetype index, QStringView key)
{
    // An index out of range is reported as a type error of the array's field, like an element that
    // is not an object.
    if (index < 0 || index >= array.size() || !array.at(index).isObject())
        wrongType(key);
    return array.at(index).toObject();
}

QJsonObject arrayObject(const QJsonArray& array, qsizetype index)
{
    // The message counts from 1, so a bad element at index 0 is reported as item 1.
    if (index < 0 || index >= array.size() || !array.at(index).isObject())
        throw DecodingError(u"数据格式错误：第 %1 项不是对象"_s.arg(index + 1));
    return array.at(index).toObject();
}

void putOptional(QJsonObject& json, const QString& key, const std::optional<qint64>& value)
{
    if (value)
        json.insert(key, QJsonValue(*value));
}

// QJsonValue cannot be built from a QStringList, so the header's template would not compile for
// it. Overload resolution prefers this non-template version, as it does the list and map versions
// below.
void putOptional(QJsonObject& json, const QString& key, const std::optional<QStringList>& value)
{
    if (value)
        json.insert(key, QJsonArray::fromStringList(*value));
}

void putOptional(QJsonObject& json, const QString& key, const std::optional<QMap<QString, QString>>& value)
{
    if (value)
        json.insert(key, stringMapObject(*value));
}

void putOptional(QJsonObject& json, const QString& key, const std::optional<QList<qint64>>& value)
{
    // A present but empty list goes on and is written as [], so it does not turn into an absent
    // one.
    if (!value)
        return;
    QJsonArray array;
    for (qint64 n : *value)
        array.append(n);
    json.insert(key, array);
}

void putOptional(QJsonObject& json, const QString& key, const std::optional<QMap<QString, qint64>>& value)
{
    if (!value)
        return;
    QJsonObject object;
    for (auto it = value->constBegin(); it != value->constEnd(); ++it)
        object.insert(it.key(), it.value());
    json.insert(key, object);
}

void putOptional(QJsonObject& json, const QString& key, const std::optional<QMap<QString, QStringList>>& value)
{
    if (!value)
        return;
    QJsonObject object;
    for (auto it = value->constBegin(); it != value->constEnd(); ++it)
        object.insert(it.key(), QJsonArray::fromStringList(it.value()));
    json.insert(key, object);
}

void putOptionalDate(QJsonObject& json, const QString& key, const std::optional<QDateTime>& value, DateForm form)
{
    if (value)
        json.insert(key, dateValue(*value, form));
}

namespace {
QByteArray escapedByteOrderMarks(QByteArray json)
{
    // In JSON text these three bytes can only be U+FEFF inside a string.
    return json.replace("\xEF\xBB\xBF", "\\ufeff");
}
} // namespace

QByteArray storeBytes(const QJsonArray& array)
{
    return escapedByteOrderMarks(QJsonDocument(array).toJson(QJsonDocument::Compact));
}

QByteArray storeBytes(const QJsonObject& object)
{
    return escapedByteOrderMarks(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

QJsonArray parseArray(const QByteArray& bytes)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    // The parse error is tested first so that broken text is reported with the parser's own
    // reason; the document would be null then and fail the array test too. Empty input is a parse
    // error, not an empty list.
    if (error.error != QJsonParseError::NoError)
        throw DecodingError(u"数据格式错误：%1"_s.arg(error.errorString()));
    if (!doc.isArray())
        throw DecodingError(u"数据格式错误：应为数组"_s);
    return doc.array();
}

QJsonObject parseObject(const QByteArray& bytes)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError)
        throw DecodingError(u"数据格式错误：%1"_s.arg(error.errorString()));
    // Well-formed JSON of the other kind, such as [] here, parses without error and is turned away
    // only by this test.
    if (!doc.isObject())
        throw DecodingError(u"数据格式错误：应为对象"_s);
    return doc.object();
}

} // namespace Json
