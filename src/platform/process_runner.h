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
};

struct ProcessResult
{
    bool started = false; //!< false: the program could not be started (errorString says why)
    bool timedOut = false; //!< stopped at the deadline
    bool cancelled = false; //!< stopped because the token fired
    bool crashed = false; //!< ended by a signal
    int exitCode = -1;
    QString errorString;

    bool succeeded() const { return started && !timedOut && !cancelled && !crashed && exitCode == 0; }
};

//! Runs a program with an argument list (never a shell) and a deadline; standard input, output and error
//! are the null device, so a chatty program neither fills memory nor blocks on a full pipe.
//! At the deadline or on cancel: terminate, after the grace kill, then wait. Never throws.
QCoro::Task<ProcessResult> runProcess(
    QString program, QStringList arguments, ProcessOptions options = {}, CancelToken cancel = {});
