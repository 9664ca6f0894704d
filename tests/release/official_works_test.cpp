#include "release/automation/chrome_upload_session.h"
#include "release/fanqie_upload_manager.h"

#include <QJsonArray>
#include <QTest>

#include "async_wait.h"
#include "fake_site_page.h"
#include "headless_chromium.h"
#include "record_printing.h"
#include "release_fixture.h"
#include "session_outcome.h"

using namespace Qt::StringLiterals;

namespace {
const QString worksPath = u"/creator/music/finished/ugc"_s;
const QString uploadPath = QString::fromLatin1(ChromeUploadSession::uploadPagePath);
const QString otherAccount = u"OTHER"_s;
const QString worksListSource = u"番茄官网可见作品列表"_s;
const QString manualSource = u"用户按官网手动核对"_s;
using StateMap = QMap<QString, QString>; // job id -> state

// A released job of an account with a work id (none when empty).
FanqieUploadJob listedJob(const QString& id, const QString& account, const QString& workID)
{
    FanqieUploadJob job {.id = id,
        .accountID = account,
        .recordID = u"R-"_s + id,
        .version = 1,
        .title = u"歌 "_s + id,
        .audioPath = u"/none.mp3"_s,
        .lyrics = u"词"_s,
        .state = u"已提交"_s,
        .detail = u"发行完成"_s};
    if (!workID.isEmpty())
        job.officialWorkID = workID;
    return job;
}

// Two listed works, a 9-digit id, a row without a state, a job without an id and another account's namesake.
QList<FanqieUploadJob> listedJobs()
{
    return {listedJob(u"J1"_s, ReleaseFixture::account, u"1234567890"_s),
        listedJob(u"J2"_s, ReleaseFixture::account, u"2234567890"_s),
        listedJob(u"J9"_s, ReleaseFixture::account, u"123456789"_s),
        listedJob(u"J3"_s, ReleaseFixture::account, u"3234567890"_s),
        listedJob(u"J0"_s, ReleaseFixture::account, QString()),
        listedJob(u"X1"_s, otherAccount, u"1234567890"_s)};
}

QJsonObject row(const QString& id, const QString& state, const QJsonObject& more = {})
{
    return JsonFixtures::merged({{u"id"_s, id}, {u"title"_s, u"歌"_s}, {u"state"_s, state}}, more);
}
} // namespace

//! The works list read back onto the release jobs, the manual state choice, and the operator's ways back to a
//! batch at the contract step; headless Chromium on the fake creator site.
class OfficialWorksTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void readsVisibleWorks_data();
    void readsVisibleWorks();
    void otherPageIsNotRead();
    void closedBrowserEndsTheReading();
    void readingRunsAlone_data();
    void readingRunsAlone();
    void openOfficialWorks_data();
    void openOfficialWorks();
    void recordOfficialStatus_data();
    void recordOfficialStatus();

private:
    //! Stores the jobs and makes a manager whose selected account drives the page's browser.
    void makeManager(const QList<FanqieUploadJob>& stored);
    //! Runs syncVisibleOfficialWorks to its end.
    void read();
    FanqieUploadJob stored(const QString& id) const;

    FakeSitePage m_page;
    std::unique_ptr<ReleaseFixture> m_f;
    std::shared_ptr<FanqieUploadManager> m_manager;
};

void OfficialWorksTest::initTestCase()
{
    if (!m_page.start())
        QSKIP("no Chromium installed");
}

void OfficialWorksTest::init()
{
    m_f = std::make_unique<ReleaseFixture>();
    m_f->t.env.fanqieOrigin = m_page.env().fanqieOrigin;
    m_f->storeAccounts({ReleaseFixture::storedAccount(), ReleaseFixture::storedAccount(otherAccount)});
}

void OfficialWorksTest::cleanup()
{
    m_manager.reset();
    m_page.close();
    m_f.reset();
}

void OfficialWorksTest::makeManager(const QList<FanqieUploadJob>& stored)
{
    m_f->storeJobs(stored);
    m_manager = m_f->makeManager();
    QCOMPARE(m_manager->selectedAccountID.get(), ReleaseFixture::account);
    m_manager->chromeSessions.insert(ReleaseFixture::account, m_page.session());
}

void OfficialWorksTest::read()
{
    m_manager->syncVisibleOfficialWorks();
    QVERIFY(m_manager->checkingOfficialStatus.get());
    QTRY_VERIFY_WITH_TIMEOUT(!m_manager->checkingOfficialStatus.get(), 30000);
}

FanqieUploadJob OfficialWorksTest::stored(const QString& id) const
{
    for (const FanqieUploadJob& job : m_manager->jobs.get()) {
        if (job.id == id)
            return job;
    }
    return {};
}

void OfficialWorksTest::readsVisibleWorks_data()
{
    QTest::addColumn<QJsonArray>("works");
    QTest::addColumn<StateMap>("states"); // job id -> state read; the other jobs stay as they were
    QTest::addColumn<int>("count");

    QTest::newRow("free-text ids, a repeated id")
        << QJsonArray {row(u"1234567890"_s, u"待授权"_s, {{u"idText"_s, u"作品ID：1234567890 …"_s}}),
               row(u"123456789"_s, u"审核中"_s, {{u"idText"_s, u"作品 id: 123456789 …"_s}}),
               row(u"2234567890"_s, u"审核中"_s,
                   {{u"idText"_s, u"作品ID:2234567890 | 审核中 |"_s}, {u"stateText"_s, u"  审核中 "_s}}),
               row(u"2234567890"_s, u"审核中"_s, {{u"idText"_s, u"作品 Id ： 2234567890"_s}}),
               row(u"3234567890"_s, QString())}
        << StateMap {{u"J1"_s, u"等待授权"_s}, {u"J2"_s, u"审核中"_s}} << 3;
    QTest::newRow("each site state")
        << QJsonArray {row(u"1234567890"_s, u"未通过"_s), row(u"2234567890"_s, u"已下架"_s),
               row(u"3234567890"_s, u"已上架"_s)}
        << StateMap {{u"J1"_s, u"未通过"_s}, {u"J2"_s, u"已下架"_s}, {u"J3"_s, u"已上架"_s}} << 3;
    QTest::newRow("empty list") << QJsonArray() << StateMap() << 0;
}

void OfficialWorksTest::readsVisibleWorks()
{
    QFETCH(QJsonArray, works);
    QFETCH(StateMap, states);
    QFETCH(int, count);
    m_page.open(worksPath, {{u"works"_s, works}});
    makeManager(listedJobs());
    const QDateTime before = QDateTime::currentDateTimeUtc();
    read();
    const QDateTime after = QDateTime::currentDateTimeUtc();

    QCOMPARE(m_manager->message.get(),
        u"已核对当前网页 %1 首；未显示的作品保持原状态，可搜索作品或翻页后继续核对"_s.arg(count));
    QVERIFY(m_manager->chromeConnected.get());
    for (const FanqieUploadJob& original : listedJobs()) {
        const FanqieUploadJob job = stored(original.id);
        if (!states.contains(original.id)) {
            QCOMPARE(job, original);
            continue;
        }
        const QString state = states.value(original.id);
        QCOMPARE(job.state, state);
        QCOMPARE(job.statusSource, std::optional<QString>(worksListSource));
        QCOMPARE(job.detail, u"官网状态："_s + state + u"；"_s + worksListSource);
        QVERIFY(job.statusCheckedAt && *job.statusCheckedAt >= before && *job.statusCheckedAt <= after);
        QCOMPARE(job.officialWorkID, original.officialWorkID);
    }
    QStringList onDisk;
    for (const FanqieUploadJob& job : m_f->jobsOnDisk())
        onDisk.append(job.detail);
    QStringList inMemory;
    for (const FanqieUploadJob& job : m_manager->jobs.get())
        inMemory.append(job.detail);
    QCOMPARE(onDisk, inMemory);
}

void OfficialWorksTest::otherPageIsNotRead()
{
    m_page.open(uploadPath, {{u"works"_s, QJsonArray {row(u"1234567890"_s, u"审核中"_s)}}});
    makeManager(listedJobs());
    read();
    QCOMPARE(m_manager->message.get(), u"请先打开 Chrome 官网成品发行列表"_s);
    QCOMPARE(m_manager->jobs.get(), listedJobs());
}

void OfficialWorksTest::closedBrowserEndsTheReading()
{
    // A browser of its own: this one is killed while the reading waits for its answer.
    HeadlessChromium chromium(m_f->t.env);
    auto session = chromium.session(u"6D1F0A93-2C4B-4E8D-9A7F-3B5C1E2D4F60"_s);
    // A page still loading would end the spinning evaluation when it commits.
    QTRY_COMPARE_WITH_TIMEOUT(awaitTask(session->evaluate(u"document.body?.dataset.fxReady === '1'"_s)),
        std::optional<QJsonValue>(true), 30000);
    // The page's thread spins, so the reading's evaluation waits behind this one until the browser is gone.
    QCoro::Task<QJsonObject> spinning
        = session->command(u"Runtime.evaluate"_s, {{u"expression"_s, u"for (;;) {}"_s}});
    makeManager(listedJobs());
    m_manager->chromeSessions.insert(ReleaseFixture::account, session);
    m_manager->syncVisibleOfficialWorks();
    QTRY_COMPARE(session->pendingCount(), 2);
    chromium.kill(session);
    QTRY_VERIFY(!m_manager->checkingOfficialStatus.get());
    QCOMPARE(sessionOutcome(std::move(spinning)), u"interrupted"_s);
    QCOMPARE(m_manager->message.get(),
        u"官网状态读取失败："_s + QString::fromUtf8(ChromeUploadSession::interruptedText));
    QCOMPARE(m_manager->jobs.get(), listedJobs());
}

void OfficialWorksTest::readingRunsAlone_data()
{
    QTest::addColumn<bool>("working");
    QTest::addColumn<int>("commands"); // sent to the page by both calls together

    QTest::newRow("second reading during the first") << false << 2;
    QTest::newRow("a release operation working") << true << 0;
}

void OfficialWorksTest::readingRunsAlone()
{
    QFETCH(bool, working);
    QFETCH(int, commands);
    m_page.open(worksPath, {{u"works"_s, QJsonArray {row(u"1234567890"_s, u"审核中"_s)}}});
    makeManager(listedJobs());
    m_manager->isWorking = working;
    m_manager->message = u"原状态"_s;
    const qint64 sent = m_page.session()->sequence();

    m_manager->syncVisibleOfficialWorks();
    QCOMPARE(m_manager->checkingOfficialStatus.get(), !working);
    m_manager->syncVisibleOfficialWorks();
    QTRY_VERIFY_WITH_TIMEOUT(!m_manager->checkingOfficialStatus.get(), 30000);
    if (!working)
        QTRY_COMPARE(m_manager->message.get(), u"已核对当前网页 1 首；未显示的作品保持原状态，可搜索作品或翻页后继续核对"_s);
    else
        QVERIFY(!QTest::qWaitFor([this] { return m_manager->message.get() != u"原状态"_s; }, 50));
    // A reading is the path and the scan, two evaluations.
    QCOMPARE(m_page.session()->sequence() - sent, commands);
    QCOMPARE(stored(u"J1"_s).state, working ? u"已提交"_s : u"审核中"_s);
}

void OfficialWorksTest::openOfficialWorks_data()
{
    QTest::addColumn<bool>("working");

    QTest::newRow("idle") << false;
    QTest::newRow("a release operation working") << true;
}

void OfficialWorksTest::openOfficialWorks()
{
    QFETCH(bool, working);
    m_page.open(uploadPath, {});
    makeManager(listedJobs());
    m_manager->isWorking = working;
    m_manager->message = u"原状态"_s;
    const qint64 sent = m_page.session()->sequence();

    m_manager->openOfficialWorks();
    if (working) {
        QCOMPARE(m_manager->message.get(), u"请先完成当前网页草稿"_s);
        QVERIFY(!QTest::qWaitFor([this, sent] { return m_page.session()->sequence() != sent; }, 50));
        QCOMPARE(m_page.eval(u"location.pathname"_s), QJsonValue(uploadPath));
        QVERIFY(!m_manager->chromeConnected.get());
        return;
    }
    QTRY_VERIFY(m_manager->chromeConnected.get());
    QTRY_COMPARE(m_page.eval(u"document.body?.dataset.fxReady === '1' && location.pathname"_s), QJsonValue(worksPath));
    QCOMPARE(m_manager->message.get(), u"原状态"_s);
}

void OfficialWorksTest::recordOfficialStatus_data()
{
    QTest::addColumn<QString>("job");
    QTest::addColumn<QString>("state");
    QTest::addColumn<bool>("working");
    QTest::addColumn<bool>("recorded");

    QTest::newRow("not passed") << u"J1"_s << u"未通过"_s << false << true;
    QTest::newRow("waiting for authorisation") << u"J2"_s << u"等待授权"_s << false << true;
    QTest::newRow("published, no work id") << u"J0"_s << u"已上架"_s << false << false;
    QTest::newRow("a word outside the five") << u"J1"_s << u"已发布"_s << false << false;
    QTest::newRow("the site's own word") << u"J1"_s << u"待授权"_s << false << false;
    QTest::newRow("a release operation working") << u"J1"_s << u"审核中"_s << true << false;
    QTest::newRow("job no longer stored") << u"GONE"_s << u"审核中"_s << false << false;
}

void OfficialWorksTest::recordOfficialStatus()
{
    QFETCH(QString, job);
    QFETCH(QString, state);
    QFETCH(bool, working);
    QFETCH(bool, recorded);
    makeManager(listedJobs());
    m_manager->isWorking = working;
    FanqieUploadJob chosen = listedJob(job, ReleaseFixture::account, u"1234567890"_s); // as a view might hold it
    if (job != u"GONE"_s)
        chosen = stored(job);

    m_manager->recordOfficialStatus(chosen, state);
    QList<FanqieUploadJob> expected = listedJobs();
    for (FanqieUploadJob& j : expected) {
        if (recorded && j.id == job) {
            j.state = state;
            j.statusSource = manualSource;
            j.statusCheckedAt = stored(job).statusCheckedAt;
            j.detail = u"官网状态："_s + state + u"；"_s + manualSource;
            QVERIFY(j.statusCheckedAt);
        }
    }
    QCOMPARE(m_manager->jobs.get(), expected);
    QCOMPARE(m_f->jobsOnDisk().size(), expected.size());
    for (const FanqieUploadJob& j : m_f->jobsOnDisk())
        QCOMPARE(j.state, stored(j.id).state);
}

QTEST_GUILESS_MAIN(OfficialWorksTest)
#include "official_works_test.moc"
