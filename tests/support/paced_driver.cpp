#include "paced_driver.h"

#include <QTest>

#include <csignal>
#include <unistd.h>

#include "test_processes.h"

PacedDriver::PacedDriver(QList<FakeHttpServer*> servers, const QStringList& answeredAtOnce)
    : m_servers(std::move(servers))
{
    for (FakeHttpServer* server : std::as_const(m_servers))
        server->holdEverything(answeredAtOnce);
}

int PacedDriver::held() const
{
    int n = 0;
    for (const FakeHttpServer* server : m_servers)
        n += server->heldRequests();
    return n;
}

bool PacedDriver::isIdle(QProcess& driver)
{
    if (idleLine.isEmpty())
        return false;
    m_output += driver.readAllStandardOutput();
    return m_output.contains(idleLine + '\n');
}

bool PacedDriver::awaitRequestOrEnd(QProcess& driver)
{
    // Only a guard against a driver that hangs: a busy machine slows a life down, it does not change it.
    return QTest::qWaitFor(
        [&] { return held() > 0 || driver.state() == QProcess::NotRunning || isIdle(driver); }, 300'000);
}

PacedDriver::End PacedDriver::live(QProcess& driver, const QString& program, const QStringList& arguments,
    int answers, KillPoint point, QRandomGenerator& random)
{
    m_output.clear();
    TestProcesses::endWithTest(driver);
    driver.start(program, arguments);
    if (!driver.waitForStarted())
        return End::Stuck;
    for (int given = 0; given < answers; ++given) {
        if (!awaitRequestOrEnd(driver))
            return End::Stuck;
        if (driver.state() == QProcess::NotRunning || isIdle(driver))
            break;
        for (FakeHttpServer* server : std::as_const(m_servers)) {
            if (server->releaseOldest())
                break;
        }
    }
    if (point == KillPoint::AtNextRequest) {
        if (!awaitRequestOrEnd(driver))
            return End::Stuck;
    } else {
        // The server writes the answer at once; the driver reads and works on it meanwhile.
        ::usleep(random.bounded(20'000u));
    }
    // processId() is 0 once the driver was reaped, and kill(0) would hit this test itself.
    const bool running = driver.state() == QProcess::Running && driver.processId() > 0;
    if (running)
        ::kill(pid_t(driver.processId()), SIGKILL);
    if (driver.state() != QProcess::NotRunning)
        driver.waitForFinished(-1);
    m_output += driver.readAllStandardOutput();
    // The driver's connections close with it and take its held requests along; one still counted when this
    // gives up is never answered anyway.
    static_cast<void>(QTest::qWaitFor([this] { return held() == 0; }, 10'000));
    // A driver that ended just before the kill was not killed; after a signal, Qt's exit code is its number.
    if (running && driver.exitStatus() == QProcess::CrashExit && driver.exitCode() == SIGKILL) {
        ++m_killed;
        return End::Killed;
    }
    return End::EndedByItself;
}

PacedDriver::End PacedDriver::randomLife(
    QProcess& driver, const QString& program, const QStringList& arguments, int maxAnswers, QRandomGenerator& random)
{
    const int answers = int(random.bounded(maxAnswers + 1));
    const KillPoint point = random.bounded(2) == 0 ? KillPoint::AfterAnswer : KillPoint::AtNextRequest;
    return live(driver, program, arguments, answers, point, random);
}

void PacedDriver::releaseAll()
{
    for (FakeHttpServer* server : std::as_const(m_servers))
        server->releaseAll();
}
