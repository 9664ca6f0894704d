#pragma once

#include "records/generation_record.h"

#include <QDateTime>
#include <QList>
#include <QString>

//! One local audio version of the finished-song library: a copy of the record that owns the file, the
//! file's index in its audioFiles and its standardised path.
struct LibraryTrack
{
    GenerationRecord record;
    qint64 version = 0;
    QString path;

    //! The record id, "#" and the version ("r1#0"): what the library selection stores.
    QString id() const { return idOf(record.id, version); }
    static QString idOf(const QString& recordID, qint64 version) { return recordID + u'#' + QString::number(version); }
    bool operator==(const LibraryTrack&) const = default;
};

//! The tracks of one record, in library order.
struct LibrarySong
{
    QString id;
    QString title;
    QDateTime createdAt; //!< finishedAt, else startedAt
    QList<LibraryTrack> tracks;
    bool operator==(const LibrarySong&) const = default;
};
