/*
 * Drives the upload manager through one song's form row: binding the people, handing over audio,
 * lyrics and cover, and waiting for the page to finish with each. Most tests open the fake page
 * with a JSON scenario, install the uploader, start one of the manager's coroutines and judge it
 * by its failure text, the page log and values read back from the page. Tests that need the exact
 * expression or the exact moment of an answer put a session on a scripted endpoint under the same
 * account id instead. One browser serves the whole run, while fixture and manager are new for each
 * test and data row.
 */
#include "release/automation/chrome_upload_session.h"
#include "release/fanqie_upload_manager.h"

#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

#include "async_wait.h"
#include "fake_devtools_endpoint.h"
#include "fake_site_page.h"
#include "release_fixture.h"
#include "test_files.h"

using namespace Qt::StringLiterals;
using JsonFixtures::merged;
using namespace std::chrono_literals;

namespace {
const QString uploadPath = QString::fromLatin1(ChromeUploadSession::uploadPagePath);
// Ties three things together: the job's account, the key of the session in `chromeSessions`, and
// the profile folder in which a scripted endpoint leaves its port file.
const QString accountID = u"2B7E4C91-3D5A-4E6F-9A8B-0C1D2E3F4A5B"_s;
// Must differ from `musicianID`: the binding proof is expected to hold this id for lyricist and
// composer and the other for the singer.
const QString selfID = u"9876543210"_s;
// The refusal text for namesakes below spells this id out as 1234567890, so a change in the
// fixture has to be followed there.
const QString musicianID = ReleaseFixture::musicianID;
const QString namesakeID = u"1111111111"_s;

QJsonObject musician(const QString& id, const QString& name)
{
    return {{u"id"_s, id}, {u"name"_s, name}};
}

// A form on which the job's people can be bound: the holder and the musician the search finds.
QJsonObject bindingScenario()
{
    return {{u"selfId"_s, selfID}, {u"musicians"_s, QJsonArray {musician(musicianID, ReleaseFixture::musicianName)}}};
}

// Called anew for the manager's list and for the call under test; the fixed id is what links the
// two copies. The audio path leads nowhere because prepareForm fills in text and people only, and
// the files go in through attachFile with paths of their own.
FanqieUploadJob formJob()
{
    return FanqieUploadJob {.id = u"JOB-1"_s,
        .accountID = accountID,
        .recordID = u"REC"_s,
        .title = u"晴天"_s,
        .audioPath = u"/nowhere/song.mp3"_s,
        .lyrics = u"歌词"_s,
        .musicianName = ReleaseFixture::musicianName,
        .musicianID = musicianID,
        .state = u"处理中"_s,
        .detail = QString(),
        .isAIWork = true};
}
} // namespace

//! Filling one song's row: the manager's page calls against the uploader in headless Chromium on the fake
//! creator site, and the crop-error clock against a scripted DevTools endpoint.
class UploadFormTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void asyncJavaScriptSortsTheArguments();
    void jsStringReadsBackInThePage_data();
    void jsStringReadsBackInThePage();
    void prepareFormRefusals_data();
    void prepareFormRefusals();
    void prepareFormKeepsTheBindingProof();
    void bindingProofOfARemovedJob();
    void attachFileLeavesWhatThePageHas_data();
    void attachFileLeavesWhatThePageHas();
    void audioWaitEnds_data();
    void audioWaitEnds();
    void cropErrorThatStaysEndsTheWait();
    void cropErrorThatVanishesResetsTheClock();
    void fastCoverReturnsOnceTheCropIsConfirmed();
    void retriedCoverReachesThePage();
    void oneJobEndToEnd();

private:
    void openForm(const QJsonObject& scenario);
    //! Counts the page's scopeStatus calls in `window.__checks`.
    void countChecks();
    // The failure text of handing `file` to row 0, empty on success. With `wait` the call lasts
    // until the page reports the upload done or failed; without it a cover returns as soon as its
    // crop is confirmed.
    QString attachFailure(
        const QString& file, const QString& kind, bool wait, const std::optional<QString>& name = std::nullopt);
    // The folders of temporary cover copies that still exist. It sees those of earlier tests too,
    // so a test that leaves one behind must remove it.
    QStringList coverCopies() const;

    QTemporaryDir m_temp; // first in, last out: the browser's folders lie below it
    FakeSitePage m_page;
    std::unique_ptr<ReleaseFixture> m_f;
    std::shared_ptr<FanqieUploadManager> m_manager;
};

void UploadFormTest::initTestCase()
{
    // Temporary copies of covers land here, where the test can see every one of them.
    QVERIFY(m_temp.isValid());
    // Set before the browser starts and before any manager exists, so that both put their
    // temporary files below `m_temp`, which itself was created in the previous temporary folder.
    qputenv("TMPDIR", QFile::encodeName(m_temp.path()));
    // A skip in initTestCase skips every test of the class, including those that would need only
    // the scripted endpoint.
    if (!m_page.start())
        QSKIP("no Chromium installed");
}

void UploadFormTest::init()
{
    m_f = std::make_unique<ReleaseFixture>();
    // The intervals are set before makeManager, so the manager starts out with them.
    Timing& timing = m_f->t.env.timing;
    timing.scopeCheck = 50ms; // 3 s for 60 checks
    timing.coverScopeCheck = 20ms;
    timing.coverConfirmationCheck = 20ms;
    // How long a crop error may stay before the wait gives up: at 20 ms between looks, about ten
    // looks at most.
    timing.cropAnomaly = 200ms;
    m_f->storeAccounts({ReleaseFixture::storedAccount(accountID, true)}, accountID);
    m_manager = m_f->makeManager();
    // The manager looks its session up by account, so this entry sends its page calls to the fake
    // site.
    m_manager->chromeSessions.insert(accountID, m_page.session());
}

void UploadFormTest::cleanup()
{
    m_page.close();
    m_manager.reset();
    m_f.reset();
}

// Opens a new page with `scenario` and puts `window.qvUploader` into it. Whatever a test patches
// on that object has to be patched after this call, as a new page starts with a new window.
void UploadFormTest::openForm(const QJsonObject& scenario)
{
    m_page.open(uploadPath, scenario);
    QCOMPARE(m_page.installUploader(), QJsonValue(true));
}

void UploadFormTest::countChecks()
{
    // The wrapper calls the original detached from its object, which works only as long as
    // scopeStatus does not use `this`. The count survives the manager's own installation of the
    // uploader because that keeps an existing object.
    m_page.eval(u"(() => { window.__checks = 0; const own = window.qvUploader.scopeStatus; "
                "window.qvUploader.scopeStatus = (...a) => { window.__checks += 1; return own(...a); }; })()"_s);
}

QString UploadFormTest::attachFailure(
    const QString& file, const QString& kind, bool wait, const std::optional<QString>& name)
{
    return failureOf(m_manager->attachFile(file, kind, 0, name, wait));
}

QStringList UploadFormTest::coverCopies() const
{
    return QDir(m_temp.path()).entryList({u"qv-cover-*"_s}, QDir::Dirs);
}

void UploadFormTest::asyncJavaScriptSortsTheArguments()
{
    // The expression as sent, from a scripted endpoint.
    FakeDevToolsEndpoint endpoint;
    QVERIFY(endpoint.listen());
    endpoint.addTarget(m_f->t.env.fanqieURL(uploadPath).toString());
    endpoint.writePortFile(ChromeUploadSession::profileDirectory(accountID, m_f->t.env));
    // Replaces the page session that init stored under the same key.
    m_manager->chromeSessions.insert(accountID, std::make_shared<ChromeUploadSession>(accountID, m_f->t.env));
    const QJsonObject arguments {{u"mode"_s, u"exclusive"_s}, {u"knownMode"_s, QString()},
        {u"identity"_s, u"company"_s}, {u"company"_s, u"晴川"_s}};
    awaitTask(m_manager->asyncJavaScript(u"return 1"_s, arguments));
    // A QJsonObject keeps its keys sorted, so `mode`, inserted first, is sent last. Parameter
    // names and values are written in that same order, which is what pairs them up; the empty
    // `knownMode` is sent as "" and not dropped, or `mode` would slide into its place.
    QCOMPARE(endpoint.commands.last().params.value(u"expression"_s).toString(),
        uR"((async (company,identity,knownMode,mode) => {return 1})(...["晴川","company","","exclusive"]))"_s);

    // In the page each value reaches the parameter of its name.
    m_manager->chromeSessions.insert(accountID, m_page.session());
    openForm({});
    // The call to the endpoint may already have set the flag; cleared here, it can only become
    // true through the next call.
    m_manager->chromeConnected = false;
    const auto value
        = awaitTask(m_manager->asyncJavaScript(u"return [company, identity, knownMode, mode]"_s, arguments));
    QCOMPARE(value, QJsonValue(QJsonArray {u"晴川"_s, u"company"_s, QString(), u"exclusive"_s}));
    QVERIFY(m_manager->chromeConnected);
}

void UploadFormTest::jsStringReadsBackInThePage_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("quote and backslash") << uR"(a"b\c)"_s;
    // U+2028 is legal in JSON, but older JavaScript treats it as a line break that ends a string
    // literal.
    QTest::newRow("line breaks") << u"一\n二\r\u2028三"_s;
    QTest::newRow("script end tag") << u"</script><b>'x'</b>"_s;
    QTest::newRow("Chinese and emoji") << u"作品🎵"_s;
}

void UploadFormTest::jsStringReadsBackInThePage()
{
    QFETCH(QString, text);
    openForm({});
    // jsString returns a complete literal, quotes included, so it can stand as an array element.
    // The first row must come back as the same five characters: a, quote, b, backslash, c.
    QCOMPARE(m_page.eval(u"["_s + FanqieUploadManager::jsString(text) + u"][0]"_s), QJsonValue(text));
}

// A number in a row's name is the code the uploader's prepare answers. Zero and above is the index
// of the filled row, a negative number a refusal that the manager turns into the message given
// here.
void UploadFormTest::prepareFormRefusals_data()
{
    QTest::addColumn<QJsonObject>("scenario");
    QTest::addColumn<QString>("answer"); // empty: the uploader answers; else what prepare answers instead
    QTest::addColumn<QString>("message");

    // The draft carries the same title as formJob, which alone is enough to refuse.
    QTest::newRow("-4 a draft with the title")
        << QJsonObject {{u"rows"_s, QJsonArray {QJsonObject {{u"title"_s, u"晴天"_s}}}}} << QString()
        << u"网页已有同名草稿，请先核对，避免覆盖另一版本或重复上传"_s;
    // Both candidates have the right name and neither has the right id. The manager must not pick
    // one by name, and the message has to say which field failed and why.
    QTest::newRow("-2 namesakes without the musician's id")
        << merged(bindingScenario(),
               {{u"musicians"_s,
                   QJsonArray {musician(namesakeID, ReleaseFixture::musicianName),
                       musician(u"2222222222"_s, ReleaseFixture::musicianName)}}})
        << QString()
        << u"词曲、制作人或歌手未在番茄表单中选中；singer_id_list：同名艺人有多个候选，未找到指定 ID 1234567890"_s;
    // The form offers no AI choice while formJob has `isAIWork` set, so the two cannot be made to
    // agree.
    QTest::newRow("-3 no AI-usage choice") << merged(bindingScenario(), {{u"aiUsage"_s, false}}) << QString()
                                           << u"番茄表单的 AI 作品选项与发行设置不一致"_s;
    QTest::newRow("-7") << QJsonObject() << u"-7"_s << u"找不到番茄歌曲上传表单；请登录并打开‘上传作品’页面"_s;
    // The text '0' looks like row 0 but is refused, not converted.
    QTest::newRow("not a number") << QJsonObject() << u"'0'"_s << u"番茄上传表单没有返回结果"_s;
    // Cutting 1.5 down to 1 would send the files to the wrong row.
    QTest::newRow("no whole number") << QJsonObject() << u"1.5"_s << u"番茄上传表单没有返回结果"_s;
}

void UploadFormTest::prepareFormRefusals()
{
    QFETCH(QJsonObject, scenario);
    QFETCH(QString, answer);
    QFETCH(QString, message);
    openForm(scenario);
    // Installing again keeps the object, and with it a prepare that answers what no form of the fake gives.
    if (!answer.isEmpty())
        m_page.eval(u"window.qvUploader.prepare = async () => "_s + answer);
    m_manager->jobs = QList<FanqieUploadJob> {formJob()};
    QCOMPARE(failureOf(m_manager->prepareForm(formJob(), false)), message);
    // The job is in the list, so a proof could have been stored; a refused form must leave none.
    QVERIFY(!m_manager->jobs->first().artistBindingIDs);
}

void UploadFormTest::prepareFormKeepsTheBindingProof()
{
    openForm(bindingScenario());
    // Replaces the property with one that counts its reads. The setter still takes what the
    // uploader writes, so binding works as usual and only the manager's fetching of the proof
    // shows up in the count.
    m_page.eval(u"(() => { window.__proofReads = 0; let proof; Object.defineProperty(window.qvUploader, "
                "'bindingProof', {get() { window.__proofReads += 1; return proof; }, set(v) { proof = v; }}); })()"_s);
    m_manager->jobs = QList<FanqieUploadJob> {formJob()};

    // With `true` the row is filled but the proof is neither read nor stored; the call with
    // `false` further down does both, on the same row 0.
    QCOMPARE(awaitTask(m_manager->prepareForm(formJob(), true)), 0);
    QCOMPARE(m_page.eval(u"window.__proofReads"_s), QJsonValue(0));
    QVERIFY(!m_manager->jobs->first().artistBindingIDs);

    QCOMPARE(awaitTask(m_manager->prepareForm(formJob(), false)), 0);
    const QMap<QString, QStringList> bound {
        {u"lyricist_id_list"_s, {selfID}}, {u"composer_id_list"_s, {selfID}}, {u"singer_id_list"_s, {musicianID}}};
    // Read from disk, not from memory: the ids must already be saved when prepareForm returns.
    QCOMPARE(m_f->jobsOnDisk().first().artistBindingIDs, bound);
    QCOMPARE(m_page.eval(u"document.getElementById('songs_0_name').value"_s), QJsonValue(u"晴天"_s));
}

void UploadFormTest::bindingProofOfARemovedJob()
{
    // A slow singer search keeps the page binding long after the lyricist is in, on a loaded machine too.
    QJsonObject scenario = bindingScenario();
    scenario.insert(u"searchDelayMs"_s, 4000);
    openForm(scenario);
    m_manager->jobs = QList<FanqieUploadJob> {formJob()};
    // Started but not awaited, so the test can act while the page is still busy; QTRY_VERIFY keeps
    // the event loop running meanwhile.
    QCoro::Task<qint64> filling = m_manager->prepareForm(formJob(), false);
    // Removed while the page binds the people.
    QTRY_VERIFY(m_page.log().contains(u"add-self songs_0_lyricist_id_list"_s));
    // Without its entry in the list the proof has nowhere to go, and prepareForm must fail instead
    // of returning a row whose binding is not on record.
    m_manager->jobs = QList<FanqieUploadJob>();
    QCOMPARE(failureOf(std::move(filling)), u"无法保存词曲与歌手的实际绑定 ID，请核对表单"_s);
    // The page did finish binding the singer, so the failure comes from the missing job and not
    // from the form.
    QVERIFY(m_page.log().contains(u"bound songs_0_singer_id_list %1"_s.arg(musicianID)));
}

void UploadFormTest::attachFileLeavesWhatThePageHas_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("events"); // page log lines after the call, beside the hand-over's own

    QTest::newRow("audio done") << u"audio"_s << u"song.mp3"_s
                                << QStringList {u"file songs_0_songFile song.mp3"_s, u"upload-done songs_0_songFile"_s};
    // The open crop dialog is confirmed and the upload awaited, without a second hand-over.
    QTest::newRow("cover in its crop dialog")
        << u"cover"_s << u"封面.png"_s
        << QStringList {u"file songs_0_coverImage_input 封面.png"_s, u"crop-open 0"_s, u"crop-confirm 0"_s,
               u"upload-done songs_0_coverImage_input"_s};
}

void UploadFormTest::attachFileLeavesWhatThePageHas()
{
    QFETCH(QString, kind);
    QFETCH(QString, name);
    QFETCH(QStringList, events);
    openForm({});
    // Puts the file in without the manager, as if an earlier attempt had done it. Audio is then
    // awaited until done, while the cover is left in its open crop dialog.
    m_page.handOver(0, kind, name);
    if (kind == u"audio"_s)
        QTRY_VERIFY(m_page.log().contains(u"upload-done songs_0_songFile"_s));

    // A path with no file: any hand-over would fail with "上传文件不存在".
    const QString absent = m_f->t.path(u"absent/"_s + name);
    QCOMPARE(failureOf(m_manager->attachFile(absent, kind, 0, std::nullopt, true)), QString());
    // The whole log is compared, so a second "file" line would fail the test even if the call
    // itself succeeded.
    QCOMPARE(m_page.log(), events);
}

void UploadFormTest::audioWaitEnds_data()
{
    QTest::addColumn<QJsonObject>("upload");
    QTest::addColumn<QString>("message");
    // The count is left out where it depends on how soon the page reports the failure.
    QTest::addColumn<int>("checks"); // scopeStatus calls; -1: not counted

    QTest::newRow("failed") << QJsonObject {{u"fail"_s, QJsonArray {u"audio"_s}}} << u"song.mp3 在番茄网页上传失败"_s
                            << -1;
    // One look before the hand-over, then exactly 60 checks.
    QTest::newRow("never done") << QJsonObject {{u"delayMs"_s, 100000000}}
                                << u"song.mp3 上传后 120 秒内未得到番茄完成状态，请在网页检查"_s << 61;
}

void UploadFormTest::audioWaitEnds()
{
    QFETCH(QJsonObject, upload);
    QFETCH(QString, message);
    QFETCH(int, checks);
    openForm({{u"upload"_s, upload}});
    countChecks();
    // The file on disk is qv-song.mp3, yet the messages say song.mp3: they use the name passed in,
    // not the one in the path.
    const QString file = m_page.writeFile(u"qv-song.mp3"_s, "not really audio");
    QCOMPARE(attachFailure(file, u"audio"_s, true, u"song.mp3"_s), message);
    if (checks >= 0)
        QCOMPARE(m_page.eval(u"window.__checks"_s), QJsonValue(checks));
}

void UploadFormTest::cropErrorThatStaysEndsTheWait()
{
    openForm({{u"crop"_s, QJsonObject {{u"error"_s, true}}}});
    const QString file = m_page.writePicture(u"封面.png"_s, 1200);
    const QString failure = attachFailure(file, u"cover"_s, true);
    // Only the start is compared, because the picture states that follow depend on the page.
    QVERIFY2(failure.startsWith(u"封面裁剪异常；图片加载状态：[{\"tag\":\"IMG\""_s), qPrintable(failure));
    QVERIFY(coverCopies().isEmpty());
}

void UploadFormTest::cropErrorThatVanishesResetsTheClock()
{
    FakeDevToolsEndpoint endpoint;
    QVERIFY(endpoint.listen());
    const QString target = endpoint.addTarget(m_f->t.env.fanqieURL(uploadPath).toString()).value(u"id"_s).toString();
    // The limit is wide enough to tell a reset clock from a running one, and the 5 ms looks let
    // the last probes follow each other well within it. The manager is made again so that it works
    // with these values.
    m_f->t.env.timing.cropAnomaly = 1s;
    m_f->t.env.timing.coverScopeCheck = 5ms;
    m_manager = m_f->makeManager();
    endpoint.writePortFile(ChromeUploadSession::profileDirectory(accountID, m_f->t.env));
    m_manager->chromeSessions.insert(accountID, std::make_shared<ChromeUploadSession>(accountID, m_f->t.env));

    // The crop error shows, is gone on the second look (answered only after the limit has passed since the
    // first), shows again twice; then the cover is done.
    const QString probe = u"/裁剪异常/.test(document.body?.innerText || '')"_s;
    int probes = 0;
    // The unanswered second probe. Its reply is built from this command later, so that it reaches
    // the evaluation still waiting for it.
    std::optional<DevToolsCommand> held;
    endpoint.setResponder([&](const DevToolsCommand& command) -> std::optional<QByteArray> {
        const QString expression = command.params.value(u"expression"_s).toString();
        const auto value = [&](const QJsonValue& v) {
            return FakeDevToolsEndpoint::reply(command, {{u"result"_s, QJsonObject {{u"value"_s, v}}}});
        };
        // Reports "done" only after the fourth probe, which ends the wait on the next look.
        if (expression.contains(u"scopeStatus("_s))
            return value(probes >= 4 ? u"done"_s : u"crop"_s);
        // Compared as a whole: if the manager words its probe differently, the count stays 0 and
        // the test stops at its first wait.
        if (expression == probe) {
            probes += 1;
            if (probes == 2) {
                held = command;
                return std::nullopt;
            }
            return value(true);
        }
        // No crop gets confirmed, so the loop has to go on looking.
        if (expression.contains(u"confirmCoverCrop()"_s))
            return value(false);
        return endpoint.defaultAnswer(command);
    });

    QElapsedTimer sinceFirst;
    QCoro::Task<void> waiting = m_manager->waitForScope(0, u"cover"_s, u"封面.jpg"_s);
    QTRY_VERIFY(probes >= 1);
    // Starts a little after the manager saw the first error, so 1100 ms here is at least as long
    // on the manager's clock and safely past its 1 s limit.
    sinceFirst.start();
    QTRY_VERIFY(held.has_value());
    QTRY_VERIFY_WITH_TIMEOUT(sinceFirst.elapsed() > 1100, 5000);
    // The error is gone, which must reset the clock. Otherwise the third probe, more than 1.1 s
    // after the first, would exceed the limit and fail the wait; with the reset, the third and
    // fourth lie only a few milliseconds apart.
    endpoint.send(target, FakeDevToolsEndpoint::reply(*held, {{u"result"_s, QJsonObject {{u"value"_s, false}}}}));
    QCOMPARE(failureOf(std::move(waiting)), QString());
    QCOMPARE(probes, 4);
}

void UploadFormTest::fastCoverReturnsOnceTheCropIsConfirmed()
{
    // The cropped picture stays in its upload.
    openForm({{u"upload"_s, QJsonObject {{u"delayMs"_s, 100000000}}}});
    const QString file = m_page.writePicture(u"封面.png"_s, 1200);
    QCOMPARE(attachFailure(file, u"cover"_s, false), QString());
    // Still uploading, so the call returned without waiting for an end that does not come within
    // the test.
    QCOMPARE(m_page.eval(u"window.qvUploader.scopeStatus(0, 'cover', '封面.png')"_s), QJsonValue(u"uploading"_s));
    QVERIFY(m_page.log().contains(u"crop-confirm 0"_s));
    // The page may still read the copy: it is left for later removal.
    QCOMPARE(m_manager->deferredUploadFolders.size(), 1);
    // The copy keeps the cover's own file name, the name by which the status is asked above.
    QCOMPARE(QDir(m_manager->deferredUploadFolders.first()).entryList(QDir::Files), QStringList {u"封面.png"_s});
    // Removed by hand, as later tests expect coverCopies() to be empty.
    QVERIFY(QDir(m_manager->deferredUploadFolders.first()).removeRecursively());
}

void UploadFormTest::retriedCoverReachesThePage()
{
    openForm({{u"upload"_s, QJsonObject {{u"fail"_s, QJsonArray {u"cover"_s}}}}});
    const QString file = m_page.writePicture(u"封面.jpg"_s, 1200);
    QCOMPARE(attachFailure(file, u"cover"_s, true), u"封面.jpg 在番茄网页上传失败"_s);

    // Changes the open page's settings, so the retry meets the row as the failed attempt left it.
    m_page.eval(u"window.__fxConfig.upload.fail = []"_s);
    QCOMPARE(attachFailure(file, u"cover"_s, true), QString());
    // Two hand-overs: unlike a finished upload, a failed one does not count as already there.
    QCOMPARE(m_page.log().count(u"file songs_0_coverImage_input 封面.jpg"_s), 2);
    QVERIFY(m_page.log().contains(u"upload-done songs_0_coverImage_input"_s));
    QVERIFY(coverCopies().isEmpty());
    // A call that waits for the end removes its copy itself, after failure and success alike, and
    // defers nothing.
    QVERIFY(m_manager->deferredUploadFolders.isEmpty());
}

void UploadFormTest::oneJobEndToEnd()
{
    openForm(bindingScenario());
    m_manager->jobs = QList<FanqieUploadJob> {formJob()};
    // The first pass supplies the row that every later call has to address.
    const qint64 row = awaitTask(m_manager->prepareForm(formJob(), true));
    // Named as the driver names its temporary copies: the site shows the file's own name.
    const QString audio = m_page.writeFile(u"晴天.mp3"_s, "not really audio");
    const QString lyrics = m_page.writeFile(u"晴天.txt"_s, "歌词");
    const QString cover = m_page.writePicture(u"封面.jpg"_s, 1200);

    awaitTask(m_manager->attachFile(audio, u"audio"_s, row, u"晴天.mp3"_s, true));
    awaitTask(m_manager->attachFile(lyrics, u"lyric"_s, row, u"晴天.txt"_s, true));
    // The second pass, now with the binding proof, must find the row it filled before; another
    // index would mean a second song.
    QCOMPARE(awaitTask(m_manager->prepareForm(formJob(), false)), row);
    awaitTask(m_manager->attachFile(cover, u"cover"_s, row, std::nullopt, true));

    const QJsonObject names {{u"audio"_s, u"晴天.mp3"_s}, {u"lyric"_s, u"晴天.txt"_s}, {u"cover"_s, u"封面.jpg"_s}};
    // The keys of the argument object become the parameter names used in the script, so they have
    // to match `row`, `names` and `title`.
    const auto answer = awaitTask(m_manager->asyncJavaScript(u"return window.qvUploader.inspect(row, names, title)"_s,
        {{u"row"_s, row}, {u"names"_s, names}, {u"title"_s, u"晴天"_s}}));
    QCOMPARE(answer, QJsonValue(u"ready"_s));
}

QTEST_GUILESS_MAIN(UploadFormTest)
#include "upload_form_test.moc"
