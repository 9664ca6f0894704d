#pragma once

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <utility>

//! A list of records that are shared and never changed in place: a change swaps one pointer, so copying the
//! list (a snapshot for a save, the value before a change) stays cheap with tens of thousands of records, and
//! a snapshot can be read on another thread. The pointers are held in chunks of a few hundred, each shared
//! between copies: a change to a list whose snapshot is being written copies one chunk, not the whole list.
//! T has a QString `id` and operator==.
template <typename T>
class SharedList
{
public:
    using Pointer = std::shared_ptr<const T>;
    using Chunk = QList<Pointer>;

    class const_iterator
    {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = T;
        using difference_type = qsizetype;
        using pointer = const T*;
        using reference = const T&;

        const_iterator() = default;
        const_iterator(const SharedList* list, qsizetype index)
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
        const SharedList* m_list = nullptr;
        qsizetype m_index = 0;
        qsizetype m_chunk = 0;
        qsizetype m_offset = 0;
    };
    using iterator = const_iterator;

    SharedList() = default;
    SharedList(std::initializer_list<T> values) { rechunk(pointersOf(values)); }
    SharedList(const QList<T>& values) { rechunk(pointersOf(values)); } // NOLINT: a plain list converts
    explicit SharedList(const QList<Pointer>& pointers) { rechunk(pointers); }

    const_iterator begin() const { return const_iterator(this, 0); }
    const_iterator end() const { return const_iterator(this, m_size); }
    const_iterator cbegin() const { return begin(); }
    const_iterator cend() const { return end(); }
    qsizetype size() const { return m_size; }
    qsizetype count() const { return m_size; }
    bool isEmpty() const { return m_size == 0; }
    const T& at(qsizetype i) const { return *pointerAt(i); }
    const T& operator[](qsizetype i) const { return at(i); }
    const T& first() const { return at(0); }
    const T& last() const { return at(m_size - 1); }
    //! The shared value at position i.
    const Pointer& pointerAt(qsizetype i) const
    {
        const auto [chunk, offset] = locate(i);
        return m_chunks.at(chunk).at(offset);
    }

    //! The position of the value with this id, or -1. Looked up in an index of the ids, which a change of
    //! positions or ids makes again at the next lookup.
    qsizetype indexOf(const QString& id) const
    {
        if (!m_index) {
            auto index = std::make_shared<Index>();
            index->reserve(m_size);
            qsizetype i = 0;
            for (const Chunk& chunk : m_chunks) {
                for (const Pointer& p : chunk) {
                    if (!index->contains(p->id))
                        index->insert(p->id, i);
                    ++i;
                }
            }
            m_index = std::move(index);
        }
        return m_index->value(id, -1);
    }
    //! The value with this id, or nullptr; valid while this list (or a copy of it) holds it.
    const T* find(const QString& id) const
    {
        const qsizetype i = indexOf(id);
        return i < 0 ? nullptr : pointerAt(i).get();
    }
    bool contains(const QString& id) const { return indexOf(id) >= 0; }
    //! Makes the index of the ids now (after a load), so that the first lookup finds it made.
    void indexIds() const { indexOf(QString()); }

    void replace(qsizetype i, T value)
    {
        const auto [chunk, offset] = locate(i);
        if (value.id != m_chunks.at(chunk).at(offset)->id)
            m_index.reset();
        m_chunks[chunk][offset] = std::make_shared<const T>(std::move(value));
    }
    void insert(qsizetype i, T value)
    {
        Pointer p = std::make_shared<const T>(std::move(value));
        m_index.reset();
        ++m_size;
        if (m_chunks.isEmpty()) {
            m_chunks.append(Chunk {std::move(p)});
            recount();
            return;
        }
        auto [chunk, offset] = locate(i);
        if (chunk == m_chunks.size()) { // at the end: the last chunk grows
            --chunk;
            offset = m_chunks.at(chunk).size();
        }
        Chunk& target = m_chunks[chunk];
        target.insert(offset, std::move(p));
        if (target.size() >= 2 * chunkSize) {
            Chunk second = target.mid(chunkSize);
            target.resize(chunkSize);
            m_chunks.insert(chunk + 1, std::move(second));
        }
        recount();
    }
    void prepend(T value) { insert(0, std::move(value)); }
    void append(T value) { insert(m_size, std::move(value)); }
    void removeAt(qsizetype i)
    {
        const auto [chunk, offset] = locate(i);
        m_chunks[chunk].removeAt(offset);
        if (m_chunks.at(chunk).isEmpty())
            m_chunks.removeAt(chunk);
        --m_size;
        recount();
        m_index.reset();
    }
    //! Removes every value for which `match` is true; returns how many went.
    qsizetype removeIf(const std::function<bool(const T&)>& match)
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
    //! Gives `change` a copy of each value and keeps the copy only where it differs; how many changed.
    qsizetype updateEach(const std::function<void(T&)>& change)
    {
        return updateWhere([](const T&) { return true; }, change);
    }
    //! Gives `change` a copy of each value that `select` picks and keeps the copy where it differs; how many
    //! changed. Values not picked are not copied.
    qsizetype updateWhere(const std::function<bool(const T&)>& select, const std::function<void(T&)>& change)
    {
        qsizetype changed = 0;
        for (qsizetype i = 0; i < m_size; ++i) {
            if (!select(at(i)))
                continue;
            T copy = at(i);
            change(copy);
            if (!(copy == at(i))) {
                replace(i, std::move(copy));
                ++changed;
            }
        }
        return changed;
    }

    //! Copies of the values, in order.
    QList<T> values() const
    {
        QList<T> out;
        out.reserve(m_size);
        for (const T& value : *this)
            out.append(value);
        return out;
    }

    //! Equal values in the same order.
    bool operator==(const SharedList& other) const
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
    bool operator==(const QList<T>& other) const
    {
        return m_size == other.size() && std::equal(begin(), end(), other.cbegin());
    }

    // For code that follows the list from one version to the next without reading every value.
    qsizetype chunkCount() const { return m_chunks.size(); }
    const Chunk& chunk(qsizetype c) const { return m_chunks.at(c); }
    qsizetype chunkStart(qsizetype c) const { return m_starts.at(c); }

    //! Calls `added` with the position and value of each value of `now` that `before` does not hold (new or
    //! changed), in order. Costs what changed: chunks that both versions share are not read.
    static void forEachAdded(
        const SharedList& before, const SharedList& now, const std::function<void(qsizetype, const T&)>& added)
    {
        QSet<const void*> beforeChunks;
        for (const Chunk& c : before.m_chunks)
            beforeChunks.insert(c.constData());
        QSet<const void*> nowChunks;
        QList<qsizetype> fresh; // chunks of now that before does not share
        for (qsizetype c = 0; c < now.m_chunks.size(); ++c) {
            nowChunks.insert(now.m_chunks.at(c).constData());
            if (!beforeChunks.contains(now.m_chunks.at(c).constData()))
                fresh.append(c);
        }
        if (fresh.isEmpty())
            return;
        // Values of before's other chunks that moved (a chunk split, a removal) are not new.
        QSet<const T*> held;
        for (const Chunk& c : before.m_chunks) {
            if (nowChunks.contains(c.constData()))
                continue;
            for (const Pointer& p : c)
                held.insert(p.get());
        }
        for (const qsizetype c : fresh) {
            const Chunk& chunk = now.m_chunks.at(c);
            for (qsizetype offset = 0; offset < chunk.size(); ++offset) {
                if (!held.contains(chunk.at(offset).get()))
                    added(now.m_starts.at(c) + offset, *chunk.at(offset));
            }
        }
    }

private:
    using Index = QHash<QString, qsizetype>;
    // Big enough that a list of 40,000 has few chunks, small enough that copying one is quick.
    static constexpr qsizetype chunkSize = 256;

    template <typename Values>
    static QList<Pointer> pointersOf(const Values& values)
    {
        QList<Pointer> pointers;
        pointers.reserve(qsizetype(values.size()));
        for (const T& value : values)
            pointers.append(std::make_shared<const T>(value));
        return pointers;
    }

    //! The chunk and the place in it of position i; the end is (number of chunks, 0).
    std::pair<qsizetype, qsizetype> locate(qsizetype i) const
    {
        if (i >= m_size)
            return {m_chunks.size(), 0};
        const qsizetype chunk = std::upper_bound(m_starts.cbegin(), m_starts.cend(), i) - m_starts.cbegin() - 1;
        return {chunk, i - m_starts.at(chunk)};
    }
    //! Makes the chunks anew from these pointers.
    void rechunk(const QList<Pointer>& pointers)
    {
        m_chunks.clear();
        for (qsizetype i = 0; i < pointers.size(); i += chunkSize)
            m_chunks.append(pointers.mid(i, chunkSize));
        m_size = pointers.size();
        recount();
        m_index.reset();
    }
    //! Recounts where each chunk starts after chunks changed size.
    void recount()
    {
        m_starts.resize(m_chunks.size());
        qsizetype start = 0;
        for (qsizetype c = 0; c < m_chunks.size(); ++c) {
            m_starts[c] = start;
            start += m_chunks.at(c).size();
        }
    }

    QList<Chunk> m_chunks; //!< never an empty chunk
    QList<qsizetype> m_starts; //!< position of each chunk's first value
    qsizetype m_size = 0;
    //! Position of the first value of each id; shared by copies of the list, made on the first lookup.
    mutable std::shared_ptr<const Index> m_index;
};
