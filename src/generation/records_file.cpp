/*
 * Encodes generation records as JSON, decodes them, and does the model's loading and saving. A
 * load reads the current file or, when that is absent, the legacy one. A save hands a snapshot of
 * the list to a StoreWriter, whose job streams the encoded records through an AtomicFileWriter. A
 * failed load empties the list and notes in m_recordsFileUnreadable whether the current file was
 * at fault; the next save passes that flag to keepUnreadableStore before it submits its write. The
 * keys written here and the fast reader's field table have to change together.
 */
#include "generation/records_file.h"

#include "model/app_model.h"
#include "platform/errors.h"
#include "platform/file_io.h"
#include "platform/store_writer.h"
#include "records/dates.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

using namespace Qt::StringLiterals;

namespace {

void writeStrings(JsonWriter& out, const QStringList& list)
{
    out.beginArray();
    for (const QString& s : list)
        out.value(s);
    out.endArray();
}

// An unset optional leaves its key out instead of writing null, while a set but empty list or map
// still writes the key with [] or {}, so the two stay distinct in the file. The type picks the
// form at compile time; a type without its own branch goes to JsonWriter::value unchanged.
template <typename T>
void writeOptional(JsonWriter& out, QStringView key, const std::optional<T>& value)
{
    if (!value)
        return;
    out.key(key);
    if constexpr (std::is_same_v<T, QStringList>) {
        writeStrings(out, *value);
    } else if constexpr (std::is_same_v<T, QDateTime>) {
        out.value(Dates::formatIso(*value));
    } else if constexpr (std::is_same_v<T, QList<qint64>>) {
        out.beginArray();
        for (qint64 n : *value)
            out.value(n);
        out.endArray();
    } else if constexpr (std::is_same_v<T, QMap<QString, QString>>) {
        out.beginObject(); // QMap and QJsonObject both order keys by UTF-16 code units
        for (auto it = value->constBegin(); it != value->constEnd(); ++it) {
            out.key(it.key());
            out.value(it.value());
        }
        out.endObject();
    } else {
        out.value(*value);
    }
}

} // namespace

void RecordsFile::writeRecord(JsonWriter& out, const GenerationRecord& r)
{
    // A moment that cannot be written would make the whole file unreadable at the next load.
    const auto invalid = [](const std::optional<QDateTime>& moment) { return moment && !moment->isValid(); };
    // Checked before the first write, so a refused record leaves no half-open object in `out`. An
    // unset optional moment passes; one that is set but invalid does not.
    if (!r.startedAt.isValid() || invalid(r.finishedAt) || invalid(r.processingStartedAt))
        throw FileError(u"生成记录“%1”缺少有效的时间，无法保存"_s.arg(r.id));
    // Keys in sorted order: upper case sorts before lower case.
    out.beginObject();
    writeOptional(out, u"apiJobId", r.apiJobId);
    // Written even when the list is empty: audioFiles, id, startedAt, status and title are the
    // keys the fast reader requires.
    out.key(u"audioFiles");
    writeStrings(out, r.audioFiles);
    writeOptional(out, u"batchCoverPath", r.batchCoverPath);
    writeOptional(out, u"dailyOutputFolder", r.dailyOutputFolder);
    writeOptional(out, u"dailyPlanID", r.dailyPlanID);
    writeOptional(out, u"dailyStyle", r.dailyStyle);
    writeOptional(out, u"deletedAudioVersions", r.deletedAudioVersions);
    writeOptional(out, u"error", r.error);
    writeOptional(out, u"fastReleaseMode", r.fastReleaseMode);
    writeOptional(out, u"finishedAt", r.finishedAt);
    writeOptional(out, u"generationRetries", r.generationRetries);
    out.key(u"id");
    out.value(r.id);
    writeOptional(out, u"localAssetsCleared", r.localAssetsCleared);
    writeOptional(out, u"lyrics", r.lyrics);
    writeOptional(out, u"manualRecoveryID", r.manualRecoveryID);
    writeOptional(out, u"outputFolder", r.outputFolder);
    writeOptional(out, u"processingStartedAt", r.processingStartedAt);
    writeOptional(out, u"releaseAccountID", r.releaseAccountID);
    writeOptional(out, u"releaseMusicianID", r.releaseMusicianID);
    writeOptional(out, u"remoteAudioURLs", r.remoteAudioURLs);
    writeOptional(out, u"remoteCoverURLs", r.remoteCoverURLs);
    writeOptional(out, u"saveFailures", r.saveFailures);
    writeOptional(out, u"secondSuffixPool", r.secondSuffixPool);
    writeOptional(out, u"signingCompany", r.signingCompany);
    writeOptional(out, u"signingIdentity", r.signingIdentity);
    // "startedAt" precedes "status" because they first differ at the fourth letter, r before t. A
    // new key needs its place by the same comparison, or the output no longer matches
    // QJsonDocument's order.
    out.key(u"startedAt");
    out.value(Dates::formatIso(r.startedAt));
    out.key(u"status");
    out.value(r.status);
    out.key(u"title");
    out.value(r.title);
    writeOptional(out, u"transportFailures", r.transportFailures);
    writeOptional(out, u"workflow", r.workflow);
    out.endObject();
}

// The two layouts give different bytes for the same record, so each has its own list of encoded
// records. The encode callback makes one record at a time in a fresh writer, told to continue an
// array because the record is an element of the file's array.
void RecordsFile::EncodedRecords::write(const RecordList& records, Layout layout, const JsonWriter::PieceSink& sink)
{
    const auto encode = [layout](const GenerationRecord& record) {
        JsonWriter out(writerLayout(layout));
        out.continueArray();
        writeRecord(out, record);
        return out.takeBytes();
    };
    (layout == Layout::Pretty ? m_pretty : m_compact).write(records, writerLayout(layout), encode, sink);
}

RecordList RecordsFile::decode(const QByteArray& bytes)
{
    // A nullopt here is not yet an error: the Qt decoder reads the same bytes again from the
    // start, and either returns the list or throws the DecodingError that callers see.
    if (auto fast = decodeFast(bytes))
        return std::move(*fast);
    return decodeWithQt(bytes);
}

RecordList RecordsFile::decodeWithQt(const QByteArray& bytes)
{
    const QJsonArray array = Json::parseArray(bytes);
    QList<RecordList::Pointer> records;
    records.reserve(array.size());
    for (qsizetype i = 0; i < array.size(); ++i) {
        records.append(std::make_shared<const GenerationRecord>(
            GenerationRecord::fromJson(Json::arrayObject(array, i), Json::DateForm::Iso)));
    }
    return RecordList(records);
}

// Returns a plain file path. Both variants share the file name and root and differ in the folder
// alone.
QString AppModel::recordsFileURL(bool legacy) const
{
    const QString folder = legacy ? u"Quorvel音乐Pelino生成器"_s : u"Quorvel音乐"_s;
    return QDir(m_env.applicationSupportRoot).filePath(folder + u"/生成记录.json"_s);
}

void AppModel::loadGenerationRecords()
{
    const QString current = recordsFileURL(false);
    const bool fromLegacy = !QFileInfo::exists(current);
    QByteArray bytes;
    try {
        bytes = FileIO::readAll(fromLegacy ? recordsFileURL(true) : current, FileIO::fastReaderPadding);
    } catch (const FileError&) {
        // A current file that exists but cannot be opened is kept too; a missing one is a first start.
        m_recordsFileUnreadable = !fromLegacy;
        generationRecords = {};
        return;
    }
    try {
        RecordList records = RecordsFile::decode(bytes);
        bytes = QByteArray(); // the records hold their own text
        records.indexIds(); // during the start, not at the first change
        generationRecords = std::move(records);
    } catch (const DecodingError&) {
        // A bad legacy file does not set the flag, because saves go to the current path and leave
        // the legacy file alone. As nothing is saved here, the next start tries the legacy file
        // again if there is still no current one.
        m_recordsFileUnreadable = !fromLegacy;
        generationRecords = {};
        return;
    }
    if (fromLegacy)
        saveGenerationRecords(); // the legacy file stays as it is
}

void AppModel::writeGenerationRecordsFile(RecordsFile::Layout layout)
{
    const QString path = recordsFileURL(false);
    keepUnreadableStore(path, m_recordsFileUnreadable, u"生成记录文件"_s);
    if (!m_recordsWriter) {
        m_recordsWriter = std::make_shared<StoreWriter>();
        m_encodedRecords = std::make_shared<RecordsFile::EncodedRecords>();
        // Reports failures from the store's thread, which cannot reach the caller of the save.
        // With `this` as context, the connection ends with the model.
        connect(m_recordsWriter.get(), &StoreWriter::written, this, [this](const QString& error) {
            if (!error.isEmpty())
                appendLog(u"⚠️ 生成记录保存失败："_s + error);
        });
    }
    // The list is shared, not copied: the store's thread streams this snapshot while the model goes on.
    m_recordsWriter->submit([path, records = generationRecords.get(), layout, encoded = m_encodedRecords] {
        AtomicFileWriter file(path);
        encoded->write(records, layout, [&file](JsonWriter::Pieces pieces) { file.write(pieces); });
        file.commit();
    });
}

// Catches what fails before the job is submitted; later failures arrive through
// StoreWriter::written and log the same text.
void AppModel::saveGenerationRecords()
{
    try {
        writeGenerationRecordsFile(RecordsFile::Layout::Pretty);
    } catch (const StudioError& e) {
        appendLog(u"⚠️ 生成记录保存失败："_s + e.message());
    }
}

// Without a writer no save was submitted, so there is nothing to wait for.
QCoro::Task<void> AppModel::flushGenerationRecords()
{
    if (m_recordsWriter)
        co_await m_recordsWriter->flush();
}

void AppModel::addGenerationRecord(const QString& id, const QString& title, const QString& status)
{
    // The current time is a valid moment, so writeRecord accepts the new record. The file keeps
    // whole seconds, so a reload drops the milliseconds held in memory.
    insertRecord(GenerationRecord {id, title, status, QDateTime::currentDateTimeUtc()});
    saveGenerationRecords();
}
