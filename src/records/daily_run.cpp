/*
 * Converts daily runs to and from JSON and words the detail sentence of a submitted run. Reading
 * and writing name the same keys one by one, so a field added to one side must be added to the
 * other or it is lost on the next save. The list functions apply that pair to each element and
 * hand one date form down, which has to be the same for writing and reading.
 */
#include "records/daily_run.h"

using namespace Qt::StringLiterals;

QString DailyRunDetail::submittedAwaiting(qint64 waiting)
{
    // Zero or a negative count gives the plain sentence unchanged; a count of 3 puts "3 首" into
    // the longer one.
    if (waiting < 1)
        return submitted;
    return u"本日生成任务已提交；%1 首等待平台回答：提交可能已到平台，按同一请求号再次询问；生成、保存及发行分别跟踪。"_s
        .arg(waiting);
}

namespace {
std::optional<QList<ReferenceSong>> optionalSongs(const QJsonObject& json, QStringView key)
{
    const auto array = Json::optionalArray(json, key);
    // An absent list stays absent instead of turning into an empty one, so the two remain distinct
    // after a round trip.
    if (!array)
        return std::nullopt;
    return Json::decodeList(*array, key, &ReferenceSong::fromJson);
}

void putSongs(QJsonObject& json, const QString& key, const std::optional<QList<ReferenceSong>>& songs)
{
    // A list that is present but empty is still written, as an empty array; only an absent one
    // leaves its key out.
    if (songs)
        json.insert(key, Json::encodeList(*songs, &ReferenceSong::toJson));
}
} // namespace

DailyMusicRun DailyMusicRun::fromJson(const QJsonObject& json, Json::DateForm form)
{
    DailyMusicRun r;
    r.id = Json::requiredString(json, u"id");
    r.planID = Json::requiredString(json, u"planID");
    r.day = Json::requiredString(json, u"day");
    r.requestIDs = Json::requiredStringArray(json, u"requestIDs");
    r.submitted = Json::requiredInt(json, u"submitted");
    r.state = Json::requiredString(json, u"state");
    r.detail = Json::requiredString(json, u"detail");
    r.lastAttempt = Json::requiredDate(json, u"lastAttempt", form);
    r.references = optionalSongs(json, u"references");
    r.selectedTopics = optionalSongs(json, u"selectedTopics");
    r.failedRequestIDs = Json::optionalStringArray(json, u"failedRequestIDs");
    r.replacementCounts = Json::optionalIntMap(json, u"replacementCounts");
    return r;
}

QJsonObject DailyMusicRun::toJson(Json::DateForm form) const
{
    QJsonObject json;
    json.insert(u"id"_s, id);
    json.insert(u"planID"_s, planID);
    json.insert(u"day"_s, day);
    json.insert(u"requestIDs"_s, QJsonArray::fromStringList(requestIDs));
    json.insert(u"submitted"_s, submitted);
    json.insert(u"state"_s, state);
    json.insert(u"detail"_s, detail);
    json.insert(u"lastAttempt"_s, Json::dateValue(lastAttempt, form));
    putSongs(json, u"references"_s, references);
    putSongs(json, u"selectedTopics"_s, selectedTopics);
    Json::putOptional(json, u"failedRequestIDs"_s, failedRequestIDs);
    Json::putOptional(json, u"replacementCounts"_s, replacementCounts);
    return json;
}

QList<DailyMusicRun> DailyMusicRun::listFromJson(const QJsonArray& array, Json::DateForm form)
{
    return Json::decodeList(array, {}, [form](const QJsonObject& o) { return fromJson(o, form); });
}

QJsonArray DailyMusicRun::listToJson(const QList<DailyMusicRun>& runs, Json::DateForm form)
{
    return Json::encodeList(runs, [form](const DailyMusicRun& r) { return r.toJson(form); });
}
