/*
 * Tests SignalWait, which lets a coroutine await Qt signals, optionally with a time limit. Small
 * coroutines wait on an Emitter while the tests emit signals and run the event loop. Resumption is
 * queued rather than done inside the emission, so the tests look at the counters before and after
 * posted events are delivered. The last test works the awaiter by hand with a bare coroutine, to
 * see what becomes of a queued resumption when its wait object is destroyed.
 */
#include "platform/signal_wait.h"

#include <QCoreApplication>
#include <QTest>

#include "async_wait.h"

#include <coroutine>
#include <memory>

using namespace std::chrono_literals;

namespace {

// Two signals with different parameters, so that one wait can listen to both kinds.
class Emitter : public QObject
{
    Q_OBJECT
Q_SIGNALS:
    void fired();
    void changed(int value);
};

// Waits once, then ends: its frame is freed right after the first resumption.
QCoro::Task<void> waitOnce(Emitter* emitter, int* fired, int* timedOut)
{
    // Lives in the coroutine frame, so it is destroyed together with the frame when the coroutine
    // ends.
    SignalWait wait;
    wait.on(emitter, &Emitter::fired);
    wait.on(emitter, &Emitter::changed);
    // True means that a signal came, false that the limit ran out. No limit is set here, so
    // timedOut should stay 0.
    if (co_await wait)
        ++*fired;
    else
        ++*timedOut;
}

QCoro::Task<bool> emitThenWait(Emitter* emitter)
{
    SignalWait wait(emitter, &Emitter::fired);
    // Emitted after the wait is connected but before it is awaited: the wait has to remember it.
    Q_EMIT emitter->fired();
    co_return co_await wait;
}

QCoro::Task<bool> waitWithLimit(Emitter* emitter)
{
    SignalWait wait(1ms);
    wait.on(emitter, &Emitter::fired);
    co_return co_await wait;
}

// A bare coroutine that only notes that it ran; it starts suspended.
struct Probe
{
    struct promise_type
    {
        Probe get_return_object() { return {std::coroutine_handle<promise_type>::from_promise(*this)}; }
        std::suspend_always initial_suspend() noexcept { return {}; }
        // Staying suspended at the end keeps the frame alive, so the test can destroy the handle
        // whether or not the body ran.
        std::suspend_always final_suspend() noexcept { return {}; }
        void return_void() { }
        void unhandled_exception() { }
    };
    std::coroutine_handle<promise_type> handle;
};

Probe noteRun(bool* ran)
{
    *ran = true;
    co_return;
}

} // namespace

class SignalWaitTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void emissionsInOneTurnResumeEachWaiterOnce_data();
    void emissionsInOneTurnResumeEachWaiterOnce();
    void emissionBeforeTheAwaitEndsItAtOnce();
    void limitEndsTheWait();
    void queuedResumptionGoesWithTheWaitObject_data();
    void queuedResumptionGoesWithTheWaitObject();
};

void SignalWaitTest::emissionsInOneTurnResumeEachWaiterOnce_data()
{
    QTest::addColumn<QStringList>("emitted"); // in one turn of the event loop

    QTest::newRow("one signal twice") << QStringList {"fired", "fired"};
    QTest::newRow("two signals") << QStringList {"changed", "fired"};
    QTest::newRow("one signal three times") << QStringList {"changed", "changed", "changed"};
}

// A second emission must not resume a waiter whose coroutine already ended (under AddressSanitizer a
// use-after-free shows here).
void SignalWaitTest::emissionsInOneTurnResumeEachWaiterOnce()
{
    QFETCH(QStringList, emitted);
    Emitter emitter;
    int fired = 0;
    int timedOut = 0;
    // Both coroutines run up to their co_await right here, so they are already listening when the
    // signals go out.
    QCoro::Task<void> first = waitOnce(&emitter, &fired, &timedOut);
    QCoro::Task<void> second = waitOnce(&emitter, &fired, &timedOut);
    for (const QString& signal : std::as_const(emitted)) {
        if (signal == QLatin1String("fired"))
            Q_EMIT emitter.fired();
        else
            Q_EMIT emitter.changed(1);
    }
    QCOMPARE(fired, 0); // never inside the emitting call
    awaitTask(std::move(first));
    awaitTask(std::move(second));
    // Delivers whatever is still queued, so a second resumption would show up now instead of after
    // the test.
    QCoreApplication::sendPostedEvents();
    QCOMPARE(fired, 2);
    QCOMPARE(timedOut, 0);

    // The ended waits are gone: later emissions reach nobody.
    Q_EMIT emitter.fired();
    Q_EMIT emitter.changed(2);
    QCoreApplication::sendPostedEvents();
    QCOMPARE(fired, 2);
}

void SignalWaitTest::emissionBeforeTheAwaitEndsItAtOnce()
{
    Emitter emitter;
    QCoro::Task<bool> waiting = emitThenWait(&emitter);
    // Checked before any event is processed, so the earlier emission alone must have completed the
    // task.
    QVERIFY(waiting.isReady()); // did not suspend
    QCOMPARE(awaitTask(std::move(waiting)), true);
}

void SignalWaitTest::limitEndsTheWait()
{
    Emitter emitter;
    // Nothing is emitted, so the 1 ms limit is all that can end this wait.
    QCOMPARE(awaitTask(waitWithLimit(&emitter)), false);
}

void SignalWaitTest::queuedResumptionGoesWithTheWaitObject_data()
{
    QTest::addColumn<bool>("destroyed");

    QTest::newRow("wait object kept") << false;
    QTest::newRow("wait object destroyed") << true;
}

void SignalWaitTest::queuedResumptionGoesWithTheWaitObject()
{
    QFETCH(bool, destroyed);
    bool ran = false;
    const Probe probe = noteRun(&ran);
    auto wait = std::make_unique<SignalWait>();
    // Calling the operator directly stands in for a co_await expression and lets the test decide
    // when each step happens.
    const SignalWait::Awaiter awaiter = wait->operator co_await();
    QVERIFY(!awaiter.await_ready());
    awaiter.await_suspend(probe.handle);
    wait->fire();
    // A second fire before the events are delivered must not queue another resumption: the probe
    // would already be at its end, and resuming it there is undefined.
    wait->fire();
    if (destroyed)
        wait.reset();
    QCoreApplication::sendPostedEvents();
    // Kept, the wait object resumes the probe; destroyed, it takes the queued resumption with it
    // and the body never runs.
    QCOMPARE(ran, !destroyed);
    // Nothing else frees the probe's frame. It is suspended in both rows, at its start or at its
    // end, as destroy() requires.
    probe.handle.destroy();
}

QTEST_GUILESS_MAIN(SignalWaitTest)
#include "signal_wait_test.moc"
