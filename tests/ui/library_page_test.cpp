// The finished-song library in the main window: the page by object name, on the real model and release
// manager, with real audio in a temporary output folder.
#include "model/app_model.h"
#include "platform/file_names.h"
#include "release/fanqie_upload_manager.h"
#include "ui/library/library_page.h"
#include "ui/library/library_scan.h"
#include "ui/library/library_state.h"
#include "ui/shell/app_windows.h"
#include "ui/shell/content_view.h"
#include "ui/shell/symbols.h"
#include "ui/shell/workflow_shell.h"

#include "async_wait.h"
#include "fake_quorvel_service.h"
#include "fixture_audio.h"
#include "screenshot.h"
#include "test_environment.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSemaphore>
#include <QTest>

#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

const QString email = u"singer@example.test"_s;

// Encodes a half-second tone once per run and copies it for each path. QFile::copy does not
// overwrite, so a path can be written once per test. The modification time becomes 08:`minutes`
// UTC on a fixed day, which lets a test decide which song is newest; `minutes` must stay within 0
// to 59 or the time is invalid. A failing QVERIFY here leaves this helper only: the test is marked
// failed, but its caller runs on.
void writeAudio(const QString& path, int minutes)
{
    static QTemporaryDir folder;
    static const QString tone = folder.filePath(u"tone.mp3"_s);
    if (!QFileInfo::exists(tone))
        QVERIFY(FixtureAudio::make(tone, FixtureAudio::Format::Mp3, 0.5));
    QDir().mkpath(QFileInfo(path).path());
    QVERIFY(QFile::copy(tone, path));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    // Qt sets a file's time through an open file, hence the open above.
    QVERIFY(
        file.setFileTime(QDateTime(QDate(2026, 11, 2), QTime(8, minutes), Qt::UTC), QFileDevice::FileModificationTime));
}

// Joins track id and label, such as "r1#0 版本 1", in child order, so one comparison checks which
// versions are shown, their order and their texts.
QStringList versionTexts(QWidget& root)
{
    QStringList texts;
    for (QPushButton* button : root.findChildren<QPushButton*>(u"versionButton"_s))
        texts.append(button->property("qvTrackID").toString() + u' ' + button->text());
    return texts;
}

// Finds a version by its track id, which is the record id, '#' and the version's index from 0.
// Null when no such button exists now, so callers that click at once rely on the card being built
// already.
QPushButton* versionButton(QWidget& root, const QString& trackID)
{
    for (QPushButton* button : root.findChildren<QPushButton*>(u"versionButton"_s)) {
        if (button->property("qvTrackID").toString() == trackID)
            return button;
    }
    return nullptr;
}

// The whole-song button carries no id of its own here, so the search goes through its card, which
// holds the song's id without the '#' part. Null also tells that the card is not built, which the
// large-library test uses.
QPushButton* songButton(QWidget& root, const QString& songID)
{
    for (QWidget* card : root.findChildren<QWidget*>(u"songCard"_s)) {
        if (card->property("qvSongID").toString() == songID)
            return card->findChild<QPushButton*>(u"wholeSongButton"_s);
    }
    return nullptr;
}

} // namespace

class LibraryPageTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void summarySelectionAndSearch();
    void cardsCutNoControl_data();
    void cardsCutNoControl();
    void newerRescanWins_data();
    void newerRescanWins();
    void tracksFollowRecordsAndScans();
    void deleteSelection_data();
    void deleteSelection();
    void markReleasedFollowsTheAccount();
    void markReleasedNamesWhatWasNotMarked_data();
    void markReleasedNamesWhatWasNotMarked();
    void outputFolderAndSidebarRescan();
    void shellOwnsOneManagerPerLogin();
    void releaseReachesNamesThatAreNotUtf8();
    void largeLibraryBuildsTheCardsInView();

private:
    //! Logs in, shows the library with these records and waits until `ready` (by default: its first scan
    //! applied, three versions shown); null when that does not happen.
    WorkflowShell* openLibrary(
        const std::function<bool(WorkflowShell&)>& ready = {}, std::optional<RecordList> records = std::nullopt);
    // Without an argument the path asked for is "out/", slash included;
    // releaseReachesNamesThatAreNotUtf8 appends a raw folder name straight to it.
    QString out(const QString& relative = {}) const { return m_world->path(u"out/"_s + relative); }

    // Declared in the order they are built: the service's origin goes into the environment, the
    // model is made from that environment, and the windows from the model. Keep this order, since
    // members are destroyed in reverse.
    std::unique_ptr<TestEnvironment> m_world;
    std::unique_ptr<FakeQuorvelService> m_service;
    std::unique_ptr<AppModel> m_model;
    std::unique_ptr<AppWindows> m_windows;
};

// Qt Test calls this before each test and each data row, so every row starts with a new
// environment, service and output folder. The model is left to the test, which may still change
// the environment before building it.
void LibraryPageTest::init()
{
    m_world = std::make_unique<TestEnvironment>();
    m_service = std::make_unique<FakeQuorvelService>();
    QVERIFY(m_service->listen());
    m_service->addAccount(email, u"secret-pass"_s);
    // Has to be set before a model is built from this environment; otherwise the model would not
    // be pointed at the local service.
    m_world->env.serviceOrigin = m_service->origin();
    // One record of two versions, and a loose song folder no record knows.
    writeAudio(out(u"晚风/版本1/晚风_1.mp3"_s), 1);
    writeAudio(out(u"晚风/版本2/晚风_2.mp3"_s), 2);
    writeAudio(out(u"Loose/x.mp3"_s), 3);
}

// Takes everything down from the windows to the environment, so that nothing outlives what it was
// built on. It also runs after a test that failed and returned early; resetting a pointer that was
// never filled does nothing.
void LibraryPageTest::cleanup()
{
    m_windows.reset();
    m_model.reset();
    m_service.reset();
    m_world.reset();
}

// Builds the model and windows anew, puts the model into the logged-in state by hand and clicks
// through to the library. Each stage waits for the one before it, and a stage that times out ends
// in null, so callers must check the result before using it. A test with other files or records
// has to pass its own `ready`, since the default waits for exactly three version buttons.
WorkflowShell* LibraryPageTest::openLibrary(
    const std::function<bool(WorkflowShell&)>& ready, std::optional<RecordList> records)
{
    m_model = std::make_unique<AppModel>(m_world->env);
    m_model->outputFolder = out();
    if (!records) {
        GenerationRecord record {
            u"r1"_s, u"晚风"_s, u"生成成功"_s, QDateTime(QDate(2026, 11, 1), QTime(9, 0), Qt::UTC)};
        record.outputFolder = out(u"晚风"_s);
        record.audioFiles = {out(u"晚风/版本1/晚风_1.mp3"_s), out(u"晚风/版本2/晚风_2.mp3"_s)};
        records = RecordList {record};
    }
    // Records and output folder are set before the windows exist, so the first scan already sees
    // them.
    m_model->generationRecords = *records;
    m_windows = std::make_unique<AppWindows>(*m_model);
    // The model checks its session at the start; waiting for the end of that keeps its outcome
    // from arriving after the login state set below.
    if (!QTest::qWaitFor([this] { return !m_model->checkingSession(); }))
        return nullptr;
    // The key comes before the flag: the shell appears once the model counts as authenticated, and
    // by then the key should be in place.
    m_model->apiKey = m_service->issueToken();
    m_model->isAuthenticated = true;
    m_windows->mainWindow()->resize(1180, 760);
    m_windows->mainWindow()->show();
    if (!QTest::qWaitFor([this] { return m_windows->contentView()->shell() != nullptr; }))
        return nullptr;
    WorkflowShell* shell = m_windows->contentView()->shell();
    shell->findChild<QPushButton*>(u"librarySidebarButton"_s)->click();
    // The scan has been applied and the page shows its three versions.
    const auto shown = [shell, &ready] {
        return ready ? ready(*shell) : shell->findChildren<QPushButton*>(u"versionButton"_s).size() == 3;
    };
    if (!QTest::qWaitFor(shown))
        return nullptr;
    return shell;
}

void LibraryPageTest::summarySelectionAndSearch()
{
    WorkflowShell* opened = openLibrary();
    QVERIFY(opened);
    WorkflowShell& shell = *opened;
    LibraryState& library = shell.library();
    QCOMPARE(shell.page(), u"library"_s);
    versionButton(shell, u"r1#0"_s)->click();
    auto* summary = shell.findChild<QLabel*>(u"librarySummaryLabel"_s);
    // Two songs (the record and the loose folder) with 2 + 1 versions. The texts are retried
    // because the page follows a changed selection on a later turn of the event loop.
    QTRY_COMPARE(
        summary->text(), u"选中整首歌曲会选择全部版本，也可单独选择版本。共 2 首 · 3 个本地版本 · 已选 1 个版本"_s);
    // This pointer is used again after the selection has changed twice, so the card must be
    // updated in place, not replaced.
    QPushButton* whole = songButton(shell, u"r1"_s);
    QCOMPARE(whole->accessibleName(), u"选择整首 晚风"_s);
    QCOMPARE(whole->property("qvCheck").toInt(), int(Symbols::Check::Some));
    // A found song's id is "library-" and its folder's path. It comes after the model's record,
    // although its file is dated a day later than that record.
    QCOMPARE(versionTexts(shell),
        (QStringList {u"r1#0 版本 1"_s, u"r1#1 版本 2"_s, u"library-%1#0 版本 1"_s.arg(out(u"Loose"_s))}));
    QVERIFY(shell.findChild<QPushButton*>(u"deleteSelectionButton"_s)->isEnabled());
    QVERIFY(shell.findChild<QWidget*>(u"coverLabel"_s)->property("qvHasCover") == false);
    grabWhenLaidOut(*m_windows->mainWindow(), u"library-page"_s);

    whole->click(); // mixed: one press selects both
    QTRY_COMPARE(library.selectedLibraryIDs.get(), (QSet<QString> {u"r1#0"_s, u"r1#1"_s}));
    QTRY_COMPARE(whole->property("qvCheck").toInt(), int(Symbols::Check::All));
    whole->click();
    QTRY_VERIFY(library.selectedLibraryIDs->isEmpty());

    // Selects one version before searching, to show that a filter changes the song and version
    // counts but not the selection: the summary below reads 0, 0 and still 1 selected.
    versionButton(shell, u"r1#1"_s)->click();
    auto* search = shell.findChild<QLineEdit*>(u"librarySearchField"_s);
    QTest::keyClicks(search, u"no such song"_s);
    QTRY_VERIFY(shell.findChild<QLabel*>(u"libraryEmptyLabel"_s)->isVisible());
    QTRY_COMPARE(
        summary->text(), u"选中整首歌曲会选择全部版本，也可单独选择版本。共 0 首 · 0 个本地版本 · 已选 1 个版本"_s);
    QVERIFY(!shell.findChild<QPushButton*>(u"selectAllButton"_s)->isEnabled());
    grabWhenLaidOut(*m_windows->mainWindow(), u"library-page-no-match"_s);
}

// Three sizes, each with and without release marks, give six rows, for instance "1080x680
// released". The size is that of the shell, not of the main window around it.
void LibraryPageTest::cardsCutNoControl_data()
{
    QTest::addColumn<QSize>("window");
    QTest::addColumn<bool>("released"); // the two-version song's versions marked released
    for (const QSize window : {QSize(1180, 760), QSize(1080, 680), QSize(1366, 740)}) {
        for (const bool released : {false, true}) {
            QTest::addRow("%dx%d%s", window.width(), window.height(), released ? " released" : "")
                << window << released;
        }
    }
}

// Beside the common two-version cards, a folder of 400 versions: no card cuts a control, and every version
// lies inside its card's version list, which scrolls only when it is long. 1366×740: a laptop's maximised window.
void LibraryPageTest::cardsCutNoControl()
{
    QFETCH(QSize, window);
    QFETCH(bool, released);
    WorkflowShell* opened = openLibrary();
    QVERIFY(opened);
    WorkflowShell& shell = *opened;
    // The remainder keeps the minutes valid: version 60 gets 08:00, version 61 gets 08:01.
    for (int version = 1; version <= 400; ++version)
        writeAudio(out(u"四百个版本/版本%1/a.mp3"_s.arg(version)), version % 60);
    awaitTask(shell.library().refreshLibrary());
    // The 400 new versions and the three from init().
    QTRY_COMPARE(shell.findChildren<QPushButton*>(u"versionButton"_s).size(), 403);
    // A mark lengthens the labels, from "版本 2" to "版本 2 · 已发行", so the same cards are tried with
    // wider buttons.
    if (released) {
        shell.library().selectedLibraryIDs = QSet<QString> {u"r1#0"_s, u"r1#1"_s};
        shell.library().markLibraryReleased();
        QTRY_COMPARE(versionButton(shell, u"r1#1"_s)->text(), u"版本 2 · 已发行"_s);
    }
    QMainWindow* main = m_windows->mainWindow();
    // The main window may be taller than the shell inside it; adding that difference gives the
    // shell the row's exact height. The next line waits until it has.
    main->resize(window + QSize(0, main->height() - shell.height()));
    QTRY_COMPARE(shell.size(), window);
    QVERIFY(settle(*main));
    grabWhenLaidOut(*main,
        u"library-400-versions-%1x%2%3"_s.arg(window.width())
            .arg(window.height())
            .arg(released ? u"-released"_s : QString()));

    // Maps the child's whole rectangle into the other widget and asks whether it lies inside, so
    // one cut edge is enough to fail. The child must be a descendant of `in`, as mapTo() requires.
    const auto whole = [](QWidget* child, QWidget* in) {
        return in->rect().contains(QRect(child->mapTo(in, QPoint(0, 0)), child->size()));
    };
    const QList<QWidget*> cards = shell.findChildren<QWidget*>(u"songCard"_s);
    QCOMPARE(cards.size(), 3);
    for (QWidget* card : cards) {
        const QString song = card->property("qvSongID").toString();
        auto* strip = card->findChild<QScrollArea*>(u"versionStrip"_s);
        QVERIFY2(whole(strip, card), qPrintable(song));
        QWidget* list = strip->widget();
        const bool long400 = card->findChildren<QPushButton*>(u"versionButton"_s).size() == 400;
        for (QPushButton* button : card->findChildren<QPushButton*>()) {
            // Buttons of the version list are measured against the full list, because a long one
            // legitimately runs beyond the visible strip; the other buttons are measured against
            // the card.
            const bool listed = list->isAncestorOf(button);
            QVERIFY2(whole(button, listed ? list : card), qPrintable(song + u' ' + button->text()));
            // A short list shows every control where the card is on screen.
            if (listed && !long400)
                QVERIFY2(whole(button, strip->viewport()), qPrintable(song + u' ' + button->text()));
        }
        // The list shows whole, or scrolls down to its last line.
        const int hidden = list->height() - strip->viewport()->height();
        // With a list 500 high in a viewport of 120, the scroll bar must reach 380, which brings
        // the last line into view. A list lower than its viewport gives a negative number, hence
        // the 0.
        QCOMPARE(strip->verticalScrollBar()->maximum(), std::max(0, hidden));
        QVERIFY2(hidden <= 0 || long400, qPrintable(song));
        // Asked relative to the card, so the answer does not depend on whether the card itself is
        // on screen.
        QVERIFY2(!strip->verticalScrollBar()->isVisibleTo(card) || long400, qPrintable(song));
        // A version's "播放" stays on the line of its own version button.
        const QList<QPushButton*> plays = card->findChildren<QPushButton*>(u"playButton"_s);
        const QList<QPushButton*> versions = card->findChildren<QPushButton*>(u"versionButton"_s);
        // Pairs the i-th play button with the i-th version button, which needs both lists in the
        // same order. geometry() counts from the parent widget, so the two buttons also have to
        // share one for their heights to compare. The first four pairs are enough for the long
        // list.
        for (qsizetype i = 0; i < std::min<qsizetype>(plays.size(), 4); ++i) {
            const int versionMiddle = versions.at(i)->geometry().center().y();
            QVERIFY2(
                plays.at(i)->geometry().top() <= versionMiddle && versionMiddle <= plays.at(i)->geometry().bottom(),
                qPrintable(song + u" 播放 of "_s + versions.at(i)->text()));
        }
        QVERIFY(whole(card->findChild<QPushButton*>(u"revealButton"_s), card));
    }
}

void LibraryPageTest::newerRescanWins_data()
{
    QTest::addColumn<bool>("olderFinishesFirst");
    QTest::newRow("older finishes first") << true;
    QTest::newRow("newer finishes first") << false;
}

// Two rescans with the folder changed between them: only the second one's result is applied.
void LibraryPageTest::newerRescanWins()
{
    QFETCH(bool, olderFinishesFirst);
    AppModel model(m_world->env);
    model.outputFolder = out();
    // Shared, as is the counter, because the scan function holds copies and may run beyond this
    // test's scope if a check fails early. One gate per scan lets the test choose which finishes
    // first.
    auto gates = std::make_shared<std::array<QSemaphore, 2>>();
    // Atomic because scans count it up on another thread while the test reads it; a scan held at
    // its gate on the test's own thread would block the test for good.
    auto calls = std::make_shared<std::atomic_int>(0);
    LibraryState library(model, std::make_shared<FanqieUploadManager>(m_world->env), nullptr,
        [gates, calls](const QString& root, const RecordList& records) {
            // The first scan gets 0, the second 1. There are two gates, so a third scan would
            // index past the array.
            const int call = (*calls)++;
            // The folder is read before the wait, so a held scan already has its result and the
            // gates decide nothing but the order of arrival.
            QList<GenerationRecord> found = LibraryScan::scan(root, records, QDateTime::currentDateTimeUtc());
            (*gates)[call].acquire(); // held until the test lets this scan finish
            return found;
        });
    QCoro::Task<void> first = library.refreshLibrary();
    // Once the count is 1, the first scan owns gate 0 and the rescan started below is sure to take
    // gate 1.
    QTRY_COMPARE(calls->load(), 1);
    writeAudio(out(u"Second/y.mp3"_s), 9);
    QCoro::Task<void> second = library.refreshLibrary();
    QTRY_COMPARE(calls->load(), 2);

    (*gates)[olderFinishesFirst ? 0 : 1].release();
    (*gates)[olderFinishesFirst ? 1 : 0].release();
    // Both tasks are awaited before the check, so the outdated result has had its chance to
    // overwrite the newer one in either row.
    awaitTask(std::move(first));
    awaitTask(std::move(second));
    QStringList titles;
    for (const GenerationRecord& record : library.discoveredRecords.get())
        titles.append(record.title);
    // Newest first: Second is from 08:09, Loose from 08:03, 晚风 from 08:01 and 08:02. The model has
    // no records here, so 晚风 is found by the scan too.
    QCOMPARE(titles, (QStringList {u"Second"_s, u"Loose"_s, u"晚风"_s}));
}

void LibraryPageTest::tracksFollowRecordsAndScans()
{
    AppModel model(m_world->env);
    model.outputFolder = out();
    LibraryState library(model, std::make_shared<FanqieUploadManager>(m_world->env));
    awaitTask(library.refreshLibrary());
    const QString loose = u"library-%1#0"_s.arg(out(u"Loose"_s));
    // One id that exists and one that no track has; both must be gone after the next scan.
    library.selectedLibraryIDs = QSet<QString> {loose, u"gone#0"_s};
    QCOMPARE(library.libraryTracks().size(), 3);

    // A record of the model takes over the loose file at once; the next scan drops the synthetic record
    // and its id leaves the selection.
    GenerationRecord adopted {u"r9"_s, u"x"_s, u"生成成功"_s, QDateTime::currentDateTimeUtc()};
    adopted.audioFiles = {out(u"Loose/x.mp3"_s)};
    model.generationRecords = RecordList {adopted};
    QCOMPARE(library.libraryTracks().constFirst().id(), u"r9#0"_s);
    // Still three: the adopted file now counts under r9 and no longer under the found song, beside
    // the two versions of 晚风.
    QCOMPARE(library.libraryTracks().size(), 3);
    awaitTask(library.refreshLibrary());
    QCOMPARE(library.discoveredRecords->size(), 1);
    QVERIFY(library.selectedLibraryIDs->isEmpty());
}

void LibraryPageTest::deleteSelection_data()
{
    QTest::addColumn<bool>("busyElsewhere");
    QTest::newRow("to the Trash") << false;
    QTest::newRow("a job of another account awaits authorisation") << true;
}

void LibraryPageTest::deleteSelection()
{
    QFETCH(bool, busyElsewhere);
    // The desktop's own Trash, inside this test's folder.
    const QByteArray dataHome = qgetenv("XDG_DATA_HOME");
    QVERIFY(QDir().mkpath(m_world->path(u"xdg-data"_s)));
    qputenv("XDG_DATA_HOME", m_world->path(u"xdg-data"_s).toUtf8());
    const auto restore = qScopeGuard([&dataHome] { qputenv("XDG_DATA_HOME", dataHome); });
    // Replaces the environment's desktop services with the system's, so files really move. It must
    // happen before openLibrary(), which builds the model from this environment.
    m_world->env.desktop = std::make_shared<SystemDesktopServices>();
    WorkflowShell* opened = openLibrary();
    QVERIFY(opened);
    WorkflowShell& shell = *opened;
    LibraryState& library = shell.library();
    FanqieUploadManager& fanqie = *shell.fanqie();
    const QString first = out(u"晚风/版本1/晚风_1.mp3"_s);
    const QString loose = out(u"Loose/x.mp3"_s);
    const QString firstAccount = fanqie.selectedAccountID;
    // Queues the version that is about to be deleted. In the first row this job must not stop the
    // deletion; it ends as cancelled.
    QVERIFY(fanqie.enqueue(*m_model->findRecord(u"r1"_s), 0, QString()));
    const QString jobID = FanqieUploadJob::makeID(firstAccount, u"r1"_s, 0);
    // The new account becomes the selected one, so the second job is its own. Going back to the
    // first account leaves the blocking job with an account that is not selected: the deletion has
    // to look at the jobs of all accounts.
    if (busyElsewhere) {
        fanqie.addAccount();
        QVERIFY(fanqie.enqueue(*m_model->findRecord(u"r1"_s), 0, QString()));
        fanqie.update(FanqieUploadJob::makeID(fanqie.selectedAccountID, u"r1"_s, 0), u"等待授权"_s, QString());
        fanqie.selectAccount(firstAccount);
    }

    versionButton(shell, u"r1#0"_s)->click();
    versionButton(shell, u"library-%1#0"_s.arg(out(u"Loose"_s)))->click();
    auto* remove = shell.findChild<QPushButton*>(u"deleteSelectionButton"_s);
    QTRY_VERIFY(remove->isEnabled()); // the page follows the selection on the next turn
    remove->click();
    auto* message = shell.findChild<QLabel*>(u"libraryMessageLabel"_s);
    // A refusal covers the whole selection. The loose song has no job, yet its file stays as well,
    // and both versions remain selected.
    if (busyElsewhere) {
        QTRY_COMPARE(message->text(), u"所选歌曲仍在合同或上传处理中，请先完成或取消该批次"_s);
        QVERIFY(QFileInfo::exists(first) && QFileInfo::exists(loose));
        QCOMPARE(library.selectedLibraryIDs->size(), 2);
        return;
    }
    QTRY_COMPARE(message->text(), u"已移至废纸篓 2 个版本"_s);
    QVERIFY(!QFileInfo::exists(first) && !QFileInfo::exists(loose));
    // The desktop Trash keeps removed files in "Trash/files" below XDG_DATA_HOME, so two entries
    // there show that the files were moved and not erased.
    QCOMPARE(QDir(m_world->path(u"xdg-data/Trash/files"_s)).entryList(QDir::Files).size(), 2);
    QVERIFY(library.selectedLibraryIDs->isEmpty());
    // The version left over keeps its id r1#1 and its label 版本 2; it does not move up to the place
    // of the deleted one.
    QCOMPARE(versionTexts(shell), QStringList {u"r1#1 版本 2"_s});
    const auto job = std::find_if(
        fanqie.jobs->cbegin(), fanqie.jobs->cend(), [&jobID](const FanqieUploadJob& j) { return j.id == jobID; });
    QCOMPARE(job->state, u"已取消"_s);
}

// Marks a version under the first account, then switches to the second, where the same version
// must look unreleased. The mark is stored in the account's own job, and the labels are read from
// the account selected.
void LibraryPageTest::markReleasedFollowsTheAccount()
{
    WorkflowShell* opened = openLibrary();
    QVERIFY(opened);
    WorkflowShell& shell = *opened;
    FanqieUploadManager& fanqie = *shell.fanqie();
    const QString account = fanqie.selectedAccountID;
    fanqie.addAccount(); // "番茄账号 2", selected
    fanqie.selectAccount(account);

    versionButton(shell, u"r1#0"_s)->click();
    auto* mark = shell.findChild<QPushButton*>(u"markReleasedButton"_s);
    QTRY_VERIFY(mark->isEnabled());
    mark->click();
    // The id is written out here as account, record and version index joined by '-', so a changed
    // id format shows up. Marking created the job, for none was queued before.
    const auto job = std::find_if(fanqie.jobs->cbegin(), fanqie.jobs->cend(),
        [&](const FanqieUploadJob& j) { return j.id == account + u"-r1-0"_s; });
    QVERIFY(job != fanqie.jobs->cend());
    QCOMPARE(job->releaseMark, u"已发行"_s);
    auto* message = shell.findChild<QLabel*>(u"libraryMessageLabel"_s);
    QTRY_COMPARE(message->text(), u"已标记所选版本为已发行。"_s);
    QVERIFY(shell.library().selectedLibraryIDs->isEmpty());
    QTRY_COMPARE(versionButton(shell, u"r1#0"_s)->text(), u"版本 1 · 已发行"_s);

    auto* picker = shell.findChild<QComboBox*>(u"releaseAccountComboBox"_s);
    QCOMPARE(picker->currentText(), u"番茄账号 1"_s);
    picker->setCurrentIndex(1);
    // Setting the index from code does not emit activated(), which Qt keeps for a user's choice,
    // so the test emits it.
    emit picker->activated(1);
    QCOMPARE(fanqie.selectedAccountID.get(), fanqie.accounts->at(1).id);
    QTRY_COMPARE(versionButton(shell, u"r1#0"_s)->text(), u"版本 1"_s);
    QVERIFY(!message->isVisible());
}

// Marked and queued are separate columns to tell a version refused before queueing, which leaves
// no job, from one that has a job but no mark.
void LibraryPageTest::markReleasedNamesWhatWasNotMarked_data()
{
    QTest::addColumn<QString>("spoil");
    QTest::addColumn<QString>("message"); // %1: the second version's audio
    QTest::addColumn<QList<bool>>("marked"); // per version
    QTest::addColumn<QList<bool>>("queued"); // per version: a job of the account exists
    QTest::newRow("every version marked")
        << QString() << u"已标记所选版本为已发行。"_s << QList<bool> {true, true} << QList<bool> {true, true};
    QTest::newRow("the second version's audio is gone")
        << u"audio"_s << u"已标记 1 个版本为已发行；未标记：《晚风》版本 2（音频文件不存在：%1）。"_s
        << QList<bool> {true, false} << QList<bool> {true, false};
    // Refused before queueing: a version left queued would wait for the running batch's queue to upload it.
    QTest::newRow("a release starts meanwhile")
        << u"busy"_s
        << u"所选版本均未标记为已发行：《晚风》版本 1（发行任务进行中，稍后再标记）；《晚风》版本 2（发行任务进行中，稍后再标记）。"_s
        << QList<bool> {false, false} << QList<bool> {false, false};
    QTest::newRow("a batch works meanwhile")
        << u"working"_s
        << u"所选版本均未标记为已发行：《晚风》版本 1（发行任务进行中，稍后再标记）；《晚风》版本 2（发行任务进行中，稍后再标记）。"_s
        << QList<bool> {false, false} << QList<bool> {false, false};
}

// A version that could not be added to the release records, or whose mark the manager refused, is named with
// its reason; the fixed sentence says only that every version was marked.
void LibraryPageTest::markReleasedNamesWhatWasNotMarked()
{
    QFETCH(QString, spoil);
    QFETCH(QString, message);
    QFETCH(QList<bool>, marked);
    QFETCH(QList<bool>, queued);
    WorkflowShell* opened = openLibrary();
    QVERIFY(opened);
    LibraryState& library = opened->library();
    FanqieUploadManager& fanqie = *opened->fanqie();
    // Selects both versions of the record in one call.
    library.selectRecord(u"r1"_s);
    QCOMPARE(library.selectedLibraryIDs->size(), 2);
    const QString second = out(u"晚风/版本2/晚风_2.mp3"_s);
    // Removed after the scan, so the library still lists the version and finds the file missing
    // only when it is marked.
    if (spoil == u"audio"_s)
        QVERIFY(QFile::remove(second));
    // The two flags imitate a release that is starting and a batch at work; at most one is set in
    // a row. They are cleared right after the call, whose result is complete when it returns.
    fanqie.uploadStarting = spoil == u"busy"_s;
    fanqie.isWorking = spoil == u"working"_s;

    library.markLibraryReleased();
    fanqie.uploadStarting = false;
    fanqie.isWorking = false;
    // The path is put in only where the row has a %1, since arg() on a text without a marker
    // warns.
    QCOMPARE(library.libraryMessage.get(), message.contains(u"%1"_s) ? message.arg(second) : message);
    QVERIFY(library.selectedLibraryIDs->isEmpty());
    for (qint64 version = 0; version < 2; ++version) {
        const QString id = FanqieUploadJob::makeID(fanqie.selectedAccountID, u"r1"_s, version);
        const auto job = std::find_if(
            fanqie.jobs->cbegin(), fanqie.jobs->cend(), [&id](const FanqieUploadJob& j) { return j.id == id; });
        // Versions count from 0 here, so the missing audio of 版本 2 shows at index 1. In the line
        // after this one, the test against cend() comes first so that a missing job is not
        // dereferenced.
        QCOMPARE(job != fanqie.jobs->cend(), queued.at(version));
        QCOMPARE(job != fanqie.jobs->cend() && job->releaseMark == u"已发行"_s, marked.at(version));
    }
    QTRY_COMPARE(opened->findChild<QLabel*>(u"libraryMessageLabel"_s)->text(), library.libraryMessage.get());
}

// A song copied in from a GBK archive: Qt cannot open its path, so the release gets a twin of the file under a
// readable name (the same file, linked), with the lyrics that lie beside it; the job keeps the library's record.
void LibraryPageTest::releaseReachesNamesThatAreNotUtf8()
{
    const QByteArray folder = QFile::encodeName(out()) + "\xcd\xed\xb7\xe7"; // 晚风 in GBK
    // Set up before the folder is made, so it is removed on each way out. It works on the raw
    // bytes because Qt cannot address this path.
    const auto removed = qScopeGuard([folder] { std::filesystem::remove_all(folder.toStdString()); });
    QVERIFY(::mkdir(folder.constData(), 0700) == 0);
    // The audio is written under a plain name, which Qt can handle, and then moved by a native
    // rename to the raw one. rmdir() succeeds only on an empty folder, so it also confirms the
    // move, and no "tmp" song is left for the scan.
    writeAudio(out(u"tmp/a.mp3"_s), 4);
    QVERIFY(::rename(QFile::encodeName(out(u"tmp/a.mp3"_s)).constData(), (folder + "/\xb8\xe8.mp3").constData()) == 0);
    QVERIFY(QDir().rmdir(out(u"tmp"_s)));
    const QByteArray lyricsPath = folder + "/歌词.txt";
    // C file functions take the path as bytes; the lyrics' own name is readable, but the folder it
    // lies in is not.
    FILE* written = std::fopen(lyricsPath.constData(), "w");
    QVERIFY(written);
    std::fputs("晚风吹过山岗", written);
    std::fclose(written);

    // The three usual versions and this one make four, so the default condition would not do.
    WorkflowShell* opened
        = openLibrary([](WorkflowShell& s) { return s.findChildren<QPushButton*>(u"versionButton"_s).size() == 4; });
    QVERIFY(opened);
    WorkflowShell& shell = *opened;
    LibraryState& library = shell.library();
    QString trackID;
    QString original;
    for (const LibraryTrack& track : library.libraryTracks()) {
        // Among the tracks, the one whose path still carries undecodable bytes is the song made
        // above; its id holds that path, so the test looks it up instead of spelling it out.
        if (FileNames::hasRawBytes(track.path)) {
            trackID = track.id();
            original = track.path;
        }
    }
    QVERIFY(!trackID.isEmpty());
    library.selectedLibraryIDs = QSet<QString> {trackID};
    library.markLibraryReleased();
    QCOMPARE(library.libraryMessage.get(), u"已标记所选版本为已发行。"_s);

    FanqieUploadManager& fanqie = *shell.fanqie();
    QCOMPARE(fanqie.jobs->size(), 1);
    const FanqieUploadJob& job = fanqie.jobs->first();
    // Cuts off the last '#' part only, so a '#' inside the folder's path survives:
    // "library-/a#b#0" gives "library-/a#b".
    QCOMPARE(job.recordID, trackID.section(u'#', 0, -2));
    QCOMPARE(job.releaseMark, u"已发行"_s);
    QVERIFY2(!FileNames::hasRawBytes(job.audioPath), qPrintable(job.audioPath));
    // The twin lies in the application's own folder, away from the output folder, where a rescan
    // would find it as one more song.
    QVERIFY(job.audioPath.startsWith(m_world->env.appSupportFolder()));
    QCOMPARE(QFileInfo(job.audioPath).fileName(), u"歌.mp3"_s);
    struct stat twin {}, source {};
    QVERIFY(::stat(QFile::encodeName(job.audioPath).constData(), &twin) == 0);
    // toNative() turns the track's path back into the bytes on disk; the usual encoding would not
    // reach the file.
    QVERIFY(::stat(FileNames::toNative(original).constData(), &source) == 0);
    QCOMPARE(twin.st_ino, source.st_ino); // the same file, not a copy
    QCOMPARE(job.lyrics, u"晚风吹过山岗"_s);
}

void LibraryPageTest::outputFolderAndSidebarRescan()
{
    WorkflowShell* opened = openLibrary();
    QVERIFY(opened);
    WorkflowShell& shell = *opened;
    LibraryState& library = shell.library();
    int applied = 0;
    // Counts each new scan result from here on; the first scan was applied before, so the count
    // starts at 0. The subscription has to stay in scope for as long as the test counts.
    const Subscription counting = library.discoveredRecords.observe(nullptr, [&applied](auto&, auto&) { ++applied; });

    writeAudio(m_world->path(u"other/Song/s.mp3"_s), 1);
    m_model->outputFolder = m_world->path(u"other"_s);
    QTRY_COMPARE(applied, 1);
    QCOMPARE(library.discoveredRecords->constFirst().title, u"Song"_s);

    writeAudio(m_world->path(u"other/Later/l.mp3"_s), 2);
    m_model->outputFolder = m_world->path(u"other"_s); // the same path: no rescan
    // Shows that nothing happens, so it waits out the full 300 ms. The new file is in place
    // already, and a wrong rescan would apply a result and raise the count.
    QVERIFY(!QTest::qWaitFor([&applied] { return applied > 1; }, 300));

    shell.findChild<QPushButton*>(u"librarySidebarButton"_s)->click(); // already shown: still rescans
    QTRY_COMPARE(applied, 2);
    QCOMPARE(library.discoveredRecords->size(), 2);
}

// The shell makes the window's one manager, whose log lines reach the model's log; a new login, a new one.
void LibraryPageTest::shellOwnsOneManagerPerLogin()
{
    // Written before the shell is opened, so the manager meets unreadable account data while it
    // starts, and its complaint must already be in the model's log afterwards.
    m_world->defaults().setString(u"fanqieAccounts"_s, u"not accounts"_s);
    WorkflowShell* opened = openLibrary();
    QVERIFY(opened);
    WorkflowShell& shell = *opened;
    // A weak pointer does not keep the manager alive. That it expires after the logout proves that
    // no one else holds on to the old manager.
    const std::weak_ptr<FanqieUploadManager> first = shell.fanqie();
    QVERIFY(m_model->logText->contains(u"发行账号资料无法读取"_s));
    m_model->isAuthenticated = false;
    QTRY_VERIFY(!m_windows->contentView()->shell());
    QTRY_VERIFY(first.expired());
    m_model->isAuthenticated = true;
    QTRY_VERIFY(m_windows->contentView()->shell());
    QVERIFY(m_windows->contentView()->shell()->fanqie());
}

// A year's library: only the cards near the view exist, scrolling shows the last songs, the page does nothing
// with a change while it is hidden and catches up once shown, and a click redraws no other card.
void LibraryPageTest::largeLibraryBuildsTheCardsInView()
{
    constexpr int songs = 600; // above what is grouped at once: the worker path
    QList<GenerationRecord> many;
    for (int i = 0; i < songs; ++i) {
        GenerationRecord r {u"s%1"_s.arg(i), u"歌 %1"_s.arg(i), u"生成成功"_s,
            QDateTime(QDate(2026, 10, 1), QTime(8, 0), Qt::UTC).addSecs(-60 * i)};
        for (int v = 1; v <= 2; ++v) {
            // The files are empty, as this test needs them to exist and not to play. They lie
            // outside the output folder, so the scan does not find them a second time.
            const QString path = m_world->path(u"many/%1/版本%2/a.mp3"_s.arg(i).arg(v));
            QVERIFY(QDir().mkpath(QFileInfo(path).path()));
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            r.audioFiles.append(path);
        }
        many.append(r);
    }
    const auto cards = [](QWidget& root) { return root.findChildren<QWidget*>(u"songCard"_s); };
    WorkflowShell* opened = openLibrary(
        [](WorkflowShell& shell) {
            // 600 records and the two songs in the output folder, with 1200 + 3 versions; these
            // records replace r1, so 晚风 counts as found. The summary may be right before the cards
            // are built, hence the second condition.
            return shell.findChild<QLabel*>(u"librarySummaryLabel"_s)->text().contains(u"共 602 首 · 1203 个本地版本"_s)
                && songButton(shell, u"s0"_s);
        },
        RecordList(many));
    QVERIFY(opened);
    WorkflowShell& shell = *opened;
    LibraryState& library = shell.library();
    QVERIFY(cards(shell).size() < 60);

    // The cards of one line share its top, side by side.
    QWidget* first = songButton(shell, u"s0"_s)->parentWidget();
    QWidget* second = songButton(shell, u"s1"_s)->parentWidget();
    QCOMPARE(second->y(), first->y());
    QCOMPARE(second->x(), first->x() + first->width() + 14);

    QScrollBar* bar = shell.findChild<QScrollArea*>(u"pageScrollArea"_s)->verticalScrollBar();
    // With three cards a line, 600 songs make 200 lines; at 100 points or more each, the range
    // must exceed 20000 although few cards exist.
    QTRY_VERIFY(bar->maximum() > songs / 3 * 100); // as tall as all lines
    // Found songs follow the model's records, newest first, and 晚风 is older than Loose, which
    // makes it the last card.
    const QString last = LibraryScan::idPrefix + out(u"晚风"_s);
    // The comma runs both steps on every try: go to the present end, then look for the card.
    QTRY_VERIFY((bar->setValue(bar->maximum()), songButton(shell, last))); // the end moves as cards are measured
    // Cards left behind must be removed, or the number would grow with scrolling.
    QVERIFY(!songButton(shell, u"s0"_s));
    QVERIFY(cards(shell).size() < 60);
    bar->setValue(0);
    QTRY_VERIFY(songButton(shell, u"s0"_s));

    // Hidden: a changed record only marks the list stale; nothing rebuilds it until the page shows again.
    QVERIFY(library.tracksCurrent());
    shell.setPage(u"tasks"_s);
    // Only the title changes; the id stays s0, so the same card can be looked up afterwards under
    // its new name.
    m_model->generationRecords.modify([](RecordList& records) {
        GenerationRecord r = records.at(0);
        r.title = u"新名字"_s;
        records.replace(0, r);
    });
    QVERIFY(!QTest::qWaitFor([&library] { return library.tracksCurrent(); }, 300));
    shell.setPage(u"library"_s);
    QTRY_VERIFY((bar->setValue(0), songButton(shell, u"s0"_s)));
    QTRY_COMPARE(songButton(shell, u"s0"_s)->accessibleName(), u"选择整首 新名字"_s);
    QVERIFY(library.tracksCurrent());

    // A click redraws its own card; the others stay the widgets they were.
    QList<QPointer<QWidget>> before;
    for (QWidget* card : cards(shell))
        before.append(card);
    versionButton(shell, u"s1#0"_s)->click();
    // One of the song's two versions is selected, so its mark is the mixed one.
    QTRY_COMPARE(songButton(shell, u"s1"_s)->property("qvCheck").toInt(), int(Symbols::Check::Some));
    QCOMPARE(cards(shell).size(), before.size());
    for (const QPointer<QWidget>& card : std::as_const(before))
        QVERIFY(card && cards(shell).contains(card.data()));
    QCOMPARE(shell.findChild<QLabel*>(u"librarySummaryLabel"_s)->text(),
        u"选中整首歌曲会选择全部版本，也可单独选择版本。共 602 首 · 1203 个本地版本 · 已选 1 个版本"_s);
}

QTEST_MAIN(LibraryPageTest)
#include "library_page_test.moc"
