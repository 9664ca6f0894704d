#pragma once

#include "records/generation_record.h"
#include "records/record_list.h"

#include <QByteArray>
#include <QList>

//! The records file's one encoder and decoder: a JSON array of generation records with moments as
//! ISO 8601 text in whole seconds. The model's save writes it pretty, the daily runner compact.
namespace RecordsFile {

enum class Layout {
    Pretty, //!< indented, keys sorted
    Compact, //!< one line
};

QByteArray encode(const RecordList& records, Layout layout);
//! The records in file order; throws DecodingError when the bytes are not such an array (one bad
//! element, or a date with a fraction of a second, fails the whole file).
QList<GenerationRecord> decode(const QByteArray& bytes);

} // namespace RecordsFile
