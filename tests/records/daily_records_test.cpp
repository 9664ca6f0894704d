/*
 * Checks how daily music plans and their runs are read from and written to JSON. Hand-written JSON
 * serves as the base; data rows overlay or remove keys with merged() and without(), decode the
 * result, and compare what toJson() writes back or look for the offending key in the
 * DecodingError. Fully filled records are compared with values spelled out in C++, in both
 * directions. One test pins the constants for states, details, modes and signing identities to
 * literal texts, since such words are part of the stored records.
 */
#include "platform/errors.h"
#include "record_printing.h"
#include "records/daily_plan.h"
#include "records/daily_run.h"
#include "records/dates.h"

#include "json_fixtures.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

using namespace Qt::StringLiterals;

using namespace JsonFixtures;

namespace {
// These 15 keys are what a plan without optional settings holds; the full plan below adds 19 more.
// The plan rows start from this object, so a change here shifts their expectations too.
const char* const minimalPlanJson = R"({"id": "P1", "name": "林夕 · 原创", "accountID": "ACC", "musicianID": "7001",
    "musicianName": "林夕", "references": [], "mode": "original", "style": "", "outputFolder": "/out",
    "quorvelEmail": "a@b.c", "count": 3, "hour": 8, "minute": 30, "enabled": true, "autoUpload": false})";

// Every one of the 34 keys, spelled out as the stored plans hold them.
const char* const fullPlanJson = R"({"id": "P1", "name": "林夕 · 仿写", "accountID": "ACC", "musicianID": "7001",
    "musicianName": "林夕", "references": [{"mid": "0123456789abcdef0123456789abcdef", "title": "晚风", "artist": "某人"}],
    "mode": "copywrite", "style": "民谣", "outputFolder": "/out", "quorvelEmail": "a@b.c", "count": 200,
    "hour": 23, "minute": 59, "enabled": false, "autoUpload": true,
    "additionalSingers": [{"id": "7002", "name": "歌手乙", "profileURL": "https://p/7002"}, {"id": "7003", "name": "歌手丙"}],
    "weekdays": [0, 6], "taskLyricTemplateID": "mass-market", "scheduled": true,
    "executionDay": "2024-06-10-6F9619FF-8B86-D011-B42D-00C04FC964FF", "signingIdentity": "soleproprietor",
    "signingCompany": "", "fastReleaseMode": false, "batchCoverPath": "/c.png", "secondSuffixPool": ["夜版"],
    "vocalGender": "f", "mv": "chirp-v4", "model": "suno", "negativeTags": "rap", "sourceRankID": 8888,
    "sourceRankName": "飙升榜", "customPrompt": "   ", "themeCategory": "爱情", "titlesFile": "/t.txt"})";

// The same plan as fullPlanJson, field by field. A new field needs an entry in both, or
// planEveryFieldRoundTrips() does not cover it. The empty signingCompany is a present value,
// unlike the nullopt entries of the singers.
DailyMusicPlan fullPlan()
{
    return DailyMusicPlan {
        .id = u"P1"_s,
        .name = u"林夕 · 仿写"_s,
        .accountID = u"ACC"_s,
        .musicianID = u"7001"_s,
        .musicianName = u"林夕"_s,
        .references = {ReferenceSong {u"0123456789abcdef0123456789abcdef"_s, u"晚风"_s, u"某人"_s}},
        .mode = u"copywrite"_s,
        .style = u"民谣"_s,
        .outputFolder = u"/out"_s,
        .quorvelEmail = u"a@b.c"_s,
        .count = 200,
        .hour = 23,
        .minute = 59,
        .enabled = false,
        .autoUpload = true,
        .additionalSingers = QList<FanqieMusician> {{u"7002"_s, u"歌手乙"_s, u"https://p/7002"_s, std::nullopt},
            {u"7003"_s, u"歌手丙"_s, std::nullopt, std::nullopt}},
        .weekdays = QList<qint64> {0, 6},
        .taskLyricTemplateID = u"mass-market"_s,
        .scheduled = true,
        .executionDay = u"2024-06-10-6F9619FF-8B86-D011-B42D-00C04FC964FF"_s,
        .signingIdentity = u"soleproprietor"_s,
        .signingCompany = QString(),
        .fastReleaseMode = false,
        .batchCoverPath = u"/c.png"_s,
        .secondSuffixPool = QStringList {u"夜版"_s},
        .vocalGender = u"f"_s,
        .mv = u"chirp-v4"_s,
        .model = u"suno"_s,
        .negativeTags = u"rap"_s,
        .sourceRankID = 8888,
        .sourceRankName = u"飙升榜"_s,
        .customPrompt = u"   "_s,
        .themeCategory = u"爱情"_s,
        .titlesFile = u"/t.txt"_s,
    };
}

// requestCount sets the number of ids, from REQ-0 upwards, so a test can ask for as many positions
// as it needs.
QJsonObject minimalRunJson(int requestCount)
{
    QJsonArray ids;
    for (int i = 0; i < requestCount; ++i)
        ids.append(u"REQ-%1"_s.arg(i));
    // The quarter second is exact in binary and fits the millisecond precision of QDateTime, so
    // the number can be compared without a tolerance.
    return QJsonObject {{u"id"_s, u"P1-2024-06-10"_s}, {u"planID"_s, u"P1"_s}, {u"day"_s, u"2024-06-10"_s},
        {u"requestIDs"_s, ids}, {u"submitted"_s, 0}, {u"state"_s, u"待执行"_s}, {u"detail"_s, u"已排队，等待开始"_s},
        {u"lastAttempt"_s, 739701000.25}};
}
} // namespace

class DailyRecordsTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void planRoundTrip_data();
    void planRoundTrip();
    void planEveryFieldRoundTrips();
    void planDecodeFailure_data();
    void planDecodeFailure();
    void runRoundTrip_data();
    void runRoundTrip();
    void runEveryFieldRoundTrips();
    void runDecodeFailure_data();
    void runDecodeFailure();
    void runWords_data();
    void runWords();
};

// Decoding the minimal plan plus `extra`, then encoding it, writes the minimal keys plus `written`.
void DailyRecordsTest::planRoundTrip_data()
{
    QTest::addColumn<QJsonObject>("extra");
    QTest::addColumn<QJsonObject>("written");

    QTest::newRow("required keys only") << QJsonObject() << QJsonObject();
    // An optional key that is null counts as unset, and unset keys are not written.
    QTest::newRow("scheduled null is absent") << object(R"({"scheduled": null})") << QJsonObject();
    // An empty list is a value of its own and must not collapse into an unset one.
    QTest::newRow("empty weekdays kept") << object(R"({"weekdays": []})") << object(R"({"weekdays": []})");
    QTest::newRow("sundays only") << object(R"({"weekdays": [0]})") << object(R"({"weekdays": [0]})");
    QTest::newRow("blank custom prompt unchanged")
        << object(R"({"customPrompt": "   "})") << object(R"({"customPrompt": "   "})");
    // Decoding accepts hour 99 and count 0, so code that uses a plan cannot rely on a range having
    // been checked here.
    QTest::newRow("no range check") << object(R"({"count": 0, "hour": 99, "sourceRankID": -1})")
                                    << object(R"({"count": 0, "hour": 99, "sourceRankID": -1})");
    // The same rules hold inside a list element: the null link and the unknown key are gone after
    // the round trip, while id and name remain.
    QTest::newRow("singer link null dropped")
        << object(R"({"additionalSingers": [{"id": "7002", "name": "乙", "avatarURL": null, "extra": 1}]})")
        << object(R"({"additionalSingers": [{"id": "7002", "name": "乙"}]})");
    QTest::newRow("unknown key dropped") << object(R"({"legacy": true})") << QJsonObject();
}

void DailyRecordsTest::planRoundTrip()
{
    QFETCH(QJsonObject, extra);
    QFETCH(QJsonObject, written);
    // merged() lays the keys of extra over the minimal plan. In the unknown key row the input has
    // 16 keys and the output 15.
    const DailyMusicPlan plan = DailyMusicPlan::fromJson(merged(object(minimalPlanJson), extra));
    QCOMPARE(plan.toJson(), merged(object(minimalPlanJson), written));
}

void DailyRecordsTest::planEveryFieldRoundTrips()
{
    // Each direction is compared with a fixed value. A key misspelled the same way in fromJson()
    // and toJson() would pass a mere round trip, but not this.
    QCOMPARE(DailyMusicPlan::fromJson(object(fullPlanJson)), fullPlan());
    QCOMPARE(fullPlan().toJson(), object(fullPlanJson));
    const QJsonArray stored {object(minimalPlanJson), object(fullPlanJson)};
    // The list keeps its order, and a plan without optional keys stays without them next to a full
    // one.
    QCOMPARE(DailyMusicPlan::listToJson(DailyMusicPlan::listFromJson(stored)), stored);
}

void DailyRecordsTest::planDecodeFailure_data()
{
    QTest::addColumn<QJsonObject>("json");
    QTest::addColumn<QString>("key"); // the key the error names

    const QJsonObject minimal = object(minimalPlanJson);
    QTest::newRow("missing autoUpload") << without(minimal, u"autoUpload"_s) << u"autoUpload"_s;
    QTest::newRow("missing references") << without(minimal, u"references"_s) << u"references"_s;
    QTest::newRow("count as text") << merged(minimal, object(R"({"count": "3"})")) << u"count"_s;
    // A fraction is refused and not cut down to 3.
    QTest::newRow("count fractional") << merged(minimal, object(R"({"count": 3.5})")) << u"count"_s;
    // A number does not pass for a truth value.
    QTest::newRow("enabled as number") << merged(minimal, object(R"({"enabled": 1})")) << u"enabled"_s;
    // A key missing inside an element is named itself. An element of the wrong type, as in the
    // next row, has no such key, so the list's key is named.
    QTest::newRow("reference without artist")
        << merged(minimal, object(R"({"references": [{"mid": "m", "title": "t"}]})")) << u"artist"_s;
    QTest::newRow("reference not an object") << merged(minimal, object(R"({"references": ["m"]})")) << u"references"_s;
    QTest::newRow("singer without name") << merged(minimal, object(R"({"additionalSingers": [{"id": "7002"}]})"))
                                         << u"name"_s;
    QTest::newRow("weekday as text") << merged(minimal, object(R"({"weekdays": ["1"]})")) << u"weekdays"_s;
    // Optional means that the key may be absent; a value of the wrong type is still an error.
    QTest::newRow("rank id as text") << merged(minimal, object(R"({"sourceRankID": "8888"})")) << u"sourceRankID"_s;
}

void DailyRecordsTest::planDecodeFailure()
{
    QFETCH(QJsonObject, json);
    QFETCH(QString, key);
    try {
        DailyMusicPlan::fromJson(json);
        QFAIL("decoded");
    } catch (const DecodingError& e) {
        // The quotation marks are part of the search, so a key is not found by chance inside
        // another word of the message.
        QVERIFY2(e.message().contains(u'"' + key + u'"'), qPrintable(e.message()));
    }
    // One bad plan loses the whole stored list.
    QVERIFY_THROWS_EXCEPTION(DecodingError, DailyMusicPlan::listFromJson(QJsonArray {object(minimalPlanJson), json}));
}

// Decoding the 20-position run plus `extra`, then encoding it, writes the run's keys plus `written`.
void DailyRecordsTest::runRoundTrip_data()
{
    QTest::addColumn<QJsonObject>("extra");
    QTest::addColumn<QJsonObject>("written");

    QTest::newRow("no optional keys") << QJsonObject() << QJsonObject();
    QTest::newRow("selected topics null is absent") << object(R"({"selectedTopics": null})") << QJsonObject();
    // Position 3 was replaced twice. The positions are text because JSON object keys are.
    QTest::newRow("position replaced twice")
        << object(R"({"replacementCounts": {"3": 2}})") << object(R"({"replacementCounts": {"3": 2}})");
    // An empty list is written back, whereas the null two rows up was dropped.
    QTest::newRow("empty pool kept") << object(R"({"references": []})") << object(R"({"references": []})");
    QTest::newRow("unknown key dropped") << object(R"({"legacy": "x"})") << QJsonObject();
}

void DailyRecordsTest::runRoundTrip()
{
    QFETCH(QJsonObject, extra);
    QFETCH(QJsonObject, written);
    const DailyMusicRun run = DailyMusicRun::fromJson(merged(minimalRunJson(20), extra));
    QCOMPARE(run.requestIDs.size(), 20);
    QCOMPARE(run.lastAttempt, Dates::fromReferenceSeconds(739701000.25));
    QCOMPARE(run.toJson(), merged(minimalRunJson(20), written));
}

void DailyRecordsTest::runEveryFieldRoundTrips()
{
    // lastAttempt and the stored number below are the same moment: counted from 2001-01-01 UTC,
    // 739701000 seconds are 8561 days and 30600 seconds, which gives 2024-06-10 08:30.
    const DailyMusicRun run {
        .id = u"P1-2024-06-10-6F9619FF-8B86-D011-B42D-00C04FC964FF"_s,
        .planID = u"P1"_s,
        .day = u"2024-06-10-6F9619FF-8B86-D011-B42D-00C04FC964FF"_s,
        .requestIDs = {u"A"_s, u"C"_s},
        .submitted = 1,
        .state = u"需处理"_s,
        .detail = u"失败歌曲自动补位，保留已完成歌曲；每个位置最多补位两次"_s,
        .lastAttempt = QDateTime(QDate(2024, 6, 10), QTime(8, 30), Qt::UTC),
        .references = QList<ReferenceSong> {{u"m1"_s, u"晚风"_s, u""_s}, {u"m2"_s, u"夜曲"_s, u"乙"_s}},
        .selectedTopics = QList<ReferenceSong> {{u"m1"_s, u"晚风"_s, u""_s}},
        .failedRequestIDs = QStringList {u"B"_s},
        .replacementCounts = QMap<QString, qint64> {{u"1"_s, 1}},
    };
    // id and day carry more than a calendar date here, so both must pass through as plain text.
    const QJsonObject stored = object(R"({"id": "P1-2024-06-10-6F9619FF-8B86-D011-B42D-00C04FC964FF", "planID": "P1",
        "day": "2024-06-10-6F9619FF-8B86-D011-B42D-00C04FC964FF", "requestIDs": ["A", "C"], "submitted": 1,
        "state": "需处理", "detail": "失败歌曲自动补位，保留已完成歌曲；每个位置最多补位两次",
        "lastAttempt": 739701000, "references": [{"mid": "m1", "title": "晚风", "artist": ""},
        {"mid": "m2", "title": "夜曲", "artist": "乙"}], "selectedTopics": [{"mid": "m1", "title": "晚风", "artist": ""}],
        "failedRequestIDs": ["B"], "replacementCounts": {"1": 1}})");
    QCOMPARE(DailyMusicRun::fromJson(stored), run);
    QCOMPARE(run.toJson(), stored);

    // The same run under the ISO form, for a caller that chooses it.
    const QJsonObject iso = run.toJson(Json::DateForm::Iso);
    QCOMPARE(iso.value(u"lastAttempt"_s).toString(), u"2024-06-10T08:30:00Z"_s);
    // Reading needs the same form as writing: a row of runDecodeFailure_data() shows ISO text
    // refused under the default form.
    QCOMPARE(DailyMusicRun::fromJson(iso, Json::DateForm::Iso), run);
    QCOMPARE(DailyMusicRun::listFromJson(DailyMusicRun::listToJson({run, run})), (QList<DailyMusicRun> {run, run}));
}

void DailyRecordsTest::runDecodeFailure_data()
{
    QTest::addColumn<QJsonObject>("json");
    QTest::addColumn<QString>("key"); // the key the error names

    const QJsonObject minimal = minimalRunJson(2);
    // The text is a valid ISO date, but the default form expects a number of seconds.
    QTest::newRow("lastAttempt as ISO text")
        << merged(minimal, object(R"({"lastAttempt": "2024-06-10T08:30:00Z"})")) << u"lastAttempt"_s;
    QTest::newRow("missing lastAttempt") << without(minimal, u"lastAttempt"_s) << u"lastAttempt"_s;
    QTest::newRow("missing detail") << without(minimal, u"detail"_s) << u"detail"_s;
    QTest::newRow("submitted as text") << merged(minimal, object(R"({"submitted": "0"})")) << u"submitted"_s;
    // The element has no key of its own, so the error names the list.
    QTest::newRow("request id not text") << merged(minimal, object(R"({"requestIDs": [1]})")) << u"requestIDs"_s;
    QTest::newRow("topic without mid") << merged(
        minimal, object(R"({"selectedTopics": [{"title": "t", "artist": ""}]})"))
                                       << u"mid"_s;
    // The error names the map, not the inner key "0".
    QTest::newRow("replacement count as text")
        << merged(minimal, object(R"({"replacementCounts": {"0": "1"}})")) << u"replacementCounts"_s;
}

void DailyRecordsTest::runDecodeFailure()
{
    QFETCH(QJsonObject, json);
    QFETCH(QString, key);
    try {
        // An exception of another type is not caught here and fails the test as well.
        DailyMusicRun::fromJson(json);
        QFAIL("decoded");
    } catch (const DecodingError& e) {
        QVERIFY2(e.message().contains(u'"' + key + u'"'), qPrintable(e.message()));
    }
}

// These words are stored as plain text in state, detail, mode and signingIdentity. A reworded
// constant would no longer equal the text in records written earlier, so changing one means
// dealing with the old text too.
void DailyRecordsTest::runWords_data()
{
    QTest::addColumn<QString>("word");
    QTest::addColumn<QString>("expected");

    QTest::newRow("pending") << DailyRunState::pending << u"待执行"_s;
    QTest::newRow("running") << DailyRunState::running << u"执行中"_s;
    QTest::newRow("submitted") << DailyRunState::submitted << u"已提交"_s;
    QTest::newRow("needs attention") << DailyRunState::needsAttention << u"需处理"_s;
    QTest::newRow("skipped") << DailyRunState::skipped << u"已跳过本批"_s;
    QTest::newRow("detail queued") << DailyRunDetail::queued << u"已排队，等待开始"_s;
    QTest::newRow("detail submitted") << DailyRunDetail::submitted
                                      << u"本日生成任务已提交；生成、保存及发行分别跟踪。"_s;
    // The stored run in runEveryFieldRoundTrips() holds the same sentence as its detail.
    QTest::newRow("detail replaced") << DailyRunDetail::replaced
                                     << u"失败歌曲自动补位，保留已完成歌曲；每个位置最多补位两次"_s;
    QTest::newRow("detail skipped") << DailyRunDetail::skipped << u"用户跳过本批；生成记录、成品和合同凭据保留"_s;
    QTest::newRow("mode original") << DailyPlanMode::original << u"original"_s;
    QTest::newRow("mode copywrite") << DailyPlanMode::copywrite << u"copywrite"_s;
    QTest::newRow("mode parody") << DailyPlanMode::parody << u"parody"_s;
    QTest::newRow("signing personal") << SigningIdentity::personal << u"personal"_s;
    QTest::newRow("signing company") << SigningIdentity::company << u"company"_s;
    // The stored form has no capital letter, unlike the constant's name; fullPlanJson uses the
    // same spelling.
    QTest::newRow("signing sole proprietor") << SigningIdentity::soleProprietor << u"soleproprietor"_s;
}

void DailyRecordsTest::runWords()
{
    QFETCH(QString, word);
    QFETCH(QString, expected);
    QCOMPARE(word, expected);
}

QTEST_GUILESS_MAIN(DailyRecordsTest)
#include "daily_records_test.moc"
