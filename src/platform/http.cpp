/*
 * Sends one HTTP request as a coroutine and hands its outcome back as a value: transport errors
 * and a passed size cap are fields of HttpResponse, while cancellation is thrown. sendHttp ties
 * the token and the cap to the reply's abort, waits for it to finish, and copies out what the
 * caller needs before the reply is released. A caller can then ask transferFailed and turn the
 * response into an exception with NetworkError::from.
 */
#include "platform/http.h"

#include "platform/errors.h"
#include "platform/reply_deleter.h"

#include <QNetworkAccessManager>

#include <qcoro/qcoronetworkreply.h>

#include <memory>

namespace {
QString tooLargeText(qint64 maxBytes)
{
    constexpr qint64 mebibyte = 1024 * 1024;
    // Only whole mebibytes are shown as such: 4194304 reads "4 MiB", 1500 reads "1500 字节".
    const QString limit = maxBytes >= mebibyte && maxBytes % mebibyte == 0
        ? QStringLiteral("%1 MiB").arg(maxBytes / mebibyte)
        : QStringLiteral("%1 字节").arg(maxBytes);
    return QStringLiteral("服务器返回的内容超过 %1，已停止接收。").arg(limit);
}
} // namespace

QByteArray HttpResponse::header(const QByteArray& name) const
{
    // The first match wins when a header is repeated. An absent header and an empty one both give
    // an empty array.
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

bool HttpResponse::transferFailed() const
{
    // tooLarge is asked by itself because its error code, UnknownContentError, lies outside the
    // ranges below. A 404 with its page is no failure; a connection closed after status 200 is
    // one.
    if (tooLarge || (error != QNetworkReply::NoError && !answered()))
        return true;
    // Qt reports an error status as a content, protocol or server error; network and proxy codes (below
    // 200) and a broken protocol stream mean the body did not arrive whole.
    return (error > QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied)
        || error == QNetworkReply::ProtocolFailure;
}

NetworkError::NetworkError(QNetworkReply::NetworkError code, QString message, bool answered)
    : StudioError(std::move(message))
    , m_code(code)
    , m_answered(answered)
{
}

NetworkError NetworkError::from(const HttpResponse& response)
{
    // Qt reports a transfer time-out as a cancelled operation; say what happened instead.
    if (response.isTimeout())
        return NetworkError(response.error, timeout().message(), response.answered());
    return NetworkError(response.error, response.errorString, response.answered());
}

NetworkError NetworkError::timeout()
{
    return NetworkError(QNetworkReply::TimeoutError, QStringLiteral("请求超时。"));
}

// In a response from sendHttp, OperationCanceledError stands for a time-out: a cancelled token
// throws instead, and the cap puts in a code of its own.
bool NetworkError::isTimeout() const
{
    return m_code == QNetworkReply::TimeoutError || m_code == QNetworkReply::OperationCanceledError;
}

// The parameters are taken by value because the coroutine outlives the call expression; `network`
// is a bare pointer and must stay alive until the task is done.
QCoro::Task<HttpResponse> sendHttp(QNetworkAccessManager* network, QNetworkRequest request, QByteArray verb,
    QByteArray body, HttpOptions options, CancelToken cancel)
{
    cancel.throwIfCancelled();
    // Qt counts this time without any transfer, not the whole duration, so a slow but steady
    // download is not cut off.
    request.setTransferTimeout(static_cast<int>(options.timeout.count()));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, options.redirects);

    std::unique_ptr<QNetworkReply, LaterReplyDeleter> reply(network->sendCustomRequest(request, verb, body));
    QNetworkReply* raw = reply.get();
    cancel.onCancel(raw, [raw] { raw->abort(); });
    bool overCap = false;
    if (options.maxBytes >= 0) {
        // Qt may hold back progress until body bytes arrive; the headers alone tell an announced length.
        QObject::connect(raw, &QNetworkReply::metaDataChanged, raw, [raw, &overCap, &options] {
            bool known = false;
            const qint64 announced = raw->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
            if (known && announced > options.maxBytes && !overCap) {
                // Set before abort, which emits finished and may let the waiting coroutine read
                // the flag.
                overCap = true;
                raw->abort();
            }
        });
        QObject::connect(
            raw, &QNetworkReply::downloadProgress, raw, [raw, &overCap, &options](qint64 received, qint64 total) {
                // An announced length over the cap ends the transfer before its body arrives.
                if (received > options.maxBytes || total > options.maxBytes) {
                    overCap = true;
                    raw->abort();
                }
            });
    }

    // A reply that is already finished will not signal again, so it is not waited for.
    if (!raw->isFinished())
        co_await qCoro(raw).waitForFinished();

    // Cancellation wins even over a reply that arrived whole.
    if (cancel.isCancelled())
        throw CancelledError();

    HttpResponse response;
    response.error = raw->error();
    response.errorString = raw->errorString();
    // Without an HTTP answer the attribute is unset and converts to 0, on which answered() relies.
    response.status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (raw->isOpen())
        response.body = raw->readAll();
    response.headers = raw->rawHeaderPairs();
    response.url = raw->url();
    // The abort left OperationCanceledError behind, which isTimeout would take for a time-out; the
    // partial body is dropped as well.
    if (overCap) {
        response.error = QNetworkReply::UnknownContentError;
        response.errorString = tooLargeText(options.maxBytes);
        response.tooLarge = true;
        response.body.clear();
    }
    co_return response;
}
