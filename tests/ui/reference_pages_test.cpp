// The reference row, the reference writing page and the Kugou chart page, against the real model and,
// where Kugou is asked, the fake Kugou.

#include "model/app_model.h"
#include "ui/creation/kugou_page.h"
#include "ui/creation/reference_page.h"
#include "ui/creation/reference_row.h"
#include "ui/shell/theme.h"

#include "fake_kugou.h"
#include "kugou_test_support.h"
#include "screenshot.h"
#include "test_environment.h"
#include "widget_input.h"

#include <QComboBox>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Takes the first entry of a list asked to hold one song. The tests below rely on the numbering:
// song(3) is titled 歌3, and song(4) is 歌4 by 歌手4.
ReferenceSong song(int n)
{
    return FakeKugou::referenceSongs(n, 1).first();
}

// The songs numbered from `first` on, so songs(1, 3) runs from 歌1 to 歌3. songs(500, 30) is also
// what the model must hold once chart 7, filled from the same numbers in init(), has loaded.
QList<ReferenceSong> songs(int first, int count)
{
    return FakeKugou::referenceSongs(first, count);
}

// One entry of the chart list the fake Kugou serves. The id must match a key in `charts`, or the
// listed chart has no songs behind it.
QJsonObject chart(qint64 id, const QString& name)
{
    return QJsonObject {{u"rankid"_s, id}, {u"rankname"_s, name}};
}

// Handles only the events already pending and does not wait. That is enough after setting a model
// field by hand; whatever depends on an answer from the fake Kugou needs the QTRY_ macros instead.
void settle()
{
    QCoreApplication::processEvents(); // the model's one changed() per turn reaches the page
}

} // namespace

// Qt Test calls init() and cleanup() around each test function and each data row, so model state
// never carries over between rows. init() leaves m_model empty: a test builds it directly, through
// loggedInModel() or through kugouPage(), after preparing whatever the model must find when it is
// constructed. Pages are locals of the tests and hold a reference to the model, so they are gone
// before cleanup() destroys it.
class ReferencePagesTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void readButtonLabel_data();
    void readButtonLabel();
    void pagerRules_data();
    void pagerRules();
    void kugouTexts_data();
    void kugouTexts();

    void rowsFollowTheModel();
    void referencePageTitles_data();
    void referencePageTitles();
    void referencePageShowsTheReference();

    void kugouPageBeforeLogin();
    void kugouPagePager_data();
    void kugouPagePager();
    void chartChangeStartsOverOnPageOne_data();
    void chartChangeStartsOverOnPageOne();
    void chartPickerLoadsTheNewChartOnce();
    void handOffs_data();
    void handOffs();
    void qrLoginAndLogout();
    void searchFromTheField();

private:
    AppModel& loggedInModel();
    std::unique_ptr<KugouPage> kugouPage();

    // Holds the environment and the secret store from which the model is built, so it must outlive
    // m_model.
    std::unique_ptr<TestEnvironment> m_world;
    std::unique_ptr<FakeKugou> m_kugou;
    // Null until a test or helper creates it; cleanup() checks for that. As the last member
    // declared it is also the first destroyed.
    std::unique_ptr<AppModel> m_model;
};

void ReferencePagesTest::init()
{
    m_world = std::make_unique<TestEnvironment>();
    m_kugou = std::make_unique<FakeKugou>();
    // A failed check returns from init(), and Qt Test then does not run the test function.
    QVERIFY(m_kugou->listen());
    // The hosts must be in the environment before an AppModel is built from it, so that its
    // requests go to the fake.
    m_world->env.kugou = m_kugou->hosts();
    m_world->env.timing.kugouRequest = 5s;
    // The order matters: after login the model selects chart 5, the first one, and the picker
    // shows it at index 0 and chart 7 at index 1.
    m_kugou->rankTree = QJsonArray {chart(5, u"飙升榜"_s), chart(7, u"新歌榜"_s)};
    // At 100 songs a page, 150 songs make two pages, so page 2 of chart 5 is a real page.
    m_kugou->charts.insert(5, FakeKugou::rankSongs(1, 150));
    // Thirty songs fit on one page, and numbering from 500 keeps them apart from chart 5's 1 to
    // 150, so a list left over from the wrong chart cannot pass as this one.
    m_kugou->charts.insert(7, FakeKugou::rankSongs(500, 30));
}

void ReferencePagesTest::cleanup()
{
    // Fails a test whose requests the fake refused, even if its own checks all passed, and prints
    // the reasons.
    QVERIFY2(m_kugou->rejections().isEmpty(), qPrintable(m_kugou->rejections().join(u"; "_s)));
    // Lets running work finish while the fake can still answer it. A test that sets creativeBusy
    // by hand must clear it again, or this wait runs into its timeout.
    if (m_model) {
        QTRY_VERIFY(!m_model->rankLoading);
        QTRY_VERIFY(!m_model->creativeBusy);
    }
    // Users go before what they use: the model first, then the service it talks to, then the
    // environment it was built from.
    m_model.reset();
    m_kugou.reset();
    m_world.reset();
}

// Gives a model that logged in by itself from a stored session, with its first chart loaded.
AppModel& ReferencePagesTest::loggedInModel()
{
    // The session has to be in the secret store before the model is constructed, since nothing
    // afterwards tells the model to log in. The fake issues the login, so it recognises it in
    // later requests.
    storeKugouSession(*m_world->secrets, m_kugou->issueLogin(u"7"_s), u"7"_s, u"阿酷"_s);
    m_model = std::make_unique<AppModel>(m_world->env);
    // QTRY_VERIFY returns without a value on failure, which a function returning a reference
    // cannot do, hence the lambda. A timeout therefore marks the test as failed but leaves only
    // the lambda; the caller still receives the model.
    [&] { QTRY_VERIFY(m_model->kugouLoggedIn && !m_model->rankLoading); }();
    return *m_model;
}

// Creates a model only if the test has none yet, so a test can prepare one first, logged in or
// with a chart already selected.
std::unique_ptr<KugouPage> ReferencePagesTest::kugouPage()
{
    if (!m_model)
        m_model = std::make_unique<AppModel>(m_world->env);
    auto page = std::make_unique<KugouPage>(*m_model);
    page->setStyleSheet(Theme::shellStyleSheet());
    page->resize(1100, 900);
    // isVisible() is true only if the widget and all its ancestors are shown, so without this the
    // visibility checks would fail for reasons unrelated to the page.
    page->show();
    return page;
}

// The row under test is always song 1. Original writing from chart titles is decided first and
// ignores the selection; in the other cases the label is "已读取" only when the selected song's id
// equals the row's.
void ReferencePagesTest::readButtonLabel_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("selectedMid"); // empty: no reference selected
    QTest::addColumn<QString>("expected");
    const QString row = FakeKugou::hashOf(1);
    const QString other = FakeKugou::hashOf(2);
    QTest::newRow("chart titles win over a loaded row") << u"original"_s << u"rank"_s << row << u"用作原创歌名"_s;
    QTest::newRow("chart titles, nothing selected") << u"original"_s << u"rank"_s << QString() << u"用作原创歌名"_s;
    QTest::newRow("original from themes, loaded row") << u"original"_s << u"quotes"_s << row << u"已读取"_s;
    QTest::newRow("copywrite, loaded row") << u"copywrite"_s << u"rank"_s << row << u"已读取"_s;
    QTest::newRow("parody, other row loaded") << u"parody"_s << u"quotes"_s << other << u"读取歌词"_s;
    QTest::newRow("parody, nothing selected") << u"parody"_s << u"rank"_s << QString() << u"读取歌词"_s;
    QTest::newRow("manual source, loaded row") << u"original"_s << u"manual"_s << row << u"已读取"_s;
}

void ReferencePagesTest::readButtonLabel()
{
    QFETCH(QString, mode);
    QFETCH(QString, source);
    QFETCH(QString, selectedMid);
    QFETCH(QString, expected);
    std::optional<ReferenceSong> selected;
    // An empty id stands for no selection at all, which is passed as an empty optional rather than
    // as a song with an empty id. The title and artist are fillers; the id is what varies.
    if (!selectedMid.isEmpty())
        selected = ReferenceSong {selectedMid, u"歌"_s, u"人"_s};
    QCOMPARE(ReferenceTexts::readButtonLabel(mode, source, selected, FakeKugou::hashOf(1)), expected);
}

// A page holds 100 songs and the page count rounds up: 100 gives 1, 101 gives 2, 250 gives 3. The
// pager is shown when there is more than one page and the source is not a search.
void ReferencePagesTest::pagerRules_data()
{
    QTest::addColumn<qint64>("total");
    QTest::addColumn<QString>("source");
    QTest::addColumn<qint64>("page");
    QTest::addColumn<bool>("busy");
    QTest::addColumn<bool>("shown");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<bool>("previous");
    QTest::addColumn<bool>("next");
    QTest::newRow("100 songs: one page") << 100LL << u"飙升榜"_s << 1LL << false << false << u"第 1 / 1 页"_s << false
                                         << false;
    QTest::newRow("101 songs, page 1") << 101LL << u"飙升榜"_s << 1LL << false << true << u"第 1 / 2 页"_s << false
                                       << true;
    QTest::newRow("101 songs, page 2") << 101LL << u"飙升榜"_s << 2LL << false << true << u"第 2 / 2 页"_s << true
                                       << false;
    QTest::newRow("250 songs, page 3") << 250LL << u"飙升榜"_s << 3LL << false << true << u"第 3 / 3 页"_s << true
                                       << false;
    // Page 2 of 3 has neighbours on both sides, so it is the busy flag alone that disables both
    // buttons.
    QTest::newRow("250 songs, page 2, busy")
        << 250LL << u"飙升榜"_s << 2LL << true << true << u"第 2 / 3 页"_s << false << false;
    // Hiding the pager does not change the other rules: 500 songs still give five pages and an
    // enabled next button.
    QTest::newRow("search result") << 500LL << u"搜索：x"_s << 1LL << false << false << u"第 1 / 5 页"_s << false
                                   << true;
    // A search is recognised by its source beginning with "搜索：". The same characters further
    // inside a chart's name must not hide the pager.
    QTest::newRow("chart named with 搜索 inside")
        << 500LL << u"热搜索：榜"_s << 1LL << false << true << u"第 1 / 5 页"_s << false << true;
}

void ReferencePagesTest::pagerRules()
{
    QFETCH(qint64, total);
    QFETCH(QString, source);
    QFETCH(qint64, page);
    QFETCH(bool, busy);
    QFETCH(bool, shown);
    QFETCH(QString, caption);
    QFETCH(bool, previous);
    QFETCH(bool, next);
    QCOMPARE(KugouPageTexts::pagerShown(total, source), shown);
    QCOMPARE(KugouPageTexts::pageCaption(page, total), caption);
    QCOMPARE(KugouPageTexts::previousEnabled(page, busy), previous);
    QCOMPARE(KugouPageTexts::nextEnabled(page, total, busy), next);
}

// The texts come from plain functions of their arguments, so they are computed while the table is
// built and need neither a page nor a model.
void ReferencePagesTest::kugouTexts_data()
{
    QTest::addColumn<QString>("actual");
    QTest::addColumn<QString>("expected");
    QTest::newRow("selection 5") << KugouPageTexts::selectionCaption(5) << u"已选 5 首，可跨榜单保留选择。"_s;
    // This row and the next pass the same name and status; only the login flag decides which of
    // the two appears.
    QTest::newRow("logged in") << KugouPageTexts::loginCaption(true, u"阿酷"_s, u"等待扫码"_s) << u"酷狗已登录：阿酷"_s;
    QTest::newRow("logged out") << KugouPageTexts::loginCaption(false, u"阿酷"_s, u"等待扫码"_s) << u"等待扫码"_s;
    QTest::newRow("logout button") << KugouPageTexts::loginButtonLabel(true) << u"退出酷狗"_s;
    QTest::newRow("login button") << KugouPageTexts::loginButtonLabel(false) << u"扫码登录酷狗"_s;
    QTest::newRow("chart caption") << KugouPageTexts::chartCaption(u"飙升榜"_s, 100) << u"飙升榜 · 已加载 100 首"_s;
    QTest::newRow("loading") << KugouPageTexts::emptyListText(true) << u"正在自动加载酷狗榜单…"_s;
    QTest::newRow("idle") << KugouPageTexts::emptyListText(false) << u"切换榜单查看歌曲，或搜索歌名、歌手。"_s;
    QTest::newRow("lyrics note") << KugouPageTexts::lyricsNote(u"晚风"_s)
                                 << u"已读取《晚风》的参考歌词，仅用于创作分析。"_s;
    QTest::newRow("batch caption 0") << ReferenceTexts::batchCaption(0) << u"批量已选 0 首"_s;
    QTest::newRow("marked") << ReferenceTexts::batchButtonLabel(true) << u"批量已选"_s;
    QTest::newRow("unmarked") << ReferenceTexts::batchButtonLabel(false) << u"加入批量"_s;
}

void ReferencePagesTest::kugouTexts()
{
    QFETCH(QString, actual);
    QFETCH(QString, expected);
    QCOMPARE(actual, expected);
}

// Busy disables reading but not marking; marks toggle both ways; the read button asks the model.
void ReferencePagesTest::rowsFollowTheModel()
{
    m_model = std::make_unique<AppModel>(m_world->env);
    ReferenceList list(*m_model);
    list.setSongs(songs(1, 3));
    list.show();
    // The buttons are looked up once and used to the end, so the rows have to update in place. If
    // a changed() rebuilt them, these pointers would dangle.
    const QList<QPushButton*> batch = list.findChildren<QPushButton*>(u"batchButton"_s);
    const QList<QPushButton*> read = list.findChildren<QPushButton*>(u"readButton"_s);
    QCOMPARE(batch.size(), 3);
    QCOMPARE(read.at(0)->text(), u"读取歌词"_s);

    m_model->creativeBusy = true;
    settle();
    for (QPushButton* b : read)
        QVERIFY(!b->isEnabled());
    QTest::mouseClick(batch.at(1), Qt::LeftButton);
    // The mark is in the model as soon as the click returns; the button's text follows only after
    // settle().
    QCOMPARE(m_model->selectedReferences.get(), QList<ReferenceSong> {song(2)});
    settle();
    QCOMPARE(batch.at(1)->text(), u"批量已选"_s);
    QCOMPARE(batch.at(0)->text(), u"加入批量"_s);
    QTest::mouseClick(batch.at(1), Qt::LeftButton);
    settle();
    QVERIFY(m_model->selectedReferences->isEmpty());
    QCOMPARE(batch.at(1)->text(), u"加入批量"_s);
    // Reading is disabled while this is set, so the click on a read button below needs it cleared,
    // as does the wait in cleanup().
    m_model->creativeBusy = false;

    // In original writing from chart titles the read button takes the title.
    m_model->creativeMode = u"original"_s;
    // Both fields are needed for the title label: mode "original" together with source "rank".
    m_model->originalSource = u"rank"_s;
    settle();
    QCOMPARE(read.at(2)->text(), u"用作原创歌名"_s);
    QTest::mouseClick(read.at(2), Qt::LeftButton);
    QCOMPARE(m_model->draftTitle.get(), u"歌3"_s);
    m_model->creativeMode = u"copywrite"_s;
    settle();
    // Taking the title also selected song 3 as the reference. The earlier label hid this; once the
    // mode is "copywrite" the row's id matches the selection and it reads "已读取".
    QCOMPARE(read.at(2)->text(), u"已读取"_s);
    QCOMPARE(read.at(0)->text(), u"读取歌词"_s);
}

void ReferencePagesTest::referencePageTitles_data()
{
    QTest::addColumn<QString>("pageID");
    QTest::addColumn<QString>("title");
    QTest::newRow("parody") << u"parody"_s << u"超级仿写参考"_s;
    QTest::newRow("copywrite") << u"copywrite"_s << u"仿写参考"_s;
}

void ReferencePagesTest::referencePageTitles()
{
    QFETCH(QString, pageID);
    QFETCH(QString, title);
    m_model = std::make_unique<AppModel>(m_world->env);
    // The page takes a null editor, which is enough here because only the heading is looked at.
    ReferencePage page(*m_model, pageID, nullptr);
    QStringList texts;
    for (QLabel* label : page.findChild<QWidget*>(u"referenceHeading"_s)->findChildren<QLabel*>())
        texts.append(label->text());
    // The comparison is of the whole list, so the order of the labels counts and an extra label in
    // the heading fails too.
    QCOMPARE(texts, (QStringList {u"参考素材"_s, title}));
}

void ReferencePagesTest::referencePageShowsTheReference()
{
    m_model = std::make_unique<AppModel>(m_world->env);
    // Created without a parent and handed to the page, which becomes its parent and so deletes it.
    auto* editor = new QWidget;
    editor->setObjectName(u"editorStandIn"_s);
    ReferencePage page(*m_model, u"copywrite"_s, editor);
    page.setStyleSheet(Theme::shellStyleSheet());
    page.resize(1100, 700);
    page.show();
    QCOMPARE(editor->parentWidget(), &page); // the right column holds the editor it was given
    // The lookup result is used unchecked, so a hidden part must still exist under its object
    // name; the page hides parts rather than leaving them out.
    const auto visible = [&](const QString& name) { return page.findChild<QWidget*>(name)->isVisible(); };
    QVERIFY(visible(u"referenceEmptyState"_s));
    QVERIFY(!visible(u"referenceSongTitleLabel"_s));
    QVERIFY(!visible(u"referenceLyricsBox"_s));
    QCOMPARE(page.findChild<QLabel*>(u"batchCaptionLabel"_s)->text(), u"批量已选 0 首"_s);

    // A chart title taken for original writing: title and artist, no lyrics box.
    m_model->selectedReference = song(4);
    m_model->selectedReferences = songs(1, 2);
    settle();
    QVERIFY(!visible(u"referenceEmptyState"_s));
    QCOMPARE(page.findChild<QLabel*>(u"referenceSongTitleLabel"_s)->text(), u"歌4"_s);
    QCOMPARE(page.findChild<QLabel*>(u"referenceSongArtistLabel"_s)->text(), u"歌手4"_s);
    QVERIFY(!visible(u"referenceLyricsBox"_s));
    QCOMPARE(page.findChild<QLabel*>(u"batchCaptionLabel"_s)->text(), u"批量已选 2 首"_s);

    // Lyrics are a separate field from the selected song: the box appears when they are filled,
    // with the selection unchanged.
    m_model->referenceLyrics = u"第一行\n第二行"_s;
    settle();
    QVERIFY(visible(u"referenceLyricsBox"_s));
    // The box keeps this height even for two lines of lyrics.
    QCOMPARE(page.findChild<QScrollArea*>(u"referenceLyricsBox"_s)->height(), 320);
    auto* lyrics = page.findChild<QLabel*>(u"referenceLyricsLabel"_s);
    QCOMPARE(lyrics->text(), u"第一行\n第二行"_s);
    QVERIFY(lyrics->textInteractionFlags() & Qt::TextSelectableByMouse);
    grabWhenLaidOut(page, u"copywrite-page"_s);

    // The page does not switch pages itself; it emits the id of the page wanted, and the spy
    // records the two clicks in order.
    QSignalSpy pages(&page, &ReferencePage::pageRequested);
    QTest::mouseClick(page.findChild<QPushButton*>(u"chooseFromKugouButton"_s), Qt::LeftButton);
    QTest::mouseClick(page.findChild<QPushButton*>(u"enterPipelineButton"_s), Qt::LeftButton);
    QCOMPARE(pages.size(), 2);
    QCOMPARE(pages.at(0).at(0).toString(), u"kugou"_s);
    QCOMPARE(pages.at(1).at(0).toString(), u"pipeline"_s);
}

void ReferencePagesTest::kugouPageBeforeLogin()
{
    std::unique_ptr<KugouPage> page = kugouPage();
    const auto visible = [&](const QString& name) { return page->findChild<QWidget*>(name)->isVisible(); };
    // The selection bar does not depend on the login, unlike the song browser checked below.
    QVERIFY(visible(u"selectionBarCard"_s));
    QCOMPARE(page->findChild<QPushButton*>(u"kugouLoginButton"_s)->text(), u"扫码登录酷狗"_s);
    QVERIFY(!visible(u"qrBlock"_s));
    QVERIFY(!visible(u"kugouBrowser"_s));
    QVERIFY(!visible(u"lyricsNoteLabel"_s));

    // The note about read lyrics shows whether or not Kugou is logged in.
    m_model->selectedReference = song(3);
    m_model->referenceLyrics = u"词"_s;
    settle();
    QVERIFY(visible(u"lyricsNoteLabel"_s));
    QCOMPARE(page->findChild<QLabel*>(u"lyricsNoteLabel"_s)->text(), u"已读取《歌3》的参考歌词，仅用于创作分析。"_s);
}

void ReferencePagesTest::kugouPagePager_data()
{
    QTest::addColumn<qint64>("total");
    QTest::addColumn<QString>("source");
    QTest::addColumn<bool>("shown");
    QTest::newRow("100") << 100LL << u"飙升榜"_s << false;
    QTest::newRow("101") << 101LL << u"飙升榜"_s << true;
    QTest::newRow("search") << 101LL << u"搜索：x"_s << false;
}

void ReferencePagesTest::kugouPagePager()
{
    QFETCH(qint64, total);
    QFETCH(QString, source);
    QFETCH(bool, shown);
    std::unique_ptr<KugouPage> page = kugouPage();
    // The login flag is set by hand, without a session, to bring up the browser part of the page
    // that contains the pager.
    m_model->kugouLoggedIn = true;
    // The pager goes by this total, not by the rows loaded: with 101 here and three songs in the
    // list it still shows two pages.
    m_model->rankTotal = total;
    m_model->rankPage = 1;
    m_model->referenceSource = source;
    m_model->references = songs(1, 3);
    settle();
    QCOMPARE(page->findChild<QWidget*>(u"pager"_s)->isVisible(), shown);
    if (shown) {
        QCOMPARE(page->findChild<QLabel*>(u"pageCaptionLabel"_s)->text(), u"第 1 / 2 页"_s);
        QVERIFY(!page->findChild<QPushButton*>(u"previousPageButton"_s)->isEnabled());
        QVERIFY(page->findChild<QPushButton*>(u"nextPageButton"_s)->isEnabled());
    }
    m_model->kugouLoggedIn = false; // nothing is asked of Kugou by this page
}

// Only a change from one real chart to another goes back to page 1. Zero means no chart, so a move
// from or to it keeps page 3, as does choosing the same chart again.
void ReferencePagesTest::chartChangeStartsOverOnPageOne_data()
{
    QTest::addColumn<qint64>("before");
    QTest::addColumn<qint64>("after");
    QTest::addColumn<qint64>("page"); // rankPage afterwards, from 3
    QTest::newRow("first chart chosen by the model") << 0LL << 5LL << 3LL;
    QTest::newRow("another chart") << 5LL << 7LL << 1LL;
    QTest::newRow("reset to none") << 5LL << 0LL << 3LL;
    QTest::newRow("same chart again") << 5LL << 5LL << 3LL;
}

void ReferencePagesTest::chartChangeStartsOverOnPageOne()
{
    QFETCH(qint64, before);
    QFETCH(qint64, after);
    QFETCH(qint64, page);
    m_model = std::make_unique<AppModel>(m_world->env);
    // Set before the page is built, so the page starts out knowing this chart and the later
    // assignment is the one change it sees.
    m_model->selectedRank = before;
    std::unique_ptr<KugouPage> view = kugouPage();
    // Starting from 3 lets the result tell a reset, which gives 1, from a page number left alone.
    m_model->rankPage = 3;
    settle();
    m_model->selectedRank = after;
    settle();
    QCOMPARE(m_model->rankPage.get(), page);
    // The expected page also gives the expected answer of the rule itself: 5 to 7 ends on page 1
    // and must report true, while 0 to 5 stays on 3 and must report false.
    QCOMPARE(KugouPageTexts::reloadsOnChartChange(before, after), page == 1);
}

// Choosing chart 7 in the picker while chart 5 shows page 2: page 1 of chart 7, asked of Kugou once.
void ReferencePagesTest::chartPickerLoadsTheNewChartOnce()
{
    AppModel& model = loggedInModel();
    QCOMPARE(model.selectedRank.get(), 5LL);
    model.rankCache.clear(); // so the page is fetched and the request shows
    std::unique_ptr<KugouPage> page = kugouPage();
    model.rankPage = 2;
    settle();
    auto* picker = page->findChild<QComboBox*>(u"rankCombo"_s);
    QCOMPARE(picker->count(), 2);
    QCOMPARE(picker->currentText(), u"飙升榜"_s);
    QCOMPARE(picker->width(), 260);

    // Logging in has already asked for chart 5, so the count so far is kept and only later
    // requests are compared.
    const qsizetype before = m_kugou->sent(FakeKugou::Role::Gateway, u"/ocean/v6/rank/song"_s, u"rankid"_s).size();
    picker->setCurrentIndex(1);
    // QComboBox emits activated() only for a choice made by the user, not for setCurrentIndex(),
    // so the test emits it to stand in for the operator's pick.
    Q_EMIT picker->activated(1);
    QCOMPARE(model.selectedRank.get(), 7LL);
    QTRY_COMPARE(model.references.get(), songs(500, 30));
    QCOMPARE(model.rankPage.get(), 1LL);
    const QStringList asked = m_kugou->sent(FakeKugou::Role::Gateway, u"/ocean/v6/rank/song"_s, u"rankid"_s);
    // Exactly one entry is expected; a reload started by both the picker and the chart change
    // would show as two.
    QCOMPARE(asked.mid(before), QStringList {u"7"_s});
    // The old page number 2 must not go out with the new chart's request.
    QCOMPARE(m_kugou->sent(FakeKugou::Role::Gateway, u"/ocean/v6/rank/song"_s, u"page"_s).last(), u"1"_s);
    // The page redraws on the model's next changed(), which can come a turn after the list.
    QTRY_COMPARE(page->findChild<QLabel*>(u"chartCaptionLabel"_s)->text(), u"新歌榜 · 已加载 30 首"_s);
    QCOMPARE(page->findChildren<QWidget*>(u"referenceRow"_s).size(), 30);
    QCOMPARE(page->findChild<QScrollArea*>(u"songScrollArea"_s)->height(), 330);
    grabWhenLaidOut(*page, u"kugou-page"_s);
}

// The test starts from "copywrite" and "manual". Only the same-title button is expected to change
// the source, and the pipeline button must leave both values as they were.
void ReferencePagesTest::handOffs_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("pageID");
    QTest::newRow("同名原创") << u"sameTitleOriginalButton"_s << u"original"_s << u"rank"_s << u"original"_s;
    QTest::newRow("用于仿写") << u"useForCopywriteButton"_s << u"copywrite"_s << u"manual"_s << u"copywrite"_s;
    QTest::newRow("用于超级仿写") << u"useForParodyButton"_s << u"parody"_s << u"manual"_s << u"parody"_s;
    QTest::newRow("前往批量流水线") << u"goToPipelineButton"_s << u"copywrite"_s << u"manual"_s << u"pipeline"_s;
}

void ReferencePagesTest::handOffs()
{
    QFETCH(QString, button);
    QFETCH(QString, mode);
    QFETCH(QString, source);
    QFETCH(QString, pageID);
    std::unique_ptr<KugouPage> page = kugouPage();
    m_model->creativeMode = u"copywrite"_s;
    m_model->originalSource = u"manual"_s;
    // The mode is set before the page switch, so the target page opens in it.
    QString modeAtSwitch;
    // The slot runs during the emission, so it captures the mode at the moment of the switch.
    // Reading the model after the click could not show which came first.
    connect(page.get(), &KugouPage::pageRequested, this, [&] { modeAtSwitch = m_model->creativeMode; });
    QSignalSpy pages(page.get(), &KugouPage::pageRequested);
    QTest::mouseClick(page->findChild<QPushButton*>(button), Qt::LeftButton);
    QCOMPARE(pages.size(), 1);
    QCOMPARE(pages.at(0).at(0).toString(), pageID);
    QCOMPARE(modeAtSwitch, mode);
    QCOMPARE(m_model->creativeMode.get(), mode);
    QCOMPARE(m_model->originalSource.get(), source);
}

void ReferencePagesTest::qrLoginAndLogout()
{
    // This answer does not complete the login, so the code stays on screen for the checks until
    // the answers are replaced below.
    m_kugou->qrAnswers = {QJsonObject {{u"status"_s, 1}}};
    std::unique_ptr<KugouPage> page = kugouPage();
    auto* login = page->findChild<QPushButton*>(u"kugouLoginButton"_s);
    QTest::mouseClick(login, Qt::LeftButton);
    QTRY_VERIFY(page->findChild<QWidget*>(u"qrBlock"_s)->isVisible());
    const QPixmap qr = page->findChild<QLabel*>(u"qrImageLabel"_s)->pixmap();
    QCOMPARE(qr.size(), QSize(170, 170));
    // Drawn without smoothing: only the code's own two colours, no grey edges.
    QSet<QRgb> colours;
    const QImage image = qr.toImage();
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            colours.insert(image.pixel(x, y));
    QVERIFY2(colours.size() <= 2, qPrintable(QString::number(colours.size())));
    grabWhenLaidOut(*page, u"kugou-page-qr"_s);

    // The model is still asking about the same code, so the changed answer completes the login
    // without another click.
    m_kugou->qrAnswers = {FakeKugou::confirmedAnswer(m_kugou->issueLogin(u"9"_s), u"9"_s, u"小酷"_s)};
    QTRY_VERIFY(m_model->kugouLoggedIn);
    QTRY_VERIFY(!page->findChild<QWidget*>(u"qrBlock"_s)->isVisible());
    QTRY_COMPARE(page->findChild<QLabel*>(u"loginCaptionLabel"_s)->text(), u"酷狗已登录：小酷"_s);
    QCOMPARE(login->text(), u"退出酷狗"_s);
    QVERIFY(page->findChild<QWidget*>(u"kugouBrowser"_s)->isVisible());
    // Lets the chart load that follows the login end before the logout is tried.
    QTRY_VERIFY(!m_model->rankLoading);

    // Logged in at the press: logs out. A double-click's second click, on the same button now reading
    // "扫码登录酷狗", starts no login.
    QVERIFY(QTest::qWaitForWindowExposed(page.get()));
    // Both clicks use one point, as a double-click does; the button keeps its place while its text
    // and meaning change.
    const QPoint pointer = login->rect().center();
    clickInWindow(*login, pointer, 1000);
    QTRY_VERIFY(!m_model->kugouLoggedIn);
    QTRY_COMPARE(page->findChild<QLabel*>(u"loginCaptionLabel"_s)->text(), u"已退出酷狗"_s);
    QCOMPARE(login->text(), u"扫码登录酷狗"_s);
    QVERIFY(!page->findChild<QWidget*>(u"kugouBrowser"_s)->isVisible());
    clickInWindow(*login, pointer, 150);
    QCOMPARE(m_model->kugouLoginStatus.get(), u"已退出酷狗"_s); // a login would say "正在生成酷狗登录二维码…"
}

// Return in the field searches even while busy; the "搜索" button is disabled then.
void ReferencePagesTest::searchFromTheField()
{
    // The result is filed under the exact query, so the text typed below must match it.
    m_kugou->searchResults.insert(u"wind"_s, {FakeKugou::searchSong(FakeKugou::hashOf(900), u"晚风"_s, u"甲"_s)});
    AppModel& model = loggedInModel();
    std::unique_ptr<KugouPage> page = kugouPage();
    auto* field = page->findChild<QLineEdit*>(u"referenceQueryEdit"_s);
    QTest::keyClicks(field, u"wind"_s);
    // The model follows the field as it is typed in, before Return is pressed.
    QCOMPARE(model.referenceQuery.get(), u"wind"_s);
    model.creativeBusy = true;
    settle();
    QVERIFY(!page->findChild<QPushButton*>(u"searchButton"_s)->isEnabled());
    model.creativeBusy = false;
    QTest::keyClick(field, Qt::Key_Return);
    // The flag was cleared just before the key press, so finding it set means the search started
    // within the key event itself.
    QVERIFY(model.creativeBusy); // the search runs
    QTRY_COMPARE(model.references->size(), 1);
    QTRY_COMPARE(page->findChild<QLabel*>(u"chartCaptionLabel"_s)->text(), u"搜索：wind · 已加载 1 首"_s);
    QVERIFY(!page->findChild<QWidget*>(u"pager"_s)->isVisible()); // chart 5 has 150 songs, but this is a search
}

QTEST_MAIN(ReferencePagesTest)
#include "reference_pages_test.moc"
