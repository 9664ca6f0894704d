/*
 * Checks the small value records and error types: what their JSON decoders accept, what they write
 * back, how a song item derives its title, and what text an error carries. The table-driven tests
 * come in pairs, where Qt Test runs the slot ending in _data first and then calls its partner once
 * per row, which fetches the columns by name. Rows that must not decode expect a DecodingError and
 * stop there; the others go through decoding and encoding and are compared with the expected JSON.
 */
#include "platform/errors.h"
#include "record_printing.h"
#include "records/small_records.h"

#include "json_fixtures.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

using namespace Qt::StringLiterals;

using namespace JsonFixtures;

// QTest finds the tests through the private slots, so a new test has to be declared here as well
// as defined. A column name in a _data slot must match the name its partner passes to QFETCH.
class SmallRecordsTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void referenceSong_data();
    void referenceSong();
    void templateCatalogue_data();
    void templateCatalogue();
    void songItemTitle_data();
    void songItemTitle();
    void songItemsGetTheirOwnIds();
    void errorTextsAreTheDetailAlone();
};

void SmallRecordsTest::referenceSong_data()
{
    QTest::addColumn<QJsonObject>("json");
    QTest::addColumn<bool>("decodes");
    QTest::addColumn<QJsonObject>("written");

    // An empty artist is a valid value and is written back as an empty string. It differs from a
    // missing or null artist, both refused below.
    QTest::newRow("empty artist") << object(R"({"mid": "m", "title": "晚风", "artist": ""})") << true
                                  << object(R"({"mid": "m", "title": "晚风", "artist": ""})");
    // Unknown keys neither fail the decoding nor survive it: "hash" is gone from the written
    // object.
    QTest::newRow("other keys ignored") << object(R"({"mid": "m", "title": "t", "artist": "a", "hash": "x"})") << true
                                        << object(R"({"mid": "m", "title": "t", "artist": "a"})");
    QTest::newRow("no artist") << object(R"({"mid": "m", "title": "晚风"})") << false << QJsonObject();
    QTest::newRow("artist null") << object(R"({"mid": "m", "title": "晚风", "artist": null})") << false
                                 << QJsonObject();
    // Numbers are not converted to strings, so a mid of 1 is an error and not "1".
    QTest::newRow("mid as number") << object(R"({"mid": 1, "title": "晚风", "artist": ""})") << false << QJsonObject();
}

void SmallRecordsTest::referenceSong()
{
    QFETCH(QJsonObject, json);
    QFETCH(bool, decodes);
    QFETCH(QJsonObject, written);
    // Rows that fail have no meaningful "written" value, hence the return before the comparison.
    if (!decodes) {
        QVERIFY_THROWS_EXCEPTION(DecodingError, ReferenceSong::fromJson(json));
        return;
    }
    QCOMPARE(ReferenceSong::fromJson(json).toJson(), written);
}

void SmallRecordsTest::templateCatalogue_data()
{
    QTest::addColumn<QJsonArray>("stored");
    QTest::addColumn<bool>("decodes");

    QTest::newRow("two templates") << array(
        R"([{"id": "system", "name": "系统推荐"}, {"id": "mass-market", "name": "下沉市场"}])")
                                   << true;
    QTest::newRow("empty catalogue") << QJsonArray() << true;
    // One bad element fails the whole list; the valid "system" entry before it is not returned on
    // its own.
    QTest::newRow("one element without name")
        << array(R"([{"id": "system", "name": "系统推荐"}, {"id": "mass-market"}])") << false;
    QTest::newRow("name as number") << array(R"([{"id": "system", "name": 1}])") << false;
    QTest::newRow("element not an object") << array(R"([{"id": "system", "name": "系统推荐"}, "x"])") << false;
}

void SmallRecordsTest::templateCatalogue()
{
    QFETCH(QJsonArray, stored);
    QFETCH(bool, decodes);
    if (!decodes) {
        QVERIFY_THROWS_EXCEPTION(DecodingError, LyricStyleTemplate::listFromJson(stored));
        return;
    }
    const QList<LyricStyleTemplate> catalogue = LyricStyleTemplate::listFromJson(stored);
    // The count is compared first, so a dropped element shows up as a plain difference in size.
    QCOMPARE(catalogue.size(), stored.size());
    QCOMPARE(LyricStyleTemplate::listToJson(catalogue), stored);
}

void SmallRecordsTest::songItemTitle_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("title");

    QTest::newRow("chinese name") << u"/lyrics/晚风.txt"_s << u"晚风"_s;
    // Only ".txt" is cut from "a.b.txt", leaving "a.b"; cutting at the first dot would give "a".
    QTest::newRow("only the last extension goes") << u"/lyrics/a.b.txt"_s << u"a.b"_s;
    QTest::newRow("no extension") << u"/lyrics/noext"_s << u"noext"_s;
    QTest::newRow("upper-case extension") << u"/lyrics/夜曲.TXT"_s << u"夜曲"_s;
    // The dot belongs to the folder. Cutting the whole path at its last dot would lose the file
    // name.
    QTest::newRow("dot in folder name") << u"/my.lyrics/noext"_s << u"noext"_s;
}

void SmallRecordsTest::songItemTitle()
{
    QFETCH(QString, path);
    QFETCH(QString, title);
    QCOMPARE(SongItem(QUrl::fromLocalFile(path)).title(), title);
}

void SmallRecordsTest::songItemsGetTheirOwnIds()
{
    // Both items are built from the same URL, so their ids cannot be derived from the file.
    const QUrl url = QUrl::fromLocalFile(u"/lyrics/晚风.txt"_s);
    const SongItem first(url);
    const SongItem second(url);
    QVERIFY(!first.id.isNull());
    QVERIFY(first.id != second.id);
    // A new item starts as waiting, with no task, local file or remote audio yet.
    QCOMPARE(first.status, u"等待"_s);
    QVERIFY(first.taskId.isEmpty() && first.localFile.isEmpty() && first.remoteAudioURLs.isEmpty());
}

void SmallRecordsTest::errorTextsAreTheDetailAlone()
{
    const PelinoAppError app(u"接口返回格式异常"_s);
    QCOMPARE(app.message(), u"接口返回格式异常"_s);
    QCOMPARE(QString::fromUtf8(app.what()), u"接口返回格式异常"_s);

    // The status is kept apart from the text: 401 is available from status() and does not appear
    // in message().
    const APIRequestError api(401, u"HTTP 请求失败"_s);
    QCOMPARE(api.message(), u"HTTP 请求失败"_s);
    QCOMPARE(api.status(), 401);

    const QString timedOut = u"音频下载超过5分钟，已跳过"_s;
    try {
        // The inner message is joined to a prefix, so anything message() added by itself would
        // show up in the middle of the combined text.
        throw DownloadAttemptsExhausted(u"音频下载重试两次仍失败："_s + DownloadAttemptsExhausted(timedOut).message());
    } catch (const StudioError& e) { // caught through the common base, as synchronisation does
        // Catching by reference keeps the thrown type, which the cast confirms; a catch by value
        // would slice it down to StudioError.
        QVERIFY(dynamic_cast<const DownloadAttemptsExhausted*>(&e));
        QCOMPARE(e.message(), u"音频下载重试两次仍失败：音频下载超过5分钟，已跳过"_s);
    }
    QCOMPARE(DownloadAttemptsExhausted(timedOut).detail(), timedOut);
}

QTEST_GUILESS_MAIN(SmallRecordsTest)
#include "small_records_test.moc"
