#pragma once

#include <QObject>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>

namespace detail {
class CancelState : public QObject
{
    Q_OBJECT
public:
    bool cancelled = false;
Q_SIGNALS:
    void cancelRequested();
};
} // namespace detail

//! A shared cancellation flag with a signal. Copies share one state.
class CancelToken
{
public:
    CancelToken();

    void cancel() const;
    bool isCancelled() const { return m_state->cancelled; }
    //! Throws CancelledError once cancelled.
    void throwIfCancelled() const;

    //! Calls f when the token is cancelled (at once if it already is), while context lives.
    template <typename F>
    QMetaObject::Connection onCancel(QObject* context, F f) const
    {
        if (m_state->cancelled) {
            f();
            return {};
        }
        return QObject::connect(m_state.get(), &detail::CancelState::cancelRequested, context, std::move(f));
    }

    //! The object that emits cancelRequested(), for awaiting it.
    detail::CancelState* state() const { return m_state.get(); }

private:
    std::shared_ptr<detail::CancelState> m_state;
};

//! Sleeps for the given time; wakes early and throws CancelledError when the token fires.
QCoro::Task<void> sleepFor(std::chrono::milliseconds duration, CancelToken cancel);
