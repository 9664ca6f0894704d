/*
 * Writes a shell script that plays a browser, and reads back the log it keeps. Each start appends
 * its arguments, one per line, and then a marker line, by which launches() cuts the log into one
 * list per start. With a port text given, the script then copies the prepared file into the
 * profile folder; that folder must already exist.
 */
#include "fake_browser.h"

#include <QDir>
#include <QFile>

using namespace Qt::StringLiterals;

namespace {
// No argument may equal this text, or one start would be read as two.
const QByteArray endOfLaunch = "--end-of-launch--";

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(bytes);
}
} // namespace

FakeBrowser::FakeBrowser(const QString& folder, const QByteArray& portFileText)
    : program(folder + u"/fake-browser"_s)
    , logPath(folder + u"/fake-browser.log"_s)
{
    QDir().mkpath(folder);
    const QString portFile = folder + u"/fake-browser-port"_s;
    writeFile(portFile, portFileText);
    // The port file appears whole (written beside it, then renamed), as the browser's own does.
    QByteArray script = "#!/bin/sh\n"
                        "log='"
        + logPath.toUtf8()
        + "'\n"
          "for a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$log\"; done\n"
          "printf '%s\\n' '"
        + endOfLaunch + "' >> \"$log\"\n";
    // The last matching argument wins: --user-data-dir=/tmp/p sets dir to /tmp/p.
    if (!portFileText.isEmpty()) {
        script += "for a in \"$@\"; do case \"$a\" in --user-data-dir=*) dir=\"${a#--user-data-dir=}\";; esac; done\n"
                  "cp '"
            + portFile.toUtf8()
            + "' \"$dir/DevToolsActivePort.tmp\" && mv \"$dir/DevToolsActivePort.tmp\" \"$dir/DevToolsActivePort\"\n";
    }
    writeFile(program, script);
    QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

QList<QStringList> FakeBrowser::launches() const
{
    QFile file(logPath);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QList<QStringList> out;
    QStringList current;
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line == endOfLaunch) {
            // Arguments without a marker after them are left out of the result.
            out.append(current);
            current.clear();
        } else if (!line.isEmpty()) {
            current.append(QString::fromUtf8(line));
        }
    }
    return out;
}
