#pragma once

#include <QJsonObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>

class SecretStore;

//! The device identity the Kugou client presents, and the Kugou login on top of it.
struct KugouSession
{
    QString guid; //!< 32 lower-case hex digits
    QString mid; //!< machine id, filled in by KugouClient::device()
    QString dev; //!< 10 upper-case hex digits
    QString dfid; //!< always "-"
    QString token; //!< "" when not logged in
    QString userID; //!< "" when not logged in
    QString nickname;

    //! A new random identity without a machine id and without a login.
    static KugouSession fresh();
    //! All seven keys are required strings; no defaults.
    static KugouSession fromJson(const QJsonObject& json);
    QJsonObject toJson() const;

    //! Both the token and the user id are known.
    bool isLoggedIn() const { return !token.isEmpty() && !userID.isEmpty(); }

    bool operator==(const KugouSession&) const = default;
};

//! The Kugou session in one secret-store item (service AppEnvironment::secretServiceKugou).
namespace KugouSessionStore {

inline constexpr const char* account = "kugou-local-session";

//! The stored session; a fresh identity (not saved) when there is none, it cannot be read or it does
//! not decode. Never throws.
QCoro::Task<KugouSession> load(std::shared_ptr<SecretStore> secrets);
//! Replaces the item in one write. Throws PelinoAppError "无法保存酷狗本机登录信息"; the old item then stays.
QCoro::Task<void> save(std::shared_ptr<SecretStore> secrets, KugouSession session);

} // namespace KugouSessionStore

//! The Kugou client's operations; every one starts from device().
namespace KugouClient {

//! The MD5 digest of the text's UTF-8 bytes as 32 lower-case hex digits.
QString md5(const QString& text);
//! The decimal form of a number written in hex digits, without leading zeros ("0" for zero).
QString decimalFromHex(const QString& hex);
//! The stored session, its machine id completed and saved the first time. Throws as save() does.
QCoro::Task<KugouSession> device(std::shared_ptr<SecretStore> secrets);

} // namespace KugouClient
