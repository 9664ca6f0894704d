#pragma once

#include "daily/daily_run_index.h"
#include "daily/daily_state.h"
#include "generation/generation_state.h"
#include "kugou/kugou_state.h"
#include "model/app_environment.h"
#include "model/cleanup_state.h"
#include "model/published.h"
#include "model/session_state.h"
#include "platform/cancel_token.h"
#include "platform/errors.h"
#include "records/cache_cleanup_policy.h"
#include "records/generation_record.h"
#include "records/record_list.h"
#include "writing/theme_order.h"
#include "writing/writing_state.h"

#include <QDateTime>
#include <QJsonObject>
#include <QMap>
#include <QNetworkRequest>
#include <QSet>
#include <QString>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>

class FanqieUploadManager; // release/fanqie_upload_manager.h
class QNetworkAccessManager;
struct KugouConnection; // kugou/kugou_client.h
class StoreWriter;
class FolderBatchMonitors; // generation/folder_batch.cpp
namespace RecordsFile {
enum class Layout; // generation/records_file.h
class EncodedRecords;
} // namespace RecordsFile
namespace DailyRunsFile {
class EncodedRuns; // daily/daily_runs_file.h
}

//! The application model: one observable object. Each subsystem keeps its stored properties in its own
//! state struct (the bases below) and its operations in its section of this class; each section names the
//! files that define its members.
class AppModel : public ModelObject,
                 public SessionState,
                 public GenerationState,
                 public WritingState,
                 public KugouState,
                 public DailyState,
                 public CleanupState
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AppModel)
    friend class AppModelTestAccess; // tests set internal state directly
public:
    // ── Construction, launch, log and shared helpers (model/app_model.cpp, model/log.cpp) ──

    //! Reads the settings and stores, imports audio at a first start and starts the launch tasks.
    explicit AppModel(AppEnvironment environment, QObject* parent = nullptr);
    //! Releases the members only: nothing is saved or cancelled.
    ~AppModel() override;

    const AppEnvironment& environment() const { return m_env; }

    Published<QString> logText;

    //! The text for display: every "Pelino" becomes "Quorvel" (case-sensitive).
    static QString publicText(const QString& text);
    //! Appends "[HH:mm:ss] " + publicText(message) + "\n" to logText, as one change, without copying the
    //! log while nobody observes it.
    void appendLog(const QString& message);
    //! Runs a task nobody awaits; whatever it throws becomes one log line naming `what`.
    void detach(QCoro::Task<void> task, QString what);
    //! Before the first write of a store whose file did not decode (`unreadable`): moves the file aside and
    //! logs one line naming `what`. Throws FileError when it cannot be kept.
    void keepUnreadableStore(const QString& path, bool& unreadable, const QString& what);
    //! Completes once every store write requested before the call is on disk. A request that can charge
    //! money is sent only after it.
    QCoro::Task<void> flushStores();

private:
    QCoro::Task<void> restoreSessionAtLaunch();
    QCoro::Task<void> loadKugouSessionAtLaunch();
    void endLoginGateWait();

    AppEnvironment m_env;

public:
    // ── Service requests and login session (model/service_session.cpp) ──

    //! A request to the Quorvel service as its caller builds it: URL and headers, method, body, time-out.
    struct ServiceRequest
    {
        QNetworkRequest request;
        QByteArray method = "GET";
        QByteArray body;
        std::chrono::milliseconds timeout {0}; //!< the transfer's idle limit; 0: the standard service time-out
        //! Set by addAuth: the session whose token the request carries. Absent: the request ends no session.
        std::optional<quint64> session;

        //! The object as body, with "Content-Type: application/json".
        void setJsonBody(const QJsonObject& json);
    };

    //! The service origin immediately followed by `path` ("/v1/…"), joined as plain text.
    QUrl serviceURL(const QString& path) const;
    //! A GET of the endpoint with the standard time-out of a service request.
    ServiceRequest serviceRequest(const QString& path) const;
    //! Sets "Accept: application/json" and "Authorization: Bearer " + the trimmed apiKey, replacing both, and
    //! ties the request to the current session.
    void addAuth(ServiceRequest& request) const;
    //! Sends the request unchanged (a missing time-out becomes the standard one) and returns the answer's
    //! non-empty JSON object. Throws NetworkError for a transfer that did not deliver a whole answer (none,
    //! broken off, stalled, or over the answer cap), CancelledError once `cancel` fired,
    //! PelinoAppError("接口返回格式异常") for a 2xx without a non-empty object, and APIRequestError(status, "detail" or
    //! "HTTP 请求失败") otherwise. A 401 to a request of addAuth first ends its session (expireSession), whoever asked.
    QCoro::Task<QJsonObject> sendRequest(ServiceRequest request, CancelToken cancel = {});

    //! Logs in with loginEmail and loginPassword; the outcome shows in balanceText.
    void login();
    //! Reads the balance when logged in; a 401 logs out, other failures keep the session.
    void verifyLogin();
    //! Takes up the token saved in the secret store, then verifies it.
    void restoreSavedLogin();
    //! Forgets the session here, in the secret store and (without waiting) at the service.
    void logout();
    //! The balance in credits after reloading the price list. Throws the errors of sendRequest, or
    //! PelinoAppError("积分数据异常") when the answer has no integer "balance".
    QCoro::Task<qint64> fetchBalance();

    //! The launch restore adopts its token only while true.
    bool shouldRestoreSession() const { return m_shouldRestoreSession; }

private:
    //! Reloads lyricPrice and musicPrice; failures change no price (a 401 still ends the session).
    QCoro::Task<void> refreshCreativePricing();
    QCoro::Task<void> runLogin(QString email, QString password);
    QCoro::Task<void> runVerification();
    QCoro::Task<void> runSavedLoginRestore();
    //! Holds `token` as the session and starts a new session epoch, which it returns.
    quint64 adoptSession(const QString& token);
    //! The service refused the login of `session` (401): when it is still the current one, logs out and
    //! says so, and the login form shows.
    void expireSession(quint64 session);
    //! True when `session` ended because the service refused its token (not by a logout of the operator).
    bool sessionRefused(quint64 session) const { return m_refusedSession == session; }
    //! The one HTTP client of the model, created on first use.
    QNetworkAccessManager* network();

    QNetworkAccessManager* m_network = nullptr; //!< child of the model
    bool m_shouldRestoreSession = true;
    //! Changes with every session taken up and every logout; an answer asked for under another epoch
    //! belongs to a session that is gone.
    quint64 m_sessionEpoch = 0;
    quint64 m_logouts = 0; //!< a login or restore begun before a logout is not taken up after it
    std::optional<quint64> m_refusedSession; //!< the last session that the service's 401 ended

public:
    // ── Generation settings (model/generation_settings.cpp) ──

    //! Writes style, negative tags, vocal gender, mv, model and the interval (at least 0).
    bool saveSettings();

    // ── Generation records: access, records file, import (generation/record_access.cpp,
    //    generation/records_file.cpp, generation/audio_import.cpp) ──

    //! A copy of the record with this id, if there is one.
    std::optional<GenerationRecord> findRecord(const QString& id) const;
    //! The record's position in generationRecords, or -1.
    qsizetype recordIndex(const QString& id) const;
    //! Applies `change` to the record with this id as one assignment of the list; false when it is gone.
    //! The id must stay the same.
    bool updateRecord(const QString& id, const std::function<void(GenerationRecord&)>& change);
    //! Puts the record at position `at` (0: the front, newest first).
    void insertRecord(GenerationRecord record, qsizetype at = 0);
    //! Removes the record with this id; false when it was not there.
    bool removeRecord(const QString& id);
    //! Copies of all records, newest first.
    QList<GenerationRecord> recordValues() const { return generationRecords->values(); }

    //! "<XDG data folder>/Quorvel音乐/生成记录.json", or inside "Quorvel音乐Pelino生成器" when legacy.
    QString recordsFileURL(bool legacy) const;
    //! Fills generationRecords from the records file (the legacy one when the current one is missing);
    //! an unreadable file gives an empty list and is kept aside before the first write.
    void loadGenerationRecords();
    //! Requests a pretty-printed write of generationRecords and returns; the records file's thread writes
    //! the newest request. A failed write is one log line, never thrown.
    void saveGenerationRecords();
    //! Requests a write in the given layout through the same thread, so requests keep their order; the
    //! daily runner's compact write uses it. Keeps an unreadable file aside first, and throws FileError
    //! only when that fails.
    void writeGenerationRecordsFile(RecordsFile::Layout layout);
    //! A fresh record at the front of the list (started now, no files), then a save.
    void addGenerationRecord(const QString& id, const QString& title, const QString& status);
    //! One finished record per song folder of the output folder that holds audio; sorted newest first
    //! and saved once when anything is in the list.
    void importExistingAudioRecords();

private:
    //! Completes once every records write requested before is on disk; throws FileError when it failed.
    QCoro::Task<void> flushGenerationRecords();

    bool m_recordsFileUnreadable = false; //!< the loaded file could not be decoded; keep it before a write
    std::shared_ptr<StoreWriter> m_recordsWriter; //!< made at the first write; its end waits for the last one
    //! Read and written only by the jobs of m_recordsWriter, one at a time on its thread.
    std::shared_ptr<RecordsFile::EncodedRecords> m_encodedRecords;

public:
    // ── Generation pipeline: submission, synchronisation, polling, record actions, folder batch
    //    (generation/) ──

    //! Submits one song (POST /v1/generations) after the stores are flushed and returns the service's task id
    //! at once: the caller records it, then refreshes the balance (refreshBalanceAfterSubmission). Throws the
    //! errors of sendRequest, or PelinoAppError("QuorvelAPI未返回任务号") when the answer has no non-empty
    //! string "id".
    QCoro::Task<QString> generate(QString title, QString lyrics, QString requestId, std::optional<QString> tags,
        std::optional<DailyMusicPlan> plan, CancelToken cancel = {});
    //! Races `action` against the rest of the record's generation time (or the short limit of a record
    //! that is finished or holds two links). The loser is cancelled through the shared token and awaited.
    //! Throws the action's error, or NetworkError::timeout() when the deadline cut the action off; a record
    //! whose time is used up throws PelinoAppError with the deadline text at once without running the
    //! action, unless it has a task at the service: then, as for a record waiting for the network, the
    //! action runs under its own time-out and the answer decides. Defined for QString and QJsonObject.
    template <typename T>
    QCoro::Task<T> withinSunoDeadline(
        GenerationRecord record, std::function<QCoro::Task<T>(CancelToken)> action, CancelToken cancel = {});
    //! Downloads one version's audio into `folder` (at most three attempts within the budget), checks
    //! size and duration, converts it and returns the upload-ready file. Throws DownloadAttemptsExhausted,
    //! NetworkError (no answer) when no attempt got any answer, or CancelledError once `cancel` fired.
    QCoro::Task<QString> downloadAudio(QUrl link, QString folder, QString title, int variant, CancelToken cancel = {});
    //! Installs the cover behind `link` as the folder's "封面.jpg" unless it is there unchanged.
    QCoro::Task<void> downloadGeneratedCover(std::optional<QString> link, QString folder, CancelToken cancel = {});
    //! The title as one safe file-name component: no separators or control characters, at most 120
    //! characters, short enough in bytes for every version file name built from it; "song" when empty.
    static QString safeFilename(const QString& title);

    //! One synchronisation pass for the record with this id; never throws. A second pass for the same id
    //! while one runs returns at once.
    QCoro::Task<void> syncRecord(QString id, CancelToken cancel = {});

    //! Starts the record polling loop unless it runs or the operator is logged out.
    void startRecordPolling();
    //! One pass: synchronises up to 100 records that need it, at most 5 at once.
    QCoro::Task<void> refreshRecords();
    //! Whether the record is one a polling pass takes.
    static bool needsSync(const GenerationRecord& record, const QDateTime& now);
    //! A polling loop is running.
    bool recordPollingStarted() const { return m_recordPollingStarted; }
    //! Ids of the records being synchronised.
    const QSet<QString>& activeRecordSyncs() const { return m_activeRecordSyncs; }
    //! The service refused the record's last submission outright: it holds nothing under the request id.
    bool submissionRefused(const QString& id) const { return m_refusedSubmissions.contains(id); }

    //! Gives a given-up or stopped record another chance and synchronises it.
    void retryRecord(const GenerationRecord& record);
    //! Opens the record's song folder, or says there is none.
    void openRecordFolder(const GenerationRecord& record);
    //! Plays the local file or link, or pauses it when it is the one playing.
    void togglePlayback(const QString& path);
    //! The path as shown, or a hint to choose anew for a folder of the old program.
    static QString displayPath(const QString& path);

    //! The folder batch: choose the lyrics folder and list its TXT files, choose the output folder,
    //! start and stop a run.
    void chooseSource();
    void chooseOutput();
    void start();
    void stop();
    QCoro::Task<void> syncRecordContents(QString id, GenerationRecord record, CancelToken cancel);
    //! Submits the record under its current request id (its plan's settings for a daily song).
    QCoro::Task<QString> submitRecord(GenerationRecord record, CancelToken cancel);
    //! Records the task id the service answered, requests the save, and refreshes the balance once that is
    //! on disk. `reopened`: a given-up record goes on with its counters cleared and its clock started now.
    void keepTaskId(const QString& id, const QString& taskId, bool reopened = false);
    //! Refreshes the balance line after a submission, once the records written before are on disk; a
    //! failure leaves the line as it is.
    QCoro::Task<void> refreshBalanceAfterSubmission();
    QCoro::Task<void> saveVersions(
        QString id, GenerationRecord snapshot, QStringList links, QMap<QString, QString> covers, CancelToken cancel);
    //! The record's generation time is used up; a record waiting for the network, finished, or holding two
    //! links never is.
    bool pastTimeLimit(const GenerationRecord& snapshot, const QDateTime& now) const;
    //! Gives the record up for its time limit, keeping its task id for a manual query.
    void giveUpPastTimeLimit(const QString& id);
    //! Counts a failure of a pass against the record, or not: no answer at all leaves it waiting for the
    //! network and a 401 (the session has ended) leaves it as it is, a song refused its submission waiting
    //! for it with its time limit not yet started. `askingService`: the failure came from a submission or
    //! status request.
    void handleSyncFailure(
        const QString& id, const GenerationRecord& snapshot, const StudioError& error, bool askingService);
    //! The status request of one task, authorised. Throws PelinoAppError when the id makes no URL.
    ServiceRequest taskStatusRequest(const QString& taskId) const;
    //! A given-up record that names a task: asks the service about it first and resubmits (paid) only a
    //! task it reports failed or does not know; the id is in activeRecordSyncs when this starts.
    QCoro::Task<void> retryKnownTask(QString id, QString taskId);
    //! A given-up record without a task id: its request id may hold a task whose answer was lost, so it is
    //! submitted again under that id first; only a refusal of the request leads to a new, paid request id.
    //! The id is in activeRecordSyncs when this starts.
    QCoro::Task<void> retryUnansweredSubmission(QString id);
    //! Reopens a given-up record for the next pass; `resubmit`: under a new manual recovery request id.
    void reopenGivenUp(const QString& id, bool resubmit);

    QCoro::Task<void> runRecordPolling();
    QCoro::Task<void> syncEach(QStringList ids, std::shared_ptr<qsizetype> next, quint64 noAnswersBefore);
    void showGenerationAlert(const QString& text);
    QCoro::Task<void> listSourceFolder(QString folder);
    QCoro::Task<void> runBatch();
    QCoro::Task<bool> monitorAndDownload(int index, QString recordID, QString jobId, QString output);
    QCoro::Task<void> runMonitor(
        std::shared_ptr<FolderBatchMonitors> monitors, int index, QString recordID, QString jobId, QString output);
    void updateSongRow(int index, const std::function<void(SongItem&)>& change);

    QSet<QString> m_activeRecordSyncs;
    bool m_stopRequested = false;
    bool m_recordPollingStarted = false;
    quint64 m_serviceNoAnswers = 0; //!< submissions and status requests that got no answer; a polling pass stops at one
    //! Records whose last submission the service refused outright (a 4xx): it holds nothing under their request ids.
    QSet<QString> m_refusedSubmissions;
    std::unique_ptr<AudioPlayer> m_audioPlayer;

public:
    // ── Lyric writing, templates, theme library, creative flows (writing/) ──

    using WritingState::builtInLyricTemplates;

    //! The inputs of one lyric request; an absent value takes the model's current choice.
    struct CreativeDraftArguments
    {
        QString topic;
        std::optional<ReferenceSong> reference; //!< the song to imitate
        QString lyrics; //!< the reference's lyrics; sent only when imitating
        std::optional<QString> mode; //!< absent: creativeMode
        std::optional<QString> arrangement; //!< absent: style
        QString desiredTitle; //!< sent only in "original" mode
        std::optional<QString> requestID; //!< absent: the id kept for the same inputs under the same login
        std::optional<QString> templateID; //!< absent: lyricTemplateID
    };
    //! Has the service write a title, lyrics and a style prompt and returns its answer; updates balanceText
    //! and lyricPrice from it. Throws the errors of sendRequest; `cancel` aborts the request.
    QCoro::Task<QJsonObject> requestCreativeDraft(CreativeDraftArguments arguments, CancelToken cancel = {});
    //! requestCreativeDraft under `arguments.requestID` until the service answers it: a lost answer or an error of
    //! the service's own (either may follow written and charged lyrics) is asked again under the same id after a
    //! pause, `waiting` told its text meanwhile. Throws what refuses the request, a refused login, the third
    //! service error, or CancelledError.
    QCoro::Task<QJsonObject> requestLyricsUntilAnswered(
        CreativeDraftArguments arguments, CancelToken cancel = {}, std::function<void(const QString&)> waiting = {});

    //! Reloads the template catalogue in the background when logged in, unless forced at most once a minute.
    void refreshLyricTemplates(bool force = false);
    //! The time the template refresh reads; tests replace it.
    std::function<QDateTime()> writingClock = &QDateTime::currentDateTimeUtc;

    //! Loads one page of the theme library in the background: `page`, or after a refresh the next one
    //! (wrapping to 1), else page 1.
    void loadInspirations(bool refresh, std::optional<qint64> page);
    //! Selects the theme (and takes its prompt seed and title into the editor) or deselects it.
    void toggleInspiration(const Inspiration& theme);
    //! Deletes the selected themes at the service in the background, then reloads the current page.
    void deleteSelectedThemes();
    //! One authorised request to `path` (with its query): a POST of `body` when given, else a GET.
    QCoro::Task<QJsonObject> themeRequest(QString path, std::optional<QJsonObject> body);
    //! Every unused theme of the library (of `category` when given), over all pages, as topics; `cancel`
    //! aborts the page under way and throws CancelledError.
    QCoro::Task<QList<ReferenceSong>> fetchDailyInspirations(std::optional<QString> category, CancelToken cancel = {});

    //! Asks for a draft of the editor's song in the background; the outcome shows in the editor and
    //! creativeMessage.
    void draftCreativeLyrics();
    //! Submits the editor's title and lyrics as one song in the background, once both are filled and an
    //! output folder is chosen; the outcome (or the refusal) shows in creativeMessage.
    void submitCreativeSong();
    //! Starts a batch of batchCount songs from the chosen topic source in the background, unless the output
    //! folder, the login, a running creative action or daily batch, or the count forbids it; progress and
    //! outcome show in creativeMessage.
    void submitCreativeBatch();
    //! After a login: positions of an earlier creative batch of this login whose lyrics were asked for but not
    //! used (a lost answer, a closed program) are asked again under their own request ids and submitted, unless
    //! a creative action is running.
    void resumeCreativeBatchPositions();

private:
    void storePendingLyricIDs();
    QCoro::Task<void> runLyricTemplateRefresh();
    void applyLyricTemplates(const QJsonObject& answer);
    //! The theme list request for these query items, in order.
    ServiceRequest inspirationListRequest(const QList<std::pair<QString, QString>>& query) const;
    QCoro::Task<void> runInspirationLoad(QString token, bool refresh, std::optional<qint64> page);
    QCoro::Task<void> runThemeDeletion(QStringList ids);
    QCoro::Task<void> runCreativeDraft();
    QCoro::Task<void> runCreativeSubmission(QString title, QString lyrics, QString tags);
    //! Creates the output folder, reserves the title's topic under the record id unless reserved there,
    //! adds the record and submits it, then starts the polling loop. Returns the service's task id, or
    //! "等待自动重试" when the submission did not get one. Throws only when the folder cannot be made.
    QCoro::Task<QString> enqueueCreativeSong(
        QString title, QString lyrics, QString tags, std::optional<QString> requestID);
    //! Adds request id -> topic key to usedTopicRequests and stores the whole table.
    void reserveTopic(const QString& requestID, const QString& key);
    struct CreativeBatchSnapshot;
    QCoro::Task<void> runCreativeBatch(CreativeBatchSnapshot snapshot);
    QCoro::Task<QList<ReferenceSong>> creativeBatchTopics(CreativeBatchSnapshot snapshot);
    //! One position under `itemID`: its topic reserved, the position kept (with the topics of its batch's `later`
    //! positions, not started yet), its lyrics, its song submitted.
    QCoro::Task<void> submitCreativeBatchItem(CreativeBatchSnapshot snapshot, ReferenceSong topic, QString itemID,
        QList<ReferenceSong> later, std::function<void(const QString&)> waiting);
    //! The kept position's lyrics, asked under "<itemID>-lyrics" until answered, then its song. A refusal of the
    //! request, or the service's errors in a row, give the position up and free its topic; the position stays kept
    //! only while the service may hold lyrics not yet used, as after a lost answer or an error of the service, or
    //! when `askedBefore` (a position kept from an earlier run).
    QCoro::Task<void> writeCreativePosition(QString itemID, CreativeDraftArguments arguments,
        std::function<void(const QString&)> waiting, bool askedBefore);
    QCoro::Task<void> runCreativePositionResume();
    //! Sets the pipeline's mode, source, topics and count so that a batch started from them writes exactly `topics`.
    void setUpUnstartedPositions(const QString& mode, const QString& source, const QList<ReferenceSong>& topics);
    //! Kept creative batch positions, "pendingCreativeBatchPositions": a JSON array of
    //! {"itemID", "email", "arguments", "after"}; "after" holds the positions after it in its batch, none of them
    //! started when it was kept: {"mode", "source", "topics": [ReferenceSong]}, absent when there are none. Positions
    //! kept by older versions hold only their count, "unstarted".
    QList<QJsonObject> pendingCreativePositions() const;
    //! Keeps the position, with `unstarted` as its "after".
    void keepCreativePosition(
        const QString& itemID, const CreativeDraftArguments& arguments, const std::optional<QJsonObject>& unstarted);
    //! Removes the kept position of `itemID`, putting `replacement` in its place when given.
    void dropCreativePosition(const QString& itemID, const std::optional<QJsonObject>& replacement = std::nullopt);
    bool creativePositionKept(const QString& itemID) const;

    QDateTime m_lyricTemplatesCheckedAt; //!< the distant past until the first refresh

public:
    // ── Theme ordering (writing/theme_order.cpp) ──

    //! Orders `count` themes of `category` at `expectedUnitPrice` credits each, after the stores are
    //! flushed. The request id is the one pending under pendingKey(loginEmail) for the same count and
    //! category, else a new one stored there first, so a repeat or a restart never orders twice. A success
    //! removes the entry; a failure keeps it and throws the request's error.
    QCoro::Task<void> orderThemes(qint64 count, QString category, qint64 expectedUnitPrice);
    //! Reads the order status and shows its balance in balanceText. None when the session changed while
    //! it was asked for: the reply is dropped whole. Throws the request's error.
    QCoro::Task<std::optional<ThemeOrder::Status>> fetchThemeOrderStatus();

private:
    //! The pending entry's id for this order, stored anew (a new id when the order differs).
    QString pendingThemeOrderID(qint64 count, const QString& category);

public:
    // ── Kugou reference source (kugou/kugou_launch.cpp, kugou/kugou_login.cpp, kugou/kugou_ranks.cpp,
    //    kugou/kugou_references.cpp) ──

    //! Creates a login QR code and checks it until the phone confirms, it expires or 90 checks have passed;
    //! every outcome shows in kugouLoginStatus.
    void startKugouLogin();
    //! Forgets the Kugou login, keeping the device identity, then empties the Kugou side of the model.
    //! Returns at once; a failed write of the session changes nothing but the status.
    void logoutKugou();

    //! Starts the chart task (chart list, first page, then every chart whole into rankCache, three at a
    //! time) unless logged out of Kugou or a chart task runs; progress shows in rankLoadMessage.
    void loadReferenceRanks();
    //! Every page of one chart in chart order, each song hash once. Throws PelinoAppError
    //! "榜单歌曲未完整返回，请稍后重试" when a page brings no song before the total is reached or the chart
    //! needs more than 100 pages, the errors of KugouClient::rankSongs, and CancelledError.
    QCoro::Task<QList<ReferenceSong>> fetchEntireRank(qint64 rankId, CancelToken cancel = {});
    //! Shows page rankPage of selectedRank, from the cache or through one request.
    void loadRankSongs();
    //! Shows page rankPage of a cached chart (the page clamped to the chart); nothing when not cached.
    void showCachedRank(qint64 rankId);
    //! Searches Kugou for referenceQuery; the newest page or search request decides the list.
    void searchReferences();
    //! A Kugou song object as a reference song; none without a 32-character "hash". Chart songs (ranked)
    //! name their "authors", search results their "singername".
    static std::optional<ReferenceSong> referenceSong(const QJsonObject& song, bool ranked);
    //! The chart used when none is chosen: the first whose name contains "TOP500" in any letter case, else the
    //! first listed; none when nothing is listed.
    static std::optional<ReferenceRank> defaultRank(const QList<ReferenceRank>& ranks);
    //! Makes the song the single reference: its title as the topic in original writing from charts,
    //! else its lyrics as the model.
    void selectReference(const ReferenceSong& song);
    //! Adds the song to the batch selection, or removes it when it is there.
    void toggleReferenceSelection(const ReferenceSong& song);

private:
    //! The HTTP client, the secret store, the hosts and the time-out of every Kugou call.
    KugouConnection kugouConnection();
    QCoro::Task<void> createKugouLoginCode();
    QCoro::Task<void> pollKugouLogin(QString code, CancelToken cancel);
    QCoro::Task<void> runKugouLogout();
    struct RankCacheProgress;
    QCoro::Task<void> runRankLoad(QUuid epoch, CancelToken cancel);
    QCoro::Task<void> cacheWholeRank(
        qint64 rankId, QUuid epoch, CancelToken cancel, std::shared_ptr<RankCacheProgress> progress);
    QCoro::Task<void> fetchRankPage(qint64 rankId, qint64 page, QUuid epoch, qint64 serial);
    QCoro::Task<void> runReferenceSearch(QString query, qint64 serial);
    QCoro::Task<void> loadReferenceLyrics(ReferenceSong song);
    //! The name of the listed chart with this id, else "酷狗榜单".
    QString rankName(qint64 rankId) const;

    std::optional<CancelToken> m_rankLoadTask;
    QUuid m_rankLoadEpoch;
    qint64 m_referenceRequestSerial = 0;
    std::optional<CancelToken> m_kugouPollTask;

public:
    // ── Daily plans: store (daily/daily_store.cpp) ──

    //! Stores the plan queue, the plans and the runs.
    void saveDailyState();
    //! Completes usedTopicRequests from the records and the runs, then stores the whole table.
    void migrateUsedTopics();
    //! Writes the used-topic table to the settings (on disk with the next store flush).
    void storeUsedTopics();
    //! "<XDG data folder>/Quorvel音乐/每日执行记录.json": the runs, moved out of the settings at the first
    //! start that finds them there.
    QString dailyRunsFileURL() const;

private:
    //! Reads and decodes the runs file on another thread: nullopt when there is none; throws what the read
    //! or the decoding throws.
    std::future<std::optional<QList<DailyMusicRun>>> startDailyRunsLoad() const;
    //! Takes the plans from the settings and the runs from `runsFile` (from the settings at the first start).
    void loadDailyState(std::future<std::optional<QList<DailyMusicRun>>> runsFile);
    //! Requests a write of dailyRuns unless it is the list last requested.
    void saveDailyRuns();
    void submitDailyRuns();
    //! Completes once every runs write requested before is on disk; throws FileError when it failed.
    QCoro::Task<void> flushDailyRuns();

    std::shared_ptr<StoreWriter> m_dailyRunsWriter; //!< made at the first write; its end waits for the last one
    //! Read and written only by the jobs of m_dailyRunsWriter, one at a time on its thread.
    std::shared_ptr<DailyRunsFile::EncodedRuns> m_encodedRuns;
    QList<DailyMusicRun> m_savedDailyRuns; //!< the list last written or requested; shares its data while unchanged
    bool m_dailyRunsFileUnreadable = false; //!< the runs file could not be decoded; keep it before a write
    bool m_dropStoredRunsKey = false; //!< the runs came from the settings: drop them there once the file is written

    std::optional<CancelToken> m_dailyExecutionTask;
    std::optional<QString> m_activeDailyPlanID;

public:
    // ── Daily runs and batch task (daily/daily_runs.cpp, daily/daily_batch.cpp) ──

    //! The local calendar date of the moment as "yyyy-MM-dd".
    static QString dailyDay(const QDateTime& date);

private:
    //! Makes sure the plan has its run for `day` (day key or fresh execution day) and every position of it a
    //! record: a missing run is created with `count` new request ids, a missing record as its placeholder.
    //! An existing run stays as it is. Saves the records and the daily state.
    void prepareDailyRecords(const DailyMusicPlan& plan, const QString& day, const QDateTime& now);
    //! the batch task; the scheduler creates `cancel`, stores it in m_dailyExecutionTask, sets the run
    //! "执行中", dailyRunning and m_activeDailyPlanID before, and after it returns queues its next pass.
    //! Never throws: a stop marks the run "需处理" with its reason (a skipped run stays as it is); every way
    //! out clears dailyRunning, m_activeDailyPlanID and this task's m_dailyExecutionTask.
    QCoro::Task<void> runDailyBatch(
        QString runID, DailyMusicPlan plan, QString day, QDateTime start, CancelToken cancel);
    //! Balance, topic pool, topic snapshot and the positions; ends with the run "已提交", or throws what
    //! stops the batch.
    QCoro::Task<void> runDailyPass(
        QString runID, DailyMusicPlan plan, QString day, QDateTime start, CancelToken cancel);
    //! Freezes the run's topic pool from the plan's source unless the run has one.
    QCoro::Task<void> freezeDailyTopicPool(QString runID, DailyMusicPlan plan, CancelToken cancel);
    //! Freezes one topic per position unless the run has its snapshot, reserving them in usedTopicRequests.
    void freezeDailyTopicSnapshot(const QString& runID, const DailyMusicPlan& plan);
    //! Writes and submits every position not yet handled, then sets the run "已提交".
    QCoro::Task<void> runDailyPositions(
        QString runID, DailyMusicPlan plan, QString day, QDateTime start, CancelToken cancel);
    //! The position's lyrics from its topic, then its rebuilt record; throws a position failure.
    QCoro::Task<void> writeDailyLyrics(
        QString requestID, ReferenceSong topic, DailyMusicPlan plan, QString day, QDateTime start, CancelToken cancel);
    //! Puts the written song of the position on disk and submits it; throws a position failure.
    QCoro::Task<void> submitDailySong(QString requestID, DailyMusicPlan plan, CancelToken cancel);
    //! The operator's retry of a daily position whose lyrics never arrived: its lyrics are asked for under the
    //! position's own lyric request id (the service may hold them already), then the song is submitted. The id
    //! is in activeRecordSyncs when this starts.
    QCoro::Task<void> retryUnwrittenDailySong(QString id);
    //! What stopped a daily batch: a song's failure, or the account's state (the ended login, want of credit).
    enum class DailyStop { song, endedLogin, credit };
    //! The stop handler: marks the run and its unsubmitted records "需处理" unless the run was skipped. A stop by
    //! the ended login marks the run only; its unsubmitted records wait, queued or awaiting their submission. A
    //! stop for want of credit marks the run only too; the song it found writing waits queued.
    void stopDailyRun(const QString& runID, const QString& text, DailyStop cause = DailyStop::song);
    std::optional<DailyMusicRun> findDailyRun(const QString& runID) const;
    //! The run with this id; CancelledError when it is gone (runs outlive their batches).
    DailyMusicRun dailyRun(const QString& runID) const;
    //! Applies `change` to the run with this id as one assignment; false when it is gone.
    bool updateDailyRun(const QString& runID, const std::function<void(DailyMusicRun&)>& change);
    //! Counts the submitted songs of the runs that hold this request id again, and says again how many of a submitted
    //! run's songs wait for the service's answer; the end line of such a run on the page follows its detail.
    //! True when a run changed (not yet saved).
    bool recountDailyRunsOfSong(const QString& requestID);
    //! As recountDailyRunsOfSong, for the run with this id.
    bool recountDailyRun(const QString& runID);
    //! As recountDailyRunsOfSong, for the runs at these positions of dailyRuns.
    bool recountDailyRuns(const QList<qsizetype>& positions);

    DailyRunIndex m_dailyRunIndex; //!< follows every assignment of dailyRuns

public:
    // ── Daily plan editing, scheduler, controls, replacement (daily/daily_plans.cpp,
    //    daily/daily_scheduler.cpp, daily/daily_controls.cpp, daily/daily_replacement.cpp) ──

    //! Stores the plan, new (at the end) or changed (in its place), when logged in with the plan's e-mail
    //! and the plan is complete; false and the refusal in dailyMessage otherwise.
    bool saveDailyPlan(const DailyMusicPlan& plan);
    //! Deletes this login's plan with this id and unqueues it, unless a daily batch runs. Runs, records
    //! and release jobs stay.
    void removeDailyPlan(const QString& id);
    //! Switches the plan with this id on or off.
    void toggleDailyPlan(const QString& id);
    //! Switches off and unqueues every plan of the deleted release account, of any login.
    void pausePlansForDeletedAccount(const QString& accountID);

    //! One scheduler pass: replaces failed songs, prunes the queue and starts the batch of the first
    //! queued plan (or `forceID`), else of the first due scheduled plan, unless something runs already.
    void processDailyPlans(const std::optional<QString>& forceID);
    //! Gives failed positions of each plan's current run a new request id (at most twice per position),
    //! reopens the run and queues its plan. True when any position was replaced.
    bool replenishFailedDailySongs();
    //! The time the scheduler and the controls read; tests replace it.
    std::function<QDateTime()> dailyClock = &QDateTime::currentDateTime;

    //! Enables the plan and queues a new batch of its own, then lets the scheduler start it.
    void startArtistPlan(const QString& planID);
    //! Queues today's batch of every enabled plan not yet submitted today; the outcome in dailyMessage.
    void startAllDailyPlans();
    //! Queues a new batch for every enabled plan once each plan's previous batch is complete by the
    //! release manager's judgement; else names the first unfinished plan's musician in dailyMessage.
    void arrangeSelectedNewBatches(const FanqieUploadManager& manager);
    //! Continues the plan's run (`runID`, else its last): follows songs under way again and queues the
    //! positions without a submitted song; without a run it starts a new batch.
    void retryDailyPlan(const QString& planID, const std::optional<QString>& runID);
    //! Gives up the plan's last run, stops its records and cancels its batch when it is running.
    void skipArtistBatch(const QString& planID);

private:
    QCoro::Task<void> runDailyBatchThenContinue(
        QString runID, DailyMusicPlan plan, QString day, QDateTime start, CancelToken cancel);
    //! The index of the plan with this id whose e-mail is loginEmail, or -1.
    qsizetype planOfThisLogin(const QString& planID) const;
    //! Today's day key, "-" and a new UUID: the day of a batch started by hand.
    QString freshExecutionDay() const;
    void queueDailyPlan(const QString& planID);
    //! The records of the run's positions, in the order of its positions.
    QList<GenerationRecord> runRecords(const DailyMusicRun& run) const;

public:
    // ── Cache cleanup and library deletion (model/cache_cleanup.cpp) ──

    //! What a cleanup of material older than `days` days would remove. Records being synchronised and
    //! records with a release job that is neither released nor cancelled are protected. Throws
    //! PelinoAppError while a cleanup runs, and the errors of reading the jobs file or the disk.
    QCoro::Task<CacheCleanupPlan> previewCacheCleanup(qint64 days);
    //! Removes the files of the confirmed plan that a fresh preview still allows, then marks the cleaned
    //! records (or removes them) and saves. The outcome shows in cleanupMessage; never throws.
    QCoro::Task<void> performCacheCleanup(CacheCleanupPlan plan, bool removeRecords);
    //! Moves the audio files at `paths` to the Trash, with their folder's companions once no audio is left
    //! there, and marks those versions deleted in their records. Returns the paths that are gone. Throws
    //! PelinoAppError while a cleanup runs or when a record of the paths is being synchronised.
    QCoro::Task<QSet<QString>> deleteLibraryVersions(QSet<QString> paths);
};
