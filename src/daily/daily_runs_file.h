#pragma once

#include "platform/json_writer.h"
#include "records/daily_run.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

#include <optional>

//! The daily runs store: a JSON array of DailyMusicRun with moments as seconds since 2001-01-01, as
//! the settings held it under "dailyMusicRuns".
namespace DailyRunsFile {

//! One run as an object with sorted keys, as QJsonObject orders them.
void writeRun(JsonWriter& out, const DailyMusicRun& run);
//! The whole store: byte for byte what QJsonDocument writes (compact) for DailyMusicRun::listToJson.
QByteArray encode(const QList<DailyMusicRun>& runs);

//! The runs in stored order; throws DecodingError when the bytes are not such an array. Runs whose topic
//! pools hold the same songs share one copy of them.
QList<DailyMusicRun> decode(const QByteArray& bytes);
//! The fast reader alone: nullopt for anything it does not decode itself, errors included.
std::optional<QList<DailyMusicRun>> decodeFast(const QByteArray& bytes);
//! The Qt decoder alone (pools shared as decode() shares them).
QList<DailyMusicRun> decodeWithQt(const QByteArray& bytes);
//! Lets equal topic pools of the runs share one list.
void sharePools(QList<DailyMusicRun>& runs);

//! The encoded form of each run, kept from one save to the next on the store's thread: a save encodes
//! only the runs that changed since the last one.
class EncodedRuns
{
public:
    //! The whole store for `runs`, byte for byte as encode() makes it, handed to `sink` in pieces.
    void write(const QList<DailyMusicRun>& runs, const JsonWriter::PieceSink& sink);

private:
    struct Entry
    {
        DailyMusicRun run; //!< shares its lists with the run it was encoded from, so comparing is cheap
        QByteArray bytes;
    };
    QHash<QString, Entry> m_entries;
};

} // namespace DailyRunsFile
