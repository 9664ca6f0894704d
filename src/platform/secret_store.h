#pragma once

#include "platform/errors.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>
#include <optional>

//! A secret store could not read, write or delete an item (no Secret Service, access refused, no answer…).
class SecretStoreError : public StudioError
{
public:
    using StudioError::StudioError;
};

namespace detail {
//! Tells waiting jobs that a job ended.
class SecretJobSignal : public QObject
{
    Q_OBJECT
Q_SIGNALS:
    void fired();
};
} // namespace detail

//! Generic-password items keyed by service and account. Jobs run one at a time, in the order they were
//! asked for, each within `jobLimit`; main thread only. The store outlives its jobs.
class SecretStore
{
public:
    static constexpr std::chrono::milliseconds defaultJobLimit {std::chrono::seconds(60)};

    explicit SecretStore(std::chrono::milliseconds jobLimit = defaultJobLimit);
    virtual ~SecretStore();

    //! The item's bytes; nullopt when there is no item. Throws SecretStoreError on other failures. The
    //! desktop may ask the user to unlock the item's collection.
    QCoro::Task<std::optional<QByteArray>> read(QString service, QString account);
    //! As read(), but never asks the user: nullopt, at once, when the item is locked.
    QCoro::Task<std::optional<QByteArray>> readWithoutPrompt(QString service, QString account);
    //! Adds or replaces the item. Throws SecretStoreError.
    QCoro::Task<void> write(QString service, QString account, QByteArray secret);
    //! Deletes the item; a missing item is no error. Throws SecretStoreError.
    QCoro::Task<void> remove(QString service, QString account);
    //! One job: deletes the item (its failure is not looked at), then adds `secret` unless it is absent.
    //! Throws SecretStoreError when the add fails or the job ran out of time.
    QCoro::Task<void> replace(QString service, QString account, std::optional<QByteArray> secret);

    //! Jobs asked for that have not ended yet; a job that ran out of time has ended.
    int pendingJobs() const { return m_pending; }
    //! Waits until no job is pending, at most `limit`; true when none is.
    QCoro::Task<bool> finishPendingJobs(std::chrono::milliseconds limit);

    //! How long one job may take before it is given up (an unlock prompt nobody answers).
    std::chrono::milliseconds jobLimit;

protected:
    virtual QCoro::Task<std::optional<QByteArray>> readItem(QString service, QString account) = 0;
    virtual QCoro::Task<std::optional<QByteArray>> readUnlockedItem(QString service, QString account) = 0;
    virtual QCoro::Task<void> writeItem(QString service, QString account, QByteArray secret) = 0;
    virtual QCoro::Task<void> removeItem(QString service, QString account) = 0;

private:
    enum class Kind { read, readWithoutPrompt, write, remove, replace };
    struct Job
    {
        Kind kind;
        QString service;
        QString account;
        std::optional<QByteArray> secret;
    };
    //! Waits for its turn, then runs the job within jobLimit.
    QCoro::Task<std::optional<QByteArray>> run(Job job);
    QCoro::Task<std::optional<QByteArray>> perform(Job job);

    std::unique_ptr<detail::SecretJobSignal> m_ended;
    quint64 m_nextTicket = 0;
    quint64 m_serving = 0;
    int m_pending = 0;
};

//! The desktop's Secret Service through QtKeychain, with the plain-text fallback off. A read without a prompt
//! first asks the Secret Service over D-Bus whether the item is locked.
class KeychainSecretStore : public SecretStore
{
public:
    using SecretStore::SecretStore;

protected:
    QCoro::Task<std::optional<QByteArray>> readItem(QString service, QString account) override;
    QCoro::Task<std::optional<QByteArray>> readUnlockedItem(QString service, QString account) override;
    QCoro::Task<void> writeItem(QString service, QString account, QByteArray secret) override;
    QCoro::Task<void> removeItem(QString service, QString account) override;
};

//! Items in memory, for tests: an optional delay on every call and a switch that makes every call fail.
class InMemorySecretStore : public SecretStore
{
public:
    using SecretStore::SecretStore;

    std::chrono::milliseconds delay {0};
    bool failing = false;
    bool locked = false; //!< a read without a prompt finds nothing; a plain read stands for the user unlocking
    QHash<QString, QByteArray> items; //!< key: service + "\n" + account

    static QString keyOf(const QString& service, const QString& account) { return service + u'\n' + account; }
    int calls = 0; //!< item operations begun (a replace counts its delete and its add)

protected:
    QCoro::Task<std::optional<QByteArray>> readItem(QString service, QString account) override;
    QCoro::Task<std::optional<QByteArray>> readUnlockedItem(QString service, QString account) override;
    QCoro::Task<void> writeItem(QString service, QString account, QByteArray secret) override;
    QCoro::Task<void> removeItem(QString service, QString account) override;

private:
    QCoro::Task<void> pause();
};
