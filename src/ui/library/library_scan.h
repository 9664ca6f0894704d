#pragma once

#include "records/record_list.h"
#include "ui/library/library_track.h"

#include <QDateTime>
#include <QList>
#include <QString>

//! The finished-song library's data: the scan of the output folder into synthetic records and the lists
//! the library shows. Pure apart from reading the file system; the scan runs on a worker.
namespace LibraryScan {

//! "library-": the id prefix of a synthetic record.
inline const QString idPrefix = QStringLiteral("library-");

//! The absolute path with "." and ".." resolved and no trailing separator; links are not resolved.
QString standardized(const QString& path);
//! "mp3", "wav", "m4a", "flac" or "aac", in any case.
bool hasAudioExtension(const QString& fileName);

//! Untracked audio of the output folder as synthetic "本地成品" records, newest first: one per song folder
//! (its files and those one folder below), then one per loose file. Hidden entries and links below `root`
//! are skipped; a file named by any record in `records` is tracked. `now` stands in for unreadable times.
QList<GenerationRecord> scan(const QString& root, const RecordList& records, const QDateTime& now);

//! Every existing audio file of the records, then of the synthetic records, each path once (first owner).
QList<LibraryTrack> tracks(const RecordList& records, const QList<GenerationRecord>& discovered);
//! The tracks whose record title or file name contains the trimmed search, case-insensitively.
QList<LibraryTrack> filtered(const QList<LibraryTrack>& tracks, const QString& search);
//! The tracks grouped by record, in the order of each record's first track.
QList<LibrarySong> songs(const QList<LibraryTrack>& tracks);

} // namespace LibraryScan
