/*
 * Loads the Kugou chart list and caches the complete song list of each chart in the background. A
 * load flattens the nested chart tree, settles which chart is selected, shows its songs, and then
 * fetches whole charts in small groups while updating a progress message. Every load has its own
 * epoch, and its results are written only while that epoch is current, so a logout or a newer load
 * outdates it without waiting for it.
 */
#include "model/app_model.h"

#include "kugou/kugou_client.h"
#include "kugou/kugou_json.h"
#include "platform/errors.h"

#include <QRegularExpression>

#include <vector>

using namespace Qt::StringLiterals;

namespace {

constexpr qsizetype ranksAtOnce = 3;
// A service that kept raising its total would otherwise be paged for ever.
constexpr qint64 maximumRankPages = 100;

// "rankid" as a number with an integral value, or a text holding a decimal integer; 0 otherwise.
qint64 rankIdOf(const QJsonValue& value)
{
    // 0 stands for "no usable id" throughout, since visit() accepts only ids above 0.
    if (value.isDouble())
        return KugouJson::integer(value).value_or(0);
    if (!value.isString())
        return 0;
    // Stricter than toLongLong(), which tolerates surrounding spaces: " 12" gives 0 here. A number
    // too long for 64 bits passes the pattern and is caught by the fits flag.
    static const QRegularExpression decimal(u"^[+-]?[0-9]+$"_s);
    const QString text = value.toString();
    if (!decimal.match(text).hasMatch())
        return 0;
    bool fits = false;
    const qint64 id = text.toLongLong(&fits);
    return fits ? id : 0;
}

// Depth-first pre-order over the chart tree: a chart before the charts nested in it.
void visit(const QList<QJsonObject>& objects, QSet<qint64>& seen, QList<ReferenceRank>& ranks)
{
    for (const QJsonObject& object : objects) {
        const qint64 id = rankIdOf(object.value(u"rankid"_s));
        const QJsonValue name = object.value(u"rankname"_s);
        // The first chart with a given id wins. A node that is skipped here is still searched
        // below, because it may hold charts of its own.
        if (id > 0 && name.isString() && !seen.contains(id)) {
            seen.insert(id);
            ranks.append(ReferenceRank {id, name.toString()});
        }
        // Every member that is an array of objects is searched, whatever its key; a plain object
        // as a member is not entered.
        for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
            if (const auto nested = KugouJson::objectList(it.value()))
                visit(*nested, seen, ranks);
        }
    }
}

QString progressText(qint64 cached, qint64 listed, qint64 unavailable)
{
    QString text = u"全部榜单 %1/%2 已缓存"_s.arg(cached).arg(listed);
    if (unavailable >= 1)
        text += u" · %1 个暂时不可用"_s.arg(unavailable);
    return text;
}

} // namespace

// Counters of one load, owned jointly by the loader and its concurrent fetches. When a load runs
// to its end undisturbed, cached plus unavailable equals listed.
struct AppModel::RankCacheProgress
{
    qint64 listed = 0;
    qint64 cached = 0;
    qint64 unavailable = 0;
};

void AppModel::loadReferenceRanks()
{
    if (!kugouLoggedIn || rankLoading)
        return;
    rankLoading = true;
    m_rankLoadEpoch = QUuid::createUuid();
    const CancelToken task; // an earlier chart task is not cancelled: its epoch is stale now
    m_rankLoadTask = task;
    detach(runRankLoad(m_rankLoadEpoch, task), u"读取酷狗榜单"_s);
}

QCoro::Task<void> AppModel::runRankLoad(QUuid epoch, CancelToken cancel)
{
    rankLoadMessage = u"正在自动读取全部榜单…"_s;
    QList<ReferenceRank> ranks;
    // Tells a successful answer without charts from a failed request: both leave ranks empty, but
    // only the first may replace the current list.
    bool listed = false;
    try {
        const QList<QJsonObject> tree = co_await KugouClient::ranks(kugouConnection(), cancel);
        QSet<qint64> seen;
        visit(tree, seen, ranks);
        listed = true;
    } catch (const StudioError& e) {
        if (m_rankLoadEpoch == epoch)
            rankLoadMessage = publicText(e.message());
    }

    if (listed && !cancel.isCancelled() && m_rankLoadEpoch == epoch && kugouLoggedIn) {
        referenceRanks = ranks;
        const bool stillListed = std::any_of(
            ranks.cbegin(), ranks.cend(), [this](const ReferenceRank& r) { return r.id == selectedRank; });
        // A selection that is still listed survives a refresh. Otherwise the first chart is taken,
        // or 0, which loadRankSongs() treats as no selection.
        if (!stillListed)
            selectedRank = ranks.isEmpty() ? 0 : ranks.first().id;
        // Reset before loadRankSongs(), which passes the page on to its request.
        rankPage = 1;
        loadRankSongs();

        if (ranks.isEmpty()) {
            rankLoadMessage = u"暂未返回可用榜单，请刷新重试"_s;
        } else {
            auto progress = std::make_shared<RankCacheProgress>();
            progress->listed = ranks.size();
            // With 7 charts the groups are the indexes 0 to 2, 3 to 5, and 6. A group starts only
            // when the one before has ended completely.
            for (qsizetype start = 0; start < ranks.size(); start += ranksAtOnce) {
                if (cancel.isCancelled()) {
                    if (m_rankLoadEpoch == epoch)
                        rankLoadMessage = publicText(CancelledError().message());
                    break;
                }
                // The three fetch at once; each one records its result as it arrives.
                std::vector<QCoro::Task<void>> chunk;
                for (qsizetype i = start; i < std::min(start + ranksAtOnce, ranks.size()); ++i)
                    chunk.push_back(cacheWholeRank(ranks.at(i).id, epoch, cancel, progress));
                // cacheWholeRank() swallows a StudioError, so one chart that cannot be fetched
                // does not stop the others.
                for (QCoro::Task<void>& child : chunk)
                    co_await std::move(child);
            }
        }
    }

    // The flag belongs to the latest load; lowering it from a stale one would let another load
    // start beside the one still running.
    if (m_rankLoadEpoch == epoch)
        rankLoading = false;
}

QCoro::Task<void> AppModel::cacheWholeRank(
    qint64 rankId, QUuid epoch, CancelToken cancel, std::shared_ptr<RankCacheProgress> progress)
{
    std::optional<QList<ReferenceSong>> songs;
    try {
        songs = co_await fetchEntireRank(rankId, cancel);
    } catch (const StudioError&) {
        // Counted as unavailable in the progress line below; a later load tries again.
    }
    // Tested after the fetch because all three can change while it is suspended. An outdated
    // result is neither cached nor counted.
    if (m_rankLoadEpoch != epoch || !kugouLoggedIn || cancel.isCancelled())
        co_return;
    if (songs) {
        rankCache.insert(rankId, *songs);
        ++progress->cached;
    } else {
        ++progress->unavailable;
    }
    rankLoadMessage = progressText(progress->cached, progress->listed, progress->unavailable);
    // If this chart is on display, its view is rebuilt from the cache. Search results on display
    // must not be replaced, so a search caption prevents it.
    if (rankId == selectedRank && !referenceSource->startsWith(u"搜索："_s))
        showCachedRank(rankId);
}

QCoro::Task<QList<ReferenceSong>> AppModel::fetchEntireRank(qint64 rankId, CancelToken cancel)
{
    QList<ReferenceSong> all;
    cancel.throwIfCancelled();
    for (qint64 page = 1;; ++page) {
        const KugouRankPage answer = co_await KugouClient::rankSongs(kugouConnection(), rankId, page, cancel);
        QList<ReferenceSong> songs;
        for (const QJsonObject& object : answer.songs) {
            if (auto song = referenceSong(object, true))
                songs.append(std::move(*song));
        }
        // An empty page before the announced total is reached means an incomplete chart; throwing
        // keeps a partial list out of the cache.
        if (songs.isEmpty() && all.size() < answer.total)
            throw PelinoAppError(u"榜单歌曲未完整返回，请稍后重试"_s);
        all.append(songs);
        // Page positions count here, not accepted songs, so entries dropped by referenceSong() do
        // not prolong the loop. If a page held 30 songs, a total of 65 would end it after page 3,
        // as 90 >= 65.
        if (page * KugouClient::rankPageSize >= answer.total)
            break;
        // Comes after the end test, so a chart that ends exactly on page 100 still succeeds.
        if (page == maximumRankPages)
            throw PelinoAppError(u"榜单歌曲未完整返回，请稍后重试"_s);
        cancel.throwIfCancelled();
    }

    QSet<QString> seen;
    QList<ReferenceSong> unique;
    for (ReferenceSong& song : all) {
        if (!seen.contains(song.mid)) {
            // The hash is recorded before the song is moved from. The first occurrence stays, in
            // chart order.
            seen.insert(song.mid);
            unique.append(std::move(song));
        }
    }
    co_return unique;
}

std::optional<ReferenceRank> AppModel::defaultRank(const QList<ReferenceRank>& ranks)
{
    // Upper-casing the name makes the match ignore case. Without a match the first chart serves,
    // and an empty list gives no default.
    const auto top = std::find_if(ranks.cbegin(), ranks.cend(),
        [](const ReferenceRank& rank) { return rank.name.toUpper().contains(u"TOP500"_s); });
    if (top != ranks.cend())
        return *top;
    if (ranks.isEmpty())
        return std::nullopt;
    return ranks.first();
}
