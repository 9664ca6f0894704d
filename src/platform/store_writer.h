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
    //! that was. Throws FileError with the write's text when that write failed.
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

    void run();
    void finished(quint64 serial, const QString& error);

    quint64 m_submitted = 0; //!< owner's thread
    quint64 m_completed = 0; //!< owner's thread: the newest serial whose outcome arrived
    QString m_lastError; //!< owner's thread
    //! Flushes waiting for a serial; each promise ends once that serial's outcome arrived.
    QList<std::pair<quint64, std::shared_ptr<QPromise<void>>>> m_waiting;

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::optional<Pending> m_pending;
    std::vector<Job> m_replaced; //!< jobs a newer one replaced, released on the writer's thread
    bool m_busy = false;
    bool m_stopping = false;
    std::thread m_thread; // last: starts once the rest exists
};
