#include "records/record_list.h"

RecordList::RecordList(std::initializer_list<GenerationRecord> records)
{
    m_items.reserve(qsizetype(records.size()));
    for (const GenerationRecord& record : records)
        m_items.append(std::make_shared<const GenerationRecord>(record));
}

RecordList::RecordList(const QList<GenerationRecord>& records)
{
    m_items.reserve(records.size());
    for (const GenerationRecord& record : records)
        m_items.append(std::make_shared<const GenerationRecord>(record));
}

qsizetype RecordList::indexOf(const QString& id) const
{
    for (qsizetype i = 0; i < m_items.size(); ++i) {
        if (m_items.at(i)->id == id)
            return i;
    }
    return -1;
}

const GenerationRecord* RecordList::find(const QString& id) const
{
    const qsizetype i = indexOf(id);
    return i < 0 ? nullptr : m_items.at(i).get();
}

void RecordList::replace(qsizetype i, GenerationRecord record)
{
    m_items.replace(i, std::make_shared<const GenerationRecord>(std::move(record)));
}

void RecordList::insert(qsizetype i, GenerationRecord record)
{
    m_items.insert(i, std::make_shared<const GenerationRecord>(std::move(record)));
}

qsizetype RecordList::removeIf(const std::function<bool(const GenerationRecord&)>& match)
{
    return m_items.removeIf([&match](const Pointer& p) { return match(*p); });
}

void RecordList::updateEach(const std::function<void(GenerationRecord&)>& change)
{
    for (qsizetype i = 0; i < m_items.size(); ++i) {
        GenerationRecord copy = *m_items.at(i);
        change(copy);
        if (!(copy == *m_items.at(i)))
            replace(i, std::move(copy));
    }
}

QList<GenerationRecord> RecordList::values() const
{
    QList<GenerationRecord> out;
    out.reserve(m_items.size());
    for (const Pointer& p : m_items)
        out.append(*p);
    return out;
}

bool RecordList::operator==(const RecordList& other) const
{
    if (m_items.size() != other.m_items.size())
        return false;
    for (qsizetype i = 0; i < m_items.size(); ++i) {
        if (m_items.at(i) != other.m_items.at(i) && !(*m_items.at(i) == *other.m_items.at(i)))
            return false;
    }
    return true;
}
