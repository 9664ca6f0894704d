#include "platform/json_array_slices.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

//! The document's array parsed whole; nullopt when it does not parse as one array.
std::optional<QJsonArray> parsedWhole(const QByteArray& document)
{
    QJsonParseError error;
    const QJsonDocument parsed = QJsonDocument::fromJson(document, &error);
    if (error.error != QJsonParseError::NoError || !parsed.isArray())
        return std::nullopt;
    return parsed.array();
}

//! The document's array put together from its slices parsed one by one; nullopt when the text was not cut or a
//! slice does not parse (the caller then parses it whole).
std::optional<QJsonArray> parsedInSlices(const QByteArray& document, qsizetype sliceBytes)
{
    const std::optional<QList<JsonArraySlices::Slice>> slices = JsonArraySlices::split(document, sliceBytes);
    if (!slices)
        return std::nullopt;
    QJsonArray all;
    for (const JsonArraySlices::Slice& slice : *slices) {
        const std::optional<QJsonArray> part = parsedWhole(JsonArraySlices::documentOf(document, slice));
        if (!part)
            return std::nullopt;
        for (const QJsonValue& value : *part)
            all.append(value);
    }
    return all;
}

} // namespace

//! Cutting a large array document between its elements, so that its pieces parse side by side: whatever the
//! text, the pieces give the array the whole document gives, or the document is parsed whole.
class JsonArraySlicesTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void piecesGiveTheWholeArray_data();
    void piecesGiveTheWholeArray();
    void cutsLargeArraysIntoPieces();
};

void JsonArraySlicesTest::piecesGiveTheWholeArray_data()
{
    QTest::addColumn<QByteArray>("document");
    QTest::addColumn<bool>("valid"); // as one JSON array

    const auto row = [](const char* name, const char* document, bool valid) {
        QTest::newRow(name) << QByteArray(document) << valid;
    };
    row("objects", R"([{"id":"a","n":1},{"id":"b","n":2},{"id":"c","n":3}])", true);
    row("empty array", "[]", true);
    row("blanks everywhere", " \r\n\t[ {\"a\" : [ 1 , 2 ] } ,\n\t\"x\" , 3 ]\n ", true);
    row("commas and brackets inside strings", R"(["a,b", "]", "[{", "}", {"k,]": "v,}"}, "x"])", true);
    row("escaped quotes", R"(["say \"hi\", then", "\"", {"q":"\"]\","}, 1])", true);
    row("backslash before the closing quote", R"(["dir\\", "x\\\\", "a\\\"b", 2])", true);
    row("unicode escapes and text", R"(["\u0022,\u005d", "歌词，第一行", "\ud83c\udfb5"])", true);
    row("nested arrays", "[[1,[2,[3]]],[[]],[{}],4]", true);
    row("scalars", "[true,false,null,-1.5e3,\"s\"]", true);
    row("trailing comma", "[1,2,]", false);
    row("leading comma", "[,1,2]", false);
    row("double comma", "[1,,2]", false);
    row("comma before blanks", "[1, ]", false);
    row("text after the array", "[1,2] x", false);
    row("second array", "[1][2]", false);
    row("unterminated string", R"([1,"abc])", false);
    row("quote escaped at the end", R"([1,"abc\"])", false);
    row("missing closing bracket", "[1,2", false);
    row("brace closes the array", "[1,2}", false);
    row("mismatched nesting", "[{]},1]", false);
    row("object document", R"({"a":[1,2]})", false);
    row("bare comma-separated values", "1,2,3", false);
    row("empty document", "", false);
    row("invalid value", "[1,tru,3]", false);
}

void JsonArraySlicesTest::piecesGiveTheWholeArray()
{
    QFETCH(QByteArray, document);
    QFETCH(bool, valid);
    const std::optional<QJsonArray> whole = parsedWhole(document);
    QCOMPARE(whole.has_value(), valid);
    // Every cut size, down to a cut at every comma the scan takes for one between elements.
    for (qsizetype sliceBytes = 0; sliceBytes <= document.size() + 1; ++sliceBytes) {
        const std::optional<QJsonArray> pieces = parsedInSlices(document, sliceBytes);
        if (valid) {
            QVERIFY2(pieces, qPrintable(u"not cut at %1 bytes"_s.arg(sliceBytes)));
            QCOMPARE(*pieces, *whole);
        } else {
            QVERIFY2(!pieces, qPrintable(u"pieces parsed at %1 bytes"_s.arg(sliceBytes)));
        }
    }
}

void JsonArraySlicesTest::cutsLargeArraysIntoPieces()
{
    QJsonArray array;
    for (int i = 0; i < 5000; ++i)
        array.append(QJsonObject {{u"id"_s, u"job-%1"_s.arg(i)}, {u"lyrics"_s, u"第一行, \"引号\" ]\n第二行"_s}});
    const QByteArray document = QJsonDocument(array).toJson(QJsonDocument::Indented);
    const std::optional<QList<JsonArraySlices::Slice>> slices = JsonArraySlices::split(document, 64 * 1024);
    QVERIFY(slices);
    QVERIFY(slices->size() >= document.size() / (128 * 1024));
    for (qsizetype i = 0; i + 1 < slices->size(); ++i)
        QVERIFY(slices->at(i).end - slices->at(i).begin >= 64 * 1024);
    QCOMPARE(parsedInSlices(document, 64 * 1024), std::optional(array));
}

QTEST_GUILESS_MAIN(JsonArraySlicesTest)
#include "json_array_slices_test.moc"
