#include "platform/signal_wait.h"

#include <algorithm>
#include <utility>

SignalWait::SignalWait()
{
    m_limit.setSingleShot(true);
    connect(&m_limit, &QTimer::timeout, this, [this] { end(Outcome::TimedOut); });
}

SignalWait::SignalWait(std::chrono::milliseconds limit)
    : SignalWait()
{
    m_limit.start(std::max(limit, std::chrono::milliseconds(0))); // a limit already past ends it on the next turn
}

void SignalWait::fire()
{
    end(Outcome::Fired);
}

void SignalWait::end(Outcome outcome)
{
    if (m_outcome != Outcome::Waiting)
        return;
    m_outcome = outcome;
    m_limit.stop();
    if (!m_waiter)
        return; // ended before anyone awaited it: the await does not suspend
    // Queued on this object: if the waiter is destroyed first, the call goes with it.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (const std::coroutine_handle<> waiter = std::exchange(m_waiter, {}))
                waiter.resume();
        },
        Qt::QueuedConnection);
}
