/*
 * Rebuilds generation records from finished songs found on disk. importExistingAudioRecords passes
 * each folder directly under the output folder to importedSong, adds the resulting records to
 * those already held, sorts them newest first and saves them. A song's audio may lie in its own
 * folder or one level down in version folders, which are put in natural order so that the record's
 * file list follows the version numbers. Lyrics are optional: a missing or undecodable text leaves
 * the record without them.
 */
#include "model/app_model.h"

#include <QCollator>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

const QString versionPrefix = u"版本"_s;
const QString lyricsFileName = u"歌词.txt"_s;

// Every entry, hidden ones included, in the order the file system gives them.
QFileInfoList entriesOf(const QString& folder)
{
    return QDir(folder).entryInfoList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
}

bool isAudioName(const QFileInfo& entry)
{
    static const QStringList extensions {u"mp3"_s, u"m4a"_s, u"wav"_s, u"flac"_s, u"aac"_s};
    // Hidden entries are listed too, so a name such as "._a.mp3" has to be refused here despite
    // its suffix.
    return !entry.fileName().startsWith(u'.') && extensions.contains(entry.suffix().toLower());
}

std::optional<QString> utf8TextOf(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // Stateless: a character cut off at the end is an error, not bytes held back and silently dropped.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // Decoding runs on the conversion to QString, so hasError() has an answer only after this
    // line.
    QString text = decoder.decode(file.readAll());
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

QCollator nameCollator()
{
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    return collator;
}

// The file browser's order: runs of digits compare by value (版本2 before 版本10), the text between
// them by the user's collation. Done by hand because Qt's collator ignores numeric mode in the C locale.
int naturalCompare(const QString& a, const QString& b, const QCollator& collator)
{
    qsizetype i = 0;
    qsizetype j = 0;
    auto runOf = [](const QString& s, qsizetype& at, bool digits) {
        const qsizetype start = at;
        while (at < s.size() && s.at(at).isDigit() == digits)
            ++at;
        return QStringView(s).mid(start, at - start);
    };
    while (i < a.size() && j < b.size()) {
        const bool digits = a.at(i).isDigit();
        // Digit and text runs alternate in both names, so the kinds can differ only on the first
        // pass, as with "1a" and "a1"; the whole names are then collated.
        if (digits != b.at(j).isDigit())
            return collator.compare(QStringView(a).mid(i), QStringView(b).mid(j));
        QStringView x = runOf(a, i, digits);
        QStringView y = runOf(b, j, digits);
        int order = 0;
        if (digits) {
            // One digit always stays, so "0" and "000" compare equal.
            while (x.size() > 1 && x.front() == u'0')
                x = x.mid(1);
            while (y.size() > 1 && y.front() == u'0')
                y = y.mid(1);
            // Without leading zeros the longer run is the larger number: "2" against "10" gives -1
            // by length alone. Nothing is converted to an integer, so long runs cannot overflow.
            order = x.size() != y.size() ? (x.size() < y.size() ? -1 : 1) : x.compare(y);
        } else {
            order = collator.compare(x, y);
        }
        if (order != 0)
            return order;
    }
    // The name with text left over comes last: "版本" against "版本2" gives 0 - 1 = -1.
    return (a.size() - i > 0) - (b.size() - j > 0);
}

// The record of one song folder; nullopt when it holds no audio of its own or in a version folder.
std::optional<GenerationRecord> importedSong(const QFileInfo& songFolder)
{
    const QString songPath = songFolder.absoluteFilePath();
    const QFileInfoList entries = entriesOf(songPath);

    QFileInfoList versionFolders;
    std::copy_if(entries.cbegin(), entries.cend(), std::back_inserter(versionFolders),
        [](const QFileInfo& e) { return e.fileName().startsWith(versionPrefix) && e.isDir(); });
    const QCollator collator = nameCollator();
    std::stable_sort(versionFolders.begin(), versionFolders.end(), [&collator](const QFileInfo& a, const QFileInfo& b) {
        return naturalCompare(a.fileName(), b.fileName(), collator) < 0;
    });

    QFileInfoList audio;
    // Audio lying directly in the song folder goes ahead of all versions; this order also decides
    // which lyrics are picked below.
    std::copy_if(entries.cbegin(), entries.cend(), std::back_inserter(audio), isAudioName);
    for (const QFileInfo& version : versionFolders) {
        const QFileInfoList inVersion = entriesOf(version.absoluteFilePath());
        std::copy_if(inVersion.cbegin(), inVersion.cend(), std::back_inserter(audio), isAudioName);
    }
    if (audio.isEmpty())
        return std::nullopt;

    QDateTime moment;
    for (const QFileInfo& file : audio) {
        const QDateTime modified = file.lastModified();
        if (modified.isValid() && (!moment.isValid() || modified > moment))
            moment = modified;
    }
    if (!moment.isValid())
        moment = QDateTime::currentDateTimeUtc();

    // The song folder's own lyrics are only the fallback: the first audio file with a lyrics file
    // beside it wins, so 版本1's text is preferred when all audio sits in version folders.
    QString lyricsPath = QDir(songPath).filePath(lyricsFileName);
    for (const QFileInfo& file : audio) {
        const QString beside = QDir(file.absolutePath()).filePath(lyricsFileName);
        if (QFileInfo::exists(beside)) {
            lyricsPath = beside;
            break;
        }
    }

    // The id derives from the folder's path, so the same folder gets the same id on each import.
    GenerationRecord record {u"imported-"_s + songPath, songFolder.fileName(), GenerationStatus::succeeded,
        moment.toUTC(), moment.toUTC(), songPath};
    for (const QFileInfo& file : audio)
        record.audioFiles.append(file.absoluteFilePath());
    record.lyrics = utf8TextOf(lyricsPath);
    return record;
}

} // namespace

void AppModel::importExistingAudioRecords()
{
    if (outputFolder->isEmpty())
        return;
    QList<GenerationRecord> records = generationRecords->values();
    for (const QFileInfo& entry : entriesOf(outputFolder)) {
        if (!entry.isDir())
            continue; // loose files at the top are no songs
        if (std::optional<GenerationRecord> record = importedSong(entry))
            records.append(std::move(*record));
    }
    // Stable, so among equal start times the records already held stay ahead of imported ones.
    std::stable_sort(records.begin(), records.end(),
        [](const GenerationRecord& a, const GenerationRecord& b) { return a.startedAt > b.startedAt; });
    generationRecords = std::move(records);
    if (!generationRecords->isEmpty())
        saveGenerationRecords();
}
