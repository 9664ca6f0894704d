/*
 * Fetches the lyrics of one song by its hash and reduces them to plain lines. A search request
 * yields candidates, the first one's id and access key drive a download request, and the
 * downloaded Base64 text is decoded and then stripped of tags, credits and repeats. A stage that
 * yields nothing usable throws a message for the user, so a caller gets at least two lines or an
 * exception.
 */
#include "kugou/kugou_client.h"

#include "kugou/kugou_json.h"
#include "platform/errors.h"

#include <QRegularExpression>
#include <QStringDecoder>

using namespace Qt::StringLiterals;

namespace {

// Unicode properties make \d match every decimal digit, as the platform's default regular expressions do.
const QRegularExpression& timeTag()
{
    // Matches [01:23], [01:23.45] and, with the optional first group, [1:02:03.456]. A header such
    // as [ti:...] has no digits before its colon and is left for cleanLyricLines() to drop.
    static const QRegularExpression pattern(
        u"\\[(?:\\d{1,3}:)?\\d{1,2}:\\d{1,2}(?:[.:]\\d{1,3})?\\]"_s, QRegularExpression::UseUnicodePropertiesOption);
    return pattern;
}

const QRegularExpression& wordTag()
{
    // Takes two to four numbers, so <0,200> and <0,200,0> match while <200> stays in the text.
    static const QRegularExpression pattern(u"<\\d+(?:,\\d+){1,3}>"_s, QRegularExpression::UseUnicodePropertiesOption);
    return pattern;
}

bool isLineBreak(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 0x0A && u <= 0x0D) || u == 0x85 || u == 0x2028 || u == 0x2029;
}

QStringList splitLines(const QString& text)
{
    QStringList lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (isLineBreak(text.at(i))) {
            // A carriage return followed by a line feed counts as two breaks, so "a\r\nb" gives
            // "a", "" and "b"; cleanLyricLines() drops the empty one.
            lines.append(text.mid(start, i - start));
            start = i + 1;
        }
    }
    lines.append(text.mid(start));
    return lines;
}

bool isCredit(const QString& line)
{
    static const QStringList words {u"作词"_s, u"填词"_s, u"作曲"_s, u"编曲"_s, u"制作人"_s, u"版权"_s};
    for (const QString& word : words) {
        // Both the full-width and the ASCII colon count. The colon must follow the word directly,
        // so a sung line that merely begins with such a word is kept.
        if (line.startsWith(word + u"："_s) || line.startsWith(word + u":"_s))
            return true;
    }
    return false;
}

// Lyrics are outside input: invalid UTF-8 is no lyric rather than replacement characters.
std::optional<QString> strictUtf8(const QByteArray& bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

} // namespace

namespace KugouClient {

QStringList cleanLyricLines(const QString& lrc, const QString& title, const QString& artist)
{
    QStringList kept;
    for (QString line : splitLines(lrc)) {
        // Tags go first because the tests below compare bare text: "[00:12.00]<0,200>La" has to
        // become "La" before it can equal the title or the previous line.
        line.remove(timeTag());
        line.remove(wordTag());
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith(u"[ti:"_s) || line.startsWith(u"[ar:"_s))
            continue;
        if (line == title || line == artist || line == u"纯音乐"_s || line == u"暂无歌词"_s || isCredit(line))
            continue;
        // Only the last kept line is compared, so a chorus that returns later stays. Blank or
        // skipped lines between two equal lines do not separate them.
        if (!kept.isEmpty() && kept.last() == line)
            continue;
        kept.append(line);
    }
    return kept;
}

QCoro::Task<QString> lyrics(KugouConnection connection, QString hash, QString title, QString artist, CancelToken cancel)
{
    const KugouSession session = co_await device(connection.secrets);
    if (session.token.isEmpty())
        throw PelinoAppError(u"请先在软件内登录酷狗"_s);

    const KugouParams query {{u"ver"_s, u"1"_s}, {u"man"_s, u"yes"_s}, {u"client"_s, u"pc"_s}, {u"hash"_s, hash}};
    const QUrl searchUrl(connection.hosts.lyrics + u"/search"_s);
    const QJsonObject found = co_await get(connection, searchUrl, query, std::nullopt, cancel);
    const auto candidates = KugouJson::objectList(found.value(u"candidates"_s));
    // A missing, malformed or empty candidate list becomes an empty object, whose id and access
    // key read as absent, so the one test below covers these cases too.
    const QJsonObject first = candidates && !candidates->isEmpty() ? candidates->first() : QJsonObject();
    const std::optional<QString> id = KugouJson::text(first.value(u"id"_s));
    const QJsonValue accessKey = first.value(u"accesskey"_s);
    if (!id || !accessKey.isString())
        throw PelinoAppError(u"酷狗没有找到这首歌的歌词"_s);

    const KugouParams download {{u"ver"_s, u"1"_s}, {u"client"_s, u"pc"_s}, {u"id"_s, *id},
        {u"accesskey"_s, accessKey.toString()}, {u"fmt"_s, u"lrc"_s}, {u"charset"_s, u"utf8"_s}};
    const QUrl downloadUrl(connection.hosts.lyrics + u"/download"_s);
    const QJsonObject file = co_await get(connection, downloadUrl, download, std::nullopt, cancel);
    const QJsonValue content = file.value(u"content"_s);
    std::optional<QString> lrc;
    if (content.isString()) {
        // Invalid Base64 and invalid UTF-8 leave lrc unset, just as missing content does. An empty
        // content string does decode, and fails later on the line count instead.
        if (const auto bytes = KugouJson::strictBase64(content.toString().toUtf8()))
            lrc = strictUtf8(*bytes);
    }
    if (!lrc)
        throw PelinoAppError(u"酷狗参考歌词为空"_s);

    const QStringList lines = cleanLyricLines(*lrc, title, artist);
    if (lines.size() < 2)
        throw PelinoAppError(u"这首参考歌没有可用的完整歌词"_s);
    co_return lines.join(u'\n');
}

} // namespace KugouClient
