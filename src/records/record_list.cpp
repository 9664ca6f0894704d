/*
 * Keeps an ordered list of records as chunks of shared pointers to constant records, so an edit
 * swaps a pointer instead of changing a record in place. Positions are resolved through m_starts,
 * which holds the position of each chunk's first record, and ids through m_index, which the first
 * lookup after a reset builds. An edit that moves records must therefore run recount() and drop
 * the index.
 */
#include "records/record_list.h"

#include <algorithm>

namespace {
// Big enough that a list of 20,000 has few chunks, small enough that copying one is quick.
constexpr qsizetype chunkSize = 256;
} // namespace

RecordList::RecordList(std::initializer_list<GenerationRecord> records)
{
    QList<Pointer> pointers;
    pointers.reserve(qsizetype(records.size()));
    for (const GenerationRecord& record : records)
        pointers.append(std::make_shared<const GenerationRecord>(record));
    rechunk(pointers);
}

RecordList::RecordList(const QList<GenerationRecord>& records)
{
    QList<Pointer> pointers;
    pointers.reserve(records.size());
    for (const GenerationRecord& record : records)
        pointers.append(std::make_shared<const GenerationRecord>(record));
    rechunk(pointers);
}

std::pair<qsizetype, qsizetype> RecordList::locate(qsizetype i) const
{
    if (i >= m_size)
        return {m_chunks.size(), 0};
    // The chunk is the last one starting at or before i, so i must not be negative. With starts 0,
    // 256, 512 and i = 300, the first greater start is at 2, giving chunk 1 and offset 44.
    const qsizetype chunk = std::upper_bound(m_starts.cbegin(), m_starts.cend(), i) - m_starts.cbegin() - 1;
    return {chunk, i - m_starts.at(chunk)};
}

void RecordList::rechunk(const QList<Pointer>& pointers)
{
    m_chunks.clear();
    for (qsizetype i = 0; i < pointers.size(); i += chunkSize)
        m_chunks.append(pointers.mid(i, chunkSize));
    m_size = pointers.size();
    recount();
    m_index.reset();
}

void RecordList::recount()
{
    m_starts.resize(m_chunks.size());
    qsizetype start = 0;
    for (qsizetype c = 0; c < m_chunks.size(); ++c) {
        m_starts[c] = start;
        start += m_chunks.at(c).size();
    }
}

qsizetype RecordList::indexOf(const QString& id) const
{
    if (!m_index) {
        auto index = std::make_shared<Index>();
        index->reserve(m_size);
        qsizetype i = 0;
        for (const Chunk& chunk : m_chunks) {
            for (const Pointer& p : chunk) {
                // Where an id occurs twice, the first position wins.
                if (!index->contains(p->id))
                    index->insert(p->id, i);
                ++i;
            }
        }
        m_index = std::move(index);
    }
    return m_index->value(id, -1);
}

const GenerationRecord* RecordList::find(const QString& id) const
{
    const qsizetype i = indexOf(id);
    // The list keeps ownership: the pointer is good only while some list still holds this record.
    return i < 0 ? nullptr : pointerAt(i).get();
}

void RecordList::replace(qsizetype i, GenerationRecord record)
{
    const auto [chunk, offset] = locate(i);
    // Compared before the old record is overwritten. With the same id no position changes, so the
    // index stays valid.
    if (record.id != m_chunks.at(chunk).at(offset)->id)
        m_index.reset();
    m_chunks[chunk][offset] = std::make_shared<const GenerationRecord>(std::move(record));
}

void RecordList::insert(qsizetype i, GenerationRecord record)
{
    Pointer p = std::make_shared<const GenerationRecord>(std::move(record));
    m_index.reset();
    ++m_size;
    if (m_chunks.isEmpty()) {
        m_chunks.append(Chunk {std::move(p)});
        recount();
        return;
    }
    // m_size already counts the new record but m_starts is still the old one, so i equal to the
    // old size lands in the last chunk, just past its final record. Only a larger i gives the
    // chunk count.
    auto [chunk, offset] = locate(i);
    if (chunk == m_chunks.size()) { // at the end: the last chunk grows
        --chunk;
        offset = m_chunks.at(chunk).size();
    }
    Chunk& target = m_chunks[chunk];
    target.insert(offset, std::move(p));
    // A chunk reaching 512 records becomes two of 256, which keeps later edits small.
    if (target.size() >= 2 * chunkSize) {
        Chunk second = target.mid(chunkSize);
        target.resize(chunkSize);
        // This insertion can move the chunks and leave target dangling, so target is trimmed
        // first.
        m_chunks.insert(chunk + 1, std::move(second));
    }
    recount();
}

void RecordList::removeAt(qsizetype i)
{
    const auto [chunk, offset] = locate(i);
    m_chunks[chunk].removeAt(offset);
    // Dropping an emptied chunk keeps m_chunks empty exactly when the list is, which insert()
    // relies on.
    if (m_chunks.at(chunk).isEmpty())
        m_chunks.removeAt(chunk);
    --m_size;
    recount();
    m_index.reset();
}

qsizetype RecordList::removeIf(const std::function<bool(const GenerationRecord&)>& match)
{
    QList<Pointer> kept;
    kept.reserve(m_size);
    for (const Chunk& chunk : std::as_const(m_chunks)) {
        for (const Pointer& p : chunk) {
            if (!match(*p))
                kept.append(p);
        }
    }
    const qsizetype removed = m_size - kept.size();
    if (removed > 0)
        rechunk(kept);
    return removed;
}

void RecordList::updateEach(const std::function<void(GenerationRecord&)>& change)
{
    for (qsizetype i = 0; i < m_size; ++i) {
        GenerationRecord copy = at(i);
        change(copy);
        // An unchanged record keeps its pointer, and so its quick comparison in operator==.
        if (!(copy == at(i)))
            replace(i, std::move(copy));
    }
}

QList<GenerationRecord> RecordList::values() const
{
    QList<GenerationRecord> out;
    out.reserve(m_size);
    for (const GenerationRecord& record : *this)
        out.append(record);
    return out;
}

bool RecordList::operator==(const RecordList& other) const
{
    if (m_size != other.m_size)
        return false;
    for (qsizetype i = 0; i < m_size; ++i) {
        const Pointer& a = pointerAt(i);
        const Pointer& b = other.pointerAt(i);
        if (a != b && !(*a == *b))
            return false;
    }
    return true;
}
