/*
 * Drives the musician collection in headless Chromium against a fake site and checks what reaches
 * the manager's message, its observable state and the stored account. One browser session lasts
 * for the whole run, while init() rewrites the stored account and makes a fresh manager before
 * each test, so results do not carry over. A test first calls show() to set the scenario and load
 * the page, then starts the collection through collect() or reloadPortal(), and compares once the
 * manager is idle. The scenario has to be in place before the navigation, because the page is
 * built from it.
 */
#include "release/automation/account_web_panel.h"
#include "release/automation/chrome_upload_session.h"

#include <QJsonArray>
#include <QTest>

#include "async_wait.h"
#include "fake_fanqie_site.h"
#include "headless_chromium.h"
#include "record_printing.h"
#include "release_fixture.h"

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {
const QString accountID = u"3C9E1B7A-52D4-4F8B-A6E0-7D1F2C3B4A59"_s;
const QString artistPath = u"/creator/music/account/artist"_s;
const QString notLoggedIn = u"尚未检查登录状态"_s;
// A collection of 101 pages or a stuck page runs for seconds of real time even on the fast page clock.
constexpr int collectionLimit = 60000;

// The id and name are inserted after `extra` is copied, so they win over entries of the same key
// in it.
QJsonObject artist(const QString& id, const QString& name, const QJsonObject& extra = {})
{
    QJsonObject entry = extra;
    entry.insert(u"id"_s, id);
    entry.insert(u"name"_s, name);
    return entry;
}

// `count` musicians with 10-digit ids; every third one also has a profile link.
QJsonArray artists(int count)
{
    QJsonArray list;
    for (int n = 1; n <= count; ++n) {
        // The width of 2 is a minimum: 7 gives 1000000007 and 23 gives 1000000023, while the
        // 101-page case goes on to 10000000101, which has one digit more.
        const QString id = u"10000000%1"_s.arg(n, 2, 10, QChar(u'0'));
        list.append(
            artist(id, u"歌手 %1"_s.arg(n), {{u"avatar"_s, u"/avatars/%1.png"_s.arg(id)}, {u"link"_s, n % 3 == 0}}));
    }
    return list;
}
} // namespace

//! The collection script and the manager around it, in headless Chromium on the fake site's musician page.
class MusicianCollectionTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void completeCollection();
    void incompletePagesKeepTheList_data();
    void incompletePagesKeepTheList();
    void pageDetails();
    void reloadPortalCollectsAgain();

private:
    //! Sets the scenario, sends the account's tab to `url` and waits until the page has rendered.
    void show(const QUrl& url, QJsonObject scenario);
    QUrl siteURL(const QString& host, const QString& path) const;
    void collect();

    // Declared in the order of creation. The manager holds the session and the session belongs to
    // the browser's tab, so cleanupTestCase() lets them go in the opposite order.
    std::unique_ptr<ReleaseFixture> m_f;
    std::unique_ptr<FakeFanqieSite> m_site;
    std::unique_ptr<HeadlessChromium> m_chromium;
    std::shared_ptr<ChromeUploadSession> m_session;
    std::shared_ptr<FanqieUploadManager> m_manager;
};

// The fake site's origin goes into the environment before the browser helper and the managers are
// made from it. A skip here ends the run without a test function being called.
void MusicianCollectionTest::initTestCase()
{
    m_f = std::make_unique<ReleaseFixture>();
    m_site = std::make_unique<FakeFanqieSite>();
    QVERIFY(m_site->listen());
    m_f->t.env.fanqieOrigin = m_site->origin();
    m_chromium = std::make_unique<HeadlessChromium>(m_f->t.env);
    if (!m_chromium->available())
        QSKIP("no Chromium installed");
    // One browser for the whole run; every manager is handed its tab's session.
    m_session = m_chromium->session(accountID);
    awaitTask(m_session->connect());
}

// Users go before what they use. Resetting an empty pointer does nothing, so this also works when
// initTestCase() stopped before the session was made.
void MusicianCollectionTest::cleanupTestCase()
{
    m_manager.reset();
    m_session.reset();
    m_chromium.reset();
    m_site.reset();
    m_f.reset();
}

// The label carries HTML characters so that the status page has something to escape, and the
// stored profile is there to be found unchanged after a collection. The login-required mark lets a
// test see whether the collection cleared it or left it.
void MusicianCollectionTest::init()
{
    FanqieAccount account = ReleaseFixture::storedAccount(accountID, true);
    account.label = u"<b>&x"_s;
    account.musicianProfiles = QMap<QString, FanqieMusicProfile> {
        {ReleaseFixture::musicianID, FanqieMusicProfile {u"词"_s, u"曲"_s, u"制"_s, QString(), 1440}}};
    m_f->storeAccounts({account}, accountID);
    m_manager = m_f->makeManager();
    m_manager->chromeSessions.insert(accountID, m_session);
    m_manager->chromeLoginRequiredAccounts.insert(accountID);
}

// The port stays the fake site's whatever the host is, so the same page can be served under a
// foreign domain to test the host check.
QUrl MusicianCollectionTest::siteURL(const QString& host, const QString& path) const
{
    return QUrl(u"http://%1:%2%3"_s.arg(host).arg(m_site->port()).arg(path));
}

void MusicianCollectionTest::show(const QUrl& url, QJsonObject scenario)
{
    if (!scenario.contains(u"clockScale"_s))
        scenario.insert(u"clockScale"_s, 50);
    m_site->setScenario(scenario);
    awaitTask(m_session->navigate(url));
    // The expression gives false until the page sets its ready mark, then the address. Comparing
    // with the address matters because the previous page may carry the mark too.
    QTRY_COMPARE(awaitTask(m_session->evaluate(u"document.body?.dataset.fxReady === '1' && location.href"_s)),
        QJsonValue(url.toString()));
}

// The collecting flag must be up as soon as the call returns, which shows that the collection was
// accepted. It must be down again by the time the manager stops working.
void MusicianCollectionTest::collect()
{
    m_manager->collectMusicianInfo();
    QVERIFY(m_manager->isCollectingMusicians.get());
    QTRY_VERIFY_WITH_TIMEOUT(!m_manager->isWorking.get(), collectionLimit);
    QVERIFY(!m_manager->isCollectingMusicians.get());
}

void MusicianCollectionTest::completeCollection()
{
    const QJsonArray all = artists(23);
    // Opened on page 2: the collection goes back to page 1 first.
    show(siteURL(u"music.fanqie.test"_s, artistPath),
        {{u"artistPage"_s,
            QJsonObject {{u"artists"_s, all}, {u"startPage"_s, 2}, {u"accountName"_s, u" 测试\n账号 "_s}}}});
    // Read before the collection, so that the stored profiles can be shown to survive the new
    // list.
    const FanqieAccount before = m_f->storedAccounts().first();
    collect();

    QList<FanqieMusician> expected;
    for (const QJsonValue& entry : all) {
        const QString id = entry[u"id"_s].toString();
        const QString name = entry[u"name"_s].toString();
        const QString profile = siteURL(u"music.fanqie.test"_s, u"/creator/music/music-author/"_s + id).toString();
        // A musician with a link takes the link's values: its address, and no avatar inside the link.
        if (entry[u"link"_s].toBool())
            expected.append({id, name, profile, QString()});
        else
            expected.append(
                {id, name, QString(), siteURL(u"music.fanqie.test"_s, u"/avatars/%1.png"_s.arg(id)).toString()});
    }
    QCOMPARE(m_manager->message.get(), u"已完整采集 23 位音乐人（3 页），按完整 ID 去重。"_s);
    QCOMPARE(m_manager->musicianCandidates.get(), expected);
    const FanqieAccount stored = m_f->storedAccounts().first();
    QCOMPARE(stored.musicians, std::optional(expected));
    QCOMPARE(stored.portalName, std::optional<QString>(u"测试 账号"_s));
    QCOMPARE(stored.musicianProfiles, before.musicianProfiles);
    QCOMPARE(m_manager->portalAccountName.get(), u"测试 账号"_s);
    QCOMPARE(m_manager->chromeLoginStatus.get(), u"已登录 · 测试 账号"_s);
    QVERIFY(!m_manager->chromeLoginRequiredAccounts.contains(accountID));
    QVERIFY(m_manager->chromeConnected.get());
    // The label <b>&x must appear as &lt;b&gt;&amp;x here: the account's label is text, not
    // markup.
    QCOMPARE(m_manager->webView.get()->html(),
        u"<html><body style='font-family:system-ui;padding:40px;color:#126c52'><h2>已登录 · 测试 账号</h2>"
        "<p>&lt;b&gt;&amp;x的登录状态自动保存在本机专属 Chrome 环境。关闭软件后重新打开，仍使用这个账号的环境。</p>"
        "<p>软件负责自动上传音频、歌词和封面，请在 Chrome 查看官方表单。</p></body></html>"_s);
    // The tab stood on page 2, yet the log starts with page 1 and holds pages 1, 2 and 3 once
    // each.
    QCOMPARE(awaitTask(FakeFanqieSite::log(m_session)),
        (QStringList {u"artist-page 1"_s, u"artist-page 2"_s, u"artist-page 3"_s}));
}

void MusicianCollectionTest::incompletePagesKeepTheList_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QJsonObject>("page");
    QTest::addColumn<QString>("message");

    // Both login rows use the right path on a wrong host. The second one ends in the site's domain
    // without a dot before it, so a plain suffix comparison would let it pass.
    const QJsonObject three {{u"artists"_s, artists(3)}};
    const QString login = u"请先在当前账号的番茄官方页面登录"_s;
    QTest::newRow("another host") << u"evil.test"_s << artistPath << three << login;
    QTest::newRow("bare domain behind another letter") << u"xfanqie.test"_s << artistPath << three << login;
    QTest::newRow("works page") << u"music.fanqie.test"_s << u"/creator/music/finished/ugc"_s << three
                                << u"采集未完成：请先打开当前账号的官网音乐人资料页；原有资料已保留。"_s;
    // The site claims 25 musicians and lists 24, so the pages can all be walked and the result is
    // still refused.
    QTest::newRow("fewer ids than the total")
        << u"music.fanqie.test"_s << artistPath << QJsonObject {{u"artists"_s, artists(24)}, {u"total"_s, 25}}
        << u"采集未完成：采集数量与官网总数不一致；原有资料已保留。"_s;
    QTest::newRow("next page never comes")
        << u"music.fanqie.test"_s << artistPath << QJsonObject {{u"artists"_s, artists(23)}, {u"stuckNext"_s, true}}
        << u"采集未完成：切换下一页超时；原有资料已保留。"_s;
    // One musician a page makes 101 pages. The null total takes the count comparison out of play,
    // which leaves the page limit as the reason to stop.
    QTest::newRow("101 pages without a total") << u"music.fanqie.test"_s << artistPath
                                               << QJsonObject {{u"artists"_s, artists(101)}, {u"pageSize"_s, 1},
                                                      {u"total"_s, QJsonValue()}, {u"pageDelayMs"_s, 20}}
                                               << u"采集未完成：分页数量超过安全上限；原有资料已保留。"_s;
}

void MusicianCollectionTest::incompletePagesKeepTheList()
{
    QFETCH(QString, host);
    QFETCH(QString, path);
    QFETCH(QJsonObject, page);
    QFETCH(QString, message);
    show(siteURL(host, path), {{u"artistPage"_s, page}, {u"works"_s, QJsonArray()}});
    collect();

    QCOMPARE(m_manager->message.get(), message);
    // The musician the fixture stored with the account. A failed collection keeps it both on disk
    // and as the candidates, and it counts as no proof of a login: status, mark and portal name
    // stay as init() left them.
    const QList<FanqieMusician> kept {{ReleaseFixture::musicianID, ReleaseFixture::musicianName}};
    QCOMPARE(m_f->storedAccounts().first().musicians, std::optional(kept));
    QCOMPARE(m_manager->musicianCandidates.get(), kept);
    QCOMPARE(m_manager->chromeLoginStatus.get(), notLoggedIn);
    QVERIFY(m_manager->chromeLoginRequiredAccounts.contains(accountID));
    QVERIFY(m_manager->portalAccountName->isEmpty());
}

void MusicianCollectionTest::pageDetails()
{
    const QString host = u"other.fanqie.test"_s; // below the bare domain: still the site
    // Five entries of which three are collected. The nine-digit id is too short, and a card naming
    // two ids belongs to neither. 2000000003 has such a card as well but is taken from its link,
    // so it comes after the musicians found by their cards.
    const QJsonArray list {artist(u"123456789"_s, u"九位"_s),
        artist(u"2000000001"_s, u"组合"_s, {{u"labels"_s, QJsonArray {u"2000000001"_s, u"2000000002"_s}}}),
        artist(u"2000000003"_s, u"双标"_s,
            {{u"labels"_s, QJsonArray {u"2000000003"_s, u"2000000004"_s}}, {u"link"_s, true}}),
        artist(u"2000000005"_s, u"卡片与链接"_s, {{u"avatar"_s, u"/a.png"_s}, {u"link"_s, true}}),
        artist(u"2000000006"_s, u"只有卡片"_s, {{u"avatar"_s, u"/b.png"_s}})};
    show(
        siteURL(host, artistPath), {{u"artistPage"_s, QJsonObject {{u"artists"_s, list}, {u"total"_s, QJsonValue()}}}});
    collect();

    const auto author
        = [this, &host](const QString& id) { return siteURL(host, u"/creator/music/music-author/"_s + id).toString(); };
    // Cards first, then links: a link of a musician already seen keeps its place and brings its own values.
    const QList<FanqieMusician> expected {{u"2000000005"_s, u"卡片与链接"_s, author(u"2000000005"_s), QString()},
        {u"2000000006"_s, u"只有卡片"_s, QString(), siteURL(host, u"/b.png"_s).toString()},
        {u"2000000003"_s, u"双标"_s, author(u"2000000003"_s), QString()}};
    QCOMPARE(m_manager->message.get(), u"已完整采集 3 位音乐人（1 页），按完整 ID 去重。"_s);
    QCOMPARE(m_f->storedAccounts().first().musicians, std::optional(expected));
    // Without an account name on the page a fixed text stands in for it, and that text is stored
    // as the portal name too.
    QCOMPARE(m_manager->chromeLoginStatus.get(), u"已登录 · 已登录（昵称未获取）"_s);
    QCOMPARE(m_f->storedAccounts().first().portalName, std::optional<QString>(u"已登录（昵称未获取）"_s));
}

void MusicianCollectionTest::reloadPortalCollectsAgain()
{
    show(siteURL(u"music.fanqie.test"_s, artistPath), {{u"artistPage"_s, QJsonObject {{u"artists"_s, artists(4)}}}});
    // The shared site has counted the requests of earlier tests and of show(), so the reload is
    // measured as a difference of one.
    const qsizetype requested = m_site->server().requestsTo(artistPath).size();
    m_manager->message = QString();

    m_manager->reloadPortal();
    // The manager may be idle between the reload and the start of the collection. Waiting for a
    // message as well, cleared above, keeps that gap from being taken for the end.
    QTRY_VERIFY_WITH_TIMEOUT(!m_manager->message->isEmpty() && !m_manager->isWorking.get(), collectionLimit);
    QCOMPARE(m_site->server().requestsTo(artistPath).size(), requested + 1);
    QCOMPARE(m_manager->message.get(), u"已完整采集 4 位音乐人（1 页），按完整 ID 去重。"_s);
}

QTEST_GUILESS_MAIN(MusicianCollectionTest)
#include "musician_collection_test.moc"
