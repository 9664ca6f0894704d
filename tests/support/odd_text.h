#pragma once

#include <QList>
#include <QRandomGenerator>
#include <QString>

#include <optional>

namespace OddText {

//! Text that exercises every escaping rule of a JSON writer: controls, quotes, 0x7f, two-, three- and
//! four-byte UTF-8, non-characters and, when asked, lone surrogates.
inline QString make(QRandomGenerator& random, bool loneSurrogates)
{
    static const QList<char16_t> pieces = {0x00, 0x01, 0x08, 0x09, 0x0a, 0x0c, 0x0d, 0x1f, u'"', u'\\', u'/', 0x7f,
        0x80, 0xe9, 0x7ff, 0x800, 0x4e2d, 0xfffe, 0xffff, u'a', u'Z', u' '};
    QString s;
    const int length = random.bounded(0, 12);
    for (int i = 0; i < length; ++i) {
        switch (random.bounded(loneSurrogates ? 4 : 3)) {
        case 0:
            s += QChar(pieces.at(random.bounded(pieces.size())));
            break;
        case 1:
            s += QString::fromUcs4(U"\U0001F3B5\U00010000\U0010FFFF" + random.bounded(3), 1);
            break;
        case 2:
            s += QStringLiteral(u"晚风 lyric");
            break;
        default:
            s += QChar(random.bounded(2) ? 0xd800 + random.bounded(0x400) : 0xdc00 + random.bounded(0x400));
        }
    }
    return s;
}

//! `make()` or nothing, at even odds.
template <typename T, typename Make>
std::optional<T> maybe(QRandomGenerator& random, Make make)
{
    if (random.bounded(2))
        return make();
    return std::nullopt;
}

} // namespace OddText
