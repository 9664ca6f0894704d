#pragma once

#include <QCoreApplication>
#include <QMetaObject>

#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <utility>

//! One outcome handed later to one waiting coroutine. The first `succeed` or `fail` wins and every later one
//! is dropped; the waiter resumes on a later turn of the event loop, never inside the call that settled it.
//! Copies share one state, so a copy can be kept by whoever settles it.
template <typename T>
class Settlement
{
public:
    bool isSettled() const { return m_state->settled; }

    void succeed(T value) const
    {
        if (m_state->settled)
            return;
        m_state->value = std::move(value);
        finish();
    }

    void fail(std::exception_ptr error) const
    {
        if (m_state->settled)
            return;
        m_state->error = std::move(error);
        finish();
    }

    bool await_ready() const noexcept { return m_state->settled; }
    void await_suspend(std::coroutine_handle<> waiter) const noexcept { m_state->waiter = waiter; }
    T await_resume() const
    {
        if (m_state->error)
            std::rethrow_exception(m_state->error);
        return std::move(*m_state->value);
    }

private:
    struct State
    {
        bool settled = false;
        std::optional<T> value;
        std::exception_ptr error;
        std::coroutine_handle<> waiter;
    };

    void finish() const
    {
        m_state->settled = true;
        if (std::coroutine_handle<> waiter = std::exchange(m_state->waiter, {})) {
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [waiter] { waiter.resume(); }, Qt::QueuedConnection);
        }
    }

    std::shared_ptr<State> m_state = std::make_shared<State>();
};
