#pragma once

#include "platform/errors.h"

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

//! What an awaited model operation gave a view: its value, or the text of its error.
template <typename T>
struct ViewOutcome
{
    std::optional<T> value;
    QString error;
};

//! Awaits the task and turns a thrown error into its text, so a view's callback sees both outcomes.
template <typename T>
requires(!std::is_void_v<T>) QCoro::Task<ViewOutcome<T>> settle(QCoro::Task<T> task)
{
    ViewOutcome<T> outcome;
    try {
        outcome.value = co_await std::move(task);
    } catch (const StudioError& e) {
        outcome.error = e.message();
    } catch (const std::exception& e) {
        outcome.error = QString::fromUtf8(e.what());
    }
    co_return outcome;
}

inline QCoro::Task<ViewOutcome<std::monostate>> settle(QCoro::Task<void> task)
{
    ViewOutcome<std::monostate> outcome;
    try {
        co_await std::move(task);
        outcome.value = std::monostate {};
    } catch (const StudioError& e) {
        outcome.error = e.message();
    } catch (const std::exception& e) {
        outcome.error = QString::fromUtf8(e.what());
    }
    co_return outcome;
}

//! Calls `done(outcome)` when the task ends, only while `context` lives.
template <typename T, typename Context, typename Done>
void whenSettled(QCoro::Task<T> task, Context* context, Done done)
{
    QCoro::connect(settle(std::move(task)), context, std::move(done));
}
