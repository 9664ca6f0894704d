#pragma once

#include "platform/cancel_token.h"

#include <QByteArray>
#include <QList>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPair>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>

class QNetworkAccessManager;

struct HttpResponse
{
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QString errorString;
    int status = 0; //!< 0 when no HTTP answer arrived
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;
    QUrl url; //!< after redirects

    //! An HTTP answer arrived (any status).
    bool answered() const { return status != 0; }
    bool isTimeout() const { return error == QNetworkReply::TimeoutError || error == QNetworkReply::OperationCanceledError; }
    QByteArray header(const QByteArray& name) const;
};

struct HttpOptions
{
    std::chrono::milliseconds timeout{std::chrono::seconds(30)};
    QNetworkRequest::RedirectPolicy redirects = QNetworkRequest::SameOriginRedirectPolicy;
    qint64 maxBytes = -1; //!< abort once the body exceeds this; -1: no cap
};

//! Sends one request and waits for the whole answer. The reply is owned here on every path.
//! Transport failures come back in `error`; the token aborts the reply and throws CancelledError.
QCoro::Task<HttpResponse> sendHttp(QNetworkAccessManager* network, QNetworkRequest request, QByteArray verb,
                                   QByteArray body = {}, HttpOptions options = {}, CancelToken cancel = {});
