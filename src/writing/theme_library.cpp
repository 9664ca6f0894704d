/*
 * Loads the theme library page by page, keeps the operator's selection and deletes selected
 * themes. The load and delete entry points start a detached coroutine, which reports through
 * creativeMessage and checks after its wait that the model still exists. Both list readers build
 * their address with inspirationListRequest and take the answer apart with the ReplyFields
 * readers, skipping items that lack needed texts. A deletion goes through themeRequest, then
 * clears the selection and loads the current page again.
 */
#include "model/app_model.h"

#include "platform/errors.h"
#include "writing/reply_fields.h"

#include <QPointer>

using namespace Qt::StringLiterals;

namespace {

const QString inspirationsPath = u"/v1/workflow/inspirations"_s;

//! A theme of the list answer; absent when "id", "title" or "promptSeed" is not a text.
std::optional<Inspiration> themeFrom(const QJsonObject& item)
{
    const std::optional<QString> id = ReplyFields::string(item, u"id");
    const std::optional<QString> title = ReplyFields::string(item, u"title");
    const std::optional<QString> promptSeed = ReplyFields::string(item, u"promptSeed");
    if (!id || !title || !promptSeed)
        return std::nullopt;
    // Any text under "used_at", even "", marks the theme used; null or missing does not.
    return Inspiration {*id, *title, ReplyFields::string(item, u"direction").value_or(QString()), *promptSeed,
        item.value(u"used_at").isString()};
}

//! The object under `key` when all its values are whole numbers.
std::optional<QMap<QString, qint64>> integerMap(const QJsonObject& json, QStringView key)
{
    const QJsonValue value = json.value(key);
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    QMap<QString, qint64> out;
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        const std::optional<qint64> n = ReplyFields::integer(it.value());
        // One bad value drops the whole map: {"a": 3, "b": "4"} gives nothing, not a map with "a"
        // alone.
        if (!n)
            return std::nullopt;
        out.insert(it.key(), *n);
    }
    return out;
}

//! The list under `key` when all its elements are texts.
std::optional<QStringList> stringList(const QJsonObject& json, QStringView key)
{
    const QJsonValue value = json.value(key);
    if (!value.isArray())
        return std::nullopt;
    QStringList out;
    for (const QJsonValue& element : value.toArray()) {
        if (!element.isString())
            return std::nullopt;
        out.append(element.toString());
    }
    return out;
}

} // namespace

// Joins the pairs in the given order. Names go in unencoded, so they must be plain query names; an
// empty value is still sent, as "category=". The pairs page/2 and q/"a&b" give "page=2&q=a%26b".
AppModel::ServiceRequest AppModel::inspirationListRequest(const QList<std::pair<QString, QString>>& query) const
{
    // Each value is percent-encoded whole, so "+", "&" or "#" in a search text stay part of it.
    QString queryText;
    for (const auto& [name, value] : query) {
        if (!queryText.isEmpty())
            queryText += u'&';
        queryText += name + u'=' + QString::fromLatin1(QUrl::toPercentEncoding(value));
    }
    ServiceRequest request = serviceRequest(inspirationsPath + u'?' + queryText);
    request.timeout = m_env.timing.writingRequest;
    addAuth(request);
    return request;
}

// The login check comes before the busy flag, because the flag is cleared by the coroutine, which
// does not start without a login.
void AppModel::loadInspirations(bool refresh, std::optional<qint64> page)
{
    if (!isAuthenticated()) {
        creativeMessage = u"请先登录Quorvel账号"_s;
        return;
    }
    inspirationBusy = true;
    // The key is captured at the start, so the coroutine can tell after its wait whether the
    // session is still the same.
    detach(runInspirationLoad(apiKey(), refresh, page), u"加载主题库"_s);
}

QCoro::Task<void> AppModel::runInspirationLoad(QString token, bool refresh, std::optional<qint64> page)
{
    // A given page wins. Otherwise a refresh steps on and wraps around: on page 2 of 5 it asks for
    // 3, on page 5 of 5 for 1. Without a refresh it is page 1.
    qint64 number = 1;
    if (page)
        number = *page;
    else if (refresh && inspirationPage() < inspirationPages())
        number = inspirationPage() + 1;
    ServiceRequest request = inspirationListRequest({
        {u"page"_s, QString::number(number)},
        {u"q"_s, inspirationSearch()},
        {u"category"_s, inspirationCategory()},
    });

    const QPointer<AppModel> alive(this);
    QJsonObject answer;
    try {
        answer = co_await sendRequest(std::move(request));
    } catch (const StudioError& e) {
        // The themes and page numbers shown before stay in place after a failure; the flag must
        // still be cleared, or the library would remain busy.
        if (alive) {
            creativeMessage = publicText(e.message());
            inspirationBusy = false;
        }
        co_return;
    }
    if (!alive)
        co_return;
    // An answer for a session that ended or changed meanwhile is not this operator's page.
    if (!isAuthenticated() || apiKey() != token) {
        inspirationBusy = false;
        co_return;
    }

    QList<Inspiration> themes;
    for (const QJsonObject& item : ReplyFields::objectList(answer, u"items").value_or(QList<QJsonObject>())) {
        if (std::optional<Inspiration> theme = themeFrom(item))
            themes.append(std::move(*theme));
    }
    // Counted before the move below takes the list's contents; it stands in when the answer has no
    // usable total.
    const qsizetype built = themes.size();
    inspirations = std::move(themes);
    // The fallbacks of 1 for page and pages make the next refresh ask for page 1 again.
    inspirationPage = ReplyFields::integer(answer, u"page").value_or(1);
    inspirationPages = ReplyFields::integer(answer, u"pages").value_or(1);
    inspirationTotal = ReplyFields::integer(answer, u"total").value_or(built);
    inspirationCounts = integerMap(answer, u"counts").value_or(QMap<QString, qint64>());
    inspirationCategories = stringList(answer, u"categories").value_or(QStringList());
    creativeMessage = inspirations->isEmpty()
        ? u"暂无匹配的原创主题，可使用自定义题材"_s
        : u"已加载主题库第 %1/%2 页，选中主题将保留为歌名"_s.arg(inspirationPage()).arg(inspirationPages());
    inspirationBusy = false;
}

// Selects or deselects a theme by its id. The id set and the item list must change together, since
// the set decides which way the toggle goes and supplies the ids for a deletion.
void AppModel::toggleInspiration(const Inspiration& theme)
{
    if (selectedInspirationIDs->contains(theme.id)) {
        selectedInspirationIDs.modify([&theme](QSet<QString>& ids) { ids.remove(theme.id); });
        selectedInspirationItems.modify([&theme](QList<Inspiration>& items) {
            items.removeIf([&theme](const Inspiration& item) { return item.id == theme.id; });
        });
        // Deselecting leaves topic and title as they are, including text the operator has since
        // edited.
        return;
    }
    selectedInspirationIDs.modify([&theme](QSet<QString>& ids) { ids.insert(theme.id); });
    selectedInspirationItems.modify([&theme](QList<Inspiration>& items) { items.append(theme); });
    // With several themes selected, the one selected last supplies topic and title.
    creativeTopic = theme.promptSeed;
    draftTitle = theme.title;
}

void AppModel::deleteSelectedThemes()
{
    const QStringList ids(selectedInspirationIDs->cbegin(), selectedInspirationIDs->cend());
    if (ids.isEmpty())
        return;
    detach(runThemeDeletion(ids), u"删除主题"_s);
}

QCoro::Task<void> AppModel::runThemeDeletion(QStringList ids)
{
    const QPointer<AppModel> alive(this);
    try {
        const QJsonObject body {{u"ids"_s, QJsonArray::fromStringList(ids)}};
        co_await themeRequest(u"/v1/workflow/inspirations/delete"_s, body);
    } catch (const StudioError& e) {
        // The selection survives a failed deletion, so the operator can try again without picking
        // the themes anew.
        if (alive)
            creativeMessage = e.message(); // shown as the service wrote it
        co_return;
    }
    if (!alive)
        co_return;
    selectedInspirationIDs = QSet<QString>();
    selectedInspirationItems = QList<Inspiration>();
    // Asks for the page on display by its number; without one the load would jump back to page 1.
    loadInspirations(false, inspirationPage());
}

// A body turns the request into a JSON POST; without one the method stays as serviceRequest set
// it. Errors pass to the caller, so theme deletion and theme orders each handle them in their own
// way.
QCoro::Task<QJsonObject> AppModel::themeRequest(QString path, std::optional<QJsonObject> body)
{
    ServiceRequest request = serviceRequest(path);
    addAuth(request);
    if (body) {
        request.method = "POST";
        request.setJsonBody(*body);
    }
    co_return co_await sendRequest(std::move(request));
}

// Collects the unused themes of all pages, one request after another. An error or cancel on a
// later page leaves by exception, so the caller gets no partial list. No category is sent as an
// empty one.
QCoro::Task<QList<ReferenceSong>> AppModel::fetchDailyInspirations(std::optional<QString> category, CancelToken cancel)
{
    const QPointer<AppModel> alive(this);
    QList<ReferenceSong> topics;
    qint64 page = 1;
    while (true) {
        ServiceRequest request = inspirationListRequest({
            {u"page"_s, QString::number(page)},
            {u"only_unused"_s, u"true"_s},
            {u"category"_s, category.value_or(QString())},
        });
        const QJsonObject answer = co_await sendRequest(std::move(request), cancel);
        if (!alive)
            throw CancelledError();
        cancel.throwIfCancelled();
        for (const QJsonObject& item : ReplyFields::objectList(answer, u"items").value_or(QList<QJsonObject>())) {
            const std::optional<QString> id = ReplyFields::string(item, u"id");
            const std::optional<QString> title = ReplyFields::string(item, u"title");
            // promptSeed is not needed here, so a theme that themeFrom would skip can still become
            // a topic.
            if (id && title)
                topics.append(ReferenceSong {*id, *title, ReplyFields::string(item, u"direction").value_or(QString())});
        }
        // The page count is read anew from each answer. With 3 pages the loop asks for 1, 2 and 3
        // and stops at 3 >= 3; a missing count stops it after the current page.
        if (page >= ReplyFields::integer(answer, u"pages").value_or(1))
            break;
        ++page;
    }
    co_return topics;
}
