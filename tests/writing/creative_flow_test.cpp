/*
 * Runs AppModel's lyric drafting and single-song submission against a fake service and checks the
 * outcome in the editor, the records, the reserved topics and the requests the service received.
 * Each test sets editor fields on the model, then goes through draft() or submit(), which start
 * the work and wait for creativeBusy to fall; the refusal tests call the model directly, because a
 * refusal never turns busy. The world built in init() holds the model, the service and the stored
 * settings, so tests must set their fields and replacement answers before starting the work.
 */
#include "model/app_model.h"

#include "platform/user_defaults.h"
#include "records/topic_dedup_policy.h"

#include <QFile>
#include <QFileInfo>
#include <QTest>
#include <QUuid>

#include "record_printing.h"
#include "writing_world.h"

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {
// Both paths select recorded requests, and some tests use them to replace the service's answer.
// They have to match what the model requests: with a wrong path, the isEmpty() checks for "nothing
// was sent" would pass without proving anything.
const QString lyricsPath = u"/v1/workflow/lyrics"_s;
const QString generationsPath = u"/v1/generations"_s;
} // namespace

// Qt Test calls init() before and cleanup() after every row of a data-driven test, not just once
// per function. Each row therefore starts with a new world, and request lists, charges and records
// begin at zero.
class CreativeFlowTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void draftFillsEditor_data();
    void draftFillsEditor();
    void draftWithoutReferenceSendsNothing_data();
    void draftWithoutReferenceSendsNothing();
    void draftAnswerWithoutFields();
    void draftFailureKeepsEditor();

    void submitRefusals_data();
    void submitRefusals();
    void submitOutcome_data();
    void submitOutcome();
    void submitStyleTags_data();
    void submitStyleTags();
    void topicAndRecordOnDiskBeforeTheCharge();
    void uncreatableOutputFolder();

private:
    //! Starts a draft and waits until it has ended.
    void draft()
    {
        // The model has to be busy by the time draftCreativeLyrics() returns. If busy were set
        // later, the wait below would succeed at once and the caller would check an editor that no
        // answer had reached yet.
        m_world->model->draftCreativeLyrics();
        QVERIFY(m_world->model->creativeBusy());
        QTRY_VERIFY(!m_world->model->creativeBusy());
    }
    //! Submits the editor's song and waits until the submission has ended; busy in between.
    //! Submits the editor's song, waits until the submission has ended (busy in between) and returns the
    //! records as they were at that moment, before the polling loop touches them.
    QList<GenerationRecord> submit()
    {
        AppModel& model = *m_world->model;
        QList<bool> busy;
        QList<GenerationRecord> recordsAtEnd;
        // Observing starts before the submission so that the change to busy is recorded too. The
        // records are copied inside the callback, at the change to false, because the wait below
        // runs the event loop and polling could alter them before submit() returns. The callback
        // refers to locals of this function, and the subscription ends with them.
        const Subscription watching = model.creativeBusy.observe(nullptr, [&](const bool& value, const bool&) {
            busy.append(value);
            if (!value)
                recordsAtEnd = model.recordValues();
        });
        model.submitCreativeSong();
        // The Qt Test macros leave a failed check with a plain return, which does not compile in a
        // function that returns a list. The void lambda gives them a place to return from.
        [&] {
            QTRY_VERIFY_WITH_TIMEOUT(!model.creativeBusy(), 20'000);
            QCOMPARE(busy, (QList<bool> {true, false}));
        }();
        return recordsAtEnd;
    }

    std::unique_ptr<WritingWorld> m_world;
};

void CreativeFlowTest::init()
{
    m_world = std::make_unique<WritingWorld>();
    QVERIFY(m_world->start());
    m_world->logIn();
    AppModel& model = *m_world->model;
    // A complete editor for the tests to start from: they overwrite only what they are about. The
    // style setting doubles as the fallback for an empty draft style, and the draft title is the
    // song title in tests that set only lyrics and a folder.
    model.style = u"民谣"_s;
    model.creativeTopic = u"雨夜"_s;
    model.draftTitle = u"想要的歌名"_s;
    model.selectedReference = ReferenceSong {u"hash"_s, u"原曲"_s, u"原唱"_s};
    model.referenceLyrics = u"原词"_s;
}

void CreativeFlowTest::cleanup()
{
    // Polling is ended while the world still exists, so that the loop is not left running into the
    // teardown.
    if (m_world)
        m_world->endPolling();
    m_world.reset();
}

void CreativeFlowTest::draftFillsEditor_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("sentTitle");
    QTest::addColumn<QString>("sentArtist");
    QTest::addColumn<QString>("sentLyrics");
    QTest::addColumn<QString>("title");

    // In original mode the editor's title is sent and the reference fields stay empty, although
    // init() selected a reference. In copywrite mode the reference's title, artist and lyrics are
    // sent instead, and the editor's own title is replaced by the answer: 原曲 goes out, 新原曲 comes
    // back.
    QTest::newRow("original") << u"original"_s << u"想要的歌名"_s << QString() << QString() << u"想要的歌名"_s;
    QTest::newRow("copywrite") << u"copywrite"_s << u"原曲"_s << u"原唱"_s << u"原词"_s << u"新原曲"_s;
}

// The editor's topic, title (original only), reference and its lyrics go out; the answer fills the editor.
void CreativeFlowTest::draftFillsEditor()
{
    QFETCH(QString, mode);
    QFETCH(QString, sentTitle);
    QFETCH(QString, sentArtist);
    QFETCH(QString, sentLyrics);
    QFETCH(QString, title);

    AppModel& model = *m_world->model;
    model.creativeMode = mode;
    draft();
    const QJsonObject sent = m_world->requestsTo(lyricsPath).last().json();
    QCOMPARE(sent.value(u"mode"_s).toString(), mode);
    QCOMPARE(sent.value(u"topic"_s).toString(), u"雨夜"_s);
    QCOMPARE(sent.value(u"style"_s).toString(), u"民谣"_s);
    QCOMPARE(sent.value(u"original_title"_s).toString(), sentTitle);
    QCOMPARE(sent.value(u"original_artist"_s).toString(), sentArtist);
    QCOMPARE(sent.value(u"original_lyrics"_s).toString(), sentLyrics);

    QCOMPARE(model.draftTitle(), title);
    // The expected text contains both the answered title and the topic from init(), so lyrics left
    // over from the editor cannot pass.
    QCOMPARE(model.draftLyrics(), u"[主歌]\n%1\n[副歌]\n雨夜"_s.arg(title));
    QCOMPARE(model.draftStyle(), u"民谣"_s);
    QCOMPARE(model.creativeMessage(), u"歌词已生成，请检查后提交"_s);
}

void CreativeFlowTest::draftWithoutReferenceSendsNothing_data()
{
    QTest::addColumn<QString>("mode");
    QTest::newRow("参考仿写") << u"copywrite"_s;
    QTest::newRow("超级仿写") << u"parody"_s;
}

// The imitating pages refuse to write without a reference song: nothing is sent, so nothing is charged.
void CreativeFlowTest::draftWithoutReferenceSendsNothing()
{
    QFETCH(QString, mode);
    AppModel& model = *m_world->model;
    model.creativeMode = mode;
    model.selectedReference = std::nullopt;
    model.draftCreativeLyrics();
    QVERIFY(!model.creativeBusy());
    QCOMPARE(model.creativeMessage(), u"先选择参考歌曲，再生成新的歌词。"_s);
    awaitTask(model.flushStores());
    QVERIFY(m_world->requestsTo(lyricsPath).isEmpty());
    QCOMPARE(m_world->service->lyricCharges(), 0);
}

void CreativeFlowTest::draftAnswerWithoutFields()
{
    AppModel& model = *m_world->model;
    model.draftLyrics = u"旧词"_s;
    model.draftStyle = u"旧风格"_s;
    // The answer has a number as title, usable lyrics and a null style. The title is expected to
    // become empty rather than "5" or the earlier draft title, while the missing style falls back
    // to the style setting 民谣 and not to the 旧风格 that was in the editor.
    m_world->service->respondInstead("POST", lyricsPath,
        FakeResponse::json(QJsonObject {{u"title"_s, 5}, {u"lyrics"_s, u"新词"_s}, {u"stylePrompt"_s, QJsonValue()}}));
    draft();
    QCOMPARE(model.draftTitle(), QString());
    QCOMPARE(model.draftLyrics(), u"新词"_s);
    QCOMPARE(model.draftStyle(), u"民谣"_s);
}

void CreativeFlowTest::draftFailureKeepsEditor()
{
    AppModel& model = *m_world->model;
    model.draftLyrics = u"旧词"_s;
    m_world->service->respondInstead(
        "POST", lyricsPath, FakeResponse::json(QJsonObject {{u"detail"_s, u"Pelino 写词失败"_s}}, 500));
    draft();
    // The service's detail text is shown, but with the name at its start replaced: the expected
    // message differs from the answer above in its first word.
    QCOMPARE(model.creativeMessage(), u"Quorvel 写词失败"_s);
    QCOMPARE(model.draftTitle(), u"想要的歌名"_s);
    QCOMPARE(model.draftLyrics(), u"旧词"_s);
}

void CreativeFlowTest::submitRefusals_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("lyrics");
    QTest::addColumn<bool>("outputChosen");
    QTest::addColumn<QString>("message");

    const QString fillFirst = u"请先生成或填写歌名和歌词"_s;
    QTest::newRow("title of spaces") << u"   "_s << u"词"_s << true << fillFirst;
    QTest::newRow("lyrics of line breaks") << u"T"_s << u"\n\t\n"_s << true << fillFirst;
    // With everything missing, the message about title and lyrics wins, which fixes the order of
    // the checks: text first, folder second. The two rows above show that text made only of
    // whitespace counts as empty.
    QTest::newRow("both empty, no folder") << QString() << QString() << false << fillFirst;
    QTest::newRow("no output folder") << u"T"_s << u"词"_s << false << u"请先在文件夹生成页选择成品文件夹"_s;
}

// A refused submission starts nothing: no record, no reserved topic, no request.
void CreativeFlowTest::submitRefusals()
{
    QFETCH(QString, title);
    QFETCH(QString, lyrics);
    QFETCH(bool, outputChosen);
    QFETCH(QString, message);

    AppModel& model = *m_world->model;
    model.draftTitle = title;
    model.draftLyrics = lyrics;
    model.outputFolder = outputChosen ? m_world->env->path(u"out"_s) : QString();
    // Nothing is awaited here: the message has to be set and the model idle as soon as the call
    // returns.
    model.submitCreativeSong();
    QCOMPARE(model.creativeMessage(), message);
    QVERIFY(!model.creativeBusy());
    QVERIFY(model.recordValues().isEmpty());
    QVERIFY(model.usedTopicRequests.isEmpty());
    QVERIFY(m_world->requestsTo(generationsPath).isEmpty());
}

void CreativeFlowTest::submitOutcome_data()
{
    QTest::addColumn<bool>("loggedIn");
    QTest::addColumn<bool>("refused");
    QTest::addColumn<bool>("accepted");

    QTest::newRow("accepted") << true << false << true;
    QTest::newRow("refused with 500") << true << true << false;
    QTest::newRow("logged out") << false << false << false;
}

// The song becomes one record under a fresh UUID, its topic is reserved under that id, and the task number
// is the service's, or "等待自动重试" when the submission got none; only a logged-in submission polls.
void CreativeFlowTest::submitOutcome()
{
    QFETCH(bool, loggedIn);
    QFETCH(bool, refused);
    QFETCH(bool, accepted);

    AppModel& model = *m_world->model;
    // The test does not create this folder itself; the isDir() check below expects the submission
    // to have done so.
    model.outputFolder = m_world->env->path(u"out/新歌"_s);
    model.draftTitle = u"  晚风 Song!"_s;
    model.draftLyrics = u"风吹过\n"_s;
    model.draftStyle = u"民谣, 吉他"_s;
    if (!loggedIn) {
        model.isAuthenticated = false;
        model.apiKey = QString();
    }
    if (refused) {
        m_world->service->respondInstead(
            "POST", generationsPath, FakeResponse::json(QJsonObject {{u"detail"_s, u"稍后再试"_s}}, 500));
    }
    const QList<GenerationRecord> records = submit();
    QCOMPARE(records.size(), 1);
    const GenerationRecord& record = records.first();
    QVERIFY(!QUuid::fromString(record.id).isNull());
    // fromString() also accepts the form in braces, which has 38 characters. The length of 36 pins
    // the id to the form with hyphens and no braces.
    QCOMPARE(record.id.size(), 36);
    QCOMPARE(record.title, u"  晚风 Song!"_s);
    QCOMPARE(record.lyrics, std::optional(u"风吹过\n"_s));
    QCOMPARE(record.dailyStyle, std::optional(u"民谣, 吉他"_s));
    QCOMPARE(record.workflow, std::optional(true));
    // Refused for want of a login, the song waits for its submission, its time limit not started.
    QCOMPARE(record.processingStartedAt.has_value(), loggedIn);
    if (!loggedIn)
        QCOMPARE(record.status, u"等待提交"_s);
    QVERIFY(!record.error);
    QVERIFY(QFileInfo(m_world->env->path(u"out/新歌"_s)).isDir());

    const QString taskNumber = accepted ? m_world->service->taskOf(record.id) : u"等待自动重试"_s;
    QVERIFY(!taskNumber.isEmpty());
    QCOMPARE(model.creativeMessage(), u"《  晚风 Song!》已提交，任务号："_s + taskNumber);
    QCOMPARE(record.apiJobId, accepted ? std::optional(taskNumber) : std::nullopt);
    if (accepted)
        QCOMPARE(record.status, u"生成中"_s);
    // The polling loop may have retried a refused song since; the first submission is the flow's own.
    QCOMPARE(m_world->requestsTo(generationsPath).value(0).json().value(u"request_id"_s).toString(), record.id);
    if (accepted)
        QCOMPARE(m_world->requestsTo(generationsPath).first().json().value(u"tags"_s).toString(), u"民谣, 吉他"_s);

    // The record keeps the title exactly as typed, but the reserved topic is a normalized form of
    // it: "  晚风 Song!" loses its spaces and the exclamation mark and is lowercased to "晚风song".
    // The next check expects the same map in the stored settings.
    QCOMPARE(model.usedTopicRequests, (QMap<QString, QString> {{record.id, u"晚风song"_s}}));
    QCOMPARE(m_world->env->defaults().stringMap(u"usedTopicRequests"_s), std::optional(model.usedTopicRequests));
    QCOMPARE(model.recordPollingStarted(), loggedIn);
}

void CreativeFlowTest::submitStyleTags_data()
{
    QTest::addColumn<QString>("draftStyle");
    QTest::addColumn<QString>("tags");

    // Only a truly empty draft style falls back to the style setting from init(). A single space
    // is not trimmed and reaches both the record and the request as it is.
    QTest::newRow("empty: the style setting") << QString() << u"民谣"_s;
    QTest::newRow("one space: unchanged") << u" "_s << u" "_s;
}

void CreativeFlowTest::submitStyleTags()
{
    QFETCH(QString, draftStyle);
    QFETCH(QString, tags);

    AppModel& model = *m_world->model;
    model.outputFolder = m_world->env->path(u"out"_s);
    model.draftLyrics = u"词"_s;
    model.draftStyle = draftStyle;
    QCOMPARE(submit().value(0).dailyStyle, std::optional(tags));
    QCOMPARE(m_world->requestsTo(generationsPath).first().json().value(u"tags"_s).toString(), tags);
}

// A process killed while the service charges must come back knowing the song and its topic: the settings
// file holds the reservation and the records file the record when the submission reaches the service.
void CreativeFlowTest::topicAndRecordOnDiskBeforeTheCharge()
{
    AppModel& model = *m_world->model;
    model.outputFolder = m_world->env->path(u"out"_s);
    model.draftLyrics = u"词"_s;
    const QString settingsFile = m_world->env->defaults().filePath();
    const QString recordsFile = model.recordsFileURL(false);
    QStringList seen; // what was on disk as each submission arrived
    connect(&m_world->service->http(), &FakeHttpServer::requestReceived, this, [&](const FakeRequest& request) {
        if (request.path != generationsPath)
            return;
        const QString id = request.json().value(u"request_id"_s).toString();
        // A second UserDefaults is opened on the file, and the records are read as raw bytes, so
        // that the check sees what is on disk and not what the model holds in memory.
        const UserDefaults stored(settingsFile);
        QFile records(recordsFile);
        const bool recordStored = records.open(QIODevice::ReadOnly) && records.readAll().contains(id.toUtf8());
        // One string covers both facts. A missing reservation would give " with record" and a
        // missing record "想要的歌名 without record"; the single expected entry also means that exactly
        // one submission arrived.
        seen.append(stored.stringMap(u"usedTopicRequests"_s).value_or(QMap<QString, QString>()).value(id)
            + (recordStored ? u" with record"_s : u" without record"_s));
    });
    submit();
    QCOMPARE(seen, QStringList {u"想要的歌名 with record"_s});
}

void CreativeFlowTest::uncreatableOutputFolder()
{
    AppModel& model = *m_world->model;
    // A regular file stands where the parent folder should be, so "a-file/out" cannot be created.
    // Unlike the refusals above, this failure comes after the model has turned busy, which is why
    // submit() can be used, and it must still leave no record, reservation or request.
    const QString file = m_world->env->path(u"a-file"_s);
    QFile(file).open(QIODevice::WriteOnly);
    model.outputFolder = file + u"/out"_s;
    model.draftLyrics = u"词"_s;
    submit();
    QVERIFY2(model.creativeMessage().startsWith(u"无法创建文件夹："_s + file + u"/out"_s),
        qPrintable(model.creativeMessage()));
    QVERIFY(model.recordValues().isEmpty());
    QVERIFY(model.usedTopicRequests.isEmpty());
    QVERIFY(m_world->requestsTo(generationsPath).isEmpty());
}

// Runs the tests on a QCoreApplication, which provides the event loop without a GUI. The class is
// defined in a .cpp file, so its moc output has to be included after it.
QTEST_GUILESS_MAIN(CreativeFlowTest)
#include "creative_flow_test.moc"
