#include "platform/json_writer.h"

#include <QChar>

namespace {
char hexDigit(unsigned value)
{
    return static_cast<char>(value < 10 ? '0' + value : 'a' + value - 10);
}
} // namespace

JsonWriter::JsonWriter(Layout layout, Sink sink, qsizetype chunkSize)
    : m_layout(layout)
    , m_sink(std::move(sink))
    , m_chunkSize(chunkSize)
{
    if (m_sink)
        m_buffer.reserve(m_chunkSize + 4096);
}

void JsonWriter::beginArray()
{
    open('[');
}

void JsonWriter::endArray()
{
    close(']');
}

void JsonWriter::beginObject()
{
    open('{');
}

void JsonWriter::endObject()
{
    close('}');
}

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
    flushIfFull();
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

void JsonWriter::finish()
{
    if (m_layout == Layout::Pretty)
        m_buffer.append('\n');
    if (m_sink) {
        m_sink(m_buffer);
        m_buffer.resize(0);
    }
}

// A value inside an array starts its own line; one after a key follows it.
void JsonWriter::beforeValue()
{
    if (m_afterKey) {
        m_afterKey = false;
        return;
    }
    if (m_counts.empty())
        return;
    if (m_counts.back()++ > 0)
        m_buffer.append(m_layout == Layout::Pretty ? QByteArrayView(",\n") : QByteArrayView(","));
    indent(static_cast<qsizetype>(m_counts.size()));
}

void JsonWriter::open(char bracket)
{
    beforeValue();
    m_buffer.append(bracket);
    if (m_layout == Layout::Pretty)
        m_buffer.append('\n');
    m_counts.push_back(0);
}

void JsonWriter::close(char bracket)
{
    const bool empty = m_counts.back() == 0;
    m_counts.pop_back();
    if (m_layout == Layout::Pretty && !empty)
        m_buffer.append('\n');
    indent(static_cast<qsizetype>(m_counts.size()));
    m_buffer.append(bracket);
    flushIfFull();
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
    const char16_t* const end = src + text.size();
    while (src != end) {
        // Plain ASCII runs are copied in one go.
        const char16_t* run = src;
        while (run != end && *run >= 0x20 && *run < 0x80 && *run != u'"' && *run != u'\\')
            ++run;
        if (run != src) {
            const qsizetype at = m_buffer.size();
            m_buffer.resize(at + (run - src));
            char* out = m_buffer.data() + at;
            for (const char16_t* c = src; c != run; ++c)
                *out++ = static_cast<char>(*c);
            src = run;
            if (src == end)
                break;
        }
        const char16_t u = *src++;
        if (u < 0x80) {
            m_buffer.append('\\');
            switch (u) {
            case u'"':
                m_buffer.append('"');
                break;
            case u'\\':
                m_buffer.append('\\');
                break;
            case 0x08:
                m_buffer.append('b');
                break;
            case 0x0c:
                m_buffer.append('f');
                break;
            case 0x0a:
                m_buffer.append('n');
                break;
            case 0x0d:
                m_buffer.append('r');
                break;
            case 0x09:
                m_buffer.append('t');
                break;
            default: {
                const char escape[] = {'u', '0', '0', hexDigit(u >> 4), hexDigit(u & 0xf)};
                m_buffer.append(escape, sizeof escape);
            }
            }
        } else if (u < 0x800) {
            const char bytes[] = {static_cast<char>(0xc0 | (u >> 6)), static_cast<char>(0x80 | (u & 0x3f))};
            m_buffer.append(bytes, sizeof bytes);
        } else if (!QChar::isSurrogate(u)) {
            const char bytes[] = {static_cast<char>(0xe0 | (u >> 12)), static_cast<char>(0x80 | ((u >> 6) & 0x3f)),
                static_cast<char>(0x80 | (u & 0x3f))};
            m_buffer.append(bytes, sizeof bytes);
        } else if (QChar::isHighSurrogate(u) && src != end && QChar::isLowSurrogate(*src)) {
            const char32_t c = QChar::surrogateToUcs4(u, *src++);
            const char bytes[] = {static_cast<char>(0xf0 | (c >> 18)), static_cast<char>(0x80 | ((c >> 12) & 0x3f)),
                static_cast<char>(0x80 | ((c >> 6) & 0x3f)), static_cast<char>(0x80 | (c & 0x3f))};
            m_buffer.append(bytes, sizeof bytes);
        } else {
            // A lone surrogate has no UTF-8 form: escaped, as QJsonDocument does.
            const char escape[] = {'\\', 'u', hexDigit((u >> 12) & 0xf), hexDigit((u >> 8) & 0xf),
                hexDigit((u >> 4) & 0xf), hexDigit(u & 0xf)};
            m_buffer.append(escape, sizeof escape);
        }
    }
    m_buffer.append('"');
}

void JsonWriter::flushIfFull()
{
    if (m_sink && m_buffer.size() >= m_chunkSize) {
        m_sink(m_buffer);
        m_buffer.resize(0); // keeps the capacity
    }
}
