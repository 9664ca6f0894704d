/*
 * Sets up the release state at start and answers questions about the jobs of the selected account.
 * The constructor works in a fixed order: observers first, then accounts and selection, then the
 * jobs, and last the state and message derived from both. The job queries share visibleJobs or the
 * job index and change nothing. deriveAuthorisationState stores its result in members, which
 * hasUnresolvedDraft later reads.
 */
#include "release/fanqie_upload_manager.h"

#include "platform/encoded_list.h"
#include "platform/store_writer.h"
#include "platform/user_defaults.h"
#include "release/automation/account_web_panel.h"
#include "release/release_support.h"

#include <QRandomGenerator>

using namespace Qt::StringLiterals;

// Initial values in declaration order; the stored state is loaded in the body, in the design's steps.
FanqieUploadManager::FanqieUploadManager(AppEnvironment environment, Options options)
    : ModelObject(nullptr)
    , jobs(this)
    , focusedJobID(this)
    , accounts(this)
    , selectedAccountID(this)
    , accountLabel(this)
    , artist(this)
    , selectedMusicianID(this)
    , lyricist(this)
    , composer(this)
    , producer(this)
    , coverPath(this)
    , releaseCoverSize(this, 1440)
    , automaticQueue(this, false)
    , randomNaming(this, true)
    , suffixPoolText(this, ReleaseNaming::scriptSuffixes().join(u'\n'))
    , firstVersionSuffix(this)
    , secondVersionSuffix(this, u"回响版"_s)
    , albumSongLimit(this, 10)
    , isAIWork(this, false)
    , fastReleaseMode(this, true)
    , keepElectronicSignPage(this, true)
    , automaticSubmit(this, false)
    , useAccountSelf(this, false)
    , portalAccountName(this)
    , musicianCandidates(this)
    , message(this, u"登录番茄音乐后，在上传页面选择待上传歌曲。"_s)
    , isWorking(this, false)
    , isCollectingMusicians(this, false)
    , batchRunning(this, false)
    , batchProgress(this)
    , portalLoaded(this, false)
    , preflightSummary(this)
    , dailyUploadStatus(this)
    , checkingOfficialStatus(this, false)
    , contractReady(this, false)
    , authorizationMode(this, AuthorizationMode::exclusive)
    , signingIdentity(this, u"personal"_s)
    , signingCompany(this)
    , contractAuthorizationMode(this)
    , resumeWorkID(this)
    , webView(this)
    , chromeConnected(this, false)
    , chromeLoginStatus(this, u"尚未检查登录状态"_s)
    , m_env(std::move(environment))
    , m_log(std::move(options.log))
    , m_random(options.random ? options.random : QRandomGenerator::global())
{
    // Registered before the jobs are first assigned, so the index also follows the change from the
    // empty list to the loaded one.
    jobs.observe(this, [this](const JobList& now, const JobList& before) {
        m_jobIndex.follow(now, before);
    }).keepWhileReceiverLives();
    // Every other sentence belongs to the release pages.
    message.observe(this, [this](const QString&, const QString&) { m_musicianMessage = m_tellingMusicians; })
        .keepWhileReceiverLives();

    // Accounts, migrated, and the selected one (the stored id is not rewritten here).
    QList<FanqieAccount> loaded = loadAccounts();
    const QString storedSelection = m_env.defaults->string(u"fanqieSelectedAccountID"_s).value_or(QString());
    const auto selected = std::find_if(
        loaded.cbegin(), loaded.cend(), [&storedSelection](const FanqieAccount& a) { return a.id == storedSelection; });
    // Falls back to the first account when none has the stored id, which requires loadAccounts to
    // return at least one. The id is copied now because the iterator points into the list that is
    // moved away next.
    const QString selectedID = selected != loaded.cend() ? selected->id : loaded.first().id;
    accounts = std::move(loaded);
    selectedAccountID = selectedID;
    webView = makeWebView(selectedID, m_env);

    loadReceipts();

    observeMirrors();
    loadProfile();
    persistAccounts();

    // Jobs: a start writes the file only when the migration changed a job or the jobs came from the settings.
    if (std::optional<StoredJobs> stored = loadJobs()) {
        // The migration stands on the left so that it always runs. With the operands swapped, jobs
        // that came from the settings would skip it, as the result would already be true.
        const bool changed = migrateLoadedJobs(stored->jobs) || !stored->fromFile;
        jobs = JobList(QList<JobList::Pointer>(stored->jobs.cbegin(), stored->jobs.cend()));
        stored.reset(); // the list holds the only pointers now: no job is changed behind its back
        m_jobIndex.prepare(jobs);
        if (changed)
            persist();
    }
    // Needs both the selection and the jobs in place. It also runs when no jobs were stored and
    // then leaves no waiting ids and no mode.
    deriveAuthorisationState();
    // A manager of a new login finds what the ended one, or a site failure, stopped: the release pages say so,
    // not how to begin.
    const QList<FanqieUploadJob> stopped = stoppedJobs();
    // One job stopped by logout is enough to choose the continue text, even if others stopped for
    // another reason. With no stopped job the message stays as it is.
    if (std::any_of(stopped.cbegin(), stopped.cend(),
            [](const FanqieUploadJob& job) { return job.detail == ReleaseSupport::stoppedByLogoutDetail; }))
        message = ReleaseSupport::continueStoppedText;
    else if (!stopped.isEmpty())
        message = u"发行因官网失败停止；"_s + ReleaseSupport::continueAfterFailureText;
}

FanqieUploadManager::~FanqieUploadManager() = default;

// The flag is up only during the assignment, where the message observer copies it to
// m_musicianMessage. Setting message directly therefore marks the text as one for the release
// pages.
void FanqieUploadManager::tellMusicians(const QString& text)
{
    m_tellingMusicians = true;
    message = text;
    m_tellingMusicians = false;
}

// Rebuilds both results from the selected account's jobs, so it has to run again after those or
// the selection change.
void FanqieUploadManager::deriveAuthorisationState()
{
    QStringList waiting;
    QSet<QString> modes;
    for (const FanqieUploadJob& job : visibleJobs()) {
        // A job that already has a work id is left out even while its state still says it awaits
        // authorisation.
        if (job.state != FanqieJobState::awaitingAuthorization || job.officialWorkID)
            continue;
        waiting.append(job.id);
        if (job.authorizationMode)
            modes.insert(*job.authorizationMode);
    }
    authorizationJobIDs = waiting;
    // A mode is given only when the waiting jobs agree. Two exclusive jobs and one without a mode
    // give exclusive; one exclusive and one nonexclusive give none.
    contractAuthorizationMode = modes.size() == 1 ? std::optional<QString>(*modes.cbegin()) : std::nullopt;
}

// Returns copies in stored order, so changing them does not change the jobs list. A job without an
// account id matches no selected account.
QList<FanqieUploadJob> FanqieUploadManager::visibleJobs() const
{
    QList<FanqieUploadJob> visible;
    for (const FanqieUploadJob& job : jobs.get()) {
        if (job.accountID == selectedAccountID.get())
            visible.append(job);
    }
    return visible;
}

// Refused jobs are not counted: with one job waiting, one to retry and one incomplete with
// findings, the count is 2.
qint64 FanqieUploadManager::batchReadyCount() const
{
    const QList<FanqieUploadJob> visible = visibleJobs();
    return std::count_if(
        visible.cbegin(), visible.cend(), [](const FanqieUploadJob& job) { return batchCandidate(job, false); });
}

// The released check is needed beside the states, since a job marked released by hand may still be
// in "待上传". With recheckRefused, jobs refused at preflight are let in again; an incomplete job
// without findings passes either way.
bool FanqieUploadManager::batchCandidate(const FanqieUploadJob& job, bool recheckRefused)
{
    return !job.isReleased() && uploadableStates().contains(job.state) && (recheckRefused || !job.refusedAtPreflight());
}

QList<FanqieUploadJob> FanqieUploadManager::stagedJobs() const
{
    QList<FanqieUploadJob> staged;
    for (const FanqieUploadJob& job : visibleJobs()) {
        if (job.state == FanqieJobState::awaitingWebSubmit)
            staged.append(job);
    }
    return staged;
}

// True while a job of the selected account is still under way. The ids are taken as last derived,
// not worked out anew.
bool FanqieUploadManager::hasUnresolvedDraft() const
{
    if (!authorizationJobIDs.isEmpty())
        return true;
    // These are positions in the current list, valid only as long as the jobs do not change.
    const QList<qsizetype> open = m_jobIndex.unreleased(jobs);
    return std::any_of(open.cbegin(), open.cend(), [this](qsizetype at) {
        const FanqieUploadJob& job = jobs->at(at);
        // An absent pause flag counts as not paused. Unlike the derived ids, this scan also finds
        // jobs awaiting authorisation that have a work id.
        return job.accountID == selectedAccountID.get() && job.automaticUploadPaused != true
            && (job.state == FanqieJobState::awaitingAuthorization || job.state == FanqieJobState::processing);
    });
}

// Built once on the first call and shared from then on. States outside the set, such as "处理中" or
// "待网页提交", keep a job out of a batch.
const QSet<QString>& FanqieUploadManager::uploadableStates()
{
    static const QSet<QString> states {FanqieJobState::waitingUpload, FanqieJobState::retryPending,
        FanqieJobState::incomplete, FanqieJobState::preflightPassed};
    return states;
}

// The callback comes from the options and may be unset, in which case the line is dropped.
void FanqieUploadManager::log(const QString& line) const
{
    if (m_log)
        m_log(line);
}
