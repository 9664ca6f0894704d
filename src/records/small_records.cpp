/*
 * Turns small value records into JSON objects and back, and builds the rows of the folder batch.
 * The list functions hand each element to the single-object ones, so the format of an element is
 * defined in one place.
 */
#include "records/small_records.h"

#include "records/json_fields.h"

using namespace Qt::StringLiterals;

ReferenceSong ReferenceSong::fromJson(const QJsonObject& json)
{
    return ReferenceSong {
        .mid = Json::requiredString(json, u"mid"),
        .title = Json::requiredString(json, u"title"),
        .artist = Json::requiredString(json, u"artist"),
    };
}

QJsonObject ReferenceSong::toJson() const
{
    // The keys must stay those fromJson() requires, or stored songs no longer load.
    return QJsonObject {{u"mid"_s, mid}, {u"title"_s, title}, {u"artist"_s, artist}};
}

LyricStyleTemplate LyricStyleTemplate::fromJson(const QJsonObject& json)
{
    return LyricStyleTemplate {
        .id = Json::requiredString(json, u"id"),
        .name = Json::requiredString(json, u"name"),
    };
}

QJsonObject LyricStyleTemplate::toJson() const
{
    return QJsonObject {{u"id"_s, id}, {u"name"_s, name}};
}

QList<LyricStyleTemplate> LyricStyleTemplate::listFromJson(const QJsonArray& array)
{
    return Json::decodeList(array, {}, &LyricStyleTemplate::fromJson);
}

QJsonArray LyricStyleTemplate::listToJson(const QList<LyricStyleTemplate>& templates)
{
    return Json::encodeList(templates, &LyricStyleTemplate::toJson);
}

namespace SongItemStatus {

QString submitFailed(const QString& description)
{
    return u"提交失败："_s + description;
}

} // namespace SongItemStatus

// The id is drawn here and takes part in operator==, so two rows built from the same file differ,
// while a copy equals its source.
SongItem::SongItem(QUrl url, QString status, QString taskId, QString localFile, QStringList remoteAudioURLs)
    : id(QUuid::createUuid())
    , url(std::move(url))
    , status(std::move(status))
    , taskId(std::move(taskId))
    , localFile(std::move(localFile))
    , remoteAudioURLs(std::move(remoteAudioURLs))
{
}

QString SongItem::title() const
{
    const QString name = url.fileName();
    // A leading dot starts a hidden name, not an extension.
    const qsizetype dot = name.lastIndexOf(u'.');
    // ".txt" has its dot at 0 and stays whole; ".a.txt" has its last dot at 2 and gives ".a".
    // Without a dot the index is -1, which also keeps the name.
    return dot > 0 ? name.left(dot) : name;
}

DownloadAttemptsExhausted::DownloadAttemptsExhausted(QString detail)
    : StudioError(std::move(detail))
{
}
