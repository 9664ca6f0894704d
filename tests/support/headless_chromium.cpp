/*
 * Starts headless browsers for tests and clears them away again. The constructor sets the browser
 * path and longer waits in the shared environment, and each session handed out leaves its profile
 * directory on a list. Process ids are collected separately, when a session is killed or
 * everything is ended, because a session can launch its browser long after it was created. Ending
 * works from both lists: first the processes, then whatever still names a profile on its command
 * line, and only then are the directories deleted.
 */
#include "headless_chromium.h"

#include "platform/process_state.h"
#include "release/automation/chrome_upload_session.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTest>

#include <csignal>
#include <sys/types.h>

#include "test_processes.h"

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {
bool waitUntilEnded(qint64 pid, std::chrono::milliseconds limit)
{
    QDeadlineTimer deadline(limit);
    // The state is tested before the deadline, so a process that is already gone counts as ended
    // even with no time left.
    while (!HeadlessChromium::processEnded(pid)) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(20);
    }
    return true;
}

// A helper process of the browser still holding the profile.
bool profileInUse(const QString& profile)
{
    // The whole argument has to match: a browser on /tmp/a1 does not count as a user of /tmp/a.
    const QByteArray marker = "--user-data-dir=" + profile.toUtf8();
    const QStringList entries = QDir(u"/proc"_s).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool numeric = false;
        const qint64 pid = entry.toLongLong(&numeric);
        if (!numeric || HeadlessChromium::processEnded(pid))
            continue;
        QFile cmdline(u"/proc/"_s + entry + u"/cmdline"_s);
        // Arguments in cmdline are separated by NUL bytes. A process that vanished since the
        // listing fails to open or reads as empty, and so never matches.
        if (cmdline.open(QIODevice::ReadOnly) && cmdline.readAll().split('\0').contains(marker))
            return true;
    }
    return false;
}
} // namespace

bool HeadlessChromium::processEnded(qint64 pid)
{
    // The leading colons select the free function; without them this method would call itself
    // forever.
    return ::processEnded(pid);
}

HeadlessChromium::HeadlessChromium(AppEnvironment& env)
    : m_env(env)
{
    m_env.tools.chromium = TestProcesses::leashedChromium();
    // A real browser needs real time to start and to answer.
    m_env.timing.devToolsLaunchPoll = 200ms;
    m_env.timing.devToolsConnectWait = 100ms;
    m_env.timing.devToolsCommand = 20s;
}

HeadlessChromium::~HeadlessChromium()
{
    endAll();
}

bool HeadlessChromium::available() const
{
    return !m_env.tools.chromium.isEmpty();
}

std::shared_ptr<ChromeUploadSession> HeadlessChromium::session(const QString& accountID)
{
    auto session = std::make_shared<ChromeUploadSession>(accountID, m_env);
    m_sessions.append(session);
    const QString profile = ChromeUploadSession::profileDirectory(accountID, m_env);
    if (!m_profiles.contains(profile))
        m_profiles.append(profile);
    return session;
}

void HeadlessChromium::remember(const std::shared_ptr<ChromeUploadSession>& session)
{
    if (const std::optional<qint64> pid = session->processID(); pid && !m_processes.contains(*pid))
        m_processes.append(*pid);
}

void HeadlessChromium::kill(const std::shared_ptr<ChromeUploadSession>& session)
{
    remember(session);
    if (const std::optional<qint64> pid = session->processID()) {
        ::kill(static_cast<pid_t>(*pid), SIGKILL);
        waitUntilEnded(*pid, 10s);
    }
}

void HeadlessChromium::endAll()
{
    for (const auto& session : std::as_const(m_sessions)) {
        session->disconnect();
        remember(session);
    }
    // Must come before the removal below, as a living helper could write into a directory while it
    // is being deleted.
    end(m_processes, m_profiles);
    for (const QString& profile : std::as_const(m_profiles))
        QDir(profile).removeRecursively();
    m_sessions.clear();
    m_processes.clear();
    m_profiles.clear();
}

void HeadlessChromium::end(const QList<qint64>& processes, const QStringList& profiles)
{
    for (const qint64 pid : processes) {
        if (processEnded(pid))
            continue;
        ::kill(static_cast<pid_t>(pid), SIGTERM);
        // Processes are ended one after another, so a stubborn one can take 10 s: 5 s after
        // SIGTERM and 5 s after SIGKILL.
        if (!waitUntilEnded(pid, 5s)) {
            ::kill(static_cast<pid_t>(pid), SIGKILL);
            waitUntilEnded(pid, 5s);
        }
    }
    for (const QString& profile : profiles) {
        QDeadlineTimer deadline(30s); // only ends a hang: helpers of a killed browser end late on a loaded machine
        while (profileInUse(profile) && !deadline.hasExpired())
            QTest::qWait(50);
    }
}
