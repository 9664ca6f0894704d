// The batch pipeline page and the task rows of its progress card, against the real model.

#include "model/app_model.h"
#include "ui/creation/pipeline_page.h"
#include "ui/library/task_row.h"
#include "ui/shell/theme.h"

#include "../writing/writing_world.h"
#include "screenshot.h"
#include "test_environment.h"

#include <QAccessible>
#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QUuid>

#include <memory>

using namespace Qt::StringLiterals;

// Checks the batch pipeline page and its task rows at two levels: tables feed plain values to the
// PipelineTexts and TaskRowTexts functions, and widget cases click, type and read labels over a
// real AppModel. Input on the page reaches the model at once, while a change in the model shows on
// the page only after a turn of the event loop, so settle() stands between a write to the model
// and a look at the widgets. init() gives each run a fresh environment, model and row host. The
// cases that start or resume a batch bring a WritingWorld of their own and count the requests its
// service received.
Q_DECLARE_METATYPE(PipelineTexts::Source)

namespace {

// Needed before a check of the page, not before a check of the model: clicks and typed text are
// expected in the model without it. Several writes to the model can share one call.
void settle()
{
    QCoreApplication::processEvents(); // the model's one changed() per turn reaches the page
}

// Numbering starts at 1, so the last title carries the count: references(12) ends with 参考12. The
// id is the number padded with zeros to 32 characters, which keeps ids distinct.
QList<ReferenceSong> references(int count)
{
    QList<ReferenceSong> out;
    for (int i = 1; i <= count; ++i)
        out.append(ReferenceSong {u"%1"_s.arg(i, 32, 10, QChar(u'0')), u"参考%1"_s.arg(i), u"歌手"_s});
    return out;
}

// Ids and titles share one number, so the set of selected ids tells which card was clicked: the
// second card stands for t2.
QList<Inspiration> themes(int count)
{
    QList<Inspiration> out;
    for (int i = 1; i <= count; ++i)
        out.append(Inspiration {u"t%1"_s.arg(i), u"主题%1"_s.arg(i), u"方向"_s, u"种子"_s, false});
    return out;
}

// Stands in for the theme card of the original writing page: a button naming the theme and its state
// that toggles it.
PipelinePage::ThemeCard themeCards(AppModel& model)
{
    // The model is held by reference and has to outlive the page. The theme is copied into the
    // click handler because the parameter is a reference that need not last beyond this call. With
    // the card as context object, the connection ends when the card is destroyed.
    return [&model](const Inspiration& theme, bool selected, QWidget* parent) -> QWidget* {
        auto* card = new QPushButton(theme.title + (selected ? u" ✓"_s : QString()), parent);
        card->setObjectName(u"themeCardButton"_s);
        QObject::connect(card, &QPushButton::clicked, card, [&model, theme] { model.toggleInspiration(theme); });
        return card;
    };
}

// Sets only what each row needs; job id, links, files and the workflow flag keep their defaults,
// so a case spells out just the fields its expectation rests on. The start time is fixed in UTC,
// so it does not vary with the clock or time zone.
GenerationRecord record(const QString& id, const QString& status)
{
    GenerationRecord r;
    r.id = id;
    r.title = u"歌 "_s + id;
    r.status = status;
    r.startedAt = QDateTime(QDate(2026, 5, 1), QTime(9, 30), Qt::UTC);
    return r;
}

// Lists titles in the order of the widget tree, not by position on screen, so a comparison checks
// the order in which the rows hang in the page as well as which ones are there.
QStringList rowTitles(const QWidget& page)
{
    QStringList titles;
    for (QLabel* label : page.findChildren<QLabel*>(u"taskTitleLabel"_s))
        titles.append(label->text());
    return titles;
}

} // namespace

// QTest calls the private slots in the order declared and runs a test once for each row of the
// _data slot that bears its name. init() and cleanup() surround each such run, so rows of one
// table share no state either.
class PipelinePageTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void sourceRule_data();
    void sourceRule();
    void listExtracts_data();
    void listExtracts();
    void parseCount_data();
    void parseCount();
    void taskRowValues_data();
    void taskRowValues();
    void preSubmissionLine_data();
    void preSubmissionLine();
    void versionCards_data();
    void versionCards();

    void modesAndSources();
    void themeGridShowsAtMost20();
    void imitationListFollowsTheCount();
    void progressShowsTheNewestFive();
    void taskRowActions();
    void outOfRangeCountsAreRefused_data();
    void outOfRangeCountsAreRefused();
    void resumeLineSetsUpWhatItInvites_data();
    void resumeLineSetsUpWhatItInvites();
    void countSetByAnAssistiveTool_data();
    void countSetByAnAssistiveTool();

private:
    // The caller owns the page. Held in a local, it is gone before cleanup() takes away the model
    // it was built on.
    std::unique_ptr<PipelinePage> page();

    // Declared ahead of m_model, which is built on its env: members are destroyed in reverse
    // order, so the model goes first even without cleanup().
    std::unique_ptr<TestEnvironment> m_world;
    std::unique_ptr<AppModel> m_model;
    TaskRowHost m_rows;
};

// Runs before the tests that build a WritingWorld too; those leave this environment and model idle
// and work on the world's own.
void PipelinePageTest::init()
{
    m_world = std::make_unique<TestEnvironment>();
    m_model = std::make_unique<AppModel>(m_world->env);
    m_rows = TaskRowHost();
}

void PipelinePageTest::cleanup()
{
    // The model goes before the environment it was built on; the other order would leave it for a
    // moment with an env that no longer exists.
    m_model.reset();
    m_world.reset();
}

std::unique_ptr<PipelinePage> PipelinePageTest::page()
{
    // Takes m_rows as init() left it. A test may set up the model before calling this, and the
    // page then shows that state from the start, or change the model afterwards and call settle().
    auto view = std::make_unique<PipelinePage>(*m_model, themeCards(*m_model), m_rows);
    view->setStyleSheet(Theme::shellStyleSheet());
    view->resize(1200, 900);
    // isVisible() is true only when the ancestors are shown as well, so on a page that was not
    // shown, visibility checks would fail whatever the page had decided.
    view->show();
    return view;
}

// The source key counts only in original mode. Any other mode in the table, the unknown "remix"
// included, gives References whatever the source says.
void PipelinePageTest::sourceRule_data()
{
    using PipelineTexts::Source;
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("source");
    QTest::addColumn<Source>("expected");
    QTest::newRow("original quotes") << u"original"_s << u"quotes"_s << Source::Themes;
    QTest::newRow("original rank") << u"original"_s << u"rank"_s << Source::ChartTitles;
    QTest::newRow("original manual") << u"original"_s << u"manual"_s << Source::Typed;
    // An unknown source gets a value of its own instead of falling back to themes;
    // modesAndSources() checks that the page then shows no source panel.
    QTest::newRow("original, unknown source") << u"original"_s << u"daily"_s << Source::Unknown;
    QTest::newRow("copywrite") << u"copywrite"_s << u"quotes"_s << Source::References;
    QTest::newRow("parody") << u"parody"_s << u"rank"_s << Source::References;
    QTest::newRow("unknown mode") << u"remix"_s << u"quotes"_s << Source::References;
}

void PipelinePageTest::sourceRule()
{
    QFETCH(QString, mode);
    QFETCH(QString, source);
    QFETCH(PipelineTexts::Source, expected);
    QCOMPARE(PipelineTexts::source(mode, source), expected);
}

// The number shown is the smaller of picked and count, and never below zero: 12 picked with count
// 5 gives 5, with count 200 gives 12, and count -4 gives 0. The clamp matters because the count
// field lets zero and negative numbers through.
void PipelinePageTest::listExtracts_data()
{
    QTest::addColumn<qsizetype>("picked");
    QTest::addColumn<qint64>("count");
    QTest::addColumn<qsizetype>("shown");
    QTest::newRow("12 picked, count 5") << qsizetype(12) << 5LL << qsizetype(5);
    QTest::newRow("12 picked, count 200") << qsizetype(12) << 200LL << qsizetype(12);
    QTest::newRow("5 picked, count 3") << qsizetype(5) << 3LL << qsizetype(3);
    QTest::newRow("count 0") << qsizetype(5) << 0LL << qsizetype(0);
    QTest::newRow("negative count") << qsizetype(5) << -4LL << qsizetype(0);
    QTest::newRow("none picked") << qsizetype(0) << 10LL << qsizetype(0);
}

void PipelinePageTest::listExtracts()
{
    QFETCH(qsizetype, picked);
    QFETCH(qint64, count);
    QFETCH(qsizetype, shown);
    QCOMPARE(PipelineTexts::shownReferences(picked, count), shown);
}

// Parsing decides only whether the text is a whole number, not whether a batch may have that size:
// 201 and -3 come through unchanged. Blanks around the digits are ignored.
void PipelinePageTest::parseCount_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint64>("count"); // -999: not a number yet
    QTest::newRow("plain") << u"12"_s << 12LL;
    QTest::newRow("zero") << u"0"_s << 0LL;
    QTest::newRow("over the range") << u"201"_s << 201LL;
    QTest::newRow("negative") << u"-3"_s << -3LL;
    QTest::newRow("spaces") << u" 7 "_s << 7LL;
    QTest::newRow("empty") << QString() << -999LL;
    QTest::newRow("minus alone") << u"-"_s << -999LL;
    QTest::newRow("fraction") << u"2.5"_s << -999LL;
    // A group separator makes the text no number at all; it is neither dropped to give 1000 nor
    // taken as the end of a 1.
    QTest::newRow("grouped") << u"1,000"_s << -999LL;
}

void PipelinePageTest::parseCount()
{
    QFETCH(QString, text);
    QFETCH(qint64, count);
    // The missing value is folded into -999 so that one column can hold both outcomes. That works
    // while no row expects -999 as a parsed number.
    QCOMPARE(PipelineTexts::parseCount(text).value_or(-999), count);
}

// Each row sets one record against all the values its task row derives from it. In the stages
// column, the first goes with a job id in these rows, and the last is reached only by the imported
// record, whose two files are there.
void PipelinePageTest::taskRowValues_data()
{
    QTest::addColumn<GenerationRecord>("record");
    QTest::addColumn<QString>("displayID");
    QTest::addColumn<QList<bool>>("stages");
    QTest::addColumn<QString>("preSubmission"); // empty: no line
    QTest::addColumn<qsizetype>("versions");
    QTest::addColumn<bool>("gold");
    QTest::addColumn<bool>("resync");
    QTest::addColumn<bool>("coverSync");

    GenerationRecord submitting = record(u"r1"_s, u"正在提交"_s);
    submitting.workflow = true;
    QTest::newRow("not yet submitted") << submitting << u"r1"_s << QList<bool> {false, false, false, false}
                                       << u"提交前进度：正在提交 · 尚未提交音乐生成"_s << qsizetype(0) << false << false
                                       << false;
    // No job id, but lyrics and a started clock: this is what sets it apart from the row above and
    // changes the end of the line from "not submitted" to "may be held".
    GenerationRecord answerLost = record(u"r5"_s, u"网络中断，恢复后继续同步"_s);
    answerLost.workflow = true;
    answerLost.lyrics = u"风吹过"_s;
    answerLost.processingStartedAt = QDateTime::currentDateTimeUtc();
    QTest::newRow("submitted, its answer lost")
        << answerLost << u"r5"_s << QList<bool> {false, false, false, false}
        << u"提交前进度：网络中断，恢复后继续同步 · 尚无任务号：提交可能已到平台，按同一请求号再次询问"_s
        << qsizetype(0) << false << false << false;
    // Success with a job id and an output folder but no links or files: the cover can still be
    // synced, while a resync is not offered. Having a job id also removes the pre-submission line.
    GenerationRecord doneNoLinks = record(u"r2"_s, u"生成成功"_s);
    doneNoLinks.apiJobId = u"job-2"_s;
    doneNoLinks.workflow = true;
    doneNoLinks.outputFolder = u"/out/歌"_s;
    QTest::newRow("success without links or files")
        << doneNoLinks << u"job-2"_s << QList<bool> {true, true, false, false} << QString() << qsizetype(0) << false
        << false << true;
    // Without a job id the row falls back to the record's own id and shows the pre-submission line
    // despite the success status. The two versions come from the files alone, as there are no
    // links.
    GenerationRecord imported = record(u"r3"_s, u"生成成功"_s);
    imported.audioFiles = {u"/out/a/版本1/a.mp3"_s, u"/out/a/版本2/a.mp3"_s};
    QTest::newRow("imported") << imported << u"r3"_s << QList<bool> {false, true, false, true}
                              << u"提交前进度：生成成功 · 尚未提交音乐生成"_s << qsizetype(2) << false << false
                              << false;
    // The count is 2, from the links, although only one file is saved. The last stage stays
    // unreached while a version is missing, and a resync is offered.
    GenerationRecord partlySaved = record(u"r4"_s, u"保存待重试"_s);
    partlySaved.apiJobId = u"job-4"_s;
    partlySaved.workflow = true;
    partlySaved.remoteAudioURLs = QStringList {u"https://cdn.test/1.mp3"_s, u"https://cdn.test/2.mp3"_s};
    partlySaved.audioFiles = {u"/out/b/版本1/b.mp3"_s};
    QTest::newRow("two links, one file") << partlySaved << u"job-4"_s << QList<bool> {true, true, true, false}
                                         << QString() << qsizetype(2) << false << true << false;
    // Like the row after it, this one has a job id and a gold status, but its workflow flag is off
    // and no resync is offered.
    GenerationRecord skipped = record(u"r5"_s, u"失败已跳过"_s);
    skipped.apiJobId = u"job-5"_s;
    QTest::newRow("failure outside the workflow") << skipped << u"job-5"_s << QList<bool> {true, false, false, false}
                                                  << QString() << qsizetype(0) << true << false << false;
    GenerationRecord check = record(u"r6"_s, u"待核对"_s);
    check.apiJobId = u"job-6"_s;
    check.workflow = true;
    QTest::newRow("to check") << check << u"job-6"_s << QList<bool> {true, false, false, false} << QString()
                              << qsizetype(0) << true << true << false;
}

void PipelinePageTest::taskRowValues()
{
    // From here on the fetched value hides the helper function of the same name, so record(...)
    // cannot be called in this body.
    QFETCH(GenerationRecord, record);
    QFETCH(QString, displayID);
    QFETCH(QList<bool>, stages);
    QFETCH(QString, preSubmission);
    QFETCH(qsizetype, versions);
    QFETCH(bool, gold);
    QFETCH(bool, resync);
    QFETCH(bool, coverSync);
    QCOMPARE(TaskRowTexts::displayID(record), displayID);
    // stagesReached() returns a fixed array of four; copying it into a QList gives both sides of
    // the comparison the type of the column.
    const std::array<bool, 4> reached = TaskRowTexts::stagesReached(record);
    QCOMPARE(QList<bool>(reached.begin(), reached.end()), stages);
    // Passes false for a refusal; the refused cases have their own table in
    // preSubmissionLine_data(). An absent line becomes an empty string, matching the table's way
    // of writing "no line".
    QCOMPARE(TaskRowTexts::preSubmissionLine(record, false).value_or(QString()), preSubmission);
    QCOMPARE(TaskRowTexts::versionCount(record), versions);
    QCOMPARE(TaskRowTexts::statusIsGold(record.status), gold);
    QCOMPARE(TaskRowTexts::offersResync(record), resync);
    QCOMPARE(TaskRowTexts::offersCoverSync(record), coverSync);
}

// The line is built from a fixed start, the status and one of two endings. The "may be held"
// ending needs a submission that went out, no refusal, and a status other than given up; in the
// other rows it says that nothing was submitted.
void PipelinePageTest::preSubmissionLine_data()
{
    QTest::addColumn<QString>("status");
    QTest::addColumn<bool>("sent"); // its submission went out: the clock started, with lyrics
    QTest::addColumn<bool>("refused"); // the service refused its last submission outright
    QTest::addColumn<QString>("line");

    const QString mayBeHeld = u" · 尚无任务号：提交可能已到平台，按同一请求号再次询问"_s;
    const QString notSubmitted = u" · 尚未提交音乐生成"_s;
    QTest::newRow("submission under way") << u"正在提交"_s << true << false << u"提交前进度：正在提交"_s + mayBeHeld;
    QTest::newRow("answer lost") << u"网络中断，恢复后继续同步"_s << true << false
                                 << u"提交前进度：网络中断，恢复后继续同步"_s + mayBeHeld;
    QTest::newRow("service error, asked again")
        << u"保存待重试"_s << true << false << u"提交前进度：保存待重试"_s + mayBeHeld;
    // Same status and clock as the row before; the refusal alone switches the ending.
    QTest::newRow("refused, to be submitted again")
        << u"保存待重试"_s << true << true << u"提交前进度：保存待重试"_s + notSubmitted;
    QTest::newRow("refused, then given up")
        << u"失败已跳过"_s << true << true << u"提交前进度：失败已跳过"_s + notSubmitted;
    // Differs from the row above only in the refusal flag and expects the same line: the given-up
    // status is enough by itself, so the text stays right when the flag is lost.
    QTest::newRow("given up, refusal forgotten by a restart")
        << u"失败已跳过"_s << true << false << u"提交前进度：失败已跳过"_s + notSubmitted;
    QTest::newRow("refused for want of credit, stopped")
        << u"已停止"_s << false << true << u"提交前进度：已停止"_s + notSubmitted;
    QTest::newRow("waiting for its first submission")
        << u"等待提交"_s << false << false << u"提交前进度：等待提交"_s + notSubmitted;
}

// The card says the service may hold a song only while it may: not after a refusal, which was the service's whole
// answer, and not for a given-up song, which nothing asks about again.
void PipelinePageTest::preSubmissionLine()
{
    QFETCH(QString, status);
    QFETCH(bool, sent);
    QFETCH(bool, refused);
    QFETCH(QString, line);
    // Lyrics and the workflow flag are set for each row, so that "sent" comes down to the
    // processing clock alone.
    GenerationRecord r = record(u"r"_s, status);
    r.workflow = true;
    r.lyrics = u"风吹过"_s;
    if (sent)
        r.processingStartedAt = QDateTime(QDate(2026, 5, 1), QTime(9, 31), Qt::UTC);
    // Compared as an optional, not through value_or() as in taskRowValues(): each row here expects
    // a line, and a missing one must fail.
    QCOMPARE(TaskRowTexts::preSubmissionLine(r, refused), std::optional(line));
}

// Files and links are matched by position. For each index a saved file wins, then the link, and
// with neither the card waits: index 1 has a blank file entry and so plays link 2, while index 3
// lies past the end of both lists and has to be accepted.
void PipelinePageTest::versionCards_data()
{
    QTest::addColumn<qsizetype>("index");
    QTest::addColumn<QString>("playTarget");
    QTest::addColumn<QString>("state");
    QTest::newRow("saved") << qsizetype(0) << u"/out/c/版本1/c.mp3"_s << u"已保存到本地"_s;
    QTest::newRow("link only") << qsizetype(1) << u"https://cdn.test/2.mp3"_s << u"已取得音频链接"_s;
    QTest::newRow("third file beyond the links") << qsizetype(2) << u"/out/c/版本3/c.mp3"_s << u"已保存到本地"_s;
    QTest::newRow("nothing yet") << qsizetype(3) << QString() << u"等待生成"_s;
}

void PipelinePageTest::versionCards()
{
    QFETCH(qsizetype, index);
    QFETCH(QString, playTarget);
    QFETCH(QString, state);
    GenerationRecord r = record(u"c"_s, u"保存中"_s);
    r.remoteAudioURLs = QStringList {u"https://cdn.test/1.mp3"_s, u"https://cdn.test/2.mp3"_s};
    // The blank middle entry keeps the third file at index 2. Without it that file would move to
    // index 1 and be taken for the second version.
    r.audioFiles = {u"/out/c/版本1/c.mp3"_s, QString(), u"/out/c/版本3/c.mp3"_s};
    const TaskRowTexts::Version v = TaskRowTexts::version(r, index);
    QCOMPARE(v.playTarget, playTarget);
    QCOMPARE(v.stateWord, state);
    // The label depends on whether the path now playing equals this card's target: the same path
    // offers pause, a different one offers play.
    QCOMPARE(TaskRowTexts::playLabel(playTarget, std::optional<QString>(playTarget)), u"暂停"_s);
    QCOMPARE(TaskRowTexts::playLabel(playTarget, std::optional<QString>(u"/other"_s)), u"播放"_s);
}

void PipelinePageTest::modesAndSources()
{
    std::unique_ptr<PipelinePage> view = page();
    // Looks the widget up anew on each call and reports whether it is really on show, ancestors
    // included, so hiding a container counts as hiding the panels inside it.
    const auto visible = [&](const QString& name) { return view->findChild<QWidget*>(name)->isVisible(); };
    const auto mode = [&](const QString& key) { return view->findChild<QPushButton*>(u"modeButton_"_s + key); };
    QCOMPARE(mode(u"original"_s)->text(), u"原创"_s);
    QCOMPARE(mode(u"copywrite"_s)->text(), u"仿写"_s);
    QCOMPARE(mode(u"parody"_s)->text(), u"超级仿写"_s);
    QVERIFY(mode(u"original"_s)->styleSheet().contains(Theme::mint().name()));
    QVERIFY(mode(u"parody"_s)->styleSheet().contains(Theme::muted().name()));
    QVERIFY(visible(u"themesSource"_s)); // "quotes" by default
    QVERIFY(!visible(u"themeScrollArea"_s)); // nothing loaded: no grid
    QVERIFY(!visible(u"chartTitlesSource"_s));
    QVERIFY(!visible(u"typedSource"_s));
    QVERIFY(!visible(u"referenceSource"_s));

    QTest::mouseClick(view->findChild<QPushButton*>(u"sourceSegment_rank"_s), Qt::LeftButton);
    QCOMPARE(m_model->originalSource.get(), u"rank"_s);
    // Original mode with chart titles reads the same selection as the imitation modes, but shows
    // only the number of songs.
    m_model->selectedReferences = references(3);
    settle();
    QVERIFY(visible(u"chartTitlesSource"_s));
    QVERIFY(!visible(u"themesSource"_s));
    QCOMPARE(view->findChild<QLabel*>(u"chartTitlesCaptionLabel"_s)->text(), u"已选 3 首榜单歌名"_s);
    QVERIFY(!visible(u"referenceList"_s)); // chart titles are counted, not listed

    QTest::mouseClick(view->findChild<QPushButton*>(u"sourceSegment_manual"_s), Qt::LeftButton);
    settle();
    QVERIFY(visible(u"typedSource"_s));
    QTest::keyClicks(view->findChild<QPlainTextEdit*>(u"creativeTopicEdit"_s), u"sea"_s);
    QCOMPARE(m_model->creativeTopic.get(), u"sea"_s);

    // No panel and no checked segment is the expected answer here. The page must not present one
    // of its three sources as chosen while the model holds something else.
    m_model->originalSource = u"daily"_s; // a value the picker does not offer
    settle();
    QVERIFY(visible(u"originalSources"_s));
    QVERIFY(!visible(u"themesSource"_s) && !visible(u"chartTitlesSource"_s) && !visible(u"typedSource"_s));
    for (const QString& segment : {u"quotes"_s, u"rank"_s, u"manual"_s})
        QVERIFY(!view->findChild<QPushButton*>(u"sourceSegment_"_s + segment)->isChecked());

    // The model still holds the unknown source at this point; outside original mode it no longer
    // matters, and the reference panel takes the place of the whole source section.
    QTest::mouseClick(mode(u"parody"_s), Qt::LeftButton);
    QCOMPARE(m_model->creativeMode.get(), u"parody"_s);
    settle();
    QVERIFY(mode(u"parody"_s)->styleSheet().contains(Theme::mint().name()));
    QVERIFY(mode(u"original"_s)->styleSheet().contains(Theme::muted().name()));
    QVERIFY(!visible(u"originalSources"_s));
    QVERIFY(visible(u"referenceSource"_s));

    // The page does not switch pages itself: each button emits pageRequested with a key, and the
    // spy collects the two in the order of the clicks.
    QSignalSpy pages(view.get(), &PipelinePage::pageRequested);
    QTest::mouseClick(view->findChild<QPushButton*>(u"pickReferencesButton"_s), Qt::LeftButton);
    QTest::mouseClick(view->findChild<QPushButton*>(u"openTaskCenterButton"_s), Qt::LeftButton);
    QCOMPARE(pages.size(), 2);
    QCOMPARE(pages.at(0).at(0).toString(), u"kugou"_s);
    QCOMPARE(pages.at(1).at(0).toString(), u"tasks"_s);
}

void PipelinePageTest::themeGridShowsAtMost20()
{
    std::unique_ptr<PipelinePage> view = page();
    // Five more than the grid takes. The first 20 are kept in list order, so the last card is
    // number 20, not 25.
    m_model->inspirations = themes(25);
    settle();
    QVERIFY(view->findChild<QWidget*>(u"themeScrollArea"_s)->isVisible());
    QCOMPARE(view->findChild<QScrollArea*>(u"themeScrollArea"_s)->height(), 230);
    QList<QPushButton*> cards = view->findChildren<QPushButton*>(u"themeCardButton"_s);
    QCOMPARE(cards.size(), 20);
    QCOMPARE(cards.last()->text(), u"主题20"_s);

    QTest::mouseClick(cards.at(1), Qt::LeftButton);
    QCOMPARE(m_model->selectedInspirationIDs.get(), QSet<QString> {u"t2"_s});
    settle();
    cards = view->findChildren<QPushButton*>(u"themeCardButton"_s);
    QCOMPARE(cards.at(1)->text(), u"主题2 ✓"_s);

    m_model->inspirationBusy = true;
    settle();
    QVERIFY(!view->findChild<QPushButton*>(u"nextThemesButton"_s)->isEnabled());
    m_model->inspirationBusy = false;
    // Going from 20 cards to 3 checks removal too: findChildren() also counts hidden widgets, so
    // the old cards must have left the tree, not just the screen.
    m_model->inspirations = themes(3);
    settle();
    QCOMPARE(view->findChildren<QPushButton*>(u"themeCardButton"_s).size(), 3);
}

void PipelinePageTest::imitationListFollowsTheCount()
{
    // All three values are set before the page exists, so no settle() is needed: the page has to
    // read the model's state while it is built.
    m_model->creativeMode = u"copywrite"_s;
    m_model->selectedReferences = references(12);
    m_model->batchCount = 5;
    std::unique_ptr<PipelinePage> view = page();
    auto* count = view->findChild<QLineEdit*>(u"batchCountEdit"_s);
    QCOMPARE(count->text(), u"5"_s);
    QCOMPARE(count->width(), 90);
    QCOMPARE(count->placeholderText(), u"首数"_s);
    QCOMPARE(view->findChildren<QWidget*>(u"referenceRow"_s).size(), 5);

    // Selecting the old text makes the digits replace it instead of being added to it. The model
    // follows the typing through 2, 20 and 200, and the list then stops at the 12 songs picked.
    count->selectAll();
    QTest::keyClicks(count, u"200"_s);
    QCOMPARE(m_model->batchCount.get(), 200LL);
    settle();
    const QList<QWidget*> rows = view->findChildren<QWidget*>(u"referenceRow"_s);
    QCOMPARE(rows.size(), 12);
    QCOMPARE(rows.last()->findChild<QLabel*>(u"referenceTitleLabel"_s)->text(), u"参考12"_s);

    // Counts outside 1 to 200 are taken as typed; the batch refuses them when it starts.
    count->selectAll();
    QTest::keyClicks(count, u"0"_s);
    QCOMPARE(m_model->batchCount.get(), 0LL);
    settle();
    QCOMPARE(view->findChildren<QWidget*>(u"referenceRow"_s).size(), 0);

    // A half-typed number stays in the field while it has the focus.
    count->setFocus();
    count->selectAll();
    // A lone minus is not a number, so the model keeps its 0, and the page must not write that 0
    // back over the text, or a negative number could not be typed.
    QTest::keyClicks(count, u"-"_s);
    settle();
    QCOMPARE(count->text(), u"-"_s);
    QCOMPARE(m_model->batchCount.get(), 0LL);
}

void PipelinePageTest::progressShowsTheNewestFive()
{
    std::unique_ptr<PipelinePage> view = page();
    QVERIFY(view->findChild<QWidget*>(u"recordsEmptyState"_s)->isVisible());
    QCOMPARE(view->findChild<QLabel*>(u"recordsEmptyState"_s)->text(), u"流水线启动后，任务会显示在这里。"_s);
    QList<GenerationRecord> seven;
    for (int i = 1; i <= 7; ++i)
        seven.append(record(u"r%1"_s.arg(i), u"生成中"_s));
    // The list is taken as newest first. All seven records share one start time, so only their
    // place in the list can decide that r1 to r5 are shown and r6 and r7 are not.
    m_model->generationRecords = RecordList(seven);
    settle();
    QVERIFY(!view->findChild<QWidget*>(u"recordsEmptyState"_s)->isVisible());
    QCOMPARE(view->findChild<QScrollArea*>(u"recordScrollArea"_s)->height(), 460);
    QCOMPARE(rowTitles(*view), (QStringList {u"歌 r1"_s, u"歌 r2"_s, u"歌 r3"_s, u"歌 r4"_s, u"歌 r5"_s}));

    // A new record moves to the top and pushes the oldest shown one out.
    m_model->insertRecord(record(u"r0"_s, u"排队中"_s));
    settle();
    QCOMPARE(rowTitles(*view), (QStringList {u"歌 r0"_s, u"歌 r1"_s, u"歌 r2"_s, u"歌 r3"_s, u"歌 r4"_s}));
    grabWhenLaidOut(*view, u"pipeline-page"_s);
}

void PipelinePageTest::taskRowActions()
{
    // Two links with one saved file, so that the two version cards differ: the first has a file to
    // reveal and play, the second only a link.
    GenerationRecord r = record(u"c"_s, u"保存待重试"_s);
    r.apiJobId = u"job-c"_s;
    r.workflow = true;
    r.outputFolder = m_world->path(u"out/歌"_s);
    r.error = u"Pelino 保存失败"_s;
    r.remoteAudioURLs = QStringList {u"https://cdn.test/1.mp3"_s, u"https://cdn.test/2.mp3"_s};
    r.audioFiles = {m_world->path(u"out/歌/版本1/歌.mp3"_s)};
    TaskRow row(*m_model, r, m_rows);
    row.show();
    QCOMPARE(row.findChild<QLabel*>(u"taskErrorLabel"_s)->text(), u"Quorvel 保存失败"_s);
    QVERIFY(row.findChild<QPushButton*>(u"resyncButton"_s));
    // Actions that do not apply are absent from the row, whereas the version cards below exist
    // from the start and are only hidden.
    QVERIFY(!row.findChild<QPushButton*>(u"coverSyncButton"_s));
    QVERIFY(row.findChild<QPushButton*>(u"openFolderButton"_s));
    auto* toggle = row.findChild<QToolButton*>(u"versionGroupToggle"_s);
    QCOMPARE(toggle->text(), u"音频版本与本地文件 · 2 个版本"_s);
    QVERIFY(!row.findChild<QWidget*>(u"versionCards"_s)->isVisible()); // collapsed at first
    toggle->click();
    QVERIFY(row.findChild<QWidget*>(u"versionCards"_s)->isVisible());
    QCOMPARE(row.findChildren<QPushButton*>(u"revealButton"_s).size(), 1); // only the saved version

    // The test's desktop records the path instead of opening anything, which shows that the button
    // passes on the saved file itself and not its folder.
    QTest::mouseClick(row.findChildren<QPushButton*>(u"revealButton"_s).first(), Qt::LeftButton);
    QCOMPARE(m_world->desktop->revealed, QStringList {r.audioFiles.first()});
    const QList<QPushButton*> plays = row.findChildren<QPushButton*>(u"playButton"_s);
    QCOMPARE(plays.size(), 2);
    QTest::mouseClick(plays.at(1), Qt::LeftButton); // the second version plays its link
    QCOMPARE(m_model->playingPath.get(), std::optional<QString>(u"https://cdn.test/2.mp3"_s));
    // The buttons found before the click are read again here, so the row must change their labels
    // in place; a rebuilt row would leave these pointers dangling.
    settle();
    QCOMPARE(plays.at(1)->text(), u"暂停"_s);
    QCOMPARE(plays.at(0)->text(), u"播放"_s);
}

// 0 and 201 lie just outside the range on either side; -5 adds the sign, which has to get through
// the field as well.
void PipelinePageTest::outOfRangeCountsAreRefused_data()
{
    QTest::addColumn<QString>("typed");
    QTest::newRow("0") << u"0"_s;
    QTest::newRow("201") << u"201"_s;
    QTest::newRow("-5") << u"-5"_s;
}

// The page takes any whole number; the batch refuses it on start, nothing is written or submitted.
void PipelinePageTest::outOfRangeCountsAreRefused()
{
    QFETCH(QString, typed);
    WritingWorld world;
    QVERIFY(world.start());
    world.logIn();
    AppModel& model = *world.model;
    // With a login, an output folder, a source and two topics in place, the count is what is left
    // for the start to refuse.
    model.outputFolder = world.env->path(u"out"_s);
    model.originalSource = u"manual"_s;
    model.creativeTopic = u"海边\n山谷"_s;
    TaskRowHost rows;
    PipelinePage view(model, themeCards(model), rows);
    view.show();
    auto* count = view.findChild<QLineEdit*>(u"batchCountEdit"_s);
    count->selectAll();
    QTest::keyClicks(count, typed);
    QCOMPARE(model.batchCount.get(), typed.toLongLong());
    QTest::mouseClick(view.findChild<QPushButton*>(u"startPipelineButton"_s), Qt::LeftButton);
    QTRY_COMPARE(view.findChild<QLabel*>(u"creativeMessageLabel"_s)->text(), u"请输入 1 至 200 首"_s);
    // The message alone would not show that the refusal came early enough: no batch may be
    // running, no lyric request sent and no task record made.
    QVERIFY(!model.creativeBusy);
    QVERIFY(world.requestsTo(u"/v1/workflow/lyrics"_s).isEmpty());
    QVERIFY(model.generationRecords->isEmpty());
    model.isAuthenticated = false;
}

void PipelinePageTest::resumeLineSetsUpWhatItInvites_data()
{
    QTest::addColumn<bool>("topicsKept"); // false: a kept state of an older version, with the count alone
    QTest::newRow("unstarted titles kept") << true;
    QTest::newRow("count alone, from an older version") << false;
}

// After a restart the resume line names the positions the last pipeline never started. Where their topics were kept,
// it invites a press of "启动流水线" and the page shows what that press writes: their mode, source, titles and
// count, not the defaults of a fresh start. Where they were not, it asks for the settings again and leaves the count.
void PipelinePageTest::resumeLineSetsUpWhatItInvites()
{
    QFETCH(bool, topicsKept);
    WritingWorld world;
    QVERIFY(world.start());
    // What a pipeline of three typed titles left when the program ended at its first position's lyric request.
    const QJsonObject arguments {{u"topic"_s, u"以《晚风》为题，创作全新故事与歌词"_s}, {u"lyrics"_s, QString()},
        {u"desiredTitle"_s, u"晚风"_s}, {u"mode"_s, u"original"_s}};
    QJsonObject kept {{u"itemID"_s, QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()},
        {u"email"_s, u"op@example.com"_s}, {u"arguments"_s, arguments}};
    // Both forms stand for two unstarted positions. The fuller one carries their mode, source and
    // titles under "after", the other only the number 2, from which nothing can be set up again.
    if (topicsKept) {
        QJsonArray topics;
        for (const QString& title : {u"海岸"_s, u"山谷"_s})
            topics.append(ReferenceSong {u"M-"_s + title, title, QString()}.toJson());
        kept.insert(
            u"after"_s, QJsonObject {{u"mode"_s, u"original"_s}, {u"source"_s, u"manual"_s}, {u"topics"_s, topics}});
    } else {
        kept.insert(u"unstarted"_s, 2);
    }
    // Stored after the world has started but before the resume call below, which has to find it
    // there.
    world.env->defaults().setData(
        u"pendingCreativeBatchPositions"_s, QJsonDocument(QJsonArray {kept}).toJson(QJsonDocument::Compact));
    world.logIn();
    // Declared after world, so it runs before the world is destroyed, and also when a failed check
    // returns early.
    const auto ending = qScopeGuard([&world] { world.endPolling(); }); // no request outlives the model
    AppModel& model = *world.model;
    model.outputFolder = world.env->path(u"out"_s);
    TaskRowHost rows;
    PipelinePage view(model, themeCards(model), rows);
    view.show();
    auto* count = view.findChild<QLineEdit*>(u"batchCountEdit"_s);
    auto* message = view.findChild<QLabel*>(u"creativeMessageLabel"_s);
    auto* topics = view.findChild<QPlainTextEdit*>(u"creativeTopicEdit"_s);
    // The starting point for both rows: the default count of 10 and the themes panel. Without it,
    // "left as it was" and "set up again" could not be told apart further down.
    QCOMPARE(count->text(), u"10"_s);
    QVERIFY(view.findChild<QWidget*>(u"themesSource"_s)->isVisible()); // "quotes" at the start

    model.resumeCreativeBatchPositions(); // as the restored login does
    // Both rows share this part: one of one interrupted position made good, two never started.
    // Only the ending tells whether the page can go straight on.
    const QString resumed
        = u"已补回 1/1 首上次流水线未完成的写词，生成状态请查看任务记录；上次流水线另有 2 首未开始写词（未扣费），"_s;
    // Nothing on the page may change in this case, least of all the count: a 2 there would suggest
    // that the two lost songs are ready to start.
    if (!topicsKept) {
        QTRY_COMPARE_WITH_TIMEOUT(message->text(), resumed + u"其模式与题材未保留，请重新设置后再启动流水线"_s, 30000);
        settle();
        QCOMPARE(count->text(), u"10"_s);
        QVERIFY(view.findChild<QWidget*>(u"themesSource"_s)->isVisible());
        grabWhenLaidOut(view, u"pipeline-page-resumed-not-kept"_s);
        return;
    }
    QTRY_COMPARE_WITH_TIMEOUT(message->text(), resumed + u"可再次启动流水线"_s, 30000);
    settle();
    // The count comes from the two kept topics, replacing the default of 10, and the titles come
    // back one to a line, as they would be typed.
    QCOMPARE(count->text(), u"2"_s);
    QVERIFY(view.findChild<QPushButton*>(u"sourceSegment_manual"_s)->isChecked());
    QVERIFY(topics->isVisible());
    QCOMPARE(topics->toPlainText(), u"海岸\n山谷"_s);
    grabWhenLaidOut(view, u"pipeline-page-resumed"_s);

    QTest::mouseClick(view.findChild<QPushButton*>(u"startPipelineButton"_s), Qt::LeftButton);
    QVERIFY(model.creativeBusy);
    QTRY_VERIFY_WITH_TIMEOUT(!model.creativeBusy, 30000);
    QStringList titles;
    for (const FakeRequest& request : world.requestsTo(u"/v1/workflow/lyrics"_s))
        titles.append(request.json().value(u"original_title"_s).toString());
    // 晚风 was requested by the resume, the other two by the press. The exact list shows that the
    // press does not ask for the resumed title again, and the charges below show that each title
    // was paid for once.
    QCOMPARE(titles, (QStringList {u"晚风"_s, u"海岸"_s, u"山谷"_s}));
    QCOMPARE(world.service->lyricCharges(), 3);
}

// Each row goes through a different call of the accessible interface: setting the value, replacing
// the text or deleting a range. A page that listened only for key presses would miss all of them.
void PipelinePageTest::countSetByAnAssistiveTool_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("text"); // what the tool sets

    QTest::newRow("value set") << u"value"_s << u"3"_s;
    QTest::newRow("text replaced") << u"replace"_s << u"3"_s;
    QTest::newRow("digit deleted") << u"delete"_s << u"1"_s; // the 0 of the 10 shown
    QTest::newRow("cleared while focused") << u"value"_s << QString();
}

// A screen reader or dictation sets "安排数量" through the field's accessible interface, without a key press: the
// press starts as many songs as the field shows, never the count the page held before.
void PipelinePageTest::countSetByAnAssistiveTool()
{
    QFETCH(QString, how);
    QFETCH(QString, text);
    WritingWorld world;
    QVERIFY(world.start());
    world.logIn();
    const auto ending = qScopeGuard([&world] { world.endPolling(); });
    AppModel& model = *world.model;
    model.outputFolder = world.env->path(u"out"_s);
    model.originalSource = u"manual"_s;
    QStringList lines;
    // Twelve titles are more than the 10 shown at first and more than the rows set, so the number
    // of songs started is limited by the count and not by a lack of topics.
    for (int i = 1; i <= 12; ++i)
        lines.append(u"歌名%1"_s.arg(i));
    model.creativeTopic = lines.join(u'\n');
    TaskRowHost rows;
    PipelinePage view(model, themeCards(model), rows);
    view.show();
    // A widget has the keyboard focus only in an active window, so without this and the wait after
    // it the hasFocus() check could fail for reasons outside the page.
    QApplication::setActiveWindow(&view);
    QVERIFY(QTest::qWaitForWindowActive(&view));
    auto* count = view.findChild<QLineEdit*>(u"batchCountEdit"_s);
    QCOMPARE(count->text(), u"10"_s);
    count->setFocus(); // where the tool's cursor stands
    QVERIFY(count->hasFocus());
    QAccessibleInterface* field = QAccessible::queryAccessibleInterface(count);
    QVERIFY(field && field->editableTextInterface());
    // The range of deleteText() leaves out its end: from 1 to 2 removes the second character,
    // turning 10 into 1.
    if (how == u"value"_s)
        field->setText(QAccessible::Value, text);
    else if (how == u"replace"_s)
        field->editableTextInterface()->replaceText(0, int(count->text().size()), text);
    else
        field->editableTextInterface()->deleteText(1, 2);
    settle();
    const QString shown = count->text();
    // Read after the page has had its turn, so it also shows that the page did not put the old
    // count back, even over an empty field that has the focus.
    QCOMPARE(shown, text);

    auto* button = view.findChild<QPushButton*>(u"startPipelineButton"_s);
    // The spy is set up before the action because the click arrives later, and a spy made
    // afterwards could miss it.
    QSignalSpy pressed(button, &QPushButton::clicked);
    QAccessibleInterface* start = QAccessible::queryAccessibleInterface(button);
    QVERIFY(start && start->actionInterface());
    start->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    QVERIFY(pressed.wait()); // the press lands after its animation
    settle();
    const QString started = count->text(); // what the field shows once the batch runs
    QTRY_VERIFY_WITH_TIMEOUT(!model.creativeBusy, 30000);
    // The expectation comes from the field and not from the table, because the cleared row names
    // no number. Whatever the field shows while the batch runs must be the number of songs
    // submitted and of lyric requests sent.
    const std::optional<qint64> expected = PipelineTexts::parseCount(started);
    QVERIFY2(expected, qPrintable(u"the field shows \"%1\" while the batch runs"_s.arg(started)));
    QCOMPARE(model.creativeMessage(), u"已提交 %1 首，生成状态请查看任务记录"_s.arg(*expected));
    QCOMPARE(world.requestsTo(u"/v1/workflow/lyrics"_s).size(), *expected);
    // The cleared row is left out, since a number may appear in the field once the batch starts.
    if (!shown.isEmpty())
        QCOMPARE(started, shown); // a number set stays as set
}

QTEST_MAIN(PipelinePageTest)
#include "pipeline_page_test.moc"
