#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

namespace FileIO {

//! A fresh UUID in upper case without braces ("6F9619FF-8B86-D011-B42D-00C04FC964FF").
QString newUuid();

//! The whole file. Throws FileError ("无法读取文件：<path>") when it cannot be opened or read.
QByteArray readAll(const QString& path);

//! Writes the bytes to a UUID-named temporary beside the target, flushes it, then renames it over the
//! target. Creates missing parent folders. Throws FileError; the temporary never survives.
void writeAtomically(const QString& path, const QByteArray& bytes);

//! Moves an unreadable store aside as "<name>.unreadable-<UTC yyyyMMddTHHmmssZ>" so that the next save
//! cannot destroy it. Returns the new path, or an empty string when the file is missing or cannot be moved.
QString moveAsideUnreadable(const QString& path, const QDateTime& now = QDateTime::currentDateTimeUtc());

//! Text from outside made into one file-name component: no separators or control characters,
//! never "." or "..", at most 240 UTF-8 bytes (cut on a character boundary). Empty input gives `fallback`.
QString safeFileName(const QString& text, const QString& fallback);

} // namespace FileIO
