#pragma once

#include <QFuture>
#include <QtConcurrent>

#include <qcoro/qcorofuture.h>

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

//! The outcome of blocking work on the thread pool; take() rethrows its error on the awaiting thread.
template <typename Value>
struct PoolOutcome
{
    std::optional<Value> value;
    std::exception_ptr error;

    Value take()
    {
        if (error)
            std::rethrow_exception(error);
        return std::move(*value);
    }
};

//! Starts blocking work on the thread pool; await the future, then take() the value.
//! Keep the future in a local before awaiting it: g++ 12 mishandles temporaries (lambdas, braced lists)
//! inside a co_await expression.
template <typename Work>
QFuture<PoolOutcome<std::invoke_result_t<const Work&>>> onThreadPool(Work work)
{
    return QtConcurrent::run([work = std::move(work)] {
        PoolOutcome<std::invoke_result_t<const Work&>> outcome;
        try {
            outcome.value = work();
        } catch (...) {
            outcome.error = std::current_exception();
        }
        return outcome;
    });
}
