/*
 * Reads song titles from a text file and takes them out one at a time, with a JSON journal that
 * lets an interrupted removal be finished. consume loads the journal and the title file, stores
 * the whole text before and after the removal under the caller's key, rewrites the title file,
 * then marks the entry done. The journal is loaded afresh on every call, so what is on disk alone
 * tells where the previous call stopped.
 */
#include "records/title_journal.h"

#include "platform/errors.h"
#include "platform/file_io.h"
#include "records/json_fields.h"

#include <QFile>
#include <QMap>
#include <QRegularExpression>
#include <QStringDecoder>

using namespace Qt::StringLiterals;

namespace TaskTextTitles {

namespace {

const QString firstLineMismatch = u"TXT 首行与本批歌名不一致或已用完；文件保留"_s;
const QString entryMismatch = u"TXT 消费记录与任务不一致"_s;
const QString changedMeanwhile = u"TXT 在消费过程中被修改，未删除歌名"_s;

constexpr QByteArrayView utf8Bom = "\xEF\xBB\xBF";

struct TextFile
{
    QString text;
    bool bom = false; // kept on rewrite: only the consumed line may change in the user's file
};

// Strips one byte order mark and remembers it in `bom`. ConvertInitialBom makes the decoder keep a
// second one as an ordinary character, so writeText can restore the same bytes.
TextFile readText(const QString& path)
{
    QByteArray bytes = FileIO::readAll(path);
    TextFile result;
    result.bom = bytes.startsWith(utf8Bom);
    if (result.bom)
        bytes.remove(0, utf8Bom.size());
    // Stateless: a multi-byte sequence cut off at the end is an error, not bytes held back and lost.
    QStringDecoder decoder(
        QStringDecoder::Utf8, QStringConverter::Flag::ConvertInitialBom | QStringConverter::Flag::Stateless);
    // The conversion to QString is what runs the decoder, so hasError has to be asked after it.
    result.text = decoder(bytes);
    if (decoder.hasError())
        throw FileError(u"文件不是 UTF-8 文本：%1"_s.arg(path));
    return result;
}

void writeText(const QString& path, const QString& text, bool bom)
{
    QByteArray bytes = bom ? utf8Bom.toByteArray() : QByteArray();
    bytes += text.toUtf8();
    FileIO::writeAtomically(path, bytes);
}

QMap<QString, Edit> loadJournal(const QString& journalFile)
{
    QMap<QString, Edit> edits;
    if (!QFile::exists(journalFile))
        return edits;
    const QJsonObject root = Json::parseObject(FileIO::readAll(journalFile));
    for (auto it = root.begin(); it != root.end(); ++it)
        edits.insert(it.key(), Edit::fromJson(Json::requiredObject(root, it.key())));
    return edits;
}

// Finished entries are written back too: without its entry, a repeated key would be treated as new
// and could take the next line if that has the same title.
void saveJournal(const QString& journalFile, const QMap<QString, Edit>& edits)
{
    QJsonObject root;
    for (auto it = edits.begin(); it != edits.end(); ++it)
        root.insert(it.key(), it.value().toJson());
    FileIO::writeAtomically(journalFile, Json::storeBytes(root));
}

//! The text without its first non-empty line, which must read `title` once trimmed; line ends become LF.
std::optional<QString> withoutFirstTitle(const QString& text, const QString& title)
{
    QString normalised = text;
    // CRLF goes first; the other order would turn "A\r\nB" into "A\n\nB" and add a blank line.
    normalised.replace(u"\r\n"_s, u"\n"_s).replace(u'\r', u'\n');
    QStringList lines = normalised.split(u'\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString trimmed = lines.at(i).trimmed();
        if (trimmed.isEmpty())
            continue;
        if (trimmed != title)
            return std::nullopt;
        // Blank lines before the title stay: "\nA\nB" without "A" becomes "\nB".
        lines.removeAt(i);
        return lines.join(u'\n');
    }
    return std::nullopt;
}

} // namespace

QJsonObject Edit::toJson() const
{
    QJsonObject json;
    json.insert(u"path"_s, path);
    json.insert(u"title"_s, title);
    Json::putOptional(json, u"before"_s, before);
    Json::putOptional(json, u"after"_s, after);
    json.insert(u"done"_s, done);
    return json;
}

Edit Edit::fromJson(const QJsonObject& json)
{
    Edit edit;
    edit.path = Json::requiredString(json, u"path");
    edit.title = Json::requiredString(json, u"title");
    edit.before = Json::optionalString(json, u"before");
    edit.after = Json::optionalString(json, u"after");
    edit.done = Json::requiredBool(json, u"done");
    return edit;
}

QString journal(const QString& applicationIdFolder)
{
    return applicationIdFolder + u'/' + journalFileName;
}

QStringList read(const QString& path)
{
    // CRLF splits twice, but the empty piece between is dropped below: "A\r\nB" yields A and B.
    static const QRegularExpression newline(u"[\\n\\x{000B}\\x{000C}\\r\\x{0085}\\x{2028}\\x{2029}]"_s);
    QStringList titles;
    for (const QString& line : readText(path).text.split(newline)) {
        const QString trimmed = line.trimmed();
        if (!trimmed.isEmpty())
            titles.append(trimmed);
    }
    return titles;
}

void consume(const QString& applicationIdFolder, const QString& path, const QString& key, const QString& title)
{
    const QString journalFile = journal(applicationIdFolder);
    QMap<QString, Edit> edits = loadJournal(journalFile);
    const TextFile current = readText(path);

    // A known key skips the title check, because after an interrupted rewrite the first line is
    // already the next title.
    if (!edits.contains(key)) {
        const std::optional<QString> after = withoutFirstTitle(current.text, title);
        if (!after)
            throw PelinoAppError(firstLineMismatch);
        // The intent is durable before the file changes, so a crash from here on can be completed.
        edits.insert(key, Edit {path, title, current.text, *after, false});
        saveJournal(journalFile, edits);
    }

    const Edit edit = edits.value(key);
    // A key stays bound to its first path and title; checking this before `done` keeps a reused
    // key from passing as consumed.
    if (edit.path != path || edit.title != title)
        throw PelinoAppError(entryMismatch);
    // Comes before the text comparison, since the file may well have changed after a finished
    // removal.
    if (edit.done)
        return;

    if (edit.before && current.text == *edit.before)
        writeText(path, edit.after.value_or(QString()), current.bom);
    else if (!edit.after || current.text != *edit.after) // equal to `after`: rewritten before a crash
        throw PelinoAppError(changedMeanwhile);

    // Both texts are dropped, as a finished entry no longer needs them for recovery.
    edits.insert(key, Edit {path, title, std::nullopt, std::nullopt, true});
    saveJournal(journalFile, edits);
}

} // namespace TaskTextTitles
