/*
 * Drives the lyric editor, the original writing page and the theme order strip against a real
 * AppModel that talks HTTP to a fake service in the same process. Each test function, and each
 * data row, gets a fresh environment, service and model. Widgets and model share state in both
 * directions: a test types or clicks and then reads the model, or sets the model and waits for the
 * widgets to follow. The service can hold an answer back, which freezes a request in flight so
 * that busy states and repeated presses can be examined. Its request log then proves how often
 * something was asked. The wording and pricing rules are checked separately through data tables
 * that need no widget.
 */
#include "model/app_model.h"
#include "platform/user_defaults.h"
#include "ui/creation/inspiration_card.h"
#include "ui/creation/lyric_editor.h"
#include "ui/creation/original_page.h"
#include "ui/creation/theme_generation_controls.h"
#include "ui/shell/confirmation.h"
#include "ui/shell/theme.h"

#include "async_wait.h"
#include "fake_quorvel_service.h"
#include "screenshot.h"
#include "test_environment.h"
#include "widget_input.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <limits>
#include <memory>

using namespace Qt::StringLiterals;

namespace {
// The same paths serve for holding and releasing answers and for counting the requests received,
// so a changed route has to be changed here as well.
const QString listPath = u"/v1/workflow/inspirations"_s;
const QString deletePath = u"/v1/workflow/inspirations/delete"_s;
const QString generatePath = u"/v1/workflow/inspirations/generate"_s;
const QString statusPath = u"/v1/workflow/inspirations/status"_s;
// The login email is also the tail of the settings key under which a pending theme order is kept,
// so tests build that key from this constant.
const QString email = u"op@example.com"_s;

// Builds a theme whose texts all derive from its number: theme(2) has id "2", title 题2 and seed
// 种子2. fillLibrary uses the same pattern, so expected texts can be worked out from the number
// alone.
Inspiration theme(int n, bool used = false)
{
    const QString id = QString::number(n);
    return Inspiration {id, u"题"_s + id, u"方向"_s + id, u"种子"_s + id, used};
}

// Gives themes 1 to count in ascending order, none of them used; a count of 0 gives an empty list.
QList<Inspiration> themes(int count)
{
    QList<Inspiration> out;
    for (int i = 1; i <= count; ++i)
        out.append(theme(i));
    return out;
}

// Keeps the order of the list, so comparing the result checks the sequence as well as the
// membership.
QStringList idsOf(const QList<Inspiration>& list)
{
    QStringList ids;
    for (const Inspiration& t : list)
        ids.append(t.id);
    return ids;
}

// Returns the page as the text that was sent, so tests compare it with "1" and not with a number.
QString pageQuery(const FakeRequest& request)
{
    return request.query.queryItemValue(u"page"_s);
}
} // namespace

// Qt Test runs the private slots as tests and pairs each slot ending in _data with the slot of the
// same name, which then runs once per row. Helpers and fixtures therefore sit in the plain private
// section, where they are not taken for tests.
class WritingPagesTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void lyricEditorTexts_data();
    void lyricEditorTexts();
    void lyricEditorFollowsTheDraft();
    void lyricEditorWritesThroughTheService();
    void lyricEditorSubmitsTheSong();

    void originalPageTexts_data();
    void originalPageTexts();
    void selectPageAddsOnlyTheOthers();
    void pageLoadsLibraryOnceWhenShown();
    void pagingButtons();
    void deletionAsksFirst_data();
    void deletionAsksFirst();
    void sourcePickerAndChartTitles();
    void categoryChangeReloads();
    void themeCardShowsUseAndToggles();

    void themeOrderTexts_data();
    void themeOrderTexts();
    void runChoice();
    void orderStripShowsPriceWhenLoggedIn();
    void orderStripLoggedOutAsksNothing();
    void repeatedPressOrdersOnce();
    void runFinishedBeforeTheOrdersOwnReadReloadsOnce();
    void failedOrderShowsErrorAndKeepsId();
    void pendingOrderResumesAfterRestart();
    void offeredCategoriesReplaceChoice();

private:
    // Sets the logged-in state directly on the model instead of going through a login form. The
    // key is issued by the fake service of the current test, so this has to run after init and
    // again whenever the model is rebuilt.
    void logIn()
    {
        m_model->loginEmail = email;
        m_model->apiKey = m_service->issueToken();
        m_model->isAuthenticated = true;
    }
    //! The library as the service keeps it: `count` themes, "1".."count", every fourth one used.
    void fillLibrary(int count)
    {
        // Starts from an empty library, so the ids stay unique however often this is called.
        m_service->themes.clear();
        for (int i = 1; i <= count; ++i) {
            const QString id = QString::number(i);
            // Odd themes are 情歌 and even ones 情感语录. With 9 themes the second category therefore
            // holds four (2, 4, 6, 8), and with 45 themes eleven are used (4, 8 … 44).
            m_service->themes.append(
                {id, u"题"_s + id, u"方向"_s + id, u"种子"_s + id, i % 2 ? u"情歌"_s : u"情感语录"_s,
                    i % 4 == 0 ? std::optional<QString>(u"2026-01-01"_s) : std::nullopt});
        }
    }
    QList<FakeRequest> requestsTo(const QString& path) const { return m_service->http().requestsTo(path); }

    // Declared in the order they are built. Members are destroyed in reverse, so the model goes
    // before the service and the environment, the same order that cleanup follows.
    std::unique_ptr<TestEnvironment> m_world;
    std::unique_ptr<FakeQuorvelService> m_service;
    std::unique_ptr<AppModel> m_model;
};

// Runs before each test function and each data row, so no request count, balance or setting
// carries over from one to the next.
void WritingPagesTest::init()
{
    m_world = std::make_unique<TestEnvironment>();
    m_service = std::make_unique<FakeQuorvelService>();
    QVERIFY(m_service->listen());
    m_service->balance = 1000;
    // The origin has to be in the environment before the model is built from it, and the service
    // has to be listening by then because the model starts with a session check.
    m_world->env.serviceOrigin = m_service->origin();
    m_model = std::make_unique<AppModel>(m_world->env);
    // Waits for the startup session check to end, so that it does not run alongside the state a
    // test sets or the requests it counts.
    QTRY_VERIFY(!m_model->checkingSession());
}

void WritingPagesTest::cleanup()
{
    // The handler is static and outlives the test that set it. The one in deletionAsksFirst
    // captures local variables by reference, so leaving it in place would leave it pointing at a
    // finished stack frame.
    Confirmation::setHandler({});
    // The model goes first, while the service it talks to and the environment it was built from
    // still exist.
    m_model.reset();
    m_service.reset();
    m_world.reset();
}

// ── Lyric editor ──

void WritingPagesTest::lyricEditorTexts_data()
{
    // The text under test is computed while the rows are built, so the test function has nothing
    // to do but compare two strings.
    QTest::addColumn<QString>("actual");
    QTest::addColumn<QString>("expected");
    QTest::newRow("prices unknown") << LyricEditorTexts::priceCaption(false, 1, 20)
                                    << u"写词与歌曲生成分别计费，正在读取价格…"_s;
    QTest::newRow("prices 1 and 20") << LyricEditorTexts::priceCaption(true, 1, 20)
                                     << u"写词 1 积分 / 首 · 歌曲生成另扣 20 积分 / 次"_s;
    // Large prices are written without thousands separators, and a price of 0 is still spelled out
    // rather than left out.
    QTest::newRow("prices no grouping") << LyricEditorTexts::priceCaption(true, 12000, 0)
                                        << u"写词 12000 积分 / 首 · 歌曲生成另扣 0 积分 / 次"_s;
    QTest::newRow("idle title") << LyricEditorTexts::writeButtonTitle(false) << u"生成歌词与编曲提示词"_s;
    QTest::newRow("busy title") << LyricEditorTexts::writeButtonTitle(true) << u"正在创作…"_s;

    // Turns the yes or no answer into a word, so that these rows fit the same two text columns as
    // the captions.
    const auto submit = [](bool busy, const QString& title, const QString& lyrics) {
        return LyricEditorTexts::canSubmit(busy, title, lyrics) ? u"enabled"_s : u"disabled"_s;
    };
    QTest::newRow("submit both empty") << submit(false, {}, {}) << u"disabled"_s;
    QTest::newRow("submit no title") << submit(false, {}, u"歌词"_s) << u"disabled"_s;
    QTest::newRow("submit no lyrics") << submit(false, u"歌"_s, {}) << u"disabled"_s;
    QTest::newRow("submit one character each") << submit(false, u"歌"_s, u"词"_s) << u"enabled"_s;
    // The button's rule looks at emptiness and does not trim: a space and a line break count as a
    // title and lyrics. The refusal of blanks comes later, at submission, and
    // lyricEditorSubmitsTheSong covers it.
    QTest::newRow("submit blanks") << submit(false, u" "_s, u"\n"_s) << u"enabled"_s;
    QTest::newRow("submit while busy") << submit(true, u"歌"_s, u"词"_s) << u"disabled"_s;
}

void WritingPagesTest::lyricEditorTexts()
{
    QFETCH(QString, actual);
    QFETCH(QString, expected);
    QCOMPARE(actual, expected);
}

// Two editors share one model. What is typed in the first must reach the model at once and then
// appear in the second, because the draft belongs to the model and not to a widget.
void WritingPagesTest::lyricEditorFollowsTheDraft()
{
    QWidget window;
    auto* layout = new QHBoxLayout(&window);
    // Both editors are children of the window, which deletes them when it leaves scope, before
    // cleanup destroys the model they refer to.
    auto* first = new LyricEditor(*m_model, &window);
    auto* second = new LyricEditor(*m_model, &window); // the other writing page's editor
    layout->addWidget(first);
    layout->addWidget(second);
    window.setStyleSheet(Theme::shellStyleSheet());
    window.resize(1200, 700);
    window.show();

    auto* price = find<QLabel>(*first, u"priceCaptionLabel"_s);
    auto* write = find<QPushButton>(*first, u"writeLyricsButton"_s);
    auto* submit = find<QPushButton>(*first, u"submitSongButton"_s);
    QCOMPARE(price->text(), u"写词与歌曲生成分别计费，正在读取价格…"_s);
    QCOMPARE(find<QLabel>(*first, u"creativeMessageLabel"_s)->text(), u"填写题材，或搜索参考歌曲开始创作"_s);
    QCOMPARE(write->text(), u"生成歌词与编曲提示词"_s);
    QVERIFY(write->isEnabled());
    QVERIFY(!submit->isEnabled());

    // The loaded flag is set after both prices, so the caption cannot switch from its waiting text
    // to prices that are not there yet.
    m_model->lyricPrice = 1;
    m_model->musicPrice = 20;
    m_model->creativePricingLoaded = true;
    // Widgets may follow a model change on a later pass of the event loop, so these checks retry
    // instead of comparing once.
    QTRY_COMPARE(price->text(), u"写词 1 积分 / 首 · 歌曲生成另扣 20 积分 / 次"_s);

    type(find<QLineEdit>(*first, u"draftTitleField"_s), u"晚"_s);
    QCOMPARE(m_model->draftTitle(), u"晚"_s);
    // One filled field is not enough: the title is there, the lyrics are still empty.
    QVERIFY(!submit->isEnabled());
    type(find<QPlainTextEdit>(*first, u"draftLyricsEditor"_s), u"风"_s);
    type(find<QLineEdit>(*first, u"draftStyleField"_s), u"民谣"_s);
    QCOMPARE(m_model->draftLyrics(), u"风"_s);
    QCOMPARE(m_model->draftStyle(), u"民谣"_s);
    QTRY_VERIFY(submit->isEnabled());
    QTRY_COMPARE(find<QLineEdit>(*second, u"draftTitleField"_s)->text(), u"晚"_s);
    QCOMPARE(find<QPlainTextEdit>(*second, u"draftLyricsEditor"_s)->toPlainText(), u"风"_s);
    QCOMPARE(find<QLineEdit>(*second, u"draftStyleField"_s)->text(), u"民谣"_s);

    // A creative action elsewhere (a batch) holds both buttons; the task centre stays reachable.
    m_model->creativeBusy = true;
    QTRY_COMPARE(write->text(), u"正在创作…"_s);
    QVERIFY(!write->isEnabled());
    QVERIFY(!submit->isEnabled());
    // The signal is emitted within the click itself, so the count can be compared straight away.
    // Its argument names the page to open.
    QSignalSpy pages(first, &LyricEditor::pageRequested);
    find<QPushButton>(*first, u"showTasksButton"_s)->click();
    QCOMPARE(pages.size(), 1);
    QCOMPARE(pages.first().first().toString(), u"tasks"_s);
    saveScreenshot(*first, u"lyric-editor"_s);
}

void WritingPagesTest::lyricEditorWritesThroughTheService()
{
    logIn();
    LyricEditor editor(*m_model);
    editor.show();
    m_model->creativeMode = u"original"_s;
    m_model->creativeTopic = u"海边的风"_s;
    // With the answer held back, the busy title stays long enough to be seen; without the hold,
    // the whole exchange could be over between two checks.
    m_service->http().hold("POST", u"/v1/workflow/lyrics"_s);
    // The spy has to exist before the click, or the arrival of the request could go unrecorded.
    QSignalSpy received(&m_service->http(), &FakeHttpServer::requestReceived);
    find<QPushButton>(editor, u"writeLyricsButton"_s)->click();
    QTRY_COMPARE(find<QPushButton>(editor, u"writeLyricsButton"_s)->text(), u"正在创作…"_s);
    QVERIFY(received.wait());
    m_service->http().release("POST", u"/v1/workflow/lyrics"_s);
    QTRY_COMPARE(find<QLabel>(editor, u"creativeMessageLabel"_s)->text(), u"歌词已生成，请检查后提交"_s);
    // The generated draft lands in the same fields a user would type into. That fills both title
    // and lyrics, which is why the submit button is enabled afterwards without any typing.
    QCOMPARE(find<QLineEdit>(editor, u"draftTitleField"_s)->text(), u"海边的风"_s);
    QVERIFY(find<QPlainTextEdit>(editor, u"draftLyricsEditor"_s)->toPlainText().contains(u"海边的风"_s));
    QVERIFY(find<QPushButton>(editor, u"submitSongButton"_s)->isEnabled());
}

void WritingPagesTest::lyricEditorSubmitsTheSong()
{
    logIn();
    // Points the output at a folder inside the test's own environment, away from the user's files.
    m_model->outputFolder = m_world->path(u"out"_s);
    LyricEditor editor(*m_model);
    editor.show();
    auto* submit = find<QPushButton>(editor, u"submitSongButton"_s);
    auto* status = find<QLabel>(editor, u"creativeMessageLabel"_s);

    // Blanks pass the button's own test; the submission refuses them.
    m_model->draftTitle = u" "_s;
    m_model->draftLyrics = u"\n"_s;
    QTRY_VERIFY(submit->isEnabled());
    submit->click();
    QTRY_COMPARE(status->text(), u"请先生成或填写歌名和歌词"_s);
    // A refused submission leaves no record behind, so the message is its one visible result.
    QVERIFY(m_model->recordValues().isEmpty());

    m_model->draftTitle = u"晚风"_s;
    m_model->draftLyrics = u"[主歌]\n晚风吹过"_s;
    QTRY_VERIFY(submit->isEnabled());
    submit->click();
    // The task number is not known in advance, so the test first waits for the fixed beginning of
    // the message and then compares the whole text with the id the service recorded.
    QTRY_VERIFY(status->text().startsWith(u"《晚风》已提交，任务号："_s));
    QCOMPARE(m_service->generations.size(), 1);
    const FakeQuorvelService::Generation sent = m_service->generations.first();
    QCOMPARE(status->text(), u"《晚风》已提交，任务号："_s + sent.id);
    QCOMPARE(sent.body.value(u"title"_s).toString(), u"晚风"_s);
    // The lyrics travel in the field named "prompt", with section marks and line breaks unchanged.
    QCOMPARE(sent.body.value(u"prompt"_s).toString(), u"[主歌]\n晚风吹过"_s);
    QTRY_VERIFY(submit->isEnabled());
}

// ── Original writing page ──

void WritingPagesTest::originalPageTexts_data()
{
    QTest::addColumn<QString>("actual");
    QTest::addColumn<QString>("expected");
    using Counts = QMap<QString, qint64>;
    // With no counts at all, total and remaining take the second argument, here 0, and used
    // becomes 0.
    QTest::newRow("nothing loaded") << OriginalPageTexts::statusLine(Counts(), 0, 1, 1)
                                    << u"生成 0 · 已用 0 · 剩余 0 · 第 1/1 页"_s;
    // Counts that are given win over the fallback: 45 is shown, not 23.
    QTest::newRow("counts given") << OriginalPageTexts::statusLine(
        Counts {{u"total"_s, 45}, {u"used"_s, 15}, {u"remaining"_s, 30}}, 23, 2, 3)
                                  << u"生成 45 · 已用 15 · 剩余 30 · 第 2/3 页"_s;
    // Missing counts are filled in one by one. Total and remaining both fall back to 12000, and
    // the 4 used are not subtracted from the remaining figure.
    QTest::newRow("only used") << OriginalPageTexts::statusLine(Counts {{u"used"_s, 4}}, 12000, 1, 2)
                               << u"生成 12000 · 已用 4 · 剩余 12000 · 第 1/2 页"_s;
    // A remaining count of 0 is a real value and is kept; the fallback of 3 applies to missing
    // entries, not to zeros. A missing used count reads as 0.
    QTest::newRow("no used") << OriginalPageTexts::statusLine(Counts {{u"total"_s, 9}, {u"remaining"_s, 0}}, 3, 1, 1)
                             << u"生成 9 · 已用 0 · 剩余 0 · 第 1/1 页"_s;
    QTest::newRow("empty idle") << OriginalPageTexts::emptyText(false)
                                << u"设置数量后点击“生成主题”，也可以直接填写自己的题材。"_s;
    QTest::newRow("empty loading") << OriginalPageTexts::emptyText(true) << u"正在读取Quorvel原创主题库…"_s;
    QTest::newRow("selection") << OriginalPageTexts::selectionCaption(3) << u"已选 3 条 · 选中的金句可用于批量流水线"_s;
    QTest::newRow("chart titles") << OriginalPageTexts::chartTitleCount(0) << u"已选 0 首榜单歌名"_s;
}

void WritingPagesTest::originalPageTexts()
{
    QFETCH(QString, actual);
    QFETCH(QString, expected);
    QCOMPARE(actual, expected);
}

// Selecting the page must add what is missing without dropping anything. toggleInspiration takes a
// selected theme out again, so themes already chosen have to be left out of the additions.
void WritingPagesTest::selectPageAddsOnlyTheOthers()
{
    QCOMPARE(idsOf(OriginalPageTexts::unselectedOnPage(themes(10), {u"3"_s, u"7"_s})),
        (QStringList {u"1"_s, u"2"_s, u"4"_s, u"5"_s, u"6"_s, u"8"_s, u"9"_s, u"10"_s}));
    QVERIFY(OriginalPageTexts::unselectedOnPage(themes(3), {u"1"_s, u"2"_s, u"3"_s}).isEmpty());

    m_model->inspirations = themes(10);
    m_model->toggleInspiration(theme(7));
    m_model->toggleInspiration(theme(3));
    m_model->toggleInspiration(theme(40)); // selected on another page
    OriginalPage page(*m_model);
    find<QPushButton>(page, u"selectPageButton"_s)->click();
    // Three themes chosen beforehand plus the eight others on the page make 11. Theme 40 is not on
    // this page and has to survive.
    QCOMPARE(m_model->selectedInspirationIDs->size(), 11);
    // The selected items keep the order of choosing: 7, 3 and 40 first, then the additions in page
    // order.
    QCOMPARE(idsOf(m_model->selectedInspirationItems),
        (QStringList {u"7"_s, u"3"_s, u"40"_s, u"1"_s, u"2"_s, u"4"_s, u"5"_s, u"6"_s, u"8"_s, u"9"_s, u"10"_s}));
    find<QPushButton>(page, u"selectPageButton"_s)->click(); // all selected: nothing changes
    QCOMPARE(m_model->selectedInspirationItems->size(), 11);
    QTRY_COMPARE(find<QLabel>(page, u"selectionCaptionLabel"_s)->text(), u"已选 11 条 · 选中的金句可用于批量流水线"_s);

    find<QPushButton>(page, u"clearSelectionButton"_s)->click();
    // The ids and the items are two containers describing one selection, so clearing has to empty
    // both.
    QVERIFY(m_model->selectedInspirationIDs->isEmpty());
    QVERIFY(m_model->selectedInspirationItems->isEmpty());
    QTRY_VERIFY(!find<QPushButton>(page, u"clearSelectionButton"_s)->isEnabled());
    QVERIFY(!find<QPushButton>(page, u"deleteSelectedButton"_s)->isEnabled());
}

// Building the page asks for nothing; showing it starts the load. Hiding and showing it again must
// not start another, either during the load or after it.
void WritingPagesTest::pageLoadsLibraryOnceWhenShown()
{
    logIn();
    fillLibrary(45);
    OriginalPage page(*m_model);
    page.setStyleSheet(Theme::shellStyleSheet());
    auto* empty = find<QLabel>(page, u"themesEmptyState"_s);
    QCOMPARE(find<QLabel>(page, u"themeStatusLabel"_s)->text(), u"生成 0 · 已用 0 · 剩余 0 · 第 1/1 页"_s);
    QCOMPARE(empty->text(), u"设置数量后点击“生成主题”，也可以直接填写自己的题材。"_s);

    // Keeps the first load in flight, so that the page can be hidden and shown again while it is
    // still waiting.
    m_service->http().hold("GET", listPath);
    QSignalSpy received(&m_service->http(), &FakeHttpServer::requestReceived);
    page.resize(1300, 1000);
    page.show();
    QTRY_COMPARE(empty->text(), u"正在读取Quorvel原创主题库…"_s);
    QTRY_COMPARE(requestsTo(listPath).size(), 1);
    page.hide();
    page.show(); // shown again while loading: no second load
    m_service->http().release("GET", listPath);
    // A page holds 20 themes, so 45 themes make three pages: 20, 20 and 5.
    QTRY_COMPARE(page.findChildren<InspirationCard*>().size(), 20);
    QVERIFY(!empty->isVisible());
    // Every fourth of the 45 themes is used, which gives 11 used and 34 remaining.
    QCOMPARE(find<QLabel>(page, u"themeStatusLabel"_s)->text(), u"生成 45 · 已用 11 · 剩余 34 · 第 1/3 页"_s);
    page.hide();
    page.show(); // shown again with themes: no second load
    m_model->toggleInspiration(m_model->inspirations->at(1));
    // Waiting for the button also lets pending events run, so a second load caused by the last
    // showing would have a chance to turn up before the requests are counted.
    QTRY_VERIFY(find<QPushButton>(page, u"deleteSelectedButton"_s)->isEnabled());
    QCOMPARE(requestsTo(listPath).size(), 1);
    QCOMPARE(pageQuery(requestsTo(listPath).first()), u"1"_s);
    QTRY_VERIFY(page.findChildren<InspirationCard*>().first()->isVisible());
    saveScreenshot(page, u"original-page"_s);
}

void WritingPagesTest::pagingButtons()
{
    logIn();
    fillLibrary(45);
    OriginalPage page(*m_model);
    page.show();
    QTRY_COMPARE(m_model->inspirationPage(), 1);
    QTRY_VERIFY(!m_model->inspirationBusy());
    auto* previous = find<QPushButton>(page, u"previousThemePageButton"_s);
    auto* next = find<QPushButton>(page, u"nextThemePageButton"_s);
    // The page number alone does not prove that the library has arrived. The next button can be
    // enabled once more than one page is known, here three.
    QTRY_VERIFY(next->isEnabled());
    QVERIFY(!previous->isEnabled()); // page 1

    next->click();
    QTRY_COMPARE(m_model->inspirationPage(), 2);
    QTRY_VERIFY(previous->isEnabled());
    previous->click();
    QTRY_COMPARE(m_model->inspirationPage(), 1);
    QCOMPARE(pageQuery(requestsTo(listPath).last()), u"1"_s);
    QTRY_VERIFY(!previous->isEnabled());

    // Searching starts again at page 1 with the text typed. A press while a page loads is ignored: wait.
    QTRY_VERIFY(!m_model->inspirationBusy());
    QTRY_VERIFY(next->isEnabled());
    next->click();
    QTRY_COMPARE(m_model->inspirationPage(), 2);
    QTRY_VERIFY(next->isEnabled());
    type(find<QLineEdit>(page, u"themeSearchField"_s), u"题4"_s);
    QCOMPARE(m_model->inspirationSearch(), u"题4"_s);
    // The typed text is already in the model at this point; the Return key is what sends the
    // search.
    QTest::keyClick(find<QLineEdit>(page, u"themeSearchField"_s), Qt::Key_Return);
    QTRY_COMPARE(m_model->inspirations->size(), 7); // 4, 40 … 45
    QCOMPARE(pageQuery(requestsTo(listPath).last()), u"1"_s);
}

void WritingPagesTest::deletionAsksFirst_data()
{
    QTest::addColumn<bool>("confirm");
    QTest::newRow("cancelled") << false;
    QTest::newRow("confirmed") << true;
}

void WritingPagesTest::deletionAsksFirst()
{
    QFETCH(bool, confirm);
    logIn();
    fillLibrary(5);
    QStringList asked;
    // Stands in for the dialog. It records the three texts and either runs the continuation at
    // once or drops it, as a user pressing delete or cancel would.
    Confirmation::setHandler([&](QWidget*, const QString& title, const QString& message, const QString& destructive,
                                 std::function<void()> onConfirm) {
        asked << title << message << destructive;
        if (confirm)
            onConfirm();
    });
    OriginalPage page(*m_model);
    page.show();
    QTRY_COMPARE(m_model->inspirations->size(), 5);
    QTRY_VERIFY(!m_model->inspirationBusy());
    // Selects the first and third of five themes, so a confirmed deletion leaves three.
    m_model->toggleInspiration(m_model->inspirations->at(0));
    m_model->toggleInspiration(m_model->inspirations->at(2));
    QTRY_VERIFY(find<QPushButton>(page, u"deleteSelectedButton"_s)->isEnabled());
    find<QPushButton>(page, u"deleteSelectedButton"_s)->click();
    // The handler runs inside the click, so its record can be read immediately. Exactly three
    // entries also means that the question was asked once.
    QCOMPARE(asked, (QStringList {u"删除选中的主题？"_s, u"已生成歌曲和去重历史保留。"_s, u"删除"_s}));
    if (confirm) {
        QTRY_COMPARE(requestsTo(deletePath).size(), 1);
        QTRY_COMPARE(m_model->inspirations->size(), 3);
        // Deleted themes must leave the selection as well, or their ids would linger there with
        // nothing behind them.
        QVERIFY(m_model->selectedInspirationIDs->isEmpty());
    } else {
        // Nothing is sent at all: the confirmation is the only path to the request.
        QCOMPARE(requestsTo(deletePath).size(), 0);
        QCOMPARE(m_model->selectedInspirationIDs->size(), 2);
        QCOMPARE(m_service->themes.size(), 5);
    }
}

void WritingPagesTest::sourcePickerAndChartTitles()
{
    // A source that matches neither segment leaves both unchecked, and the theme library is what
    // the page shows.
    m_model->originalSource = u"manual"_s;
    OriginalPage page(*m_model);
    page.show();
    auto* quotes = find<QPushButton>(page, u"quotesSourceSegment"_s);
    auto* rank = find<QPushButton>(page, u"rankSourceSegment"_s);
    QVERIFY(!quotes->isChecked());
    QVERIFY(!rank->isChecked());
    QVERIFY(find<QWidget>(page, u"themeLibraryCard"_s)->isVisible());
    QVERIFY(!find<QWidget>(page, u"chartTitleSource"_s)->isVisible());

    rank->click();
    QCOMPARE(m_model->originalSource(), u"rank"_s);
    QTRY_VERIFY(find<QWidget>(page, u"chartTitleSource"_s)->isVisible());
    QVERIFY(!find<QWidget>(page, u"themeLibraryCard"_s)->isVisible());
    QVERIFY(rank->isChecked());
    QVERIFY(!quotes->isChecked());
    QCOMPARE(find<QLabel>(page, u"chartTitleCountLabel"_s)->text(), u"已选 0 首榜单歌名"_s);
    QCOMPARE(page.findChildren<QWidget*>(u"referenceRow"_s).size(), 0);

    m_model->creativeMode = u"original"_s;
    m_model->toggleReferenceSelection(ReferenceSong {u"h1"_s, u"晴天"_s, u"歌手甲"_s});
    m_model->toggleReferenceSelection(ReferenceSong {u"h2"_s, u"雨天"_s, u"歌手乙"_s});
    QTRY_COMPARE(find<QLabel>(page, u"chartTitleCountLabel"_s)->text(), u"已选 2 首榜单歌名"_s);
    QTRY_COMPARE(page.findChildren<QWidget*>(u"referenceRow"_s).size(), 2);
    // The buttons are looked up after the two rows have appeared, since rows come and go with the
    // selection.
    const QList<QPushButton*> reads = page.findChildren<QPushButton*>(u"readButton"_s);
    QCOMPARE(reads.first()->text(), u"用作原创歌名"_s);
    QCOMPARE(page.findChildren<QPushButton*>(u"batchButton"_s).first()->text(), u"批量已选"_s);
    page.findChildren<QPushButton*>(u"batchButton"_s).first()->click(); // removes 晴天 from the batch
    QTRY_COMPARE(page.findChildren<QWidget*>(u"referenceRow"_s).size(), 1);
    QCOMPARE(m_model->selectedReferences->first().title, u"雨天"_s);

    QSignalSpy pages(&page, &OriginalPage::pageRequested);
    // The page does not open the chart itself; it emits a request carrying the target page's name.
    find<QPushButton>(page, u"pickChartTitlesButton"_s)->click();
    QCOMPARE(pages.size(), 1);
    QCOMPARE(pages.first().first().toString(), u"kugou"_s);

    quotes->click();
    QCOMPARE(m_model->originalSource(), u"quotes"_s);
    QTRY_VERIFY(find<QWidget>(page, u"themeLibraryCard"_s)->isVisible());
}

void WritingPagesTest::categoryChangeReloads()
{
    logIn();
    fillLibrary(9);
    OriginalPage page(*m_model);
    page.show();
    QTRY_COMPARE(m_model->inspirations->size(), 9);
    QTRY_VERIFY(!m_model->inspirationBusy());
    auto* category = find<QComboBox>(page, u"themeCategoryFilter"_s);
    // Three entries: the one for all categories, followed by the two that the filled library
    // contains.
    QTRY_COMPARE(category->count(), 3);
    QCOMPARE(category->itemText(0), u"全部品类"_s);
    QCOMPARE(category->itemText(1), u"情歌"_s);
    QCOMPARE(category->currentIndex(), 0);

    const qsizetype before = requestsTo(listPath).size();
    category->setCurrentIndex(2);
    // QComboBox emits activated for a user's choice and not for setCurrentIndex, so the test emits
    // it by hand to act as the user.
    Q_EMIT category->activated(2);
    QCOMPARE(m_model->inspirationCategory(), u"情感语录"_s);
    // Counting from a figure taken just before the change shows that one choice causes exactly one
    // reload.
    QTRY_COMPARE(requestsTo(listPath).size(), before + 1);
    // Of the nine themes, the even ones 2, 4, 6 and 8 belong to this category.
    QTRY_COMPARE(m_model->inspirations->size(), 4);
    QCOMPARE(requestsTo(listPath).last().query.queryItemValue(u"category"_s), u"情感语录"_s);
}

void WritingPagesTest::themeCardShowsUseAndToggles()
{
    QCOMPARE(InspirationCard::titleLine(theme(1)), u"题1"_s);
    QCOMPARE(InspirationCard::titleLine(theme(1, true)), u"题1 · 已使用"_s);

    // The themes are put straight into the model, so the cards can be checked without a login or a
    // library on the service.
    m_model->inspirations = QList<Inspiration> {theme(1), theme(2, true)};
    OriginalPage page(*m_model);
    page.show();
    QTRY_COMPARE(page.findChildren<InspirationCard*>().size(), 2);
    InspirationCard* used = page.findChildren<InspirationCard*>().at(1);
    QCOMPARE(find<QLabel>(*used, u"themeTitleLabel"_s)->text(), u"题2 · 已使用"_s);
    used->click(); // a used theme can still be chosen
    QCOMPARE(m_model->selectedInspirationIDs(), QSet<QString> {u"2"_s});
    // Choosing a theme also fills the draft: its title becomes the song title and its seed, not
    // its direction, becomes the topic.
    QCOMPARE(m_model->draftTitle(), u"题2"_s);
    QCOMPARE(m_model->creativeTopic(), u"种子2"_s);
    QTRY_COMPARE(find<QPlainTextEdit>(page, u"creativeTopicEditor"_s)->toPlainText(), u"种子2"_s);
    // The card is looked up again instead of reusing the earlier pointer, so the test does not
    // depend on cards being kept when the selection changes.
    QTRY_VERIFY(page.findChildren<InspirationCard*>().at(1)->isChecked());
    page.findChildren<InspirationCard*>().at(1)->click();
    QVERIFY(m_model->selectedInspirationIDs->isEmpty());
}

// ── Theme order strip ──

void WritingPagesTest::themeOrderTexts_data()
{
    QTest::addColumn<QString>("actual");
    QTest::addColumn<QString>("expected");
    const auto order = [](std::optional<qint64> price, bool busy, bool submitting, qint64 count) {
        return ThemeOrderTexts::canOrder(price, busy, submitting, count) ? u"enabled"_s : u"disabled"_s;
    };
    // Counts from 1 to 10000 can be ordered, and both ends are tried along with their neighbours 0
    // and 10001. A price of 0 is valid and differs from having no price.
    QTest::newRow("order 100") << order(2, false, false, 100) << u"enabled"_s;
    QTest::newRow("order 1") << order(2, false, false, 1) << u"enabled"_s;
    QTest::newRow("order 10000") << order(0, false, false, 10000) << u"enabled"_s;
    QTest::newRow("order 0") << order(2, false, false, 0) << u"disabled"_s;
    QTest::newRow("order -3") << order(2, false, false, -3) << u"disabled"_s;
    QTest::newRow("order 10001") << order(2, false, false, 10001) << u"disabled"_s;
    QTest::newRow("no price") << order(std::nullopt, false, false, 100) << u"disabled"_s;
    QTest::newRow("run busy") << order(2, true, false, 100) << u"disabled"_s;
    QTest::newRow("submitting") << order(2, false, true, 100) << u"disabled"_s;

    QTest::newRow("cost") << ThemeOrderTexts::costLine(2, 100) << u"每条 2 积分 · 本次共需 200 积分"_s;
    // The cost line clamps the count to 0 … 10000, where canOrder refuses it. So -5 shows a cost
    // of 0, and 10001 at price 3 shows 3 × 10000 = 30000.
    QTest::newRow("cost negative") << ThemeOrderTexts::costLine(2, -5) << u"每条 2 积分 · 本次共需 0 积分"_s;
    QTest::newRow("cost above cap") << ThemeOrderTexts::costLine(3, 10001) << u"每条 3 积分 · 本次共需 30000 积分"_s;
    // A price the service cannot mean is no price: no cost line, no order.
    constexpr qint64 most = std::numeric_limits<qint64>::max();
    QTest::newRow("cost no price") << ThemeOrderTexts::costLine(std::nullopt, 100) << QString();
    QTest::newRow("cost negative price") << ThemeOrderTexts::costLine(-2, 100) << QString();
    QTest::newRow("order negative price") << order(-2, false, false, 100) << u"disabled"_s;
    // One more than a hundredth of the 64-bit maximum, times 100, no longer fits. Both the cost
    // line and the order have to refuse it instead of showing a wrapped number.
    QTest::newRow("cost overflowing") << ThemeOrderTexts::costLine(most / 100 + 1, 100) << QString();
    QTest::newRow("order overflowing") << order(most / 100 + 1, false, false, 100) << u"disabled"_s;
    // The integer division rounds down, so multiplying back by 10000 stays at or below the
    // maximum. This is the highest price that can still be ordered at the full count.
    QTest::newRow("cost at the 64-bit edge") << ThemeOrderTexts::costLine(
        most / 10000, 10000) << u"每条 %1 积分 · 本次共需 %2 积分"_s.arg(most / 10000).arg(most / 10000 * 10000);
    QTest::newRow("order at the 64-bit edge") << order(most / 10000, false, false, 10000) << u"enabled"_s;
    // The count is clamped before multiplying: a huge count cannot overflow a small price.
    QTest::newRow("cost huge count") << ThemeOrderTexts::costLine(2, most) << u"每条 2 积分 · 本次共需 20000 积分"_s;
    // The count of 20000 is clamped to 10000 first, but a five-thousandth of the maximum times
    // 10000 is still about twice the maximum, so no cost is shown.
    QTest::newRow("cost overflow only above cap") << ThemeOrderTexts::costLine(most / 5000, 20000) << QString();

    QTest::newRow("queued") << ThemeOrderTexts::statusWord(u"queued"_s) << u"排队中"_s;
    QTest::newRow("running") << ThemeOrderTexts::statusWord(u"running"_s) << u"生成中"_s;
    QTest::newRow("completed") << ThemeOrderTexts::statusWord(u"completed"_s) << u"已完成"_s;
    QTest::newRow("failed") << ThemeOrderTexts::statusWord(u"failed"_s) << u"失败，积分已退回"_s;
    // A status word that is not recognised is passed through unchanged, so a new state on the
    // service still shows something.
    QTest::newRow("other word") << ThemeOrderTexts::statusWord(u"paused"_s) << u"paused"_s;
    QTest::newRow("failed run line") << ThemeOrderTexts::runLine({u"failed"_s, 3, 10, u"模型超时"_s})
                                     << u"失败，积分已退回 · 3/10 条 · 模型超时"_s;
    // Without an error text the third part is dropped together with its separator.
    QTest::newRow("run line without error")
        << ThemeOrderTexts::runLine({u"running"_s, 0, 100, QString()}) << u"生成中 · 0/100 条"_s;

    // The current choice is kept if it is still offered; otherwise the first offered category
    // takes over. With nothing offered the result is the default 情感语录, even when the current
    // choice was another one.
    QTest::newRow("category kept") << ThemeOrderTexts::categoryAfter(u"情歌"_s, {u"校园"_s, u"情歌"_s}) << u"情歌"_s;
    QTest::newRow("category first offered")
        << ThemeOrderTexts::categoryAfter(u"情歌"_s, {u"校园"_s, u"古风"_s}) << u"校园"_s;
    QTest::newRow("category none offered") << ThemeOrderTexts::categoryAfter(u"情歌"_s, {}) << u"情感语录"_s;
}

void WritingPagesTest::themeOrderTexts()
{
    QFETCH(QString, actual);
    QFETCH(QString, expected);
    QCOMPARE(actual, expected);
}

// The run to show is the first active one in the list, or the first of the list if none is active.
// Queued and running both count as active, completed and failed do not.
void WritingPagesTest::runChoice()
{
    using Run = ThemeOrder::Run;
    const Run done {u"completed"_s, 10, 10, QString()};
    const Run failed {u"failed"_s, 3, 10, u"x"_s};
    const Run running {u"running"_s, 1, 5, QString()};
    const Run queued {u"queued"_s, 0, 5, QString()};
    QCOMPARE(ThemeOrderTexts::shownRun({}), std::nullopt);
    QCOMPARE(ThemeOrderTexts::shownRun({done, failed}), done);
    // The completed run stands first but is passed over, and of the two active runs the earlier in
    // the list wins.
    QCOMPARE(ThemeOrderTexts::shownRun({done, running, queued}), running);
    QCOMPARE(ThemeOrderTexts::shownRun({failed, queued}), queued);
    QVERIFY(!ThemeOrderTexts::hasActiveRun({done, failed}));
    QVERIFY(ThemeOrderTexts::hasActiveRun({done, queued}));
}

void WritingPagesTest::orderStripShowsPriceWhenLoggedIn()
{
    logIn();
    m_service->balance = 321;
    ThemeGenerationControls strip(*m_model);
    auto* order = find<QPushButton>(strip, u"orderThemesButton"_s);
    auto* cost = find<QLabel>(strip, u"themeCostLabel"_s);
    // No price has been read yet, and without a price nothing can be ordered.
    QVERIFY(!order->isEnabled());
    strip.show();
    QVERIFY(!cost->isVisible());
    QTRY_VERIFY(cost->isVisible());
    // The count field starts at 100, so a price of 2 gives 200.
    QCOMPARE(cost->text(), u"每条 2 积分 · 本次共需 200 积分"_s);
    QVERIFY(order->isEnabled());
    QCOMPARE(m_model->balanceText(), u"可用积分：321"_s);
    auto* picker = find<QComboBox>(strip, u"themeCategoryPicker"_s);
    QCOMPARE(picker->count(), 2);
    QCOMPARE(picker->currentText(), u"情感语录"_s);

    auto* count = find<QLineEdit>(strip, u"themeCountField"_s);
    count->clear();
    QTest::keyClicks(count, u"10001"_s);
    // The cost stops at the cap, 2 × 10000, although the field says 10001; the disabled button is
    // what shows that the count is out of range.
    QCOMPARE(cost->text(), u"每条 2 积分 · 本次共需 20000 积分"_s);
    QVERIFY(!order->isEnabled());
    count->clear();
    QTest::keyClicks(count, u"0"_s);
    QVERIFY(!order->isEnabled());
    count->clear();
    QTest::keyClicks(count, u"7"_s);
    QVERIFY(order->isEnabled());
    QCOMPARE(cost->text(), u"每条 2 积分 · 本次共需 14 积分"_s);

    // Hidden, the strip stops asking; shown again, it asks again.
    strip.hide();
    const qsizetype asked = requestsTo(statusPath).size();
    // Changed while the strip is hidden, so the new figure can appear only through a status read
    // made after it is shown again.
    m_service->balance = 5;
    strip.show();
    QTRY_COMPARE(m_model->balanceText(), u"可用积分：5"_s);
    QVERIFY(requestsTo(statusPath).size() > asked);
    saveScreenshot(strip, u"theme-order-strip"_s);
}

void WritingPagesTest::orderStripLoggedOutAsksNothing()
{
    ThemeGenerationControls strip(*m_model);
    strip.show();
    // Gives anything that showing the strip may have queued a chance to run before the requests
    // are counted.
    QCoreApplication::processEvents();
    // The polling loop ends at its first check: nothing is asked, then or later.
    QCOMPARE(requestsTo(statusPath).size(), 0);
    QVERIFY(!find<QLabel>(strip, u"themeCostLabel"_s)->isVisible());
    QVERIFY(!find<QPushButton>(strip, u"orderThemesButton"_s)->isEnabled());
}

void WritingPagesTest::repeatedPressOrdersOnce()
{
    logIn();
    fillLibrary(3);
    ThemeGenerationControls strip(*m_model);
    strip.show();
    auto* order = find<QPushButton>(strip, u"orderThemesButton"_s);
    QTRY_VERIFY(order->isEnabled());

    // Keeps the order unanswered, so that the second press falls into the time when the first is
    // still pending.
    m_service->http().hold("POST", generatePath);
    QSignalSpy received(&m_service->http(), &FakeHttpServer::requestReceived);
    order->click();
    QVERIFY(!order->isEnabled());
    QTRY_COMPARE(requestsTo(generatePath).size(), 1);
    // Calls generate directly because the disabled button would swallow a click. That the call
    // finishes while the answer is held shows that it returns without waiting for the first order.
    awaitTask(strip.generate()); // a second press while the first is pending does nothing
    QCOMPARE(requestsTo(generatePath).size(), 1);
    const QString id = requestsTo(generatePath).first().json().value(u"request_id"_s).toString();
    const QString key = u"pendingThemeRequest:"_s + email;
    // The request id is in the settings before any answer has come. If the program ended here, the
    // order could be repeated later under the same id.
    QCOMPARE(m_world->defaults().stringMap(key)->value(u"id"_s), id);

    // Taken before the answer is released, so the later comparisons show that accepting an order
    // does not reload the library and finishing the run does.
    const qsizetype loads = requestsTo(listPath).size();
    m_service->http().release("POST", generatePath);
    QTRY_COMPARE(find<QLabel>(strip, u"themeOrderMessageLabel"_s)->text(), u"排队中 · 0/100 条"_s);
    // Once the service has accepted the order, the saved id has done its work and the entry is
    // removed.
    QVERIFY(!m_world->defaults().contains(key));
    QCOMPARE(m_service->themeOrdersOf(id), 1);
    QCOMPARE(m_service->themeRuns.size(), 1);
    QVERIFY(!order->isEnabled()); // a run is under way
    QCOMPARE(requestsTo(listPath).size(), loads);

    // The run finishes: the polling sees it and the library's first page is reloaded once.
    m_service->themeRuns.first().status = u"completed"_s;
    m_service->themeRuns.first().accepted = 100;
    QTRY_COMPARE(find<QLabel>(strip, u"themeOrderMessageLabel"_s)->text(), u"已完成 · 100/100 条"_s);
    QTRY_COMPARE(requestsTo(listPath).size(), loads + 1);
    QCOMPARE(pageQuery(requestsTo(listPath).last()), u"1"_s);
    QTRY_VERIFY(order->isEnabled());
    const qsizetype polled = requestsTo(statusPath).size();
    // Waits for at least two more status reads. They report the same completed run again, and this
    // must not count as another finish.
    QTRY_VERIFY(requestsTo(statusPath).size() > polled + 1);
    QCOMPARE(requestsTo(listPath).size(), loads + 1);
}

// The order's own status read can come back after the polling has already seen the run start and finish:
// the library is reloaded once, not again by the order (seen under load).
void WritingPagesTest::runFinishedBeforeTheOrdersOwnReadReloadsOnce()
{
    logIn();
    fillLibrary(3);
    ThemeGenerationControls strip(*m_model); // never shown: the test reads the status in the polling's place
    awaitTask(strip.refresh());
    m_service->http().hold("GET", statusPath);
    const qsizetype reads = requestsTo(statusPath).size();
    // A QCoro task starts running when it is called, so the order is already on its way here. The
    // task is kept so that the test can wait for its end later.
    QCoro::Task<void> order = strip.generate();
    QTRY_COMPARE(requestsTo(statusPath).size(), reads + 1); // the order's own read, held
    QCOMPARE(m_service->themeRuns.size(), 1);
    // Later status reads are answered normally while the order's own read stays held until the
    // release further down.
    m_service->http().stopHolding("GET", statusPath);

    const qsizetype loads = requestsTo(listPath).size();
    // This read has to see the run unfinished first, since the reload is triggered by a run that
    // goes from active to finished.
    awaitTask(strip.refresh()); // the run is under way
    m_service->themeRuns.first().status = u"completed"_s;
    m_service->themeRuns.first().accepted = 100;
    awaitTask(strip.refresh()); // and finished: the library is reloaded
    QTRY_COMPARE(requestsTo(listPath).size(), loads + 1);
    // The first reload has to be over before the held read is released; otherwise the busy check
    // at the end could not tell it from a second one.
    QTRY_VERIFY(!m_model->inspirationBusy());

    m_service->http().release("GET", statusPath);
    awaitTask(std::move(order));
    QCOMPARE(find<QLabel>(strip, u"themeOrderMessageLabel"_s)->text(), u"已完成 · 100/100 条"_s);
    QVERIFY(!m_model->inspirationBusy()); // a reload is under way from the moment it is asked for
    QCOMPARE(requestsTo(listPath).size(), loads + 1);
}

void WritingPagesTest::failedOrderShowsErrorAndKeepsId()
{
    logIn();
    ThemeGenerationControls strip(*m_model);
    strip.show();
    auto* order = find<QPushButton>(strip, u"orderThemesButton"_s);
    QTRY_VERIFY(order->isEnabled());
    // The service refuses the order with status 402 and a detail text. The strip shows that text,
    // with the name at its beginning replaced by the one used in the interface.
    m_service->respondInstead(
        "POST", generatePath, FakeResponse::json(QJsonObject {{u"detail"_s, u"Pelino积分不足"_s}}, 402));
    order->click();
    auto* message = find<QLabel>(strip, u"themeOrderMessageLabel"_s);
    QTRY_COMPARE(message->text(), u"Quorvel积分不足"_s);
    QTRY_VERIFY(order->isEnabled());
    const QString id = requestsTo(generatePath).first().json().value(u"request_id"_s).toString();
    const QString key = u"pendingThemeRequest:"_s + email;
    // A refused order keeps its entry. The fingerprint is the count and the category joined by a
    // colon, here the untouched defaults 100 and 情感语录.
    QCOMPARE(m_world->defaults().stringMap(key),
        (QMap<QString, QString> {{u"fingerprint"_s, u"100:情感语录"_s}, {u"id"_s, id}}));

    m_service->restore("POST", generatePath);
    order->click();
    QTRY_COMPARE(message->text(), u"排队中 · 0/100 条"_s);
    QCOMPARE(requestsTo(generatePath).size(), 2);
    // The count and category have not changed, so the second attempt carries the same id and the
    // service can recognise it as the same order.
    QCOMPARE(requestsTo(generatePath).last().json().value(u"request_id"_s).toString(), id);
    QVERIFY(!m_world->defaults().contains(key));
}

void WritingPagesTest::pendingOrderResumesAfterRestart()
{
    // A run of the program ordered 100 themes and ended before the answer; its entry is in the settings.
    const QString id = u"6F1C2D3E-0000-4000-8000-00000000ABCD"_s;
    // The service already knows this id as a run with 40 of 100 themes done, which is how it can
    // tell a repeated order from a new one.
    m_service->themeRuns = {{id, u"running"_s, 40, 100, std::nullopt}};
    m_world->defaults().setStringMap(
        u"pendingThemeRequest:"_s + email, {{u"fingerprint"_s, u"100:情感语录"_s}, {u"id"_s, id}});
    // The old model goes before the settings are reloaded, and a new one is built over them, as at
    // a fresh start. The login was set on the old model, so it has to be made again.
    m_model.reset();
    m_world->reloadDefaults();
    m_model = std::make_unique<AppModel>(m_world->env);
    logIn();
    m_service->themeRuns.first().status = u"completed"_s; // finished while the program was closed

    ThemeGenerationControls strip(*m_model);
    strip.show();
    auto* order = find<QPushButton>(strip, u"orderThemesButton"_s);
    QTRY_VERIFY(order->isEnabled());
    // The strip's starting count and category match the saved fingerprint, so this press takes up
    // the saved id instead of making a new one.
    order->click();
    QTRY_VERIFY(!m_world->defaults().contains(u"pendingThemeRequest:"_s + email));
    QCOMPARE(requestsTo(generatePath).first().json().value(u"request_id"_s).toString(), id);
    QCOMPARE(m_service->themeRuns.size(), 1); // not ordered again
    QCOMPARE(m_service->balance, 1000); // nor charged again
    QTRY_VERIFY(order->isEnabled());
}

// The categories offered by the service replace those in the picker. The default 情感语录 is not among
// them, so the first one offered becomes the choice.
void WritingPagesTest::offeredCategoriesReplaceChoice()
{
    logIn();
    m_service->themeCategories = {u"校园"_s, u"古风"_s};
    ThemeGenerationControls strip(*m_model);
    strip.show();
    auto* picker = find<QComboBox>(strip, u"themeCategoryPicker"_s);
    QTRY_COMPARE(picker->count(), 2);
    QCOMPARE(picker->currentText(), u"校园"_s);
    picker->setCurrentIndex(1);
    // As with the page's filter, setting the index does not count as a user's choice, so activated
    // is emitted by hand.
    Q_EMIT picker->activated(1);
    find<QPushButton>(strip, u"orderThemesButton"_s)->click();
    QTRY_COMPARE(requestsTo(generatePath).size(), 1);
    // The order sends its categories as an array, holding just the one picked.
    QCOMPARE(requestsTo(generatePath).first().json().value(u"categories"_s).toArray(), QJsonArray {u"古风"_s});

    m_service->themeCategories = {};
    // The strip is still visible, so its polling picks up the emptied offer without any action. An
    // index of -1 is how QComboBox says that nothing is selected.
    QTRY_COMPARE(picker->count(), 0);
    QCOMPARE(picker->currentIndex(), -1);
}

// Generates the main function with the application object that widgets need. The generated moc
// source is included after it because the Q_OBJECT class is defined in this source file and not in
// a header.
QTEST_MAIN(WritingPagesTest)
#include "writing_pages_test.moc"
