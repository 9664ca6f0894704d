#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

//! A stand-in browser program: a script that appends its arguments to a log and, unless told to stay silent,
//! writes the given "DevToolsActivePort" text into the folder of its "--user-data-dir=" argument, then exits.
class FakeBrowser
{
public:
    //! Writes the script and its files into `folder`; an empty `portFileText` makes a browser that never
    //! reports a port.
    FakeBrowser(const QString& folder, const QByteArray& portFileText);

    //! The arguments of every start, in order.
    QList<QStringList> launches() const;

    QString program;
    QString logPath;
};
