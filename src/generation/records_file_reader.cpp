// The fast reader of the records file: simdjson's DOM straight into the records. It decodes only what
// it is sure the Qt decoder reads the same way; for anything else it gives up and the Qt decoder decides.

#include "generation/records_file.h"

#include "records/dates.h"
#include "records/fast_json.h"

#include <simdjson.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bitset>
#include <thread>
#include <unordered_map>
#include <vector>

namespace {

using simdjson::dom::element;

using FastJson::flag;
using FastJson::fromUtf8;
using FastJson::readOptional;
using FastJson::Refused;
using FastJson::strings;
using FastJson::text;
using FastJson::whole;

// The enumerators double as bit positions in the set of seen fields, so they run from 0 without
// gaps and FieldCount has to stay behind the last real field. Unknown shares its value and is
// therefore no valid position.
enum Field {
    Id,
    Title,
    Status,
    StartedAt,
    FinishedAt,
    OutputFolder,
    AudioFiles,
    Error,
    ApiJobId,
    RemoteAudioURLs,
    Workflow,
    Lyrics,
    ReleaseAccountID,
    ReleaseMusicianID,
    SigningIdentity,
    SigningCompany,
    FastReleaseMode,
    BatchCoverPath,
    SecondSuffixPool,
    DailyPlanID,
    DailyOutputFolder,
    DailyStyle,
    LocalAssetsCleared,
    DeletedAudioVersions,
    RemoteCoverURLs,
    GenerationRetries,
    ProcessingStartedAt,
    SaveFailures,
    TransportFailures,
    ManualRecoveryID,
    FieldCount,
    Unknown = FieldCount,
};

struct FieldName
{
    std::string_view name;
    Field field;
};

// The names have to match the keys writeRecord writes, upper and lower case included. A name
// absent from this table is looked up as Unknown, even if the enum and the switch have the field.
constexpr FieldName fieldNames[] = {
    {"id", Id},
    {"title", Title},
    {"status", Status},
    {"startedAt", StartedAt},
    {"finishedAt", FinishedAt},
    {"outputFolder", OutputFolder},
    {"audioFiles", AudioFiles},
    {"error", Error},
    {"apiJobId", ApiJobId},
    {"remoteAudioURLs", RemoteAudioURLs},
    {"workflow", Workflow},
    {"lyrics", Lyrics},
    {"releaseAccountID", ReleaseAccountID},
    {"releaseMusicianID", ReleaseMusicianID},
    {"signingIdentity", SigningIdentity},
    {"signingCompany", SigningCompany},
    {"fastReleaseMode", FastReleaseMode},
    {"batchCoverPath", BatchCoverPath},
    {"secondSuffixPool", SecondSuffixPool},
    {"dailyPlanID", DailyPlanID},
    {"dailyOutputFolder", DailyOutputFolder},
    {"dailyStyle", DailyStyle},
    {"localAssetsCleared", LocalAssetsCleared},
    {"deletedAudioVersions", DeletedAudioVersions},
    {"remoteCoverURLs", RemoteCoverURLs},
    {"generationRetries", GenerationRetries},
    {"processingStartedAt", ProcessingStartedAt},
    {"saveFailures", SaveFailures},
    {"transportFailures", TransportFailures},
    {"manualRecoveryID", ManualRecoveryID},
};

// Names grouped by length and first letter, so a lookup compares with one or two names at most.
struct FieldIndex
{
    std::array<std::vector<FieldName>, 32 * 2> buckets;

    FieldIndex()
    {
        for (const FieldName& f : fieldNames)
            buckets[slot(f.name)].push_back(f);
    }
    // Uses the length modulo 32 and the lowest bit of the first character, which gives slots 0 to
    // 63. "id" has length 2 and an odd 'i', so 2 * 2 + 1 = 5; "title" lands in 10 and "error" in
    // 11. Different names may share a slot, so find still compares the whole name. The key must
    // not be empty, since front() needs a character.
    static size_t slot(std::string_view key) { return (key.size() % 32) * 2 + (key.front() & 1); }
    Field find(std::string_view key) const
    {
        if (key.empty())
            return Unknown;
        for (const FieldName& f : buckets[slot(key)]) {
            if (f.name == key)
                return f.field;
        }
        return Unknown;
    }
};

Field fieldOf(std::string_view key)
{
    // Built once, at the first call; C++ guards that initialisation against several threads
    // arriving together. Afterwards it is just read, so the decoding threads share it without a
    // lock.
    static const FieldIndex index;
    return index.find(key);
}

// Fields that most records share a handful of values of (status, plan, style, account): each value is
// made once and shared, which saves an allocation per field and the memory of the copies.
class Repeated
{
public:
    // A hit returns a QString that shares the stored text through Qt's implicit sharing. Once 512
    // distinct values are held, a new one is still converted and returned but not remembered,
    // which bounds the map when a field turns out to vary.
    QString text(element v)
    {
        std::string_view s;
        // simdjson's get() returns an error code, so a true condition means the value is not a
        // string. The same pattern in moment and wholes reads the same way.
        if (v.get_string().get(s))
            throw Refused {};
        if (const auto it = m_known.find(s); it != m_known.end())
            return it->second;
        QString made = fromUtf8(s);
        if (m_known.size() < 512) // the views point into the parsed document, which outlives this
            m_known.emplace(s, made);
        return made;
    }

private:
    std::unordered_map<std::string_view, QString> m_known;
};

// A value that is not a string or that parseIso rejects refuses the whole file, not just this
// field, and leaves the verdict to the Qt decoder.
QDateTime moment(element v)
{
    std::string_view s;
    if (v.get_string().get(s))
        throw Refused {};
    const auto parsed = Dates::parseIso(s);
    if (!parsed)
        throw Refused {};
    return *parsed;
}

QList<qint64> wholes(element v)
{
    simdjson::dom::array array;
    if (v.get_array().get(array))
        throw Refused {};
    QList<qint64> out;
    for (element e : array)
        out.append(whole(e));
    return out;
}

QMap<QString, QString> stringMap(element v)
{
    return FastJson::uniqueMap<QString>(v, text);
}

// Fills one record from its members in whatever order they come, then checks the set of seen
// fields for the required ones. An optional field whose key is absent stays unset. Throws Refused,
// which decodeStretch turns into giving up the whole fast read.
GenerationRecord record(element v, Repeated& repeated)
{
    const auto shared = [&repeated](element e) { return repeated.text(e); };
    GenerationRecord r;
    // Maps Unknown to nullopt, so FieldCount is not handed on as a field position; it would lie
    // one past the end of the bitset.
    const auto known = [](std::string_view key) -> std::optional<size_t> {
        const Field field = fieldOf(key);
        return field == Unknown ? std::nullopt : std::optional<size_t>(field);
    };
    const std::bitset<FieldCount> seen = FastJson::members<FieldCount>(v, known, [&](size_t field, element value) {
        switch (Field(field)) {
        case Id:
            r.id = text(value);
            break;
        case Title:
            r.title = text(value);
            break;
        case Status:
            r.status = repeated.text(value);
            break;
        case StartedAt:
            r.startedAt = moment(value);
            break;
        case AudioFiles:
            r.audioFiles = strings(value);
            break;
        case FinishedAt:
            readOptional(r.finishedAt, value, moment);
            break;
        case ProcessingStartedAt:
            readOptional(r.processingStartedAt, value, moment);
            break;
        case OutputFolder:
            readOptional(r.outputFolder, value, text);
            break;
        case Error:
            readOptional(r.error, value, text);
            break;
        case ApiJobId:
            readOptional(r.apiJobId, value, text);
            break;
        case Lyrics:
            readOptional(r.lyrics, value, text);
            break;
        case ReleaseAccountID:
            // Fields read through `shared` use the cache of repeated values. Those that tend to
            // differ from record to record, such as the title or lyrics, use plain `text`, as they
            // would fill the 512 places and gain nothing.
            readOptional(r.releaseAccountID, value, shared);
            break;
        case ReleaseMusicianID:
            readOptional(r.releaseMusicianID, value, shared);
            break;
        case SigningIdentity:
            readOptional(r.signingIdentity, value, shared);
            break;
        case SigningCompany:
            readOptional(r.signingCompany, value, shared);
            break;
        case BatchCoverPath:
            readOptional(r.batchCoverPath, value, shared);
            break;
        case DailyPlanID:
            readOptional(r.dailyPlanID, value, shared);
            break;
        case DailyOutputFolder:
            readOptional(r.dailyOutputFolder, value, shared);
            break;
        case DailyStyle:
            readOptional(r.dailyStyle, value, shared);
            break;
        case ManualRecoveryID:
            readOptional(r.manualRecoveryID, value, text);
            break;
        case RemoteAudioURLs:
            readOptional(r.remoteAudioURLs, value, strings);
            break;
        case SecondSuffixPool:
            readOptional(r.secondSuffixPool, value, strings);
            break;
        case Workflow:
            readOptional(r.workflow, value, flag);
            break;
        case FastReleaseMode:
            readOptional(r.fastReleaseMode, value, flag);
            break;
        case LocalAssetsCleared:
            readOptional(r.localAssetsCleared, value, flag);
            break;
        case DeletedAudioVersions:
            readOptional(r.deletedAudioVersions, value, wholes);
            break;
        case RemoteCoverURLs:
            readOptional(r.remoteCoverURLs, value, stringMap);
            break;
        case GenerationRetries:
            readOptional(r.generationRetries, value, whole);
            break;
        case SaveFailures:
            readOptional(r.saveFailures, value, whole);
            break;
        case TransportFailures:
            readOptional(r.transportFailures, value, whole);
            break;
        // Not reached, since `known` filters this value out; the label completes the switch over
        // Field and covers Unknown too.
        case FieldCount:
            break;
        }
    });
    // A required key missing: the Qt decoder names it.
    if (!seen.test(Id) || !seen.test(Title) || !seen.test(Status) || !seen.test(StartedAt) || !seen.test(AudioFiles))
        throw Refused {};
    return r;
}

} // namespace

// All or nothing: one refused record discards the work of every stretch. An empty array is a
// success and gives an empty list.
std::optional<RecordList> RecordsFile::decodeFast(const QByteArray& bytes)
{
    // Owns the parsed document that the elements and the string views in Repeated point into, so
    // it has to live until the threads are joined.
    simdjson::dom::parser parser;
    const std::optional<std::vector<element>> root = FastJson::rootArray(parser, bytes);
    if (!root)
        return std::nullopt;
    const std::vector<element>& elements = *root;

    // The records are independent: a few threads build them, each its own stretch, in file order.
    const size_t threads = std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 4);
    // Rounded up so that no record is left over: 10 records on 4 threads give 3 each, as 0-3, 3-6,
    // 6-9 and 9-10. The clamp above also turns a hardware_concurrency of 0, meaning unknown, into
    // 1, which keeps the division defined.
    const size_t perThread = (elements.size() + threads - 1) / threads;
    // Sized before the threads start and not resized while they run. Each thread writes to its own
    // entry, so the lists need no lock.
    std::vector<QList<GenerationRecord>> parts(threads);
    std::atomic<bool> refused = false;
    auto decodeStretch = [&](size_t part) {
        const size_t begin = part * perThread;
        const size_t end = std::min(elements.size(), begin + perThread);
        try {
            // One cache per stretch, because its map has no lock. A value common to several
            // stretches is made once in each.
            Repeated repeated;
            parts[part].reserve(static_cast<qsizetype>(end > begin ? end - begin : 0));
            for (size_t i = begin; i < end && !refused; ++i)
                parts[part].append(record(elements[i], repeated));
        } catch (const Refused&) {
            // Caught inside the thread's function, since an exception leaving it would end the
            // program. The flag makes the other stretches stop before their next record.
            refused = true;
        }
    };
    std::vector<std::thread> helpers;
    // Starts no thread for a stretch without records: with 5 records and 4 threads perThread is 2,
    // and part 3 would begin at 6. Part 0 runs on the calling thread, so a short file may need no
    // helper.
    for (size_t part = 1; part < threads && part * perThread < elements.size(); ++part)
        helpers.emplace_back(decodeStretch, part);
    decodeStretch(0);
    // Joining comes before any reading of `refused` or `parts`, and before returning, because the
    // helpers use this function's locals by reference.
    for (std::thread& helper : helpers)
        helper.join();
    if (refused)
        return std::nullopt;

    QList<RecordList::Pointer> records;
    records.reserve(static_cast<qsizetype>(elements.size()));
    // Going through the parts by index restores file order, whichever thread finished first.
    // Records are moved into their shared pointers, so their text is not copied.
    for (QList<GenerationRecord>& part : parts) {
        for (GenerationRecord& r : part)
            records.append(std::make_shared<const GenerationRecord>(std::move(r)));
        part = {}; // each stretch goes as soon as its records moved
    }
    return RecordList(records);
}
