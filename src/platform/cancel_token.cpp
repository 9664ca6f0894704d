/*
 * Cancelling sets a one-way flag and then signals it, which ends a running sleep early.
 */
#include "platform/cancel_token.h"

#include "platform/errors.h"
#include "platform/signal_wait.h"

CancelToken::CancelToken()
    : m_state(std::make_shared<detail::CancelState>())
{
}

void CancelToken::cancel() const
{
    if (m_state->cancelled)
        return;
    // Set before the signal, so a slot that checks the flag finds it true.
    m_state->cancelled = true;
    Q_EMIT m_state->cancelRequested();
}

void CancelToken::throwIfCancelled() const
{
    if (m_state->cancelled)
        throw CancelledError();
}

QCoro::Task<void> sleepFor(std::chrono::milliseconds duration, CancelToken cancel)
{
    cancel.throwIfCancelled();
    SignalWait woken(duration);
    woken.on(cancel.state(), &detail::CancelState::cancelRequested);
    co_await woken;
    // Timeout and cancel both end the wait; the flag tells which.
    cancel.throwIfCancelled();
}
