/*
 * Tests how the uploader script is installed and how it chooses, fills and inspects the song rows
 * of the upload form. The tables describe a scenario for the fake site, a sequence of calls or
 * scripted steps, and the expected answer; the test functions below them replay that on a newly
 * opened form. prepare() picks a row and returns its index or a negative code, after which files
 * are handed over, covers are cropped and statuses are read by row index. Where an answer could be
 * right by accident, the site's log or the page's DOM is checked as well.
 */
#include "release/automation/chrome_upload_session.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTest>

#include "fake_site_page.h"

using namespace Qt::StringLiterals;
using JsonFixtures::merged;

namespace {
const QString uploadPath = QString::fromLatin1(ChromeUploadSession::uploadPagePath);
// The account holder's ID. Binding 本人 as lyricist or composer has to end with this value in the
// proof.
const QString selfID = u"9876543210"_s;
// Also written out inside the extra singers' JSON and in the expected namesake message in
// binding_data, so the three have to change together.
const QString musicianID = u"1234567890"_s;

QJsonObject musician(const QString& id, const QString& name)
{
    return {{u"id"_s, id}, {u"name"_s, name}};
}

// Rows without a title, for tests that need more than one row. A count of 0 gives an empty list.
QJsonArray emptyRows(int count)
{
    QJsonArray rows;
    for (int i = 0; i < count; ++i)
        rows.append(QJsonObject());
    return rows;
}

// A form whose singer search finds the musician.
QJsonObject bindingScenario(const QJsonObject& more = {})
{
    return merged({{u"selfId"_s, selfID}, {u"musicians"_s, QJsonArray {musician(musicianID, u"甲"_s)}}}, more);
}

// The flag is the text true and not a boolean, like the other metadata values. With it, prepare()
// reserves a row without binding any people.
QJsonObject filesOnly(const QString& jobID, const QString& title)
{
    return {{u"jobID"_s, jobID}, {u"title"_s, title}, {u"filesOnly"_s, u"true"_s}};
}

// Metadata for a complete preparation: singer, lyricist and composer are to be bound. isAIWork is
// left out on purpose, because one row tests its absence.
QJsonObject fullMeta(const QJsonObject& more = {})
{
    return merged({{u"jobID"_s, u"JOB-A"_s}, {u"title"_s, u"晴天"_s}, {u"artist"_s, u"甲"_s},
                      {u"musicianID"_s, musicianID}, {u"lyricist"_s, u"本人"_s}, {u"composer"_s, u"本人"_s}},
        more);
}

// Names the fixture file for a kind; whatever is neither audio nor lyric gets the picture's name.
QString fileName(const QString& kind)
{
    return kind == u"audio"_s ? u"晴天.mp3"_s : kind == u"lyric"_s ? u"晴天.txt"_s : u"晴天.png"_s;
}
} // namespace

//! The uploader script's install and row members in headless Chromium on the fake creator site, called with
//! the expressions the program writes.
class UploaderScriptTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanup();

    void installationKeepsStateAndListensOnce();
    void rowChoice_data();
    void rowChoice();
    void binding_data();
    void binding();
    void scopeStatus_data();
    void scopeStatus();
    void confirmCoverCrop_data();
    void confirmCoverCrop();
    void uploadRect_data();
    void uploadRect();
    void fileInputFindsOnlyTheRowsOwn_data();
    void fileInputFindsOnlyTheRowsOwn();
    void inspectChecksTitleFirst();

private:
    void openForm(const QJsonObject& scenario);
    int prepare(const QJsonObject& metadata);
    void writeTitle(int row, const QString& title);
    QString status(int row, const QString& kind, const QString& name);
    //! Runs one scripted step of a table: "audio N", "lyric N", "cover N", "confirm", "wait <log line>",
    //! "until <expression>".
    void step(const QString& action);

    FakeSitePage m_page;
};

// The browser is started once, and a skip here skips the whole class.
void UploaderScriptTest::initTestCase()
{
    if (!m_page.start())
        QSKIP("no Chromium installed");
}

// Runs after each data row, so reservations, titles and uploads do not reach the next one.
void UploaderScriptTest::cleanup()
{
    m_page.close();
}

void UploaderScriptTest::openForm(const QJsonObject& scenario)
{
    m_page.open(uploadPath, scenario);
    QCOMPARE(m_page.installUploader(), QJsonValue(true));
}

// Returns the row index from 0 up, or the script's negative code. In the tables -1 stands for no
// free row, -2 for a failed binding, -3 for a missing AI group and -4 for a title held by another
// row.
int UploaderScriptTest::prepare(const QJsonObject& metadata)
{
    const QJsonValue row = m_page.eval(
        FakeSitePage::asyncCall(u"return await window.qvUploader.prepare(metadata)"_s, {{u"metadata"_s, metadata}}));
    // An answer that is not a number becomes -100, which is neither a row nor one of the script's
    // codes, so the comparison fails visibly.
    return row.isDouble() ? row.toInt() : -100;
}

// Writes through the prototype's setter because React puts its own value property on the input. A
// plain assignment would update React's record too, and the input event would then look like no
// change. The event has to bubble to reach handlers registered further up.
void UploaderScriptTest::writeTitle(int row, const QString& title)
{
    m_page.eval(u"(() => { const i = document.getElementById('songs_%1_name'); "
                "Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(i, %2); "
                "i.dispatchEvent(new Event('input', {bubbles: true})); })()"_s.arg(row)
                    .arg(FakeSitePage::jsText(title)));
}

// The kind is put between quotes as it stands, so it must be a plain word; the file name goes
// through jsText and may hold any characters.
QString UploaderScriptTest::status(int row, const QString& kind, const QString& name)
{
    return m_page.eval(u"window.qvUploader.scopeStatus(%1, '%2', %3)"_s.arg(row).arg(kind, FakeSitePage::jsText(name)))
        .toString();
}

// An action that is not wait, until or confirm is read as a file kind with a row number. The
// confirm step presses the dialog's button directly, without the script's confirmCoverCrop, so
// status rows do not depend on that method.
void UploaderScriptTest::step(const QString& action)
{
    // Everything after the first space: "wait upload-done songs_0_songFile" leaves "upload-done
    // songs_0_songFile", spaces included.
    const QString argument = action.section(u' ', 1);
    // What the page reaches stays: the limits only end a hang, however long a loaded machine takes.
    if (action.startsWith(u"wait "_s))
        QTRY_VERIFY2_WITH_TIMEOUT(m_page.log().contains(argument), qPrintable(m_page.log().join(u", "_s)), 60000);
    else if (action.startsWith(u"until "_s))
        QTRY_COMPARE_WITH_TIMEOUT(m_page.eval(argument), QJsonValue(true), 60000);
    else if (action == u"confirm"_s)
        m_page.eval(FakeSitePage::visibleCrop + u".querySelector('button.arco-btn-primary').click()"_s);
    else {
        // For "cover 1" the kind is cover and the argument is row 1.
        const QString kind = action.section(u' ', 0, 0);
        m_page.handOver(argument.toInt(), kind, fileName(kind));
    }
}

// Covers two sides of installing repeatedly: the same version keeps its reservations, and the
// page's click listener is not registered a second time.
void UploaderScriptTest::installationKeepsStateAndListensOnce()
{
    openForm({{u"rows"_s, emptyRows(2)}});
    QCOMPARE(prepare(filesOnly(u"JOB-A"_s, u"晴天"_s)), 0);
    // With the title in place the row is no longer empty, so the next prepare() can return 0 only
    // if the script still knows the row belongs to JOB-A.
    writeTitle(0, u"晴天"_s);
    // Installed again: the reservation survives, so the row with the job's own title is still its row.
    QCOMPARE(m_page.installUploader(), QJsonValue(true));
    QCOMPARE(prepare(filesOnly(u"JOB-A"_s, u"晴天"_s)), 0);

    // Another version is replaced by a fresh object that knows no job.
    m_page.eval(u"window.qvUploader = {version: 36}"_s);
    QCOMPARE(m_page.installUploader(), QJsonValue(true));
    // The version 36 object is gone; the current script reports 41.
    QCOMPARE(m_page.eval(u"window.qvUploader.version"_s), QJsonValue(41));
    // The same call that gave 0 before now gives -4: the title is still in the row, but the new
    // object does not know whose it is.
    QCOMPARE(prepare(filesOnly(u"JOB-A"_s, u"晴天"_s)), -4);

    // One click inside an option forgets identity and company, once, however often the script was installed.
    m_page.eval(
        u"(() => { window.__removed = []; const remove = Storage.prototype.removeItem; "
        "Storage.prototype.removeItem = function (key) { window.__removed.push(key); return remove.call(this, key); }; "
        "sessionStorage.setItem('qvSigningIdentity', 'company'); sessionStorage.setItem('qvSigningCompany', '晴川'); "
        "sessionStorage.setItem('qvAuthorizationMode', 'exclusive'); "
        "const option = document.createElement('div'); option.className = 'arco-select-option'; "
        "option.id = 'fx-test-option'; option.innerHTML = '<span>企业</span>'; document.body.append(option); })()"_s);
    // By now the script has been installed three times on this page, so a listener added per
    // install would remove the keys three times.
    m_page.click(u"document.querySelector('#fx-test-option span')"_s);
    // The wrapped removeItem recorded every removal, so the exact two entries prove a single run
    // of the listener.
    QCOMPARE(
        m_page.eval(u"window.__removed"_s), QJsonValue(QJsonArray {u"qvSigningIdentity"_s, u"qvSigningCompany"_s}));
    // The mode is a separate choice and survives the click.
    QCOMPARE(m_page.eval(u"[sessionStorage.getItem('qvSigningIdentity'), sessionStorage.getItem('qvSigningCompany'), "
                         "sessionStorage.getItem('qvAuthorizationMode')]"_s),
        QJsonValue(QJsonArray {QJsonValue(), QJsonValue(), u"exclusive"_s}));
}

void UploaderScriptTest::rowChoice_data()
{
    QTest::addColumn<QJsonObject>("scenario");
    QTest::addColumn<QJsonArray>("calls"); // metadata, or {"write": title} for row 0's name
    QTest::addColumn<QJsonArray>("results");
    QTest::addColumn<QString>("check"); // an expression, empty for none
    QTest::addColumn<QJsonValue>("checked");

    // Occupies the form's single row, so a new song needs another one.
    const QJsonObject oldRow {{u"title"_s, u"旧歌"_s}};
    // A step for the test and not for the script: it fills row 0's name the way a finished
    // preparation would.
    const QJsonObject written {{u"write"_s, u"晴天"_s}};
    QTest::newRow("fresh form") << QJsonObject() << QJsonArray {filesOnly(u"JOB-A"_s, u"晴天"_s)} << QJsonArray {0}
                                << QString() << QJsonValue();
    // Once reserved, the row is recognised by its job although it is no longer empty.
    QTest::newRow("same job after its title was written")
        << QJsonObject() << QJsonArray {filesOnly(u"JOB-A"_s, u"晴天"_s), written, filesOnly(u"JOB-A"_s, u"晴天"_s)}
        << QJsonArray {0, 0} << QString() << QJsonValue();
    // Reserving does not write a title, so row 0 still counts as empty for the second job.
    QTest::newRow("files only for two jobs share the empty row")
        << QJsonObject() << QJsonArray {filesOnly(u"JOB-A"_s, u"晴天"_s), filesOnly(u"JOB-B"_s, u"雨天"_s)}
        << QJsonArray {0, 0} << QString() << QJsonValue();
    // Row 0 is empty and could be used, but the title already stands in row 1 without an owner.
    // The answer is -4, which avoids entering the song twice.
    QTest::newRow("title held by a row no job owns")
        << QJsonObject {{u"rows"_s, QJsonArray {QJsonObject(), QJsonObject {{u"title"_s, u"晴天"_s}}}}}
        << QJsonArray {filesOnly(u"JOB-A"_s, u"晴天"_s)} << QJsonArray {-4} << QString() << QJsonValue();
    // The only row is taken and there is no control to add one, so the search ends with -1.
    QTest::newRow("full form without add control")
        << QJsonObject {{u"rows"_s, QJsonArray {oldRow}}, {u"addRow"_s, false}}
        << QJsonArray {filesOnly(u"JOB-A"_s, u"晴天"_s)} << QJsonArray {-1} << QString() << QJsonValue();
    // The new row takes 500 ms to appear. The log must show one press, so the script waits for the
    // row and does not press again.
    QTest::newRow("add control adds a row after 500 ms")
        << QJsonObject {{u"rows"_s, QJsonArray {oldRow}}, {u"addRowDelayMs"_s, 500}}
        << QJsonArray {filesOnly(u"JOB-A"_s, u"晴天"_s)} << QJsonArray {1}
        << u"window.__fx.log.filter(l => l === 'add-row').length"_s << QJsonValue(1);
    // The singer can be found here, so -3 comes from the AI question alone.
    QTest::newRow("AI group missing") << bindingScenario({{u"aiUsage"_s, false}}) << QJsonArray {fullMeta()}
                                      << QJsonArray {-3} << QString() << QJsonValue();
    // Lists the checked labels, so both a wrong answer and two checked answers would fail the
    // comparison.
    const QString checkedAI = u"[...document.querySelectorAll('#songs_0_ai_usage_type .arco-radio-checked')]"
                              ".map(l => l.innerText.trim())"_s;
    // Without the field the song is declared as AI work.
    QTest::newRow("isAIWork absent") << bindingScenario() << QJsonArray {fullMeta()} << QJsonArray {0} << checkedAI
                                     << QJsonValue(QJsonArray {u"是"_s});
    // The text false has to be read as no, although a non-empty string is true in JavaScript.
    QTest::newRow("isAIWork false") << bindingScenario() << QJsonArray {fullMeta({{u"isAIWork"_s, u"false"_s}})}
                                    << QJsonArray {0} << checkedAI << QJsonValue(QJsonArray {u"否"_s});
}

// Replays the calls in order on one form, because later answers depend on the reservations and
// titles left by earlier ones.
void UploaderScriptTest::rowChoice()
{
    QFETCH(QJsonObject, scenario);
    QFETCH(QJsonArray, calls);
    QFETCH(QJsonArray, results);
    QFETCH(QString, check);
    QFETCH(QJsonValue, checked);
    openForm(scenario);
    QJsonArray answers;
    for (const QJsonValue& call : calls) {
        // A write step adds no answer, so three calls with one write give two results.
        if (call.toObject().contains(u"write"_s))
            writeTitle(0, call.toObject().value(u"write"_s).toString());
        else
            answers.append(prepare(call.toObject()));
    }
    QCOMPARE(answers, results);
    // Rows without an expression are judged by the answers alone.
    if (!check.isEmpty())
        QCOMPARE(m_page.eval(check), checked);
}

// The result, the message, the kept proof and the log are checked separately, because a failed
// preparation may still have bound some of the people.
void UploaderScriptTest::binding_data()
{
    QTest::addColumn<QJsonObject>("scenario");
    QTest::addColumn<QJsonObject>("meta");
    QTest::addColumn<bool>("fast");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("problem"); // how it begins
    QTest::addColumn<QJsonObject>("proof"); // empty: none kept
    QTest::addColumn<QString>("logLine");
    QTest::addColumn<int>("logCount"); // log lines beginning with logLine

    // The main musician comes first and stands there once, although the extra singers list him
    // again.
    const QJsonObject boundProof {{u"lyricist_id_list"_s, QJsonArray {selfID}},
        {u"composer_id_list"_s, QJsonArray {selfID}}, {u"singer_id_list"_s, QJsonArray {musicianID, u"5550000001"_s}}};
    const QJsonObject twoSingers {
        {u"musicians"_s, QJsonArray {musician(musicianID, u"甲"_s), musician(u"5550000001"_s, u"乙"_s)}},
        {u"artistDetailDialog"_s, true}};
    // The list of singers is itself a JSON text inside the metadata, hence the escaped quotes.
    const QJsonObject extras {
        {u"additionalSingersJSON"_s,
            u"[{\"id\":\"1234567890\",\"name\":\"甲\"},{\"id\":\"5550000001\",\"name\":\"乙\"}]"_s},
        {u"producer"_s, u"老周"_s}};

    // Both candidates have the right name and neither has the right ID. A name alone is not
    // enough, so no candidate is ticked.
    QTest::newRow("namesakes without the id")
        << bindingScenario(
               {{u"musicians"_s, QJsonArray {musician(u"1111111111"_s, u"甲"_s), musician(u"2222222222"_s, u"甲"_s)}}})
        << fullMeta() << false << -2 << u"singer_id_list：同名艺人有多个候选，未找到指定 ID 1234567890"_s
        << QJsonObject() << u"tick"_s << 0;
    // The musician appears as artist and as extra singer but may be ticked once; a second tick
    // could remove the choice again.
    QTest::newRow("extra singers, the musician listed again")
        << bindingScenario(twoSingers) << fullMeta(extras) << false << 0 << QString() << boundProof
        << u"tick 1234567890"_s << 1;
    // Fast mode has to reach the same proof, and the producer is still entered.
    QTest::newRow("extra singers in fast mode") << bindingScenario(twoSingers) << fullMeta(extras) << true << 0
                                                << QString() << boundProof << u"producer 老周"_s << 1;
    // The account holder is already listed, but together with someone else. After one click on
    // add-self the list is still not just the holder, so the binding fails and no proof is kept.
    QTest::newRow("lyricist holds the holder and someone else")
        << bindingScenario(
               {{u"rows"_s, QJsonArray {QJsonObject {{u"lyricist"_s, QJsonArray {selfID, u"3330000003"_s}}}}}})
        << fullMeta() << false << -2 << u"lyricist_id_list：点击添加自己后 ID 未绑定：songs_0_lyricist_id_list"_s
        << QJsonObject() << u"add-self songs_0_lyricist_id_list"_s << 1;
    // Three spaces count as no producer: the field is left alone and the preparation succeeds.
    QTest::newRow("producer of blanks skipped")
        << bindingScenario() << fullMeta({{u"producer"_s, u"   "_s}}) << false << 0 << QString()
        << QJsonObject {{u"lyricist_id_list"_s, QJsonArray {selfID}}, {u"composer_id_list"_s, QJsonArray {selfID}},
               {u"singer_id_list"_s, QJsonArray {musicianID}}}
        << u"producer"_s << 0;
    // The people are bound before the producer is entered, so their proof is kept even though the
    // call ends with -2.
    QTest::newRow("producer never shown as a tag")
        << bindingScenario({{u"producerTags"_s, false}}) << fullMeta({{u"producer"_s, u"老周"_s}}) << false << -2
        << u"制作人未回显："_s
        << QJsonObject {{u"lyricist_id_list"_s, QJsonArray {selfID}}, {u"composer_id_list"_s, QJsonArray {selfID}},
               {u"singer_id_list"_s, QJsonArray {musicianID}}}
        << u"producer"_s << 0;
}

void UploaderScriptTest::binding()
{
    QFETCH(QJsonObject, scenario);
    QFETCH(QJsonObject, meta);
    QFETCH(bool, fast);
    QFETCH(int, result);
    QFETCH(QString, problem);
    QFETCH(QJsonObject, proof);
    QFETCH(QString, logLine);
    QFETCH(int, logCount);
    openForm(scenario);
    // Set after the install, because the property belongs to the installed object, and before
    // prepare() reads it.
    if (fast)
        m_page.eval(u"window.qvUploader.fastMode = true"_s);
    QCOMPARE(prepare(meta), result);
    const QString shown = m_page.eval(u"window.qvUploader.problem || ''"_s).toString();
    // A row without an expected problem demands that none was reported. Otherwise the beginning is
    // compared, since the message may continue with details.
    QVERIFY2(problem.isEmpty() ? shown.isEmpty() : shown.startsWith(problem), qPrintable(shown));
    const QJsonValue kept = m_page.eval(u"JSON.stringify(window.qvUploader.bindingProof)"_s);
    // If no proof exists, the text is empty or null and parses to an empty object, which equals
    // the empty proof of the table.
    QCOMPARE(QJsonDocument::fromJson(kept.toString().toUtf8()).object(), proof);
    const QStringList log = m_page.log();
    // The text is escaped and tied to the start of the line, so it counts lines by their
    // beginning, as in "tick" for a tick of any ID.
    QCOMPARE(log.filter(QRegularExpression(u"^"_s + QRegularExpression::escape(logLine))).size(), logCount);
}

// The rows fix which sign wins when several are visible: a failure over a crop dialog, a crop
// dialog over progress, and a finished text over a different file name.
void UploaderScriptTest::scopeStatus_data()
{
    QTest::addColumn<QJsonObject>("scenario");
    QTest::addColumn<QStringList>("actions");
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected");

    const auto upload = [](const QJsonObject& look) {
        return QJsonObject {{u"upload"_s, merged({{u"delayMs"_s, 100}}, look)}};
    };
    // A delay of 10,000,000 ms, close to three hours, keeps the upload running for as long as the
    // test looks at it.
    const QJsonObject held = upload({{u"delayMs"_s, 10000000}});
    const QString audioDone = u"wait upload-done songs_0_songFile"_s;
    const QString coverDone = u"wait upload-done songs_0_coverImage_input"_s;

    // The default form has no row with index 3.
    QTest::newRow("no such row") << QJsonObject() << QStringList() << 3 << u"audio"_s << QString() << u"missing"_s;
    // Row 0 has failed while row 1's cover keeps a dialog open. The question is about row 0, so
    // its failure must show through.
    QTest::newRow("failure wins over an open crop dialog")
        << merged(upload({{u"fail"_s, QJsonArray {u"cover"_s}}}), {{u"rows"_s, emptyRows(2)}})
        << QStringList {u"cover 0"_s, u"confirm"_s, u"wait upload-failed songs_0_coverImage_input"_s, u"cover 1"_s} << 0
        << u"cover"_s << QString() << u"failed"_s;
    // The until step makes sure row 0 shows its progress before the second dialog opens; otherwise
    // the order of the two signs would not be tested.
    QTest::newRow("crop dialog while the cover shows progress")
        << merged(held, {{u"rows"_s, emptyRows(2)}})
        << QStringList {u"cover 0"_s, u"confirm"_s,
               u"until !!document.querySelector('#songs_0_coverImage_input .arco-progress')"_s, u"cover 1"_s}
        << 0 << u"cover"_s << QString() << u"crop"_s;
    // The cover counts as done once its picture has loaded, which may come well after the upload on a busy machine.
    QTest::newRow("closed dialogs hidden, cover uploaded")
        << merged(upload({}), {{u"hiddenDialogs"_s, true}})
        << QStringList {u"cover 0"_s, u"confirm"_s, coverDone,
               u"until (i => !!i && i.complete && i.naturalWidth > 0)"
               "(document.querySelector('#songs_0_coverImage_input img'))"_s,
               u"until document.querySelectorAll('.arco-modal').length === 1"_s}
        << 0 << u"cover"_s << QString() << u"done"_s;
    // The upload is logged as done, but the picture fails to load, so the status may not go beyond
    // uploading.
    QTest::newRow("cover accepted, picture never loads")
        << merged(upload({}), {{u"crop"_s, QJsonObject {{u"error"_s, true}}}})
        << QStringList {u"cover 0"_s, u"confirm"_s, coverDone} << 0 << u"cover"_s << QString() << u"uploading"_s;
    QTest::newRow("no cover") << QJsonObject() << QStringList() << 0 << u"cover"_s << QString() << u"empty"_s;
    // This row and the next two hold the same upload in three appearances, which must give the
    // same status.
    QTest::newRow("audio uploading as text")
        << held << QStringList {u"audio 0"_s} << 0 << u"audio"_s << u"晴天.mp3"_s << u"uploading"_s;
    QTest::newRow("audio uploading as a bar")
        << upload({{u"delayMs"_s, 10000000}, {u"progress"_s, u"bar"_s}}) << QStringList {u"audio 0"_s} << 0
        << u"audio"_s << u"晴天.mp3"_s << u"uploading"_s;
    QTest::newRow("audio uploading as aria-busy")
        << upload({{u"delayMs"_s, 10000000}, {u"progress"_s, u"busy"_s}}) << QStringList {u"audio 0"_s} << 0
        << u"audio"_s << u"晴天.mp3"_s << u"uploading"_s;
    QTest::newRow("audio done by its name")
        << upload({}) << QStringList {u"audio 0"_s, audioDone} << 0 << u"audio"_s << u"晴天.mp3"_s << u"done"_s;
    // A file is there under another name. The row reports empty, so it is not mistaken for the
    // expected upload.
    QTest::newRow("audio of another name")
        << upload({}) << QStringList {u"audio 0"_s, audioDone} << 0 << u"audio"_s << u"雨天.mp3"_s << u"empty"_s;
    // Here the site's own text says the upload is finished, and that counts even though the name
    // differs.
    QTest::newRow("audio done as 重新上传")
        << upload({{u"doneText"_s, u"重新上传"_s}}) << QStringList {u"audio 0"_s, audioDone} << 0 << u"audio"_s
        << u"雨天.mp3"_s << u"done"_s;
    // The finished text is also enough when no name is given.
    QTest::newRow("audio done as 上传完成")
        << upload({{u"doneText"_s, u"上传完成"_s}}) << QStringList {u"audio 0"_s, audioDone} << 0 << u"audio"_s
        << QString() << u"done"_s;
    QTest::newRow("lyric upload failed") << upload({{u"fail"_s, QJsonArray {u"lyric"_s}}})
                                         << QStringList {u"lyric 0"_s, u"wait upload-failed songs_0_lyricFile"_s} << 0
                                         << u"lyric"_s << u"晴天.txt"_s << u"failed"_s;
}

void UploaderScriptTest::scopeStatus()
{
    QFETCH(QJsonObject, scenario);
    QFETCH(QStringList, actions);
    QFETCH(int, row);
    QFETCH(QString, kind);
    QFETCH(QString, name);
    QFETCH(QString, expected);
    // The 1200-pixel picture lets the confirm steps go through; the row whose picture does not
    // load brings its own crop entry.
    openForm(merged({{u"crop"_s, QJsonObject {{u"imageSize"_s, 1200}}}}, scenario));
    for (const QString& action : actions)
        step(action);
    // Compared once and without polling, so a row's steps have to wait until the state they test
    // is reached.
    QCOMPARE(status(row, kind, name), expected);
}

void UploaderScriptTest::confirmCoverCrop_data()
{
    QTest::addColumn<QJsonObject>("scenario");
    QTest::addColumn<QJsonArray>("answers"); // of successive calls

    // The picture is too small, so the dialog must stay unconfirmed; 1200 pixels, as in the next
    // row, are accepted.
    QTest::newRow("800-pixel picture") << QJsonObject {{u"crop"_s, QJsonObject {{u"imageSize"_s, 800}}}}
                                       << QJsonArray {false};
    // Page time runs ten times slower, so the second call surely comes within 1.5 s of page time.
    QTest::newRow("1200-pixel picture, dialog still open") << QJsonObject {{u"clockScale"_s, 0.1},
        {u"crop"_s, QJsonObject {{u"imageSize"_s, 1200}, {u"closeDelayMs"_s, 1000000}}}}
                                                           << QJsonArray {true, false};
    // The size would be accepted, but a loading button may not be pressed.
    QTest::newRow("confirm button loading")
        << QJsonObject {{u"crop"_s, QJsonObject {{u"imageSize"_s, 1200}, {u"confirmLoading"_s, true}}}}
        << QJsonArray {false};
}

// Checks that a crop dialog is confirmed at most once, even when the script is asked again while
// it is still closing.
void UploaderScriptTest::confirmCoverCrop()
{
    QFETCH(QJsonObject, scenario);
    QFETCH(QJsonArray, answers);
    openForm(scenario);
    // Before a cover is handed over there is no dialog, so there is nothing to confirm.
    QCOMPARE(m_page.eval(u"window.qvUploader.confirmCoverCrop()"_s), QJsonValue(false));
    m_page.handOver(0, u"cover"_s, fileName(u"cover"_s));
    QJsonArray given {m_page.confirmCrop()};
    // For the answers true and false this makes one more call, straight after the first, while the
    // dialog is still open.
    while (given.size() < answers.size())
        given.append(m_page.eval(u"window.qvUploader.confirmCoverCrop()"_s));
    QCOMPARE(given, answers);
    // The log has the final word: one press when an answer was true, and none otherwise.
    QCOMPARE(m_page.log().filter(u"crop-confirm"_s).size(), answers.contains(true) ? 1 : 0);
}

void UploaderScriptTest::uploadRect_data()
{
    QTest::addColumn<QJsonObject>("scenario");
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("problem"); // how it begins; empty: a point is expected

    // The control exists, but a click at its place would hit the dialog, so the script has to give
    // a problem and no point.
    QTest::newRow("control under a dialog")
        << QJsonObject {{u"blockingDialog"_s, u"系统维护中，请稍候"_s}} << 0 << u"上传点击被遮挡："_s;
    // Messages count songs from 1, so row 0 is named 歌曲 1.
    QTest::newRow("row without the control")
        << QJsonObject {{u"rows"_s, QJsonArray {QJsonObject {{u"missing"_s, QJsonArray {u"audio"_s}}}}}} << 0
        << u"歌曲 1 的 audio 上传控件未就绪"_s;
    // Real time: the rows are re-mounted by the scroll that the script's own scrolling causes.
    QTest::newRow("rows re-mounted while scrolling")
        << QJsonObject {{u"virtualList"_s, true}, {u"rows"_s, emptyRows(3)}, {u"clockScale"_s, 1}} << 2 << QString();
}

void UploaderScriptTest::uploadRect()
{
    QFETCH(QJsonObject, scenario);
    QFETCH(int, row);
    QFETCH(QString, problem);
    openForm(scenario);
    const QString control = u"document.querySelector('#songs_%1_songFile .upload-input-container')"_s.arg(row);
    // Remembers the node mounted before the call, to prove later that it was replaced. The void
    // keeps the element itself from being the expression's result.
    m_page.eval(u"void (window.__first = %1)"_s.arg(control));
    // The kind is written as an indexed array literal, the form in which the program writes this
    // call.
    const QJsonValue point = m_page.eval(u"window.qvUploader.uploadRect(%1, [\"audio\"][0])"_s.arg(row));
    const QString shown = m_page.eval(u"window.qvUploader.problem || ''"_s).toString();
    if (!problem.isEmpty()) {
        // A refused request gives null, so the caller has no coordinates to click on.
        QCOMPARE(point, QJsonValue());
        QVERIFY2(shown.startsWith(problem), qPrintable(shown));
        return;
    }
    QVERIFY2(point.isObject(), qPrintable(shown));
    QCOMPARE(shown, QString());
    // The node found first was replaced; the point lies on the one mounted now.
    QCOMPARE(m_page.eval(u"window.__first.isConnected"_s), QJsonValue(false));
    const QJsonObject at = point.toObject();
    // Asks the browser what a click at the point would really hit. The topmost element may lie
    // inside the control, so closest() climbs to the container before the comparison.
    QCOMPARE(m_page.eval(u"document.elementFromPoint(%1, %2).closest('.upload-input-container') === %3"_s
                             .arg(at.value(u"x"_s).toDouble())
                             .arg(at.value(u"y"_s).toDouble())
                             .arg(control)),
        QJsonValue(true));
}

void UploaderScriptTest::fileInputFindsOnlyTheRowsOwn_data()
{
    QTest::addColumn<QJsonObject>("scenario");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("expected"); // the element it must be, or "null"

    // The row has no lyric input, and the stray one in the body must not be taken for it.
    QTest::newRow("lyric of a row without a lyric panel")
        << QJsonObject {{u"rows"_s, QJsonArray {QJsonObject {{u"missing"_s, QJsonArray {u"lyric"_s}}}}}} << u"lyric"_s
        << u"null"_s;
    // Here the row has no file input of its own, which the script must report as null, again
    // without taking the stray one.
    QTest::newRow("audio when the site uses a chooser")
        << QJsonObject {{u"fileInputs"_s, u"chooser"_s}} << u"audio"_s << u"null"_s;
    QTest::newRow("audio of the row") << QJsonObject() << u"audio"_s
                                      << u"document.querySelector('#songs_0_songFile input[type=file]')"_s;
    QTest::newRow("cover of the row") << QJsonObject() << u"cover"_s
                                      << u"document.querySelector('#songs_0_coverImage_input input[type=file]')"_s;
}

void UploaderScriptTest::fileInputFindsOnlyTheRowsOwn()
{
    QFETCH(QJsonObject, scenario);
    QFETCH(QString, kind);
    QFETCH(QString, expected);
    openForm(scenario);
    // A file input the site left in the body, belonging to no row.
    m_page.eval(
        u"document.body.append(Object.assign(document.createElement('input'), {type: 'file', accept: '*/*'}))"_s);
    // Compared by identity inside the page, since a DOM node cannot be compared from the test. The
    // strict comparison also demands null itself and not undefined.
    QCOMPARE(m_page.eval(u"window.qvUploader.fileInput(0, [%1][0]) === %2"_s.arg(FakeSitePage::jsText(kind), expected)),
        QJsonValue(true));
}

// Follows one row from the empty form to ready and back. A wrong title is reported before the
// state of the files, at both ends of that path.
void UploaderScriptTest::inspectChecksTitleFirst()
{
    openForm({{u"crop"_s, QJsonObject {{u"imageSize"_s, 1200}}}, {u"upload"_s, QJsonObject {{u"delayMs"_s, 100}}}});
    const QJsonObject names {
        {u"audio"_s, fileName(u"audio"_s)}, {u"lyric"_s, fileName(u"lyric"_s)}, {u"cover"_s, fileName(u"cover"_s)}};
    // Compact JSON is also a valid JavaScript object literal, so the names can be placed directly
    // in the call.
    const QString inspect = u"window.qvUploader.inspect(0, "_s
        + QString::fromUtf8(QJsonDocument(names).toJson(QJsonDocument::Compact)) + u", [\"晴天\"][0])"_s;

    // Neither title nor files are there yet, and the title is the one reported.
    QCOMPARE(m_page.eval(inspect), QJsonValue(u"release-title-mismatch"_s));
    writeTitle(0, u"晴天"_s);
    // With the title right, the same call moves on to the files, which have not been handed over.
    QCOMPARE(m_page.eval(inspect), QJsonValue(u"waiting-for-platform-upload"_s));
    // The cover comes last, so its dialog is open when confirmCrop runs next.
    for (const QString& kind : {u"audio"_s, u"lyric"_s, u"cover"_s})
        m_page.handOver(0, kind, fileName(kind));
    QCOMPARE(m_page.confirmCrop(), QJsonValue(true));
    // The uploads finish some time after the crop, so the status is polled until it says ready.
    QTRY_COMPARE(m_page.eval(inspect), QJsonValue(u"ready"_s));
    // The site keeps the cover's value under a key of its own beside its fiber key.
    QCOMPARE(m_page.eval(u"Object.keys(document.getElementById('songs_0_coverImage_input'))"
                         ".filter(k => k.startsWith('__react')).length"_s),
        QJsonValue(2));
    // The files are still complete, so the mismatch that follows comes from the title alone.
    writeTitle(0, u"雨天"_s);
    QCOMPARE(m_page.eval(inspect), QJsonValue(u"release-title-mismatch"_s));
}

QTEST_GUILESS_MAIN(UploaderScriptTest)
#include "uploader_script_test.moc"
