// The release records page and the per-job record controls: the page by object name on a real shell and
// release manager loaded from a jobs fixture, and the library's "启动发行".
#include "model/app_model.h"
#include "release/fanqie_upload_manager.h"
#include "ui/library/hidden_rows.h"
#include "ui/library/library_page.h"
#include "ui/library/library_state.h"
#include "ui/library/release_console.h"
#include "ui/library/release_record_controls.h"
#include "ui/library/release_records_page.h"
#include "ui/shell/confirmation.h"
#include "ui/shell/workflow_shell.h"

#include "release_fixture.h"
#include "screenshot.h"
#include "widget_input.h"

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <memory>

using namespace Qt::StringLiterals;
using ReleaseRecordsTexts::Tone;

namespace {

// The second stored account. Jobs under it show that the page, the filters and restoring stay with
// the account in use, and launchAsksWhenAVersionAlreadyWentOut() puts an already submitted version
// there.
const QString otherAccount = u"ACC2"_s;

// Builds a job complete enough for the tests, which then change only the fields they are about.
// The lyrics are filled because a job without them offers "补充歌词", and the detail "说明" is the text
// cardsFilterAndEmptyState() expects on a card.
FanqieUploadJob job(const QString& recordID, qint64 version, const QString& title, const QString& state,
    const QString& account = ReleaseFixture::account)
{
    FanqieUploadJob j;
    // The id is derived from the same account, record and version as the fields below it, so id()
    // called with the same three values finds this job again.
    j.id = FanqieUploadJob::makeID(account, recordID, version);
    j.accountID = account;
    j.recordID = recordID;
    j.version = version;
    j.title = title;
    j.audioPath = u"/nowhere/"_s + recordID + u".mp3"_s;
    j.lyrics = u"词"_s;
    j.state = state;
    j.detail = u"说明"_s;
    return j;
}

// The defaults name version 0 on the fixture's main account, so id(u"r1"_s) is the first version
// of r1 and id(u"r1"_s, 1) its second. Jobs of the other account need all three arguments.
QString id(const QString& recordID, qint64 version = 0, const QString& account = ReleaseFixture::account)
{
    return FanqieUploadJob::makeID(account, recordID, version);
}

} // namespace

// Qt Test runs init() and cleanup() around each test function and around each data row, so every
// row starts from freshly stored jobs and a new model. A test that needs other jobs stores them
// before it calls openShell(), because the manager loads them when the shell is built.
class ReleaseRecordsPageTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void predicates_data();
    void predicates();
    void cardsFilterAndEmptyState();
    void binding_data();
    void binding();
    void statusMenuAndDraftReset();
    void delayedStartBelongsToTheWindow();
    void pauseRestoreAndConsole();
    void doubleClickOnPauseStartsNoBatch();
    void launchFromLibrary();
    void oneStatusLineAtATime();
    void aMarkLeavesTheReleasesResult_data();
    void aMarkLeavesTheReleasesResult();
    void startCountsWhatAPressUploads_data();
    void startCountsWhatAPressUploads();
    void launchAsksWhenAVersionAlreadyWentOut();
    void launchOfAStoppedReleaseNamesItsPress_data();
    void launchOfAStoppedReleaseNamesItsPress();

private:
    //! The shell with the release records page, its manager loaded from the stored jobs.
    WorkflowShell& openShell();
    //! That shell with the library page shown too, the record's versions selected when one is named; returns the
    //! library's "启动发行".
    QPushButton* openLibrary(const QString& selected = {});
    QWidget* card(const QString& jobID) const;
    //! Opens the card's record section and returns its controls.
    FanqieReleaseRecordControls* controls(const QString& jobID) const;
    FanqieUploadJob stored(const QString& jobID) const;
    //! The record "rL" (新歌) with two saved versions on disk, as the model's only record.
    void addSavedRecord();
    void showFilter(const QString& filter) const;
    QStringList shownIDs() const;

    std::unique_ptr<ReleaseFixture> m_fixture;
    // The shell refers to the model and the model to the fixture's environment, so these three are
    // declared in the order they are built and are destroyed in the reverse order.
    std::unique_ptr<AppModel> m_model;
    std::unique_ptr<WorkflowShell> m_shell;
    // Set anew by each openShell() and not deleted here. It must not be used once m_shell is
    // reset, since cleanup() and the tests leave the pointer as it was.
    FanqieReleaseRecordsPage* m_page = nullptr;
};

// Stores two accounts and seven jobs, six on the main account and r9 on the other, and only then
// builds the model. The counts and filter lists in the tests follow from exactly these jobs, so a
// job added here changes several expectations at once.
void ReleaseRecordsPageTest::init()
{
    m_fixture = std::make_unique<ReleaseFixture>();
    m_fixture->storeAccounts({ReleaseFixture::storedAccount(), ReleaseFixture::storedAccount(otherAccount)});
    // The mark and the state disagree on purpose: the card must read "已发行" while the state still
    // lists the job under "发行失败" as well.
    FanqieUploadJob markedReleased = job(u"r1"_s, 0, u"晚风"_s, FanqieJobState::needsCheck);
    markedReleased.releaseMark = ReleaseMark::released;
    markedReleased.musicianName = u"歌手"_s;
    // A failure mark on a job that can still be uploaded. The badge joins both, "发行失败 · 待上传", and
    // the version still counts for the start button.
    FanqieUploadJob markedFailed = job(u"r1"_s, 1, u"晚风"_s, FanqieJobState::waitingUpload);
    markedFailed.releaseMark = ReleaseMark::failed;
    // An empty musician name is what the card turns into "音乐人：待指定" after the detail.
    markedFailed.musicianName = u""_s;
    FanqieUploadJob cancelled = job(u"r2"_s, 0, u"雨夜"_s, FanqieJobState::cancelled);
    // Without lyrics the cancelled card keeps one usable button, "补充歌词", which
    // cardsFilterAndEmptyState() checks against all the others.
    cancelled.lyrics.clear();
    FanqieUploadJob bound = job(u"r5"_s, 0, u"海边"_s, FanqieJobState::awaitingAuthorization);
    // binding() types this same number for r4 and expects the refusal that the id already belongs
    // to another song.
    bound.officialWorkID = u"98765432101"_s;
    bound.automaticUploadPaused = true; // a bound job the operator parked: no unresolved draft
    m_fixture->storeJobs({markedReleased, markedFailed, cancelled,
        job(u"r3"_s, 0, u"星河"_s, FanqieJobState::uploadInChrome), job(u"r4"_s, 0, u"远山"_s, FanqieJobState::waitingUpload),
        bound, job(u"r9"_s, 0, u"他号"_s, FanqieJobState::waitingUpload, otherAccount)});
    m_model = std::make_unique<AppModel>(m_fixture->t.env);
}

// The shell goes first because it and its pages hold references to the model, then the model,
// which was built on the fixture's environment.
void ReleaseRecordsPageTest::cleanup()
{
    m_shell.reset();
    m_model.reset();
    m_fixture.reset();
}

// Builds a shell on the present model and shows the release records page in it. If a shell is
// still open, the new one is built before the assignment destroys the old, so a test that opens
// two in turn resets m_shell in between.
WorkflowShell& ReleaseRecordsPageTest::openShell()
{
    m_shell = std::make_unique<WorkflowShell>(*m_model);
    // The page takes a reference to the shell, so m_shell has to be assigned before this line.
    m_page = new FanqieReleaseRecordsPage(*m_model, *m_shell);
    m_shell->addPage(u"fanqie"_s, m_page);
    m_shell->setPage(u"fanqie"_s);
    // Tall enough that every card of the fixture is built: the list builds only the rows near the view.
    m_shell->resize(1180, 3200);
    m_shell->show();
    return *m_shell;
}

// Adds the library beside the release records page, so a launch can move between the two. A record
// named in the argument must already be in the model, which is why callers run addSavedRecord()
// first.
QPushButton* ReleaseRecordsPageTest::openLibrary(const QString& selected)
{
    WorkflowShell& shell = openShell();
    shell.addPage(u"library"_s, new LibraryPage(*m_model, shell.library(), shell.fanqie()));
    shell.setPage(u"library"_s);
    auto* launch = shell.findChild<QPushButton*>(u"launchReleaseButton"_s);
    if (!selected.isEmpty()) {
        shell.library().selectRecord(selected);
        // The button follows the selection only after events have run, hence the wait. A timeout
        // just prints a warning and the button is still returned, so callers check isEnabled()
        // themselves.
        if (!QTest::qWaitFor([launch] { return launch->isEnabled(); }))
            qWarning("启动发行 stayed disabled");
    }
    return launch;
}

// Finds a card by the job id it carries as a property. The result is null while the list has not
// built the card, or when the job is filtered out, hidden or of another account. Cards are rebuilt
// when their job changes, so callers look them up again instead of keeping the pointer.
QWidget* ReleaseRecordsPageTest::card(const QString& jobID) const
{
    for (QWidget* c : m_page->findChildren<QWidget*>(u"releaseJobCard"_s)) {
        if (c->property("qvJobID").toString() == jobID)
            return c;
    }
    return nullptr;
}

// Returns null when the job has no card.
FanqieReleaseRecordControls* ReleaseRecordsPageTest::controls(const QString& jobID) const
{
    QWidget* c = card(jobID);
    if (!c)
        return nullptr;
    auto* section = c->findChild<QToolButton*>(u"recordSectionButton"_s);
    // The section button is a toggle. Clicking it only while unchecked lets a test call controls()
    // repeatedly without closing the section it opened.
    if (!section->isChecked())
        section->click();
    return c->findChild<FanqieReleaseRecordControls*>();
}

// Reads the manager's jobs in memory, not the file. An unknown id gives a default job, so a test
// for existence compares recordID with the expected record instead of trusting that something came
// back.
FanqieUploadJob ReleaseRecordsPageTest::stored(const QString& jobID) const
{
    for (const FanqieUploadJob& j : m_shell->fanqie()->jobs.get()) {
        if (j.id == jobID)
            return j;
    }
    return {};
}

// Presses the segment whose text equals the filter. A word no segment carries presses nothing, and
// the list then keeps its former filter.
void ReleaseRecordsPageTest::showFilter(const QString& filter) const
{
    for (QPushButton* segment : m_page->findChildren<QPushButton*>(u"releaseFilterSegment"_s)) {
        if (segment->text() == filter)
            segment->click();
    }
}

// Sorted, because the order in which child widgets are found says nothing the tests rely on.
// Expected lists must therefore be written in ascending id order, as in r1 version 0, r1 version
// 1, r3.
QStringList ReleaseRecordsPageTest::shownIDs() const
{
    QStringList ids;
    for (QWidget* c : m_page->findChildren<QWidget*>(u"releaseJobCard"_s))
        ids.append(c->property("qvJobID").toString());
    std::sort(ids.begin(), ids.end());
    return ids;
}

// Each row gives a mark and a state, then the filters that must accept such a job and the badge's
// word and tone. The filters are listed in the order of filterOptions(), because predicates()
// collects its matches in that order.
void ReleaseRecordsPageTest::predicates_data()
{
    QTest::addColumn<QString>("mark");
    QTest::addColumn<QString>("state");
    QTest::addColumn<QStringList>("filters");
    QTest::addColumn<QString>("word");
    QTest::addColumn<int>("tone");
    // A null string stands for no mark, and predicates() then leaves the job's releaseMark
    // untouched.
    const QString none;
    // The one row with a job under both "已发行" and "发行失败": the mark gives the first, the state 待核对
    // the second, and the badge follows the mark alone.
    QTest::newRow("marked released, waiting for a check")
        << ReleaseMark::released << FanqieJobState::needsCheck << QStringList {u"全部"_s, u"已发行"_s, u"发行失败"_s}
        << u"已发行"_s << int(Tone::Released);
    QTest::newRow("marked failed, waiting for upload")
        << ReleaseMark::failed << FanqieJobState::waitingUpload << QStringList {u"全部"_s, u"发行失败"_s}
        << u"发行失败 · 待上传"_s << int(Tone::Failed);
    // Cancelled jobs are listed under "进行中", since no other filter besides "全部" takes them.
    QTest::newRow("cancelled") << none << FanqieJobState::cancelled << QStringList {u"全部"_s, u"进行中"_s}
                               << u"已取消"_s << int(Tone::Plain);
    QTest::newRow("submitted") << none << FanqieJobState::submitted << QStringList {u"全部"_s, u"已发行"_s}
                               << u"已发行"_s << int(Tone::Released);
    QTest::newRow("rejected on the site") << none << FanqieJobState::rejected
                                          << QStringList {u"全部"_s, u"发行失败"_s} << u"发行失败 · 未通过"_s
                                          << int(Tone::Failed);
    // Refused by preflight ("资料不全" with findings): the badge says so; the findings are the detail.
    QTest::newRow("refused at preflight")
        << none << FanqieJobState::incomplete << QStringList {u"全部"_s, u"发行失败"_s} << u"预检未通过"_s
        << int(Tone::Failed);
    QTest::newRow("waiting for authorisation") << none << FanqieJobState::awaitingAuthorization
                                               << QStringList {u"全部"_s, u"进行中"_s} << u"等待授权"_s
                                               << int(Tone::Plain);
}

// Checks the filter, the badge and the hiding as plain functions on a job, without a shell or
// page.
void ReleaseRecordsPageTest::predicates()
{
    QFETCH(QString, mark);
    QFETCH(QString, state);
    QFETCH(QStringList, filters);
    QFETCH(QString, word);
    QFETCH(int, tone);
    FanqieUploadJob j = job(u"r"_s, 0, u"歌"_s, state);
    // The findings make the difference for "资料不全": with them the badge reads "预检未通过". A job
    // incomplete for another reason has none, and startCountsWhatAPressUploads() covers that case.
    if (state == FanqieJobState::incomplete)
        j.preflightIssues = QStringList {u"缺少歌词"_s};
    if (!mark.isEmpty())
        j.releaseMark = mark;
    QStringList matched;
    // "别的" is no real filter. No expected list contains it, so the comparison also proves that an
    // unknown word matches no job.
    for (const QString& filter : ReleaseRecordsTexts::filterOptions() + QStringList {u"别的"_s}) {
        if (ReleaseRecordsTexts::matchesFilter(j, filter))
            matched.append(filter);
    }
    QCOMPARE(matched, filters);
    // The extra parentheses keep the macro from splitting its argument at the comma inside the
    // braces.
    QCOMPARE(ReleaseRecordsTexts::stateWord(j), (ReleaseRecordsTexts::StateWord {word, Tone(tone)}));
    // The second argument holds the hidden ids: a hidden job is left out even under "全部".
    QCOMPARE(ReleaseRecordsTexts::filteredReleaseHistory({j}, {j.id}, u"全部"_s).size(), 0);
}

// Walks the fixture's jobs through the page: the cards' texts and buttons, the counters, the three
// filters, and last the empty state once everything is hidden.
void ReleaseRecordsPageTest::cardsFilterAndEmptyState()
{
    WorkflowShell& shell = openShell();
    const std::shared_ptr<FanqieUploadManager> manager = shell.fanqie();
    // Seven jobs are stored but r9 belongs to the other account, which leaves six cards.
    QTRY_COMPARE(m_page->findChildren<QWidget*>(u"releaseJobCard"_s).size(), 6);
    QVERIFY(!card(id(u"r9"_s, 0, otherAccount)));

    // r1 is still in 待核对, so this text and tone can only come from its release mark.
    auto* word = card(id(u"r1"_s))->findChild<QLabel*>(u"jobStateLabel"_s);
    QCOMPARE(word->text(), u"已发行"_s);
    QCOMPARE(word->property("qvTone").toInt(), int(Tone::Released));
    QWidget* failed = card(id(u"r1"_s, 1));
    QCOMPARE(failed->findChild<QLabel*>(u"jobStateLabel"_s)->text(), u"发行失败 · 待上传"_s);
    QVERIFY(failed->findChild<QPushButton*>(u"retryReleaseButton"_s)->isEnabled());
    QCOMPARE(failed->findChild<QLabel*>(u"jobDetailLabel"_s)->text(), u"说明 · 音乐人：待指定"_s);
    // No current musician on the account: nobody can be assigned.
    QVERIFY(!failed->findChild<QPushButton*>(u"assignMusicianButton"_s)->isEnabled());

    QWidget* cancelled = card(id(u"r2"_s));
    for (QPushButton* button : cancelled->findChildren<QPushButton*>()) {
        // Only the card's own buttons are compared. Those deeper down, such as the ones inside the
        // record section, have another parent and follow their own rules.
        if (button->parentWidget() == cancelled)
            QCOMPARE(button->isEnabled(), button->text() == u"补充歌词"_s);
    }
    // r4 has lyrics, so its card does not offer to choose them.
    QVERIFY(!card(id(u"r4"_s))->findChild<QPushButton*>(u"chooseLyricsButton"_s));

    QStringList counters;
    for (QLabel* counter : m_page->findChildren<QLabel*>(u"releaseCounterLabel"_s))
        counters.append(counter->text());
    // Of the six jobs only r5, at 等待授权, falls into a counted state. r9 would not show here either,
    // as the counters follow the account in use.
    const QStringList expectedCounters {u"预检通过 0"_s, u"等待授权 1"_s, u"已提交 0"_s, u"审核中 0"_s, u"已上架 0"_s,
        u"未通过 0"_s, u"预检未通过 0"_s};
    QCOMPARE(counters, expectedCounters);
    auto* start = m_page->findChild<QPushButton*>(u"startBatchButton"_s);
    // The two are r1 version 1 and r4, both at 待上传. The failure mark on the first does not take it
    // out of the count.
    QCOMPARE(start->text(), u"一键开始批量上传 · 2 首"_s);
    QVERIFY(start->isEnabled());
    // r5 waits for authorisation but is paused, so it is no unresolved draft and there is nothing
    // to restart. delayedStartBelongsToTheWindow() adds an unpaused one and sees the button.
    QVERIFY(!m_page->findChild<QPushButton*>(u"restartDraftsButton"_s)->isVisible());
    QVERIFY(settle(shell));
    saveScreenshot(shell, u"release-records-page"_s);

    showFilter(u"已发行"_s);
    QTRY_COMPARE(shownIDs(), QStringList {id(u"r1"_s)});
    showFilter(u"发行失败"_s);
    // r1 appears here for its state and its second version for its mark, while r3 is stuck in the
    // browser upload. The first one was also under "已发行" just above.
    QTRY_COMPARE(shownIDs(), (QStringList {id(u"r1"_s), id(u"r1"_s, 1), id(u"r3"_s)}));
    showFilter(u"进行中"_s);
    QTRY_COMPARE(shownIDs(), (QStringList {id(u"r2"_s), id(u"r4"_s), id(u"r5"_s)}));

    // Every job hidden: the empty state, while the counters still count the hidden jobs.
    QSet<QString> all;
    for (const FanqieUploadJob& j : manager->visibleJobs())
        all.insert(j.id);
    shell.hiddenRows().hide(HiddenRows::List::Releases, all);
    // Set so that the test can see the library's line stay visible on the empty page as well.
    shell.library().libraryMessage = u"来自成品库"_s;
    QTRY_VERIFY(m_page->findChild<QWidget*>(u"releaseEmptyCard"_s)->isVisible());
    QVERIFY(m_page->findChildren<QWidget*>(u"releaseJobCard"_s).isEmpty());
    QVERIFY(m_page->findChild<QLabel*>(u"releaseLibraryMessageLabel"_s)->isVisible());
    // Index 1 is "等待授权", the second counter in the list above. It still counts r5, whose card is
    // now hidden.
    QCOMPARE(m_page->findChildren<QLabel*>(u"releaseCounterLabel"_s).at(1)->text(), u"等待授权 1"_s);
    QVERIFY(settle(shell));
    saveScreenshot(shell, u"release-records-empty"_s);
    m_page->findChild<QPushButton*>(u"goToLibraryButton"_s)->click();
    // Only the page's name is checked, since openShell() adds no library page.
    QCOMPARE(shell.page(), u"library"_s);
}

// An empty boundID marks a row that must be refused with the given message. In the last row the
// blanks around the number are dropped: " 12345678901 " is stored as 12345678901.
void ReleaseRecordsPageTest::binding_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("boundID");
    const QString refused = u"请填写番茄官网完整作品 ID"_s;
    // Blanks are enough to enable the button, so the refusal comes from the check made on the
    // press.
    QTest::newRow("blanks") << u"   "_s << refused << QString();
    QTest::newRow("nine digits") << u"123456789"_s << refused << QString();
    QTest::newRow("a letter among digits") << u"1234567890a"_s << refused << QString();
    // This number is r5's in init(), which is what makes it taken.
    QTest::newRow("bound to another job") << u"98765432101"_s << u"该作品 ID 已绑定其他歌曲，请核对"_s << QString();
    QTest::newRow("eleven digits, blanks around") << u" 12345678901 "_s << QString() << u"12345678901"_s;
}

// Types a work id into r4's record section and presses bind. A refused id must leave the job and
// the typed text alone, and an accepted one moves the job on and replaces the field with the bound
// id.
void ReleaseRecordsPageTest::binding()
{
    QFETCH(QString, typed);
    QFETCH(QString, message);
    QFETCH(QString, boundID);
    openShell();
    const QString jobID = id(u"r4"_s);
    QTRY_VERIFY(card(jobID));
    FanqieReleaseRecordControls* panel = controls(jobID);
    QVERIFY(panel);
    auto* bind = panel->findChild<QPushButton*>(u"bindWorkIDButton"_s);
    QVERIFY(!bind->isEnabled());
    // A full copy of the job, so the refused rows show that no field changed, not just the work
    // id.
    const FanqieUploadJob before = stored(jobID);
    QTest::keyClicks(panel->findChild<QLineEdit*>(u"workIDField"_s), typed);
    QVERIFY(bind->isEnabled());
    bind->click();

    if (boundID.isEmpty()) {
        QCOMPARE(stored(jobID), before);
        QCOMPARE(m_shell->fanqie()->message.get(), message);
        QTRY_COMPARE(m_page->findChild<QLabel*>(u"releaseMessageLabel"_s)->text(), message);
        // The row was not rebuilt: the typed text stays.
        QCOMPARE(controls(jobID)->findChild<QLineEdit*>(u"workIDField"_s)->text(), typed);
        return;
    }
    // Binding takes r4 from 待上传 straight to 等待授权, since a work on the site means the upload is
    // behind it.
    QCOMPARE(stored(jobID).state, FanqieJobState::awaitingAuthorization);
    QCOMPARE(stored(jobID).officialWorkID, boundID);
    // The accepted id rebuilds the card. The first call guards against the moment when it is not
    // there yet, and the panel fetched before the press may no longer exist, so it is looked up
    // again below.
    QTRY_VERIFY(controls(jobID) && controls(jobID)->findChild<QLabel*>(u"officialWorkIDLabel"_s));
    panel = controls(jobID);
    QCOMPARE(panel->findChild<QLabel*>(u"officialWorkIDLabel"_s)->text(), u"番茄作品 ID：12345678901"_s);
    QVERIFY(panel->findChild<QToolButton*>(u"officialStatusMenuButton"_s));
    // No status line yet: it appears once a status is chosen by hand, as statusMenuAndDraftReset()
    // does.
    QVERIFY(!panel->findChild<QLabel*>(u"statusLineLabel"_s));
    QVERIFY(!panel->findChild<QLineEdit*>(u"workIDField"_s));
}

// Uses r5, which is already bound and so has the status menu, and r3, whose browser upload is
// unfinished and so has the draft reset.
void ReleaseRecordsPageTest::statusMenuAndDraftReset()
{
    openShell();
    const std::shared_ptr<FanqieUploadManager> manager = m_shell->fanqie();
    const QString bound = id(u"r5"_s);
    QTRY_VERIFY(card(bound));
    // Triggers the menu's action by its text without opening the menu. The controls are fetched on
    // each call because choosing a status rebuilds them.
    const auto choose = [&](const QString& word) {
        auto* menu = controls(bound)->findChild<QMenu*>(u"officialStatusMenu"_s);
        for (QAction* action : menu->actions()) {
            if (action->text() == word)
                action->trigger();
        }
    };
    choose(FanqieJobState::rejected);
    QCOMPARE(stored(bound).state, FanqieJobState::rejected);
    QTRY_VERIFY(controls(bound)->findChild<QLabel*>(u"statusLineLabel"_s));
    QVERIFY(controls(bound)->findChild<QLabel*>(u"statusLineLabel"_s)->text().startsWith(u"用户按官网手动核对 · "_s));
    // A rejected work may still be marked by hand. Once the status is 审核中, both mark buttons are
    // disabled.
    QVERIFY(controls(bound)->findChild<QPushButton*>(u"markJobReleasedButton"_s)->isEnabled());
    QVERIFY(!controls(bound)->findChild<QPushButton*>(u"draftResetButton"_s));
    choose(FanqieJobState::inReview);
    QTRY_VERIFY(!controls(bound)->findChild<QPushButton*>(u"markJobReleasedButton"_s)->isEnabled());
    QVERIFY(!controls(bound)->findChild<QPushButton*>(u"markJobFailedButton"_s)->isEnabled());

    // Working: only the cover preview could be pressed, and the work id field stays editable.
    const QString chrome = id(u"r3"_s);
    FanqieReleaseRecordControls* panel = controls(chrome);
    // The flag is set directly, with no upload behind it, to see how the controls react. The page
    // follows it after events have run, which is why the checks around it retry.
    manager->isWorking = true;
    QTRY_VERIFY(!controls(chrome)->findChild<QPushButton*>(u"draftResetButton"_s)->isEnabled());
    QVERIFY(controls(chrome)->findChild<QLineEdit*>(u"workIDField"_s)->isEnabled());
    manager->isWorking = false;
    QTRY_VERIFY(controls(chrome)->findChild<QPushButton*>(u"draftResetButton"_s)->isEnabled());

    const FanqieUploadJob before = stored(chrome);
    // Presses the reset and answers its question. The click returns while the question is still
    // open, so the box can be found as a child of the panel and answered here. A failed check
    // leaves only this lambda, not the test function.
    const auto answer = [&](const QString& button) {
        panel = controls(chrome);
        panel->findChild<QPushButton*>(u"draftResetButton"_s)->click();
        auto* box = panel->findChild<QMessageBox*>(u"draftResetConfirmation"_s);
        QVERIFY(box);
        QCOMPARE(box->text(), u"请确认官网没有这首歌的作品记录，且对应未完成草稿已清理。"_s);
        // The default button is the one that changes nothing, so pressing Enter by habit cannot
        // reset a job.
        QCOMPARE(box->defaultButton()->text(), u"保留当前状态"_s);
        for (QAbstractButton* b : box->buttons()) {
            if (b->text() == button)
                b->click();
        }
    };
    // Declining must leave the whole job equal to the copy. Confirming then puts it back to 待上传,
    // where the cover can be chosen again and there is no draft left to reset.
    answer(u"保留当前状态"_s);
    QCOMPARE(stored(chrome), before);
    answer(u"已核对，重新准备"_s);
    QCOMPARE(stored(chrome).state, FanqieJobState::waitingUpload);
    QTRY_VERIFY(controls(chrome)->findChild<QPushButton*>(u"chooseSongCoverButton"_s));
    QVERIFY(!controls(chrome)->findChild<QPushButton*>(u"draftResetButton"_s));
}

// A press on start shows the release page first and asks the manager 350 ms later, through a timer
// that belongs to the window. One round lets the timer fire, the other destroys the window before
// it does.
void ReleaseRecordsPageTest::delayedStartBelongsToTheWindow()
{
    // A bound job waiting for authorisation that is not parked: the batch refuses at once when asked.
    FanqieUploadJob draft = job(u"r7"_s, 0, u"草稿"_s, FanqieJobState::awaitingAuthorization);
    // storeJobs() replaces what is stored, so the fixture's jobs are read back and the new one is
    // appended to them.
    QList<FanqieUploadJob> jobs = m_fixture->jobsOnDisk();
    jobs.append(draft);
    m_fixture->storeJobs(jobs);

    for (const bool logOut : {false, true}) {
        WorkflowShell& shell = openShell();
        // Held weakly so that the test does not keep the manager alive itself: the logout round
        // checks that it dies with the window.
        const std::weak_ptr<FanqieUploadManager> manager = shell.fanqie();
        QVERIFY(m_page->findChild<QPushButton*>(u"restartDraftsButton"_s)->isVisibleTo(m_page));
        // Leaves the release page so that the press has to bring it back.
        shell.setPage(u"pending"_s);
        const QString before = shell.fanqie()->message;
        m_page->findChild<QPushButton*>(u"startBatchButton"_s)->click();
        QCOMPARE(shell.page(), u"fanqie"_s);
        QVERIFY(m_page->isVisible());
        auto* delay = shell.findChild<QTimer*>(u"batchStartDelay"_s);
        QVERIFY(delay && delay->isActive() && delay->isSingleShot());
        QCOMPARE(delay->interval(), 350);
        // The unchanged message proves that the batch has not been asked yet, because the draft
        // above makes it refuse as soon as it is.
        QCOMPARE(manager.lock()->message.get(), before); // not asked yet
        if (logOut) {
            m_shell.reset(); // what a logout does to the window
            // Had the pending start held a strong reference, the manager would outlive the window
            // here and could still begin a batch.
            QVERIFY(manager.expired());
            continue;
        }
        QSignalSpy fired(delay, &QTimer::timeout);
        // The limit is far above the 350 ms interval and only bounds a stuck run, since the wait
        // ends with the signal.
        QVERIFY(fired.wait(60'000));
        QCOMPARE(manager.lock()->message.get(), u"存在待核对或待提交的网页草稿，请先处理，避免重复提交或混入本批次"_s);
        QTRY_COMPARE(m_page->findChild<QLabel*>(u"releaseMessageLabel"_s)->text(), manager.lock()->message.get());
        // Closes this window before the next round opens its own on the same model.
        m_shell.reset();
    }
}

// Three controls of the page in one shell: the pause, which only asks the batch to stop after the
// current song, the restoring of hidden rows, and the release settings.
void ReleaseRecordsPageTest::pauseRestoreAndConsole()
{
    WorkflowShell& shell = openShell();
    const std::shared_ptr<FanqieUploadManager> manager = shell.fanqie();
    // No batch runs. The two flags alone make the page swap the start button for the pause.
    manager->batchRunning = true;
    manager->isWorking = true;
    auto* pause = m_page->findChild<QPushButton*>(u"pauseBatchButton"_s);
    QTRY_VERIFY(pause->isVisible());
    QVERIFY(!m_page->findChild<QPushButton*>(u"startBatchButton"_s)->isVisible());
    QVERIFY(pause->isEnabled());
    pause->click();
    QCOMPARE(manager->batchProgress.get(), u"将在当前歌曲处理完后暂停"_s);
    QTRY_COMPARE(m_page->findChild<QLabel*>(u"batchProgressLabel"_s)->text(), u"将在当前歌曲处理完后暂停"_s);
    manager->batchRunning = false;
    manager->isWorking = false;

    // Restoring brings back the selected account's jobs only.
    QSet<QString> hidden {id(u"r9"_s, 0, otherAccount)};
    for (const FanqieUploadJob& j : manager->visibleJobs())
        hidden.insert(j.id);
    shell.hiddenRows().hide(HiddenRows::List::Releases, hidden);
    QTRY_VERIFY(m_page->findChild<QWidget*>(u"releaseEmptyCard"_s)->isVisible());
    m_page->findChild<QPushButton*>(u"restoreRowsButton"_s)->click();
    QCOMPARE(shell.hiddenRows().ids(HiddenRows::List::Releases), QSet<QString> {id(u"r9"_s, 0, otherAccount)});
    QTRY_COMPARE(m_page->findChildren<QWidget*>(u"releaseJobCard"_s).size(), 6);

    // "发行设置" raises the console; closing it lowers the flag.
    auto* settings = m_page->findChild<QPushButton*>(u"releaseSettingsButton"_s);
    // Without a console factory there is nothing to raise, so the button stays disabled until one
    // is set.
    QVERIFY(!settings->isEnabled());
    std::shared_ptr<FanqieUploadManager> given;
    // Supplies a plain dialog in place of the release console and keeps the manager it was given,
    // to check that it is the shell's own.
    m_page->setConsoleFactory([&given](std::shared_ptr<FanqieUploadManager> m, QWidget* parent) {
        given = std::move(m);
        auto* sheet = new QDialog(parent);
        sheet->setObjectName(u"testConsole"_s);
        return sheet;
    });
    settings->click();
    QVERIFY(m_page->showReleaseSettings());
    QCOMPARE(given, manager);
    m_page->console()->close();
    QTRY_VERIFY(!m_page->showReleaseSettings());
}

void ReleaseRecordsPageTest::addSavedRecord()
{
    const QString folder = m_fixture->t.path(u"out/新歌"_s);
    QDir().mkpath(folder);
    GenerationRecord record {u"rL"_s, u"新歌"_s, u"生成成功"_s, QDateTime(QDate(2026, 11, 1), QTime(9, 0), Qt::UTC)};
    record.outputFolder = folder;
    record.audioFiles = {folder + u"/新歌_1.mp3"_s, folder + u"/新歌_2.mp3"_s};
    // The files must exist for the versions to count as saved, but their content is no real audio.
    for (const QString& path : record.audioFiles)
        TestFiles::write(path, "audio");
    m_model->generationRecords = RecordList {record};
}

// "当前歌曲后暂停" gives its place back to the batch's start once the batch stops. When that happens at once,
// the second click of a double-click on the pause must not start a new batch.
void ReleaseRecordsPageTest::doubleClickOnPauseStartsNoBatch()
{
    WorkflowShell& shell = openShell();
    QVERIFY(QTest::qWaitForWindowExposed(&shell));
    const std::shared_ptr<FanqieUploadManager> manager = shell.fanqie();
    manager->batchRunning = true;
    manager->isWorking = true;
    auto* pause = m_page->findChild<QPushButton*>(u"pauseBatchButton"_s);
    auto* start = m_page->findChild<QPushButton*>(u"startBatchButton"_s);
    QTRY_VERIFY(pause->isVisible());
    // Taken once while the pause is visible and used for both clicks, as a hand that double-clicks
    // does not move.
    const QPoint place = pause->mapTo(&shell, pause->rect().center());

    clickInWindow(shell, place, 1000);
    QCOMPARE(manager->batchProgress.get(), u"将在当前歌曲处理完后暂停"_s);
    manager->batchRunning = false; // the song in hand was done
    manager->isWorking = false;
    QTRY_VERIFY(start->isVisible() && start->isEnabled());
    // Makes sure that the start button really has taken the pause's place. Otherwise the second
    // click would miss it and the last check would hold for the wrong reason.
    QCOMPARE(shell.childAt(place), start);
    clickInWindow(shell, place, 150);
    // A press that start accepts creates this timer, as delayedStartBelongsToTheWindow() shows, so
    // its absence means that the click was ignored.
    QVERIFY(!shell.findChild<QTimer*>(u"batchStartDelay"_s));
}

// Follows a launch from the selection to the release page. The versions are queued as jobs even
// though the batch then refuses to start, and the refusal is carried back as the library's
// message.
void ReleaseRecordsPageTest::launchFromLibrary()
{
    // Two saved versions of a record; a job of the account waits for authorisation, so the batch refuses.
    addSavedRecord();
    QList<FanqieUploadJob> jobs = m_fixture->jobsOnDisk();
    // Unlike r5 this job is not paused, so it counts as an unresolved draft and blocks any new
    // batch.
    jobs.append(job(u"r7"_s, 0, u"草稿"_s, FanqieJobState::awaitingAuthorization));
    m_fixture->storeJobs(jobs);

    QPushButton* launch = openLibrary();
    WorkflowShell& shell = *m_shell;
    LibraryState& library = shell.library();
    QTRY_VERIFY(!launch->isEnabled());
    library.selectRecord(u"rL"_s);
    QCOMPARE(library.selectedLibraryIDs->size(), 2);
    QTRY_VERIFY(launch->isEnabled());
    launch->click();
    QCOMPARE(shell.page(), u"fanqie"_s);
    QVERIFY(library.selectedLibraryIDs->isEmpty());
    // stored() returns a default job for an unknown id, so the matching recordID is what proves
    // that both versions were queued.
    QVERIFY(stored(id(u"rL"_s, 0)).recordID == u"rL"_s && stored(id(u"rL"_s, 1)).recordID == u"rL"_s);
    QCOMPARE(library.libraryMessage.get(), u"存在待核对或待提交的网页草稿，请先处理，避免重复提交或混入本批次"_s);
    QTRY_VERIFY(m_page->findChild<QLabel*>(u"releaseLibraryMessageLabel"_s)->isVisible());
    QTRY_VERIFY(card(id(u"rL"_s, 1)));
}

// The newest of the batch's progress, the summary, the manager's sentence and the library's shows alone, once:
// an older line beside a newer refusal read as a contradiction, and one sentence from two sources showed twice.
void ReleaseRecordsPageTest::oneStatusLineAtATime()
{
    WorkflowShell& shell = openShell();
    FanqieUploadManager& manager = *shell.fanqie();
    auto* progress = m_page->findChild<QLabel*>(u"batchProgressLabel"_s);
    // The caption for an empty progress. The batch card falls back to it whenever another source
    // is newer than the progress.
    const QString hint = ReleaseRecordsTexts::batchCaption(QString(), manager.keepElectronicSignPage);
    // Collects the texts of the three lines outside the batch card. The progress is checked apart,
    // because its label always shows something, either the progress or the hint.
    auto visibleLines = [this] {
        QStringList shown;
        for (const QString& name :
            {u"preflightSummaryLabel"_s, u"releaseMessageLabel"_s, u"releaseLibraryMessageLabel"_s}) {
            auto* label = m_page->findChild<QLabel*>(name);
            if (label->isVisibleTo(m_page))
                shown.append(label->text());
        }
        return shown;
    };
    manager.preflightSummary = u"预检通过 2 首 · 需补资料 0 首"_s;
    manager.message = u"预检通过 2 首 · 需补资料 0 首"_s;
    // The same sentence from the summary and the manager gives one line, not two.
    QTRY_COMPARE(visibleLines(), QStringList {u"预检通过 2 首 · 需补资料 0 首"_s});

    // A batch's end: the signing's sentence, then the same words as its progress.
    const QString done = u"2 首发行完成 · 官网合同已开始生成"_s;
    manager.message = done;
    manager.batchProgress = done;
    QTRY_COMPARE(progress->text(), done);
    QCOMPARE(visibleLines(), QStringList());
    QVERIFY(settle(shell));
    saveScreenshot(shell, u"release-records-after-batch"_s);

    // The next start refuses: the old end leaves the batch card.
    const QString refusal = u"当前账号没有预检通过的歌曲，请查看每首歌的预检问题"_s;
    manager.message = refusal;
    QTRY_COMPARE(visibleLines(), QStringList {refusal});
    // batchProgress still holds the old end at this point. Only its turn to be shown has passed.
    QCOMPARE(progress->text(), hint);
    shell.library().libraryMessage = refusal;
    QTRY_COMPARE(visibleLines(), QStringList {refusal});
    QCOMPARE(progress->text(), hint);

    // Said again, a sentence is the newest again.
    manager.batchProgress = done;
    QTRY_COMPARE(progress->text(), done);
    QCOMPARE(visibleLines(), QStringList());
    manager.message = refusal;
    QTRY_COMPARE(visibleLines(), QStringList {refusal});
    QCOMPARE(progress->text(), hint);

    // Clearing a source hands the line to the next newest that still has text: first the progress,
    // and once that is cleared too, the summary set at the very start.
    manager.message = QString();
    shell.library().libraryMessage = QString();
    QTRY_COMPARE(progress->text(), done);
    QCOMPARE(visibleLines(), QStringList());
    manager.batchProgress = QString(); // an account switch clears it
    QTRY_COMPARE(visibleLines(), QStringList {u"预检通过 2 首 · 需补资料 0 首"_s});
    QCOMPARE(progress->text(), hint);
}

// The writes are applied in order, so the last one is the newest. In the first row that is the
// progress, and the batch card takes the sentence. In the second it is the message, and the card
// goes back to its hint.
void ReleaseRecordsPageTest::aMarkLeavesTheReleasesResult_data()
{
    QTest::addColumn<QStringList>("writes"); // the manager's before the mark: "progress" or "message", then its text
    QTest::addColumn<QString>("card"); // the batch card's line; empty: its hint
    QTest::addColumn<QString>("line"); // the page's line below it; empty: none
    QTest::addColumn<QString>("console"); // the release console's line

    const QString done = u"1 首发行完成 · 官网合同已开始生成"_s;
    QTest::newRow("after a batch's end")
        << QStringList {u"message"_s, done, u"progress"_s, done} << done << QString() << done;
    const QString stopped = u"批量上传停在当前歌曲：官网表单校验未通过"_s;
    QTest::newRow("after a batch stopped on a failure")
        << QStringList {u"progress"_s, u"已上传 0/1 首，遇到问题"_s, u"message"_s, stopped} << QString() << stopped
        << stopped;
    // The manager's message before anything was written, so both the page and the console start
    // with it.
    const QString first = u"登录番茄音乐后，在上传页面选择待上传歌曲。"_s;
    QTest::newRow("before any batch") << QStringList() << QString() << first << first;
}

// A mark in the library answers on the library page, and what the manager says while it queues the version
// ("已加入《…》版本 N") is part of that answer: here and in the release console the release's result stays. A release started from the
// library still answers here.
void ReleaseRecordsPageTest::aMarkLeavesTheReleasesResult()
{
    QFETCH(QStringList, writes);
    // Inside this function the name hides the member card(), so widgets are looked up through
    // m_page instead.
    QFETCH(QString, card);
    QFETCH(QString, line);
    QFETCH(QString, console);
    addSavedRecord();
    WorkflowShell& shell = openShell();
    FanqieUploadManager& manager = *shell.fanqie();
    LibraryState& library = shell.library();
    auto* progressLabel = m_page->findChild<QLabel*>(u"batchProgressLabel"_s);
    auto* messageLabel = m_page->findChild<QLabel*>(u"releaseMessageLabel"_s);
    auto* libraryLine = m_page->findChild<QLabel*>(u"releaseLibraryMessageLabel"_s);
    const QString hint = ReleaseRecordsTexts::batchCaption(QString(), manager.keepElectronicSignPage);
    // Run before and after the mark, with the same expectations both times. A failed check returns
    // only from the lambda, so the caller asks currentTestFailed() after each call.
    const auto shows = [&] {
        QCOMPARE(progressLabel->text(), card.isEmpty() ? hint : card);
        QCOMPARE(messageLabel->text(), line);
        QCOMPARE(messageLabel->isVisibleTo(m_page), !line.isEmpty());
        QVERIFY(!libraryLine->isVisibleTo(m_page));
    };
    // Takes the list two at a time, the source and then its text. The conditional picks the
    // property itself, so the assignment reaches the manager as a real write.
    for (qsizetype i = 0; i + 1 < writes.size(); i += 2)
        (writes.at(i) == u"progress"_s ? manager.batchProgress : manager.message) = writes.at(i + 1);
    QVERIFY(settle(shell));
    shows();
    if (QTest::currentTestFailed())
        return;

    const QString releasesLine = manager.message.get();
    // Selects version 0 only. Marking it queues it as a job first, since it has none yet, and that
    // is the step whose message must not reach the release page.
    library.selectedLibraryIDs = QSet<QString> {u"rL#0"_s};
    library.markLibraryReleased();
    QCOMPARE(library.libraryMessage.get(), u"已标记所选版本为已发行。"_s);
    // The queueing left the manager's message as it was, and the next line shows that it did
    // happen: the job exists and carries the mark.
    QCOMPARE(manager.message.get(), releasesLine);
    QCOMPARE(stored(id(u"rL"_s, 0)).releaseMark, u"已发行"_s);
    QVERIFY(settle(shell));
    shows();
    if (QTest::currentTestFailed())
        return;
    {
        // The release console opened after the mark says what the releases last said, too.
        FanqieUploadPage opened(shell.fanqie(), m_page);
        // The console is a local object with the page as its parent, so it has to go out of scope
        // while the page still lives, which this block ensures.
        auto* shown = opened.findChild<QLabel*>(u"consoleStatusMessageLabel"_s);
        QVERIFY(shown);
        QCOMPARE(shown->text(), console);
    }
    saveScreenshot(
        shell, u"release-records-mark-"_s + QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-'));

    // The next start from the library is refused at once: its answer is the newest line here.
    library.selectedLibraryIDs = QSet<QString> {u"rL#1"_s};
    // r5 is paused and would not stop a batch by itself. Listing it among the jobs waiting for
    // authorisation makes the launch below refuse.
    manager.authorizationJobIDs = QStringList {id(u"r5"_s)};
    library.launchLibraryRelease();
    const QString refusal = u"存在待核对或待提交的网页草稿，请先处理，避免重复提交或混入本批次"_s;
    QCOMPARE(library.libraryMessage.get(), refusal);
    QTRY_VERIFY(libraryLine->isVisibleTo(m_page));
    QCOMPARE(libraryLine->text(), refusal);
    QVERIFY(!messageLabel->isVisibleTo(m_page));
    QCOMPARE(progressLabel->text(), hint);
}

// Each state entry is one job, optionally with a word before it that
// startCountsWhatAPressUploads() turns into further fields.
void ReleaseRecordsPageTest::startCountsWhatAPressUploads_data()
{
    // "refused": "资料不全" with preflight's findings; "stopped <state>": a release the ended login stopped
    QTest::addColumn<QStringList>("states");
    QTest::addColumn<QString>("label");
    QTest::addColumn<bool>("enabled");
    // The same state, 资料不全, counts 0 with findings and 1 without them in the third row, because a
    // press checks again only what preflight has not refused.
    QTest::newRow("the only version refused at preflight")
        << QStringList {u"refused"_s} << u"一键开始批量上传 · 0 首"_s << false;
    QTest::newRow("a refused version beside a waiting one")
        << QStringList {u"refused"_s, FanqieJobState::waitingUpload} << u"一键开始批量上传 · 1 首"_s << true;
    // Incomplete from elsewhere (no findings): a press checks it.
    QTest::newRow("incomplete without findings")
        << QStringList {FanqieJobState::incomplete} << u"一键开始批量上传 · 1 首"_s << true;
    QTest::newRow("passed and waiting to retry")
        << QStringList {FanqieJobState::preflightPassed, FanqieJobState::retryPending} << u"一键开始批量上传 · 2 首"_s
        << true;
    QTest::newRow("nothing to upload") << QStringList {FanqieJobState::cancelled, FanqieJobState::submitted}
                                       << u"一键开始批量上传 · 0 首"_s << false;
    // Nothing of a release stopped at its contract is uploadable: the press goes on with it, reading the site.
    QTest::newRow("stopped at the contract")
        << QStringList {u"stopped 等待授权"_s, u"stopped 等待授权"_s} << u"继续执行 · 2 首"_s << true;
    // Both jobs are at 待上传, yet the count is 1: once a release has stopped, the button offers to
    // go on with that release and leaves the waiting version out.
    QTest::newRow("stopped while uploading, beside a waiting one")
        << QStringList {u"stopped 待上传"_s, FanqieJobState::waitingUpload} << u"继续执行 · 1 首"_s << true;
    // A batch a site failure stopped ("failed <state>": its draft or upload failed; "behind <state>": paused after
    // it in the same batch) goes on with the same press once the site works again.
    QTest::newRow("submission refused") << QStringList {u"failed 待网页提交"_s, u"failed 待网页提交"_s}
                                        << u"继续执行 · 2 首"_s << true;
    // All three count, the paused song behind the failures too, because they share one batch.
    QTest::newRow("audio refused, a song behind it") << QStringList {u"failed 待网页提交"_s, u"failed 待核对"_s,
        u"behind 预检通过"_s} << u"继续执行 · 3 首"_s << true;
}

// The start button counts the versions a press of it takes to the site; a version preflight refused is not
// among them until it is checked again.
void ReleaseRecordsPageTest::startCountsWhatAPressUploads()
{
    QFETCH(QStringList, states);
    QFETCH(QString, label);
    QFETCH(bool, enabled);
    QList<FanqieUploadJob> jobs;
    bool anyStopped = false;
    int failedCount = 0;
    for (qsizetype i = 0; i < states.size(); ++i) {
        // The first word is the kind and the last one the state: "failed 待网页提交" gives failed and
        // 待网页提交. An entry without a blank gives the same text for both, which matches no kind and
        // is used as the plain state.
        const QString word = states.at(i).section(u' ', 0, 0);
        const bool refused = word == u"refused"_s;
        const bool stopped = word == u"stopped"_s;
        const bool failed = word == u"failed"_s;
        const QString state = refused ? FanqieJobState::incomplete : states.at(i).section(u' ', -1);
        FanqieUploadJob j = job(u"s"_s + QString::number(i), 0, u"歌"_s, state);
        if (refused)
            j.preflightIssues = QStringList {u"本地音频已不存在"_s};
        if (stopped)
            j.detail = u"Quorvel账号已退出登录，发行已停止；重新登录后继续执行"_s;
        if (failed || word == u"behind"_s) {
            // The shared batch id and the pause are what tie the failed songs to those behind
            // them. A "behind" job gets both but no failure of its own.
            j.uploadBatchID = u"B1"_s;
            j.automaticUploadPaused = true;
        }
        // Only a refused submission gets the mark and the detail. In the row with the refused
        // audio, the job at 待核对 keeps the plain detail and is recognised as failed by its state,
        // batch and pause.
        if (failed && state == FanqieJobState::awaitingWebSubmit) {
            j.releaseMark = u"发行失败"_s;
            j.detail = u"发行步骤未完成，请核对官网草稿后继续：作品信息提交失败"_s;
        }
        anyStopped = anyStopped || stopped;
        failedCount += failed;
        jobs.append(j);
    }
    // Replaces the fixture's jobs altogether, so the counts and the number of cards depend on the
    // row alone.
    m_fixture->storeJobs(jobs);
    openShell();
    auto* start = m_page->findChild<QPushButton*>(u"startBatchButton"_s);
    QTRY_COMPARE(start->text(), label);
    QCOMPARE(start->isEnabled(), enabled);
    // The status line and the stopped cards say what the button does, not how a release begins.
    auto* line = m_page->findChild<QLabel*>(u"releaseMessageLabel"_s);
    const QString goOn = u"Quorvel账号已退出登录，发行已停止；点击“继续执行”核对官网后继续发行"_s;
    const QString press = u"点击“继续执行”核对官网后继续发行"_s;
    // Compared as two truth values, so the line must appear when a job was stopped and must be
    // absent when none was.
    QCOMPARE(line->text() == goOn, anyStopped);
    QCOMPARE(line->text() == u"发行因官网失败停止；"_s + press, failedCount > 0);
    QTRY_COMPARE(m_page->findChildren<QWidget*>(u"releaseJobCard"_s).size(), states.size());
    int stoppedCards = 0;
    int failedCards = 0;
    for (const QLabel* detail : m_page->findChildren<QLabel*>(u"jobDetailLabel"_s)) {
        stoppedCards += detail->text().startsWith(goOn);
        // The sentence for a stopped job ends with the same words as the one for a failed job, so
        // those cards are excluded first. In the row with the refused audio this leaves two of the
        // three cards, as the song behind carries no such hint.
        failedCards += !detail->text().startsWith(goOn) && detail->text().contains(press);
    }
    QCOMPARE(stoppedCards, int(std::count_if(states.cbegin(), states.cend(), [](const QString& state) {
        return state.startsWith(u"stopped "_s);
    })));
    QCOMPARE(failedCards, failedCount);
    // Each version of a stopped release goes on by its own "重试发行" as well.
    if (label.startsWith(u"继续执行"_s)) {
        for (const QPushButton* retry : m_page->findChildren<QPushButton*>(u"retryReleaseButton"_s))
            QVERIFY(retry->isEnabled());
    }
}

// A version another release account already took to the site asks before it goes out again (two accounts
// can be logged into one site account), naming where it went; cancelling leaves everything as it was.
void ReleaseRecordsPageTest::launchAsksWhenAVersionAlreadyWentOut()
{
    addSavedRecord();
    QList<FanqieUploadJob> jobs = m_fixture->jobsOnDisk();
    // The same record and version under the other account. The id differs because the account is
    // part of it, so the question has to look past the id.
    jobs.append(job(u"rL"_s, 0, u"新歌"_s, FanqieJobState::submitted, otherAccount));
    m_fixture->storeJobs(jobs);

    QStringList asked;
    bool confirm = false;
    // Takes the place of the dialog: it records the question and confirms at once, or not at all.
    // It refers to this function's locals, so the guard below must remove it on every way out,
    // including an early return from a failed check.
    Confirmation::setHandler([&](QWidget*, const QString& title, const QString& message, const QString& destructive,
                                 std::function<void()> onConfirm) {
        asked = {title, message, destructive};
        if (confirm)
            onConfirm();
    });
    const auto restore = qScopeGuard([] { Confirmation::setHandler({}); });
    QPushButton* launch = openLibrary(u"rL"_s);
    QVERIFY(launch->isEnabled());
    WorkflowShell& shell = *m_shell;
    LibraryState& library = shell.library();
    // A copy of the list, to show that a declined launch queued nothing.
    const JobList before = shell.fanqie()->jobs;

    launch->click();
    QCOMPARE(asked.value(0), u"这些版本已经提交或发行过"_s);
    // Version 0 reads "版本 1" to the user, and a submitted job reads "已发行". The second version went
    // nowhere, so the question must not mention it.
    QVERIFY2(asked.value(1).contains(u"《新歌》版本 1：主账号 · 已发行"_s), qPrintable(asked.value(1)));
    QVERIFY(!asked.value(1).contains(u"版本 2"_s));
    QCOMPARE(shell.page(), u"library"_s);
    QCOMPARE(library.selectedLibraryIDs->size(), 2);
    QCOMPARE(shell.fanqie()->jobs.get(), before);

    // The handler sees the change through its reference, so the second press goes through and
    // queues the version for the main account.
    confirm = true;
    launch->click();
    QCOMPARE(shell.page(), u"fanqie"_s);
    QVERIFY(library.selectedLibraryIDs->isEmpty());
    QCOMPARE(stored(id(u"rL"_s, 0)).recordID, u"rL"_s);
}

void ReleaseRecordsPageTest::launchOfAStoppedReleaseNamesItsPress_data()
{
    QTest::addColumn<QString>("stop"); // what stopped the release of both versions
    QTest::newRow("the ended login, at the contract") << u"login"_s;
    QTest::newRow("a refused submission") << u"refusal"_s;
}

// "启动发行" in the library on the versions of a stopped release starts nothing and asks nothing: it says that
// their release stopped and which press goes on with it, on the release records page it shows.
void ReleaseRecordsPageTest::launchOfAStoppedReleaseNamesItsPress()
{
    QFETCH(QString, stop);
    addSavedRecord();
    QList<FanqieUploadJob> jobs = m_fixture->jobsOnDisk();
    for (qint64 version : {0, 1}) {
        // The ended login leaves a submitted job waiting at its contract, told by its detail and
        // without a mark. The refused submission leaves a job before the submit, with a failure
        // mark and the time the submission was tried.
        const bool login = stop == u"login"_s;
        FanqieUploadJob j = job(u"rL"_s, version, u"新歌"_s,
            login ? FanqieJobState::awaitingAuthorization : FanqieJobState::awaitingWebSubmit);
        j.uploadBatchID = u"B1"_s;
        if (login) {
            j.detail = u"Quorvel账号已退出登录，发行已停止；重新登录后继续执行"_s;
            j.submittedAt = QDateTime(QDate(2026, 11, 2), QTime(9, 0), Qt::UTC);
        } else {
            j.releaseMark = ReleaseMark::failed;
            j.detail = u"发行步骤未完成，请核对官网草稿后继续：作品信息提交失败"_s;
            j.submissionMarkedAt = QDateTime(QDate(2026, 11, 2), QTime(9, 0), Qt::UTC);
        }
        jobs.append(j);
    }
    m_fixture->storeJobs(jobs);
    QStringList asked;
    // Records a question and never confirms it, so any question at all shows up in the list, which
    // must stay empty.
    Confirmation::setHandler([&asked](QWidget*, const QString& title, const QString&, const QString&,
                                 std::function<void()>) { asked.append(title); });
    const auto restore = qScopeGuard([] { Confirmation::setHandler({}); });
    QPushButton* launch = openLibrary(u"rL"_s);
    QVERIFY(launch->isEnabled());
    WorkflowShell& shell = *m_shell;
    LibraryState& library = shell.library();
    const JobList before = shell.fanqie()->jobs;

    launch->click();
    QVERIFY(asked.isEmpty());
    QCOMPARE(shell.page(), u"fanqie"_s);
    const QString said = u"所选版本中 2 首的发行已停止，未另行启动；请在“发行记录”点击“继续执行”核对官网后继续发行"_s;
    QCOMPARE(library.libraryMessage.get(), said);
    QTRY_COMPARE(m_page->findChild<QLabel*>(u"releaseLibraryMessageLabel"_s)->text(), said);
    QCOMPARE(m_page->findChild<QPushButton*>(u"startBatchButton"_s)->text(), u"继续执行 · 2 首"_s);
    // The page has changed and the message is set, but neither flag of a running upload may be on,
    // and the comparison below shows that the jobs are untouched.
    QVERIFY(!shell.fanqie()->uploadStarting && !shell.fanqie()->isWorking.get());
    QCOMPARE(shell.fanqie()->jobs.get(), before);
}

// The generated moc code is included after this line because a class with Q_OBJECT that is defined
// in a source file needs it in the same translation unit.
QTEST_MAIN(ReleaseRecordsPageTest)
#include "release_records_page_test.moc"
