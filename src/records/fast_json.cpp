/*
 * Turns simdjson elements into Qt values and throws Refused where the value has the wrong type or
 * Qt might read it differently. A reader starts with rootArray, which reports failure by an empty
 * result instead of throwing, and passes the elements on to the typed functions while the parser
 * still holds the document.
 */
#include "records/fast_json.h"

#include <cmath>

namespace FastJson {

using simdjson::dom::element_type;

QString fromUtf8(std::string_view s)
{
    if (s.starts_with("\xEF\xBB\xBF"))
        throw Refused {};
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

std::string_view utf8(element v)
{
    std::string_view s;
    // The call returns an error code, so a true condition means failure; a number or null is not
    // converted to text.
    if (v.get_string().get(s))
        throw Refused {};
    // The view points into the parser's own storage, so it must be used or copied before the next
    // parse.
    return s;
}

QString text(element v)
{
    return fromUtf8(utf8(v));
}

QStringList strings(element v)
{
    simdjson::dom::array array;
    if (v.get_array().get(array))
        throw Refused {};
    QStringList out;
    out.reserve(static_cast<qsizetype>(array.size()));
    for (element e : array)
        out.append(text(e));
    return out;
}

bool flag(element v)
{
    bool b = false;
    if (v.get_bool().get(b))
        throw Refused {};
    return b;
}

double number(element v)
{
    switch (v.type()) {
    case element_type::INT64:
        return static_cast<double>(v.get_int64().value_unsafe());
    case element_type::UINT64:
        return static_cast<double>(v.get_uint64().value_unsafe());
    case element_type::DOUBLE: {
        const double d = v.get_double().value_unsafe();
        if (d == 0 || !std::isfinite(d))
            throw Refused {};
        return d;
    }
    default:
        throw Refused {};
    }
}

qint64 whole(element v)
{
    constexpr double limit = 9007199254740992.0;
    if (v.type() == element_type::INT64) {
        const int64_t n = v.get_int64().value_unsafe();
        if (std::fabs(static_cast<double>(n)) > limit)
            throw Refused {};
        return n;
    }
    // Handles numbers not stored as signed integers: 3.0 gives 3 and 3.5 is refused. simdjson uses
    // the unsigned type only above the signed range, so those values fail the limit.
    const double d = number(v);
    if (d != std::floor(d) || std::fabs(d) > limit)
        throw Refused {};
    return static_cast<qint64>(d);
}

void checkUnread(element v)
{
    simdjson::dom::array array;
    simdjson::dom::object object;
    if (v.type() == element_type::DOUBLE && v.get_double().value_unsafe() == 0)
        throw Refused {}; // perhaps an underflow
    // Success is the zero error code, hence the negation. Containers are walked to their full
    // depth, so a doubtful zero nested inside an unread value still refuses the file.
    if (!v.get_array().get(array)) {
        for (element e : array)
            checkUnread(e);
    } else if (!v.get_object().get(object)) {
        for (const auto& member : object)
            checkUnread(member.value);
    }
}

std::optional<std::vector<element>> rootArray(simdjson::dom::parser& parser, const QByteArray& bytes)
{
    // simdjson reads a little past the end; copy only when the buffer has no room for that.
    const bool padded = bytes.capacity() - bytes.size() >= qsizetype(simdjson::SIMDJSON_PADDING);
    element root;
    // The last argument asks simdjson to make its own padded copy first.
    if (parser.parse(bytes.constData(), static_cast<size_t>(bytes.size()), !padded).get(root))
        return std::nullopt;
    simdjson::dom::array array;
    if (root.get_array().get(array))
        return std::nullopt;
    return std::vector<element>(array.begin(), array.end());
}

} // namespace FastJson
