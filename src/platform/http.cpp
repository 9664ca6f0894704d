#include "platform/http.h"

#include "platform/errors.h"
#include "platform/reply_deleter.h"

#include <QNetworkAccessManager>

#include <qcoro/qcoronetworkreply.h>

#include <memory>

QByteArray HttpResponse::header(const QByteArray& name) const
{
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

NetworkError::NetworkError(QNetworkReply::NetworkError code, QString message)
    : StudioError(std::move(message))
    , m_code(code)
{
}

NetworkError NetworkError::from(const HttpResponse& response)
{
    // Qt reports a transfer time-out as a cancelled operation; say what happened instead.
    if (response.isTimeout())
        return NetworkError(response.error, QStringLiteral("请求超时。"));
    return NetworkError(response.error, response.errorString);
}

bool NetworkError::isTimeout() const
{
    return m_code == QNetworkReply::TimeoutError || m_code == QNetworkReply::OperationCanceledError;
}

QCoro::Task<HttpResponse> sendHttp(QNetworkAccessManager* network, QNetworkRequest request, QByteArray verb,
    QByteArray body, HttpOptions options, CancelToken cancel)
{
    cancel.throwIfCancelled();
    request.setTransferTimeout(static_cast<int>(options.timeout.count()));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, options.redirects);

    std::unique_ptr<QNetworkReply, LaterReplyDeleter> reply(network->sendCustomRequest(request, verb, body));
    QNetworkReply* raw = reply.get();
    cancel.onCancel(raw, [raw] { raw->abort(); });
    bool overCap = false;
    if (options.maxBytes >= 0) {
        QObject::connect(
            raw, &QNetworkReply::downloadProgress, raw, [raw, &overCap, &options](qint64 received, qint64) {
                if (received > options.maxBytes) {
                    overCap = true;
                    raw->abort();
                }
            });
    }

    if (!raw->isFinished())
        co_await qCoro(raw).waitForFinished();

    if (cancel.isCancelled())
        throw CancelledError();

    HttpResponse response;
    response.error = raw->error();
    response.errorString = raw->errorString();
    response.status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (raw->isOpen())
        response.body = raw->readAll();
    response.headers = raw->rawHeaderPairs();
    response.url = raw->url();
    if (overCap) {
        response.error = QNetworkReply::ContentAccessDenied;
        response.errorString = QStringLiteral("answer larger than %1 bytes").arg(options.maxBytes);
        response.body.clear();
    }
    co_return response;
}
