#pragma once

#include <QString>

class QProcess;

//! What a test starts ends with the test, even when the test is killed outright (SIGKILL by CTest's time limit
//! or by a person): its helper programs, and the browsers that the program under test starts detached.
namespace TestProcesses {
//! The test process that owns everything started from here: this process, or the test that started this
//! helper program (which inherited the owner's id).
qint64 owner();
//! Has the kernel kill the program `process` starts when the calling thread ends: call it from the test's main
//! thread, before start().
void endWithTest(QProcess& process);
//! The installed Chromium, as the owner found it before anything put a stand-in first on PATH; empty when none.
QString installedChromium();
//! A program that starts the installed Chromium with its own arguments and ends it, with every process the
//! browser starts, when the owner ends (see browser_leash.cpp); empty when no browser is installed.
QString leashedChromium();
} // namespace TestProcesses
