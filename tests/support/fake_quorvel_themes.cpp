/*
 * Answers theme orders and status queries from the fake's in-memory state. An order is validated,
 * counted, then either recognised as a repeat or charged to `balance` and put in `themeRuns`; the
 * status route reads those same two members. Nothing here advances a run: it stays queued with 0
 * accepted until its entry is changed elsewhere.
 */
#include "fake_quorvel_service.h"

using namespace Qt::StringLiterals;

namespace {

FakeResponse missingField(const QString& field)
{
    const QJsonObject item {{u"loc"_s, QJsonArray {u"body"_s, field}}, {u"msg"_s, u"field required"_s}};
    return FakeResponse::json(QJsonObject {{u"detail"_s, QJsonArray {item}}}, 422);
}

bool isWholeNumber(const QJsonValue& value)
{
    // `toInteger()` falls back to 0 for a fraction, so 3.5 compares as 3.5 against 0 and fails,
    // while 3.0 passes as 3.
    return value.isDouble() && value.toDouble() == double(value.toInteger());
}

} // namespace

void FakeQuorvelService::serveThemeOrders()
{
    serve("POST", u"/v1/workflow/inspirations/generate"_s, [this](const FakeRequest& r) { return orderThemes(r); });
    serve("GET", u"/v1/workflow/inspirations/status"_s,
        [this](const FakeRequest&) { return FakeResponse::json(themeOrderStatus()); });
}

FakeResponse FakeQuorvelService::orderThemes(const FakeRequest& request)
{
    const QJsonObject body = request.json();
    const QJsonValue count = body.value(u"count"_s);
    if (!isWholeNumber(count) || count.toInteger() < 1 || count.toInteger() > 10000)
        return missingField(u"count"_s);
    const QJsonValue categories = body.value(u"categories"_s);
    if (!categories.isArray() || categories.toArray().isEmpty())
        return missingField(u"categories"_s);
    for (const QJsonValue& category : categories.toArray()) {
        if (!category.isString())
            return missingField(u"categories"_s);
    }
    const QString requestId = body.value(u"request_id"_s).toString();
    if (requestId.isEmpty())
        return missingField(u"request_id"_s);
    if (!isWholeNumber(body.value(u"expected_unit_price"_s)))
        return missingField(u"expected_unit_price"_s);

    // Counted before the repeat and balance checks, so a retry and an order refused with 402 both
    // add to the tally; a malformed one does not.
    ++m_themeOrders[requestId];
    const QJsonObject answer {{u"request_id"_s, requestId}, {u"status"_s, u"queued"_s}};
    const bool known = std::any_of(
        themeRuns.cbegin(), themeRuns.cend(), [&requestId](const ThemeRun& run) { return run.requestId == requestId; });
    // A known id gets the same answer without a second charge or run, even if the balance has
    // since run out.
    if (known)
        return FakeResponse::json(answer);
    // With a price of 2 and a count of 5 the cost is 10: a balance of 10 is enough and drops to 0,
    // a balance of 9 gets 402.
    const qint64 cost = count.toInteger() * themePrice;
    if (balance < cost)
        return FakeResponse::json(QJsonObject {{u"detail"_s, u"积分不足"_s}}, 402);
    balance -= cost;
    // Prepending keeps the newest run first, which is the order the status answer lists them in.
    themeRuns.prepend(ThemeRun {requestId, u"queued"_s, 0, count.toInteger(), std::nullopt});
    return FakeResponse::json(answer);
}

QJsonObject FakeQuorvelService::themeOrderStatus() const
{
    QJsonArray runs;
    for (const ThemeRun& run : themeRuns) {
        QJsonObject item {{u"status"_s, run.status}, {u"accepted"_s, run.accepted}, {u"target"_s, run.target}};
        if (run.error)
            item.insert(u"error"_s, *run.error);
        runs.append(item);
    }
    return QJsonObject {{u"price_per_theme"_s, themePrice},
        {u"categories"_s, QJsonArray::fromStringList(themeCategories)}, {u"runs"_s, runs}, {u"balance"_s, balance}};
}
