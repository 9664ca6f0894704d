#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

//! Small builders for JSON fixtures written as raw string literals.
namespace JsonFixtures {

inline QJsonObject object(const char* text)
{
    return QJsonDocument::fromJson(QByteArray(text)).object();
}

inline QJsonArray array(const char* text)
{
    return QJsonDocument::fromJson(QByteArray(text)).array();
}

//! base with every key of extra set over it.
inline QJsonObject merged(QJsonObject base, const QJsonObject& extra)
{
    for (auto it = extra.constBegin(); it != extra.constEnd(); ++it)
        base.insert(it.key(), it.value());
    return base;
}

inline QJsonObject without(QJsonObject json, const QString& key)
{
    json.remove(key);
    return json;
}

} // namespace JsonFixtures
