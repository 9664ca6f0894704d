#include "test_environment.h"

#include "platform/errors.h"
#include "platform/file_io.h"
#include "platform/file_names.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <cstdio>

#include "test_processes.h"

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

RecordingDesktopServices::RecordingDesktopServices(QString trashFolder)
    : trashFolder(std::move(trashFolder))
{
    QDir().mkpath(this->trashFolder);
}

void RecordingDesktopServices::noteThread()
{
    if (QThread::currentThread() != QCoreApplication::instance()->thread())
        ++offMainThreadCalls;
}

void RecordingDesktopServices::showAlert(const QString& message, const QString& informativeText)
{
    noteThread();
    alerts.append({message, informativeText});
}

bool RecordingDesktopServices::moveToTrash(const QString& path)
{
    noteThread();
    if (trashFails)
        return false;
    // By the bytes, as the desktop's Trash takes names that are not UTF-8 too.
    const QString target = trashFolder + u"/"_s + FileIO::newUuid() + u"-"_s + QFileInfo(path).fileName();
    if (::rename(FileNames::toNative(path).constData(), FileNames::toNative(target).constData()) != 0)
        return false;
    trashed.append(path);
    return true;
}

void RecordingDesktopServices::reveal(const QString& path)
{
    noteThread();
    revealed.append(path);
}

bool RecordingDesktopServices::open(const QUrl& url)
{
    noteThread();
    opened.append(url);
    return true;
}

std::optional<QString> RecordingDesktopServices::chooseFile(const QString& title, const QStringList&)
{
    panelTitles.append(title);
    return chosenFiles.isEmpty() ? std::nullopt : chosenFiles.takeFirst();
}

QString RecordingDesktopServices::chooseFolder(const QString& title, bool canCreateFolders, const QString& startFolder)
{
    panels.append({title, canCreateFolders});
    folderStarts.append(startFolder);
    return folderAnswers.isEmpty() ? QString() : folderAnswers.takeFirst();
}

std::unique_ptr<AudioPlayer> RecordingDesktopServices::makePlayer(const QUrl& url)
{
    playerURLs.append(url);
    if (playerRefusal)
        throw PelinoAppError(*playerRefusal);
    auto player = std::make_unique<RecordingAudioPlayer>();
    player->failureOnPlay = std::exchange(nextPlayerFailure, std::nullopt);
    lastPlayer = player.get();
    return player;
}

TestEnvironment::TestEnvironment()
{
    const QString base = root.path();
    QDir().mkpath(base + u"/support"_s);
    QDir().mkpath(base + u"/Downloads"_s);
    env.applicationSupportRoot = base + u"/support"_s;
    env.downloadsFolder = base + u"/Downloads"_s;
    env.defaults = std::make_shared<UserDefaults>(base + u"/config/defaults.json"_s);
    env.serviceOrigin = QUrl(u"http://127.0.0.1:9"_s); // closed until a test points it at its fake
    env.kugou = KugouHosts {u"http://127.0.0.1:9"_s, u"http://127.0.0.1:9"_s, u"http://127.0.0.1:9"_s,
        u"http://127.0.0.1:9"_s, u"127.0.0.1"_s, u"test-login-salt"_s, u"test-gateway-salt"_s};
    env.fanqieOrigin = QUrl(u"http://music.fanqie.test:9"_s); // tests give it their fixture server's port
    env.electronicSignHost = u"esign.test"_s;
    secrets = std::make_shared<InMemorySecretStore>();
    env.secrets = secrets;
    desktop = std::make_shared<RecordingDesktopServices>(base + u"/Trash"_s);
    env.desktop = desktop;
    env.tools.ffmpeg = AppEnvironment::findTool(u"ffmpeg"_s);
    env.tools.ffprobe = AppEnvironment::findTool(u"ffprobe"_s);
    env.tools.lame = AppEnvironment::findTool(u"lame"_s);
    env.tools.chromium = TestProcesses::leashedChromium(); // ends with the test
    // A browser started by a test never shows a window, reaches the network or runs as root in a sandbox it
    // cannot have; every host name resolves to the loopback fixtures. A page the test drives is never a
    // background page whose timers Chromium slows down.
    env.tools.chromiumTestArguments = {u"--headless"_s, u"--no-sandbox"_s, u"--disable-gpu"_s,
        u"--disable-background-networking"_s, u"--disable-component-update"_s, u"--disable-sync"_s, u"--disable-quic"_s,
        u"--disable-background-timer-throttling"_s, u"--disable-renderer-backgrounding"_s,
        u"--disable-backgrounding-occluded-windows"_s,
        u"--host-resolver-rules=MAP * 127.0.0.1"_s};
    env.timing = Timing().scaledDown(100);
    // A loopback answer must never lose a race against a shortened time-out on a loaded machine; tests of
    // time-outs hold their answers back longer than these.
    env.timing.serviceRequest = 10s;
    env.timing.pricingRequest = 10s;
    env.timing.writingRequest = 10s;
    env.timing.coverRequest = 10s;
    env.timing.devToolsCommand = 10s;
    env.timing.devToolsLaunchPoll = 50ms; // 5 s for a fake browser to write its port file
    // ffprobe and ffmpeg answer in milliseconds, but a loaded machine starts them slowly; tests of a program
    // that hangs give their own limit.
    env.timing.processDeadline = 60s;
}

void TestEnvironment::allowRealDownloads()
{
    env.timing.generationLimit = 60s;
    env.timing.finishedRecordLimit = 30s;
    env.timing.processDeadline = 60s;
    env.timing.downloadBudget = 60s;
    env.timing.downloadAttempt = 30s;
    env.timing.coverRequest = 30s;
}

QString TestEnvironment::path(const QString& relative) const
{
    return relative.isEmpty() ? root.path() : root.path() + u"/"_s + relative;
}

void TestEnvironment::reloadDefaults()
{
    env.defaults->waitForWritten(); // the model may still hold it: what is on disk is what a new start reads
    env.defaults = std::make_shared<UserDefaults>(env.defaults->filePath());
}
