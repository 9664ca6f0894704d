#include "platform/thread_pool.h"

#include <QSemaphore>
#include <QTest>
#include <QThreadPool>

#include <atomic>

//! The slices of a look at many items that the main thread waits for.
class ThreadPoolTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void keptOnPoolFindsEveryKeptNumberInOrder_data();
    void keptOnPoolFindsEveryKeptNumberInOrder();
    void keptOnPoolDoesNotWaitForTheGlobalPool();
};

void ThreadPoolTest::keptOnPoolFindsEveryKeptNumberInOrder_data()
{
    QTest::addColumn<qsizetype>("count");
    // Around the slice size: nothing lost or repeated where one slice ends and the next begins.
    for (const qsizetype count : {0, 1, 999, 1000, 1001, 2000, 4321})
        QTest::addRow("%lld numbers", static_cast<long long>(count)) << count;
}

void ThreadPoolTest::keptOnPoolFindsEveryKeptNumberInOrder()
{
    QFETCH(qsizetype, count);
    const auto keep = [count](qsizetype i) { return i % 7 == 3 || i % 1000 == 999 || i == count - 1; };
    QList<qsizetype> expected;
    for (qsizetype i = 0; i < count; ++i) {
        if (keep(i))
            expected.append(i);
    }
    QCOMPARE(keptOnPool(count, keep), expected);
}

// Long work (a library scan, a copy) may hold every thread of the global pool; a look the window waits for must
// not wait for it.
void ThreadPoolTest::keptOnPoolDoesNotWaitForTheGlobalPool()
{
    QThreadPool& global = *QThreadPool::globalInstance();
    QSemaphore started;
    QSemaphore gate;
    std::atomic<int> gaveUp = 0;
    for (int i = 0; i < global.maxThreadCount(); ++i) {
        global.start([&] {
            started.release();
            if (!gate.tryAcquire(1, 120'000))
                ++gaveUp;
        });
    }
    started.acquire(global.maxThreadCount());

    const QList<qsizetype> kept = keptOnPool(5000, [](qsizetype i) { return i % 2 == 0; });

    gate.release(global.maxThreadCount());
    global.waitForDone();
    QCOMPARE(kept.size(), 2500);
    QCOMPARE(gaveUp.load(), 0); // the look ended while the global pool was still held
}

QTEST_GUILESS_MAIN(ThreadPoolTest)
#include "thread_pool_test.moc"
