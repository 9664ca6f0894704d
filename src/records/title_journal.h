#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>

//! TXT title files: one song title per line, consumed one line per used title. Every removal is written
//! to the title journal first, so a crash or a repeated call never removes a line twice or loses one.
namespace TaskTextTitles {

//! One journal entry: the removal of `title`'s line from the file at `path`.
struct Edit
{
    QString path;
    QString title;
    std::optional<QString> before; //!< whole text before the removal; absent once done
    std::optional<QString> after; //!< whole text to write; absent once done
    bool done = false;

    QJsonObject toJson() const;
    static Edit fromJson(const QJsonObject& json);
    bool operator==(const Edit&) const = default;
};

inline const QString journalFileName = QStringLiteral("txt-title-edits.json");

//! The journal file inside the application-id folder of the XDG data folder.
QString journal(const QString& applicationIdFolder);

//! The trimmed non-empty lines of the UTF-8 file, in file order. Throws FileError.
QStringList read(const QString& path);

//! Removes the file's first non-empty line, which must be `title`, once for `key`: a key that already
//! consumed its line changes nothing. The journal lives in `applicationIdFolder`.
//! Throws FileError, DecodingError or PelinoAppError.
void consume(const QString& applicationIdFolder, const QString& path, const QString& key, const QString& title);

} // namespace TaskTextTitles
