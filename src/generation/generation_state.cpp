/*
 * Builds the starting values of the generation settings from the stored defaults, each with a
 * fallback for a missing key. Three values pass through helpers first: the model version, the
 * submit interval and the output folder. The batch and playback fields read nothing from the store
 * and start idle.
 */
#include "generation/generation_state.h"

#include "model/app_environment.h"
#include "platform/user_defaults.h"

#include <QDir>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

QString storedMv(const UserDefaults& defaults)
{
    // An empty stored string is not absent, so it is returned as it is.
    const std::optional<QString> stored = defaults.string(u"mv"_s);
    // Retired model versions read as the current one; the stored value stays until the next save.
    if (!stored || *stored == u"chirp-v3-0"_s || *stored == u"chirp-v3-5"_s)
        return u"chirp-hawk"_s;
    return *stored;
}

// A whole number is taken first, a fractional one is truncated: 2.9 gives 2, -5 gives 0. NaN fails
// the comparison and also gives 0. The cap comes before the cast because converting a double
// outside the qint64 range is undefined.
qint64 storedInterval(const UserDefaults& defaults)
{
    const QString key = u"submitInterval"_s;
    qint64 seconds = 0;
    if (const auto whole = defaults.integer(key))
        seconds = *whole;
    else if (const auto number = defaults.number(key); number && *number > 0)
        seconds = static_cast<qint64>(std::min(*number, 9007199254740992.0)); // 1e300 stays a long pause
    return std::max<qint64>(0, seconds);
}

QString defaultOutputFolder(const AppEnvironment& env)
{
    const QString downloads = env.downloadsFolder.isEmpty() ? QDir::homePath() + u"/Downloads"_s : env.downloadsFolder;
    return QDir(downloads).filePath(u"Quorvel音乐成品"_s);
}

} // namespace

GenerationState::GenerationState(ModelObject* owner, const UserDefaults& defaults, const AppEnvironment& env)
    : style(owner, defaults.string(u"style"_s).value_or(u"伤感情歌"_s))
    , negativeTags(owner, defaults.string(u"negativeTags"_s).value_or(QString()))
    , vocalGender(owner, defaults.string(u"vocalGender"_s).value_or(u"auto"_s))
    , mv(owner, storedMv(defaults))
    , model(owner, defaults.string(u"model"_s).value_or(u"pelino_suno"_s))
    , submitInterval(owner, storedInterval(defaults))
    , sourceFolder(owner)
    , outputFolder(owner, defaults.string(u"outputFolder"_s).value_or(defaultOutputFolder(env)))
    , countOption(owner, u"全部"_s)
    , songs(owner)
    , summary(owner, u"请选择歌词文件夹"_s)
    , isRunning(owner, false)
    , generationRecords(owner)
    , playingPath(owner)
{
}
