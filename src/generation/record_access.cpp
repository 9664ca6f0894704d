#include "model/app_model.h"

#include "records/daily_run_lookup.h"

std::optional<GenerationRecord> AppModel::findRecord(const QString& id) const
{
    if (const GenerationRecord* record = generationRecords->find(id))
        return *record;
    return std::nullopt;
}

qsizetype AppModel::recordIndex(const QString& id) const
{
    return generationRecords->indexOf(id);
}

bool AppModel::updateRecord(const QString& id, const std::function<void(GenerationRecord&)>& change)
{
    const qsizetype i = generationRecords->indexOf(id);
    if (i < 0)
        return false;
    GenerationRecord record = generationRecords->at(i);
    change(record);
    Q_ASSERT(record.id == id);
    // A task id may come late, through a sync after a restart: its daily run counts the song then. A song may stop
    // waiting for the service's answer (its task id came, it was given up): its run says so.
    const GenerationRecord& before = generationRecords->at(i);
    const bool recount = (record.apiJobId && !before.apiJobId)
        || DailyRunLookup::awaitsAnswer(record, m_refusedSubmissions)
            != DailyRunLookup::awaitsAnswer(before, m_refusedSubmissions);
    // Only the changed pointer is new; the list is copied only while a save's snapshot still shares it.
    generationRecords.modifyInPlace([i, &record](RecordList& list) { list.replace(i, std::move(record)); });
    if (!recount)
        return true;
    if (recountDailyRunsOfSong(id))
        saveDailyState();
    return true;
}

void AppModel::insertRecord(GenerationRecord record, qsizetype at)
{
    RecordList list = generationRecords;
    list.insert(std::clamp<qsizetype>(at, 0, list.size()), std::move(record));
    generationRecords = std::move(list);
}

bool AppModel::removeRecord(const QString& id)
{
    const qsizetype i = generationRecords->indexOf(id);
    if (i < 0)
        return false;
    RecordList list = generationRecords;
    list.removeAt(i);
    generationRecords = std::move(list);
    return true;
}
