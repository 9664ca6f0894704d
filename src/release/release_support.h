#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <algorithm>
#include <optional>

//! Small rules and texts shared by the release members.
namespace ReleaseSupport {

//! Site ids: every character a Unicode number (full-width digits too), as the site itself accepts them.
inline bool allNumberCharacters(const QString& text)
{
    return std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.isNumber(); });
}

//! A page's list of objects whose values are all texts; absent when any entry is something else.
inline std::optional<QList<QJsonObject>> stringMaps(const QJsonValue& value)
{
    if (!value.isArray())
        return std::nullopt;
    QList<QJsonObject> entries;
    for (const QJsonValue& entry : value.toArray()) {
        if (!entry.isObject())
            return std::nullopt;
        const QJsonObject object = entry.toObject();
        for (auto field = object.constBegin(); field != object.constEnd(); ++field) {
            if (!field.value().isString())
                return std::nullopt;
        }
        entries.append(object);
    }
    return entries;
}

//! A batch's job once the site shows the batch at its authorisation step.
inline const QString batchSubmittedDetail = QStringLiteral("番茄素材已提交；请在官网完成授权和本人签署");

//! The operator reads platform failures inside these short Chinese wrappers.
inline QString audioOpenFailure(const QString& detail)
{
    return QStringLiteral("无法打开音频：") + detail;
}
inline QString audioReadFailure(const QString& detail)
{
    return QStringLiteral("无法读取音频：") + detail;
}
inline QString copyFailure(const QString& detail)
{
    return QStringLiteral("文件复制失败：") + detail;
}

//! A page's answer as text: anything but a string counts as the empty text.
inline QString pageText(const std::optional<QJsonValue>& value)
{
    return value && value->isString() ? value->toString() : QString();
}

} // namespace ReleaseSupport
