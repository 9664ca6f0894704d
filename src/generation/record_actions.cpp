#include "model/app_model.h"

#include "platform/errors.h"
#include "platform/file_io.h"
#include "platform/file_names.h"
#include "records/generation_failure_policy.h"

#include <QFileInfo>

using namespace Qt::StringLiterals;

void AppModel::showGenerationAlert(const QString& text)
{
    m_env.desktop->showAlert(u"Quorvel音乐"_s, publicText(text));
}

void AppModel::retryRecord(const GenerationRecord& record)
{
    if (!record.workflow.value_or(false) || m_activeRecordSyncs.contains(record.id))
        return;
    const QString id = record.id;
    if (record.dailyPlanID && !record.apiJobId && record.lyrics.value_or(QString()).trimmed().isEmpty()) {
        // No song exists without lyrics: they come first, and a running batch of the plan is writing them.
        if (dailyRunning() && m_activeDailyPlanID == record.dailyPlanID)
            return;
        m_activeRecordSyncs.insert(id);
        detach(retryUnwrittenDailySong(id), u"重新写词"_s);
        return;
    }
    if (record.status == GenerationStatus::skipped) {
        const bool fewLinks = !record.remoteAudioURLs || record.remoteAudioURLs->size() < 2;
        if (fewLinks && record.apiJobId) {
            // The task may have finished after all (the service was only out of reach): ask before paying
            // for a new song. The id counts as synchronising meanwhile, so the retry runs once.
            m_activeRecordSyncs.insert(id);
            detach(retryKnownTask(id, *record.apiJobId), u"同步生成记录"_s);
            return;
        }
        if (fewLinks) {
            // No task id is known, but the request id may hold a task whose answer was lost: it is asked again
            // before a new one is paid for.
            m_activeRecordSyncs.insert(id);
            detach(retryUnansweredSubmission(id), u"同步生成记录"_s);
            return;
        }
        reopenGivenUp(id, fewLinks);
    } else if (record.status == GenerationStatus::stopped) {
        if (updateRecord(id, [](GenerationRecord& r) {
                r.status = GenerationStatus::awaitingSync;
                r.finishedAt.reset();
            }))
            saveGenerationRecords();
    }
    detach(syncRecord(id), u"同步生成记录"_s);
}

void AppModel::reopenGivenUp(const QString& id, bool resubmit)
{
    const QString recovery = id + u"-manual-"_s + FileIO::newUuid();
    const QDateTime now = QDateTime::currentDateTimeUtc();
    if (updateRecord(id, [resubmit, recovery, now](GenerationRecord& r) {
            r.saveFailures = 0;
            r.transportFailures = 0;
            r.status = GenerationStatus::awaitingAutoRetry;
            r.finishedAt.reset();
            if (resubmit) {
                // A new charged request: the failed one is not repeated.
                r.manualRecoveryID = recovery;
                r.generationRetries = 0;
                r.processingStartedAt = now;
                r.apiJobId.reset();
            }
        }))
        saveGenerationRecords();
}

void AppModel::openRecordFolder(const GenerationRecord& record)
{
    if (record.outputFolder && !record.outputFolder->isEmpty() && QFileInfo::exists(*record.outputFolder))
        m_env.desktop->open(QUrl::fromLocalFile(*record.outputFolder));
    else
        showGenerationAlert(u"这条记录没有可用的作品目录"_s);
}

void AppModel::togglePlayback(const QString& path)
{
    const QUrl parsed(path);
    const bool remote = parsed.isValid() && (parsed.scheme() == u"https"_s || parsed.scheme() == u"http"_s);
    // A local name that is not UTF-8 is no URL text, but a file all the same.
    if (path.isEmpty() || (!parsed.isValid() && !FileNames::hasRawBytes(path))) {
        showGenerationAlert(u"音频地址无效"_s);
        return;
    }
    QUrl url = parsed;
    if (!remote) {
        if (!FileNames::exists(path)) {
            showGenerationAlert(u"本地音频不存在"_s);
            return;
        }
        url = FileNames::fileUrl(path);
    }
    if (playingPath() == path && m_audioPlayer && m_audioPlayer->isPlaying()) {
        m_audioPlayer->pause();
        playingPath = std::nullopt;
        return;
    }
    if (m_audioPlayer)
        m_audioPlayer->pause();
    m_audioPlayer.reset();
    try {
        m_audioPlayer = m_env.desktop->makePlayer(url);
    } catch (const StudioError& e) {
        playingPath = std::nullopt;
        showGenerationAlert(e.message());
        return;
    }
    AudioPlayer* player = m_audioPlayer.get();
    // Kept until the next toggle: a player is never destroyed from inside its own signal.
    player->stopped = [this, player](const QString& failure) {
        if (m_audioPlayer.get() != player)
            return;
        if (playingPath())
            playingPath = std::nullopt;
        if (!failure.isEmpty())
            showGenerationAlert(failure);
    };
    playingPath = path;
    player->play();
    // A failure inside play() has already cleared the path; one without a word must not leave "暂停" shown.
    if (m_audioPlayer.get() == player && !player->isPlaying() && playingPath() == path)
        playingPath = std::nullopt;
}

QString AppModel::displayPath(const QString& path)
{
    if (path.contains(u"Pelino"_s))
        return u"已选择旧版目录（可点“选择…”更换）"_s;
    return path;
}
