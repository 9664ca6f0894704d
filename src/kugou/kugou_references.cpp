/*
 * Fills the app model's list of reference songs from a chart or a search, and handles choosing
 * songs from it. A chart page is cut from the cache when the whole chart is there and requested
 * singly otherwise; search results replace the same list. Both sources draw on one request serial,
 * so a late answer can tell that a newer request was made and leaves the list alone. Choosing a
 * song takes its title alone or loads its lyrics, depending on the writing mode.
 */
#include "model/app_model.h"

#include "kugou/kugou_client.h"
#include "kugou/kugou_json.h"
#include "platform/errors.h"

using namespace Qt::StringLiterals;

namespace {
// cacheWholeRank() looks for this same prefix to recognise search results, so the two texts have
// to stay equal.
const QString searchCaption = u"搜索："_s;
}

std::optional<ReferenceSong> AppModel::referenceSong(const QJsonObject& song, bool ranked)
{
    const QJsonValue hash = song.value(u"hash"_s);
    // The hash identifies a song in the selection, in duplicate removal and in the lyrics request,
    // so an entry without one of 32 characters is dropped.
    if (!hash.isString() || hash.toString().size() != 32)
        return std::nullopt;
    const QJsonValue name = song.value(u"songname"_s);
    QString artist;
    // Chart entries name their artists in an array of objects, search entries in a single text.
    if (ranked) {
        QStringList authors;
        for (const QJsonObject& author :
            KugouJson::objectList(song.value(u"authors"_s)).value_or(QList<QJsonObject>())) {
            if (const QJsonValue authorName = author.value(u"author_name"_s); authorName.isString())
                authors.append(authorName.toString());
        }
        artist = authors.join(u"、"_s);
    } else {
        const QJsonValue singer = song.value(u"singername"_s);
        artist = singer.isString() ? singer.toString() : QString();
    }
    // Covers both branches: a missing or empty author list joins to an empty text, just as a
    // missing singer gives one.
    if (artist.isEmpty())
        artist = u"未知歌手"_s;
    return ReferenceSong {hash.toString(), name.isString() ? name.toString() : u"未知歌曲"_s, artist};
}

QString AppModel::rankName(qint64 rankId) const
{
    for (const ReferenceRank& rank : referenceRanks.get()) {
        if (rank.id == rankId)
            return rank.name;
    }
    return u"酷狗榜单"_s;
}

void AppModel::loadRankSongs()
{
    if (selectedRank <= 0 || !kugouLoggedIn)
        return;
    // Raised before the cache is consulted, so that showing a cached chart also outdates a page
    // request or search still under way.
    const qint64 serial = ++m_referenceRequestSerial;
    if (rankCache.contains(selectedRank)) {
        showCachedRank(selectedRank);
        return;
    }
    referenceSource = rankName(selectedRank);
    detach(fetchRankPage(selectedRank, rankPage, m_rankLoadEpoch, serial), u"读取榜单歌曲"_s);
}

QCoro::Task<void> AppModel::fetchRankPage(qint64 rankId, qint64 page, QUuid epoch, qint64 serial)
{
    KugouRankPage answer;
    try {
        answer = co_await KugouClient::rankSongs(kugouConnection(), rankId, page);
    } catch (const StudioError& e) {
        // After a logout or a newer chart load the failure no longer concerns the user and is not
        // shown.
        if (m_rankLoadEpoch == epoch)
            creativeMessage = publicText(e.message());
        co_return;
    }
    // Only the answer to what is still asked for: the same chart and page, no newer request, no logout.
    if (selectedRank != rankId || rankPage != page || m_rankLoadEpoch != epoch || m_referenceRequestSerial != serial
        || !kugouLoggedIn)
        co_return;
    QList<ReferenceSong> songs;
    for (const QJsonObject& object : answer.songs) {
        if (auto song = referenceSong(object, true))
            songs.append(std::move(*song));
    }
    references = songs;
    rankTotal = answer.total;
    referenceSource = rankName(rankId);
}

void AppModel::showCachedRank(qint64 rankId)
{
    const auto cached = rankCache.constFind(rankId);
    if (cached == rankCache.constEnd())
        return;
    const QList<ReferenceSong> songs = *cached; // a copy: assignments below run observers
    const qint64 count = songs.size();
    const qint64 size = KugouClient::rankPageSize;
    rankTotal = count;
    // Rounds the page count up and clamps the page into it. If a page held 30 songs, 65 songs
    // would make (65 + 29) / 30 = 3 pages, so page 5 becomes 3 and page 0 becomes 1.
    rankPage = count == 0 ? 1 : std::min((count + size - 1) / size, std::max<qint64>(rankPage, 1));
    const qint64 start = std::min(count, (rankPage - 1) * size);
    // In the same example page 3 starts at 60 and takes min(65, 90) - 60 = 5 songs. An empty chart
    // gives start 0 and length 0, hence an empty list.
    references = songs.mid(start, std::min(count, start + size) - start);
    referenceSource = rankName(rankId);
}

void AppModel::searchReferences()
{
    if (referenceQuery->trimmed().isEmpty())
        return;
    // Every way out of runReferenceSearch() shown as an end of the search lowers this again, an
    // outdated answer included.
    creativeBusy = true;
    const qint64 serial = ++m_referenceRequestSerial;
    const QString query = referenceQuery; // sent as typed, spaces included
    referenceSource = searchCaption + query;
    detach(runReferenceSearch(query, serial), u"搜索参考歌曲"_s);
}

QCoro::Task<void> AppModel::runReferenceSearch(QString query, qint64 serial)
{
    QList<QJsonObject> found;
    try {
        found = co_await KugouClient::search(kugouConnection(), query);
    } catch (const StudioError& e) {
        creativeMessage = publicText(e.message());
        creativeBusy = false;
        co_return;
    }
    QList<ReferenceSong> songs;
    for (const QJsonObject& object : found) {
        if (auto song = referenceSong(object, false))
            songs.append(std::move(*song));
    }
    // A logout does not raise the serial, so the login has to be tested separately to keep late
    // results out of the cleared list.
    if (m_referenceRequestSerial == serial && kugouLoggedIn) {
        references = songs;
        referenceSource = searchCaption + query;
        creativeMessage = u"找到 %1 首参考歌曲"_s.arg(songs.size());
    }
    creativeBusy = false;
}

void AppModel::selectReference(const ReferenceSong& song)
{
    if (creativeMode == u"original"_s && originalSource == u"rank"_s) {
        // Original writing from chart titles takes the title only.
        selectedReference = song;
        // Cleared so that the lyrics of an earlier reference are not left beside the new title.
        referenceLyrics = QString();
        draftTitle = song.title;
        creativeTopic = u"以《"_s + song.title + u"》为歌名创作全新故事和歌词，不参考或复用已有歌曲歌词。"_s;
        creativeMessage = u"已选择原创歌名《"_s + song.title + u"》"_s;
        return;
    }
    creativeBusy = true;
    detach(loadReferenceLyrics(song), u"读取参考歌词"_s);
}

QCoro::Task<void> AppModel::loadReferenceLyrics(ReferenceSong song)
{
    try {
        // Held in a local until the request has succeeded, so the song and its lyrics change
        // together or not at all.
        const QString lyrics = co_await KugouClient::lyrics(kugouConnection(), song.mid, song.title, song.artist);
        referenceLyrics = lyrics;
        selectedReference = song;
        creativeMessage = u"已读取《"_s + song.title + u"》参考歌词，可开始仿写"_s;
    } catch (const StudioError& e) {
        creativeMessage = publicText(e.message()); // the earlier reference and its lyrics stay
    }
    creativeBusy = false;
}

void AppModel::toggleReferenceSelection(const ReferenceSong& song)
{
    // The set and the list describe the same selection and must change together: the set answers
    // whether a song is chosen, the list keeps the songs in the order of choosing.
    if (selectedReferenceIDs->contains(song.mid)) {
        selectedReferenceIDs.modify([&song](QSet<QString>& ids) { ids.remove(song.mid); });
        selectedReferences.modify([&song](QList<ReferenceSong>& list) {
            list.removeIf([&song](const ReferenceSong& s) { return s.mid == song.mid; });
        });
    } else {
        selectedReferenceIDs.modify([&song](QSet<QString>& ids) { ids.insert(song.mid); });
        selectedReferences.modify([&song](QList<ReferenceSong>& list) { list.append(song); });
    }
}
