#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>

//! Runs a task nobody awaits. Whatever it throws ends as one line through `log`, never lost and never
//! past the caller.
void detachTask(QCoro::Task<void> task, QString what, std::function<void(const QString&)> log);
