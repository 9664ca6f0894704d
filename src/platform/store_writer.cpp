#include "platform/store_writer.h"

#include "platform/errors.h"
#include "platform/file_io.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <qcoro/qcorosignal.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

AtomicFileWriter::AtomicFileWriter(QString path)
    : m_path(std::move(path))
{
    const QString folder = QFileInfo(m_path).absolutePath();
    if (!QDir().mkpath(folder))
        throw FileError(u"无法创建文件夹：%1"_s.arg(folder));
    m_temporary = QFile::encodeName(folder + u"/.tmp-"_s + FileIO::newUuid());
    m_fd = ::open(m_temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (m_fd < 0)
        fail(errno);
}

AtomicFileWriter::~AtomicFileWriter()
{
    if (m_fd >= 0) {
        ::close(m_fd);
        ::unlink(m_temporary.constData());
    }
}

void AtomicFileWriter::write(const char* data, qsizetype size)
{
    while (size > 0) {
        const ssize_t n = ::write(m_fd, data, static_cast<size_t>(size));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail(errno);
        }
        data += n;
        size -= n;
    }
}

void AtomicFileWriter::commit()
{
    if (::fsync(m_fd) != 0)
        fail(errno);
    const int fd = std::exchange(m_fd, -1);
    if (::close(fd) != 0 || ::rename(m_temporary.constData(), QFile::encodeName(m_path).constData()) != 0) {
        const int error = errno;
        ::unlink(m_temporary.constData());
        fail(error);
    }
    // The rename itself survives a power loss only once the folder is on disk too.
    const int folder = ::open(QFile::encodeName(QFileInfo(m_path).absolutePath()).constData(), O_RDONLY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
}

void AtomicFileWriter::fail(int error)
{
    throw FileError(u"无法写入文件：%1（%2）"_s.arg(m_path, QString::fromLocal8Bit(std::strerror(error))));
}

StoreWriter::StoreWriter(QObject* parent)
    : QObject(parent)
    , m_thread([this] { run(); })
{
}

StoreWriter::~StoreWriter()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_one();
    m_thread.join(); // the pending job is written first
}

void StoreWriter::submit(Job job)
{
    {
        std::lock_guard lock(m_mutex);
        m_pending = Pending {++m_submitted, std::move(job)};
    }
    m_wake.notify_one();
}

QCoro::Task<void> StoreWriter::flush()
{
    const quint64 target = m_submitted;
    while (m_completed < target) {
        // Named first: g++ 12 destroys a temporary awaiter of a co_await expression twice.
        auto written = qCoro(this, &StoreWriter::written);
        co_await written;
    }
    if (!m_lastError.isEmpty())
        throw FileError(m_lastError);
}

void StoreWriter::waitForIdle()
{
    std::unique_lock lock(m_mutex);
    m_idle.wait(lock, [this] { return !m_pending && !m_busy; });
}

void StoreWriter::run()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_pending || m_stopping; });
        if (!m_pending)
            return;
        Pending pending = std::move(*m_pending);
        m_pending.reset();
        m_busy = true;
        lock.unlock();

        QString error;
        try {
            pending.job();
        } catch (const StudioError& e) {
            error = e.message();
        } catch (const std::exception& e) {
            error = QString::fromUtf8(e.what());
        }
        pending.job = nullptr; // the snapshot goes here, not under the lock
        QMetaObject::invokeMethod(
            this, [this, serial = pending.serial, error] { finished(serial, error); }, Qt::QueuedConnection);

        lock.lock();
        m_busy = false;
        if (!m_pending)
            m_idle.notify_all();
    }
}

void StoreWriter::finished(quint64 serial, const QString& error)
{
    m_completed = serial;
    m_lastError = error;
    Q_EMIT written(error);
}
