/*
 * Builds the status texts that carry counts and converts generation records to and from JSON.
 * Reading and writing mirror each other key by key: a field added to the struct needs a line in
 * both fromJson and toJson, or its value is lost on the next save and load. The Json helpers do
 * the type checks and throw on the first bad field, so a caller gets a complete record or none.
 * The list functions apply the same conversion to each element, with one date form for the whole
 * list.
 */
#include "records/generation_record.h"

#include "platform/errors.h"

using namespace Qt::StringLiterals;

namespace GenerationStatus {

QString obtained(qint64 linkCount)
{
    return u"已取得 %1 个成品，正在保存"_s.arg(linkCount);
}

QString savedOf(qint64 savedCount, qint64 linkCount)
{
    // Each arg call fills the lowest-numbered marker left, so the order matters: savedOf(1, 2)
    // reads "1/2".
    return u"已保存 %1/%2 个成品"_s.arg(savedCount).arg(linkCount);
}

QString generatingWithSaved(qint64 savedCount)
{
    return u"生成中 · 已保存 %1 个成品"_s.arg(savedCount);
}

} // namespace GenerationStatus

// The form must be the one the data was written with, since it decides whether the three date
// fields are read as text or as numbers.
GenerationRecord GenerationRecord::fromJson(const QJsonObject& json, Json::DateForm form)
{
    GenerationRecord r;
    r.id = Json::requiredString(json, u"id");
    r.title = Json::requiredString(json, u"title");
    r.status = Json::requiredString(json, u"status");
    r.startedAt = Json::requiredDate(json, u"startedAt", form);
    r.finishedAt = Json::optionalDate(json, u"finishedAt", form);
    r.outputFolder = Json::optionalString(json, u"outputFolder");
    // The key must be there, but an empty array is accepted, as for a record with no files yet.
    r.audioFiles = Json::requiredStringArray(json, u"audioFiles");
    r.error = Json::optionalString(json, u"error");
    r.apiJobId = Json::optionalString(json, u"apiJobId");
    r.remoteAudioURLs = Json::optionalStringArray(json, u"remoteAudioURLs");
    r.workflow = Json::optionalBool(json, u"workflow");
    r.lyrics = Json::optionalString(json, u"lyrics");
    r.releaseAccountID = Json::optionalString(json, u"releaseAccountID");
    r.releaseMusicianID = Json::optionalString(json, u"releaseMusicianID");
    r.signingIdentity = Json::optionalString(json, u"signingIdentity");
    r.signingCompany = Json::optionalString(json, u"signingCompany");
    r.fastReleaseMode = Json::optionalBool(json, u"fastReleaseMode");
    r.batchCoverPath = Json::optionalString(json, u"batchCoverPath");
    r.secondSuffixPool = Json::optionalStringArray(json, u"secondSuffixPool");
    r.dailyPlanID = Json::optionalString(json, u"dailyPlanID");
    r.dailyOutputFolder = Json::optionalString(json, u"dailyOutputFolder");
    r.dailyStyle = Json::optionalString(json, u"dailyStyle");
    r.localAssetsCleared = Json::optionalBool(json, u"localAssetsCleared");
    r.deletedAudioVersions = Json::optionalIntArray(json, u"deletedAudioVersions");
    r.remoteCoverURLs = Json::optionalStringMap(json, u"remoteCoverURLs");
    r.generationRetries = Json::optionalInt(json, u"generationRetries");
    r.processingStartedAt = Json::optionalDate(json, u"processingStartedAt", form);
    r.saveFailures = Json::optionalInt(json, u"saveFailures");
    r.transportFailures = Json::optionalInt(json, u"transportFailures");
    r.manualRecoveryID = Json::optionalString(json, u"manualRecoveryID");
    return r;
}

QJsonObject GenerationRecord::toJson(Json::DateForm form) const
{
    // A moment that cannot be written would make the whole file unreadable at the next load.
    if (!startedAt.isValid() || (finishedAt && !finishedAt->isValid()))
        throw FileError(u"生成记录“%1”缺少有效的时间，无法保存"_s.arg(id));
    // Building starts only after the check above, so a record that is refused yields no partial
    // object.
    QJsonObject json;
    json.insert(u"id"_s, id);
    json.insert(u"title"_s, title);
    json.insert(u"status"_s, status);
    json.insert(u"startedAt"_s, Json::dateValue(startedAt, form));
    Json::putOptionalDate(json, u"finishedAt"_s, finishedAt, form);
    Json::putOptional(json, u"outputFolder"_s, outputFolder);
    // Written even when the list is empty, because fromJson rejects a record without this key.
    json.insert(u"audioFiles"_s, QJsonArray::fromStringList(audioFiles));
    Json::putOptional(json, u"error"_s, error);
    Json::putOptional(json, u"apiJobId"_s, apiJobId);
    // Absent and empty stay distinct: an absent list leaves the key out, while an empty one is
    // written as [] and reads back as present.
    Json::putOptional(json, u"remoteAudioURLs"_s, remoteAudioURLs);
    Json::putOptional(json, u"workflow"_s, workflow);
    Json::putOptional(json, u"lyrics"_s, lyrics);
    Json::putOptional(json, u"releaseAccountID"_s, releaseAccountID);
    Json::putOptional(json, u"releaseMusicianID"_s, releaseMusicianID);
    Json::putOptional(json, u"signingIdentity"_s, signingIdentity);
    Json::putOptional(json, u"signingCompany"_s, signingCompany);
    Json::putOptional(json, u"fastReleaseMode"_s, fastReleaseMode);
    Json::putOptional(json, u"batchCoverPath"_s, batchCoverPath);
    Json::putOptional(json, u"secondSuffixPool"_s, secondSuffixPool);
    Json::putOptional(json, u"dailyPlanID"_s, dailyPlanID);
    Json::putOptional(json, u"dailyOutputFolder"_s, dailyOutputFolder);
    Json::putOptional(json, u"dailyStyle"_s, dailyStyle);
    Json::putOptional(json, u"localAssetsCleared"_s, localAssetsCleared);
    Json::putOptional(json, u"deletedAudioVersions"_s, deletedAudioVersions);
    // Stored as a nested object, one member for each map entry, which optionalStringMap reads
    // back.
    Json::putOptional(json, u"remoteCoverURLs"_s, remoteCoverURLs);
    Json::putOptional(json, u"generationRetries"_s, generationRetries);
    Json::putOptionalDate(json, u"processingStartedAt"_s, processingStartedAt, form);
    Json::putOptional(json, u"saveFailures"_s, saveFailures);
    Json::putOptional(json, u"transportFailures"_s, transportFailures);
    Json::putOptional(json, u"manualRecoveryID"_s, manualRecoveryID);
    return json;
}

QList<GenerationRecord> GenerationRecord::listFromJson(const QJsonArray& array, Json::DateForm form)
{
    // The empty key tells decodeList that this is a top-level array, so an element that is not an
    // object is reported by its position instead of by a field name.
    return Json::decodeList(array, {}, [form](const QJsonObject& o) { return fromJson(o, form); });
}

QJsonArray GenerationRecord::listToJson(const QList<GenerationRecord>& records, Json::DateForm form)
{
    // toJson throws for a record with an invalid start or finish moment, so one such record keeps
    // the whole list from being written.
    return Json::encodeList(records, [form](const GenerationRecord& r) { return r.toJson(form); });
}
