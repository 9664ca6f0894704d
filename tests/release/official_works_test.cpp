/*
 * Checks how works listed on the creator site are matched to release jobs, and how an operator
 * gets back to a batch waiting at its contract step. Most tests put the fake site's page in a
 * known state, store jobs through makeManager(), start one manager operation and wait for its busy
 * flag to fall. They then compare the message, the jobs in memory and what is on disk. The page's
 * browser and site last for the run, while init() and cleanup() renew the fixture and drop the
 * manager. The tests for a killed browser and for counted looks bring their own browser end.
 */
#include "release/automation/chrome_upload_session.h"
#include "release/automation/page_scripts.h"
#include "release/fanqie_upload_manager.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

#include "async_wait.h"
#include "fake_devtools_endpoint.h"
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
// Where a job's state came from. The text goes into statusSource and also ends the detail, as in
// 官网状态：审核中；番茄官网可见作品列表, so the expectations below build both from one constant.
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
    // Left unset rather than set to an empty text, because the field is optional and the jobs are
    // compared as whole values.
    if (!workID.isEmpty())
        job.officialWorkID = workID;
    return job;
}

// Two listed works, a 9-digit id, a row without a state, a job without an id and another account's namesake.
QList<FanqieUploadJob> listedJobs()
{
    // J1 and X1 share the work id 1234567890 under different accounts. A reading that matched by
    // work id alone would change X1 as well.
    return {listedJob(u"J1"_s, ReleaseFixture::account, u"1234567890"_s),
        listedJob(u"J2"_s, ReleaseFixture::account, u"2234567890"_s),
        listedJob(u"J9"_s, ReleaseFixture::account, u"123456789"_s),
        listedJob(u"J3"_s, ReleaseFixture::account, u"3234567890"_s),
        listedJob(u"J0"_s, ReleaseFixture::account, QString()),
        listedJob(u"X1"_s, otherAccount, u"1234567890"_s)};
}

// Entries of `more` replace the defaults: the tests pass a title of their own over 歌, or add keys
// such as idText that change how the row is drawn.
QJsonObject row(const QString& id, const QString& state, const QJsonObject& more = {})
{
    return JsonFixtures::merged({{u"id"_s, id}, {u"title"_s, u"歌"_s}, {u"state"_s, state}}, more);
}

// Work ids stay text throughout. A number of 19 digits is beyond what a JSON number held as a
// double can represent exactly, so neighbouring ids would become equal.
const QString waitingWorkID = u"7300000000000000001"_s;
const QString completed = u"本批发行完成 · 官网合同已开始生成"_s;
const QStringList batchTitles {u"晴天"_s, u"雨天"_s};

// The batch at the authorisation step: one job per title, checked in the exclusive mode.
QList<FanqieUploadJob> waitingBatch()
{
    // Gives equal values on each call, so a test can store one batch and later compare the
    // manager's jobs with a new one. The jobs have no work id, which lets a test see when one is
    // bound.
    QList<FanqieUploadJob> batch;
    for (const QString& title : batchTitles) {
        FanqieUploadJob job = listedJob(u"W-"_s + title, ReleaseFixture::account, QString());
        job.title = title;
        job.state = u"等待授权"_s;
        job.detail = u"番茄素材已提交；请在官网完成授权和本人签署"_s;
        job.authorizationMode = u"exclusive"_s;
        batch.append(job);
    }
    return batch;
}

QStringList idsOf(const QList<FanqieUploadJob>& jobs)
{
    // Fills the manager's authorizationJobIDs, the list of jobs that the contract step works on.
    QStringList ids;
    for (const FanqieUploadJob& job : jobs)
        ids.append(job.id);
    return ids;
}

// The works list holding the batch, waiting for authorisation, with the songs the site lists for it.
QJsonObject waitingList(const QStringList& songs, const QJsonObject& more = {})
{
    // One row stands for the whole batch: its title is the first song and its batch entry names
    // all songs, so `songs` must not be empty. `more` is merged last and can override these, for
    // instance to take the edit entry away.
    return {{u"works"_s,
        QJsonArray {row(waitingWorkID, u"待授权"_s, JsonFixtures::merged({{u"batch"_s, QJsonArray::fromStringList(songs)},
                                                                       {u"title"_s, songs.first()}},
                                                      more))}}};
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

    void readsTitleWhereItStands_data();
    void readsTitleWhereItStands();
    void readsTheRelease_data();
    void readsTheRelease();
    void readsVisibleWorks_data();
    void readsVisibleWorks();
    void otherPageIsNotRead();
    void closedBrowserEndsTheReading();
    void readingRunsAlone_data();
    void readingRunsAlone();
    void openOfficialWorks_data();
    void openOfficialWorks();
    void checkKeepsTheBatchPage_data();
    void checkKeepsTheBatchPage();
    void recordOfficialStatus_data();
    void recordOfficialStatus();
    void resumeLooksForTheWork_data();
    void resumeLooksForTheWork();
    void resumeOutcomes_data();
    void resumeOutcomes();
    void prepareCurrentContract_data();
    void prepareCurrentContract();

private:
    //! Stores the jobs and makes a manager whose selected account drives the page's browser.
    void makeManager(const QList<FanqieUploadJob>& stored);
    //! Runs syncVisibleOfficialWorks to its end.
    void read();
    FanqieUploadJob stored(const QString& id) const;
    //! Opens the works list, installs the uploader and reopens the waiting batch's authorisation step by hand.
    void openAuthorisation(const QStringList& songs);
    //! Has the page's prepareContract post an event "prepare" before it runs.
    void notePreparations();
    int siteEvents(const QString& type);
    QMap<QString, QString> receiptsOnDisk() const;

    // Kept for the whole run because starting a browser is slow. Cleanup closes only the page, and
    // the next test opens it again with its own scenario.
    FakeSitePage m_page;
    std::unique_ptr<ReleaseFixture> m_f;
    std::shared_ptr<FanqieUploadManager> m_manager;
    // How many events the site had when the current test began. siteEvents() skips that many, so
    // signatures of earlier tests are not counted.
    qsizetype m_eventsBefore = 0;
};

void OfficialWorksTest::initTestCase()
{
    if (!m_page.start())
        QSKIP("no Chromium installed");
}

// The fixture's environment takes over the origin of the page's site, so the addresses the manager
// builds lead to the same fake server. The second account is stored so that a reading has foreign
// jobs it must leave alone.
void OfficialWorksTest::init()
{
    m_f = std::make_unique<ReleaseFixture>();
    m_eventsBefore = m_page.site().events().size();
    m_f->t.env.fanqieOrigin = m_page.env().fanqieOrigin;
    m_f->storeAccounts({ReleaseFixture::storedAccount(), ReleaseFixture::storedAccount(otherAccount)});
}

// The manager goes first: it still holds the page's session and works with the fixture's
// environment and files.
void OfficialWorksTest::cleanup()
{
    m_manager.reset();
    m_page.close();
    m_f.reset();
}

// The jobs are on disk before the manager is made, so it starts with them. Handing it the page's
// session makes its commands reach the tab the test has prepared, and the check of the selected
// account ensures that this is the session it will pick.
void OfficialWorksTest::makeManager(const QList<FanqieUploadJob>& stored)
{
    m_f->storeJobs(stored);
    m_manager = m_f->makeManager();
    QCOMPARE(m_manager->selectedAccountID.get(), ReleaseFixture::account);
    m_manager->chromeSessions.insert(ReleaseFixture::account, m_page.session());
}

// The flag has to be up right after the call. Without that check, a reading that never started
// would look like one that had already ended.
void OfficialWorksTest::read()
{
    m_manager->syncVisibleOfficialWorks();
    QVERIFY(m_manager->checkingOfficialStatus.get());
    QTRY_VERIFY_WITH_TIMEOUT(!m_manager->checkingOfficialStatus.get(), 30000);
}

// Looks in the manager's memory, not on disk. An unknown id gives a default job, whose empty
// fields then fail the caller's comparison.
FanqieUploadJob OfficialWorksTest::stored(const QString& id) const
{
    for (const FanqieUploadJob& job : m_manager->jobs.get()) {
        if (job.id == id)
            return job;
    }
    return {};
}

// The uploader script is installed after the page has loaded, since a navigation would discard it,
// and before the click, which opens the step without leaving the document. The click takes the
// first edit icon that is not disabled, so the batch must be the first editable row.
void OfficialWorksTest::openAuthorisation(const QStringList& songs)
{
    m_page.open(worksPath, waitingList(songs));
    QCOMPARE(m_page.installUploader(), QJsonValue(true));
    m_page.click(u"document.querySelector('tr.arco-table-tr .icon-general:not(.icon-disable)')"_s);
    QTRY_COMPARE(m_page.eval(u"document.body.innerText.includes('选择签约模式')"_s), QJsonValue(true));
}

// The wrapper posts its event and waits for the post before it calls the original, so the event is
// counted even when the preparation fails. It has to be set after the uploader is installed and
// after the test's own call of prepareContract, which would otherwise count. A navigation removes
// it.
void OfficialWorksTest::notePreparations()
{
    QCOMPARE(m_page.eval(u"(() => { const prepare = window.qvUploader.prepareContract; "
                         "window.qvUploader.prepareContract = async (...args) => { "
                         "await fetch('/__fx/event', {method: 'POST', body: JSON.stringify({type: 'prepare', args})}); "
                         "return prepare(...args); }; return true; })()"_s),
        QJsonValue(true));
}

int OfficialWorksTest::siteEvents(const QString& type)
{
    // Counted from this test's start: the site keeps the events of the whole run.
    const QList<QJsonObject> events = m_page.site().events().mid(m_eventsBefore);
    return int(std::count_if(events.cbegin(), events.cend(),
        [&type](const QJsonObject& event) { return event.value(u"type"_s) == type; }));
}

// A missing file gives an empty map, the same as a file without receipts. Tests that expect no
// receipt therefore need not know whether the file was written at all.
QMap<QString, QString> OfficialWorksTest::receiptsOnDisk() const
{
    if (!QFileInfo(m_f->receiptsPath()).isFile())
        return {};
    QMap<QString, QString> receipts;
    const QJsonObject object = Json::parseObject(TestFiles::read(m_f->receiptsPath()));
    for (auto it = object.begin(); it != object.end(); ++it)
        receipts.insert(it.key(), it.value().toString());
    return receipts;
}

void OfficialWorksTest::readsTitleWhereItStands_data()
{
    QTest::addColumn<QString>("cells"); // the row's cells as the site may draw them
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("reading"); // "title", "other" (another title's row) or "unknown"

    const QString id = u"作品ID：7412000000000000001"_s;
    const QString state = u"<td>审核中</td>"_s;
    // Adds the state as a cell of its own. Rows that draw the state inside another cell, or need
    // several cells before it, write their markup out in full.
    const auto cells = [&](const QString& first) { return first + state; };
    QTest::newRow("own cell") << u"<td>晚风</td><td>"_s + id + u"</td>"_s + state << u"晚风"_s << u"title"_s;
    // Holding the title's text is not enough: 晚风（旧版） contains 晚风 but is another work.
    QTest::newRow("own cell, longer title")
        << u"<td>晚风（旧版）</td><td>"_s + id + u"</td>"_s + state << u"晚风"_s << u"other"_s;
    QTest::newRow("stacked above the id")
        << cells(u"<td><img><div>晚风</div><div>"_s + id + u"</div></td>"_s) << u"晚风"_s << u"title"_s;
    // Here no element separates the title from the id, only a line break within one cell, so the
    // reading has to go by lines and not by child elements.
    QTest::newRow("stacked by line breaks")
        << cells(u"<td><img>晚风<br>"_s + id + u"</td>"_s) << u"晚风"_s << u"title"_s;
    QTest::newRow("stacked, longer title")
        << cells(u"<td><img><div>晚风吹</div><div>"_s + id + u"</div></td>"_s) << u"晚风"_s << u"other"_s;
    QTest::newRow("one line with the id, in spans")
        << cells(u"<td><img><span>落日未寄出</span> <span>"_s + id + u"</span></td>"_s) << u"落日未寄出"_s
        << u"title"_s;
    // Title and id share one text node. Taking out 作品ID： with its digits leaves 落日未寄出, which
    // equals the title.
    QTest::newRow("one line with the id, one text")
        << cells(u"<td>落日未寄出 "_s + id + u"</td>"_s) << u"落日未寄出"_s << u"title"_s;
    QTest::newRow("one line with the id, longer title")
        << cells(u"<td><img><span>落日未寄出（DJ舞曲）</span> <span>"_s + id + u"</span></td>"_s)
        << u"落日未寄出"_s << u"other"_s;
    // The whole row is one text with bars and a half-width colon. Once the labelled id, the state
    // and the bars are gone, 晚风 is left.
    QTest::newRow("one line with the id and the state")
        << u"<td>晚风 | 作品ID:7412000000000000001 | 审核中 |</td>"_s << u"晚风"_s << u"title"_s;
    // An element with the site's tag class is taken out before the comparison. The badge rows
    // further down show the same word without that class, where it stays part of the text.
    QTest::newRow("a tag beside the title")
        << cells(u"<td><span>晚风</span><span class=\"arco-tag\">原创</span><div>"_s + id + u"</div></td>"_s)
        << u"晚风"_s << u"title"_s;
    QTest::newRow("a tag within the title's line")
        << cells(u"<td><span>晚风<span class=\"arco-tag\">原创</span></span> "_s + id + u"</td>"_s) << u"晚风"_s
        << u"title"_s;
    // Markup within a word does not end it: the pieces join to 夜晚风吹, which is another title
    // although 晚风 is an element of its own.
    QTest::newRow("the searched part of a longer title highlighted")
        << cells(u"<td><span>夜<mark>晚风</mark>吹</span><div>"_s + id + u"</div></td>"_s) << u"晚风"_s
        << u"other"_s;
    QTest::newRow("the whole title highlighted")
        << cells(u"<td><span><mark>晚风</mark></span><div>"_s + id + u"</div></td>"_s) << u"晚风"_s << u"title"_s;
    // Neither the title's nor positively another's: the reading cannot tell.
    QTest::newRow("an id without its label beside the title")
        << cells(u"<td>晚风 7412000000000000001</td>"_s) << u"晚风"_s << u"unknown"_s;
    // A fourth answer beside those named at the column: "none" means that the title's text is
    // nowhere in the row. The next row shows that letter case counts, so morning light does not
    // hold Morning Light.
    QTest::newRow("the title's text nowhere") << cells(u"<td>wan feng</td><td>"_s + id + u"</td>"_s) << u"晚风"_s
                                              << u"none"_s;
    QTest::newRow("the title in another letter case")
        << cells(u"<td>morning light（dj金曲）</td><td>"_s + id + u"</td>"_s) << u"Morning Light"_s << u"none"_s;
    // What a person reads on one line is one text, whichever elements draw it.
    const QString badge = u"<span style=\"display:inline-block;font-size:11px;border:1px solid;padding:0 4px\">原创</span>"_s;
    // The badge has styling but no tag class, so nothing marks it as not belonging to the title.
    // The line reads 晚风原创 and counts as another title.
    QTest::newRow("a badge beside the title")
        << cells(u"<td><span>晚风</span>"_s + badge + u"<div>"_s + id + u"</div></td>"_s) << u"晚风"_s << u"other"_s;
    // The children of a flex container are laid out as blocks, so innerText would put title and
    // badge on separate lines. On the screen they stand side by side, and the answer must be the
    // same as for the plain badge.
    QTest::newRow("a badge beside the title in a flex line")
        << cells(u"<td><div style=\"display:flex;align-items:center\"><span>晚风</span>"_s + badge + u"</div><div>"_s
               + id + u"</div></td>"_s)
        << u"晚风"_s << u"other"_s;
    // Taking the tag out must not remove the same word from the title beside it. What remains is
    // 晚风Live and not 晚风.
    QTest::newRow("a tag whose text ends a longer title")
        << cells(u"<td><span>晚风Live</span> <span class=\"arco-tag\">Live</span><div>"_s + id + u"</div></td>"_s)
        << u"晚风"_s << u"other"_s;
    QTest::newRow("a highlight drawn as element chunks")
        << cells(u"<td><span>夜</span><mark>晚风</mark><span>吹</span><div>"_s + id + u"</div></td>"_s) << u"晚风"_s
        << u"other"_s;
    QTest::newRow("a longer title split over two spans")
        << cells(u"<td><span>晚风</span><span>（旧版）</span><div>"_s + id + u"</div></td>"_s) << u"晚风"_s
        << u"other"_s;
    // One column holds a longer title and another equals the wanted one. Either could be the title
    // column, so the answer is neither yes nor no.
    QTest::newRow("another column equal to the title")
        << u"<td>晚风之歌</td><td>晚风</td><td>"_s + id + u"</td>"_s + state << u"晚风"_s << u"unknown"_s;
    // Marks at the edges of a title are part of it. They are not dropped like the bars that
    // separate id and state.
    QTest::newRow("the title between marks of its own")
        << u"<td>-晚风-</td><td>"_s + id + u"</td>"_s + state << u"晚风"_s << u"other"_s;
}

// One row of the works list read for a title, wherever the site puts the title: its own cell, a line above or
// beside the id, with the id, the state and the site's tags taken out.
void OfficialWorksTest::readsTitleWhereItStands()
{
    QFETCH(QString, cells);
    QFETCH(QString, title);
    QFETCH(QString, reading);
    m_page.open(worksPath, {});
    QCOMPARE(m_page.eval(PageScripts::text(u"official-works.js"_s)), QJsonValue(true));
    // The table is attached to the document because lines exist only for rendered elements. Both
    // texts go in as JavaScript literals through one arg() call, which fills the two places in a
    // single pass, so a percent sign in the first text could not be taken for the second place.
    const QString row = u"(() => { const table = document.createElement('table'); table.innerHTML = "
                        "'<tbody><tr>' + %1 + '</tr></tbody>'; document.body.append(table); "
                        "return window.qvWorks.titleOf(table.querySelector('tr'), %2); })()"_s
                            .arg(FakeSitePage::jsText(cells), FakeSitePage::jsText(title));
    QCOMPARE(m_page.eval(row).toString(), reading);
}

namespace {
QJsonObject work(const QString& id, const QString& title, const QString& state = u"审核中"_s)
{
    return {{u"id"_s, id}, {u"title"_s, title}, {u"state"_s, state}};
}
} // namespace

void OfficialWorksTest::readsTheRelease_data()
{
    QTest::addColumn<QJsonArray>("works"); // the account's works list
    QTest::addColumn<QJsonObject>("options"); // what the program knows of the release
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QStringList>("ids"); // of the rows found, or every id listed before a submission

    // a and b play the earlier works and n the new one. They ascend in this order, which the
    // expected lists rely on because the ids read are sorted before the comparison.
    const QString a = u"7400000000000000001"_s;
    const QString b = u"7400000000000000002"_s;
    const QString n = u"7400000000000000009"_s;
    const auto ids = [](const QStringList& list) { return QJsonArray::fromStringList(list); };
    // An empty list is a record that nothing was listed before the submission. A missing "before"
    // means that there is no record, and the two lead to different answers for the same row.
    const QJsonObject noneBefore {{u"before"_s, QJsonArray()}};
    QTest::newRow("earlier works of the very same title are out")
        << QJsonArray {work(a, u"晚风"_s), work(b, u"晚风"_s, u"已上架"_s)} << QJsonObject {{u"before"_s, ids({a, b})}}
        << u"absent"_s << QStringList();
    QTest::newRow("an earlier batch of the title waiting at its authorisation is out")
        << QJsonArray {work(a, u"晚风"_s, u"待授权"_s)} << QJsonObject {{u"before"_s, ids({a})}} << u"absent"_s
        << QStringList();
    // Taking out a, which was listed before, leaves n as the one candidate.
    QTest::newRow("one new row of the title beside an earlier one")
        << QJsonArray {work(a, u"晚风"_s), work(n, u"晚风"_s, u"待授权"_s)} << QJsonObject {{u"before"_s, ids({a})}}
        << u"found"_s << QStringList {n};
    // A single row of the exact title, and still no "found": without a record it could be an
    // earlier work.
    QTest::newRow("the title's row without a record of what was listed before")
        << QJsonArray {work(n, u"晚风"_s, u"待授权"_s)} << QJsonObject() << u"unknown"_s << QStringList();
    // An id the release already holds settles the question without a record of earlier works, and
    // a of the same title is passed over.
    QTest::newRow("the release's own work without that record")
        << QJsonArray {work(a, u"晚风"_s), work(n, u"晚风"_s)} << QJsonObject {{u"known"_s, ids({n})}} << u"found"_s
        << QStringList {n};
    // Listed since the submission, so it might be this release drawn differently. With the same id
    // in "before", as in the next row, it is ruled out and the answer becomes "absent".
    QTest::newRow("a new row of a longer title")
        << QJsonArray {work(a, u"晚风（旧版）"_s)} << noneBefore << u"unknown"_s << QStringList();
    QTest::newRow("a longer title listed before")
        << QJsonArray {work(a, u"晚风（旧版）"_s)} << QJsonObject {{u"before"_s, ids({a})}} << u"absent"_s
        << QStringList();
    QTest::newRow("another title of the release beside the title")
        << QJsonArray {work(n, u"晚风"_s, u"待授权"_s), work(b, u"晚风（DJ广场舞）"_s, u"待授权"_s)}
        << QJsonObject {{u"before"_s, QJsonArray()}, {u"siblings"_s, ids({u"晚风（DJ广场舞）"_s})}} << u"found"_s
        << QStringList {n};
    // A sibling's row is not the title's, but it shows that the site took something of this
    // release. The title is then reported as unknown and not as absent.
    QTest::newRow("only another title of the release")
        << QJsonArray {work(b, u"晚风（DJ广场舞）"_s, u"待授权"_s)}
        << QJsonObject {{u"before"_s, QJsonArray()}, {u"siblings"_s, ids({u"晚风（DJ广场舞）"_s})}} << u"unknown"_s
        << QStringList();
    // Both rows are new and carry the exact title, so nothing tells them apart, and no id is
    // returned for either.
    QTest::newRow("two new rows of the title")
        << QJsonArray {work(a, u"晚风"_s), work(n, u"晚风"_s)} << noneBefore << u"unknown"_s << QStringList();
    QTest::newRow("another release's work of the title")
        << QJsonArray {work(a, u"晚风"_s)} << QJsonObject {{u"before"_s, QJsonArray()}, {u"others"_s, ids({a})}}
        << u"absent"_s << QStringList();
    QTest::newRow("a new row whose site tag is not the title's")
        << QJsonArray {JsonFixtures::merged(work(n, u"晚风"_s, u"待授权"_s), {{u"tag"_s, u"原创"_s}})} << noneBefore
        << u"found"_s << QStringList {n};
    // The baseline mode collects the ids to keep as "before" for a later reading. It takes in the
    // longer title b, since that row holds the text too, and leaves out n with a different title.
    QTest::newRow("what is listed before a submission")
        << QJsonArray {work(a, u"晚风"_s), work(b, u"晚风（旧版）"_s), work(n, u"晴天"_s)}
        << QJsonObject {{u"mode"_s, u"baseline"_s}} << u"listed"_s << QStringList {a, b};
}

// The reader tells the release's own rows from the account's earlier works of the same title: only what was
// listed before the submission, or what the release already holds, is known; a title is no identity.
void OfficialWorksTest::readsTheRelease()
{
    QFETCH(QJsonArray, works);
    QFETCH(QJsonObject, options);
    QFETCH(QString, answer);
    QFETCH(QStringList, ids);
    m_page.open(worksPath, {{u"works"_s, works}});
    QCOMPARE(m_page.eval(PageScripts::text(u"official-works.js"_s)), QJsonValue(true));
    // The options go into the call as compact JSON, which is a valid JavaScript expression.
    // begin() answers at once and the reading goes on in the page, so the result has to be polled
    // for.
    QCOMPARE(m_page.eval(u"window.qvWorks.begin('晚风', %1)"_s.arg(
                 QString::fromUtf8(QJsonDocument(options).toJson(QJsonDocument::Compact)))),
        QJsonValue(u"started"_s));
    QTRY_VERIFY_WITH_TIMEOUT(m_page.eval(u"window.qvWorks.result()"_s).isObject(), 60000);
    const QJsonObject result = m_page.eval(u"window.qvWorks.result()"_s).toObject();
    QCOMPARE(result.value(u"answer"_s).toString(), answer);
    // A baseline answers with "ids" and a reading with "rows"; both are gathered into one list.
    // For "unknown" and "absent" it has to stay empty, so this also checks that no doubtful row is
    // handed out.
    QStringList read = result.value(u"ids"_s).toVariant().toStringList();
    for (const QJsonValue& row : result.value(u"rows"_s).toArray())
        read.append(row.toObject().value(u"id"_s).toString());
    read.sort();
    QCOMPARE(read, ids);
}

void OfficialWorksTest::readsVisibleWorks_data()
{
    QTest::addColumn<QJsonArray>("works");
    QTest::addColumn<StateMap>("states"); // job id -> state read; the other jobs stay as they were
    QTest::addColumn<int>("count");

    // The count is of distinct ids long enough to be work ids: 1234567890, 2234567890 listed
    // twice, and 3234567890 make 3, while the nine-digit id is left out. J3 is counted but keeps
    // its state, because its row shows none. The site's 待授权 becomes the program's 等待授权.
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
    // The check time is taken from the clock during the reading, so it can only be tested against
    // a moment before and one after.
    const QDateTime before = QDateTime::currentDateTimeUtc();
    read();
    const QDateTime after = QDateTime::currentDateTimeUtc();

    QCOMPARE(m_manager->message.get(),
        u"已核对当前网页 %1 首；未显示的作品保持原状态，可搜索作品或翻页后继续核对"_s.arg(count));
    QVERIFY(m_manager->chromeConnected.get());
    for (const FanqieUploadJob& original : listedJobs()) {
        const FanqieUploadJob job = stored(original.id);
        // The job must be equal in every field: a reading may not touch even the check time of a
        // job it did not find.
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
    // The detail holds both state and source, so equal lists in equal order show that the reading
    // was saved for all jobs.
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
    // The scenario does contain a work that would match J1, so the jobs stay unchanged because of
    // the page and not for want of rows.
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
    // Replaces the shared page's session that makeManager() put in, so the kill below hits a
    // browser no other test depends on.
    m_manager->chromeSessions.insert(ReleaseFixture::account, session);
    m_manager->syncVisibleOfficialWorks();
    // One command is the endless loop and the other the reading's first evaluation. Killing before
    // both are pending could end the browser before the reading has asked anything.
    QTRY_COMPARE(session->pendingCount(), 2);
    chromium.kill(session);
    QTRY_VERIFY(!m_manager->checkingOfficialStatus.get());
    // The kill has to end each waiting command with the interruption, not just the reading's, or a
    // caller would wait for ever.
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
    // Each command raises the session's sequence, evaluations by the test included. Nothing
    // between this line and the comparison may therefore talk to the page.
    const qint64 sent = m_page.session()->sequence();

    m_manager->syncVisibleOfficialWorks();
    // The flag rises only when no release operation is working. The second call comes while the
    // first reading runs and must add no commands, so the total stays at 2.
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
    // The test's own evaluations raise this number too, so in the working case the comparison
    // comes before the page is asked for its path.
    const qint64 sent = m_page.session()->sequence();

    m_manager->openOfficialWorks();
    if (working) {
        QCOMPARE(m_manager->message.get(), u"请先完成当前网页草稿"_s);
        // qWaitFor gives true as soon as a command is sent, so the negation requires 50
        // milliseconds of silence. The refusal also leaves the tab on the upload page and the
        // connected flag down.
        QVERIFY(!QTest::qWaitFor([this, sent] { return m_page.session()->sequence() != sent; }, 50));
        QCOMPARE(m_page.eval(u"location.pathname"_s), QJsonValue(uploadPath));
        QVERIFY(!m_manager->chromeConnected.get());
        return;
    }
    QTRY_VERIFY(m_manager->chromeConnected.get());
    // The ready mark is tested together with the path, since the path alone changes before the
    // page has rendered.
    QTRY_COMPARE(m_page.eval(u"document.body?.dataset.fxReady === '1' && location.pathname"_s), QJsonValue(worksPath));
    QCOMPARE(m_manager->message.get(), u"原状态"_s);
}

void OfficialWorksTest::checkKeepsTheBatchPage_data()
{
    QTest::addColumn<QString>("kept"); // the batch's page: "draft", "authorisation" or "closed" (a draft's, gone)
    QTest::addColumn<QJsonArray>("works"); // the works list besides the batch's own
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("layout"); // of the list's rows: "cells", or "stacked" (cover, title and id in one cell)
    QTest::addColumn<bool>("late"); // the list tab's page script comes only after more looks than a loaded list gets
    QTest::addColumn<QStringList>("states"); // of 晴天 and 雨天 afterwards; empty: as they were
    QTest::addColumn<QStringList>("workIDs"); // bound to 晴天 and 雨天; empty: none
    QTest::addColumn<QJsonValue>("listedBefore"); // the ids the list showed before the batch's submission; null: unread

    const QString keptText = u"；本批网页已保留"_s;
    // Each song has a row and a work id of its own, while the batch entry names both songs, so
    // opening one row leads to the authorisation step of the whole batch.
    const auto waiting = [](const QString& id, const QString& title) {
        return row(id, u"待授权"_s, {{u"title"_s, title}, {u"batch"_s, QJsonArray::fromStringList(batchTitles)}});
    };
    const QString oneInReview = u"官网作品记录：本批 2 首中，审核中 1 首（雨天），未找到 1 首（晴天）"_s + keptText;
    const QString bothWaiting = u"官网作品记录：本批 2 首中，待授权 2 首（晴天、雨天）"_s + keptText;
    // Earlier works whose titles hold the batch's: the site's search lists them too.
    // On sale, so not open to editing: the authorisation step is the batch's.
    const QJsonObject longerSunny
        = row(u"7300000000000000007"_s, u"已上架"_s, {{u"title"_s, u"晴天（DJ舞曲）"_s}, {u"editable"_s, false}});
    const QJsonObject longerRainy
        = row(u"7300000000000000008"_s, u"已上架"_s, {{u"title"_s, u"雨天（旧版）"_s}, {u"editable"_s, false}});
    const QStringList asTheyWere;
    const QString draft = u"待网页提交"_s;
    const QString rainyID = u"7300000000000000009"_s;
    // The first job's expected state equals the one it starts with and its work id is empty. The
    // test reads this pair as "unchanged" and compares the whole job.
    const QStringList rainyInReview {draft, u"审核中"_s};
    const QStringList rainyBound {QString(), rainyID};
    const QStringList bothWaitingStates {u"等待授权"_s, u"等待授权"_s};
    const QStringList bothBound {waitingWorkID, u"7300000000000000002"_s};
    // Wrapped in a QJsonValue so that the column can also hold null, which stands for a batch
    // whose submission kept no record.
    const auto ids = [](const QStringList& list) { return QJsonValue(QJsonArray::fromStringList(list)); };
    const QJsonValue none = ids({}); // nothing listed before the submission
    const QJsonValue longerIDs = ids({u"7300000000000000007"_s, u"7300000000000000008"_s});
    QTest::newRow("draft left by a site failure, nothing listed")
        << u"draft"_s << QJsonArray {row(u"7300000000000000009"_s, u"已上架"_s, {{u"title"_s, u"别的歌"_s}})}
        << u"官网作品记录：本批 2 首均未在官网作品列表中找到"_s + keptText << u"cells"_s << false << asTheyWere
        << asTheyWere << ids({u"7300000000000000009"_s});
    QTest::newRow("draft, one title listed in review")
        << u"draft"_s << QJsonArray {row(rainyID, u"审核中"_s, {{u"title"_s, u"雨天"_s}})} << oneInReview << u"cells"_s
        << false << rainyInReview << rainyBound << none;
    // The search for 晴天 shows just 晴天（DJ舞曲）, listed before the submission, so the song counts as
    // not found. The search for 雨天 shows the real row beside 雨天（旧版）, and the real one is taken.
    QTest::newRow("draft, a longer title beside one and instead of the other")
        << u"draft"_s << QJsonArray {longerSunny, row(rainyID, u"审核中"_s, {{u"title"_s, u"雨天"_s}}), longerRainy}
        << oneInReview << u"cells"_s << false << rainyInReview << rainyBound << longerIDs;
    QTest::newRow("draft, cover, title and id in one cell")
        << u"draft"_s << QJsonArray {row(rainyID, u"审核中"_s, {{u"title"_s, u"雨天"_s}}), longerSunny} << oneInReview
        << u"stacked"_s << false << rainyInReview << rainyBound << longerIDs;
    // A busy machine: the new tab has the list's page but not yet its script.
    QTest::newRow("draft, the list's script late")
        << u"draft"_s << QJsonArray {row(rainyID, u"审核中"_s, {{u"title"_s, u"雨天"_s}})} << oneInReview << u"cells"_s
        << true << rainyInReview << rainyBound << none;
    QTest::newRow("authorisation step") << u"authorisation"_s
                                        << QJsonArray {waiting(waitingWorkID, u"晴天"_s),
                                               waiting(u"7300000000000000002"_s, u"雨天"_s)}
                                        << bothWaiting << u"cells"_s << false << bothWaitingStates << bothBound << none;
    QTest::newRow("authorisation step, cover, title and id in one cell, longer titles beside")
        << u"authorisation"_s
        << QJsonArray {longerRainy, waiting(waitingWorkID, u"晴天"_s), longerSunny,
               waiting(u"7300000000000000002"_s, u"雨天"_s)}
        << bothWaiting << u"stacked"_s << false << bothWaitingStates << bothBound << longerIDs;
    // Two new works of one title: neither is surely the job's, and the line says that it cannot tell.
    QTest::newRow("authorisation step, a title listed twice")
        << u"authorisation"_s
        << QJsonArray {waiting(waitingWorkID, u"晴天"_s), waiting(u"7300000000000000002"_s, u"雨天"_s),
               waiting(u"7300000000000000003"_s, u"雨天"_s)}
        << u"官网作品记录未能核对：搜索“雨天”的结果中有多首提交后新出现的同名作品（2 条）"_s + keptText << u"cells"_s
        << false << asTheyWere << asTheyWere << none;
    // The page went with its tab (or its browser, after a restart): the line never claims it kept.
    QTest::newRow("draft's page closed")
        << u"closed"_s << QJsonArray {}
        << u"官网作品记录：本批 2 首均未在官网作品列表中找到；账号浏览器中没有本批网页"_s << u"cells"_s << false
        << asTheyWere << asTheyWere << none;
    // The account released songs of the same titles before; the site took nothing of this batch.
    const QJsonArray sameTitles {row(u"7300000000000000005"_s, u"审核中"_s, {{u"title"_s, u"晴天"_s}}),
        row(u"7300000000000000006"_s, u"已上架"_s, {{u"title"_s, u"雨天"_s}})};
    // The next row uses the same works and differs only in the record. With both ids recorded as
    // earlier the songs are not found; with no record the check stops at 晴天 and says that it
    // cannot tell.
    QTest::newRow("draft, earlier works of the same titles listed before")
        << u"draft"_s << sameTitles << u"官网作品记录：本批 2 首均未在官网作品列表中找到"_s + keptText << u"cells"_s
        << false << asTheyWere << asTheyWere << ids({u"7300000000000000005"_s, u"7300000000000000006"_s});
    QTest::newRow("draft, works of the titles, what was listed before unknown")
        << u"draft"_s << sameTitles
        << u"官网作品记录未能核对：搜索“晴天”的结果中有同名作品，本批提交前未记录官网已有作品，无法确认是否本首（"_s
            + u"晴天 作品ID：7300000000000000005 审核中 ✎）"_s + keptText
        << u"cells"_s << false << asTheyWere << asTheyWere << QJsonValue();
}

// "核对官网记录" while the browser keeps a batch's page (a draft with its files after a site failure, or the
// authorisation step): the works list is read in a tab of its own, which is closed again; the batch's page stays
// the same tab showing the same step, and the line says what the list shows of the batch's titles. A job without
// a work id whose title the list shows in one row takes that row's state and work id: the rows say what the line
// says. A job still waiting for its signature keeps its stop.
void OfficialWorksTest::checkKeepsTheBatchPage()
{
    QFETCH(QString, kept);
    QFETCH(QJsonArray, works);
    QFETCH(QString, message);
    QFETCH(QString, layout);
    QFETCH(bool, late);
    QFETCH(QStringList, states);
    QFETCH(QStringList, workIDs);
    QFETCH(QJsonValue, listedBefore);
    // The field stays unset when the column is null, which is different from an empty list: unset
    // means that no record was made.
    QList<FanqieUploadJob> batch = waitingBatch();
    for (FanqieUploadJob& job : batch) {
        if (listedBefore.isArray())
            job.worksListedBefore = listedBefore.toVariant().toStringList();
    }
    const QJsonObject list {{u"works"_s, works}, {u"worksLayout"_s, layout}};
    QString shown;
    if (kept != u"authorisation"_s) {
        // Dresses the jobs as a submission that failed halfway. The release mark and the
        // submission time matter below: a job found in review must lose them, and a job that was
        // not found must keep them.
        for (FanqieUploadJob& job : batch) {
            job.state = u"待网页提交"_s;
            job.releaseMark = u"发行失败"_s;
            job.detail
                = u"发行步骤未完成，请核对官网草稿后继续：作品信息提交重试两次仍失败；素材及页面已保留：服务繁忙"_s;
            job.submissionMarkedAt = QDateTime::currentDateTimeUtc();
        }
        QJsonObject scenario = list;
        scenario.insert(
            u"rows"_s, QJsonArray {QJsonObject {{u"title"_s, u"晴天"_s}}, QJsonObject {{u"title"_s, u"雨天"_s}}});
        m_page.open(uploadPath, scenario);
        shown = u"[...document.querySelectorAll('input[placeholder*=\"作品名称\"]')].map(e => e.value).join('|')"_s;
    } else {
        // The authorisation step is reached as an operator would reach it, by the edit icon of the
        // first editable row. The longer titles are marked as not editable so that this click
        // opens the batch.
        m_page.open(worksPath, list);
        QCOMPARE(m_page.installUploader(), QJsonValue(true));
        m_page.click(u"document.querySelector('tr.arco-table-tr .icon-general:not(.icon-disable)')"_s);
        QTRY_COMPARE(m_page.eval(u"document.body.innerText.includes('选择签约模式')"_s), QJsonValue(true));
        shown = u"[...document.querySelectorAll('.auth-right-item .song-name')].map(e => e.textContent).join('|') + "
                "document.body.innerText.includes('选择签约模式')"_s;
    }
    // What the page shows, its path and its tab's id together identify it. Comparing the three
    // afterwards tells an untouched page from one that was reloaded or opened again in another
    // tab.
    const QJsonValue before = m_page.eval(shown);
    const QString path = m_page.eval(u"location.pathname"_s).toString();
    const std::optional<QString> page = m_page.session()->targetID();
    if (kept == u"closed"_s) {
        m_page.close();
        m_page.site().setScenario(list); // a page opened from now on shows the site's empty form
    }
    makeManager(batch);
    const qsizetype readsBefore = m_page.site().worksReads().size();
    const QString script = u"/__fx/site.js"_s;
    // The kept page has loaded by now, so holding the script delays just the tab that the check
    // opens. The script must be released again below, or that tab would never become ready.
    if (late)
        m_page.site().server().hold("GET", script);
    const qint64 sent = m_page.session()->sequence();

    // With released jobs this call sends the tab to the works list, as openOfficialWorks() tests.
    // With an unfinished batch it must start a check instead and leave the batch's tab where it
    // is.
    m_manager->openOfficialWorks();
    QVERIFY(m_manager->checkingOfficialStatus.get());
    if (late) {
        // Forty commands to the browser: more than the looks at a list that has loaded.
        QTRY_VERIFY_WITH_TIMEOUT(
            m_page.session()->sequence() - sent > 40 || !m_manager->checkingOfficialStatus.get(), 60000);
        m_page.site().server().release("GET", script);
    }
    QTRY_VERIFY_WITH_TIMEOUT(!m_manager->checkingOfficialStatus.get(), 60000);
    QVERIFY2(m_manager->message.get() == message, qPrintable(m_manager->message.get()));
    // The list as it opens, then each title's search.
    // A reading that cannot tell stops at that title.
    const QStringList reads = message.contains(u"搜索“晴天”"_s) ? QStringList {QString(), u"晴天"_s}
                                                                 : QStringList {QString(), u"晴天"_s, u"雨天"_s};
    // Each read is given by its search text, the empty one being the list as it opened. In the
    // cases without a record the message names 晴天, so 雨天 must not have been searched for.
    QCOMPARE(m_page.site().worksReads().mid(readsBefore), reads);
    if (kept != u"closed"_s) {
        QCOMPARE(m_page.session()->targetID(), page);
        QCOMPARE(m_page.eval(u"location.pathname"_s).toString(), path);
        QCOMPARE(m_page.eval(shown), before);
    }
    // Waits because the jobs file may be written after the flag has fallen. Once equal to the
    // disk, the jobs in memory stand for both in the checks below.
    QTRY_COMPARE(m_f->jobsOnDisk(), m_manager->jobs->values());
    const QList<FanqieUploadJob> after = m_manager->jobs->values();
    QCOMPARE(after.size(), batch.size());
    for (qsizetype n = 0; n < batch.size(); ++n) {
        const FanqieUploadJob& job = after.at(n);
        const FanqieUploadJob& before = batch.at(n);
        // A job counts as untouched when no states are given, or when its state stays the same and
        // no work id is bound. At the authorisation step the state stays the same too, but an id
        // is bound, so those jobs go on to the detailed checks.
        if (states.isEmpty() || (states.at(n) == before.state && workIDs.at(n).isEmpty())) {
            QCOMPARE(job, before);
            continue;
        }
        QCOMPARE(job.state, states.at(n));
        QCOMPARE(job.officialWorkID, std::optional(workIDs.at(n)));
        QCOMPARE(job.statusSource, std::optional(worksListSource));
        QVERIFY(job.submittedAt);
        // Finding the work proves that it was submitted, not that the contract is signed. A
        // waiting job therefore gets its id but keeps its stop, while one in review has passed it
        // and loses the marks of the failed submission.
        if (job.state == u"等待授权"_s) {
            // Not signed: the stop and its words stay.
            QCOMPARE(job.detail, before.detail);
            QCOMPARE(job.releaseMark, before.releaseMark);
        } else {
            QCOMPARE(job.releaseMark, std::nullopt);
            QCOMPARE(job.submissionMarkedAt, std::nullopt);
        }
    }
}

void OfficialWorksTest::recordOfficialStatus_data()
{
    QTest::addColumn<QString>("job");
    QTest::addColumn<QString>("state");
    QTest::addColumn<bool>("working");
    QTest::addColumn<bool>("recorded");

    QTest::newRow("not passed") << u"J1"_s << u"未通过"_s << false << true;
    QTest::newRow("waiting for authorisation") << u"J2"_s << u"等待授权"_s << false << true;
    // J0 has no work id, and a published state is refused for such a job. J1 and J2 have one, but
    // no row here tests the published state on them.
    QTest::newRow("published, no work id") << u"J0"_s << u"已上架"_s << false << false;
    QTest::newRow("a word outside the five") << u"J1"_s << u"已发布"_s << false << false;
    // The site says 待授权 where the program says 等待授权. The manual choice takes the program's words,
    // and the translation belongs to the reading of the list.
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
    // The expectation starts from the stored jobs and changes the chosen one alone. Its check time
    // is copied from the result, as it cannot be known beforehand, and then required to be set.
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

void OfficialWorksTest::resumeLooksForTheWork_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("working");
    QTest::addColumn<QStringList>("answers"); // of the successive looks for the id; the last one repeats
    QTest::addColumn<int>("looks"); // 0: nothing starts
    QTest::addColumn<QString>("shown"); // message at the end; empty: unchanged

    // The fake browser answers each reopening with "batch-not-restored", so this failure is the
    // sign that the search for the id succeeded and the next step was reached.
    const QString notRestored = u"恢复合同失败：恢复未确认：等待时间内没有回到授权页面"_s;
    QTest::newRow("blanks around eleven digits") << u"  12345678901 \n"_s << false << QStringList {u"true"_s} << 1
                                                 << notRestored;
    // Full-width digits pass as digits and are not converted: the test expects them in the page's
    // search and in the reopening just as they were typed.
    QTest::newRow("full-width digits") << u"１２３４５６７８９０１"_s << false << QStringList {u"true"_s} << 1
                                       << notRestored;
    QTest::newRow("nine digits") << u"123456789"_s << false << QStringList {u"true"_s} << 0 << QString();
    QTest::newRow("a letter") << u"12345a78901"_s << false << QStringList {u"true"_s} << 0 << QString();
    QTest::newRow("another operation working") << u"12345678901"_s << true << QStringList {u"true"_s} << 0 << QString();
    QTest::newRow("listed on the third look")
        << u"12345678901"_s << false << QStringList {u"false"_s, u"false"_s, u"true"_s} << 3 << notRestored;
    QTest::newRow("an evaluation error counts as missing")
        << u"12345678901"_s << false << QStringList {u"error"_s, u"true"_s} << 2 << notRestored;
    // The single answer repeats, so the looks end by their own limit of 30 and the operator is
    // told to search for the work.
    QTest::newRow("never listed") << u"12345678901"_s << false << QStringList {u"false"_s} << 30
                                  << u"恢复合同失败：当前官网列表没有该作品，请搜索作品后再恢复"_s;
}

void OfficialWorksTest::resumeLooksForTheWork()
{
    QFETCH(QString, typed);
    QFETCH(bool, working);
    QFETCH(QStringList, answers);
    QFETCH(int, looks);
    QFETCH(QString, shown);
    // A browser of answers the test writes: the looks are counted exactly.
    FakeDevToolsEndpoint endpoint;
    QVERIFY(endpoint.listen());
    m_f->t.env.fanqieOrigin = QUrl(u"http://music.fanqie.test:9"_s);
    // The pause between looks is cut to a millisecond, so even the case with 30 looks ends
    // quickly.
    m_f->t.env.timing.worksListCheck = std::chrono::milliseconds(1);
    endpoint.addTarget(m_f->t.env.fanqieURL(uploadPath).toString());
    const QString lookPrefix = u"(document.body?.innerText || '').includes("_s;
    int looked = 0;
    // Answers by the kind of expression: a look for the id takes the next scripted answer, the
    // reopening fails in a fixed way, and other evaluations such as the uploader script give true.
    // Commands that are not evaluations get the endpoint's default. The lambda refers to locals of
    // this test, so it must not outlive them.
    endpoint.setResponder([&](const DevToolsCommand& command) -> std::optional<QByteArray> {
        const QString expression = command.params.value(u"expression"_s).toString();
        if (command.method != u"Runtime.evaluate"_s)
            return endpoint.defaultAnswer(command);
        QJsonValue value = true; // the uploader script
        if (expression.startsWith(lookPrefix)) {
            // Beyond the end of the list the last answer is used, so a single "false" serves for
            // all looks.
            const QString answer = answers.value(looked++, answers.last());
            if (answer == u"error"_s) {
                return FakeDevToolsEndpoint::reply(command,
                    {{u"result"_s, QJsonObject {{u"type"_s, u"object"_s}}},
                        {u"exceptionDetails"_s, QJsonObject {{u"exception"_s, QJsonObject {{u"description"_s, u"页面载入中"_s}}}}}});
            }
            value = answer == u"true"_s;
        } else if (expression.startsWith(u"(async (workID)"_s)) {
            value = u"batch-not-restored"_s;
        }
        return FakeDevToolsEndpoint::reply(command, {{u"result"_s, QJsonObject {{u"value"_s, value}}}});
    });
    const QString accountID = u"8E2B4C6D-1A3F-4B5C-9D7E-0F1A2B3C4D5E"_s;
    // Points the account's profile directory at the fake endpoint. The file has to be there before
    // the manager first uses the session made below.
    endpoint.writePortFile(ChromeUploadSession::profileDirectory(accountID, m_f->t.env));
    makeManager(waitingBatch());
    m_manager->chromeSessions.insert(ReleaseFixture::account, std::make_shared<ChromeUploadSession>(accountID, m_f->t.env));
    m_manager->isWorking = working;
    m_manager->message = u"原状态"_s;
    m_manager->resumeWorkID = typed;

    m_manager->resumeSubmittedBatch();
    // Refused input and a busy manager must leave no trace: no request or command within 50
    // milliseconds, the old message, and the working flag as the test had set it.
    if (looks == 0) {
        QCOMPARE(m_manager->isWorking.get(), working);
        QVERIFY(!QTest::qWaitFor([&endpoint] { return !endpoint.http.requests().isEmpty(); }, 50));
        QVERIFY(endpoint.commands.isEmpty());
        QCOMPARE(m_manager->message.get(), u"原状态"_s);
        return;
    }
    QVERIFY(m_manager->isWorking.get());
    QTRY_VERIFY_WITH_TIMEOUT(!m_manager->isWorking.get(), 30000);
    QCOMPARE(m_manager->message.get(), shown);
    QCOMPARE(looked, looks);
    const QString bare = typed.trimmed();
    QStringList sent;
    // Checks the commands as they were sent: a navigation may go only to the works list, and each
    // look must search for the trimmed id, so the blanks around the typed text never reach the
    // page.
    for (const DevToolsCommand& command : std::as_const(endpoint.commands)) {
        if (command.method == u"Page.navigate"_s)
            QCOMPARE(command.params.value(u"url"_s).toString(), m_f->t.env.fanqieURL(worksPath).toString());
        const QString expression = command.params.value(u"expression"_s).toString();
        if (expression.startsWith(lookPrefix))
            QCOMPARE(expression, lookPrefix + FakeSitePage::jsText(bare) + u")"_s);
        if (expression.startsWith(u"(async (workID)"_s))
            sent.append(expression);
    }
    // The site is asked to reopen the row only once the id was seen, with the bare id as its argument.
    if (shown.contains(u"等待时间内没有回到授权页面"_s))
        QCOMPARE(sent,
            QStringList {FakeSitePage::asyncCall(
                u"return await window.qvUploader.resumeContract(workID)"_s, {{u"workID"_s, bare}})});
    else
        QVERIFY(sent.isEmpty());
    QVERIFY(m_manager->chromeConnected.get());
    // The batch was not restored in any of these cases, so its jobs must still be waiting as they
    // were stored.
    QCOMPARE(m_manager->jobs.get(), waitingBatch());
}

void OfficialWorksTest::resumeOutcomes_data()
{
    QTest::addColumn<bool>("editable");
    QTest::addColumn<QString>("shown");

    QTest::newRow("whole chain") << true << completed;
    QTest::newRow("edit entry missing") << false << u"恢复合同失败：恢复未确认：作品没有编辑入口"_s;
}

void OfficialWorksTest::resumeOutcomes()
{
    QFETCH(bool, editable);
    QFETCH(QString, shown);
    m_f->t.env.timing.worksListCheck = std::chrono::milliseconds(50);
    m_f->t.env.timing.contractSubmissionPoll = std::chrono::milliseconds(5);
    // The tab starts on the upload page and not on the list, so the manager has to navigate before
    // it can look for the work.
    m_page.open(uploadPath, waitingList(batchTitles, {{u"editable"_s, editable}}));
    const QList<FanqieUploadJob> batch = waitingBatch();
    makeManager(batch);
    m_manager->authorizationJobIDs = idsOf(batch);
    m_manager->resumeWorkID = u" "_s + waitingWorkID;
    // Where the batch's contract is signed: asked while the page waits for the answer to its click.
    QString signedOn;
    // The answer is stored in a local variable of this test. The connection is therefore cut as
    // soon as the manager is idle, before a later event could write to it.
    const auto onSign = connect(&m_page.site(), &FakeFanqieSite::eventReceived, this, [this, &signedOn](const QJsonObject& e) {
        if (e.value(u"type"_s) == u"sign"_s)
            signedOn = m_page.eval(u"location.pathname"_s).toString();
    });

    m_manager->resumeSubmittedBatch();
    QVERIFY(m_manager->isWorking.get());
    QTRY_VERIFY_WITH_TIMEOUT(!m_manager->isWorking.get(), 60000);
    disconnect(onSign);
    QCOMPARE(m_manager->message.get(), shown);
    // Without an edit entry the chain stops before the contract: the jobs are unchanged, no
    // receipt is written and the site has seen no signature.
    if (!editable) {
        QCOMPARE(m_manager->jobs.get(), batch);
        QCOMPARE(receiptsOnDisk(), (QMap<QString, QString>()));
        QCOMPARE(siteEvents(u"sign"_s), 0);
        return;
    }
    QCOMPARE(signedOn, uploadPath);
    // The receipts must cover exactly the jobs of the batch, each one confirmed, and the manager
    // must have let go of its list of jobs to authorise.
    QMap<QString, QString> confirmed;
    for (const FanqieUploadJob& job : m_f->jobsOnDisk()) {
        QCOMPARE(job.state, u"已提交"_s);
        confirmed.insert(job.id, u"confirmed"_s);
    }
    QCOMPARE(receiptsOnDisk(), confirmed);
    QVERIFY(m_manager->authorizationJobIDs.isEmpty());
}

void OfficialWorksTest::prepareCurrentContract_data()
{
    QTest::addColumn<QString>("step"); // where the tab stands: "authorisation", "preview", "generating"
    QTest::addColumn<QStringList>("songs"); // listed by the site for the batch
    QTest::addColumn<QString>("checkedMode"); // empty: no contract checked yet
    QTest::addColumn<QString>("mode");
    QTest::addColumn<bool>("working");
    QTest::addColumn<QString>("shown"); // empty: unchanged
    QTest::addColumn<int>("previews"); // the page's prepareContract runs
    QTest::addColumn<int>("signs"); // clicks the manager made
    QTest::addColumn<bool>("submitted");

    const QStringList three = batchTitles + QStringList {u"多云"_s};
    // The click was made before the manager came in, so it has to recognise the running generation
    // and record it. No new preview and no new signature are expected, since a second click would
    // sign again.
    QTest::newRow("tab generating a checked contract")
        << u"generating"_s << batchTitles << u"exclusive"_s << u"exclusive"_s << false << completed << 0 << 0 << true;
    // The check was for the exclusive mode and the setting now says otherwise. The preparation
    // runs once, finds that the open contract cannot be confirmed for the new mode, and nothing is
    // signed.
    QTest::newRow("mode changed since the check")
        << u"preview"_s << batchTitles << u"exclusive"_s << u"nonexclusive"_s << false
        << u"合同预览未完成：当前合同的授权方式无法确认，请返回官网选择签约模式页面，再按软件设置准备合同。"_s << 1 << 0
        << false;
    QTest::newRow("nothing checked yet")
        << u"authorisation"_s << batchTitles << QString() << u"exclusive"_s << false << completed << 1 << 1 << true;
    // The site lists 多云 besides the two songs of the batch. The comparison comes before the
    // preparation, so neither a preview nor a signature is expected.
    QTest::newRow("songs differ from the batch")
        << u"authorisation"_s << three << QString() << u"exclusive"_s << false
        << u"合同预览未完成：官网合同歌曲与本批队列不一致，请核对作品编号"_s << 0 << 0 << false;
    QTest::newRow("another operation working")
        << u"generating"_s << batchTitles << u"exclusive"_s << u"exclusive"_s << true << QString() << 0 << 0 << false;
}

void OfficialWorksTest::prepareCurrentContract()
{
    QFETCH(QString, step);
    QFETCH(QStringList, songs);
    QFETCH(QString, checkedMode);
    QFETCH(QString, mode);
    QFETCH(bool, working);
    QFETCH(QString, shown);
    QFETCH(int, previews);
    QFETCH(int, signs);
    QFETCH(bool, submitted);
    m_f->t.env.timing.contractSubmissionPoll = std::chrono::milliseconds(5);
    openAuthorisation(songs);
    // The arguments of the test's own preparation, which moves the page from the authorisation
    // step to the preview before the manager exists.
    const QJsonObject exclusivePersonal {{u"mode"_s, u"exclusive"_s}, {u"knownMode"_s, QString()},
        {u"identity"_s, u"personal"_s}, {u"company"_s, QString()}};
    if (step != u"authorisation"_s) {
        QCOMPARE(m_page.eval(FakeSitePage::asyncCall(
                     u"return await window.qvUploader.prepareContract(mode, knownMode, identity, company)"_s,
                     exclusivePersonal)),
            QJsonValue(u"contract-preview"_s));
    }
    // Needs the preview reached just above. The answer "signing" says only that the click was
    // made, so the test then waits until the page itself reports the generation.
    if (step == u"generating"_s) {
        // Clicked before the program stopped: the site generates the contract, nothing recorded it.
        QCOMPARE(m_page.eval(u"window.qvUploader.confirmContract('personal', '', 'exclusive')"_s),
            QJsonValue(u"signing"_s));
        QTRY_COMPARE(
            m_page.eval(u"window.qvUploader.contractSubmissionState()"_s), QJsonValue(u"contract-generating"_s));
    }
    // Set up after the test's own preparation, so that one is not counted. The test's own
    // signature is left out differently, by subtracting the number of signatures seen so far.
    notePreparations();
    const int signsBefore = siteEvents(u"sign"_s);
    const QList<FanqieUploadJob> batch = waitingBatch();
    makeManager(batch);
    // Puts the manager in the state this step needs: the jobs awaiting authorisation, the mode
    // wanted now and the mode last checked. The last one stays unset when there was no check, and
    // contractReady is false so that the manager must find out from the page.
    m_manager->authorizationJobIDs = idsOf(batch);
    m_manager->authorizationMode = mode;
    m_manager->contractAuthorizationMode
        = checkedMode.isEmpty() ? std::nullopt : std::optional<QString>(checkedMode);
    m_manager->contractReady = false;
    m_manager->isWorking = working;
    m_manager->message = u"原状态"_s;
    const qint64 sent = m_page.session()->sequence();

    m_manager->prepareCurrentContract();
    // The flag was raised by the test, so a refused call leaves it up. Waiting for it to fall, as
    // the other branch does, would run into the timeout.
    if (working) {
        QVERIFY(!QTest::qWaitFor([this, sent] { return m_page.session()->sequence() != sent; }, 50));
        QVERIFY(m_manager->isWorking.get());
    } else {
        QVERIFY(m_manager->isWorking.get());
        QTRY_VERIFY_WITH_TIMEOUT(!m_manager->isWorking.get(), 60000);
    }
    QCOMPARE(m_manager->message.get(), shown.isEmpty() ? u"原状态"_s : shown);
    QCOMPARE(siteEvents(u"prepare"_s), previews);
    QCOMPARE(siteEvents(u"sign"_s) - signsBefore, signs);
    // Stays empty when nothing was submitted. One comparison then covers both outcomes: a
    // confirmed receipt for each job, or none at all.
    QMap<QString, QString> receipts;
    for (const FanqieUploadJob& job : m_f->jobsOnDisk()) {
        QCOMPARE(job.state, submitted ? u"已提交"_s : u"等待授权"_s);
        if (submitted)
            receipts.insert(job.id, u"confirmed"_s);
    }
    QCOMPARE(receiptsOnDisk(), receipts);
    QCOMPARE(m_manager->authorizationJobIDs.isEmpty(), submitted);
}

QTEST_GUILESS_MAIN(OfficialWorksTest)
#include "official_works_test.moc"
