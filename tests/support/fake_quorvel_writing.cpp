/*
 * Plays the lyric writer and the theme library over the fake's in-memory state. A lyric request
 * passes validation, then a canned answer may replace it; otherwise it is charged once per request
 * id and its answer stored for replay. Listing filters and pages `themes`, and deleting removes
 * entries from that same list, so a later listing shows the effect.
 */
#include "fake_quorvel_service.h"

#include <QSet>

using namespace Qt::StringLiterals;

namespace {

FakeResponse unprocessable(const QString& field)
{
    const QJsonObject item {{u"loc"_s, QJsonArray {u"body"_s, field}}, {u"msg"_s, u"field required"_s}};
    return FakeResponse::json(QJsonObject {{u"detail"_s, QJsonArray {item}}}, 422);
}

const QStringList lyricFields {u"mode"_s, u"topic"_s, u"style"_s, u"template_id"_s, u"original_title"_s,
    u"original_artist"_s, u"original_lyrics"_s, u"request_id"_s};

bool matches(const FakeQuorvelService::Theme& theme, const QString& q, const QString& category, bool onlyUnused)
{
    // The filters combine with AND: an unused theme must still match the category exactly and
    // contain `q` in one of its three texts. An empty `q` or category filters nothing.
    if (onlyUnused && theme.usedAt)
        return false;
    if (!category.isEmpty() && theme.category != category)
        return false;
    return q.isEmpty() || theme.title.contains(q, Qt::CaseInsensitive)
        || theme.direction.contains(q, Qt::CaseInsensitive) || theme.promptSeed.contains(q, Qt::CaseInsensitive);
}

} // namespace

void FakeQuorvelService::serveWriting()
{
    // Filled here as the default; the handler below reads the member at request time, so a change
    // made after this call shows up in the next answer.
    lyricTemplateItems = QJsonArray {
        QJsonObject {{u"id"_s, u"system"_s}, {u"name"_s, u"系统推荐"_s}},
        QJsonObject {{u"id"_s, u"mass-market"_s}, {u"name"_s, u"下沉市场"_s}},
    };
    serve("POST", u"/v1/workflow/lyrics"_s, [this](const FakeRequest& r) { return writeLyrics(r); });
    serve("GET", u"/v1/workflow/lyric-templates"_s, [this](const FakeRequest&) {
        return FakeResponse::json(QJsonObject {{u"items"_s, lyricTemplateItems}});
    });
    serve("GET", u"/v1/workflow/inspirations"_s, [this](const FakeRequest& r) { return listInspirations(r); });
    serve(
        "POST", u"/v1/workflow/inspirations/delete"_s, [this](const FakeRequest& r) { return deleteInspirations(r); });
}

FakeResponse FakeQuorvelService::writeLyrics(const FakeRequest& request)
{
    const QJsonObject body = request.json();
    // All eight fields must be present as strings, though empty ones pass; only `request_id` must
    // also hold text.
    for (const QString& field : lyricFields) {
        if (!body.value(field).isString())
            return unprocessable(field);
    }
    const QString requestId = body.value(u"request_id"_s).toString();
    if (requestId.isEmpty())
        return unprocessable(u"request_id"_s);
    const QString originalTitle = body.value(u"original_title"_s).toString();
    // A canned answer leaves before the request is counted or charged, so it acts as a failure
    // that cost nothing.
    if (lyricAnswersInstead.contains(originalTitle))
        return lyricAnswersInstead.value(originalTitle);
    ++m_lyricRequests[requestId];
    // Swaps the written answer for the next one queued under this title, when there is one. It
    // wraps both the first answer and a replay, so two queued failures make the first two tries
    // fail and the third deliver the stored lyrics, with a single charge.
    const auto lost = [this, &originalTitle](FakeResponse written) {
        QList<FakeResponse>& instead = lyricAnswersAfterChargeOf[originalTitle];
        return instead.isEmpty() ? written : instead.takeFirst();
    };
    // The replay returns the stored object as it was, including the balance right after the
    // original charge, not the current one. It comes before the balance check, so a paid request
    // can be fetched again with no credit left.
    if (const auto it = m_lyricsByRequest.constFind(requestId); it != m_lyricsByRequest.constEnd())
        return lost(FakeResponse::json(*it));
    if (balance < lyricPrice)
        return FakeResponse::json(QJsonObject {{u"detail"_s, u"积分不足"_s}}, 402);
    // The charge comes before the answer is built, so the `balance` field below is what remains
    // after paying.
    balance -= lyricPrice;
    ++m_lyricCharges;
    m_chargedLyricRequests.append(requestId);

    const QString topic = body.value(u"topic"_s).toString();
    // In mode "original" the title is `original_title`, or the topic if that is empty; in other
    // modes "Song" becomes "新Song".
    const QString title = body.value(u"mode"_s).toString() == u"original"_s
        ? (originalTitle.isEmpty() ? topic : originalTitle)
        : u"新"_s + originalTitle;
    const QJsonObject answer {
        {u"title"_s, title},
        {u"lyrics"_s, u"[主歌]\n%1\n[副歌]\n%2"_s.arg(title, topic)},
        {u"stylePrompt"_s, body.value(u"style"_s).toString()},
        {u"balance"_s, balance},
        {u"charge"_s, lyricPrice},
    };
    // Stored before `lost` may replace the answer: otherwise a retry after a lost answer would be
    // charged again.
    m_lyricsByRequest.insert(requestId, answer);
    return lost(FakeResponse::json(answer));
}

FakeResponse FakeQuorvelService::listInspirations(const FakeRequest& request) const
{
    qint64 page = 1;
    if (request.query.hasQueryItem(u"page"_s)) {
        bool ok = false;
        page = request.query.queryItemValue(u"page"_s, QUrl::FullyDecoded).toLongLong(&ok);
        if (!ok)
            return unprocessable(u"page"_s);
        // Zero and negative pages become 1, while text that is no number gets 422.
        page = std::max<qint64>(page, 1);
    }
    const QString q = request.query.queryItemValue(u"q"_s, QUrl::FullyDecoded);
    const QString category = request.query.queryItemValue(u"category"_s, QUrl::FullyDecoded);
    const bool onlyUnused = request.query.queryItemValue(u"only_unused"_s) == u"true"_s;

    QList<Theme> found;
    QStringList categories;
    qint64 used = 0;
    for (const Theme& theme : themes) {
        // Only `found` obeys the filters. The categories and the used count cover the whole
        // library, so they stay the same whichever filter is set.
        if (matches(theme, q, category, onlyUnused))
            found.append(theme);
        if (!categories.contains(theme.category))
            categories.append(theme.category);
        used += theme.usedAt ? 1 : 0;
    }
    const qint64 size = std::max(themePageSize, 1);
    // Rounds up: 21 matches at 20 a page give (21 + 19) / 20 = 2. An empty result still reports
    // one page.
    const qint64 pages = std::max<qint64>(1, (found.size() + size - 1) / size);
    QJsonArray items;
    // Page 2 of size 20 starts at index 20. A start beyond the last match yields an empty list,
    // and `page` is echoed as asked rather than lowered to `pages`.
    for (const Theme& theme : found.mid((page - 1) * size, size)) {
        items.append(QJsonObject {{u"id"_s, theme.id}, {u"title"_s, theme.title}, {u"direction"_s, theme.direction},
            {u"promptSeed"_s, theme.promptSeed}, {u"category"_s, theme.category},
            {u"used_at"_s, theme.usedAt ? QJsonValue(*theme.usedAt) : QJsonValue()}});
    }
    const qint64 total = themes.size();
    return FakeResponse::json(
        QJsonObject {{u"items"_s, items}, {u"page"_s, page}, {u"pages"_s, pages}, {u"total"_s, found.size()},
            {u"counts"_s, QJsonObject {{u"total"_s, total}, {u"used"_s, used}, {u"remaining"_s, total - used}}},
            {u"categories"_s, QJsonArray::fromStringList(categories)}});
}

FakeResponse FakeQuorvelService::deleteInspirations(const FakeRequest& request)
{
    const QJsonValue ids = request.json().value(u"ids"_s);
    if (!ids.isArray())
        return unprocessable(u"ids"_s);
    // The ids are all checked before a theme is removed, so one bad id leaves the library
    // untouched. The set also folds duplicates.
    QSet<QString> doomed;
    for (const QJsonValue& id : ids.toArray()) {
        if (!id.isString())
            return unprocessable(u"ids"_s);
        doomed.insert(id.toString());
    }
    const qsizetype before = themes.size();
    themes.removeIf([&doomed](const Theme& theme) { return doomed.contains(theme.id); });
    // The size difference counts themes really removed; unknown ids add nothing.
    return FakeResponse::json(QJsonObject {{u"deleted"_s, before - themes.size()}});
}
