#pragma once

#include <QElapsedTimer>

#include <functional>

//! The shortest of three runs of `run`, in milliseconds; `prepare` runs before each, untimed.
inline qint64 bestOfThree(const std::function<void()>& run, const std::function<void()>& prepare = {})
{
    qint64 best = -1;
    for (int i = 0; i < 3; ++i) {
        if (prepare)
            prepare();
        QElapsedTimer timer;
        timer.start();
        run();
        const qint64 ms = timer.elapsed();
        if (best < 0 || ms < best)
            best = ms;
    }
    return best;
}
