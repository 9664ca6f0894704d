#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTest>

//! One xdotool call on the virtual display; its output, or empty when it failed.
inline QString xdotool(const QStringList& arguments, int timeoutMs = 15000)
{
    QProcess tool;
    tool.start(QStringLiteral("xdotool"), arguments);
    if (!tool.waitForFinished(timeoutMs) || tool.exitCode() != 0)
        return {};
    return QString::fromUtf8(tool.readAllStandardOutput()).trimmed();
}

//! The first visible window whose title is `title`, waiting up to `timeoutMs` for it to appear.
inline QString windowNamed(const QString& title, int timeoutMs = 10000)
{
    QString found;
    const bool seen = QTest::qWaitFor(
        [&] {
            found = xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                QStringLiteral("^") + title + QStringLiteral("$")});
            return !found.isEmpty();
        },
        timeoutMs);
    return seen ? found.split(u'\n').first() : QString();
}

//! Logs in again on the form that came back in `window`: it keeps the e-mail and has put the keyboard in the
//! password field.
inline void logInAgain(const QString& window, const QString& password)
{
    xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), window});
    xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("15"), password});
    xdotool({QStringLiteral("key"), QStringLiteral("Return")});
}
