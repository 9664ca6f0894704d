/*
 * Finds a song's lyrics among text files near its audio and returns the first candidate that reads
 * as non-blank UTF-8. 歌词.txt beside the audio is tried first, then the file named after the title
 * in that folder and up to three parents, and last in the source folder.
 */
#include "release/fanqie_upload_manager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

using namespace Qt::StringLiterals;

namespace {

constexpr qint64 maxLyricBytes = 1'000'000;

// A title names a file only when it is one plain path component: no way out of the folder.
bool isSafeComponent(const QString& title)
{
    return !title.contains(u'/') && !title.contains(QChar(0)) && title != u"."_s && title != u".."_s;
}

std::optional<QString> readLyricFile(const QString& path)
{
    const QFileInfo info(path);
    if (!info.isFile() || info.size() > maxLyricBytes)
        return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // One byte past the limit is asked for, so a file that grew after the size check shows as too
    // long and is refused.
    const QByteArray bytes = file.read(maxLyricBytes + 1);
    if (file.error() != QFileDevice::NoError || bytes.size() > maxLyricBytes)
        return std::nullopt;
    // Stateless makes a character cut off at the end of the file an error, not input held for a
    // next call.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(bytes);
    if (utf8.hasError() || text.trimmed().isEmpty())
        return std::nullopt;
    return text;
}

} // namespace

std::optional<QString> FanqieUploadManager::findLyrics(
    const QString& title, const QString& audioPath, const QString& sourceFolder)
{
    QDir folder = QFileInfo(audioPath).absoluteDir();
    QStringList candidates {folder.filePath(u"歌词.txt"_s)};
    if (isSafeComponent(title)) {
        const QString name = title + u".txt"_s;
        for (int level = 0; level < 4; ++level) {
            candidates.append(folder.filePath(name));
            if (!folder.cdUp())
                break;
        }
        if (!sourceFolder.isEmpty())
            candidates.append(QDir(sourceFolder).filePath(name));
    }
    for (const QString& path : candidates) {
        if (std::optional<QString> text = readLyricFile(path))
            return text;
    }
    return std::nullopt;
}
