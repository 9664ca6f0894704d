#include "model/app_model.h"

#include "platform/errors.h"
#include "platform/http.h"
#include "records/generation_failure_policy.h"
#include "records/small_records.h"
#include "records/song_artifact_store.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QScopeGuard>

using namespace Qt::StringLiterals;

namespace {

const QString expiredText = u"处理超过5分钟，已跳过；保留平台任务号供手动查询"_s;
const QString platformFailed = u"平台生成失败"_s;
//! A submission whose answer never arrived: no task id is known, but the service may hold one.
const QString lostSubmissionText = u"提交的回答未收到（%1）；尚无任务号，将按同一请求号再次询问平台"_s;

//! The parts of a status answer a pass reads; anything missing or mistyped reads as the service's
//! "still working" defaults.
struct StatusAnswer
{
    QString status = u"processing"_s;
    QStringList audioLinks; //!< duplicates removed, first occurrence kept
    QMap<QString, QString> covers; //!< audio link -> cover link
    QString errorText = platformFailed;
};

StatusAnswer readAnswer(const QJsonObject& json)
{
    StatusAnswer answer;
    if (const QJsonValue status = json.value(u"status"); status.isString())
        answer.status = status.toString();
    if (const QJsonValue links = json.value(u"audio_urls"); links.isArray()) {
        QStringList list;
        bool allText = true;
        for (const QJsonValue& link : links.toArray()) {
            allText = allText && link.isString();
            if (link.isString() && !list.contains(link.toString()))
                list.append(link.toString());
        }
        if (allText)
            answer.audioLinks = list;
    }
    if (const QJsonValue covers = json.value(u"audio_covers"); covers.isObject()) {
        const QJsonObject object = covers.toObject();
        QMap<QString, QString> map;
        bool allText = true;
        for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
            allText = allText && it.value().isString();
            map.insert(it.key(), it.value().toString());
        }
        if (allText)
            answer.covers = map;
    }
    if (const QJsonValue error = json.value(u"error"); error.isString())
        answer.errorText = error.toString();
    return answer;
}

//! Two or more links, each with a non-empty cover link.
bool coversEveryLink(const QStringList& links, const QMap<QString, QString>& covers)
{
    if (links.size() < 2)
        return false;
    return std::all_of(links.cbegin(), links.cend(), [&covers](const QString& link) {
        const auto it = covers.constFind(link);
        return it != covers.constEnd() && !it->isEmpty();
    });
}

//! Every version saved: an entry per link, each deleted by the operator or a file that exists.
bool versionsComplete(const QStringList& files, qsizetype linkCount, const QList<qint64>& deleted)
{
    if (files.size() < linkCount)
        return false;
    for (qsizetype i = 0; i < files.size(); ++i) {
        if (!deleted.contains(i) && (files.at(i).isEmpty() || !QFileInfo::exists(files.at(i))))
            return false;
    }
    return true;
}

bool hasTwoLinks(const GenerationRecord& record)
{
    return record.remoteAudioURLs && record.remoteAudioURLs->size() >= 2;
}

} // namespace

QCoro::Task<void> AppModel::syncRecord(QString id, CancelToken cancel)
{
    if (cleanupBusy())
        co_return;
    if (m_activeRecordSyncs.contains(id))
        co_return;
    std::optional<GenerationRecord> snapshot = findRecord(id);
    if (!snapshot || snapshot->status == GenerationStatus::skipped || snapshot->status == GenerationStatus::stopped)
        co_return;
    if (!snapshot->apiJobId && !snapshot->processingStartedAt) {
        const QDateTime now = QDateTime::currentDateTimeUtc();
        snapshot->processingStartedAt = now;
        updateRecord(id, [now](GenerationRecord& r) { r.processingStartedAt = now; });
        saveGenerationRecords();
    }

    m_activeRecordSyncs.insert(id);
    const auto leave = qScopeGuard([this, id] { m_activeRecordSyncs.remove(id); });
    co_await syncRecordContents(id, *snapshot, cancel);
}

AppModel::ServiceRequest AppModel::taskStatusRequest(const QString& taskId) const
{
    // The task id is one path segment, whatever it holds.
    const QString path = u"/v1/generations/"_s + QString::fromLatin1(QUrl::toPercentEncoding(taskId));
    ServiceRequest request = serviceRequest(path);
    if (taskId.isEmpty() || !request.request.url().isValid())
        throw PelinoAppError(u"平台任务号无法组成查询地址"_s);
    request.timeout = m_env.timing.serviceRequest;
    addAuth(request);
    return request;
}

QCoro::Task<QString> AppModel::submitRecord(GenerationRecord record, CancelToken cancel)
{
    std::optional<DailyMusicPlan> plan;
    if (record.dailyPlanID) {
        for (const DailyMusicPlan& candidate : dailyPlans()) {
            if (candidate.id == *record.dailyPlanID) {
                plan = candidate;
                break;
            }
        }
    }
    co_return co_await generate(record.title, record.lyrics.value_or(QString()),
        GenerationFailurePolicy::requestID(record), record.dailyStyle, plan, cancel);
}

void AppModel::keepTaskId(const QString& id, const QString& taskId, bool reopened)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    if (updateRecord(id, [&taskId, reopened, now](GenerationRecord& r) {
            r.status = GenerationStatus::generating;
            r.error.reset();
            r.apiJobId = taskId;
            if (reopened) {
                r.saveFailures = 0;
                r.transportFailures = 0;
                r.finishedAt.reset();
                r.processingStartedAt = now;
            }
        }))
        saveGenerationRecords();
    detach(refreshBalanceAfterSubmission(), u"刷新积分"_s);
}

QCoro::Task<void> AppModel::syncRecordContents(QString id, GenerationRecord snapshot, CancelToken cancel)
{
    bool askingService = false; // a failure meanwhile is the service's (or its network's), not a download's
    try {
        // A song is never given up on the clock before the service was asked: a task id it holds may have
        // finished, and a request id without one may hold a task whose answer was lost (a closed program, a
        // dropped answer). Time in which the program could not ask does not count: the request id is asked
        // again with its clock started now, and the answer decides.
        if (!snapshot.apiJobId) {
            const QDateTime now = QDateTime::currentDateTimeUtc();
            if (GenerationFailurePolicy::expired(snapshot, now, m_env.timing.generationLimit)) {
                snapshot.processingStartedAt = now;
                if (updateRecord(id, [now](GenerationRecord& r) { r.processingStartedAt = now; }))
                    saveGenerationRecords();
            }
            std::function<QCoro::Task<QString>(CancelToken)> submission
                = [this, snapshot](CancelToken token) { return submitRecord(snapshot, token); };
            askingService = true;
            const QString taskId = co_await withinSunoDeadline<QString>(snapshot, submission, cancel);
            askingService = false;
            keepTaskId(id, taskId);
            co_return;
        }

        StatusAnswer answer;
        if (hasTwoLinks(snapshot) && snapshot.remoteCoverURLs
            && coversEveryLink(*snapshot.remoteAudioURLs, *snapshot.remoteCoverURLs)) {
            // Every link and cover is known: nothing to ask the service.
            answer.status = u"completed"_s;
            answer.audioLinks = *snapshot.remoteAudioURLs;
            answer.covers = *snapshot.remoteCoverURLs;
        } else {
            const ServiceRequest request = taskStatusRequest(*snapshot.apiJobId);
            std::function<QCoro::Task<QJsonObject>(CancelToken)> poll
                = [this, request](CancelToken token) { return sendRequest(request, token); };
            askingService = true;
            answer = readAnswer(co_await withinSunoDeadline<QJsonObject>(snapshot, poll, cancel));
            askingService = false;
        }

        const QMap<QString, QString> covers = answer.covers;
        if (updateRecord(id, [covers](GenerationRecord& r) { r.remoteCoverURLs = covers; }))
            saveGenerationRecords();

        const QDateTime decided = QDateTime::currentDateTimeUtc();
        const QString text = answer.errorText;
        if (answer.status == u"failed"_s
            && GenerationFailurePolicy::canRetry(snapshot, decided, m_env.timing.generationLimit)) {
            const qint64 retries = snapshot.generationRetries.value_or(0) + 1;
            if (updateRecord(id, [retries, text](GenerationRecord& r) {
                    r.generationRetries = retries;
                    r.apiJobId.reset();
                    r.remoteAudioURLs.reset();
                    r.remoteCoverURLs.reset();
                    r.audioFiles.clear();
                    r.status = GenerationStatus::awaitingAutoRetry;
                    r.error = text;
                })) {
                saveGenerationRecords();
                appendLog(u"《%1》平台失败，自动重试 %2/2"_s.arg(snapshot.title).arg(retries));
            }
        } else if (answer.status == u"failed"_s || answer.status == u"needs_review"_s) {
            if (updateRecord(id, [text, decided](GenerationRecord& r) {
                    r.status = GenerationStatus::skipped;
                    r.error = text;
                    r.finishedAt = decided;
                }))
                saveGenerationRecords();
        } else if (answer.status == u"completed"_s && coversEveryLink(answer.audioLinks, answer.covers)) {
            co_await saveVersions(id, snapshot, answer.audioLinks, answer.covers, cancel);
        } else if (pastTimeLimit(snapshot, decided)) {
            giveUpPastTimeLimit(id); // the service still works on it after the whole limit
        } else {
            const QString status
                = answer.status == u"completed"_s ? GenerationStatus::awaitingLinks : GenerationStatus::generating;
            if (updateRecord(id, [status](GenerationRecord& r) {
                    r.status = status;
                    r.error.reset();
                }))
                saveGenerationRecords();
        }
    } catch (const StudioError& e) {
        if (!cancel.isCancelled())
            handleSyncFailure(id, snapshot, e, askingService);
    } catch (const std::exception& e) {
        if (!cancel.isCancelled())
            handleSyncFailure(id, snapshot, StudioError(QString::fromUtf8(e.what())), askingService);
    }
}

bool AppModel::pastTimeLimit(const GenerationRecord& snapshot, const QDateTime& now) const
{
    // While the service could not be reached, its time limit gives nothing up: its answer decides.
    return snapshot.status != GenerationStatus::succeeded && snapshot.status != GenerationStatus::awaitingNetwork
        && !hasTwoLinks(snapshot) && GenerationFailurePolicy::expired(snapshot, now, m_env.timing.generationLimit);
}

void AppModel::giveUpPastTimeLimit(const QString& id)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    if (updateRecord(id, [now](GenerationRecord& r) {
            r.status = GenerationStatus::skipped;
            r.error = expiredText;
            r.finishedAt = now;
        }))
        saveGenerationRecords();
}

QCoro::Task<void> AppModel::saveVersions(
    QString id, GenerationRecord snapshot, QStringList links, QMap<QString, QString> covers, CancelToken cancel)
{
    const qsizetype linkCount = links.size();
    if (updateRecord(id, [linkCount, links](GenerationRecord& r) {
            r.status = GenerationStatus::obtained(linkCount);
            r.error.reset();
            r.remoteAudioURLs = links;
        }))
        saveGenerationRecords();

    const QList<qint64> deleted = snapshot.deletedAudioVersions.value_or(QList<qint64>());
    QStringList working = snapshot.audioFiles;
    const auto onDisk = [&working](qsizetype k) {
        return k < working.size() && !working.at(k).isEmpty() && QFileInfo::exists(working.at(k));
    };
    bool downloads = false;
    for (qsizetype k = 0; k < linkCount; ++k) {
        const QUrl url(links.at(k), QUrl::StrictMode);
        downloads = downloads
            || (!deleted.contains(k) && !onDisk(k) && url.isValid()
                && (url.scheme() == u"http"_s || url.scheme() == u"https"_s));
    }

    const QString root = snapshot.dailyOutputFolder.value_or(outputFolder());
    QString songFolder;
    if (snapshot.dailyPlanID) {
        songFolder = QDir(QDir(root).filePath(safeFilename(snapshot.title))).filePath(safeFilename(snapshot.id));
    } else {
        // Songs of one title share the root: the folder is chosen by what the records name, and taken at once
        // as this record's, so that a save of another song of that title running meanwhile goes elsewhere.
        const GenerationRecord current = findRecord(id).value_or(snapshot);
        songFolder = !downloads && current.outputFolder
            ? *current.outputFolder // nothing to write: the record keeps the folder it has
            : SongArtifactStore::songFolder(root, safeFilename(snapshot.title), current, generationRecords);
        if (current.outputFolder != songFolder
            && updateRecord(id, [songFolder](GenerationRecord& r) { r.outputFolder = songFolder; })) {
            saveGenerationRecords();
            // The claim is on disk before the folder is made: a process killed in between would otherwise leave
            // a folder that no record names, and the next start would take another one for this song.
            if (downloads)
                co_await flushGenerationRecords();
        }
    }
    if (downloads && !QDir().mkpath(songFolder))
        throw FileError(u"无法创建文件夹：%1"_s.arg(songFolder));

    for (qsizetype k = 0; k < linkCount; ++k) {
        const QString link = links.at(k);
        const std::optional<QString> cover
            = covers.contains(link) ? std::optional<QString>(covers.value(link)) : std::nullopt;
        if (deleted.contains(k))
            continue;
        if (onDisk(k)) {
            const QString folder = QFileInfo(working.at(k)).absolutePath();
            SongArtifactStore::saveCompanions(snapshot.title, snapshot.lyrics, folder);
            co_await downloadGeneratedCover(cover, folder, cancel);
            continue;
        }
        const QUrl url(link, QUrl::StrictMode);
        if (!url.isValid() || (url.scheme() != u"http"_s && url.scheme() != u"https"_s))
            continue; // never downloadable: the record stays short of this version

        const QString versionFolder = QDir(songFolder).filePath(u"版本"_s + QString::number(k + 1));
        if (!QDir().mkpath(versionFolder))
            throw FileError(u"无法创建文件夹：%1"_s.arg(versionFolder));
        SongArtifactStore::saveCompanions(snapshot.title, snapshot.lyrics, versionFolder);
        const QString saved = co_await downloadAudio(url, versionFolder, snapshot.title, int(k + 1), cancel);
        // Version k + 1 always stays at position k, also after a position that was passed over.
        while (working.size() < k)
            working.append(QString());
        if (k < working.size())
            working[k] = saved;
        else
            working.append(saved);
        const QStringList files = working;
        if (updateRecord(id, [files, linkCount, songFolder](GenerationRecord& r) {
                r.status = GenerationStatus::savedOf(files.size(), linkCount);
                r.error.reset();
                r.outputFolder = songFolder;
                r.audioFiles = files;
            }))
            saveGenerationRecords();
        co_await downloadGeneratedCover(cover, versionFolder, cancel);
    }

    const QStringList files = working;
    const bool complete = versionsComplete(files, linkCount, deleted);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    if (updateRecord(id, [files, complete, songFolder, now](GenerationRecord& r) {
            r.status = complete ? GenerationStatus::succeeded : GenerationStatus::generatingWithSaved(files.size());
            r.error.reset();
            r.outputFolder = songFolder;
            r.audioFiles = files;
            if (complete)
                r.finishedAt = now;
        }))
        saveGenerationRecords();
    if (complete) {
        // What killed runs left in the song's version folders goes once the song is saved.
        QSet<QString> folders;
        for (const QString& file : files) {
            if (!file.isEmpty())
                folders.insert(QFileInfo(file).absolutePath());
        }
        for (const QString& folder : std::as_const(folders))
            SongArtifactStore::removeLeftoverTemporaries(folder);
    }
}

void AppModel::handleSyncFailure(
    const QString& id, const GenerationRecord& snapshot, const StudioError& error, bool askingService)
{
    const std::optional<GenerationRecord> stored = findRecord(id);
    if (!stored)
        return;

    // The login is no longer accepted (the request has ended the session): the song is not at fault and goes on
    // after the next login. One that was refused its first submission waits for it, and its time limit starts then;
    // one whose earlier submission went out stays as it was: the service may hold it, and the next login asks
    // under the same request id.
    if (GenerationFailurePolicy::loginRefused(error)) {
        const bool neverSent = !stored->apiJobId && !GenerationFailurePolicy::submissionMayBeHeld(*stored);
        if (neverSent && updateRecord(id, [](GenerationRecord& r) {
                r.status = GenerationStatus::awaitingSubmission;
                r.error.reset();
                r.processingStartedAt.reset();
            }))
            saveGenerationRecords();
        return;
    }

    // A daily song refused for want of credit is not at fault either: nothing of it is at the service and nothing
    // counts against it. It stops, out of the polling loop's way, until its batch goes on once the balance allows;
    // its time limit starts with that submission.
    if (askingService && !stored->apiJobId && stored->dailyPlanID && GenerationFailurePolicy::creditsRefused(error)) {
        const QString text = error.message();
        if (updateRecord(id, [&text](GenerationRecord& r) {
                r.status = GenerationStatus::stopped;
                r.error = text;
                r.processingStartedAt.reset();
            }))
            saveGenerationRecords();
        m_refusedSubmissions.insert(id); // after the change, which recounts the run from what the song was
        return;
    }

    // A finished song whose versions are all on disk stays finished when only a later re-check fails
    // (a cover changed by the operator, a service that is away): its files are fine.
    if (snapshot.status == GenerationStatus::succeeded
        && versionsComplete(stored->audioFiles, stored->remoteAudioURLs.value_or(stored->audioFiles).size(),
            stored->deletedAudioVersions.value_or(QList<qint64>()))) {
        if (updateRecord(id, [](GenerationRecord& r) { r.status = GenerationStatus::succeeded; }))
            saveGenerationRecords();
        appendLog(u"⚠️ 《%1》成品已保存，复查封面或歌词失败：%2"_s.arg(
            snapshot.title, error.message()));
        return;
    }

    // No answer at all, or one lost on the way (a gateway's 502/503/504, a 408/429, a broken-off answer): the
    // song may be paid for and fine at the service, so nothing counts against it. Its request id is asked
    // again after a pause, as when the network was away.
    if (GenerationFailurePolicy::gotNoAnswer(error) || (askingService && GenerationFailurePolicy::answerLost(error))) {
        if (askingService)
            ++m_serviceNoAnswers;
        const QString text
            = askingService && !stored->apiJobId ? lostSubmissionText.arg(error.message()) : error.message();
        if (updateRecord(id, [text](GenerationRecord& r) {
                r.status = GenerationStatus::awaitingNetwork;
                r.error = text;
            }))
            saveGenerationRecords();
        if (askingService && !stored->apiJobId)
            m_refusedSubmissions.remove(id); // this submission may have reached the service
        return;
    }

    const bool saveFailure = hasTwoLinks(*stored);
    const qint64 count = (saveFailure ? snapshot.saveFailures : snapshot.transportFailures).value_or(0) + 1;
    updateRecord(id,
        [saveFailure, count](GenerationRecord& r) { (saveFailure ? r.saveFailures : r.transportFailures) = count; });

    const QDateTime now = QDateTime::currentDateTimeUtc();
    bool givenUp = dynamic_cast<const DownloadAttemptsExhausted*>(&error) != nullptr
        || count >= GenerationFailurePolicy::serviceFailureLimit;
    if (!saveFailure && GenerationFailurePolicy::expired(snapshot, now, m_env.timing.generationLimit))
        givenUp = true;
    // A submission refused outright holds nothing at the service; any other failure of it may hold the song.
    const bool refused = askingService && !stored->apiJobId && GenerationFailurePolicy::requestRefused(error);
    const bool wasRefused = m_refusedSubmissions.contains(id);
    if (refused)
        m_refusedSubmissions.insert(id);
    else
        m_refusedSubmissions.remove(id);
    const QString text = error.message();
    updateRecord(id, [givenUp, text, now](GenerationRecord& r) {
        r.status = givenUp ? GenerationStatus::skipped : GenerationStatus::saveRetryPending;
        r.error = text;
        if (givenUp)
            r.finishedAt = now;
    });
    // The status may stay as it was while what it means changed: a song asked again after a restart and refused
    // now waits for no answer.
    if (refused != wasRefused && recountDailyRunsOfSong(id))
        saveDailyState();
    saveGenerationRecords();
}

QCoro::Task<void> AppModel::retryKnownTask(QString id, QString taskId)
{
    std::optional<StatusAnswer> answer; // absent: the service does not know the task
    std::optional<QString> unanswered; // the text of a request that got no answer
    std::optional<QString> refusal; // the text of any other failure: the record stays given up
    bool loginRefused = false;
    {
        const auto leave = qScopeGuard([this, id] { m_activeRecordSyncs.remove(id); });
        try {
            answer = readAnswer(co_await sendRequest(taskStatusRequest(taskId)));
        } catch (const APIRequestError& e) {
            loginRefused = e.status() == 401;
            if (e.status() != 404)
                refusal = e.message();
        } catch (const StudioError& e) {
            (GenerationFailurePolicy::gotNoAnswer(e) ? unanswered : refusal) = e.message();
        }
    }
    if (loginRefused)
        co_return; // the request has ended the session; the record waits for the next login as it is
    const std::optional<GenerationRecord> stored = findRecord(id);
    if (!stored || stored->status != GenerationStatus::skipped || stored->apiJobId != taskId)
        co_return; // changed meanwhile: the newer word stands

    if (refusal) {
        const QString text = *refusal;
        if (updateRecord(id, [text](GenerationRecord& r) { r.error = text; }))
            saveGenerationRecords();
        co_return;
    }
    if (!unanswered && (!answer || answer->status == u"failed"_s || answer->status == u"needs_review"_s)) {
        reopenGivenUp(id, true); // nothing to save at the service: a new, paid submission
        co_await syncRecord(id);
        co_return;
    }

    // The task lives, has finished, or could not be asked about: keep it, with a fresh time limit for the
    // operator's retry.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const StatusAnswer known = answer.value_or(StatusAnswer());
    const bool complete = known.status == u"completed"_s && coversEveryLink(known.audioLinks, known.covers);
    updateRecord(id, [&unanswered, complete, &known, now](GenerationRecord& r) {
        r.saveFailures = 0;
        r.transportFailures = 0;
        r.finishedAt.reset();
        r.processingStartedAt = now;
        r.status = unanswered ? GenerationStatus::awaitingNetwork : GenerationStatus::awaitingSync;
        r.error = unanswered;
        if (complete) {
            // With every link and cover stored the pass saves the versions without asking again.
            r.remoteAudioURLs = known.audioLinks;
            r.remoteCoverURLs = known.covers;
        }
    });
    saveGenerationRecords();
    if (!unanswered)
        co_await syncRecord(id);
}

QCoro::Task<void> AppModel::retryUnansweredSubmission(QString id)
{
    std::optional<QString> taskId;
    std::optional<QString> lost; // the text of an answer lost again
    bool refused = false; // the service refused the request itself: nothing of it to save
    bool loginRefused = false;
    {
        const auto leave = qScopeGuard([this, id] { m_activeRecordSyncs.remove(id); });
        const std::optional<GenerationRecord> snapshot = findRecord(id);
        if (!snapshot)
            co_return;
        try {
            taskId = co_await submitRecord(*snapshot, CancelToken());
        } catch (const StudioError& e) {
            loginRefused = GenerationFailurePolicy::loginRefused(e);
            refused = GenerationFailurePolicy::requestRefused(e);
            if (GenerationFailurePolicy::answerLost(e))
                lost = lostSubmissionText.arg(e.message());
        }
    }
    if (loginRefused)
        co_return; // the request has ended the session; the record waits for the next login as it is
    const std::optional<GenerationRecord> stored = findRecord(id);
    if (!stored || stored->status != GenerationStatus::skipped || stored->apiJobId)
        co_return; // changed meanwhile: the newer word stands

    if (taskId) {
        keepTaskId(id, *taskId, true);
        co_await syncRecord(id);
        co_return;
    }
    if (refused) {
        reopenGivenUp(id, true); // the service holds nothing under this request id: a new, paid submission
        co_await syncRecord(id);
        co_return;
    }
    // The answer was lost again, or the service failed to answer: the same request id goes on, with its counters
    // and clock started anew for the operator's retry.
    reopenGivenUp(id, false);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    if (updateRecord(id, [&lost, now](GenerationRecord& r) {
            r.processingStartedAt = now;
            if (lost) {
                r.status = GenerationStatus::awaitingNetwork;
                r.error = lost;
            }
        }))
        saveGenerationRecords();
    if (!lost)
        co_await syncRecord(id);
}
