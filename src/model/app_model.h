#pragma once

#include "generation/records_file.h"
#include "model/app_environment.h"
#include "model/published.h"
#include "platform/cancel_token.h"
#include "records/cache_cleanup_policy.h"
#include "records/daily_plan.h"
#include "records/daily_run.h"
#include "records/generation_record.h"
#include "records/small_records.h"

#include <QDateTime>
#include <QHash>
#include <QImage>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QNetworkRequest>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class QMediaPlayer;
class QNetworkAccessManager;

//! The application model: one observable object whose members are defined by the subsystem folders.
//! Sections below name the file that defines their members.
class AppModel : public ModelObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AppModel)
public:
    //! Reads the settings and stores, imports audio at a first start and starts the three launch tasks.
    explicit AppModel(AppEnvironment environment, QObject* parent = nullptr);
    //! Releases the members only: nothing is saved or cancelled.
    ~AppModel() override;

    const AppEnvironment& environment() const { return m_env; }

    // ── Construction, stored properties, launch tasks (model/app_model.cpp) ──
    // The stored properties in their design order; each gets its initial value in that order.
    // A "task handle" is the running task's CancelToken, absent while no such task runs.

    Published<QString> apiKey; //!< the service token; "" when logged out
    Published<bool> isAuthenticated;
    Published<bool> checkingSession; //!< true until launch task 1 or the login gate's limit ends it
    Published<QString> loginEmail; //!< "loginEmail"
    Published<QString> loginPassword; //!< never persisted
    Published<QString> style; //!< "style", else "伤感情歌"
    Published<QString> negativeTags; //!< "negativeTags"
    Published<QString> vocalGender; //!< "vocalGender", else "auto"
    Published<QString> mv; //!< "mv"; absent, "chirp-v3-0" and "chirp-v3-5" read as "chirp-hawk"
    Published<QString> model; //!< "model", else "pelino_suno"
    Published<qint64> submitInterval; //!< seconds; "submitInterval" clamped to at least 0
    Published<QString> sourceFolder;
    Published<QString> outputFolder; //!< "outputFolder", else Downloads + "Quorvel音乐成品"
    Published<QString> countOption;
    Published<QList<SongItem>> songs;
    Published<QString> summary;
    Published<QString> logText;
    Published<bool> isRunning;
    Published<QList<GenerationRecord>> generationRecords; //!< newest first
    Published<QString> balanceText;
    Published<bool> creativePricingLoaded;
    Published<qint64> lyricPrice;
    Published<qint64> musicPrice;
    QMap<QString, QString> pendingLyricIDs; //!< lyric request fingerprint -> request id
    Published<std::optional<QString>> playingPath;
    Published<QString> creativeMode;
    Published<qint64> batchCount;
    Published<QString> creativeTopic;
    Published<QList<Inspiration>> inspirations;
    Published<QSet<QString>> selectedInspirationIDs;
    Published<QList<Inspiration>> selectedInspirationItems;
    Published<qint64> inspirationPage;
    Published<qint64> inspirationPages;
    Published<QMap<QString, qint64>> inspirationCounts;
    Published<qint64> inspirationTotal;
    Published<QString> inspirationSearch;
    Published<QString> inspirationCategory;
    Published<QStringList> inspirationCategories;
    Published<bool> inspirationBusy;
    Published<QString> referenceQuery;
    Published<QList<ReferenceSong>> references;
    Published<QList<ReferenceRank>> referenceRanks;
    Published<bool> rankLoading;
    Published<QString> rankLoadMessage;
    Published<QString> originalSource;
    QHash<qint64, QList<ReferenceSong>> rankCache; //!< Kugou chart id -> the whole chart
    std::optional<CancelToken> rankLoadTask;
    QUuid rankLoadEpoch;
    qint64 referenceRequestSerial = 0;
    Published<qint64> selectedRank; //!< Kugou chart id
    Published<qint64> rankPage;
    Published<qint64> rankTotal;
    Published<QString> referenceSource;
    Published<std::optional<ReferenceSong>> selectedReference;
    Published<QSet<QString>> selectedReferenceIDs;
    Published<QList<ReferenceSong>> selectedReferences;
    Published<QString> referenceLyrics;
    Published<QString> draftTitle;
    Published<QString> draftLyrics;
    Published<QString> lyricTemplateID; //!< "lyricTemplateID", else "system"; every assignment is stored
    Published<QList<LyricStyleTemplate>> lyricTemplates; //!< "lyricTemplateCatalog", else the built-in list
    Published<QString> lyricTemplateMessage;
    QDateTime lyricTemplatesCheckedAt; //!< the distant past until the first refresh
    Published<QString> draftStyle;
    Published<bool> creativeBusy;
    Published<QString> creativeMessage;
    Published<bool> kugouLoggedIn; //!< set by launch task 2
    Published<QString> kugouNickname; //!< set by launch task 2
    Published<std::optional<QImage>> kugouQRCode;
    Published<QString> kugouLoginStatus;
    Published<QList<DailyMusicPlan>> dailyPlans; //!< "dailyMusicPlans"
    Published<QList<DailyMusicRun>> dailyRuns; //!< "dailyMusicRuns"
    QMap<QString, QString> usedTopicRequests; //!< request id -> topic key; "usedTopicRequests"
    Published<QString> cleanupMessage;
    Published<bool> cleanupBusy;
    Published<QString> dailyMessage;
    std::optional<CancelToken> dailyExecutionTask;
    std::optional<QString> activeDailyPlanID;
    Published<bool> dailyRunning;
    Published<QStringList> queuedDailyPlanIDs; //!< "queuedDailyPlanIDs"
    std::optional<CancelToken> kugouPollTask;
    std::unique_ptr<QMediaPlayer> audioPlayer;
    bool stopRequested = false;
    bool recordPollingStarted = false;
    QSet<QString> activeRecordSyncs; //!< ids of the records being synchronised
    bool shouldRestoreSession = true; //!< the launch restore adopts its token only while true

    //! The two templates used while no catalogue is stored: "system" (系统推荐), "mass-market" (下沉市场).
    static QList<LyricStyleTemplate> builtInLyricTemplates();

    // ── Generation settings (model/generation_settings.cpp) ──

    //! Writes style, negative tags, vocal gender, mv, model and the interval (at least 0); always true.
    bool saveSettings();

    // ── Log and public text (model/log.cpp) ──

    //! The text for display: every "Pelino" becomes "Quorvel" (case-sensitive).
    static QString publicText(const QString& text);
    //! Appends "[HH:mm:ss] " + publicText(message) + "\n" to logText, as one change. For members of the model.
    void appendLog(const QString& message);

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

    //! How often login and verification asked the record polling loop to start while logged in;
    //! the polling loop hooks in where this is counted.
    int recordPollingRequests = 0;

private:
    //! Reloads lyricPrice and musicPrice; failures change nothing.
    QCoro::Task<void> refreshCreativePricing();
    QCoro::Task<void> runLogin(QString email, QString password);
    QCoro::Task<void> runVerification();
    QCoro::Task<void> runSavedLoginRestore();
    void requestRecordPolling();
    //! The one HTTP client of the model, created on first use.
    QNetworkAccessManager* network();

    QNetworkAccessManager* m_network = nullptr; //!< child of the model

public:
    // ── Records file and import of existing audio (generation/records_file.cpp, generation/audio_import.cpp) ──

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

    // ── Kugou session at launch (kugou/) ──

    // ── Daily state store (daily/daily_state.cpp) ──

    //! Stores the plan queue, the plans and the runs.
    void saveDailyState();
    //! Completes usedTopicRequests from the records and the runs, then stores the whole table.
    void migrateUsedTopics();

    // ── Cache cleanup and library deletion (model/cache_cleanup.cpp) ──
    // cleanupBusy (above) is true while a cleanup or deletion works: set before its first suspension,
    // cleared once its message is set. Record synchronisation leaves the records alone meanwhile.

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

private:
    QCoro::Task<void> restoreLaunchSession();
    QCoro::Task<void> loadLaunchKugouSession();
    void loadDailyState();

    AppEnvironment m_env;
    bool m_recordsFileUnreadable = false; //!< the loaded file could not be decoded; keep it before a write
};
