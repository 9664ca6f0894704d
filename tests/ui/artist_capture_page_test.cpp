// The release accounts and musicians page and the release console: offscreen, by object name, on the real
// model and release manager with stored accounts and jobs.
#include "model/app_model.h"
#include "release/automation/chrome_upload_session.h"
#include "release/fanqie_upload_manager.h"
#include "ui/library/artist_capture_page.h"
#include "ui/library/release_console.h"
#include "ui/shell/confirmation.h"
#include "ui/shell/window_fit.h"

#include "async_wait.h"
#include "fake_fanqie_site.h"
#include "headless_chromium.h"
#include "release_fixture.h"
#include "screenshot.h"
#include "widget_input.h"

#include <QCheckBox>
#include <QComboBox>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

// Account A is stored as the selected one and gets the two musicians; B is the second account,
// used to show what must stay untouched or what a switch brings in.
const QString accountA = u"3C9E1B7A-52D4-4F8B-A6E0-7D1F2C3B4A59"_s;
const QString accountB = u"5D0F2C8B-63E5-4A9C-B7F1-8E2A3D4C5B6A"_s;

// Three turns, because handling one event may post another that a single pass could leave behind.
// It does not wait for anything: states that depend on a timer or on the browser need a QTRY_
// macro instead.
void settle()
{
    for (int turn = 0; turn < 3; ++turn)
        QCoreApplication::processEvents();
}

// Finds a descendant by type and object name; where several share the name, one of them comes
// back. A miss prints the name and returns null, so the log tells which object was sought.
template <typename T>
T* child(QWidget& root, const QString& name)
{
    T* found = root.findChild<T*>(name);
    if (!found)
        qWarning("no child %s", qPrintable(name));
    return found;
}

// Buttons come in the order of the widget tree, which callers compare with the order of the stored
// accounts.
QList<QPushButton*> cards(QWidget& root, const QString& name)
{
    return root.findChildren<QPushButton*>(name);
}

// Derives the job's texts from the id: "j1" gives record "rec-j1" and audio "/songs/j1.mp3". The
// official work id is not set here, which the console test relies on to tell an open job from a
// bound one.
FanqieUploadJob jobOf(const QString& id, const QString& account, const QString& state)
{
    FanqieUploadJob job;
    job.id = id;
    job.recordID = u"rec-"_s + id;
    job.accountID = account;
    job.title = u"歌 "_s + id;
    job.audioPath = u"/songs/"_s + id + u".mp3"_s;
    job.state = state;
    job.detail = u"说明"_s;
    return job;
}

// The plan starts enabled, so that a deletion which switches it off can be seen.
DailyMusicPlan planOf(const QString& id, const QString& account)
{
    DailyMusicPlan plan;
    plan.id = id;
    plan.name = u"计划"_s + id;
    plan.accountID = account;
    plan.musicianID = ReleaseFixture::musicianID;
    plan.quorvelEmail = u"op@example.com"_s;
    plan.enabled = true;
    return plan;
}

} // namespace

// Each test gets a new fixture from init(), may change the stored accounts and jobs, and then
// calls page(). The model, the manager and the page exist only after that call.
class ArtistCapturePageTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void consoleRules_data();
    void consoleRules();
    void deletingAccounts_data();
    void deletingAccounts();
    void deleteDisabledWhileADailyBatchRuns();
    void labelFollowsAtOnceAndIsStored();
    void emptyLabelIsRefusedWhereTyped_data();
    void emptyLabelIsRefusedWhereTyped();
    void longNamesEndInAnEllipsis();
    void choosingAMusicianFillsTheCredits();
    void consoleShowsWhatTheAccountAllows();
    void suffixPoolKeepsWhatIsTyped();
    void escapeClosesTheConsole();
    void wheelChangesOnlyAFocusedPicker_data();
    void wheelChangesOnlyAFocusedPicker();
    void collectionFromTheSite();
    void pageShowsOnlyItsOwnAnswers();
    void consoleShowsOneStatusLine();

private:
    //! The page on a fresh manager and model over the stored accounts and jobs.
    FanqieArtistCapturePage& page();
    // Needs page() first, as it clicks a button on the current page.
    FanqieUploadPage& openConsole();

    // Declared from the base upwards: the page refers to the model and the manager, and both are
    // built from the fixture. Destruction in reverse order therefore takes the user before what it
    // uses.
    std::unique_ptr<ReleaseFixture> m_f;
    std::unique_ptr<AppModel> m_app;
    std::shared_ptr<FanqieUploadManager> m_manager;
    std::unique_ptr<FanqieArtistCapturePage> m_page;
};

// Writes to the store only; nothing reads it until page() builds the manager, so a test can still
// replace the accounts or add jobs in between.
void ArtistCapturePageTest::init()
{
    m_f = std::make_unique<ReleaseFixture>();
    FanqieAccount a = ReleaseFixture::storedAccount(accountA);
    a.label = u"主账号"_s;
    // One id is made of digits and the other has none, because the musician note in the console
    // depends on that difference.
    a.musicians = QList<FanqieMusician> {{u"1234567890"_s, u"甲"_s}, {u"abc"_s, u"乙"_s}};
    FanqieAccount b = ReleaseFixture::storedAccount(accountB);
    b.label = u"副账号"_s;
    m_f->storeAccounts({a, b}, accountA);
    // Consent is given inside the call, so a click on a delete button runs the deletion without a
    // dialog that would wait for a person.
    Confirmation::setHandler(
        [](QWidget*, const QString&, const QString&, const QString&, std::function<void()> onConfirm) { onConfirm(); });
}

// The handler is global and would outlive the test, so it is taken back first; then the objects
// go, users before what they use.
void ArtistCapturePageTest::cleanup()
{
    Confirmation::setHandler({});
    m_page.reset();
    m_manager.reset();
    m_app.reset();
    m_f.reset();
}

// A second call in one test acts as a restart: the fixture and its store stay, while the model,
// manager and page are new. Pointers into the earlier page or manager are dead afterwards.
FanqieArtistCapturePage& ArtistCapturePageTest::page()
{
    // The old page holds a reference to the old model, so it has to go before m_app is replaced.
    m_page.reset();
    m_manager.reset();
    m_app = std::make_unique<AppModel>(m_f->t.env);
    m_manager = m_f->makeManager();
    m_page = std::make_unique<FanqieArtistCapturePage>(*m_app, m_manager);
    m_page->resize(1200, 800);
    m_page->show();
    settle();
    return *m_page;
}

FanqieUploadPage& ArtistCapturePageTest::openConsole()
{
    child<QPushButton>(*m_page, u"releaseSettingsButton"_s)->click();
    // On failure QVERIFY executes a plain return, which does not compile in a function returning a
    // reference; the lambda gives it a void function to return from.
    [this] { QVERIFY(m_page->console()); }();
    settle();
    return *m_page->console();
}

// The meaning of "input" changes with the rule: an artist for "title", "id|typed name" for "note",
// a path for "cover", the licence kind for "contract" (empty when no contract is ready) and the
// typed text for "label".
void ArtistCapturePageTest::consoleRules_data()
{
    QTest::addColumn<QString>("rule");
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");
    QTest::newRow("title with artist") << u"title"_s << u"甲"_s << u"主 · 甲"_s;
    QTest::newRow("title without artist") << u"title"_s << QString() << u"主 · 未选择艺人"_s;
    // The note needs two things: the typed name equals the name stored for the id, and the id
    // holds a digit. "1234567890|甲" meets both, "1234567890|甲乙" fails the first and "abc|乙" the
    // second.
    QTest::newRow("note: exact id and name") << u"note"_s << u"1234567890|甲"_s << u"音乐人 ID：1234567890"_s;
    QTest::newRow("note: other name typed") << u"note"_s << u"1234567890|甲乙"_s << QString();
    QTest::newRow("note: id without a digit") << u"note"_s << u"abc|乙"_s << QString();
    QTest::newRow("note: one digit is enough") << u"note"_s << u"a1|丙"_s << u"音乐人 ID：a1"_s;
    QTest::newRow("cover: default") << u"cover"_s << QString() << u"默认使用生成结果原封面，等比例处理为 1440×1440"_s;
    QTest::newRow("cover: chosen") << u"cover"_s << u"/pics/夜.png"_s << u"夜.png"_s;
    QTest::newRow("contract ready") << u"contract"_s << u"非独家"_s
                                    << u"本批合同：非独家授权。修改方式后须重新准备合同。"_s;
    QTest::newRow("no contract") << u"contract"_s << QString()
                                 << u"按当前账号保存发行方式；已有合同请先返回官网签约模式页面，再重新准备。"_s;
    const QString emptyLabel = u"账号备注不能为空：请填写一个能区分此账号的名称。"_s;
    QTest::newRow("label: empty") << u"label"_s << QString() << emptyLabel;
    QTest::newRow("label: spaces and a line break") << u"label"_s << u"  \u3000\n"_s << emptyLabel;
    // Spaces around a name are no reason to refuse it; an empty expectation means that the label
    // is accepted.
    QTest::newRow("label: a name") << u"label"_s << u" 主号 "_s << QString();
}

void ArtistCapturePageTest::consoleRules()
{
    QFETCH(QString, rule);
    QFETCH(QString, input);
    QFETCH(QString, expected);
    using namespace ReleaseConsoleTexts;
    if (rule == u"title"_s) {
        QCOMPARE(statusTitle(u"主"_s, input), expected);
    } else if (rule == u"note"_s) {
        const QStringList parts = input.split(u'|');
        const QList<FanqieMusician> candidates {{u"1234567890"_s, u"甲"_s}, {u"abc"_s, u"乙"_s}, {u"a1"_s, u"丙"_s}};
        // No note comes back as an empty optional, which value_or turns into the empty string that
        // the rows expect.
        QCOMPARE(musicianIDNote(candidates, parts.at(0), parts.at(1)).value_or(QString()), expected);
    } else if (rule == u"label"_s) {
        QCOMPARE(accountLabelRefusal(input), expected);
    } else if (rule == u"cover"_s) {
        QCOMPARE(coverCaption(input), expected);
    } else {
        // The remaining rule is "contract": a non-empty input serves both as the sign that the
        // contract is ready and as its licence kind.
        QCOMPARE(contractNote(!input.isEmpty(), input), expected);
    }
}

// An empty job state means that no job is stored. What decides is the state of the account's own
// job: one waiting for authorisation blocks the deletion, one still waiting for upload does not.
void ArtistCapturePageTest::deletingAccounts_data()
{
    QTest::addColumn<bool>("onlyAccount");
    QTest::addColumn<QString>("jobState");
    QTest::addColumn<bool>("deleted");
    QTest::newRow("the only account") << true << QString() << true;
    QTest::newRow("a job waits for authorisation") << false << u"等待授权"_s << false;
    QTest::newRow("a job waiting for upload is cancelled") << false << u"待上传"_s << true;
}

void ArtistCapturePageTest::deletingAccounts()
{
    QFETCH(bool, onlyAccount);
    QFETCH(QString, jobState);
    QFETCH(bool, deleted);
    // The store has to be changed before page(), since the manager built there is what reads it.
    if (onlyAccount)
        m_f->storeAccounts({ReleaseFixture::storedAccount(accountA)}, accountA);
    if (!jobState.isEmpty())
        m_f->storeJobs({jobOf(u"j1"_s, accountA, jobState)});
    FanqieArtistCapturePage& view = page();
    // One enabled and queued plan for each account, so that a deletion which touched the wrong
    // plan would show.
    m_app->dailyPlans = QList<DailyMusicPlan> {planOf(u"pa"_s, accountA), planOf(u"pb"_s, accountB)};
    m_app->queuedDailyPlanIDs = QStringList {u"pa"_s, u"pb"_s};

    child<QPushButton>(view, u"deleteAccountButton"_s)->click();
    settle();

    // A deleted account's plan stays in the list at its place but is switched off and leaves the
    // queue; a refused deletion changes neither.
    const bool planEnabled = m_app->dailyPlans->at(0).enabled;
    QCOMPARE(planEnabled, !deleted);
    QCOMPARE(m_app->dailyPlans->at(1).enabled, true);
    QCOMPARE(m_app->queuedDailyPlanIDs->contains(u"pa"_s), !deleted);
    if (!deleted) {
        // After a refusal the account stays selected and the page gives the reason, so the checks
        // on a finished deletion below do not apply.
        QCOMPARE(m_manager->selectedAccountID.get(), accountA);
        QCOMPARE(child<QLabel>(view, u"artistsMessageLabel"_s)->text(),
            u"该账号还有上传或待签署批次，请先完成或取消后删除。"_s);
        return;
    }
    // The list does not stay empty: deleting the last account leaves one new account with the
    // default label, and that one becomes the selected account.
    if (onlyAccount) {
        QCOMPARE(m_manager->accounts->size(), 1);
        QCOMPARE(m_manager->accounts->first().label, u"番茄账号 1"_s);
        QCOMPARE(m_manager->selectedAccountID.get(), m_manager->accounts->first().id);
    }
    // The cards are looked up after the deletion and must match the manager's list in number, with
    // none left for the deleted id.
    const QList<QPushButton*> shown = cards(view, u"accountCard"_s);
    QCOMPARE(shown.size(), m_manager->accounts->size());
    for (QPushButton* card : shown)
        QVERIFY(card->property("accountID").toString() != accountA);
}

void ArtistCapturePageTest::deleteDisabledWhileADailyBatchRuns()
{
    FanqieArtistCapturePage& view = page();
    auto* remove = child<QPushButton>(view, u"deleteAccountButton"_s);
    QVERIFY(remove->isEnabled());
    // The flag is set on the model directly; no batch is really started.
    m_app->dailyRunning = true;
    settle();
    QVERIFY(!remove->isEnabled());
    // Confirming an alert raised before the batch started deletes nothing either.
    m_app->dailyRunning = false;
    settle();
    Confirmation::setHandler([this](QWidget*, const QString&, const QString& message, const QString& button,
                                 std::function<void()> onConfirm) {
        QVERIFY(message.startsWith(u"将删除“主账号”及本地音乐人列表"_s));
        QCOMPARE(button, u"删除账号"_s);
        // The batch starts between the click and the consent. The button was enabled when clicked,
        // so its greying cannot help here: the state has to be checked again when the consent
        // arrives.
        m_app->dailyRunning = true;
        onConfirm();
    });
    remove->click();
    // Still both accounts, although the handler gave its consent.
    QCOMPARE(m_manager->accounts->size(), 2);
}

void ArtistCapturePageTest::labelFollowsAtOnceAndIsStored()
{
    FanqieArtistCapturePage& view = page();
    auto* label = child<QLineEdit>(view, u"accountLabelEdit"_s);
    label->clear();
    label->setFocus();
    // Neither Return nor a change of focus follows: typing alone must reach the title, the card
    // and the store.
    type(label, u"测试号"_s);
    QCOMPARE(label->text(), u"测试号"_s);
    settle();
    QCOMPARE(child<QLabel>(view, u"musiciansTitleLabel"_s)->text(), u"测试号的音乐人"_s);
    QStringList labels;
    for (QPushButton* card : cards(view, u"accountCard"_s))
        labels.append(card->findChild<QLabel*>(u"accountCardLabel"_s)->text());
    // Only the selected account's card takes the new name; the other keeps its own.
    QCOMPARE(labels, (QStringList {u"测试号"_s, u"副账号"_s}));

    // From here on "view" and "label" point to destroyed widgets, so the checks use "again" alone.
    FanqieArtistCapturePage& again = page(); // a restart: new manager over the stored accounts
    QCOMPARE(child<QLineEdit>(again, u"accountLabelEdit"_s)->text(), u"测试号"_s);
    QCOMPARE(cards(again, u"accountCard"_s).first()->property("selected").toBool(), true);
}

void ArtistCapturePageTest::emptyLabelIsRefusedWhereTyped_data()
{
    QTest::addColumn<bool>("inConsole");
    QTest::newRow("accounts page") << false;
    QTest::newRow("release console") << true;
}

// Clearing the account name stores nothing and says why under the field; leaving the field brings the stored
// name back. A name typed again is taken at once.
void ArtistCapturePageTest::emptyLabelIsRefusedWhereTyped()
{
    QFETCH(bool, inConsole);
    FanqieArtistCapturePage& view = page();
    // The casts give both branches the same type, so the root is a reference and no copy is
    // attempted. The console is opened only for the row that asks for it.
    QWidget& root = inConsole ? static_cast<QWidget&>(openConsole()) : static_cast<QWidget&>(view);
    auto* label = child<QLineEdit>(root, inConsole ? u"consoleAccountLabelEdit"_s : u"accountLabelEdit"_s);
    auto* refusal = child<QLabel>(root, inConsole ? u"consoleAccountLabelErrorLabel"_s : u"accountLabelErrorLabel"_s);
    QVERIFY(!refusal->isVisible());
    // A copy taken before typing, to show further down that the blank text changed nothing in the
    // accounts.
    const QList<FanqieAccount> accounts = m_manager->accounts;

    label->setFocus();
    // Real key presses, because a line edit emits textEdited for what a user types or deletes but
    // not for clear() or setText().
    QTest::keyClick(label, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(label, Qt::Key_Backspace);
    type(label, u" "_s);
    settle();
    QCOMPARE(label->text(), u" "_s); // what is typed stays while typing
    QVERIFY(refusal->isVisible());
    QCOMPARE(refusal->text(), u"账号备注不能为空：请填写一个能区分此账号的名称。"_s);
    // The refused text must reach neither the current label nor the account list nor the title on
    // the page behind.
    QCOMPARE(m_manager->accountLabel.get(), u"主账号"_s);
    QCOMPARE(m_manager->accounts.get(), accounts);
    QCOMPARE(child<QLabel>(view, u"musiciansTitleLabel"_s)->text(), u"主账号的音乐人"_s);

    Q_EMIT label->editingFinished(); // the operator leaves the field
    QCOMPARE(label->text(), u"主账号"_s);
    QVERIFY(!refusal->isVisible());

    // Selecting all first makes the new name replace the restored "主账号" instead of being added to
    // it. This time the field is not left: the name must be stored while typing.
    QTest::keyClick(label, Qt::Key_A, Qt::ControlModifier);
    type(label, u"新号"_s);
    settle();
    QVERIFY(!refusal->isVisible());
    QCOMPARE(m_manager->accountLabel.get(), u"新号"_s);
    QCOMPARE(m_manager->accounts->first().label, u"新号"_s);
}

// A long account or musician name ends in "…" and the columns never scroll sideways.
void ArtistCapturePageTest::longNamesEndInAnEllipsis()
{
    FanqieArtistCapturePage& view = page();
    // Five characters repeated 20 times give 100, far more than a column of a 1080 pixel window
    // can show.
    const QString longName = QString(u"很长的名字"_s).repeated(20);
    m_manager->accountLabel = longName;
    // The long name and the long id sit on different cards, so each of the two texts is tried on
    // its own as a cause of overflow.
    m_manager->musicianCandidates
        = QList<FanqieMusician> {{u"1234567890"_s, longName}, {QString(u"9"_s).repeated(120), u"乙"_s}};
    view.resize(1080, 600);
    // This is another overload, which takes the widget and reports success, not the three-turn
    // helper above.
    QVERIFY(settle(view));
    auto* title = child<QLabel>(view, u"musiciansTitleLabel"_s);
    QVERIFY2(title->text().endsWith(u"…"_s), qPrintable(title->text()));
    // The tooltip still gives the whole text that the label had to cut.
    QCOMPARE(title->toolTip(), longName + u"的音乐人"_s);
    for (const QString& column : {u"accountColumn"_s, u"musicianColumn"_s}) {
        auto* scroll = child<QScrollArea>(view, column);
        // A hidden scroll bar alone proves little, since a policy can switch it off while the
        // content is too wide; the next check therefore compares the widths themselves.
        QVERIFY2(!scroll->horizontalScrollBar()->isVisible(), qPrintable(column));
        QVERIFY2(scroll->widget()->width() <= scroll->viewport()->width(), qPrintable(column));
    }
    for (QFrame* card : view.findChildren<QFrame*>(u"musicianCard"_s)) {
        // mapTo puts the button's corner into the card's coordinates, so a button pushed partly
        // past the card's edge by the long text fails.
        for (QPushButton* button : card->findChildren<QPushButton*>()) // the card's buttons show whole
            QVERIFY(card->rect().contains(QRect(button->mapTo(card, QPoint(0, 0)), button->size())));
    }
    QVERIFY(child<QLabel>(view, u"accountCardLabel"_s)->text().endsWith(u"…"_s));
    grabWhenLaidOut(view, u"artists-long-names"_s);
}

void ArtistCapturePageTest::choosingAMusicianFillsTheCredits()
{
    FanqieArtistCapturePage& view = page();
    QVERIFY(!child<QLabel>(view, u"musiciansEmptyLabel"_s)->isVisible());
    QList<QFrame*> musicians = view.findChildren<QFrame*>(u"musicianCard"_s);
    QCOMPARE(musicians.size(), 2);
    musicians.at(0)->findChild<QPushButton*>(u"chooseMusicianButton"_s)->click();
    settle();
    // Looked up again instead of reusing the old pointers, which a rebuild of the cards would
    // leave dangling.
    musicians = view.findChildren<QFrame*>(u"musicianCard"_s);
    auto* chosen = musicians.at(0)->findChild<QPushButton*>(u"chooseMusicianButton"_s);
    QCOMPARE(chosen->text(), u"当前音乐人"_s);
    QVERIFY(!chosen->isEnabled());
    // One click fills the credits with the musician's name; the sentence on the page says so and
    // gives the id, which the credits do not show.
    QCOMPARE(m_manager->producer.get(), u"甲"_s);
    QCOMPARE(m_manager->lyricist.get(), u"甲"_s);
    QCOMPARE(child<QLabel>(view, u"artistsMessageLabel"_s)->text(),
        u"已按甲（ID 1234567890）填写作词、作曲与制作人，请核对后上传。"_s);

    FanqieUploadPage& console = openConsole();
    auto* note = child<QLabel>(console, u"musicianIDNoteLabel"_s);
    QVERIFY(note->isVisible());
    QCOMPARE(note->text(), u"音乐人 ID：1234567890"_s);
    // One more letter in the artist field breaks the exact match with "甲", so the id note has to
    // disappear at once.
    type(child<QLineEdit>(console, u"consoleArtistEdit"_s), u"X"_s);
    settle();
    QVERIFY(!note->isVisible());

    // "请选择" passes the empty id: nothing changes and the picker keeps the current musician.
    auto* picker = child<QComboBox>(console, u"consoleMusicianCombo"_s);
    picker->setCurrentIndex(0);
    // setCurrentIndex does not emit activated, which Qt sends only for a user's choice; the test
    // emits it to act as the operator.
    Q_EMIT picker->activated(0);
    settle();
    QCOMPARE(m_manager->selectedMusicianID.get(), u"1234567890"_s);
    QCOMPARE(picker->currentData().toString(), u"1234567890"_s);

    // 乙's id has no digit: its note never shows.
    picker->setCurrentIndex(2);
    // Entry 0 is "请选择", so entry 2 is the second musician.
    Q_EMIT picker->activated(2);
    settle();
    QCOMPARE(m_manager->artist.get(), u"乙"_s);
    QVERIFY(!note->isVisible());
    console.close();
}

void ArtistCapturePageTest::consoleShowsWhatTheAccountAllows()
{
    FanqieUploadJob other = jobOf(u"other"_s, accountB, u"等待授权"_s);
    FanqieUploadJob bound = jobOf(u"bound"_s, accountA, u"等待授权"_s);
    // Assigning even an empty string gives this job an official work id, while jobOf leaves the
    // field unset. The resume controls look for a job of this account without one.
    bound.officialWorkID = QString(); // an empty id counts as one
    m_f->storeJobs({other, bound});
    page();
    FanqieUploadPage& console = openConsole();
    auto* workID = child<QLineEdit>(console, u"resumeWorkIDEdit"_s);
    QVERIFY(!workID->isVisible()); // another account's job and a bound job do not count

    // The third job belongs to the selected account and has no official id, so this one alone
    // brings up the resume controls.
    m_manager->jobs.modify([](JobList& jobs) { jobs.append(jobOf(u"open"_s, accountA, u"等待授权"_s)); });
    settle();
    QVERIFY(workID->isVisible());
    QVERIFY(child<QPushButton>(console, u"resumeSubmittedBatchButton"_s)->isVisible());
    // Visible but greyed: the job makes the control appear, while an id has to be typed before it
    // can be used.
    QVERIFY(!child<QPushButton>(console, u"resumeSubmittedBatchButton"_s)->isEnabled()); // no id typed
    QVERIFY(child<QPushButton>(console, u"prepareContractButton"_s)->isEnabled());

    // Company field only for "企业"; leaving it keeps the company.
    auto* company = child<QLineEdit>(console, u"signingCompanyEdit"_s);
    auto* identity = child<QComboBox>(console, u"signingIdentityCombo"_s);
    QVERIFY(!company->isVisible());
    identity->setCurrentIndex(2);
    Q_EMIT identity->activated(2);
    settle();
    QVERIFY(company->isVisible());
    type(company, u"某公司"_s);
    // Another identity hides the company field but must not erase what was typed, so that choosing
    // "企业" again does not ask for it twice.
    identity->setCurrentIndex(0);
    Q_EMIT identity->activated(0);
    settle();
    QVERIFY(!company->isVisible());
    QCOMPARE(m_manager->signingCompany.get(), u"某公司"_s);

    // Random naming greys the second suffix, which still shows its value.
    m_manager->secondVersionSuffix = u"伤感版"_s;
    child<QPushButton>(console, u"randomSuffixSegment"_s)->click();
    settle();
    auto* second = child<QLineEdit>(console, u"secondVersionSuffixEdit"_s);
    QVERIFY(!second->isEnabled());
    QCOMPARE(second->text(), u"伤感版"_s);
    // Going back to custom naming frees the field again.
    child<QPushButton>(console, u"customSuffixSegment"_s)->click();
    settle();
    QVERIFY(second->isEnabled());

    // The batch buttons only with a prepared contract; while working the bar hides its retry.
    QVERIFY(!child<QPushButton>(console, u"batchDetailsButton"_s)->isVisible());
    QVERIFY(!child<QPushButton>(console, u"retryFinishButton"_s)->isVisible());
    // Setting the flags on the manager brings the console into each state without a browser or a
    // real contract.
    m_manager->contractReady = true;
    settle();
    QVERIFY(child<QPushButton>(console, u"batchDetailsButton"_s)->isVisible());
    QVERIFY(child<QPushButton>(console, u"retryFinishTopButton"_s)->isVisible());
    // The two retry buttons take turns: when idle the top one shows and the lower one is hidden,
    // while working it is the other way round, and the lower one is greyed.
    m_manager->isWorking = true;
    settle();
    QVERIFY(!child<QPushButton>(console, u"retryFinishTopButton"_s)->isVisible());
    QVERIFY(child<QPushButton>(console, u"retryFinishButton"_s)->isVisible());
    QVERIFY(!child<QPushButton>(console, u"retryFinishButton"_s)->isEnabled());
    m_manager->isWorking = false;
    grabWhenLaidOut(console, u"release-console"_s);
    console.close();
}

void ArtistCapturePageTest::suffixPoolKeepsWhatIsTyped()
{
    page();
    FanqieUploadPage& console = openConsole();
    auto* pool = child<QPlainTextEdit>(console, u"suffixPoolEdit"_s);
    pool->clear();
    pool->setFocus();
    type(pool, u"深情版"_s);
    // The pool now ends in an empty line. Settling here lets the stored value come back to the
    // editor, which must not drop that line or move the cursor before the next name is typed.
    QTest::keyClick(pool, Qt::Key_Return);
    settle();
    type(pool, u"（伤感版）"_s);
    settle();
    QCOMPARE(pool->toPlainText(), u"深情版\n（伤感版）"_s);
    QCOMPARE(pool->textCursor().position(), pool->toPlainText().size());
    // The store holds the cleaned list, one name a line and without the full-width brackets:
    // "（伤感版）" becomes "伤感版", while the editor keeps what was typed.
    QCOMPARE(m_f->storedAccounts().first().suffixPool, std::optional(QStringList {u"深情版"_s, u"伤感版"_s}));

    auto* accounts = child<QComboBox>(console, u"consoleAccountCombo"_s);
    // Switching to the other account and back reloads the editor from the store, so the brackets
    // are gone on return.
    accounts->setCurrentIndex(1);
    Q_EMIT accounts->activated(1);
    settle();
    QVERIFY(pool->toPlainText() != u"深情版\n（伤感版）"_s);
    accounts->setCurrentIndex(0);
    Q_EMIT accounts->activated(0);
    settle();
    QCOMPARE(pool->toPlainText().split(u'\n'), (QStringList {u"深情版"_s, u"伤感版"_s}));
    console.close();
}

void ArtistCapturePageTest::escapeClosesTheConsole()
{
    FanqieArtistCapturePage& view = page();
    FanqieUploadPage& console = openConsole();
    // Inside the screen at up to its default size; smaller screens get a smaller console that scrolls.
    const QRect screen = console.screen()->availableGeometry();
    // frameGeometry includes the title bar and borders, so the whole window has to fit; on failure
    // the message gives its position and size.
    QVERIFY2(screen.contains(console.frameGeometry()),
        qPrintable(u"%1,%2 %3×%4"_s.arg(console.x()).arg(console.y()).arg(console.width()).arg(console.height())));
    // boundedTo takes the smaller value for width and height separately: 1400 × 900 in a room of
    // 1280 × 960 would give 1280 × 900.
    QCOMPARE(console.size(), FanqieUploadPage::defaultSize.boundedTo(screen.size() - WindowFit::frameAllowance));
    QVERIFY(console.minimumSize().width() <= 1300 && console.minimumSize().height() <= 700);
    // QWIDGETSIZE_MAX is Qt's value for no limit, so the operator can still enlarge the console.
    QCOMPARE(console.maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
    QVERIFY(child<QScrollArea>(console, u"consoleSettingsScrollArea"_s)->isVisible());
    QTest::keyClick(&console, Qt::Key_Escape);
    // The page lets go of the console some time after the key press, hence the wait. The reference
    // "console" must not be used after it; the next click has to bring a working window again.
    QTRY_VERIFY(!view.console());
    FanqieUploadPage& again = openConsole();
    QVERIFY(child<QScrollArea>(again, u"consoleSettingsScrollArea"_s)->isVisible());
    again.close();
}

// Each picker must start at its first entry and have a second one, because the test expects a step
// from 0 to 1.
void ArtistCapturePageTest::wheelChangesOnlyAFocusedPicker_data()
{
    QTest::addColumn<QString>("picker");
    QTest::newRow("签约身份") << u"signingIdentityCombo"_s;
    QTest::newRow("发行授权方式") << u"authorizationModeCombo"_s;
    QTest::newRow("发行封面尺寸") << u"releaseCoverSizeCombo"_s;
    QTest::newRow("当前账号") << u"consoleAccountCombo"_s;
}

// Scrolling the console over a picker changes and saves nothing; a picker the operator clicked into follows
// the wheel as before.
void ArtistCapturePageTest::wheelChangesOnlyAFocusedPicker()
{
    QFETCH(QString, picker);
    page();
    FanqieUploadPage& console = openConsole();
    auto* combo = child<QComboBox>(console, picker);
    QVERIFY(combo->focusPolicy() != Qt::WheelFocus); // the wheel does not give it the focus either
    QCOMPARE(combo->currentIndex(), 0);
    const QList<FanqieAccount> accounts = m_manager->accounts;
    const QString selected = m_manager->selectedAccountID;

    // One notch down, which would move a picker to its next entry if it took the event.
    turnWheel(combo, -1);
    settle();
    QCOMPARE(combo->currentIndex(), 0);
    QCOMPARE(m_manager->accounts.get(), accounts);
    QCOMPARE(m_manager->selectedAccountID.get(), selected);

    // A widget gets the keyboard focus only in the active window, so the window has to be active
    // before setFocus can take effect.
    console.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&console));
    combo->setFocus();
    QTRY_VERIFY(combo->hasFocus());
    turnWheel(combo, -1);
    settle();
    QCOMPARE(combo->currentIndex(), 1);
    console.close();
}

void ArtistCapturePageTest::collectionFromTheSite()
{
    FakeFanqieSite site;
    QVERIFY(site.listen());
    // The local site's address goes into the environment before the browser and the manager are
    // built from it.
    m_f->t.env.fanqieOrigin = site.origin();
    HeadlessChromium chromium(m_f->t.env);
    if (!chromium.available())
        QSKIP("no Chromium installed");
    // Connected here under account A's id, the session is handed to the manager further down.
    std::shared_ptr<ChromeUploadSession> session = chromium.session(accountA);
    awaitTask(session->connect());
    QJsonArray artists;
    // The number is padded to two digits, so n = 1 gives id 2000000001 and n = 12 gives
    // 2000000012.
    for (int n = 1; n <= 12; ++n)
        artists.append(
            QJsonObject {{u"id"_s, u"20000000%1"_s.arg(n, 2, 10, QChar(u'0'))}, {u"name"_s, u"歌手 %1"_s.arg(n)}});
    // Page 2 comes after a long page delay, so the collection is caught running.
    site.setScenario({{u"artistPage"_s, QJsonObject {{u"artists"_s, artists}, {u"pageDelayMs"_s, 1500}}}});
    const QUrl url = m_f->t.env.fanqieURL(u"/creator/music/account/artist"_s);
    awaitTask(session->navigate(url));
    // Waits for the mark that the page sets on its body; "?." keeps the expression from throwing
    // while there is no body yet.
    QTRY_COMPARE(awaitTask(session->evaluate(u"document.body?.dataset.fxReady === '1'"_s)), QJsonValue(true));

    FanqieArtistCapturePage& view = page();
    // page() has just built the manager, so the session can be inserted no earlier, and it has to
    // be there before the click that starts collecting.
    m_manager->chromeSessions.insert(accountA, session);
    child<QPushButton>(view, u"collectMusiciansButton"_s)->click();
    settle();
    // These checks have to run while the collection waits for page 2, which the site holds back
    // for 1500 ms.
    QVERIFY(m_manager->isCollectingMusicians.get());
    for (const QString& name :
        {u"addAccountButton"_s, u"deleteAccountButton"_s, u"collectMusiciansButton"_s, u"releaseSettingsButton"_s})
        QVERIFY2(!child<QPushButton>(view, name)->isEnabled(), qPrintable(name));
    QVERIFY(!child<QLineEdit>(view, u"accountLabelEdit"_s)->isEnabled());
    for (QPushButton* card : cards(view, u"accountCard"_s))
        QVERIFY(!card->isEnabled());
    for (QFrame* card : view.findChildren<QFrame*>(u"musicianCard"_s)) {
        QVERIFY(!card->findChild<QPushButton*>(u"chooseMusicianButton"_s)->isEnabled());
        QVERIFY(!card->findChild<QPushButton*>(u"deleteMusicianButton"_s)->isEnabled());
    }
    QVERIFY(child<QPushButton>(view, u"openAccountBrowserButton"_s)->isEnabled()); // never greyed

    QTRY_VERIFY_WITH_TIMEOUT(!m_manager->isWorking.get(), 60000);
    settle();
    QVERIFY(child<QLabel>(view, u"artistsMessageLabel"_s)->text().startsWith(u"已完整采集 "_s));
    const QList<QFrame*> shown = view.findChildren<QFrame*>(u"musicianCard"_s);
    // Twelve, not fourteen: the collected list replaces the two stored musicians instead of being
    // added to them.
    QCOMPARE(shown.size(), 12);
    QCOMPARE(shown.first()->findChild<QLabel*>(u"musicianIDLabel"_s)->text(), u"艺人 ID：2000000001"_s);
    QVERIFY(child<QPushButton>(view, u"collectMusiciansButton"_s)->isEnabled());
    grabWhenLaidOut(view, u"artist-capture-page"_s);
    // Released here and not in cleanup(), which runs after the locals are gone: the page and
    // manager go while the site and the browser still exist.
    m_page.reset();
    m_manager.reset();
}

// The manager's sentence is shared by the release pages; this page shows only the answers of account and
// musician operations, not a batch's refusal.
void ArtistCapturePageTest::pageShowsOnlyItsOwnAnswers()
{
    FanqieArtistCapturePage& view = page();
    auto* line = child<QLabel>(view, u"artistsMessageLabel"_s);
    m_manager->selectAccount(accountB);
    settle();
    QVERIFY(line->isVisible());
    QCOMPARE(line->text(), u"已切换账号。音乐人资料已载入，点击打开浏览器可继续登录或采集。"_s);

    // Written straight into the shared sentence, as a batch would do; the page has to tell from
    // this change that the answer is not its own.
    m_manager->message = u"当前账号没有预检通过的歌曲，请查看每首歌的预检问题"_s; // a batch start's refusal
    settle();
    QVERIFY(!line->isVisible());

    // Back to account A, whose second musician "乙" is deleted next.
    m_manager->selectAccount(accountA);
    settle();
    view.findChildren<QFrame*>(u"musicianCard"_s).at(1)->findChild<QPushButton*>(u"deleteMusicianButton"_s)->click();
    settle();
    QVERIFY(line->isVisible());
    QCOMPARE(line->text(), u"已从本地列表删除“乙”；可重新采集恢复，官网资料和已有发行记录不受影响。"_s);
}

// "发行设置" shows one status line: the account switch's sentence once, and a batch's end, written into both
// the progress and the sentence, once.
void ArtistCapturePageTest::consoleShowsOneStatusLine()
{
    page();
    FanqieUploadPage& console = openConsole();
    // Counts the visible labels with exactly this text in the whole console, so a second copy in
    // some other part is found too.
    const auto shown = [&console](const QString& text) {
        qsizetype n = 0;
        for (QLabel* label : console.findChildren<QLabel*>()) {
            if (label->isVisible() && label->text() == text)
                ++n;
        }
        return n;
    };
    const QString switched = u"已切换账号。音乐人资料已载入，点击打开浏览器可继续登录或采集。"_s;
    m_manager->selectAccount(accountB);
    settle();
    QCOMPARE(shown(switched), 1);
    // The one line is read whole, and not wrapped into a narrow column while the bar has room beside it.
    auto* line = child<QLabel>(console, u"consoleStatusMessageLabel"_s);
    QVERIFY(line->isVisible());
    // Once at the size it opened with and once at the smallest size, where the bar has the least
    // room.
    for (const QSize size : {console.size(), console.minimumSize()}) {
        console.resize(size);
        settle();
        // The text on one line, or the label's maximum width if that is less: 700 px of text with
        // a maximum of 500 px asks for 500. The height check then makes sure that the wrapped
        // lines are not cut off.
        const int wanted = std::min(line->maximumWidth(), line->fontMetrics().horizontalAdvance(switched));
        QVERIFY2(line->width() >= wanted && line->height() >= line->heightForWidth(line->width()),
            qPrintable(u"%1×%2 px for a text of %3 px wide and %4 px high"_s.arg(line->width())
                           .arg(line->height())
                           .arg(wanted)
                           .arg(line->heightForWidth(line->width()))));
    }

    const QString done = u"本批发行完成 · 官网合同已开始生成"_s;
    m_manager->batchProgress = done;
    m_manager->message = done;
    settle();
    // Two sources with the same text must still give one line, and the older sentence about the
    // switch is gone.
    QCOMPARE(shown(done), 1);
    QCOMPARE(shown(switched), 0);
    // Only the progress changes; the sentence still holds the end of the batch, so the progress
    // must win over it.
    m_manager->batchProgress = u"正在上传 1/2：歌"_s;
    settle();
    QCOMPARE(shown(u"正在上传 1/2：歌"_s), 1);
    QCOMPARE(shown(done), 0);
    console.close();
}

// Supplies main() with the application object. The .moc include after it is needed because the
// Q_OBJECT class is defined in this .cpp and not in a header.
QTEST_MAIN(ArtistCapturePageTest)
#include "artist_capture_page_test.moc"
