/*
 * Puts a shell script called chromium into a temporary folder at the front of PATH, so a program
 * that looks the browser up there starts the installed one through the leash. Each start appends
 * its process id to a file in that folder. processes() reads those ids back, and end() and the
 * destructor hand them to HeadlessChromium::end. PATH is saved at construction and restored at
 * destruction, so two overlapping objects must go in reverse order of creation.
 */
#include "chromium_on_path.h"

#include "headless_chromium.h"
#include "test_processes.h"

#include <QDir>
#include <QFile>

using namespace Qt::StringLiterals;

namespace {
// Single quotes for sh: a quote inside ends the string, is escaped, and starts it again.
QString shellQuoted(const QString& text)
{
    return u"'"_s + QString(text).replace(u"'"_s, u"'\\''"_s) + u"'"_s;
}
} // namespace

ChromiumOnPath::ChromiumOnPath()
    : m_path(qgetenv("PATH"))
{
    const QString browser = TestProcesses::installedChromium();
    // Each early return leaves PATH as it was and m_valid false.
    if (browser.isEmpty() || !m_folder.isValid())
        return;
    // exec keeps the process id: the noted id is the browser's own. The leash ends the browser with this test.
    const QString script = u"#!/bin/sh\necho $$ >> %1\nexport QUORVEL_TEST_OWNER=%2 QUORVEL_TEST_BROWSER=%3\n"
                           "exec %4 --headless=new --no-sandbox --disable-gpu "
                           "--disable-background-networking --disable-component-update --disable-sync "
                           "--disable-quic --disable-background-timer-throttling --disable-renderer-backgrounding "
                           "--disable-backgrounding-occluded-windows '--host-resolver-rules=MAP * 127.0.0.1' \"$@\"\n"_s
                               .arg(shellQuoted(m_folder.filePath(u"started"_s)))
                               .arg(TestProcesses::owner())
                               .arg(shellQuoted(browser), shellQuoted(TestProcesses::leashedChromium()));
    QFile file(m_folder.filePath(u"chromium"_s));
    if (!file.open(QIODevice::WriteOnly) || file.write(script.toUtf8()) < 0)
        return;
    // Linux refuses to execute a file that is still open for writing.
    file.close();
    if (!file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
        return;
    qputenv("PATH", QFile::encodeName(m_folder.path()) + ':' + m_path);
    m_valid = true;
}

ChromiumOnPath::~ChromiumOnPath()
{
    // The ids lie in a file inside m_folder, which still exists here because members are destroyed
    // after this body.
    HeadlessChromium::end(processes(), {});
    qputenv("PATH", m_path);
}

QList<qint64> ChromiumOnPath::processes() const
{
    QFile file(m_folder.filePath(u"started"_s));
    QList<qint64> found;
    if (!file.open(QIODevice::ReadOnly))
        return found;
    // The piece after the last line feed is empty and fails the conversion, so it adds no id.
    for (const QByteArray& line : file.readAll().split('\n')) {
        bool number = false;
        const qint64 pid = line.trimmed().toLongLong(&number);
        if (number && pid > 0)
            found.append(pid);
    }
    return found;
}

void ChromiumOnPath::end(const QString& profileRoot)
{
    QStringList profiles;
    const QDir root(profileRoot);
    for (const QString& name : root.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        profiles.append(root.filePath(name));
    HeadlessChromium::end(processes(), profiles);
}
