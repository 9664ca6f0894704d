/*
 * Runs real programs through runProcess and checks the ProcessResult that comes back. A failed
 * start, an exit code, a passed deadline and a cancellation are all reported in its fields,
 * whereas a cancelled sleepFor throws CancelledError. Most programs are shell scripts that
 * script() writes into a temporary directory, which also takes the files they leave as evidence.
 * The scripts read /proc, so the tests need Linux.
 */
#include "platform/cancel_token.h"
#include "platform/errors.h"
#include "platform/process_runner.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "async_wait.h"

#include <csignal>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

class ProcessRunnerTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void runsWithArgumentList();
    void reportsExitCodeAndMissingProgram();
    void deadlineStopsProgram_data();
    void deadlineStopsProgram();
    void cancelStopsProgram_data();
    void cancelStopsProgram();
    void cancelWakesSleep();

private:
    QString script(const QString& body);
    QTemporaryDir m_dir;
};

// Names the file after the number of directory entries, which includes "." and "..": in an empty
// directory the first script is script-2.sh. Files added later raise the number and so keep the
// names apart.
QString ProcessRunnerTest::script(const QString& body)
{
    const QString path = m_dir.filePath(u"script-%1.sh"_s.arg(QDir(m_dir.path()).count()));
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(("#!/bin/sh\n" + body + "\n").toUtf8());
    // The file must be closed before it runs: this flushes the text, and Linux refuses to execute
    // a file that is still open for writing.
    f.close();
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

void ProcessRunnerTest::runsWithArgumentList()
{
    // Arguments reach the program as they are: nothing is expanded by a shell.
    const QString out = m_dir.filePath(u"arguments"_s);
    const QStringList args {out, u"a b"_s, u"$(touch pwned)"_s, u"-x"_s, u"'\""_s};
    // The first argument is the output path and is shifted away. printf then repeats its format
    // for each remaining argument, so the bars show where one ends: "a b" stays one piece.
    const QString echo = script(u"out=$1; shift; printf '%s|' \"$@\" > \"$out\""_s);
    const ProcessResult r = awaitTask(runProcess(echo, args, ProcessOptions {.workingDirectory = m_dir.path()}));
    QVERIFY(r.succeeded());
    QFile written(out);
    QVERIFY(written.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(written.readAll()), u"a b|$(touch pwned)|-x|'\"|"_s);
    // The working directory is m_dir, so a shell expanding the third argument would have left the
    // file here.
    QVERIFY(!QFile::exists(m_dir.filePath(u"pwned"_s)));

    const ProcessResult noInput = awaitTask(runProcess(u"/bin/cat"_s, {}));
    QVERIFY(noInput.succeeded()); // stdin is empty, so cat ends at once

    // Output is thrown away, not collected: 64 MiB of it cost nothing.
    const ProcessResult quiet
        = awaitTask(runProcess(script(u"test \"$(readlink /proc/$$/fd/1)\" = /dev/null "
                                      u"&& test \"$(readlink /proc/$$/fd/2)\" = /dev/null "
                                      u"&& head -c 67108864 /dev/zero && head -c 1024 /dev/zero >&2"_s),
            {}));
    // The commands are chained with &&, so success also proves that both descriptors pointed to
    // /dev/null.
    QVERIFY(quiet.succeeded());
}

void ProcessRunnerTest::reportsExitCodeAndMissingProgram()
{
    const ProcessResult failed = awaitTask(runProcess(script(u"echo oops >&2; exit 3"_s), {}));
    QVERIFY(failed.started);
    QCOMPARE(failed.exitCode, 3);
    QVERIFY(!failed.succeeded());

    // A program that cannot be started throws nothing; the result says so and carries the reason.
    const ProcessResult missing = awaitTask(runProcess(m_dir.filePath(u"no-such-program"_s), {}));
    QVERIFY(!missing.started);
    QVERIFY(!missing.errorString.isEmpty());
}

// Both scripts write their process id to the file named by their first argument. In the first row
// exec turns the shell itself into sleep, so that id belongs to the sleeping process. The second
// script ignores SIGTERM, so that signal alone cannot end it.
void ProcessRunnerTest::deadlineStopsProgram_data()
{
    QTest::addColumn<QString>("body");
    QTest::newRow("hangs") << u"echo $$ > \"$1\"; exec sleep 30"_s;
    // Until its parent, this test, ends: a killed test leaves nothing running.
    QTest::newRow("ignores SIGTERM")
        << u"trap '' TERM; echo $$ > \"$1\"; while kill -0 $PPID 2>/dev/null; do sleep 0.05; done"_s;
}

void ProcessRunnerTest::deadlineStopsProgram()
{
    QFETCH(QString, body);
    const QString pidFile = m_dir.filePath(u"pid"_s);
    // The rows share one path; an id left by the previous row would otherwise pass for this one's.
    QFile::remove(pidFile);
    QElapsedTimer clock;
    clock.start();
    const ProcessResult r
        = awaitTask(runProcess(script(body), {pidFile}, ProcessOptions {.deadline = 300ms, .grace = 200ms}));
    QVERIFY(r.timedOut);
    QVERIFY(!r.succeeded());
    // Deadline and grace add up to 500 ms; the wide bound allows for slow machines yet stays well
    // under the 30 seconds of sleep.
    QVERIFY(clock.elapsed() < 10000);
    QFile f(pidFile);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const pid_t pid = f.readAll().trimmed().toInt();
    // An empty or malformed file reads as 0, and kill with 0 would ask about the test's own
    // process group.
    QVERIFY(pid > 0);
    // Signal 0 delivers nothing and just asks whether the process exists. An ended child that was
    // not yet reaped still exists, so this also proves the reaping.
    QVERIFY(::kill(pid, 0) != 0); // the process is gone
}

void ProcessRunnerTest::cancelStopsProgram_data()
{
    QTest::addColumn<bool>("whileStarting");
    QTest::newRow("while the program starts") << true;
    QTest::newRow("while it runs") << false;
}

void ProcessRunnerTest::cancelStopsProgram()
{
    QFETCH(bool, whileStarting);
    CancelToken cancel;
    QCoro::Task<ProcessResult> running
        = runProcess(u"/bin/sleep"_s, {u"30"_s}, ProcessOptions {.grace = 200ms}, cancel);
    if (whileStarting)
        cancel.cancel(); // the task has started the program and waits for it to come up
    else
        QTimer::singleShot(100, [cancel] { cancel.cancel(); });
    const ProcessResult r = awaitTask(std::move(running));
    QVERIFY(r.cancelled);
    QVERIFY(!r.timedOut);
}

void ProcessRunnerTest::cancelWakesSleep()
{
    CancelToken cancel;
    QTimer::singleShot(50, [cancel] { cancel.cancel(); });
    QElapsedTimer clock;
    clock.start();
    QVERIFY_THROWS_EXCEPTION(CancelledError, awaitTask(sleepFor(30s, cancel)));
    QVERIFY(clock.elapsed() < 10000);

    awaitTask(sleepFor(10ms, CancelToken())); // an uncancelled sleep just returns
}

QTEST_GUILESS_MAIN(ProcessRunnerTest)
#include "process_runner_test.moc"
