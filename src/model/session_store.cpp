#include "model/session_store.h"

#include "model/app_environment.h"
#include "platform/secret_store.h"

#include <QStringDecoder>

namespace SessionStore {

namespace {
QString service()
{
    return QString::fromLatin1(AppEnvironment::secretServiceApi);
}
} // namespace

QCoro::Task<QString> load(std::shared_ptr<SecretStore> secrets, Prompt prompt)
{
    std::optional<QByteArray> bytes;
    try {
        if (prompt == Prompt::never)
            bytes = co_await secrets->readWithoutPrompt(service(), QString::fromLatin1(account));
        else
            bytes = co_await secrets->read(service(), QString::fromLatin1(account));
    } catch (const StudioError&) {
        co_return QString(); // an unreadable store is the same as no saved login
    }
    if (!bytes)
        co_return QString();
    QStringDecoder decode(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString token = decode(*bytes);
    co_return decode.hasError() ? QString() : token;
}

QCoro::Task<bool> save(std::shared_ptr<SecretStore> secrets, QString token)
{
    // Delete and add as one job of the store, so that no other job of the item runs between them.
    std::optional<QByteArray> secret;
    if (!token.isEmpty())
        secret = token.toUtf8();
    try {
        co_await secrets->replace(service(), QString::fromLatin1(account), std::move(secret));
    } catch (const StudioError&) {
        co_return false;
    }
    co_return true;
}

} // namespace SessionStore
