/*
 * Checks that a generation record survives the trip between JSON and the struct, and that bad
 * input is refused with an error naming the offending key. The fixtures come in two sizes: a
 * minimal object, to which the table rows merge extra keys, and a full object paired with a
 * hand-built record of the same values. Decoding and encoding are each compared against those
 * fixtures, then the list functions are run on both objects together. The last table pins the
 * status texts, which records store as plain strings.
 */
#include "platform/errors.h"
#include "record_printing.h"
#include "records/generation_record.h"

#include "json_fixtures.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

using namespace Qt::StringLiterals;

using namespace JsonFixtures;

namespace {
QDateTime utc(int y, int mo, int d, int h, int mi, int s)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::UTC);
}

// Serves as both the input base and the expected output in roundTrip, so a key added here must be
// one the encoder writes back unchanged.
const char* const minimalJson = R"({"id": "R1", "title": "晚风", "status": "生成中",
    "startedAt": "2024-06-10T08:30:00Z", "audioFiles": []})";

// Every one of the 30 keys, spelled out as the records file holds them.
const char* const fullJson = R"({
    "id": "R1", "title": "晚风", "status": "生成成功",
    "startedAt": "2024-06-10T08:30:00Z", "finishedAt": "2024-06-10T08:35:10Z",
    "outputFolder": "/out/晚风", "audioFiles": ["/out/晚风/版本1/a.mp3", "/out/晚风/版本2/b.mp3"],
    "error": "超时", "apiJobId": "job-9", "remoteAudioURLs": ["https://a/1.mp3", "https://a/2.mp3"],
    "workflow": true, "lyrics": "[主歌]\n晚风", "releaseAccountID": "ACC", "releaseMusicianID": "7001",
    "signingIdentity": "company", "signingCompany": "某某公司", "fastReleaseMode": false,
    "batchCoverPath": "/c.jpg", "secondSuffixPool": ["回响版", "夜版"], "dailyPlanID": "P1",
    "dailyOutputFolder": "/out/每日任务/ACC/7001/2024-06-10", "dailyStyle": "pop",
    "localAssetsCleared": false, "deletedAudioVersions": [1],
    "remoteCoverURLs": {"https://a/1.mp3": "https://a/1.jpg"}, "generationRetries": 2,
    "processingStartedAt": "2024-06-10T08:31:00Z", "saveFailures": 1, "transportFailures": 0,
    "manualRecoveryID": "R1-manual-X"})";

// Must hold the same values as fullJson, field by field; change the two together. Designated
// initializers have to follow the struct's declaration order, so moving a field there means moving
// it here. The false and 0 values matter: an encoder that skipped them as empty would lose a key
// and fail the comparison.
GenerationRecord fullRecord()
{
    return GenerationRecord {
        .id = u"R1"_s,
        .title = u"晚风"_s,
        .status = u"生成成功"_s,
        .startedAt = utc(2024, 6, 10, 8, 30, 0),
        .finishedAt = utc(2024, 6, 10, 8, 35, 10),
        .outputFolder = u"/out/晚风"_s,
        .audioFiles = {u"/out/晚风/版本1/a.mp3"_s, u"/out/晚风/版本2/b.mp3"_s},
        .error = u"超时"_s,
        .apiJobId = u"job-9"_s,
        .remoteAudioURLs = QStringList {u"https://a/1.mp3"_s, u"https://a/2.mp3"_s},
        .workflow = true,
        .lyrics = u"[主歌]\n晚风"_s,
        .releaseAccountID = u"ACC"_s,
        .releaseMusicianID = u"7001"_s,
        .signingIdentity = u"company"_s,
        .signingCompany = u"某某公司"_s,
        .fastReleaseMode = false,
        .batchCoverPath = u"/c.jpg"_s,
        .secondSuffixPool = QStringList {u"回响版"_s, u"夜版"_s},
        .dailyPlanID = u"P1"_s,
        .dailyOutputFolder = u"/out/每日任务/ACC/7001/2024-06-10"_s,
        .dailyStyle = u"pop"_s,
        .localAssetsCleared = false,
        .deletedAudioVersions = QList<qint64> {1},
        .remoteCoverURLs = QMap<QString, QString> {{u"https://a/1.mp3"_s, u"https://a/1.jpg"_s}},
        .generationRetries = 2,
        .processingStartedAt = utc(2024, 6, 10, 8, 31, 0),
        .saveFailures = 1,
        .transportFailures = 0,
        .manualRecoveryID = u"R1-manual-X"_s,
    };
}
} // namespace

// Qt Test runs each private slot as a test, except that a slot ending in _data fills the table for
// the slot of the same name, which then runs once per row.
class GenerationRecordTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void roundTrip_data();
    void roundTrip();
    void everyFieldRoundTrips();
    void referenceSecondsForm();
    void decodeFailure_data();
    void decodeFailure();
    void leadingArgumentsLeaveTrailingFieldsAbsent();
    void oneBadRecordFailsTheList();
    void statusWords_data();
    void statusWords();
};

// Decoding the minimal record plus `extra`, then encoding it, writes the minimal keys plus `written`.
void GenerationRecordTest::roundTrip_data()
{
    QTest::addColumn<QJsonObject>("extra");
    QTest::addColumn<QJsonObject>("written");

    // An absent optional must leave no key at all; writing it as null would already fail this row.
    QTest::newRow("five required keys only") << QJsonObject() << QJsonObject();
    // For an optional key null and missing mean the same, so the null isn't written back, while
    // the false in the next row is a value and is.
    QTest::newRow("workflow null is absent") << object(R"({"workflow": null})") << QJsonObject();
    QTest::newRow("workflow false stays false") << object(R"({"workflow": false})") << object(R"({"workflow": false})");
    // An empty map differs from an absent one: the key comes back with {}.
    QTest::newRow("empty cover map kept")
        << object(R"({"remoteCoverURLs": {}})") << object(R"({"remoteCoverURLs": {}})");
    // Version 1 is marked deleted, yet both audio paths stay: neither decoding nor encoding
    // applies the deletions to the list.
    QTest::newRow("deleted version kept apart from audio files")
        << object(R"({"audioFiles": ["a.mp3", "b.mp3"], "deletedAudioVersions": [1]})")
        << object(R"({"audioFiles": ["a.mp3", "b.mp3"], "deletedAudioVersions": [1]})");
    QTest::newRow("every optional null") << object(R"({"finishedAt": null, "error": null, "apiJobId": null,
        "remoteAudioURLs": null, "deletedAudioVersions": null, "remoteCoverURLs": null,
        "generationRetries": null, "processingStartedAt": null, "manualRecoveryID": null})")
                                         << QJsonObject();
    // Unknown keys don't fail the decode, but they are lost once the record is written again.
    QTest::newRow("unknown key dropped") << object(R"({"legacyField": 1})") << QJsonObject();
    // A count of 0 is present, not absent, so both keys must reappear.
    QTest::newRow("zero counters kept") << object(R"({"generationRetries": 0, "saveFailures": 0})")
                                        << object(R"({"generationRetries": 0, "saveFailures": 0})");
}

void GenerationRecordTest::roundTrip()
{
    QFETCH(QJsonObject, extra);
    QFETCH(QJsonObject, written);
    const GenerationRecord record = GenerationRecord::fromJson(merged(object(minimalJson), extra));
    QCOMPARE(record.toJson(), merged(object(minimalJson), written));
}

void GenerationRecordTest::everyFieldRoundTrips()
{
    // Each direction is compared with a fixture of its own. A plain there-and-back check would
    // miss a key misspelled the same way in the decoder and the encoder.
    const GenerationRecord decoded = GenerationRecord::fromJson(object(fullJson));
    QCOMPARE(decoded, fullRecord());
    QCOMPARE(fullRecord().toJson(), object(fullJson));
}

void GenerationRecordTest::referenceSecondsForm()
{
    // The number checked below works out as 8561 days from 2001-01-01 to 2024-06-10, times 86400 =
    // 739670400, plus 30600 for 08:30.
    const QJsonObject json = fullRecord().toJson(Json::DateForm::ReferenceSeconds);
    // 2024-06-10T08:30:00Z is 739701000 seconds after 2001-01-01.
    QCOMPARE(json.value(u"startedAt"_s), QJsonValue(739701000.0));
    // The JSON doesn't say which date form it uses, so the reader must be given the form the
    // writer used. Without the argument ISO text is expected and the numeric startedAt throws.
    QCOMPARE(GenerationRecord::fromJson(json, Json::DateForm::ReferenceSeconds), fullRecord());
    QVERIFY_THROWS_EXCEPTION(DecodingError, GenerationRecord::fromJson(json));
}

void GenerationRecordTest::decodeFailure_data()
{
    QTest::addColumn<QJsonObject>("json");
    QTest::addColumn<QString>("key"); // the key the error names

    // Starts from the full object so that nothing but audioFiles can be the cause. The key is
    // required even when there are no files; the minimal record carries an empty list.
    QJsonObject noAudioFiles = object(fullJson);
    noAudioFiles.remove(u"audioFiles"_s);
    QTest::newRow("missing audioFiles, all else present") << noAudioFiles << u"audioFiles"_s;
    QJsonObject noId = object(minimalJson);
    noId.remove(u"id"_s);
    QTest::newRow("missing id") << noId << u"id"_s;
    // Null counts as absent for an optional key, but a required key has no absent state, so it
    // fails.
    QTest::newRow("required null") << merged(object(minimalJson), object(R"({"title": null})")) << u"title"_s;
    // The same number is valid in the reference-seconds form; the default form takes no numbers
    // for dates.
    QTest::newRow("startedAt as seconds")
        << merged(object(minimalJson), object(R"({"startedAt": 739701000})")) << u"startedAt"_s;
    QTest::newRow("startedAt with fraction")
        << merged(object(minimalJson), object(R"({"startedAt": "2024-06-10T08:30:00.5Z"})")) << u"startedAt"_s;
    QTest::newRow("workflow as text") << merged(object(minimalJson), object(R"({"workflow": "true"})"))
                                      << u"workflow"_s;
    // One bad element fails the whole field, and the error names the list's key, not the element.
    QTest::newRow("fractional version index")
        << merged(object(minimalJson), object(R"({"deletedAudioVersions": [1.5]})")) << u"deletedAudioVersions"_s;
    // Here too the error names the outer key, not the inner "a" that holds the number.
    QTest::newRow("cover link not text") << merged(object(minimalJson), object(R"({"remoteCoverURLs": {"a": 1}})"))
                                         << u"remoteCoverURLs"_s;
    QTest::newRow("retries as text") << merged(object(minimalJson), object(R"({"generationRetries": "2"})"))
                                     << u"generationRetries"_s;
    QTest::newRow("audio file not text") << merged(object(minimalJson), object(R"({"audioFiles": [1]})"))
                                         << u"audioFiles"_s;
}

void GenerationRecordTest::decodeFailure()
{
    QFETCH(QJsonObject, json);
    QFETCH(QString, key);
    try {
        // Reaching the next line means nothing was thrown, which is the failure. Another exception
        // type isn't caught here, so it can't pass for a decoding error.
        GenerationRecord::fromJson(json);
        QFAIL("decoded");
    } catch (const DecodingError& e) {
        // The key is searched for with its quotes, since a bare id could also match inside a
        // longer word of the message.
        QVERIFY2(e.message().contains(u'"' + key + u'"'), qPrintable(e.message()));
    }
}

void GenerationRecordTest::leadingArgumentsLeaveTrailingFieldsAbsent()
{
    // Positional values follow declaration order: id, title, status, startedAt, finishedAt,
    // outputFolder, audioFiles, error. Fields after error keep their defaults, which must mean
    // absent, or toJson would write more than the five minimal keys. A field inserted among the
    // first eight would shift these arguments.
    const GenerationRecord record {
        u"R1"_s, u"晚风"_s, u"生成中"_s, utc(2024, 6, 10, 8, 30, 0), std::nullopt, std::nullopt, {}, std::nullopt};
    QCOMPARE(record.toJson(), object(minimalJson));
    QCOMPARE(GenerationRecord::fromJson(object(minimalJson)), record);
}

void GenerationRecordTest::oneBadRecordFailsTheList()
{
    QJsonArray array {object(minimalJson), object(fullJson)};
    // The list keeps the array's order, minimal record first, and encoding it again gives the same
    // array.
    QCOMPARE(GenerationRecord::listFromJson(array),
        (QList<GenerationRecord> {GenerationRecord::fromJson(object(minimalJson)), fullRecord()}));
    QCOMPARE(GenerationRecord::listToJson(GenerationRecord::listFromJson(array)), array);

    // R2 lacks audioFiles. The two good records ahead of it don't rescue the call: the list throws
    // instead of returning a shortened result.
    array.append(object(R"({"id": "R2", "title": "t", "status": "生成中", "startedAt": "2024-06-10T08:30:00Z"})"));
    QVERIFY_THROWS_EXCEPTION(DecodingError, GenerationRecord::listFromJson(array));
    // An element that isn't an object, here 3, fails the list in the same way as a broken record.
    QVERIFY_THROWS_EXCEPTION(DecodingError, GenerationRecord::listFromJson(QJsonArray {object(minimalJson), 3}));
}

void GenerationRecordTest::statusWords_data()
{
    QTest::addColumn<QString>("word");
    QTest::addColumn<QString>("expected");

    // These texts are what a record's status field holds, as with 生成中 in the minimal fixture, so
    // rewording one makes it differ from the status in records already saved.
    QTest::newRow("queued") << GenerationStatus::queued << u"排队中"_s;
    QTest::newRow("reading reference") << GenerationStatus::readingReferenceLyrics << u"读取参考歌词"_s;
    QTest::newRow("writing lyrics") << GenerationStatus::writingLyrics << u"正在写词"_s;
    QTest::newRow("awaiting submission") << GenerationStatus::awaitingSubmission << u"等待提交"_s;
    QTest::newRow("submitting") << GenerationStatus::submitting << u"正在提交"_s;
    QTest::newRow("generating") << GenerationStatus::generating << u"生成中"_s;
    QTest::newRow("awaiting auto retry") << GenerationStatus::awaitingAutoRetry << u"等待自动重试"_s;
    QTest::newRow("awaiting links") << GenerationStatus::awaitingLinks << u"等待成品链接"_s;
    QTest::newRow("obtained") << GenerationStatus::obtained(2) << u"已取得 2 个成品，正在保存"_s;
    // The saved count comes first and the total second: savedOf(1, 2) reads 1/2.
    QTest::newRow("saved of") << GenerationStatus::savedOf(1, 2) << u"已保存 1/2 个成品"_s;
    QTest::newRow("generating with saved")
        << GenerationStatus::generatingWithSaved(10) << u"生成中 · 已保存 10 个成品"_s;
    QTest::newRow("succeeded") << GenerationStatus::succeeded << u"生成成功"_s;
    QTest::newRow("save retry pending") << GenerationStatus::saveRetryPending << u"保存待重试"_s;
    QTest::newRow("skipped") << GenerationStatus::skipped << u"失败已跳过"_s;
    QTest::newRow("stopped") << GenerationStatus::stopped << u"已停止"_s;
    QTest::newRow("awaiting sync") << GenerationStatus::awaitingSync << u"等待同步"_s;
    QTest::newRow("local finished") << GenerationStatus::localFinished << u"本地成品"_s;
}

void GenerationRecordTest::statusWords()
{
    QFETCH(QString, word);
    QFETCH(QString, expected);
    QCOMPARE(word, expected);
}

// Runs the slots under a QCoreApplication, so no display is needed. The moc include below is
// required because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(GenerationRecordTest)
#include "generation_record_test.moc"
