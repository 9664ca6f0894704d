/*
 * Drives a release manager through changes of account, musician and cover, and checks both its
 * live properties and what it has saved. A test stores accounts and jobs through the fixture first
 * and makes the manager afterwards, because the manager reads its stores as it starts. It then
 * assigns a property or calls a method and parses the stored accounts or jobs afresh, so a value
 * that changed only in memory fails the test. Messages are compared as whole strings, so rewording
 * one in the manager breaks the test that expects it.
 */
#include "record_printing.h"

#include "release_fixture.h"

#include "release/automation/account_web_panel.h"
#include "release/automation/chrome_upload_session.h"

#include <QImage>
#include <QTest>

using namespace Qt::StringLiterals;

// Qt Test runs each private slot as a test, except init() and the slots ending in _data. A _data
// slot fills the table for the slot of the same name, which then runs once per row.
class ReleaseAccountsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();

    void profileIsStoredUnderTheConfirmedMusician_data();
    void profileIsStoredUnderTheConfirmedMusician();
    void automaticQueueStampsAndClearsItsMoment();
    void albumLimitIsStoredClamped_data();
    void albumLimitIsStoredClamped();
    void switchingAccountsParksTheContract();
    void eachAccountKeepsItsPanelAndSession();
    void deleteAccountRefusesWhileAJobIsRunning_data();
    void deleteAccountRefusesWhileAJobIsRunning();
    void deletingTheOnlyAccountLeavesANewOne();
    void addKnownMusician_data();
    void addKnownMusician();
    void selectMusicianLoadsAProfileSavedUnderItsName();
    void deleteCollectedMusicianKeepsTheProfile();
    void chooseCover_data();
    void chooseCover();

private:
    // Has to outlive the managers it makes: their log callback captures the fixture, and they are
    // handed a plain pointer to its random generator. The tests keep their manager in a local
    // variable, which is gone before init() replaces the fixture.
    std::unique_ptr<ReleaseFixture> m_f;
};

// Runs before each test function and again before each data row, so no row starts with the fixture
// of the one before.
void ReleaseAccountsTest::init()
{
    m_f = std::make_unique<ReleaseFixture>();
}

// The key is the musician's ID when the artist's name matches the collected musician. Any other
// name is its own key, and the account is then left without a musician ID.
void ReleaseAccountsTest::profileIsStoredUnderTheConfirmedMusician_data()
{
    QTest::addColumn<QString>("artist");
    QTest::addColumn<QString>("profileKey");
    QTest::addColumn<QString>("storedMusicianID");
    QTest::newRow("confirmed musician") << ReleaseFixture::musicianName << ReleaseFixture::musicianID
                                        << ReleaseFixture::musicianID;
    QTest::newRow("name differs from the collected one") << u"别名"_s << u"别名"_s << QString();
}

void ReleaseAccountsTest::profileIsStoredUnderTheConfirmedMusician()
{
    QFETCH(QString, artist);
    QFETCH(QString, profileKey);
    QFETCH(QString, storedMusicianID);
    m_f->storeAccounts({ReleaseFixture::storedAccount(ReleaseFixture::account, true)});
    const auto manager = m_f->makeManager();
    // The artist comes first, so the two edits after it are made with that artist current and land
    // in that artist's profile.
    manager->artist = artist;
    manager->releaseCoverSize = 2000;
    manager->lyricist = u"作词人"_s;

    const FanqieAccount stored = m_f->storedAccounts().first();
    QCOMPARE(stored.musicianID, storedMusicianID);
    QCOMPARE(stored.lyricist, u"作词人"_s);
    // Filled by position: the lyricist is the first field and the cover size the last. The three
    // between stay empty because nothing assigned them.
    const FanqieMusicProfile expected {u"作词人"_s, QString(), QString(), QString(), 2000};
    QCOMPARE(stored.musicianProfiles.value().value(profileKey), expected);
}

void ReleaseAccountsTest::automaticQueueStampsAndClearsItsMoment()
{
    m_f->storeAccounts({ReleaseFixture::storedAccount()});
    const auto manager = m_f->makeManager();
    // The second of slack lets the check pass even if the stored moment loses its fraction of a
    // second.
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
    manager->automaticQueue = true;
    const std::optional<QDateTime> stamped = m_f->storedAccounts().first().automaticQueueSince;
    // The optional is tested before it is dereferenced; without a stored moment the check fails
    // instead of reading an empty optional.
    QVERIFY(stamped && *stamped >= before);
    manager->lyricist = u"甲"_s; // later edits keep the moment
    QCOMPARE(m_f->storedAccounts().first().automaticQueueSince, stamped);
    manager->automaticQueue = false;
    // Switching the queue off removes the moment altogether, so switching it on again has to set a
    // new one.
    QVERIFY(!m_f->storedAccounts().first().automaticQueueSince);
}

// The stored limit stays within 1 to 100: 0 is raised to 1, 250 is lowered to 100, and 37 passes
// through.
void ReleaseAccountsTest::albumLimitIsStoredClamped_data()
{
    QTest::addColumn<qint64>("limit");
    QTest::addColumn<qint64>("stored");
    QTest::newRow("0") << qint64(0) << qint64(1);
    QTest::newRow("250") << qint64(250) << qint64(100);
    QTest::newRow("37") << qint64(37) << qint64(37);
}

// Only the stored copy is clamped. After assigning 250 the manager still reports 250 while the
// account holds 100.
void ReleaseAccountsTest::albumLimitIsStoredClamped()
{
    QFETCH(qint64, limit);
    QFETCH(qint64, stored);
    m_f->storeAccounts({ReleaseFixture::storedAccount()});
    const auto manager = m_f->makeManager();
    manager->albumSongLimit = limit;
    QCOMPARE(manager->albumSongLimit.get(), limit);
    QCOMPARE(m_f->storedAccounts().first().albumSongLimit, std::optional<qint64>(stored));
}

// Contract state belongs to an account: leaving one puts its job ids and ready flag by, and
// returning brings them back. The state of the account being entered is derived from its own
// waiting jobs.
void ReleaseAccountsTest::switchingAccountsParksTheContract()
{
    FanqieAccount other = ReleaseFixture::storedAccount(u"B"_s);
    other.signingCompany = u"某公司"_s;
    m_f->storeAccounts({ReleaseFixture::storedAccount(), other});
    // The only job in the store, and it belongs to B, so the job id and the contract mode expected
    // after the switch can only come from it.
    FanqieUploadJob waiting {.id = u"B-R-0"_s,
        .accountID = u"B"_s,
        .recordID = u"R"_s,
        .title = u"歌"_s,
        .audioPath = u"/none.mp3"_s,
        .lyrics = u"词"_s,
        .state = u"等待授权"_s,
        .authorizationMode = u"nonexclusive"_s,
        .baseTitle = u"歌"_s,
        .namingSuffix = QString()};
    m_f->storeJobs({waiting});
    const auto manager = m_f->makeManager();
    // Both are set by hand, and no job ACC-X-0 exists. Finding that id again after the way back
    // therefore shows that it was kept, not derived anew from the jobs.
    manager->contractReady = true;
    manager->authorizationJobIDs = {u"ACC-X-0"_s};

    manager->selectAccount(u"B"_s);
    QCOMPARE(manager->message.get(), u"已切换账号。音乐人资料已载入，点击打开浏览器可继续登录或采集。"_s);
    QCOMPARE(manager->authorizationJobIDs, QStringList {u"B-R-0"_s});
    QCOMPARE(manager->contractAuthorizationMode.get(), std::optional<QString>(u"nonexclusive"_s));
    QVERIFY(!manager->contractReady.get());
    QCOMPARE(manager->signingCompany.get(), u"某公司"_s);
    QVERIFY(!m_f->storedAccounts().at(1).randomNaming); // loading writes nothing back
    QCOMPARE(m_f->t.defaults().string(u"fanqieSelectedAccountID"_s), std::optional<QString>(u"B"_s));

    manager->selectAccount(ReleaseFixture::account);
    QCOMPARE(manager->authorizationJobIDs, QStringList {u"ACC-X-0"_s});
    QVERIFY(manager->contractReady.get());

    // Cleared first, so that any message from the repeated selection would show.
    manager->message = QString();
    manager->selectAccount(ReleaseFixture::account); // already selected: nothing at all
    QVERIFY(manager->message->isEmpty());
}

// The current account's panel is in webView and the panels of accounts left behind are in
// accountWebViews. Browser sessions instead stay in chromeSessions under their account's id,
// selected or not.
void ReleaseAccountsTest::eachAccountKeepsItsPanelAndSession()
{
    m_f->storeAccounts({ReleaseFixture::storedAccount(), ReleaseFixture::storedAccount(u"B"_s)});
    const auto manager = m_f->makeManager();
    // Holding the shared pointer keeps the panel alive, so the later comparison cannot be fooled
    // by a new panel at the same address.
    const std::shared_ptr<AccountWebPanel> first = manager->webView;
    QVERIFY(first);
    QCOMPARE(first->accountID(), ReleaseFixture::account);
    // Gives the first panel a page, so portalLoaded must be true on return to this account and
    // false for B, which has loaded nothing.
    first->load(QUrl(u"https://esign.test/v2/open/sign/1"_s));

    manager->selectAccount(u"B"_s);
    const std::shared_ptr<AccountWebPanel> second = manager->webView;
    QCOMPARE(second->accountID(), u"B"_s);
    QVERIFY(!manager->portalLoaded.get());
    QCOMPARE(manager->accountWebViews.keys(), QStringList {ReleaseFixture::account});
    QVERIFY(manager->chromeSessions.isEmpty());

    // The first browser step makes the session; "B" is no UUID, so that step fails before any browser starts.
    manager->collectMusicianInfo();
    // Collecting finishes later, so the check runs the event loop until the manager is no longer
    // working or the time is up.
    QTRY_VERIFY(!manager->isWorking.get());
    QCOMPARE(manager->message.get(), u"读取音乐人资料失败：发行账号编号无效"_s);
    QCOMPARE(manager->chromeSessions.keys(), QStringList {u"B"_s});
    const std::shared_ptr<ChromeUploadSession> session = manager->chromeSessions.value(u"B"_s);
    QVERIFY(!manager->isCollectingMusicians.get());

    manager->selectAccount(ReleaseFixture::account);
    QCOMPARE(manager->webView.get(), first);
    QVERIFY(manager->portalLoaded.get());
    QCOMPARE(manager->accountWebViews.keys(), QStringList {u"B"_s});

    manager->selectAccount(u"B"_s);
    QCOMPARE(manager->webView.get(), second);
    // A second browser step under the same account has to reuse the session: the same pointer, and
    // still one entry in the map.
    manager->reloadPortal();
    QTRY_COMPARE(manager->message.get(), u"发行账号编号无效"_s);
    QCOMPARE(manager->chromeSessions.value(u"B"_s), session);
    QCOMPARE(manager->chromeSessions.size(), 1);
}

// The last column is the expected answer of deleteAccount(). A job being processed or awaiting
// authorisation blocks the deletion, but a paused job in processing does not.
void ReleaseAccountsTest::deleteAccountRefusesWhileAJobIsRunning_data()
{
    QTest::addColumn<QString>("state");
    QTest::addColumn<bool>("paused");
    QTest::addColumn<bool>("deleted");
    QTest::newRow("processing") << u"处理中"_s << false << false;
    QTest::newRow("awaiting authorisation") << u"等待授权"_s << false << false;
    QTest::newRow("processing but paused") << u"处理中"_s << true << true;
    QTest::newRow("waiting to upload") << u"待上传"_s << false << true;
}

void ReleaseAccountsTest::deleteAccountRefusesWhileAJobIsRunning()
{
    QFETCH(QString, state);
    QFETCH(bool, paused);
    QFETCH(bool, deleted);
    m_f->storeAccounts({ReleaseFixture::storedAccount(), ReleaseFixture::storedAccount(u"B"_s)});
    FanqieUploadJob job {.id = u"B-R-0"_s,
        .accountID = u"B"_s,
        .recordID = u"R"_s,
        .title = u"歌"_s,
        .audioPath = u"/none.mp3"_s,
        .lyrics = u"词"_s,
        .state = u"待上传"_s,
        .baseTitle = u"歌"_s,
        .namingSuffix = QString()};
    // A job already released shows that deleting the account stops pending work without rewriting
    // the history.
    FanqieUploadJob released = job;
    released.id = u"B-R-1"_s;
    released.version = 1;
    released.state = u"已上架"_s;
    m_f->storeJobs({job, released});
    const auto manager = m_f->makeManager();
    // Set after the load, which sets an interrupted upload aside by itself.
    manager->jobs.modify([&state, paused](JobList& jobs) {
        FanqieUploadJob first = jobs.at(0);
        first.state = state;
        if (paused)
            first.automaticUploadPaused = true;
        jobs.replace(0, first);
    });

    QCOMPARE(manager->deleteAccount(u"B"_s), deleted);
    // A refusal must leave everything in place: both accounts are still listed and the job keeps
    // its state.
    if (!deleted) {
        QCOMPARE(manager->message.get(), u"该账号还有上传或待签署批次，请先完成或取消后删除。"_s);
        QCOMPARE(manager->accounts->size(), 2);
        QCOMPARE(manager->jobs->at(0).state, state);
        return;
    }
    QCOMPARE(manager->message.get(), u"账号已从本地列表删除；成品、发行记录和 Chrome 登录资料保留。"_s);
    QCOMPARE(m_f->storedAccounts().size(), 1);
    // Jobs are written in the background; jobsOnDisk() waits for those writes before it reads the
    // file.
    const QList<FanqieUploadJob> stored = m_f->jobsOnDisk();
    QCOMPARE(stored.at(0).state, u"已取消"_s);
    // Holds for the waiting job too, which was not paused before: the deletion itself sets the
    // flag.
    QCOMPARE(stored.at(0).automaticUploadPaused, std::optional<bool>(true));
    QCOMPARE(stored.at(0).detail, u"发行账号已从本地删除，已停止自动发行"_s);
    QCOMPARE(stored.at(1).state, u"已上架"_s);
}

void ReleaseAccountsTest::deletingTheOnlyAccountLeavesANewOne()
{
    m_f->storeAccounts({ReleaseFixture::storedAccount()});
    const auto manager = m_f->makeManager();
    QVERIFY(manager->deleteAccount(ReleaseFixture::account));
    QCOMPARE(manager->accounts->size(), 1);
    // The stored account had another label, so this one proves that a new account was made and the
    // old one not kept.
    QCOMPARE(manager->accounts->first().label, u"番茄账号 1"_s);
    QCOMPARE(manager->selectedAccountID.get(), manager->accounts->first().id);
    QCOMPARE(manager->accountLabel.get(), u"番茄账号 1"_s);
}

// Blanks around the ID are dropped before it is checked. Nine digits are too few, and one letter
// among ten characters is enough for a refusal.
void ReleaseAccountsTest::addKnownMusician_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("stored"); // empty: refused
    QTest::newRow("nine digits") << u"123456789"_s << QString();
    QTest::newRow("ten digits with blanks") << u" 1234567890 "_s << u"1234567890"_s;
    QTest::newRow("a letter") << u"12345678a0"_s << QString();
    // Full-width digits count as digits and are stored as typed, not turned into ASCII.
    QTest::newRow("full-width digits") << u"１２３４５６７８９０"_s << u"１２３４５６７８９０"_s;
}

void ReleaseAccountsTest::addKnownMusician()
{
    QFETCH(QString, id);
    QFETCH(QString, stored);
    m_f->storeAccounts({ReleaseFixture::storedAccount()});
    const auto manager = m_f->makeManager();
    // The name is given with blanks around it and expected without them.
    const bool added = manager->addKnownMusician(ReleaseFixture::account, u" 新歌手 "_s, id);
    QCOMPARE(added, !stored.isEmpty());
    if (!added) {
        QCOMPARE(manager->message.get(), u"请选择账号并填写音乐人名称及官网艺人ID。"_s);
        QVERIFY(manager->musicianCandidates->isEmpty());
        return;
    }
    const QList<FanqieMusician> expected {{stored, u"新歌手"_s}};
    QCOMPARE(manager->musicianCandidates.get(), expected);
    QCOMPARE(m_f->storedAccounts().first().musicians, std::optional(expected));
    QCOMPARE(manager->message.get(), u"音乐人资料已添加；请确保该艺人属于所选番茄账号。"_s);
    QVERIFY(manager->artist->isEmpty()); // not made current
}

// A profile may still be filed under the musician's name. Selecting by ID finds it there, loads it
// and files it under the ID as well, while the entry under the name stays.
void ReleaseAccountsTest::selectMusicianLoadsAProfileSavedUnderItsName()
{
    FanqieAccount a = ReleaseFixture::storedAccount();
    a.musicians = QList<FanqieMusician> {{ReleaseFixture::musicianID, ReleaseFixture::musicianName, u"https://p"_s}};
    const FanqieMusicProfile byName {u"甲"_s, u"乙"_s, u"丙"_s, u"/c.jpg"_s, 3000};
    a.musicianProfiles = QMap<QString, FanqieMusicProfile> {{ReleaseFixture::musicianName, byName}};
    m_f->storeAccounts({a});
    const auto manager = m_f->makeManager();

    manager->selectMusician(ReleaseFixture::musicianID);
    QCOMPARE(manager->artist.get(), ReleaseFixture::musicianName);
    QCOMPARE(manager->composer.get(), u"乙"_s);
    QCOMPARE(manager->releaseCoverSize.get(), 3000);
    const FanqieAccount stored = m_f->storedAccounts().first();
    QCOMPARE(stored.musicianID, ReleaseFixture::musicianID);
    QCOMPARE(stored.musicianProfiles->value(ReleaseFixture::musicianID), byName);
    QCOMPARE(stored.musicianProfiles->value(ReleaseFixture::musicianName), byName);

    // Of the three credits the message names, only the producer is read back here.
    manager->useSelectedMusicianAsCredits();
    QCOMPARE(manager->producer.get(), ReleaseFixture::musicianName);
    QCOMPARE(manager->message.get(), u"已按歌手（ID 1234567890）填写作词、作曲与制作人，请核对后上传。"_s);
}

// Deleting a collected musician clears the account's current musician and the list, but the
// credits in the manager and the profile under the ID remain.
void ReleaseAccountsTest::deleteCollectedMusicianKeepsTheProfile()
{
    FanqieAccount a = ReleaseFixture::storedAccount(ReleaseFixture::account, true);
    a.lyricist = u"甲"_s;
    m_f->storeAccounts({a});
    const auto manager = m_f->makeManager();
    manager->lyricist = u"甲"_s; // saves the profile under the id
    manager->deleteCollectedMusician(ReleaseFixture::musicianID);
    QCOMPARE(manager->message.get(), u"已从本地列表删除“歌手”；可重新采集恢复，官网资料和已有发行记录不受影响。"_s);
    QVERIFY(manager->artist->isEmpty());
    QCOMPARE(manager->lyricist.get(), u"甲"_s);
    const FanqieAccount stored = m_f->storedAccounts().first();
    QVERIFY(stored.musicianName.isEmpty() && stored.musicianID.isEmpty());
    // The list is stored as empty, not absent; reading through the optional relies on that.
    QVERIFY(stored.musicians->isEmpty());
    QVERIFY(stored.musicianProfiles->contains(ReleaseFixture::musicianID));
}

// The rows sit next to the limits: 1440 pixels pass and 1439 do not, and a single extra row makes
// the picture not square. In the last row the padding alone is 10 MiB, so the image's own bytes
// push the file over.
void ReleaseAccountsTest::chooseCover_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<qint64>("padding"); // bytes appended after the image
    QTest::addColumn<bool>("accepted");
    QTest::newRow("1440 square") << 1440 << 1440 << qint64(0) << true;
    QTest::newRow("not square") << 1440 << 1441 << qint64(0) << false;
    QTest::newRow("too small") << 1439 << 1439 << qint64(0) << false;
    QTest::newRow("over 10 MiB") << 1440 << 1440 << qint64(10 * 1024 * 1024) << false;
}

void ReleaseAccountsTest::chooseCover()
{
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(qint64, padding);
    QFETCH(bool, accepted);
    m_f->storeAccounts({ReleaseFixture::storedAccount()});
    const auto manager = m_f->makeManager();
    const QString path = m_f->t.path(u"cover.jpg"_s);
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QVERIFY(image.save(path, "JPG"));
    // A decoder stops at the end of the image, so trailing bytes only make the file larger.
    TestFiles::write(path, TestFiles::read(path) + QByteArray(padding, '\0'));

    // The fake desktop answers the first file panel with this path. The second call further down
    // finds no choice left, which counts as cancelling.
    m_f->t.desktop->chosenFiles = {path};
    manager->chooseCover();
    // Exactly one panel was opened, in the refused rows too, since the file is judged after it has
    // been chosen.
    QCOMPARE(m_f->t.desktop->panelTitles, QStringList {u"选择番茄音乐上传封面"_s});
    QCOMPARE(manager->coverPath.get(), accepted ? path : QString());
    QCOMPARE(m_f->storedAccounts().first().coverPath, accepted ? path : QString());
    if (!accepted)
        QCOMPARE(manager->message.get(),
            u"番茄封面请使用不超过 10 MB、至少 1440×1440 的正方形 PNG/JPG；也可留空让软件自动制作。"_s);

    manager->chooseCover(); // cancelled: nothing changes
    QCOMPARE(manager->coverPath.get(), accepted ? path : QString());
}

// Runs on a QCoreApplication, which is enough to fill and save a QImage. The moc include below is
// needed because the Q_OBJECT class is declared in this source file.
QTEST_GUILESS_MAIN(ReleaseAccountsTest)
#include "release_accounts_test.moc"
