/*
 * Turns records into text through their own toJson(), with one shared helper for single objects
 * and a JSON array for lists. Each result is a fresh heap string that the caller must release with
 * delete[], as Qt Test does after printing it.
 */
#pragma once

// QTest::toString overloads (found by argument-dependent lookup) that print records as compact JSON,
// so a failed QCOMPARE shows what differs.

#include "records/daily_plan.h"
#include "records/daily_run.h"
#include "records/fanqie_musician.h"
#include "records/generation_record.h"
#include "records/record_list.h"
#include "records/small_records.h"
#include "release/fanqie_records.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace RecordPrinting {
inline char* compact(const QJsonObject& json)
{
    // The copy is needed because the byte array is a temporary that dies with this statement.
    return qstrdup(QJsonDocument(json).toJson(QJsonDocument::Compact).constData());
}
} // namespace RecordPrinting

// These overloads stay outside the namespace above, since argument-dependent lookup searches only
// the namespaces of the argument's type.
inline char* toString(const QJsonObject& json)
{
    return RecordPrinting::compact(json);
}
inline char* toString(const GenerationRecord& r)
{
    return RecordPrinting::compact(r.toJson());
}
inline char* toString(const RecordList& records)
{
    QJsonArray array;
    for (const GenerationRecord& r : records)
        array.append(r.toJson());
    // compact() takes only objects, so the array is written out here; an empty list prints as [].
    return qstrdup(QJsonDocument(array).toJson(QJsonDocument::Compact).constData());
}
inline char* toString(const DailyMusicPlan& p)
{
    return RecordPrinting::compact(p.toJson());
}
inline char* toString(const DailyMusicRun& r)
{
    return RecordPrinting::compact(r.toJson());
}
inline char* toString(const ReferenceSong& s)
{
    return RecordPrinting::compact(s.toJson());
}
inline char* toString(const LyricStyleTemplate& t)
{
    return RecordPrinting::compact(t.toJson());
}
inline char* toString(const FanqieMusician& m)
{
    return RecordPrinting::compact(m.toJson());
}
inline char* toString(const FanqieMusicProfile& p)
{
    return RecordPrinting::compact(p.toJson());
}
inline char* toString(const FanqieUploadJob& j)
{
    return RecordPrinting::compact(j.toJson());
}
inline char* toString(const FanqieAccount& a)
{
    return RecordPrinting::compact(a.toJson());
}
