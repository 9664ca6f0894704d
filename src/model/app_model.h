#pragma once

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
#include <memory>
#include <optional>

class QNetworkAccessManager;
class FolderBatchMonitors; // generation/folder_batch.cpp
namespace RecordsFile {
enum class Layout; // generation/records_file.h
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
        std::chrono::milliseconds timeout {0}; //!< the transfer's idle limit; 0: none (serviceRequest sets it)

        //! The object as body, with "Content-Type: application/json".
        void setJsonBody(const QJsonObject& json);
    };

    //! The service origin immediately followed by `path` ("/v1/…"), joined as plain text.
    QUrl serviceURL(const QString& path) const;
    //! A GET of the endpoint with the standard time-out of a service request.
    ServiceRequest serviceRequest(const QString& path) const;
    //! Sets "Accept: application/json" and "Authorization: Bearer " + the trimmed apiKey, replacing both.
    void addAuth(ServiceRequest& request) const;
    //! Sends the request unchanged and returns the answer's non-empty JSON object. Throws NetworkError for a
    //! transfer without answer, CancelledError once `cancel` fired, PelinoAppError("接口返回格式异常") for a
    //! 2xx without a non-empty object, and APIRequestError(status, "detail" or "HTTP 请求失败") otherwise.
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
    //! Reloads lyricPrice and musicPrice; failures change nothing.
    QCoro::Task<void> refreshCreativePricing();
    QCoro::Task<void> runLogin(QString email, QString password);
    QCoro::Task<void> runVerification();
    QCoro::Task<void> runSavedLoginRestore();
    //! The one HTTP client of the model, created on first use.
    QNetworkAccessManager* network();

    QNetworkAccessManager* m_network = nullptr; //!< child of the model
    bool m_shouldRestoreSession = true;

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

    //! "<Application Support>/Quorvel音乐/生成记录.json", or inside "Quorvel音乐Pelino生成器" when legacy.
    QString recordsFileURL(bool legacy) const;
    //! Fills generationRecords from the records file (the legacy one when the current one is missing);
    //! an unreadable file gives an empty list and is kept aside before the first write.
    void loadGenerationRecords();
    //! Writes generationRecords pretty-printed; a failure is one log line, never thrown.
    void saveGenerationRecords();
    //! Writes generationRecords in the given layout, keeping an unreadable file aside first.
    //! Throws FileError; the daily runner's compact write uses it directly.
    void writeGenerationRecordsFile(RecordsFile::Layout layout);
    //! A fresh record at the front of the list (started now, no files), then a save.
    void addGenerationRecord(const QString& id, const QString& title, const QString& status);
    //! One finished record per song folder of the output folder that holds audio; sorted newest first
    //! and saved once when anything is in the list.
    void importExistingAudioRecords();

private:
    bool m_recordsFileUnreadable = false; //!< the loaded file could not be decoded; keep it before a write

public:
    // ── Generation pipeline: submission, synchronisation, polling, record actions, folder batch
    //    (generation/) ──

    //! Submits one song (POST /v1/generations) after the stores are flushed, then refreshes the balance
    //! (its failure is ignored). Returns the service's task id. Throws the errors of sendRequest, or
    //! PelinoAppError("QuorvelAPI未返回任务号") when the answer has no non-empty string "id".
    QCoro::Task<QString> generate(QString title, QString lyrics, QString requestId, std::optional<QString> tags,
        std::optional<DailyMusicPlan> plan, CancelToken cancel = {});
    //! Races `action` against the rest of the record's generation time (or the short limit of a record
    //! that is finished or holds two links). The loser is cancelled through the shared token and awaited.
    //! Throws the action's error, or PelinoAppError with the deadline text; a record whose time is used
    //! up throws at once without running the action. Defined for QString and QJsonObject.
    template <typename T>
    QCoro::Task<T> withinSunoDeadline(
        GenerationRecord record, std::function<QCoro::Task<T>(CancelToken)> action, CancelToken cancel = {});
    //! Downloads one version's audio into `folder` (at most three attempts within the budget), checks
    //! size and duration, converts it and returns the upload-ready file. Throws DownloadAttemptsExhausted,
    //! or CancelledError once `cancel` fired.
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
    QCoro::Task<void> saveVersions(
        QString id, GenerationRecord snapshot, QStringList links, QMap<QString, QString> covers, CancelToken cancel);
    void handleSyncFailure(const QString& id, const GenerationRecord& snapshot, const StudioError& error);

    QCoro::Task<void> runRecordPolling();
    QCoro::Task<void> syncEach(QStringList ids, std::shared_ptr<qsizetype> next);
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
    std::unique_ptr<AudioPlayer> m_audioPlayer;

public:
    // ── Lyric writing, templates, theme library, creative flows (writing/) ──

    using WritingState::builtInLyricTemplates;

private:
    QDateTime m_lyricTemplatesCheckedAt; //!< the distant past until the first refresh

public:
    // ── Kugou reference source (kugou/) ──

private:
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

private:
    void loadDailyState();

    std::optional<CancelToken> m_dailyExecutionTask;
    std::optional<QString> m_activeDailyPlanID;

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
