#pragma once

#include "release/automation/chrome_upload_session.h"

#include "async_wait.h"

#include <QString>

//! How a DevTools client task ended: "interrupted", the failure's text, or "succeeded".
template <typename T>
QString sessionOutcome(QCoro::Task<T> task)
{
    try {
        awaitTask(std::move(task));
    } catch (const ChromeUploadSession::Failure& failure) {
        return failure.isInterrupted() ? QStringLiteral("interrupted") : failure.message();
    }
    return QStringLiteral("succeeded");
}
