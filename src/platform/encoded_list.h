#pragma once

#include "platform/json_writer.h"
#include "platform/shared_list.h"

#include <QByteArray>

#include <functional>
#include <unordered_map>

//! The encoded form of each value of a SharedList, kept from one save to the next on the store's thread:
//! values are shared and never changed in place, so a save encodes only the values that are new since the
//! last one.
template <typename T>
class EncodedList
{
public:
    //! One element's bytes as an array element (what continueArray() begins).
    using Encode = std::function<QByteArray(const T&)>;

    //! The whole array document for `list`, handed to `sink` in pieces.
    void write(const SharedList<T>& list, JsonWriter::Layout layout, const Encode& encode,
        const JsonWriter::PieceSink& sink)
    {
        Entries current;
        current.reserve(static_cast<size_t>(list.size()));
        const auto encoded = [&](qsizetype i) {
            const typename SharedList<T>::Pointer& value = list.pointerAt(i);
            if (const auto it = m_known.find(value.get()); it != m_known.end())
                return current.emplace(value.get(), std::move(it->second)).first->second.bytes;
            return current.emplace(value.get(), Entry {value, encode(*value)}).first->second.bytes;
        };
        JsonWriter::writeArray(layout, list.size(), encoded, sink);
        m_known = std::move(current); // values gone from the list are forgotten
    }

private:
    struct Entry
    {
        typename SharedList<T>::Pointer value; //!< keeps the address from being reused by another value
        QByteArray bytes;
    };
    using Entries = std::unordered_map<const T*, Entry>;
    Entries m_known;
};
