/*
 * Holds a key-value store in memory and mirrors it to one JSON file. load() sorts the file's
 * entries into decoded values and raw JSON it could not decode; a third map holds data whose bytes
 * are made later, and a key sits in just one of the three. A change only sets a flag and schedules
 * submit(), which hands copies of the maps to the StoreWriter, whose thread encodes and writes
 * them. flush(), waitForWritten() and the destructor submit outstanding changes themselves before
 * they wait.
 */
#include "platform/user_defaults.h"

#include "platform/errors.h"
#include "platform/file_io.h"
#include "platform/json_writer.h"
#include "platform/store_writer.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include <algorithm>
#include <mutex>

using namespace Qt::StringLiterals;

namespace {
// The kinds writeTagged() has a case for; keep the two lists equal. A kind accepted here but
// missing there would leave a key in the output with no value after it.
bool isStorable(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::QString:
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::QByteArray:
    case QMetaType::QStringList:
    case QMetaType::QVariantList:
    case QMetaType::QVariantMap:
        return true;
    default:
        return false;
    }
}

// Each value is an object with one key naming its kind; the kind must be storable.
void writeTagged(JsonWriter& out, const QVariant& value)
{
    // Opens the wrapper that the endObject() after the switch closes. The text a becomes
    // {"string":"a"}, a list of a and 2 becomes {"array":[{"string":"a"},{"integer":2}]}.
    auto tagged = [&out](QStringView kind) {
        out.beginObject();
        out.key(kind);
    };
    switch (value.typeId()) {
    case QMetaType::QString:
        tagged(u"string");
        out.value(value.toString());
        break;
    case QMetaType::Bool:
        tagged(u"bool");
        out.value(value.toBool());
        break;
    // Top-level integers arrive as LongLong, since set() normalises them; the other widths can
    // still occur inside lists and maps.
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        tagged(u"integer");
        out.value(value.toLongLong());
        break;
    case QMetaType::Double:
    case QMetaType::Float:
        tagged(u"double");
        out.value(value.toDouble());
        break;
    case QMetaType::QByteArray:
        tagged(u"data");
        out.plainValue(value.toByteArray().toBase64());
        break;
    case QMetaType::QStringList:
    case QMetaType::QVariantList: {
        tagged(u"array");
        out.beginArray();
        for (const QVariant& element : value.toList()) {
            // null holds the place, so the later elements keep their index.
            if (!isStorable(element))
                out.rawValue("null");
            else
                writeTagged(out, element);
        }
        out.endArray();
        break;
    }
    case QMetaType::QVariantMap: {
        tagged(u"dictionary");
        out.beginObject();
        const QVariantMap source = value.toMap();
        for (auto it = source.constBegin(); it != source.constEnd(); ++it) {
            out.key(it.key());
            if (!isStorable(it.value()))
                out.rawValue("null");
            else
                writeTagged(out, it.value());
        }
        out.endObject();
        break;
    }
    // No wrapper was opened for this kind, so the endObject() below must be skipped.
    default:
        return;
    }
    out.endObject();
}

// QJsonDocument takes only an array or an object at the top, hence the wrapping: 5 is written as
// [5], and the middle of those three bytes is 5 again.
QByteArray compactJson(const QJsonValue& value)
{
    QByteArray wrapped = QJsonDocument(QJsonArray {value}).toJson(QJsonDocument::Compact);
    return wrapped.mid(1, wrapped.size() - 2); // without the array's brackets
}

// The whole number a qint64 holds exactly; a fraction or a larger number would come back changed.
std::optional<qint64> exactInteger(const QJsonValue& v)
{
    // toInteger gives its default for anything it cannot convert exactly: two defaults tell that apart.
    const qint64 value = v.toInteger(0);
    // 1.5 gives 0 and then 1, so it is refused; a stored 0 gives 0 both times and passes.
    if (value != v.toInteger(1))
        return std::nullopt;
    return value;
}

// Only Base64 that the writer would make again: lenient decoding drops what it cannot read.
std::optional<QByteArray> exactBase64(const QString& text)
{
    QByteArray bytes = QByteArray::fromBase64(text.toLatin1());
    // "QQ" decodes to the letter A, but A encodes as "QQ==", so the unpadded text is refused.
    if (QLatin1StringView(bytes.toBase64()) != text)
        return std::nullopt;
    return bytes;
}

// The reverse of writeTagged(): exactly one key, a known kind, and a JSON value of the matching
// type. One bad element fails the whole list or map, so load() keeps the raw JSON instead of a
// shortened value. Integers come back as qint64 and string lists as QVariantList.
std::optional<QVariant> decode(const QJsonValue& tagged)
{
    const QJsonObject o = tagged.toObject();
    // Anything but an object turns into an empty one and is refused here too.
    if (o.size() != 1)
        return std::nullopt;
    const QString kind = o.constBegin().key();
    const QJsonValue v = o.constBegin().value();
    if (kind == u"string"_s && v.isString())
        return QVariant(v.toString());
    if (kind == u"bool"_s && v.isBool())
        return QVariant(v.toBool());
    if (kind == u"integer"_s && v.isDouble()) {
        if (const std::optional<qint64> whole = exactInteger(v))
            return QVariant(*whole);
        return std::nullopt;
    }
    // The tag decides the type, not the look of the number: 2 under "double" comes back as a
    // double.
    if (kind == u"double"_s && v.isDouble())
        return QVariant(v.toDouble());
    if (kind == u"data"_s && v.isString()) {
        if (const std::optional<QByteArray> bytes = exactBase64(v.toString()))
            return QVariant(*bytes);
        return std::nullopt;
    }
    if (kind == u"array"_s && v.isArray()) {
        QVariantList list;
        for (const QJsonValue& e : v.toArray()) {
            auto d = decode(e);
            if (!d)
                return std::nullopt;
            list.append(*d);
        }
        return QVariant(list);
    }
    if (kind == u"dictionary"_s && v.isObject()) {
        QVariantMap map;
        const QJsonObject source = v.toObject();
        for (auto it = source.constBegin(); it != source.constEnd(); ++it) {
            auto d = decode(it.value());
            if (!d)
                return std::nullopt;
            map.insert(map.cend(), it.key(), *d); // keys come sorted: no search per key
        }
        return QVariant(map);
    }
    return std::nullopt;
}

// A value written by hand as the JSON reads it: a bare string, bool or number, or a list of those. Objects
// are the stored form only, so a damaged stored value is never taken for a hand-written one.
std::optional<QVariant> decodePlain(const QJsonValue& v)
{
    if (v.isString())
        return QVariant(v.toString());
    if (v.isBool())
        return QVariant(v.toBool());
    if (v.isDouble()) {
        if (const std::optional<qint64> whole = exactInteger(v))
            return QVariant(*whole);
        // 2.5 lands here, and so does a whole number too large for qint64.
        return QVariant(v.toDouble());
    }
    if (v.isArray()) {
        QVariantList list;
        for (const QJsonValue& e : v.toArray()) {
            // A list inside a list is refused, so the recursion goes one level deep; null and
            // objects fail in the call itself.
            std::optional<QVariant> d = e.isArray() ? std::nullopt : decodePlain(e);
            if (!d)
                return std::nullopt;
            list.append(*d);
        }
        return QVariant(list);
    }
    return std::nullopt;
}

// Brings a value to the type decode() gives, so that set() sees an int 5 and a loaded qint64 5 as
// the same. Only the outermost value is converted, not what lists and maps contain.
QVariant normalised(const QVariant& value)
{
    const int t = value.typeId();
    if (t == QMetaType::Int || t == QMetaType::UInt || t == QMetaType::ULongLong)
        return QVariant(value.toLongLong());
    if (t == QMetaType::QStringList)
        return QVariant(value.toList());
    return value;
}

bool isInteger(const QVariant& v)
{
    const int t = v.typeId();
    return t == QMetaType::LongLong || t == QMetaType::Int || t == QMetaType::UInt || t == QMetaType::ULongLong;
}
} // namespace

// Data whose bytes are made on demand. The map and each submitted job share one instance, so the
// main thread and the writer's thread may both ask for the bytes.
struct UserDefaults::Deferred
{
    explicit Deferred(std::function<QByteArray()> make)
        : encode(std::move(make))
    {
    }

    // Encoded once, by whichever thread asks first.
    const QByteArray& bytes()
    {
        // A second caller blocks until the first has finished. Dropping the function frees what it
        // captured; if it throws, it is still there and the next caller runs it again.
        std::call_once(once, [this] {
            encoded = encode();
            encode = nullptr;
        });
        return encoded;
    }

    std::function<QByteArray()> encode;
    std::once_flag once;
    QByteArray encoded;
};

UserDefaults::UserDefaults(QString filePath)
    : m_filePath(std::move(filePath))
    , m_lastWritten(std::make_shared<QByteArray>())
    , m_writer(std::make_unique<StoreWriter>())
{
    // The writer is also the context object, so this lambda, which uses `this`, cannot run once
    // the writer is gone.
    QObject::connect(m_writer.get(), &StoreWriter::written, m_writer.get(), [this](const QString& error) {
        if (error.isEmpty() || m_failureLogged)
            return;
        m_failureLogged = true; // one line per run: the store keeps retrying with every change
        notice(u"⚠️ 设置保存失败："_s + error);
    });
    load();
}

UserDefaults::~UserDefaults()
{
    // The zero timer may not have run yet; without this the last changes would be lost.
    if (m_changed)
        submit();
    m_writer->waitForIdle();
}

// A missing file means an empty store. A file that is there but gives no JSON object is moved
// aside, and the store starts empty as well.
void UserDefaults::load()
{
    QFile file(m_filePath);
    if (!file.exists())
        return;
    QJsonDocument doc;
    QByteArray bytes;
    if (file.open(QIODevice::ReadOnly)) {
        bytes = file.readAll();
        doc = QJsonDocument::fromJson(bytes);
        file.close();
    }
    // A file that could not be opened leaves the document null, so it takes the same path as
    // malformed JSON.
    if (!doc.isObject()) {
        m_unreadableCopy = FileIO::moveAsideUnreadable(m_filePath);
        notice(m_unreadableCopy.isEmpty()
                ? u"⚠️ 设置文件无法读取，也无法另存：%1"_s.arg(m_filePath)
                : u"⚠️ 设置文件无法读取，已另存为 %1"_s.arg(QFileInfo(m_unreadableCopy).fileName()));
        return;
    }
    *m_lastWritten = bytes;
    const QJsonObject values = doc.object();
    for (auto it = values.constBegin(); it != values.constEnd(); ++it) {
        // One damaged value does not cost the others, and is written back as it was. A plain value is read
        // as well and written back in the stored form.
        if (auto v = it.value().isObject() ? decode(it.value()) : decodePlain(it.value()))
            m_values.insert(it.key(), *v);
        else
            m_undecodable.insert(it.key(), it.value());
    }
}

// The timer needs a running event loop; callers that cannot wait for one submit directly.
void UserDefaults::markChanged()
{
    m_changed = true;
    if (m_submitScheduled)
        return;
    // Ten changes in one turn schedule one timer and give one job.
    m_submitScheduled = true;
    // The changes of this turn of the event loop become one write.
    QTimer::singleShot(0, m_writer.get(), [this] {
        m_submitScheduled = false;
        // flush() or waitForWritten() may have submitted the changes in the meantime.
        if (m_changed)
            submit();
    });
}

void UserDefaults::submit()
{
    // Cleared before the job runs, so a change made during the write gets a job of its own. A
    // failed write does not set it again, but each job carries the whole store, so the next change
    // covers the failed one too.
    m_changed = false;
    // Implicitly shared copies: the writer's thread encodes them while the main thread goes on.
    m_writer->submit([path = m_filePath, values = m_values, undecodable = m_undecodable, deferred = m_deferred,
                         lastWritten = m_lastWritten] {
        // Keys in QJsonObject's order, so an unchanged store gives the same bytes.
        QStringList keys = values.keys() + undecodable.keys() + deferred.keys();
        std::sort(keys.begin(), keys.end());
        JsonWriter out(JsonWriter::Layout::Compact);
        out.beginObject();
        for (const QString& key : std::as_const(keys)) {
            if (const auto raw = undecodable.constFind(key); raw != undecodable.constEnd()) {
                out.key(key);
                out.rawValue(compactJson(raw.value()));
            } else if (const auto lazy = deferred.constFind(key); lazy != deferred.constEnd()) {
                out.key(key);
                out.beginObject();
                out.key(u"data");
                // The same form writeTagged() gives a byte array, so the next load() reads it as
                // ordinary data. The encoding may happen here, on the writer's thread.
                out.plainValue(lazy.value()->bytes().toBase64());
                out.endObject();
            } else {
                // The key came from one of the three maps and is not in the other two, so the
                // lookup finds it.
                const QVariant& value = *values.constFind(key);
                // Here the key is left out of the file altogether, while inside lists and maps
                // null takes the place of such a value.
                if (!isStorable(value))
                    continue;
                out.key(key);
                writeTagged(out, value);
            }
        }
        out.endObject();
        out.finish();
        const QByteArray bytes = out.takeBytes();
        // The bytes are shared without a lock: load() sets them before the first job is submitted,
        // and after that only the jobs touch them, one at a time. They change only after commit()
        // returns, so a write that threw is not mistaken for a finished one.
        if (bytes == *lastWritten)
            return;
        AtomicFileWriter file(path);
        file.write(bytes);
        file.commit();
        *lastWritten = bytes;
    });
}

// Lines that come before a logger is set, such as those from load() in the constructor, wait in
// m_notices.
void UserDefaults::notice(const QString& line)
{
    if (m_log && m_logContext)
        m_log(line);
    else
        m_notices.append(line);
}

void UserDefaults::setLogger(QObject* context, std::function<void(const QString& line)> log)
{
    m_logContext = context;
    m_log = std::move(log);
    // The list is emptied before the loop because notice() appends to it again when the context or
    // the function is null.
    for (const QString& line : std::exchange(m_notices, {}))
        notice(line);
}

// Tells of the last write whose outcome has reached this thread, not of changes still waiting.
QString UserDefaults::lastWriteError() const
{
    return m_writer->lastError();
}

// Finds out by trying: a writer is opened on the path and dropped without commit(). Only a
// FileError counts as no; other exceptions pass through.
bool UserDefaults::isWritable() const
{
    try {
        AtomicFileWriter probe(m_filePath); // made and removed again
        return true;
    } catch (const FileError&) {
        return false;
    }
}

QCoro::Task<void> UserDefaults::flush()
{
    // Must come first: the writer's flush() takes the newest submitted serial as its target, so a
    // later submit would not be waited for.
    if (m_changed)
        submit();
    co_await m_writer->flush();
}

// Blocks the calling thread and does not throw when the write fails. lastWriteError() changes only
// once the event loop has delivered the outcome.
void UserDefaults::waitForWritten()
{
    if (m_changed)
        submit();
    m_writer->waitForIdle();
}

// Also true for a key whose stored JSON could not be decoded, although value() gives an invalid
// QVariant for it.
bool UserDefaults::contains(const QString& key) const
{
    return m_values.contains(key) || m_undecodable.contains(key) || m_deferred.contains(key);
}

QVariant UserDefaults::value(const QString& key) const
{
    // May run the encoding on the calling thread, or wait for the writer's thread to finish it.
    if (const auto it = m_deferred.constFind(key); it != m_deferred.constEnd())
        return QVariant(it.value()->bytes());
    return m_values.value(key);
}

// Like the getters below, it checks the stored type and does not convert: an integer 5 is not the
// text "5", and a missing key gives nullopt.
std::optional<QString> UserDefaults::string(const QString& key) const
{
    const QVariant v = value(key);
    if (v.typeId() != QMetaType::QString)
        return std::nullopt;
    return v.toString();
}

std::optional<bool> UserDefaults::boolean(const QString& key) const
{
    const QVariant v = value(key);
    if (v.typeId() != QMetaType::Bool)
        return std::nullopt;
    return v.toBool();
}

std::optional<qint64> UserDefaults::integer(const QString& key) const
{
    const QVariant v = value(key);
    if (!isInteger(v))
        return std::nullopt;
    return v.toLongLong();
}

// Integers are accepted as well, since a 2 written by hand is loaded as an integer.
std::optional<double> UserDefaults::number(const QString& key) const
{
    const QVariant v = value(key);
    if (v.typeId() != QMetaType::Double && !isInteger(v))
        return std::nullopt;
    return v.toDouble();
}

// Deferred data passes the check too, as value() returns its bytes. A bare string written by hand
// stays a string and gives nullopt.
std::optional<QByteArray> UserDefaults::data(const QString& key) const
{
    const QVariant v = value(key);
    if (v.typeId() != QMetaType::QByteArray)
        return std::nullopt;
    return v.toByteArray();
}

// All or nothing: one element that is not a string gives nullopt, while an empty list gives an
// empty list.
std::optional<QStringList> UserDefaults::stringArray(const QString& key) const
{
    const QVariant v = value(key);
    if (v.typeId() != QMetaType::QVariantList && v.typeId() != QMetaType::QStringList)
        return std::nullopt;
    QStringList out;
    for (const QVariant& e : v.toList()) {
        if (e.typeId() != QMetaType::QString)
            return std::nullopt;
        out.append(e.toString());
    }
    return out;
}

std::optional<QMap<QString, QString>> UserDefaults::stringMap(const QString& key) const
{
    const QVariant v = value(key);
    if (v.typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    QMap<QString, QString> out;
    const QVariantMap map = v.toMap();
    for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
        if (it.value().typeId() != QMetaType::QString)
            return std::nullopt;
        out.insert(out.cend(), it.key(), it.value().toString()); // keys come sorted
    }
    return out;
}

void UserDefaults::setStringArray(const QString& key, const QStringList& value)
{
    QVariantList list;
    for (const QString& s : value)
        list.append(s);
    set(key, list);
}

// A missing key reads as nullopt, which equals no map, so an empty map is still stored the first
// time.
void UserDefaults::setStringMap(const QString& key, const QMap<QString, QString>& value)
{
    // A large table stored again unchanged (the used topics at every start) is compared, not rebuilt.
    if (stringMap(key) == value && !m_undecodable.contains(key) && !m_deferred.contains(key))
        return;
    QVariantMap map;
    for (auto it = value.constBegin(); it != value.constEnd(); ++it)
        map.insert(map.cend(), it.key(), it.value());
    set(key, map);
}

// The function runs later and perhaps on the writer's thread, so what it captures must still be
// valid and usable there. Nothing is compared here, as that would force the encoding; the job
// skips the write if the file's bytes come out the same.
void UserDefaults::setEncodedData(const QString& key, std::function<QByteArray()> encode)
{
    m_values.remove(key);
    m_undecodable.remove(key);
    m_deferred.insert(key, std::make_shared<Deferred>(std::move(encode)));
    markChanged();
}

void UserDefaults::set(const QString& key, const QVariant& value)
{
    const QVariant stored = normalised(value);
    // Added up rather than joined with ||, which would skip the second removal when the first one
    // succeeds.
    const bool replaced = m_undecodable.remove(key) + m_deferred.remove(key) > 0;
    const auto it = m_values.constFind(key);
    // QVariant's == converts between number types, so an integer 1 equals a double 1.0; without
    // the type check such a change of kind would be dropped.
    if (!replaced && it != m_values.constEnd() && it->typeId() == stored.typeId() && *it == stored)
        return;
    m_values.insert(key, stored);
    markChanged();
}

void UserDefaults::remove(const QString& key)
{
    if (m_values.remove(key) + m_undecodable.remove(key) + m_deferred.remove(key) > 0)
        markChanged();
}

// Copies the entry to a second key and leaves the original in place. An earlier copy is not
// overwritten, so the first one kept stays.
void UserDefaults::keepUnreadable(const QString& key)
{
    const QString aside = key + u".unreadable"_s;
    if (!contains(key) || contains(aside))
        return;
    // Raw JSON is copied as it is, since value() has nothing to return for it. The check above
    // ensures that the new key is in none of the maps.
    if (const auto raw = m_undecodable.constFind(key); raw != m_undecodable.constEnd()) {
        m_undecodable.insert(aside, raw.value());
        markChanged();
    } else {
        set(aside, value(key));
    }
}
