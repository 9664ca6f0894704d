/*
 * Registers bytes, generated tones, covers and redirects as GET routes under /media/ and returns
 * the link of each. addTone() and addCover() make their bytes with tone() and jpeg() and pass them
 * to add(), while addRedirect() sets up its own route with a Location header and no body. Tones
 * are kept for the whole process, not per host.
 */
#include "fake_media.h"

#include <QBuffer>
#include <QFile>
#include <QHash>
#include <QImage>
#include <QTemporaryDir>

using namespace Qt::StringLiterals;

QUrl FakeMediaHost::add(const QString& name, const QByteArray& body, const QByteArray& mimeType,
    std::chrono::milliseconds delay, int status)
{
    FakeResponse response;
    response.status = status;
    if (!mimeType.isEmpty())
        response.headers.append({"Content-Type", mimeType});
    response.body = body;
    response.delay = delay;
    const QString path = u"/media/"_s + name;
    m_http.route("GET", path, response);
    return m_http.url(path);
}

QUrl FakeMediaHost::addTone(const QString& name, FixtureAudio::Format format, double seconds,
    const QByteArray& mimeType, std::chrono::milliseconds delay, int frequency)
{
    return add(name, tone(format, seconds, frequency), mimeType, delay);
}

QUrl FakeMediaHost::addCover(const QString& name, const QColor& colour, int size)
{
    return add(name, jpeg(colour, size), "image/jpeg");
}

QUrl FakeMediaHost::addRedirect(const QString& name, const QUrl& target, int status)
{
    FakeResponse response;
    response.status = status;
    // The percent-encoded form keeps the header plain ASCII even when the target holds other
    // characters.
    response.headers.append({"Location", target.toEncoded()});
    const QString path = u"/media/"_s + name;
    m_http.route("GET", path, response);
    return m_http.url(path);
}

QByteArray FakeMediaHost::tone(FixtureAudio::Format format, double seconds, int frequency)
{
    static QTemporaryDir folder;
    static QHash<QString, QByteArray> made;
    // The key doubles as the file name: format value 1, 10.5 seconds and 380 Hz give "1-10.5-380".
    const QString key = u"%1-%2-%3"_s.arg(static_cast<int>(format)).arg(seconds).arg(frequency);
    if (const auto it = made.constFind(key); it != made.constEnd())
        return *it;
    const QString path = folder.filePath(u"tone-"_s + key);
    // Nothing is cached on this failure, so the next call for the same tone tries again.
    if (!FixtureAudio::make(path, format, seconds, frequency))
        return {};
    QFile file(path);
    const QByteArray bytes = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    made.insert(key, bytes);
    return bytes;
}

QByteArray FakeMediaHost::jpeg(const QColor& colour, int size)
{
    QImage image(size, size, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG");
    return bytes;
}
