/*
 * Decides whether a daily plan is valid, may run now, and has a batch that can be uploaded. Each
 * function works only on its arguments: the day, the minute and the forced plan are passed in, and
 * no clock is read. canRun tests weekday, enabled flag, time and existing run in turn, and the
 * first failing test ends it; readyToUpload puts each request's record to releasable.
 */
#include "records/daily_task_policy.h"

#include "records/generation_failure_policy.h"

#include <QDate>

#include <algorithm>

namespace DailyTaskPolicy {

namespace {

//! A decimal field of a day key, as a plain integer parse takes it: an optional "+", then digits only.
std::optional<qint64> integerField(const QString& field)
{
    // The sign is cut off before the digit test, so "+6" gives 6 while "-6", " 6" and a lone "+"
    // give nothing.
    const QStringView digits = field.startsWith(u'+') ? QStringView(field).mid(1) : QStringView(field);
    const auto isAsciiDigit = [](QChar c) { return c >= u'0' && c <= u'9'; };
    if (digits.isEmpty() || !std::all_of(digits.begin(), digits.end(), isAsciiDigit))
        return std::nullopt;
    bool ok = false;
    const qint64 value = digits.toLongLong(&ok);
    // Digits alone can still exceed 64 bits, which only ok reveals.
    return ok ? std::optional(value) : std::nullopt;
}

//! The weekday of the day key's first ten characters, 0 = Sunday … 6 = Saturday. Out-of-range months
//! and days roll over into the next ones, as a lenient calendar does.
std::optional<int> weekdayOf(const QString& day)
{
    QList<qint64> fields;
    for (const QString& text : day.left(10).split(u'-', Qt::SkipEmptyParts)) {
        if (const std::optional<qint64> value = integerField(text))
            fields.append(*value);
    }
    // Unreadable fields were dropped above, so this count is what rejects a key such as
    // "2024-06-1x", which leaves two fields.
    if (fields.size() != 3)
        return std::nullopt;
    // Starting from 1 January and adding gives the rollover: "2024-13-01" becomes 2025-01-01, and
    // "2024-02-30" becomes 2024-03-01.
    const QDate date = QDate(int(fields.at(0)), 1, 1).addMonths(int(fields.at(1) - 1)).addDays(fields.at(2) - 1);
    if (!date.isValid())
        return std::nullopt;
    return date.dayOfWeek() % 7; // Qt counts Monday 1 … Sunday 7
}

} // namespace

bool releasable(const GenerationRecord* record)
{
    if (!record)
        return false;
    if (record->status == GenerationFailurePolicy::skipped)
        return true;
    if (record->status != GenerationStatus::succeeded)
        return false;
    // Two files are the minimum: a list of three URLs asks for three files, while a list of one,
    // or none at all, still asks for two.
    const qsizetype versions = record->remoteAudioURLs ? record->remoteAudioURLs->size() : 2;
    return record->audioFiles.size() >= std::max<qsizetype>(2, versions);
}

bool validConfiguration(const DailyMusicPlan& plan)
{
    if (plan.accountID.isEmpty() || plan.musicianID.isEmpty() || plan.musicianName.trimmed().isEmpty()
        || plan.outputFolder.isEmpty())
        return false;
    if (plan.mode != DailyPlanMode::original && plan.mode != DailyPlanMode::copywrite
        && plan.mode != DailyPlanMode::parody)
        return false;
    if (plan.count < 1 || plan.count > 200 || plan.hour < 0 || plan.hour > 23 || plan.minute < 0 || plan.minute > 59)
        return false;
    // A rank id, when present, decides alone: a positive one makes references unnecessary, and
    // zero or less fails the plan even if it has some.
    if (plan.sourceRankID)
        return *plan.sourceRankID > 0;
    return plan.mode == DailyPlanMode::original || !plan.references.isEmpty();
}

bool canRun(const DailyMusicPlan& plan, const QString& day, qint64 minuteOfDay, const std::optional<QString>& forceID,
    const std::optional<DailyMusicRun>& run)
{
    const bool forcedHere = forceID && *forceID == plan.id;
    // Forcing a plan bypasses its weekdays and its time, but not the enabled check below. An
    // absent or empty weekday list allows each day.
    if (!forcedHere && plan.weekdays && !plan.weekdays->isEmpty()) {
        const std::optional<int> weekday = weekdayOf(day);
        if (!weekday || !plan.weekdays->contains(*weekday))
            return false;
    }
    if (!plan.enabled)
        return false;
    // Without a forced plan, 09:30 opens the run from minute 570 until the day ends; an absent
    // scheduled flag counts as false.
    if (forceID) {
        if (!forcedHere)
            return false; // forced for another plan: this one waits
    } else if (!plan.scheduled.value_or(false) || minuteOfDay < plan.hour * 60 + plan.minute) {
        return false;
    }
    if (!run)
        return true;
    // A run of another day refuses the plan rather than counting as no run, so a new day has to be
    // asked about with an empty run.
    if (run->day != day)
        return false;
    return run->state == DailyRunState::pending || run->state == DailyRunState::running;
}

bool readyToUpload(const QSet<QString>& requestIDs, const QList<GenerationRecord>& records)
{
    // all_of is true for an empty set, so without this test a batch with no requests would count
    // as ready.
    if (requestIDs.isEmpty())
        return false;
    return std::all_of(requestIDs.cbegin(), requestIDs.cend(), [&records](const QString& id) {
        const auto record = std::find_if(
            records.begin(), records.end(), [&](const GenerationRecord& candidate) { return candidate.id == id; });
        return releasable(record == records.end() ? nullptr : &*record);
    });
}

bool shouldFinishUpload(const DailyMusicPlan& plan, const QString& loginEmail)
{
    return plan.autoUpload && plan.quorvelEmail == loginEmail;
}

} // namespace DailyTaskPolicy
