#include "platform/file_io.h"

#include "platform/errors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <unistd.h>

using namespace Qt::StringLiterals;

namespace FileIO {

QString newUuid()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

QByteArray readAll(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw FileError(u"无法读取文件：%1"_s.arg(path));
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw FileError(u"无法读取文件：%1"_s.arg(path));
    return bytes;
}

void writeAtomically(const QString& path, const QByteArray& bytes)
{
    const QFileInfo target(path);
    const QString folder = target.absolutePath();
    if (!QDir().mkpath(folder))
        throw FileError(u"无法创建文件夹：%1"_s.arg(folder));

    const QString temporary = folder + u"/."_s + target.fileName() + u"."_s + newUuid() + u".tmp"_s;
    QFile file(temporary);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        throw FileError(u"无法写入文件：%1"_s.arg(path));
    const bool written = file.write(bytes) == bytes.size() && file.flush() && ::fsync(file.handle()) == 0;
    file.close();
    if (!written || ::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(path).constData()) != 0) {
        QFile::remove(temporary);
        throw FileError(u"无法写入文件：%1"_s.arg(path));
    }
}

QString moveAsideUnreadable(const QString& path, const QDateTime& now)
{
    if (!QFileInfo::exists(path))
        return {};
    QString aside = path + u".unreadable-"_s + now.toUTC().toString(u"yyyyMMdd'T'HHmmss'Z'"_s);
    for (int n = 2; QFileInfo::exists(aside); ++n)
        aside
            = path + u".unreadable-"_s + now.toUTC().toString(u"yyyyMMdd'T'HHmmss'Z'"_s) + u"-"_s + QString::number(n);
    return QFile::rename(path, aside) ? aside : QString();
}

QString safeFileName(const QString& text, const QString& fallback)
{
    QString name;
    name.reserve(text.size());
    for (const QChar c : text) {
        if (c == u'/' || c == u'\\' || c == QChar(0) || c.category() == QChar::Other_Control)
            name += u'_';
        else
            name += c;
    }
    name = name.trimmed();
    if (name.isEmpty() || name == u"."_s || name == u".."_s)
        return fallback;

    constexpr int maxBytes = 240;
    if (name.toUtf8().size() > maxBytes) {
        QString cut;
        int bytes = 0;
        for (int i = 0; i < name.size();) {
            const int len = (name.at(i).isHighSurrogate() && i + 1 < name.size()) ? 2 : 1;
            const int size = name.mid(i, len).toUtf8().size();
            if (bytes + size > maxBytes)
                break;
            cut += name.mid(i, len);
            bytes += size;
            i += len;
        }
        name = cut;
    }
    return name;
}

} // namespace FileIO
