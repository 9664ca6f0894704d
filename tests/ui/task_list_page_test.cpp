// The task list ("tasks") and the parts of the task row it adds: search and filter as tables, hiding and
// restoring rows with the alert, the way from a version card to the library, the open version groups and
// the lazily built list. Pages are found by object name, on the real model.
#include "model/app_model.h"
#include "ui/library/hidden_rows.h"
#include "ui/library/library_state.h"
#include "ui/library/record_selection_bar.h"
#include "ui/library/task_list_page.h"
#include "ui/library/task_row.h"
#include "ui/shell/app_windows.h"
#include "ui/shell/confirmation.h"
#include "ui/shell/content_view.h"
#include "ui/shell/workflow_shell.h"

#include "fake_quorvel_service.h"
#include "screenshot.h"
#include "test_environment.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

const QString email = u"singer@example.test"_s;

// All records get the same fixed UTC time, so no result hangs on the clock. Fields beyond these
// four are set by the tests on the returned copy, as syncNowNeverOverlaps does with startedAt.
GenerationRecord recordOf(const QString& id, const QString& title, const QString& status)
{
    return GenerationRecord {id, title, status, QDateTime(QDate(2026, 12, 1), QTime(9, 30), Qt::UTC)};
}

// Matches on the qvRecordID property, since all rows share one object name. Null means only that
// no such row is built at the moment: in a long list the record may exist and be scrolled out of
// view. The pointer is good until the row is built anew, so look it up again after a change.
QWidget* rowOf(QWidget& root, const QString& recordID)
{
    for (QWidget* row : root.findChildren<QWidget*>(u"taskListRow"_s)) {
        if (row->property("qvRecordID").toString() == recordID)
            return row;
    }
    return nullptr;
}

// The order is that of the widgets in the object tree, not of their position on screen, and
// visibility is not checked. A row therefore counts for as long as it exists under root.
QStringList shownIDs(QWidget& root)
{
    QStringList ids;
    for (QWidget* row : root.findChildren<QWidget*>(u"taskListRow"_s))
        ids.append(row->property("qvRecordID").toString());
    return ids;
}

// A missing label gives text such as "<no taskCountLabel>" instead of a null access, so the failed
// comparison itself names what was not found.
QString text(QWidget& root, const QString& labelName)
{
    auto* label = root.findChild<QLabel*>(labelName);
    return label ? label->text() : u"<no %1>"_s.arg(labelName);
}

//! One alert seen by the confirmation handler, and the way to answer it.
struct Alert
{
    QString title;
    QString message;
    QString destructive;
    // Running this is the operator's yes; not running it stands for cancelling. It stays callable,
    // and hideAsksThenPersists runs it twice on purpose.
    std::function<void()> confirm;
};

} // namespace

// Every test starts from its own environment, fake service and model, made by init(). It then
// either calls openPage() for the list alone, or openShell() when it needs the badges, the sidebar
// or other pages. Alerts never block: they are collected in m_alerts and a test answers them when
// it chooses.
class TaskListPageTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Qt Test calls init() and cleanup() by name around each test function, and around each row of
    // a data table, so rows cannot influence one another.
    void init();
    void cleanup();

    // Qt Test pairs a slot ending in _data with the slot of the same name without it: the first
    // fills the table, the second runs once for each row.
    void searchMatches_data();
    void searchMatches();
    void filterMatches_data();
    void filterMatches();

    void tilesAndEmptyStates();
    void selectAllUnderSearchThenHideAll();
    void hideAsksThenPersists_data();
    void hideAsksThenPersists();
    void malformedHiddenValueIsReplaced();
    void releaseModeKeepsOtherAccountsHidden();
    void versionsReleaseInLibrary();
    void versionGroupStaysOpenAcrossRebuilds();
    void taskLinksOpenTheTasksPage();
    void syncNowNeverOverlaps();
    void onlyRowsNearTheViewAreBuilt();

private:
    //! A page of its own over the model, shown at a roomy size.
    void openPage();
    //! The real windows, logged in, with the "tasks" page shown; null when the shell never came.
    WorkflowShell* openShell();

    // Declared in order of dependence: the model is built from the world's env, the page refers to
    // the model, the hidden rows and the row host, and the windows refer to the model. A new
    // member belongs below whatever it refers to, and its reset in cleanup() above theirs.
    std::unique_ptr<TestEnvironment> m_world;
    std::unique_ptr<FakeQuorvelService> m_service;
    std::unique_ptr<AppModel> m_model;
    std::unique_ptr<HiddenRows> m_hidden;
    std::unique_ptr<TaskRowHost> m_rows;
    std::unique_ptr<TaskListPage> m_page;
    std::unique_ptr<AppWindows> m_windows;
    // Filled by the handler that init() installs, in the order the alerts were raised, so
    // constLast() is the newest one.
    QList<Alert> m_alerts;
};

void TaskListPageTest::init()
{
    m_world = std::make_unique<TestEnvironment>();
    m_service = std::make_unique<FakeQuorvelService>();
    QVERIFY(m_service->listen());
    m_service->addAccount(email, u"secret-pass"_s);
    // Has to be in place before the next line, because the model is constructed from this env.
    m_world->env.serviceOrigin = m_service->origin();
    m_model = std::make_unique<AppModel>(m_world->env);
    m_alerts.clear();
    // Stands in for the dialog. It returns at once without an answer, so the code that asked runs
    // on with nothing confirmed, and the action waits in m_alerts until a test calls it.
    Confirmation::setHandler([this](QWidget*, const QString& title, const QString& message, const QString& destructive,
                                 std::function<void()> onConfirm) {
        m_alerts.append(Alert {title, message, destructive, std::move(onConfirm)});
    });
}

// Also runs after a test that failed or returned early. Some pointers are null then, since a test
// opens either the page or the windows or neither; reset() on a null pointer does nothing.
void TaskListPageTest::cleanup()
{
    // The handler captures this test object, so it is taken out before the objects go. The resets
    // that follow run from user to used: windows and page before the model they hold by reference,
    // the world last.
    Confirmation::setHandler({});
    m_windows.reset();
    m_page.reset();
    m_rows.reset();
    m_hidden.reset();
    m_model.reset();
    m_service.reset();
    m_world.reset();
}

// Needs no login, unlike openShell(). Tests that want hidden ids in the stored defaults from the
// start write them before calling this; records may be set before or after.
void TaskListPageTest::openPage()
{
    m_hidden = std::make_unique<HiddenRows>(m_world->defaults());
    m_rows = std::make_unique<TaskRowHost>();
    m_page = std::make_unique<TaskListPage>(*m_model, *m_hidden, *m_rows);
    m_page->resize(1100, 1600);
    m_page->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_page.get()));
}

// Skips the login form by writing the key and the flag into the model. Null comes back after
// either wait times out, so callers check the result before using it.
WorkflowShell* TaskListPageTest::openShell()
{
    m_windows = std::make_unique<AppWindows>(*m_model);
    if (!QTest::qWaitFor([this] { return !m_model->checkingSession(); }))
        return nullptr;
    // Set only once the session check has ended, so its outcome cannot land on top of these
    // values. The key goes first: whatever reacts to isAuthenticated finds it already there.
    m_model->apiKey = m_service->issueToken();
    m_model->isAuthenticated = true;
    m_windows->mainWindow()->resize(1180, 900);
    m_windows->mainWindow()->show();
    if (!QTest::qWaitFor([this] { return m_windows->contentView()->shell() != nullptr; }))
        return nullptr;
    WorkflowShell* shell = m_windows->contentView()->shell();
    // Goes through the sidebar button instead of setPage(), so each test using the shell also
    // covers the way an operator reaches the page.
    shell->findChild<QPushButton*>(u"tasksSidebarButton"_s)->click();
    return shell;
}

// The title is the same for all rows, 晚风吹过, set in searchMatches(). That is why 风吹 is found in the
// middle of it, while 晚风 with a space after it is not found at all.
void TaskListPageTest::searchMatches_data()
{
    QTest::addColumn<QString>("recordID");
    QTest::addColumn<QString>("apiJobId"); // empty: not submitted
    QTest::addColumn<QString>("search");
    QTest::addColumn<bool>("found");
    QTest::newRow("part of the task id, other letter case") << u"R1"_s << u"Job-AbC123"_s << u"aBc12"_s << true;
    // Once a record has a job id, that id is searched in place of the record id: rec-77 equals
    // REC-77 apart from letter case and still finds nothing here. The next row has no job id and
    // is found by the same text.
    QTest::newRow("a submitted record by its record id") << u"REC-77"_s << u"job-9"_s << u"rec-77"_s << false;
    QTest::newRow("a record not submitted, by its record id") << u"REC-77"_s << QString() << u"rec-77"_s << true;
    QTest::newRow("part of the title") << u"R1"_s << u"job"_s << u"风吹"_s << true;
    QTest::newRow("used as typed: no trimming") << u"R1"_s << u"job"_s << u"晚风 "_s << false;
    // Plain lower-casing turns Σ into σ, which is not the ς typed here. Case folding maps both Σ
    // and ς to σ, so the two words become equal.
    QTest::newRow("case folding: final sigma") << u"R1"_s << u"ΟΔΟΣ"_s << u"οδος"_s << true;
    QTest::newRow("empty search") << u"R1"_s << u"job"_s << QString() << true;
}

void TaskListPageTest::searchMatches()
{
    QFETCH(QString, recordID);
    QFETCH(QString, apiJobId);
    QFETCH(QString, search);
    QFETCH(bool, found);
    GenerationRecord record = recordOf(recordID, u"晚风吹过"_s, u"生成中"_s);
    // Left unset instead of set to an empty string, so the row stands for a record that was never
    // submitted.
    if (!apiJobId.isEmpty())
        record.apiJobId = apiJobId;
    QCOMPARE(TaskListTexts::matchesSearch(record, search), found);
}

// The groups are not plain equality. 需处理 takes a failed status or any status with a non-empty
// error; 生成中 also takes 等待提交 and processing but not 排队中; 生成成功 leaves out 本地成品, although that also
// names a finished song.
void TaskListPageTest::filterMatches_data()
{
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("error"); // "-": none
    QTest::addColumn<QString>("filter");
    QTest::addColumn<bool>("kept");
    QTest::newRow("需处理: 失败已跳过") << u"失败已跳过"_s << u"-"_s << u"需处理"_s << true;
    QTest::newRow("需处理: 生成中 with an error") << u"生成中"_s << u"超时"_s << u"需处理"_s << true;
    QTest::newRow("需处理: 待核对 without an error") << u"待核对"_s << u"-"_s << u"需处理"_s << false;
    QTest::newRow("需处理: an empty error") << u"生成中"_s << QString() << u"需处理"_s << false;
    QTest::newRow("需处理: the word itself") << u"需处理"_s << u"-"_s << u"需处理"_s << true;
    QTest::newRow("生成中: 等待提交") << u"等待提交"_s << u"-"_s << u"生成中"_s << true;
    QTest::newRow("生成中: processing") << u"processing"_s << u"-"_s << u"生成中"_s << true;
    QTest::newRow("生成中: 排队中") << u"排队中"_s << u"-"_s << u"生成中"_s << false;
    QTest::newRow("生成成功: equal") << u"生成成功"_s << u"-"_s << u"生成成功"_s << true;
    QTest::newRow("生成成功: 本地成品") << u"本地成品"_s << u"-"_s << u"生成成功"_s << false;
    QTest::newRow("全部") << u"别的状态"_s << u"-"_s << u"全部"_s << true;
}

void TaskListPageTest::filterMatches()
{
    QFETCH(QString, status);
    QFETCH(QString, error);
    QFETCH(QString, filter);
    QFETCH(bool, kept);
    GenerationRecord record = recordOf(u"r"_s, u"歌"_s, status);
    // The dash keeps "no error" apart from "an error that is empty": the table has a row for the
    // second case, and it must not count as needing attention.
    if (error != u"-"_s)
        record.error = error;
    QCOMPARE(TaskListTexts::matchesFilter(record, filter), kept);
}

// Tiles count the visible records whatever the search and filter; each list's empty state in its place.
void TaskListPageTest::tilesAndEmptyStates()
{
    m_world->defaults().setStringArray(u"deletedGenerationHistoryIDs"_s, {u"gone"_s}); // a record that no longer exists
    openPage();
    TaskListPage& page = *m_page;
    QVERIFY(page.findChild<QWidget*>(u"noTasksLabel"_s)->isVisible());
    QVERIFY(!page.findChild<QWidget*>(u"noMatchingTasksLabel"_s)->isVisible());
    QCOMPARE(text(page, u"taskCountLabel"_s), u"0"_s);
    QVERIFY(!page.findChild<QPushButton*>(u"hideSelectedButton"_s)->isEnabled());
    QVERIFY(!page.findChild<QPushButton*>(u"hideAllButton"_s)->isEnabled());
    QVERIFY(page.findChild<QPushButton*>(u"restoreRowsButton"_s)->isEnabled()); // the stale id counts

    GenerationRecord a = recordOf(u"a"_s, u"晚风"_s, u"生成成功"_s);
    // The tiles add up over a and b only: links 2 + 1 = 3, saved files 1 + 0 = 1. The hidden
    // record has two files, so counting it by mistake would show 3 tasks and 3 saved versions.
    a.remoteAudioURLs = QStringList {u"https://cdn.test/1"_s, u"https://cdn.test/2"_s};
    a.audioFiles = {u"/x/1.mp3"_s};
    GenerationRecord b = recordOf(u"b"_s, u"海岸"_s, u"生成中"_s);
    b.remoteAudioURLs = QStringList {u"https://cdn.test/3"_s};
    GenerationRecord hidden = recordOf(u"h"_s, u"山谷"_s, u"生成成功"_s);
    hidden.audioFiles = {u"/x/2.mp3"_s, u"/x/3.mp3"_s};
    m_model->generationRecords = RecordList {a, b, hidden};
    // Hides directly through the shared HiddenRows, without button or alert; the page has to
    // notice the change by itself.
    m_hidden->hide(HiddenRows::List::Tasks, {u"h"_s});
    // The list may catch up only after events have run, so this waits. The plain comparisons after
    // it rely on that wait and would be too early without it.
    QTRY_COMPARE(shownIDs(page), (QStringList {u"a"_s, u"b"_s}));
    QCOMPARE(text(page, u"taskCountLabel"_s), u"2"_s);
    QCOMPARE(text(page, u"linkCountLabel"_s), u"3"_s);
    QCOMPARE(text(page, u"savedVersionCountLabel"_s), u"1"_s);
    QVERIFY(!page.findChild<QWidget*>(u"noTasksLabel"_s)->isVisible());

    page.findChild<QLineEdit*>(u"taskSearchField"_s)->setText(u"没有这首"_s);
    QTRY_VERIFY(page.findChild<QWidget*>(u"noMatchingTasksLabel"_s)->isVisible());
    QVERIFY(shownIDs(page).isEmpty());
    QCOMPARE(text(page, u"taskCountLabel"_s), u"2"_s);
    QVERIFY(page.findChild<QPushButton*>(u"hideAllButton"_s)->isEnabled()); // two rows remain in the list
}

// "全选当前结果" under a search keeps its ids once the search is cleared; "删除全部记录" under a filter
// hides every visible record, not only the filtered ones.
void TaskListPageTest::selectAllUnderSearchThenHideAll()
{
    // The search for 晚 matches a and b but not c. The filter for 生成中 further down matches a alone.
    // Each step therefore shows fewer rows than the list holds.
    m_model->generationRecords = RecordList {recordOf(u"a"_s, u"晚风"_s, u"生成中"_s),
        recordOf(u"b"_s, u"晚霞"_s, u"生成成功"_s), recordOf(u"c"_s, u"海岸"_s, u"生成成功"_s)};
    openPage();
    TaskListPage& page = *m_page;
    auto* search = page.findChild<QLineEdit*>(u"taskSearchField"_s);
    search->setText(u"晚"_s);
    QTRY_COMPARE(shownIDs(page), (QStringList {u"a"_s, u"b"_s}));
    page.findChild<QPushButton*>(u"selectShownButton"_s)->click();
    search->clear();
    QTRY_COMPARE(shownIDs(page).size(), 3);
    QCOMPARE(text(page, u"selectedCountLabel"_s), u"已选 2 条"_s);
    QVERIFY(rowOf(page, u"a"_s)->findChild<QCheckBox*>()->isChecked());
    QVERIFY(!rowOf(page, u"c"_s)->findChild<QCheckBox*>()->isChecked());
    page.findChild<QPushButton*>(u"hideSelectedButton"_s)->click();
    QCOMPARE(m_alerts.size(), 1);
    QCOMPARE(m_alerts.constLast().destructive, u"删除 2 条记录"_s);
    m_alerts.constLast().confirm();
    QTRY_COMPARE(shownIDs(page), QStringList {u"c"_s});
    QCOMPARE(text(page, u"selectedCountLabel"_s), u"已选 0 条"_s);

    // Brings a and b back without the button, so that the second half starts again from three
    // visible records.
    m_hidden->restoreTasks();
    auto* filter = page.findChild<QComboBox*>(u"taskFilterComboBox"_s);
    // The index comes from filterOptions(), so the combo box must list its entries in that same
    // order.
    filter->setCurrentIndex(int(TaskListTexts::filterOptions().indexOf(u"生成中"_s)));
    QTRY_COMPARE(shownIDs(page), QStringList {u"a"_s});
    page.findChild<QPushButton*>(u"hideAllButton"_s)->click();
    // One row is on screen but the alert speaks of three, which is what tells hiding the whole
    // list from hiding the filtered rows.
    QCOMPARE(m_alerts.constLast().destructive, u"删除 3 条记录"_s);
    m_alerts.constLast().confirm();
    QCOMPARE(m_hidden->ids(HiddenRows::List::Tasks), (QSet<QString> {u"a"_s, u"b"_s, u"c"_s}));
    QTRY_VERIFY(page.findChild<QWidget*>(u"noTasksLabel"_s)->isVisible());
}

void TaskListPageTest::hideAsksThenPersists_data()
{
    QTest::addColumn<bool>("confirmed");
    QTest::newRow("confirmed twice") << true;
    QTest::newRow("取消") << false;
}

// Two ticked rows, "删除选中": the alert, then the stored set (each id once, sorted), the tiles and badges at
// once, still hidden after a restart; "恢复记录" removes the key. Cancelling changes nothing.
void TaskListPageTest::hideAsksThenPersists()
{
    QFETCH(bool, confirmed);
    m_model->generationRecords = RecordList {recordOf(u"r3"_s, u"海岸"_s, u"生成中"_s),
        recordOf(u"r1"_s, u"晚风"_s, u"生成中"_s), recordOf(u"r2"_s, u"山谷"_s, u"生成失败"_s)};
    WorkflowShell* opened = openShell();
    QVERIFY(opened);
    WorkflowShell& shell = *opened;
    QTRY_VERIFY(rowOf(shell, u"r2"_s));
    // The two 生成中 records, r3 and r1. The failed r2 belongs to the attention badge, which the
    // check after hiding looks at.
    QCOMPARE(text(shell, u"executingBadgeLabel"_s), u"2"_s);
    // r3 is ticked before r2, so the stored order r2, r3 checked below cannot be just the order of
    // the clicks.
    rowOf(shell, u"r3"_s)->findChild<QCheckBox*>(u"selectTaskCheckBox"_s)->click();
    rowOf(shell, u"r2"_s)->findChild<QCheckBox*>(u"selectTaskCheckBox"_s)->click();
    QCOMPARE(text(shell, u"selectedCountLabel"_s), u"已选 2 条"_s);
    QCOMPARE(rowOf(shell, u"r2"_s)->findChild<QCheckBox*>()->accessibleName(), u"选择 山谷"_s);
    grabWhenLaidOut(*m_windows->mainWindow(), u"task-list-page"_s);
    shell.findChild<QPushButton*>(u"hideSelectedButton"_s)->click();
    QCOMPARE(m_alerts.size(), 1);
    QCOMPARE(m_alerts.constFirst().title, u"删除记录？"_s);
    QCOMPARE(m_alerts.constFirst().message,
        u"从列表删除 2 条记录，可通过恢复记录找回。本地成品、去重历史和官网作品保留；正在执行的任务会继续。"_s);
    QCOMPARE(m_alerts.constFirst().destructive, u"删除 2 条记录"_s);
    const QString key = u"deletedGenerationHistoryIDs"_s;
    if (!confirmed) {
        // Lets pending events run first: a write that was merely delayed would show up before the
        // key is looked for.
        QCoreApplication::processEvents();
        QVERIFY(!m_world->defaults().contains(key));
        QCOMPARE(shownIDs(shell).size(), 3);
        QCOMPARE(text(shell, u"selectedCountLabel"_s), u"已选 2 条"_s);
        return;
    }
    m_alerts.constFirst().confirm();
    m_alerts.constFirst().confirm(); // the same ids again
    QCOMPARE(m_world->defaults().stringArray(key), QStringList({u"r2"_s, u"r3"_s}));
    QTRY_COMPARE(shownIDs(shell), QStringList {u"r1"_s});
    QCOMPARE(text(shell, u"taskCountLabel"_s), u"1"_s);
    QCOMPARE(text(shell, u"executingBadgeLabel"_s), u"1"_s);
    // r2 was the only failed record, so its badge disappears entirely, while the executing badge
    // only drops from 2 to 1.
    QVERIFY(shell.findChild<QLabel*>(u"attentionBadgeLabel"_s)->isHidden());
    QCOMPARE(text(shell, u"selectedCountLabel"_s), u"已选 0 条"_s);

    // A new start reads the hidden ids back.
    m_windows.reset();
    // The windows were reset first because they refer to this model. The world stays, and with it
    // the stored defaults, which are all that carries over to the second start; the records are
    // put in again by hand.
    m_model.reset();
    m_world->reloadDefaults();
    m_model = std::make_unique<AppModel>(m_world->env);
    m_model->generationRecords = RecordList {recordOf(u"r3"_s, u"海岸"_s, u"生成中"_s),
        recordOf(u"r1"_s, u"晚风"_s, u"生成中"_s), recordOf(u"r2"_s, u"山谷"_s, u"生成失败"_s)};
    WorkflowShell* again = openShell();
    QVERIFY(again);
    QTRY_COMPARE(shownIDs(*again), QStringList {u"r1"_s});
    again->findChild<QPushButton*>(u"restoreRowsButton"_s)->click();
    QVERIFY(!m_world->defaults().contains(key));
    QTRY_COMPARE(shownIDs(*again).size(), 3);
}

// A number where the array belongs hides nothing, and the next hide writes the array over it.
void TaskListPageTest::malformedHiddenValueIsReplaced()
{
    m_world->defaults().setInteger(u"deletedGenerationHistoryIDs"_s, 7);
    m_model->generationRecords = RecordList {recordOf(u"a"_s, u"晚风"_s, u"生成中"_s)};
    openPage();
    QTRY_COMPARE(shownIDs(*m_page), QStringList {u"a"_s});
    QVERIFY(!m_page->findChild<QPushButton*>(u"restoreRowsButton"_s)->isEnabled());
    m_page->findChild<QPushButton*>(u"hideAllButton"_s)->click();
    m_alerts.constLast().confirm();
    QCOMPARE(m_world->defaults().stringArray(u"deletedGenerationHistoryIDs"_s), QStringList {u"a"_s});
}

// The bar over the selected account's jobs: it counts and restores only those; the other account's hidden
// jobs stay hidden and are written back.
void TaskListPageTest::releaseModeKeepsOtherAccountsHidden()
{
    const QString key = u"deletedReleaseHistoryIDs"_s;
    m_world->defaults().setStringArray(key, {u"b-1"_s, u"a-2"_s});
    HiddenRows hidden(m_world->defaults());
    RecordSelectionBar bar(HiddenRows::List::Releases, hidden);
    bar.show();
    auto* restore = bar.findChild<QPushButton*>(u"restoreRowsButton"_s);
    auto* hideAll = bar.findChild<QPushButton*>(u"hideAllButton"_s);
    QCOMPARE(hideAll->text(), u"删除当前账号全部记录"_s);
    // b-1 and a-2 are stored as hidden, but neither is among the ids given here, so there is
    // nothing to restore for this account.
    bar.setIDs({}, {u"a-1"_s, u"a-3"_s}); // account a's jobs, none of them hidden
    QVERIFY(!restore->isEnabled());
    // The second set decides: a-2 is now in it and hidden, so restoring becomes possible. Hiding
    // everything follows that set too, as a-3 is hidden below although the first set holds only
    // a-1.
    bar.setIDs({u"a-1"_s}, {u"a-1"_s, u"a-2"_s, u"a-3"_s});
    QVERIFY(restore->isEnabled());

    bar.setSelected(u"a-1"_s, true);
    bar.setSelected(u"a-2"_s, true); // hidden: selected, but never counted
    QCOMPARE(bar.selectedInList(), QSet<QString> {u"a-1"_s});
    hideAll->click();
    QCOMPARE(m_alerts.constLast().destructive, u"删除 2 条记录"_s); // a-1 and a-3
    m_alerts.constLast().confirm();
    // The new ids a-1 and a-3 join the stored b-1 and a-2, and the result is sorted. Writing only
    // this account's ids would bring b-1 back into view for the other account.
    QCOMPARE(m_world->defaults().stringArray(key), QStringList({u"a-1"_s, u"a-2"_s, u"a-3"_s, u"b-1"_s}));
    // Ids leave the selection when they are hidden by this action. a-2 was hidden already and so
    // not part of it, and stays selected.
    QCOMPARE(bar.selection(), QSet<QString> {u"a-2"_s});
    QVERIFY(!hideAll->isEnabled());

    restore->click();
    QCOMPARE(m_world->defaults().stringArray(key), QStringList {u"b-1"_s});
    QCOMPARE(bar.selection(), QSet<QString> {u"a-2"_s}); // restoring leaves the selection alone
    QVERIFY(!restore->isEnabled());
}

// "更多" › "在成品库发行" on card 1 of a record with two saved files: the library, with both versions
// selected beside what was selected before.
void TaskListPageTest::versionsReleaseInLibrary()
{
    const QString out = m_world->path(u"out"_s);
    GenerationRecord r1 = recordOf(u"r1"_s, u"晚风"_s, u"生成成功"_s);
    GenerationRecord r2 = recordOf(u"r2"_s, u"海岸"_s, u"生成成功"_s);
    // Loops over pointers because the paths must be appended to r1 and r2 themselves; a list of
    // the records would hold copies.
    for (GenerationRecord* record : {&r1, &r2}) {
        for (int v = 1; v <= 2; ++v) {
            // The first arg() fills %1 and %2 in one pass and the second fills %3, wherever they
            // occur. For r1 and v = 1 this gives 晚风/版本1/晚风_1.mp3 under the output folder.
            const QString file = u"%1/%2/版本%3/%2_%3.mp3"_s.arg(out, record->title).arg(v);
            // Opening a file for writing creates the file but not its folders, so the folders have
            // to come first.
            QVERIFY(QDir().mkpath(QFileInfo(file).path()));
            QFile touch(file);
            QVERIFY(touch.open(QIODevice::WriteOnly));
            record->audioFiles.append(file);
        }
    }
    m_model->outputFolder = out;
    m_model->generationRecords = RecordList {r1, r2};
    WorkflowShell* opened = openShell();
    QVERIFY(opened);
    WorkflowShell& shell = *opened;
    // A library id is the record id, a # and the version's index from zero, so r2#0 is the first
    // version of r2. It is selected beforehand to show that releasing r1 adds to the selection and
    // does not replace it.
    shell.library().selectedLibraryIDs = QSet<QString> {u"r2#0"_s};
    QTRY_VERIFY(rowOf(shell, u"r1"_s));
    QWidget* row = rowOf(shell, u"r1"_s);
    row->findChild<QToolButton*>(u"versionGroupToggle"_s)->click();
    auto* scroll = shell.findChild<QScrollArea*>(u"pageScrollArea"_s);
    scroll->ensureWidgetVisible(row->findChild<QWidget*>(u"versionCards"_s));
    grabWhenLaidOut(*m_windows->mainWindow(), u"task-list-versions"_s);
    const QList<QToolButton*> more = row->findChildren<QToolButton*>(u"moreButton"_s);
    QCOMPARE(more.size(), 2);
    QCOMPARE(more.first()->text(), u"更多"_s);
    // The action is looked up in the menu and triggered without popping the menu up, so the menu
    // must be filled before the button is ever pressed.
    auto* release = more.first()->menu()->findChild<QAction*>(u"releaseInLibraryAction"_s);
    QCOMPARE(release->text(), u"在成品库发行"_s);
    release->trigger();
    QTRY_COMPARE(shell.page(), u"library"_s);
    QCOMPARE(shell.library().selectedLibraryIDs.get(), (QSet<QString> {u"r1#0"_s, u"r1#1"_s, u"r2#0"_s}));
}

// The rows are built again when their record changes; the group the operator opened stays open, and only it.
void TaskListPageTest::versionGroupStaysOpenAcrossRebuilds()
{
    GenerationRecord r1 = recordOf(u"r1"_s, u"晚风"_s, u"生成中"_s);
    r1.remoteAudioURLs = QStringList {u"https://cdn.test/1"_s, u"https://cdn.test/2"_s};
    // A copy of r1, links included, so r2 has a version group of its own that could wrongly open
    // along with the first.
    GenerationRecord r2 = r1;
    r2.id = u"r2"_s;
    r2.title = u"海岸"_s;
    m_model->generationRecords = RecordList {r1, r2};
    openPage();
    QTRY_VERIFY(rowOf(*m_page, u"r1"_s));
    // A QPointer turns null when its widget is destroyed. That is how the wait below sees that the
    // row was replaced and not merely updated.
    const QPointer<QWidget> before = rowOf(*m_page, u"r1"_s);
    before->findChild<QToolButton*>(u"versionGroupToggle"_s)->click();
    QVERIFY(before->findChild<QWidget*>(u"versionCards"_s)->isVisible());

    QVERIFY(m_model->updateRecord(u"r1"_s, [](GenerationRecord& r) { r.status = u"保存中"_s; }));
    QTRY_VERIFY(!before); // built anew for the new value
    QWidget* after = rowOf(*m_page, u"r1"_s);
    QCOMPARE(after->findChild<QLabel*>(u"taskStatusLabel"_s)->text(), u"保存中"_s);
    QVERIFY(after->findChild<QToolButton*>(u"versionGroupToggle"_s)->isChecked());
    QVERIFY(after->findChild<QWidget*>(u"versionCards"_s)->isVisible());
    QVERIFY(!rowOf(*m_page, u"r2"_s)->findChild<QWidget*>(u"versionCards"_s)->isVisible());
    // The opened row is taller now: the next row starts below it.
    QTRY_VERIFY(rowOf(*m_page, u"r2"_s)->y() >= after->geometry().bottom() + 12);
}

// "查看任务中心" in the lyric editor and "打开完整任务中心" on the pipeline page show "tasks" in the window.
void TaskListPageTest::taskLinksOpenTheTasksPage()
{
    WorkflowShell* opened = openShell();
    QVERIFY(opened);
    WorkflowShell& shell = *opened;
    for (const auto& [page, button] :
        {std::pair {u"original"_s, u"showTasksButton"_s}, std::pair {u"pipeline"_s, u"openTaskCenterButton"_s}}) {
        // Nothing waits for events between here and the checks below, so the switch of page, and
        // the one made by the link, must take effect at once.
        shell.setPage(page);
        QPushButton* link = nullptr;
        // Several buttons in the shell may bear the same name, on pages that are not showing; only
        // a visible one can be what the operator presses.
        for (QPushButton* candidate : shell.findChildren<QPushButton*>(button)) {
            if (candidate->isVisible())
                link = candidate;
        }
        QVERIFY2(link, qPrintable(page));
        link->click();
        QCOMPARE(shell.page(), u"tasks"_s);
        QVERIFY(shell.findChild<QWidget*>(u"taskListPage"_s)->isVisible());
    }
    QVERIFY(!m_windows->recordsView()); // no task-centre window opened
}

// Two presses while a record is unfinished: one status request at a time for its task id.
void TaskListPageTest::syncNowNeverOverlaps()
{
    QTRY_VERIFY(!m_model->checkingSession());
    m_model->apiKey = m_service->issueToken();
    m_model->isAuthenticated = true;
    GenerationRecord record = recordOf(u"r1"_s, u"晚风"_s, u"生成中"_s);
    record.startedAt = QDateTime::currentDateTimeUtc();
    record.apiJobId = u"task-1"_s;
    record.workflow = true;
    m_model->generationRecords = RecordList {record};
    // Registered under the same task id as the record's apiJobId, so the fake service has
    // something to answer with.
    m_service->generations.insert(u"task-1"_s, FakeQuorvelService::Generation {u"task-1"_s, u"r1"_s});
    const QString path = u"/v1/generations/task-1"_s;
    // Keeps the answer back, so the first request is still open when the second press comes.
    // Without it the first could finish early and the two presses would never compete.
    m_service->http().hold("GET", path);
    openPage();
    auto* sync = m_page->findChild<QPushButton*>(u"syncNowButton"_s);
    sync->click();
    sync->click();
    QTRY_COMPARE(m_service->http().requestsTo(path).size(), 1);
    // Expects the wait to time out: it gives a second request 300 ms to turn up, so a passing run
    // always spends that time here.
    QVERIFY(!QTest::qWaitFor([&] { return m_service->http().requestsTo(path).size() > 1; }, 300));
    m_service->http().release("GET", path);
    QTRY_VERIFY(m_model->activeRecordSyncs().isEmpty());
    // Counted again after the answer, to catch a second request that was queued behind the first
    // instead of being dropped.
    QCOMPARE(m_service->http().requestsTo(path).size(), 1);
}

// Of 3,000 records only those near the view are rows; scrolling to the end builds the last ones.
void TaskListPageTest::onlyRowsNearTheViewAreBuilt()
{
    QList<GenerationRecord> many;
    for (int i = 0; i < 3000; ++i)
        many.append(recordOf(u"r%1"_s.arg(i), u"歌 %1"_s.arg(i), u"生成成功"_s));
    m_model->generationRecords = RecordList(many);
    WorkflowShell* opened = openShell();
    QVERIFY(opened);
    WorkflowShell& shell = *opened;
    QTRY_VERIFY(rowOf(shell, u"r0"_s));
    // A loose bound, far below 3,000, so that row height and the margin built around the view can
    // change without breaking the test.
    QVERIFY(shell.findChildren<QWidget*>(u"taskListRow"_s).size() < 60);
    auto* scroll = shell.findChild<QScrollArea*>(u"pageScrollArea"_s);
    // At 100 pixels a row this asks for more than 300,000, so the scroll range must cover rows
    // that have not been built. The wait also makes sure the maximum read on the next line is the
    // full one.
    QTRY_VERIFY(scroll->verticalScrollBar()->maximum() > 3000 * 100); // as tall as all rows
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    QTRY_VERIFY(rowOf(shell, u"r2999"_s));
    // Rows left behind are removed, not kept: otherwise scrolling through the list would in time
    // build all of them.
    QVERIFY(!rowOf(shell, u"r0"_s));
    QVERIFY(shell.findChildren<QWidget*>(u"taskListRow"_s).size() < 60);

    // The other pages keep their own height.
    shell.setPage(u"files"_s);
    // All pages share this one scroll area, so the height set for 3,000 rows must be given up when
    // another page is shown.
    QTRY_VERIFY(scroll->verticalScrollBar()->maximum() < 3000);
}

// Supplies main() with the application object that widgets need. The moc include after it is
// required because the Q_OBJECT class is declared in a .cpp file and not in a header.
QTEST_MAIN(TaskListPageTest)
#include "task_list_page_test.moc"
