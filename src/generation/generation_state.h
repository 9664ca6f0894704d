#pragma once

#include "model/published.h"
#include "records/record_list.h"
#include "records/small_records.h"

#include <QList>
#include <QString>

#include <optional>

class UserDefaults;
struct AppEnvironment;

//! The generation settings, the folder batch, the generation records and playback.
struct GenerationState
{
    GenerationState(ModelObject* owner, const UserDefaults& defaults, const AppEnvironment& env);

    Published<QString> style; //!< "style", else "伤感情歌"
    Published<QString> negativeTags; //!< "negativeTags"
    Published<QString> vocalGender; //!< "vocalGender", else "auto"
    Published<QString> mv; //!< "mv"; absent, "chirp-v3-0" and "chirp-v3-5" read as "chirp-hawk"
    Published<QString> model; //!< "model", else "pelino_suno"
    Published<qint64> submitInterval; //!< seconds; "submitInterval" clamped to at least 0
    Published<QString> sourceFolder;
    Published<QString> outputFolder; //!< "outputFolder", else Downloads + "Quorvel音乐成品"
    Published<QString> countOption;
    Published<QList<SongItem>> songs;
    Published<QString> summary;
    Published<bool> isRunning;
    Published<RecordList> generationRecords; //!< newest first; loaded by the constructor
    Published<std::optional<QString>> playingPath;
};
