/*
 * Checks how upload jobs, accounts and musicians are turned into JSON and back, along with job
 * ids, the released rule and the fixed state words. Two kinds of fixture feed the tests: a minimal
 * object with just the required keys, which rows extend or cut down, and a full object paired with
 * a hand-built record of the same content. Decoding is compared with the record and encoding with
 * the JSON, so a mistake shared by both directions still shows. Failure rows expect a
 * DecodingError whose message names the key at fault. The tests share no mutable state, so their
 * order does not matter.
 */
#include "platform/errors.h"
#include "record_printing.h"
#include "release/fanqie_records.h"

#include "json_fixtures.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTest>

#include <limits>

using namespace Qt::StringLiterals;

using namespace JsonFixtures;

namespace {
// Builds a time on the one day the full fixtures use, so each stored number can be checked by
// hand. 08:30:00 on 10 June 2024 is 8561 days and 30600 seconds after the start of 2001: 8561 *
// 86400 + 30600 = 739701000, the createdAt value in the full job.
QDateTime utc(int h, int mi, int s, int ms = 0)
{
    return QDateTime(QDate(2024, 6, 10), QTime(h, mi, s, ms), Qt::UTC);
}

// The eight required fields, nothing more.
FanqieUploadJob jobIn(const QString& state, const QString& mark)
{
    // Designated initializers must follow the order in which the struct declares its members, so
    // moving a member there means moving it here and in the full builders below.
    FanqieUploadJob job {.id = u"ACC-R1-0"_s,
        .recordID = u"R1"_s,
        .version = 0,
        .title = u"晚风"_s,
        .audioPath = u"/a.mp3"_s,
        .lyrics = QString(),
        .state = state,
        .detail = QString()};
    // An empty mark leaves releaseMark unset instead of storing an empty string, so rows without a
    // mark test a job that has none.
    if (!mark.isEmpty())
        job.releaseMark = mark;
    return job;
}

// The base that the job rows merge into or remove keys from. It must hold exactly the required
// keys: an optional key added here would be carried into each round trip and hide whether its
// absence is preserved.
const char* const minimalJobJson = R"({"id": "ACC-R1-0", "recordID": "R1", "version": 0, "title": "晚风",
    "audioPath": "/a.mp3", "lyrics": "", "state": "待上传", "detail": "等待预检"})";

// Every one of the 37 keys, spelled out as the jobs file holds them (dates as seconds since 2001).
const char* const fullJobJson = R"({"id": "ACC-R1-1", "accountID": "ACC",
    "additionalSingers": [{"id": "7002", "name": "乙"}], "recordID": "R1", "version": 1, "title": "晚风（夜版）",
    "audioPath": "/out/晚风/版本2/b.mp3", "lyrics": "", "musicianName": "林夕", "musicianID": "7001",
    "state": "等待授权", "detail": "已提交素材",
    "releaseProfile": {"lyricist": "甲", "composer": "乙", "producer": "", "coverPath": "/c.jpg", "coverSize": 1440},
    "preparedCoverPath": "/p.jpg", "automaticUploadPaused": true, "uploadBatchID": "B1", "batchCoverPath": "/bc.jpg",
    "originalCoverPath": "/oc.jpg", "audioSHA256": "ab12", "officialWorkID": "W9",
    "statusSource": "番茄官网可见作品列表", "statusCheckedAt": 739701060, "createdAt": 739701000,
    "submittedAt": 739701030.5, "preflightIssues": ["缺少封面"],
    "artistBindingIDs": {"singer_id_list": ["7001", "7002"], "lyricist_id_list": []}, "useAccountSelf": false,
    "authorizationMode": "nonexclusive", "signingIdentity": "company", "signingCompany": "某某公司",
    "baseTitle": "晚风", "namingSuffix": "夜版", "isAIWork": false, "releaseMark": "发行失败",
    "releaseMarkedAt": 739701090, "fastReleaseMode": true, "submissionMarkedAt": 739701020})";

// The record that the full job JSON must decode to, written by hand so that decoding is not
// checked against itself. Change both together. statusCheckedAt 739701060 is 60 seconds after
// createdAt, hence 08:31:00, and submittedAt 739701030.5 is 08:30:30.500, which proves that
// fractions of a second survive both directions. The empty lyricist_id_list must stay in the map
// as an empty list, not vanish.
FanqieUploadJob fullJob()
{
    return FanqieUploadJob {
        .id = u"ACC-R1-1"_s,
        .accountID = u"ACC"_s,
        .additionalSingers = QList<FanqieMusician> {{u"7002"_s, u"乙"_s}},
        .recordID = u"R1"_s,
        .version = 1,
        .title = u"晚风（夜版）"_s,
        .audioPath = u"/out/晚风/版本2/b.mp3"_s,
        .lyrics = QString(),
        .musicianName = u"林夕"_s,
        .musicianID = u"7001"_s,
        .state = u"等待授权"_s,
        .detail = u"已提交素材"_s,
        .releaseProfile = FanqieMusicProfile {u"甲"_s, u"乙"_s, QString(), u"/c.jpg"_s, 1440},
        .preparedCoverPath = u"/p.jpg"_s,
        .automaticUploadPaused = true,
        .uploadBatchID = u"B1"_s,
        .batchCoverPath = u"/bc.jpg"_s,
        .originalCoverPath = u"/oc.jpg"_s,
        .audioSHA256 = u"ab12"_s,
        .officialWorkID = u"W9"_s,
        .statusSource = u"番茄官网可见作品列表"_s,
        .statusCheckedAt = utc(8, 31, 0),
        .createdAt = utc(8, 30, 0),
        .submittedAt = utc(8, 30, 30, 500),
        .preflightIssues = QStringList {u"缺少封面"_s},
        .artistBindingIDs
        = QMap<QString, QStringList> {{u"singer_id_list"_s, {u"7001"_s, u"7002"_s}}, {u"lyricist_id_list"_s, {}}},
        .useAccountSelf = false,
        .authorizationMode = u"nonexclusive"_s,
        .signingIdentity = u"company"_s,
        .signingCompany = u"某某公司"_s,
        .baseTitle = u"晚风"_s,
        .namingSuffix = u"夜版"_s,
        .isAIWork = false,
        .releaseMark = u"发行失败"_s,
        .releaseMarkedAt = utc(8, 31, 30),
        .fastReleaseMode = true,
        .submissionMarkedAt = utc(8, 30, 20),
    };
}

// The base for the account rows. producer is left out on purpose: an account may lack it, while a
// profile inside musicianProfiles may not.
const char* const minimalAccountJson = R"({"id": "6F9619FF-8B86-D011-B42D-00C04FC964FF", "label": "番茄账号 1",
    "portalName": "", "musicianName": "", "musicianID": "", "lyricist": "", "composer": "", "coverPath": ""})";

// Every one of the 26 keys.
const char* const fullAccountJson = R"({"id": "6F9619FF-8B86-D011-B42D-00C04FC964FF", "label": "番茄账号 1",
    "portalName": "番茄用户", "musicianName": "林夕", "musicianID": "7001",
    "musicians": [{"id": "7001", "name": "林夕", "profileURL": "https://p/7001", "avatarURL": "https://a/7001.jpg"}],
    "lyricist": "甲", "composer": "乙", "producer": "丙", "coverPath": "/c.jpg", "automaticQueueSince": 739701000,
    "automaticSubmit": true, "useAccountSelf": true,
    "musicianProfiles": {"7001": {"lyricist": "甲", "composer": "乙", "producer": "", "coverPath": ""},
                         "林夕": {"lyricist": "a", "composer": "b", "producer": "c", "coverPath": "/x.jpg", "coverSize": 800}},
    "authorizationMode": "exclusive", "signingIdentity": "personal", "signingCompany": "", "randomNaming": false,
    "suffixPool": ["夜版", "回响版"], "firstVersionSuffix": "", "secondVersionSuffix": "回响版", "albumSongLimit": 10,
    "isAIWork": false, "aiDefaultNoApplied": true, "fastReleaseMode": false, "keepElectronicSignPage": true})";

// The record matching the full account JSON, to be changed together with it. Profile "7001" has no
// coverSize and so holds nullopt, while the other has 800, which covers both forms of the optional
// number in one map. Settings that are false or empty, such as randomNaming and signingCompany,
// are still present and must be written out, unlike settings that are unset.
FanqieAccount fullAccount()
{
    return FanqieAccount {
        .id = u"6F9619FF-8B86-D011-B42D-00C04FC964FF"_s,
        .label = u"番茄账号 1"_s,
        .portalName = u"番茄用户"_s,
        .musicianName = u"林夕"_s,
        .musicianID = u"7001"_s,
        .musicians = QList<FanqieMusician> {{u"7001"_s, u"林夕"_s, u"https://p/7001"_s, u"https://a/7001.jpg"_s}},
        .lyricist = u"甲"_s,
        .composer = u"乙"_s,
        .producer = u"丙"_s,
        .coverPath = u"/c.jpg"_s,
        .automaticQueueSince = utc(8, 30, 0),
        .automaticSubmit = true,
        .useAccountSelf = true,
        .musicianProfiles
        = QMap<QString, FanqieMusicProfile> {{u"7001"_s, {u"甲"_s, u"乙"_s, QString(), QString(), std::nullopt}},
            {u"林夕"_s, {u"a"_s, u"b"_s, u"c"_s, u"/x.jpg"_s, 800}}},
        .authorizationMode = u"exclusive"_s,
        .signingIdentity = u"personal"_s,
        .signingCompany = QString(),
        .randomNaming = false,
        .suffixPool = QStringList {u"夜版"_s, u"回响版"_s},
        .firstVersionSuffix = QString(),
        .secondVersionSuffix = u"回响版"_s,
        .albumSongLimit = 10,
        .isAIWork = false,
        .aiDefaultNoApplied = true,
        .fastReleaseMode = false,
        .keepElectronicSignPage = true,
    };
}
} // namespace

// Qt Test finds the private slots by name: a slot ending in _data fills a table, and the slot
// without that ending then runs once per row. Renaming one of a pair without the other breaks the
// link. Slots without a table, such as newAccount, run once.
class ReleaseRecordsTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void jobID_data();
    void jobID();
    void isReleased_data();
    void isReleased();
    void words_data();
    void words();
    void jobRoundTrip_data();
    void jobRoundTrip();
    void jobEveryFieldRoundTrips();
    void jobDecodeFailure_data();
    void jobDecodeFailure();
    void newAccount();
    void accountRoundTrip_data();
    void accountRoundTrip();
    void accountEveryFieldRoundTrips();
    void accountDecodeFailure_data();
    void accountDecodeFailure();
    void musicianEquality_data();
    void musicianEquality();
};

// The id is account, record and version joined by hyphens, with nothing escaped or checked. These
// rows pin the exact text, since a changed format would no longer match ids already stored with
// jobs.
void ReleaseRecordsTest::jobID_data()
{
    QTest::addColumn<QString>("account");
    QTest::addColumn<QString>("record");
    QTest::addColumn<qint64>("version");
    QTest::addColumn<QString>("id");

    QTest::newRow("second version") << u"a1"_s << u"r1"_s << qint64(1) << u"a1-r1-1"_s;
    // Versions count from 0 in the id, so the first version ends in 0 and the second in 1.
    QTest::newRow("first version ends in 0") << u"a1"_s << u"r1"_s << qint64(0) << u"a1-r1-0"_s;
    // The parts may contain hyphens themselves, so an id cannot be split back into account, record
    // and version by looking for separators.
    QTest::newRow("uuid ids, version 12") << u"6F9619FF-8B86-D011-B42D-00C04FC964FF"_s << u"AB-CD"_s << qint64(12)
                                          << u"6F9619FF-8B86-D011-B42D-00C04FC964FF-AB-CD-12"_s;
    // Versions as a stored file may hold them: written as QString::number writes them.
    QTest::newRow("version 10") << u"a"_s << u"r"_s << qint64(10) << u"a-r-10"_s;
    // The separator and the minus sign both stay, which gives two hyphens before the 7.
    QTest::newRow("negative version") << u"a"_s << u"r"_s << qint64(-7) << u"a-r--7"_s;
    // Both ends of the qint64 range must be printed digit for digit; passing the version through a
    // 32-bit integer or a double would spoil these two rows.
    QTest::newRow("largest version") << u"a"_s << u"r"_s << std::numeric_limits<qint64>::max()
                                     << u"a-r-9223372036854775807"_s;
    QTest::newRow("smallest version") << u"a"_s << u"r"_s << std::numeric_limits<qint64>::min()
                                      << u"a-r--9223372036854775808"_s;
    // Empty parts keep their separators: two empty ids and version 3 give "--3".
    QTest::newRow("empty ids") << QString() << QString() << qint64(3) << u"--3"_s;
}

void ReleaseRecordsTest::jobID()
{
    QFETCH(QString, account);
    QFETCH(QString, record);
    QFETCH(qint64, version);
    QFETCH(QString, id);
    QCOMPARE(FanqieUploadJob::makeID(account, record, version), id);
}

// A job counts as released if its mark is 已发行 or its state is one of 已提交, 审核中 and 已上架. Either is
// enough on its own, and the other rows show states and marks that do not count.
void ReleaseRecordsTest::isReleased_data()
{
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("mark"); // empty: no mark
    QTest::addColumn<bool>("released");

    QTest::newRow("marked released") << u"待上传"_s << u"已发行"_s << true;
    QTest::newRow("in review") << u"审核中"_s << QString() << true;
    QTest::newRow("submitted") << u"已提交"_s << QString() << true;
    // A failed mark does not overrule a state that already counts as released.
    QTest::newRow("published despite failed mark") << u"已上架"_s << u"发行失败"_s << true;
    QTest::newRow("waiting upload") << u"待上传"_s << QString() << false;
    QTest::newRow("awaiting authorisation") << u"等待授权"_s << QString() << false;
    QTest::newRow("rejected") << u"未通过"_s << QString() << false;
    QTest::newRow("taken down") << u"已下架"_s << QString() << false;
    QTest::newRow("cancelled") << u"已取消"_s << QString() << false;
    QTest::newRow("failed mark") << u"待重试"_s << u"发行失败"_s << false;
    // 已发行 is a mark, not a state. Found in the state field it is just an unknown word and does not
    // make the job released.
    QTest::newRow("unknown state") << u"已发行"_s << QString() << false;
}

void ReleaseRecordsTest::isReleased()
{
    QFETCH(QString, state);
    QFETCH(QString, mark);
    QFETCH(bool, released);
    QCOMPARE(jobIn(state, mark).isReleased(), released);
}

// Pins each constant to its literal text. The full job JSON shows such words stored as they are,
// for example 等待授权 as the state, so changing a constant would stop it matching records already
// saved. The expected column repeats the literals for that reason and must not be built from the
// constants.
void ReleaseRecordsTest::words_data()
{
    QTest::addColumn<QString>("word");
    QTest::addColumn<QString>("expected");

    QTest::newRow("waiting upload") << FanqieJobState::waitingUpload << u"待上传"_s;
    QTest::newRow("preflight passed") << FanqieJobState::preflightPassed << u"预检通过"_s;
    QTest::newRow("incomplete") << FanqieJobState::incomplete << u"资料不全"_s;
    QTest::newRow("processing") << FanqieJobState::processing << u"处理中"_s;
    QTest::newRow("retry pending") << FanqieJobState::retryPending << u"待重试"_s;
    QTest::newRow("needs check") << FanqieJobState::needsCheck << u"待核对"_s;
    QTest::newRow("awaiting web submit") << FanqieJobState::awaitingWebSubmit << u"待网页提交"_s;
    QTest::newRow("upload in chrome") << FanqieJobState::uploadInChrome << u"需在 Chrome 上传"_s;
    QTest::newRow("awaiting authorisation") << FanqieJobState::awaitingAuthorization << u"等待授权"_s;
    QTest::newRow("submitted") << FanqieJobState::submitted << u"已提交"_s;
    QTest::newRow("in review") << FanqieJobState::inReview << u"审核中"_s;
    QTest::newRow("published") << FanqieJobState::published << u"已上架"_s;
    QTest::newRow("rejected") << FanqieJobState::rejected << u"未通过"_s;
    QTest::newRow("taken down") << FanqieJobState::takenDown << u"已下架"_s;
    QTest::newRow("cancelled") << FanqieJobState::cancelled << u"已取消"_s;
    QTest::newRow("mark released") << ReleaseMark::released << u"已发行"_s;
    QTest::newRow("mark failed") << ReleaseMark::failed << u"发行失败"_s;
    QTest::newRow("source manual mark") << StatusSource::manualMark << u"用户手动标记"_s;
    QTest::newRow("source work id") << StatusSource::workIDEntered << u"用户录入作品 ID，待官网核对"_s;
    QTest::newRow("source manual check") << StatusSource::manualOfficialCheck << u"用户按官网手动核对"_s;
    QTest::newRow("source works list") << StatusSource::officialWorksList << u"番茄官网可见作品列表"_s;
    QTest::newRow("exclusive") << AuthorizationMode::exclusive << u"exclusive"_s;
    QTest::newRow("nonexclusive") << AuthorizationMode::nonexclusive << u"nonexclusive"_s;
}

void ReleaseRecordsTest::words()
{
    QFETCH(QString, word);
    QFETCH(QString, expected);
    QCOMPARE(word, expected);
}

// Decoding the minimal job plus `extra`, then encoding it, writes the minimal keys plus `written`.
void ReleaseRecordsTest::jobRoundTrip_data()
{
    QTest::addColumn<QJsonObject>("extra");
    QTest::addColumn<QJsonObject>("written");

    QTest::newRow("eight required keys only") << QJsonObject() << QJsonObject();
    // For an optional key, null means the same as a missing key, and encoding leaves the key out
    // instead of writing null back.
    QTest::newRow("null keys absent") << object(R"({"accountID": null, "releaseMark": null, "createdAt": null,
        "releaseProfile": null, "artistBindingIDs": null, "additionalSingers": null})")
                                      << QJsonObject();
    // Keys the decoder does not know cause no error, but they are lost at the next save.
    QTest::newRow("unknown key dropped") << object(R"({"legacyState": "x"})") << QJsonObject();
    // The same holds inside nested objects: level disappears while id and name stay.
    QTest::newRow("singer extra keys dropped")
        << object(R"({"additionalSingers": [{"id": "7002", "name": "乙", "level": 3}]})")
        << object(R"({"additionalSingers": [{"id": "7002", "name": "乙"}]})");
    // The state is kept as free text, so a word outside the known table survives a load and save
    // unchanged. The expected side must name it too, because it replaces the 待上传 of the minimal
    // job.
    QTest::newRow("state outside the table kept")
        << object(R"({"state": "旧状态"})") << object(R"({"state": "旧状态"})");
}

// Compares the whole encoded object, so an unexpected extra key fails the row just as a lost one
// does. The order of keys plays no part in comparing QJsonObjects.
void ReleaseRecordsTest::jobRoundTrip()
{
    QFETCH(QJsonObject, extra);
    QFETCH(QJsonObject, written);
    const FanqieUploadJob job = FanqieUploadJob::fromJson(merged(object(minimalJobJson), extra));
    QCOMPARE(job.toJson(), merged(object(minimalJobJson), written));
}

// Tests each direction against its own fixture. A plain there-and-back trip would also pass if
// decoding and encoding mixed up the same two fields.
void ReleaseRecordsTest::jobEveryFieldRoundTrips()
{
    QCOMPARE(FanqieUploadJob::fromJson(object(fullJobJson)), fullJob());
    QCOMPARE(fullJob().toJson(), object(fullJobJson));
    // A sparse job next to a full one shows that values of one element do not leak into the other,
    // and comparing arrays also checks that the list keeps its order.
    const QJsonArray stored {object(minimalJobJson), object(fullJobJson)};
    QCOMPARE(FanqieUploadJob::listToJson(FanqieUploadJob::listFromJson(stored)), stored);
}

void ReleaseRecordsTest::jobDecodeFailure_data()
{
    QTest::addColumn<QJsonObject>("json");
    QTest::addColumn<QString>("key"); // the key the error names

    // Each row below spoils one thing in an otherwise valid job, so the error can only come from
    // that change.
    const QJsonObject minimal = object(minimalJobJson);
    for (const QString& key :
        {u"id"_s, u"recordID"_s, u"version"_s, u"title"_s, u"audioPath"_s, u"lyrics"_s, u"state"_s, u"detail"_s})
        QTest::addRow("missing %s", qPrintable(key)) << without(minimal, key) << key;
    // Numbers are not parsed out of text: "1" is refused where 1 is expected.
    QTest::newRow("version as text") << merged(minimal, object(R"({"version": "1"})")) << u"version"_s;
    // Null is accepted for optional keys only; for a required key it is an error, as if the key
    // were missing.
    QTest::newRow("state null") << merged(minimal, object(R"({"state": null})")) << u"state"_s;
    // When a key is missing inside a nested profile, the message names that inner key, here
    // producer, and not necessarily releaseProfile.
    QTest::newRow("profile without producer")
        << merged(minimal, object(R"({"releaseProfile": {"lyricist": "", "composer": "", "coverPath": ""}})"))
        << u"producer"_s;
    // A wrong value inside the map is reported under the outer key artistBindingIDs, unlike the
    // missing profile key above.
    QTest::newRow("binding ids not a list")
        << merged(minimal, object(R"({"artistBindingIDs": {"singer_id_list": "7001"}})")) << u"artistBindingIDs"_s;
    // Dates are accepted as numbers of seconds; an ISO string is refused, not converted.
    QTest::newRow("created as ISO text") << merged(minimal, object(R"({"createdAt": "2024-06-10T08:30:00Z"})"))
                                         << u"createdAt"_s;
    QTest::newRow("paused as text") << merged(minimal, object(R"({"automaticUploadPaused": "true"})"))
                                    << u"automaticUploadPaused"_s;
}

void ReleaseRecordsTest::jobDecodeFailure()
{
    QFETCH(QJsonObject, json);
    QFETCH(QString, key);
    try {
        // The result is dropped on purpose, as only the exception matters. If decoding succeeds,
        // QFAIL ends the row; an exception of another type is not caught here and fails the test
        // as well.
        FanqieUploadJob::fromJson(json);
        QFAIL("decoded");
    } catch (const DecodingError& e) {
        // The key is looked for with its quotation marks, so that a short one such as "id" is not
        // found by chance inside a longer word like "invalid". The message itself is printed if
        // the check fails.
        QVERIFY2(e.message().contains(u'"' + key + u'"'), qPrintable(e.message()));
    }
    // One bad job loses the whole list.
    QVERIFY_THROWS_EXCEPTION(DecodingError, FanqieUploadJob::listFromJson(QJsonArray {object(minimalJobJson), json}));
}

// The number passed to make appears only in the label; the id is generated afresh on each call.
void ReleaseRecordsTest::newAccount()
{
    const FanqieAccount account = FanqieAccount::make(3);
    QCOMPARE(account.label, u"番茄账号 3"_s);
    // The id must be an upper-case UUID without braces. QUuid's default text form is lower case
    // with braces, so it would not pass.
    QVERIFY(QRegularExpression(u"^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"_s)
                .match(account.id)
                .hasMatch());
    // Two accounts made with the same number still get different ids, so the number does not
    // identify an account.
    QVERIFY(FanqieAccount::make(3).id != account.id);

    // Lists exactly what a new account writes. Settings such as authorizationMode and suffixPool
    // must be absent, not filled with defaults, whereas musicians, producer, automaticSubmit and
    // musicianProfiles are written even though they are empty or false.
    QJsonObject expected = object(R"({"label": "番茄账号 3", "portalName": "", "musicianName": "", "musicianID": "",
        "musicians": [], "lyricist": "", "composer": "", "producer": "", "coverPath": "", "automaticSubmit": false,
        "musicianProfiles": {}, "isAIWork": false, "aiDefaultNoApplied": true})");
    // The id differs from run to run, so it is taken from the account itself; its form was checked
    // above.
    expected.insert(u"id"_s, account.id);
    QCOMPARE(account.toJson(), expected);
    QCOMPARE(FanqieAccount::fromJson(account.toJson()), account);
}

// Decoding the minimal account plus `extra`, then encoding it, writes the minimal keys plus `written`.
void ReleaseRecordsTest::accountRoundTrip_data()
{
    QTest::addColumn<QJsonObject>("extra");
    QTest::addColumn<QJsonObject>("written");

    // An account loaded without optional settings is saved without them too. No defaults are
    // filled in, not even those that make gives a new account.
    QTest::newRow("eight required keys: settings stay absent") << QJsonObject() << QJsonObject();
    QTest::newRow("null settings absent") << object(R"({"randomNaming": null, "suffixPool": null,
        "secondVersionSuffix": null, "producer": null, "musicianProfiles": null, "automaticQueueSince": null})")
                                          << QJsonObject();
    // A null coverSize is dropped from the nested profile, while the empty producer and coverPath
    // stay, as these are required there.
    QTest::newRow("profile without cover size") << object(R"({"musicianProfiles": {"林夕": {"lyricist": "甲",
        "composer": "乙", "producer": "", "coverPath": "", "coverSize": null}}})")
                                                << object(R"({"musicianProfiles": {"林夕": {"lyricist": "甲",
        "composer": "乙", "producer": "", "coverPath": ""}}})");
    // An empty pool is a value of its own and is written back as an empty list, whereas the null
    // pool in the row above becomes an absent key.
    QTest::newRow("empty suffix pool kept") << object(R"({"suffixPool": []})") << object(R"({"suffixPool": []})");
}

void ReleaseRecordsTest::accountRoundTrip()
{
    QFETCH(QJsonObject, extra);
    QFETCH(QJsonObject, written);
    const FanqieAccount account = FanqieAccount::fromJson(merged(object(minimalAccountJson), extra));
    QCOMPARE(account.toJson(), merged(object(minimalAccountJson), written));
}

// Works as the full job test does: each direction against its own fixture, then a mixed list that
// must come back in the same order.
void ReleaseRecordsTest::accountEveryFieldRoundTrips()
{
    QCOMPARE(FanqieAccount::fromJson(object(fullAccountJson)), fullAccount());
    QCOMPARE(fullAccount().toJson(), object(fullAccountJson));
    const QJsonArray stored {object(minimalAccountJson), object(fullAccountJson)};
    QCOMPARE(FanqieAccount::listToJson(FanqieAccount::listFromJson(stored)), stored);
}

void ReleaseRecordsTest::accountDecodeFailure_data()
{
    QTest::addColumn<QJsonObject>("json");
    QTest::addColumn<QString>("key"); // the key the error names

    const QJsonObject minimal = object(minimalAccountJson);
    // These are the required account keys. Adding a required key means extending this list and the
    // minimal account together, or the minimal rows stop decoding.
    for (const QString& key : {u"id"_s, u"label"_s, u"portalName"_s, u"musicianName"_s, u"musicianID"_s, u"lyricist"_s,
             u"composer"_s, u"coverPath"_s})
        QTest::addRow("missing %s", qPrintable(key)) << without(minimal, key) << key;
    // producer is optional on the account but required in each profile, so this fails although the
    // minimal account itself lacks the key without harm.
    QTest::newRow("profile without producer") << merged(
        minimal, object(R"({"musicianProfiles": {"7001": {"lyricist": "", "composer": "", "coverPath": ""}}})"))
                                              << u"producer"_s;
    // A map entry of the wrong type is reported under musicianProfiles, not under its own key
    // "7001".
    QTest::newRow("profile not an object")
        << merged(minimal, object(R"({"musicianProfiles": {"7001": "x"}})")) << u"musicianProfiles"_s;
    // The account's own id is present, so the id named in the error is the musician's.
    QTest::newRow("musician without id") << merged(minimal, object(R"({"musicians": [{"name": "林夕"}]})")) << u"id"_s;
    QTest::newRow("song limit as text") << merged(minimal, object(R"({"albumSongLimit": "10"})"))
                                        << u"albumSongLimit"_s;
}

void ReleaseRecordsTest::accountDecodeFailure()
{
    QFETCH(QJsonObject, json);
    QFETCH(QString, key);
    try {
        // Decoding must throw before QFAIL is reached; the catch below then checks, as for jobs,
        // that the message holds the key in quotation marks.
        FanqieAccount::fromJson(json);
        QFAIL("decoded");
    } catch (const DecodingError& e) {
        QVERIFY2(e.message().contains(u'"' + key + u'"'), qPrintable(e.message()));
    }
}

// Two musicians are equal only if id, name and both links agree. The pairs are given as JSON, so
// the rows also show how decoding treats missing and null links.
void ReleaseRecordsTest::musicianEquality_data()
{
    QTest::addColumn<QJsonObject>("first");
    QTest::addColumn<QJsonObject>("second");
    QTest::addColumn<bool>("equal");

    const QJsonObject plain = object(R"({"id": "7001", "name": "林夕"})");
    QTest::newRow("same id and name") << plain << plain << true;
    QTest::newRow("all four fields") << object(R"({"id": "7001", "name": "林夕", "profileURL": "p", "avatarURL": "a"})")
                                     << object(R"({"id": "7001", "name": "林夕", "profileURL": "p", "avatarURL": "a"})")
                                     << true;
    QTest::newRow("null link is absent") << plain << object(R"({"id": "7001", "name": "林夕", "avatarURL": null})")
                                         << true;
    // A missing link and an empty one must stay distinct. A bare QString could not do this, since
    // a null QString compares equal to an empty one.
    QTest::newRow("absent link differs from empty")
        << plain << object(R"({"id": "7001", "name": "林夕", "profileURL": ""})") << false;
    QTest::newRow("other avatar") << object(R"({"id": "7001", "name": "林夕", "avatarURL": "a"})")
                                  << object(R"({"id": "7001", "name": "林夕", "avatarURL": "b"})") << false;
    // The same id is not enough: a changed name makes the musicians unequal, so == cannot be used
    // to ask whether two entries share an id.
    QTest::newRow("other name") << plain << object(R"({"id": "7001", "name": "林夕2"})") << false;
}

void ReleaseRecordsTest::musicianEquality()
{
    QFETCH(QJsonObject, first);
    QFETCH(QJsonObject, second);
    QFETCH(bool, equal);
    const FanqieMusician a = FanqieMusician::fromJson(first);
    const FanqieMusician b = FanqieMusician::fromJson(second);
    QCOMPARE(a == b, equal);
    // Equal values must have equal hashes, or lookups in QHash and QSet would miss them. Unequal
    // values may collide by chance, so nothing is asked of their hashes.
    if (equal)
        QCOMPARE(qHash(a), qHash(b));
}

// Runs on a QCoreApplication, so no display is needed. The moc output is included afterwards
// because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(ReleaseRecordsTest)
#include "release_records_test.moc"
