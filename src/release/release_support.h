#pragma once

#include <QJsonValue>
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
