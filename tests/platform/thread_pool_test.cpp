#include "platform/thread_pool.h"

#include <QDeadlineTimer>
#include <QMutex>
#include <QSemaphore>
#include <QSet>
#include <QThread>
#include <QTest>
#include <QThreadPool>
#include <QWaitCondition>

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

// Long work (a library scan, a copy) may hold every thread of the global pool; a look the window waits for still
// gets threads beside the waiting one. Each look waits until a second thread has joined it: on the waiting
// thread alone it would wait in vain.
void ThreadPoolTest::keptOnPoolDoesNotWaitForTheGlobalPool()
{
    QThreadPool& global = *QThreadPool::globalInstance();
    QSemaphore started;
    QSemaphore gate;
    for (int i = 0; i < global.maxThreadCount(); ++i) {
        global.start([&] {
            started.release();
            gate.tryAcquire(1, 300'000);
        });
    }
    started.acquire(global.maxThreadCount());

    QMutex mutex;
    QWaitCondition joined;
    QSet<Qt::HANDLE> threads;
    bool alone = false; // a look waited in vain for a second thread
    const QList<qsizetype> kept = keptOnPool(5000, [&](qsizetype i) {
        QMutexLocker lock(&mutex);
        threads.insert(QThread::currentThreadId());
        joined.wakeAll();
        QDeadlineTimer limit(60'000); // only ends a hang
        while (threads.size() < 2 && !alone) {
            if (!joined.wait(&mutex, limit))
                alone = true;
        }
        return i % 2 == 0;
    });

    gate.release(global.maxThreadCount());
    global.waitForDone();
    QCOMPARE(kept.size(), 2500);
    QVERIFY2(!alone, "the look ran on the waiting thread alone");
}

QTEST_GUILESS_MAIN(ThreadPoolTest)
#include "thread_pool_test.moc"
