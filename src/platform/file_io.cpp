#include "platform/file_io.h"

#include "platform/errors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTextBoundaryFinder>
#include <QThreadPool>
#include <QUuid>

#include <algorithm>

#include <cerrno>
#include <climits>
#include <ctime>
#include <filesystem>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace FileIO {

namespace {

using Stat = struct stat;

constexpr int maxLinkHops = 40;

[[noreturn]] void fail(const QString& what, const QString& path, int error)
{
    throw FileError(u"%1：%2（%3）"_s.arg(what, path, systemReason(error)));
}

// Closes the descriptor on every path; the lock of a temporary goes with it.
class Descriptor
{
public:
    explicit Descriptor(int fd)
        : m_fd(fd)
    {
    }
    Q_DISABLE_COPY_MOVE(Descriptor)
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    int get() const { return m_fd; }

private:
    int m_fd;
};

// The file a write of `path` replaces: the end of a chain of symbolic links, or the path itself.
QString writtenPath(const QString& path)
{
    QString current = QFileInfo(path).absoluteFilePath();
    for (int hop = 0; hop < maxLinkHops; ++hop) {
        const QFileInfo info(current);
        if (!info.isSymLink())
            return current;
        current = info.symLinkTarget();
    }
    fail(u"无法写入文件"_s, path, ELOOP);
}

bool isOwnTemporary(const QString& name, const QString& targetName)
{
    static const QRegularExpression current(u"^\\.tmp-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"_s);
    // The earlier form named its target: ".<name>.<UUID>.tmp".
    const QString earlier = u'.' + targetName + u'.';
    return current.match(name).hasMatch()
        || (name.startsWith(earlier) && name.endsWith(u".tmp"_s) && name.size() == earlier.size() + 36 + 4
            && QUuid::fromString(QStringView(name).mid(earlier.size(), 36)) != QUuid());
}

void removeAbandonedTemporaries(const QString& folder, const QString& targetName)
{
    const QStringList names = QDir(folder).entryList(
        {u".*"_s}, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::NoSort);
    for (const QString& name : names) {
        if (isOwnTemporary(name, targetName))
            removeAbandoned(folder + u'/' + name, lockPendingGrace);
    }
}

// Writes every byte, retrying interrupted calls; 0 or the errno of the failure.
int writeAll(int fd, const char* data, qsizetype size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, static_cast<size_t>(size));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        data += n;
        size -= n;
    }
    return 0;
}

} // namespace

QString systemReason(int error)
{
    return QString::fromStdString(std::error_code(error, std::generic_category()).message());
}

void makeFolder(const QString& folder)
{
    std::error_code error;
    std::filesystem::create_directories(QFile::encodeName(folder).toStdString(), error);
    if (error)
        throw FileError(u"无法创建文件夹：%1（%2）"_s.arg(folder, QString::fromStdString(error.message())));
}

QString newUuid()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

QString temporaryName(const QString& suffix)
{
    return u".tmp-"_s + newUuid() + suffix;
}

void removeAbandoned(const QString& path, std::chrono::seconds grace)
{
    const QByteArray name = QFile::encodeName(path);
    const Descriptor fd(::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    Stat opened {};
    if (fd.get() < 0 || ::fstat(fd.get(), &opened) != 0 || !S_ISREG(opened.st_mode))
        return;
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
        return;
    // Without a grace the lock alone decides: a file server's clock may run ahead of ours.
    if (grace.count() > 0 && std::time(nullptr) - opened.st_mtime < grace.count())
        return;
    Stat named {};
    if (::lstat(name.constData(), &named) == 0 && named.st_dev == opened.st_dev && named.st_ino == opened.st_ino)
        ::unlink(name.constData());
}

HeldTemporary::HeldTemporary(QString path)
    : m_path(std::move(path))
{
    // Made under writeAtomically's form of temporary and locked there, then renamed: under its own name
    // the file is never seen unlocked, so a sweep needs no grace time for it.
    const QByteArray made = QFile::encodeName(QFileInfo(m_path).absolutePath() + u'/' + temporaryName());
    m_fd = ::open(made.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (m_fd < 0) {
        const int error = errno;
        fail(u"无法写入文件"_s, m_path, error);
    }
    if (::flock(m_fd, LOCK_EX) != 0 || ::rename(made.constData(), QFile::encodeName(m_path).constData()) != 0) {
        const int error = errno;
        ::unlink(made.constData());
        ::close(m_fd);
        fail(u"无法写入文件"_s, m_path, error);
    }
}

HeldTemporary::~HeldTemporary()
{
    ::unlink(QFile::encodeName(m_path).constData());
    ::close(m_fd);
}

void HeldTemporary::write(const QByteArray& bytes)
{
    if (const int error = writeAll(m_fd, bytes.constData(), bytes.size()))
        fail(u"无法写入文件"_s, m_path, error);
}

QByteArray readAll(const QString& path, qsizetype spare)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw FileError(u"无法读取文件：%1（%2）"_s.arg(path, file.errorString()));
    QByteArray bytes;
    if (spare > 0 && file.size() > 0) {
        bytes.reserve(file.size() + spare);
        bytes.resize(file.size());
        const qint64 read = file.read(bytes.data(), bytes.size());
        bytes.resize(std::max<qint64>(read, 0));
    } else {
        bytes = file.readAll();
    }
    if (file.error() != QFileDevice::NoError)
        throw FileError(u"无法读取文件：%1（%2）"_s.arg(path, file.errorString()));
    return bytes;
}

void writeAtomically(const QString& path, const QByteArray& bytes)
{
    AtomicFileWriter file(path);
    file.write(bytes);
    file.commit();
}

QString moveAsideUnreadable(const QString& path, const QDateTime& now)
{
    if (!QFileInfo::exists(path))
        return {};
    QString aside = path + u".unreadable-"_s + now.toUTC().toString(u"yyyyMMdd'T'HHmmss'Z'"_s);
    for (int n = 2; QFileInfo::exists(aside); ++n)
        aside
            = path + u".unreadable-"_s + now.toUTC().toString(u"yyyyMMdd'T'HHmmss'Z'"_s) + u"-"_s + QString::number(n);
    return QFile::rename(path, aside) ? aside : QString();
}

QString safeFileName(const QString& text, const QString& fallback)
{
    QString name;
    name.reserve(text.size());
    for (const QChar c : text) {
        if (c == u'/' || c == u'\\' || c == QChar(0) || c.category() == QChar::Other_Control)
            name += u'_';
        else
            name += c;
    }
    name = name.trimmed();
    if (name.isEmpty() || name == u"."_s || name == u".."_s)
        return fallback;

    if (name.toUtf8().size() > maxSafeFileNameBytes) {
        // Cut between user-perceived characters, so no accent or joined emoji is split.
        QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, name);
        qsizetype end = 0;
        qsizetype bytes = 0;
        for (qsizetype next = graphemes.toNextBoundary(); next > 0; next = graphemes.toNextBoundary()) {
            bytes += QStringView(name).mid(end, next - end).toUtf8().size();
            if (bytes > maxSafeFileNameBytes)
                break;
            end = next;
        }
        name.truncate(end);
        name = name.trimmed();
        if (name.isEmpty())
            return fallback;
    }
    return name;
}

} // namespace FileIO

AtomicFileWriter::AtomicFileWriter(const QString& path)
    : m_path(path)
{
    using namespace FileIO;
    const QString target = writtenPath(path);
    const QFileInfo targetInfo(target);
    const QString folder = targetInfo.absolutePath();
    makeFolder(folder);
    removeAbandonedTemporaries(folder, targetInfo.fileName());

    m_target = QFile::encodeName(target);
    Stat existing {};
    const bool exists = ::stat(m_target.constData(), &existing) == 0;

    m_temporary = QFile::encodeName(folder + u'/' + temporaryName());
    m_fd = ::open(m_temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (m_fd < 0)
        fail(errno);
    // Held until the rename: another writer's sweep must not take a temporary still being written.
    ::flock(m_fd, LOCK_EX);
    // The operator's own file keeps its permissions, before any content is in the temporary; a new file
    // gets the usual ones (umask).
    if (exists && ::fchmod(m_fd, existing.st_mode & 07777) != 0)
        fail(errno);
}

AtomicFileWriter::~AtomicFileWriter()
{
    if (m_fd >= 0) {
        ::unlink(m_temporary.constData()); // while still locked
        ::close(m_fd);
    }
}

void AtomicFileWriter::write(std::span<const QByteArrayView> pieces)
{
    qint64 total = 0;
    for (const QByteArrayView piece : pieces)
        total += piece.size();
    // Blocks taken at once, not page by page as the bytes arrive; a system that cannot just goes on.
    if (total > 0)
        ::fallocate(m_fd, 0, m_written, total);
    std::vector<iovec> batch;
    batch.reserve(std::min<size_t>(pieces.size(), IOV_MAX));
    for (size_t next = 0; next < pieces.size();) {
        batch.clear();
        qint64 size = 0;
        for (; next < pieces.size() && batch.size() < IOV_MAX; ++next) {
            if (pieces[next].isEmpty())
                continue;
            batch.push_back({const_cast<char*>(pieces[next].data()), static_cast<size_t>(pieces[next].size())});
            size += pieces[next].size();
        }
        iovec* at = batch.data();
        iovec* const end = at + batch.size();
        while (at != end) {
            const ssize_t n = ::writev(m_fd, at, static_cast<int>(end - at));
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                fail(errno);
            }
            // A short write goes on from where it stopped.
            auto left = static_cast<size_t>(n);
            while (at != end && left >= at->iov_len) {
                left -= at->iov_len;
                ++at;
            }
            if (at != end) {
                at->iov_base = static_cast<char*>(at->iov_base) + left;
                at->iov_len -= left;
            }
        }
        m_written += size;
        // Large stores: the disk starts on what is written while the rest is still being written, so the
        // fsync at the commit waits only for the tail. A failure here shows again at the fsync.
        constexpr qint64 writebackStep = 2 << 20;
        if (m_written - m_handedToDisk >= writebackStep) {
            ::sync_file_range(m_fd, m_handedToDisk, m_written - m_handedToDisk, SYNC_FILE_RANGE_WRITE);
            m_handedToDisk = m_written;
        }
    }
}

void AtomicFileWriter::commit()
{
    if (::fsync(m_fd) != 0)
        fail(errno);
    // Held open, the replaced version is not freed inside the rename (tens of megabytes take milliseconds).
    int replaced = -1;
    if (ReplacedVersions::current())
        replaced = ::open(m_target.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    // Renamed before the descriptor closes, so the lock covers the temporary until it has its final name.
    if (::rename(m_temporary.constData(), m_target.constData()) != 0) {
        const int error = errno;
        if (replaced >= 0)
            ::close(replaced);
        fail(error);
    }
    if (replaced >= 0)
        ReplacedVersions::current()->hold(replaced);
    ::close(std::exchange(m_fd, -1));
    // The rename itself survives a power loss only once the folder is on disk too.
    const QByteArray folder = QFile::encodeName(QFileInfo(QFile::decodeName(m_target)).absolutePath());
    const FileIO::Descriptor fd(::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() >= 0)
        ::fsync(fd.get());
}

namespace {
thread_local ReplacedVersions* currentReplacedVersions = nullptr;
} // namespace

ReplacedVersions::ReplacedVersions()
    : m_outer(std::exchange(currentReplacedVersions, this))
{
}

ReplacedVersions::~ReplacedVersions()
{
    release();
    currentReplacedVersions = m_outer;
}

void ReplacedVersions::release()
{
    std::vector<int> held = std::exchange(m_held, {});
    if (held.empty())
        return;
    const auto close = [held] {
        for (const int fd : held)
            ::close(fd);
    };
    // Freeing a large file's blocks takes milliseconds: not on the writer's way to its next write.
    if (QThreadPool* pool = QThreadPool::globalInstance())
        pool->start(close);
    else
        close();
}

ReplacedVersions* ReplacedVersions::current()
{
    return currentReplacedVersions;
}

void AtomicFileWriter::fail(int error)
{
    if (m_fd >= 0) {
        ::unlink(m_temporary.constData());
        ::close(std::exchange(m_fd, -1));
    }
    throw FileError(u"无法写入文件：%1（%2）"_s.arg(m_path, FileIO::systemReason(error)));
}
