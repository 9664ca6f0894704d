/*
 * Sorts a failed generation into cases that call for different handling, using only the record and
 * the error passed in. The error tests look at the error's dynamic type first and its status
 * second. answerLost is the shared exclusion: serviceFailed and requestRefused both leave out what
 * it claims, so these three never hold for the same error. Nothing here changes the record, so
 * raising generationRetries is up to the caller.
 */
#include "records/generation_failure_policy.h"

#include "platform/errors.h"
#include "platform/http.h"

using namespace Qt::StringLiterals;

namespace GenerationFailurePolicy {

namespace {

constexpr qint64 maxAutomaticRetries = 2;

std::chrono::milliseconds elapsed(const GenerationRecord& record, const QDateTime& now)
{
    // value_or returns a temporary, and binding it to a const reference keeps it alive until the
    // function returns.
    const QDateTime& start = record.processingStartedAt.value_or(record.startedAt);
    return std::chrono::milliseconds(start.msecsTo(now)); // negative for a start in the future
}

} // namespace

bool expired(const GenerationRecord& record, const QDateTime& now, std::chrono::milliseconds limit)
{
    return elapsed(record, now) >= limit;
}

bool canRetry(const GenerationRecord& record, const QDateTime& now, std::chrono::milliseconds limit)
{
    // An absent count reads as 0, so counts 0 and 1 pass and 2 stops.
    if (record.generationRetries.value_or(0) >= maxAutomaticRetries)
        return false;
    return !expired(record, now, limit);
}

QString requestID(const GenerationRecord& record)
{
    const QString base = record.manualRecoveryID.value_or(record.id);
    const qint64 retries = record.generationRetries.value_or(0);
    if (retries == 0)
        return base;
    // Base "a1" with 2 retries gives "a1-retry-2"; the id stays the same until the count or the
    // base changes.
    return base + u"-retry-"_s + QString::number(retries);
}

bool gotNoAnswer(const StudioError& error)
{
    const auto* network = dynamic_cast<const NetworkError*>(&error);
    return network && !network->answered();
}

bool loginRefused(const StudioError& error)
{
    const auto* refused = dynamic_cast<const APIRequestError*>(&error);
    return refused && refused->status() == 401;
}

bool answerLost(const StudioError& error)
{
    if (dynamic_cast<const NetworkError*>(&error))
        return true;
    const auto* refused = dynamic_cast<const APIRequestError*>(&error);
    if (!refused)
        return false;
    switch (refused->status()) {
    case 408:
    case 429:
    case 502:
    case 503:
    case 504:
        return true;
    default:
        return false;
    }
}

bool submissionMayBeHeld(const GenerationRecord& record)
{
    return !record.apiJobId
        && (record.status == GenerationStatus::awaitingNetwork || record.status == GenerationStatus::saveRetryPending);
}

bool serviceFailed(const StudioError& error)
{
    const auto* answered = dynamic_cast<const APIRequestError*>(&error);
    // 500 passes, while 503 does not because answerLost claims it.
    return answered && answered->status() >= 500 && answered->status() < 600 && !answerLost(error);
}

bool requestRefused(const StudioError& error)
{
    const auto* answered = dynamic_cast<const APIRequestError*>(&error);
    // 402 passes here as well as in creditsRefused, so a caller that treats it separately must
    // test creditsRefused first.
    return answered && answered->status() >= 400 && answered->status() < 500 && !loginRefused(error)
        && !answerLost(error);
}

bool creditsRefused(const StudioError& error)
{
    const auto* answered = dynamic_cast<const APIRequestError*>(&error);
    return answered && answered->status() == 402;
}

} // namespace GenerationFailurePolicy
