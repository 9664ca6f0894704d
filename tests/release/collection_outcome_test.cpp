/*
 * Drives a real upload manager against a fake DevTools endpoint and checks what each kind of page
 * answer does to the stored musicians, the message and the login state. Rows from outcome_data()
 * supply two canned replies, one for the page's address and one for the collection script, and
 * answer() installs them before a collection starts. The replies arrive through the event loop, so
 * the tests wait for isWorking to fall before they look at results. Two further tests hold a reply
 * back to change the manager mid-collection, and delete an account whose session is still
 * attached.
 */
#include "release/automation/account_web_panel.h"
#include "release/automation/chrome_upload_session.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>

#include <tuple>

#include "fake_devtools_endpoint.h"
#include "release_fixture.h"

using namespace Qt::StringLiterals;

namespace {
// Stored first by manager(), so storedAccounts().first() is this account whichever one is
// selected.
const QString accountA = u"0F5A1C2E-9B3D-4E6F-8A7B-1C2D3E4F5A6B"_s;
const QString accountB = u"7D0C6A52-3E1B-4F08-9C2A-5B6E7F8091A2"_s;
const QString artistPage = u"http://music.fanqie.test:9/creator/music/account/artist"_s;
// Set as soon as a collection starts. Finding it again after the work has ended means no outcome
// message replaced it.
const QString collecting = u"正在遍历官网音乐人分页…"_s;
const QString notLoggedIn = u"尚未检查登录状态"_s;

// Runtime.evaluate results as the browser sends them.
QJsonObject value(const QJsonValue& v)
{
    return {{u"result"_s, QJsonObject {{u"type"_s, v.isString() ? u"string"_s : u"number"_s}, {u"value"_s, v}}}};
}

// The expected messages show the "Error: " prefix being dropped: "Error: boom" ends up as "boom"
// after the failure text.
QJsonObject thrown(const QString& description)
{
    return {{u"result"_s, QJsonObject {{u"type"_s, u"object"_s}}},
        {u"exceptionDetails"_s, QJsonObject {{u"exception"_s, QJsonObject {{u"description"_s, description}}}}}};
}

// The script hands back its result as JSON text inside a string value, not as an object, so the
// manager has to parse it a second time.
QJsonObject collected(const QJsonObject& result)
{
    return value(QString::fromUtf8(QJsonDocument(result).toJson(QJsonDocument::Compact)));
}

// Turns a list into text that fits a QString data column. An empty list gives "[]", which stays
// distinct from the empty string that outcome() reads as "list unchanged".
QString listJson(const QList<FanqieMusician>& musicians)
{
    QJsonArray list;
    for (const FanqieMusician& m : musicians)
        list.append(m.toJson());
    return QString::fromUtf8(QJsonDocument(list).toJson(QJsonDocument::Compact));
}

// The list an account is expected to hold before any collection; finding it afterwards proves that
// nothing was written.
const QList<FanqieMusician> storedMusicians {{ReleaseFixture::musicianID, ReleaseFixture::musicianName}};
} // namespace

//! What the manager makes of the page's answers, with a DevTools endpoint that answers as the browser does.
class CollectionOutcomeTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void outcome_data();
    void outcome();
    void heldCollection_data();
    void heldCollection();
    void deletingAnAccountDisconnectsItsSession();

private:
    std::shared_ptr<FanqieUploadManager> manager(const QString& selected = accountA);
    //! "location.href" gets `href`, every other evaluation `script`; with `m_hold` the latter stays unanswered.
    void answer(const QJsonObject& href, const QJsonObject& script);
    QList<DevToolsCommand> evaluations() const;

    std::unique_ptr<ReleaseFixture> m_f;
    std::unique_ptr<FakeDevToolsEndpoint> m_endpoint;
    QString m_page;
    bool m_hold = false;
    // The unanswered script command, kept because the late reply must be built from it.
    std::optional<DevToolsCommand> m_held;
};

// Qt Test runs this before each data row, so no row sees another's accounts, commands or replies.
void CollectionOutcomeTest::init()
{
    m_f = std::make_unique<ReleaseFixture>();
    m_f->t.env.tools.chromium.clear(); // the endpoint is the only browser
    m_endpoint = std::make_unique<FakeDevToolsEndpoint>();
    QVERIFY(m_endpoint->listen());
    m_page = m_endpoint->addTarget(artistPage).value(u"id"_s).toString();
    // Both accounts' profiles point to the same endpoint, so a session for either one reaches the
    // same page. This comes after listen(), once the endpoint is up.
    for (const QString& id : {accountA, accountB})
        m_endpoint->writePortFile(ChromeUploadSession::profileDirectory(id, m_f->t.env));
    // One test object serves all rows, so a hold left over from an earlier row would stall the
    // next collection.
    m_hold = false;
    m_held.reset();
}

void CollectionOutcomeTest::cleanup()
{
    m_endpoint.reset();
    m_f.reset();
}

std::shared_ptr<FanqieUploadManager> CollectionOutcomeTest::manager(const QString& selected)
{
    m_f->storeAccounts(
        {ReleaseFixture::storedAccount(accountA, true), ReleaseFixture::storedAccount(accountB, true)}, selected);
    auto made = m_f->makeManager();
    // Marks the selected account as needing a login, so that a test can tell a success, which
    // clears the mark, from a failure, which leaves it.
    made->chromeLoginRequiredAccounts.insert(selected);
    return made;
}

// The lambda outlives this call and therefore copies both replies. It reads m_hold only when a
// command arrives, so the flag may be set before or after answer().
void CollectionOutcomeTest::answer(const QJsonObject& href, const QJsonObject& script)
{
    m_endpoint->setResponder([this, href, script](const DevToolsCommand& command) -> std::optional<QByteArray> {
        if (command.method != u"Runtime.evaluate"_s)
            return m_endpoint->defaultAnswer(command);
        if (command.params.value(u"expression"_s) == u"location.href"_s)
            return FakeDevToolsEndpoint::reply(command, href);
        if (m_hold) {
            m_held = command;
            return std::nullopt;
        }
        return FakeDevToolsEndpoint::reply(command, script);
    });
}

// Counts the address query as well as the script, so a full collection gives two.
QList<DevToolsCommand> CollectionOutcomeTest::evaluations() const
{
    QList<DevToolsCommand> found;
    for (const DevToolsCommand& command : m_endpoint->commands) {
        if (command.method == u"Runtime.evaluate"_s)
            found.append(command);
    }
    return found;
}

void CollectionOutcomeTest::outcome_data()
{
    QTest::addColumn<QJsonObject>("href");
    QTest::addColumn<QJsonObject>("script"); // what the collection script's evaluation gives
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("musicians"); // the account's list afterwards; empty: kept as it was

    const QJsonObject onPage = value(artistPage);
    // An address that isn't text leads to the login request, and the script is never evaluated;
    // that is why its column is empty here and in the next row.
    QTest::newRow("address is a number") << value(5) << QJsonObject() << u"请先在当前账号的番茄官方页面登录"_s
                                         << QString();
    QTest::newRow("address unreadable") << thrown(u"Error: gone"_s) << QJsonObject() << u"读取音乐人资料失败：gone"_s
                                        << QString();
    QTest::newRow("script throws") << onPage << thrown(u"Error: boom"_s) << u"读取音乐人资料失败：boom"_s << QString();
    QTest::newRow("value not text") << onPage << value(5) << u"采集未完成：请检查官网音乐人列表；原有资料已保留。"_s
                                    << QString();
    // The end of this message is the JSON parser's own error text.
    QTest::newRow("text not JSON") << onPage << value(u"{"_s) << u"读取音乐人资料失败：unterminated object"_s
                                   << QString();
    // "[1]" parses but holds no object. The work ends, yet the starting message stays.
    QTest::newRow("JSON not an object") << onPage << value(u"[1]"_s) << collecting << QString();
    // The text "true" does not count as true, and an error that isn't text gives way to the
    // general message.
    QTest::newRow("complete not true, error not text")
        << onPage << collected({{u"complete"_s, u"true"_s}, {u"error"_s, 5}})
        << u"采集未完成：请检查官网音乐人列表；原有资料已保留。"_s << QString();

    // Entries without a name go; a missing id becomes the name; links stay as given, absent ones absent.
    const QJsonArray entries {QJsonObject {{u"name"_s, u"乙"_s}},
        QJsonObject {{u"id"_s, u"2234567890"_s}, {u"name"_s, u""_s}},
        QJsonObject {{u"id"_s, u"3234567890"_s}, {u"name"_s, u"丙"_s}, {u"profileURL"_s, u""_s},
            {u"avatarURL"_s, u"https://cdn.test/a.png"_s}}};
    // Of the three entries the one with the blank name drops out, leaving two: the first takes its
    // name as its ID, the last keeps its empty profile link.
    QTest::newRow("names and links as given")
        << onPage << collected({{u"complete"_s, true}, {u"musicians"_s, entries}, {u"pages"_s, 2}})
        << u"已完整采集 2 位音乐人（2 页），按完整 ID 去重。"_s
        << listJson({{u"乙"_s, u"乙"_s}, {u"3234567890"_s, u"丙"_s, u""_s, u"https://cdn.test/a.png"_s}});
    // A value other than text makes the whole list unreadable, as the page's values of the wrong type count.
    const QJsonArray mixed {QJsonObject {{u"id"_s, u"2234567890"_s}, {u"name"_s, u"乙"_s}, {u"fans"_s, 3}}};
    // This still counts as a success: the stored list is replaced by an empty one, and 2.5 pages
    // is reported as 1.
    QTest::newRow("unreadable list, pages not whole")
        << onPage << collected({{u"complete"_s, true}, {u"musicians"_s, mixed}, {u"pages"_s, 2.5}})
        << u"已完整采集 0 位音乐人（1 页），按完整 ID 去重。"_s << u"[]"_s;
    // The script reads at most 100 pages: any other count reads as a missing one, never cast out of range.
    const QJsonArray one {QJsonObject {{u"id"_s, u"2234567890"_s}, {u"name"_s, u"乙"_s}}};
    const QString oneListed = listJson({{u"2234567890"_s, u"乙"_s}});
    // Counts are held as double because 1e300 fits no integer type. 100 is shown as 100, while 101
    // and 0 both fall back to 1.
    for (const auto& [name, pages, shown] :
        std::initializer_list<std::tuple<const char*, double, int>> {{"pages 100", 100, 100}, {"pages 101", 101, 1},
            {"pages 1e18", 1e18, 1}, {"pages 1e300", 1e300, 1}, {"pages 0", 0, 1}, {"pages -3", -3, 1}}) {
        QTest::newRow(name) << onPage << collected({{u"complete"_s, true}, {u"musicians"_s, one}, {u"pages"_s, pages}})
                            << u"已完整采集 1 位音乐人（%1 页），按完整 ID 去重。"_s.arg(shown) << oneListed;
    }
}

void CollectionOutcomeTest::outcome()
{
    QFETCH(QJsonObject, href);
    QFETCH(QJsonObject, script);
    QFETCH(QString, message);
    QFETCH(QString, musicians);
    answer(href, script);
    const auto m = manager();

    m->collectMusicianInfo();
    // These three checks run before the event loop does, so they see the state
    // collectMusicianInfo() sets at once, ahead of any reply.
    QVERIFY(m->isWorking.get());
    QVERIFY(m->isCollectingMusicians.get());
    QCOMPARE(m->message.get(), collecting);
    QTRY_VERIFY(!m->isWorking.get());
    QVERIFY(!m->isCollectingMusicians.get());
    QCOMPARE(m->message.get(), message);

    // The script is evaluated only after an address of type string: value(artistPage) gives 2
    // evaluations, while value(5) and a thrown error stop at 1.
    const bool leftTheHref = href.contains(u"result"_s) && href.value(u"result"_s)[u"type"_s] == u"string"_s;
    QCOMPARE(evaluations().size(), leftTheHref ? 2 : 1);
    const QList<FanqieMusician> stored = m_f->storedAccounts().first().musicians.value_or(QList<FanqieMusician>());
    // Without a usable result the list, the login status and the login-required mark must all be
    // as they were before.
    if (musicians.isEmpty()) {
        QCOMPARE(stored, storedMusicians);
        QCOMPARE(m->chromeLoginStatus.get(), notLoggedIn);
        QVERIFY(m->chromeLoginRequiredAccounts.contains(accountA));
        return;
    }
    QCOMPARE(listJson(stored), musicians);
    QCOMPARE(m->musicianCandidates.get(), stored);
    // The rows carry no "account" field, so the status says that the nickname was not obtained.
    QCOMPARE(m->chromeLoginStatus.get(), u"已登录 · 已登录（昵称未获取）"_s);
    QVERIFY(m->chromeLoginRequiredAccounts.isEmpty());
    QVERIFY(m->chromeConnected.get());
}

void CollectionOutcomeTest::heldCollection_data()
{
    QTest::addColumn<QString>("meanwhile");
    QTest::newRow("nothing changes") << QString();
    QTest::newRow("another account selected") << u"account"_s;
    QTest::newRow("another panel shown") << u"panel"_s;
}

// A running collection ignores a second start, and applies its result only to the account and panel it began
// with.
void CollectionOutcomeTest::heldCollection()
{
    QFETCH(QString, meanwhile);
    const QJsonObject result {{u"complete"_s, true}, {u"account"_s, u"号"_s}, {u"pages"_s, 1},
        {u"musicians"_s, QJsonArray {QJsonObject {{u"id"_s, u"2234567890"_s}, {u"name"_s, u"乙"_s}}}}};
    m_hold = true;
    answer(value(artistPage), collected(result));
    const auto m = manager();
    QSignalSpy commands(m_endpoint.get(), &FakeDevToolsEndpoint::commandReceived);

    m->collectMusicianInfo();
    // Once the script command is held, the address query has been answered, so a command arriving
    // later could only come from the second start.
    QTRY_VERIFY(m_held.has_value());
    const qsizetype sent = m_endpoint->commands.size();
    m->collectMusicianInfo();
    // wait() returns false when no command arrives within 100 ms; the count below confirms it.
    QVERIFY(!commands.wait(100));
    QCOMPARE(m_endpoint->commands.size(), sent);

    // The change is made while the reply is still outstanding. The panel case keeps the same
    // account, so comparing account IDs alone would not notice it.
    if (meanwhile == u"account"_s)
        m->selectedAccountID = accountB;
    else if (meanwhile == u"panel"_s)
        m->webView = makeWebView(accountA, m_f->t.env);
    m_endpoint->send(m_page, FakeDevToolsEndpoint::reply(*m_held, collected(result)));
    // The working flags must fall even when the result is discarded, or the manager would stay
    // busy.
    QTRY_VERIFY(!m->isWorking.get());
    QVERIFY(!m->isCollectingMusicians.get());

    const QList<FanqieMusician> stored = m_f->storedAccounts().first().musicians.value_or(QList<FanqieMusician>());
    if (meanwhile.isEmpty()) {
        QCOMPARE(stored, (QList<FanqieMusician> {{u"2234567890"_s, u"乙"_s}}));
        QCOMPARE(m->message.get(), u"已完整采集 1 位音乐人（1 页），按完整 ID 去重。"_s);
        QCOMPARE(m->portalAccountName.get(), u"号"_s);
        return;
    }
    QCOMPARE(stored, storedMusicians);
    // The discarded result leaves no message of its own, so the starting one remains.
    QCOMPARE(m->message.get(), collecting);
    QCOMPARE(m->chromeLoginStatus.get(), notLoggedIn);
    QVERIFY(m->portalAccountName->isEmpty());
}

void CollectionOutcomeTest::deletingAnAccountDisconnectsItsSession()
{
    // An incomplete result is enough here: the collection ends, but the session it opened stays
    // attached.
    answer(value(artistPage), collected({{u"complete"_s, false}}));
    const auto m = manager(accountB);
    m->collectMusicianInfo();
    QTRY_VERIFY(!m->isWorking.get());
    // This shared pointer keeps the session alive after the manager drops its own, so isAttached()
    // can still be asked after the deletion.
    const std::shared_ptr<ChromeUploadSession> session = m->chromeSessions.value(accountB);
    QVERIFY(session && session->isAttached());
    // Set before switching away; the checks after selectAccount() then confirm that the panel and
    // contract of accountB are held per account, giving the deletion something to remove.
    m->contractReady = true;

    m->selectAccount(accountA);
    QVERIFY(m->accountWebViews.contains(accountB));
    QVERIFY(m->accountContracts.contains(accountB));
    QVERIFY(m->deleteAccount(accountB));
    QVERIFY(!session->isAttached());
    // The close reaches the endpoint through the event loop, hence the retry. Comparing the whole
    // list also rules out a second close.
    QTRY_COMPARE(m_endpoint->closeCodes, QList<int> {1001});
    QVERIFY(!m->chromeSessions.contains(accountB));
    QVERIFY(!m->accountWebViews.contains(accountB));
    QVERIFY(!m->accountContracts.contains(accountB));
    // Deleting the account leaves its browser profile directory on disk.
    QVERIFY(QFileInfo(ChromeUploadSession::profileDirectory(accountB, m_f->t.env)).isDir());
}

// Runs on a QCoreApplication, which supplies the event loop without needing a display. The moc
// include below is required because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(CollectionOutcomeTest)
#include "collection_outcome_test.moc"
