/*
 * Checks by data tables how TopicDedupPolicy folds a text into a key and how it selects songs by
 * such keys. The key tables pin exact results first, then only whether two texts agree. The
 * selection tables build songs from bare titles, fold the used texts into keys, and compare the
 * titles that come back, order included. A last case compares whole songs, which the title tables
 * cannot do.
 */
#include "records/topic_dedup_policy.h"

#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// The mid follows from the title and the artist is fixed: "b" becomes mid "mid-b". Two songs made
// here differ only if their titles do.
ReferenceSong topic(const QString& title)
{
    return ReferenceSong {u"mid-"_s + title, title, u"artist"_s};
}

QStringList titles(const QList<ReferenceSong>& songs)
{
    QStringList result;
    for (const ReferenceSong& song : songs)
        result.append(song.title);
    return result;
}

} // namespace

class TopicDedupPolicyTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void key_data();
    void key();
    void sameTopic_data();
    void sameTopic();
    void select_data();
    void select();
    void selectKeepsCandidatesWhole();
};

void TopicDedupPolicyTest::key_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("key");

    QTest::newRow("full-width latin and digits") << u"ＡＢＣ１２３"_s << u"abc123"_s;
    QTest::newRow("circled digit") << u"①"_s << u"1"_s;
    QTest::newRow("superscript digit") << u"x²"_s << u"x2"_s;
    QTest::newRow("ligature") << u"ﬁ"_s << u"fi"_s;
    QTest::newRow("upper case") << u"Hello World"_s << u"helloworld"_s;
    // One code point lowers to two, an i and a combining dot, so a character-by-character lowering
    // would miss it.
    QTest::newRow("full case mapping") << u"İ"_s << u"i\u0307"_s;
    // The space is gone from the key, yet the sigma before it keeps its word-final form: word ends
    // have to be seen before spaces are dropped.
    QTest::newRow("final sigma") << u"ΟΔΟΣ ΣΑΣ"_s << u"οδοςσας"_s;
    QTest::newRow("sigma inside a word") << u"ΟΣΟΣ"_s << u"οσος"_s;
    // A combining mark is not a following letter, so the sigma still counts as the last one of its
    // word.
    QTest::newRow("final sigma before a mark") << u"ΟΣ\u0301"_s << u"ος\u0301"_s;
    // With no letter before it, a sigma does not end a word and takes the ordinary form.
    QTest::newRow("lone sigma") << u"Σ"_s << u"σ"_s;
    QTest::newRow("book-title marks and punctuation") << u"《晚风》！！"_s << u"晚风"_s;
    QTest::newRow("chinese kept as written") << u"晚風"_s << u"晚風"_s;
    QTest::newRow("emoji dropped") << u"晚风🌙"_s << u"晚风"_s;
    // U+FE0F is a combining mark by Unicode category, not a symbol like the moon above, so it
    // stays in the key.
    QTest::newRow("variation selector kept") << u"星\uFE0F"_s << u"星\uFE0F"_s;
    QTest::newRow("punctuation only") << u"！？ 。。"_s << QString();
    QTest::newRow("empty") << QString() << QString();
}

void TopicDedupPolicyTest::key()
{
    QFETCH(QString, text);
    QFETCH(QString, key);
    QCOMPARE(TopicDedupPolicy::key(text), key);
}

void TopicDedupPolicyTest::sameTopic_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::addColumn<bool>("same");

    QTest::newRow("case") << u"Moon River"_s << u"moon river"_s << true;
    QTest::newRow("final sigma") << u"ΟΔΟΣ"_s << u"οδος"_s << true;
    QTest::newRow("spaces and marks") << u"《晚风》"_s << u"晚 风！"_s << true;
    // Both spellings must compose to one key, while the next row shows that the accent itself is
    // not stripped.
    QTest::newRow("precomposed and decomposed") << u"\u00C9"_s << u"E\u0301"_s << true;
    QTest::newRow("accent and plain letter") << u"\u00C9"_s << u"E"_s << false;
    QTest::newRow("traditional and simplified") << u"晚風"_s << u"晚风"_s << false;
}

void TopicDedupPolicyTest::sameTopic()
{
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(bool, same);
    QCOMPARE(TopicDedupPolicy::key(first) == TopicDedupPolicy::key(second), same);
}

void TopicDedupPolicyTest::select_data()
{
    QTest::addColumn<QStringList>("candidates");
    QTest::addColumn<int>("count");
    QTest::addColumn<QStringList>("used"); // texts whose keys are already used
    QTest::addColumn<QStringList>("chosen");

    const QStringList aaB {u"A"_s, u"a"_s, u"B"_s};
    QTest::newRow("count 2 drops the case twin") << aaB << 2 << QStringList() << QStringList {u"A"_s, u"B"_s};
    QTest::newRow("count 1") << aaB << 1 << QStringList() << QStringList {u"A"_s};
    QTest::newRow("count beyond the fresh ones") << aaB << 5 << QStringList() << QStringList {u"A"_s, u"B"_s};
    QTest::newRow("count 0") << aaB << 0 << QStringList() << QStringList();
    QTest::newRow("negative count") << aaB << -1 << QStringList() << QStringList();
    // The used text carries book-title marks and the candidate does not; both fold to 晚风, so the
    // candidate is blocked.
    QTest::newRow("only candidate used") << QStringList {u"晚风"_s} << 3 << QStringList {u"《晚风》"_s}
                                         << QStringList();
    QTest::newRow("used skipped, later kept")
        << QStringList {u"晚风"_s, u"夜曲"_s} << 3 << QStringList {u"晚风"_s} << QStringList {u"夜曲"_s};
    // The first two titles fold to the empty key and are passed over, so a count of 3 yields only
    // B.
    QTest::newRow("empty key never chosen")
        << QStringList {u"！？"_s, u"🌙"_s, u"B"_s} << 3 << QStringList() << QStringList {u"B"_s};
    // Full-width Ｂ folds to b, which is taken. The duplicate does not use up the count, so c still
    // gets the third place.
    QTest::newRow("earliest of a key wins, order kept")
        << QStringList {u"b"_s, u"A"_s, u"Ｂ"_s, u"c"_s} << 3 << QStringList() << QStringList {u"b"_s, u"A"_s, u"c"_s};
}

void TopicDedupPolicyTest::select()
{
    QFETCH(QStringList, candidates);
    QFETCH(int, count);
    QFETCH(QStringList, used);
    QFETCH(QStringList, chosen);

    QList<ReferenceSong> songs;
    for (const QString& title : candidates)
        songs.append(topic(title));
    QSet<QString> usedKeys;
    // The selection takes keys, not raw texts, so the used texts are folded first.
    for (const QString& text : used)
        usedKeys.insert(TopicDedupPolicy::key(text));

    QCOMPARE(titles(TopicDedupPolicy::select(songs, count, usedKeys)), chosen);
}

// mid and artist travel with the chosen title untouched.
void TopicDedupPolicyTest::selectKeepsCandidatesWhole()
{
    // The titles differ by one mark and share a key, while mid and artist differ, so the
    // comparison shows which of the two was kept.
    const QList<ReferenceSong> candidates {{u"h1"_s, u"晚风"_s, u"歌手甲"_s}, {u"h2"_s, u"晚风！"_s, u"歌手乙"_s}};
    const QList<ReferenceSong> chosen = TopicDedupPolicy::select(candidates, 2, {});
    QCOMPARE(chosen.size(), 1);
    QCOMPARE(chosen.first(), candidates.first());
}

// The test class is declared in this .cpp, so its moc output has to be included below for the
// Q_OBJECT code to link.
QTEST_GUILESS_MAIN(TopicDedupPolicyTest)
#include "topic_dedup_policy_test.moc"
