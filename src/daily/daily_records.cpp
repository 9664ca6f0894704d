/*
 * Builds the generation record of one daily position, either as a placeholder or as a written
 * song. Both go through forPlan, which copies the release settings, plan id and day folder, so the
 * two forms agree on these for the same plan and day. They differ in title and status, and only
 * the written one gets lyrics and style.
 */
#include "daily/daily_records.h"

#include "platform/file_io.h"

#include <QDir>

using namespace Qt::StringLiterals;

namespace DailyRecords {

namespace {

QString component(const QString& text)
{
    return FileIO::safeFileName(text, u"_"_s);
}

//! What a daily record carries from its plan for the release side.
GenerationRecord forPlan(const DailyMusicPlan& plan, const QString& day, const QString& requestID, const QString& title,
    const QString& status, const QDateTime& startedAt)
{
    GenerationRecord record {requestID, title, status, startedAt};
    record.workflow = true;
    record.releaseAccountID = plan.accountID;
    record.releaseMusicianID = plan.musicianID;
    // A plan without these optional settings is released as personal signing, and below with fast
    // release on.
    record.signingIdentity = plan.signingIdentity.value_or(SigningIdentity::personal);
    record.signingCompany = plan.signingCompany;
    record.fastReleaseMode = plan.fastReleaseMode.value_or(true);
    record.batchCoverPath = plan.batchCoverPath;
    record.secondSuffixPool = plan.secondSuffixPool;
    record.dailyPlanID = plan.id;
    record.dailyOutputFolder = outputFolder(plan, day);
    return record;
}

} // namespace

QString outputFolder(const DailyMusicPlan& plan, const QString& day)
{
    // The three parts go into one arg call, so a "%1" inside an id is not expanded again.
    return QDir(plan.outputFolder)
        .filePath(u"每日任务/%1/%2/%3"_s.arg(component(plan.accountID), component(plan.musicianID), component(day)));
}

GenerationRecord placeholder(
    const DailyMusicPlan& plan, const QString& day, const QString& requestID, qsizetype number, const QDateTime& now)
{
    // Position 3 of a plan named "Morning" becomes "Morning · 第 3 首".
    const QString title = plan.name + u" · 第 "_s + QString::number(number) + u" 首"_s;
    return forPlan(plan, day, requestID, title, GenerationStatus::queued, now);
}

GenerationRecord written(const DailyMusicPlan& plan, const QString& day, const QString& requestID, const QString& title,
    const QString& lyrics, const QString& style, const QDateTime& startedAt)
{
    GenerationRecord record = forPlan(plan, day, requestID, title, GenerationStatus::awaitingSubmission, startedAt);
    record.lyrics = lyrics;
    record.dailyStyle = style;
    return record;
}

} // namespace DailyRecords
