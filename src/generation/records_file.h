#pragma once

#include "platform/encoded_list.h"
#include "platform/json_writer.h"
#include "records/generation_record.h"
#include "records/record_list.h"

#include <QByteArray>
#include <QList>

#include <optional>

//! The records file's one encoder and decoder: a JSON array of generation records with moments as
//! ISO 8601 text in whole seconds. The model's save writes it pretty, the daily runner compact.
namespace RecordsFile {

enum class Layout {
    Pretty, //!< indented, keys sorted
    Compact, //!< one line
};

inline JsonWriter::Layout writerLayout(Layout layout)
{
    return layout == Layout::Pretty ? JsonWriter::Layout::Pretty : JsonWriter::Layout::Compact;
}

//! One record as an object with sorted keys, as QJsonObject orders them.
void writeRecord(JsonWriter& out, const GenerationRecord& record);

//! The whole file: byte for byte what QJsonDocument writes for GenerationRecord::listToJson.
template <typename Records>
void write(JsonWriter& out, const Records& records)
{
    out.beginArray();
    for (const auto& record : records) {
        if constexpr (std::is_same_v<std::decay_t<decltype(record)>, GenerationRecord>)
            writeRecord(out, record);
        else
            writeRecord(out, *record);
    }
    out.endArray();
    out.finish();
}

template <typename Records>
QByteArray encode(const Records& records, Layout layout)
{
    JsonWriter out(writerLayout(layout));
    write(out, records);
    return out.takeBytes();
}
inline QByteArray encode(const RecordList& records, Layout layout)
{
    return encode<RecordList>(records, layout);
}

//! The encoded form of each record, kept from one save to the next on the store's thread (see EncodedList).
class EncodedRecords
{
public:
    //! The whole file for `records`, byte for byte as encode() makes it, handed to `sink` in pieces.
    void write(const RecordList& records, Layout layout, const JsonWriter::PieceSink& sink);

private:
    EncodedList<GenerationRecord> m_pretty;
    EncodedList<GenerationRecord> m_compact;
};

//! The records in file order; throws DecodingError when the bytes are not such an array (one bad
//! element, or a date with a fraction of a second, fails the whole file). Read by the fast reader;
//! whatever it refuses goes to the Qt decoder, so both accept exactly the same files.
RecordList decode(const QByteArray& bytes);
//! The fast reader alone: nullopt for anything it does not decode itself, errors included.
std::optional<RecordList> decodeFast(const QByteArray& bytes);
//! The Qt decoder alone.
RecordList decodeWithQt(const QByteArray& bytes);

} // namespace RecordsFile
