#pragma once

// The core of the fast (simdjson) readers of the large stores. A fast reader decodes only what it is sure
// the Qt decoder reads the same way; for anything else it throws `Refused` and the Qt decoder decides.
// Every store's reader goes through these rules, so that no store accepts what Qt refuses.

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

#include <simdjson.h>

#include <bitset>
#include <optional>
#include <string_view>
#include <vector>

namespace FastJson {

using simdjson::dom::element;

//! Thrown inside a fast reader only: hand the file to the Qt decoder.
struct Refused
{
};

//! The text of a string's UTF-8 bytes. A leading byte order mark is refused: fromUtf8 drops it, and the Qt
//! decoder only in a text written without escapes.
QString fromUtf8(std::string_view s);
std::string_view utf8(element v);
QString text(element v);
QStringList strings(element v);
bool flag(element v);
//! A number as the Qt decoder reads it. A zero written otherwise than as an integer may be an underflow
//! ("1e-400"), which Qt refuses: refused, as is anything not a number.
double number(element v);
//! Whole numbers up to 2^53 in magnitude, as the strict field readers accept them.
qint64 whole(element v);
//! A value the reader does not read (a key of a later version) must still be one Qt reads the same way.
void checkUnread(element v);

//! The elements of the document's top-level array; nothing when the bytes are not a JSON array. The
//! elements live as long as `parser` and its next parse.
std::optional<std::vector<element>> rootArray(simdjson::dom::parser& parser, const QByteArray& bytes);

//! Reads each member of an object: `read(field, value)` for a key that `fieldOf` knows (a field number
//! below N), checkUnread for any other. A known key given twice is left to the Qt decoder, whose business
//! it is which one wins. Gives the fields seen.
template <size_t N, typename FieldOf, typename Read>
std::bitset<N> members(element v, FieldOf fieldOf, Read read)
{
    simdjson::dom::object object;
    if (v.get_object().get(object))
        throw Refused {};
    std::bitset<N> seen;
    for (const auto& [key, value] : object) {
        const std::optional<size_t> field = fieldOf(key);
        if (!field) {
            checkUnread(value);
            continue;
        }
        if (seen.test(*field))
            throw Refused {};
        seen.set(*field);
        read(*field, value);
    }
    return seen;
}

//! An object read into a map, each value through `read`; a key given twice is refused, as above.
template <typename T, typename Read>
QMap<QString, T> uniqueMap(element v, Read read)
{
    simdjson::dom::object object;
    if (v.get_object().get(object))
        throw Refused {};
    QMap<QString, T> out;
    for (const auto& [key, value] : object) {
        const QString name = fromUtf8(key);
        if (out.contains(name))
            throw Refused {};
        out.insert(name, read(value));
    }
    return out;
}

//! An optional field: null is absent, anything else goes through `read`.
template <typename T, typename Read>
void readOptional(std::optional<T>& target, element v, Read read)
{
    if (v.is_null())
        target.reset();
    else
        target = read(v);
}

} // namespace FastJson
