#pragma once

#include "release/automation/chrome_upload_session.h"

#include "async_wait.h"

#include <QString>

//! How a DevTools client task ended: "interrupted" (with `withText`: "interrupted: <its text>"), the failure's
//! text, or "succeeded".
template <typename T>
QString sessionOutcome(QCoro::Task<T> task, bool withText = false)
{
    try {
        awaitTask(std::move(task));
    } catch (const ChromeUploadSession::Failure& failure) {
        if (!failure.isInterrupted())
            return failure.message();
        return withText ? QStringLiteral("interrupted: ") + failure.message() : QStringLiteral("interrupted");
    }
    return QStringLiteral("succeeded");
}
