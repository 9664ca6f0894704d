/*
 * Pins how dates and typed fields are read from JSON and written to it. The parsing table feeds
 * each text to the reader as a QString and as UTF-8, and accepted texts are formatted back to UTC
 * to prove the moment. The formatting tests then cover dropped milliseconds and moments outside
 * years 1 to 9999, which the writer moves to the nearest readable one. The last tests cover
 * seconds counted from 2001 and the exact error messages of the field readers.
 */
#include "platform/errors.h"
#include "records/dates.h"
#include "records/json_fields.h"

#include <QJsonDocument>
#include <QTest>
#include <QTimeZone>

using namespace Qt::StringLiterals;

class JsonDatesTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void isoParse_data();
    void isoParse();
    void isoFormatDropsMilliseconds();
    void isoFormatStaysReadable_data();
    void isoFormatStaysReadable();
    void referenceSeconds();
    void fields_data();
    void fields();
};

void JsonDatesTest::isoParse_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("parses");
    QTest::addColumn<QString>("utc"); // expected moment as ISO text

    QTest::newRow("whole seconds") << u"2025-01-02T03:04:05Z"_s << true << u"2025-01-02T03:04:05Z"_s;
    // The offset is subtracted to reach UTC: 11:04:05 minus 8 hours is 03:04:05.
    QTest::newRow("offset") << u"2025-01-02T11:04:05+08:00"_s << true << u"2025-01-02T03:04:05Z"_s;
    QTest::newRow("fraction") << u"2025-01-02T03:04:05.678Z"_s << false << QString();
    QTest::newRow("date only") << u"2025-01-02"_s << false << QString();
    QTest::newRow("number text") << u"757479845"_s << false << QString();
    // Without a zone the text doesn't fix a moment, so it is refused, not read as local or UTC
    // time.
    QTest::newRow("no zone") << u"2025-01-02T03:04:05"_s << false << QString();
    QTest::newRow("month 13") << u"2025-13-02T03:04:05Z"_s << false << QString();
    // The colon in the offset is optional. A negative offset is added: 03:04:05 plus 1:30 is
    // 04:34:05.
    QTest::newRow("offset without colon") << u"2025-01-02T03:04:05-0130"_s << true << u"2025-01-02T04:34:05Z"_s;
    // The whole text must match; whitespace isn't trimmed at either end.
    QTest::newRow("trailing newline") << u"2025-01-02T03:04:05Z\n"_s << false << QString();
    QTest::newRow("leading space") << u" 2025-01-02T03:04:05Z"_s << false << QString();
    QTest::newRow("February 30") << u"2025-02-30T03:04:05Z"_s << false << QString();
    QTest::newRow("year 0") << u"0000-01-01T00:00:00Z"_s << false << QString();
    // Adding the hour carries over midnight and out of February: 23:59:59 on the 29th becomes
    // 00:59:59 on March 1.
    QTest::newRow("leap day") << u"2024-02-29T23:59:59-01:00"_s << true << u"2024-03-01T00:59:59Z"_s;
    // 1900 divides by 100 but not by 400, so it is no leap year.
    QTest::newRow("February 29 of 1900") << u"1900-02-29T00:00:00Z"_s << false << QString();
    QTest::newRow("hour 24") << u"2025-01-02T24:00:00Z"_s << false << QString();
    // The last digit is U+FF15, a digit to Unicode-aware checks; just ASCII digits count.
    QTest::newRow("full-width digit") << u"2025-01-02T03:04:0５Z"_s << false << QString();
    QTest::newRow("first moment") << u"0001-01-01T00:00:00Z"_s << true << u"0001-01-01T00:00:00Z"_s;
    // The year limits hold for the moment after the offset is applied. Here 00:01 minus one minute
    // is exactly the first moment and passes; in the next row 00:00 minus one minute falls before
    // year 1 and fails.
    QTest::newRow("offset back into year 1") << u"0001-01-01T00:01:00+00:01"_s << true << u"0001-01-01T00:00:00Z"_s;
    QTest::newRow("offset before year 1") << u"0001-01-01T00:00:00+00:01"_s << false << QString();
    QTest::newRow("last moment") << u"9999-12-31T23:59:59Z"_s << true << u"9999-12-31T23:59:59Z"_s;
    QTest::newRow("offset back into 9999") << u"9999-12-31T23:59:59+01:00"_s << true << u"9999-12-31T22:59:59Z"_s;
    // Adding the minute gives 00:00:59 on January 1 of year 10000, past the limit, although the
    // text itself says 9999.
    QTest::newRow("offset past 9999") << u"9999-12-31T23:59:59-00:01"_s << false << QString();
}

void JsonDatesTest::isoParse()
{
    QFETCH(QString, text);
    QFETCH(bool, parses);
    QFETCH(QString, utc);
    const auto parsed = Dates::parseIso(text);
    // A mismatch ends the test here, so the dereference below isn't reached with an empty
    // optional.
    QCOMPARE(parsed.has_value(), parses);
    if (parses)
        QCOMPARE(Dates::formatIso(*parsed), utc);
    // The UTF-8 form reads exactly the same texts.
    const QByteArray utf8 = text.toUtf8();
    // The view doesn't own its bytes, so the QByteArray has to be a named variable that outlives
    // it. For refused texts both optionals must be empty.
    QCOMPARE(Dates::parseIso(std::string_view(utf8.constData(), utf8.size())), parsed);
}

void JsonDatesTest::isoFormatDropsMilliseconds()
{
    const QDateTime moment(QDate(2025, 1, 2), QTime(3, 4, 5, 678), Qt::UTC);
    // The 678 ms are cut off, not rounded up to 06. Before 1970 that means rounding down:
    // 23:59:59.999 is -1 ms from the epoch, and a division truncating toward zero would give
    // 1970-01-01T00:00:00.
    QCOMPARE(Dates::formatIso(moment), u"2025-01-02T03:04:05Z"_s);
    // The hand-written form agrees with Qt's, before 1970 and in other zones too.
    for (const QDateTime& m : {QDateTime(QDate(1969, 12, 31), QTime(23, 59, 59, 999), Qt::UTC),
             QDateTime(QDate(1, 1, 1), QTime(0, 0, 0, 1), Qt::UTC),
             QDateTime(QDate(9999, 12, 31), QTime(23, 59, 59), Qt::UTC),
             QDateTime(QDate(2024, 2, 29), QTime(7, 5, 1), Qt::OffsetFromUTC, -3600 * 5)})
        QCOMPARE(Dates::formatIso(m), m.toUTC().toString(u"yyyy-MM-dd'T'HH:mm:ss'Z'"_s));
}

void JsonDatesTest::isoFormatStaysReadable_data()
{
    QTest::addColumn<QDateTime>("moment");
    QTest::addColumn<QString>("written");

    QTest::newRow("a second before year 1")
        << QDateTime(QDate(1, 1, 1), QTime(0, 0), Qt::UTC).addSecs(-1) << u"0001-01-01T00:00:00Z"_s;
    QTest::newRow("year 10000") << QDateTime(QDate(10000, 6, 1), QTime(12, 0), Qt::UTC) << u"9999-12-31T23:59:59Z"_s;
    // In milliseconds this is -10^18, which still fits a 64-bit integer, so the clamp is tested on
    // a real value.
    QTest::newRow("far past") << QDateTime::fromSecsSinceEpoch(-1'000'000'000'000'000, Qt::UTC)
                              << u"0001-01-01T00:00:00Z"_s;
    // The local year is 10000, but minus the one-hour offset this is exactly the last writable
    // second.
    QTest::newRow("last second, late in its zone")
        << QDateTime(QDate(10000, 1, 1), QTime(0, 59, 59), Qt::OffsetFromUTC, 3600) << u"9999-12-31T23:59:59Z"_s;
}

// A moment the reader would refuse is written as the nearest one it reads: a saved file loads again.
void JsonDatesTest::isoFormatStaysReadable()
{
    QFETCH(QDateTime, moment);
    QFETCH(QString, written);
    QCOMPARE(Dates::formatIso(moment), written);
    QVERIFY(Dates::parseIso(Dates::formatIso(moment)));
}

void JsonDatesTest::referenceSeconds()
{
    // Unlike the ISO form, this one keeps fractions of a second. 0.5 is exact in binary, so the
    // way back can be compared without a rounding error.
    const QDateTime half = Dates::fromReferenceSeconds(0.5);
    QCOMPARE(half.toUTC().toString(Qt::ISODateWithMs), u"2001-01-01T00:00:00.500Z"_s);
    QCOMPARE(Dates::toReferenceSeconds(half), 0.5);
    const QDateTime moment(QDate(2024, 6, 10), QTime(8, 30), Qt::UTC);
    QCOMPARE(Dates::fromReferenceSeconds(Dates::toReferenceSeconds(moment)), moment);
}

void JsonDatesTest::fields_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("error"); // empty: decodes

    QTest::newRow("all present") << QByteArray(R"({"s":"x","n":3,"b":true,"o":null,"d":"2025-01-02T03:04:05Z"})")
                                 << QString();
    // JSON has one number type, so 3.0 is accepted as the integer 3, while 3.5 below is a type
    // error.
    QTest::newRow("integral double") << QByteArray(R"({"s":"x","n":3.0,"b":false,"d":"2025-01-02T03:04:05Z"})")
                                     << QString();
    QTest::newRow("missing required") << QByteArray(R"({"n":3,"b":true,"d":"2025-01-02T03:04:05Z"})")
                                      << u"数据格式错误：缺少字段 \"s\""_s;
    QTest::newRow("count as text") << QByteArray(R"({"s":"x","n":"3","b":true,"d":"2025-01-02T03:04:05Z"})")
                                   << u"数据格式错误：字段 \"n\" 类型不符"_s;
    QTest::newRow("fractional int") << QByteArray(R"({"s":"x","n":3.5,"b":true,"d":"2025-01-02T03:04:05Z"})")
                                    << u"数据格式错误：字段 \"n\" 类型不符"_s;
    QTest::newRow("optional wrong type") << QByteArray(R"({"s":"x","n":3,"b":true,"o":1,"d":"2025-01-02T03:04:05Z"})")
                                         << u"数据格式错误：字段 \"o\" 类型不符"_s;
    QTest::newRow("bool as number") << QByteArray(R"({"s":"x","n":3,"b":1,"d":"2025-01-02T03:04:05Z"})")
                                    << u"数据格式错误：字段 \"b\" 类型不符"_s;
    // An unreadable date gets the same message as a wrong JSON type; there is no separate text for
    // bad dates.
    QTest::newRow("date with fraction") << QByteArray(R"({"s":"x","n":3,"b":true,"d":"2025-01-02T03:04:05.5Z"})")
                                        << u"数据格式错误：字段 \"d\" 类型不符"_s;
}

void JsonDatesTest::fields()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, error);
    const QJsonObject o = QJsonDocument::fromJson(json).object();
    try {
        // The first reader to throw decides the message, so each failing row has a single fault.
        Json::requiredString(o, u"s");
        Json::requiredInt(o, u"n");
        Json::requiredBool(o, u"b");
        QVERIFY(!Json::optionalString(o, u"absent").has_value());
        // In the row where o is 1 this call throws; it doesn't return an empty optional, so a
        // wrong type isn't mistaken for absence.
        const auto optional = Json::optionalString(o, u"o");
        QVERIFY(!optional.has_value()); // null is absent
        Json::requiredDate(o, u"d", Json::DateForm::Iso);
        QVERIFY2(error.isEmpty(), "decoded although it should fail");
    } catch (const DecodingError& e) {
        // An unexpected throw in a row meant to decode fails here too, because the message isn't
        // the empty string.
        QCOMPARE(e.message(), error);
    }
}

QTEST_GUILESS_MAIN(JsonDatesTest)
#include "json_dates_test.moc"
