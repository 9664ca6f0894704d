#pragma once

// Pieces shared by the fast (simdjson) readers of the large stores. A fast reader decodes only what it is
// sure the Qt decoder reads the same way; for anything else it throws `Refused` and the Qt decoder decides.

#include <QMap>
#include <QString>
#include <QStringList>

#include <simdjson.h>

#include <string_view>

namespace FastJson {

//! Thrown inside a fast reader only: hand the file to the Qt decoder.
struct Refused
{
};

inline QString fromUtf8(std::string_view s)
{
    // A leading byte order mark is dropped by fromUtf8, and by the Qt decoder only in some texts.
    if (s.starts_with("\xEF\xBB\xBF"))
        throw Refused {};
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

inline std::string_view utf8(simdjson::dom::element v)
{
    std::string_view s;
    if (v.get_string().get(s))
        throw Refused {};
    return s;
}

inline QString text(simdjson::dom::element v)
{
    return fromUtf8(utf8(v));
}

inline QStringList strings(simdjson::dom::element v)
{
    simdjson::dom::array array;
    if (v.get_array().get(array))
        throw Refused {};
    QStringList out;
    out.reserve(static_cast<qsizetype>(array.size()));
    for (simdjson::dom::element e : array)
        out.append(text(e));
    return out;
}

//! An object read into a map, each value through `read`; a key given twice is left to the Qt decoder,
//! whose business it is which one wins.
template <typename T, typename Read>
QMap<QString, T> uniqueMap(simdjson::dom::element v, Read read)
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

} // namespace FastJson
