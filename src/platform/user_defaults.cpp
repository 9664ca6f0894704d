#include "platform/user_defaults.h"

#include "platform/errors.h"
#include "platform/file_io.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace Qt::StringLiterals;

namespace {
// Each value is an object with one key naming its kind.
QJsonValue encode(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::QString:
        return QJsonObject {{u"string"_s, value.toString()}};
    case QMetaType::Bool:
        return QJsonObject {{u"bool"_s, value.toBool()}};
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return QJsonObject {{u"integer"_s, value.toLongLong()}};
    case QMetaType::Double:
    case QMetaType::Float:
        return QJsonObject {{u"double"_s, value.toDouble()}};
    case QMetaType::QByteArray:
        return QJsonObject {{u"data"_s, QString::fromLatin1(value.toByteArray().toBase64())}};
    case QMetaType::QStringList:
    case QMetaType::QVariantList: {
        QJsonArray array;
        for (const QVariant& element : value.toList())
            array.append(encode(element));
        return QJsonObject {{u"array"_s, array}};
    }
    case QMetaType::QVariantMap: {
        QJsonObject map;
        const QVariantMap source = value.toMap();
        for (auto it = source.constBegin(); it != source.constEnd(); ++it)
            map.insert(it.key(), encode(it.value()));
        return QJsonObject {{u"dictionary"_s, map}};
    }
    default:
        return QJsonValue();
    }
}

std::optional<QVariant> decode(const QJsonValue& tagged)
{
    const QJsonObject o = tagged.toObject();
    if (o.size() != 1)
        return std::nullopt;
    const QString kind = o.constBegin().key();
    const QJsonValue v = o.constBegin().value();
    if (kind == u"string"_s && v.isString())
        return QVariant(v.toString());
    if (kind == u"bool"_s && v.isBool())
        return QVariant(v.toBool());
    if (kind == u"integer"_s && v.isDouble())
        return QVariant(v.toInteger());
    if (kind == u"double"_s && v.isDouble())
        return QVariant(v.toDouble());
    if (kind == u"data"_s && v.isString())
        return QVariant(QByteArray::fromBase64(v.toString().toLatin1()));
    if (kind == u"array"_s && v.isArray()) {
        QVariantList list;
        for (const QJsonValue& e : v.toArray()) {
            auto d = decode(e);
            if (!d)
                return std::nullopt;
            list.append(*d);
        }
        return QVariant(list);
    }
    if (kind == u"dictionary"_s && v.isObject()) {
        QVariantMap map;
        const QJsonObject source = v.toObject();
        for (auto it = source.constBegin(); it != source.constEnd(); ++it) {
            auto d = decode(it.value());
            if (!d)
                return std::nullopt;
            map.insert(it.key(), *d);
        }
        return QVariant(map);
    }
    return std::nullopt;
}

bool isInteger(const QVariant& v)
{
    const int t = v.typeId();
    return t == QMetaType::LongLong || t == QMetaType::Int || t == QMetaType::UInt || t == QMetaType::ULongLong;
}
} // namespace

UserDefaults::UserDefaults(QString filePath)
    : m_filePath(std::move(filePath))
{
    load();
}

void UserDefaults::load()
{
    QFile file(m_filePath);
    if (!file.exists())
        return;
    if (!file.open(QIODevice::ReadOnly)) {
        m_unreadableCopy = FileIO::moveAsideUnreadable(m_filePath);
        return;
    }
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll());
    file.close();
    if (!doc.isObject()) {
        m_unreadableCopy = FileIO::moveAsideUnreadable(m_filePath);
        return;
    }
    const QJsonObject values = doc.object();
    for (auto it = values.constBegin(); it != values.constEnd(); ++it) {
        // One damaged value does not cost the others.
        if (auto v = decode(it.value()))
            m_values.insert(it.key(), *v);
    }
}

void UserDefaults::save()
{
    QJsonObject values;
    for (auto it = m_values.constBegin(); it != m_values.constEnd(); ++it) {
        const QJsonValue encoded = encode(it.value());
        if (!encoded.isNull())
            values.insert(it.key(), encoded);
    }
    try {
        FileIO::writeAtomically(m_filePath, QJsonDocument(values).toJson(QJsonDocument::Compact));
        m_lastWriteError.clear();
    } catch (const FileError& e) {
        m_lastWriteError = e.message();
    }
}

std::optional<QString> UserDefaults::string(const QString& key) const
{
    const QVariant v = value(key);
    if (v.typeId() != QMetaType::QString)
        return std::nullopt;
    return v.toString();
}

std::optional<bool> UserDefaults::boolean(const QString& key) const
{
    const QVariant v = value(key);
    if (v.typeId() != QMetaType::Bool)
        return std::nullopt;
    return v.toBool();
}

std::optional<qint64> UserDefaults::integer(const QString& key) const
{
    const QVariant v = value(key);
    if (!isInteger(v))
        return std::nullopt;
    return v.toLongLong();
}

std::optional<double> UserDefaults::number(const QString& key) const
{
    const QVariant v = value(key);
    if (v.typeId() != QMetaType::Double && !isInteger(v))
        return std::nullopt;
    return v.toDouble();
}

std::optional<QByteArray> UserDefaults::data(const QString& key) const
{
    const QVariant v = value(key);
    if (v.typeId() != QMetaType::QByteArray)
        return std::nullopt;
    return v.toByteArray();
}

std::optional<QStringList> UserDefaults::stringArray(const QString& key) const
{
    const QVariant v = value(key);
    if (v.typeId() != QMetaType::QVariantList && v.typeId() != QMetaType::QStringList)
        return std::nullopt;
    QStringList out;
    for (const QVariant& e : v.toList()) {
        if (e.typeId() != QMetaType::QString)
            return std::nullopt;
        out.append(e.toString());
    }
    return out;
}

std::optional<QMap<QString, QString>> UserDefaults::stringMap(const QString& key) const
{
    const QVariant v = value(key);
    if (v.typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    QMap<QString, QString> out;
    const QVariantMap map = v.toMap();
    for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
        if (it.value().typeId() != QMetaType::QString)
            return std::nullopt;
        out.insert(it.key(), it.value().toString());
    }
    return out;
}

void UserDefaults::setStringArray(const QString& key, const QStringList& value)
{
    QVariantList list;
    for (const QString& s : value)
        list.append(s);
    set(key, list);
}

void UserDefaults::setStringMap(const QString& key, const QMap<QString, QString>& value)
{
    QVariantMap map;
    for (auto it = value.constBegin(); it != value.constEnd(); ++it)
        map.insert(it.key(), it.value());
    set(key, map);
}

void UserDefaults::set(const QString& key, const QVariant& value)
{
    QVariant stored = value;
    if (value.typeId() == QMetaType::Int || value.typeId() == QMetaType::UInt || value.typeId() == QMetaType::ULongLong)
        stored = QVariant(value.toLongLong());
    else if (value.typeId() == QMetaType::QStringList)
        stored = QVariant(value.toList());
    m_values.insert(key, stored);
    save();
}

void UserDefaults::remove(const QString& key)
{
    if (m_values.remove(key) > 0)
        save();
}

void UserDefaults::keepUnreadable(const QString& key)
{
    const QString aside = key + u".unreadable"_s;
    if (!m_values.contains(key) || m_values.contains(aside))
        return;
    set(aside, m_values.value(key));
}
