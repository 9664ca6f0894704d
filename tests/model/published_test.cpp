#include "model/published.h"

#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;

class PublishedTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void observersRunOnEveryAssignment();
    void changedIsCoalescedPerTurn();
};

void PublishedTest::observersRunOnEveryAssignment()
{
    ModelObject owner;
    Published<QString> status(&owner, u"空闲"_s);
    QStringList seen;
    status.observe([&](const QString& value, const QString& old) { seen.append(old + u"→"_s + value); });

    status = u"空闲"_s; // equal values notify too
    status = u"忙"_s;
    status.modify([](QString& s) { s += u"碌"_s; });
    QCOMPARE(seen, (QStringList {u"空闲→空闲"_s, u"空闲→忙"_s, u"忙→忙碌"_s}));
    QCOMPARE(status.get(), u"忙碌"_s);
}

void PublishedTest::changedIsCoalescedPerTurn()
{
    ModelObject owner;
    Published<int> a(&owner, 0);
    Published<bool> b(&owner, false);
    QSignalSpy spy(&owner, &ModelObject::changed);

    a = 1;
    a = 2;
    b = true;
    QCOMPARE(spy.count(), 0); // not before the event loop turns
    QVERIFY(spy.wait(1000));
    QCOMPARE(spy.count(), 1);

    a = 3;
    QVERIFY(spy.wait(1000));
    QCOMPARE(spy.count(), 2);
}

QTEST_GUILESS_MAIN(PublishedTest)
#include "published_test.moc"
