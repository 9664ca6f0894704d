#pragma once

// What the real-program release checks share: a release account with its musician in the settings, the fake
// site's form on which that musician can be bound, the program's jobs file, the site's pages open in the
// account's browser, and the program itself.

#include "accessibility_bus.h"
#include "async_wait.h"
#include "chromium_on_path.h"
#include "fake_fanqie_site.h"
#include "fake_quorvel_service.h"
#include "fixture_audio.h"
#include "platform/http.h"
#include "platform/user_defaults.h"
#include "records/json_fields.h"
#include "release/fanqie_records.h"
#include "xdotool_driver.h"

#include <QColor>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMap>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <QWebSocket>

#include <functional>

namespace RealRelease {

inline const QString accountID = QStringLiteral("3E8A1C52-9D47-4B6F-A2E0-7C5D18F93B64");
inline const QString musicianID = QStringLiteral("2233445566");
inline const QString musicianName = QStringLiteral("夜航歌手");
inline const QString mainTitle = QStringLiteral("Quorvel音乐 · 创作工作室");

//! "<data location>/Quorvel音乐": where the program keeps its stores.
inline QString appSupport()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Quorvel音乐");
}

inline const QString email = QStringLiteral("singer@example.test");
inline const QString password = QStringLiteral("secret-pass");

//! Where the program keeps its release browsers' profiles.
inline QString profileRoot()
{
    return appSupport() + QStringLiteral("/Chrome发行账号");
}

//! The DevTools port of the account's browser; empty while it has none.
inline QString devToolsPort()
{
    QFile portFile(profileRoot() + QStringLiteral("/") + accountID + QStringLiteral("/DevToolsActivePort"));
    if (!portFile.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLatin1(portFile.readLine().trimmed());
}

//! The pages of the fake site open in the account's browser: id -> path; absent when the browser cannot be asked.
inline std::optional<QMap<QString, QString>> sitePages(const FakeFanqieSite& site)
{
    const QString port = devToolsPort();
    if (port.isEmpty())
        return std::nullopt;
    QNetworkAccessManager network;
    const QUrl list(QStringLiteral("http://127.0.0.1:%1/json/list").arg(port));
    const HttpResponse answer = awaitTask(sendHttp(&network, QNetworkRequest(list), "GET"));
    if (answer.status != 200)
        return std::nullopt;
    QMap<QString, QString> pages;
    for (const QJsonValue& entry : QJsonDocument::fromJson(answer.body).array()) {
        const QJsonObject target = entry.toObject();
        const QUrl url(target.value(QStringLiteral("url")).toString());
        if (target.value(QStringLiteral("type")) == QStringLiteral("page") && url.port() == site.port())
            pages.insert(target.value(QStringLiteral("id")).toString(), url.path());
    }
    return pages;
}

//! The page's `window.__fx.log` (the site's own record of the clicks it saw), read through a DevTools connection of
//! the test's own beside the program's; empty when the page cannot be asked.
inline QStringList pageLog(const QString& pageID)
{
    const QString port = devToolsPort();
    if (port.isEmpty())
        return {};
    QWebSocket socket(QString(), QWebSocketProtocol::VersionLatest);
    std::optional<QJsonArray> lines;
    QObject::connect(&socket, &QWebSocket::textMessageReceived, &socket, [&lines](const QString& message) {
        const QJsonObject reply = QJsonDocument::fromJson(message.toUtf8()).object();
        if (reply.value(QStringLiteral("id")).toInt() == 1)
            lines = reply[QStringLiteral("result")][QStringLiteral("result")][QStringLiteral("value")].toArray();
    });
    socket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/devtools/page/%2").arg(port, pageID)));
    if (!QTest::qWaitFor([&socket] { return socket.state() == QAbstractSocket::ConnectedState; }, 10000))
        return {};
    const QJsonObject evaluate {{QStringLiteral("id"), 1}, {QStringLiteral("method"), QStringLiteral("Runtime.evaluate")},
        {QStringLiteral("params"),
            QJsonObject {{QStringLiteral("expression"), QStringLiteral("window.__fx ? window.__fx.log : []")},
                {QStringLiteral("returnByValue"), true}}}};
    socket.sendTextMessage(QString::fromUtf8(QJsonDocument(evaluate).toJson(QJsonDocument::Compact)));
    if (!QTest::qWaitFor([&lines] { return lines.has_value(); }, 10000))
        return {};
    socket.close();
    QStringList texts;
    for (const QJsonValue& line : *lines)
        texts.append(line.toString());
    return texts;
}

//! Every distinct line the site's pages logged while the test looked, kept after a page went or loaded anew. Each
//! look reads the pages open then: a page that lived between two looks goes unseen, so a test holds the site's
//! answer to the step it must see the page at and looks `now`. Looks come a quarter of a second apart otherwise.
struct SiteLogWatch
{
    const FakeFanqieSite& site;
    QStringList lines;
    QElapsedTimer since;

    void look(bool now = false)
    {
        if (!now && since.isValid() && since.elapsed() < 250)
            return;
        for (const QString& page : sitePages(site).value_or(QMap<QString, QString>()).keys()) {
            for (const QString& line : pageLog(page)) {
                if (!lines.contains(line))
                    lines.append(line);
            }
        }
        since.start();
    }
    //! The lines that start with `prefix`.
    QStringList starting(const QString& prefix) const
    {
        QStringList found;
        for (const QString& line : lines) {
            if (line.startsWith(prefix))
                found.append(line);
        }
        return found;
    }
};

//! The release account of the settings, as storeSettings writes it.
inline FanqieAccount releaseAccount()
{
    FanqieAccount account {.id = accountID, .label = QStringLiteral("夜航号"), .aiDefaultNoApplied = true};
    account.musicianName = musicianName;
    account.musicianID = musicianID;
    account.musicians = QList<FanqieMusician> {{musicianID, musicianName}};
    return account;
}

//! Writes these release accounts to the settings.
inline void storeAccounts(UserDefaults& defaults, const QList<FanqieAccount>& accounts)
{
    defaults.setData(QStringLiteral("fanqieAccounts"),
        QJsonDocument(FanqieAccount::listToJson(accounts)).toJson(QJsonDocument::Compact));
}

//! The settings both checks start with: the fake service and site, the output folder and one selected release
//! account whose musician is collected and chosen. False when the settings are not the test's own.
inline bool storeSettings(const QUrl& service, const QUrl& site, const QString& outputFolder,
    const std::function<void(UserDefaults&)>& more = {})
{
    const QString file = testDefaultsPath();
    if (file.isEmpty())
        return false;
    UserDefaults defaults(file);
    defaults.setString(QStringLiteral("serviceBaseURL"), service.toString());
    defaults.setString(QStringLiteral("fanqieBaseURL"), site.toString());
    defaults.setString(QStringLiteral("outputFolder"), outputFolder);
    storeAccounts(defaults, {releaseAccount()});
    defaults.setString(QStringLiteral("fanqieSelectedAccountID"), accountID);
    if (more)
        more(defaults);
    return true;
}

//! The upload form on which the account holder and the stored musician can be bound.
inline QJsonObject siteScenario()
{
    return {{QStringLiteral("selfId"), QStringLiteral("9876543210")},
        {QStringLiteral("musicians"),
            QJsonArray {QJsonObject {{QStringLiteral("id"), musicianID}, {QStringLiteral("name"), musicianName}}}},
        {QStringLiteral("upload"), QJsonObject {{QStringLiteral("delayMs"), 300}}}};
}

//! `scenario` with a works list as some of the site's lists show it: cover, title and id in one cell, on lines of
//! their own; and an earlier work "<title>（旧版）" on sale for each of `titles`, which the site's search for the title
//! lists beside it (or instead of it).
inline QJsonObject withEarlierWorks(
    QJsonObject scenario, const QStringList& titles, const QString& layout = QStringLiteral("stacked"))
{
    QJsonArray works;
    for (qsizetype n = 0; n < titles.size(); ++n) {
        works.append(QJsonObject {{QStringLiteral("id"), QStringLiteral("730000000000000000%1").arg(n + 1)},
            {QStringLiteral("title"), titles.at(n) + QStringLiteral("（旧版）")},
            {QStringLiteral("state"), QStringLiteral("已上架")}});
    }
    scenario.insert(QStringLiteral("works"), works);
    scenario.insert(QStringLiteral("worksLayout"), layout);
    return scenario;
}

//! The jobs file as the program last wrote it; empty while it has none.
inline QList<FanqieUploadJob> jobsOnDisk()
{
    QFile file(appSupport() + QStringLiteral("/fanqie-upload-jobs.json"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    try {
        return FanqieUploadJob::listFromJson(Json::parseArray(file.readAll()));
    } catch (const std::exception&) {
        return {}; // not a jobs list (yet): the wait goes on, and its failure message shows the jobs
    }
}

//! Each job's title, state and detail, one per line, for a failure message.
inline QByteArray describe(const JobList& jobs)
{
    QString text;
    for (const FanqieUploadJob& job : jobs)
        text += job.title + QStringLiteral(" · ") + job.state + QStringLiteral(" · ") + job.detail + u'\n';
    return text.toUtf8();
}

// A batch in a real browser at the program's own pace takes minutes on a loaded machine.
constexpr int batchLimit = 420000;

//! A song version's folder with its own tone, a square cover and the lyrics.
inline bool version(const QString& folder, const QString& file, int tone)
{
    QImage cover(1440, 1440, QImage::Format_RGB32);
    cover.fill(QColor(0x20, 0x54, 0x78));
    QFile lyrics(folder + QStringLiteral("/歌词.txt"));
    return QDir().mkpath(folder) && FixtureAudio::make(folder + u'/' + file, FixtureAudio::Format::Mp3, 3.0, tone)
        && cover.save(folder + QStringLiteral("/封面.png"), "PNG") && lyrics.open(QIODevice::WriteOnly)
        && lyrics.write(QStringLiteral("晚风吹过海面\n灯火一盏盏亮起\n").toUtf8()) > 0;
}

//! Logs in through the form and opens "成品库": the main window's id, or empty when a step failed.
inline QString openLibrary(AccessibilityBus& bus)
{
    const QString main = logInThroughForm(bus, email, password);
    if (main.isEmpty())
        return {};
    const std::optional<AccessibleRef> library
        = bus.await(QStringLiteral("成品库"), QStringLiteral("check box"), 120000);
    if (!library)
        return {};
    xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), main});
    return bus.press(*library) ? main : QString();
}

//! In "成品库": selects the song `title` whole and presses `button` ("启动发行", "标记所选已发行"), as the operator
//! does; false when a control did not come or did not take the press.
inline bool pressForSong(AccessibilityBus& bus, const QString& title, const QString& button)
{
    const std::optional<AccessibleRef> song = bus.await(QStringLiteral("选择整首 ") + title);
    if (!song || !bus.press(*song))
        return false;
    const std::optional<AccessibleRef> control = bus.await(button, QStringLiteral("push button"));
    return control && bus.press(*control);
}

//! True when every job is in `state` and there are `count` of them.
inline bool allIn(const QList<FanqieUploadJob>& jobs, qsizetype count, const QString& state)
{
    return jobs.size() == count
        && std::all_of(jobs.cbegin(), jobs.cend(), [&state](const FanqieUploadJob& job) { return job.state == state; });
}

//! Turns the mouse wheel over the page area of the main window, so a picture shows the cards below the fold.
inline void scrollPageDown(const QString& window)
{
    xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), window, QStringLiteral("700"),
        QStringLiteral("600")});
    xdotool({QStringLiteral("click"), QStringLiteral("--repeat"), QStringLiteral("10"), QStringLiteral("5")});
}

//! The browsers the program started that still run (a zombie no longer runs).
inline qsizetype browsersRunning(const ChromiumOnPath& chromium)
{
    qsizetype running = 0;
    for (const qint64 pid : chromium.processes()) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        const qsizetype end = line.lastIndexOf(')');
        running += end >= 0 && line.mid(end + 2, 1) != "Z" ? 1 : 0;
    }
    return running;
}

//! The real program, stopped at the end of the scope when the test did not quit it.
struct Program
{
    QProcess process;
    Program() { startWithAccessibility(process, QStringLiteral(STUDIO_BINARY)); }
    ~Program()
    {
        if (process.state() == QProcess::NotRunning)
            return;
        process.terminate();
        if (!process.waitForFinished(15000))
            process.kill();
    }
};

//! The fakes and the output folder both checks run against, with the operator's login and the musician's form;
//! the browsers the program starts end with it.
struct World
{
    ChromiumOnPath chromium;
    FakeQuorvelService service;
    FakeFanqieSite site;
    QTemporaryDir outFolder;

    ~World() { chromium.end(profileRoot()); }
    //! False when a fake cannot listen or the folder cannot be made.
    bool start()
    {
        if (!service.listen() || !site.listen() || !outFolder.isValid())
            return false;
        service.addAccount(email, password);
        site.setScenario(siteScenario());
        return true;
    }
};

} // namespace RealRelease
