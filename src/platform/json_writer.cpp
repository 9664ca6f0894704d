/*
 * Builds JSON as UTF-8 text in one buffer, compact or indented. Each value and key passes through
 * beforeValue, which uses two pieces of state: m_counts, with the number of members written so far
 * for each open level, and m_afterKey, set between a key and its value. The caller keeps the
 * order: every end matches a begin, and in an object a key precedes each value; nothing here
 * checks it. writeArray stands apart and hands a sink ready-made elements without touching a
 * buffer.
 */
#include "platform/json_writer.h"

#include <QChar>
#include <QLocale>

#include <cmath>

namespace {
// Takes 0 to 15 only; the digits are lower case.
char hexDigit(unsigned value)
{
    return static_cast<char>(value < 10 ? '0' + value : 'a' + value - 10);
}
} // namespace

JsonWriter::JsonWriter(Layout layout)
    : m_layout(layout)
{
}

void JsonWriter::beginArray()
{
    open('[');
}

void JsonWriter::endArray()
{
    close(']');
}

void JsonWriter::writeArray(
    Layout layout, qsizetype count, const std::function<QByteArray(qsizetype)>& element, const PieceSink& sink)
{
    // Elements are placed as they come, so in the pretty layout each must already bring its own
    // indentation.
    const bool pretty = layout == Layout::Pretty;
    std::vector<QByteArray> elements; // shared, not copied: they only have to outlive the sink's call
    elements.reserve(static_cast<size_t>(count));
    std::vector<QByteArrayView> pieces;
    // An opening, the elements, a separator between each two and a closing: three elements make
    // seven pieces.
    pieces.reserve(static_cast<size_t>(2 * count + 1));
    pieces.push_back(pretty ? "[\n" : "[");
    for (qsizetype i = 0; i < count; ++i) {
        if (i > 0)
            pieces.push_back(elementSeparator(layout));
        elements.push_back(element(i));
        pieces.push_back(elements.back());
    }
    if (!pretty)
        pieces.push_back("]");
    else
        pieces.push_back(count > 0 ? "\n]\n" : "]\n");
    // The views point into `elements`, which ends with this function, so the sink must be done
    // with them when it returns.
    sink(pieces);
}

// Opens a level without writing its bracket: what follows is indented and separated like the
// elements of an array whose brackets are written elsewhere, as writeArray does.
void JsonWriter::continueArray()
{
    m_counts.push_back(0);
}

void JsonWriter::beginObject()
{
    open('{');
}

void JsonWriter::endObject()
{
    close('}');
}

// The key, not its value, is what counts as the object's member and gets the separator and
// indentation. m_afterKey is set last, so that it holds for the next value and not for the key
// itself.
void JsonWriter::key(QStringView name)
{
    beforeValue();
    string(name);
    m_buffer.append(m_layout == Layout::Pretty ? QByteArrayView(": ") : QByteArrayView(":"));
    m_afterKey = true;
}

void JsonWriter::value(QStringView text)
{
    beforeValue();
    string(text);
}

void JsonWriter::value(qint64 number)
{
    beforeValue();
    m_buffer.append(QByteArray::number(number));
}

void JsonWriter::value(bool flag)
{
    beforeValue();
    m_buffer.append(flag ? QByteArrayView("true") : QByteArrayView("false"));
}

void JsonWriter::value(double number)
{
    beforeValue();
    // QJsonValue keeps a whole number within ±2^53 as an integer (so -0 is "0"), and the document writes
    // every other finite double in the shortest 'g' form.
    constexpr double exactLimit = 9007199254740992.0;
    // JSON has no infinity or NaN. The limit also keeps the cast within qint64: 3.0 gives "3", 0.5
    // gives "0.5", and 1e300, though whole, gives "1e+300".
    if (!std::isfinite(number))
        m_buffer.append("null");
    else if (number == std::trunc(number) && std::fabs(number) <= exactLimit)
        m_buffer.append(QByteArray::number(static_cast<qint64>(number)));
    else
        m_buffer.append(QByteArray::number(number, 'g', QLocale::FloatingPointShortest));
}

// Nothing is escaped, so the text must be ASCII without quotes, backslashes or control characters.
void JsonWriter::plainValue(QByteArrayView ascii)
{
    beforeValue();
    m_buffer.append('"');
    m_buffer.append(ascii);
    m_buffer.append('"');
}

// Expects one complete JSON value. It is separated like any other, but its inner lines are not
// indented anew.
void JsonWriter::rawValue(QByteArrayView json)
{
    beforeValue();
    m_buffer.append(json);
}

// Adds the final line break only; levels still open are not closed.
void JsonWriter::finish()
{
    if (m_layout == Layout::Pretty)
        m_buffer.append('\n');
}

// A value inside an array starts its own line; one after a key follows it.
void JsonWriter::beforeValue()
{
    if (m_afterKey) {
        m_afterKey = false;
        return;
    }
    // A value at the top level has neither separator nor indentation.
    if (m_counts.empty())
        return;
    // The count is compared before it grows: the first member sees 0 and gets no separator, the
    // second sees 1 and does.
    if (m_counts.back()++ > 0)
        m_buffer.append(elementSeparator(m_layout));
    indent(static_cast<qsizetype>(m_counts.size()));
}

void JsonWriter::open(char bracket)
{
    // Must come before the push, since the bracket is itself a member of the outer level.
    beforeValue();
    m_buffer.append(bracket);
    if (m_layout == Layout::Pretty)
        m_buffer.append('\n');
    m_counts.push_back(0);
}

// Needs an open level, as back() on an empty vector is undefined. The level is popped before
// indenting, which puts the bracket in line with the outer level. An empty container adds no line
// break, because open already wrote one.
void JsonWriter::close(char bracket)
{
    const bool empty = m_counts.back() == 0;
    m_counts.pop_back();
    if (m_layout == Layout::Pretty && !empty)
        m_buffer.append('\n');
    indent(static_cast<qsizetype>(m_counts.size()));
    m_buffer.append(bracket);
}

void JsonWriter::indent(qsizetype depth)
{
    if (m_layout == Layout::Pretty)
        m_buffer.append(4 * depth, ' ');
}

void JsonWriter::string(QStringView text)
{
    m_buffer.append('"');
    const char16_t* src = text.utf16();
    const char16_t* const textEnd = src + text.size();
    while (src != textEnd) {
        // A slice at a time: room for its worst case (six bytes per code unit), written through a pointer,
        // then cut to size. A pair astride the slice's end is written whole in this slice: its four bytes fit
        // in the six kept for its first half.
        constexpr qsizetype sliceSize = 1 << 16;
        const char16_t* end = textEnd - src > sliceSize ? src + sliceSize : textEnd;
        const qsizetype at = m_buffer.size();
        // Resizing may move the buffer, so the write pointer is taken afresh after it.
        m_buffer.resize(at + 6 * (end - src));
        char* out = m_buffer.data() + at;
        // Less-than, not unequal: a pair astride the slice's end leaves src one past `end`.
        while (src < end) {
            const char16_t u = *src++;
            if (u >= 0x20 && u < 0x80 && u != u'"' && u != u'\\') {
                *out++ = static_cast<char>(u);
            } else if (u < 0x80) {
                *out++ = '\\';
                switch (u) {
                case u'"':
                    *out++ = '"';
                    break;
                case u'\\':
                    *out++ = '\\';
                    break;
                case 0x08:
                    *out++ = 'b';
                    break;
                case 0x0c:
                    *out++ = 'f';
                    break;
                case 0x0a:
                    *out++ = 'n';
                    break;
                case 0x0d:
                    *out++ = 'r';
                    break;
                case 0x09:
                    *out++ = 't';
                    break;
                default:
                    *out++ = 'u';
                    *out++ = '0';
                    *out++ = '0';
                    *out++ = hexDigit(u >> 4);
                    *out++ = hexDigit(u & 0xf);
                }
            } else if (u < 0x800) {
                *out++ = static_cast<char>(0xc0 | (u >> 6));
                *out++ = static_cast<char>(0x80 | (u & 0x3f));
            } else if (u == 0xfeff) {
                // Qt's parser drops a raw byte order mark that starts a string: escaped, it reads back.
                for (const char c : {'\\', 'u', 'f', 'e', 'f', 'f'})
                    *out++ = c;
            } else if (!QChar::isSurrogate(u)) {
                *out++ = static_cast<char>(0xe0 | (u >> 12));
                *out++ = static_cast<char>(0x80 | ((u >> 6) & 0x3f));
                *out++ = static_cast<char>(0x80 | (u & 0x3f));
            } else if (QChar::isHighSurrogate(u) && src != textEnd && QChar::isLowSurrogate(*src)) {
                // The second half is consumed here, so the loop does not meet it as a lone
                // surrogate. d83d de00 joins to U+1F600 and is written as f0 9f 98 80.
                const char32_t c = QChar::surrogateToUcs4(u, *src++);
                *out++ = static_cast<char>(0xf0 | (c >> 18));
                *out++ = static_cast<char>(0x80 | ((c >> 12) & 0x3f));
                *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3f));
                *out++ = static_cast<char>(0x80 | (c & 0x3f));
            } else {
                // A lone surrogate has no UTF-8 form: escaped, as QJsonDocument does.
                *out++ = '\\';
                *out++ = 'u';
                *out++ = hexDigit((u >> 12) & 0xf);
                *out++ = hexDigit((u >> 8) & 0xf);
                *out++ = hexDigit((u >> 4) & 0xf);
                *out++ = hexDigit(u & 0xf);
            }
        }
        // Drops the unused part of the worst case, so the next slice or the closing quote follows
        // directly.
        m_buffer.resize(out - m_buffer.constData());
    }
    m_buffer.append('"');
}
