#include "daily/daily_runs_file.h"

#include "platform/errors.h"
#include "records/dates.h"

#include <QJsonDocument>
#include <QRandomGenerator>
#include <QTest>

#include "odd_text.h"

using namespace Qt::StringLiterals;
using OddText::maybe;

namespace {

// Readable runs hold no lone surrogates (the fast reader leaves them to Qt); the others exercise everything
// the writer can meet. Pools repeat, as a plan's runs freeze the same chart.
QList<DailyMusicRun> randomRuns(quint32 seed, int count, bool readable)
{
    QRandomGenerator random(seed);
    auto text = [&] { return OddText::make(random, !readable); };
    auto texts = [&] {
        QStringList list;
        for (int i = random.bounded(0, 4); i > 0; --i)
            list.append(text());
        return list;
    };
    auto number = [&]() -> qint64 {
        static const QList<qint64> edges {9007199254740992LL, -9007199254740992LL, 0, -1};
        return random.bounded(2) ? edges.at(random.bounded(edges.size())) : qint64(random.bounded(1000));
    };
    auto songs = [&] {
        QList<ReferenceSong> list;
        for (int i = random.bounded(0, 5); i > 0; --i)
            list.append({text(), text(), text()});
        return list;
    };
    const QList<QList<ReferenceSong>> pools {songs(), songs(), songs()};
    QList<DailyMusicRun> runs;
    for (int i = 0; i < count; ++i) {
        DailyMusicRun r;
        r.id = text();
        r.planID = text();
        r.day = text();
        r.requestIDs = texts();
        r.submitted = number();
        r.state = text();
        r.detail = text();
        // Milliseconds anywhere from year 1 to 9999, negative seconds before 2001 included.
        // One in four a whole multiple of 100000 seconds, which the shortest double form writes with an exponent.
        r.lastAttempt = random.bounded(4) == 0
            ? Dates::fromReferenceSeconds(100000.0 * random.bounded(-20000, 20000))
            : QDateTime::fromMSecsSinceEpoch(random.bounded(-62135596800000LL, 253402300799999LL), Qt::UTC);
        r.references = maybe<QList<ReferenceSong>>(random, [&] { return pools.at(random.bounded(3)); });
        r.selectedTopics = maybe<QList<ReferenceSong>>(random, songs);
        r.failedRequestIDs = maybe<QStringList>(random, texts);
        r.replacementCounts = maybe<QMap<QString, qint64>>(random, [&] {
            QMap<QString, qint64> map;
            for (int n = random.bounded(0, 4); n > 0; --n)
                map.insert(text(), number());
            return map;
        });
        runs.append(r);
    }
    return runs;
}

QByteArray qtBytes(const QList<DailyMusicRun>& runs)
{
    return QJsonDocument(DailyMusicRun::listToJson(runs)).toJson(QJsonDocument::Compact);
}

// Where two byte strings part, readably.
QString firstDifference(const QByteArray& written, const QByteArray& expected)
{
    qsizetype at = 0;
    while (at < written.size() && at < expected.size() && written.at(at) == expected.at(at))
        ++at;
    return u"first difference at byte %1: written «%2» expected «%3»"_s.arg(at).arg(
        QString::fromUtf8(written.mid(std::max<qsizetype>(0, at - 40), 80)),
        QString::fromUtf8(expected.mid(std::max<qsizetype>(0, at - 40), 80)));
}

} // namespace

class DailyRunsFileTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void writerMatchesQJsonDocument_data();
    void writerMatchesQJsonDocument();
    void keptEncodingsFollowChanges();
    void readersAgreeAndSharePools();
    void oddValuesGoToTheQtDecoder_data();
    void oddValuesGoToTheQtDecoder();
    void byteOrderMarkSurvivesReload();
};

void DailyRunsFileTest::writerMatchesQJsonDocument_data()
{
    QTest::addColumn<quint32>("seed");
    QTest::addColumn<int>("count");
    for (quint32 seed : {1u, 2u, 3u, 4u, 5u, 6u})
        QTest::addRow("seed %u", seed) << seed << 200;
    QTest::newRow("empty list") << 0u << 0;
}

// The runs were written by QJsonDocument before; a Qt upgrade that changes its output shows here.
void DailyRunsFileTest::writerMatchesQJsonDocument()
{
    QFETCH(quint32, seed);
    QFETCH(int, count);
    const QList<DailyMusicRun> runs = randomRuns(seed, count, false);
    const QByteArray written = DailyRunsFile::encode(runs);
    const QByteArray expected = qtBytes(runs);
    QVERIFY2(written == expected, qPrintable(firstDifference(written, expected)));
}

// A save reuses the encoding of each run it wrote before unless the run changed: after changes, new runs,
// removals and a run that gets another one's id, the bytes are still those of a fresh encoding.
void DailyRunsFileTest::keptEncodingsFollowChanges()
{
    QList<DailyMusicRun> runs = randomRuns(8, 40, false);
    const QList<DailyMusicRun> fresh = randomRuns(9, 10, false);
    DailyRunsFile::EncodedRuns kept;
    const auto written = [&kept, &runs] {
        QByteArray bytes;
        kept.write(runs, [&bytes](JsonWriter::Pieces pieces) {
            for (const QByteArrayView piece : pieces)
                bytes += piece;
        });
        return bytes;
    };
    for (int round = 0; round < 10; ++round) {
        const QByteArray bytes = written();
        QVERIFY2(bytes == qtBytes(runs), qPrintable(firstDifference(bytes, qtBytes(runs))));
        runs[round * 3].detail = u"写词并提交 %1/10"_s.arg(round);
        runs[round * 3 + 1].submitted += 1;
        runs.insert(round, fresh.at(round));
        runs.removeAt(runs.size() - 1);
        DailyMusicRun renamed = runs.at(round + 20);
        renamed.id = runs.at(round + 21).id; // the kept encoding of that id is another run's
        runs[round + 20] = renamed;
    }
    runs.clear();
    QCOMPARE(written(), "[]"_ba);
}

// Both readers read what the writer wrote, and give runs that froze the same pool one shared list.
void DailyRunsFileTest::readersAgreeAndSharePools()
{
    const QList<DailyMusicRun> runs = randomRuns(11, 200, true);
    const QByteArray bytes = DailyRunsFile::encode(runs);
    const std::optional<QList<DailyMusicRun>> fast = DailyRunsFile::decodeFast(bytes);
    QVERIFY(fast.has_value());
    QCOMPARE(*fast, runs);
    const QList<DailyMusicRun> qt = DailyRunsFile::decodeWithQt(bytes);
    QCOMPARE(qt, runs);
    for (const QList<DailyMusicRun>& decoded : {*fast, qt}) {
        qsizetype lists = 0;
        QList<QList<ReferenceSong>> distinct;
        for (const DailyMusicRun& r : decoded) {
            if (!r.references)
                continue;
            ++lists;
            const auto same = std::find_if(distinct.cbegin(), distinct.cend(),
                [&r](const QList<ReferenceSong>& pool) { return pool == *r.references; });
            if (same == distinct.cend())
                distinct.append(*r.references);
            else
                QVERIFY(same->isSharedWith(*r.references) || same->isEmpty());
        }
        QVERIFY(lists > 50);
        QVERIFY(distinct.size() <= 3);
    }
}

void DailyRunsFileTest::oddValuesGoToTheQtDecoder_data()
{
    QTest::addColumn<QByteArray>("field"); // added to a run that has every required key
    QTest::addColumn<QString>("error"); // empty: decodes

    QTest::newRow("zero written as a fraction") << R"("submitted":0.0)"_ba << QString();
    QTest::newRow("whole number as a fraction") << R"("submitted":3.0)"_ba << QString();
    QTest::newRow("fraction") << R"("submitted":3.5)"_ba << u"数据格式错误：字段 \"submitted\" 类型不符"_s;
    QTest::newRow("duplicate key") << R"("state":"again")"_ba << QString();
    QTest::newRow("song without artist") << R"("references":[{"mid":"m","title":"t"}])"_ba
                                         << u"数据格式错误：缺少字段 \"artist\""_s;
    QTest::newRow("null optional") << R"("selectedTopics":null)"_ba << QString();
    QTest::newRow("unknown key") << R"("later":[1,{"x":2}])"_ba << QString();
    // fromUtf8 drops a leading byte order mark; the Qt decoder keeps it in a text with an escape.
    QTest::newRow("escaped id starting with a BOM") << "\"failedRequestIDs\":[\"\xEF\xBB\xBF\\u0041\"]"_ba << QString();
    // simdjson reads these as 0 where Qt refuses the file: an unknown key is checked as the records' are.
    const QString underflow = u"数据格式错误：illegal number"_s;
    QTest::newRow("unknown key below the smallest double") << R"("later":{"x":[1e-400]})"_ba << underflow;
    QTest::newRow("unknown key of a song below the smallest double")
        << R"("references":[{"mid":"m","title":"t","artist":"a","tempo":-1E-400}])"_ba << underflow;
    QTest::newRow("unknown key of a song")
        << R"("references":[{"mid":"m","title":"t","artist":"a","tempo":[2]}])"_ba << QString();
}

// What the fast reader leaves alone, the Qt decoder decides, with the same outcome as it alone.
void DailyRunsFileTest::oddValuesGoToTheQtDecoder()
{
    QFETCH(QByteArray, field);
    QFETCH(QString, error);
    const QByteArray bytes = R"([{"id":"r","planID":"p","day":"2024-05-01","requestIDs":["a"],"submitted":1,)"
                             R"("state":"s","detail":"d","lastAttempt":736243200.25,)"
        + field + "}]";
    QString qtError;
    QList<DailyMusicRun> qtRuns;
    try {
        qtRuns = DailyRunsFile::decodeWithQt(bytes);
    } catch (const DecodingError& e) {
        qtError = e.message();
    }
    QCOMPARE(qtError, error);
    try {
        QCOMPARE(DailyRunsFile::decode(bytes), qtRuns);
        QVERIFY(error.isEmpty());
    } catch (const DecodingError& e) {
        QCOMPARE(e.message(), error);
    }
    const std::optional<QList<DailyMusicRun>> fast = DailyRunsFile::decodeFast(bytes);
    if (fast)
        QCOMPARE(*fast, qtRuns);
}

// Qt's parser drops a raw U+FEFF that starts a string: written escaped, a detail beginning with it stays
// the same over save, load and save; so do whole-second moments, written as QJsonDocument writes them.
void DailyRunsFileTest::byteOrderMarkSurvivesReload()
{
    const QString mark(QChar(0xfeff));
    QList<DailyMusicRun> runs;
    for (const qint64 seconds : {100000LL, 788000000LL, 0LL, -100000LL}) {
        DailyMusicRun r;
        r.id = u"run-"_s + QString::number(seconds);
        r.planID = mark;
        r.day = u"2025-12-15"_s;
        r.requestIDs = {mark + u"R"_s};
        r.state = u"running"_s;
        r.detail = mark + u"第 1 首"_s;
        r.lastAttempt = Dates::fromReferenceSeconds(double(seconds));
        r.references = QList<ReferenceSong> {{mark, mark + u"歌"_s, u"手"_s}};
        r.replacementCounts = QMap<QString, qint64> {{mark + u"k"_s, 1}};
        runs.append(r);
    }
    const QByteArray saved = DailyRunsFile::encode(runs);
    QVERIFY(!saved.contains("\xEF\xBB\xBF"));
    QVERIFY(saved.contains(R"("lastAttempt":788000000,)"));
    QVERIFY(saved.contains(R"("lastAttempt":-100000,)"));
    const QList<DailyMusicRun> loaded = DailyRunsFile::decode(saved);
    QCOMPARE(loaded, runs);
    QCOMPARE(DailyRunsFile::encode(loaded), saved);
    QCOMPARE(saved, qtBytes(runs).replace("\xEF\xBB\xBF", "\\ufeff")); // the writer's only departure
}

QTEST_GUILESS_MAIN(DailyRunsFileTest)
#include "daily_runs_file_test.moc"
