/*
 * Checks how lyrics are fetched from a local fake Kugou service and cleaned into plain lines. A
 * test places encoded content or whole replies in the fake, and lyricsOf() runs the request: a
 * search by hash, then a download with the id and access key of the first candidate. The text that
 * comes back, or the text of the failure, is compared with the expected one, and the fake's
 * request log shows how far the call got. The stored session matters as well, because a call
 * without a token fails before any request.
 */
#include "kugou/kugou_client.h"

#include "platform/errors.h"
#include "platform/secret_store.h"

#include <QJsonArray>
#include <QNetworkAccessManager>
#include <QTest>

#include "async_wait.h"
#include "fake_kugou.h"
#include "kugou_test_support.h"

#include <memory>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using Role = FakeKugou::Role;

namespace {
// Three failures at different stages: too few lines left after cleaning, content that cannot be
// decoded, and a search without a usable candidate.
const QString noFullLyric = u"这首参考歌没有可用的完整歌词"_s;
const QString emptyLyric = u"酷狗参考歌词为空"_s;
const QString noLyric = u"酷狗没有找到这首歌的歌词"_s;
} // namespace

class KugouLyricsTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void cleanUp_data();
    void cleanUp();
    void unusableContent_data();
    void unusableContent();
    void candidates_data();
    void candidates();
    void loginRequired();

private:
    // Built anew for each call. The network manager is passed as a plain pointer and stays owned
    // by the test, so it must outlive the call; the secret store is shared.
    KugouConnection connection() const { return {m_network.get(), m_secrets, m_fake->hosts(), 5s}; }
    QString lyricsOf(const QString& hash, const QString& title = u"歌名"_s, const QString& artist = u"歌手"_s);

    std::unique_ptr<QNetworkAccessManager> m_network;
    std::shared_ptr<InMemorySecretStore> m_secrets;
    std::unique_ptr<FakeKugou> m_fake;
};

void KugouLyricsTest::init()
{
    m_network = std::make_unique<QNetworkAccessManager>();
    m_secrets = std::make_shared<InMemorySecretStore>();
    m_fake = std::make_unique<FakeKugou>();
    QVERIFY(m_fake->listen());
    storeKugouSession(*m_secrets, u"t"_s, QString()); // lyrics need a token only
}

void KugouLyricsTest::cleanup()
{
    QVERIFY2(m_fake->rejections().isEmpty(), qPrintable(m_fake->rejections().join(u"; "_s)));
    m_fake.reset();
    m_network.reset();
}

// The cleaned text, or the failure's text.
QString KugouLyricsTest::lyricsOf(const QString& hash, const QString& title, const QString& artist)
{
    // Turns a StudioError into text with a prefix, so one expected column can hold both lyrics and
    // failures. Other exceptions are not caught here.
    try {
        return awaitTask(KugouClient::lyrics(connection(), hash, title, artist));
    } catch (const StudioError& e) {
        return u"failure: "_s + e.message();
    }
}

// The artist is 歌手 in all rows. At least two lines have to survive the cleaning, which is why the
// rows that expect text keep two or more.
void KugouLyricsTest::cleanUp_data()
{
    QTest::addColumn<QString>("lrc");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("expected"); // "failure: …" for a failure

    // Word tags inside a line vanish without leaving a gap, so 你好 and 世界 join up.
    QTest::newRow("time and word tags") << u"[00:12.34]<0,500,0>你好<500,400,0>世界\n[00:15.00]再见"_s << u"歌名"_s
                                        << u"你好世界\n再见"_s;
    // Time tags may have two or three parts and one to three digits in the last. A word tag needs
    // several numbers: <1,2,3,4> goes, while <1> stays as text.
    QTest::newRow("tag forms") << u"[1:01:02]甲\n[01:02:345]乙\n[1:2]丙<1,2,3,4>\n<1>丁"_s << u"歌名"_s
                               << u"甲\n乙\n丙\n<1>丁"_s;
    QTest::newRow("title and artist headers dropped, album kept")
        << u"[ti:歌名]\n[ar:歌手]\n[al:专辑]\n[offset:0]\n第一句"_s << u"歌名"_s << u"[al:专辑]\n[offset:0]\n第一句"_s;
    // A credit goes with either the full-width or the ASCII colon, but its word must match exactly
    // and touch the colon: the space in 作词 ： and the lone 词 keep those two lines.
    QTest::newRow("credits")
        << u"作词：某人\n作曲:某人\n填词：甲\n编曲：乙\n制作人：丙\n版权：丁\n作词 ：某人\n词：某人"_s << u"歌名"_s
        << u"作词 ：某人\n词：某人"_s;
    // Lines are compared after their tags are removed, so the third 啊 is a repeat too. The last
    // one follows 哦 and stays.
    QTest::newRow("repeats in a row") << u"啊\n啊\n[00:01.00]啊\n哦\n啊"_s << u"歌名"_s << u"啊\n哦\n啊"_s;
    // The lines are trimmed and freed of tags before they are compared with the title and the
    // artist.
    QTest::newRow("title and artist lines") << u"歌名\n  歌名  \n[00:01.00]歌手\n一\n二"_s << u"歌名"_s << u"一\n二"_s;
    // The title itself is not trimmed: 歌名 differs from the title with spaces around it, so the
    // line stays.
    QTest::newRow("title passed with spaces") << u"歌名\n一"_s << u" 歌名 "_s << u"歌名\n一"_s;
    QTest::newRow("fillers") << u"纯音乐\n暂无歌词\n一\n二"_s << u"歌名"_s << u"一\n二"_s;
    // Each of these separators ends a line, and the pair \r\n leaves no empty line behind.
    QTest::newRow("line breaks") << u"一\r\n二\r三\u2028四\u2029五\u0085六\v七\f八"_s << u"歌名"_s
                                 << u"一\n二\n三\n四\n五\n六\n七\n八"_s;
    // The header and the credit are dropped and the repeat is merged, which leaves one line: not
    // enough for full lyrics.
    QTest::newRow("one usable line") << u"[ti:歌名]\n[00:01.00]只有一句\n只有一句\n作词：某人"_s << u"歌名"_s
                                     << u"failure: "_s + noFullLyric;
    // A time tag alone leaves an empty line, which does not count. The content was decoded, so the
    // failure is the one for too few lines, not the one for empty lyrics.
    QTest::newRow("nothing usable") << u"[00:01.00]\n纯音乐"_s << u"歌名"_s << u"failure: "_s + noFullLyric;
}

void KugouLyricsTest::cleanUp()
{
    QFETCH(QString, lrc);
    QFETCH(QString, title);
    QFETCH(QString, expected);
    const QString hash = FakeKugou::hashOf(1);
    m_fake->lyricContent.insert(hash, FakeKugou::encodedLyric(lrc));

    QCOMPARE(lyricsOf(hash, title, u"歌手"_s), expected);
    // One search and one download per call, with no retry or second candidate.
    QCOMPARE(m_fake->sent(Role::Lyrics, u"/search"_s, u"hash"_s), QStringList {hash});
    QCOMPARE(m_fake->lyrics().requestsTo(u"/download"_s).size(), 1);
    // Neither the search nor the download may go out with the user agent of the login or the chart
    // requests.
    for (const FakeRequest& r : m_fake->lyrics().requests())
        QVERIFY(r.header("User-Agent") != KugouClient::loginUserAgent
            && r.header("User-Agent") != KugouClient::rankUserAgent);
}

void KugouLyricsTest::unusableContent_data()
{
    QTest::addColumn<QJsonValue>("content"); // undefined: no "content"

    QTest::newRow("not Base64") << QJsonValue(u"这不是Base64"_s);
    // Eight characters cut to seven, so the last group of four is incomplete and decoding must
    // refuse it.
    QTest::newRow("Base64 without padding") << QJsonValue(u"5L2g5aW9"_s.left(7));
    // The text has three good lines, so only the break inserted after the fourth character can
    // make it fail.
    QTest::newRow("Base64 with a line break") << QJsonValue(FakeKugou::encodedLyric(u"一\n二\n三"_s).insert(4, u'\n'));
    // The bytes contain a line break: if invalid bytes were replaced instead of refused, two lines
    // would remain and pass as lyrics.
    QTest::newRow("invalid UTF-8") << QJsonValue(QString::fromLatin1(QByteArray("\xff\xfe\xfd\n\xc3").toBase64()));
    QTest::newRow("number") << QJsonValue(7);
    QTest::newRow("missing") << QJsonValue(QJsonValue::Undefined);
}

void KugouLyricsTest::unusableContent()
{
    QFETCH(QJsonValue, content);
    const QString hash = FakeKugou::hashOf(2);
    // Inserted as it is, without encodedLyric(), so the fake hands out the broken value itself.
    m_fake->lyricContent.insert(hash, content);
    QCOMPARE(lyricsOf(hash), u"failure: "_s + emptyLyric);
}

void KugouLyricsTest::candidates_data()
{
    QTest::addColumn<QJsonValue>("candidates");
    QTest::addColumn<bool>("found");

    QTest::newRow("empty list") << QJsonValue(QJsonArray {}) << false;
    QTest::newRow("missing") << QJsonValue(QJsonValue::Undefined) << false;
    QTest::newRow("no access key") << QJsonValue(QJsonArray {QJsonObject {{u"id"_s, 1}}}) << false;
    QTest::newRow("access key not text") << QJsonValue(QJsonArray {QJsonObject {{u"id"_s, 1}, {u"accesskey"_s, 2}}})
                                         << false;
    QTest::newRow("no id") << QJsonValue(QJsonArray {QJsonObject {{u"accesskey"_s, u"K"_s}}}) << false;
    QTest::newRow("not objects") << QJsonValue(QJsonArray {1, 2}) << false;
    // An id may be text as well as a number. The empty second object would be unusable, but it is
    // not looked at.
    QTest::newRow("text id, only the first used")
        << QJsonValue(QJsonArray {QJsonObject {{u"id"_s, u"77"_s}, {u"accesskey"_s, u"K"_s}}, QJsonObject {}}) << true;
}

// The download asks for the first candidate's id in text form with its access key.
void KugouLyricsTest::candidates()
{
    QFETCH(QJsonValue, candidates);
    QFETCH(bool, found);
    QJsonObject reply {{u"status"_s, 200}};
    if (!candidates.isUndefined())
        reply.insert(u"candidates"_s, candidates);
    m_fake->respondInstead(Role::Lyrics, u"/search"_s, FakeResponse::json(reply));
    // Scripted for the rows without a usable candidate too: a download sent by mistake would
    // succeed and return text instead of the expected failure.
    m_fake->respondInstead(Role::Lyrics, u"/download"_s,
        FakeResponse::json(QJsonObject {{u"content"_s, FakeKugou::encodedLyric(u"一\n二"_s)}}));

    QCOMPARE(lyricsOf(FakeKugou::hashOf(3)), found ? u"一\n二"_s : u"failure: "_s + noLyric);
    if (found) {
        QCOMPARE(m_fake->sent(Role::Lyrics, u"/download"_s, u"id"_s), QStringList {u"77"_s});
        QCOMPARE(m_fake->sent(Role::Lyrics, u"/download"_s, u"accesskey"_s), QStringList {u"K"_s});
    } else {
        // Without both an id and a text access key the call stops after the search.
        QVERIFY(m_fake->lyrics().requestsTo(u"/download"_s).isEmpty());
    }
}

void KugouLyricsTest::loginRequired()
{
    const QString hash = FakeKugou::hashOf(4);
    m_fake->lyricContent.insert(hash, FakeKugou::encodedLyric(u"一\n二"_s));
    // Shows that the lyrics can be fetched with a token, so the failure below comes from the
    // emptied session alone.
    QCOMPARE(lyricsOf(hash), u"一\n二"_s); // numeric candidate id from the fake

    storeKugouSession(*m_secrets, QString(), QString());
    // Forgets the requests of the first call, so the last check covers the second one only.
    m_fake->lyrics().clearRequests();
    QCOMPARE(lyricsOf(hash), u"failure: 请先在软件内登录酷狗"_s);
    QVERIFY(m_fake->lyrics().requests().isEmpty());
}

QTEST_GUILESS_MAIN(KugouLyricsTest)
#include "kugou_lyrics_test.moc"
