#pragma once

#include "platform/cancel_token.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>

class QNetworkAccessManager;

//! The outcome of one transfer streamed into a file.
struct FileDownload
{
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QString errorString;
    int status = 0; //!< 0 when no HTTP answer arrived
    QString mimeType; //!< the Content-Type's media type, lower case, without parameters
    bool timedOut = false; //!< the whole transfer took longer than its limit

    bool failed() const { return error != QNetworkReply::NoError; }
};

//! GETs the request into `target` (created or truncated) while the bytes arrive, so a large answer never
//! sits in memory. The whole transfer is aborted after `limit`. Throws CancelledError once `cancel` fired
//! and FileError when the target cannot be written; other failures come back in the result.
QCoro::Task<FileDownload> downloadToFile(QNetworkAccessManager* network, QNetworkRequest request, QString target,
    std::chrono::milliseconds limit, CancelToken cancel = {});
