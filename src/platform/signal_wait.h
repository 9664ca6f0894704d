#pragma once

#include <QObject>
#include <QTimer>

#include <chrono>
#include <coroutine>

//! One coroutine's wait for the first of some signals, or for a time limit: each waiter makes its own, as a
//! named local, and awaits it once. The first signal (or the limit) ends the wait and later emissions are
//! ignored; the waiter resumes on a later turn of the event loop, never inside the emitting call, and a
//! resumption still queued when the wait object is gone goes with it. Awaiting gives true when a signal came,
//! false at the limit. Main thread only.
//! (QCoro 0.8's qCoro(object, &Signal) queues one call per emission: a signal that fires twice in one turn
//! resumes a freed awaiter.)
class SignalWait : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SignalWait)
public:
    //! No limit: await it only where the senders outlive the waiter, or with a cancel signal among them.
    SignalWait();
    //! The limit counts from now.
    explicit SignalWait(std::chrono::milliseconds limit);
    //! Waits for one signal, without a limit.
    template <typename Sender, typename Signal>
    SignalWait(const Sender* sender, Signal signal)
        : SignalWait()
    {
        on(sender, signal);
    }

    //! Ends the wait on this signal (its arguments are ignored). Emissions before the call are not seen.
    template <typename Sender, typename Signal>
    void on(const Sender* sender, Signal signal)
    {
        connect(sender, signal, this, &SignalWait::fire);
    }

    //! Ends the wait as if a signal came; once ended, nothing changes any more.
    void fire();

    //! Trivial to copy and destroy: QCoro's promise and g++ 12 may do either to an awaiter.
    struct Awaiter
    {
        SignalWait* wait;
        bool await_ready() const noexcept { return wait->m_outcome != Outcome::Waiting; }
        void await_suspend(std::coroutine_handle<> waiter) const noexcept { wait->m_waiter = waiter; }
        bool await_resume() const noexcept { return wait->m_outcome == Outcome::Fired; }
    };
    Awaiter operator co_await() noexcept { return Awaiter {this}; }

private:
    enum class Outcome { Waiting, Fired, TimedOut };
    void end(Outcome outcome);

    QTimer m_limit;
    Outcome m_outcome = Outcome::Waiting;
    std::coroutine_handle<> m_waiter;
};
