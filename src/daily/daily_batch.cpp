#include "model/app_model.h"

#include "daily/daily_records.h"
#include "generation/records_file.h"
#include "kugou/kugou_client.h"
#include "platform/errors.h"
#include "platform/user_defaults.h"
#include "records/daily_run_lookup.h"
#include "records/generation_failure_policy.h"
#include "records/title_journal.h"
#include "records/topic_dedup_policy.h"
#include "writing/reply_fields.h"

#include <QPointer>
#include <QRegularExpression>
#include <QScopeGuard>

using namespace Qt::StringLiterals;

namespace {

const QString lowBalance = u"积分不足，请充值后继续本日任务"_s;
const QString titlesOnlyOriginal = u"TXT 歌名来源仅用于原创任务"_s;
const QString sourceEmpty = u"题材来源暂无歌曲，请稍后恢复任务"_s;
const QString fallbackChartMissing = u"请登录酷狗，自动加载榜单后恢复任务"_s;
const QString boundChartLoggedOut = u"请登录酷狗后继续榜单任务"_s;
const QString notEnoughTopics = u"该题材来源没有足够的未使用题材，请增加题材或更换榜单后恢复任务"_s;
const QString snapshotIncomplete = u"当天题材快照不完整，请核对任务"_s;
const QString accountChanged = u"Quorvel账号已切换或退出，任务暂停"_s;
const QString planPaused = u"每日计划已暂停，已提交歌曲继续生成"_s;
const QString titlesUsedUp = u"TXT 已用完，本批暂停；补充歌名后继续执行"_s;
const QString draftIncomplete = u"写词结果不完整"_s;
const QString loggedOutBeforeSubmission = u"Quorvel账号已退出，任务暂停"_s;
const QString loginRefused = u"Quorvel账号登录已失效，本批暂停；重新登录后点击继续执行"_s;
const QString positionUnknown = u"找不到这首歌的每日计划或题材，无法重新写词"_s;
const QString retryNeedsLogin = u"请先登录Quorvel账号 %1，再重试这首歌"_s;
const QString retryStoppedByLogin = u"《%1》：Quorvel账号登录已失效，重新登录后按同一请求号再次写词"_s;
const QString creditShort = u"积分不足，本批暂停；充值后点击继续执行"_s;
const QString creditShortPriced = u"积分不足，本批暂停：每首歌需要 %1 积分（写词 %2 + 生成 %3）；充值后点击继续执行"_s;

//! The service refused a song of the batch for want of credit; the message is the run's line.
class CreditStop : public PelinoAppError
{
public:
    using PelinoAppError::PelinoAppError;
};

//! The run's line after a refusal for want of credit: what a song costs, when the price list is known.
QString creditShortLine(bool priced, qint64 lyricPrice, qint64 musicPrice)
{
    if (!priced)
        return creditShort;
    return creditShortPriced.arg(lyricPrice + musicPrice).arg(lyricPrice).arg(musicPrice);
}

//! The page's line at the end of a plan's batch: the plan's name and its run's detail.
QString endLine(const QString& planName, const QString& detail)
{
    return planName + u"："_s + detail;
}

//! An empty path counts as no title file, everywhere.
bool takesTitlesFromFile(const DailyMusicPlan& plan)
{
    return plan.titlesFile && !plan.titlesFile->isEmpty();
}

//! The stop came from the login alone: the service refused it, or a check found nobody logged in any more.
bool stoppedByLogin(const StudioError& error)
{
    return GenerationFailurePolicy::loginRefused(error) || error.message() == accountChanged
        || error.message() == loggedOutBeforeSubmission;
}

//! A song that the account's state (an ended login, want of credit) stopped before its submission waits as the batch
//! found it.
void waitAsFound(GenerationRecord& record)
{
    record.status = record.lyrics ? GenerationStatus::awaitingSubmission : GenerationStatus::queued;
    record.error.reset();
    record.finishedAt.reset();
}

bool writesOriginal(const DailyMusicPlan& plan)
{
    return plan.mode == DailyPlanMode::original;
}

ReferenceSong titleTopic(const QString& title)
{
    return ReferenceSong {title, title, QString()};
}

//! A chart title without its ASCII-bracketed parts and without anything but letters and numbers.
QString cleanedChartTitle(const QString& title)
{
    static const QRegularExpression bracketed(u"\\([^)]*\\)"_s);
    static const QRegularExpression notLetterOrNumber(u"[^\\p{L}\\p{N}]"_s);
    QString cleaned = title;
    cleaned.remove(bracketed);
    cleaned.remove(notLetterOrNumber);
    return cleaned;
}

} // namespace

std::optional<DailyMusicRun> AppModel::findDailyRun(const QString& runID) const
{
    if (const std::optional<qsizetype> at = m_dailyRunIndex.position(dailyRuns, runID))
        return dailyRuns->at(*at);
    return std::nullopt;
}

DailyMusicRun AppModel::dailyRun(const QString& runID) const
{
    if (std::optional<DailyMusicRun> run = findDailyRun(runID))
        return *run;
    throw CancelledError(); // nothing is left to work on
}

bool AppModel::updateDailyRun(const QString& runID, const std::function<void(DailyMusicRun&)>& change)
{
    const std::optional<qsizetype> at = m_dailyRunIndex.position(dailyRuns, runID);
    if (!at)
        return false;
    dailyRuns.modify([index = *at, &change](QList<DailyMusicRun>& runs) { change(runs[index]); });
    return true;
}

bool AppModel::recountDailyRunsOfSong(const QString& requestID)
{
    return recountDailyRuns(m_dailyRunIndex.ofRequest(dailyRuns, requestID));
}

bool AppModel::recountDailyRun(const QString& runID)
{
    const std::optional<qsizetype> at = m_dailyRunIndex.position(dailyRuns, runID);
    return at && recountDailyRuns({*at});
}

bool AppModel::recountDailyRuns(const QList<qsizetype>& positions)
{
    // Only the runs asked for are looked at: the history of runs only grows.
    std::optional<QList<DailyMusicRun>> runs;
    for (const qsizetype at : positions) {
        std::optional<DailyMusicRun> counted
            = DailyRunLookup::recounted(dailyRuns->at(at), generationRecords, m_refusedSubmissions);
        if (!counted)
            continue;
        // The line a batch ended with says what its run said then: while the page still shows it, it says what the
        // run says now (a waiting song's task id came later).
        const std::optional<DailyMusicRun> before = findDailyRun(counted->id);
        if (before && before->detail != counted->detail) {
            for (const DailyMusicPlan& plan : dailyPlans()) {
                if (plan.id == counted->planID && dailyMessage() == endLine(plan.name, before->detail))
                    dailyMessage = endLine(plan.name, counted->detail);
            }
        }
        if (!runs)
            runs = dailyRuns.get();
        (*runs)[at] = std::move(*counted);
    }
    if (!runs)
        return false;
    dailyRuns = std::move(*runs);
    return true;
}

QCoro::Task<void> AppModel::runDailyBatch(
    QString runID, DailyMusicPlan plan, QString day, QDateTime start, CancelToken cancel)
{
    const quint64 session = m_sessionEpoch;
    bool finished = false;
    try {
        co_await runDailyPass(runID, plan, day, start, cancel);
        finished = true;
    } catch (const StudioError& e) {
        // Once the service refused the batch's login, the run says what it waits for, which the operator reads
        // only after logging in again: not the refusal's own words.
        const bool loginEnded = sessionRefused(session) && stoppedByLogin(e);
        DailyStop cause = DailyStop::song;
        if (loginEnded)
            cause = DailyStop::endedLogin;
        else if (dynamic_cast<const CreditStop*>(&e))
            cause = DailyStop::credit;
        stopDailyRun(runID, loginEnded ? loginRefused : e.message(), cause);
    } catch (const std::exception& e) {
        stopDailyRun(runID, QString::fromUtf8(e.what()));
    } catch (...) {
        stopDailyRun(runID, u"未知错误"_s);
    }

    // Songs whose task ids came in while the batch was not looking are counted too; saved below.
    recountDailyRun(runID);

    // A skipped batch leaves the status line to the skip.
    const std::optional<DailyMusicRun> run = findDailyRun(runID);
    if (run && (finished || run->state != DailyRunState::skipped))
        dailyMessage = endLine(plan.name, run->detail);
    saveDailyState();

    dailyRunning = false;
    m_activeDailyPlanID.reset();
    if (m_dailyExecutionTask && m_dailyExecutionTask->state() == cancel.state())
        m_dailyExecutionTask.reset();
}

void AppModel::stopDailyRun(const QString& runID, const QString& text, DailyStop cause)
{
    const std::optional<DailyMusicRun> run = findDailyRun(runID);
    if (!run) {
        appendLog(u"每日任务已停止："_s + text);
        return;
    }
    if (run->state == DailyRunState::skipped)
        return;

    // Every position without a submitted song is open again, a given-up one included. After a refused login
    // the songs are not at fault and nothing about them needs the operator: they wait as before the batch reached
    // them, and the run alone says that it waits for the new login. Want of credit is the account's state too:
    // the song whose lyrics were being asked for waits as before, the refused submission stays stopped (the sync
    // did that), and the others are left as they were.
    const QString message = publicText(text);
    bool marked = false;
    for (const QString& requestID : run->requestIDs) {
        const std::optional<GenerationRecord> record = findRecord(requestID);
        if (!record || record->apiJobId)
            continue;
        if (cause == DailyStop::credit && record->status != GenerationStatus::writingLyrics
            && record->status != GenerationStatus::readingReferenceLyrics)
            continue;
        marked = updateRecord(requestID, [&message, cause](GenerationRecord& r) {
            if (cause != DailyStop::song) {
                waitAsFound(r);
            } else {
                r.status = GenerationStatus::needsAttention;
                r.error = message;
            }
        }) || marked;
    }
    if (marked)
        saveGenerationRecords();
    updateDailyRun(runID, [&message](DailyMusicRun& r) {
        r.state = DailyRunState::needsAttention;
        r.detail = message;
    });
}

QCoro::Task<void> AppModel::runDailyPass(
    QString runID, DailyMusicPlan plan, QString day, QDateTime start, CancelToken cancel)
{
    const qint64 balance = co_await fetchBalance();
    cancel.throwIfCancelled();
    if (balance < 1)
        throw PelinoAppError(lowBalance);

    co_await freezeDailyTopicPool(runID, plan, cancel);
    freezeDailyTopicSnapshot(runID, plan);
    co_await runDailyPositions(runID, plan, day, start, cancel);
}

QCoro::Task<void> AppModel::freezeDailyTopicPool(QString runID, DailyMusicPlan plan, CancelToken cancel)
{
    if (dailyRun(runID).references)
        co_return;

    QList<ReferenceSong> pool;
    if (takesTitlesFromFile(plan)) {
        if (!writesOriginal(plan))
            throw PelinoAppError(titlesOnlyOriginal);
        for (const QString& title : TaskTextTitles::read(*plan.titlesFile))
            pool.append(titleTopic(title));
    } else if (!plan.sourceRankID && writesOriginal(plan)) {
        pool = co_await fetchDailyInspirations(plan.themeCategory, cancel);
        cancel.throwIfCancelled();
    } else if (!plan.sourceRankID) {
        if (!kugouLoggedIn())
            throw PelinoAppError(fallbackChartMissing);
        const std::optional<ReferenceRank> fallback = defaultRank(referenceRanks());
        if (!fallback)
            throw PelinoAppError(fallbackChartMissing);
        const ReferenceRank chart = *fallback;
        pool = co_await fetchEntireRank(chart.id, cancel);
        cancel.throwIfCancelled();
        // The plan keeps this chart for its later runs, also when it brought no song now.
        dailyPlans.modify([&plan, &chart](QList<DailyMusicPlan>& plans) {
            for (DailyMusicPlan& stored : plans) {
                if (stored.id == plan.id) {
                    stored.sourceRankID = chart.id;
                    stored.sourceRankName = chart.name;
                    break;
                }
            }
        });
        saveDailyState();
    } else {
        if (!kugouLoggedIn())
            throw PelinoAppError(boundChartLoggedOut);
        pool = co_await fetchEntireRank(*plan.sourceRankID, cancel);
        cancel.throwIfCancelled();
        for (ReferenceSong& song : pool)
            song.title = cleanedChartTitle(song.title);
    }

    if (pool.isEmpty())
        throw PelinoAppError(sourceEmpty);
    if (!updateDailyRun(runID, [&pool](DailyMusicRun& run) { run.references = pool; }))
        throw CancelledError();
    saveDailyState();
}

void AppModel::freezeDailyTopicSnapshot(const QString& runID, const DailyMusicPlan& plan)
{
    const DailyMusicRun run = dailyRun(runID);
    const bool titleMode = takesTitlesFromFile(plan);
    const QList<ReferenceSong> pool = run.references.value_or(QList<ReferenceSong>());
    const qsizetype positions = run.requestIDs.size();

    if (!run.selectedTopics) {
        QList<ReferenceSong> snapshot;
        if (titleMode) {
            // The file's further titles are taken when their positions come.
            snapshot = pool.mid(0, positions);
        } else {
            const QSet<QString> own(run.requestIDs.cbegin(), run.requestIDs.cend());
            QSet<QString> used;
            for (auto it = usedTopicRequests.cbegin(); it != usedTopicRequests.cend(); ++it) {
                if (!own.contains(it.key()))
                    used.insert(it.value());
            }
            // A position keeps the topic an earlier attempt reserved for it. All of these are taken before
            // any position without one chooses, so that no fresh choice can take a later position's topic.
            QList<std::optional<ReferenceSong>> chosen(positions);
            for (qsizetype i = 0; i < positions; ++i) {
                const auto reserved = usedTopicRequests.constFind(run.requestIDs.at(i));
                if (reserved == usedTopicRequests.cend())
                    continue;
                const QString key = *reserved;
                const auto earlier = std::find_if(pool.cbegin(), pool.cend(),
                    [&key](const ReferenceSong& topic) { return TopicDedupPolicy::key(topic.title) == key; });
                if (earlier != pool.cend()) {
                    chosen[i] = *earlier;
                    used.insert(key);
                }
            }
            for (qsizetype i = 0; i < positions; ++i) {
                if (!chosen.at(i)) {
                    const QList<ReferenceSong> fresh = TopicDedupPolicy::select(pool, 1, used);
                    if (fresh.isEmpty())
                        throw PelinoAppError(notEnoughTopics);
                    chosen[i] = fresh.first();
                    used.insert(TopicDedupPolicy::key(fresh.first().title));
                }
                snapshot.append(*chosen.at(i));
            }
            for (qsizetype i = 0; i < positions; ++i)
                usedTopicRequests.insert(run.requestIDs.at(i), TopicDedupPolicy::key(snapshot.at(i).title));
            storeUsedTopics();
        }
        updateDailyRun(runID, [&snapshot](DailyMusicRun& r) { r.selectedTopics = snapshot; });
        saveDailyState();
    }

    if (!titleMode && dailyRun(runID).selectedTopics.value_or(QList<ReferenceSong>()).size() != positions)
        throw PelinoAppError(snapshotIncomplete);
}

QCoro::Task<void> AppModel::runDailyPositions(
    QString runID, DailyMusicPlan plan, QString day, QDateTime start, CancelToken cancel)
{
    const bool titleMode = takesTitlesFromFile(plan);
    const QStringList requestIDs = dailyRun(runID).requestIDs;
    QList<ReferenceSong> topics = dailyRun(runID).selectedTopics.value_or(QList<ReferenceSong>());

    for (qsizetype i = 0; i < requestIDs.size(); ++i) {
        const QString requestID = requestIDs.at(i);
        cancel.throwIfCancelled();
        if (dailyRun(runID).state == DailyRunState::skipped)
            throw CancelledError();
        if (!isAuthenticated() || loginEmail() != plan.quorvelEmail)
            throw PelinoAppError(accountChanged);
        const auto stored = std::find_if(dailyPlans->cbegin(), dailyPlans->cend(),
            [&plan](const DailyMusicPlan& candidate) { return candidate.id == plan.id; });
        if (stored == dailyPlans->cend() || !stored->enabled)
            throw PelinoAppError(planPaused);

        std::optional<GenerationRecord> record = findRecord(requestID);
        if (record && (record->apiJobId || record->status == GenerationStatus::skipped))
            continue;

        if (titleMode && i >= topics.size()) {
            const QStringList waiting = TaskTextTitles::read(*plan.titlesFile);
            if (waiting.isEmpty())
                throw PelinoAppError(titlesUsedUp);
            topics.append(titleTopic(waiting.first()));
            const QList<ReferenceSong> extended = topics;
            updateDailyRun(runID, [&extended](DailyMusicRun& r) { r.selectedTopics = extended; });
            saveDailyState();
        }

        const QString progress = u"写词并提交 %1/%2"_s.arg(i + 1).arg(plan.count);
        updateDailyRun(runID, [&progress](DailyMusicRun& r) { r.detail = progress; });
        saveDailyState();

        const bool written = record && record->lyrics;
        const QString topicTitle = i < topics.size() ? topics.at(i).title : record ? record->title : QString();
        if (!written) {
            if (i >= topics.size())
                throw PelinoAppError(snapshotIncomplete);
            if (titleMode) {
                // The title's place in the snapshot is on disk before the file loses its line, so a restart
                // takes the same title for this request id.
                co_await flushStores();
                cancel.throwIfCancelled();
                try {
                    TaskTextTitles::consume(
                        m_env.applicationIdFolder(), *plan.titlesFile, requestID, topics.at(i).title);
                } catch (const StudioError&) {
                    cancel.throwIfCancelled();
                    throw;
                }
            }
            const QString status
                = writesOriginal(plan) ? GenerationStatus::writingLyrics : GenerationStatus::readingReferenceLyrics;
            if (updateRecord(requestID, [&status](GenerationRecord& r) {
                    r.status = status;
                    r.error.reset();
                }))
                saveGenerationRecords();
        }

        std::optional<QString> failure;
        try {
            if (!written)
                co_await writeDailyLyrics(requestID, topics.at(i), plan, day, start, cancel);
            co_await submitDailySong(requestID, plan, cancel); // the task id counts the song in the run
            startRecordPolling();
            co_await sleepFor(m_env.timing.dailySubmissionPause, cancel);
        } catch (const StudioError& e) {
            if (cancel.isCancelled())
                throw CancelledError();
            // Want of credit is the account's state, not the song's: every later song would be refused the same
            // way, after its lyrics were paid for. The batch stops, and nothing is given up or replaced.
            if (dynamic_cast<const CreditStop*>(&e) || GenerationFailurePolicy::creditsRefused(e))
                throw CreditStop(creditShortLine(creativePricingLoaded(), lyricPrice(), musicPrice()));
            // An ended login is not the song's failure: the batch stops, and the song waits for the new login.
            if (titleMode || stoppedByLogin(e))
                throw;
            failure = e.message();
        }
        if (failure) {
            const QString text = *failure;
            const QDateTime now = QDateTime::currentDateTimeUtc();
            if (updateRecord(requestID, [&text, &now](GenerationRecord& r) {
                    r.status = GenerationStatus::skipped;
                    r.error = text;
                    r.finishedAt = now;
                }))
                saveGenerationRecords();
            appendLog(u"《"_s + topicTitle + u"》处理失败，已跳过，继续下一首"_s);
        }
    }

    // A song whose submission went out without its task id coming back waits for the service's answer: the run
    // says so, since its count leaves that song out.
    const QString detail = DailyRunLookup::submittedDetail(dailyRun(runID), generationRecords, m_refusedSubmissions);
    updateDailyRun(runID, [&detail](DailyMusicRun& r) {
        r.state = DailyRunState::submitted;
        r.detail = detail;
    });
}

QCoro::Task<void> AppModel::writeDailyLyrics(
    QString requestID, ReferenceSong topic, DailyMusicPlan plan, QString day, QDateTime start, CancelToken cancel)
{
    CreativeDraftArguments arguments;
    arguments.mode = plan.mode;
    arguments.arrangement = plan.style;
    arguments.requestID = requestID + u"-lyrics"_s;
    arguments.templateID = plan.taskLyricTemplateID;
    if (writesOriginal(plan)) {
        arguments.topic = u"以《"_s + topic.title + u"》为题，创作全新故事与歌词"_s;
        arguments.desiredTitle = topic.title;
    } else {
        const QString lyrics
            = co_await KugouClient::lyrics(kugouConnection(), topic.mid, topic.title, topic.artist, cancel);
        cancel.throwIfCancelled();
        if (updateRecord(requestID, [](GenerationRecord& r) {
                r.status = GenerationStatus::writingLyrics;
                r.error.reset();
            }))
            saveGenerationRecords();
        arguments.reference = topic;
        arguments.lyrics = lyrics;
    }

    // A lost answer keeps the song waiting under its lyric request id; its card says why.
    const auto waiting = [this, requestID](const QString& text) {
        if (updateRecord(requestID, [&text](GenerationRecord& r) { r.error = text; }))
            saveGenerationRecords();
    };
    const QJsonObject reply = co_await requestLyricsUntilAnswered(std::move(arguments), cancel, waiting);
    cancel.throwIfCancelled();
    const QString title = ReplyFields::string(reply, u"title").value_or(QString());
    const QString lyrics = ReplyFields::string(reply, u"lyrics").value_or(QString());
    QString style = plan.style;
    if (plan.customPrompt && !plan.customPrompt->trimmed().isEmpty())
        style = *plan.customPrompt;
    else if (const std::optional<QString> prompt = ReplyFields::string(reply, u"stylePrompt"))
        style = *prompt;
    if (title.isEmpty() || lyrics.isEmpty())
        throw PelinoAppError(draftIncomplete);

    GenerationRecord song = DailyRecords::written(plan, day, requestID, title, lyrics, style, start);
    if (!updateRecord(requestID, [&song](GenerationRecord& r) { r = song; }))
        insertRecord(std::move(song));
    saveGenerationRecords();
}

QCoro::Task<void> AppModel::submitDailySong(QString requestID, DailyMusicPlan plan, CancelToken cancel)
{
    if (!isAuthenticated() || loginEmail() != plan.quorvelEmail)
        throw PelinoAppError(loggedOutBeforeSubmission);

    // The song is on disk before the service can charge for it.
    writeGenerationRecordsFile(RecordsFile::Layout::Compact);
    co_await flushGenerationRecords();

    const QDateTime now = QDateTime::currentDateTimeUtc();
    if (updateRecord(requestID, [&now](GenerationRecord& r) {
            // A song stopped by a skip after its lyrics arrived goes out when its batch is reopened.
            if (r.status == GenerationStatus::stopped && r.lyrics && !r.apiJobId) {
                r.status = GenerationStatus::awaitingSubmission;
                r.error.reset();
            }
            if (!r.processingStartedAt)
                r.processingStartedAt = now;
        }))
        saveGenerationRecords();

    co_await syncRecord(requestID, cancel);
    // The sync stops a song refused for want of credit; its batch stops with it.
    const std::optional<GenerationRecord> after = findRecord(requestID);
    if (after && !after->apiJobId && after->status == GenerationStatus::stopped && !cancel.isCancelled())
        throw CreditStop(after->error.value_or(QString()));
}

QCoro::Task<void> AppModel::retryUnwrittenDailySong(QString id)
{
    const QPointer<AppModel> alive(this);
    std::optional<DailyMusicPlan> plan;
    std::optional<QString> failure;
    {
        const auto leave = qScopeGuard([this, alive, id] {
            if (alive)
                m_activeRecordSyncs.remove(id);
        });
        const std::optional<GenerationRecord> record = findRecord(id);
        if (!record)
            co_return;
        // The run holds the song's position, or, once a replacement took that position, its id among the failed.
        std::optional<DailyMusicRun> run;
        std::optional<ReferenceSong> topic;
        for (const DailyMusicRun& candidate : dailyRuns()) {
            const qsizetype position = candidate.requestIDs.indexOf(id);
            if (position < 0 && !candidate.failedRequestIDs.value_or(QStringList()).contains(id))
                continue;
            run = candidate;
            const QList<ReferenceSong> selected = candidate.selectedTopics.value_or(QList<ReferenceSong>());
            if (position >= 0 && position < selected.size()) {
                topic = selected.at(position);
            } else if (const auto reserved = usedTopicRequests.constFind(id); reserved != usedTopicRequests.cend()) {
                // The topic reserved for this id, from the run's pool.
                for (const ReferenceSong& song : candidate.references.value_or(QList<ReferenceSong>())) {
                    if (TopicDedupPolicy::key(song.title) == *reserved)
                        topic = song;
                }
            }
            break;
        }
        for (const DailyMusicPlan& candidate : dailyPlans()) {
            if (run && candidate.id == run->planID)
                plan = candidate;
        }
        if (!run || !plan || !topic) {
            failure = positionUnknown;
        } else if (!isAuthenticated() || loginEmail() != plan->quorvelEmail) {
            // Nothing can be asked: the song stays as it is, and the paid lyrics wait under its id.
            showGenerationAlert(retryNeedsLogin.arg(plan->quorvelEmail));
            co_return;
        } else {
            const QString status
                = writesOriginal(*plan) ? GenerationStatus::writingLyrics : GenerationStatus::readingReferenceLyrics;
            if (updateRecord(id, [&status](GenerationRecord& r) {
                    r.status = status;
                    r.error.reset();
                    r.finishedAt.reset();
                }))
                saveGenerationRecords();
            try {
                co_await writeDailyLyrics(id, *topic, *plan, run->day, record->startedAt, CancelToken());
            } catch (const StudioError& e) {
                if (!alive)
                    co_return;
                if (!stoppedByLogin(e)) {
                    failure = e.message();
                } else {
                    // Not the song's failure: it waits under its id for the next login, as in a batch.
                    if (updateRecord(id, waitAsFound))
                        saveGenerationRecords();
                    appendLog(retryStoppedByLogin.arg(record->title));
                    co_return;
                }
            }
        }
    }
    if (!alive)
        co_return;
    if (!failure) {
        try {
            co_await submitDailySong(id, *plan, CancelToken());
        } catch (const StudioError& e) {
            failure = e.message();
        }
        if (!alive)
            co_return;
        startRecordPolling();
    }
    if (failure) {
        const QString text = publicText(*failure);
        const QDateTime now = QDateTime::currentDateTimeUtc();
        if (updateRecord(id, [&text, &now](GenerationRecord& r) {
                if (r.apiJobId || !r.lyrics.value_or(QString()).trimmed().isEmpty())
                    return; // written after all: the polling loop goes on with it
                r.status = GenerationStatus::skipped;
                r.error = text;
                r.finishedAt = now;
            }))
            saveGenerationRecords();
        showGenerationAlert(text);
    }
}
