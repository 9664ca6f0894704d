#pragma once

#include "platform/errors.h"
#include "records/record_list.h"

#include <QByteArray>
#include <QString>

#include <optional>

class UserDefaults;

//! The store's one failure: a cover that is missing or cannot be read, rendered or encoded.
//! Its text is the same whatever the cause.
class ArtifactError : public StudioError
{
public:
    ArtifactError();
};

//! The companion files beside each saved version of a song: "歌词.txt", the one cover "封面.jpg", and the
//! registry of where a generated cover came from (user-defaults key "generatedCoverSourceRegistry").
//! Folders and files are absolute paths. Every function blocks; only the ones taking `UserDefaults&`
//! must run where the defaults live (the main thread).
namespace SongArtifactStore {

//! The song folder below `root` that `record`'s new versions go to: the folder `name`, else the first of
//! "name (2)", "name (3)", … that is free. A folder is another record's when that record names it as its
//! output folder or names a file below it, and the record's own when it does so itself and no other record
//! does; a folder that no record names is free only while it is missing or empty. So a song never writes
//! where another record's files are, and a record saving again comes back to its own folder. Reads the file
//! system; `records` may hold `record` itself.
QString songFolder(const QString& root, const QString& name, const GenerationRecord& record, const RecordList& records);

//! Writes the lyrics as given to "歌词.txt", atomically, creating the folder; a file that holds them already is
//! not written. Absent or blank lyrics write nothing and leave an existing file alone. Throws FileError. The
//! title is not used.
void saveCompanions(const QString& title, const std::optional<QString>& lyrics, const QString& folder);

//! The folder's first existing cover, operator's choice first. Throws ArtifactError when there is none.
//! The title is not used.
QString cover(const QString& title, const QString& folder);

//! Renders `source` as a size × size JPEG (aspect fill on white, sRGB, orientation applied) to
//! folder/filename, atomically, then deletes the folder's other cover variants and the source when it lies
//! in the folder. An output that already is a jpg of that size and is its own source is returned untouched.
//! Throws ArtifactError (size outside 1–8192, not an image) or FileError (writing, tidying).
QString prepareReleaseCover(
    const QString& source, const QString& folder, int size, const QString& filename = QStringLiteral("封面.jpg"));

//! A generated cover rendered into its folder, with the lower-case hex SHA-256 of the written file.
struct RenderedCover
{
    QString path;
    QString sha256;
};

//! The blocking half of saveGeneratedCover: checks the downloaded bytes and renders them as the folder's
//! 1440-pixel "封面.jpg". Touches no defaults, so it may run off the main thread.
RenderedCover renderGeneratedCover(const QByteArray& data, const QString& folder);

//! The other half: remembers that the folder's cover came from `sourceURL` and drops the legacy files.
void recordGeneratedCover(
    const RenderedCover& cover, const QString& sourceURL, const QString& folder, UserDefaults& defaults);

//! Installs downloaded cover bytes as "封面.jpg" and records their source. Returns the cover's path.
//! Throws ArtifactError for empty, oversized (more than 10 MiB) or undecodable bytes, FileError otherwise.
QString saveGeneratedCover(
    const QByteArray& data, const QString& sourceURL, const QString& folder, UserDefaults& defaults);

//! Removes from a version folder what killed downloads, conversions, cover renderings and writes left
//! behind: their temporaries that no live writer holds. Nothing else is touched. Never throws.
void removeLeftoverTemporaries(const QString& folder);

//! Whether the folder still holds the 1440-pixel cover installed from `sourceURL`, byte for byte.
//! Migrates a legacy "封面来源.json" on first sight. Never throws.
bool hasGeneratedCover(const QString& sourceURL, const QString& folder, UserDefaults& defaults);

} // namespace SongArtifactStore
