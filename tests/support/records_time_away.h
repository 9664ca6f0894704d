#pragma once

#include "generation/records_file.h"

#include <QList>
#include <QString>

#include "test_files.h"

//! Moves every moment of a records file back by `seconds`, as if the program had been closed that long.
inline void setRecordsBack(const QString& path, qint64 seconds)
{
    QList<GenerationRecord> moved;
    for (const GenerationRecord& record : RecordsFile::decode(TestFiles::read(path))) {
        GenerationRecord r = record;
        r.startedAt = r.startedAt.addSecs(-seconds);
        if (r.processingStartedAt)
            r.processingStartedAt = r.processingStartedAt->addSecs(-seconds);
        moved.append(r);
    }
    TestFiles::write(path, RecordsFile::encode(moved, RecordsFile::Layout::Pretty));
}
