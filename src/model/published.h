#pragma once

#include <QObject>

#include <functional>
#include <utility>
#include <vector>

//! Base of the observable model objects: many property changes in one event-loop turn give one changed().
class ModelObject : public QObject
{
    Q_OBJECT
public:
    explicit ModelObject(QObject* parent = nullptr);

    //! Schedules one changed() for the current turn of the event loop.
    void markChanged();

Q_SIGNALS:
    void changed();

private:
    bool m_changePending = false;
};

//! A published property: every assignment, equal values included, runs the observers synchronously
//! and marks the owner changed.
template <typename T>
class Published
{
public:
    using Observer = std::function<void(const T& value, const T& oldValue)>;

    explicit Published(ModelObject* owner, T initial = T {})
        : m_owner(owner)
        , m_value(std::move(initial))
    {
    }
    Published(const Published&) = delete;
    Published& operator=(const Published&) = delete;

    const T& get() const { return m_value; }
    const T& operator()() const { return m_value; }
    operator const T&() const { return m_value; }
    const T* operator->() const { return &m_value; }

    Published& operator=(T value)
    {
        T old = std::exchange(m_value, std::move(value));
        // Observers may assign again; each assignment notifies in order.
        const auto observers = m_observers;
        for (const Observer& observer : observers)
            observer(m_value, old);
        if (m_owner)
            m_owner->markChanged();
        return *this;
    }

    //! Copies the value, lets f change the copy, and assigns it back as one change.
    template <typename F>
    void modify(F&& f)
    {
        T copy = m_value;
        std::forward<F>(f)(copy);
        *this = std::move(copy);
    }

    //! As modify(), but changes the stored value itself when no observer needs the old one, so a large
    //! value that only grows (the log) is not copied on every change.
    template <typename F>
    void modifyInPlace(F&& f)
    {
        if (!m_observers.empty()) {
            modify(std::forward<F>(f));
            return;
        }
        std::forward<F>(f)(m_value);
        if (m_owner)
            m_owner->markChanged();
    }

    void observe(Observer observer) { m_observers.push_back(std::move(observer)); }

private:
    ModelObject* m_owner;
    T m_value;
    std::vector<Observer> m_observers;
};
