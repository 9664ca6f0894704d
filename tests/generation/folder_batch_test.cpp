/*
 * Runs the folder batch of AppModel in this process against a fake service and a fake media host,
 * and compares what the operator sees (rows, summary, log, alerts) with the records kept and the
 * charges made. A test first scripts how the service's tasks end, then lists lyrics through the
 * fake open panel, then starts the batch; the script has to be in place before the start. The
 * fakes answer from the test's own event loop, so a run moves on only while the test waits in it.
 * Several tests step in between, with a stop, an ended login or a held request, and check that no
 * song is charged twice.
 */
#include "generation/records_file.h"
#include "model/app_model.h"

#include <QDir>
#include <QTest>

#include <algorithm>

#include "async_wait.h"
#include "fake_media.h"
#include "fake_quorvel_service.h"
#include "record_printing.h"
#include "test_environment.h"
#include "test_files.h"

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

class FolderBatchTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Qt Test calls init before and cleanup after each test function, and again for each data row,
    // so no model, record or charge carries over.
    void init();
    void cleanup();

    void listsRootTextFilesInNaturalOrder();
    void emptyOutputFolderFollowsSource();
    void unreadableFolderKeepsRows();
    void startPreconditions();
    void failingBalanceEndsRun();
    void runSavesSongsAndCountsBlankRow();
    void countOption_data();
    void countOption();
    void pacingSpacesSubmissions();
    void stopDuringSubmission();
    void refusedLoginStopsSubmittingAndWaits();
    void refusedLoginWhileFollowingSaysSo();
    void pollingLeavesTheSubmissionToTheBatch();
    void savedLoginRunsWholeBatch();

private:
    //! Lists `files` (name -> text) as the lyrics folder through the open panel.
    void chooseFolder(const QMap<QString, QByteArray>& files)
    {
        // Keys may name a subfolder, as "sub/x.txt" does, which puts a file below the listed
        // folder.
        const QString folder = m_world->path(u"lyrics"_s);
        for (auto it = files.constBegin(); it != files.constEnd(); ++it)
            TestFiles::write(folder + u'/' + it.key(), it.value());
        // An empty map writes no file, so the folder still has to be made for the panel to have
        // something real to answer with.
        QDir().mkpath(folder);
        // The answer is queued before chooseSource asks for it.
        m_world->desktop->folderAnswers.append(folder);
        // Counted before the call: the listing is finished once the log has grown, whatever lines
        // earlier steps wrote. A failed wait returns from this helper alone; the calling test goes
        // on.
        const qsizetype lines = m_model->logText().count(u'\n');
        m_model->chooseSource();
        QTRY_VERIFY(m_model->logText().count(u'\n') > lines);
    }
    // Names keep their extension and the model's order, so a comparison checks the sorting as
    // well.
    QStringList rowNames() const
    {
        QStringList names;
        for (const SongItem& row : m_model->songs())
            names.append(row.url.fileName());
        return names;
    }
    //! Every new task finishes as `status`; "completed" comes with two saved-ready versions.
    void tasksEndAs(const QString& status)
    {
        // For "completed" the whole step is replaced by one built on the media host. Other
        // statuses carry no audio, so those tasks end or hang without a download.
        FakeQuorvelService::StatusStep step;
        step.status = status;
        if (status == u"completed"_s)
            step = FakeQuorvelService::completedOn(*m_media);
        // This sets the state of tasks made from now on; a task that already exists is moved with
        // scriptStatus instead.
        m_service->newTaskState = step;
    }
    void runToEnd()
    {
        m_model->start();
        // The run has to show as running as soon as start returns. Without this check a refused
        // start would pass the wait below at once.
        QVERIFY(m_model->isRunning());
        QTRY_VERIFY_WITH_TIMEOUT(!m_model->isRunning(), 60'000);
    }

    // Members are destroyed in reverse order, so the model goes before the servers and the
    // environment it uses, the same order cleanup follows.
    std::unique_ptr<TestEnvironment> m_world;
    std::unique_ptr<FakeQuorvelService> m_service;
    std::unique_ptr<FakeMediaHost> m_media;
    std::unique_ptr<AppModel> m_model;
};

void FolderBatchTest::init()
{
    m_world = std::make_unique<TestEnvironment>();
    m_service = std::make_unique<FakeQuorvelService>();
    m_media = std::make_unique<FakeMediaHost>();
    // Both servers listen before the service's origin is read and the model is made.
    QVERIFY(m_service->listen());
    QVERIFY(m_media->listen());
    m_service->balance = 1000;
    m_world->env.serviceOrigin = m_service->origin();
    m_world->allowRealDownloads();
    // Environment and settings are complete before the model is constructed from them.
    m_world->defaults().setString(u"outputFolder"_s, m_world->path(u"out"_s));
    m_model = std::make_unique<AppModel>(m_world->env);
    // The login below is set by hand only after the model's own session check has ended, so the
    // outcome of that check cannot replace it.
    QTRY_VERIFY(!m_model->checkingSession());
    // The token is set before the flag, so whatever reacts to the login already finds a usable
    // key.
    m_model->apiKey = m_service->issueToken();
    m_model->isAuthenticated = true;
}

void FolderBatchTest::cleanup()
{
    // The model is null when a check in init failed before it was made.
    if (m_model) {
        // A polling loop ends before the model goes, so no request is left in flight.
        m_model->isAuthenticated = false;
        QTRY_VERIFY_WITH_TIMEOUT(!m_model->recordPollingStarted(), 20'000);
    }
    // The model goes first, while the servers and the environment it talks to still exist.
    m_model.reset();
    m_media.reset();
    m_service.reset();
    m_world.reset();
}

void FolderBatchTest::listsRootTextFilesInNaturalOrder()
{
    // "10.txt" tells natural order from plain text order, which would put it before "2.txt".
    // "1.TXT" shows that the extension matches in either case; the hidden file, the .md file and
    // the one in the subfolder must stay out.
    chooseFolder({{u"2.txt"_s, "b"}, {u"10.txt"_s, "c"}, {u"1.TXT"_s, "a"}, {u".hidden.txt"_s, "h"},
        {u"notes.md"_s, "n"}, {u"sub/x.txt"_s, "x"}});
    QCOMPARE(rowNames(), (QStringList {u"1.TXT"_s, u"2.txt"_s, u"10.txt"_s}));
    QCOMPARE(m_model->summary(), u"已找到 3 个根目录 TXT 文件"_s);
    QVERIFY(m_model->logText().endsWith(u"已读取歌词目录：3 首（不会读取子文件夹）\n"_s));
    QCOMPARE(m_model->sourceFolder(), m_world->path(u"lyrics"_s));
    QCOMPARE(m_model->outputFolder(), m_world->path(u"out"_s));
    QCOMPARE(m_world->desktop->panels, (QList<QPair<QString, bool>> {{u"选择歌词文件夹"_s, false}}));
    for (const SongItem& row : m_model->songs())
        QCOMPARE(row.status, u"等待"_s);
}

// An empty output folder is filled in from the chosen source, even when the source holds no
// lyrics. Starting with no rows is then refused with an alert that is there when start returns.
void FolderBatchTest::emptyOutputFolderFollowsSource()
{
    m_model->outputFolder = QString();
    chooseFolder({});
    QCOMPARE(m_model->outputFolder(), m_world->path(u"lyrics/Quorvel成品"_s));
    QCOMPARE(m_model->summary(), u"已找到 0 个根目录 TXT 文件"_s);
    m_model->start();
    QCOMPARE(m_world->desktop->alerts.last().second, u"请先选择包含 TXT 歌词的文件夹"_s);
}

void FolderBatchTest::unreadableFolderKeepsRows()
{
    chooseFolder({{u"1.txt"_s, "a"}});
    // This folder was never made, so the listing fails. The test waits for the alert instead of
    // using chooseFolder, which creates its folder.
    m_world->desktop->folderAnswers.append(m_world->path(u"missing"_s));
    m_model->chooseSource();
    QTRY_COMPARE(m_world->desktop->alerts.size(), 1);
    QVERIFY(m_world->desktop->alerts.first().second.startsWith(u"读取歌词目录失败："_s));
    QCOMPARE(rowNames(), QStringList {u"1.txt"_s});
}

// Each start gets one condition further than the one before: login, then rows, then output folder.
// The order of the alerts is therefore the order of the checks.
void FolderBatchTest::startPreconditions()
{
    m_model->isAuthenticated = false;
    m_model->start();
    m_model->isAuthenticated = true;
    m_model->start();
    chooseFolder({{u"1.txt"_s, "a"}});
    // Cleared after the listing, because choosing a source fills an empty output folder and the
    // third alert would not come.
    m_model->outputFolder = QString();
    m_model->start();
    QCOMPARE(m_world->desktop->alerts,
        (QList<QPair<QString, QString>> {{u"Quorvel音乐"_s, u"请先使用Quorvel网站账号登录"_s},
            {u"Quorvel音乐"_s, u"请先选择包含 TXT 歌词的文件夹"_s}, {u"Quorvel音乐"_s, u"请选择成品文件夹"_s}}));
    QVERIFY(!m_model->isRunning());
    QVERIFY(m_model->recordValues().isEmpty());
}

void FolderBatchTest::failingBalanceEndsRun()
{
    chooseFolder({{u"1.txt"_s, "a"}});
    // The balance is asked for before any record is made, so its failure ends the run with nothing
    // to retry. The "detail" text of the answer ends up in the alert.
    m_service->respondInstead("GET", u"/v1/balance"_s, FakeResponse::json(QJsonObject {{u"detail"_s, u"坏了"_s}}, 500));
    const QString summary = m_model->summary();
    runToEnd();
    QCOMPARE(m_world->desktop->alerts.last().second, u"QuorvelAPI连接或密钥验证失败：坏了"_s);
    QCOMPARE(m_model->summary(), summary);
    QVERIFY(m_model->recordValues().isEmpty());
}

// Two songs saved with both versions, the blank file counted as a failure with its own texts.
void FolderBatchTest::runSavesSongsAndCountsBlankRow()
{
    tasksEndAs(u"completed"_s);
    // The blank file holds only spaces, tabs and line breaks, so a row counts as empty by its
    // content and not by its size.
    chooseFolder({{u"晚风.txt"_s, "风吹过"}, {u"空白.txt"_s, " \n\t\n"}, {u"夜曲.txt"_s, "夜深了"}});
    runToEnd();
    QCOMPARE(m_model->summary(), u"批量完成：成功 2，失败 1"_s);
    QVERIFY(m_model->logText().endsWith(u"批量完成：成功 2，失败 1。成品目录：%1\n"_s.arg(m_world->path(u"out"_s))));
    // Three rows but two charges: the blank one never becomes a paid task.
    QCOMPARE(m_service->charges(), 2);

    for (const SongItem& row : m_model->songs()) {
        if (row.title() == u"空白"_s) {
            QCOMPARE(row.status, u"提交失败：歌词文件为空"_s);
            continue;
        }
        QCOMPARE(row.status, u"生成成功"_s);
        // The row points at the first version: for 晚风 that is out/晚风/版本1/晚风_1.mp3.
        QCOMPARE(row.localFile, m_world->path(u"out/%1/版本1/%1_1.mp3"_s.arg(row.title())));
        QVERIFY(QFileInfo::exists(m_world->path(u"out/%1/版本2/封面.jpg"_s.arg(row.title()))));
    }
    for (const GenerationRecord& r : m_model->recordValues()) {
        QCOMPARE(r.workflow, std::optional(true));
        QCOMPARE(r.dailyStyle, std::optional(u"伤感情歌"_s));
        if (r.title == u"空白"_s) {
            // Row and record differ here: the row reports a failed submission, while the record
            // waits for an automatic retry and keeps the reason in its error.
            QCOMPARE(r.status, u"等待自动重试"_s);
            QCOMPARE(r.error, std::optional(u"歌词文件为空"_s));
        } else {
            QCOMPARE(r.status, u"生成成功"_s);
            // The record's id is the request id the service saw, which ties a song to its charge
            // when a request is repeated.
            QCOMPARE(m_service->generations.value(*r.apiJobId).requestId, r.id);
        }
    }
}

void FolderBatchTest::countOption_data()
{
    QTest::addColumn<QString>("option");
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("submitted");
    // The number is capped by the list: 20 with 7 rows submits 7, and 2 with 4 rows submits 2.
    // Text that is no number takes the whole list.
    QTest::newRow("20 of 7") << u"20"_s << 7 << 7;
    QTest::newRow("2 of 4") << u"2"_s << 4 << 2;
    QTest::newRow("not a number") << u"abc"_s << 3 << 3;
    // A negative number submits nothing, yet the run still starts and finishes, with 0 successes
    // and 0 failures.
    QTest::newRow("negative") << u"-3"_s << 3 << 0;
    QTest::newRow("all") << u"全部"_s << 3 << 3;
}

void FolderBatchTest::countOption()
{
    QFETCH(QString, option);
    QFETCH(int, rows);
    QFETCH(int, submitted);
    // A task that needs review ends without a download and counts as failed, so the failure count
    // in the summary equals the number submitted.
    tasksEndAs(u"needs_review"_s);
    QMap<QString, QByteArray> files;
    for (int i = 1; i <= rows; ++i)
        files.insert(u"%1.txt"_s.arg(i), "词");
    chooseFolder(files);
    m_model->countOption = option;
    runToEnd();
    QCOMPARE(m_service->charges(), submitted);
    QCOMPARE(m_model->summary(), u"批量完成：成功 0，失败 %1"_s.arg(submitted));
}

// Each row starts at least the interval after the previous one; the last row is not followed by a pause.
void FolderBatchTest::pacingSpacesSubmissions()
{
    tasksEndAs(u"needs_review"_s);
    chooseFolder({{u"1.txt"_s, "a"}, {u"2.txt"_s, "b"}, {u"3.txt"_s, "c"}});
    m_model->submitInterval = 2;
    QStringList summaries;
    // Every change is collected, because the lines between two rows are gone from the summary by
    // the end.
    auto watching = m_model->summary.observe(this, [&summaries](const QString& s, const QString&) { summaries << s; });
    runToEnd();
    QCOMPARE(m_service->http().requestsTo(u"/v1/generations"_s).size(), 3);
    // A row starts when its record is made; neither the request (it leaves after the records are flushed) nor a
    // queued observer (it runs late on a busy machine) says when.
    QList<qint64> starts;
    for (const GenerationRecord& record : m_model->recordValues())
        starts.append(record.startedAt.toMSecsSinceEpoch());
    // Sorted oldest first, since the model does not list records in the order they started.
    std::sort(starts.begin(), starts.end());
    QCOMPARE(starts.size(), 3);
    // The interval is 2000 ms; 100 ms of it is left as tolerance.
    QVERIFY2(starts.at(1) - starts.at(0) >= 1900, qPrintable(QString::number(starts.at(1) - starts.at(0))));
    QVERIFY2(starts.at(2) - starts.at(1) >= 1900, qPrintable(QString::number(starts.at(2) - starts.at(1))));
    QCOMPARE(summaries.count(u"已提交 1/3，按 2 秒间隔继续提交"_s), 1);
    QCOMPARE(summaries.count(u"已提交 2/3，按 2 秒间隔继续提交"_s), 1);
    QVERIFY(!summaries.contains(u"已提交 3/3，按 2 秒间隔继续提交"_s));
}

// A stop while a submission waits: it completes, its record is stopped, no further row is taken.
void FolderBatchTest::stopDuringSubmission()
{
    // These tasks never finish by themselves, so only the stop can end the run.
    tasksEndAs(u"processing"_s);
    chooseFolder({{u"1.txt"_s, "a"}, {u"2.txt"_s, "b"}});
    // The delayed answer leaves time for the stop to fall while the submission is under way.
    m_service->setDelay("POST", u"/v1/generations"_s, 500ms);
    m_model->start();
    QTRY_COMPARE(m_service->http().requestsTo(u"/v1/generations"_s).size(), 1);
    m_model->stop();
    QCOMPARE(m_model->summary(), u"正在停止；当前请求结束后停止…"_s);
    QTRY_VERIFY_WITH_TIMEOUT(!m_model->isRunning(), 20'000);
    // The request in flight is not dropped: its song is charged, then its record is stopped and
    // counted as a failure.
    QCOMPARE(m_service->charges(), 1);
    const QList<GenerationRecord> records = m_model->recordValues();
    QCOMPARE(records.size(), 1);
    QCOMPARE(records.first().status, u"已停止"_s);
    QVERIFY(records.first().finishedAt);
    QCOMPARE(m_model->summary(), u"已停止：成功 0，失败 1"_s);
    QCOMPARE(m_model->songs().at(1).status, u"等待"_s);
}

// The service refuses the ended login at the second row's submission. That song is no failure: it waits and goes
// out under its request id after the new login; the third row is not sent to be refused; each song is charged once.
void FolderBatchTest::refusedLoginStopsSubmittingAndWaits()
{
    tasksEndAs(u"completed"_s);
    chooseFolder({{u"1.txt"_s, "a"}, {u"2.txt"_s, "b"}, {u"3.txt"_s, "c"}});
    // A copy, because the handler has to revoke this token even after the model's key has changed.
    const QString token = m_model->apiKey();
    int submissions = 0;
    // Context of the connection, declared after the locals the handler captures by reference. It
    // is destroyed first and disconnects the handler while they still exist.
    QObject revoking;
    connect(&m_service->http(), &FakeHttpServer::requestReceived, &revoking, [&](const FakeRequest& request) {
        // The counter rises only for submissions, as the earlier conditions cut the expression
        // short: the first POST passes, the second revokes the token.
        if (request.method == "POST" && request.path == u"/v1/generations"_s && ++submissions == 2)
            m_service->revokeToken(token); // before the answer: this very request is refused
    });
    m_model->start();
    QTRY_VERIFY_WITH_TIMEOUT(m_model->songs().at(1).status == u"等待重新登录后提交"_s, 20'000);
    QVERIFY(!m_model->isAuthenticated());
    QCOMPARE(m_model->songs().at(2).status, u"等待"_s);
    QVERIFY(m_model->isRunning());
    QTRY_COMPARE(m_model->summary(), u"已提交 1 首；Quorvel账号登录已失效，未提交 1 首；重新登录后继续生成和下载"_s);
    const QList<GenerationRecord> before = m_model->recordValues();
    const auto waiting
        = std::find_if(before.cbegin(), before.cend(), [](const GenerationRecord& r) { return r.title == u"2"_s; });
    QVERIFY(waiting != before.cend());
    QCOMPARE(waiting->status, u"等待提交"_s);
    QCOMPARE(waiting->error, std::nullopt);

    // While logged out the batch asks nothing more of the service: no request goes out without a token.
    QTest::qWait(3 * int(m_world->env.timing.recordPollInterval.count()));
    // A request sent with an empty token would carry just the word "Bearer" once trimmed.
    for (const FakeRequest& request : m_service->http().requests())
        QVERIFY2(request.header("authorization").trimmed() != "Bearer", qPrintable(request.path));

    m_model->apiKey = m_service->issueToken();
    m_model->isAuthenticated = true;
    QTRY_VERIFY_WITH_TIMEOUT(!m_model->isRunning(), 60'000);
    // The two successes are rows 1 and 2; the one not submitted is row 3, which the new login does
    // not bring back into this run.
    QCOMPARE(m_model->summary(), u"已停止：成功 2，失败 0；Quorvel账号登录已失效，未提交 1 首"_s);
    QCOMPARE(m_model->songs().at(1).status, u"生成成功"_s);
    QCOMPARE(m_model->songs().at(2).status, u"等待"_s);
    const QList<GenerationRecord> records = m_model->recordValues();
    QCOMPARE(records.size(), 2);
    for (const GenerationRecord& r : records) {
        QCOMPARE(r.status, u"生成成功"_s);
        QCOMPARE(m_service->generations.value(*r.apiJobId).requestId, r.id);
        // Song 2 was sent twice, but the refused request does not count as a submission.
        QCOMPARE(m_service->submissionsOf(r.id), 1);
    }
    QCOMPARE(m_service->charges(), 2);
}

// Every row submitted, the service refuses the ended login at a status request: the line says so and what brings the
// songs on, and after the new login it says they went on; the songs are saved, each charged once.
void FolderBatchTest::refusedLoginWhileFollowingSaysSo()
{
    tasksEndAs(u"processing"_s);
    chooseFolder({{u"1.txt"_s, "a"}});
    const QString token = m_model->apiKey();
    QObject revoking;
    connect(&m_service->http(), &FakeHttpServer::requestReceived, &revoking, [&](const FakeRequest& request) {
        // The trailing slash limits this to requests about a single task; the submission goes to
        // the path without it.
        if (request.method == "GET" && request.path.startsWith(u"/v1/generations/"_s))
            m_service->revokeToken(token); // before the answer: this very request is refused
    });
    m_model->start();
    QTRY_VERIFY_WITH_TIMEOUT(!m_model->isAuthenticated(), 20'000);
    QVERIFY(m_model->isRunning());
    QCOMPARE(m_model->summary(), u"已提交 1 首；Quorvel账号登录已失效；重新登录后继续生成和下载"_s);
    QVERIFY(m_model->logText().contains(u"Quorvel账号登录已失效：已提交的歌曲暂停生成和下载，重新登录后继续"_s));
    QCOMPARE(m_model->songs().at(0).status, u"生成中"_s);

    const QString task = m_service->taskOf(m_model->recordValues().first().id);
    // Scripted before the new login, so the task is already complete when the model asks about it
    // again.
    m_service->scriptStatus(task, {FakeQuorvelService::completedOn(*m_media)});
    m_model->apiKey = m_service->issueToken();
    m_model->isAuthenticated = true;
    // Compared without waiting: the line changes as soon as the login flag is set.
    QCOMPARE(m_model->summary(), u"已提交 1 首，重新登录后继续生成和下载中…"_s);
    QTRY_VERIFY_WITH_TIMEOUT(!m_model->isRunning(), 60'000);
    QCOMPARE(m_model->summary(), u"批量完成：成功 1，失败 0"_s);
    QCOMPARE(m_model->songs().at(0).status, u"生成成功"_s);
    QCOMPARE(m_service->charges(), 1);
}

// The record is marked for synchronisation before its request leaves; the polling loop, passing meanwhile,
// leaves it to the batch instead of sending the request a second time.
void FolderBatchTest::pollingLeavesTheSubmissionToTheBatch()
{
    tasksEndAs(u"needs_review"_s);
    // This task stays in progress, so each polling pass asks for its status. Those requests serve
    // as the clock that shows passes going by.
    FakeQuorvelService::Generation earlier;
    earlier.id = u"gen-earlier"_s;
    earlier.status = u"processing"_s;
    m_service->generations.insert(earlier.id, earlier);
    GenerationRecord other {u"earlier"_s, u"旧歌"_s, u"生成中"_s, QDateTime::currentDateTimeUtc()};
    other.workflow = true;
    other.lyrics = u"词"_s;
    other.apiJobId = earlier.id;
    m_model->insertRecord(other);
    const QString statusPath = u"/v1/generations/gen-earlier"_s;
    m_model->startRecordPolling();
    // The loop has to be seen running before the batch starts, or the test could pass without any
    // polling.
    QTRY_VERIFY(!m_service->http().requestsTo(statusPath).isEmpty());

    chooseFolder({{u"晚风.txt"_s, "风吹过"}});
    // Holding the answer keeps the submission open for as long as the passes below need.
    m_service->http().hold("POST", u"/v1/generations"_s);
    m_model->start();
    QTRY_COMPARE(m_service->http().heldRequests(), 1);
    const QString id = m_model->recordValues().first().id;
    QCOMPARE(m_model->findRecord(id)->workflow, std::optional(true));
    // Each pass takes the new record before the earlier one: two more status requests, one whole pass.
    const qsizetype passes = m_service->http().requestsTo(statusPath).size();
    // The first new status request may end a pass that began before the submission was held; the
    // second ends one that met the new record from the start.
    QTRY_VERIFY(m_service->http().requestsTo(statusPath).size() >= passes + 2);
    // A submission repeated by the loop would be held as well and make this 2.
    QCOMPARE(m_service->http().heldRequests(), 1);

    m_service->http().release("POST", u"/v1/generations"_s);
    QTRY_VERIFY_WITH_TIMEOUT(!m_model->isRunning(), 20'000);
    QCOMPARE(m_service->submissionsOf(id), 1);
    QCOMPARE(m_service->charges(), 1);
}

// As the program runs it: the service address from the settings, the login restored from the secret store.
void FolderBatchTest::savedLoginRunsWholeBatch()
{
    // The model from init is dropped because address and login have to be in place before a model
    // is constructed.
    m_model.reset();
    m_world->defaults().setString(u"serviceBaseURL"_s, m_service->origin().toString());
    m_world->env.serviceOrigin = AppEnvironment::resolveServiceOrigin(m_world->defaults());
    const QString token = m_service->issueToken();
    // The token is stored only as a secret; nothing below sets the key or the login flag by hand.
    m_world->secrets->items.insert(
        InMemorySecretStore::keyOf(u"com.quorvel.api"_s, u"desktop-login-session"_s), token.toUtf8());
    m_model = std::make_unique<AppModel>(m_world->env);
    QTRY_VERIFY(m_model->isAuthenticated());
    QCOMPARE(m_model->apiKey(), token);

    tasksEndAs(u"completed"_s);
    chooseFolder({{u"晚风.txt"_s, "风吹过"}, {u"夜曲.txt"_s, "夜深了"}, {u"海边.txt"_s, "浪花"}});
    runToEnd();
    QCOMPARE(m_model->summary(), u"批量完成：成功 3，失败 0"_s);
    awaitTask(m_model->flushStores()); // saves are written by the records file's thread
    // Read back from disk, so this checks what a later start would find and not what the model
    // holds in memory.
    const RecordList saved = RecordsFile::decode(TestFiles::read(m_model->recordsFileURL(false)));
    QCOMPARE(saved.size(), 3);
    for (const GenerationRecord& r : saved) {
        QCOMPARE(r.status, u"生成成功"_s);
        for (int k = 1; k <= 2; ++k) {
            const QString version = m_world->path(u"out/%1/版本%2"_s.arg(r.title).arg(k));
            // Hidden files are listed too, so a temporary left behind by a download would fail the
            // comparison.
            QStringList files = QDir(version).entryList(QDir::Files | QDir::Hidden);
            // Both lists are sorted the same way, since the directory listing may order these
            // names differently.
            files.sort();
            QStringList expected {u"封面.jpg"_s, u"%1_%2.mp3"_s.arg(r.title).arg(k), u"歌词.txt"_s};
            expected.sort();
            QCOMPARE(files, expected);
            // Audio files are kept in version order: version 2 of 晚风 is at index 1 and ends in
            // 版本2/晚风_2.mp3.
            QCOMPARE(r.audioFiles.at(k - 1), version + u"/%1_%2.mp3"_s.arg(r.title).arg(k));
        }
    }
}

// Runs on a QCoreApplication, so no display is needed; panels and alerts go to the fake desktop.
QTEST_GUILESS_MAIN(FolderBatchTest)
#include "folder_batch_test.moc"
