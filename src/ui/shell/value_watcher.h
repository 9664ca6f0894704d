#pragma once

#include <functional>
#include <optional>
#include <utility>

//! Calls its action with (old, new) when a watched value really changes: not for the first value seen,
//! not for an equal one. Views feed it the model's value each time they re-read the model.
template <typename T>
class ValueWatcher
{
public:
    using Action = std::function<void(const T& oldValue, const T& newValue)>;

    explicit ValueWatcher(Action action)
        : m_action(std::move(action))
    {
    }

    void see(const T& value)
    {
        if (!m_last) {
            m_last = value;
            return;
        }
        if (*m_last == value)
            return;
        T old = std::exchange(*m_last, value);
        m_action(old, *m_last);
    }

    //! Takes `value` as the last one seen without calling the action.
    void reset(const T& value) { m_last = value; }

private:
    Action m_action;
    std::optional<T> m_last;
};

//! A watcher for values of type T that calls `action(old, new)` on every real change.
template <typename T>
ValueWatcher<T> qvOnChange(typename ValueWatcher<T>::Action action)
{
    return ValueWatcher<T>(std::move(action));
}
