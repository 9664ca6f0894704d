#include "platform/cancel_token.h"

#include "platform/errors.h"

#include <QTimer>

#include <qcoro/qcorosignal.h>

namespace {
class Waker : public QObject
{
    Q_OBJECT
Q_SIGNALS:
    void woken();
};
} // namespace

CancelToken::CancelToken()
    : m_state(std::make_shared<detail::CancelState>())
{
}

void CancelToken::cancel() const
{
    if (m_state->cancelled)
        return;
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
    Waker waker;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &waker, &Waker::woken);
    QObject::connect(cancel.state(), &detail::CancelState::cancelRequested, &waker, &Waker::woken);
    timer.start(duration);
    co_await qCoro(&waker, &Waker::woken);
    cancel.throwIfCancelled();
}

#include "cancel_token.moc"
