/*
 * Checks the theme library of AppModel against a fake service: paged loading, selection, deletion,
 * and the feed that collects unused themes over all pages. Each test starts logged in with 45
 * generated themes, 20 to a page, so expected pages and totals can be worked out from the ids.
 * loadInspirations and deleteSelectedThemes run in the background and are followed through
 * inspirationBusy, creativeMessage or the recorded requests, while themeRequest and
 * fetchDailyInspirations return tasks to await. A load replaces the page state on success and
 * leaves it alone on failure.
 */
#include "model/app_model.h"

#include <QJsonArray>
#include <QSignalSpy>
#include <QTest>

#include "writing_world.h"

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {
const QString listPath = u"/v1/workflow/inspirations"_s;
const QString deletePath = u"/v1/workflow/inspirations/delete"_s;
using Query = QList<std::pair<QString, QString>>;

// Parses the raw path, so the test sees what was sent on the wire. The result is a list of pairs,
// which makes the order of the parameters part of each comparison. Without a "?" indexOf gives -1
// and the whole path would be parsed.
Query queryOf(const FakeRequest& request)
{
    const QByteArray raw = request.rawPath.mid(request.rawPath.indexOf('?') + 1);
    // QUrlQuery does not turn "+" into a space, so a search text with "+" or "&" survives only if
    // the model percent-encoded what needs it.
    return QUrlQuery(QString::fromLatin1(raw)).queryItems(QUrl::FullyDecoded);
}

// Matches the texts that library() generates for the same id, marked as unused.
Inspiration theme(const QString& id)
{
    return Inspiration {id, u"题"_s + id, u"方向"_s + id, u"种子"_s + id, false};
}

//! `count` themes "1".."count"; every third one used, categories alternating.
QList<FakeQuorvelService::Theme> library(int count)
{
    QList<FakeQuorvelService::Theme> themes;
    for (int i = 1; i <= count; ++i) {
        const QString id = QString::number(i);
        // Odd ids get the first category, even ids the second. Of 45 themes that makes 23 and 22,
        // and the multiples of 3 make 15 used and 30 unused.
        themes.append({id, u"题"_s + id, u"方向"_s + id, u"种子"_s + id, i % 2 ? u"情歌"_s : u"情感语录"_s,
            i % 3 == 0 ? std::optional<QString>(u"2026-01-01"_s) : std::nullopt});
    }
    return themes;
}
} // namespace

class ThemeLibraryTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void pageToLoad_data();
    void pageToLoad();
    void loadsPage();
    void decodesAnswer();
    void emptyAnswer();
    void loadFailures_data();
    void loadFailures();
    void loadAnsweredAfterLogout();
    void selectionKeepsOrder();
    void deleteReloadsSamePage();
    void deleteFailureKeepsSelection();
    void themeRequestMethods();

    void feedWalksAllPages();
    void feedFailureReturnsNothing();
    void feedDecoding();

private:
    //! Loads and waits until the load has ended.
    void load(bool refresh, std::optional<qint64> page)
    {
        // Relies on the busy flag being set before loadInspirations returns; otherwise the wait
        // would end at once. A timeout marks the test as failed but returns only from this helper,
        // not from its caller.
        m_world->model->loadInspirations(refresh, page);
        QTRY_VERIFY(!m_world->model->inspirationBusy());
    }

    std::unique_ptr<WritingWorld> m_world;
};

void ThemeLibraryTest::init()
{
    m_world = std::make_unique<WritingWorld>();
    QVERIFY(m_world->start());
    m_world->logIn();
    // With 20 to a page the 45 themes fill three pages: 20, 20 and 5.
    m_world->service->themes = library(45);
    m_world->service->themePageSize = 20;
}

void ThemeLibraryTest::cleanup()
{
    m_world.reset();
}

void ThemeLibraryTest::pageToLoad_data()
{
    QTest::addColumn<qint64>("page");
    QTest::addColumn<qint64>("pages");
    QTest::addColumn<bool>("refresh");
    QTest::addColumn<qint64>("explicitPage"); // -1: none
    QTest::addColumn<QString>("sent");

    // A refresh without a page moves on to the next one and wraps from the last page to the first.
    QTest::newRow("refresh on the last page") << qint64(3) << qint64(3) << true << qint64(-1) << u"1"_s;
    QTest::newRow("refresh before the last") << qint64(2) << qint64(3) << true << qint64(-1) << u"3"_s;
    // Neither a refresh nor a page: the load starts at page 1 wherever the model was.
    QTest::newRow("first load") << qint64(2) << qint64(3) << false << qint64(-1) << u"1"_s;
    // An explicit page wins over the refresh flag and is sent as given, even when it lies outside
    // the known range.
    QTest::newRow("explicit 0") << qint64(2) << qint64(3) << true << qint64(0) << u"0"_s;
    QTest::newRow("explicit beyond") << qint64(1) << qint64(1) << false << qint64(9) << u"9"_s;
}

// The page number, then the search text untrimmed, then the category.
void ThemeLibraryTest::pageToLoad()
{
    QFETCH(qint64, page);
    QFETCH(qint64, pages);
    QFETCH(bool, refresh);
    QFETCH(qint64, explicitPage);
    QFETCH(QString, sent);

    AppModel& model = *m_world->model;
    model.inspirationPage = page;
    model.inspirationPages = pages;
    // The spaces, "+" and "&" each break in a different way if the text is trimmed or put into the
    // query unencoded.
    model.inspirationSearch = u" a+b&c "_s;
    model.inspirationCategory = u"情歌"_s;
    // The table has no empty value for a number, so -1 is turned into "no page" here.
    load(refresh, explicitPage < 0 ? std::nullopt : std::optional<qint64>(explicitPage));
    const FakeRequest sentRequest = m_world->requestsTo(listPath).last();
    QCOMPARE(queryOf(sentRequest), (Query {{u"page"_s, sent}, {u"q"_s, u" a+b&c "_s}, {u"category"_s, u"情歌"_s}}));
    QCOMPARE(sentRequest.header("authorization"), "Bearer " + model.apiKey().toUtf8());
}

void ThemeLibraryTest::loadsPage()
{
    AppModel& model = *m_world->model;
    model.inspirationCategory = u"情歌"_s; // 23 of 45 themes
    load(false, 2);
    // The 23 odd ids fill one page of 20, which ends at 39. Page 2 holds the remaining three: 41,
    // 43 and 45.
    QCOMPARE(model.inspirations->size(), 3);
    QCOMPARE(model.inspirations->first(), (Inspiration {u"41"_s, u"题41"_s, u"方向41"_s, u"种子41"_s, false}));
    QCOMPARE(model.inspirations->at(1).used, false); // theme 43
    QCOMPARE(model.inspirations->at(2).used, true); // theme 45
    QCOMPARE(model.inspirationPage(), 2);
    QCOMPARE(model.inspirationPages(), 2);
    // The total follows the filter, whereas the counts below cover the whole library: 45 themes,
    // 15 of them used.
    QCOMPARE(model.inspirationTotal(), 23);
    QCOMPARE(
        model.inspirationCounts(), (QMap<QString, qint64> {{u"total"_s, 45}, {u"used"_s, 15}, {u"remaining"_s, 30}}));
    QCOMPARE(model.inspirationCategories(), (QStringList {u"情歌"_s, u"情感语录"_s}));
    QCOMPARE(model.creativeMessage(), u"已加载主题库第 2/2 页，选中主题将保留为歌名"_s);
}

// Malformed items are dropped one by one; malformed keys take their defaults.
void ThemeLibraryTest::decodesAnswer()
{
    // The first entry survives: its numeric direction becomes empty, and the empty string in
    // used_at still marks it as used. The second lacks promptSeed and the third has a numeric id,
    // so both are dropped. In the fourth a null used_at means unused.
    const QJsonArray items {
        QJsonObject {{u"id"_s, u"a"_s}, {u"title"_s, u"A"_s}, {u"promptSeed"_s, u"sa"_s}, {u"direction"_s, 3},
            {u"used_at"_s, u""_s}},
        QJsonObject {{u"id"_s, u"b"_s}, {u"title"_s, u"B"_s}},
        QJsonObject {{u"id"_s, 7}, {u"title"_s, u"C"_s}, {u"promptSeed"_s, u"sc"_s}},
        QJsonObject {{u"id"_s, u"d"_s}, {u"title"_s, u"D"_s}, {u"promptSeed"_s, u"sd"_s}, {u"direction"_s, u"dd"_s},
            {u"used_at"_s, QJsonValue()}},
    };
    // Page as text and pages as a fraction both fall back to 1. One wrong value inside counts or
    // categories empties that whole field, unlike items, where the good entries are kept.
    m_world->service->respondInstead("GET", listPath,
        FakeResponse::json(QJsonObject {{u"items"_s, items}, {u"page"_s, u"2"_s}, {u"pages"_s, 2.5},
            {u"counts"_s, QJsonObject {{u"total"_s, 4}, {u"used"_s, u"1"_s}}},
            {u"categories"_s, QJsonArray {u"x"_s, 1}}}));
    AppModel& model = *m_world->model;
    load(false, std::nullopt);
    QCOMPARE(model.inspirations(),
        (QList<Inspiration> {{u"a"_s, u"A"_s, QString(), u"sa"_s, true}, {u"d"_s, u"D"_s, u"dd"_s, u"sd"_s, false}}));
    QCOMPARE(model.inspirationPage(), 1);
    QCOMPARE(model.inspirationPages(), 1);
    // The answer has no "total" key, so the number of entries kept is used: 2 of the 4 sent.
    QCOMPARE(model.inspirationTotal(), 2);
    QVERIFY(model.inspirationCounts->isEmpty());
    QVERIFY(model.inspirationCategories->isEmpty());
}

void ThemeLibraryTest::emptyAnswer()
{
    AppModel& model = *m_world->model;
    // Starting from page 2 of 3 makes the reset to page 1 and total 0 visible.
    load(false, 2); // a full page first
    m_world->service->respondInstead(
        "GET", listPath, FakeResponse::json(QJsonObject {{u"items"_s, QJsonArray()}, {u"pages"_s, 1}}));
    load(true, std::nullopt);
    QVERIFY(model.inspirations->isEmpty());
    QCOMPARE(model.inspirationPage(), 1);
    QCOMPARE(model.inspirationPages(), 1);
    QCOMPARE(model.inspirationTotal(), 0);
    QVERIFY(model.inspirationCounts->isEmpty());
    QCOMPARE(model.creativeMessage(), u"暂无匹配的原创主题，可使用自定义题材"_s);
}

void ThemeLibraryTest::loadFailures_data()
{
    QTest::addColumn<FakeResponse>("answer");
    QTest::addColumn<QString>("message");

    // The load replaces the name in the service's text before showing it. A failed deletion shows
    // such a text unchanged.
    QTest::newRow("refused") << FakeResponse::json(QJsonObject {{u"detail"_s, u"Pelino 暂停服务"_s}}, 500)
                             << u"Quorvel 暂停服务"_s;
    // A missing "items" key is a format error, whereas an empty array is a valid answer with no
    // matches.
    QTest::newRow("empty object") << FakeResponse::json(QJsonObject()) << u"接口返回格式异常"_s;
}

// A failed load shows the error and keeps the page it had.
void ThemeLibraryTest::loadFailures()
{
    QFETCH(FakeResponse, answer);
    QFETCH(QString, message);

    AppModel& model = *m_world->model;
    load(false, 2);
    const QList<Inspiration> before = model.inspirations();
    m_world->service->respondInstead("GET", listPath, answer);
    // The refresh asks for page 3, so a page still at 2 afterwards shows that the number is taken
    // over with the answer, not when the request is sent.
    load(true, std::nullopt);
    QCOMPARE(model.creativeMessage(), message);
    QCOMPARE(model.inspirations(), before);
    QCOMPARE(model.inspirationPage(), 2);
    QCOMPARE(model.inspirationTotal(), 45);
}

void ThemeLibraryTest::loadAnsweredAfterLogout()
{
    AppModel& model = *m_world->model;
    load(false, std::nullopt);
    // A marker text: if the late answer wrote a message, this would be overwritten.
    model.creativeMessage = u"之前"_s;
    // Keeps the request open long enough for logout() to come between it and its answer.
    m_world->service->setDelay("GET", listPath, 300ms);
    model.loadInspirations(true, std::nullopt);
    QVERIFY(model.inspirationBusy());
    model.logout();
    QVERIFY(model.inspirations->isEmpty());
    QTRY_VERIFY(!model.inspirationBusy());
    // Checked again once the load has ended: the list was cleared by logout, and the late answer
    // must not fill it for a user who has left.
    QVERIFY(model.inspirations->isEmpty());
    QCOMPARE(model.inspirationPage(), 1);
    QCOMPARE(model.inspirationTotal(), 0);
    QCOMPARE(model.inspirationCounts->value(u"total"_s), 45); // logout keeps the counters
    QCOMPARE(model.creativeMessage(), u"之前"_s);

    // Logged out, a load is refused at once.
    model.loadInspirations(false, std::nullopt);
    // No waiting here: the refusal happens inside the call, before anything is sent, and the busy
    // flag stays down.
    QCOMPARE(model.creativeMessage(), u"请先登录Quorvel账号"_s);
    QVERIFY(!model.inspirationBusy());
}

void ThemeLibraryTest::selectionKeepsOrder()
{
    AppModel& model = *m_world->model;
    const Inspiration a = theme(u"a"_s), b = theme(u"b"_s), c = theme(u"c"_s);
    model.toggleInspiration(a);
    model.toggleInspiration(b);
    model.toggleInspiration(c);
    // Selecting a theme puts its seed into the topic and its title into the draft title, so the
    // last one selected wins.
    QCOMPARE(model.creativeTopic(), u"种子c"_s);
    model.toggleInspiration(b); // deselecting leaves the editor alone
    QCOMPARE(model.selectedInspirationItems(), (QList<Inspiration> {a, c}));
    QCOMPARE(model.creativeTopic(), u"种子c"_s);
    QCOMPARE(model.draftTitle(), u"题c"_s);
    // A theme selected again goes to the end, not back to its old place, and fills the editor once
    // more.
    model.toggleInspiration(b);
    QCOMPARE(model.selectedInspirationItems(), (QList<Inspiration> {a, c, b}));
    QCOMPARE(model.selectedInspirationIDs(), (QSet<QString> {u"a"_s, u"b"_s, u"c"_s}));
    QCOMPARE(model.creativeTopic(), u"种子b"_s);
    QCOMPARE(model.draftTitle(), u"题b"_s);
}

void ThemeLibraryTest::deleteReloadsSamePage()
{
    AppModel& model = *m_world->model;
    QSignalSpy requests(&m_world->service->http(), &FakeHttpServer::requestReceived);
    model.deleteSelectedThemes(); // nothing selected: nothing sent
    // Also shows that an empty selection does not trigger the reload that follows a deletion.
    QVERIFY(!requests.wait(100));

    // Every generated title contains this text, so the filter hides nothing. It is there to show
    // that the reload repeats the search.
    model.inspirationSearch = u"题"_s;
    load(false, 2);
    model.toggleInspiration(model.inspirations->at(0)); // theme 21
    model.toggleInspiration(model.inspirations->at(1)); // theme 22
    model.deleteSelectedThemes();
    // The first list request came from load(), the second is the reload after the deletion.
    // Waiting for it first matters, since the busy flag alone could still be down from before.
    QTRY_COMPARE(m_world->requestsTo(listPath).size(), 2);
    QTRY_VERIFY(!model.inspirationBusy());

    QStringList ids = m_world->requestsTo(deletePath).first().json().value(u"ids"_s).toVariant().toStringList();
    // Sorted because the test does not depend on the order in which the ids are sent.
    ids.sort();
    QCOMPARE(ids, (QStringList {u"21"_s, u"22"_s}));
    QCOMPARE(queryOf(m_world->requestsTo(listPath).last()),
        (Query {{u"page"_s, u"2"_s}, {u"q"_s, u"题"_s}, {u"category"_s, QString()}}));
    QVERIFY(model.selectedInspirationIDs->isEmpty());
    QVERIFY(model.selectedInspirationItems->isEmpty());
    QCOMPARE(model.inspirationTotal(), 43);
    // With 21 and 22 gone, page 1 still holds ids 1 to 20, so page 2 now begins at 23.
    QCOMPARE(model.inspirations->first().id, u"23"_s);
}

void ThemeLibraryTest::deleteFailureKeepsSelection()
{
    AppModel& model = *m_world->model;
    m_world->service->respondInstead(
        "POST", deletePath, FakeResponse::json(QJsonObject {{u"detail"_s, u"Pelino 拒绝"_s}}, 403));
    model.toggleInspiration(theme(u"1"_s));
    model.deleteSelectedThemes();
    QTRY_COMPARE(model.creativeMessage(), u"Pelino 拒绝"_s); // shown as the service wrote it
    // The selection is kept so that the user can try again, and no reload follows a refused
    // deletion.
    QCOMPARE(model.selectedInspirationIDs(), QSet<QString> {u"1"_s});
    QCOMPARE(model.selectedInspirationItems->size(), 1);
    QVERIFY(m_world->requestsTo(listPath).isEmpty());
}

// With a body a POST of JSON, without one a GET; the path keeps its query.
void ThemeLibraryTest::themeRequestMethods()
{
    AppModel& model = *m_world->model;
    const QJsonObject body {{u"ids"_s, QJsonArray {u"1"_s}}};
    // Sends to the real handler of the fake service, which reports how many themes it removed.
    const QJsonObject answer = awaitTask(model.themeRequest(deletePath, body));
    QCOMPARE(answer.value(u"deleted"_s).toInt(), 1);
    const FakeRequest post = m_world->requestsTo(deletePath).first();
    QCOMPARE(post.method, QByteArray("POST"));
    QCOMPARE(post.header("content-type"), QByteArray("application/json"));
    QCOMPARE(post.json(), body);

    awaitTask(model.themeRequest(listPath + u"?page=2"_s, std::nullopt));
    // Found under the bare path although a query was sent: the recorded path excludes the query,
    // which is kept apart.
    const FakeRequest get = m_world->requestsTo(listPath).first();
    QCOMPARE(get.method, QByteArray("GET"));
    QCOMPARE(get.query.queryItemValue(u"page"_s), u"2"_s);
    QCOMPARE(get.header("authorization"), "Bearer " + model.apiKey().toUtf8());
}

void ThemeLibraryTest::feedWalksAllPages()
{
    m_world->service->themePageSize = 10; // 30 unused of 45: 3 pages
    // Without a category the key is still sent, with an empty value, as the comparison in the loop
    // shows.
    const QList<ReferenceSong> topics = awaitTask(m_world->model->fetchDailyInspirations(std::nullopt));
    const QList<FakeRequest> sent = m_world->requestsTo(listPath);
    QCOMPARE(sent.size(), 3);
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(queryOf(sent.at(i)),
            (Query {{u"page"_s, QString::number(i + 1)}, {u"only_unused"_s, u"true"_s}, {u"category"_s, QString()}}));
    }
    QCOMPARE(topics.size(), 30);
    QCOMPARE(topics.first(), (ReferenceSong {u"1"_s, u"题1"_s, u"方向1"_s}));
    // The last unused theme is 44, as 45 is a multiple of 3. The third field of the song carries
    // the theme's direction.
    QCOMPARE(topics.last(), (ReferenceSong {u"44"_s, u"题44"_s, u"方向44"_s}));

    const QList<ReferenceSong> sad = awaitTask(m_world->model->fetchDailyInspirations(u"情感语录"_s));
    // Index 3 is the first request of this second walk, since the first walk made requests 0 to 2.
    QCOMPARE(
        m_world->requestsTo(listPath).at(3).query.queryItemValue(u"category"_s, QUrl::FullyDecoded), u"情感语录"_s);
    // Of the 22 even ids, the 7 multiples of 6 are used, which leaves 15.
    QCOMPARE(sad.size(), 15);
}

void ThemeLibraryTest::feedFailureReturnsNothing()
{
    m_world->service->themePageSize = 10;
    // The request is already on record when the handler runs, and the answer is chosen after it.
    // So a size of 2 means page 2 is being asked for, and exactly that page gets the 500.
    connect(&m_world->service->http(), &FakeHttpServer::requestReceived, this, [this](const FakeRequest& r) {
        if (r.path == listPath && m_world->requestsTo(listPath).size() == 2)
            m_world->service->respondInstead(
                "GET", listPath, FakeResponse::json(QJsonObject {{u"detail"_s, u"忙"_s}}, 500));
    });
    // Page 1 had already delivered ten topics, but the caller gets the error instead of a partial
    // list.
    QCOMPARE(failureOf(m_world->model->fetchDailyInspirations(std::nullopt)), u"忙"_s);
    // The walk stops at the failed page: page 3 is not asked for and page 2 is not repeated.
    QCOMPARE(m_world->requestsTo(listPath).size(), 2);
}

// The feed needs only "id" and "title"; a malformed "items" contributes nothing and the walk goes on.
void ThemeLibraryTest::feedDecoding()
{
    const QJsonArray items {
        QJsonObject {{u"id"_s, u"a"_s}, {u"title"_s, u"A"_s}},
        QJsonObject {{u"id"_s, 1}, {u"title"_s, u"B"_s}},
        QJsonObject {{u"id"_s, u"c"_s}},
        QJsonObject {{u"id"_s, u"d"_s}, {u"title"_s, u"D"_s}, {u"direction"_s, u"dd"_s}},
    };
    int calls = 0;
    connect(&m_world->service->http(), &FakeHttpServer::requestReceived, this, [&](const FakeRequest&) {
        ++calls;
        // On page 1 the number 5 spoils the whole array, so even its good entry is lost. Page 2 is
        // checked entry by entry: the numeric id and the missing title are dropped, leaving "a"
        // and "d".
        const QJsonValue pageItems = calls == 1 ? QJsonValue(QJsonArray {items.first(), 5}) : QJsonValue(items);
        m_world->service->respondInstead(
            "GET", listPath, FakeResponse::json(QJsonObject {{u"items"_s, pageItems}, {u"pages"_s, 2}}));
    });
    const QList<ReferenceSong> topics = awaitTask(m_world->model->fetchDailyInspirations(std::nullopt));
    // Both pages were fetched, so the malformed first one did not end the walk.
    QCOMPARE(calls, 2);
    QCOMPARE(topics, (QList<ReferenceSong> {{u"a"_s, u"A"_s, QString()}, {u"d"_s, u"D"_s, u"dd"_s}}));
}

QTEST_GUILESS_MAIN(ThemeLibraryTest)
#include "theme_library_test.moc"
