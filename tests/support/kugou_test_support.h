/*
 * Lets tests put a login straight into the in-memory secret store, read back what is stored there,
 * and see what happens when writing fails.
 */
#pragma once

#include "kugou/kugou_session.h"
#include "platform/secret_store.h"

#include <QJsonDocument>

using namespace Qt::StringLiterals;

// Reads like the in-memory store, but every write fails: a keyring that refuses to store.
class WriteFailingStore : public InMemorySecretStore
{
protected:
    QCoro::Task<void> writeItem(QString, QString, QByteArray) override
    {
        ++calls;
        // The co_return after this is never reached, but it makes the function a coroutine, so the
        // error surfaces where the task is awaited.
        throw SecretStoreError(u"钥匙串操作失败：写入被拒绝"_s);
        co_return;
    }
};

inline QString kugouSessionKey()
{
    return InMemorySecretStore::keyOf(u"com.quorvel.kugou"_s, u"kugou-local-session"_s);
}

//! Stores a complete device identity with this login.
inline KugouSession storeKugouSession(
    InMemorySecretStore& store, const QString& token, const QString& userId, const QString& nickname = u"小酷"_s)
{
    KugouSession session = KugouSession::fresh();
    session.mid = KugouClient::decimalFromHex(KugouClient::md5(session.guid));
    session.token = token;
    session.userID = userId;
    session.nickname = nickname;
    // Goes into the map directly, not through writeItem(), so it also works on a
    // WriteFailingStore.
    store.items.insert(kugouSessionKey(), QJsonDocument(session.toJson()).toJson(QJsonDocument::Compact));
    return session;
}

inline KugouSession storedKugouSession(const InMemorySecretStore& store)
{
    // Without an entry, fromJson() gets an empty object.
    return KugouSession::fromJson(QJsonDocument::fromJson(store.items.value(kugouSessionKey())).object());
}
