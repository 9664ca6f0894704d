/*
 * Cuts the text of a JSON array into byte ranges at its top-level commas, without parsing it.
 * split walks the text once, leaping over strings and counting brackets; documentOf puts brackets
 * round one range so that it parses alone. Slices are mere offsets and fit only the document they
 * were cut from.
 */
#include "platform/json_array_slices.h"

#include <cstring>

namespace JsonArraySlices {

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Whether the run holds nothing but blanks: a cut next to it would hide a missing element ("[1,]").
bool isBlankRun(const char* text, qsizetype begin, qsizetype end)
{
    for (qsizetype i = begin; i < end; ++i) {
        if (!isBlank(text[i]))
            return false;
    }
    return true;
}

} // namespace

std::optional<QList<Slice>> split(const QByteArray& document, qsizetype sliceBytes)
{
    const char* const text = document.constData();
    const qsizetype size = document.size();
    qsizetype i = 0;
    while (i < size && isBlank(text[i]))
        ++i;
    if (i == size || text[i] != '[')
        return std::nullopt;
    ++i;

    QList<Slice> slices;
    // With sliceBytes 3, "[1,2,3]" is cut at its second comma, into "1,2" and "3".
    Slice current {i, i};
    int depth = 0; // of brackets and braces inside the top-level array
    for (; i < size; ++i) {
        const char c = text[i];
        if (c == '"') {
            // To the closing quote: the first one after an even run of backslashes.
            for (;;) {
                const void* quote = std::memchr(text + i + 1, '"', size_t(size - i - 1));
                if (!quote)
                    return std::nullopt;
                i = static_cast<const char*>(quote) - text;
                qsizetype backslashes = 0;
                // Stops at the opening quote or an earlier escaped one at the latest, so it cannot
                // run off the front.
                while (text[i - 1 - backslashes] == '\\')
                    ++backslashes;
                if (backslashes % 2 == 0)
                    break;
            }
        } else if (c == '[' || c == '{') {
            // Both kinds count alike: "[{]]" passes here and fails when its slice is parsed.
            ++depth;
        } else if (c == ']' || c == '}') {
            if (depth > 0) {
                --depth;
                continue;
            }
            // A blank run is allowed only as the sole slice, which is the empty array.
            if (c != ']' || (!slices.isEmpty() && isBlankRun(text, current.begin, i)))
                return std::nullopt;
            current.end = i;
            slices.append(current);
            for (++i; i < size; ++i) {
                if (!isBlank(text[i]))
                    return std::nullopt;
            }
            return slices;
        } else if (c == ',' && depth == 0 && i - current.begin >= sliceBytes) {
            if (isBlankRun(text, current.begin, i))
                return std::nullopt;
            current.end = i;
            slices.append(current);
            current = Slice {i + 1, i + 1};
        }
    }
    return std::nullopt;
}

QByteArray documentOf(const QByteArray& document, const Slice& slice)
{
    QByteArray run;
    run.reserve(slice.end - slice.begin + 2);
    run.append('[').append(QByteArrayView(document).sliced(slice.begin, slice.end - slice.begin)).append(']');
    return run;
}

} // namespace JsonArraySlices
