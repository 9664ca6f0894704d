#pragma once

#include "records/generation_record.h"

#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

//! What a cache cleanup would remove: old finished records and the files that belong to them alone.
struct CacheCleanupPlan
{
    qint64 days = 0; //!< the age limit the plan was computed for
    QDateTime cutoff; //!< now minus `days` × 86,400 seconds
    QList<GenerationRecord> records; //!< the records to clean, in the order of the input list
    QStringList files; //!< every existing file to remove: absolute, clean paths, no duplicates
    qint64 bytes = 0; //!< total size of `files`
    qint64 skipped = 0; //!< input records that are not in `records`
};

//! Which local material of old finished songs may go. Reads the file system, changes nothing.
namespace CacheCleanupPolicy {

//! The files that may lie beside an audio file in its version folder.
inline const QStringList companions = {
    QStringLiteral("歌词.txt"),
    QStringLiteral("歌名.txt"),
    QStringLiteral("封面.jpg"),
    QStringLiteral("封面.png"),
    QStringLiteral("封面.jpeg"),
    QStringLiteral("封面来源.json"),
    QStringLiteral("原封面来源.txt"),
    QStringLiteral("封面自选.png"),
    QStringLiteral("封面自选.jpg"),
    QStringLiteral("封面自选.jpeg"),
    QStringLiteral("cover.png"),
    QStringLiteral("cover.jpg"),
    QStringLiteral("cover.jpeg"),
    QStringLiteral("封面-发行.jpg"),
};

//! The records of `records` that are finished, not protected and older than `days` days at `now`,
//! each with every existing file of every version, or skipped as a whole when any of its material is
//! shared with a kept record, reached through a symbolic link below the record's own song folder, not a
//! plain file, or lies outside that folder. The song folder and the folders above it may be links (a
//! linked home or Downloads folder). A record without a valid age moment is never old enough.
//! Throws FileError when the attributes of a listed file cannot be read.
CacheCleanupPlan preview(const QList<GenerationRecord>& records, const QSet<QString>& protectedIds, qint64 days,
    const QDateTime& now = QDateTime::currentDateTimeUtc());

//! True when the clean `path` lies strictly inside the clean `folder`.
bool isBelow(const QString& path, const QString& folder);

//! True when `path` lies inside `folder` and no symbolic link sits on the way from `folder` down to it,
//! the item itself included; `folder` itself may be one. A missing tail holds no link.
bool noLinkBelow(const QString& path, const QString& folder);

//! True when resolving symbolic links leaves the absolute, clean `path` as it is. A missing tail is
//! judged by its nearest existing ancestor; a dangling link never resolves to itself.
bool resolvesToItself(const QString& path);

} // namespace CacheCleanupPolicy
