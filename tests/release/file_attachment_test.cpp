/*
 * Runs ChromeUploadSession::attach() against two back ends and checks the outcome, the commands
 * sent and the failure files left behind. m_page is one real browser, started once for the whole
 * run, and each test that uses it opens the page variant it needs. m_endpoint is a scripted
 * DevTools server, rebuilt with m_world before every test, whose responder decides each answer and
 * whose command list shows the order of calls. Both kinds of test also look at
 * upload-page-failure.json and .png, each in the app support folder of its own environment.
 */
#include "release/automation/chrome_upload_session.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>
#include <QTimer>

#include "async_wait.h"
#include "fake_devtools_endpoint.h"
#include "fake_site_page.h"
#include "session_outcome.h"
#include "test_environment.h"
#include "test_files.h"

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {
const QString uploadPath = QString::fromLatin1(ChromeUploadSession::uploadPagePath);
const QString endpointAccount = u"7D3B2A19-4C5E-4F60-8A1B-2C3D4E5F6A7B"_s;
const QByteArray pngSignature = QByteArray::fromHex("89504E470D0A1A0A");
// The hit-test script opens with JSON.stringify( as well, so the prefix has to run as far as the
// problem key to tell the two record scripts apart.
const QString generalRecordStart = u"JSON.stringify({problem:window.qvUploader?.problem,"_s;

// QJsonObject keeps its keys sorted, so the text does not depend on insertion order and can be
// compared as a plain string.
QString compact(const QJsonObject& object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// Nests the value as result.result.value, the shape of a by-value Runtime.evaluate answer. The
// type reads "object" even when a test passes a string, and a default QJsonValue goes out as null.
QByteArray valueReply(const DevToolsCommand& command, const QJsonValue& value)
{
    return FakeDevToolsEndpoint::reply(
        command, {{u"result"_s, QJsonObject {{u"type"_s, u"object"_s}, {u"value"_s, value}}}});
}
} // namespace

//! Handing files to the upload form: the two routes in headless Chromium on the fake creator site, and what
//! only a scripted DevTools endpoint can show (no command at all, a failing screenshot, the exact order).
class FileAttachmentTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void refusals_data();
    void refusals();
    void fileInputRoute();
    void chooserRoute();
    void chooserThatNeverOpensLeavesTheGeneralRecord();
    void pageWithoutUploaderFailsAtTheHandOver();
    void chooserRouteCleansUp_data();
    void chooserRouteCleansUp();
    void hitTestRecordStaysWhenTheGeneralOneFails();

private:
    // Belongs to the browser page's environment. Tests on the scripted endpoint write elsewhere
    // and build their paths from m_world->env instead.
    QString recordPath(const QString& name) const { return m_page.env().appSupportFolder() + u"/"_s + name; }
    //! A session attached to the scripted endpoint's upload page.
    std::shared_ptr<ChromeUploadSession> endpointSession();

    FakeSitePage m_page;
    std::unique_ptr<TestEnvironment> m_world;
    std::unique_ptr<FakeDevToolsEndpoint> m_endpoint;
    QString m_target;
};

// A skip in initTestCase skips every test of the class, so without Chromium the scripted endpoint
// tests do not run either.
void FileAttachmentTest::initTestCase()
{
    // The production look interval: a real browser reports its chooser a moment after the click.
    if (!m_page.start([](AppEnvironment& env) { env.timing.chooserLook = 100ms; }))
        QSKIP("no Chromium installed");
    QVERIFY(QDir().mkpath(m_page.env().appSupportFolder()));
}

void FileAttachmentTest::init()
{
    // The page's folder outlives a single test, so a record left by an earlier one would break the
    // checks that no failure file exists. A missing file makes remove() return false, which is
    // fine here.
    QFile::remove(recordPath(u"upload-page-failure.json"_s));
    QFile::remove(recordPath(u"upload-page-failure.png"_s));
    m_world = std::make_unique<TestEnvironment>();
    m_endpoint = std::make_unique<FakeDevToolsEndpoint>();
    QVERIFY(m_endpoint->listen());
    m_target = m_endpoint->addTarget(u"http://music.fanqie.test:9"_s + uploadPath).value(u"id"_s).toString();
}

void FileAttachmentTest::cleanup()
{
    // Runs after failed tests too. The page is closed but m_page itself is kept for the next
    // open(), while the endpoint and its environment are dropped and made anew in init().
    m_page.close();
    m_endpoint.reset();
    m_world.reset();
}

std::shared_ptr<ChromeUploadSession> FileAttachmentTest::endpointSession()
{
    // The port file has to lie in this account's profile directory before connect(), which finds
    // the fake endpoint through it.
    m_endpoint->writePortFile(ChromeUploadSession::profileDirectory(endpointAccount, m_world->env));
    auto session = std::make_shared<ChromeUploadSession>(endpointAccount, m_world->env);
    // Waits for the connection to finish, so callers that read the command count afterwards leave
    // out whatever connecting sent.
    awaitTask(session->connect());
    return session;
}

void FileAttachmentTest::refusals_data()
{
    QTest::addColumn<bool>("attached");
    QTest::addColumn<bool>("fileExists");
    QTest::addColumn<QString>("outcome");

    // A connected session with a missing file: the refusal must come from the file check, before
    // the page is touched.
    QTest::newRow("no file at the path") << true << false << u"上传文件不存在"_s;
    // The focus click is the first command, and a detached session does not connect by itself.
    QTest::newRow("detached session") << false << true << u"interrupted"_s;
}

void FileAttachmentTest::refusals()
{
    QFETCH(bool, attached);
    QFETCH(bool, fileExists);
    QFETCH(QString, outcome);
    // The detached variant has the same account and environment but gets neither a port file nor a
    // connect() call.
    auto session = attached ? endpointSession() : std::make_shared<ChromeUploadSession>(endpointAccount, m_world->env);
    const QString file = m_world->path(u"song.mp3"_s);
    if (fileExists)
        TestFiles::write(file, "audio");
    const qsizetype before = m_endpoint->commands.size();

    QCOMPARE(sessionOutcome(session->attach(file, 0, u"audio"_s)), outcome);
    // An unchanged count proves that the refusal came before any command, the focus click
    // included.
    QCOMPARE(m_endpoint->commands.size(), before);
}

void FileAttachmentTest::fileInputRoute()
{
    m_page.open(uploadPath, {});
    m_page.installUploader();
    const QString file = m_page.writeFile(u"song.mp3"_s, "not really audio");

    awaitTask(m_page.session()->attach(file, 0, u"audio"_s));
    // Reads the input in the page itself; the log check after it shows that the site also noticed
    // the new file.
    QCOMPARE(m_page.eval(u"document.querySelector('#songs_0_songFile input[type=file]').files[0].name"_s),
        QJsonValue(u"song.mp3"_s));
    // The site logs the file on its own time, possibly after attach() has returned, so this polls
    // rather than checking once.
    QTRY_VERIFY(m_page.log().contains(u"file songs_0_songFile song.mp3"_s));
    QVERIFY(!QFile::exists(recordPath(u"upload-page-failure.json"_s)));
    QVERIFY(!m_page.session()->chooserArmed());
}

void FileAttachmentTest::chooserRoute()
{
    // The row has no input of its own: the site makes one when its control is clicked.
    m_page.open(uploadPath, {{u"fileInputs"_s, u"chooser"_s}});
    m_page.installUploader();
    const QString file = m_page.writeFile(u"song.mp3"_s, "not really audio");
    const auto session = m_page.session();

    awaitTask(session->attach(file, 0, u"audio"_s, true));
    QTRY_VERIFY(m_page.log().contains(u"file songs_0_songFile song.mp3"_s));
    QVERIFY(!session->chooserArmed());
    // The node belongs to the chooser just served; left in place, it could be taken for the answer
    // to a later click.
    QVERIFY(!session->chooserNodeID());
    QVERIFY(!QFile::exists(recordPath(u"upload-page-failure.json"_s)));

    // Interception is off again: another click on the control reports no chooser, even to an armed session.
    session->setChooserArmed(true);
    m_page.click(u"document.querySelector('#songs_0_songFile .upload-input-container')"_s);
    // One entry comes from the click inside attach() and one from the click above. Waiting for the
    // second proves that the control was really hit, so the missing chooser below is not just a
    // missed click.
    QTRY_VERIFY(m_page.log().count(u"chooser songs_0_songFile"_s) == 2);
    // A negative check: when it passes it has waited the full 500 ms, time enough for a late
    // chooser event to show up.
    QVERIFY(!QTest::qWaitFor([&] { return session->chooserNodeID().has_value(); }, 500));
    // Undoes the arming done by hand above.
    session->setChooserArmed(false);
}

void FileAttachmentTest::chooserThatNeverOpensLeavesTheGeneralRecord()
{
    m_page.open(uploadPath, {{u"fileInputs"_s, u"none"_s}});
    m_page.installUploader();
    const QString file = m_page.writeFile(u"song.mp3"_s, "not really audio");

    QCOMPARE(sessionOutcome(m_page.session()->attach(file, 0, u"audio"_s)), u"官网没有打开该歌曲的audio文件选择器"_s);
    // The control did receive the click, so the failure comes from the wait for a chooser and not
    // from a click that went astray.
    QVERIFY(m_page.log().contains(u"chooser songs_0_songFile"_s));
    QVERIFY(!m_page.session()->chooserArmed());

    // The hit-test record was replaced by the general one.
    const QJsonObject record
        = QJsonDocument::fromJson(TestFiles::read(recordPath(u"upload-page-failure.json"_s))).object();
    // keys() returns sorted names, so the expected list must be alphabetical. The exact match also
    // rules out leftover hit-test keys.
    QCOMPARE(record.keys(), (QStringList {u"dialogs"_s, u"problem"_s, u"text"_s, u"url"_s}));
    QVERIFY(record.value(u"url"_s).toString().endsWith(uploadPath));
    QVERIFY(record.value(u"text"_s).toString().contains(u"上传音频"_s));
    QVERIFY(record.value(u"dialogs"_s).isArray());
    QVERIFY(TestFiles::read(recordPath(u"upload-page-failure.png"_s)).startsWith(pngSignature));
}

// installUploader() is left out on purpose: window.qvUploader is undefined, so the script asking
// for the row's input throws. The session gets the error object back in place of an input and
// tries to hand the file to it.
void FileAttachmentTest::pageWithoutUploaderFailsAtTheHandOver()
{
    m_page.open(uploadPath, {});
    const QString file = m_page.writeFile(u"song.mp3"_s, "not really audio");
    const auto session = m_page.session();
    const qint64 before = session->sequence();

    // The thrown error is an object with an id, so the browser itself refuses to give it a file.
    try {
        awaitTask(session->attach(file, 0, u"audio"_s));
        QFAIL("attached to a page without the uploader");
    } catch (const ChromeUploadSession::Failure& failure) {
        QVERIFY(!failure.isInterrupted());
        QVERIFY(!failure.message().isEmpty());
        // The refusal must surface as its own error at once and not end as an operation timeout.
        QVERIFY2(failure.message() != u"Chrome 操作超时，当前草稿需要核对后继续"_s, qPrintable(failure.message()));
    }
    // Focus click (two), the input's evaluation, the refused hand-over and the release.
    QCOMPARE(session->sequence() - before, 5);
    QVERIFY(!session->chooserArmed());
    QVERIFY(!QFile::exists(recordPath(u"upload-page-failure.json"_s)));
}

// The flag picks the script. With false, uploadRect answers null and the page's problem text is
// appended to the message; with true, it answers the point (40.5, 300) and the click there
// triggers the cancel.
void FileAttachmentTest::chooserRouteCleansUp_data()
{
    QTest::addColumn<bool>("cancelAtClick");
    QTest::addColumn<QString>("outcome");

    QTest::newRow("no upload area") << false << u"找不到该歌曲的audio上传区域：上传点击被遮挡：arco-modal-wrapper"_s;
    QTest::newRow("cancelled during the chooser wait") << true << u"已取消"_s;
}

void FileAttachmentTest::chooserRouteCleansUp()
{
    QFETCH(bool, cancelAtClick);
    QFETCH(QString, outcome);
    const QString folder = m_world->env.appSupportFolder();
    // Both files are seeded so the end of the test can tell them apart: the JSON must be
    // overwritten, while the picture must survive the failed screenshot.
    TestFiles::write(folder + u"/upload-page-failure.png"_s, "earlier picture");
    TestFiles::write(folder + u"/upload-page-failure.json"_s, "{}");
    const QString record = uR"({"problem":"p","url":"u","text":"t","dialogs":[]})"_s;
    auto session = endpointSession();
    // Copies share one state: the responder cancels its own copy and the running attach() sees it.
    const CancelToken cancel;

    m_endpoint->setResponder([&](const DevToolsCommand& command) -> std::optional<QByteArray> {
        const QString expression = command.params.value(u"expression"_s).toString();
        if (command.method == u"Page.captureScreenshot"_s)
            return QByteArray(R"({"id":)" + QByteArray::number(command.id) + R"(,"error":{"message":"no frame"}})");
        // The focus click lands at x = 2, so any other x is the click on the upload area. The zero
        // timer puts the cancel off until control returns to the event loop, and the mouse event
        // still falls through to the default answer below.
        if (command.method == u"Input.dispatchMouseEvent"_s && command.params.value(u"x"_s).toDouble() != 2
            && cancelAtClick)
            QTimer::singleShot(0, [cancel] { cancel.cancel(); });
        if (expression.contains(u"fileInput("_s)) // no input: a null object without an id
            return FakeDevToolsEndpoint::reply(
                command, {{u"result"_s, QJsonObject {{u"type"_s, u"object"_s}, {u"subtype"_s, u"null"_s}}}});
        if (expression.contains(u"uploadRect("_s))
            return valueReply(
                command, cancelAtClick ? QJsonValue(QJsonObject {{u"x"_s, 40.5}, {u"y"_s, 300}}) : QJsonValue());
        if (expression.contains(u"problem || ''"_s))
            return valueReply(command, u"上传点击被遮挡：arco-modal-wrapper"_s);
        if (expression.startsWith(generalRecordStart))
            return valueReply(command, record);
        return m_endpoint->defaultAnswer(command);
    });
    const qsizetype before = m_endpoint->commands.size();
    const QString file = m_world->path(u"song.mp3"_s);
    TestFiles::write(file, "audio");

    try {
        awaitTask(session->attach(file, 3, u"audio"_s, false, cancel));
        QFAIL("attached without an upload area or chooser");
    } catch (const StudioError& e) {
        QCOMPARE(e.message(), outcome);
    }

    // Boils each command down to a short label so the whole exchange compares as one list. An
    // evaluation that matches no label keeps its full script, so an unexpected script or a wrong
    // row index shows up in the mismatch.
    QStringList sent;
    for (qsizetype n = before; n < m_endpoint->commands.size(); ++n) {
        const DevToolsCommand& command = m_endpoint->commands[n];
        const QString expression = command.params.value(u"expression"_s).toString();
        sent.append(command.method
            + (command.method == u"Page.setInterceptFileChooserDialog"_s      ? u" "_s + compact(command.params)
                    : expression.startsWith(generalRecordStart)               ? u" record"_s
                    : expression.contains(u"problem || ''"_s)                 ? u" problem"_s
                    : expression.contains(u"uploadRect(3, [\"audio\"][0])"_s) ? u" uploadRect"_s
                    : command.method == u"Runtime.evaluate"_s                 ? u" "_s + expression
                                                                              : QString()));
    }
    // Stands for either half of any click, since coordinates are not part of the label; two in a
    // row make one press and release.
    const QString focus = u"Input.dispatchMouseEvent"_s;
    QStringList expected {focus, focus, u"Runtime.evaluate window.qvUploader.fileInput(3, [\"audio\"][0])"_s,
        u"Page.enable"_s, uR"(Page.setInterceptFileChooserDialog {"enabled":true})"_s,
        u"Runtime.evaluate uploadRect"_s};
    // After uploadRect the rows part: a null area leads to reading the problem, a point leads to
    // the click. No hit-test script appears in either row, as the cancel ends the wait before one
    // is sent.
    expected += cancelAtClick ? QStringList {focus, focus} : QStringList {u"Runtime.evaluate problem"_s};
    // Both failures end alike: record, screenshot, then interception off. The last step must come
    // even though the screenshot fails, or the page would go on swallowing its choosers.
    expected += QStringList {u"Runtime.evaluate record"_s, u"Page.captureScreenshot"_s,
        uR"(Page.setInterceptFileChooserDialog {"enabled":false})"_s};
    QCOMPARE(sent, expected);
    // Offsets 0 and 1 are the focus click, so 2 is the fileInput evaluation. It must ask for a
    // remote object and not a copy, because a file can only be handed to a live element.
    QCOMPARE(m_endpoint->commands[before + 2].params.value(u"returnByValue"_s), QJsonValue(false));

    QCOMPARE(TestFiles::read(folder + u"/upload-page-failure.json"_s), record.toUtf8());
    // The screenshot failed: the earlier picture stays.
    QCOMPARE(TestFiles::read(folder + u"/upload-page-failure.png"_s), QByteArray("earlier picture"));
    QVERIFY(!session->chooserArmed());
    QVERIFY(!session->chooserNodeID());
}

// Traces two records written to the same file: the first script's answer is saved, the second
// script throws, and the saved text must not be lost or blanked. Here the missing input is
// reported as undefined, where the test above uses null; both must lead to the chooser route.
void FileAttachmentTest::hitTestRecordStaysWhenTheGeneralOneFails()
{
    const QString hitTest = uR"({"url":"u","modals":[],"hit":null})"_s;
    QStringList scripts;
    auto session = endpointSession();
    TestFiles::write(m_world->env.appSupportFolder() + u"/upload-page-failure.json"_s, "{}");
    m_endpoint->setResponder([&](const DevToolsCommand& command) -> std::optional<QByteArray> {
        const QString expression = command.params.value(u"expression"_s).toString();
        if (expression.contains(u"fileInput("_s))
            return FakeDevToolsEndpoint::reply(command, {{u"result"_s, QJsonObject {{u"type"_s, u"undefined"_s}}}});
        if (expression.contains(u"uploadRect("_s))
            return valueReply(command, QJsonObject {{u"x"_s, 40.5}, {u"y"_s, 300}});
        if (expression.startsWith(u"JSON.stringify("_s)) {
            scripts.append(expression);
            // The page answers the hit test, then no longer.
            if (scripts.size() == 1)
                return valueReply(command, hitTest);
            // A valid protocol reply whose script threw: there is a result but no value, and
            // exceptionDetails marks the failure.
            return QByteArray(R"({"id":)" + QByteArray::number(command.id)
                + R"(,"result":{"result":{"type":"object"},"exceptionDetails":{"text":"gone"}}})");
        }
        return m_endpoint->defaultAnswer(command);
    });
    const QString file = m_world->path(u"lyrics.txt"_s);
    TestFiles::write(file, "lyrics");

    QCOMPARE(sessionOutcome(session->attach(file, 3, u"lyric"_s)), u"官网没有打开该歌曲的lyric文件选择器"_s);
    // Exactly one hit test and one general record; a retry of the failed script would make it
    // three.
    QCOMPARE(scripts.size(), 2);
    // The clicked point, and the cover element by the index as passed, whatever the kind.
    QVERIFY(scripts[0].contains(u"document.elementFromPoint(40.5,300);"_s));
    QVERIFY(scripts[0].contains(u"document.getElementById('songs_3_coverImage_input')?.outerHTML"_s));
    QVERIFY(scripts[1].startsWith(generalRecordStart));
    QCOMPARE(TestFiles::read(m_world->env.appSupportFolder() + u"/upload-page-failure.json"_s), hitTest.toUtf8());
}

// Guiless still creates a QCoreApplication, whose event loop the timers, sockets and awaited tasks
// depend on.
QTEST_GUILESS_MAIN(FileAttachmentTest)
#include "file_attachment_test.moc"
