#include "model/app_model.h"

#include "platform/errors.h"
#include "platform/http.h"

#include <QJsonObject>
#include <QTimer>

#include <exception>

using namespace Qt::StringLiterals;

namespace {

const QString deadlineText = u"Suno等待成品超过5分钟，已跳过；平台任务号保留"_s;

} // namespace

template <typename T>
QCoro::Task<T> AppModel::withinSunoDeadline(
    GenerationRecord record, std::function<QCoro::Task<T>(CancelToken)> action, CancelToken cancel)
{
    // The network, not the song, held this record up: its request gets its own time-out and no deadline.
    if (record.status == GenerationStatus::awaitingNetwork)
        co_return co_await action(cancel);

    std::chrono::milliseconds remaining = m_env.timing.finishedRecordLimit;
    const bool shortLimit = record.status == GenerationStatus::succeeded
        || (record.remoteAudioURLs && record.remoteAudioURLs->size() >= 2);
    if (!shortLimit) {
        const QDateTime start = record.processingStartedAt.value_or(record.startedAt);
        const auto elapsed = std::chrono::milliseconds(start.msecsTo(QDateTime::currentDateTimeUtc()));
        remaining = m_env.timing.generationLimit - elapsed;
        // A task the service holds may have finished while nobody could ask: ask it, under the request's own
        // time-out, rather than give it up on the clock.
        if (remaining.count() <= 0 && record.apiJobId)
            co_return co_await action(cancel);
        if (remaining.count() <= 0)
            throw PelinoAppError(deadlineText);
    }

    // The action and the timer share one token: whichever ends first cancels the other, and the action is
    // awaited to its end, so an aborted request never outlives the race.
    CancelToken shared;
    bool timerFired = false;
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, &timer, [&timerFired, shared] {
        timerFired = true;
        shared.cancel();
    });
    cancel.onCancel(&timer, [shared] { shared.cancel(); });
    timer.start(remaining);

    std::optional<T> value;
    std::exception_ptr error;
    try {
        QCoro::Task<T> running = action(shared);
        value = co_await std::move(running);
    } catch (...) {
        error = std::current_exception();
    }
    timer.stop();
    // The request was cut off before any answer came: a time-out, not a verdict on the song.
    if (timerFired && !cancel.isCancelled())
        throw NetworkError::timeout();
    if (error)
        std::rethrow_exception(error);
    co_return std::move(*value);
}

template QCoro::Task<QString> AppModel::withinSunoDeadline<QString>(
    GenerationRecord, std::function<QCoro::Task<QString>(CancelToken)>, CancelToken);
template QCoro::Task<QJsonObject> AppModel::withinSunoDeadline<QJsonObject>(
    GenerationRecord, std::function<QCoro::Task<QJsonObject>(CancelToken)>, CancelToken);
