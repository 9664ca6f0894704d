/*
 * Drives the shell's windows and widgets as an operator would, with typed keys and clicks, against
 * a fake service listening locally, and checks what they show, store and send. Each test gets a
 * fresh environment and service from init(), builds its own AppModel on them, then puts a widget
 * or the full AppWindows on top. Widgets are looked up by object name, so those names are part of
 * what the tests fix. Effects that arrive through the event loop are awaited with the QTRY macros,
 * while plain compares demand that the effect is already there. Pictures for review by eye are
 * saved along the way.
 */
#include "model/app_model.h"
#include "model/session_store.h"
#include "ui/library/hidden_rows.h"
#include "ui/shell/app_windows.h"
#include "ui/shell/confirmation.h"
#include "ui/shell/content_view.h"
#include "ui/shell/login_view.h"
#include "ui/shell/records_view.h"
#include "ui/shell/settings_view.h"
#include "ui/shell/shell_pages.h"
#include "ui/shell/theme.h"
#include "ui/shell/value_watcher.h"
#include "ui/shell/window_fit.h"
#include "ui/shell/workflow_shell.h"

#include "async_wait.h"
#include "fake_quorvel_service.h"
#include "screenshot.h"
#include "test_environment.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;

// QTest finds the private slots by name: a slot ending in `_data` fills the table for the test of
// the same name, and that test then runs once per row. Renaming one of a pair without the other
// leaves the test without its rows.
class ShellWindowsTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Runs before every test and again before every data row, with cleanup() after each, so no row
    // sees the settings, secrets or requests of the one before.
    void init();
    void cleanup();

    void paletteIsTheDesignedOne_data();
    void paletteIsTheDesignedOne();
    void changeWatcherReportsRealChangesOnly();

    void gateShowsShellForSavedLogin();
    void gateShowsFormWithoutSavedLogin();
    void loginFormSendsOneLoginPerAction();
    void loginFormShowsEveryRowWhole();
    void refusedBackgroundPollBringsTheForm();

    void heroTextsPerPage_data();
    void heroTextsPerPage();
    void freshShellFramesFilesPage();
    void badgesCountVisibleRecords();
    void settingsButtonShowsGearAndTakesNoFirstFocus();
    void closeKeysCloseUtilityWindows_data();
    void closeKeysCloseUtilityWindows();
    void windowPlacement_data();
    void windowPlacement();
    void utilityWindowsOpenInsideTheScreen();

    void destructiveConfirmationDefaultsToCancel_data();
    void destructiveConfirmationDefaultsToCancel();

    void settingsCleanupDays();
    void settingsEditsStayUnsavedUntilSave();

    void recordsTableShowsTotalsAndActions();
    void recordsColumnWidths_data();
    void recordsColumnWidths();

    void screenshots();

private:
    std::unique_ptr<AppModel> makeModel();
    void logIn(AppModel& model);

    // The environment is declared first and so destroyed last should cleanup() not have run; the
    // service goes before it in both cases.
    std::unique_ptr<TestEnvironment> m_world;
    std::unique_ptr<FakeQuorvelService> m_service;
};

namespace {

// The one account that init() registers with the fake service; the login tests type these same
// values.
const QString email = u"singer@example.test"_s;
const QString password = u"secret-pass"_s;

// A record with only the basics filled in. The id is repeated in the title, so rows can be told
// apart, and all records share one fixed time. Tests set further fields, such as `workflow` or the
// audio links, on the result.
GenerationRecord recordIn(const QString& id, const QString& status)
{
    return GenerationRecord {id, u"歌 "_s + id, status, QDateTime(QDate(2026, 12, 1), QTime(9, 30), Qt::UTC)};
}

// Looks through the whole tree below `root`, not just its direct children. Both type and name must
// match: a label asked for as a button is not found. A miss returns null, and the callers use the
// result unchecked, so the warning names the child just before the test goes down.
template <typename T>
T* find(QWidget& root, const QString& name)
{
    T* child = root.findChild<T*>(name);
    if (!child)
        qWarning("no child %s", qPrintable(name));
    return child;
}

} // namespace

// The origin is read only after listen() has succeeded, and it must be in the environment before
// makeModel() builds a model on it. The balance of 88 is the figure the login test later expects
// in the status line.
void ShellWindowsTest::init()
{
    m_world = std::make_unique<TestEnvironment>();
    m_service = std::make_unique<FakeQuorvelService>();
    QVERIFY(m_service->listen());
    m_service->addAccount(email, password);
    m_service->balance = 88;
    m_world->env.serviceOrigin = m_service->origin();
}

void ShellWindowsTest::cleanup()
{
    // The handler is shared by the whole program and may capture locals of the test that set it,
    // as the cleanup test's counter does. Dropping it here also brings back the real alert for the
    // tests that follow.
    Confirmation::setHandler({});
    m_service.reset();
    m_world.reset();
}

// The model works on the environment of this test, so it has to go before cleanup() frees that.
// Tests hold it in a local, declared before the widgets that refer to it, so the widgets go first
// and the model next.
std::unique_ptr<AppModel> ShellWindowsTest::makeModel()
{
    return std::make_unique<AppModel>(m_world->env);
}

// Signs in without the form. The start-up check of the saved session is awaited first, so that its
// outcome cannot land on top of the login made here. If that wait fails, the macro leaves only
// this helper and the calling test goes on with a failure recorded.
void ShellWindowsTest::logIn(AppModel& model)
{
    QTRY_VERIFY(!model.checkingSession());
    // The key goes in before the flag: whatever reacts to the flag by talking to the service then
    // already has a valid token to send.
    model.apiKey = m_service->issueToken();
    model.isAuthenticated = true;
}

void ShellWindowsTest::paletteIsTheDesignedOne_data()
{
    QTest::addColumn<QColor>("actual");
    QTest::addColumn<QColor>("expected");
    // The expected colours are given as fractions; the test compares them after rounding to 8 bits
    // per channel, so 0.98 and 250/255 count as equal.
    const auto rgb = [](float r, float g, float b) { return QColor::fromRgbF(r, g, b); };
    QTest::newRow("background") << Theme::background() << rgb(0.98f, 0.969f, 0.988f);
    QTest::newRow("panel") << Theme::panel() << QColor(255, 255, 255);
    QTest::newRow("field") << Theme::field() << rgb(0.961f, 0.941f, 0.98f);
    QTest::newRow("line") << Theme::line() << rgb(0.902f, 0.871f, 0.925f);
    QTest::newRow("mint") << Theme::mint() << rgb(0.329f, 0.125f, 0.471f);
    QTest::newRow("muted") << Theme::muted() << rgb(0.506f, 0.443f, 0.537f);
    QTest::newRow("gold") << Theme::gold() << rgb(0.641f, 0.42f, 0.118f);
    QTest::newRow("ink") << Theme::ink() << rgb(0.129f, 0.075f, 0.169f);
}

void ShellWindowsTest::paletteIsTheDesignedOne()
{
    QFETCH(QColor, actual);
    QFETCH(QColor, expected);
    // rgb() leaves out the colour's own transparency and reports it as opaque, so a see-through
    // colour would pass here; the next check covers that.
    QCOMPARE(actual.rgb(), expected.rgb());
    QCOMPARE(actual.alphaF(), 1.0f);
}

void ShellWindowsTest::changeWatcherReportsRealChangesOnly()
{
    QStringList calls;
    // Joining both arguments into one string checks their order as well: A followed by B must give
    // "AB", not "BA".
    auto watcher = qvOnChange<QString>([&](const QString& old, const QString& now) { calls.append(old + now); });
    for (const QString& value : {u"A"_s, u"B"_s, u"C"_s, u"C"_s})
        watcher.see(value);
    QCOMPARE(calls, (QStringList {u"AB"_s, u"BC"_s})); // nothing for the first value, nothing for C again
}

// A saved login is restored silently: progress first, then the shell, and never the form on the way.
void ShellWindowsTest::gateShowsShellForSavedLogin()
{
    // The token is stored before the model exists, so the model finds it at its first look.
    const QString token = m_service->issueToken();
    QVERIFY(awaitTask(SessionStore::save(m_world->env.secrets, token)));
    // Set after the save, so only the reading is slowed down. The 200 ms keep the restore pending
    // long enough for the progress page to be seen.
    m_world->secrets->delay = std::chrono::milliseconds(200);
    m_world->env.timing.loginGate = std::chrono::seconds(3); // the real limit: the store answers well within it
    auto model = makeModel();
    ContentView gate(*model);
    auto* stack = gate.findChild<QStackedWidget*>();
    QVERIFY(stack);
    // Every page the stack switches to is noted from before the gate is shown. Even a form that
    // flashed up briefly would leave an entry, which looking at the final page alone would miss.
    QStringList shown;
    connect(stack, &QStackedWidget::currentChanged, &gate,
        [&](int) { shown.append(stack->currentWidget()->objectName()); });
    gate.show();
    QCOMPARE(stack->currentWidget()->objectName(), u"restoreProgressView"_s);
    QCOMPARE(find<QLabel>(gate, u"restoreProgressLabel"_s)->text(), u"正在恢复Quorvel账号…"_s);

    QTRY_VERIFY(gate.shell());
    QTRY_COMPARE(stack->currentWidget(), static_cast<QWidget*>(gate.shell()));
    // Exactly one switch, straight from the progress page to the shell.
    QCOMPARE(shown, QStringList {u"workflowShell"_s});
}

// With nothing in the secret store the gate must end at the form and must not have built a shell.
void ShellWindowsTest::gateShowsFormWithoutSavedLogin()
{
    auto model = makeModel();
    ContentView gate(*model);
    gate.show();
    QTRY_VERIFY_WITH_TIMEOUT(find<LoginView>(gate, u"loginView"_s)->isVisible(), 5000);
    QVERIFY(!gate.shell());
}

// Goes through three actions: a click with a blank email, Return in the password field, and a
// click after logging out. The requests counted at the service must be 0, then 1, then 2, so a key
// press handled by both the field and the button would show up as one too many.
void ShellWindowsTest::loginFormSendsOneLoginPerAction()
{
    auto model = makeModel();
    QTRY_VERIFY(!model->checkingSession());
    LoginView form(*model);
    form.show();
    auto* emailField = find<QLineEdit>(form, u"emailField"_s);
    auto* passwordField = find<QLineEdit>(form, u"passwordField"_s);
    auto* status = find<QLabel>(form, u"statusLabel"_s);

    // Three spaces count as no email at all, so the form answers by itself and nothing reaches the
    // service.
    QTest::keyClicks(emailField, u"   "_s);
    QTest::keyClicks(passwordField, password);
    find<QPushButton>(form, u"loginButton"_s)->click();
    QTRY_COMPARE(status->text(), u"请输入网站账号和密码"_s);
    QCOMPARE(m_service->http().requestsTo(u"/v1/auth/login"_s).size(), 0);

    emailField->clear();
    QTest::keyClicks(emailField, email);
    // The model follows the field as it is typed, before any login is sent.
    QCOMPARE(model->loginEmail.get(), email);
    // The password typed for the first attempt is still in the field; only the email had to be
    // replaced.
    QTest::keyClick(passwordField, Qt::Key_Return);
    QTRY_VERIFY(model->isAuthenticated());
    QCOMPARE(m_service->http().requestsTo(u"/v1/auth/login"_s).size(), 1);
    QTRY_COMPARE(status->text(), u"可用积分：88"_s);

    model->logout();
    // Only the password is supplied again after the logout; the email has to have survived it for
    // this login to succeed.
    model->loginPassword = password;
    find<QPushButton>(form, u"loginButton"_s)->click();
    QTRY_VERIFY(model->isAuthenticated());
    QCOMPARE(m_service->http().requestsTo(u"/v1/auth/login"_s).size(), 2);
}

// The service stops taking the login while only the polling talks to it: the form comes at once, the song
// keeps its state and is asked about again after the new login.
void ShellWindowsTest::refusedBackgroundPollBringsTheForm()
{
    auto model = makeModel();
    ContentView gate(*model);
    gate.show();
    logIn(*model);
    QTRY_VERIFY(gate.shell() && gate.shell()->isVisible());
    QTRY_VERIFY(model->recordPollingStarted()); // the shell's look at the balance starts it

    GenerationRecord song = recordIn(u"R1"_s, u"生成中"_s);
    song.workflow = true;
    // The job id ties the record to the generation entered at the service below, and is what the
    // poll puts into its request path.
    song.apiJobId = u"t1"_s;
    song.processingStartedAt = QDateTime::currentDateTimeUtc();
    m_service->generations.insert(u"t1"_s, FakeQuorvelService::Generation {u"t1"_s, u"R1"_s, {}, u"processing"_s});
    // The token is revoked before the record goes in. The polling loop has nothing to ask about
    // until then, so its question about this song is the one that gets refused.
    m_service->revokeToken(model->apiKey());
    model->insertRecord(song);

    auto* form = find<LoginView>(gate, u"loginView"_s);
    QTRY_VERIFY(form->isVisible());
    QCOMPARE(find<QLabel>(*form, u"statusLabel"_s)->text(), u"登录已失效，请重新登录"_s);
    QVERIFY(!gate.shell());
    // The whole record is compared, not just its status: a refused login must not be booked as a
    // failure of the song.
    QCOMPARE(model->findRecord(u"R1"_s).value(), song);

    // Taken before the new login, since the refused poll has already asked about this song. Only a
    // count above this one proves that polling resumed.
    const qsizetype asked = m_service->http().requestsTo(u"/v1/generations/t1"_s).size();
    QTest::keyClicks(find<QLineEdit>(*form, u"emailField"_s), email);
    QTest::keyClicks(find<QLineEdit>(*form, u"passwordField"_s), password);
    find<QPushButton>(*form, u"loginButton"_s)->click();
    QTRY_VERIFY(gate.shell() && gate.shell()->isVisible());
    QTRY_VERIFY(m_service->http().requestsTo(u"/v1/generations/t1"_s).size() > asked);
    const FakeRequest last = m_service->http().requestsTo(u"/v1/generations/t1"_s).last();
    // Cuts off the seven characters of "Bearer " to get the bare token. It must be one the service
    // accepts, which rules out a poll still carrying the revoked one.
    QVERIFY(m_service->isValidToken(QString::fromUtf8(last.header("authorization").mid(7))));
    QCOMPARE(model->findRecord(u"R1"_s)->status, u"生成中"_s);
    QVERIFY(!model->findRecord(u"R1"_s)->transportFailures);

    model->isAuthenticated = false; // the polling loop ends before the model goes
    QTRY_VERIFY(!model->recordPollingStarted());
}

// The form takes the height its rows ask for: no title cut at its baseline, no field squeezed flat.
void ShellWindowsTest::loginFormShowsEveryRowWhole()
{
    auto model = makeModel();
    QTRY_VERIFY(!model->checkingSession());
    // A long message makes the status label wrap onto more lines, the case in which a form that is
    // too short would squeeze its other rows.
    model->balanceText = u"登录失败：账号或密码错误，请检查后重新输入"_s;
    AppWindows windows(*model);
    windows.mainWindow()->resize(1180, 760);
    windows.mainWindow()->show();
    auto* form = windows.contentView()->findChild<LoginView*>();
    QTRY_VERIFY(form->isVisible());
    // Lets pending layout requests run, so that the sizes read below are the laid-out ones.
    QCoreApplication::processEvents();
    QVERIFY(form->width() >= 440);
    int checked = 0;
    for (QWidget* w : form->findChildren<QWidget*>()) {
        if (!qobject_cast<QLabel*>(w) && !qobject_cast<QLineEdit*>(w) && !qobject_cast<QPushButton*>(w))
            continue;
        // Counted so that the loop cannot pass by finding nothing. A label, field or button added
        // to the form, or taken from it, changes the expected total below.
        ++checked;
        // A wrapping label may be narrower than its hint, never shorter than its text at that width.
        const bool wraps = w->hasHeightForWidth();
        // For a wrapping label the hint's height belongs to the hint's width. Once the label is
        // narrower it needs more lines, so its height is asked for at the width it really has, and
        // its width is not checked.
        const QSize hint = w->sizeHint();
        const int height = wraps ? w->heightForWidth(w->width()) : hint.height();
        QVERIFY2(w->height() >= height && (wraps || w->width() >= hint.width()),
            qPrintable(u"%1: %2×%3 for a hint of %4×%5"_s.arg(w->objectName())
                           .arg(w->width())
                           .arg(w->height())
                           .arg(hint.width())
                           .arg(height)));
    }
    QCOMPARE(checked, 9);
    saveScreenshot(*form, u"login-form"_s);
}

// One row per page id that setPage() takes, with the three texts of the header. The three writing
// pages share one subtitle, held in `creative`.
void ShellWindowsTest::heroTextsPerPage_data()
{
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("eyebrow");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("subtitle");
    const QString creative = u"创建歌词和编曲提示词，再通过Quorvel API 生成音乐。"_s;
    QTest::newRow("files") << u"files"_s << u"QUORVEL · GENERATE"_s << u"歌词批量生成"_s
                           << u"选择 TXT 歌词目录，设置生成参数，批量提交并保存成品。"_s;
    QTest::newRow("tasks") << u"tasks"_s << u"QUORVEL · RECORDS"_s << u"生成任务"_s
                           << u"查看每首歌曲的生成状态、音频链接与本地文件。"_s;
    QTest::newRow("library") << u"library"_s << u"QUORVEL · DISTRIBUTE"_s << u"成品库"_s
                             << u"选择歌曲和发行账号，直接启动发行；成功后自动标记已发行。"_s;
    QTest::newRow("pending") << u"pending"_s << u"QUORVEL · DISTRIBUTE"_s << u"待发行"_s
                             << u"按番茄账号核对待发行歌曲、歌词与艺人，再进入上传。"_s;
    QTest::newRow("fanqie") << u"fanqie"_s << u"QUORVEL · DISTRIBUTE"_s << u"发行记录"_s
                            << u"查看每个版本的发行进度、成功记录及失败原因，支持手动标记。"_s;
    QTest::newRow("artists") << u"artists"_s << u"QUORVEL · DISTRIBUTE"_s << u"音乐人资料采集"_s
                             << u"按番茄账号采集音乐人身份，明确选择同名艺人的完整 ID。"_s;
    QTest::newRow("kugou") << u"kugou"_s << u"QUORVEL · CREATIVE"_s << u"酷狗榜单选歌"_s
                           << u"在酷狗榜单中选择参考歌曲，再交给仿写或超级仿写流水线。"_s;
    QTest::newRow("original") << u"original"_s << u"QUORVEL · CREATIVE"_s << u"原创写歌"_s << creative;
    QTest::newRow("copywrite") << u"copywrite"_s << u"QUORVEL · CREATIVE"_s << u"参考仿写"_s << creative;
    QTest::newRow("parody") << u"parody"_s << u"QUORVEL · CREATIVE"_s << u"超级仿写"_s << creative;
    QTest::newRow("pipeline") << u"pipeline"_s << u"QUORVEL · CREATIVE"_s << u"批量流水线"_s
                              << u"用题材或参考歌曲安排多首作品自动创作。"_s;
    QTest::newRow("daily") << u"daily"_s << u"QUORVEL · CREATIVE"_s << u"音乐人任务"_s
                           << u"给音乐人安排任务，立即执行；需要每天重复时再开启定时。"_s;
}

// The shell here has had no page added through addPage(), so the header texts must depend on the
// page id alone.
void ShellWindowsTest::heroTextsPerPage()
{
    QFETCH(QString, page);
    QFETCH(QString, eyebrow);
    QFETCH(QString, title);
    QFETCH(QString, subtitle);
    auto model = makeModel();
    WorkflowShell shell(*model);
    shell.setPage(page);
    QCOMPARE(find<QLabel>(shell, u"heroEyebrowLabel"_s)->text(), eyebrow);
    QCOMPARE(find<QLabel>(shell, u"heroTitleLabel"_s)->text(), title);
    QCOMPARE(find<QLabel>(shell, u"heroSubtitleLabel"_s)->text(), subtitle);
    // Only the musician-task table spans the whole column.
    QCOMPARE(find<QWidget>(shell, u"pageFrame"_s)->maximumWidth(), page == u"daily"_s ? QWIDGETSIZE_MAX : 1500);
}

// Checks a shell as first built, then adds one page and follows its sidebar entry from appearing
// to being chosen.
void ShellWindowsTest::freshShellFramesFilesPage()
{
    auto model = makeModel();
    model->balanceText = u"可用积分：88"_s;
    WorkflowShell shell(*model);
    QCOMPARE(shell.page(), u"files"_s);
    QCOMPARE(find<QLabel>(shell, u"heroEyebrowLabel"_s)->text(), u"QUORVEL · GENERATE"_s);
    QCOMPARE(find<QLabel>(shell, u"heroTitleLabel"_s)->text(), u"歌词批量生成"_s);
    QCOMPARE(shell.minimumSize(), QSize(1080, 680));
    QCOMPARE(find<QWidget>(shell, u"sidebarColumn"_s)->width(), 218);
    QTRY_COMPARE(find<QLabel>(shell, u"balanceChipLabel"_s)->text(), u"可用积分：88"_s);

    // An entry appears with its page; choosing a writing page sets the writing mode.
    auto* page = new QLabel(u"参考"_s);
    shell.addPage(u"copywrite"_s, page);
    auto* entry = find<QPushButton>(shell, u"copywriteSidebarButton"_s);
    // isHidden() tells the widget's own state. isVisible() would be false for every child here,
    // because the shell itself is not shown. The library entry stays hidden as no page was added
    // for it.
    QVERIFY(!entry->isHidden());
    QVERIFY(find<QPushButton>(shell, u"librarySidebarButton"_s)->isHidden());
    entry->click();
    QCOMPARE(shell.page(), u"copywrite"_s);
    QCOMPARE(model->creativeMode.get(), u"copywrite"_s);
    QVERIFY(entry->isChecked());

    find<QPushButton>(shell, u"logoutButton"_s)->click();
    QVERIFY(!model->isAuthenticated());
}

void ShellWindowsTest::badgesCountVisibleRecords()
{
    auto model = makeModel();
    // Three records count as executing (a and b generating, c queued) and two as needing attention
    // (d failed, e failed and skipped). The finished f and the unknown status of g belong to
    // neither badge.
    model->generationRecords = RecordList {recordIn(u"a"_s, u"生成中"_s), recordIn(u"b"_s, u"生成中"_s),
        recordIn(u"c"_s, u"排队中"_s), recordIn(u"d"_s, u"生成失败"_s), recordIn(u"e"_s, u"失败已跳过"_s),
        recordIn(u"f"_s, u"生成成功"_s), recordIn(u"g"_s, u"别的状态"_s)};
    // A stored id that matches no record must not lower any count.
    m_world->defaults().setStringArray(u"deletedGenerationHistoryIDs"_s, {u"zz"_s});
    WorkflowShell shell(*model);
    QCOMPARE(shell.visibleExecutingTaskCount(), 3);
    QCOMPARE(shell.visibleAttentionTaskCount(), 2);
    // Only the first label is waited for. The second is compared at once, so both badges have to
    // be brought up to date together.
    QTRY_COMPARE(find<QLabel>(shell, u"executingBadgeLabel"_s)->text(), u"3"_s);
    QCOMPARE(find<QLabel>(shell, u"attentionBadgeLabel"_s)->text(), u"2需处理"_s);

    // Hiding d leaves e as the only one needing attention, so the badge goes from 2 to 1 while the
    // record stays in the model.
    shell.hiddenRows().hide(HiddenRows::List::Tasks, {u"d"_s}); // the badges drop at once
    QTRY_COMPARE(find<QLabel>(shell, u"attentionBadgeLabel"_s)->text(), u"1需处理"_s);

    // With nothing to count the badges disappear rather than show a zero.
    model->generationRecords = RecordList {};
    QTRY_VERIFY(find<QLabel>(shell, u"executingBadgeLabel"_s)->isHidden());
    QVERIFY(find<QLabel>(shell, u"attentionBadgeLabel"_s)->isHidden());
}

// The settings button shows its gear; the window's first focus does not land on a header button.
void ShellWindowsTest::settingsButtonShowsGearAndTakesNoFirstFocus()
{
    auto model = makeModel();
    logIn(*model);
    AppWindows windows(*model);
    windows.mainWindow()->show();
    // focusWidget() is null until a window is active, and the focus checks below would then pass
    // without proving anything.
    QVERIFY(QTest::qWaitForWindowActive(windows.mainWindow()));
    QTRY_VERIFY(windows.contentView()->shell() && windows.contentView()->shell()->isVisible());
    auto* settings = find<QPushButton>(*windows.mainWindow(), u"settingsButton"_s);
    QVERIFY(!settings->icon().isNull());
    // An icon can be non-null and still draw nothing, for example when its image cannot be loaded,
    // so it is rendered once at 16 pixels.
    QVERIFY(!settings->icon().pixmap(16).toImage().isNull());
    QVERIFY(QApplication::focusWidget() != settings);
    QVERIFY(QApplication::focusWidget() != find<QPushButton>(*windows.mainWindow(), u"logoutButton"_s));
    // A Space typed at start neither logs out nor opens the settings.
    if (QWidget* focus = QApplication::focusWidget())
        QTest::keyClick(focus, Qt::Key_Space);
    QVERIFY(model->isAuthenticated());
    // The settings window is built on first use, so a null pointer shows that it was never asked
    // for.
    QVERIFY(!windows.settingsView());
    settings->click();
    QTRY_VERIFY(windows.settingsView() && windows.settingsView()->isVisible());
}

// Keys and modifiers travel as int, which a test table can hold without further registration, and
// are cast back before the key is sent.
void ShellWindowsTest::closeKeysCloseUtilityWindows_data()
{
    QTest::addColumn<bool>("settings");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::newRow("settings, Escape") << true << int(Qt::Key_Escape) << int(Qt::NoModifier);
    QTest::newRow("settings, Ctrl+W") << true << int(Qt::Key_W) << int(Qt::ControlModifier);
    QTest::newRow("task centre, Escape") << false << int(Qt::Key_Escape) << int(Qt::NoModifier);
    QTest::newRow("task centre, Ctrl+W") << false << int(Qt::Key_W) << int(Qt::ControlModifier);
}

void ShellWindowsTest::closeKeysCloseUtilityWindows()
{
    QFETCH(bool, settings);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    auto model = makeModel();
    AppWindows windows(*model);
    if (settings)
        windows.showSettings();
    else
        windows.showRecords();
    // Read only after the window has been shown, because there may be no window before that. The
    // cast gives both branches one common type.
    QWidget* window = settings ? static_cast<QWidget*>(windows.settingsView()) : windows.recordsView();
    QVERIFY(QTest::qWaitForWindowActive(window));
    // The key goes where the operator's would: to the widget with the focus, else the window.
    QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : window;
    QTest::keyClick(target, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QTRY_VERIFY(!window->isVisible());
    // Closed, not gone: it opens again as it was.
    settings ? windows.showSettings() : windows.showRecords();
    // The same pointer means the window was only hidden on closing. One that deleted itself would
    // leave `window` dangling for this compare.
    QCOMPARE(settings ? static_cast<QWidget*>(windows.settingsView()) : windows.recordsView(), window);
}

// A window is first cut to the free area less 48 pixels of height for its frame, but never below
// its minimum, then centred and pushed back inside. On the laptop 741 - 48 = 693, so a preferred
// height of 820 becomes 693. Centred on 397 it would start at 51 and end at 744, past the 720 that
// leaves the frame its room, so it moves up to 27, just below the top bar.
void ShellWindowsTest::windowPlacement_data()
{
    QTest::addColumn<QSize>("preferred");
    QTest::addColumn<QSize>("minimum");
    QTest::addColumn<QRect>("available");
    QTest::addColumn<QPoint>("centre");
    QTest::addColumn<QRect>("placed");
    const QRect desktop(0, 0, 1920, 1040); // 1920×1080 less a 40-pixel panel
    const QRect laptop(0, 27, 1366, 741); // 1366×768 less a 27-pixel top bar
    QTest::newRow("room: preferred size, centred")
        << QSize(680, 820) << QSize(520, 440) << desktop << QPoint(960, 520) << QRect(620, 110, 680, 820);
    QTest::newRow("laptop: settings shorter, below the top bar")
        << QSize(680, 820) << QSize(520, 440) << laptop << QPoint(683, 397) << QRect(343, 27, 680, 693);
    QTest::newRow("laptop: console at full width, shorter")
        << QSize(1140, 740) << QSize(760, 520) << laptop << QPoint(683, 397) << QRect(113, 27, 1140, 693);
    // Centred, the top would be 1000 - 390 = 610. The lowest top that still fits is 1040 - 48 -
    // 780 = 212.
    QTest::newRow("centre near the bottom edge: moved up")
        << QSize(680, 780) << QSize(560, 480) << desktop << QPoint(960, 1000) << QRect(620, 212, 680, 780);
    QTest::newRow("centre left of the screen: moved right")
        << QSize(820, 480) << QSize(820, 480) << desktop << QPoint(-300, 500) << QRect(0, 260, 820, 480);
    // The minimum wins over the screen: 760×520 is kept on 700×500. The overflow goes to the right
    // and the bottom, so the title bar stays within reach.
    QTest::newRow("screen smaller than the minimum: top-left stays on screen")
        << QSize(1140, 740) << QSize(760, 520) << QRect(0, 0, 700, 500) << QPoint(350, 250) << QRect(0, 0, 760, 520);
    // Positions are in coordinates of the whole desktop, so the result must stay right of 1920:
    // 2600 - 340 = 2260.
    QTest::newRow("second screen to the right") << QSize(680, 820) << QSize(520, 440) << QRect(1920, 0, 1366, 768)
                                                << QPoint(2600, 384) << QRect(2260, 0, 680, 720);
}

void ShellWindowsTest::windowPlacement()
{
    QFETCH(QSize, preferred);
    QFETCH(QSize, minimum);
    QFETCH(QRect, available);
    QFETCH(QPoint, centre);
    QFETCH(QRect, placed);
    QCOMPARE(WindowFit::placement(preferred, minimum, available, centre), placed);
}

// The settings and task-centre windows resize, open inside the screen (the 800×600 test screen is smaller
// than the settings window's default size and narrower than the task centre's minimum, which then keeps its
// top-left corner on screen) and can be made as small as a laptop's screen allows.
void ShellWindowsTest::utilityWindowsOpenInsideTheScreen()
{
    auto model = makeModel();
    AppWindows windows(*model);
    windows.mainWindow()->resize(1180, 760);
    windows.mainWindow()->show();
    windows.showSettings();
    windows.showRecords();
    for (QWidget* window :
        {static_cast<QWidget*>(windows.settingsView()), static_cast<QWidget*>(windows.recordsView())}) {
        const QRect screen = window->screen()->availableGeometry();
        // The frame includes the title bar and borders, which must be on screen too; geometry()
        // would leave them out.
        const QRect frame = window->frameGeometry();
        // A window whose minimum exceeds the screen cannot fit, so only its top-left corner is
        // asked for.
        if (window->minimumSize().width() <= screen.width() && window->minimumSize().height() <= screen.height())
            QVERIFY2(screen.contains(frame), qPrintable(window->objectName()));
        else
            QVERIFY2(screen.contains(frame.topLeft()), qPrintable(window->objectName()));
        // Qt's largest widget size means that no maximum was set, so the operator can enlarge the
        // window.
        QCOMPARE(window->maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
        QVERIFY(window->minimumSize().width() <= 1300 && window->minimumSize().height() <= 700);
    }
    // size() is without the frame, so the room set aside for the frame is taken off the screen
    // before the default size is limited to it.
    QCOMPARE(windows.settingsView()->size(),
        SettingsView::defaultSize.boundedTo(
            windows.settingsView()->screen()->availableGeometry().size() - WindowFit::frameAllowance));
}

// Return and Enter are separate key codes and both press the default button of a dialog, so both
// are tried. Each keyboard row must end without a confirmation; only the click gives one.
void ShellWindowsTest::destructiveConfirmationDefaultsToCancel_data()
{
    QTest::addColumn<int>("key"); // 0: a click on the destructive button
    QTest::addColumn<bool>("toFocus"); // the key goes to the focused button, else to the box
    QTest::addColumn<bool>("confirmed");
    QTest::newRow("Return on the box") << int(Qt::Key_Return) << false << false;
    QTest::newRow("Return on the focus") << int(Qt::Key_Return) << true << false;
    QTest::newRow("Enter on the focus") << int(Qt::Key_Enter) << true << false;
    QTest::newRow("Escape on the box") << int(Qt::Key_Escape) << false << false;
    QTest::newRow("Escape on the focus") << int(Qt::Key_Escape) << true << false;
    QTest::newRow("destructive clicked") << 0 << false << true;
}

// The real alert: only a deliberate press on the destructive button goes ahead.
void ShellWindowsTest::destructiveConfirmationDefaultsToCancel()
{
    QFETCH(int, key);
    QFETCH(bool, toFocus);
    QFETCH(bool, confirmed);
    QWidget parent;
    parent.show();
    int confirmations = 0;
    // Returns while the alert is still open, so the test can reach the box through its parent. The
    // callback counts, which would also reveal a confirmation given twice.
    Confirmation::ask(&parent, u"确认清除本机素材？"_s, u"歌曲、歌词与封面文件将从本机删除。"_s, u"确认清除"_s,
        [&] { ++confirmations; });
    // Guarded, because the box may delete itself on closing. The wait at the end accepts either
    // outcome, hidden or gone.
    QPointer<QMessageBox> box = parent.findChild<QMessageBox*>();
    QVERIFY(box);
    QVERIFY(QTest::qWaitForWindowActive(box));
    QAbstractButton* cancel = box->button(QMessageBox::Cancel);
    QCOMPARE(cancel->text(), u"取消"_s);
    if (key == 0) {
        const QList<QAbstractButton*> buttons = box->buttons();
        // Found by its label: unlike Cancel, it has no standard button id to ask for.
        const auto destructive = std::find_if(
            buttons.cbegin(), buttons.cend(), [](QAbstractButton* b) { return b->text() == u"确认清除"_s; });
        QVERIFY(destructive != buttons.cend());
        QTest::mouseClick(*destructive, Qt::LeftButton);
    } else {
        QWidget* target = toFocus ? box->focusWidget() : box.data();
        QVERIFY(target);
        QTest::keyClick(target, Qt::Key(key));
    }
    QTRY_VERIFY(!box || !box->isVisible());
    QCOMPARE(confirmations, confirmed ? 1 : 0);
}

void ShellWindowsTest::settingsCleanupDays()
{
    auto model = makeModel();
    model->generationRecords = RecordList {recordIn(u"old"_s, u"生成成功"_s)};
    SettingsView settings(*model);
    settings.show();
    auto* days = find<QLineEdit>(settings, u"cleanupDaysField"_s);
    auto* summary = find<QLabel>(settings, u"cleanupSummaryLabel"_s);
    auto* message = find<QLabel>(settings, u"cleanupMessageLabel"_s);
    QCOMPARE(days->text(), u"7"_s); // nothing stored yet
    QVERIFY(summary->isHidden());

    // previewFinished marks the end of each preview, also of one turned down for bad input. Every
    // step waits for it before reading the labels, and the first preview is over before the second
    // is started.
    QSignalSpy previewed(&settings, &SettingsView::previewFinished);
    find<QPushButton>(settings, u"threeDaysButton"_s)->click();
    QTRY_COMPARE(previewed.count(), 1);
    // Three days are chosen first so that going back to a week is a real change; the 7 stored
    // below can then only have come from this click.
    find<QPushButton>(settings, u"oneWeekButton"_s)->click();
    QTRY_COMPARE(previewed.count(), 2);
    QCOMPARE(days->text(), u"7"_s);
    QCOMPARE(m_world->defaults().integer(u"cleanupRetentionDays"_s), std::optional<qint64>(7));
    QVERIFY(!summary->isHidden());
    // Only the form of the summary is fixed, not its numbers: records and files to clean, a size,
    // and the records protected or skipped.
    QVERIFY2(QRegularExpression(u"^可清理 \\d+ 条记录 / \\d+ 个文件 · .+；保护或跳过 \\d+ 条$"_s)
                 .match(summary->text())
                 .hasMatch(),
        qPrintable(summary->text()));

    // One value on each side of the accepted range of 0 to 36500. Either one brings the message,
    // hides the old summary and leaves the stored 7 alone.
    for (const QString& bad : {u"-1"_s, u"40000"_s}) {
        days->clear();
        QTest::keyClicks(days, bad);
        previewed.clear();
        find<QPushButton>(settings, u"previewCleanupButton"_s)->click();
        QTRY_COMPARE(previewed.count(), 1);
        QCOMPARE(message->text(), u"请输入0至36500的整数天数"_s);
        QVERIFY(summary->isHidden());
    }
    QCOMPARE(m_world->defaults().integer(u"cleanupRetentionDays"_s), std::optional<qint64>(7));

    // A range without records opens no confirmation.
    int asked = 0;
    // Takes the place of the real alert and only counts. It does not call the function it is
    // handed, so nothing would be cleaned even if the question came.
    Confirmation::setHandler(
        [&](QWidget*, const QString&, const QString&, const QString&, std::function<void()>) { ++asked; });
    days->clear();
    QTest::keyClicks(days, u"30"_s);
    previewed.clear();
    find<QPushButton>(settings, u"performCleanupButton"_s)->click();
    // The cleanup button runs a preview first, and whether to ask depends on its result; once that
    // preview is finished, a count of 0 means that no question was put.
    QTRY_COMPARE(previewed.count(), 1);
    QCOMPARE(asked, 0);

    // A second view reads the stored value. The 30 days were kept although there was nothing to
    // clean.
    SettingsView reopened(*model);
    QCOMPARE(find<QLineEdit>(reopened, u"cleanupDaysField"_s)->text(), u"30"_s);
}

void ShellWindowsTest::settingsEditsStayUnsavedUntilSave()
{
    auto model = makeModel();
    SettingsView settings(*model);
    auto* mv = find<QComboBox>(settings, u"mvCombo"_s);
    QCOMPARE(mv->currentData().toString(), u"chirp-hawk"_s);
    mv->setCurrentIndex(2);
    // setCurrentIndex() does not emit activated(), which Qt sends only for a choice made by the
    // user, so the signal is sent by hand.
    Q_EMIT mv->activated(2);
    QCOMPARE(model->mv.get(), u"chirp-goose"_s); // the next submission uses it at once
    // The choice is in the model but not in the stored defaults; those get their value only with
    // the save button below.
    QVERIFY(!m_world->defaults().string(u"mv"_s));

    auto* interval = find<QSpinBox>(settings, u"submitIntervalSpin"_s);
    interval->setValue(99);
    QCOMPARE(model->submitInterval.get(), 60); // the stepper stops at 60
    QTRY_COMPARE(find<QLabel>(settings, u"submitIntervalLabel"_s)->text(), u"提交间隔 60 秒（0 为最快）"_s);

    find<QPushButton>(settings, u"saveSettingsButton"_s)->click();
    QCOMPARE(m_world->defaults().string(u"mv"_s), std::optional<QString>(u"chirp-goose"_s));
    QCOMPARE(m_world->defaults().integer(u"submitInterval"_s), std::optional<qint64>(60));
}

void ShellWindowsTest::recordsTableShowsTotalsAndActions()
{
    auto model = makeModel();
    // Three kinds of record: `linked` has two links and two files, `local` one file and no link,
    // `running` neither. That gives the totals below: 3 songs, 2 linked versions and 2 + 1 = 3
    // saved ones. The running song counts neither as a success nor as a failure.
    GenerationRecord linked = recordIn(u"linked"_s, u"生成成功"_s);
    linked.remoteAudioURLs = QStringList {u"https://cdn.test/1.mp3"_s, u"https://cdn.test/2.mp3"_s};
    linked.audioFiles = {u"/out/a/版本1/a_1.mp3"_s, u"/out/a/版本2/a_2.mp3"_s};
    linked.outputFolder = u"/out/a"_s;
    GenerationRecord local = recordIn(u"local"_s, u"生成失败"_s);
    local.audioFiles = {u"/out/b/版本1/b_1.mp3"_s};
    local.workflow = true;
    local.error = QString(200, u'长') + u"Pelino"_s;
    GenerationRecord running = recordIn(u"running"_s, u"生成中"_s);
    running.workflow = true;
    model->generationRecords = RecordList {linked, local, running};
    // The second link of the first record is playing, so its button in the table must offer to
    // pause.
    model->playingPath = u"https://cdn.test/2.mp3"_s;

    RecordsView view(*model);
    view.resize(820, 480); // the window's default size
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QCOMPARE(find<QLabel>(view, u"totalsLabel"_s)->text(), u"共 3 首 · 已取链 2 个版本 · 已保存 3 个版本"_s);
    QCOMPARE(find<QLabel>(view, u"outcomesLabel"_s)->text(), u"成功 1 · 未成功 1"_s);
    auto* table = find<QTableWidget>(view, u"recordsTable"_s);
    QCOMPARE(table->rowCount(), 3);

    // Lists the button labels of one cell in order, with "(off)" added to disabled ones, so a
    // single compare covers presence, order and state.
    const auto buttonsIn = [&](int row, int column) {
        QStringList labels;
        for (QPushButton* b : table->cellWidget(row, column)->findChildren<QPushButton*>())
            labels.append(b->text() + (b->isEnabled() ? QString() : u"(off)"_s));
        return labels;
    };
    // Two versions give two buttons, not four, although each one has both a link and a file.
    QCOMPARE(buttonsIn(0, 4), (QStringList {u"播放 1"_s, u"暂停"_s}));
    QCOMPARE(buttonsIn(1, 4), QStringList {u"播放 1"_s});
    QCOMPARE(table->item(0, 3)->text(), u"2 个音频"_s);
    QCOMPARE(table->item(2, 3)->text(), u"—"_s);
    // The folder button is always present but works only where the record has an output folder.
    // The retry button is there for the two records with `workflow` set, and missing for the
    // first.
    QCOMPARE(buttonsIn(0, 5), QStringList {u"目录"_s});
    QCOMPARE(buttonsIn(1, 5), (QStringList {u"目录(off)"_s, u"重试"_s}));
    QCOMPARE(buttonsIn(2, 5), (QStringList {u"目录(off)"_s, u"重试"_s}));
    auto* error = table->cellWidget(1, 2)->findChild<QLabel*>(u"errorLabel"_s);
    QVERIFY(error->toolTip().endsWith(u"Quorvel"_s));
    QVERIFY(error->text().endsWith(u"…"_s)); // one truncated line
    // The label has to stay inside its column; at its natural width the long error would run over
    // the next one.
    QVERIFY(error->width() <= table->columnWidth(2));

    // Every column shows whole at the default size, also with enough rows for a vertical scroll bar.
    RecordList many;
    // Thirty rows do not fit into a height of 480, which forces the vertical scroll bar. It takes
    // width from the viewport, so the columns have to be shared out anew.
    for (int i = 0; i < 30; ++i)
        many.append(recordIn(u"r%1"_s.arg(i), u"生成中"_s));
    model->generationRecords = many;
    QTRY_VERIFY(table->verticalScrollBar()->isVisible());
    QHeaderView* header = table->horizontalHeader();
    // The right edge of the last column must lie inside the viewport. This is awaited, since the
    // widths follow the scroll bar's appearance with a delay.
    QTRY_VERIFY(header->sectionViewportPosition(5) + header->sectionSize(5) <= table->viewport()->width());
    QVERIFY(!table->horizontalScrollBar()->isVisible());
    for (int column = 0; column < 6; ++column)
        QVERIFY2(header->sectionSize(column) >= 75, qPrintable(QString::number(column)));
}

// Between the minimums (780 in all) and the ideal widths (1040) each column grows in proportion:
// 910 is half way, so the first gets 130 + 15 = 145. Beyond that the last takes the surplus, 1200
// - 890 = 310. Below the minimums they shrink by the same factor, rounded down: 130 × 760 / 780
// gives 126, and the last takes what remains, 760 - 650 = 110. The widths add up to the available
// space in every row.
void ShellWindowsTest::recordsColumnWidths_data()
{
    QTest::addColumn<int>("available");
    QTest::addColumn<QList<int>>("widths");
    QTest::newRow("minimums") << 780 << QList<int> {130, 180, 150, 90, 120, 110};
    QTest::newRow("ideal") << 1040 << QList<int> {160, 240, 230, 90, 170, 150};
    QTest::newRow("half way") << 910 << QList<int> {145, 210, 190, 90, 145, 130};
    QTest::newRow("wider: the last takes the rest") << 1200 << QList<int> {160, 240, 230, 90, 170, 310};
    QTest::newRow("short of the minimums") << 760 << QList<int> {126, 175, 146, 87, 116, 110};
}

void ShellWindowsTest::recordsColumnWidths()
{
    QFETCH(int, available);
    QFETCH(QList<int>, widths);
    const std::array<int, RecordsColumns::count> actual = RecordsColumns::widths(available);
    QCOMPARE(QList<int>(actual.begin(), actual.end()), widths);
}

// Grabs each window for review by eye.
void ShellWindowsTest::screenshots()
{
    auto model = makeModel();
    QTRY_VERIFY(!model->checkingSession());
    model->balanceText = u"可用积分：88"_s;
    GenerationRecord record = recordIn(u"one"_s, u"生成中"_s);
    record.workflow = true;
    GenerationRecord failed = recordIn(u"two"_s, u"生成失败"_s);
    failed.workflow = true;
    failed.error = u"下载失败：连接被重置，已重试 3 次后放弃，请稍后在任务中心重试"_s;
    failed.remoteAudioURLs = QStringList {u"https://cdn.test/1.mp3"_s, u"https://cdn.test/2.mp3"_s};
    failed.outputFolder = u"/out/two"_s;
    model->generationRecords = RecordList {record, failed};

    AppWindows windows(*model);
    windows.mainWindow()->resize(1180, 760);
    windows.mainWindow()->show();
    QTRY_VERIFY(windows.contentView()->findChild<LoginView*>()->isVisible());
    // saveScreenshot() does not report a failed save, so the size of the file is checked to be
    // sure that a picture was written.
    QVERIFY(QFileInfo(saveScreenshot(*windows.mainWindow(), u"login"_s)).size() > 0);

    // The same order as in logIn(): the token first, then the flag that makes the gate build the
    // shell.
    model->apiKey = m_service->issueToken();
    model->isAuthenticated = true;
    QTRY_VERIFY(windows.contentView()->shell());
    QTRY_VERIFY(windows.contentView()->shell()->isVisible());
    // Wrapped rows need several rounds of layout, so the window is left to come to rest before it
    // is grabbed.
    grabWhenLaidOut(*windows.mainWindow(), u"shell"_s);

    // A page's way to another page switches the shell.
    WorkflowShell* shell = windows.contentView()->shell();
    shell->setPage(u"parody"_s);
    find<QPushButton>(*shell, u"enterPipelineButton"_s)->click();
    QCOMPARE(shell->page(), u"pipeline"_s);
    // Back to the page a fresh shell starts on, so the trip to the pipeline page leaves no trace
    // in the shell.
    shell->setPage(u"files"_s);

    windows.showSettings();
    saveScreenshot(*windows.settingsView(), u"settings"_s);
    windows.showRecords();
    // Opening it may have made the window smaller to fit the test screen; the picture should show
    // it at its usual size.
    windows.recordsView()->resize(820, 480); // its default size
    grabWhenLaidOut(*windows.recordsView(), u"task-centre"_s);
}

// Supplies main() with a QApplication, which widgets need, and runs all the tests. The .moc file
// is included after it because a Q_OBJECT class declared in a .cpp file needs its generated code
// in that same file.
QTEST_MAIN(ShellWindowsTest)
#include "shell_windows_test.moc"
