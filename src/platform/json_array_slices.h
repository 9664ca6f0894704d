#pragma once

#include <QByteArray>
#include <QList>

#include <optional>

//! A JSON document that is one array of tens of thousands of elements, cut between its elements so that the
//! pieces can be parsed side by side on the thread pool.
namespace JsonArraySlices {

//! Whole elements of the top-level array: the document's bytes [begin, end).
struct Slice
{
    qsizetype begin = 0;
    qsizetype end = 0;
};

//! The top-level array cut at the commas between its elements into runs of at least `sliceBytes` (the last may
//! be shorter), found by its brackets and strings alone. Nullopt when the text is not one array as far as
//! those show: it is then parsed whole, which tells the fault. A run that is not valid JSON fails its own parse.
std::optional<QList<Slice>> split(const QByteArray& document, qsizetype sliceBytes);

//! The run as an array document of its own.
QByteArray documentOf(const QByteArray& document, const Slice& slice);

} // namespace JsonArraySlices
