/*
 * Turns record ids into copies of their jobs through positions the job index supplies.
 */
#include "release/fanqie_upload_manager.h"

QList<FanqieUploadJob> FanqieUploadManager::jobsOfRecords(const QStringList& recordIDs) const
{
    QList<FanqieUploadJob> found;
    for (const qsizetype at : m_jobIndex.ofRecords(jobs, recordIDs))
        found.append(jobs->at(at));
    return found;
}
