#include "platform/secret_store.h"

#include "platform/cancel_token.h"

#include <qt6keychain/keychain.h>

#include <qcoro/qcorosignal.h>

using namespace Qt::StringLiterals;

namespace {
SecretStoreError failure(const QKeychain::Job& job)
{
    return SecretStoreError(u"钥匙串操作失败：%1"_s.arg(job.errorString()));
}
} // namespace

QCoro::Task<std::optional<QByteArray>> KeychainSecretStore::read(QString service, QString account)
{
    QKeychain::ReadPasswordJob job(service);
    job.setAutoDelete(false);
    job.setInsecureFallback(false);
    job.setKey(account);
    job.start();
    co_await qCoro(&job, &QKeychain::Job::finished);
    if (job.error() == QKeychain::EntryNotFound)
        co_return std::nullopt;
    if (job.error() != QKeychain::NoError)
        throw failure(job);
    co_return job.binaryData();
}

QCoro::Task<void> KeychainSecretStore::write(QString service, QString account, QByteArray secret)
{
    QKeychain::WritePasswordJob job(service);
    job.setAutoDelete(false);
    job.setInsecureFallback(false);
    job.setKey(account);
    job.setBinaryData(secret);
    job.start();
    co_await qCoro(&job, &QKeychain::Job::finished);
    if (job.error() != QKeychain::NoError)
        throw failure(job);
}

QCoro::Task<void> KeychainSecretStore::remove(QString service, QString account)
{
    QKeychain::DeletePasswordJob job(service);
    job.setAutoDelete(false);
    job.setInsecureFallback(false);
    job.setKey(account);
    job.start();
    co_await qCoro(&job, &QKeychain::Job::finished);
    if (job.error() != QKeychain::NoError && job.error() != QKeychain::EntryNotFound)
        throw failure(job);
}

QCoro::Task<void> InMemorySecretStore::pause()
{
    ++calls;
    if (delay.count() > 0)
        co_await sleepFor(delay, CancelToken());
    if (failing)
        throw SecretStoreError(u"钥匙串操作失败：不可用"_s);
}

QCoro::Task<std::optional<QByteArray>> InMemorySecretStore::read(QString service, QString account)
{
    co_await pause();
    const auto it = items.constFind(keyOf(service, account));
    if (it == items.constEnd())
        co_return std::nullopt;
    co_return *it;
}

QCoro::Task<void> InMemorySecretStore::write(QString service, QString account, QByteArray secret)
{
    co_await pause();
    items.insert(keyOf(service, account), secret);
}

QCoro::Task<void> InMemorySecretStore::remove(QString service, QString account)
{
    co_await pause();
    items.remove(keyOf(service, account));
}
