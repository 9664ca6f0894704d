#pragma once

#include "records/generation_record.h"

class StudioError;

#include <QDateTime>
#include <QString>

#include <chrono>

//! When a generation that went wrong is retried automatically or given up, and the request id under
//! which a (re)submission is charged.
namespace GenerationFailurePolicy {

using namespace std::chrono_literals;

//! How long one generation may take, counted from its start moment.
inline constexpr std::chrono::milliseconds timeout = 300s;
//! The status word of a record given up after failures.
inline const QString& skipped = GenerationStatus::skipped;

//! True once the time since the start moment (`processingStartedAt`, else `startedAt`) reaches `limit`.
bool expired(const GenerationRecord& record, const QDateTime& now, std::chrono::milliseconds limit = timeout);

//! True when another automatic retry may be submitted: at most two retries, within the time limit.
bool canRetry(const GenerationRecord& record, const QDateTime& now = QDateTime::currentDateTimeUtc(),
    std::chrono::milliseconds limit = timeout);

//! The base (`manualRecoveryID`, else `id`), with "-retry-<n>" once n automatic retries were made.
QString requestID(const GenerationRecord& record);

//! The request got no answer at all (refused, unreachable, DNS, TLS, time-out): the network's trouble, which
//! never counts against the song, unlike anything the service answered.
bool gotNoAnswer(const StudioError& error);

//! The service refused the login (401): that ended the session, and the song, which is not at fault, waits for
//! the next login instead of counting a failure.
bool loginRefused(const StudioError& error);

//! The answer to a charged request (a submission, a lyric request) was lost, so the service may have done and
//! charged the work: no answer, one that broke off, a gateway's 502/503/504, or a 408/429 that only says
//! "later". The same request id is asked again; only a refusal of the request itself gives the work up.
bool answerLost(const StudioError& error);

//! A record without a task id whose submission went out and came back without one (its answer lost, or an error
//! answered): the service may hold the song under its request id, which is asked again.
bool submissionMayBeHeld(const GenerationRecord& record);

//! How many error answers of the service's own (serviceFailed) in a row give a charged request's work up.
inline constexpr int serviceFailureLimit = 3;

//! The service answered with an error of its own (a 500, or another 5xx that no gateway sent): it may have done and
//! charged the work before it failed, so the same request id is asked again, as after a lost answer, and the work
//! is given up only after serviceFailureLimit such answers in a row.
bool serviceFailed(const StudioError& error);

//! The service answered that it refuses the request itself (a 4xx other than the login's 401 and answerLost's
//! 408/429): it holds no work under the request id, so the work may be given up or asked for anew.
bool requestRefused(const StudioError& error);

//! The service refused the request for want of credit (402), a refusal of its own kind: it tells of the account's
//! balance, not of the work, which every further request of that account would only be refused the same way.
bool creditsRefused(const StudioError& error);

} // namespace GenerationFailurePolicy
