/*
 * Keeps the Kugou device identity and login as one JSON item in the secret store, and supplies the
 * hashing and number conversion from which the machine id is made. Loading hides its failures
 * behind a fresh identity, whereas saving reports them. The machine id is derived from the guid,
 * so the two have to be stored together.
 */
#include "kugou/kugou_session.h"

#include "model/app_environment.h"
#include "platform/errors.h"
#include "platform/secret_store.h"
#include "records/json_fields.h"

#include <QCryptographicHash>
#include <QList>
#include <QUuid>

using namespace Qt::StringLiterals;

namespace {

QString service()
{
    return QString::fromLatin1(AppEnvironment::secretServiceKugou);
}

QString accountName()
{
    return QString::fromLatin1(KugouSessionStore::account);
}

QString compactUuid()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).remove(u'-');
}

} // namespace

KugouSession KugouSession::fresh()
{
    KugouSession session;
    // guid and dev come from two separate UUIDs, so neither reveals the other. mid stays empty,
    // which tells device() to compute it.
    session.guid = compactUuid().toLower();
    session.dev = compactUuid().left(10).toUpper();
    session.dfid = u"-"_s;
    return session;
}

KugouSession KugouSession::fromJson(const QJsonObject& json)
{
    KugouSession session;
    session.guid = Json::requiredString(json, u"guid");
    session.mid = Json::requiredString(json, u"mid");
    session.dev = Json::requiredString(json, u"dev");
    session.dfid = Json::requiredString(json, u"dfid");
    session.token = Json::requiredString(json, u"token");
    session.userID = Json::requiredString(json, u"userID");
    session.nickname = Json::requiredString(json, u"nickname");
    return session;
}

QJsonObject KugouSession::toJson() const
{
    // The keys must match those fromJson() requires: with one renamed here, the next load would
    // give up the saved login.
    return QJsonObject {{u"guid"_s, guid}, {u"mid"_s, mid}, {u"dev"_s, dev}, {u"dfid"_s, dfid}, {u"token"_s, token},
        {u"userID"_s, userID}, {u"nickname"_s, nickname}};
}

QCoro::Task<KugouSession> KugouSessionStore::load(std::shared_ptr<SecretStore> secrets)
{
    try {
        const std::optional<QByteArray> stored = co_await secrets->read(service(), accountName());
        if (stored)
            co_return KugouSession::fromJson(Json::parseObject(*stored));
    } catch (const StudioError&) {
        // An unreadable or undecodable item costs the identity and the login, as no item does.
    }
    co_return KugouSession::fresh();
}

QCoro::Task<void> KugouSessionStore::save(std::shared_ptr<SecretStore> secrets, KugouSession session)
{
    // One write replaces the item: a failed write keeps the earlier login and device identity.
    try {
        const QByteArray json = Json::storeBytes(session.toJson());
        co_await secrets->write(service(), accountName(), json);
    } catch (const SecretStoreError&) {
        throw PelinoAppError(u"无法保存酷狗本机登录信息"_s);
    }
}

QString KugouClient::md5(const QString& text)
{
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Md5).toHex());
}

QString KugouClient::decimalFromHex(const QString& hex)
{
    // Long-hand conversion, since a 128-bit digest exceeds the usual integer types. Each hex digit
    // multiplies the number by 16 and adds itself. For "1f", the 1 gives {1}; then 1 * 16 + 15 =
    // 31 leaves 1 and carries 3, giving {1, 3}, read backwards as 31.
    QList<int> digits {0}; // decimal digits, least significant first
    for (const QChar c : hex) {
        int carry = c.isDigit() ? c.digitValue() : c.toLower().unicode() - u'a' + 10;
        for (int& d : digits) {
            const int x = d * 16 + carry;
            d = x % 10;
            carry = x / 10;
        }
        // With hex input the carry left over can be as high as 15, as (9 * 16 + 15) / 10 shows, so
        // it may need two more digits. A zero carry adds none, which keeps leading zeros out.
        while (carry > 0) {
            digits.append(carry % 10);
            carry /= 10;
        }
    }
    QString out;
    for (auto it = digits.crbegin(); it != digits.crend(); ++it)
        out.append(QChar(u'0' + *it));
    return out;
}

QCoro::Task<KugouSession> KugouClient::device(std::shared_ptr<SecretStore> secrets)
{
    KugouSession session = co_await KugouSessionStore::load(secrets);
    if (!session.mid.isEmpty())
        co_return session;
    session.mid = decimalFromHex(md5(session.guid));
    // Saving also fixes a fresh guid. Without it, each call on an empty store would draw a new
    // identity and present another device.
    co_await KugouSessionStore::save(secrets, session);
    co_return session;
}
