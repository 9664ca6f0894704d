/*
 * Checks where FlowLayout puts three fixed-size widgets and a stretch, and the height it reports,
 * at several widths. Each data row gives a width, whether B is hidden, and the expected corners
 * and height. The test asks for the height first, then shows a host of exactly that size and
 * compares the positions the widgets really got.
 */
#include "ui/shell/flow_layout.h"

#include <QTest>
#include <QWidget>

using namespace Qt::StringLiterals;

class FlowLayoutTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void placesItemsLineByLine_data();
    void placesItemsLineByLine();
};

void FlowLayoutTest::placesItemsLineByLine_data()
{
    // A and B are 100×20, C 100×30; a stretch stands between B and C; 10 points between items, 5 between lines.
    QTest::addColumn<int>("width");
    QTest::addColumn<bool>("hideB");
    QTest::addColumn<QList<QPoint>>("places"); // A, B, C
    QTest::addColumn<int>("height");
    // Three items and two gaps need 320 points, so 80 are spare: C ends at the right edge, 400 −
    // 100 = 300, and A and B sit (30 − 20) / 2 = 5 down.
    QTest::newRow("one line: the stretch pushes C to the end, all centred on C's height")
        << 400 << false << QList<QPoint> {{0, 5}, {110, 5}, {300, 0}} << 30;
    QTest::newRow("C wraps to a line of its own") << 250 << false << QList<QPoint> {{0, 0}, {110, 0}, {0, 25}} << 55;
    // A, the gap and B take 100 + 10 + 100 = 210, so a line filled to its last point must not
    // wrap.
    QTest::newRow("exactly wide enough for A and B") << 210 << false << QList<QPoint> {{0, 0}, {110, 0}, {0, 25}}
                                                      << 55;
    QTest::newRow("one item a line") << 100 << false << QList<QPoint> {{0, 0}, {0, 25}, {0, 50}} << 80;
    QTest::newRow("a hidden item takes no room") << 250 << true << QList<QPoint> {{0, 5}, {}, {150, 0}} << 30;
}

void FlowLayoutTest::placesItemsLineByLine()
{
    QFETCH(int, width);
    QFETCH(bool, hideB);
    QFETCH(QList<QPoint>, places);
    QFETCH(int, height);
    QWidget host;
    auto* flow = new FlowLayout(&host);
    flow->setSpacing(10, 5);
    QList<QWidget*> items;
    for (const int itemHeight : {20, 20, 30}) {
        auto* item = new QWidget(&host);
        item->setFixedSize(100, itemHeight);
        items.append(item);
    }
    flow->addWidget(items.at(0));
    flow->addWidget(items.at(1));
    flow->addStretch();
    flow->addWidget(items.at(2));
    items.at(1)->setVisible(!hideB);

    QCOMPARE(flow->heightForWidth(width), height);
    host.resize(width, height);
    host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host));
    for (qsizetype i = 0; i < items.size(); ++i) {
        // A hidden widget gets no place; its entry in the row is just a filler.
        if (i == 1 && hideB)
            continue;
        QCOMPARE(items.at(i)->pos(), places.at(i));
    }
    // Narrower than that, nothing can go: the widest item is the least width.
    QCOMPARE(flow->minimumSize().width(), 100);
}

QTEST_MAIN(FlowLayoutTest)
#include "flow_layout_test.moc"
