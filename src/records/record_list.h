#pragma once

#include "records/generation_record.h"

#include <QHash>
#include <QList>
#include <QString>

#include <functional>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <utility>

//! The generation records, newest first. Each record is shared and never changed in place: a change
//! swaps one pointer, so copying the list (a snapshot for a save, the value before a change) stays cheap
//! with tens of thousands of records, and a snapshot can be read on another thread. The pointers are held
//! in chunks of a few hundred, each shared between copies: a change to a list whose snapshot is being
//! written copies one chunk, not the whole list.
class RecordList
{
public:
    using Pointer = std::shared_ptr<const GenerationRecord>;

    class const_iterator
    {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = GenerationRecord;
        using difference_type = qsizetype;
        using pointer = const GenerationRecord*;
        using reference = const GenerationRecord&;

        const_iterator() = default;
        const_iterator(const RecordList* list, qsizetype index)
            : m_list(list)
            , m_index(index)
        {
            const auto [chunk, offset] = list->locate(index);
            m_chunk = chunk;
            m_offset = offset;
        }
        reference operator*() const { return *m_list->m_chunks.at(m_chunk).at(m_offset); }
        pointer operator->() const { return &**this; }
        const_iterator& operator++()
        {
            ++m_index;
            if (++m_offset == m_list->m_chunks.at(m_chunk).size()) {
                ++m_chunk;
                m_offset = 0;
            }
            return *this;
        }
        const_iterator operator++(int)
        {
            const_iterator before = *this;
            ++*this;
            return before;
        }
        const_iterator& operator--()
        {
            --m_index;
            if (m_offset == 0) {
                --m_chunk;
                m_offset = m_list->m_chunks.at(m_chunk).size() - 1;
            } else {
                --m_offset;
            }
            return *this;
        }
        const_iterator& operator+=(difference_type n) { return *this = const_iterator(m_list, m_index + n); }
        const_iterator operator+(difference_type n) const { return const_iterator(m_list, m_index + n); }
        const_iterator operator-(difference_type n) const { return const_iterator(m_list, m_index - n); }
        difference_type operator-(const const_iterator& other) const { return m_index - other.m_index; }
        reference operator[](difference_type n) const { return m_list->at(m_index + n); }
        bool operator==(const const_iterator& other) const { return m_index == other.m_index; }
        auto operator<=>(const const_iterator& other) const { return m_index <=> other.m_index; }

    private:
        const RecordList* m_list = nullptr;
        qsizetype m_index = 0;
        qsizetype m_chunk = 0;
        qsizetype m_offset = 0;
    };
    using iterator = const_iterator;

    RecordList() = default;
    RecordList(std::initializer_list<GenerationRecord> records);
    RecordList(const QList<GenerationRecord>& records); // NOLINT: a plain list converts, as tests build them
    explicit RecordList(const QList<Pointer>& records) { rechunk(records); }

    const_iterator begin() const { return const_iterator(this, 0); }
    const_iterator end() const { return const_iterator(this, m_size); }
    qsizetype size() const { return m_size; }
    qsizetype count() const { return m_size; }
    bool isEmpty() const { return m_size == 0; }
    const GenerationRecord& at(qsizetype i) const { return *pointerAt(i); }
    const GenerationRecord& operator[](qsizetype i) const { return at(i); }
    const GenerationRecord& first() const { return at(0); }
    const GenerationRecord& last() const { return at(m_size - 1); }
    //! The shared record at position i.
    const Pointer& pointerAt(qsizetype i) const
    {
        const auto [chunk, offset] = locate(i);
        return m_chunks.at(chunk).at(offset);
    }

    //! The position of the record with this id, or -1. Looked up in an index of the ids, which a change of
    //! positions or ids makes again at the next lookup.
    qsizetype indexOf(const QString& id) const;
    //! The record with this id, or nullptr; valid while this list (or a copy of it) holds it.
    const GenerationRecord* find(const QString& id) const;
    bool contains(const QString& id) const { return indexOf(id) >= 0; }
    //! Makes the index of the ids now (after a load), so that the first lookup finds it made.
    void indexIds() const { indexOf(QString()); }

    void replace(qsizetype i, GenerationRecord record);
    void insert(qsizetype i, GenerationRecord record);
    void prepend(GenerationRecord record) { insert(0, std::move(record)); }
    void append(GenerationRecord record) { insert(m_size, std::move(record)); }
    void removeAt(qsizetype i);
    //! Removes every record for which `match` is true; returns how many went.
    qsizetype removeIf(const std::function<bool(const GenerationRecord&)>& match);
    //! Gives `change` a copy of each record and keeps the copy only where it differs.
    void updateEach(const std::function<void(GenerationRecord&)>& change);

    //! Copies of the records, in order.
    QList<GenerationRecord> values() const;

    //! Equal records in the same order.
    bool operator==(const RecordList& other) const;

private:
    using Chunk = QList<Pointer>;
    using Index = QHash<QString, qsizetype>;

    //! The chunk and the place in it of position i; the end is (number of chunks, 0).
    std::pair<qsizetype, qsizetype> locate(qsizetype i) const;
    //! Makes the chunks anew from these pointers.
    void rechunk(const QList<Pointer>& pointers);
    //! Recounts where each chunk starts after chunks changed size.
    void recount();

    QList<Chunk> m_chunks; //!< never an empty chunk
    QList<qsizetype> m_starts; //!< position of each chunk's first record
    qsizetype m_size = 0;
    //! Position of the first record of each id; shared by copies of the list, made on the first lookup.
    mutable std::shared_ptr<const Index> m_index;
};
