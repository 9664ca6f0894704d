#include "platform/store_writer.h"

#include <qcoro/qcorofuture.h>

#include "platform/errors.h"
#include "platform/file_io.h"

using namespace Qt::StringLiterals;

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
    // The owner's events with the outcomes go with this object: the waiting callers get them here instead.
    for (const Outcome& outcome : std::exchange(m_outcomes, {}))
        settle(outcome);
    // Every submitted job has an outcome by now; a caller left over all the same hears that it is not known.
    for (const auto& [target, promise] : std::as_const(m_waiting))
        promise->finish();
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
    if (m_completed >= target) {
        if (!m_lastError.isEmpty())
            throw FileError(m_lastError);
        co_return;
    }
    // A future, not the signal: the waiting caller resumes in a later turn, never inside the signal that
    // finished the write. The outcome travels in the future, as the writer may be gone when the caller resumes.
    auto promise = std::make_shared<QPromise<QString>>();
    promise->start();
    m_waiting.append({target, promise});
    const QFuture<QString> outcome = promise->future();
    promise.reset();
    co_await QFuture<void>(outcome);
    // From here on `this` may be destroyed.
    if (outcome.resultCount() == 0)
        throw FileError(u"无法确认存储是否已写入"_s);
    if (const QString error = outcome.result(); !error.isEmpty())
        throw FileError(error);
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
        lock.lock();
        m_outcomes.push_back({pending.serial, error});
        lock.unlock();
        QMetaObject::invokeMethod(this, &StoreWriter::finished, Qt::QueuedConnection);
        replaced.release(); // the old version's blocks are freed once the caller has its answer

        lock.lock();
        m_busy = false;
        if (!m_pending)
            m_idle.notify_all();
    }
}

void StoreWriter::finished()
{
    Outcome outcome;
    {
        // One event per outcome, in order: this one's is the oldest left.
        std::lock_guard lock(m_mutex);
        if (m_outcomes.empty())
            return;
        outcome = std::move(m_outcomes.front());
        m_outcomes.erase(m_outcomes.begin());
    }
    settle(outcome);
    Q_EMIT written(outcome.error);
}

void StoreWriter::settle(const Outcome& outcome)
{
    m_completed = outcome.serial;
    m_lastError = outcome.error;
    for (qsizetype i = m_waiting.size() - 1; i >= 0; --i) {
        if (m_waiting.at(i).first <= outcome.serial) {
            m_waiting.at(i).second->addResult(outcome.error);
            m_waiting.at(i).second->finish();
            m_waiting.removeAt(i);
        }
    }
}
