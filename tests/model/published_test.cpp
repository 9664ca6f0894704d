/*
 * Checks two ways of hearing about a property change: observers attached to one Published value
 * run inside the write itself with the new and the old value, while the owning ModelObject emits
 * changed once for a burst of writes, after the event loop turns. The tests write, then compare a
 * recorded list or a signal count, so the order of the entries matters as much as their content.
 */
#include "model/published.h"

#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;

class PublishedTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void observersRunOnEveryAssignment();
    void changedIsCoalescedPerTurn();
    void subscriptionEndsWithReceiverOrItself();
    void deliverNowGivesTheCurrentValue();
};

void PublishedTest::observersRunOnEveryAssignment()
{
    ModelObject owner;
    Published<QString> status(&owner, u"空闲"_s);
    QStringList seen;
    // The result has to stay in a variable: the observer ends with its Subscription, so dropping
    // it here would leave seen empty.
    const Subscription subscription
        = status.observe(nullptr, [&](const QString& value, const QString& old) { seen.append(old + u"→"_s + value); });

    status = u"空闲"_s; // equal values notify too
    status = u"忙"_s;
    // An edit in place still hands observers the text from before it: 忙 as old, 忙碌 as value.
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

    // Three writes to two properties give one signal, because the coalescing is done per owner and
    // not per property.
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

// A window rebuilt at every login observes the model; once it is gone it must never be called.
void PublishedTest::subscriptionEndsWithReceiverOrItself()
{
    ModelObject owner;
    Published<int> value(&owner, 0);
    QStringList calls;

    auto shell = std::make_unique<QObject>();
    Subscription byShell
        = value.observe(shell.get(), [&](const int& v, const int&) { calls.append(u"shell %1"_s.arg(v)); });
    Subscription byHandle
        = value.observe(nullptr, [&](const int& v, const int&) { calls.append(u"handle %1"_s.arg(v)); });

    value = 1;
    shell.reset(); // the receiver dies while its subscription object lives on
    value = 2;
    byHandle.reset();
    value = 3;
    {
        Subscription scoped
            = value.observe(nullptr, [&](const int& v, const int&) { calls.append(u"scoped %1"_s.arg(v)); });
        value = 4;
    }
    value = 5;
    // Value 2 reaches only the handle, 3 nobody, 4 only the scoped observer and 5 nobody again.
    QCOMPARE(calls, (QStringList {u"shell 1"_s, u"handle 1"_s, u"handle 2"_s, u"scoped 4"_s}));
}

void PublishedTest::deliverNowGivesTheCurrentValue()
{
    ModelObject owner;
    Published<QString> value(&owner, u"现在"_s);
    QStringList seen;
    // With Deliver::Now the observer already runs once during observe, with the current value in
    // both arguments.
    const Subscription s = value.observe(
        nullptr, [&](const QString& v, const QString& old) { seen.append(old + u"→"_s + v); }, Deliver::Now);
    value = u"以后"_s;
    QCOMPARE(seen, (QStringList {u"现在→现在"_s, u"现在→以后"_s}));

    // The property may go first; ending the subscription afterwards is harmless.
    Subscription outlives;
    {
        Published<int> shortLived(&owner, 0);
        outlives = shortLived.observe(nullptr, [](const int&, const int&) {});
    }
    outlives.reset();
}

QTEST_GUILESS_MAIN(PublishedTest)
#include "published_test.moc"
