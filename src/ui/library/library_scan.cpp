#include "ui/library/library_scan.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace LibraryScan {

namespace {

QString joined(const QString& folder, const QString& name)
{
    return folder.endsWith(u'/') ? folder + name : folder + u'/' + name;
}

// Visible entries only; a folder that cannot be listed has none. The file system's order is kept.
QFileInfoList visibleEntries(const QString& folder)
{
    QFileInfoList entries = QDir(folder).entryInfoList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
    entries.removeIf([](const QFileInfo& entry) { return entry.fileName().startsWith(u'.'); });
    return entries;
}

// The entry's own kind: a link is neither a folder nor a file of the library, wherever it points.
bool isFolder(const QFileInfo& entry)
{
    return !entry.isSymLink() && entry.isDir();
}

bool isAudioFile(const QFileInfo& entry)
{
    return !entry.isSymLink() && entry.isFile() && hasAudioExtension(entry.fileName());
}

// UTF-16 order differs from code-point order only between surrogates and U+E000…U+FFFF: move the surrogates up.
bool codePointLess(const QString& a, const QString& b)
{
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

GenerationRecord synthetic(
    const QString& path, const QString& title, const QDateTime& moment, const QString& outputFolder, QStringList files)
{
    GenerationRecord record {idPrefix + path, title, GenerationStatus::localFinished, moment, moment, outputFolder};
    record.audioFiles = std::move(files);
    return record;
}

} // namespace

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

    const QFileInfoList rootEntries = visibleEntries(root);
    QList<GenerationRecord> found;
    for (const QFileInfo& entry : rootEntries) {
        if (!isFolder(entry))
            continue;
        const QString folder = joined(root, entry.fileName());
        QList<QFileInfo> kept;
        QStringList keptPaths;
        const auto take = [&](const QString& parent, const QFileInfo& file) {
            const QString path = joined(parent, file.fileName());
            if (isAudioFile(file) && !known.contains(path)) {
                kept.append(file);
                keptPaths.append(path);
            }
        };
        for (const QFileInfo& child : visibleEntries(folder)) {
            take(folder, child);
            if (isFolder(child)) {
                const QString sub = joined(folder, child.fileName());
                for (const QFileInfo& grandchild : visibleEntries(sub))
                    take(sub, grandchild);
            }
        }
        if (kept.isEmpty())
            continue;
        QDateTime newest;
        for (const QFileInfo& file : kept) {
            const QDateTime modified = file.lastModified().toUTC();
            if (modified.isValid() && (!newest.isValid() || modified > newest))
                newest = modified;
        }
        std::sort(keptPaths.begin(), keptPaths.end(), codePointLess);
        found.append(synthetic(folder, entry.fileName(), newest.isValid() ? newest : now, folder, keptPaths));
    }
    for (const QFileInfo& entry : rootEntries) {
        const QString path = joined(root, entry.fileName());
        if (!isAudioFile(entry) || known.contains(path))
            continue;
        const QDateTime modified = entry.lastModified().toUTC();
        found.append(synthetic(path, entry.completeBaseName(), modified.isValid() ? modified : now, root, {path}));
    }
    std::stable_sort(found.begin(), found.end(),
        [](const GenerationRecord& a, const GenerationRecord& b) { return a.startedAt > b.startedAt; });
    return found;
}

QList<LibraryTrack> tracks(const RecordList& records, const QList<GenerationRecord>& discovered)
{
    QList<LibraryTrack> result;
    QSet<QString> taken;
    const auto walk = [&](const GenerationRecord& record) {
        for (qsizetype i = 0; i < record.audioFiles.size(); ++i) {
            const QString path = standardized(record.audioFiles.at(i));
            if (path.isEmpty() || taken.contains(path) || !QFileInfo::exists(path))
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
        const QString fileName = track.path.mid(track.path.lastIndexOf(u'/') + 1);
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
