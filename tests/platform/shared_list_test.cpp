/*
 * Checks two promises of SharedList: forEachAdded reports exactly the new or changed values
 * between two versions of a list, and changing a copy leaves the original alone while sharing all
 * but one chunk with it. Each row of the first test carries a function that edits a copy of a
 * 1000-item list, together with the ids that the comparison should then report.
 */
#include "platform/shared_list.h"

#include <QTest>

#include <functional>

using namespace Qt::StringLiterals;

namespace {

struct Item
{
    QString id;
    int value = 0;
    // Compares the value as well as the id, so an item replaced under the same id differs from the
    // old one.
    bool operator==(const Item&) const = default;
};

// Position, id number and value agree: index 700 holds I700 with value 700. The expectations below
// rely on this.
SharedList<Item> numbered(int count)
{
    QList<Item> items;
    for (int i = 0; i < count; ++i)
        items.append({u"I%1"_s.arg(i), i});
    return SharedList<Item>(items);
}

using Change = std::function<void(SharedList<Item>&)>;

} // namespace

// Lets QTest keep the edit function in a data column and QFETCH take it out again.
Q_DECLARE_METATYPE(Change)

class SharedListTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void forEachAddedReportsWhatChanged_data();
    void forEachAddedReportsWhatChanged();
    void changeCopiesOneChunk();
};

void SharedListTest::forEachAddedReportsWhatChanged_data()
{
    QTest::addColumn<Change>("change");
    QTest::addColumn<QStringList>("added"); // ids of the new or changed values, in list order

    QTest::newRow("nothing") << Change([](SharedList<Item>&) {}) << QStringList();
    QTest::newRow("one replaced deep in the list")
        << Change([](SharedList<Item>& l) { l.replace(700, {u"I700"_s, -1}); }) << QStringList {u"I700"_s};
    QTest::newRow("appended") << Change([](SharedList<Item>& l) {
        l.append({u"N1"_s, 1});
        l.append({u"N2"_s, 2});
    }) << QStringList {u"N1"_s, u"N2"_s};
    // Prepending to a full first chunk splits it: the values that move are not new.
    QTest::newRow("prepended until the first chunk splits") << Change([](SharedList<Item>& l) {
        for (int i = 0; i < 300; ++i)
            l.prepend({u"P%1"_s.arg(i), i});
    }) << [] {
        QStringList ids;
        // Each prepend goes in front of the one before, so the last, P299, heads the list and the
        // ids run downwards.
        for (int i = 299; i >= 0; --i)
            ids.append(u"P%1"_s.arg(i));
        return ids;
    }();
    // Later items move up one place, yet a move alone does not count as a change.
    QTest::newRow("removed") << Change([](SharedList<Item>& l) { l.removeAt(5); }) << QStringList();
    QTest::newRow("changed where picked") << Change([](SharedList<Item>& l) {
        // Among the values 0 to 999 just 1 and 501 leave 1 when divided by 500.
        l.updateWhere([](const Item& i) { return i.value % 500 == 1; }, [](Item& i) { i.value = -i.value; });
    }) << QStringList {u"I1"_s, u"I501"_s};
}

void SharedListTest::forEachAddedReportsWhatChanged()
{
    QFETCH(Change, change);
    QFETCH(QStringList, added);
    const SharedList<Item> before = numbered(1000);
    SharedList<Item> now = before;
    change(now);
    QStringList reported;
    SharedList<Item>::forEachAdded(before, now, [&](qsizetype at, const Item& item) {
        // The reported position refers to the new list, not the old one.
        QCOMPARE(now.at(at), item);
        reported.append(item.id);
    });
    QCOMPARE(reported, added);
}

// A snapshot keeps its values while the list changes; the two share every chunk but the one changed.
void SharedListTest::changeCopiesOneChunk()
{
    SharedList<Item> list = numbered(2000);
    const SharedList<Item> snapshot = list;
    list.replace(1000, {u"I1000"_s, -1});
    QCOMPARE(snapshot.at(1000).value, 1000);
    QCOMPARE(list.at(1000).value, -1);
    QCOMPARE(list.indexOf(u"I1999"_s), 1999);
    qsizetype shared = 0;
    for (qsizetype c = 0; c < list.chunkCount(); ++c)
        shared += list.chunk(c).isSharedWith(snapshot.chunk(c)) ? 1 : 0;
    // Replacing an item keeps the number of chunks, so the chunks can be compared pairwise; the
    // one holding index 1000 is the copy.
    QCOMPARE(shared, list.chunkCount() - 1);
}

QTEST_GUILESS_MAIN(SharedListTest)
#include "shared_list_test.moc"
