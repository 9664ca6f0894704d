/*
 * Assembles the environment the model runs in and carries out the desktop actions it asks for.
 * standard() creates the settings store first, because the service, Kugou and Fanqie addresses are
 * all resolved from it. The service and Fanqie origins pass through one strict check and fall back
 * to built-in values, while the Kugou values only need to be non-blank. The host predicates then
 * judge other hosts against the resolved Fanqie origin. Desktop calls go to Qt, to FileNames or to
 * handlers installed from outside, and playback reports its end through the player's `stopped`
 * callback.
 */
#include "model/app_environment.h"

#include "platform/errors.h"
#include "platform/file_names.h"
#include "platform/user_defaults.h"

#include <QAudioDevice>
#include <QAudioOutput>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QMediaDevices>
#include <QMediaPlayer>
#include <QStandardPaths>

using namespace Qt::StringLiterals;

// Works on a copy, so the original keeps its values. `factor` must not be zero, because it is an
// integer divisor. The fields are listed by hand: a new one stays at full length until it is added
// here.
Timing Timing::scaledDown(int factor) const
{
    // The division truncates, so the floor of 1 ms matters: with factor 1000, 4 s becomes 4 ms,
    // but 50 ms would become 0 and turn a pause into a busy loop.
    auto scale = [factor](std::chrono::milliseconds d) { return std::max(std::chrono::milliseconds(1), d / factor); };
    Timing t = *this;
    for (std::chrono::milliseconds* d : {&t.workflowTick, &t.recordPollInterval, &t.loginGate, &t.processDeadline,
             &t.processGrace, &t.serviceRequest, &t.pricingRequest, &t.writingRequest, &t.lyricRetryPause,
             &t.generationLimit, &t.finishedRecordLimit, &t.downloadBudget, &t.downloadAttempt, &t.downloadPause,
             &t.coverRequest, &t.devToolsCommand, &t.devToolsLaunchPoll, &t.devToolsConnectWait, &t.attachSettle,
             &t.attachSettleFast, &t.chooserLook, &t.scopeCheck, &t.coverScopeCheck, &t.coverConfirmationCheck,
             &t.cropAnomaly, &t.kugouRequest, &t.kugouQRPoll, &t.dailySubmissionPause})
        *d = scale(*d);
    t.worksListCheck = scale(t.worksListCheck);
    t.worksListing = scale(t.worksListing);
    t.creativeBatchPause = scale(t.creativeBatchPause);
    t.themeOrderPoll = scale(t.themeOrderPoll);
    t.contractSubmissionPoll = scale(t.contractSubmissionPoll);
    t.uploadPageCheck = scale(t.uploadPageCheck);
    t.batchRetryUnit = scale(t.batchRetryUnit);
    t.batchRestartWait = scale(t.batchRestartWait);
    return t;
}

void SystemDesktopServices::showAlert(const QString& message, const QString& informativeText)
{
    // The texts are passed as arguments of a fixed format, so a percent sign in a message is
    // printed and not interpreted.
    if (alertHandler)
        alertHandler(message, informativeText);
    else
        qWarning("%s: %s", qUtf8Printable(message), qUtf8Printable(informativeText));
}

std::optional<QString> SystemDesktopServices::chooseFile(const QString& title, const QStringList& nameFilters)
{
    return fileChooser ? fileChooser(title, nameFilters) : std::nullopt;
}

bool SystemDesktopServices::moveToTrash(const QString& path)
{
    return FileNames::moveToTrash(path);
}

void SystemDesktopServices::reveal(const QString& path)
{
    const QFileInfo info(path);
    // A folder is opened itself, a file through its parent: for /a/b/song.mp3 the file manager
    // shows /a/b. The path is made absolute first, since a relative one would give no usable file
    // address.
    const bool folder = info.isDir() || FileNames::kindOf(path) == FileNames::Kind::folder;
    QDesktopServices::openUrl(FileNames::fileUrl(folder ? info.absoluteFilePath() : info.absolutePath()));
}

bool SystemDesktopServices::open(const QUrl& url)
{
    return QDesktopServices::openUrl(url);
}

namespace {
// The sentence shown for a failure the media backend reports; its own text is English or empty.
QString playbackFailure(QMediaPlayer::Error error)
{
    switch (error) {
    case QMediaPlayer::ResourceError:
        return u"无法读取这段音频，文件可能已移动或损坏"_s;
    case QMediaPlayer::FormatError:
        return u"无法解码这段音频，系统缺少对应的解码组件"_s;
    case QMediaPlayer::NetworkError:
        return u"无法加载在线音频，请检查网络后重试"_s;
    case QMediaPlayer::AccessDeniedError:
        return u"没有权限读取这段音频"_s;
    default:
        return u"无法播放这段音频"_s;
    }
}

// Qt Multimedia's player with its own output on the given device.
class MediaAudioPlayer : public AudioPlayer
{
public:
    MediaAudioPlayer(const QUrl& url, const QAudioDevice& device)
        : m_output(device)
    {
        // The player is also the context object of both connections, so neither lambda can run
        // once the player is destroyed.
        QObject::connect(&m_player, &QMediaPlayer::errorOccurred, &m_player,
            [this](QMediaPlayer::Error error) { stop(playbackFailure(error)); });
        QObject::connect(
            &m_player, &QMediaPlayer::mediaStatusChanged, &m_player, [this](QMediaPlayer::MediaStatus status) {
                // Reaching the end counts as a stop without failure, hence the empty text. Media
                // the backend rejects gets the same sentence as a decoding error.
                if (status == QMediaPlayer::EndOfMedia)
                    stop(QString());
                else if (status == QMediaPlayer::InvalidMedia)
                    stop(playbackFailure(QMediaPlayer::FormatError));
            });
        m_player.setAudioOutput(&m_output);
        m_player.setSource(url);
    }
    bool isAvailable() const { return m_player.isAvailable(); }
    void play() override { m_player.play(); }
    void pause() override { m_player.pause(); }
    bool isPlaying() const override
    {
        // The error is checked as well as the state, so a player that has failed does not count as
        // playing even if its state still says so.
        return m_player.playbackState() == QMediaPlayer::PlayingState && m_player.error() == QMediaPlayer::NoError;
    }

private:
    void stop(const QString& failure)
    {
        // `stopped` is empty until the owner sets it, and calling an empty std::function would
        // throw.
        if (stopped)
            stopped(failure);
    }

    // Declared before the player so that it is destroyed after it: the player holds a pointer to
    // this output.
    QAudioOutput m_output;
    QMediaPlayer m_player;
};

bool isLoopbackName(const QString& host)
{
    return QHostAddress(host).isLoopback() || host.toLower() == u"localhost"_s;
}

// The origin (scheme, host, port) of the address under `key` when it is https, or http on a host that
// `plainHttpAllowed` accepts: a settings edit must not send anyone to a plain-http site.
std::optional<QUrl> configuredOrigin(
    const UserDefaults& defaults, const QString& key, const std::function<bool(const QString&)>& plainHttpAllowed)
{
    const auto configured = defaults.string(key);
    if (!configured)
        return std::nullopt;
    // Strict mode rejects malformed text where the default mode would try to repair it; only
    // surrounding blanks are forgiven.
    const QUrl url(configured->trimmed(), QUrl::StrictMode);
    // Text without a scheme, such as a bare host name, parses as a path and has no host, so it is
    // refused here, as is an address that carries a user name or password.
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty())
        return std::nullopt;
    // QUrl stores the scheme in lower case, so a setting written with "HTTPS" matches too. The
    // predicate is asked only for http.
    if (url.scheme() != u"https"_s && !(url.scheme() == u"http"_s && plainHttpAllowed(url.host())))
        return std::nullopt;
    // Building a new URL drops path, query and fragment: a setting with port 8443 and path /v1
    // keeps the port and loses the path. An absent port is -1 and stays absent.
    QUrl origin;
    origin.setScheme(url.scheme());
    origin.setHost(url.host());
    origin.setPort(url.port());
    return origin;
}
} // namespace

QString SystemDesktopServices::chooseFolder(const QString& title, bool canCreateFolders, const QString& startFolder)
{
    return folderChooser ? folderChooser(title, canCreateFolders, startFolder) : QString();
}

std::unique_ptr<AudioPlayer> SystemDesktopServices::makePlayer(const QUrl& url)
{
    // Without an output both of Qt's media backends were seen to crash (at construction or while playing).
    const QAudioDevice device = QMediaDevices::defaultAudioOutput();
    // Must come before the player is constructed, because construction alone can already crash
    // without an output.
    if (device.isNull() || QMediaDevices::audioOutputs().isEmpty())
        throw PelinoAppError(u"没有可用的音频输出设备"_s);
    auto player = std::make_unique<MediaAudioPlayer>(url, device);
    // Only a constructed player can tell whether a backend exists; on the throw the unique_ptr
    // releases it.
    if (!player->isAvailable())
        throw PelinoAppError(u"无法播放音频：系统缺少媒体播放组件"_s);
    return player;
}

QString AppEnvironment::appSupportFolder() const
{
    return applicationSupportRoot + u"/Quorvel音乐"_s;
}

QString AppEnvironment::applicationIdFolder() const
{
    return applicationSupportRoot + u"/"_s + QString::fromLatin1(applicationId);
}

QUrl AppEnvironment::fanqieURL(const QString& path) const
{
    QUrl url = fanqieOrigin;
    // Replaces the path only. It should begin with "/", since a URL with a host and a relative
    // path is invalid, and a "?" in it is encoded as part of the path instead of starting a query.
    url.setPath(path);
    return url;
}

bool AppEnvironment::isFanqieSiteHost(const QString& host) const
{
    const QString site = fanqieOrigin.host().toLower();
    if (site.isEmpty())
        return false;
    const QString candidate = host.toLower();
    const qsizetype dot = site.indexOf(u'.');
    return candidate == site || (dot > 0 && candidate == site.mid(dot + 1));
}

bool AppEnvironment::isFanqieDomainHost(const QString& host) const
{
    const QString site = fanqieOrigin.host().toLower();
    const qsizetype dot = site.indexOf(u'.');
    // A site without a dot, or with nothing after its first one, has no parent domain, so no host
    // matches, not even the site itself.
    if (dot <= 0 || dot + 1 >= site.size())
        return false;
    const QString domain = site.mid(dot + 1);
    const QString candidate = host.toLower();
    // The added dot makes the match end at a label boundary: a.fanqieopen.com passes, while
    // myfanqieopen.com does not.
    return candidate == domain || candidate.endsWith(u'.' + domain);
}

QUrl AppEnvironment::resolveServiceOrigin(const UserDefaults& defaults)
{
    return configuredOrigin(defaults, u"serviceBaseURL"_s, isLoopbackName)
        .value_or(QUrl(QString::fromLatin1(defaultServiceOrigin)));
}

QUrl AppEnvironment::resolveFanqieOrigin(const UserDefaults& defaults)
{
    // ".test" names never resolve on the internet: only a local mapping reaches them.
    const auto local = [](const QString& host) { return isLoopbackName(host) || host.toLower().endsWith(u".test"_s); };
    return configuredOrigin(defaults, u"fanqieBaseURL"_s, local)
        .value_or(QUrl(u"https://"_s + QString::fromLatin1(defaultFanqieHost)));
}

KugouHosts AppEnvironment::resolveKugouHosts(const UserDefaults& defaults)
{
    auto pick = [&defaults](const QString& key, const char* builtIn) {
        const auto configured = defaults.string(key);
        // A blank setting counts as absent, so clearing a key brings the built-in value back.
        // Nothing else about the value is checked.
        return configured && !configured->trimmed().isEmpty() ? configured->trimmed() : QString::fromUtf8(builtIn);
    };
    KugouHosts hosts;
    hosts.login = pick(u"kugouLoginHost"_s, QUORVEL_KUGOU_LOGIN_HOST);
    hosts.gateway = pick(u"kugouGatewayHost"_s, QUORVEL_KUGOU_GATEWAY_HOST);
    hosts.search = pick(u"kugouSearchHost"_s, QUORVEL_KUGOU_SEARCH_HOST);
    hosts.lyrics = pick(u"kugouLyricsHost"_s, QUORVEL_KUGOU_LYRICS_HOST);
    hosts.mobileWeb = pick(u"kugouMobileWebHost"_s, QUORVEL_KUGOU_MOBILE_WEB_HOST);
    hosts.loginSalt = pick(u"kugouLoginSalt"_s, QUORVEL_KUGOU_LOGIN_SALT);
    hosts.gatewaySalt = pick(u"kugouGatewaySalt"_s, QUORVEL_KUGOU_GATEWAY_SALT);
    return hosts;
}

QString AppEnvironment::findTool(const QString& name)
{
    const QString beside = QCoreApplication::applicationDirPath() + u"/"_s + name;
    // Both tests are needed, because a directory usually has its execute bit set and would pass
    // the first alone.
    if (QFileInfo(beside).isExecutable() && QFileInfo(beside).isFile())
        return beside;
    return QStandardPaths::findExecutable(name);
}

// Timing keeps its declared defaults and the browser's test arguments stay empty, as neither is
// assigned here.
AppEnvironment AppEnvironment::standard()
{
    AppEnvironment env;
    env.applicationSupportRoot = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    env.downloadsFolder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    // Qt returns an empty string when it cannot determine the location; without the fallback,
    // paths built from it would start at the file system root.
    if (env.downloadsFolder.isEmpty())
        env.downloadsFolder = QDir::homePath() + u"/Downloads"_s;
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    env.defaults
        = std::make_shared<UserDefaults>(config + u"/"_s + QString::fromLatin1(applicationId) + u"/defaults.json"_s);
    env.serviceOrigin = resolveServiceOrigin(*env.defaults);
    env.kugou = resolveKugouHosts(*env.defaults);
    env.fanqieOrigin = resolveFanqieOrigin(*env.defaults);
    env.electronicSignHost = QString::fromUtf8(QUORVEL_ESIGN_HOST);
    env.secrets = std::make_shared<KeychainSecretStore>();
    env.desktop = std::make_shared<SystemDesktopServices>();
    env.tools.ffmpeg = findTool(u"ffmpeg"_s);
    env.tools.ffprobe = findTool(u"ffprobe"_s);
    env.tools.lame = findTool(u"lame"_s);
    // The first name found on PATH wins, so chromium is preferred to the Chrome names. When none
    // is found, the last lookup leaves the path empty.
    for (const QString& browser : {u"chromium"_s, u"google-chrome"_s, u"google-chrome-stable"_s}) {
        env.tools.chromium = QStandardPaths::findExecutable(browser);
        if (!env.tools.chromium.isEmpty())
            break;
    }
    return env;
}
