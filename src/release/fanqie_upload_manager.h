#pragma once

#include "model/app_environment.h"
#include "model/published.h"
#include "platform/cancel_token.h"
#include "platform/errors.h"
#include "records/daily_plan.h"
#include "records/daily_run.h"
#include "records/generation_record.h"
#include "records/record_list.h"
#include "release/fanqie_records.h"
#include "release/job_index.h"
#include "release/record_pass.h"

#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <tuple>

class AccountWebPanel;
class ChromeUploadSession;
class QRandomGenerator;
class StoreWriter;
template <typename T>
class EncodedList;

//! The release manager: release accounts with their settings mirror, the release jobs of all accounts, the
//! receipts and the state of the browser side. One per main window, held by std::shared_ptr: a suspending
//! member first takes shared_from_this(). Main thread only. Sections below name the file of their members.
class FanqieUploadManager : public ModelObject, public std::enable_shared_from_this<FanqieUploadManager>
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FanqieUploadManager)
public:
    //! Release steps throw it with a Chinese sentence.
    class UploadError : public StudioError
    {
    public:
        using StudioError::StudioError;
    };

    //! What the manager takes from its owner besides the environment.
    struct Options
    {
        std::function<void(const QString&)> log; //!< one line into the application's log
        QRandomGenerator* random = nullptr; //!< suffix draws; QRandomGenerator::global() when null
    };

    //! The contract progress of an account that is not selected.
    struct AccountContract
    {
        QStringList ids;
        bool ready = false;
        std::optional<QString> mode;
    };

    //! Loads the accounts, receipts and jobs (repairing what an interrupted run left) and the settings mirror.
    FanqieUploadManager(AppEnvironment environment, Options options);
    explicit FanqieUploadManager(AppEnvironment environment)
        : FanqieUploadManager(std::move(environment), Options())
    {
    }
    ~FanqieUploadManager() override;

    const AppEnvironment& environment() const { return m_env; }

    // ── Stored properties, construction, derived lists (release/fanqie_upload_manager.cpp) ──
    // In their design order. The mirrors marked "saves profile" write the selected account back on every
    // assignment (see saveCurrentProfile) unless switchingAccount is set.

    Published<JobList> jobs; //!< all accounts, stored order
    Published<std::optional<QString>> focusedJobID;
    Published<QList<FanqieAccount>> accounts;
    Published<QString> selectedAccountID;
    Published<QString> accountLabel; //!< saves profile
    Published<QString> artist; //!< saves profile
    Published<QString> selectedMusicianID; //!< saves profile
    Published<QString> lyricist; //!< saves profile
    Published<QString> composer; //!< saves profile
    Published<QString> producer; //!< saves profile
    Published<QString> coverPath; //!< saves profile
    Published<qint64> releaseCoverSize; //!< saves profile
    Published<bool> automaticQueue; //!< saves profile
    Published<bool> randomNaming; //!< saves profile
    Published<QString> suffixPoolText; //!< saves profile
    Published<QString> firstVersionSuffix; //!< saves profile
    Published<QString> secondVersionSuffix; //!< saves profile
    Published<qint64> albumSongLimit; //!< saves profile
    Published<bool> isAIWork; //!< saves profile
    QStringList deferredUploadFolders; //!< temporary upload folders left by fast-mode uploads
    Published<bool> fastReleaseMode; //!< saves profile
    Published<bool> keepElectronicSignPage; //!< saves profile
    Published<bool> automaticSubmit; //!< saves profile
    Published<bool> useAccountSelf; //!< saves profile
    Published<QString> portalAccountName;
    Published<QList<FanqieMusician>> musicianCandidates;
    Published<QString> message; //!< the release pages' status line
    Published<bool> isWorking; //!< a release operation runs
    Published<bool> isCollectingMusicians;
    Published<bool> batchRunning;
    Published<QString> batchProgress;
    Published<bool> portalLoaded;
    Published<QString> preflightSummary;
    Published<QString> dailyUploadStatus;
    Published<bool> checkingOfficialStatus;
    Published<bool> contractReady;
    Published<QString> authorizationMode; //!< saves profile; a different value clears contractReady
    Published<QString> signingIdentity; //!< saves profile; a different value clears contractReady
    Published<QString> signingCompany; //!< saves profile; every assignment clears contractReady
    Published<std::optional<QString>> contractAuthorizationMode;
    Published<QString> resumeWorkID;
    //! The selected account's web panel, made at construction; an account switch swaps it (accountWebViews).
    Published<std::shared_ptr<AccountWebPanel>> webView;
    Published<bool> chromeConnected;
    Published<QString> chromeLoginStatus;
    QSet<QString> chromeLoginRequiredAccounts;
    QMap<QString, std::shared_ptr<ChromeUploadSession>> chromeSessions; //!< account id -> its DevTools client
    bool switchingAccount = false; //!< set while several mirrors change at once; silences the write-back
    bool autoProbeInFlight = false;
    std::optional<QString> automatedFileURL;
    bool automatedPanelHandled = false;
    QSet<QString> resumeRequestedRunIDs;
    bool stopBatchRequested = false;
    std::optional<CancelToken> batchOperation; //!< the running batch task's token
    QSet<QString> activeBatchRecords;
    QMap<QString, qint64> uploadRetryCounts; //!< batch signature -> restarts made
    QStringList authorizationJobIDs;
    QMap<QString, std::shared_ptr<AccountWebPanel>> accountWebViews; //!< panels of the accounts not selected
    QMap<QString, AccountContract> accountContracts;
    QMap<QString, QString> submissionReceipts; //!< job id -> "pending" or "confirmed"

    //! The selected account's jobs, in stored order.
    QList<FanqieUploadJob> visibleJobs() const;
    //! The sentence in message answers an account or musician operation; "音乐人资料采集" shows no other.
    bool messageAboutMusicians() const { return m_musicianMessage; }
    //! The visible jobs a start of the whole account's batch takes: batchCandidate, without a second look at
    //! a refusal. What the start button counts, so its count is what a press uploads.
    qint64 batchReadyCount() const;
    //! Whether a batch start checks the job and may upload it: not released and in an uploadable state. A
    //! version preflight refused waits for the operator unless `recheckRefused` (the start names its records,
    //! or "发行预检" runs): checking it again unchanged only refuses it again.
    static bool batchCandidate(const FanqieUploadJob& job, bool recheckRefused);
    //! Visible jobs in "待网页提交".
    QList<FanqieUploadJob> stagedJobs() const;
    //! An authorisation is pending, or a visible unreleased, unpaused job is "等待授权" or "处理中".
    bool hasUnresolvedDraft() const;
    //! "待上传", "待重试", "资料不全", "预检通过".
    static const QSet<QString>& uploadableStates();

    // ── Version naming (release/release_naming.cpp) ──

    //! suffixPoolText parsed: normalised, non-empty, first occurrences in order.
    QStringList suffixPool() const;
    //! Gives the selected account's waiting first versions their plain titles back.
    void restoreFirstVersionNames();
    //! Names the selected account's jobs that are not uploaded yet again with the current settings.
    void applyPendingNaming();

private:
    //! The suffix of a new job from the stored account's settings; absent: no usable suffix. `madeNow`: jobs
    //! made in the same pass that the list does not hold yet.
    std::optional<QString> suffixForNewVersion(const QString& recordID, const QString& accountID, qint64 version,
        const QList<FanqieUploadJob>& madeNow = {});

public:
    // ── Lyric file search (release/lyric_search.cpp) ──

    //! The first readable, non-blank UTF-8 lyric file of at most 1,000,000 bytes: "歌词.txt" beside the
    //! audio, "<title>.txt" there and in the three folders above, then in the source folder. Title-based
    //! names are tried only for a title that is one safe path component.
    static std::optional<QString> findLyrics(
        const QString& title, const QString& audioPath, const QString& sourceFolder = QString());

    // ── Accounts, musicians and credits (release/accounts.cpp) ──
    // Refusals that say nothing leave everything as it was.

    //! Appends "番茄账号 <n>" and selects it; nothing while working or probing.
    void addAccount();
    //! Parks the outgoing account's contract state, loads the incoming account; nothing while working.
    void selectAccount(const QString& accountID);
    //! Cancels the account's unreleased jobs and removes it; false when refused.
    bool deleteAccount(const QString& accountID);
    //! Adds or renames a musician by its site id (at least 10 number characters); false when refused.
    bool addKnownMusician(const QString& accountID, const QString& name, const QString& musicianID);
    //! Drops a collected musician from the selected account; its credit profile stays.
    void deleteCollectedMusician(const QString& musicianID);
    //! Makes a collected musician current with its credit profile (by id, else by name).
    void selectMusician(const QString& musicianID);
    //! Lyricist, composer and producer become the confirmed current musician.
    void useSelectedMusicianAsCredits();
    //! Asks for a square cover of at least 1440 pixels and at most 10 MiB for the account.
    void chooseCover();
    //! "个人", "个体工商户" or "企业".
    static QString signingIdentityLabel(const std::optional<QString>& identity);
    QString authorizationLabel() const;
    QString contractAuthorizationLabel() const;

    // ── Portal pages and musician collection (release/musician_collection.cpp) ──

    //! Reads the selected account's musicians from its Chrome; returns at once, nothing while working.
    void collectMusicianInfo();
    //! Reloads the account's Chrome tab, then collects; returns at once, no busy check.
    void reloadPortal();

    // ── Job queue and job controls (release/job_queue.cpp) ──
    // Controls find the stored job by the passed job's id; refusals say nothing unless noted.

    //! Queues one saved version under the selected account; refusals are reported in message.
    bool enqueue(const GenerationRecord& record, qint64 version, const QString& sourceFolder);
    //! Queues every version once all expected versions are saved; the number added.
    qint64 enqueueBoth(const GenerationRecord& record, const QString& sourceFolder);
    //! Sets state and detail, with the release mark and submission time the state implies.
    void update(const QString& jobID, const QString& state, const QString& detail);
    //! Fills blank lyrics from lyric files found beside the audio; the number of jobs filled, reported in
    //! `message`.
    qint64 refreshMissingLyrics();
    //! As refreshMissingLyrics, without a message: preflight's own search must not speak over its summary.
    qint64 findMissingLyrics();
    //! The job `enqueue` adds, not added yet; absent when refused, with the refusal in message. `madeNow`: jobs
    //! made in the same pass that the list does not hold yet.
    std::optional<FanqieUploadJob> newJob(const GenerationRecord& record, qint64 version, const QString& sourceFolder,
        const QList<FanqieUploadJob>& madeNow = {});
    //! Cancels and pauses the unreleased jobs of deleted audio files.
    void cancelDeletedAssets(const QSet<QString>& paths);
    void remove(const FanqieUploadJob& job);
    void assignCurrentMusician(const FanqieUploadJob& job);
    void chooseLyrics(const FanqieUploadJob& job);
    void chooseSongCover(const FanqieUploadJob& job);
    void resetAfterDraftCheck(const FanqieUploadJob& job);
    //! Binds the site's work id (at least 10 number characters, unique within the account).
    void bindOfficialWork(const FanqieUploadJob& job, const QString& workID);
    void cancelUnstartedRelease(const FanqieUploadJob& job);
    //! Marks the stored job released or failed by hand; false while working or when the job is gone.
    bool markRelease(const FanqieUploadJob& job, bool released);

    // ── Preflight (release/preflight.cpp) ──

    //! Checks identity, name, audio, duplicates and cover of the stored job and writes the outcome on it.
    //! The job as written when it passed; nothing when it failed or is gone. Never throws.
    QCoro::Task<std::optional<FanqieUploadJob>> preflight(FanqieUploadJob job);
    //! Preflights the selected account's waiting jobs (of the given records only, when given).
    QCoro::Task<void> runPreflight(std::optional<QSet<QString>> recordIDs);
    //! The first identity or material problem of the job, if any.
    std::optional<QString> validationError(const FanqieUploadJob& job) const;
    //! Chooses the job's cover source and prepares "封面.jpg" beside its audio. Throws.
    QString coverURL(const FanqieUploadJob& job) const;
    //! Lower-case hex SHA-256 of the file, read in 1 MiB chunks. Blocks; throws FileError.
    static QString audioDigest(const QString& path);

    // ── Release package (release/release_package.cpp) ──

    //! Writes audio, lyrics, cover and the release sheet into the job's package folder and opens it.
    QCoro::Task<void> exportReleasePackage(FanqieUploadJob job);

    // ── Daily release (release/daily_release.cpp) ──
    // Records are read by the first record of each id, as the record list indexes them.

    //! Creates the missing job of every saved version of the successful songs of auto-release plans, under
    //! the song's own account and musician, and gives jobs not yet submitted their plan's signing settings.
    void reconcileDaily(const RecordList& records, const QList<DailyMusicPlan>& plans, const QString& sourceFolder);
    //! Whether every saved version of the run's finished songs is released (true at once without
    //! automatic release, once the songs are ready).
    bool artistRunComplete(const DailyMusicRun& run, const RecordList& records, bool autoUpload) const;
    //! At most one step of the daily release: the first ready run's account, else its musician, else its
    //! batch. Says what it does or waits for in dailyUploadStatus.
    void processDailyUploads(const QSet<QString>& planIDs, const QList<DailyMusicPlan>& plans,
        const QList<DailyMusicRun>& runs, const RecordList& records);
    //! The one sentence that says where the run's generation or release stands, or what stops it.
    QString artistRunBlocker(const DailyMusicRun& run, const RecordList& records, bool autoUpload) const;

private:
    //! The first record of each of the run's request ids, in the order of the record list.
    static QList<GenerationRecord> recordsOfRun(const DailyMusicRun& run, const RecordList& records);
    //! The ids of the run's saved songs, in request order, when the run may be handed over now: not skipped, its
    //! plan admitted, its songs ready and no given-up position that the daily runner may still replace. One look
    //! at each song: the first pass after a start looks at a year of them.
    static std::optional<QStringList> handOverSongs(
        const DailyMusicRun& run, const QSet<QString>& planIDs, const RecordList& records);

    mutable JobIndex m_jobIndex; //!< follows every assignment of jobs
    //! The runs processDailyUploads passes over: on an earlier pass they had nothing to hand over for reasons
    //! of their own (not ready, paused, nothing uploadable), and neither they, their records nor those records'
    //! jobs changed since. Its other inputs as of its last pass.
    struct IdleRuns
    {
        QList<DailyMusicRun> runs;
        QSet<QString> planIDs;
        RecordList records;
        JobList jobs;
        QMultiHash<QString, qsizetype> runsOfRecord; //!< request id -> positions in runs
        QList<bool> idle; //!< by position in runs
    };
    IdleRuns m_idleRuns;
    //! Brings m_idleRuns to this pass's inputs: a run that changed, or whose records or jobs changed, is not idle.
    void followIdleRuns(const QSet<QString>& planIDs, const QList<DailyMusicRun>& runs, const RecordList& records);
    //! What reconcileDaily looks at again; its other inputs as of its last pass.
    RecordPass m_dailyPass;
    QList<DailyMusicPlan> m_dailyPassPlans;
    QList<FanqieAccount> m_dailyPassAccounts;
    QMap<QString, QString> m_dailyPassReceipts;
    QString m_dailyPassFolder;

public:
    // ── Jobs of a run's records (release/run_jobs.cpp) ──

    //! The jobs of these records in stored order, found through the job index.
    QList<FanqieUploadJob> jobsOfRecords(const QStringList& recordIDs) const;

    // ── Batch controls and binding check (release/batch_controls.cpp) ──
    // Operator actions: each returns at once, does nothing while isWorking, does not set it, and reports in
    // message.

    //! The selected account's jobs without a site work id that wait as unsubmitted drafts go back to
    //! "待上传"; then the tab is reloaded and the musicians collected again. Nothing when there are none.
    void restartUnsubmittedDrafts();
    //! Writes how the open upload form binds its people to "artist-binding-check.json" beside the job file.
    void inspectArtistBindings();
    //! Brings the account's Chrome forward (starting it when it is gone), then collects the musicians.
    void openUploadPageInChrome();
    //! Sends the account's Chrome to the site's artist page.
    void openArtistProfiles();

private:
    QCoro::Task<void> inspectBindings();
    QCoro::Task<void> showChrome();
    QCoro::Task<void> showArtistPage();

public:
    // ── Official work states and resuming a batch (release/official_works.cpp) ──
    // Operator actions return at once and report in message; their refusals say nothing unless noted.

    //! Sends the selected account's Chrome to the works list; while working it only says so in message. While a
    //! batch's page is kept (onKeptPage), reads the list for its titles in a tab of its own instead, closes that
    //! tab, records what the list shows on the jobs, and says in message what it shows.
    void openOfficialWorks();
    //! Whether the job's release stands on a page the browser keeps: not done, and past the queue or marked.
    static bool onKeptPage(const FanqieUploadJob& job);
    //! What the works list shows of these titles, per site state, and which it does not list.
    static QString worksFoundText(const QStringList& titles, const QMap<QString, QList<QJsonObject>>& found);
    //! Reads the works list the account's Chrome shows and records each listed work's state on its job.
    void syncVisibleOfficialWorks();
    //! Records the review state of each row ("id", "state") of the works list on the account's job of that work,
    //! in one change; the number of rows that named one. A row repeated counts each time.
    qint64 applyWorksListRows(const QString& accountID, const QList<QJsonObject>& rows);
    //! Records a state the operator read on the site ("等待授权", "审核中", "已上架", "未通过", "已下架") for a
    //! stored job that has a work id.
    void recordOfficialStatus(const FanqieUploadJob& job, const QString& state);
    //! Writes a site state and its source on the job with that id and persists; an unknown id changes nothing.
    void applyOfficialStatus(const QString& jobID, const QString& state, const QString& source);
    //! Reopens the batch of the typed work id (resumeWorkID trimmed, at least 10 number characters) from the
    //! works list and signs it through the contract preview; a failure ends as "恢复合同失败：…".
    void resumeSubmittedBatch();
    //! Signs in place when the checked batch's tab already shows the contract step, else prepares the contract
    //! again; a failure ends as "合同预览未完成：…".
    void prepareCurrentContract();

private:
    QCoro::Task<void> openWorksList();
    //! Reads the works list for these titles beside the batch's page, records what it shows on the jobs
    //! (applyWorksListRows, takeKeptJobsFromList) and says whether the browser still keeps that page (by the batch's
    //! stored id when it has one, else by its titles).
    QCoro::Task<void> checkKeptBatchOnSite(QList<FanqieUploadJob> keptJobs, std::optional<QString> batchID);
    QCoro::Task<void> readOfficialWorks();
    QCoro::Task<void> resumeBatch(QString workID);
    //! In the attached works list: waits until it lists `workID`, then opens that work's authorisation step. Throws.
    QCoro::Task<void> openWorkAuthorization(QString workID);
    //! In the works list, where it shows `workID`: opens that work's authorisation step. Throws.
    QCoro::Task<void> openShownWorkAuthorization(QString workID);
    QCoro::Task<void> prepareContractAgain();
    //! What the works list shows of one title, read by the one works-list reader: "found" (the release's rows, each
    //! {id, state, page}), "absent" (proven: no new row holds the title's text), "listed" (a reading before the
    //! submission: `ids` of every work the search shows) or "unknown", with what was seen in `note`.
    struct WorksTitleReading
    {
        QString answer;
        QList<QJsonObject> rows;
        QStringList ids;
        QString note;
    };
    //! The titles of these jobs, each once, in their order.
    static QStringList titlesOf(const QList<FanqieUploadJob>& release);
    //! How the reader tells this release's rows of `title` from others: the works listed before its submission
    //! (only where every job of the title kept them), the work ids its jobs hold, those of the account's other
    //! jobs, and the release's other titles.
    QJsonObject worksReadingOptions(const QString& title, const QList<FanqieUploadJob>& release) const;
    //! Searches the works list for each title of the release in a tab of its own, then closes it: per title, the
    //! release's rows, empty when the reading proves the title absent. Absent when any reading cannot tell
    //! (`worksReadingNote` says why). Where a title is not listed less than `Timing::worksListing` after `sentAt`
    //! (the last submission), the list is read again once that time is over. Throws what the browser throws.
    QCoro::Task<std::optional<QMap<QString, QList<QJsonObject>>>> searchWorksList(
        QList<FanqieUploadJob> release, std::optional<QDateTime> sentAt = std::nullopt);
    QCoro::Task<std::optional<QMap<QString, QList<QJsonObject>>>> readWorksOfTitles(
        QStringList titles, QMap<QString, QJsonObject> options);
    //! In the attached works list: the reading of one title with the reader's options. Throws what the browser
    //! throws.
    QCoro::Task<WorksTitleReading> readWorksTitle(QString title, QJsonObject options);
    //! Before the first submission of these jobs: keeps on each job that has none the work ids the works list
    //! shows for its title now. A reading that cannot tell keeps nothing and is logged. Throws what the browser
    //! throws.
    QCoro::Task<void> readWorksListedBefore(QStringList jobIDs);
    QCoro::Task<void> closeWorksSidePage();
    //! Why the last works-list reading could not tell; empty after one that could.
    QString worksReadingNote;
    //! The one state a title's rows of the works list agree on: empty when there is no row; absent when they differ
    //! or show no review state of the site ("待授权", "审核中", "已上架", "未通过", "已下架").
    static std::optional<QString> worksListState(const QList<QJsonObject>& rows);
    //! The work id a job takes from its title's rows: its own, else the id of the one row that shows the title when
    //! no other song of the account holds it.
    std::optional<QString> worksRowID(
        const QString& jobID, const QString& accountID, const QList<QJsonObject>& rows) const;
    //! Records a state of the works list ("待授权" as "等待授权") and, when the job has none, the work id on the
    //! job, and persists. Past its signature the job leaves its submission mark and failure; a job still waiting
    //! for it keeps its stop.
    void takeWorksListState(const QString& jobID, const QString& state, const std::optional<QString>& workID);
    //! takeWorksListState for each open job of these ids whose title's rows agree on a state; the states taken,
    //! by job id.
    QMap<QString, QString> takeWorksList(
        const QStringList& ids, const QString& accountID, const QMap<QString, QList<QJsonObject>>& found);
    //! For "核对官网记录": each kept job of these titles without a work id, which may have reached the site and whose
    //! title the list shows in one row, takes that row's state and work id. The clause naming the listed titles
    //! whose jobs took nothing; empty when there is none.
    QString takeKeptJobsFromList(
        const QString& accountID, const QStringList& titles, const QMap<QString, QList<QJsonObject>>& found);
    //! Waits until the attached tab shows the works list's search field; false when a loaded page never does.
    QCoro::Task<bool> worksListShown();
    //! Sends the batch's own page to the works list and opens the batch of that waiting work there (found under
    //! `title`), at its authorisation step. Throws when it does not open.
    QCoro::Task<void> openBatchFromWorksList(QString workID, QString title);

public:
    // ── Filling one song's row of the upload form (release/upload_form.cpp) ──
    // Page evaluations go to the selected account's Chrome; DevTools failures pass through unchanged, the
    // steps' own refusals are UploadError. Waits sleep on `cancel` and rethrow its cancellation.

    //! Runs `body` as the body of an async page function whose parameters are the argument names, called with
    //! the values; the awaited value of its `return`.
    QCoro::Task<std::optional<QJsonValue>> asyncJavaScript(QString body, QJsonObject arguments);
    //! The JSON string literal of the text, quotes included, for pasting into a page expression.
    static QString jsString(const QString& text);
    //! Installs the uploader and reserves (filesOnly) or fills the job's row; the row number. Filling stores
    //! the site's binding proof in the job's artistBindingIDs.
    QCoro::Task<qint64> prepareForm(FanqieUploadJob job, bool filesOnly);
    //! Gives the file to the row for the kind unless the page already has it, then waits for the upload (or,
    //! without waiting, for a cover's confirmed crop). The site shows it as `filenameOverride`, else its name.
    QCoro::Task<void> attachFile(QString file, QString kind, qint64 index, std::optional<QString> filenameOverride,
        bool waitForCompletion, CancelToken cancel = {});
    //! Waits until the row's upload of the kind is done, confirming the cover's crop dialog on the way.
    QCoro::Task<void> waitForScope(qint64 index, QString kind, QString filename, CancelToken cancel = {});
    //! Waits until the row's cover is done, or its crop was confirmed and the site uploads the cropped picture.
    QCoro::Task<void> waitForCoverConfirmation(qint64 index, QString filename, CancelToken cancel = {});

    // ── Single-song upload (release/single_upload.cpp) ──

    //! Set by `upload` from its gates until its preflight has ended; every gate that tests isWorking tests it
    //! too, so no second operation starts while the first one's preflight suspends.
    bool uploadStarting = false;
    //! Checks the gates on the stored job, claims the manager and uploads the job in a task (preflight, a new
    //! upload tab, the materials in stable mode, and with automaticSubmit the authorisation and signing).
    //! Refusals and the outcome go to message and the job's state and detail.
    void upload(const FanqieUploadJob& job);

    // ── Automatic release queue (release/automatic_queue.cpp) ──

    //! With the automatic queue on, queues every saved version of the songs without a release account that
    //! finished at or after the selected account's automaticQueueSince.
    void reconcile(const RecordList& records, const QString& sourceFolder);

private:
    //! What reconcile looks at again; the account, start and folder of its last pass.
    RecordPass m_queuePass;
    std::tuple<QString, QDateTime, QString> m_queuePassInputs;

public:
    //! When nothing else runs, probes the account's page for the upload form and uploads the first waiting
    //! job with lyrics whose record is not excluded; at most one probe at a time.
    void processAutomaticQueue(const QSet<QString>& excludingRecordIDs);

    // ── Stopping at logout (release/stop_work.cpp) ──

    //! Stops for good everything the manager runs: the batch and every operation watching workToken() end
    //! at their next wait, every browser session is shut (waiting commands fail `interrupted`, none is sent
    //! again). The owner drops the manager afterwards.
    void stopAllWork();
    //! Fired by stopAllWork(); probe, single upload, collection, live check and signing poll watch it.
    const CancelToken& workToken() const { return m_workToken; }
    //! stopAllWork() ran: what failed since, failed because the login ended.
    bool stoppedByLogout() const { return m_workToken.isCancelled(); }

signals:
    //! An upload really begins: a batch passed its gates and preflight, or a single song goes to the page.
    //! Once per batch; refused attempts and checks of the site never fire it.
    void releaseStarted();

public:
    // ── Coalesced jobs-file writes (release/job_writes.cpp) ──

    //! Completes once the jobs file holds every change persisted before the call. Throws FileError with the
    //! write's text, or UploadError when an unreadable file could not be kept aside, when it does not.
    QCoro::Task<void> flushJobs();
    //! Blocks until the jobs file holds every change persisted so far (quitting, tests).
    void waitForJobWrites();

private:
    //! While one lives, persist() only notes that the jobs file is due; the last one to go writes it once.
    //! For synchronous loops that may add many jobs to a large list: nothing reads the file before they end.
    class DeferredJobWrites
    {
    public:
        explicit DeferredJobWrites(FanqieUploadManager& manager);
        ~DeferredJobWrites();
        Q_DISABLE_COPY_MOVE(DeferredJobWrites)

    private:
        FanqieUploadManager& m_manager;
    };
    int m_deferredJobWrites = 0;
    bool m_jobWriteDue = false;
    bool m_jobsWriteRefused = false; //!< the last persist() found an unreadable file it could not keep aside
    std::shared_ptr<EncodedList<FanqieUploadJob>> m_encodedJobs; //!< used on the writer's thread only
    std::unique_ptr<StoreWriter> m_jobsWriter; // last of these: its destruction writes what is pending

public:
    // ── Contract signing (release/automation/contract_signing.cpp) ──

    //! Signs the prepared contract of authorizationJobIDs in a task; nothing unless contractReady is set and
    //! nothing else is working. A failure ends in message as "签署未确认：…".
    void confirmCurrentContract();

    // ── Batch upload (release/batch_upload.cpp) ──

    //! Preflights the selected account's jobs (of these records only, when given) and uploads the passed ones
    //! (of these job ids only, when given) through one upload form, in a task. Returns at once; a refusal is a
    //! sentence in message, and nothing happens while another release operation runs.
    void startBatchUpload(std::optional<QSet<QString>> recordIDs, std::optional<QSet<QString>> jobIDs);
    //! Asks the running batch to stop after the current song.
    void pauseBatchUpload();
    //! Stops the run's songs: a running batch that holds them is cancelled, they leave the contract step, and
    //! the unreleased ones are paused and cancelled (a contract in progress keeps its state).
    void skipArtistBatch(const DailyMusicRun& run);

    // ── Continuation of a daily run (release/continuation.cpp) ──

    //! Resumes an interrupted daily run from its jobs alone: says why it cannot go on, uploads the whole
    //! unsubmitted batch again in a new page, checks the interrupted page in Chrome, or hands the run back to
    //! the daily step. The run stays requested (resumeRequestedRunIDs) until one of the last two hand-overs.
    void continueArtistRun(const DailyMusicRun& run, const QList<DailyMusicPlan>& plans, const RecordList& records,
        const QString& sourceFolder);

    //! The selected account's unreleased jobs whose release stopped: by the ended Quorvel login, or by a site
    //! failure (a version whose draft or upload failed, with the rest of its batch).
    QList<FanqieUploadJob> stoppedJobs() const;
    //! Whether a site failure stopped this unreleased job of a batch: its draft failed in the page, or its upload did.
    static bool stoppedBySiteFailure(const FanqieUploadJob& job);
    //! Goes on with every stopped release of the selected account (of these jobs only, when given), however it
    //! was started, as continueArtistRun does with a run's: a batch whose form may have reached the site is read
    //! there first, and what never reached it is uploaded again in a new page; a check that finds nothing there
    //! uploads it too.
    void continueStoppedReleases(std::optional<QSet<QString>> jobIDs = std::nullopt);

private:
    //! Whether none of these jobs can have reached the site: no work id, submission or mark, unsubmitted state.
    static bool noneSubmitted(const QList<FanqieUploadJob>& open);
    //! Whether a form holding these jobs may have reached the site: one is past the queue or carries a mark.
    static bool mayHaveReachedSite(const QList<FanqieUploadJob>& open);
    //! Puts the unreleased jobs of these records (of these ids only, when given) back into the queue as one
    //! unsubmitted batch and starts it in a new page.
    void uploadWholeBatchAgain(const QSet<QString>& recordIDs, std::optional<QSet<QString>> jobIDs);
    //! Sets message and isWorking, then checks the batch's interrupted page in a task that clears isWorking.
    //! `thenUpload`: jobs the check found never submitted are uploaded again at once (nothing else drives them).
    void startLiveCheck(QList<FanqieUploadJob> openJobs, QSet<QString> requestIDs, bool thenUpload = false);
    QCoro::Task<void> liveCheck(QList<FanqieUploadJob> openJobs, QSet<QString> requestIDs, bool thenUpload);
    //! Finds the batch's one upload page and acts on what it shows: confirms a contract the site generates,
    //! signs the batch's contract, or puts a batch still at its materials back into the queue. Throws.
    QCoro::Task<void> inspectInterruptedPage(QList<FanqieUploadJob> openJobs, QSet<QString> requestIDs);
    //! The jobs that still exist become "已提交" with `detail` and "confirmed" receipts; the tab is closed.
    QCoro::Task<void> recordGeneratedContract(QStringList ids, QString detail);
    //! Asks the works list about a batch whose page is gone or says nothing of its submission: a title the site
    //! shows signed or in review is recorded in that state, one waiting there at "等待授权" (work ids bound where
    //! one row shows it), and a batch waiting there is signed once from its work's page, unless its signature was
    //! pressed (the stop stays); no title found makes the batch uploadable again; anything else holds it.
    QCoro::Task<void> checkWorksList(QList<FanqieUploadJob> openJobs);
    //! Opens the authorisation step of the site's work `workID` in a page of its own, prepares the contract of
    //! `ids` there and signs it. Throws.
    QCoro::Task<void> signWaitingBatch(QStringList ids, QString workID, QString title);
    //! Pauses the jobs among these that carry a submission mark: nothing uploads them before the site is asked.
    void holdMarkedJobs(const QStringList& ids);
    //! True when "确认签署" was pressed for one of these jobs and the site's answer was never seen.
    bool signatureSent(const QStringList& ids) const;
    //! For a batch whose page shows its contract after "确认签署" was pressed without an answer seen: reads the works
    //! list beside the page. Every title signed there is recorded so, and the page closed; else the page's own
    //! answer is awaited, and without it the stop stays and says what the list showed (false). Never presses again.
    //! Throws.
    QCoro::Task<bool> readPressedSignature(QStringList ids);
    //! The stop's text after a pressed signature without an answer: what the works list showed of these titles
    //! (absent: a search that did not settle); `waiting` when it showed every title "待授权".
    QString pressedSignatureText(
        const QStringList& titles, const std::optional<QMap<QString, QList<QJsonObject>>>& found, bool waiting);

private:
    struct BatchRun;
    //! runPreflight without its gates, for a batch start that holds the claim (release/preflight.cpp).
    QCoro::Task<void> preflightWaitingJobs(std::optional<QSet<QString>> recordIDs, bool recheckRefused);
    QCoro::Task<void> startBatchTask(std::optional<QSet<QString>> recordIDs, std::optional<QSet<QString>> jobIDs);
    //! Closes the one page each earlier run of the batch's songs left with its form unsubmitted (a stop, a pause).
    QCoro::Task<void> closeEarlierPages(BatchRun run);
    //! The batch task: page, songs, then the pause, the authorisation step or the failure, then the run's end.
    QCoro::Task<void> runBatch(BatchRun run, CancelToken cancel);
    //! One song's upload, tried again after a time-out or an upload-control failure. Throws the last error.
    QCoro::Task<void> uploadBatchSong(QString jobID, QString title, bool fast, CancelToken cancel);
    //! Records on the batch's jobs how far they got; true when the batch is to be restarted.
    bool handleBatchFailure(const BatchRun& run, const QStringList& uploaded, const std::optional<QString>& current,
        std::exception_ptr error, bool beforeAuthorization);
    void pauseBatch(const BatchRun& run, const QStringList& uploaded);
    //! What the ended login stopped is no failure: the batch's jobs wait for the continuation after the new login.
    void keepStoppedBatch(const BatchRun& run, bool beforeAuthorization);
    //! Removes the deferred folders of a released batch, clears the flags, then restarts or starts the next batch.
    QCoro::Task<void> endBatchRun(BatchRun run, bool restart, CancelToken cancel);

public:
private:
    friend class FanqieUploadManagerTestAccess; // tests run the signing with a token of their own

    //! Signs the prepared contract of authorizationJobIDs: checks the page's identity, writes "pending"
    //! receipts before the click, polls until the site generates the contract, then records the jobs
    //! "已提交" with "confirmed" receipts and closes the tab. The poll stops when `cancel` fires. Throws.
    QCoro::Task<void> completeSigning(CancelToken cancel);
    //! Reads the page until it shows the contract generating, a bounded number of times; `stillValid` throws to
    //! end the wait early. False when the site never showed it.
    QCoro::Task<bool> awaitContractGenerating(CancelToken cancel, std::function<void()> stillValid = {});
    QCoro::Task<void> confirmContractTask();
    //! Sets the receipt of every id to `value` and saves the file; the property changes only after the save.
    void recordSubmissionReceipt(const QStringList& ids, const QString& value);
    //! The receipts of these released jobs become "confirmed"; both files are written and read back. Throws.
    QCoro::Task<void> persistConfirmedSubmission(QStringList ids);

    std::optional<FanqieUploadJob> findJob(const QString& id) const;
    //! Changes the first stored job with that id; false when there is none. Does not persist.
    bool changeJob(const QString& id, const std::function<void(FanqieUploadJob&)>& change);

    // ── Single-song upload (release/single_upload.cpp) ──
    // Page steps throw UploadError, the DevTools client's Failure or the file system's error; waits sleep on
    // `cancel`. A batch calls uploadMaterials per song with its own fast flag and token.

    //! Opens a new upload tab and waits until its form is usable; a login page marks the account at once.
    QCoro::Task<void> ensureUploadPage(CancelToken cancel = {});
    //! Reserves the job's row, uploads audio, lyrics and cover into it and binds its people. Stable mode (fast
    //! false) waits for each file and checks the row; fast mode leaves its folders in deferredUploadFolders.
    QCoro::Task<void> uploadMaterials(FanqieUploadJob job, bool fast, CancelToken cancel = {});
    //! Submits the form with the staged jobs, marks the job "等待授权" and signs through the contract preview.
    QCoro::Task<void> advanceToAuthorization(QString jobID, CancelToken cancel = {});
    //! Whether step one of `upload` lets the stored job go: manager idle, not released, uploadable, no draft.
    bool uploadAllowed(const std::optional<FanqieUploadJob>& stored) const;
    QCoro::Task<void> uploadTask(QString jobID);
    //! Writes the job's outcome for an error of the upload task.
    void uploadFailed(const QString& jobID, const std::exception& error);

    // ── Batch authorisation and contract preview (release/batch_authorization.cpp) ──

    //! Submits the form holding these jobs (in form order), marks them "等待授权" and signs through the preview.
    QCoro::Task<void> advanceBatchToAuthorization(QStringList jobIDs, CancelToken cancel = {});
    //! Checks the contract page against authorizationJobIDs and one identity (and company), has the page prepare
    //! the contract in authorizationMode, records the mode and signs.
    QCoro::Task<void> prepareContractPreview(CancelToken cancel = {});
    //! Marks these jobs as submitted and has the jobs file on disk, then has the page submit the upload form for
    //! `expectedCount` songs; throws unless the site reached its authorisation step. Nothing is submitted when
    //! the write fails.
    QCoro::Task<void> submitUploadForm(QStringList jobIDs, qint64 expectedCount);
    //! After a submission the site answered with `notice` or not at all: reads the batch's page, else the works
    //! list in a tab of its own. True when the site holds the batch, which is then recorded "等待授权" and shown at
    //! its authorisation step in the batch's page; false when the site holds none of it. Throws when it cannot
    //! tell, saying what the site answered.
    QCoro::Task<bool> readSubmission(QStringList jobIDs, QString notice, QDateTime sentAt);
    //! Keeps on disk that the site accepted these jobs' submission. Throws when the write fails.
    QCoro::Task<void> recordSubmissionAccepted(QStringList jobIDs);
    //! Whether the page's authorisation step lists exactly these songs.
    QCoro::Task<bool> pageListsBatch(QStringList titles);

    // ── Automatic release queue (release/automatic_queue.cpp) ──

    //! Probes the page for the upload form and uploads the job when it shows; clears autoProbeInFlight.
    QCoro::Task<void> probeAndUpload(FanqieUploadJob job);

    // ── Browser side (release/browser_state.cpp) ──

    //! The selected account's DevTools client, made on first use and kept until the account is deleted.
    std::shared_ptr<ChromeUploadSession> chrome();

    // ── Portal pages and musician collection (release/musician_collection.cpp) ──

    //! One expression in the selected account's page; its value, absent when the page returned none. Throws.
    QCoro::Task<std::optional<QJsonValue>> javaScript(QString expression);
    //! Loads the login status page into webView.
    void renderChromeConnectionInfo();
    //! The collection itself; the account and panel it was started for decide whether its result applies.
    QCoro::Task<void> collectMusicians(QString accountID, std::shared_ptr<AccountWebPanel> panel);
    //! Applies a finished collection's JSON text to the account.
    void applyMusicianCollection(const QString& accountID, const QString& text);
    QCoro::Task<void> reloadAndCollect();

    // ── Filling one song's row of the upload form (release/upload_form.cpp) ──

    //! The metadata record `prepare` reads for the job.
    QJsonObject formMetadata(const FanqieUploadJob& job, bool filesOnly) const;
    //! The row's upload status word; `fallback` when the page answers something other than text.
    QCoro::Task<QString> scopeStatus(qint64 index, QString kind, QString filename, QString fallback);
    //! One evaluation whose failure only leaves a log line; its value, absent then.
    QCoro::Task<std::optional<QJsonValue>> tryJavaScript(QString expression);

    // ── Settings mirror (release/account_profile.cpp) ──

    //! Copies the selected account into the mirrors under switchingAccount.
    void loadProfile();
    //! Writes the mirrors back into the selected account and its musician's profile, then persists.
    void saveCurrentProfile();
    //! Runs saveCurrentProfile after every assignment of the mirrors, and the contract resets.
    void observeMirrors();

    // ── Files: jobs, accounts, receipts (release/release_files.cpp) ──

    //! "<XDG data folder>/Quorvel音乐/fanqie-upload-jobs.json"; its folder holds receipts and packages.
    QString jobsURL() const;
    QString receiptsURL() const;
    //! Hands the jobs to the store writers' thread, which writes the file atomically (an unreadable file is
    //! kept aside first), and returns. A failed write is logged; the next change writes again. A step that
    //! needs the file on disk awaits flushJobs().
    void persist();
    //! The jobs as they are now, on disk when it returns; the failure's text, nothing when written. A click the
    //! site cannot take back waits for it.
    QCoro::Task<std::optional<QString>> persistJobsNow();
    //! persist() without the deferral.
    void submitJobsFile();
    //! Stores the accounts under "fanqieAccounts"; an unreadable value was kept aside before.
    void persistAccounts();
    //! Writes the receipts with read-back, keeping an unreadable receipts file aside first. Throws.
    void saveReceipts(const QMap<QString, QString>& receipts);
    //! The accounts as stored, migrated, or one new account; keeps an undecodable value aside.
    QList<FanqieAccount> loadAccounts();
    void loadReceipts();
    //! Jobs as decoded, each made once on the thread pool and repaired in place before the list shares them.
    using LoadedJobs = QList<std::shared_ptr<FanqieUploadJob>>;
    struct StoredJobs
    {
        LoadedJobs jobs;
        bool fromFile = false; //!< else from the earlier settings value
    };
    //! The jobs file, else the earlier settings value; absent when neither gives a decodable list.
    std::optional<StoredJobs> loadJobs();
    //! Moves an unreadable jobs or receipts file aside before its first overwrite; false: not safe to write.
    bool keepAside(bool& pending, const QString& path, const QString& what);
    void log(const QString& line) const;

    // ── Load-time migration of jobs (release/job_migration.cpp) ──

    //! Repairs the decoded jobs in place: interrupted batches set aside, names, lyrics, receipts, suffix passes;
    //! writes the lyric file beside each job's audio. Whether a job changed.
    bool migrateLoadedJobs(const LoadedJobs& jobs);

    void deriveAuthorisationState();
    //! Says `text` in message as the answer of an account or musician operation.
    void tellMusicians(const QString& text);

    AppEnvironment m_env;
    bool m_tellingMusicians = false;
    bool m_musicianMessage = false; //!< what message says came through tellMusicians
    CancelToken m_workToken;
    std::function<void(const QString&)> m_log;
    QRandomGenerator* m_random;
    bool m_jobsFileUnreadable = false; //!< keep the file aside before the first persist
    bool m_receiptsFileUnreadable = false; //!< keep the file aside before the first receipt write
    std::optional<QByteArray> m_accountsUnreadable; //!< stored accounts not yet kept aside; not overwritten
};
