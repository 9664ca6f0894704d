#pragma once

#include <QFuture>
#include <QtConcurrent>

#include <qcoro/qcorofuture.h>

#include <algorithm>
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

//! The threads for work the main thread waits on: apart from the global pool, where long work (scans, copies,
//! hashing) may hold every thread for seconds while the window would wait for one.
QThreadPool* waitedWorkPool();

//! The numbers in [0, count) for which `keep(number)` holds, ascending, tested in slices on waitedWorkPool() while
//! the caller waits: a look at each of tens of thousands of items. `keep` must only read.
template <typename Keep>
QList<qsizetype> keptOnPool(qsizetype count, const Keep& keep)
{
    constexpr qsizetype sliceSize = 1000;
    QList<std::pair<qsizetype, qsizetype>> slices; // [begin, end)
    for (qsizetype begin = 0; begin < count; begin += sliceSize)
        slices.append({begin, std::min(begin + sliceSize, count)});
    const QList<QList<qsizetype>> kept
        = QtConcurrent::blockingMapped(waitedWorkPool(), slices, [&keep](const std::pair<qsizetype, qsizetype>& slice) {
              QList<qsizetype> found;
              for (qsizetype i = slice.first; i < slice.second; ++i) {
                  if (keep(i))
                      found.append(i);
              }
              return found;
          });
    QList<qsizetype> all;
    for (const QList<qsizetype>& found : kept)
        all.append(found);
    return all;
}
