#include "release/fanqie_upload_manager.h"

#include "platform/thread_pool.h"
#include "records/daily_task_policy.h"
#include "records/generation_failure_policy.h"
#include "release/release_receipt_store.h"

#include <QFileInfo>
#include <QHash>
#include <QRandomGenerator>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

const QString dailyJobDetail = u"每日任务成品，已绑定发行账号及音乐人"_s;
const QString signingRestoredDetail = u"已按所属任务恢复签约设置，将在新页面重新上传"_s;
const QString noSuffixMessage = u"后缀重复或无可用后缀，请核对两个版本的命名设置"_s;

//! Positions of the first element of each id; later elements with the same id are never found.
template <typename T>
QHash<QString, qsizetype> firstByID(const QList<T>& list)
{
    QHash<QString, qsizetype> index;
    index.reserve(list.size());
    for (qsizetype i = list.size() - 1; i >= 0; --i)
        index.insert(list.at(i).id, i);
    return index;
}

//! States from which a job that was not submitted takes its plan's signing settings again.
bool restorableState(const QString& state)
{
    static const QSet<QString> states {FanqieJobState::waitingUpload, FanqieJobState::retryPending,
        FanqieJobState::incomplete, FanqieJobState::preflightPassed, FanqieJobState::needsCheck,
        FanqieJobState::awaitingWebSubmit, FanqieJobState::uploadInChrome};
    return states.contains(state);
}

bool neverSubmitted(const FanqieUploadJob& job)
{
    return job.releaseMark != ReleaseMark::released && job.state != FanqieJobState::submitted
        && job.state != FanqieJobState::inReview && job.state != FanqieJobState::published && !job.officialWorkID
        && !job.submittedAt && !job.submissionMarkedAt && !job.submissionAcceptedAt && restorableState(job.state);
}

//! The credits of a daily job: the musician's own profile, else the account's credits when the musician
//! is the account's own.
std::optional<FanqieMusicProfile> dailyProfile(const FanqieAccount& account, const QString& musicianID)
{
    if (account.musicianProfiles && account.musicianProfiles->contains(musicianID))
        return account.musicianProfiles->value(musicianID);
    if (account.musicianID == musicianID)
        return FanqieMusicProfile {account.lyricist, account.composer, account.producer.value_or(QString()),
            account.coverPath, std::nullopt};
    return std::nullopt;
}

//! The pool's entries that still name a suffix once brackets and blanks are gone, as written.
QStringList poolCandidates(const QStringList& pool)
{
    QStringList candidates;
    for (const QString& entry : pool) {
        if (!ReleaseNaming::suffix(entry).isEmpty())
            candidates.append(entry);
    }
    return candidates;
}

//! With more runs than this to look at, a pass looks at them on the thread pool.
constexpr qsizetype parallelRuns = 16;
//! With more records than this to look at, a pass sorts out the settled ones on the thread pool.
constexpr qsizetype parallelRecords = 2000;

} // namespace

QList<GenerationRecord> FanqieUploadManager::recordsOfRun(const DailyMusicRun& run, const RecordList& records)
{
    QList<qsizetype> positions;
    for (const QString& id : run.requestIDs) {
        const qsizetype position = records.indexOf(id);
        if (position >= 0)
            positions.append(position);
    }
    std::sort(positions.begin(), positions.end());
    positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
    QList<GenerationRecord> runRecords;
    runRecords.reserve(positions.size());
    for (const qsizetype position : positions)
        runRecords.append(records.at(position));
    return runRecords;
}

std::optional<QStringList> FanqieUploadManager::handOverSongs(
    const DailyMusicRun& run, const QSet<QString>& planIDs, const RecordList& records)
{
    if (run.state == DailyRunState::skipped || !planIDs.contains(run.planID) || run.requestIDs.isEmpty())
        return std::nullopt;
    QStringList saved;
    for (qsizetype position = 0; position < run.requestIDs.size(); ++position) {
        const GenerationRecord* record = records.find(run.requestIDs.at(position));
        if (!DailyTaskPolicy::releasable(record))
            return std::nullopt;
        if (record->status == GenerationStatus::succeeded) {
            saved.append(record->id);
            continue;
        }
        // Given up: the daily runner replaces such a song twice at most; until then the position may still change.
        const qint64 replacements
            = run.replacementCounts ? run.replacementCounts->value(QString::number(position), 0) : 0;
        if (replacements < 2)
            return std::nullopt;
    }
    return saved;
}

void FanqieUploadManager::reconcileDaily(
    const RecordList& records, const QList<DailyMusicPlan>& plans, const QString& sourceFolder)
{
    const QHash<QString, qsizetype> planIndex = firstByID(plans);
    const QList<FanqieAccount> accountList = accounts;
    const QHash<QString, qsizetype> accountIndex = firstByID(accountList);
    QList<QHash<QString, qsizetype>> musicianIndexes; // by position in accountList
    for (const FanqieAccount& account : accountList)
        musicianIndexes.append(account.musicians ? firstByID(*account.musicians) : QHash<QString, qsizetype>());

    if (plans != m_dailyPassPlans || accountList != m_dailyPassAccounts || submissionReceipts != m_dailyPassReceipts
        || sourceFolder != m_dailyPassFolder) {
        m_dailyPass.reset();
        m_dailyPassPlans = plans;
        m_dailyPassAccounts = accountList;
        m_dailyPassReceipts = submissionReceipts;
        m_dailyPassFolder = sourceFolder;
    }

    // Where a saved daily song goes: its plan, account and musician, and the signing its jobs take. It points
    // into the inputs: the workers below share their texts, and copying one costs a write to memory they all read.
    struct Target
    {
        const DailyMusicPlan* plan = nullptr;
        const FanqieAccount* account = nullptr;
        const FanqieMusician* musician = nullptr;
        const QString* identity = nullptr;
        const std::optional<QString>* company = nullptr;
    };
    static const QString personal = u"personal"_s;
    const auto targetOf = [&](const GenerationRecord& record) -> std::optional<Target> {
        if (record.status != GenerationStatus::succeeded || !record.dailyPlanID)
            return std::nullopt;
        const qsizetype planAt = planIndex.value(*record.dailyPlanID, -1);
        if (planAt < 0 || !plans.at(planAt).autoUpload || !record.releaseAccountID)
            return std::nullopt;
        const DailyMusicPlan& plan = plans.at(planAt);
        const qsizetype accountAt = accountIndex.value(*record.releaseAccountID, -1);
        if (accountAt < 0 || !record.releaseMusicianID || !accountList.at(accountAt).musicians)
            return std::nullopt;
        const FanqieAccount& account = accountList.at(accountAt);
        const qsizetype musicianAt = musicianIndexes.at(accountAt).value(*record.releaseMusicianID, -1);
        if (musicianAt < 0)
            return std::nullopt;
        return Target {&plan, &account, &account.musicians->at(musicianAt),
            plan.signingIdentity          ? &*plan.signingIdentity
                : record.signingIdentity  ? &*record.signingIdentity
                : account.signingIdentity ? &*account.signingIdentity
                                          : &personal,
            plan.signingCompany         ? &plan.signingCompany
                : record.signingCompany ? &record.signingCompany
                                        : &account.signingCompany};
    };
    // A job that was never submitted takes its plan's signing again; any other job stays as it is.
    const auto settledJob = [](const FanqieUploadJob& job, const Target& target) {
        return !neverSubmitted(job)
            || (job.signingIdentity == *target.identity && job.signingCompany == *target.company);
    };

    QList<qsizetype> positions = m_dailyPass.positions(records, jobs);
    if (positions.size() > parallelRecords) {
        // The first pass after a start looks at every daily song of a year: the ones whose every version has its
        // settled job are passed over on the thread pool. The index is brought up to date here, so the
        // workers only read it.
        m_jobIndex.position(jobs, QString());
        const QList<qsizetype> open = keptOnPool(positions.size(), [&](qsizetype i) {
            const GenerationRecord& record = records.at(positions.at(i));
            const std::optional<Target> target = targetOf(record);
            if (!target)
                return false;
            for (qint64 version = 0; version < record.audioFiles.size(); ++version) {
                const std::optional<qsizetype> existing
                    = m_jobIndex.position(jobs, FanqieUploadJob::makeID(*record.releaseAccountID, record.id, version));
                if (!existing || !settledJob(jobs->at(*existing), *target))
                    return true;
            }
            return false;
        });
        for (qsizetype i = 0; i < open.size(); ++i)
            positions[i] = positions.at(open.at(i));
        positions.resize(open.size());
    }

    // The pass ends in one change of the list and one write of the jobs file.
    QMap<qsizetype, FanqieUploadJob> restored;
    QList<FanqieUploadJob> made;
    QSet<QString> unsettled; // looked at again by the next pass: a file not saved yet, a refusal, a busy manager

    for (const qsizetype recordAt : std::as_const(positions)) {
        const GenerationRecord& record = records.at(recordAt);
        const std::optional<Target> target = targetOf(record);
        if (!target)
            continue;
        const DailyMusicPlan& plan = *target->plan;
        const FanqieAccount& account = *target->account;
        const FanqieMusician& musician = *target->musician;
        const QString& accountID = *record.releaseAccountID;
        const QString& musicianID = *record.releaseMusicianID;
        const QString& identity = *target->identity;
        const std::optional<QString>& company = *target->company;

        for (qint64 version = 0; version < record.audioFiles.size(); ++version) {
            const QString& path = record.audioFiles.at(version);
            const QString id = FanqieUploadJob::makeID(accountID, record.id, version);
            if (const std::optional<qsizetype> existing = m_jobIndex.position(jobs, id)) {
                const FanqieUploadJob& job = jobs->at(*existing);
                // The file is looked at only for a job that would change: a settled job costs no disk access.
                if (settledJob(job, *target) || restored.contains(*existing))
                    continue;
                if (isWorking || !QFileInfo::exists(path)) {
                    unsettled.insert(record.id);
                    continue;
                }
                FanqieUploadJob again = job;
                again.signingIdentity = identity;
                again.signingCompany = company;
                again.state = FanqieJobState::waitingUpload;
                again.uploadBatchID.reset();
                again.detail = signingRestoredDetail;
                restored.insert(*existing, std::move(again));
                continue;
            }
            if (std::any_of(made.cbegin(), made.cend(), [&id](const FanqieUploadJob& j) { return j.id == id; }))
                continue;
            if (!QFileInfo::exists(path)) {
                unsettled.insert(record.id);
                continue;
            }

            std::optional<QString> suffix = QString();
            if (version > 0) {
                const std::optional<QStringList>& pool = record.secondSuffixPool ? record.secondSuffixPool
                                                                                 : plan.secondSuffixPool;
                const QStringList candidates = pool ? poolCandidates(*pool) : QStringList();
                if (!candidates.isEmpty())
                    suffix = ReleaseNaming::suffix(candidates.at(qsizetype(m_random->bounded(candidates.size()))));
                else
                    suffix = suffixForNewVersion(record.id, accountID, version, made);
            }
            if (!suffix) {
                message = noSuffixMessage;
                unsettled.insert(record.id);
                continue;
            }
            QString lyrics;
            if (record.lyrics)
                lyrics = *record.lyrics;
            else
                lyrics = findLyrics(record.title, path, sourceFolder).value_or(QString());

            FanqieUploadJob job {.id = id,
                .accountID = accountID,
                .additionalSingers = plan.additionalSingers,
                .recordID = record.id,
                .version = version,
                .title = ReleaseNaming::title(record.title, *suffix),
                .audioPath = path,
                .lyrics = lyrics,
                .musicianName = musician.name,
                .musicianID = musicianID,
                .state = FanqieJobState::waitingUpload,
                .detail = dailyJobDetail,
                .releaseProfile = dailyProfile(account, musicianID),
                .batchCoverPath = record.batchCoverPath ? record.batchCoverPath : plan.batchCoverPath,
                .createdAt = QDateTime::currentDateTimeUtc(),
                .signingIdentity = identity,
                .signingCompany = company,
                .baseTitle = record.title,
                .namingSuffix = *suffix,
                .fastReleaseMode = record.fastReleaseMode.value_or(plan.fastReleaseMode.value_or(true))};
            // A version whose contract already went out comes back in its receipt's state.
            ReleaseReceiptStore::restore(job, submissionReceipts);
            made.append(std::move(job));
        }
    }
    if (!restored.isEmpty() || !made.isEmpty()) {
        jobs.modify([&restored, &made](JobList& list) {
            for (auto it = restored.begin(); it != restored.end(); ++it)
                list.replace(it.key(), std::move(it.value()));
            for (FanqieUploadJob& job : made)
                list.append(std::move(job));
        });
        persist();
    }
    m_dailyPass.finish(records, jobs, std::move(unsettled));
}

bool FanqieUploadManager::artistRunComplete(const DailyMusicRun& run, const RecordList& records, bool autoUpload) const
{
    const QSet<QString> ids(run.requestIDs.cbegin(), run.requestIDs.cend());
    const QList<GenerationRecord> runRecords = recordsOfRun(run, records);
    if (!DailyTaskPolicy::readyToUpload(ids, runRecords))
        return false;
    if (!autoUpload)
        return true;
    for (const GenerationRecord& record : runRecords) {
        if (record.status != GenerationStatus::succeeded)
            continue;
        const QList<qsizetype> positions = m_jobIndex.ofRecord(jobs, record.id);
        for (qint64 version = 0; version < record.audioFiles.size(); ++version) {
            const bool released = std::any_of(positions.cbegin(), positions.cend(), [this, version](qsizetype at) {
                return jobs->at(at).version == version && jobs->at(at).isReleased();
            });
            if (!released)
                return false;
        }
    }
    return true;
}

QString FanqieUploadManager::artistRunBlocker(const DailyMusicRun& run, const RecordList& records, bool autoUpload) const
{
    const QSet<QString> ids(run.requestIDs.cbegin(), run.requestIDs.cend());
    const QList<GenerationRecord> runRecords = recordsOfRun(run, records);
    for (const GenerationRecord& record : runRecords) {
        if (record.status == GenerationStatus::succeeded || record.status == GenerationFailurePolicy::skipped)
            continue;
        QString step = u"当前步骤：《"_s + record.title + u"》"_s + record.status;
        if (record.error)
            step += u" · "_s + *record.error;
        return step;
    }
    if (!DailyTaskPolicy::readyToUpload(ids, runRecords))
        return u"等待生成记录或两个版本保存完成"_s;
    if (!autoUpload)
        return u"已保存，本任务未开启自动发行"_s;

    const QList<qsizetype> runJobs = m_jobIndex.ofRecords(jobs, ids);
    QList<qsizetype> open;
    for (const qsizetype at : runJobs) {
        if (!jobs->at(at).isReleased())
            open.append(at);
    }
    // The site's login comes first: whatever a job says meanwhile, nothing moves until the operator logs in.
    for (const qsizetype at : open) {
        if (chromeLoginRequiredAccounts.contains(jobs->at(at).accountID.value_or(QString())))
            return u"番茄账号登录已过期，请登录后继续执行"_s;
    }
    for (const qsizetype at : open) {
        const FanqieUploadJob& job = jobs->at(at);
        if (job.automaticUploadPaused == true || !uploadableStates().contains(job.state) || job.refusedAtPreflight())
            return u"发行停在："_s + job.state + u" · "_s + job.detail + u"；点击继续执行核对并恢复"_s;
    }

    qsizetype savedVersions = 0;
    for (const GenerationRecord& record : runRecords) {
        if (record.status == GenerationStatus::succeeded)
            savedVersions += record.audioFiles.size();
    }
    if (runJobs.size() < savedVersions) {
        for (const GenerationRecord& record : runRecords) {
            if (record.status != GenerationStatus::succeeded || !record.releaseAccountID)
                continue;
            const auto account = std::find_if(accounts->cbegin(), accounts->cend(),
                [&record](const FanqieAccount& a) { return a.id == *record.releaseAccountID; });
            if (account == accounts->cend())
                return u"成品已保存，但原发行账号不存在；请恢复账号资料"_s;
            const QList<FanqieMusician> musicians = account->musicians.value_or(QList<FanqieMusician>());
            const bool collected = record.releaseMusicianID
                && std::any_of(musicians.cbegin(), musicians.cend(),
                    [&record](const FanqieMusician& m) { return m.id == *record.releaseMusicianID; });
            if (!collected)
                return u"成品已保存，但缺少任务绑定的艺人资料；请采集该账号艺人后继续"_s;
            if (!std::all_of(record.audioFiles.cbegin(), record.audioFiles.cend(),
                    [](const QString& path) { return QFileInfo::exists(path); }))
                return u"本地音频文件缺失，尚未进入发行队列；请恢复文件或重新同步保存"_s;
        }
        return u"成品尚未进入发行队列，请点击继续执行检查账号、艺人或命名设置"_s;
    }
    if (!open.isEmpty())
        return u"已进入发行队列，等待当前批次完成"_s;
    return u"全部可发行版本已完成"_s;
}

void FanqieUploadManager::followIdleRuns(
    const QSet<QString>& planIDs, const QList<DailyMusicRun>& runs, const RecordList& records)
{
    IdleRuns& memo = m_idleRuns;
    if (planIDs != memo.planIDs || runs != memo.runs) {
        QList<bool> idle(runs.size(), false);
        if (planIDs == memo.planIDs) {
            // The daily runner changes one run at a time: the others keep what was found.
            for (qsizetype r = 0; r < std::min(runs.size(), memo.runs.size()); ++r)
                idle[r] = memo.idle.at(r) && runs.at(r) == memo.runs.at(r);
        }
        memo.runsOfRecord.clear(); // made again when a change has to be found in it
        memo.runs = runs;
        memo.planIDs = planIDs;
        memo.idle = std::move(idle);
    }
    if (!memo.idle.contains(true)) {
        memo.records = records; // nothing to wake: the changes need not be read
        memo.jobs = jobs;
        return;
    }

    QSet<QString> changed; // record ids
    const auto recordChanged = [&changed](qsizetype, const GenerationRecord& r) { changed.insert(r.id); };
    RecordList::forEachAdded(memo.records, records, recordChanged); // new or changed
    RecordList::forEachAdded(records, memo.records, recordChanged); // gone, or the value before a change
    const auto jobChanged = [&changed](qsizetype, const FanqieUploadJob& j) { changed.insert(j.recordID); };
    JobList::forEachAdded(memo.jobs, jobs, jobChanged);
    JobList::forEachAdded(jobs, memo.jobs, jobChanged);
    memo.records = records;
    memo.jobs = jobs;
    if (changed.isEmpty())
        return;
    if (memo.runsOfRecord.isEmpty()) {
        qsizetype requests = 0;
        for (const DailyMusicRun& run : runs)
            requests += run.requestIDs.size();
        memo.runsOfRecord.reserve(requests);
        for (qsizetype r = 0; r < runs.size(); ++r) {
            for (const QString& id : runs.at(r).requestIDs)
                memo.runsOfRecord.insert(id, r);
        }
    }
    for (const QString& id : std::as_const(changed)) {
        for (const qsizetype r : memo.runsOfRecord.values(id))
            memo.idle[r] = false;
    }
}

void FanqieUploadManager::processDailyUploads(const QSet<QString>& planIDs, const QList<DailyMusicPlan>& plans,
    const QList<DailyMusicRun>& runs, const RecordList& records)
{
    if (isWorking || autoProbeInFlight || checkingOfficialStatus) {
        dailyUploadStatus = u"发行排队中，等待当前批次完成"_s;
        return;
    }
    // Accounts with a job on the site still to be resolved; jobs without an account count as one account.
    std::optional<QSet<QString>> blocked;
    bool blockedWithoutAccount = false;
    auto accountBlocked = [this, &blocked, &blockedWithoutAccount](const std::optional<QString>& accountID) {
        if (!blocked) {
            blocked.emplace();
            for (const qsizetype at : m_jobIndex.unreleased(jobs)) {
                const FanqieUploadJob& job = jobs->at(at);
                if (job.automaticUploadPaused == true
                    || (job.state != FanqieJobState::awaitingAuthorization && job.state != FanqieJobState::processing))
                    continue;
                if (job.accountID)
                    blocked->insert(*job.accountID);
                else
                    blockedWithoutAccount = true;
            }
        }
        return accountID ? blocked->contains(*accountID) : blockedWithoutAccount;
    };

    // What one run has to hand over now; reads only.
    struct Look
    {
        enum Kind { idle, held, resume, check, upload } kind = idle;
        qsizetype job = -1; //!< the job to upload first
        QSet<QString> recordIDs; //!< the run's saved songs, for an upload
    };
    const auto look = [&](const DailyMusicRun& run) {
        Look found;
        const std::optional<QStringList> saved = handOverSongs(run, planIDs, records);
        if (!saved)
            return found;
        if (resumeRequestedRunIDs.contains(run.id)) {
            found.kind = Look::resume;
            return found;
        }
        const QList<qsizetype> positions = m_jobIndex.ofRecords(jobs, *saved);
        // One look at each open job: a paused one holds the run back, a marked one sends it to the site's
        // check, else the first that may go now is taken.
        bool marked = false;
        bool held = false; // a job that goes once its account is logged in or free: not idle
        for (const qsizetype at : std::as_const(positions)) {
            const FanqieUploadJob& job = jobs->at(at);
            if (job.isReleased())
                continue;
            if (job.automaticUploadPaused == true)
                return Look {};
            // A batch whose form may have reached the site goes to the site's check, never straight to an upload.
            marked = marked || job.submissionMarkedAt;
            // A job preflight refused waits for the operator: trying it on every tick only refuses it again.
            if (found.job >= 0 || marked || !uploadableStates().contains(job.state) || job.refusedAtPreflight())
                continue;
            if (chromeLoginRequiredAccounts.contains(job.accountID.value_or(QString()))
                || accountBlocked(job.accountID))
                held = true;
            else
                found.job = at;
        }
        found.kind = marked ? Look::check : found.job >= 0 ? Look::upload : held ? Look::held : Look::idle;
        if (found.kind == Look::upload)
            found.recordIDs = QSet<QString>(saved->cbegin(), saved->cend());
        return found;
    };

    // Runs with nothing to hand over stay so until they, their records or their jobs change: a tick with
    // nothing new costs what changed, not every run's songs.
    followIdleRuns(planIDs, runs, records);
    QList<qsizetype> toLook; // positions in runs
    for (qsizetype r = 0; r < runs.size(); ++r) {
        if (!m_idleRuns.idle.at(r) || resumeRequestedRunIDs.contains(runs.at(r).id))
            toLook.append(r);
    }
    // The first pass after a start looks at every run: they are looked at on the thread pool at once, after the
    // lookups the workers share are made here.
    QHash<qsizetype, Look> looked; // by position in runs
    if (toLook.size() > parallelRuns) {
        records.indexIds();
        m_jobIndex.position(jobs, QString());
        accountBlocked(std::nullopt);
        const QList<Look> found = QtConcurrent::blockingMapped(
            waitedWorkPool(), toLook, [&runs, &look](qsizetype r) { return look(runs.at(r)); });
        for (qsizetype i = 0; i < toLook.size(); ++i) {
            if (found.at(i).kind == Look::idle)
                m_idleRuns.idle[toLook.at(i)] = true;
            else
                looked.insert(toLook.at(i), found.at(i));
        }
    }

    std::optional<FanqieUploadJob> chosen;
    QSet<QString> recordIDs;
    for (qsizetype r = 0; r < runs.size() && !chosen; ++r) {
        const DailyMusicRun& run = runs.at(r);
        if (m_idleRuns.idle.at(r) && !resumeRequestedRunIDs.contains(run.id))
            continue;
        Look found = looked.contains(r) ? looked.take(r) : look(run);
        switch (found.kind) {
        case Look::idle:
            m_idleRuns.idle[r] = true;
            break;
        case Look::held:
            m_idleRuns.idle[r] = false;
            break;
        case Look::resume:
        case Look::check:
            continueArtistRun(run, plans, records, QString());
            return;
        case Look::upload:
            chosen = jobs->at(found.job);
            recordIDs = std::move(found.recordIDs);
            break;
        }
    }

    if (!chosen || !chosen->accountID) {
        dailyUploadStatus = u"等待一个音乐人的全部歌曲生成并保存完成，或等待当前账号合同处理完成"_s;
        return;
    }
    if (selectedAccountID.get() != *chosen->accountID) {
        dailyUploadStatus = u"准备切换任务发行账号"_s;
        selectAccount(*chosen->accountID);
        return;
    }
    const QString musicianName = chosen->musicianName.value_or(QString());
    if (!chosen->musicianID || *chosen->musicianID != selectedMusicianID.get()) {
        dailyUploadStatus = u"准备切换到任务音乐人："_s + musicianName;
        selectMusician(chosen->musicianID.value_or(QString()));
        return;
    }
    dailyUploadStatus = u"准备发行："_s + musicianName + u" · "_s + QString::number(recordIDs.size()) + u" 首"_s;
    startBatchUpload(recordIDs, std::nullopt);
}
