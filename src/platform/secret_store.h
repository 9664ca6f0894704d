#pragma once

#include "platform/errors.h"

#include <QByteArray>
#include <QHash>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <optional>

//! A secret store could not read, write or delete an item (no Secret Service, access refused…).
class SecretStoreError : public StudioError
{
public:
    using StudioError::StudioError;
};

//! Generic-password items keyed by service and account.
class SecretStore
{
public:
    virtual ~SecretStore() = default;

    //! The item's bytes; nullopt when there is no item. Throws SecretStoreError on other failures.
    virtual QCoro::Task<std::optional<QByteArray>> read(QString service, QString account) = 0;
    //! Adds or replaces the item. Throws SecretStoreError.
    virtual QCoro::Task<void> write(QString service, QString account, QByteArray secret) = 0;
    //! Deletes the item; a missing item is no error. Throws SecretStoreError.
    virtual QCoro::Task<void> remove(QString service, QString account) = 0;
};

//! The desktop's Secret Service through QtKeychain, with the plain-text fallback off.
class KeychainSecretStore : public SecretStore
{
public:
    QCoro::Task<std::optional<QByteArray>> read(QString service, QString account) override;
    QCoro::Task<void> write(QString service, QString account, QByteArray secret) override;
    QCoro::Task<void> remove(QString service, QString account) override;
};

//! Items in memory, for tests: an optional delay on every call and a switch that makes every call fail.
class InMemorySecretStore : public SecretStore
{
public:
    QCoro::Task<std::optional<QByteArray>> read(QString service, QString account) override;
    QCoro::Task<void> write(QString service, QString account, QByteArray secret) override;
    QCoro::Task<void> remove(QString service, QString account) override;

    std::chrono::milliseconds delay {0};
    bool failing = false;
    QHash<QString, QByteArray> items; //!< key: service + "\n" + account

    static QString keyOf(const QString& service, const QString& account) { return service + u'\n' + account; }
    int calls = 0;

private:
    QCoro::Task<void> pause();
};
