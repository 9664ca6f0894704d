/*
 * Runs AppModel against a fake Kugou service and checks how charts are listed, cached, paged,
 * searched and turned into reference songs. A test seeds the fake with charts, totals or search
 * results, builds a model from the shared environment, then compares the model's observable fields
 * with expected values and the fake's request log with expected requests. A logged-in model loads
 * its chart list at construction, so data meant for that load has to be seeded first. Cleanup lets
 * running work end before it drops the model and then the fake the model talks to.
 */
#include "model/app_model.h"

#include "kugou/kugou_session.h"
#include "platform/errors.h"
#include "platform/secret_store.h"

#include <QJsonArray>
#include <QSignalSpy>
#include <QTest>

#include "async_wait.h"
#include "fake_kugou.h"
#include "kugou_test_support.h"
#include "test_environment.h"

#include <memory>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using Role = FakeKugou::Role;

namespace {
const QString rankList = u"/ocean/v6/rank/list"_s;
const QString rankSongPath = u"/ocean/v6/rank/song"_s;
// Expected when a chart ends before its stated total, when its first page holds nothing usable,
// and when the page limit is reached.
const QString incomplete = u"榜单歌曲未完整返回，请稍后重试"_s;

// The id is a raw JSON value so that rows can pass text, fractions and oversized numbers as well
// as integers. A chart without nested charts gets no "children" key at all.
QJsonObject chart(const QJsonValue& id, const QString& name, const QJsonArray& nested = {})
{
    QJsonObject object {{u"rankid"_s, id}, {u"rankname"_s, name}};
    if (!nested.isEmpty())
        object.insert(u"children"_s, nested);
    return object;
}

// Numbers match those of FakeKugou::rankSongs, so an expected song can be named by its position in
// a seeded chart.
ReferenceSong song(int n)
{
    return FakeKugou::referenceSongs(n, 1).first();
}

// The model-side form of FakeKugou::rankSongs(first, count): songs(101, 30) stands for songs 101
// to 130, which is page 2 of a 130-song chart.
QList<ReferenceSong> songs(int first, int count)
{
    return FakeKugou::referenceSongs(first, count);
}
} // namespace

// Qt Test runs init and cleanup around each data row as well as each plain test, so rows share no
// model, cache or request log.
class KugouReferencesTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void mapping_data();
    void mapping();
    void flattening_data();
    void flattening();
    void selectedChartAcrossLoads();
    void loadWithoutLoginOrWhileLoading();
    void wholeChart_data();
    void wholeChart();
    void wholeChartStopsAfter100Pages();
    void wholeChartHonoursCancellation();
    void cachingThreeAtATime();
    void logoutDuringCaching();
    void searchResultStaysWhileCaching();
    void pagesFromTheCache_data();
    void pagesFromTheCache();
    void uncachedPages();
    void staleAnswersAreDropped();
    void search();
    void twoSearchesInFlight();
    void selectReference();
    void toggleReferenceSelection();
    void launchLoadsChartsOnlyWhenLoggedIn_data();
    void launchLoadsChartsOnlyWhenLoggedIn();

private:
    //! A model whose stored Kugou login the fake accepts, with its launch chart task ended.
    AppModel& loggedInModel();
    //! A model without a Kugou login (nothing is requested at launch).
    AppModel& loggedOutModel();
    QStringList pagesAsked(qint64 rankId);

    // Declared first and therefore destroyed last. Cleanup does not reset it; the next init
    // replaces it.
    std::unique_ptr<TestEnvironment> m_te;
    std::unique_ptr<FakeKugou> m_fake;
    // Stays null until a test or one of the two helpers builds a model, so cleanup has to check
    // it.
    std::unique_ptr<AppModel> m_model;
};

void KugouReferencesTest::init()
{
    m_te = std::make_unique<TestEnvironment>();
    m_fake = std::make_unique<FakeKugou>();
    QVERIFY(m_fake->listen());
    // The hosts must be in the environment before a model is built, because the constructor is
    // handed this environment.
    m_te->env.kugou = m_fake->hosts();
    // The longest answer delay a test configures is 600 ms, so 5 s leaves ample room on a slow
    // machine.
    m_te->env.timing.kugouRequest = 5s;
}

void KugouReferencesTest::cleanup()
{
    // Applies to each test: a request the fake refused fails the test even if its own checks
    // passed, and the joined texts tell which request it was.
    QVERIFY2(m_fake->rejections().isEmpty(), qPrintable(m_fake->rejections().join(u"; "_s)));
    // A test that sets rankLoading or creativeBusy to true by hand must set it back itself, since
    // no task would clear it and these waits would time out.
    if (m_model) {
        QTRY_VERIFY(!m_model->rankLoading); // no chart task outlives its model
        QTRY_VERIFY(!m_model->creativeBusy);
    }
    // The model goes before the fake, so nothing is left to send requests when the server
    // disappears.
    m_model.reset();
    m_fake.reset();
}

AppModel& KugouReferencesTest::loggedInModel()
{
    // The login is stored before the model exists, because the model looks for it at launch.
    storeKugouSession(*m_te->secrets, m_fake->issueLogin(u"7"_s), u"7"_s);
    m_model = std::make_unique<AppModel>(m_te->env);
    // QTRY_VERIFY leaves its function with a plain return on failure, which does not compile in a
    // function returning a reference. The lambda takes that return; the failure is still recorded
    // and the caller gets a valid model.
    [&] { QTRY_VERIFY(m_model->kugouLoggedIn && !m_model->rankLoading); }();
    return *m_model;
}

AppModel& KugouReferencesTest::loggedOutModel()
{
    m_model = std::make_unique<AppModel>(m_te->env);
    return *m_model;
}

// Filters the gateway's request log by chart and keeps the order of arrival. The log also holds
// requests made at launch, so tests that count pages use a chart, such as 42, that is not in the
// chart tree.
QStringList KugouReferencesTest::pagesAsked(qint64 rankId)
{
    QStringList pages;
    for (const FakeRequest& r : m_fake->gateway().requestsTo(rankSongPath)) {
        if (r.query.queryItemValue(u"rankid"_s) == QString::number(rankId))
            pages.append(r.query.queryItemValue(u"page"_s));
    }
    return pages;
}

void KugouReferencesTest::mapping_data()
{
    QTest::addColumn<QJsonObject>("object");
    QTest::addColumn<bool>("ranked");
    QTest::addColumn<QStringList>("expected"); // title, artist; empty: no song

    const QString hash = FakeKugou::hashOf(1);
    // Gives a braced list the type QJsonArray where it stands inside an object's initializer.
    auto authors = [](const QJsonArray& list) { return list; };
    QTest::newRow("two authors") << FakeKugou::rankSong(hash, u"歌"_s, {u"A"_s, u"B"_s}) << true
                                 << QStringList {u"歌"_s, u"A、B"_s};
    QTest::newRow("no authors") << QJsonObject {{u"hash"_s, hash}, {u"songname"_s, u"歌"_s}} << true
                                << QStringList {u"歌"_s, u"未知歌手"_s};
    QTest::newRow("author without a name skipped") << QJsonObject {{u"hash"_s, hash}, {u"songname"_s, u"歌"_s},
        {u"authors"_s, authors({QJsonObject {{u"author_name"_s, u"A"_s}}, QJsonObject {}})}}
                                                   << true << QStringList {u"歌"_s, u"A"_s};
    // One entry that is not an object discards the whole author list, so even "A" is lost and the
    // placeholder artist appears. In the row above, an object without a name costs only itself.
    QTest::newRow("authors not all objects") << QJsonObject {{u"hash"_s, hash}, {u"songname"_s, u"歌"_s},
        {u"authors"_s, authors({QJsonObject {{u"author_name"_s, u"A"_s}}, 3})}}
                                             << true << QStringList {u"歌"_s, u"未知歌手"_s};
    // With ranked true the artist comes from the author list alone; the search rows below, with
    // ranked false, read singername instead.
    QTest::newRow("chart song ignores singername") << QJsonObject {{u"hash"_s, hash}, {u"songname"_s, u"歌"_s},
        {u"singername"_s, u"S"_s}} << true << QStringList {u"歌"_s, u"未知歌手"_s};
    QTest::newRow("no songname") << QJsonObject {{u"hash"_s, hash}, {u"singername"_s, u"S"_s}} << false
                                 << QStringList {u"未知歌曲"_s, u"S"_s};
    // A missing title gets a placeholder but an empty one is kept. The artist differs: the next
    // row shows an empty singer replaced by the placeholder.
    QTest::newRow("empty songname stays")
        << FakeKugou::searchSong(hash, QString(), u"S"_s) << false << QStringList {QString(), u"S"_s};
    QTest::newRow("empty singer") << FakeKugou::searchSong(hash, u"歌"_s, QString()) << false
                                  << QStringList {u"歌"_s, u"未知歌手"_s};
    QTest::newRow("singer not text") << QJsonObject {{u"hash"_s, hash}, {u"songname"_s, u"歌"_s}, {u"singername"_s, 1}}
                                     << false << QStringList {u"歌"_s, u"未知歌手"_s};
    // The hash must be exactly 32 characters: one fewer or one more yields no song instead of a
    // song with a doubtful identifier.
    QTest::newRow("31-character hash") << FakeKugou::searchSong(hash.left(31), u"歌"_s, u"S"_s) << false
                                       << QStringList();
    QTest::newRow("33-character hash") << FakeKugou::searchSong(hash + u"0"_s, u"歌"_s, u"S"_s) << false
                                       << QStringList();
    QTest::newRow("hash not text") << QJsonObject {{u"hash"_s, 12345}, {u"songname"_s, u"歌"_s}} << true
                                   << QStringList();
}

void KugouReferencesTest::mapping()
{
    QFETCH(QJsonObject, object);
    QFETCH(bool, ranked);
    QFETCH(QStringList, expected);
    // A static call, so no model is built and cleanup has no tasks to wait for.
    const std::optional<ReferenceSong> mapped = AppModel::referenceSong(object, ranked);
    // An empty list means no song is expected. The row with an empty title still has two entries,
    // so it does not fall in here.
    if (expected.isEmpty()) {
        QVERIFY(!mapped);
        return;
    }
    QVERIFY(mapped);
    // The hash is taken over unchanged and serves as the song's mid.
    QCOMPARE(mapped->mid, object.value(u"hash"_s).toString());
    QCOMPARE(mapped->title, expected.at(0));
    QCOMPARE(mapped->artist, expected.at(1));
}

void KugouReferencesTest::flattening_data()
{
    QTest::addColumn<QJsonArray>("tree");
    QTest::addColumn<QList<ReferenceRank>>("ranks");

    // An entry without a rankid is just a container: it is not listed itself, but its arrays are
    // walked, whether under "list" or "children". The order 3, 1, 2 is kept, not sorted.
    QTest::newRow("root without rankid holding three charts")
        << QJsonArray {QJsonObject {{u"name"_s, u"分类"_s},
               {u"list"_s, QJsonArray {chart(3, u"三"_s), chart(1, u"一"_s), chart(2, u"二"_s)}}}}
        << QList<ReferenceRank> {{3, u"三"_s}, {1, u"一"_s}, {2, u"二"_s}};
    // Zero, negative, fractional, empty and non-numeric ids are left out, while text that parses
    // to a positive integer counts: "12" becomes 12 and "+13" becomes 13. Dropping a chart does
    // not drop those nested in it, so 10, 11 and 12 still appear.
    QTest::newRow("unusable ids, nested lists still visited")
        << QJsonArray {chart(0, u"零"_s, {chart(10, u"十"_s)}), chart(u"-3"_s, u"负"_s, {chart(11, u"十一"_s)}),
               chart(u"abc"_s, u"字"_s, {chart(u"12"_s, u"十二"_s)}), chart(u"+13"_s, u"十三"_s), chart(1.5, u"小数"_s),
               chart(u""_s, u"空"_s)}
        << QList<ReferenceRank> {{10, u"十"_s}, {11, u"十一"_s}, {12, u"十二"_s}, {13, u"十三"_s}};
    // The walk meets 5, then its children 6 and a second 5, then 6 again, then 7. The repeats are
    // skipped, which leaves 5, 6, 7 with the names met first.
    QTest::newRow("pre-order, duplicate listed once under its first name") << QJsonArray {
        chart(5, u"五"_s, {chart(6, u"六"_s), chart(5, u"另一个五"_s)}), chart(6, u"又是六"_s),
        chart(7, u"七"_s)} << QList<ReferenceRank> {{5, u"五"_s}, {6, u"六"_s}, {7, u"七"_s}};
    QTest::newRow("chart without a name")
        << QJsonArray {QJsonObject {{u"rankid"_s, 8}}, chart(9, u"九"_s)} << QList<ReferenceRank> {{9, u"九"_s}};
    // Both forms exceed the signed 64-bit maximum of about 9.22e18, the text one by its digits and
    // 1e20 as a double. Neither may wrap round to some other chart's id.
    QTest::newRow("id beyond 64 bits") << QJsonArray {chart(u"99999999999999999999"_s, u"大"_s), chart(1e20, u"大"_s)}
                                       << QList<ReferenceRank> {};
}

void KugouReferencesTest::flattening()
{
    QFETCH(QJsonArray, tree);
    QFETCH(QList<ReferenceRank>, ranks);
    // Seeded before the model is built, because the list compared below is the one loaded at
    // launch.
    m_fake->rankTree = tree;
    AppModel& model = loggedInModel();
    QCOMPARE(model.referenceRanks.get(), ranks);
}

// Walks one model through successive loads: the selection is kept if still listed, falls back to
// the first chart if not, and becomes 0 when the list is empty. A failed load differs from an
// empty one in that the old list stays.
void KugouReferencesTest::selectedChartAcrossLoads()
{
    m_fake->rankTree = QJsonArray {chart(1, u"一"_s), chart(2, u"二"_s)};
    AppModel& model = loggedInModel();
    QCOMPARE(model.selectedRank.get(), 1); // the first load selects the first chart

    model.selectedRank = 2;
    model.rankPage = 4;
    model.loadReferenceRanks();
    // The flag is set before loadReferenceRanks returns, so the wait below cannot pass before the
    // load has begun.
    QVERIFY(model.rankLoading);
    QTRY_VERIFY(!model.rankLoading);
    QCOMPARE(model.selectedRank.get(), 2); // still listed: kept
    // The page goes back to 1 even though the selected chart was kept.
    QCOMPARE(model.rankPage.get(), 1);

    m_fake->rankTree = QJsonArray {chart(3, u"三"_s), chart(1, u"一"_s)};
    model.loadReferenceRanks();
    QTRY_VERIFY(!model.rankLoading);
    // Chart 2 is gone, so the first chart of the new list is taken, not chart 1 that was listed
    // before.
    QCOMPARE(model.selectedRank.get(), 3);

    m_fake->rankTree = QJsonArray {};
    model.loadReferenceRanks();
    QTRY_VERIFY(!model.rankLoading);
    QCOMPARE(model.selectedRank.get(), 0);
    QVERIFY(model.referenceRanks->isEmpty());
    QCOMPARE(model.rankLoadMessage.get(), u"暂未返回可用榜单，请刷新重试"_s);

    // A status of 0 counts as a failed load even though the answer is valid JSON.
    m_fake->respondInstead(Role::Gateway, rankList, FakeResponse::json(QJsonObject {{u"status"_s, 0}}));
    model.referenceRanks = QList<ReferenceRank> {{4, u"四"_s}};
    model.loadReferenceRanks();
    QTRY_VERIFY(!model.rankLoading);
    QCOMPARE(model.rankLoadMessage.get(), u"酷狗榜单暂时不可用"_s);
    QCOMPARE(model.referenceRanks.get(), (QList<ReferenceRank> {{4, u"四"_s}})); // kept on failure
}

void KugouReferencesTest::loadWithoutLoginOrWhileLoading()
{
    AppModel& model = loggedOutModel();
    QTRY_COMPARE(model.kugouNickname.get(), QString()); // the launch found no login
    model.loadReferenceRanks();
    QVERIFY(!model.rankLoading);
    // Refusing to load without a login is silent: no message is set.
    QVERIFY(model.rankLoadMessage->isEmpty());

    model.kugouLoggedIn = true; // shown as logged in, but a chart task runs already
    model.rankLoading = true;
    model.loadReferenceRanks();
    QVERIFY(model.rankLoadMessage->isEmpty());
    QSignalSpy requests(&m_fake->gateway(), &FakeHttpServer::requestReceived);
    // Passes only if 200 ms go by without a request reaching the gateway.
    QVERIFY(!requests.wait(200));
    // Put back by hand: no task is running that would clear the flag, and cleanup waits for it.
    model.rankLoading = false;
    model.kugouLoggedIn = false;
}

void KugouReferencesTest::wholeChart_data()
{
    QTest::addColumn<QList<QJsonObject>>("chartSongs");
    QTest::addColumn<qint64>("total"); // -1: the chart's length
    QTest::addColumn<QStringList>("pages");
    QTest::addColumn<QList<ReferenceSong>>("expected"); // empty with failure
    QTest::addColumn<QString>("failure");

    // 150 entries: songs 1 to 100 fill page 1, then page 2 opens with a second song under the hash
    // of song 5, followed by songs 101 to 149. The expected result is 149 songs with the first
    // title and artist kept for song 5.
    QList<QJsonObject> withRepeat = FakeKugou::rankSongs(1, 100);
    withRepeat.append(FakeKugou::rankSong(FakeKugou::hashOf(5), u"重复"_s, {u"某人"_s}));
    withRepeat.append(FakeKugou::rankSongs(101, 49));
    QList<QJsonObject> badFirst = FakeKugou::rankSongs(1, 3);
    // Four entries of which three are usable. The chart still counts as complete, so completeness
    // is not judged by the number of songs that could be mapped.
    badFirst.prepend(QJsonObject {{u"hash"_s, u"short"_s}});

    // At 100 songs a page, 250 songs need three requests, the last returning 50.
    QTest::newRow("total 250") << FakeKugou::rankSongs(1, 250) << qint64(-1) << QStringList {u"1"_s, u"2"_s, u"3"_s}
                               << songs(1, 250) << QString();
    // A total that is an exact multiple of the page size must not cause a request for an empty
    // page 2.
    QTest::newRow("total 100") << FakeKugou::rankSongs(1, 100) << qint64(-1) << QStringList {u"1"_s} << songs(1, 100)
                               << QString();
    // An empty chart is a success with no songs. Compare the last row, where the page has content
    // but nothing usable and the fetch fails.
    QTest::newRow("total 0") << QList<QJsonObject> {} << qint64(-1) << QStringList {u"1"_s} << QList<ReferenceSong> {}
                             << QString();
    QTest::newRow("same hash on pages 1 and 2")
        << withRepeat << qint64(-1) << QStringList {u"1"_s, u"2"_s} << songs(1, 100) + songs(101, 49) << QString();
    QTest::newRow("unusable objects dropped")
        << badFirst << qint64(-1) << QStringList {u"1"_s} << songs(1, 3) << QString();
    // The stated total is 250 but only 100 songs exist. The 100 already read are not returned, as
    // a partial chart would look like a whole one.
    QTest::newRow("page 2 empty after 100 of 250")
        << FakeKugou::rankSongs(1, 100) << qint64(250) << QStringList {u"1"_s, u"2"_s} << QList<ReferenceSong> {}
        << incomplete;
    QTest::newRow("first page unusable") << QList<QJsonObject> {QJsonObject {{u"hash"_s, 1}}} << qint64(-1)
                                         << QStringList {u"1"_s} << QList<ReferenceSong> {} << incomplete;
}

void KugouReferencesTest::wholeChart()
{
    QFETCH(QList<QJsonObject>, chartSongs);
    QFETCH(qint64, total);
    QFETCH(QStringList, pages);
    QFETCH(QList<ReferenceSong>, expected);
    QFETCH(QString, failure);
    AppModel& model = loggedInModel();
    m_fake->charts.insert(42, chartSongs);
    // Overrides the total the fake reports; without an entry it is the chart's length.
    if (total >= 0)
        m_fake->totals.insert(42, total);

    if (failure.isEmpty()) {
        QCOMPARE(awaitTask(model.fetchEntireRank(42)), expected);
    } else {
        try {
            awaitTask(model.fetchEntireRank(42));
            QFAIL("the whole chart came back");
        } catch (const PelinoAppError& e) {
            QCOMPARE(e.message(), failure);
        }
    }
    QCOMPARE(pagesAsked(42), pages);
    QVERIFY(model.rankCache.isEmpty()); // the fetch itself never caches
}

// A service whose total keeps ahead of its songs is not paged for ever.
void KugouReferencesTest::wholeChartStopsAfter100Pages()
{
    AppModel& model = loggedInModel();
    // 10,100 songs make 101 full pages, so page 101 would still have songs. The stop after page
    // 100 therefore comes from the limit, not from an empty page.
    m_fake->charts.insert(42, FakeKugou::rankSongs(1, 10100));
    m_fake->totals.insert(42, 1000000);
    try {
        awaitTask(model.fetchEntireRank(42));
        QFAIL("the whole chart came back");
    } catch (const PelinoAppError& e) {
        QCOMPARE(e.message(), incomplete);
    }
    QCOMPARE(pagesAsked(42).size(), 100);
    QCOMPARE(pagesAsked(42).last(), u"100"_s);
}

void KugouReferencesTest::wholeChartHonoursCancellation()
{
    AppModel& model = loggedInModel();
    m_fake->charts.insert(42, FakeKugou::rankSongs(1, 250));
    CancelToken cancel;
    // Cancelled before the fetch starts, so the exception has to come before the first request.
    cancel.cancel();
    QVERIFY_THROWS_EXCEPTION(CancelledError, awaitTask(model.fetchEntireRank(42, cancel)));
    QVERIFY(pagesAsked(42).isEmpty());

    // Logged out of Kugou: the page request itself refuses.
    storeKugouSession(*m_te->secrets, QString(), QString());
    // The model was built logged in and only the stored session has been emptied since. The
    // refusal shows that a page request depends on the stored login, not on what the model found
    // at launch.
    try {
        awaitTask(model.fetchEntireRank(42));
        QFAIL("fetched without a login");
    } catch (const PelinoAppError& e) {
        QCOMPARE(e.message(), u"请先在软件内登录酷狗"_s);
    }
    QVERIFY(pagesAsked(42).isEmpty());
}

// Checks the grouping of the launch caching by holding the page requests and releasing them one
// group at a time, which makes visible which charts are being read together.
void KugouReferencesTest::cachingThreeAtATime()
{
    QJsonArray tree;
    for (int id = 1; id <= 7; ++id) {
        tree.append(chart(id, u"榜%1"_s.arg(id)));
        // Starting each chart at id * 1000 keeps the songs of different charts apart. Chart 2 gets
        // 150 songs and so two pages; the others fit on one.
        if (id != 4) // chart 4 fails
            m_fake->charts.insert(id, FakeKugou::rankSongs(id * 1000, id == 2 ? 150 : 10));
    }
    m_fake->rankTree = tree;
    FakeHttpServer& gateway = m_fake->gateway();
    // Must be in place before the model is built, since its launch task starts asking for pages at
    // once.
    gateway.hold("GET", rankSongPath); // pages are answered a group at a time below
    QStringList progress;
    storeKugouSession(*m_te->secrets, m_fake->issueLogin(u"7"_s), u"7"_s);
    // loggedInModel cannot be used here: it waits for rankLoading to end, which cannot happen
    // while the pages are held.
    m_model = std::make_unique<AppModel>(m_te->env);
    AppModel& model = *m_model;
    const Subscription watch = model.rankLoadMessage.observe(
        nullptr, [&progress](const QString& text, const QString&) { progress.append(text); });

    // Three charts at once, the next three only once all of them are whole (chart 2 has a second page).
    qsizetype answered = 0;
    // Names the charts asked for since the last release. A set is used because a chart can be
    // asked for twice at once: the selected chart is requested both for its first page on screen
    // and for the cache.
    auto waiting = [&gateway, &answered] {
        QSet<QString> charts;
        for (const FakeRequest& r : gateway.requestsTo(rankSongPath).mid(answered))
            charts.insert(r.query.queryItemValue(u"rankid"_s));
        return charts;
    };
    // The group holding only chart 2 is its second page. Charts 1 and 3 are finished by then, yet
    // chart 4 must not start in a freed place.
    const QList<QSet<QString>> groups {{u"1"_s, u"2"_s, u"3"_s}, {u"2"_s}, {u"4"_s, u"5"_s, u"6"_s}, {u"7"_s}};
    for (const QSet<QString>& group : groups) {
        QTRY_COMPARE(waiting(), group);
        QVERIFY(!QTest::qWaitFor([&] { return waiting() != group; }, 200)); // no other chart meanwhile
        // Counted before the release, so pages requested as a result of these answers belong to
        // the next group.
        answered = gateway.requestsTo(rankSongPath).size();
        gateway.release("GET", rankSongPath);
        // Held again straight after the release, to catch the requests those answers lead to.
        gateway.hold("GET", rankSongPath);
    }

    // Eight is one starting line plus seven charts; the failed chart 4 reports a line too.
    QTRY_COMPARE(progress.size(), 8); // the start and one line per chart
    QTRY_VERIFY(!model.rankLoading);
    QCOMPARE(gateway.requestsTo(rankSongPath).size(), answered);
    QCOMPARE(model.rankLoadMessage.get(), u"全部榜单 6/7 已缓存 · 1 个暂时不可用"_s);
    QCOMPARE(progress.first(), u"正在自动读取全部榜单…"_s);
    QVERIFY(progress.contains(u"全部榜单 1/7 已缓存"_s));
    QCOMPARE(model.selectedRank.get(), 1);
    QCOMPARE(model.rankCache.size(), 6);
    // A chart that fails leaves no entry, so it cannot be mistaken for an empty chart.
    QVERIFY(!model.rankCache.contains(4));
    QCOMPARE(model.rankCache.value(2).size(), 150);
    QCOMPARE(model.references->size(), 10); // the first chart's first page
    QCOMPARE(model.referenceSource.get(), u"榜1"_s);
    QCOMPARE(model.rankTotal.get(), 10);
}

void KugouReferencesTest::logoutDuringCaching()
{
    QJsonArray tree;
    for (int id = 1; id <= 7; ++id) {
        tree.append(chart(id, u"榜%1"_s.arg(id)));
        // 120 songs need two pages, which at 150 ms an answer keeps caching busy long enough for
        // the logout to fall in the middle.
        m_fake->charts.insert(id, FakeKugou::rankSongs(id * 1000, 120));
    }
    m_fake->rankTree = tree;
    m_fake->setDelay(Role::Gateway, rankSongPath, 150ms);
    storeKugouSession(*m_te->secrets, m_fake->issueLogin(u"7"_s), u"7"_s);
    m_model = std::make_unique<AppModel>(m_te->env);
    AppModel& model = *m_model;
    // Waits for a per-chart progress line. The starting line begins with other words, so at least
    // one chart has been dealt with by now.
    QTRY_VERIFY_WITH_TIMEOUT(model.rankLoadMessage->startsWith(u"全部榜单 "_s), 20000);
    // A value other than the default, to show below that logging out leaves the page alone.
    model.rankPage = 2;

    model.logoutKugou();
    QTRY_COMPARE(model.kugouLoginStatus.get(), u"已退出酷狗"_s);
    const QString lastProgress = model.rankLoadMessage;
    // Requests sent just before the logout may still arrive on a loaded machine; their answers must change
    // nothing.
    QSignalSpy later(&m_fake->gateway(), &FakeHttpServer::requestReceived);
    // The result is not checked, because a late request is allowed; the wait just gives late
    // answers time to do harm.
    later.wait(500);
    QVERIFY(model.rankCache.isEmpty());
    QCOMPARE(model.rankLoadMessage.get(), lastProgress);
    QVERIFY(!model.rankLoading);
    QVERIFY(model.referenceRanks->isEmpty());
    QVERIFY(model.references->isEmpty());
    // Logging out empties the chart list, the cache and the songs shown, but the selected chart
    // and page remain.
    QCOMPARE(model.selectedRank.get(), 1);
    QCOMPARE(model.rankPage.get(), 2);
}

// While a search result is on screen, the selected chart arriving in the cache leaves it there.
void KugouReferencesTest::searchResultStaysWhileCaching()
{
    m_fake->rankTree = QJsonArray {chart(1, u"一"_s)};
    m_fake->charts.insert(1, FakeKugou::rankSongs(1, 5));
    m_fake->gateway().hold("GET", rankSongPath); // until the search result is shown
    m_fake->searchResults.insert(u"海"_s, {FakeKugou::searchSong(FakeKugou::hashOf(900), u"海"_s, u"人"_s)});
    storeKugouSession(*m_te->secrets, m_fake->issueLogin(u"7"_s), u"7"_s);
    m_model = std::make_unique<AppModel>(m_te->env);
    AppModel& model = *m_model;
    QTRY_VERIFY(!model.referenceRanks->isEmpty()); // the first page and the whole chart are on their way

    model.referenceQuery = u"海"_s;
    model.searchReferences();
    QTRY_VERIFY(!model.creativeBusy);
    // The search has ended while charts are still loading: the two activities have separate flags
    // and neither waits for the other.
    QVERIFY(model.rankLoading);
    QTRY_COMPARE(m_fake->gateway().heldRequests(), 2);
    m_fake->gateway().release("GET", rankSongPath);
    QTRY_VERIFY(!model.rankLoading);
    QCOMPARE(model.rankLoadMessage.get(), u"全部榜单 1/1 已缓存"_s);
    // The chart did reach the cache; only the songs on screen and their source are left to the
    // search.
    QCOMPARE(model.rankCache.value(1), songs(1, 5));
    QCOMPARE(model.references.get(), (QList<ReferenceSong> {{FakeKugou::hashOf(900), u"海"_s, u"人"_s}}));
    QCOMPARE(model.referenceSource.get(), u"搜索：海"_s);
}

void KugouReferencesTest::pagesFromTheCache_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<qint64>("page");
    QTest::addColumn<qint64>("shownPage");
    QTest::addColumn<int>("first"); // number of the first song shown
    QTest::addColumn<int>("shown");

    QTest::newRow("page 3 of 250") << 250 << qint64(3) << qint64(3) << 201 << 50;
    // 250 songs make three pages, so page 5 becomes 3. That page starts at (3 - 1) * 100 + 1 = 201
    // and holds the remaining 50.
    QTest::newRow("page 5 clamped") << 250 << qint64(5) << qint64(3) << 201 << 50;
    QTest::newRow("page 0") << 250 << qint64(0) << qint64(1) << 1 << 100;
    QTest::newRow("negative page") << 250 << qint64(-2) << qint64(1) << 1 << 100;
    // An exact multiple: 200 songs give two full pages and no empty third.
    QTest::newRow("page 2 of 200") << 200 << qint64(2) << qint64(2) << 101 << 100;
    // Even without songs the page is 1, never 0, and the list shown is empty.
    QTest::newRow("empty chart") << 0 << qint64(4) << qint64(1) << 0 << 0;
}

void KugouReferencesTest::pagesFromTheCache()
{
    QFETCH(int, count);
    QFETCH(qint64, page);
    QFETCH(qint64, shownPage);
    QFETCH(int, first);
    QFETCH(int, shown);
    // Logged out on purpose: list and cache are filled by hand, so paging through a cached chart
    // is shown to need no login.
    AppModel& model = loggedOutModel();
    model.referenceRanks = QList<ReferenceRank> {{9, u"九榜"_s}};
    model.rankCache.insert(9, songs(1, count));
    model.rankPage = page;

    model.showCachedRank(9);
    QCOMPARE(model.rankPage.get(), shownPage);
    QCOMPARE(model.rankTotal.get(), count);
    QCOMPARE(model.references.get(), songs(first, shown));
    QCOMPARE(model.referenceSource.get(), u"九榜"_s);

    // A marker that any update of the view would overwrite.
    model.referenceSource = u"搜索：x"_s;
    model.showCachedRank(10); // not cached: nothing changes
    QCOMPARE(model.referenceSource.get(), u"搜索：x"_s);
}

void KugouReferencesTest::uncachedPages()
{
    AppModel& model = loggedInModel(); // an empty chart list: nothing cached
    m_fake->charts.insert(77, FakeKugou::rankSongs(1, 130));
    model.selectedRank = 77;
    model.rankPage = 2;
    model.loadRankSongs();
    QCOMPARE(model.referenceSource.get(), u"酷狗榜单"_s); // not in the chart list
    // Page 2 of 130 songs holds songs 101 to 130.
    QTRY_COMPARE(model.references.get(), songs(101, 30));
    QCOMPARE(model.rankTotal.get(), 130);
    QCOMPARE(model.referenceSource.get(), u"酷狗榜单"_s);

    m_fake->respondInstead(Role::Gateway, rankSongPath, FakeResponse::json(QJsonObject {}, 502));
    model.rankPage = 1;
    model.loadRankSongs();
    QTRY_COMPARE(model.creativeMessage.get(), u"酷狗服务暂时不可用"_s);
    QCOMPARE(model.references.get(), songs(101, 30)); // unchanged

    // 0 means no chart is selected, and loading then sends no request; the log must be as long as
    // before.
    model.selectedRank = 0;
    const int asked = m_fake->gateway().requestsTo(rankSongPath).size();
    model.loadRankSongs();
    QCOMPARE(m_fake->gateway().requestsTo(rankSongPath).size(), asked);
}

// A page answer applies only to the chart, page and request still asked for.
void KugouReferencesTest::staleAnswersAreDropped()
{
    AppModel& model = loggedInModel();
    m_fake->charts.insert(77, FakeKugou::rankSongs(1, 250));
    m_fake->searchResults.insert(u"海"_s, {FakeKugou::searchSong(FakeKugou::hashOf(900), u"海"_s, u"人"_s)});
    m_fake->setDelay(Role::Gateway, rankSongPath, 100ms);
    // Records each assignment to references from here on, so a stale list that was shown briefly
    // and then replaced would still be noticed.
    QList<QList<ReferenceSong>> shown;
    const Subscription watch = model.references.observe(
        nullptr, [&shown](const QList<ReferenceSong>& list, const QList<ReferenceSong>&) { shown.append(list); });

    model.selectedRank = 77;
    model.rankPage = 1;
    model.loadRankSongs();
    model.rankPage = 2;
    model.loadRankSongs();
    // When the answer for page 1 arrives the model already asks for page 2, so a single assignment
    // is expected.
    QTRY_COMPARE(shown.size(), 1);
    QCOMPARE(shown.first(), songs(101, 100));
    QTRY_COMPARE(m_fake->gateway().openRequests(), 0);
    QCOMPARE(shown.size(), 1); // page 1 came first and was dropped

    model.rankPage = 3;
    model.loadRankSongs(); // slow
    model.referenceQuery = u"海"_s;
    model.searchReferences(); // fast, and newer
    QTRY_VERIFY(!model.creativeBusy);
    QTRY_COMPARE(m_fake->gateway().openRequests(), 0);
    // Chart 77 and page 3 are still selected when the slow page arrives. It is dropped because the
    // search was started later, so comparing chart and page alone would not be enough.
    QCOMPARE(shown.size(), 2);
    QCOMPARE(shown.last().size(), 1);
    QCOMPARE(model.referenceSource.get(), u"搜索：海"_s);

    model.rankPage = 1;
    model.loadRankSongs();
    // No newer request is sent here; the change of chart by itself has to make the answer stale.
    model.selectedRank = 78; // another chart chosen meanwhile
    QTRY_COMPARE(m_fake->gateway().openRequests(), 0);
    model.searchReferences(); // a round trip after the page's answer was written
    QTRY_VERIFY(!model.creativeBusy);
    QCOMPARE(shown.size(), 3);
    QCOMPARE(shown.at(0), songs(101, 100));
    QCOMPARE(shown.at(1), shown.at(2)); // the search twice, no page in between
}

void KugouReferencesTest::search()
{
    AppModel& model = loggedInModel();
    // The key includes the spaces, so the fake finds these songs only if the keyword arrives
    // untrimmed. Of the three results, the one with a short hash is dropped, which gives the count
    // of 2 below.
    m_fake->searchResults.insert(u" 海 阔 "_s,
        {FakeKugou::searchSong(FakeKugou::hashOf(1), u"海阔天空"_s, u"乐队"_s),
            FakeKugou::searchSong(u"short"_s, u"坏"_s, u"坏"_s),
            FakeKugou::searchSong(FakeKugou::hashOf(2), u"海"_s, QString())});
    // Chart state set by hand, to show that a search leaves selection, page and total as they
    // were.
    model.selectedRank = 5;
    model.rankPage = 2;
    model.rankTotal = 150;

    model.referenceQuery = u"   "_s;
    model.searchReferences();
    QVERIFY(!model.creativeBusy);
    model.creativeBusy = true; // a space-only search leaves the flag as it was
    model.searchReferences();
    QVERIFY(model.creativeBusy);
    model.creativeBusy = false;
    QVERIFY(m_fake->search().requests().isEmpty());

    model.referenceQuery = u" 海 阔 "_s;
    model.searchReferences();
    QVERIFY(model.creativeBusy);
    // The source is already set while the answer is pending; the songs follow later.
    QCOMPARE(model.referenceSource.get(), u"搜索： 海 阔 "_s);
    QTRY_VERIFY(!model.creativeBusy);
    QCOMPARE(model.creativeMessage.get(), u"找到 2 首参考歌曲"_s);
    QCOMPARE(model.references.get(),
        (QList<ReferenceSong> {
            {FakeKugou::hashOf(1), u"海阔天空"_s, u"乐队"_s}, {FakeKugou::hashOf(2), u"海"_s, u"未知歌手"_s}}));
    QCOMPARE(m_fake->sent(Role::Search, u"/api/v3/search/song"_s, u"keyword"_s), QStringList {u" 海 阔 "_s});
    QCOMPARE(model.selectedRank.get(), 5);
    QCOMPARE(model.rankPage.get(), 2);
    QCOMPARE(model.rankTotal.get(), 150);

    m_fake->respondInstead(Role::Search, u"/api/v3/search/song"_s, FakeResponse::json(QJsonObject {{u"status"_s, 0}}));
    model.referenceQuery = u"别的"_s;
    model.searchReferences();
    QTRY_VERIFY(!model.creativeBusy);
    QCOMPARE(model.creativeMessage.get(), u"酷狗搜索暂时不可用"_s);
    // A failed search changes the message but keeps the two songs found earlier.
    QCOMPARE(model.references->size(), 2);
}

// The earlier search answers first: it is dropped, but it clears the busy flag.
void KugouReferencesTest::twoSearchesInFlight()
{
    AppModel& model = loggedInModel();
    m_fake->searchResults.insert(u"先"_s, {FakeKugou::searchSong(FakeKugou::hashOf(1), u"先"_s, u"甲"_s)});
    m_fake->searchResults.insert(u"后"_s, {FakeKugou::searchSong(FakeKugou::hashOf(2), u"后"_s, u"乙"_s)});
    // Both searches are in flight together, and the gap of 500 ms makes sure the older one answers
    // first.
    m_fake->searchDelays.insert(u"先"_s, 100ms);
    m_fake->searchDelays.insert(u"后"_s, 600ms);
    QList<QPair<bool, qsizetype>> busy; // each assignment of creativeBusy with the songs shown then
    const Subscription watch = model.creativeBusy.observe(nullptr, [&](const bool& value, const bool&) {
        busy.append({value, model.references->size()});
    });

    model.referenceQuery = u"先"_s;
    model.searchReferences();
    model.referenceQuery = u"后"_s;
    model.searchReferences();
    // The expected sequence is true, true, false, false. Observers are told of each assignment,
    // even when the value does not change.
    QTRY_COMPARE(busy.size(), 3);
    QCOMPARE(busy.at(2), qMakePair(false, qsizetype(0))); // the first answer: nothing shown, not busy
    // The newer songs must be in place by this last assignment, as the comparison below does not
    // retry.
    QTRY_COMPARE(busy.size(), 4);
    QCOMPARE(model.references.get(), (QList<ReferenceSong> {{FakeKugou::hashOf(2), u"后"_s, u"乙"_s}}));
    QCOMPARE(model.referenceSource.get(), u"搜索：后"_s);
}

void KugouReferencesTest::selectReference()
{
    AppModel& model = loggedInModel();
    const ReferenceSong first {FakeKugou::hashOf(1), u"第一首"_s, u"甲"_s};
    const ReferenceSong missing {FakeKugou::hashOf(2), u"没歌词"_s, u"乙"_s};
    // Two timed lines; the time tags must be gone from the lyrics checked below. The other song
    // gets no entry, so its load fails.
    m_fake->lyricContent.insert(first.mid, FakeKugou::encodedLyric(u"[00:01.00]一句\n[00:02.00]两句"_s));

    // Original writing with chart titles: the title only, no request.
    model.creativeMode = u"original"_s;
    model.originalSource = u"rank"_s;
    // Leftover lyrics, to show that choosing a title clears them.
    model.referenceLyrics = u"旧歌词"_s;
    model.selectReference(first);
    QCOMPARE(model.selectedReference.get(), std::optional<ReferenceSong>(first));
    QVERIFY(model.referenceLyrics->isEmpty());
    QCOMPARE(model.draftTitle.get(), u"第一首"_s);
    QCOMPARE(model.creativeTopic.get(), u"以《第一首》为歌名创作全新故事和歌词，不参考或复用已有歌曲歌词。"_s);
    QCOMPARE(model.creativeMessage.get(), u"已选择原创歌名《第一首》"_s);
    QVERIFY(!model.creativeBusy);
    QVERIFY(m_fake->lyrics().requests().isEmpty());

    // Imitation: the lyrics become the model; a failed load keeps the earlier song and its lyrics.
    model.creativeMode = u"copywrite"_s;
    model.selectReference(first);
    // Unlike the title-only choice above, this one goes to the lyrics service, so the model is
    // busy until the answer arrives.
    QVERIFY(model.creativeBusy);
    QTRY_VERIFY(!model.creativeBusy);
    QCOMPARE(model.referenceLyrics.get(), u"一句\n两句"_s);
    QCOMPARE(model.creativeMessage.get(), u"已读取《第一首》参考歌词，可开始仿写"_s);

    model.selectReference(missing);
    QTRY_VERIFY(!model.creativeBusy);
    QCOMPARE(model.creativeMessage.get(), u"酷狗没有找到这首歌的歌词"_s);
    QCOMPARE(model.selectedReference.get(), std::optional<ReferenceSong>(first));
    QCOMPARE(model.referenceLyrics.get(), u"一句\n两句"_s);

    // Original writing from another source loads the lyrics too.
    model.creativeMode = u"original"_s;
    model.originalSource = u"quotes"_s;
    model.selectReference(first);
    QTRY_VERIFY(!model.creativeBusy);
    // The three searches are the first song, the one without lyrics, and the first song again.
    // Lyrics read before are thus requested anew, and the title-only choice added none.
    QCOMPARE(m_fake->lyrics().requestsTo(u"/search"_s).size(), 3);
}

void KugouReferencesTest::toggleReferenceSelection()
{
    AppModel& model = loggedOutModel();
    const ReferenceSong a = song(1), b = song(2), c = song(3);
    // Song a is toggled twice, on and off again, so b and c remain.
    for (const ReferenceSong& s : {a, b, c, a})
        model.toggleReferenceSelection(s);
    QCOMPARE(model.selectedReferences.get(), (QList<ReferenceSong> {b, c}));
    QCOMPARE(model.selectedReferenceIDs.get(), (QSet<QString> {b.mid, c.mid}));
    model.toggleReferenceSelection(a);
    // A song chosen again goes to the end: the list follows the order of choosing, not the song's
    // earlier place.
    QCOMPARE(model.selectedReferences.get(), (QList<ReferenceSong> {b, c, a}));
}

void KugouReferencesTest::launchLoadsChartsOnlyWhenLoggedIn_data()
{
    QTest::addColumn<bool>("userId");
    // A token without a user id does not count as a login, so neither the flag nor any request may
    // appear.
    QTest::newRow("token without user id") << false;
    QTest::newRow("full login") << true;
}

void KugouReferencesTest::launchLoadsChartsOnlyWhenLoggedIn()
{
    QFETCH(bool, userId);
    m_fake->rankTree = QJsonArray {chart(1, u"一"_s)};
    m_fake->charts.insert(1, FakeKugou::rankSongs(1, 3));
    storeKugouSession(*m_te->secrets, m_fake->issueLogin(u"7"_s), userId ? u"7"_s : QString(), u"阿酷"_s);
    m_model = std::make_unique<AppModel>(m_te->env);
    AppModel& model = *m_model;
    // The nickname comes from the stored session. Waiting for it makes sure the launch has read
    // the session, so the negative checks below do not pass merely by being early.
    QTRY_COMPARE(model.kugouNickname.get(), u"阿酷"_s);

    if (!userId) {
        QVERIFY(!model.kugouLoggedIn);
        QVERIFY(!model.rankLoading);
        QSignalSpy requests(&m_fake->gateway(), &FakeHttpServer::requestReceived);
        QVERIFY(!requests.wait(200));
        QVERIFY(m_fake->gateway().requests().isEmpty());
        return;
    }
    QVERIFY(model.kugouLoggedIn);
    QTRY_VERIFY(!model.rankLoading);
    QCOMPARE(model.referenceRanks.get(), (QList<ReferenceRank> {{1, u"一"_s}}));
    QCOMPARE(model.rankLoadMessage.get(), u"全部榜单 1/1 已缓存"_s);
    QCOMPARE(model.rankCache.value(1), songs(1, 3));
    QCOMPARE(model.references.get(), songs(1, 3));
}

// The tests need an event loop for network and timers but no windows, hence the main function
// without a GUI. The class with Q_OBJECT is defined in a .cpp, so the moc output has to be
// included after it.
QTEST_GUILESS_MAIN(KugouReferencesTest)
#include "kugou_references_test.moc"
