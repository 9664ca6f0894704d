/*
 * Starts an external program and follows it to its exit, suspending the calling coroutine at each
 * wait. runProcess waits for the start, then passes the running process to waitFinished for up to
 * three stages: the deadline, the grace after terminate, and the exit after kill. The answers of
 * those waits decide the result's flags, and captured output gathers in the same result while they
 * last.
 */
#include "platform/process_runner.h"

#include "platform/signal_wait.h"

#include <QProcess>

namespace {
// Waits until the process has finished, at most `limit`; false when it still runs.
QCoro::Task<bool> waitFinished(QProcess* process, std::chrono::milliseconds limit, CancelToken* cancel)
{
    // A process that has already ended will not emit finished again, so waiting for it would last
    // the whole limit.
    if (process->state() == QProcess::NotRunning)
        co_return true;
    if (cancel && cancel->isCancelled())
        co_return false; // cancelled while the program was starting: that signal has gone already
    SignalWait ended(limit);
    ended.on(process, &QProcess::finished);
    if (cancel)
        ended.on(cancel->state(), &detail::CancelState::cancelRequested);
    co_await ended;
    // An exit, a cancel and the limit all end the wait; the state tells the exit from the other
    // two.
    co_return process->state() == QProcess::NotRunning;
}
} // namespace

QCoro::Task<ProcessResult> runProcess(
    QString program, QStringList arguments, ProcessOptions options, CancelToken cancel)
{
    ProcessResult result;
    if (cancel.isCancelled()) {
        result.cancelled = true;
        co_return result;
    }

    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setStandardInputFile(QProcess::nullDevice());
    const qint64 limit = options.captureLimit;
    // Takes only what still fits: with a limit of 10 and 8 bytes held, a chunk of 5 adds 2.
    const auto keep = [limit](QByteArray& into, const QByteArray& chunk) {
        into.append(chunk.left(std::max<qint64>(0, limit - into.size())));
    };
    if (options.captureLimit <= 0) {
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(QProcess::nullDevice());
    } else {
        QObject::connect(&process, &QProcess::readyReadStandardOutput, &process,
            [&process, &result, keep] { keep(result.standardOutput, process.readAllStandardOutput()); });
        QObject::connect(&process, &QProcess::readyReadStandardError, &process,
            [&process, &result, keep] { keep(result.standardError, process.readAllStandardError()); });
    }
    if (!options.workingDirectory.isEmpty())
        process.setWorkingDirectory(options.workingDirectory);

    SignalWait started;
    started.on(&process, &QProcess::started);
    started.on(&process, &QProcess::errorOccurred);
    process.start(QIODevice::ReadOnly);
    if (process.state() == QProcess::Starting)
        co_await started;
    if (process.state() != QProcess::Running) {
        result.errorString = process.errorString();
        co_return result;
    }
    result.started = true;

    bool finished = co_await waitFinished(&process, options.deadline, &cancel);
    if (!finished) {
        // Cancel wins when both apply, so cancelled and timedOut are never set together.
        result.cancelled = cancel.isCancelled();
        result.timedOut = !result.cancelled;
        process.terminate();
        // No token here: one that has fired would end this wait at once and leave the program no
        // grace.
        if (!co_await waitFinished(&process, options.grace, nullptr)) {
            process.kill();
            // SIGKILL cannot be ignored; the wait only collects the exit.
            co_await waitFinished(&process, std::chrono::seconds(30), nullptr);
        }
    }

    if (options.captureLimit > 0) {
        keep(result.standardOutput, process.readAllStandardOutput());
        keep(result.standardError, process.readAllStandardError());
    }
    // A program stopped by terminate or kill may also end by a signal; that counts as the timeout
    // or cancel.
    result.crashed = process.exitStatus() == QProcess::CrashExit && !result.timedOut && !result.cancelled;
    result.exitCode = process.exitCode();
    co_return result;
}
