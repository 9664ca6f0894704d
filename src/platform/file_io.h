#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QString>

#include <chrono>
#include <span>
#include <vector>

namespace FileIO {

//! The system's text for an errno value: the bracketed reason at the end of a FileError text.
QString systemReason(int error);

//! Creates the folder with its missing parents; an existing folder is fine. Throws FileError with the reason.
void makeFolder(const QString& folder);

//! A fresh UUID in upper case without braces ("6F9619FF-8B86-D011-B42D-00C04FC964FF").
QString newUuid();

//! The whole file. Throws FileError ("无法读取文件：<path>（<reason>）") when it cannot be opened or read.
//! `spare` bytes of room stay allocated past the end (a parser that reads ahead needs no copy).
QByteArray readAll(const QString& path, qsizetype spare = 0);
//! The spare room the stores' fast JSON reader needs past the end of the bytes to parse them in place.
inline constexpr qsizetype fastReaderPadding = 64;

//! Writes the bytes to a temporary ".tmp-<UUID>" beside the target, flushes it, then renames it over the
//! target, so the name of the temporary fits wherever the target's does. A symbolic link is written
//! through: its final target is replaced and the link stays. An existing file keeps its mode. Creates
//! missing parent folders. Temporaries of this form in the folder that no live writer holds (left by a
//! killed process) are removed first. Throws FileError naming the system's reason; the temporary never
//! survives. One AtomicFileWriter does the work.
void writeAtomically(const QString& path, const QByteArray& bytes);

//! The name of a fresh temporary: ".tmp-<UUID>" plus `suffix`. writeAtomically removes only its own
//! temporaries (no suffix) as left over; those with a suffix are HeldTemporary's.
QString temporaryName(const QString& suffix = {});

//! How long an unlocked temporary of writeAtomically's form is spared: its writer creates it, then locks it.
inline constexpr std::chrono::seconds lockPendingGrace {2};

//! Removes a left-over temporary unless a live writer holds its lock. An unlocked one younger than `grace`
//! stays too (a writer that creates before it locks may be in between). Only regular files are removed.
void removeAbandoned(const QString& path, std::chrono::seconds grace);

//! A temporary file that is locked from before its name appears until it is dropped, so that
//! removeAbandoned never takes it while it is in use, also while a program writes into its path (the
//! file is opened, not replaced). Removed when dropped, unless it was moved away.
class HeldTemporary
{
public:
    //! Creates `path` empty. Throws FileError with the system's reason.
    explicit HeldTemporary(QString path);
    ~HeldTemporary();
    HeldTemporary(const HeldTemporary&) = delete;
    HeldTemporary& operator=(const HeldTemporary&) = delete;

    const QString& path() const { return m_path; }
    //! Appends the bytes (no sync: it is a temporary). Throws FileError.
    void write(const QByteArray& bytes);

private:
    QString m_path;
    int m_fd = -1;
};

//! Moves an unreadable store aside as "<name>.unreadable-<UTC yyyyMMddTHHmmssZ>" so that the next save
//! cannot destroy it. Returns the new path, or an empty string when the file is missing or cannot be moved.
QString moveAsideUnreadable(const QString& path, const QDateTime& now = QDateTime::currentDateTimeUtc());

//! The longest name safeFileName gives, in UTF-8 bytes: the 255-byte name limit leaves room for what
//! follows it ("_<version>.portal.mp3", an extension from a link).
inline constexpr int maxSafeFileNameBytes = 200;

//! Text from outside made into one file-name component: no separators or control characters,
//! never "." or "..", at most maxSafeFileNameBytes UTF-8 bytes (cut between user-perceived characters).
//! Empty input gives `fallback`.
QString safeFileName(const QString& text, const QString& fallback);

} // namespace FileIO

//! writeAtomically in pieces, for a store too large to hold encoded at once: the same temporary (locked
//! from its creation until it is renamed, so no other writer's sweep takes it), links followed, mode kept,
//! fsync of the file and of its folder.
class AtomicFileWriter
{
public:
    //! Throws FileError when the folder or the temporary cannot be made.
    explicit AtomicFileWriter(const QString& path);
    //! Removes the temporary unless it was committed.
    ~AtomicFileWriter();
    AtomicFileWriter(const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

    //! Throws FileError.
    void write(QByteArrayView bytes) { write(std::span(&bytes, 1)); }
    //! The pieces one after the other, without copying them together. Throws FileError.
    void write(std::span<const QByteArrayView> pieces);
    //! Makes the written bytes the file. Throws FileError.
    void commit();

private:
    [[noreturn]] void fail(int error);

    QString m_path; //!< as the caller named it, for the error text
    QByteArray m_target; //!< the file a link leads to, or the path itself
    QByteArray m_temporary;
    int m_fd = -1;
    qint64 m_written = 0;
    qint64 m_handedToDisk = 0; //!< bytes whose writeback has been started
};

//! While one lives on a thread, AtomicFileWriter::commit holds the version it replaces open across the
//! rename and hands it here: the old file's blocks are then freed when release() closes it on the thread
//! pool, after the writer has reported the new one in place, not inside the rename. The held versions have
//! no name left, so a crash leaves nothing behind.
class ReplacedVersions
{
public:
    ReplacedVersions();
    //! Releases what it still holds.
    ~ReplacedVersions();
    ReplacedVersions(const ReplacedVersions&) = delete;
    ReplacedVersions& operator=(const ReplacedVersions&) = delete;

    //! Closes every held version, on the thread pool.
    void release();
    //! The scope AtomicFileWriter hands replaced versions to on this thread, if any.
    static ReplacedVersions* current();
    void hold(int fd) { m_held.push_back(fd); }

private:
    std::vector<int> m_held;
    ReplacedVersions* m_outer;
};
