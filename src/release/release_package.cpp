/*
 * Writes a folder with everything needed to upload one job by hand: audio, lyrics, cover and a
 * text sheet of its details. The export first runs the preflight if the job's state still allows
 * an upload, then fills the job's folder and opens it on the desktop. It holds the manager's
 * working flag throughout, and failures end up in the manager's message.
 */
#include "release/fanqie_upload_manager.h"

#include "platform/file_io.h"
#include "release/release_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QUrl>

using namespace Qt::StringLiterals;

namespace {

// Replaces the target with a copy of the source.
void replaceWithCopy(const QString& source, const QString& target)
{
    // QFile::copy does not overwrite, so a file from an earlier export has to go first.
    if (QFileInfo::exists(target) && !QFile::remove(target))
        throw FileError(ReleaseSupport::copyFailure(u"无法移除旧文件 %1"_s.arg(target)));
    QFile file(source);
    if (!file.copy(target))
        throw FileError(ReleaseSupport::copyFailure(file.errorString()));
}

// One folder per job below the package root. Ids of imported songs hold "/", so the id becomes one safe
// name, and the folder must resolve inside the root even through links.
QString packageFolder(const QString& root, const QString& jobID)
{
    const QString folder = QDir(root).filePath(FileIO::safeFileName(jobID, u"发行任务"_s));
    if (!QDir().mkpath(folder))
        throw FileError(u"无法创建文件夹：%1"_s.arg(folder));
    // canonicalFilePath is empty for a path that does not exist, so this has to follow mkpath,
    // which creates the root as well.
    const QString resolvedRoot = QFileInfo(root).canonicalFilePath();
    const QString resolved = QFileInfo(folder).canonicalFilePath();
    // The resolved folder must be a direct child of the resolved root; a link leading elsewhere
    // has another parent and is refused.
    if (resolvedRoot.isEmpty() || QFileInfo(resolved).absolutePath() != resolvedRoot)
        throw FileError(u"发行资料包文件夹不在“发行资料包”内：%1"_s.arg(folder));
    return folder;
}

} // namespace

QCoro::Task<void> FanqieUploadManager::exportReleasePackage(FanqieUploadJob job)
{
    // Keeps the manager alive while the coroutine is suspended in the preflight; the scope guard
    // below still uses it afterwards.
    auto self = shared_from_this();
    try {
        if (isWorking || uploadStarting)
            co_return;
        // The preflight waits: the job controls stay closed until the package is written.
        isWorking = true;
        // Set up only after the busy check, so a call turned away there does not clear a flag that
        // other work holds. It covers the early return and exceptions too.
        const auto done = qScopeGuard([this] { isWorking = false; });
        // The job in the list may have moved on since the caller took its copy, so the listed one
        // wins.
        FanqieUploadJob current = findJob(job.id).value_or(job);
        if (uploadableStates().contains(current.state)) {
            const std::optional<FanqieUploadJob> passed = co_await preflight(current);
            if (!passed) {
                message = u"请先处理素材预检问题"_s;
                co_return;
            }
            // The files and the sheet are made from the job as the preflight returned it.
            current = *passed;
        }

        const QString folder = packageFolder(QFileInfo(jobsURL()).dir().filePath(u"发行资料包"_s), current.id);
        const QDir package(folder);
        // The audio keeps its own extension, so "a.mp3" becomes "音频.mp3".
        replaceWithCopy(current.audioPath, package.filePath(u"音频."_s + QFileInfo(current.audioPath).suffix()));
        FileIO::writeAtomically(package.filePath(u"歌词.txt"_s), current.lyrics.toUtf8());
        replaceWithCopy(coverURL(current), package.filePath(u"封面.jpg"_s));

        const std::optional<FanqieMusicProfile>& profile = current.releaseProfile;
        const bool aiWork = current.isAIWork.value_or(isAIWork.get());
        // Values stored with the job come before the manager's current settings, which only fill
        // gaps. Versions count from 0 inside, so version 0 is shown as 1.
        const QStringList lines {
            u"作品："_s + current.title,
            u"版本："_s + QString::number(current.version + 1),
            u"发行账号："_s + accountLabel.get(),
            u"艺人："_s + current.musicianName.value_or(artist.get()),
            u"音乐人ID："_s + current.musicianID.value_or(selectedMusicianID.get()),
            u"作词："_s + (profile ? profile->lyricist : lyricist.get()),
            u"作曲："_s + (profile ? profile->composer : composer.get()),
            u"制作人："_s + (profile ? profile->producer : producer.get()),
            u"AI作品："_s + (aiWork ? u"是"_s : u"否"_s),
            u"番茄作品ID："_s + current.officialWorkID.value_or(u"待录入"_s),
            u"本机状态："_s + current.state,
            u"音频SHA256："_s + current.audioSHA256.value_or(u"未计算"_s),
            u"请先核对官网是否已有该作品，再上传；授权方式和署名请本人核对。"_s,
        };
        FileIO::writeAtomically(package.filePath(u"发行资料.txt"_s), (lines.join(u'\n') + u'\n').toUtf8());

        m_env.desktop->open(QUrl::fromLocalFile(folder));
        message = u"发行资料包已准备，可在 Chrome 使用；上传后请绑定官网作品 ID"_s;
    } catch (const StudioError& e) {
        message = u"发行资料包准备失败："_s + e.message();
    } catch (const std::exception& e) {
        message = u"发行资料包准备失败："_s + QString::fromUtf8(e.what());
    }
}
