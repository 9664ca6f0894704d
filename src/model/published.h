#pragma once

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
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

//! Whether observe() also calls the observer at once with the current value.
enum class Deliver {
    Later, //!< only on assignments
    Now, //!< once at once (value and old value both the current one), then on assignments
};

//! Keeps an observer registered. The observer ends when the subscription is destroyed or reset, or
//! when its receiver dies, whichever comes first; the property may die first without harm.
class [[nodiscard]] Subscription
{
public:
    Subscription() = default;
    explicit Subscription(std::shared_ptr<bool> active)
        : m_active(std::move(active))
    {
    }
    Subscription(Subscription&& other) noexcept = default;
    Subscription& operator=(Subscription&& other) noexcept
    {
        reset();
        m_active = std::move(other.m_active);
        return *this;
    }
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    ~Subscription() { reset(); }

    void reset()
    {
        if (m_active)
            *m_active = false;
        m_active.reset();
    }
    //! Lets the observer live as long as its receiver (for an owner observing its own properties).
    void keepWhileReceiverLives() { m_active.reset(); }

private:
    std::shared_ptr<bool> m_active;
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
        notify(old);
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
        prune();
        if (!m_observers.empty()) {
            modify(std::forward<F>(f));
            return;
        }
        std::forward<F>(f)(m_value);
        if (m_owner)
            m_owner->markChanged();
    }

    //! Calls `observer` after every assignment while the subscription and `receiver` live. A null
    //! receiver ties the observer to the subscription alone.
    Subscription observe(const QObject* receiver, Observer observer, Deliver deliver = Deliver::Later)
    {
        auto active = std::make_shared<bool>(true);
        m_observers.push_back(Entry {active, QPointer<const QObject>(receiver), receiver != nullptr,
            std::make_shared<Observer>(std::move(observer))});
        if (deliver == Deliver::Now) {
            const std::shared_ptr<Observer> call = m_observers.back().call;
            (*call)(m_value, m_value);
        }
        return Subscription(active);
    }

private:
    struct Entry
    {
        std::shared_ptr<bool> active; //!< false once the subscription ended; unique once it was kept
        QPointer<const QObject> receiver;
        bool hasReceiver = false;
        std::shared_ptr<Observer> call;

        bool alive() const { return *active && (!hasReceiver || receiver); }
    };

    void prune()
    {
        std::erase_if(m_observers, [](const Entry& e) { return !e.alive(); });
    }

    void notify(const T& old)
    {
        prune();
        // Observers may assign again or subscribe; each assignment notifies in order.
        const std::vector<Entry> observers = m_observers;
        for (const Entry& e : observers) {
            if (e.alive())
                (*e.call)(m_value, old);
        }
    }

    ModelObject* m_owner;
    T m_value;
    std::vector<Entry> m_observers;
};
