#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

//! Paths whose bytes are not all UTF-8 (names copied from GBK or Latin-1 archives). Qt's file classes skip
//! such names and cannot open them; here each byte that is not part of valid UTF-8 is kept in the path as
//! the lone surrogate U+DC80 + (byte - 0x80), which no UTF-8 name decodes to, so that the path holds the real
//! bytes and every other path stays as Qt writes it.
namespace FileNames {

//! The path of the bytes, as above.
QString fromNative(const QByteArray& bytes);
//! The bytes of a path made by fromNative (UTF-8 for every other path).
QByteArray toNative(const QString& path);
//! Whether the path holds bytes that are not UTF-8: Qt's file classes cannot reach it.
bool hasRawBytes(const QString& path);
//! The path for people: each name with such bytes read as GB18030 when it is that, else as Latin-1.
QString readable(const QString& path);
//! A file URL of the path's own bytes.
QUrl fileUrl(const QString& path);

enum class Kind { missing, file, folder, link, other };

//! The entry's own kind (a link is not followed).
Kind kindOf(const QString& path);
//! Whether the path names something, following links, as QFileInfo::exists does.
bool exists(const QString& path);
//! Whether the path names a regular file, following links, as QFileInfo::isFile does; without QFileInfo's
//! cost, for checks over tens of thousands of paths.
bool isFile(const QString& path);

struct Entry
{
    QString name;
    Kind kind;
    QDateTime modified; //!< UTC; invalid when unknown
};
//! The folder's entries but "." and "..", in the file system's order; none when it cannot be listed.
QList<Entry> entries(const QString& folder);

//! Makes `to` (a new name) another link of the file, or a copy of it on another disk; false when neither could.
bool linkOrCopy(const QString& from, const QString& to);

//! The name of the n-th of several entries called `name`, as a file manager names a copy: `name` itself for
//! the first, "name (n)" from the second on.
QString numbered(const QString& name, int n);

//! Moves the file to the desktop's Trash, where restoring gives back its own name; false when it could not.
bool moveToTrash(const QString& path);

} // namespace FileNames
