#pragma once

#include "platform/secret_store.h"

#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class UserDefaults;

using namespace std::chrono_literals;

//! Every interval and time limit of the studio, in one place; tests shorten them.
struct Timing
{
    std::chrono::milliseconds workflowTick = 4s;
    std::chrono::milliseconds recordPollInterval = 10s;
    std::chrono::milliseconds loginGate = 3s;
    std::chrono::milliseconds processDeadline = 300s;
    std::chrono::milliseconds processGrace = 2s;
    std::chrono::milliseconds serviceRequest = 60s;
    std::chrono::milliseconds pricingRequest = 10s;
    std::chrono::milliseconds writingRequest = 150s;
    std::chrono::milliseconds lyricRetryPause = 10s; //!< before a lyric request whose answer was lost is asked again
    std::chrono::milliseconds creativeBatchPause = 2s; //!< between two positions of a creative batch
    std::chrono::milliseconds generationLimit = 300s;
    std::chrono::milliseconds finishedRecordLimit = 150s;
    std::chrono::milliseconds downloadBudget = 300s;
    std::chrono::milliseconds downloadAttempt = 90s;
    std::chrono::milliseconds downloadPause = 5s;
    std::chrono::milliseconds coverRequest = 60s;
    std::chrono::milliseconds devToolsCommand = 90s;
    std::chrono::milliseconds devToolsLaunchPoll = 200ms; //!< between the 100 checks for a launched browser
    std::chrono::milliseconds devToolsConnectWait = 100ms; //!< between looks at a connect under way
    std::chrono::milliseconds attachSettle = 300ms; //!< after the focus click, before a file is handed over
    std::chrono::milliseconds attachSettleFast = 50ms; //!< the same in the fast release mode
    std::chrono::milliseconds chooserLook = 100ms; //!< between the 50 looks for a reported file chooser
    std::chrono::milliseconds scopeCheck = 2s; //!< between the 60 upload checks of audio and lyrics
    std::chrono::milliseconds coverScopeCheck = 200ms; //!< between the 600 upload checks of a cover
    std::chrono::milliseconds coverConfirmationCheck = 150ms; //!< between the 600 crop-confirmation checks
    std::chrono::milliseconds cropAnomaly = 10s; //!< how long the site's crop error may stay before giving up
    std::chrono::milliseconds worksListCheck = 1s; //!< between the 30 looks for a work id in the works list
    std::chrono::milliseconds worksListing = 60s; //!< how late the works list may show a work just submitted
    std::chrono::milliseconds kugouRequest = 20s;
    std::chrono::milliseconds kugouQRPoll = 2s; //!< between two checks of a login QR code
    std::chrono::milliseconds dailySubmissionPause = 2s; //!< after each song a daily batch submits
    std::chrono::milliseconds themeOrderPoll = 5s; //!< between two reads of the theme-order status
    std::chrono::milliseconds contractSubmissionPoll = 1s; //!< between the checks after the signing click
    std::chrono::milliseconds uploadPageCheck = 1s; //!< between the 45 readiness checks of a new upload tab
    std::chrono::milliseconds batchRetryUnit = 2s; //!< a batch song's n-th retry waits n times this
    std::chrono::milliseconds batchRestartWait = 2s; //!< from closing an interrupted batch's tab to its restart

    //! Every limit divided by `factor` (at least 1 ms each), for tests.
    Timing scaledDown(int factor) const;
};

//! Kugou endpoints and signing salts.
struct KugouHosts
{
    QString login;
    QString gateway;
    QString search;
    QString lyrics;
    QString mobileWeb;
    QString loginSalt;
    QString gatewaySalt;
};

//! External programs.
struct ToolPaths
{
    QString ffmpeg;
    QString ffprobe;
    QString lame;
    QString chromium;
    //! Extra browser flags before the page address; empty in production and never taken from settings.
    QStringList chromiumTestArguments;
};

//! One audio player for one URL; it plays from the start when started.
class AudioPlayer
{
public:
    virtual ~AudioPlayer() = default;
    virtual void play() = 0;
    virtual void pause() = 0;
    virtual bool isPlaying() const = 0;

    //! Called on the main thread when playback stops by itself: at the end with an empty text, after a
    //! failure with the sentence the user reads. It may come from inside play().
    std::function<void(const QString& failure)> stopped;
};

//! Desktop actions the model asks for: alerts, revealing and opening, the Trash, open panels, playback.
//! Main thread only: a worker returns what to do and the main thread does it.
class DesktopServices
{
public:
    virtual ~DesktopServices() = default;

    //! A modal open panel for one folder, opened in `startFolder` when it is not empty; the chosen folder's
    //! path, or an empty string when cancelled.
    virtual QString chooseFolder(const QString& title, bool canCreateFolders, const QString& startFolder) = 0;
    //! A new player for the URL (a local file or an http(s) link), not started. Throws PelinoAppError when no
    //! player can be made (no audio output, no media backend).
    virtual std::unique_ptr<AudioPlayer> makePlayer(const QUrl& url) = 0;

    //! A modal alert with the title and the informative text.
    virtual void showAlert(const QString& message, const QString& informativeText) = 0;
    //! Moves the file or folder to the Trash; false when it could not.
    virtual bool moveToTrash(const QString& path) = 0;
    virtual void reveal(const QString& path) = 0;
    virtual bool open(const QUrl& url) = 0;
    //! A modal open panel for one file (no folders); `nameFilters` as "图片 (*.jpg *.png)". Nothing when
    //! cancelled.
    virtual std::optional<QString> chooseFile(const QString& title, const QStringList& nameFilters) = 0;
};

//! The desktop's own services (freedesktop Trash, the default applications); alerts go to the handler
//! the windows install, and to the warning log until then.
class SystemDesktopServices : public DesktopServices
{
public:
    void showAlert(const QString& message, const QString& informativeText) override;
    bool moveToTrash(const QString& path) override;
    void reveal(const QString& path) override;
    bool open(const QUrl& url) override;
    std::optional<QString> chooseFile(const QString& title, const QStringList& nameFilters) override;
    QString chooseFolder(const QString& title, bool canCreateFolders, const QString& startFolder) override;
    std::unique_ptr<AudioPlayer> makePlayer(const QUrl& url) override;

    std::function<void(const QString&, const QString&)> alertHandler;
    //! The windows' open panels; until they install them every panel counts as cancelled.
    std::function<std::optional<QString>(const QString&, const QStringList&)> fileChooser;
    std::function<QString(const QString&, bool, const QString&)> folderChooser;
};

//! What the model objects are given: locations, service addresses, secrets, tools, timing, desktop.
struct AppEnvironment
{
    static constexpr const char* defaultServiceOrigin = "https://api.quorvel.com";
    static constexpr const char* tokenPrefix = "qvk_";
    static constexpr const char* applicationId = "com.quorvel.music";
    static constexpr const char* secretServiceApi = "com.quorvel.api";
    static constexpr const char* secretServiceKugou = "com.quorvel.kugou";
    static constexpr const char* defaultFanqieHost = "music.fanqieopen.com";

    QString applicationSupportRoot; //!< the generic data location
    QString downloadsFolder;
    std::shared_ptr<UserDefaults> defaults;
    QUrl serviceOrigin;
    KugouHosts kugou;
    QUrl fanqieOrigin; //!< scheme, host and port of the Fanqie creator site
    QString electronicSignHost; //!< host of the electronic-signature service; empty: none is known
    std::shared_ptr<SecretStore> secrets;
    std::shared_ptr<DesktopServices> desktop;
    ToolPaths tools;
    Timing timing;

    //! "<XDG data folder>/Quorvel音乐" (~/.local/share unless XDG_DATA_HOME says otherwise).
    QString appSupportFolder() const;
    //! "<XDG data folder>/com.quorvel.music".
    QString applicationIdFolder() const;

    //! A page of the Fanqie creator site: its origin followed by `path`.
    QUrl fanqieURL(const QString& path) const;
    //! The site's host, or that host without its first label (the bare domain).
    bool isFanqieSiteHost(const QString& host) const;
    //! The bare domain or any host below it ("other.<domain>"), never a host that merely ends in its letters.
    bool isFanqieDomainHost(const QString& host) const;

    //! The production environment: the user's folders, the settings file, the Secret Service, the real tools.
    static AppEnvironment standard();

    //! The service origin: "serviceBaseURL" when it is https, or http on a loopback host; else the default.
    static QUrl resolveServiceOrigin(const UserDefaults& defaults);
    //! The Fanqie site origin: "fanqieBaseURL" when it is https, or http on a loopback or ".test" host; else the
    //! default.
    static QUrl resolveFanqieOrigin(const UserDefaults& defaults);
    //! The Kugou hosts from the build's values, each overridable by a settings key.
    static KugouHosts resolveKugouHosts(const UserDefaults& defaults);
    //! `name` beside the running executable, else on PATH; empty when neither has it.
    static QString findTool(const QString& name);
};
