/*
 * Works out which local files of old finished records may be deleted, without deleting anything
 * itself. preview() picks candidate records by status, protection and age, then gathers the
 * folders that all other records still use. filesOf() turns each candidate into a set of existing
 * paths, or rejects the record as a whole if one path fails the folder, link or file type checks.
 * The surviving sets are merged and measured. The path helpers compare text, so both sides must be
 * absolute and clean before they are called.
 */
#include "records/cache_cleanup_policy.h"

#include "platform/file_names.h"

#include "platform/errors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <filesystem>
#include <system_error>

using namespace Qt::StringLiterals;

namespace CacheCleanupPolicy {

namespace {

namespace fs = std::filesystem;

// Older records files still carry this word for a failed generation.
const QString failedStatus = u"生成失败"_s;

// A status outside these four words, an unknown one included, keeps its record and therefore
// protects its audio folders.
bool isCleanable(const QString& status)
{
    return status == GenerationStatus::succeeded || status == failedStatus || status == GenerationStatus::skipped
        || status == GenerationStatus::stopped;
}

// The path's own bytes, names that are not UTF-8 included.
fs::path nativePath(const QString& path)
{
    return fs::path(FileNames::toNative(path).toStdString());
}

// Clean and absolute; relative paths are resolved against the working folder, as a file URL would be.
QString standardPath(const QString& path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

QString folderOf(const QString& standard)
{
    return QFileInfo(standard).path();
}

// Whether anything, a dangling link included, sits at the path. Unreadable counts as absent.
bool itemExists(const QString& path)
{
    std::error_code error;
    // symlink_status looks at the link itself, so a dangling link still counts as present and
    // cannot slip past the later checks as a missing file.
    const fs::file_status status = fs::symlink_status(nativePath(path), error);
    return status.type() != fs::file_type::not_found && status.type() != fs::file_type::none;
}

[[noreturn]] void throwUnreadable(const QString& path, const std::error_code& error)
{
    throw FileError(u"无法读取文件属性：%1（%2）"_s.arg(path, QString::fromLocal8Bit(error.message())));
}

// The item's own type, links not followed; throws when the attributes cannot be read.
fs::file_type itemType(const QString& path)
{
    std::error_code error;
    const fs::file_status status = fs::symlink_status(nativePath(path), error);
    if (error)
        throwUnreadable(path, error);
    return status.type();
}

qint64 itemSize(const QString& path)
{
    std::error_code error;
    const std::uintmax_t size = fs::file_size(nativePath(path), error);
    if (error)
        throwUnreadable(path, error);
    return qint64(size);
}

// The files a candidate would lose, or nothing when it must be skipped as a whole.
std::optional<QSet<QString>> filesOf(const GenerationRecord& record, const QSet<QString>& keptFolders)
{
    // Stays empty for a record without audio; that record is still accepted, with no files to
    // remove.
    QSet<QString> candidates;
    if (!record.audioFiles.isEmpty()) {
        // Deletions stay inside the record's own song folder, whatever its audio list says.
        if (!record.outputFolder || !QDir::isAbsolutePath(*record.outputFolder))
            return std::nullopt;
        const QString songFolder = QDir::cleanPath(*record.outputFolder);
        for (const QString& audioFile : record.audioFiles) {
            if (!QDir::isAbsolutePath(audioFile))
                return std::nullopt;
            const QString audio = QDir::cleanPath(audioFile);
            const QString folder = folderOf(audio);
            // Sharing is judged by folder, not by file, because the companions belong to the
            // folder and would be taken from the kept record too.
            if (!isBelow(audio, songFolder) || keptFolders.contains(folder) || !noLinkBelow(audio, songFolder))
                return std::nullopt;
            // For "/s/v1/a.mp3" this adds that path, "/s/v1/a.mp3.part" and each companion name
            // under "/s/v1/".
            candidates.insert(audio);
            candidates.insert(audio + u".part"_s);
            for (const QString& companion : companions)
                candidates.insert(folder + u'/' + companion);
        }
    }

    QSet<QString> existing;
    for (const QString& path : std::as_const(candidates)) {
        if (itemExists(path))
            existing.insert(path);
    }
    // One directory or link under an expected name rejects the whole record. Reading outputFolder
    // is valid here: a path exists in this set only if the check above found the folder present.
    for (const QString& path : std::as_const(existing)) {
        if (itemType(path) != fs::file_type::regular || !noLinkBelow(path, QDir::cleanPath(*record.outputFolder)))
            return std::nullopt;
    }
    return existing;
}

} // namespace

bool isBelow(const QString& path, const QString& folder)
{
    // The closing slash stops "/a/bc/x" from counting as inside "/a/b"; the size test excludes the
    // folder itself.
    const QString prefix = folder.endsWith(u'/') ? folder : folder + u'/';
    return path.size() > prefix.size() && path.startsWith(prefix);
}

bool noLinkBelow(const QString& path, const QString& folder)
{
    if (!isBelow(path, folder))
        return false;
    QString step = folder.endsWith(u'/') ? folder.chopped(1) : folder;
    // With folder "/m/a" and path "/m/a/v1/x.mp3" the steps tested are "/m/a/v1" and then
    // "/m/a/v1/x.mp3", never "/m/a".
    const QStringList parts = path.sliced(step.size() + 1).split(u'/', Qt::SkipEmptyParts);
    for (const QString& part : parts) {
        step += u'/' + part;
        std::error_code error;
        const fs::file_status status = fs::symlink_status(nativePath(step), error);
        // Tested before the error, since a missing item can set the error code as well; nothing
        // below it can be a link.
        if (status.type() == fs::file_type::not_found)
            return true;
        if (error || status.type() == fs::file_type::symlink)
            return false;
    }
    return true;
}

bool resolvesToItself(const QString& path)
{
    QString head = path;
    // Climbs to the nearest existing ancestor, since canonical() fails on a missing path. A
    // dangling link stops the climb and then fails there.
    while (!itemExists(head)) {
        const QString parent = QFileInfo(head).path();
        if (parent == head)
            return true;
        head = parent;
    }
    std::error_code error;
    const fs::path canonical = fs::canonical(nativePath(head), error);
    return !error && FileNames::fromNative(QByteArray::fromStdString(canonical.native())) == head;
}

CacheCleanupPlan preview(
    const QList<GenerationRecord>& records, const QSet<QString>& protectedIds, qint64 days, const QDateTime& now)
{
    CacheCleanupPlan plan;
    plan.days = days;
    // With 7 days the cutoff lies 604,800 seconds before now. The comparison below is strict, so a
    // record exactly that old stays.
    plan.cutoff = now.addSecs(-days * 86400);

    // The pointers refer into `records`, which must stay unmodified until the loops end.
    QList<const GenerationRecord*> candidates;
    QSet<QString> candidateIds;
    for (const GenerationRecord& record : records) {
        const QDateTime age = record.finishedAt.value_or(record.startedAt);
        // An invalid moment sorts before every valid one; it says nothing about the record's age.
        if (!protectedIds.contains(record.id) && isCleanable(record.status) && age.isValid() && age < plan.cutoff) {
            candidates.append(&record);
            candidateIds.insert(record.id);
        }
    }

    QSet<QString> keptFolders;
    for (const GenerationRecord& record : records) {
        if (candidateIds.contains(record.id))
            continue;
        // Relative paths are resolved here, although a candidate holding one is skipped: a kept
        // record should protect as much as possible.
        for (const QString& audio : record.audioFiles)
            keptFolders.insert(folderOf(standardPath(audio)));
    }

    QSet<QString> files;
    for (const GenerationRecord* record : std::as_const(candidates)) {
        const std::optional<QSet<QString>> own = filesOf(*record, keptFolders);
        if (!own)
            continue;
        plan.records.append(*record);
        // A set, so a file shared by two accepted records is listed and counted once.
        files.unite(*own);
    }

    for (const QString& path : std::as_const(files))
        plan.bytes += itemSize(path);
    plan.files = files.values();
    plan.skipped = records.size() - plan.records.size();
    return plan;
}

} // namespace CacheCleanupPolicy
