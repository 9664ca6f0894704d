/*
 * Orders new themes from the service and reads back how its order runs stand. pendingThemeOrderID
 * keeps one entry per login with the order's fingerprint and request id. orderThemes gets the id
 * there, flushes the stores, posts the order and removes the entry after success. If posting
 * throws, the entry stays, and the same count and category go out again under the same id.
 */
#include "writing/theme_order.h"

#include "model/app_model.h"
#include "platform/user_defaults.h"
#include "writing/reply_fields.h"

#include <QJsonArray>
#include <QPointer>
#include <QUuid>

using namespace Qt::StringLiterals;

namespace ThemeOrder {

Status parseStatus(const QJsonObject& reply)
{
    Status status;
    status.pricePerTheme = ReplyFields::integer(reply, u"price_per_theme");
    // Set first and replaced below when the reply holds an array of texts. An empty array counts
    // as one and leaves no categories.
    status.categories = QStringList {u"情感语录"_s};
    if (const QJsonValue categories = reply.value(u"categories"); categories.isArray()) {
        QStringList names;
        bool allTexts = true;
        for (const QJsonValue& name : categories.toArray()) {
            // A value of another kind is appended as "", but it also clears allTexts, so the whole
            // list is then discarded.
            allTexts = allTexts && name.isString();
            names.append(name.toString());
        }
        if (allTexts)
            status.categories = names;
    }
    // One element that is no object makes the list absent and leaves runs empty; a run with
    // missing fields is kept with "" and 0.
    for (const QJsonObject& run : ReplyFields::objectList(reply, u"runs").value_or(QList<QJsonObject>())) {
        status.runs.append(Run {ReplyFields::string(run, u"status").value_or(QString()),
            ReplyFields::integer(run, u"accepted").value_or(0), ReplyFields::integer(run, u"target").value_or(0),
            ReplyFields::string(run, u"error").value_or(QString())});
    }
    status.balance = ReplyFields::integer(reply, u"balance").value_or(0);
    return status;
}

QString pendingKey(const QString& loginEmail)
{
    return u"pendingThemeRequest:"_s + loginEmail;
}

QString fingerprint(qint64 count, const QString& category)
{
    return QString::number(count) + u':' + category;
}

} // namespace ThemeOrder

namespace {
const QString generatePath = u"/v1/workflow/inspirations/generate"_s;
const QString statusPath = u"/v1/workflow/inspirations/status"_s;
} // namespace

// A login has room for one pending order. After "100:情感语录", an order for 50 finds another
// fingerprint, gets a new id and overwrites the entry.
QString AppModel::pendingThemeOrderID(qint64 count, const QString& category)
{
    UserDefaults& defaults = *m_env.defaults;
    const QString key = ThemeOrder::pendingKey(loginEmail());
    const QString fingerprint = ThemeOrder::fingerprint(count, category);
    // A stored entry of the same order keeps its id, so the service sees a repeat and charges once.
    const std::optional<QMap<QString, QString>> stored = defaults.stringMap(key);
    if (stored && stored->value(u"fingerprint"_s) == fingerprint && !stored->value(u"id"_s).isEmpty()) {
        defaults.setStringMap(key, *stored);
        return stored->value(u"id"_s);
    }
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    defaults.setStringMap(key, {{u"fingerprint"_s, fingerprint}, {u"id"_s, id}});
    return id;
}

QCoro::Task<void> AppModel::orderThemes(qint64 count, QString category, qint64 expectedUnitPrice)
{
    // Taken before the waits, so the entry removed at the end is the one of the login that placed
    // the order, even if another has logged in since.
    const QString key = ThemeOrder::pendingKey(loginEmail());
    const QString requestID = pendingThemeOrderID(count, category);
    const QPointer<AppModel> alive(this);
    co_await flushStores(); // the id is on disk before the order can charge
    if (!alive)
        throw CancelledError();
    // The unit price is not part of the fingerprint: the same count and category keep their
    // pending id even when the expected price differs.
    const QJsonObject body {
        {u"count"_s, count},
        {u"categories"_s, QJsonArray {category}},
        {u"request_id"_s, requestID},
        {u"expected_unit_price"_s, expectedUnitPrice},
    };
    co_await themeRequest(generatePath, body);
    if (!alive)
        co_return;
    // Another order may have replaced the entry meanwhile; only this order's entry is done.
    if (m_env.defaults->stringMap(key).value_or(QMap<QString, QString>()).value(u"id"_s) == requestID)
        m_env.defaults->remove(key);
}

// Gives nothing when the model is gone or the key has changed, and then leaves balanceText
// untouched. Request errors go to the caller.
QCoro::Task<std::optional<ThemeOrder::Status>> AppModel::fetchThemeOrderStatus()
{
    const QString token = apiKey();
    const QPointer<AppModel> alive(this);
    const QJsonObject reply = co_await themeRequest(statusPath, std::nullopt);
    // A reply for a session that changed meanwhile belongs to someone else.
    if (!alive || apiKey() != token)
        co_return std::nullopt;
    ThemeOrder::Status status = ThemeOrder::parseStatus(reply);
    balanceText = u"可用积分："_s + QString::number(status.balance);
    co_return status;
}
