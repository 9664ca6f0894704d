#include "platform/store_writer.h"

#include <QPointer>

#include <qcoro/qcorofuture.h>

#include "platform/errors.h"
#include "platform/file_io.h"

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
        // The replaced job's snapshot may be a whole store: the writer's thread lets it go.
        if (m_pending)
            m_replaced.push_back(std::move(m_pending->job));
        m_pending = Pending {++m_submitted, std::move(job)};
    }
    m_wake.notify_one();
}

QCoro::Task<void> StoreWriter::flush()
{
    const quint64 target = m_submitted;
    if (m_completed < target) {
        // A future, not the signal: the waiting caller resumes in a later turn, never inside the signal
        // that finished the write.
        auto promise = std::make_shared<QPromise<void>>();
        promise->start();
        m_waiting.append({target, promise});
        QFuture<void> done = promise->future();
        const QPointer<StoreWriter> alive(this);
        co_await done;
        // Destroyed meanwhile (its owner went): it wrote every job before it went, and its outcome went with it.
        if (!alive)
            co_return;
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
        m_wake.wait(lock, [this] { return m_pending || m_stopping || !m_replaced.empty(); });
        if (!m_replaced.empty()) {
            std::vector<Job> replaced = std::exchange(m_replaced, {});
            lock.unlock();
            replaced.clear();
            lock.lock();
            continue;
        }
        if (!m_pending)
            return;
        Pending pending = std::move(*m_pending);
        m_pending.reset();
        m_busy = true;
        lock.unlock();

        QString error;
        ReplacedVersions replaced;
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
        replaced.release(); // the old version's blocks are freed once the caller has its answer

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
    for (qsizetype i = m_waiting.size() - 1; i >= 0; --i) {
        if (m_waiting.at(i).first <= serial) {
            m_waiting.at(i).second->finish();
            m_waiting.removeAt(i);
        }
    }
    Q_EMIT written(error);
}
