#pragma once

#include "platform/cancel_token.h"
#include "platform/errors.h"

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
    bool tooLarge = false; //!< the body passed HttpOptions::maxBytes and the transfer was aborted

    //! An HTTP answer arrived (any status).
    bool answered() const { return status != 0; }
    //! The transfer did not deliver a whole answer: none arrived, or it broke off, stalled or grew past the
    //! cap after its headers. An answer with an error status of its own is no transfer failure.
    bool transferFailed() const;
    bool isTimeout() const
    {
        return error == QNetworkReply::TimeoutError || error == QNetworkReply::OperationCanceledError;
    }
    QByteArray header(const QByteArray& name) const;
};

//! A transfer that did not deliver a whole answer: none at all (time-out, refused connection, TLS failure…),
//! or one that broke off after its status line.
class NetworkError : public StudioError
{
public:
    NetworkError(QNetworkReply::NetworkError code, QString message, bool answered = false);
    //! The failure of a transfer that did not deliver its answer; a time-out reads "请求超时。".
    static NetworkError from(const HttpResponse& response);
    //! A request given up after waiting too long for its answer: "请求超时。".
    static NetworkError timeout();

    QNetworkReply::NetworkError code() const { return m_code; }
    bool isTimeout() const;
    //! An HTTP status arrived before the transfer failed: the other side did answer.
    bool answered() const { return m_answered; }

private:
    QNetworkReply::NetworkError m_code;
    bool m_answered;
};

//! The cap of a JSON API's answer: far above any real one, far below what would hurt memory.
inline constexpr qint64 jsonAnswerLimit = 4 * 1024 * 1024;

struct HttpOptions
{
    std::chrono::milliseconds timeout {std::chrono::seconds(30)};
    QNetworkRequest::RedirectPolicy redirects = QNetworkRequest::SameOriginRedirectPolicy;
    qint64 maxBytes = -1; //!< abort once the body exceeds (or its announced length passes) this; -1: no cap
};

//! Sends one request and waits for the whole answer. The reply is owned here on every path.
//! Transport failures come back in `error`; the token aborts the reply and throws CancelledError.
QCoro::Task<HttpResponse> sendHttp(QNetworkAccessManager* network, QNetworkRequest request, QByteArray verb,
    QByteArray body = {}, HttpOptions options = {}, CancelToken cancel = {});
