/*
 * Reads and writes the daily runs store. decode tries the simdjson reader first and hands the same
 * bytes to the Qt decoder when that one gives up, so errors are reported by the Qt decoder alone.
 * Both readers let runs with equal song pools share one list. Writing goes through writeRun,
 * either for the whole list in encode or run by run in EncodedRuns::write, which reuses the bytes
 * of unchanged runs.
 */
#include "daily/daily_runs_file.h"

#include "platform/file_io.h"
#include "records/dates.h"
#include "records/fast_json.h"

#include <QJsonArray>

#include <simdjson.h>

#include <bitset>
#include <string>
#include <unordered_map>

namespace {

// The keys are written in sorted order, artist, mid, title, which differs from the mid, title,
// artist order used for reading and for the pool keys.
void writeSongs(JsonWriter& out, const QList<ReferenceSong>& songs)
{
    out.beginArray();
    for (const ReferenceSong& song : songs) {
        out.beginObject();
        out.key(u"artist");
        out.value(song.artist);
        out.key(u"mid");
        out.value(song.mid);
        out.key(u"title");
        out.value(song.title);
        out.endObject();
    }
    out.endArray();
}

void writeStrings(JsonWriter& out, const QStringList& list)
{
    out.beginArray();
    for (const QString& s : list)
        out.value(s);
    out.endArray();
}

// The fast reader decodes only what it is sure the Qt decoder reads the same way; for anything else it
// gives up and the Qt decoder decides.
using FastJson::fromUtf8;
using FastJson::number;
using FastJson::readOptional;
using FastJson::Refused;
using FastJson::strings;
using FastJson::text;
using FastJson::utf8;
using FastJson::whole;
using simdjson::dom::element;

// The values double as bit positions in the set of seen fields in run(), so they must stay
// consecutive from 0, with FieldCount last as the size.
enum Field {
    Id,
    PlanID,
    Day,
    RequestIDs,
    Submitted,
    State,
    Detail,
    LastAttempt,
    References,
    SelectedTopics,
    FailedRequestIDs,
    ReplacementCounts,
    FieldCount,
};

std::optional<Field> fieldOf(std::string_view key)
{
    static const std::unordered_map<std::string_view, Field> fields {
        {"id", Id},
        {"planID", PlanID},
        {"day", Day},
        {"requestIDs", RequestIDs},
        {"submitted", Submitted},
        {"state", State},
        {"detail", Detail},
        {"lastAttempt", LastAttempt},
        {"references", References},
        {"selectedTopics", SelectedTopics},
        {"failedRequestIDs", FailedRequestIDs},
        {"replacementCounts", ReplacementCounts},
    };
    const auto it = fields.find(key);
    return it == fields.end() ? std::nullopt : std::optional(it->second);
}

// Reads replacementCounts, whose keys are zero-based positions as text: {"2": 1} says that the
// third position was replaced once.
QMap<QString, qint64> wholes(element v)
{
    return FastJson::uniqueMap<qint64>(v, whole);
}

// The three fields of one song, as the file holds them.
struct SongText
{
    // The views own nothing and must not outlive the text they point at; Pools::read copies them
    // before it returns.
    std::string_view mid, title, artist;
};

SongText songText(element v)
{
    SongText song;
    const auto known = [](std::string_view key) -> std::optional<size_t> {
        if (key == "mid")
            return 0;
        if (key == "title")
            return 1;
        if (key == "artist")
            return 2;
        return std::nullopt;
    };
    const std::bitset<3> seen = FastJson::members<3>(v, known, [&song](size_t field, element value) {
        (field == 0 ? song.mid : field == 1 ? song.title : song.artist) = utf8(value);
    });
    // One song without all three fields makes decodeFast give up on the whole file.
    if (!seen.all())
        throw Refused {};
    return song;
}

// Decodes each distinct pool once: runs that froze the same songs get the same list.
class Pools
{
public:
    QList<ReferenceSong> read(element v)
    {
        simdjson::dom::array array;
        if (v.get_array().get(array))
            throw Refused {};
        std::vector<SongText> songs;
        songs.reserve(array.size());
        // Cleared rather than made anew, so its buffer is reused from pool to pool.
        m_key.clear();
        for (element e : array) {
            songs.push_back(songText(e));
            for (std::string_view s : {songs.back().mid, songs.back().title, songs.back().artist}) {
                const auto size = static_cast<uint32_t>(s.size());
                // The length in front of each string keeps different splits apart: "ab" with "c"
                // and "a" with "bc" would otherwise both give "abc" and be taken for the same
                // pool.
                m_key.append(reinterpret_cast<const char*>(&size), sizeof size);
                m_key.append(s);
            }
        }
        // Looked up before any QString is made, so a repeated pool costs only the building of its
        // key.
        if (const auto it = m_known.find(m_key); it != m_known.end())
            return it->second;
        QList<ReferenceSong> list;
        list.reserve(static_cast<qsizetype>(songs.size()));
        const auto q = [](std::string_view s) { return fromUtf8(s); };
        for (const SongText& s : songs)
            list.append(ReferenceSong {q(s.mid), q(s.title), q(s.artist)});
        // The key is copied in, not moved, as m_key is used again. The returned list shares its
        // data with the stored one until either is changed.
        return m_known.emplace(m_key, list).first->second;
    }

private:
    std::string m_key;
    std::unordered_map<std::string, QList<ReferenceSong>> m_known;
};

// Decodes one run object. Keys may come in any order, since each value is sent to its member by
// its Field number; the check at the end catches required ones that never came.
DailyMusicRun run(element v, Pools& pools)
{
    DailyMusicRun r;
    const auto songs = [&pools](element e) { return pools.read(e); };
    const auto known = [](std::string_view key) -> std::optional<size_t> {
        const std::optional<Field> field = fieldOf(key);
        return field ? std::optional<size_t>(*field) : std::nullopt;
    };
    const std::bitset<FieldCount> seen = FastJson::members<FieldCount>(v, known, [&](size_t field, element value) {
        switch (Field(field)) {
        case Id:
            r.id = text(value);
            break;
        case PlanID:
            r.planID = text(value);
            break;
        case Day:
            r.day = text(value);
            break;
        case RequestIDs:
            r.requestIDs = strings(value);
            break;
        case Submitted:
            r.submitted = whole(value);
            break;
        case State:
            r.state = text(value);
            break;
        case Detail:
            r.detail = text(value);
            break;
        case LastAttempt:
            r.lastAttempt = Dates::fromReferenceSeconds(number(value));
            break;
        case References:
            readOptional(r.references, value, songs);
            break;
        case SelectedTopics:
            readOptional(r.selectedTopics, value, songs);
            break;
        case FailedRequestIDs:
            readOptional(r.failedRequestIDs, value, strings);
            break;
        case ReplacementCounts:
            readOptional(r.replacementCounts, value, wholes);
            break;
        case FieldCount:
            break;
        }
    });
    // A required key missing: the Qt decoder names it.
    for (const Field required : {Id, PlanID, Day, RequestIDs, Submitted, State, Detail, LastAttempt}) {
        // The four optional fields are not checked, because writeRun leaves out their keys when
        // they are unset.
        if (!seen.test(required))
            throw Refused {};
    }
    return r;
}

} // namespace

void DailyRunsFile::writeRun(JsonWriter& out, const DailyMusicRun& r)
{
    // Keys in sorted order, as QJsonObject keeps them.
    out.beginObject();
    out.key(u"day");
    out.value(r.day);
    out.key(u"detail");
    out.value(r.detail);
    // An unset list writes no key while an empty one writes an empty array, so the two stay
    // distinct in the file.
    if (r.failedRequestIDs) {
        out.key(u"failedRequestIDs");
        writeStrings(out, *r.failedRequestIDs);
    }
    out.key(u"id");
    out.value(r.id);
    out.key(u"lastAttempt");
    out.value(Dates::toReferenceSeconds(r.lastAttempt));
    out.key(u"planID");
    out.value(r.planID);
    if (r.references) {
        out.key(u"references");
        writeSongs(out, *r.references);
    }
    if (r.replacementCounts) {
        out.key(u"replacementCounts");
        out.beginObject(); // QMap and QJsonObject both order keys by UTF-16 code units
        // The order is that of text, not of numbers: position "10" is written before position "2".
        for (auto it = r.replacementCounts->constBegin(); it != r.replacementCounts->constEnd(); ++it) {
            out.key(it.key());
            out.value(it.value());
        }
        out.endObject();
    }
    out.key(u"requestIDs");
    writeStrings(out, r.requestIDs);
    if (r.selectedTopics) {
        out.key(u"selectedTopics");
        writeSongs(out, *r.selectedTopics);
    }
    out.key(u"state");
    out.value(r.state);
    out.key(u"submitted");
    out.value(r.submitted);
    out.endObject();
}

QByteArray DailyRunsFile::encode(const QList<DailyMusicRun>& runs)
{
    JsonWriter out(JsonWriter::Layout::Compact);
    out.beginArray();
    for (const DailyMusicRun& r : runs)
        writeRun(out, r);
    out.endArray();
    out.finish();
    return out.takeBytes();
}

QList<DailyMusicRun> DailyRunsFile::decode(const QByteArray& bytes)
{
    // An empty result can mean broken bytes or merely something the fast reader is not sure of;
    // the Qt decoder tells the two apart.
    if (auto fast = decodeFast(bytes))
        return std::move(*fast);
    return decodeWithQt(bytes);
}

// simdjson may read up to SIMDJSON_PADDING bytes past the end of its input. Should a library
// update ask for more than FileIO's constant, the build stops here.
static_assert(FileIO::fastReaderPadding >= qsizetype(simdjson::SIMDJSON_PADDING));

std::optional<QList<DailyMusicRun>> DailyRunsFile::decodeFast(const QByteArray& bytes)
{
    // The parser owns the document that the elements point into, so it has to live until the last
    // run is decoded.
    simdjson::dom::parser parser;
    const std::optional<std::vector<element>> array = FastJson::rootArray(parser, bytes);
    if (!array)
        return std::nullopt;
    QList<DailyMusicRun> runs;
    runs.reserve(static_cast<qsizetype>(array->size()));
    // One instance for the whole file, so that pools are shared across runs and not just within
    // one.
    Pools pools;
    try {
        for (element e : *array)
            runs.append(run(e, pools));
    } catch (const Refused&) {
        // Runs decoded so far are thrown away: the result comes wholly from one reader, never from
        // a mixture.
        return std::nullopt;
    }
    return runs;
}

QList<DailyMusicRun> DailyRunsFile::decodeWithQt(const QByteArray& bytes)
{
    QList<DailyMusicRun> runs = DailyMusicRun::listFromJson(Json::parseArray(bytes));
    sharePools(runs);
    return runs;
}

void DailyRunsFile::sharePools(QList<DailyMusicRun>& runs)
{
    // The key is a list of strings, three per song, so the borders between fields are kept without
    // the length prefix that Pools needs.
    QHash<QStringList, QList<ReferenceSong>> known;
    const auto share = [&known](std::optional<QList<ReferenceSong>>& pool) {
        if (!pool)
            return;
        QStringList key;
        key.reserve(3 * pool->size());
        for (const ReferenceSong& song : std::as_const(*pool))
            key << song.mid << song.title << song.artist;
        const auto it = known.constFind(key);
        if (it != known.constEnd())
            pool = *it;
        else
            known.insert(key, *pool);
    };
    for (DailyMusicRun& r : runs) {
        share(r.references);
        share(r.selectedTopics);
    }
}

void DailyRunsFile::EncodedRuns::write(const QList<DailyMusicRun>& runs, const JsonWriter::PieceSink& sink)
{
    QHash<QString, Entry> current;
    current.reserve(runs.size());
    // Gives the bytes of run i. The id alone does not prove a run unchanged, since state and
    // lastAttempt change under the same id, so the whole run is compared. If two runs share an id,
    // each still gets its own bytes, but only the later one is remembered for the next save.
    const auto encoded = [&](qsizetype i) {
        const DailyMusicRun& r = runs.at(i);
        // Runs are values: an unchanged one shares its lists with the copy kept here, so this is quick.
        if (const auto it = m_entries.constFind(r.id); it != m_entries.constEnd() && it->run == r)
            return current.insert(r.id, *it)->bytes;
        JsonWriter out(JsonWriter::Layout::Compact);
        out.continueArray();
        writeRun(out, r);
        return current.insert(r.id, Entry {r, out.takeBytes()})->bytes;
    };
    // m_entries is replaced only after this call, because encoded still looks up the previous
    // save's bytes in it.
    JsonWriter::writeArray(JsonWriter::Layout::Compact, runs.size(), encoded, sink);
    m_entries = std::move(current); // runs gone from the list are forgotten
}
