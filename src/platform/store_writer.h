#pragma once

#include "platform/file_io.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPromise>

#include <memory>
#include <utility>
#include <QString>

#include <qcoro/qcorotask.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

//! One long-lived thread that writes one store. A write job takes a snapshot of the whole store and
//! writes it; a job submitted while another waits replaces it (the newest snapshot wins). Outcomes come
//! back on the owner's thread. Destruction waits for the pending and running job.
class StoreWriter : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(StoreWriter)
public:
    //! Runs on the writer's thread; throws FileError (or any StudioError) when the store is not written.
    using Job = std::function<void()>;

    explicit StoreWriter(QObject* parent = nullptr);
    ~StoreWriter() override;

    //! Hands the job over and returns at once.
    void submit(Job job);
    //! Completes once every job submitted before the call has been written, or replaced by a later one
    //! that was. Throws FileError with the write's text when that write failed. The outcome reaches the
    //! caller also when the writer is destroyed meanwhile.
    QCoro::Task<void> flush();
    //! Blocks until no job waits or runs (quitting, tests).
    void waitForIdle();
    //! How many flush() calls wait for a write now (tests hold the writer until one does).
    qsizetype waitingFlushes() const { return m_waiting.size(); }
    //! The text of the last finished write's failure, empty after a good one; read on the owner's thread.
    const QString& lastError() const { return m_lastError; }

Q_SIGNALS:
    //! After each finished job, on the owner's thread; `error` is empty when it was written.
    void written(const QString& error);

private:
    struct Pending
    {
        quint64 serial;
        Job job;
    };
    struct Outcome
    {
        quint64 serial = 0;
        QString error; //!< empty: written
    };

    void run();
    //! Takes the oldest outcome the writer's thread left; on the owner's thread.
    void finished();
    //! Hands an outcome to the flushes that wait for its serial or an older one.
    void settle(const Outcome& outcome);

    quint64 m_submitted = 0; //!< owner's thread
    quint64 m_completed = 0; //!< owner's thread: the newest serial whose outcome arrived
    QString m_lastError; //!< owner's thread
    //! Flushes waiting for a serial; each promise ends with that serial's error text ("" when written). The
    //! writer alone holds them, so none can outlive it unfinished.
    QList<std::pair<quint64, std::shared_ptr<QPromise<QString>>>> m_waiting;

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::optional<Pending> m_pending;
    //! Outcomes of finished jobs, oldest first, until the owner's thread takes them (or the destructor does).
    std::vector<Outcome> m_outcomes;
    std::vector<Job> m_replaced; //!< jobs a newer one replaced, released on the writer's thread
    bool m_busy = false;
    bool m_stopping = false;
    std::thread m_thread; // last: starts once the rest exists
};
