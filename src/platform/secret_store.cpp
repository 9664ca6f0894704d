/*
 * Queues keychain operations as coroutines and gives each a time limit. A public call packs its
 * arguments into a Job for run(), which takes a ticket, waits until m_serving reaches it, then
 * starts perform() under collect(). perform() calls the virtual item functions that a backend
 * supplies, and the result returns through a JobOutcome shared by run() and collect(). The end of
 * each turn fires m_ended, which wakes queued jobs and finishPendingJobs() alike. One backend here
 * uses the Secret Service, the other a hash in memory.
 */
#include "platform/secret_store.h"

#include "platform/cancel_token.h"
#include "platform/signal_wait.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDeadlineTimer>
#include <QScopeGuard>

#include <qt6keychain/keychain.h>

#include <exception>

using namespace Qt::StringLiterals;

namespace {

SecretStoreError failure(const QKeychain::Job& job)
{
    return SecretStoreError(u"钥匙串操作失败：%1"_s.arg(job.errorString()));
}

// What a job delivered, kept apart from the job so that a job given up may still end later.
struct JobOutcome
{
    detail::SecretJobSignal ended;
    bool finished = false;
    std::optional<QByteArray> value;
    std::exception_ptr error;
};

// Both parameters are taken by value, so this coroutine holds its own share of the outcome. After
// run() has given up and thrown, a late result still has a valid place to go.
QCoro::Task<void> collect(std::shared_ptr<JobOutcome> outcome, QCoro::Task<std::optional<QByteArray>> job)
{
    try {
        outcome->value = co_await std::move(job);
    } catch (...) {
        // run() does not await this coroutine, so an exception that left it would be lost; it is
        // stored for run() to rethrow.
        outcome->error = std::current_exception();
    }
    // Set before the signal, because run() tests this flag as soon as the signal wakes it.
    outcome->finished = true;
    Q_EMIT outcome->ended.fired();
}

} // namespace

SecretStore::SecretStore(std::chrono::milliseconds jobLimit)
    : jobLimit(jobLimit)
    , m_ended(std::make_unique<detail::SecretJobSignal>())
{
}

SecretStore::~SecretStore() = default;

QCoro::Task<std::optional<QByteArray>> SecretStore::read(QString service, QString account)
{
    // Named first: g++ 12 miscompiles a braced value built inside a co_await expression.
    Job job {Kind::read, std::move(service), std::move(account), std::nullopt};
    co_return co_await run(std::move(job));
}

QCoro::Task<std::optional<QByteArray>> SecretStore::readWithoutPrompt(QString service, QString account)
{
    Job job {Kind::readWithoutPrompt, std::move(service), std::move(account), std::nullopt};
    co_return co_await run(std::move(job));
}

QCoro::Task<void> SecretStore::write(QString service, QString account, QByteArray secret)
{
    Job job {Kind::write, std::move(service), std::move(account), std::move(secret)};
    co_await run(std::move(job));
}

QCoro::Task<void> SecretStore::remove(QString service, QString account)
{
    Job job {Kind::remove, std::move(service), std::move(account), std::nullopt};
    co_await run(std::move(job));
}

QCoro::Task<void> SecretStore::replace(QString service, QString account, std::optional<QByteArray> secret)
{
    Job job {Kind::replace, std::move(service), std::move(account), std::move(secret)};
    co_await run(std::move(job));
}

QCoro::Task<bool> SecretStore::finishPendingJobs(std::chrono::milliseconds limit)
{
    // One deadline covers the whole loop, since each job that ends wakes it. With a limit of 5 s
    // and a job ending after 2 s, the next wait gets the remaining 3 s.
    const QDeadlineTimer deadline(limit);
    while (m_pending > 0 && !deadline.hasExpired()) {
        SignalWait ended(std::chrono::milliseconds(deadline.remainingTime()));
        ended.on(m_ended.get(), &detail::SecretJobSignal::fired);
        co_await ended;
    }
    co_return m_pending == 0;
}

QCoro::Task<std::optional<QByteArray>> SecretStore::run(Job job)
{
    // One job at a time: a logout's delete asked for during a login's save runs after it, never between
    // the save's delete and add.
    const quint64 ticket = m_nextTicket++;
    // Counted before the first suspension, so a job still waiting for its turn is pending too.
    ++m_pending;
    // Runs on every way out, including the throw at the limit; otherwise m_serving would stand
    // still and later jobs would wait forever. The counters change before the signal because the
    // woken coroutines test them.
    const auto turnEnds = qScopeGuard([this] {
        ++m_serving;
        --m_pending;
        Q_EMIT m_ended->fired();
    });
    // Every turn's end wakes every waiter, so each checks again: with m_serving at 3, ticket 5
    // wakes at 4, waits once more and goes on at 5. This wait has no limit of its own; jobLimit
    // starts to count when the turn comes.
    while (m_serving != ticket) {
        SignalWait ended(m_ended.get(), &detail::SecretJobSignal::fired);
        co_await ended;
    }

    const auto outcome = std::make_shared<JobOutcome>();
    QCoro::Task<std::optional<QByteArray>> performing = perform(std::move(job));
    QCoro::Task<void> collecting = collect(outcome, std::move(performing));
    // A task starts running when it is created, so a job that never suspended has already fired
    // its signal. Waiting for it now would last until the limit.
    if (!outcome->finished) {
        SignalWait ended(jobLimit);
        ended.on(&outcome->ended, &detail::SecretJobSignal::fired);
        co_await ended;
    }
    if (!outcome->finished) {
        // The desktop may be waiting for an unlock prompt nobody answers; the job keeps running on its own.
        const auto seconds = std::max<qint64>(1, std::chrono::ceil<std::chrono::seconds>(jobLimit).count());
        // The limit is shown in whole seconds, rounded up and at least 1: 1500 ms reads as 2, 0 ms
        // as 1.
        throw SecretStoreError(u"系统钥匙串在 %1 秒内没有响应（可能在等待解锁），已放弃本次操作"_s.arg(seconds));
    }
    if (outcome->error)
        std::rethrow_exception(outcome->error);
    co_return outcome->value;
}

QCoro::Task<std::optional<QByteArray>> SecretStore::perform(Job job)
{
    switch (job.kind) {
    case Kind::read:
        co_return co_await readItem(job.service, job.account);
    case Kind::readWithoutPrompt:
        co_return co_await readUnlockedItem(job.service, job.account);
    case Kind::write:
        co_await writeItem(job.service, job.account, job.secret.value_or(QByteArray()));
        break;
    case Kind::remove:
        co_await removeItem(job.service, job.account);
        break;
    case Kind::replace:
        try {
            co_await removeItem(job.service, job.account);
        } catch (const SecretStoreError&) {
            // The add decides; a failed add leaves no item either way.
        }
        if (job.secret)
            co_await writeItem(job.service, job.account, *job.secret);
        break;
    }
    // The kinds that change an item have no value to give; their public callers ignore this one.
    co_return std::nullopt;
}

QCoro::Task<std::optional<QByteArray>> KeychainSecretStore::readItem(QString service, QString account)
{
    QKeychain::ReadPasswordJob job(service);
    // The job lives in this coroutine's frame. By default QtKeychain deletes a job once it has
    // finished, which must not happen to an object not made with new.
    job.setAutoDelete(false);
    job.setInsecureFallback(false);
    job.setKey(account);
    SignalWait finished(&job, &QKeychain::Job::finished);
    job.start();
    co_await finished;
    // Tested before the general check, which would turn a missing item into an exception.
    if (job.error() == QKeychain::EntryNotFound)
        co_return std::nullopt;
    if (job.error() != QKeychain::NoError)
        throw failure(job);
    co_return job.binaryData();
}

QCoro::Task<std::optional<QByteArray>> KeychainSecretStore::readUnlockedItem(QString service, QString account)
{
    // QtKeychain's items carry the service as "server" and the account as "user". Only the search is asked
    // here: it never prompts, where a read of a locked item would make the desktop ask for the password.
    QDBusMessage search = QDBusMessage::createMethodCall(u"org.freedesktop.secrets"_s, u"/org/freedesktop/secrets"_s,
        u"org.freedesktop.Secret.Service"_s, u"SearchItems"_s);
    const QMap<QString, QString> attributes {{u"server"_s, service}, {u"user"_s, account}};
    // Qt D-Bus can marshal this map only once its type is registered; the static does that on the
    // first call.
    static const QMetaType dictionary = qDBusRegisterMetaType<QMap<QString, QString>>(); // a{ss}
    Q_UNUSED(dictionary);
    search << QVariant::fromValue(attributes);
    QDBusPendingCallWatcher watcher(QDBusConnection::sessionBus().asyncCall(search));
    SignalWait finished(&watcher, &QDBusPendingCallWatcher::finished);
    co_await finished;
    const QDBusPendingReply<QList<QDBusObjectPath>, QList<QDBusObjectPath>> found = watcher;
    if (found.isError())
        throw SecretStoreError(u"钥匙串操作失败：%1"_s.arg(found.error().message()));
    // The reply lists unlocked matches first, then locked ones. A single locked match is enough
    // for nullopt, even beside an unlocked one, since readItem() searches by service and account
    // alone and could meet the locked item.
    if (!found.argumentAt<1>().isEmpty() || found.argumentAt<0>().isEmpty())
        co_return std::nullopt; // locked, or no item at all
    co_return co_await readItem(std::move(service), std::move(account));
}

QCoro::Task<void> KeychainSecretStore::writeItem(QString service, QString account, QByteArray secret)
{
    QKeychain::WritePasswordJob job(service);
    job.setAutoDelete(false);
    job.setInsecureFallback(false);
    job.setKey(account);
    job.setBinaryData(secret);
    SignalWait finished(&job, &QKeychain::Job::finished);
    job.start();
    co_await finished;
    if (job.error() != QKeychain::NoError)
        throw failure(job);
}

QCoro::Task<void> KeychainSecretStore::removeItem(QString service, QString account)
{
    QKeychain::DeletePasswordJob job(service);
    job.setAutoDelete(false);
    job.setInsecureFallback(false);
    job.setKey(account);
    SignalWait finished(&job, &QKeychain::Job::finished);
    job.start();
    co_await finished;
    if (job.error() != QKeychain::NoError && job.error() != QKeychain::EntryNotFound)
        throw failure(job);
}

// Each item operation that gets this far counts first, then waits, then fails if told to. So a
// failing call is counted too, and failing is read after the delay, when it may have been
// switched.
QCoro::Task<void> InMemorySecretStore::pause()
{
    ++calls;
    if (delay.count() > 0)
        co_await sleepFor(delay, CancelToken());
    if (failing)
        throw SecretStoreError(u"钥匙串操作失败：不可用"_s);
}

QCoro::Task<std::optional<QByteArray>> InMemorySecretStore::readItem(QString service, QString account)
{
    co_await pause();
    // Looked up after the pause, so changes made during the delay are seen and no iterator is held
    // across a suspension.
    const auto it = items.constFind(keyOf(service, account));
    if (it == items.constEnd())
        co_return std::nullopt;
    co_return *it;
}

QCoro::Task<std::optional<QByteArray>> InMemorySecretStore::readUnlockedItem(QString service, QString account)
{
    if (locked) {
        // This path skips pause(), so it counts the call itself and answers without the delay,
        // even while failing is set. An unlocked read is counted by pause() inside readItem().
        ++calls;
        co_return std::nullopt;
    }
    co_return co_await readItem(std::move(service), std::move(account));
}

QCoro::Task<void> InMemorySecretStore::writeItem(QString service, QString account, QByteArray secret)
{
    // When this throws, the items stay as they were.
    co_await pause();
    items.insert(keyOf(service, account), secret);
}

QCoro::Task<void> InMemorySecretStore::removeItem(QString service, QString account)
{
    co_await pause();
    // A key that is not there is no error, matching how the keychain backend treats EntryNotFound.
    items.remove(keyOf(service, account));
}
