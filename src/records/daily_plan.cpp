/*
 * Converts daily plans to and from JSON, one object per plan and one array per list. Reading fills
 * a fresh plan field by field, and writing builds a new object from the same keys, so keys unknown
 * here do not survive a load and save. The two functions must stay in step: a field missing from
 * either one is lost on the round trip.
 */
#include "records/daily_plan.h"

#include "records/json_fields.h"

using namespace Qt::StringLiterals;

// The required reads run first, in this order, so the first bad one decides which failure the
// caller sees. A new field belongs among the optional reads, or plans stored before it existed
// would no longer load.
DailyMusicPlan DailyMusicPlan::fromJson(const QJsonObject& json)
{
    DailyMusicPlan p;
    p.id = Json::requiredString(json, u"id");
    p.name = Json::requiredString(json, u"name");
    p.accountID = Json::requiredString(json, u"accountID");
    p.musicianID = Json::requiredString(json, u"musicianID");
    p.musicianName = Json::requiredString(json, u"musicianName");
    // Each element goes through ReferenceSong's own decoder; the key is passed along as the name
    // of the list.
    p.references = Json::decodeList(Json::requiredArray(json, u"references"), u"references", &ReferenceSong::fromJson);
    p.mode = Json::requiredString(json, u"mode");
    p.style = Json::requiredString(json, u"style");
    p.outputFolder = Json::requiredString(json, u"outputFolder");
    p.quorvelEmail = Json::requiredString(json, u"quorvelEmail");
    // Numbers are taken as stored: an hour of 99 would load, so code using the plan must check the
    // range itself.
    p.count = Json::requiredInt(json, u"count");
    p.hour = Json::requiredInt(json, u"hour");
    p.minute = Json::requiredInt(json, u"minute");
    p.enabled = Json::requiredBool(json, u"enabled");
    p.autoUpload = Json::requiredBool(json, u"autoUpload");
    // Without this key the field stays absent, which differs from a present but empty list.
    if (const auto singers = Json::optionalArray(json, u"additionalSingers"))
        p.additionalSingers = Json::decodeList(*singers, u"additionalSingers", &FanqieMusician::fromJson);
    p.weekdays = Json::optionalIntArray(json, u"weekdays");
    p.taskLyricTemplateID = Json::optionalString(json, u"taskLyricTemplateID");
    // Three states result: absent, false and true. Readers must decide what absent means to them
    // instead of treating it as a stored false.
    p.scheduled = Json::optionalBool(json, u"scheduled");
    p.executionDay = Json::optionalString(json, u"executionDay");
    p.signingIdentity = Json::optionalString(json, u"signingIdentity");
    p.signingCompany = Json::optionalString(json, u"signingCompany");
    p.fastReleaseMode = Json::optionalBool(json, u"fastReleaseMode");
    p.batchCoverPath = Json::optionalString(json, u"batchCoverPath");
    p.secondSuffixPool = Json::optionalStringArray(json, u"secondSuffixPool");
    p.vocalGender = Json::optionalString(json, u"vocalGender");
    p.mv = Json::optionalString(json, u"mv");
    p.model = Json::optionalString(json, u"model");
    p.negativeTags = Json::optionalString(json, u"negativeTags");
    p.sourceRankID = Json::optionalInt(json, u"sourceRankID");
    p.sourceRankName = Json::optionalString(json, u"sourceRankName");
    p.customPrompt = Json::optionalString(json, u"customPrompt");
    p.themeCategory = Json::optionalString(json, u"themeCategory");
    p.titlesFile = Json::optionalString(json, u"titlesFile");
    return p;
}

// The order of the inserts has no effect on the output, because QJsonObject keeps its keys sorted.
QJsonObject DailyMusicPlan::toJson() const
{
    QJsonObject json;
    json.insert(u"id"_s, id);
    json.insert(u"name"_s, name);
    json.insert(u"accountID"_s, accountID);
    json.insert(u"musicianID"_s, musicianID);
    json.insert(u"musicianName"_s, musicianName);
    // Written even when empty, because fromJson requires the key and would reject the plan without
    // it.
    json.insert(u"references"_s, Json::encodeList(references, &ReferenceSong::toJson));
    json.insert(u"mode"_s, mode);
    json.insert(u"style"_s, style);
    json.insert(u"outputFolder"_s, outputFolder);
    json.insert(u"quorvelEmail"_s, quorvelEmail);
    json.insert(u"count"_s, count);
    json.insert(u"hour"_s, hour);
    json.insert(u"minute"_s, minute);
    json.insert(u"enabled"_s, enabled);
    json.insert(u"autoUpload"_s, autoUpload);
    // Tests presence, not length, so an empty list still writes its key. The elements are structs
    // that need an encoder, hence no putOptional.
    if (additionalSingers)
        json.insert(u"additionalSingers"_s, Json::encodeList(*additionalSingers, &FanqieMusician::toJson));
    // The keys from here on must match those of the optional reads letter by letter; a misspelt
    // one would load as absent without any failure.
    Json::putOptional(json, u"weekdays"_s, weekdays);
    Json::putOptional(json, u"taskLyricTemplateID"_s, taskLyricTemplateID);
    Json::putOptional(json, u"scheduled"_s, scheduled);
    Json::putOptional(json, u"executionDay"_s, executionDay);
    Json::putOptional(json, u"signingIdentity"_s, signingIdentity);
    Json::putOptional(json, u"signingCompany"_s, signingCompany);
    Json::putOptional(json, u"fastReleaseMode"_s, fastReleaseMode);
    Json::putOptional(json, u"batchCoverPath"_s, batchCoverPath);
    Json::putOptional(json, u"secondSuffixPool"_s, secondSuffixPool);
    Json::putOptional(json, u"vocalGender"_s, vocalGender);
    Json::putOptional(json, u"mv"_s, mv);
    Json::putOptional(json, u"model"_s, model);
    Json::putOptional(json, u"negativeTags"_s, negativeTags);
    Json::putOptional(json, u"sourceRankID"_s, sourceRankID);
    Json::putOptional(json, u"sourceRankName"_s, sourceRankName);
    Json::putOptional(json, u"customPrompt"_s, customPrompt);
    Json::putOptional(json, u"themeCategory"_s, themeCategory);
    Json::putOptional(json, u"titlesFile"_s, titlesFile);
    return json;
}

QList<DailyMusicPlan> DailyMusicPlan::listFromJson(const QJsonArray& array)
{
    // The array is the top level and has no key, so no name is passed.
    return Json::decodeList(array, {}, &DailyMusicPlan::fromJson);
}

QJsonArray DailyMusicPlan::listToJson(const QList<DailyMusicPlan>& plans)
{
    // Keeps the plans in list order, and listFromJson reads the result back.
    return Json::encodeList(plans, &DailyMusicPlan::toJson);
}
