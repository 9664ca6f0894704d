/*
 * Turns the audio lying in an output folder into synthetic records, and merges these with the
 * app's own records into the tracks and songs a list can show. scan() collects the files that no
 * given record names; tracks() flattens records and scan results into one entry per path;
 * filtered() narrows that list and songs() groups it by record id. Paths are matched as plain
 * strings, so each side is either passed through standardized() or joined onto a root that was. No
 * results are kept between calls, and scan() and tracks() read the disk when they run.
 */
#include "ui/library/library_scan.h"

#include "platform/file_names.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace LibraryScan {

namespace {

// The slash check matters for a root of "/": it gives "/a.mp3", while "//a.mp3" would not match
// the cleaned form among the known paths.
QString joined(const QString& folder, const QString& name)
{
    return folder.endsWith(u'/') ? folder + name : folder + u'/' + name;
}

// Visible entries only; a folder that cannot be listed has none. The file system's order is kept. Listed by
// the names' bytes: Qt leaves out a name that is not UTF-8 (copied in from a GBK or Latin-1 archive).
QList<FileNames::Entry> visibleEntries(const QString& folder)
{
    QList<FileNames::Entry> entries = FileNames::entries(folder);
    entries.removeIf([](const FileNames::Entry& entry) { return entry.name.startsWith(u'.'); });
    return entries;
}

// The entry's own kind: a link is neither a folder nor a file of the library, wherever it points.
bool isFolder(const FileNames::Entry& entry)
{
    return entry.kind == FileNames::Kind::folder;
}

bool isAudioFile(const FileNames::Entry& entry)
{
    return entry.kind == FileNames::Kind::file && hasAudioExtension(entry.name);
}

// UTF-16 order differs from code-point order only between surrogates and U+E000…U+FFFF: move the surrogates up.
bool codePointLess(const QString& a, const QString& b)
{
    // U+FF01 becomes 0xF701, and 0xD83C, the first unit of U+1F3B5, becomes 0xF83C. The second
    // then sorts later, as its code point demands, though its raw unit is the smaller.
    const auto key = [](char16_t unit) -> int {
        if (unit >= 0xD800 && unit < 0xE000)
            return unit + 0x2000;
        if (unit >= 0xE000)
            return unit - 0x800;
        return unit;
    };
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        const int x = key(a.at(i).unicode());
        const int y = key(b.at(i).unicode());
        if (x != y)
            return x < y;
    }
    return a.size() < b.size();
}

// The id is built from the path, so the same folder or file gets the same id in a later scan and a
// selection made before still fits.
GenerationRecord synthetic(
    const QString& path, const QString& title, const QDateTime& moment, const QString& outputFolder, QStringList files)
{
    GenerationRecord record {idPrefix + path, title, GenerationStatus::localFinished, moment, moment, outputFolder};
    record.audioFiles = std::move(files);
    return record;
}

} // namespace

// An empty path stays empty. Resolved against the working directory it would become that
// directory, and scan() and tracks() both test the result for empty.
QString standardized(const QString& path)
{
    if (path.isEmpty())
        return path;
    return QDir::cleanPath(QDir::isAbsolutePath(path) ? path : QDir::current().absoluteFilePath(path));
}

bool hasAudioExtension(const QString& fileName)
{
    static const QStringList extensions {u"mp3"_s, u"wav"_s, u"m4a"_s, u"flac"_s, u"aac"_s};
    const qsizetype dot = fileName.lastIndexOf(u'.');
    // Without the dot test, mid(0) would hand over the whole name, and a file called just "mp3"
    // would count as audio.
    return dot >= 0 && extensions.contains(fileName.mid(dot + 1).toLower());
}

QList<GenerationRecord> scan(const QString& rootPath, const RecordList& records, const QDateTime& now)
{
    const QString root = standardized(rootPath);
    if (root.isEmpty())
        return {}; // no output folder chosen: never the working directory
    QSet<QString> known;
    for (const GenerationRecord& record : records) {
        for (const QString& file : record.audioFiles)
            known.insert(standardized(file));
    }

    const QList<FileNames::Entry> rootEntries = visibleEntries(root);
    QList<GenerationRecord> found;
    for (const FileNames::Entry& entry : rootEntries) {
        if (!isFolder(entry))
            continue;
        const QString folder = joined(root, entry.name);
        QList<FileNames::Entry> kept;
        QStringList keptPaths;
        // Serves both levels: files of the song folder and of the folders directly inside it end
        // up in one record.
        const auto take = [&](const QString& parent, const FileNames::Entry& file) {
            const QString path = joined(parent, file.name);
            if (isAudioFile(file) && !known.contains(path)) {
                kept.append(file);
                keptPaths.append(path);
            }
        };
        // Goes one level down and no further: Song/a.mp3 and Song/wav/a.wav are taken,
        // Song/wav/old/a.wav is not.
        for (const FileNames::Entry& child : visibleEntries(folder)) {
            take(folder, child);
            if (isFolder(child)) {
                const QString sub = joined(folder, child.name);
                for (const FileNames::Entry& grandchild : visibleEntries(sub))
                    take(sub, grandchild);
            }
        }
        if (kept.isEmpty())
            continue;
        // The latest readable time dates the whole song. Invalid times are passed over, and `now`
        // steps in when none is left.
        QDateTime newest;
        for (const FileNames::Entry& file : kept) {
            if (file.modified.isValid() && (!newest.isValid() || file.modified > newest))
                newest = file.modified;
        }
        // A file's place in this list becomes its version number in tracks(), so it must not
        // depend on the order in which the file system lists the folder.
        std::sort(keptPaths.begin(), keptPaths.end(), codePointLess);
        found.append(
            synthetic(folder, FileNames::readable(entry.name), newest.isValid() ? newest : now, folder, keptPaths));
    }
    for (const FileNames::Entry& entry : rootEntries) {
        const QString path = joined(root, entry.name);
        if (!isAudioFile(entry) || known.contains(path))
            continue;
        // isAudioFile() has made sure there is a dot. Only the last extension goes: "Take.2.mp3"
        // is titled "Take.2".
        const QString title = FileNames::readable(entry.name.left(entry.name.lastIndexOf(u'.')));
        found.append(synthetic(path, title, entry.modified.isValid() ? entry.modified : now, root, {path}));
    }
    // Stable, so records with equal times keep the order they were found in: song folders before
    // loose files.
    std::stable_sort(found.begin(), found.end(),
        [](const GenerationRecord& a, const GenerationRecord& b) { return a.startedAt > b.startedAt; });
    return found;
}

QList<LibraryTrack> tracks(const RecordList& records, const QList<GenerationRecord>& discovered)
{
    QList<LibraryTrack> result;
    QSet<QString> taken;
    const auto walk = [&](const GenerationRecord& record) {
        // The version is the index in audioFiles, not a count of what exists: when file 0 is gone,
        // file 1 is still version 1.
        for (qsizetype i = 0; i < record.audioFiles.size(); ++i) {
            const QString path = standardized(record.audioFiles.at(i));
            if (path.isEmpty() || taken.contains(path) || !FileNames::exists(path))
                continue;
            taken.insert(path);
            result.append(LibraryTrack {record, i, path});
        }
    };
    for (const GenerationRecord& record : records)
        walk(record);
    for (const GenerationRecord& record : discovered)
        walk(record);
    return result;
}

QList<LibraryTrack> filtered(const QList<LibraryTrack>& tracks, const QString& search)
{
    const QString text = search.trimmed();
    if (text.isEmpty())
        return tracks;
    QList<LibraryTrack> result;
    for (const LibraryTrack& track : tracks) {
        const QString fileName = FileNames::readable(track.path.mid(track.path.lastIndexOf(u'/') + 1));
        if (track.record.title.contains(text, Qt::CaseInsensitive) || fileName.contains(text, Qt::CaseInsensitive))
            result.append(track);
    }
    return result;
}

QList<LibrarySong> songs(const QList<LibraryTrack>& tracks)
{
    QList<LibrarySong> result;
    QHash<QString, qsizetype> index;
    for (const LibraryTrack& track : tracks) {
        // Maps a record id to its place in the result, which stays right when the list grows.
        // Tracks A0, B0, A1 give song A with A0 and A1, then song B with B0.
        const auto at = index.constFind(track.record.id);
        if (at != index.cend()) {
            result[*at].tracks.append(track);
            continue;
        }
        index.insert(track.record.id, result.size());
        result.append(LibrarySong {
            track.record.id, track.record.title, track.record.finishedAt.value_or(track.record.startedAt), {track}});
    }
    return result;
}

} // namespace LibraryScan
