#pragma once

#include "platform/cancel_token.h"

#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <chrono>

struct ProcessOptions
{
    std::chrono::milliseconds deadline {std::chrono::seconds(300)};
    //! Between terminate and kill.
    std::chrono::milliseconds grace {std::chrono::seconds(2)};
    QString workingDirectory;
    //! Above 0: keep up to this many bytes of standard output and of standard error each (a probe's
    //! answer); the rest is read and dropped, so the pipe never blocks. 0: both go to the null device.
    qint64 captureLimit = 0;
};

struct ProcessResult
{
    bool started = false; //!< false: the program could not be started (errorString says why)
    bool timedOut = false; //!< stopped at the deadline
    bool cancelled = false; //!< stopped because the token fired
    bool crashed = false; //!< ended by a signal
    int exitCode = -1;
    QString errorString;
    QByteArray standardOutput; //!< with ProcessOptions::captureLimit, at most that many bytes
    QByteArray standardError;

    bool succeeded() const { return started && !timedOut && !cancelled && !crashed && exitCode == 0; }
};

//! Runs a program with an argument list (never a shell) and a deadline; standard input is the null device,
//! and so are output and error unless a capture limit is set, so a chatty program neither fills memory nor
//! blocks on a full pipe.
//! At the deadline or on cancel: terminate, after the grace kill, then wait. Never throws.
QCoro::Task<ProcessResult> runProcess(
    QString program, QStringList arguments, ProcessOptions options = {}, CancelToken cancel = {});
