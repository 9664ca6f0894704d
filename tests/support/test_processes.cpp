#include "test_processes.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {
// Inherited by every program a test starts, so that its helpers know the test.
constexpr char ownerVariable[] = "QUORVEL_TEST_OWNER";
constexpr char browserVariable[] = "QUORVEL_TEST_BROWSER";

// Before the test copies its environment for a helper program it starts.
[[maybe_unused]] const qint64 ownerAtStart = TestProcesses::owner();
} // namespace

qint64 TestProcesses::owner()
{
    bool number = false;
    const qint64 inherited = qEnvironmentVariable(ownerVariable).toLongLong(&number);
    if (number && inherited > 1)
        return inherited;
    const qint64 self = ::getpid();
    qputenv(ownerVariable, QByteArray::number(self));
    return self;
}

void TestProcesses::endWithTest(QProcess& process)
{
    const pid_t parent = ::getpid();
    process.setChildProcessModifier([parent] {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) // the test ended before the line above
            ::_exit(127);
    });
}

QString TestProcesses::installedChromium()
{
    owner();
    if (!qEnvironmentVariableIsSet(browserVariable))
        qputenv(browserVariable, QFile::encodeName(QStandardPaths::findExecutable(u"chromium"_s)));
    return qEnvironmentVariable(browserVariable);
}

QString TestProcesses::leashedChromium()
{
    return installedChromium().isEmpty() ? QString() : QStringLiteral(BROWSER_LEASH);
}
