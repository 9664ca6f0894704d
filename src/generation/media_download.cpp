/*
 * Streams one GET into a file and reports how it ended. Chunks are written as they arrive;
 * cancellation, the overall timer and a failed write all end the transfer by aborting the reply,
 * which wakes the waiting coroutine. The flags set on the way then decide between an exception and
 * a returned result.
 */
#include "generation/media_download.h"

#include "platform/errors.h"
#include "platform/reply_deleter.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QTimer>

#include <qcoro/qcoronetworkreply.h>

#include <memory>

using namespace Qt::StringLiterals;

QCoro::Task<FileDownload> downloadToFile(QNetworkAccessManager* network, QNetworkRequest request, QString target,
    std::chrono::milliseconds limit, CancelToken cancel)
{
    cancel.throwIfCancelled();
    QFile file(target);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw FileError(u"无法写入文件：%1"_s.arg(target));

    // This limit restarts whenever bytes move, so a slow but steady transfer would never trip it;
    // the timer below bounds the total.
    request.setTransferTimeout(static_cast<int>(limit.count()));
    std::unique_ptr<QNetworkReply, LaterReplyDeleter> reply(network->get(request));
    QNetworkReply* raw = reply.get();
    cancel.onCancel(raw, [raw] { raw->abort(); });

    FileDownload result;
    bool writeFailed = false;
    QTimer whole;
    whole.setSingleShot(true);
    QObject::connect(&whole, &QTimer::timeout, raw, [raw, &result] {
        result.timedOut = true;
        raw->abort();
    });
    whole.start(limit);
    QObject::connect(raw, &QNetworkReply::readyRead, raw, [raw, &file, &writeFailed] {
        const QByteArray chunk = raw->readAll();
        if (file.write(chunk) != chunk.size()) {
            writeFailed = true;
            raw->abort();
        }
    });

    if (!raw->isFinished())
        co_await qCoro(raw).waitForFinished();
    whole.stop();
    // Checked before the reply's error, since the abort would otherwise be reported as a network
    // failure.
    if (cancel.isCancelled())
        throw CancelledError();

    // Bytes may remain after the last readyRead; an aborted reply is already closed and cannot be
    // read.
    const QByteArray rest = raw->isOpen() ? raw->readAll() : QByteArray();
    if (!rest.isEmpty() && file.write(rest) != rest.size())
        writeFailed = true;
    // Closing flushes buffered data, so a full disk may show only in the error checked afterwards.
    file.close();
    if (writeFailed || file.error() != QFileDevice::NoError)
        throw FileError(u"无法写入文件：%1"_s.arg(target));

    result.error = raw->error();
    result.errorString = raw->errorString();
    if (result.timedOut)
        result.errorString = u"请求超时。"_s;
    result.status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QString contentType = QString::fromLatin1(raw->rawHeader("Content-Type"));
    // "Audio/MPEG; x=1" becomes "audio/mpeg".
    result.mimeType = contentType.section(u';', 0, 0).trimmed().toLower();
    co_return result;
}
