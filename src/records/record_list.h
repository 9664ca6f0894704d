#pragma once

#include "records/generation_record.h"

#include <QList>
#include <QString>

#include <functional>
#include <initializer_list>
#include <iterator>
#include <memory>

//! The generation records, newest first. Each record is shared and never changed in place: a change
//! swaps one pointer, so copying the list (a snapshot for a save, the value before a change) stays cheap
//! with tens of thousands of records, and a snapshot can be read on another thread.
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
        explicit const_iterator(QList<Pointer>::const_iterator it)
            : m_it(it)
        {
        }
        reference operator*() const { return **m_it; }
        pointer operator->() const { return m_it->get(); }
        const_iterator& operator++()
        {
            ++m_it;
            return *this;
        }
        const_iterator operator++(int) { return const_iterator(m_it++); }
        const_iterator& operator--()
        {
            --m_it;
            return *this;
        }
        const_iterator& operator+=(difference_type n)
        {
            m_it += n;
            return *this;
        }
        const_iterator operator+(difference_type n) const { return const_iterator(m_it + n); }
        const_iterator operator-(difference_type n) const { return const_iterator(m_it - n); }
        difference_type operator-(const const_iterator& other) const { return m_it - other.m_it; }
        reference operator[](difference_type n) const { return *m_it[n]; }
        bool operator==(const const_iterator& other) const = default;
        auto operator<=>(const const_iterator& other) const = default;

    private:
        QList<Pointer>::const_iterator m_it;
    };
    using iterator = const_iterator;

    RecordList() = default;
    RecordList(std::initializer_list<GenerationRecord> records);
    RecordList(const QList<GenerationRecord>& records); // NOLINT: a plain list converts, as tests build them

    const_iterator begin() const { return const_iterator(m_items.cbegin()); }
    const_iterator end() const { return const_iterator(m_items.cend()); }
    qsizetype size() const { return m_items.size(); }
    qsizetype count() const { return m_items.size(); }
    bool isEmpty() const { return m_items.isEmpty(); }
    const GenerationRecord& at(qsizetype i) const { return *m_items.at(i); }
    const GenerationRecord& operator[](qsizetype i) const { return *m_items.at(i); }
    const GenerationRecord& first() const { return *m_items.first(); }
    const GenerationRecord& last() const { return *m_items.last(); }

    //! The position of the record with this id, or -1.
    qsizetype indexOf(const QString& id) const;
    //! The record with this id, or nullptr; valid while this list (or a copy of it) holds it.
    const GenerationRecord* find(const QString& id) const;
    bool contains(const QString& id) const { return indexOf(id) >= 0; }

    void replace(qsizetype i, GenerationRecord record);
    void insert(qsizetype i, GenerationRecord record);
    void prepend(GenerationRecord record) { insert(0, std::move(record)); }
    void append(GenerationRecord record) { insert(m_items.size(), std::move(record)); }
    void removeAt(qsizetype i) { m_items.removeAt(i); }
    //! Removes every record for which `match` is true; returns how many went.
    qsizetype removeIf(const std::function<bool(const GenerationRecord&)>& match);
    //! Gives `change` a copy of each record and keeps the copy only where it differs.
    void updateEach(const std::function<void(GenerationRecord&)>& change);

    //! Copies of the records, in order.
    QList<GenerationRecord> values() const;

    //! Equal records in the same order.
    bool operator==(const RecordList& other) const;

private:
    QList<Pointer> m_items;
};
