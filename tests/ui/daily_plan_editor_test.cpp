/*
 * Drives the daily plan sheet through its real widgets and checks the draft it holds, the plan the
 * model stores and the requests that reach a fake service. init() builds a fresh environment,
 * service, model and release manager, and cleanup() takes them down in reverse. Sheet tests mostly
 * go through open(), which returns once the category request has settled; they then click or type
 * into widgets found by object name and compare draft(). The pure rules are also called directly,
 * without a sheet. The data functions run before init(), so they cannot touch the fixture.
 */
#include "model/app_model.h"
#include "platform/user_defaults.h"
#include "release/fanqie_upload_manager.h"
#include "ui/creation/daily_plan_editor.h"
#include "ui/creation/daily_plan_editor_rules.h"
#include "ui/shell/window_fit.h"

#include "fake_quorvel_service.h"
#include "record_printing.h"
#include "screenshot.h"
#include "test_environment.h"
#include "test_files.h"
#include "widget_input.h"

#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>
#include <QToolButton>

#include <memory>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Used both by logIn() for the model and by plan() for the plan's owner, so the plan under test
// belongs to the account that is logged in.
const QString email = u"op@example.com"_s;
const QString statusPath = u"/v1/workflow/inspirations/status"_s;
const QString templatesPath = u"/v1/workflow/lyric-templates"_s;
const QString lyricsPath = u"/v1/workflow/lyrics"_s;
// init() binds these three musicians to the account ACC, in this order. The order matters:
// switching to an account picks its first musician, so mainID is the one expected there.
const QString mainID = u"1111111111"_s;
const QString otherID = u"2222222222"_s;
const QString thirdID = u"3333333333"_s;

//! Replaces the field's text by typing, so that the edit reaches the editor as the operator's.
void retype(QWidget* field, const QString& text)
{
    // Selecting all and deleting comes first, otherwise the new text would be added to what the
    // field already holds. With an empty text the two key presses alone remain, which is how tests
    // clear a field.
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(field, Qt::Key_Backspace);
    type(field, text);
}

// Includes a picker's first row, which stands for "no choice" or "all", so expected lists must
// start with it.
QStringList rowsOf(const QComboBox* box)
{
    QStringList rows;
    for (int i = 0; i < box->count(); ++i)
        rows.append(box->itemText(i));
    return rows;
}

// An unset list and an empty list both come out as an empty result. Where that difference matters,
// as for the saved co-singers in savedValues(), the optional itself has to be compared.
QStringList idsOf(const std::optional<QList<FanqieMusician>>& list)
{
    QStringList ids;
    for (const FanqieMusician& m : list.value_or(QList<FanqieMusician>()))
        ids.append(m.id);
    return ids;
}

} // namespace

// A slot ending in _data fills the table for the slot it is named after, and Qt Test calls that
// slot once per row. init() and cleanup() run around each row, so a row never works on a model or
// service another row has changed.
class DailyPlanEditorTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void suffixPoolRule_data();
    void suffixPoolRule();
    void weekdaySwitches();
    void countCaption_data();
    void countCaption();
    void countStepper_data();
    void countStepper();
    void saveTitle_data();
    void saveTitle();
    void suffixPoolKeepsTheTypedText();

    void saveRefusals_data();
    void saveRefusals();
    void savedValues();
    void saveStartsOnlyANewManualPlan_data();
    void saveStartsOnlyANewManualPlan();
    void withEdits_data();
    void withEdits();
    void saveKeepsWhatTheModelChanged();
    void reactionsFollowOnlyEdits();
    void coSingersWaitBehindTheMainFields();
    void wheelChangesOnlyAFocusedControl_data();
    void wheelChangesOnlyAFocusedControl();

    void batchCover_data();
    void batchCover();
    void themeCategories_data();
    void themeCategories();
    void lateCategoriesAreDropped();
    void addMusician();
    void openPanels();
    void runList();
    void screenshot();

private:
    // Sets the session directly in the model with a token the fake service issued, instead of
    // going through a login. init() calls it only after the model's own session check has ended,
    // so the two do not overlap.
    void logIn()
    {
        m_model->loginEmail = email;
        m_model->apiKey = m_service->issueToken();
        m_model->isAuthenticated = true;
    }
    // A plan by hand that the sheet accepts as it stands: bound musician, count in range, output
    // folder set, no chart needed. Tests change just the field they are about. It reads m_world,
    // so it can be called only after init().
    DailyMusicPlan plan() const
    {
        DailyMusicPlan p;
        p.id = u"P1"_s;
        p.name = u"甲 · 原创"_s;
        p.accountID = u"ACC"_s;
        p.musicianID = mainID;
        p.musicianName = u"甲"_s;
        p.mode = DailyPlanMode::original;
        p.outputFolder = m_world->path(u"out"_s);
        p.quorvelEmail = email;
        p.count = 1;
        p.hour = 9;
        p.enabled = true;
        return p;
    }
    //! The sheet on the plan, shown, with its category request answered.
    std::unique_ptr<DailyPlanEditor> open(const DailyMusicPlan& p)
    {
        auto editor = std::make_unique<DailyPlanEditor>(*m_model, *m_manager, p);
        // Connected before show(), so the signal is counted even if it is sent while the sheet is
        // being shown.
        QSignalSpy settled(editor.get(), &DailyPlanEditor::categoriesSettled);
        editor->show();
        // On failure QTRY_COMPARE does a plain return, which would not compile in a function that
        // returns a pointer, hence the lambda. A timeout is still recorded as a failure, but only
        // the lambda is left: open() goes on and returns the editor.
        [&] { QTRY_COMPARE(settled.count(), 1); }();
        return editor;
    }

    // Declared in the order they are built. The model and the manager are constructed from this
    // environment, so it has to be the last to go; cleanup() resets them in that order.
    std::unique_ptr<TestEnvironment> m_world;
    std::unique_ptr<FakeQuorvelService> m_service;
    std::unique_ptr<AppModel> m_model;
    // The sheet is given a reference to the manager, not a share of it. The editors are locals of
    // the test functions, so they are gone before cleanup() resets this pointer.
    std::shared_ptr<FanqieUploadManager> m_manager;
};

// The order here counts: settings, timings and the service's origin are in place before the model
// and the manager are constructed from the environment, since both start from what they find
// there.
void DailyPlanEditorTest::init()
{
    m_world = std::make_unique<TestEnvironment>();
    m_world->defaults().setBool(u"cacheCleanupPerformed"_s, true);
    // Both times are far above the five seconds a QTRY check waits by default, so a batch started
    // by a test is not expected to run into either of them.
    m_world->env.timing.generationLimit = 60s;
    m_world->env.timing.recordPollInterval = 60s;
    m_service = std::make_unique<FakeQuorvelService>();
    // The service has to listen before its origin is handed to the environment further down.
    QVERIFY(m_service->listen());
    m_service->balance = 100;
    for (int i = 0; i < 3; ++i)
        m_service->themes.append({u"t%1"_s.arg(i), u"主题%1"_s.arg(i), u"方向"_s, u"种子"_s, u"情感"_s, {}});
    m_world->env.serviceOrigin = m_service->origin();

    // One account with three musicians and one with none. The second lets tests see what happens
    // when an account change finds no first musician to take.
    FanqieAccount main {.id = u"ACC"_s, .label = u"主账号"_s};
    main.musicians = QList<FanqieMusician> {{mainID, u"甲"_s}, {otherID, u"乙"_s}, {thirdID, u"丁"_s}};
    const FanqieAccount empty {.id = u"EMPTY"_s, .label = u"空账号"_s};
    // The accounts go in through the settings, as compact JSON, because the manager reads them
    // from there when it is constructed. Writing them after that point would leave it without
    // them.
    m_world->defaults().setData(u"fanqieAccounts"_s,
        QJsonDocument(FanqieAccount::listToJson({main, empty})).toJson(QJsonDocument::Compact));
    m_world->defaults().setString(u"fanqieSelectedAccountID"_s, u"ACC"_s);

    m_model = std::make_unique<AppModel>(m_world->env);
    // The model checks its session on its own after construction; logging in before that has ended
    // would mix the test's session with the check's result.
    QTRY_VERIFY(!m_model->checkingSession);
    logIn();
    m_manager = std::make_shared<FanqieUploadManager>(m_world->env);
    // Shows that both stored accounts were read back. Without it, a change in the stored form
    // would appear later as puzzling failures in the picker tests.
    QCOMPARE(m_manager->accounts->size(), 2);
}

void DailyPlanEditorTest::cleanup()
{
    // Some tests hold the lyrics requests to keep a batch in flight. They must be let go before
    // the wait below, because a batch whose lyrics are never answered keeps dailyRunning set and
    // the wait would time out.
    m_service->http().release("POST", lyricsPath);
    // init() returns early when the service cannot listen, and then there is no model to ask.
    if (m_model)
        QTRY_VERIFY(!m_model->dailyRunning); // a started batch ends by itself once its lyrics are answered
    // Reverse order of construction: the manager and the model go while the service and the
    // environment they work with still exist.
    m_manager.reset();
    m_model.reset();
    m_service.reset();
    m_world.reset();
}

// ── Rules and captions ──

void DailyPlanEditorTest::suffixPoolRule_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("pool");
    // Traced line by line: "（甜）" loses its brackets, the empty line is dropped, "  夜 " is trimmed
    // and the last "甜" stays. The result has three entries, so repeats are kept on purpose: the
    // pool is a list, not a set.
    QTest::newRow("brackets, empty line, spaces, repeat")
        << u"（甜）\n\n  夜 \n甜"_s << QStringList {u"甜"_s, u"夜"_s, u"甜"_s};
    QTest::newRow("empty") << QString() << QStringList {};
    // Neither the carriage returns nor the line end after the last entry leave anything behind:
    // two lines give exactly two entries.
    QTest::newRow("half-width brackets, CRLF") << u"(A)\r\nB\r\n"_s << QStringList {u"A"_s, u"B"_s};
    // Emptiness is judged after the brackets are removed, so a line made only of brackets counts
    // as empty too.
    QTest::newRow("only brackets") << u"（）\n()"_s << QStringList {};
}

void DailyPlanEditorTest::suffixPoolRule()
{
    QFETCH(QString, text);
    QFETCH(QStringList, pool);
    QCOMPARE(DailyPlanEditorRules::suffixPool(text), pool);
}

// With every day on, "三" goes and comes back at the end; the last day left cannot be turned off.
void DailyPlanEditorTest::weekdaySwitches()
{
    DailyMusicPlan p = plan();
    p.scheduled = true;
    auto editor = open(p);
    QCheckBox* wednesday = find<QCheckBox>(*editor, u"weekdaySwitch3"_s);
    QVERIFY(wednesday->isVisible());
    // Index 3 is "三", Wednesday, so the seven switches count from Sunday as 0 to Saturday as 6.
    for (int day = 0; day < 7; ++day)
        QVERIFY(find<QCheckBox>(*editor, u"weekdaySwitch%1"_s.arg(day))->isChecked());

    wednesday->click();
    // The list is compared with its order, here and below. Code that reads the weekdays must not
    // rely on them being sorted.
    QCOMPARE(editor->draft().weekdays, (QList<qint64> {0, 1, 2, 4, 5, 6}));
    QVERIFY(!wednesday->isChecked());
    wednesday->click();
    QCOMPARE(editor->draft().weekdays, (QList<qint64> {0, 1, 2, 4, 5, 6, 3}));

    // Six clicks take every other day out and leave only 3, the situation in which one more click
    // must have no effect.
    for (int day : {0, 1, 2, 4, 5, 6})
        find<QCheckBox>(*editor, u"weekdaySwitch%1"_s.arg(day))->click();
    QCOMPARE(editor->draft().weekdays, (QList<qint64> {3}));
    wednesday->click();
    QCOMPARE(editor->draft().weekdays, (QList<qint64> {3}));
    // A click unchecks a check box by itself, so keeping the draft unchanged is not enough: the
    // sheet also has to put the check mark back, or it would show a day off that the draft still
    // has.
    QVERIFY(wednesday->isChecked());
}

void DailyPlanEditorTest::countCaption_data()
{
    QTest::addColumn<qint64>("count");
    QTest::addColumn<QString>("caption");
    // A count below zero is treated as zero, so the caption never shows a negative number of
    // versions.
    QTest::newRow("negative") << qint64(-3) << u"首 · 0 个版本"_s;
    QTest::newRow("zero") << qint64(0) << u"首 · 0 个版本"_s;
    // Each song gives two versions: 10 songs make 20.
    QTest::newRow("ten") << qint64(10) << u"首 · 20 个版本"_s;
    // The caption does not cap the count at the 200 the number field allows: 500 gives 1000. A
    // stored plan can hold such a count, and it is the save that refuses it.
    QTest::newRow("above the range") << qint64(500) << u"首 · 1000 个版本"_s;
}

void DailyPlanEditorTest::countCaption()
{
    QFETCH(qint64, count);
    QFETCH(QString, caption);
    QCOMPARE(DailyPlanEditorRules::versionsCaption(count), caption);
}

void DailyPlanEditorTest::countStepper_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<qint64>("count");
    QTest::newRow("ten") << u"10"_s << qint64(10);
    QTest::newRow("two hundred") << u"200"_s << qint64(200);
    // The letters are rejected one by one, so the field stays empty after being cleared and the
    // draft keeps the plan's count of 1.
    QTest::newRow("letters are not taken") << u"abc"_s << qint64(1);
    QTest::newRow("zero is not taken") << u"0"_s << qint64(1);
    // The first 9 gives 9 and the second 99. A third would make 999, above 200, so it and the rest
    // are refused and 99 remains.
    QTest::newRow("digits beyond 200 are not taken") << u"99999"_s << qint64(99);
}

// The count is typed into a 1–200 number field: the draft only ever holds a count of that range.
void DailyPlanEditorTest::countStepper()
{
    QFETCH(QString, typed);
    QFETCH(qint64, count);
    auto editor = open(plan());
    auto* stepper = find<QSpinBox>(*editor, u"countStepper"_s);
    QCOMPARE(stepper->value(), 1);
    // The key events below have to arrive at a focused field, and the Tab at the end only means
    // "leaving the field" if it had the focus.
    stepper->setFocus();
    retype(stepper, typed);
    // Checked before the Tab: the draft follows while the text is typed, not only once the field
    // is left.
    QCOMPARE(editor->draft().count, count);
    QTest::keyClick(stepper, Qt::Key_Tab); // leaving the field shows the count it holds
    QCOMPARE(stepper->text(), QString::number(count));
    QCOMPARE(find<QLabel>(*editor, u"versionsLabel"_s)->text(), DailyPlanEditorRules::versionsCaption(count));
}

// The title announces what the save will do, so only a new plan by hand promises to run at once.
// saveStartsOnlyANewManualPlan() checks that the save acts accordingly.
void DailyPlanEditorTest::saveTitle_data()
{
    QTest::addColumn<bool>("stored");
    QTest::addColumn<bool>("scheduled");
    QTest::addColumn<QString>("title");
    QTest::newRow("new, by hand") << false << false << u"保存并立即执行"_s;
    QTest::newRow("new, scheduled") << false << true << u"保存任务"_s;
    QTest::newRow("stored, by hand") << true << false << u"保存任务"_s;
    QTest::newRow("stored, scheduled") << true << true << u"保存任务"_s;
}

void DailyPlanEditorTest::saveTitle()
{
    QFETCH(bool, stored);
    QFETCH(bool, scheduled);
    QFETCH(QString, title);
    QCOMPARE(DailyPlanEditorRules::saveTitle(stored, scheduled), title);

    DailyMusicPlan p = plan();
    // "Stored" is decided by the model's list, not by the plan itself: the sheet gets the same
    // plan in either case, so the list must be filled before it opens.
    if (stored)
        m_model->dailyPlans = QList<DailyMusicPlan> {p};
    auto editor = open(p);
    QPushButton* save = find<QPushButton>(*editor, u"saveButton"_s);
    // The sheet opens on a plan by hand in each row, so at this point the title depends on
    // "stored" alone. The click below then has to change the title of the open sheet.
    QCOMPARE(save->text(), stored ? u"保存任务"_s : u"保存并立即执行"_s);
    if (scheduled)
        find<QCheckBox>(*editor, u"scheduledSwitch"_s)->click();
    QCOMPARE(save->text(), title);
}

// New lines and open brackets survive typing: only the draft's list is normalised.
void DailyPlanEditorTest::suffixPoolKeepsTheTypedText()
{
    auto editor = open(plan());
    auto* pool = find<QPlainTextEdit>(*editor, u"suffixPoolEditor"_s);
    pool->setFocus();
    type(pool, u"深情版"_s);
    QTest::keyClick(pool, Qt::Key_Return);
    type(pool, u"（伤"_s);
    QCOMPARE(pool->toPlainText(), u"深情版\n（伤"_s);
    // Writing the cleaned list back into the field would move the cursor and swallow the new line
    // or the open bracket. The cursor still being at the end shows that the field was left alone.
    QCOMPARE(pool->textCursor().position(), int(pool->toPlainText().size()));
    // The bracket that was never closed is removed here as well; the rule does not need a matching
    // pair.
    QCOMPARE(editor->draft().secondSuffixPool, (QStringList {u"深情版"_s, u"伤"_s}));

    // Clearing the field must give an empty list, not a list with one empty text.
    retype(pool, QString());
    QCOMPARE(editor->draft().secondSuffixPool, QStringList {});
}

// ── Saving ──

void DailyPlanEditorTest::saveRefusals_data()
{
    // "situation" is a keyword that saveRefusals() turns into one broken setting; "error" is the
    // exact sentence expected, because it is what the operator reads.
    QTest::addColumn<QString>("situation");
    QTest::addColumn<QString>("error");
    QTest::newRow("musician not in the account") << u"stranger"_s << u"请选择此账号已绑定的音乐人。"_s;
    QTest::newRow("account without musicians") << u"empty account"_s << u"请选择此账号已绑定的音乐人。"_s;
    QTest::newRow("parody without a chart") << u"parody"_s << u"请为仿写任务选择自动采集的酷狗榜单。"_s;
    QTest::newRow("TXT without a file") << u"txt"_s << u"请选择原创任务和 TXT 歌名文件"_s;
    // A chart id of 0 means the chart source is on but its first row, "nothing chosen", is
    // selected. That differs from an unset id, as in the parody row above, and gets its own
    // sentence.
    QTest::newRow("chart id 0") << u"chart 0"_s << u"请在“榜单”中选择一个酷狗榜单。"_s;
    // The number field takes only 1 to 200, so such a count can reach the save only from the plan
    // the sheet was opened with.
    QTest::newRow("stored count above 200") << u"count 500"_s << u"本批歌曲数量须为 1～200 首。"_s;
    QTest::newRow("no output folder") << u"no folder"_s << u"请选择本任务的成品目录。"_s;
}

// Each refusal shows in the error line, keeps the sheet open and stores nothing; what was normalised before
// the refusal stays in the draft.
void DailyPlanEditorTest::saveRefusals()
{
    QFETCH(QString, situation);
    QFETCH(QString, error);
    DailyMusicPlan p = plan();
    // The main musician is listed among the co-singers on purpose: whether it is still there after
    // the click tells how far the save got before it refused.
    p.additionalSingers = QList<FanqieMusician> {{mainID, u"甲"_s}, {otherID, u"乙"_s}};
    if (situation == u"stranger"_s)
        p.musicianID = u"9999999999"_s;
    if (situation == u"parody"_s)
        p.mode = DailyPlanMode::parody;
    if (situation == u"chart 0"_s)
        p.sourceRankID = 0;
    if (situation == u"count 500"_s)
        p.count = 500;
    if (situation == u"no folder"_s)
        p.outputFolder.clear();
    auto editor = open(p);
    if (situation == u"empty account"_s) {
        auto* account = find<QComboBox>(*editor, u"accountPicker"_s);
        // Sends what a choice by the operator sends. Setting the current index from code does not
        // emit activated(), so the sheet would not react as it does to an edit.
        Q_EMIT account->activated(account->findData(u"EMPTY"_s));
        QCOMPARE(editor->draft().musicianID, QString());
        QCOMPARE(editor->draft().musicianName, QString());
    }
    // The switch is turned on and no file is chosen afterwards, which is exactly what this refusal
    // is about.
    if (situation == u"txt"_s)
        find<QCheckBox>(*editor, u"txtSwitch"_s)->click();

    find<QPushButton>(*editor, u"saveButton"_s)->click();
    QCOMPARE(editor->error(), error);
    QCOMPARE(find<QLabel>(*editor, u"errorLabel"_s)->text(), error);
    QVERIFY(editor->isVisible());
    QVERIFY(m_model->dailyPlans->isEmpty());
    // plan() sets no signing identity, yet after a refused save the draft holds the personal one,
    // in each of these situations.
    QCOMPARE(editor->draft().signingIdentity, SigningIdentity::personal);
    // The two refusals about the musician come before the co-singers are cleaned, so both entries
    // remain. The others come later: by then the main musician has been taken out and only otherID
    // is left.
    const bool singersCleaned = situation != u"stranger"_s && situation != u"empty account"_s;
    const QStringList singers = singersCleaned ? QStringList {otherID} : QStringList {mainID, otherID};
    QCOMPARE(idsOf(editor->draft().additionalSingers), singers);
}

void DailyPlanEditorTest::savedValues()
{
    DailyMusicPlan p = plan();
    // Scheduled, so that saving this new plan starts no batch.
    p.scheduled = true;
    // Three cases in one list: the main musician itself, someone the account does not have, and a
    // valid co-singer. Only the last may survive the save.
    p.additionalSingers = QList<FanqieMusician> {{mainID, u"甲"_s}, {u"9999999999"_s, u"陌生人"_s}, {otherID, u"乙"_s}};
    p.taskLyricTemplateID = u"system"_s;
    p.signingIdentity = SigningIdentity::company;
    p.signingCompany = u"某公司"_s;
    p.customPrompt = u"钢琴"_s;
    // An unset speed is shown as the default mode, but showing it must not write it into the
    // draft: it has to be still unset after the save.
    p.fastReleaseMode.reset();
    auto editor = open(p);
    QCOMPARE(find<QComboBox>(*editor, u"speedPicker"_s)->currentText(), u"快速模式（默认）"_s);
    QVERIFY(find<QCheckBox>(*editor, u"singerSwitch_"_s + otherID)->isChecked());
    QVERIFY(!find<QCheckBox>(*editor, u"singerSwitch_"_s + thirdID)->isChecked());
    // The main musician always sings, so it gets no switch to turn off.
    QVERIFY(!editor->findChild<QCheckBox*>(u"singerSwitch_"_s + mainID));

    auto* templates = find<QComboBox>(*editor, u"templatePicker"_s);
    QCOMPARE(templates->itemText(0), u"沿用总设置"_s);
    Q_EMIT templates->activated(0);
    retype(find<QLineEdit>(*editor, u"companyField"_s), QString());
    retype(find<QPlainTextEdit>(*editor, u"promptField"_s), QString());
    find<QPushButton>(*editor, u"saveButton"_s)->click();

    QCOMPARE(m_model->dailyPlans->size(), 1);
    const DailyMusicPlan saved = m_model->dailyPlans->first();
    QCOMPARE(idsOf(saved.additionalSingers), QStringList {otherID});
    // Row 0 of the template picker stands for "follow the general setting" and is saved as an
    // unset value, not as an empty id. The two text fields cleared above are different: they are
    // saved as empty texts.
    QCOMPARE(saved.taskLyricTemplateID, std::nullopt);
    QCOMPARE(saved.signingCompany, QString());
    QCOMPARE(saved.customPrompt, QString());
    QCOMPARE(saved.fastReleaseMode, std::nullopt);
    QCOMPARE(saved.name, u"甲 · 原创"_s);
    QCOMPARE(saved.references, QList<ReferenceSong> {});
    QVERIFY(!editor->isVisible());

    // Absent singers are saved as an empty list.
    DailyMusicPlan other = plan();
    // A different id, so the save adds a second plan instead of replacing the first one.
    other.id = u"P2"_s;
    other.scheduled = true;
    auto second = open(other);
    find<QPushButton>(*second, u"saveButton"_s)->click();
    QCOMPARE(m_model->dailyPlans->size(), 2);
    // Compared as the optional itself, since going through idsOf() would let an unset list pass as
    // an empty one.
    QCOMPARE(m_model->dailyPlans->at(1).additionalSingers, QList<FanqieMusician> {});
    QCOMPARE(m_model->dailyPlans->at(1).signingIdentity, SigningIdentity::personal);
}

// Starting at once is reserved for a plan that is both new and by hand. A scheduled one waits for
// its time, and saving an existing one must not launch another batch.
void DailyPlanEditorTest::saveStartsOnlyANewManualPlan_data()
{
    QTest::addColumn<bool>("stored");
    QTest::addColumn<bool>("scheduled");
    QTest::addColumn<bool>("starts");
    QTest::newRow("new, by hand") << false << false << true;
    QTest::newRow("new, scheduled") << false << true << false;
    QTest::newRow("stored") << true << false << false;
}

void DailyPlanEditorTest::saveStartsOnlyANewManualPlan()
{
    QFETCH(bool, stored);
    QFETCH(bool, scheduled);
    QFETCH(bool, starts);
    DailyMusicPlan p = plan();
    p.scheduled = scheduled;
    if (stored)
        m_model->dailyPlans = QList<DailyMusicPlan> {p};
    // Set before the click, so that a started batch stops at its lyrics request and can be
    // observed there. cleanup() releases it and waits for the batch to end.
    m_service->http().hold("POST", lyricsPath);
    auto editor = open(p);
    QSignalSpy accepted(editor.get(), &QDialog::accepted);
    find<QPushButton>(*editor, u"saveButton"_s)->click();

    QCOMPARE(accepted.count(), 1);
    QVERIFY(!editor->isVisible());
    QCOMPARE(m_model->dailyPlans->size(), 1);
    // The run is recorded by the time the click returns, so no waiting is needed here. The request
    // travels over the network and is waited for below.
    QCOMPARE(m_model->dailyRuns->isEmpty(), !starts);
    if (starts)
        QTRY_VERIFY(m_service->http().heldRequests() >= 1);
    else
        QCOMPARE(m_service->http().requestsTo(lyricsPath).size(), 0);
}

// Account, musician and task type react to the operator's edits only, never to the loaded draft.
void DailyPlanEditorTest::withEdits_data()
{
    QTest::addColumn<DailyMusicPlan>("base"); // what the edits started from
    QTest::addColumn<DailyMusicPlan>("edited");
    QTest::addColumn<DailyMusicPlan>("stored"); // the plan as the model has it now
    QTest::addColumn<DailyMusicPlan>("expected");

    DailyMusicPlan p; // _data runs before init(): no plan() here
    p.id = u"P1"_s;
    p.mode = DailyPlanMode::original;
    p.count = 1;
    p.enabled = true;
    // A run's day is the date followed by a UUID, which lets several batches of one date be told
    // apart. The run list shows only the date part.
    const QString day = u"2026-12-14-6F9619FF-8B86-D011-B42D-00C04FC964FF"_s;
    DailyMusicPlan off = p;
    off.enabled = false;
    DailyMusicPlan started = p; // as "立即执行" leaves it
    started.executionDay = day;
    DailyMusicPlan restyled = p;
    restyled.style = u"摇滚"_s;
    DailyMusicPlan restyledStarted = started;
    restyledStarted.style = u"摇滚"_s;
    DailyMusicPlan offStarted = started;
    offStarted.enabled = false;
    DailyMusicPlan prompted = p;
    prompted.customPrompt = u"钢琴"_s;
    DailyMusicPlan promptedStarted = started;
    promptedStarted.customPrompt = u"钢琴"_s;

    // Base and edited are equal, so there is nothing to apply: the stored plan comes back whole,
    // including its enabled state and its day, although the sheet still shows the plan as off.
    QTest::newRow("no edit: the stored plan") << off << off << started << started;
    // Only the style differs between base and edited, so only the style is carried over. The
    // execution day the model added in the meantime stays.
    QTest::newRow("an edit on top of the model's change") << p << restyled << started << restyledStarted;
    // The operator went from on to off, so off replaces the stored on, while the day is still
    // taken from the stored plan.
    QTest::newRow("the operator's own switch wins") << p << off << started << offStarted;
    // Going from a value to unset counts as an edit too. Treating an unset field as "not touched"
    // would bring the old prompt back.
    QTest::newRow("an optional cleared") << prompted << p << promptedStarted << started;
    QTest::newRow("an optional set") << p << prompted << started << promptedStarted;
}

// A three-way merge: a field that differs between base and edited takes the edited value, any
// other keeps the stored one. Note the argument order, stored first, which is not the order of the
// table's columns.
void DailyPlanEditorTest::withEdits()
{
    QFETCH(DailyMusicPlan, base);
    QFETCH(DailyMusicPlan, edited);
    QFETCH(DailyMusicPlan, stored);
    QFETCH(DailyMusicPlan, expected);
    QCOMPARE(DailyPlanEditorRules::withEdits(stored, base, edited), expected);
}

// "继续执行此批" enables the plan and gives it the run's day while the sheet is open: the sheet shows it, and
// its save puts only the operator's edits on top instead of the values the sheet was opened with.
void DailyPlanEditorTest::saveKeepsWhatTheModelChanged()
{
    DailyMusicPlan p = plan();
    // Starts switched off, so that the model's later change to on is visible in the sheet and can
    // be told from the value it was opened with.
    p.enabled = false;
    p.autoUpload = true;
    m_model->dailyPlans = QList<DailyMusicPlan> {p};
    auto editor = open(p);
    auto* enabled = find<QCheckBox>(*editor, u"enabledSwitch"_s);
    QVERIFY(!enabled->isChecked());
    // Both edits are made before the model changes the plan, so following that change must not
    // lose them.
    retype(find<QLineEdit>(*editor, u"styleField"_s), u"摇滚"_s);
    find<QCheckBox>(*editor, u"autoUploadSwitch"_s)->click();

    DailyMusicPlan started = p;
    started.enabled = true;
    started.executionDay = u"2026-12-14-6F9619FF-8B86-D011-B42D-00C04FC964FF"_s;
    // Replaces the stored plan behind the open sheet, as continuing a batch would. The sheet picks
    // the change up by itself, which may take a turn of the event loop, hence the wait.
    m_model->dailyPlans = QList<DailyMusicPlan> {started};
    QTRY_VERIFY(enabled->isChecked());
    find<QPushButton>(*editor, u"saveButton"_s)->click();
    QVERIFY(!editor->isVisible());

    // Built from the changed plan, not from the opened one: the operator's two edits go on top,
    // then the two values a save fills in where the plan had none. Saving the draft as opened
    // would switch the plan off again and lose its day.
    DailyMusicPlan expected = started;
    expected.style = u"摇滚"_s;
    expected.autoUpload = false;
    expected.additionalSingers = QList<FanqieMusician> {};
    expected.signingIdentity = SigningIdentity::personal;
    QCOMPARE(m_model->dailyPlans->size(), 1);
    QCOMPARE(m_model->dailyPlans->first(), expected);
}

void DailyPlanEditorTest::reactionsFollowOnlyEdits()
{
    // Set before the sheet opens, so a first chart is available from the start. If loading the
    // draft triggered the same reaction as an edit, chart 7 would be picked although nobody asked
    // for it.
    m_model->referenceRanks = QList<ReferenceRank> {{7, u"飙升榜"_s}, {8, u"新歌榜"_s}};
    DailyMusicPlan p = plan();
    p.mode = DailyPlanMode::copywrite;
    p.references = {{u"mid"_s, u"歌"_s, u"人"_s}};
    auto editor = open(p);
    QVERIFY(!editor->useRank());
    QCOMPARE(editor->draft().sourceRankID, std::nullopt);
    QVERIFY(find<QWidget>(*editor, u"useReferencesButton"_s)->isVisible());

    // Back to original on the theme source drops the references.
    find<QPushButton>(*editor, u"modeSegment_original"_s)->click();
    QCOMPARE(editor->draft().references, QList<ReferenceSong> {});
    QVERIFY(find<QWidget>(*editor, u"categoryPicker"_s)->isVisible());

    // Choosing parody turns the chart source on and takes the first chart, both its id and its
    // name, so the two fields always describe the same chart.
    find<QPushButton>(*editor, u"modeSegment_parody"_s)->click();
    QVERIFY(editor->useRank());
    QCOMPARE(editor->draft().sourceRankID, std::optional<qint64>(7));
    QCOMPARE(editor->draft().sourceRankName, u"飙升榜"_s);
    auto* rank = find<QComboBox>(*editor, u"rankPicker"_s);
    QCOMPARE(rank->currentText(), u"飙升榜"_s);
    Q_EMIT rank->activated(rank->findData(qint64(8)));
    QCOMPARE(editor->draft().sourceRankName, u"新歌榜"_s);
    // Row 0 is the "nothing chosen" row: the id becomes 0 and the name unset. A save in this state
    // is refused, see the "chart id 0" row of saveRefusals_data().
    Q_EMIT rank->activated(0);
    QCOMPARE(editor->draft().sourceRankID, std::optional<qint64>(0));
    QCOMPARE(editor->draft().sourceRankName, std::nullopt);

    // Without charts the chart stays unset.
    m_model->referenceRanks = QList<ReferenceRank> {};
    // The first sheet stays open meanwhile; each sheet works on its own draft, so the second
    // starts again from plan().
    auto second = open(plan());
    find<QPushButton>(*second, u"modeSegment_copywrite"_s)->click();
    QVERIFY(second->useRank());
    QCOMPARE(second->draft().sourceRankID, std::nullopt);
    QVERIFY(find<QWidget>(*second, u"rankPicker"_s)->isVisible());

    // Choosing a musician takes its name; another account takes its first musician.
    auto* musician = find<QComboBox>(*second, u"musicianPicker"_s);
    // The prompt takes row 0, so the account's musicians begin at row 1 and the activated(2) below
    // picks "乙".
    QCOMPARE(rowsOf(musician),
        (QStringList {u"请选择艺人"_s, u"甲 · 1111111111"_s, u"乙 · 2222222222"_s, u"丁 · 3333333333"_s}));
    Q_EMIT musician->activated(2);
    QCOMPARE(second->draft().musicianID, otherID);
    QCOMPARE(second->draft().musicianName, u"乙"_s);
    // The former main musician becomes an ordinary candidate, so the co-singer switches must be
    // rebuilt to include it.
    QVERIFY(second->findChild<QCheckBox*>(u"singerSwitch_"_s + mainID));
    auto* account = find<QComboBox>(*second, u"accountPicker"_s);
    Q_EMIT account->activated(account->findData(u"EMPTY"_s));
    QCOMPARE(second->draft().musicianID, QString());
    // Coming back does not restore "乙", which was chosen before: an account change always starts
    // from the account's first musician.
    Q_EMIT account->activated(account->findData(u"ACC"_s));
    QCOMPARE(second->draft().musicianID, mainID);
    QCOMPARE(second->draft().musicianName, u"甲"_s);
}

void DailyPlanEditorTest::wheelChangesOnlyAFocusedControl_data()
{
    QTest::addColumn<QString>("control");
    // The control column holds object names. Two pickers and a number field are covered, because
    // each kind of widget handles the wheel on its own.
    QTest::newRow("签约模式") << u"signingPicker"_s;
    QTest::newRow("发行速度") << u"speedPicker"_s;
    QTest::newRow("hour stepper") << u"hourStepper"_s;
}

// Scrolling the sheet over a picker or stepper leaves the draft as it was; one the operator clicked into
// follows the wheel.
void DailyPlanEditorTest::wheelChangesOnlyAFocusedControl()
{
    QFETCH(QString, control);
    DailyMusicPlan p = plan();
    // The hour field is shown for a scheduled plan, and the test requires the control to be
    // visible.
    p.scheduled = true;
    auto editor = open(p);
    QWidget* widget = find<QWidget>(*editor, control);
    QVERIFY(widget->isVisible());
    QVERIFY(widget->focusPolicy() != Qt::WheelFocus); // the wheel does not give it the focus either
    // The whole draft is kept, so a wheel turn that changes some other field is noticed as well.
    const DailyMusicPlan before = editor->draft();

    turnWheel(widget, -1);
    QCOMPARE(editor->draft(), before);

    // A widget has the focus only in the active window, so the window must be activated, and that
    // waited for, before setFocus() can take effect.
    editor->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(editor.get()));
    widget->setFocus();
    QTRY_VERIFY(widget->hasFocus());
    // The same turn as before; only the focus differs, so the focus alone must explain the
    // different result.
    turnWheel(widget, -1);
    QVERIFY(editor->draft() != before);
}

// An account with many musicians: the batch's type, count and source come before the co-singer switches,
// which wait in a closed section whose title counts the chosen ones.
void DailyPlanEditorTest::coSingersWaitBehindTheMainFields()
{
    // Adds 22 musicians with the ids 4000000000 to 4000000021, the number padded to two digits.
    // Together with the three from init() the account has 25, enough for the switches to push
    // other fields far down if they came first.
    m_manager->accounts.modify([](QList<FanqieAccount>& accounts) {
        for (int i = 0; i < 22; ++i)
            accounts[0].musicians->append({u"40000000%1"_s.arg(i, 2, 10, QChar(u'0')), u"合唱歌手%1"_s.arg(i)});
    });
    DailyMusicPlan p = plan();
    p.additionalSingers = QList<FanqieMusician> {{otherID, u"乙"_s}};
    auto editor = open(p);
    QWidget* form = find<QWidget>(*editor, u"planForm"_s);
    // Positions are mapped into the form, not the window, so the comparison holds wherever the
    // form is scrolled.
    const auto top = [form](QWidget* w) { return w->mapTo(form, QPoint(0, 0)).y(); };
    auto* toggle = find<QToolButton>(*editor, u"singersToggle"_s);
    for (const QString& name : {u"modeSegment_original"_s, u"countStepper"_s, u"themeSourceSegment"_s})
        QVERIFY2(top(find<QWidget>(*editor, name)) < top(toggle), qPrintable(name));
    QCOMPARE(toggle->text(), u"其他合唱歌手（主音乐人始终保留） · 已选 1 位"_s);
    QCheckBox* other = find<QCheckBox>(*editor, u"singerSwitch_"_s + otherID);
    // The switches exist while the section is closed and are merely hidden, so they can be found
    // and keep their state.
    QVERIFY(!other->isVisible());
    QVERIFY(!toggle->isChecked());

    toggle->click();
    QVERIFY(other->isVisible());
    QVERIFY(other->isChecked());
    // The last of the added musicians. Together with "乙" from the plan the title must now count
    // two.
    find<QCheckBox>(*editor, u"singerSwitch_4000000021"_s)->click();
    QCOMPARE(toggle->text(), u"其他合唱歌手（主音乐人始终保留） · 已选 2 位"_s);
    QVERIFY(other->isVisible()); // the section stays open while its switches are used
    grabWhenLaidOut(*editor, u"daily_plan_editor_singers"_s);
}

// ── Cover, categories, musicians, runs ──

void DailyPlanEditorTest::batchCover_data()
{
    QTest::addColumn<bool>("image");
    QTest::newRow("a 2000×1500 PNG") << true;
    // The name promises a picture but the content cannot be decoded, so the failure comes from
    // reading the file, not from its extension.
    QTest::newRow("a text file named x.png") << false;
}

void DailyPlanEditorTest::batchCover()
{
    QFETCH(bool, image);
    const QString source = m_world->path(u"x.png"_s);
    if (image)
        QVERIFY(QImage(2000, 1500, QImage::Format_RGB32).save(source, "PNG"));
    else
        TestFiles::write(source, "not a picture");
    // Points at a file that is never created. It serves as the earlier value, which a failed
    // choice must leave in the draft.
    const QString before = m_world->path(u"earlier/封面.jpg"_s);
    DailyMusicPlan p = plan();
    p.batchCoverPath = before;
    auto editor = open(p);
    // The fake desktop answers the next file panel with this path, so no real dialog opens.
    m_world->desktop->chosenFiles = {source};
    find<QPushButton>(*editor, u"chooseCoverButton"_s)->click();
    QCOMPARE(m_world->desktop->panelTitles.size(), 1);

    if (!image) {
        // Only the beginning is compared, because the rest of the sentence gives the reason for
        // the failure.
        QVERIFY2(editor->error().startsWith(u"封面保存失败："_s), qPrintable(editor->error()));
        QCOMPARE(editor->draft().batchCoverPath, before);
        QVERIFY(!find<QLabel>(*editor, u"coverPreview"_s)->isVisible()); // no picture there
        return;
    }
    // An unset path becomes an empty text here, which fails the pattern below with a readable
    // message instead of dereferencing an empty optional.
    const QString path = editor->draft().batchCoverPath.value_or(QString());
    // The cover is copied into a folder of its own, named with an upper-case UUID, so a later
    // choice does not overwrite a cover that a saved plan points to. The base folder is escaped
    // because a path may contain characters with a meaning in a pattern.
    const QRegularExpression form(u"^"_s + QRegularExpression::escape(m_world->env.applicationIdFolder())
        + u"/TaskCovers/[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}/封面\\.jpg$"_s);
    QVERIFY2(form.match(path).hasMatch(), qPrintable(path));
    QImageReader reader(path);
    QCOMPARE(reader.format(), QByteArray("jpeg"));
    // The 2000×1500 PNG has become a square JPEG of 1440×1440, so the chosen file is converted,
    // not just copied.
    QCOMPARE(reader.size(), QSize(1440, 1440));
    QVERIFY(editor->error().isEmpty());
    QVERIFY(find<QLabel>(*editor, u"coverPreview"_s)->isVisible());
    QCOMPARE(find<QLabel>(*editor, u"coverCaption"_s)->text(), u"已指定本批封面（所有版本共用）"_s);

    find<QPushButton>(*editor, u"defaultCoverButton"_s)->click();
    QCOMPARE(editor->draft().batchCoverPath, std::nullopt);
    QVERIFY(QFileInfo::exists(path)); // a cover a saved plan may use stays
    QVERIFY(!find<QLabel>(*editor, u"coverPreview"_s)->isVisible());
    QVERIFY(!find<QWidget>(*editor, u"defaultCoverButton"_s)->isVisible());
}

void DailyPlanEditorTest::themeCategories_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QJsonObject>("reply");
    QTest::addColumn<QStringList>("rows");
    const QStringList all {u"全部品类"_s};
    QTest::newRow("two categories") << 200
                                    << QJsonObject {{u"categories"_s, QJsonArray {u"情感语录"_s, u"励志"_s}}}
                                    << QStringList {u"全部品类"_s, u"情感语录"_s, u"励志"_s};
    QTest::newRow("status 500") << 500 << QJsonObject {{u"detail"_s, u"服务繁忙"_s}} << all;
    QTest::newRow("no categories") << 200 << QJsonObject {{u"runs"_s, QJsonArray {}}} << all;
    // A single entry that is not a text rejects the whole list: "励志" is not shown either, and only
    // the general row remains.
    QTest::newRow("not a list of texts") << 200 << QJsonObject {{u"categories"_s, QJsonArray {u"励志"_s, 3}}} << all;
}

void DailyPlanEditorTest::themeCategories()
{
    QFETCH(int, status);
    QFETCH(QJsonObject, reply);
    QFETCH(QStringList, rows);
    // Set before the sheet opens, because opening it is what sends the request.
    m_service->respondInstead("GET", statusPath, FakeResponse::json(reply, status));
    // The model may have asked for templates before this point, so the check below counts one more
    // request and not a total of one.
    const qsizetype templatesBefore = m_service->http().requestsTo(templatesPath).size();
    auto editor = open(plan());
    QCOMPARE(rowsOf(find<QComboBox>(*editor, u"categoryPicker"_s)), rows);
    QCOMPARE(find<QComboBox>(*editor, u"categoryPicker"_s)->currentText(), u"全部品类"_s);
    // Categories are optional: a failed request leaves the general row and must not put anything
    // into the error line.
    QVERIFY(editor->error().isEmpty());
    QCOMPARE(m_service->http().requestsTo(statusPath).size(), 1);
    QTRY_COMPARE(m_service->http().requestsTo(templatesPath).size(), templatesBefore + 1);

    editor->hide();
    editor->show(); // the same opening: nothing is asked again
    // Lets events queued by the second show() run before the requests are counted again.
    QCoreApplication::processEvents();
    QCOMPARE(m_service->http().requestsTo(statusPath).size(), 1);
}

void DailyPlanEditorTest::lateCategoriesAreDropped()
{
    // open() cannot be used here: it waits for the categories to settle, and they cannot while the
    // request is held.
    m_service->http().hold("GET", statusPath);
    auto editor = std::make_unique<DailyPlanEditor>(*m_model, *m_manager, plan());
    QSignalSpy settled(editor.get(), &DailyPlanEditor::categoriesSettled);
    editor->show();
    // The request must have reached the service before the sheet is closed; otherwise there would
    // be no late answer to drop.
    QTRY_COMPARE(m_service->http().heldRequests(), 1);
    find<QPushButton>(*editor, u"closeButton"_s)->click();
    QVERIFY(!editor->isVisible());
    m_service->http().release("GET", statusPath);
    // The signal comes even for a closed sheet and marks the moment the answer has been dealt
    // with. Comparing the rows earlier would prove nothing.
    QTRY_COMPARE(settled.count(), 1);
    QCOMPARE(rowsOf(find<QComboBox>(*editor, u"categoryPicker"_s)), QStringList {u"全部品类"_s});
    QVERIFY(m_model->dailyPlans->isEmpty());
}

void DailyPlanEditorTest::addMusician()
{
    auto editor = open(plan());
    QWidget* section = find<QWidget>(*editor, u"addArtistSection"_s);
    QVERIFY(!section->isVisible());
    find<QPushButton>(*editor, u"addArtistToggleButton"_s)->click();
    QVERIFY(section->isVisible());

    // The spaces around the id are typed on purpose: the musician is stored and shown without
    // them.
    type(find<QLineEdit>(*editor, u"newArtistIDField"_s), u" 1234567890 "_s);
    type(find<QLineEdit>(*editor, u"newArtistNameField"_s), u"丙"_s);
    find<QPushButton>(*editor, u"addArtistButton"_s)->click();
    QCOMPARE(find<QComboBox>(*editor, u"musicianPicker"_s)->currentText(), u"丙 · 1234567890"_s);
    QCOMPARE(editor->draft().musicianID, u"1234567890"_s);
    QCOMPARE(editor->draft().musicianName, u"丙"_s);
    QVERIFY(!section->isVisible());
    QVERIFY(editor->error().isEmpty());

    find<QPushButton>(*editor, u"addArtistToggleButton"_s)->click();
    retype(find<QLineEdit>(*editor, u"newArtistIDField"_s), u"123456789"_s);
    find<QPushButton>(*editor, u"addArtistButton"_s)->click();
    QCOMPARE(editor->error(), u"请选择账号并填写音乐人名称及官网艺人ID。"_s);
    // The sentence is the release manager's own; the sheet only passes it on to its error line.
    QCOMPARE(editor->error(), m_manager->message.get());
    // A refused entry keeps the musician chosen before, and the section stays open so that the
    // operator can correct it.
    QCOMPARE(editor->draft().musicianID, u"1234567890"_s);
    QVERIFY(section->isVisible());
}

// A cancelled panel changes nothing; a chosen TXT file turns the chart source off, and the save drops the
// chart; the folder panel starts in the plan's folder.
void DailyPlanEditorTest::openPanels()
{
    m_model->referenceRanks = QList<ReferenceRank> {{7, u"飙升榜"_s}};
    DailyMusicPlan p = plan();
    // Scheduled, so the save at the end starts no batch.
    p.scheduled = true;
    p.sourceRankID = 7;
    p.sourceRankName = u"飙升榜"_s;
    p.outputFolder.clear();
    auto editor = open(p);
    QVERIFY(editor->useRank());
    find<QCheckBox>(*editor, u"txtSwitch"_s)->click();
    // Turning the switch on does not leave the chart source yet. Both are on until a file is
    // really chosen, so a cancelled panel leaves the chart as it was.
    QVERIFY(editor->useTXT());
    QVERIFY(!find<QWidget>(*editor, u"categoryPicker"_s)->isVisible());
    QPushButton* chooseTXT = find<QPushButton>(*editor, u"chooseTitlesFileButton"_s);
    chooseTXT->click();
    QVERIFY(editor->useRank());
    QCOMPARE(editor->draft().titlesFile, std::nullopt);
    QCOMPARE(find<QLabel>(*editor, u"titlesFileLabel"_s)->text(), u"请选择 UTF-8 文件，每行一个歌名"_s);
    const QString titles = m_world->path(u"titles.txt"_s);
    m_world->desktop->chosenFiles = {titles};
    chooseTXT->click();
    QCOMPARE(editor->draft().titlesFile, titles);
    QVERIFY(!editor->useRank());
    QCOMPARE(find<QLabel>(*editor, u"titlesFileLabel"_s)->text(), titles);

    QLabel* folder = find<QLabel>(*editor, u"outputFolderLabel"_s);
    QCOMPARE(folder->text(), u"成品目录：尚未选择"_s);
    QPushButton* chooseFolder = find<QPushButton>(*editor, u"chooseOutputFolderButton"_s);
    chooseFolder->click();
    QCOMPARE(m_world->desktop->panels.last(), (QPair<QString, bool>(u"选择本任务成品目录"_s, true)));
    // The plan has no folder at this point, so the panel is given an empty start; after a choice
    // it starts in the chosen folder, as checked below.
    QCOMPARE(m_world->desktop->folderStarts.last(), QString());
    QCOMPARE(editor->draft().outputFolder, QString());
    const QString chosen = m_world->path(u"成品"_s);
    m_world->desktop->folderAnswers = {chosen};
    chooseFolder->click();
    QCOMPARE(editor->draft().outputFolder, chosen);
    QCOMPARE(folder->text(), u"成品目录："_s + chosen);
    chooseFolder->click();
    QCOMPARE(m_world->desktop->folderStarts.last(), chosen);
    find<QPushButton>(*editor, u"useCurrentOutputButton"_s)->click();
    QCOMPARE(editor->draft().outputFolder, m_model->outputFolder.get());

    find<QPushButton>(*editor, u"saveButton"_s)->click();
    QCOMPARE(m_model->dailyPlans->size(), 1);
    const DailyMusicPlan saved = m_model->dailyPlans->first();
    QCOMPARE(saved.titlesFile, titles);
    // Both the id and the name have to go. A name left behind would describe a chart the plan no
    // longer uses.
    QCOMPARE(saved.sourceRankID, std::nullopt);
    QCOMPARE(saved.sourceRankName, std::nullopt);
}

// The last seven runs of the plan, latest first; continuing works on the run and leaves the draft unsaved.
void DailyPlanEditorTest::runList()
{
    const QString uuid = u"6F9619FF-8B86-D011-B42D-00C04FC964FF"_s;
    QList<DailyMusicRun> runs;
    for (int i = 1; i <= 9; ++i) {
        DailyMusicRun r;
        r.planID = u"P1"_s;
        r.day = u"2025-01-0%1-"_s.arg(i) + uuid;
        r.id = u"P1-"_s + r.day;
        r.requestIDs = {r.id + u"#0"_s, r.id + u"#1"_s};
        // Gives 1, 2, 0 in turn over the nine runs, so the expected lines can be worked out: run 9
        // has 9 % 3 = 0 and reads 0/2, run 2 reads 2/2.
        r.submitted = i % 3;
        r.state = DailyRunState::submitted;
        r.detail = u"说明%1"_s.arg(i);
        r.lastAttempt = QDateTime(QDate(2025, 1, i), QTime(9, 0), Qt::UTC);
        runs.append(r);
        // A run of another plan in the middle of the list, with the same day: it must neither be
        // shown nor use up one of the seven places. It comes after the fourth run, so the indexes
        // 1 and 2 used below still mean the runs of 2025-01-02 and 2025-01-03.
        if (i == 4) {
            DailyMusicRun foreign = r;
            foreign.planID = u"P2"_s;
            foreign.id = u"P2-"_s + r.day;
            runs.append(foreign);
        }
    }
    m_model->dailyRuns = runs;
    DailyMusicPlan p = plan();
    m_model->dailyPlans = QList<DailyMusicPlan> {p};
    auto editor = open(p);

    QStringList lines;
    for (const QLabel* label : find<QWidget>(*editor, u"runList"_s)->findChildren<QLabel*>(u"runLineLabel"_s))
        lines.append(label->text());
    // Nine runs belong to the plan; the days 9 down to 3 are shown and the two oldest are left
    // out.
    QCOMPARE(lines.size(), 7);
    QCOMPARE(lines.first(), u"2025-01-09 · 已提交 · 0/2 · 说明9"_s);
    QCOMPARE(lines.last(), u"2025-01-03 · 已提交 · 0/2 · 说明3"_s);
    QCOMPARE(DailyPlanEditorRules::runLine(runs.at(1)), u"2025-01-02 · 已提交 · 2/2 · 说明2"_s);
    // Under each line, the release manager's sentence for the run.
    const QList<QLabel*> blockers = find<QWidget>(*editor, u"runList"_s)->findChildren<QLabel*>(u"runBlockerLabel"_s);
    QCOMPARE(blockers.size(), 7);
    QCOMPARE(blockers.first()->text(), u"等待生成记录或两个版本保存完成"_s);
    QCOMPARE(blockers.first()->text(),
        m_manager->artistRunBlocker(runs.last(), m_model->generationRecords.get(), p.autoUpload));

    const QList<QPushButton*> buttons
        = find<QWidget>(*editor, u"runList"_s)->findChildren<QPushButton*>(u"continueRunButton"_s);
    QCOMPARE(buttons.size(), 7);
    // Either a running batch or a working release manager blocks continuing. Each flag is set
    // alone, so each is shown to be enough, and the button comes back only when both are clear.
    m_model->dailyRunning = true;
    QTRY_VERIFY(!buttons.last()->isEnabled());
    m_model->dailyRunning = false;
    m_manager->isWorking = true;
    QTRY_VERIFY(!buttons.last()->isEnabled());
    m_manager->isWorking = false;
    QTRY_VERIFY(buttons.last()->isEnabled());

    // The seventh block is the run of 2025-01-03: the plan goes on with that batch.
    m_service->http().hold("POST", lyricsPath);
    // An edit that is not saved: continuing the run must not carry it into the stored plan.
    retype(find<QLineEdit>(*editor, u"styleField"_s), u"不保存"_s);
    buttons.last()->click();
    // The plan takes the run's full day including the UUID, not just the date, so it goes on with
    // that very batch.
    QCOMPARE(m_model->dailyPlans->first().executionDay, runs.at(2).day);
    QCOMPARE(m_model->dailyPlans->first().style, QString());
    QVERIFY(editor->isVisible());
    // The release of that batch is continued too: its songs are under way again, so the manager gives the
    // run's sentence and keeps it requested for the next pass.
    QCOMPARE(m_manager->resumeRequestedRunIDs, QSet<QString> {runs.at(2).id});
    QVERIFY(m_manager->message->startsWith(u"当前步骤：《"_s));
    // The run is read from the model again, because continuing it changes it there and the local
    // copy in runs is out of date.
    QCOMPARE(m_manager->message.get(),
        m_manager->artistRunBlocker(m_model->dailyRuns->at(2), m_model->generationRecords.get(), p.autoUpload));
}

void DailyPlanEditorTest::screenshot()
{
    m_model->referenceRanks = QList<ReferenceRank> {{7, u"飙升榜"_s}};
    m_model->rankLoadMessage = u"已读取 1 个榜单"_s;
    DailyMusicPlan p = plan();
    p.scheduled = true;
    p.weekdays = QList<qint64> {1, 2, 3, 4, 5};
    p.additionalSingers = QList<FanqieMusician> {{otherID, u"乙"_s}};
    p.secondSuffixPool = QStringList {u"深情版"_s, u"伤感版"_s};
    // The preview needs a readable picture, so a real file is written to this path before the
    // sheet opens.
    p.batchCoverPath = m_world->path(u"cover.png"_s);
    QImage cover(400, 300, QImage::Format_RGB32);
    cover.fill(QColor(120, 60, 160));
    QVERIFY(cover.save(*p.batchCoverPath, "PNG"));
    DailyMusicRun run;
    run.id = u"P1-2025-01-02"_s;
    run.planID = u"P1"_s;
    run.day = u"2025-01-02"_s;
    run.requestIDs = {u"a"_s, u"b"_s};
    run.submitted = 1;
    run.state = DailyRunState::needsAttention;
    run.detail = u"一首歌生成失败"_s;
    m_model->dailyRuns = QList<DailyMusicRun> {run};
    m_model->dailyPlans = QList<DailyMusicPlan> {p};
    auto editor = open(p);
    QVERIFY(find<QLabel>(*editor, u"coverPreview"_s)->isVisible());
    // Inside the screen, at most its default size; a small screen gets a smaller sheet whose form scrolls.
    const QRect screen = editor->screen()->availableGeometry();
    QVERIFY(screen.contains(editor->frameGeometry()));
    // The smaller of the two is taken for width and height separately, with room set aside for the
    // window frame.
    QCOMPARE(editor->size(), DailyPlanEditor::defaultSize.boundedTo(screen.size() - WindowFit::frameAllowance));
    QVERIFY(editor->minimumSize().width() <= 1300 && editor->minimumSize().height() <= 700);
    // Back to the default size, so that the pictures do not depend on the screen the test runs on.
    editor->resize(DailyPlanEditor::defaultSize);
    grabWhenLaidOut(*editor, u"daily_plan_editor"_s);
    // The form never needs to scroll sideways.
    auto* scroll = find<QScrollArea>(*editor, u"planFormScroll"_s);
    QVERIFY(scroll->widget()->width() <= scroll->viewport()->width());
    find<QPushButton>(*editor, u"addArtistToggleButton"_s)->click();
    find<QLineEdit>(*editor, u"companyField"_s); // hidden for a personal plan
    // The opened section makes the form longer, and the scroll bar's maximum follows only after
    // the layout has run. Reading it earlier would give the old length.
    settle(*editor);
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum() / 2);
    grabWhenLaidOut(*editor, u"daily_plan_editor_middle"_s);
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    grabWhenLaidOut(*editor, u"daily_plan_editor_end"_s);
}

// Supplies main() with an application object that widgets need. The class is declared in a source
// file, so its generated meta-object code has to be included below it.
QTEST_MAIN(DailyPlanEditorTest)
#include "daily_plan_editor_test.moc"
