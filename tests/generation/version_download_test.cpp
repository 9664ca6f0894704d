/*
 * Runs the app model's audio and cover downloads against a local media host and checks what is
 * left on disk, which error comes out and how many requests were made. init() sets up the
 * environment, the host and an empty version folder. Each download test calls makeModel() itself,
 * after any change to the environment, because the model is built from it. The file name test
 * needs no model, since safeFilename() is static.
 */
#include "model/app_model.h"
#include "platform/http.h"
#include "platform/errors.h"
#include "records/small_records.h"
#include "records/song_artifact_store.h"

#include <QDir>
#include <QImage>
#include <QTest>

#include "async_wait.h"
#include "fake_media.h"
#include "test_environment.h"

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {
const QString exhausted = u"音频下载重试两次仍失败："_s;
const QString invalid = u"下载文件不完整或无法解析音频时长"_s;
const QString missingLink = u"生成结果未返回原始封面链接，封面尚未保存"_s;
const QString rejected = u"原始封面下载失败或超过 10MB，请重试"_s;
} // namespace

class VersionDownloadTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void savedNameAndConversion_data();
    void savedNameAndConversion();
    void errorPageFailsThreeTimes();
    void minimumDuration_data();
    void minimumDuration();
    void stallsUseUpTheBudget();

    void coverFailures_data();
    void coverFailures();
    void coverInstalledOnceAndFollowsRedirect();

    void safeFilename_data();
    void safeFilename();

private:
    void makeModel();
    QString download(const QUrl& link, int variant = 1)
    {
        return awaitTask(m_model->downloadAudio(link, m_folder, u"晚风"_s, variant));
    }
    // Hidden files are listed too, so a temporary file left under a dotted name would also fail
    // the comparisons.
    QStringList folderEntries() const
    {
        return QDir(m_folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }
    // Gives an empty string when the download succeeds, which matches none of the expected texts.
    // Other exceptions pass through to the test.
    QString exhaustedDetail(const QUrl& link)
    {
        try {
            download(link);
        } catch (const DownloadAttemptsExhausted& e) {
            return e.detail();
        }
        return {};
    }

    std::unique_ptr<TestEnvironment> m_world;
    std::unique_ptr<FakeMediaHost> m_media;
    std::unique_ptr<AppModel> m_model;
    QString m_folder;
};

void VersionDownloadTest::init()
{
    m_world = std::make_unique<TestEnvironment>();
    m_media = std::make_unique<FakeMediaHost>();
    QVERIFY(m_media->listen());
    m_world->allowRealDownloads();
    m_folder = m_world->path(u"out/晚风/版本1"_s);
    // QDir lists a missing folder as empty, so the folder is created first: an empty list then
    // means that nothing was left in it.
    QVERIFY(QDir().mkpath(m_folder));
}

void VersionDownloadTest::makeModel()
{
    // Kept out of init() so that a test can set m_world->env first, as stallsUseUpTheBudget() does
    // with the timing.
    m_model = std::make_unique<AppModel>(m_world->env);
}

void VersionDownloadTest::cleanup()
{
    // The model goes first, because it was built on the environment and may still have transfers
    // open to the host.
    m_model.reset();
    m_media.reset();
    m_world.reset();
}

void VersionDownloadTest::savedNameAndConversion_data()
{
    QTest::addColumn<QString>("name"); // served as /media/<name>
    QTest::addColumn<int>("format");
    QTest::addColumn<QByteArray>("mime");
    QTest::addColumn<int>("variant");
    QTest::addColumn<QString>("result");

    QTest::newRow("extension kept as written")
        << u"track.MP3"_s << int(FixtureAudio::Format::Mp3) << QByteArray("audio/mpeg") << 1 << u"晚风_1.MP3"_s;
    // Without an extension in the link the MIME type picks one, and the number in the name is the
    // variant: 2 gives _2.
    QTest::newRow("no extension, audio/wav")
        << u"v2"_s << int(FixtureAudio::Format::Wav) << QByteArray("audio/wav") << 2 << u"晚风_2.wav"_s;
    QTest::newRow("no extension, audio/mpeg")
        << u"v1"_s << int(FixtureAudio::Format::Mp3) << QByteArray("audio/mpeg") << 1 << u"晚风_1.mp3"_s;
    QTest::newRow("no extension, no type")
        << u"v1"_s << int(FixtureAudio::Format::Mp3) << QByteArray() << 1 << u"晚风_1.mp3"_s;
    // The result is MP3 under its own suffix, and the single entry expected in the folder means
    // that the M4A source is gone.
    QTest::newRow("AAC in MP4 converted")
        << u"song.m4a"_s << int(FixtureAudio::Format::M4a) << QByteArray("audio/mp4") << 1 << u"晚风_1.portal.mp3"_s;
}

// The version folder ends with exactly one audio file, the upload-ready one.
void VersionDownloadTest::savedNameAndConversion()
{
    QFETCH(QString, name);
    QFETCH(int, format);
    QFETCH(QByteArray, mime);
    QFETCH(int, variant);
    QFETCH(QString, result);
    makeModel();
    // 10.5 s lies just above the shortest accepted length, so duration does not decide these rows.
    const QUrl link = m_media->addTone(name, FixtureAudio::Format(format), 10.5, mime);

    QCOMPARE(download(link, variant), m_folder + u'/' + result);
    QCOMPARE(folderEntries(), QStringList {result});
    const QList<FakeRequest> seen = m_media->http().requests();
    QCOMPARE(seen.size(), 1);
    QCOMPARE(seen.first().header("user-agent"), QByteArray("QuorvelMusic/1.5.0"));
    QVERIFY(seen.first().header("authorization").isEmpty());
}

void VersionDownloadTest::errorPageFailsThreeTimes()
{
    makeModel();
    const QUrl link = m_media->add(u"v1"_s, QByteArray(900, 'x').prepend("<html>"), "text/html");
    QCOMPARE(exhaustedDetail(link), exhausted + invalid);
    // One attempt and two retries, as the error text says, make three requests.
    QCOMPARE(m_media->http().requests().size(), 3);
    QCOMPARE(folderEntries(), QStringList());
}

void VersionDownloadTest::minimumDuration_data()
{
    QTest::addColumn<double>("seconds");
    QTest::addColumn<bool>("accepted");
    // The limit of 10 s is inclusive, and 9.9 s is not rounded up to it.
    QTest::newRow("9.9 s") << 9.9 << false;
    QTest::newRow("10.0 s") << 10.0 << true;
}

void VersionDownloadTest::minimumDuration()
{
    QFETCH(double, seconds);
    QFETCH(bool, accepted);
    makeModel();
    const QUrl link = m_media->addTone(u"v1"_s, FixtureAudio::Format::Wav, seconds, "audio/wav");
    if (accepted) {
        QCOMPARE(download(link), m_folder + u"/晚风_1.wav"_s);
    } else {
        QCOMPARE(exhaustedDetail(link), exhausted + invalid);
        QCOMPARE(folderEntries(), QStringList());
    }
}

// An attempt that stalls past the budget's end leaves the next attempt no time: the deadline detail.
// A host that never answered within the budget is the network's trouble: the error says so, and the song is
// not given up for it.
void VersionDownloadTest::stallsUseUpTheBudget()
{
    // The first attempt ends long before the budget, and the pause carries the second past it, however late
    // a busy machine serves the timers.
    m_world->env.timing.downloadBudget = 3000ms;
    // The host holds its answer for 10 s, so the attempt is cut at 300 ms. With the pause of 3000
    // ms that makes 3300 ms, past the budget of 3000 ms, and no second request goes out.
    m_world->env.timing.downloadAttempt = 300ms;
    m_world->env.timing.downloadPause = 3000ms;
    makeModel();
    const QUrl link = m_media->addTone(u"v1"_s, FixtureAudio::Format::Wav, 10.5, "audio/wav", 10s);
    try {
        download(link);
        QFAIL("downloaded");
    } catch (const NetworkError& e) {
        // The minutes in the message are fixed text: they stay at five although the budget here is
        // three seconds.
        QCOMPARE(e.message(), exhausted + u"音频下载超过5分钟，已跳过"_s);
        QVERIFY(!e.answered());
    }
    QCOMPARE(m_media->http().requests().size(), 1);
    // The host notices the dropped connection a little later than the client, so this count is
    // polled.
    QTRY_COMPARE(m_media->http().abortedRequests(), 1);
    QCOMPARE(folderEntries(), QStringList());
}

void VersionDownloadTest::coverFailures_data()
{
    QTest::addColumn<QString>("link"); // "<media>/" stands for the media host; empty: absent
    QTest::addColumn<QString>("error");
    QTest::newRow("absent") << QString() << missingLink;
    QTest::newRow("ftp") << u"ftp://127.0.0.1/c.jpg"_s << missingLink;
    // QUrl turns a scheme into lower case, so this row gets the missing link text only if the link
    // is checked as written.
    QTest::newRow("scheme in capitals") << u"HTTPS://127.0.0.1/c.jpg"_s << missingLink;
    QTest::newRow("404") << u"<media>/none.jpg"_s << rejected;
    QTest::newRow("12 MB") << u"<media>/big.jpg"_s << rejected;
}

void VersionDownloadTest::coverFailures()
{
    QFETCH(QString, link);
    QFETCH(QString, error);
    makeModel();
    // A real JPEG followed by 12 MiB of zeros still starts as a picture, so its size is the reason
    // for the refusal.
    m_media->add(u"big.jpg"_s, FakeMediaHost::jpeg(Qt::red) + QByteArray(12 * 1024 * 1024, '\0'), "image/jpeg");
    // The data function runs before init(), when there is no host yet, so its address is filled in
    // here.
    link.replace(u"<media>"_s, m_media->http().url().toString());
    const std::optional<QString> given = link.isEmpty() ? std::nullopt : std::optional<QString>(link);
    try {
        awaitTask(m_model->downloadGeneratedCover(given, m_folder));
        QFAIL("no error");
    } catch (const PelinoAppError& e) {
        QCOMPARE(e.message(), error);
    }
    QVERIFY(!QFileInfo::exists(m_folder + u"/封面.jpg"_s));
    QCOMPARE(folderEntries(), QStringList());
}

// A cover behind a redirect to another host is installed at 1440 pixels; the same link again costs no request.
void VersionDownloadTest::coverInstalledOnceAndFollowsRedirect()
{
    makeModel();
    FakeMediaHost storage;
    QVERIFY(storage.listen());
    const QUrl target = storage.addCover(u"c1.jpg"_s, Qt::blue);
    const QString link = m_media->addRedirect(u"c1"_s, target).toString();

    awaitTask(m_model->downloadGeneratedCover(link, m_folder));
    QCOMPARE(QImage(m_folder + u"/封面.jpg"_s).size(), QSize(1440, 1440));
    QVERIFY(SongArtifactStore::hasGeneratedCover(link, m_folder, m_world->defaults()));
    QCOMPARE(storage.http().requests().size(), 1);
    QVERIFY(storage.http().requests().first().header("authorization").isEmpty());

    // On a busy machine Qt's HTTP layer may send the redirected GET twice; the second call must add none.
    const qsizetype redirects = m_media->http().requests().size();
    awaitTask(m_model->downloadGeneratedCover(link, m_folder));
    QCOMPARE(m_media->http().requests().size(), redirects);
    QCOMPARE(storage.http().requests().size(), 1);
}

void VersionDownloadTest::safeFilename_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("expected");
    QTest::newRow("separators") << u"a/b:c"_s << u"a_b_c"_s;
    QTest::newRow("all nine") << u"\\/:*?\"<>|"_s << u"_________"_s;
    QTest::newRow("two in a row") << u"a//b"_s << u"a__b"_s;
    QTest::newRow("spaces around") << u" 晚风 "_s << u"晚风"_s;
    QTest::newRow("ideographic space") << u"\u3000晚风\u3000"_s << u"晚风"_s;
    // Replacing comes before trimming: trimmed first, the tab would vanish and the name would be
    // 晚风.
    QTest::newRow("leading tab") << u"\t晚风"_s << u"_晚风"_s;
    QTest::newRow("format character") << u"a\u200Eb"_s << u"a_b"_s;
    QTest::newRow("only spaces") << u"   "_s << u"song"_s;
    QTest::newRow("empty") << QString() << u"song"_s;
    QTest::newRow("dot dot") << u".."_s << u"song"_s;
    QTest::newRow("dot") << u" . "_s << u"song"_s;
    QTest::newRow("130 characters") << QString(130, u'a') << QString(120, u'a');
    // The thumb and its modifier take 8 bytes in UTF-8: 25 of them make 200 bytes and 26 would
    // make 208, over the 203 that the longest file name leaves. Bytes decide here, not the cap of
    // 120 characters.
    QTest::newRow("emoji with modifier counts as one") << u"👍🏽"_s.repeated(121) << u"👍🏽"_s.repeated(25);
    // Three bytes each: 67 make 201 and 68 would make 204.
    QTest::newRow("100 Chinese characters") << QString(100, QChar(0x6B4C)) << QString(67, QChar(0x6B4C));
}

// The name keeps whole characters, and the longest version file name built from it fits 255 bytes.
void VersionDownloadTest::safeFilename()
{
    QFETCH(QString, title);
    QFETCH(QString, expected);
    const QString safe = AppModel::safeFilename(title);
    QCOMPARE(safe, expected);
    // The suffix takes 1 + 10 + 1 + 36 + 4 = 52 bytes, which leaves 203 of the 255 for the name.
    // 2147483647 is the largest int, the type of the variant.
    const QString longest = safe + u"_2147483647."_s + QString(36, u'F') + u".m4a"_s;
    QVERIFY(longest.toUtf8().size() <= 255);
}

QTEST_GUILESS_MAIN(VersionDownloadTest)
#include "version_download_test.moc"
