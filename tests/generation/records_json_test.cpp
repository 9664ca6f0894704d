/*
 * Holds the JSON writer and the readers of the records file against QJsonDocument and against each
 * other. Random records from fixed seeds go through RecordsFile::encode and must match Qt's own
 * output byte for byte, apart from one escaped character. On the reading side decodeFast either
 * gives the records or declines, decodeWithQt is the reference, and decode has to come to the same
 * result as the reference. Outcome turns records or an error message into one comparable value, so
 * refused files are compared as strictly as accepted ones.
 */
#include "generation/records_file.h"
#include "platform/errors.h"

#include "odd_text.h"
#include "record_printing.h"
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

using OddText::maybe;

QString oddText(QRandomGenerator& random, bool loneSurrogates)
{
    return OddText::make(random, loneSurrogates);
}

// Readable records hold no lone surrogates (the fast reader leaves them to Qt) and no whole numbers
// beyond 2^53 (no reader accepts them); the others exercise everything the writer can meet.
QList<GenerationRecord> randomRecords(quint32 seed, int count, bool readable)
{
    // Lone surrogates and the largest numbers are held back together: one flag decides both.
    const bool loneSurrogates = !readable;
    // The seed fixes the whole sequence of draws. Adding, removing or reordering a draw below
    // changes everything generated after it, so a failing seed can be repeated only with the same
    // code.
    QRandomGenerator random(seed);
    auto text = [&] { return oddText(random, loneSurrogates); };
    auto texts = [&] {
        QStringList list;
        // The upper bound is exclusive, so a list has zero to three texts.
        for (int i = random.bounded(0, 4); i > 0; --i)
            list.append(text());
        return list;
    };
    auto moment = [&] {
        // Years 1 to 9999, with milliseconds that the file drops.
        return QDateTime::fromMSecsSinceEpoch(random.bounded(-62135596800000LL, 253402300799999LL), Qt::UTC);
    };
    auto number = [&] {
        // The order matters, because readable records draw from the first four only. The third is
        // 2^53 + 1, which the readers still accept; the last two are the limits of 64 bits and
        // serve the writer's tests.
        static const QList<qint64> huge = {0, -1, 9007199254740993LL, -9007199254740992LL,
            std::numeric_limits<qint64>::max(), std::numeric_limits<qint64>::min()};
        const qsizetype choices = readable ? 4 : huge.size();
        // Half of the numbers come from the list above, the others are ordinary counts from 0 to
        // 999.
        return random.bounded(2) ? huge.at(random.bounded(choices)) : qint64(random.bounded(1000));
    };

    QList<GenerationRecord> records;
    for (int i = 0; i < count; ++i) {
        // Braces evaluate their arguments from left to right, which keeps the draws in a fixed
        // order; plain function arguments would not promise that.
        GenerationRecord r {text(), text(), text(), moment()};
        r.audioFiles = texts();
        // A field that is not filled from here on keeps its default, so a new field of
        // GenerationRecord has to be added to this list before the random tests can exercise it.
        r.finishedAt = maybe<QDateTime>(random, moment);
        r.outputFolder = maybe<QString>(random, text);
        r.error = maybe<QString>(random, text);
        r.apiJobId = maybe<QString>(random, text);
        r.remoteAudioURLs = maybe<QStringList>(random, texts);
        r.workflow = maybe<bool>(random, [&] { return random.bounded(2) == 1; });
        r.lyrics = maybe<QString>(random, text);
        r.releaseAccountID = maybe<QString>(random, text);
        r.releaseMusicianID = maybe<QString>(random, text);
        r.signingIdentity = maybe<QString>(random, text);
        r.signingCompany = maybe<QString>(random, text);
        r.fastReleaseMode = maybe<bool>(random, [&] { return random.bounded(2) == 1; });
        r.batchCoverPath = maybe<QString>(random, text);
        r.secondSuffixPool = maybe<QStringList>(random, texts);
        r.dailyPlanID = maybe<QString>(random, text);
        r.dailyOutputFolder = maybe<QString>(random, text);
        r.dailyStyle = maybe<QString>(random, text);
        r.localAssetsCleared = maybe<bool>(random, [&] { return random.bounded(2) == 1; });
        r.deletedAudioVersions = maybe<QList<qint64>>(random, [&] {
            QList<qint64> list;
            for (int n = random.bounded(0, 4); n > 0; --n)
                list.append(number());
            return list;
        });
        r.remoteCoverURLs = maybe<QMap<QString, QString>>(random, [&] {
            QMap<QString, QString> map;
            for (int n = random.bounded(0, 4); n > 0; --n)
                map.insert(text(), text());
            return map;
        });
        r.generationRetries = maybe<qint64>(random, number);
        r.processingStartedAt = maybe<QDateTime>(random, moment);
        r.saveFailures = maybe<qint64>(random, number);
        r.transportFailures = maybe<qint64>(random, number);
        r.manualRecoveryID = maybe<QString>(random, text);
        records.append(r);
    }
    return records;
}

// What a decoder made of the bytes: the records, or the error's text.
struct Outcome
{
    // Left empty when decoding failed, just as the error stays empty when it succeeded.
    RecordList records;
    QString error;
    // Compares the records and the error text, so two readers that refuse a file for different
    // reasons do not count as agreeing.
    bool operator==(const Outcome&) const = default;
};

// Only a DecodingError becomes an outcome. Any other exception passes through and fails the test,
// since a reader is not expected to throw it.
template <typename Decode>
Outcome outcomeOf(Decode decode)
{
    try {
        return {decode(), {}};
    } catch (const DecodingError& e) {
        return {{}, e.message()};
    }
}

// QCOMPARE finds this overload through the argument's namespace and prints the result on failure.
// It releases the text with delete[], so the text must come from qstrdup.
char* toString(const Outcome& o)
{
    QByteArray text = "error: " + o.error.toUtf8() + "; records:";
    for (const GenerationRecord& r : o.records)
        text += " " + QJsonDocument(r.toJson()).toJson(QJsonDocument::Compact);
    return qstrdup(text.constData());
}

// Exactly the five required fields; the rows below take one away, change one or add to them.
const QByteArray minimal = R"({"id":"a","title":"t","status":"s","startedAt":"2025-01-02T03:04:05Z","audioFiles":[]})";

// Cuts off the closing brace, appends the field and closes the object and the array again:
// "lyrics":5 gives an element ending in "audioFiles":[],"lyrics":5}]. The argument may hold
// several fields separated by commas.
QByteArray withField(const QByteArray& field)
{
    QByteArray element = minimal;
    element.chop(1);
    return "[" + element + "," + field + "}]";
}

} // namespace

// Tests with a _data slot run once per row; the others loop over seeds or layouts themselves and
// stop at the first failure.
class RecordsJsonTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void writerMatchesQJsonDocument_data();
    void writerMatchesQJsonDocument();
    void keptEncodingsFollowChanges();
    void longTextKeepsPairsWhole_data();
    void longTextKeepsPairsWhole();
    void fastReaderReadsWhatItWrites();
    void readersAgreeOnOddFiles_data();
    void readersAgreeOnOddFiles();
    void readersAgreeOnMutatedFiles();
    void byteOrderMarkSurvivesReload();
};

void RecordsJsonTest::writerMatchesQJsonDocument_data()
{
    QTest::addColumn<quint32>("seed");
    QTest::addColumn<int>("layout");
    // The values streamed into a row must have exactly the types of the columns, hence the
    // unsigned literals and the casts of the layout to int.
    for (quint32 seed : {1u, 2u, 3u, 4u}) {
        QTest::addRow("pretty %u", seed) << seed << int(RecordsFile::Layout::Pretty);
        QTest::addRow("compact %u", seed) << seed << int(RecordsFile::Layout::Compact);
    }
    // Seed 0 is not used for random records: the test takes it as the sign for an empty list.
    QTest::newRow("empty list pretty") << 0u << int(RecordsFile::Layout::Pretty);
    QTest::newRow("empty list compact") << 0u << int(RecordsFile::Layout::Compact);
}

// A Qt upgrade that changes QJsonDocument's output shows here.
void RecordsJsonTest::writerMatchesQJsonDocument()
{
    QFETCH(quint32, seed);
    QFETCH(int, layout);
    // Not limited to readable records: the writer has to match Qt even for lone surrogates and for
    // numbers that no reader takes back.
    const QList<GenerationRecord> records = randomRecords(seed, seed == 0 ? 0 : 300, false);
    const auto format
        = RecordsFile::Layout(layout) == RecordsFile::Layout::Pretty ? QJsonDocument::Indented : QJsonDocument::Compact;
    const QByteArray expected = QJsonDocument(GenerationRecord::listToJson(records)).toJson(format);
    const QByteArray written = RecordsFile::encode(records, RecordsFile::Layout(layout));
    // The files are far too long to print whole, so the first differing byte is searched for. If
    // one text is just the beginning of the other, the position is the end of the shorter one.
    if (written != expected) {
        qsizetype at = 0;
        while (at < written.size() && at < expected.size() && written.at(at) == expected.at(at))
            ++at;
        // Shows 80 bytes beginning 40 before the difference: for byte 100 these are bytes 60 to
        // 139, and for byte 10 the window starts at 0. Both excerpts go into one arg call, so a
        // percent sign in the first cannot catch the second.
        QFAIL(qPrintable(u"first difference at byte %1: written «%2» expected «%3»"_s.arg(at).arg(
            QString::fromUtf8(written.mid(std::max<qsizetype>(0, at - 40), 80)),
            QString::fromUtf8(expected.mid(std::max<qsizetype>(0, at - 40), 80)))));
    }
}

// A save reuses the encoding of every record it wrote before: after records are changed, added, removed
// and moved, and across layouts, the bytes are still those of a fresh encoding.
void RecordsJsonTest::keptEncodingsFollowChanges()
{
    RecordList records(randomRecords(5, 60, false));
    const QList<GenerationRecord> fresh = randomRecords(6, 20, false);
    // Lives through all the rounds, because the encodings kept from earlier writes are what is
    // being tested.
    RecordsFile::EncodedRecords kept;
    const auto written = [&kept, &records](RecordsFile::Layout layout) {
        QByteArray bytes;
        // The writer hands over its bytes in pieces; only their concatenation counts, not where it
        // cuts.
        kept.write(records, layout, [&bytes](JsonWriter::Pieces pieces) {
            for (const QByteArrayView piece : pieces)
                bytes += piece;
        });
        return bytes;
    };
    // Every round inserts one record, removes one and moves one, so the list stays at 60 and the
    // index round * 5, at most 45, remains valid. Changes made in one round are checked by the
    // comparison at the start of the next.
    for (int round = 0; round < 10; ++round) {
        // Rounds 2, 5 and 8 are compact, so an encoding kept for one layout must not turn up in
        // the other, in either direction.
        const auto layout = round % 3 == 2 ? RecordsFile::Layout::Compact : RecordsFile::Layout::Pretty;
        QCOMPARE(written(layout), RecordsFile::encode(records, layout));
        GenerationRecord changed = records.at(round * 5);
        changed.saveFailures = round;
        records.replace(round * 5, changed);
        records.insert(round, fresh.at(round));
        records.removeAt(records.size() - 1 - round);
        // The record's content stays the same and only its place changes, which must not bring
        // back bytes in the old order.
        const GenerationRecord moved = records.at(3);
        records.removeAt(3);
        records.append(moved);
    }
    records = RecordList();
    // With the list empty, nothing of the kept encodings may remain; the pretty form of an empty
    // array is two lines.
    QCOMPARE(written(RecordsFile::Layout::Pretty), "[\n]\n"_ba);
}

void RecordsJsonTest::longTextKeepsPairsWhole_data()
{
    QTest::addColumn<QString>("lyrics");
    // The rows below place their odd characters around unit 65536, where the second slice begins.
    // If the writer's slice size changes, these lengths have to follow, or the rows no longer
    // touch an edge.
    const QString a65535(65535, u'a');
    QString pairs;
    // Each step adds three UTF-16 units: high, low and the letter. Unit 65535, counted from zero,
    // is 3 × 21845 and therefore a high surrogate.
    while (pairs.size() < 200'000)
        pairs += u"\U0001F3B5a"_s; // the first slice ends on a high surrogate
    QTest::newRow("pairs astride every edge, lone at the end") << pairs + QChar(0xd800);
    // The high half is unit 65535 and the low half unit 65536.
    QTest::newRow("pair astride the edge") << a65535 + u"\U0001F600"_s;
    // Unit 65535 is a high surrogate followed by another high one, so it stays alone, while units
    // 65536 and 65537 form the pair. Looking only at the last unit of a slice cannot tell this
    // from the row above.
    QTest::newRow("lone high before a pair astride the edge") << a65535 + QChar(0xd83d) + u"\U0001F600"_s;
    // Here no unit follows at all, so a look beyond the edge must allow for the end of the text.
    QTest::newRow("lone high ending the text at the edge") << a65535 + QChar(0xd83d);
    // The extra letter fills the first slice to 65536 units, so the low surrogate is the first
    // unit of the next.
    QTest::newRow("lone low starting a slice") << a65535 + u'a' + QChar(0xde00) + u'b';
}

// Text cut into slices is written as QJsonDocument writes it whole: a pair stays one character, and a
// lone surrogate next to a slice's edge stays alone.
void RecordsJsonTest::longTextKeepsPairsWhole()
{
    QFETCH(QString, lyrics);
    GenerationRecord r {u"id"_s, u"t"_s, u"s"_s, QDateTime(QDate(2025, 1, 2), QTime(3, 4, 5), Qt::UTC)};
    r.lyrics = lyrics;
    const QList<GenerationRecord> records {r};
    for (const auto& [layout, format] : {std::pair {RecordsFile::Layout::Compact, QJsonDocument::Compact},
             std::pair {RecordsFile::Layout::Pretty, QJsonDocument::Indented}}) {
        QCOMPARE(
            RecordsFile::encode(records, layout), QJsonDocument(GenerationRecord::listToJson(records)).toJson(format));
    }
}

void RecordsJsonTest::fastReaderReadsWhatItWrites()
{
    const QList<GenerationRecord> written = randomRecords(11, 300, true);
    QList<GenerationRecord> expected;
    // Works on a copy: the records handed to the writer keep their milliseconds, and only the
    // expected ones lose them.
    for (GenerationRecord r : written) {
        for (auto* moment : {&r.finishedAt, &r.processingStartedAt}) {
            // Rounds down, not towards zero, which matters before 1970: -1500 ms is 23:59:58.5 on
            // the last day of 1969, and cutting off its fraction gives -2 seconds, where integer
            // division would give -1.
            if (*moment)
                *moment = QDateTime::fromSecsSinceEpoch(std::floor((*moment)->toMSecsSinceEpoch() / 1000.0), Qt::UTC);
        }
        r.startedAt = QDateTime::fromSecsSinceEpoch(std::floor(r.startedAt.toMSecsSinceEpoch() / 1000.0), Qt::UTC);
        expected.append(r);
    }
    for (const auto layout : {RecordsFile::Layout::Pretty, RecordsFile::Layout::Compact}) {
        const QByteArray bytes = RecordsFile::encode(written, layout);
        const auto fast = RecordsFile::decodeFast(bytes);
        // Asked directly, because decode() would hide a fast reader that declines its own writer's
        // output: the result would still be right.
        QVERIFY(fast.has_value());
        QCOMPARE(*fast, RecordList(expected));
        QCOMPARE(RecordsFile::decodeWithQt(bytes), RecordList(expected));
    }
}

void RecordsJsonTest::readersAgreeOnOddFiles_data()
{
    QTest::addColumn<QByteArray>("bytes");
    // False says only that decodeFast declines. Whether the file is then read or refused is for
    // decodeWithQt to decide.
    QTest::addColumn<bool>("fast"); // the fast reader decodes it itself

    QTest::newRow("minimal") << "[" + minimal + "]" << true;
    QTest::newRow("empty array") << QByteArray("[]") << true;
    QTest::newRow("BOM") << "\xef\xbb\xbf[" + minimal + "]" << false;
    QTest::newRow("lone surrogate") << withField(R"("lyrics":"a\udc00b")") << false;
    QTest::newRow("surrogate pair escaped") << withField(R"("lyrics":"\ud83c\udfb5")") << true;
    QTest::newRow("trailing newline in a date") << withField(R"("finishedAt":"2025-01-02T03:04:05Z\n")") << false;
    QTest::newRow("fraction in a date") << withField(R"("finishedAt":"2025-01-02T03:04:05.5Z")") << false;
    // 11:04:05 at +08:00 is 03:04:05 in UTC; an offset alone does not make the fast reader
    // decline.
    QTest::newRow("offset date") << withField(R"("finishedAt":"2025-01-02T11:04:05+08:00")") << true;
    // A field unknown to the record is skipped with all it contains, so files with additional
    // fields stay readable.
    QTest::newRow("future field") << withField(R"("tempo":{"bpm":[1,2]})") << true;
    QTest::newRow("null optional") << withField(R"("error":null,"saveFailures":null)") << true;
    QTest::newRow("null required") << QByteArray(
        R"([{"id":null,"title":"t","status":"s","startedAt":"2025-01-02T03:04:05Z","audioFiles":[]}])")
                                   << false;
    QTest::newRow("missing required") << QByteArray(
        R"([{"id":"a","title":"t","status":"s","startedAt":"2025-01-02T03:04:05Z"}])")
                                      << false;
    QTest::newRow("string for bool") << withField(R"("workflow":"true")") << false;
    QTest::newRow("number for string") << withField(R"("lyrics":5)") << false;
    // The value counts, not the spelling: 3.0 is 3, 1e2 is 100 and -0 is 0.
    QTest::newRow("integral double") << withField(R"("saveFailures":3.0,"deletedAudioVersions":[1e2,-0])") << true;
    QTest::newRow("fractional count") << withField(R"("saveFailures":3.5)") << false;
    // As a double, 9007199254740993 rounds to 2^53, while 9007199254740994 in the next row is
    // exact and lies beyond it. That is why two neighbouring numbers have different results.
    QTest::newRow("2^53 + 1") << withField(R"("saveFailures":9007199254740993)") << true;
    QTest::newRow("2^53 + 2") << withField(R"("saveFailures":9007199254740994)") << false;
    QTest::newRow("beyond 64 bits") << withField(R"("saveFailures":123456789012345678901234)") << false;
    // The minimal element already has a title, so this one is the second.
    QTest::newRow("duplicate key") << withField(R"("title":"second")") << false;
    QTest::newRow("duplicate map key") << withField(R"("remoteCoverURLs":{"1":"a","1":"b"})") << false;
    QTest::newRow("map with number") << withField(R"("remoteCoverURLs":{"1":2})") << false;
    // An ordinary literal, because a raw one would keep \xff as four characters instead of one
    // invalid byte.
    QTest::newRow("invalid UTF-8") << withField("\"lyrics\":\"a\xff\"") << false;
    QTest::newRow("element not an object") << QByteArray("[1]") << false;
    QTest::newRow("top-level object") << minimal << false;
    QTest::newRow("cut off") << QByteArray("[{\"id\":") << false;
    QTest::newRow("trailing garbage") << "[" + minimal + "]x" << false;
    // 1e-400 is too small for a double and becomes zero when converted. The next row shows that
    // the fast reader also watches for this inside a field it skips.
    QTest::newRow("count below the smallest double") << withField(R"("saveFailures":1e-400)") << false;
    QTest::newRow("future field below the smallest double") << withField(R"("tempo":{"x":[-1E-400]})") << false;
    QTest::newRow("zero written as a double") << withField(R"("saveFailures":0.0)") << false;
    // Kept in a variable since a hex escape takes in all the hex digits after it: written directly
    // before the letter a, the last one would swallow it.
    const QByteArray bom = "\xef\xbb\xbf";
    QTest::newRow("text starting with a BOM") << withField("\"lyrics\":\"" + bom + "\"") << false;
    QTest::newRow("escaped text starting with a BOM") << withField("\"lyrics\":\"" + bom + "\\t\"") << false;
    QTest::newRow("key starting with a BOM") << withField("\"remoteCoverURLs\":{\"" + bom + "a\":\"b\"}") << false;
    // The smallest value a double can still hold, just on the other side of the limit that the
    // rows with 1e-400 cross.
    QTest::newRow("smallest double in a future field") << withField(R"("tempo":5e-324)") << true;
}

// Both readers give the same records, or the same error.
void RecordsJsonTest::readersAgreeOnOddFiles()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, fast);
    const Outcome byQt = outcomeOf([&] { return RecordsFile::decodeWithQt(bytes); });
    const Outcome combined = outcomeOf([&] { return RecordsFile::decode(bytes); });
    // Checked before the flag: whichever way decode() took, its result has to equal that of Qt's
    // reader.
    QCOMPARE(combined, byQt);
    QCOMPARE(RecordsFile::decodeFast(bytes).has_value(), fast);
}

// Files a damaged disk or a hand edit could leave: both readers come to the same outcome for each.
void RecordsJsonTest::readersAgreeOnMutatedFiles()
{
    // Pieces that touch the rules where the readers could part: numbers at the edges of what a double or
    // a whole count holds, nulls, escapes, dates with offsets, structure.
    static const QList<QByteArray> pieces
        = {"1e-400", "-0.0", "0e5", "5e-324", "1e400", "9007199254740993", "18446744073709551616", "3.5", "null",
            "true", "\"x\":1e-400,", "\"\\ud800\"", "\"\\u0000\"", "\"0001-01-01T00:00:00+00:01\"",
            "\"9999-12-31T23:59:59Z\"", "{", "}", "[", "]", ",", ":", "\"", "\\", "\xff", "\xef\xbb\xbf"};
    // Five seeds with 400 rounds each make 2000 damaged files; odd seeds start from the compact
    // layout, even ones from the pretty one.
    for (const quint32 seed : {1u, 2u, 3u, 4u, 5u}) {
        const QByteArray original = RecordsFile::encode(
            randomRecords(seed, 3, true), seed % 2 ? RecordsFile::Layout::Compact : RecordsFile::Layout::Pretty);
        QRandomGenerator random(seed);
        for (int round = 0; round < 400; ++round) {
            // Each round starts from the intact file, so damage does not pile up and most of the
            // structure is still there to be read.
            QByteArray bytes = original;
            // One to three edits, as the upper bound is exclusive.
            for (int edits = random.bounded(1, 4); edits > 0; --edits) {
                // May be one past the last byte, so that a piece can also land at the very end;
                // the bit flip below has to check for that.
                const qsizetype at = random.bounded(bytes.size() + 1);
                const QByteArray piece = pieces.at(random.bounded(pieces.size()));
                switch (random.bounded(4)) {
                case 0: // a piece in place of the byte there
                    bytes.replace(at, 1, piece);
                    break;
                case 1:
                    bytes.insert(at, piece);
                    break;
                case 2:
                    bytes.remove(at, random.bounded(1, 8));
                    break;
                // One bit can change the structure: flipping 0x20 turns [ into {.
                default: // a byte with one bit flipped
                    if (at < bytes.size())
                        bytes[at] = char(bytes.at(at) ^ (1 << random.bounded(8)));
                }
            }
            const Outcome byQt = outcomeOf([&] { return RecordsFile::decodeWithQt(bytes); });
            const Outcome combined = outcomeOf([&] { return RecordsFile::decode(bytes); });
            // Seed and round lead back to the file, and the message shows its bytes as well. JSON
            // punctuation stays readable there, while control and non-ASCII bytes are
            // percent-encoded.
            QVERIFY2(combined == byQt,
                qPrintable(u"seed %1, round %2: %3"_s.arg(seed).arg(round).arg(
                    QString::fromUtf8(bytes.toPercentEncoding("{}[]\":,-.+ ")))));
        }
    }
}

// Qt's parser drops a raw U+FEFF that starts a string: written escaped, an id beginning with it stays the
// same over save, load and save.
void RecordsJsonTest::byteOrderMarkSurvivesReload()
{
    const QString mark(QChar(0xfeff));
    // The moment is a whole second, so the loaded record can be compared directly, without cutting
    // off a fraction first.
    GenerationRecord r {mark + u"A1"_s, mark, u"完成"_s, QDateTime::fromSecsSinceEpoch(788000000, Qt::UTC)};
    // The mark stands at the start of one path and at the end of the other; the check for raw
    // bytes below requires it to be escaped in both places.
    r.audioFiles = {mark + u"/歌/1.mp3"_s, u"x"_s + mark};
    // Map keys are strings in the JSON too and need the same escape as values.
    r.remoteCoverURLs = QMap<QString, QString> {{mark + u"0"_s, mark}};
    for (const auto layout : {RecordsFile::Layout::Pretty, RecordsFile::Layout::Compact}) {
        const QByteArray saved = RecordsFile::encode(QList<GenerationRecord> {r}, layout);
        QVERIFY(!saved.contains("\xEF\xBB\xBF"));
        const RecordList loaded = RecordsFile::decode(saved);
        QCOMPARE(loaded, RecordList(QList<GenerationRecord> {r}));
        // Saving what was loaded gives the same bytes again, so repeated saves and loads do not
        // change the file.
        QCOMPARE(RecordsFile::encode(loaded, layout), saved);
        // The writer's only departure from QJsonDocument's bytes.
        QCOMPARE(saved,
            QJsonDocument(GenerationRecord::listToJson({r}))
                .toJson(layout == RecordsFile::Layout::Pretty ? QJsonDocument::Indented : QJsonDocument::Compact)
                .replace("\xEF\xBB\xBF", "\\ufeff"));
    }
}

// The tests need no event loop of their own and no GUI, only the application object that this main
// creates.
QTEST_GUILESS_MAIN(RecordsJsonTest)
#include "records_json_test.moc"
