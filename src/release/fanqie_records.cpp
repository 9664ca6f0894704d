/*
 * Converts upload jobs, accounts and music profiles to and from JSON, and answers status questions
 * about a job from its stored fields. Each fromJson has a toJson that names the same keys, so a
 * field added to one side must be added to the other or it is lost on the next save. Optional
 * fields keep absent apart from empty, with the helpers at the top doing this for musician lists
 * and profile maps. The date form given to a list function is passed on to every element, so a
 * list has to be read in the form it was written in.
 */
#include "release/fanqie_records.h"

#include "platform/errors.h"
#include "platform/file_io.h"

using namespace Qt::StringLiterals;

namespace {
// No array under the key gives nullopt, while an empty array gives a present but empty list.
// Callers can so tell "never stored" from "stored as none".
std::optional<QList<FanqieMusician>> optionalMusicians(const QJsonObject& json, QStringView key)
{
    const auto array = Json::optionalArray(json, key);
    if (!array)
        return std::nullopt;
    return Json::decodeList(*array, key, &FanqieMusician::fromJson);
}

// Counterpart of optionalMusicians: an absent list leaves the key out altogether, and an empty one
// is written as an empty array, so both come back as they were.
void putMusicians(QJsonObject& json, const QString& key, const std::optional<QList<FanqieMusician>>& musicians)
{
    if (musicians)
        json.insert(key, Json::encodeList(*musicians, &FanqieMusician::toJson));
}

// Reads an object whose member names are the map keys and whose member values are profiles. Absent
// gives nullopt and an empty object an empty map.
std::optional<QMap<QString, FanqieMusicProfile>> optionalProfiles(const QJsonObject& json, QStringView key)
{
    const auto object = Json::optionalObject(json, key);
    if (!object)
        return std::nullopt;
    QMap<QString, FanqieMusicProfile> profiles;
    for (auto it = object->constBegin(); it != object->constEnd(); ++it) {
        // A member that is not an object fails the whole map instead of being skipped, so a
        // damaged profile cannot vanish unnoticed on the next save. The message names the outer
        // field, not the member at fault.
        if (!it->isObject())
            throw DecodingError(u"数据格式错误：字段 \"%1\" 类型不符"_s.arg(key));
        profiles.insert(it.key(), FanqieMusicProfile::fromJson(it->toObject()));
    }
    return profiles;
}

// Counterpart of optionalProfiles. A present but empty map still writes an empty object, because
// leaving the key out would turn it into an absent one on the next load.
void putProfiles(
    QJsonObject& json, const QString& key, const std::optional<QMap<QString, FanqieMusicProfile>>& profiles)
{
    if (!profiles)
        return;
    QJsonObject object;
    for (auto it = profiles->constBegin(); it != profiles->constEnd(); ++it)
        object.insert(it.key(), it->toJson());
    json.insert(key, object);
}
} // namespace

// The four texts are required even when they are empty; only coverSize may be missing. This is
// stricter than FanqieAccount, where producer is optional.
FanqieMusicProfile FanqieMusicProfile::fromJson(const QJsonObject& json)
{
    return FanqieMusicProfile {
        .lyricist = Json::requiredString(json, u"lyricist"),
        .composer = Json::requiredString(json, u"composer"),
        .producer = Json::requiredString(json, u"producer"),
        .coverPath = Json::requiredString(json, u"coverPath"),
        .coverSize = Json::optionalInt(json, u"coverSize"),
    };
}

QJsonObject FanqieMusicProfile::toJson() const
{
    QJsonObject json {
        {u"lyricist"_s, lyricist},
        {u"composer"_s, composer},
        {u"producer"_s, producer},
        {u"coverPath"_s, coverPath},
    };
    // An absent size is not replaced by a default here, so the record does not pin a number that
    // the user of the field supplies.
    Json::putOptional(json, u"coverSize"_s, coverSize);
    return json;
}

// Writes the number by hand into a local buffer and joins the three parts with hyphens. The same
// three inputs give the same id, so an id can be recomputed to find an existing job.
QString FanqieUploadJob::makeID(const QString& accountID, const QString& recordID, qint64 version)
{
    // Made for every saved version on every pass: plain appends, the same text as "%1-%2-%3", one allocation.
    char16_t digits[24];
    // Digits come out lowest first, so the buffer is filled from its end towards its start. The
    // longest qint64 text is 20 characters, 19 digits and a sign, which fits the 24 places.
    char16_t* end = std::end(digits);
    char16_t* begin = end;
    // The negation is done on the unsigned value, because negating the smallest qint64 as a signed
    // number would overflow. For version -12 the unsigned subtraction wraps round to 12.
    quint64 magnitude = version < 0 ? 0 - quint64(version) : quint64(version);
    // The test comes after the body so that version 0 still yields the digit "0". Version 105
    // writes 5, then 0, then 1, each in front of the last, and reads "105".
    do {
        *--begin = char16_t(u'0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    // The sign goes in last because the buffer grows leftwards, which puts it before the highest
    // digit.
    if (version < 0)
        *--begin = u'-';
    // Only a view into the local buffer: it must not outlive this function. The append below
    // copies the characters into the id.
    const QStringView number(begin, end);
    QString id;
    // The 2 is for the hyphens. For "a1", "r1" and version 1 this reserves 2 + 2 + 1 + 2 = 7, the
    // length of "a1-r1-1".
    id.reserve(accountID.size() + recordID.size() + number.size() + 2);
    id.append(accountID).append(u'-').append(recordID).append(u'-').append(number);
    return id;
}

// Either source is enough: the manual mark counts whatever the state says, and the three states
// count without a mark. An absent mark compares unequal, so it needs no check of its own. A "发行失败"
// mark does not cancel a state that counts as released.
bool FanqieUploadJob::isReleased() const
{
    return releaseMark == ReleaseMark::released || state == FanqieJobState::submitted
        || state == FanqieJobState::inReview || state == FanqieJobState::published;
}

// Both parts are needed: an incomplete job with absent or empty findings is not counted as
// refused, and findings left on a job in another state do not count either.
bool FanqieUploadJob::refusedAtPreflight() const
{
    return state == FanqieJobState::incomplete && preflightIssues && !preflightIssues->isEmpty();
}

// Any one sign is enough, so a job stays accepted when its state later changes, as long as the
// acceptance moment or the work id is kept. A rejected job with a work id, for example, still
// gives true.
bool FanqieUploadJob::siteAccepted() const
{
    // "等待授权" is recorded only where the site showed the batch at its authorisation step.
    return submissionAcceptedAt || officialWorkID || state == FanqieJobState::awaitingAuthorization || isReleased();
}

// Takes the later of the mark and the last recorded attempt, or nullopt when there is neither.
// With a mark at 10:00 and attempts at 9:00 and 10:05 the answer is 10:05; once the mark is
// cleared, the attempts alone still answer.
std::optional<QDateTime> FanqieUploadJob::lastSubmissionAt() const
{
    std::optional<QDateTime> last = submissionMarkedAt;
    // Looks only at the final attempt, so it relies on the list being kept oldest first. The
    // emptiness check has to precede last(), which must not be called on an empty list.
    if (submissionAttempts && !submissionAttempts->isEmpty() && (!last || *last < submissionAttempts->last()))
        last = submissionAttempts->last();
    return last;
}

// Goes through the fields in declaration order. The form must reach every date read here, since a
// date read in another form than it was written in would fail or give a wrong moment.
FanqieUploadJob FanqieUploadJob::fromJson(const QJsonObject& json, Json::DateForm form)
{
    FanqieUploadJob j;
    j.id = Json::requiredString(json, u"id");
    j.accountID = Json::optionalString(json, u"accountID");
    j.additionalSingers = optionalMusicians(json, u"additionalSingers");
    j.recordID = Json::requiredString(json, u"recordID");
    j.version = Json::requiredInt(json, u"version");
    j.title = Json::requiredString(json, u"title");
    j.audioPath = Json::requiredString(json, u"audioPath");
    j.lyrics = Json::requiredString(json, u"lyrics");
    j.musicianName = Json::optionalString(json, u"musicianName");
    j.musicianID = Json::optionalString(json, u"musicianID");
    j.state = Json::requiredString(json, u"state");
    j.detail = Json::requiredString(json, u"detail");
    // A job without a profile keeps it absent, but a profile that is there must decode in full,
    // and its failure fails the job.
    if (const auto profile = Json::optionalObject(json, u"releaseProfile"))
        j.releaseProfile = FanqieMusicProfile::fromJson(*profile);
    j.preparedCoverPath = Json::optionalString(json, u"preparedCoverPath");
    j.automaticUploadPaused = Json::optionalBool(json, u"automaticUploadPaused");
    j.uploadBatchID = Json::optionalString(json, u"uploadBatchID");
    j.batchCoverPath = Json::optionalString(json, u"batchCoverPath");
    j.originalCoverPath = Json::optionalString(json, u"originalCoverPath");
    j.audioSHA256 = Json::optionalString(json, u"audioSHA256");
    j.officialWorkID = Json::optionalString(json, u"officialWorkID");
    j.statusSource = Json::optionalString(json, u"statusSource");
    j.statusCheckedAt = Json::optionalDate(json, u"statusCheckedAt", form);
    j.createdAt = Json::optionalDate(json, u"createdAt", form);
    j.submittedAt = Json::optionalDate(json, u"submittedAt", form);
    j.preflightIssues = Json::optionalStringArray(json, u"preflightIssues");
    j.artistBindingIDs = Json::optionalStringListMap(json, u"artistBindingIDs");
    j.useAccountSelf = Json::optionalBool(json, u"useAccountSelf");
    j.authorizationMode = Json::optionalString(json, u"authorizationMode");
    j.signingIdentity = Json::optionalString(json, u"signingIdentity");
    j.signingCompany = Json::optionalString(json, u"signingCompany");
    j.baseTitle = Json::optionalString(json, u"baseTitle");
    j.namingSuffix = Json::optionalString(json, u"namingSuffix");
    j.isAIWork = Json::optionalBool(json, u"isAIWork");
    j.releaseMark = Json::optionalString(json, u"releaseMark");
    j.releaseMarkedAt = Json::optionalDate(json, u"releaseMarkedAt", form);
    j.fastReleaseMode = Json::optionalBool(json, u"fastReleaseMode");
    j.submissionMarkedAt = Json::optionalDate(json, u"submissionMarkedAt", form);
    j.worksListedBefore = Json::optionalStringArray(json, u"worksListedBefore");
    // The list is set only when the array is there, so an empty array stays a present list without
    // attempts and is not turned into an absent one.
    if (const std::optional<QJsonArray> attempts = Json::optionalArray(json, u"submissionAttempts")) {
        QList<QDateTime> moments;
        // The date reader works on a named field of an object, so each bare array element is
        // wrapped in a one-field object under the same name. Array order is kept, which
        // lastSubmissionAt depends on.
        for (const QJsonValue& moment : *attempts)
            moments.append(Json::requiredDate(QJsonObject {{u"submissionAttempts"_s, moment}}, u"submissionAttempts", form));
        j.submissionAttempts = moments;
    }
    j.submissionAcceptedAt = Json::optionalDate(json, u"submissionAcceptedAt", form);
    return j;
}

// Plain fields are written unconditionally, even when empty, because fromJson requires them.
// Optional ones go through helpers or a check, so that absent values add no key.
QJsonObject FanqieUploadJob::toJson(Json::DateForm form) const
{
    QJsonObject json;
    json.insert(u"id"_s, id);
    Json::putOptional(json, u"accountID"_s, accountID);
    putMusicians(json, u"additionalSingers"_s, additionalSingers);
    json.insert(u"recordID"_s, recordID);
    json.insert(u"version"_s, version);
    json.insert(u"title"_s, title);
    json.insert(u"audioPath"_s, audioPath);
    json.insert(u"lyrics"_s, lyrics);
    Json::putOptional(json, u"musicianName"_s, musicianName);
    Json::putOptional(json, u"musicianID"_s, musicianID);
    json.insert(u"state"_s, state);
    json.insert(u"detail"_s, detail);
    if (releaseProfile)
        json.insert(u"releaseProfile"_s, releaseProfile->toJson());
    Json::putOptional(json, u"preparedCoverPath"_s, preparedCoverPath);
    Json::putOptional(json, u"automaticUploadPaused"_s, automaticUploadPaused);
    Json::putOptional(json, u"uploadBatchID"_s, uploadBatchID);
    Json::putOptional(json, u"batchCoverPath"_s, batchCoverPath);
    Json::putOptional(json, u"originalCoverPath"_s, originalCoverPath);
    Json::putOptional(json, u"audioSHA256"_s, audioSHA256);
    Json::putOptional(json, u"officialWorkID"_s, officialWorkID);
    Json::putOptional(json, u"statusSource"_s, statusSource);
    Json::putOptionalDate(json, u"statusCheckedAt"_s, statusCheckedAt, form);
    Json::putOptionalDate(json, u"createdAt"_s, createdAt, form);
    Json::putOptionalDate(json, u"submittedAt"_s, submittedAt, form);
    Json::putOptional(json, u"preflightIssues"_s, preflightIssues);
    Json::putOptional(json, u"artistBindingIDs"_s, artistBindingIDs);
    Json::putOptional(json, u"useAccountSelf"_s, useAccountSelf);
    Json::putOptional(json, u"authorizationMode"_s, authorizationMode);
    Json::putOptional(json, u"signingIdentity"_s, signingIdentity);
    Json::putOptional(json, u"signingCompany"_s, signingCompany);
    Json::putOptional(json, u"baseTitle"_s, baseTitle);
    Json::putOptional(json, u"namingSuffix"_s, namingSuffix);
    Json::putOptional(json, u"isAIWork"_s, isAIWork);
    Json::putOptional(json, u"releaseMark"_s, releaseMark);
    Json::putOptionalDate(json, u"releaseMarkedAt"_s, releaseMarkedAt, form);
    Json::putOptional(json, u"fastReleaseMode"_s, fastReleaseMode);
    Json::putOptionalDate(json, u"submissionMarkedAt"_s, submissionMarkedAt, form);
    Json::putOptional(json, u"worksListedBefore"_s, worksListedBefore);
    // Elements are written as bare date values in list order, the shape that fromJson wraps and
    // reads again. An empty list still writes its key.
    if (submissionAttempts) {
        QJsonArray moments;
        for (const QDateTime& moment : *submissionAttempts)
            moments.append(Json::dateValue(moment, form));
        json.insert(u"submissionAttempts"_s, moments);
    }
    Json::putOptionalDate(json, u"submissionAcceptedAt"_s, submissionAcceptedAt, form);
    return json;
}

// The empty second argument stands where a field name would go, as a top-level list has none. The
// lambda is there to carry the date form, which decodeList itself does not take.
QList<FanqieUploadJob> FanqieUploadJob::listFromJson(const QJsonArray& array, Json::DateForm form)
{
    return Json::decodeList(array, {}, [form](const QJsonObject& o) { return fromJson(o, form); });
}

// Keeps the order of the jobs and hands each one the same form, which listFromJson must be given
// again to read the result.
QJsonArray FanqieUploadJob::listToJson(const QList<FanqieUploadJob>& jobs, Json::DateForm form)
{
    return Json::encodeList(jobs, [form](const FanqieUploadJob& j) { return j.toJson(form); });
}

// Sets the optional fields that a new account should hold from the start. Assigning an empty list,
// text or map makes the field present, which differs from leaving it untouched: it is saved, and
// it compares unequal to an absent one.
FanqieAccount FanqieAccount::make(qint64 number)
{
    FanqieAccount account;
    account.id = FileIO::newUuid();
    account.label = u"番茄账号 %1"_s.arg(number);
    account.musicians = QList<FanqieMusician>();
    account.producer = QString();
    account.automaticSubmit = false;
    account.musicianProfiles = QMap<QString, FanqieMusicProfile>();
    account.isAIWork = false;
    account.aiDefaultNoApplied = true;
    return account;
}

// Settings that are missing stay absent, so the code that applies defaults after loading can still
// tell a missing setting from one stored as false or empty.
FanqieAccount FanqieAccount::fromJson(const QJsonObject& json, Json::DateForm form)
{
    FanqieAccount a;
    a.id = Json::requiredString(json, u"id");
    a.label = Json::requiredString(json, u"label");
    a.portalName = Json::requiredString(json, u"portalName");
    a.musicianName = Json::requiredString(json, u"musicianName");
    a.musicianID = Json::requiredString(json, u"musicianID");
    a.musicians = optionalMusicians(json, u"musicians");
    a.lyricist = Json::requiredString(json, u"lyricist");
    a.composer = Json::requiredString(json, u"composer");
    // Optional although lyricist and composer beside it are required, so an account stored without
    // a producer still loads.
    a.producer = Json::optionalString(json, u"producer");
    a.coverPath = Json::requiredString(json, u"coverPath");
    a.automaticQueueSince = Json::optionalDate(json, u"automaticQueueSince", form);
    a.automaticSubmit = Json::optionalBool(json, u"automaticSubmit");
    a.useAccountSelf = Json::optionalBool(json, u"useAccountSelf");
    a.musicianProfiles = optionalProfiles(json, u"musicianProfiles");
    a.authorizationMode = Json::optionalString(json, u"authorizationMode");
    a.signingIdentity = Json::optionalString(json, u"signingIdentity");
    a.signingCompany = Json::optionalString(json, u"signingCompany");
    a.randomNaming = Json::optionalBool(json, u"randomNaming");
    a.suffixPool = Json::optionalStringArray(json, u"suffixPool");
    a.firstVersionSuffix = Json::optionalString(json, u"firstVersionSuffix");
    a.secondVersionSuffix = Json::optionalString(json, u"secondVersionSuffix");
    a.albumSongLimit = Json::optionalInt(json, u"albumSongLimit");
    a.isAIWork = Json::optionalBool(json, u"isAIWork");
    a.aiDefaultNoApplied = Json::optionalBool(json, u"aiDefaultNoApplied");
    a.fastReleaseMode = Json::optionalBool(json, u"fastReleaseMode");
    a.keepElectronicSignPage = Json::optionalBool(json, u"keepElectronicSignPage");
    return a;
}

// Must write every field that fromJson requires, even when it is empty as in a new account;
// otherwise the saved account could not be loaded again.
QJsonObject FanqieAccount::toJson(Json::DateForm form) const
{
    QJsonObject json;
    json.insert(u"id"_s, id);
    json.insert(u"label"_s, label);
    json.insert(u"portalName"_s, portalName);
    json.insert(u"musicianName"_s, musicianName);
    json.insert(u"musicianID"_s, musicianID);
    putMusicians(json, u"musicians"_s, musicians);
    json.insert(u"lyricist"_s, lyricist);
    json.insert(u"composer"_s, composer);
    Json::putOptional(json, u"producer"_s, producer);
    json.insert(u"coverPath"_s, coverPath);
    Json::putOptionalDate(json, u"automaticQueueSince"_s, automaticQueueSince, form);
    Json::putOptional(json, u"automaticSubmit"_s, automaticSubmit);
    Json::putOptional(json, u"useAccountSelf"_s, useAccountSelf);
    // Profiles hold no dates, so the date form is not passed on here.
    putProfiles(json, u"musicianProfiles"_s, musicianProfiles);
    Json::putOptional(json, u"authorizationMode"_s, authorizationMode);
    Json::putOptional(json, u"signingIdentity"_s, signingIdentity);
    Json::putOptional(json, u"signingCompany"_s, signingCompany);
    Json::putOptional(json, u"randomNaming"_s, randomNaming);
    Json::putOptional(json, u"suffixPool"_s, suffixPool);
    Json::putOptional(json, u"firstVersionSuffix"_s, firstVersionSuffix);
    Json::putOptional(json, u"secondVersionSuffix"_s, secondVersionSuffix);
    Json::putOptional(json, u"albumSongLimit"_s, albumSongLimit);
    Json::putOptional(json, u"isAIWork"_s, isAIWork);
    Json::putOptional(json, u"aiDefaultNoApplied"_s, aiDefaultNoApplied);
    Json::putOptional(json, u"fastReleaseMode"_s, fastReleaseMode);
    Json::putOptional(json, u"keepElectronicSignPage"_s, keepElectronicSignPage);
    return json;
}

// Works as the job list does: every account is decoded with the one form given, and a failing
// account is not skipped.
QList<FanqieAccount> FanqieAccount::listFromJson(const QJsonArray& array, Json::DateForm form)
{
    return Json::decodeList(array, {}, [form](const QJsonObject& o) { return fromJson(o, form); });
}

QJsonArray FanqieAccount::listToJson(const QList<FanqieAccount>& accounts, Json::DateForm form)
{
    return Json::encodeList(accounts, [form](const FanqieAccount& a) { return a.toJson(form); });
}
