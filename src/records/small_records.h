#pragma once

#include "platform/errors.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUuid>

//! A topic candidate or reference song: a Kugou song (mid = its hash), a theme (mid = theme id,
//! artist = direction) or a TXT title (mid = title = the line, artist empty).
struct ReferenceSong
{
    QString mid;
    QString title;
    QString artist;

    //! Exactly "mid", "title" and "artist", all required strings.
    static ReferenceSong fromJson(const QJsonObject& json);
    QJsonObject toJson() const;

    bool operator==(const ReferenceSong&) const = default;
};

//! One Kugou chart; kept in memory only.
struct ReferenceRank
{
    qint64 id = 0;
    QString name;

    bool operator==(const ReferenceRank&) const = default;
};

//! One theme of the theme library; kept in memory only.
struct Inspiration
{
    QString id;
    QString title;
    QString direction;
    QString promptSeed;
    bool used = false;

    bool operator==(const Inspiration&) const = default;
};

//! One lyric style template; the id "system" is the built-in default.
struct LyricStyleTemplate
{
    QString id;
    QString name;

    //! Exactly "id" and "name", both required strings; a missing key fails, no default.
    static LyricStyleTemplate fromJson(const QJsonObject& json);
    QJsonObject toJson() const;
    //! A stored catalogue: one element that fails to decode fails the whole array.
    static QList<LyricStyleTemplate> listFromJson(const QJsonArray& array);
    static QJsonArray listToJson(const QList<LyricStyleTemplate>& templates);

    bool operator==(const LyricStyleTemplate&) const = default;
};

//! Status words of a folder-batch row besides its record's own status word.
namespace SongItemStatus {
inline const QString waiting = QStringLiteral("等待");
inline const QString submitting = QStringLiteral("正在提交");
inline const QString submitted = QStringLiteral("已提交，后台生成中");
//! The service refused the ended login: the row goes to the service under its request id after the next login.
inline const QString awaitingLogin = QStringLiteral("等待重新登录后提交");
//! "提交失败：" + the error's description.
QString submitFailed(const QString& description);
} // namespace SongItemStatus

//! One row of the TXT-folder batch: one lyrics file. Kept in memory only.
struct SongItem
{
    //! Every construction draws a new id.
    explicit SongItem(QUrl url, QString status = SongItemStatus::waiting, QString taskId = {}, QString localFile = {},
        QStringList remoteAudioURLs = {});

    QUuid id;
    QUrl url;
    QString status;
    QString taskId;
    QString localFile;
    QStringList remoteAudioURLs;

    //! The file name without its last extension ("晚风.txt" -> "晚风", "a.b.txt" -> "a.b", "noext" -> "noext").
    QString title() const;

    bool operator==(const SongItem&) const = default;
};

//! An audio download whose attempts or overall time are used up; its text is the detail alone.
class DownloadAttemptsExhausted : public StudioError
{
public:
    explicit DownloadAttemptsExhausted(QString detail);

    const QString& detail() const { return message(); }
};
