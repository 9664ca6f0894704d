#include "generation/records_file.h"

#include "model/app_model.h"
#include "platform/errors.h"
#include "platform/file_io.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

using namespace Qt::StringLiterals;

QByteArray RecordsFile::encode(const RecordList& records, Layout layout)
{
    QJsonArray array;
    for (const GenerationRecord& r : records)
        array.append(r.toJson(Json::DateForm::Iso));
    // QJsonObject keeps its keys sorted, so both layouts write sorted keys.
    return QJsonDocument(array).toJson(layout == Layout::Pretty ? QJsonDocument::Indented : QJsonDocument::Compact);
}

QList<GenerationRecord> RecordsFile::decode(const QByteArray& bytes)
{
    return Json::decodeList(Json::parseArray(bytes), {},
        [](const QJsonObject& o) { return GenerationRecord::fromJson(o, Json::DateForm::Iso); });
}

QString AppModel::recordsFileURL(bool legacy) const
{
    const QString folder = legacy ? u"Quorvel音乐Pelino生成器"_s : u"Quorvel音乐"_s;
    return QDir(m_env.applicationSupportRoot).filePath(folder + u"/生成记录.json"_s);
}

void AppModel::loadGenerationRecords()
{
    const QString current = recordsFileURL(false);
    const bool fromLegacy = !QFileInfo::exists(current);
    QFile file(fromLegacy ? recordsFileURL(true) : current);
    if (!file.open(QIODevice::ReadOnly)) {
        // A current file that exists but cannot be opened is kept too; a missing one is a first start.
        m_recordsFileUnreadable = !fromLegacy;
        generationRecords = {};
        return;
    }
    try {
        generationRecords = RecordsFile::decode(file.readAll());
    } catch (const DecodingError&) {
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
    if (m_recordsFileUnreadable) {
        // The file the load could not read holds the only copy of the history: keep it before replacing it.
        const QString aside = FileIO::moveAsideUnreadable(path);
        if (aside.isEmpty() && QFileInfo::exists(path))
            throw FileError(u"无法读取的生成记录文件无法另存，未覆盖：%1"_s.arg(path));
        m_recordsFileUnreadable = false;
        if (!aside.isEmpty())
            appendLog(u"⚠️ 生成记录文件无法读取，已另存为 %1"_s.arg(QFileInfo(aside).fileName()));
    }
    FileIO::writeAtomically(path, RecordsFile::encode(generationRecords, layout));
}

void AppModel::saveGenerationRecords()
{
    try {
        writeGenerationRecordsFile(RecordsFile::Layout::Pretty);
    } catch (const StudioError& e) {
        appendLog(u"⚠️ 生成记录保存失败："_s + e.message());
    }
}

void AppModel::addGenerationRecord(const QString& id, const QString& title, const QString& status)
{
    insertRecord(GenerationRecord {id, title, status, QDateTime::currentDateTimeUtc()});
    saveGenerationRecords();
}
