/*
 * Runs the release preflight and the release package export against a real manager built on a
 * throwaway fixture. A test stores accounts and jobs first, then calls makeManager(), then awaits
 * the manager's coroutine and compares the returned job, the job list in memory, the operator
 * message and often the jobs on disk. That order matters: what the manager should start from has
 * to be stored before it is made. The last two tests hold ffprobe, so a check stays suspended
 * while the test acts on the same job or manager from outside.
 */
#include "record_printing.h"

#include "async_wait.h"
#include "fixture_audio.h"
#include "release_fixture.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// A WAV header that announces no samples at all.
const QByteArray emptyWav
    = QByteArray::fromHex("524946462400000057415645666d7420100000000100010044ac0000885801000200100064617461"
                          "00000000");

} // namespace

// Qt Test runs the private slots by itself. A slot ending in _data fills the table for the slot of
// the same name, which then runs once per row, with init() before each row.
class ReleasePreflightTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();

    void passingJobRecordsItsSnapshot();
    void problemsAreListedInOrder_data();
    void problemsAreListedInOrder();
    void theEarlierOfTwoEqualAudiosOwnsIt();
    void runPreflightOfNoRecordsChecksNothing();
    void packageOfASubmittedJob();
    void packageRefusesAJobWithProblems();
    void operatorChangeDuringTheCheckIsKept_data();
    void operatorChangeDuringTheCheckIsKept();
    void waitingChecksHoldTheManager_data();
    void waitingChecksHoldTheManager();

private:
    //! A song version folder with a 2-second MP3 and a 1440 × 1439 cover; returns its job.
    FanqieUploadJob songJob(const QString& record, qint64 version = 0);

    // Replaced by init(). The managers are locals of the test functions, so they are gone before
    // the fixture they were made from is replaced.
    std::unique_ptr<ReleaseFixture> m_f;
};

void ReleasePreflightTest::init()
{
    m_f = std::make_unique<ReleaseFixture>();
    m_f->storeAccounts({ReleaseFixture::storedAccount(ReleaseFixture::account, true)});
}

// The job is filled in so that it passes as it stands; a failing test spoils one thing in it.
// Versions count from 0, while messages count from 1, so version 0 reads as "版本 1". The song files
// are written to disk, but the job is not stored: the caller has to pass it to storeJobs() before
// makeManager().
FanqieUploadJob ReleasePreflightTest::songJob(const QString& record, qint64 version)
{
    const QString audio = m_f->savedVersion(record, version);
    return FanqieUploadJob {.id = FanqieUploadJob::makeID(ReleaseFixture::account, record, version),
        .accountID = ReleaseFixture::account,
        .recordID = record,
        .version = version,
        .title = record,
        .audioPath = audio,
        .lyrics = u"词"_s,
        .musicianName = ReleaseFixture::musicianName,
        .musicianID = ReleaseFixture::musicianID,
        .state = u"待上传"_s,
        .detail = u"等待发行预检"_s,
        .baseTitle = record,
        .namingSuffix = QString()};
}

void ReleasePreflightTest::passingJobRecordsItsSnapshot()
{
    const FanqieUploadJob job = songJob(u"晚风"_s);
    m_f->storeJobs({job});
    const auto manager = m_f->makeManager();
    // The credits have to be set before the preflight runs, because the check copies them into the
    // job's release profile, which is compared further down.
    manager->lyricist = u"甲"_s;
    manager->producer = u"丙"_s;
    manager->portalAccountName = u"官网账号"_s;

    const std::optional<FanqieUploadJob> passed = awaitTask(manager->preflight(job));
    QVERIFY(passed);
    QCOMPARE(passed->state, u"预检通过"_s);
    QCOMPARE(passed->detail, u"音频可解码、歌词齐全、封面可读取；音乐人与署名已保存"_s);
    // The optional must hold an empty list. An unset optional would not compare equal, so this
    // also proves that the check recorded a result.
    QCOMPARE(passed->preflightIssues, std::optional<QStringList>(QStringList()));
    const QString cover = QFileInfo(job.audioPath).dir().filePath(u"封面.jpg"_s);
    QCOMPARE(passed->preparedCoverPath, std::optional(cover));
    QCOMPARE(passed->originalCoverPath, std::optional(cover));
    // The fixture's cover is 1440 × 1439, one row short of a square. Prepared and original path
    // both name 封面.jpg, so the squared image is expected in that very file.
    QCOMPARE(QImage(cover).size(), QSize(1440, 1440));

    // The expected fingerprint comes from an outside tool, so the manager's hash is not compared
    // with itself. sha256sum prints 64 hex digits followed by the file name, hence the cut at 64.
    QProcess sha;
    sha.start(u"sha256sum"_s, {job.audioPath});
    QVERIFY(sha.waitForFinished());
    QCOMPARE(passed->audioSHA256.value_or(QString()), QString::fromLatin1(sha.readAllStandardOutput().left(64)));

    // With a portal account name set, that name is expected in the first two places, and the
    // lyricist 甲 appears nowhere. The producer 丙 is kept as entered.
    const FanqieMusicProfile profile {u"官网账号"_s, u"官网账号"_s, u"丙"_s, cover, 1440};
    QCOMPARE(passed->releaseProfile, std::optional(profile));
    QCOMPARE(passed->musicianID, std::optional(ReleaseFixture::musicianID));
    QCOMPARE(passed->isAIWork, std::optional<bool>(false));
    QCOMPARE(m_f->jobsOnDisk(), manager->jobs.get());
    QCOMPARE(manager->jobs->first(), *passed);
}

void ReleasePreflightTest::problemsAreListedInOrder_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("detail"); // the issues joined; a trailing "…" matches any rest
    QTest::newRow("zero-length wav") << u"empty wav"_s << u"音频无法正常解码或时长为零"_s;
    QTest::newRow("undecodable audio") << u"garbage audio"_s << u"素材检查失败：无法打开音频：…"_s;
    QTest::newRow("placeholder suffix") << u"placeholder"_s << u"作品名称仍是占位后缀，请设置正式发行名称"_s;
    QTest::newRow("musician not collected")
        << u"no musicians"_s << u"请先采集并选定完整音乐人 ID，避免同名艺人绑定错误"_s;
    // The only row with two problems, so it is the one that pins the order: the account comes
    // before the musician, joined by "；".
    QTest::newRow("another account and musician")
        << u"elsewhere"_s << u"请切换到这首歌所属的番茄账号；这首歌已绑定其他音乐人，请切换到对应音乐人后预检"_s;
    QTest::newRow("batch cover gone") << u"batch cover"_s << u"素材检查失败：本批指定封面已不存在，请重新选择封面"_s;
}

void ReleasePreflightTest::problemsAreListedInOrder()
{
    QFETCH(QString, change);
    QFETCH(QString, detail);
    FanqieUploadJob job = songJob(u"晚风"_s);
    if (change == u"empty wav"_s) {
        // The MP3 stays where it is and the job is pointed at a new file beside it, so the cover
        // in the same folder can still be found.
        job.audioPath = QFileInfo(job.audioPath).dir().filePath(u"a.wav"_s);
        TestFiles::write(job.audioPath, emptyWav);
    } else if (change == u"garbage audio"_s) {
        // Overwrites the MP3 in place: the path still exists, and only opening the file as audio
        // can fail.
        TestFiles::write(job.audioPath, "not audio at all");
    } else if (change == u"placeholder"_s) {
        job.title = u"晚风（后缀2）"_s;
        // Stores the account anew, in place of the one from init(). This works only because the
        // manager has not been made yet.
        FanqieAccount a = ReleaseFixture::storedAccount(ReleaseFixture::account, true);
        a.randomNaming = false; // else the load already gives it a real suffix
        m_f->storeAccounts({a});
    } else if (change == u"no musicians"_s) {
        FanqieAccount a = ReleaseFixture::storedAccount(ReleaseFixture::account, true);
        a.musicians = QList<FanqieMusician>();
        m_f->storeAccounts({a});
    } else if (change == u"elsewhere"_s) {
        // Both the account and the musician ID now differ from the stored account, which gives the
        // row its two problems.
        job.accountID = u"OTHER"_s;
        job.musicianName.reset();
        job.musicianID = u"9999999999"_s;
    } else if (change == u"batch cover"_s) {
        job.batchCoverPath = m_f->t.path(u"gone.jpg"_s);
        job.originalCoverPath = QFileInfo(job.audioPath).dir().filePath(u"封面.png"_s);
    }
    m_f->storeJobs({job});
    const auto manager = m_f->makeManager();

    // A failed check returns no job, so what it found has to be read from the manager's own list.
    QVERIFY(!awaitTask(manager->preflight(job)));
    const FanqieUploadJob failed = manager->jobs->first();
    QCOMPARE(failed.state, u"资料不全"_s);
    // For a detail ending in "…" only the part before it is compared: chopped(1) drops the
    // ellipsis and the rest of the message may vary.
    if (detail.endsWith(u'…'))
        QVERIFY2(failed.detail.startsWith(detail.chopped(1)), qPrintable(failed.detail));
    else
        QCOMPARE(failed.detail, detail);
    // The detail shown to the operator must be the issue list itself, joined by "；", so the two
    // can't drift apart.
    QCOMPARE(failed.preflightIssues->join(u"；"_s), failed.detail);
    // Audio that opens is fingerprinted even when another check fails.
    QCOMPARE(failed.audioSHA256.has_value(), change != u"garbage audio"_s);
    QCOMPARE(m_f->jobsOnDisk(), manager->jobs.get());
}

void ReleasePreflightTest::theEarlierOfTwoEqualAudiosOwnsIt()
{
    const FanqieUploadJob first = songJob(u"晚风"_s);
    FanqieUploadJob second = songJob(u"夜曲"_s);
    // QFile::copy() refuses to overwrite an existing file, so the song's own MP3 has to go first.
    QFile::remove(second.audioPath);
    QVERIFY(QFile::copy(first.audioPath, second.audioPath));
    m_f->storeJobs({first, second});
    const auto manager = m_f->makeManager();

    // std::nullopt means the whole queue. The list order decides who owns the audio: 晚风 is stored
    // first and passes, 夜曲 is refused.
    awaitTask(manager->runPreflight(std::nullopt));
    // A duplicate is not missing material: the summary and the job name what holds it, and which version.
    QCOMPARE(manager->message.get(), u"预检通过 1 首 · 需补资料 0 首 · 音频重复 1 首"_s);
    QCOMPARE(manager->jobs->at(0).state, u"预检通过"_s);
    QCOMPARE(manager->jobs->at(1).detail, u"该账号已有相同音频的发行记录（《晚风》版本 1），请核对后移除重复项"_s);
    QVERIFY(manager->jobs->at(1).refusedAtPreflight());
    QCOMPARE(manager->jobs->at(1).audioSHA256, manager->jobs->at(0).audioSHA256);
    QVERIFY(awaitTask(manager->preflight(first))); // the later one failed: it owns nothing

    // Binds the refused duplicate, not the first job. The first one, which passed a moment ago,
    // now has to fail although it still stands earlier in the list.
    manager->bindOfficialWork(manager->jobs->at(1), u"7000000002"_s);
    QVERIFY(!awaitTask(manager->preflight(first))); // a bound work owns its audio wherever it stands
}

void ReleasePreflightTest::runPreflightOfNoRecordsChecksNothing()
{
    const FanqieUploadJob job = songJob(u"晚风"_s);
    m_f->storeJobs({job});
    const auto manager = m_f->makeManager();
    // An empty set selects nothing, while std::nullopt below selects every job. Mixing up the two
    // would check the whole queue here and move the job out of 待上传.
    awaitTask(manager->runPreflight(QSet<QString>()));
    QCOMPARE(manager->preflightSummary.get(), u"预检通过 0 首 · 需补资料 0 首"_s);
    QCOMPARE(manager->message.get(), manager->preflightSummary.get());
    QCOMPARE(manager->jobs->first().state, u"待上传"_s);

    awaitTask(manager->runPreflight(std::nullopt));
    QCOMPARE(manager->message.get(), u"预检通过 1 首 · 需补资料 0 首"_s);
}

void ReleasePreflightTest::packageOfASubmittedJob()
{
    FanqieUploadJob job = songJob(u"晚风"_s);
    job.id = u"ACC-import/晚风-0"_s; // imported songs carry their path in the id
    job.state = u"已提交"_s;
    job.officialWorkID = u"7000000001"_s;
    m_f->storeJobs({job});
    const auto manager = m_f->makeManager();
    manager->lyricist = u"甲"_s;

    // A submitted job is exported without a new check: its state stays 已提交 and the sheet further
    // down still reports the SHA256 as 未计算.
    awaitTask(manager->exportReleasePackage(job));
    QCOMPARE(manager->message.get(), u"发行资料包已准备，可在 Chrome 使用；上传后请绑定官网作品 ID"_s);
    const QDir root(m_f->t.env.appSupportFolder() + u"/发行资料包"_s);
    // The id holds a slash. If it reached the folder name unchanged, the files would lie one level
    // deeper and the file list below would come out empty.
    QCOMPARE(root.entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), 1);
    const QDir package(root.filePath(root.entryList(QDir::Dirs | QDir::NoDotAndDotDot).first()));
    // The names are sorted by code unit: 发 (53D1), 封 (5C01), 歌 (6B4C), 音 (97F3). Comparing the
    // whole list also shows that no other file was left in the package.
    QCOMPARE(package.entryList(QDir::Files, QDir::Name),
        (QStringList {u"发行资料.txt"_s, u"封面.jpg"_s, u"歌词.txt"_s, u"音频.mp3"_s}));
    QCOMPARE(TestFiles::read(package.filePath(u"音频.mp3"_s)), TestFiles::read(job.audioPath));
    QCOMPARE(TestFiles::read(package.filePath(u"歌词.txt"_s)), QByteArray("词"));

    const QString sheet = QString::fromUtf8(TestFiles::read(package.filePath(u"发行资料.txt"_s)));
    QVERIFY(sheet.endsWith(u'\n'));
    // Without chopped(1) the final newline would add an empty entry and the count would be 14
    // instead of 13.
    const QStringList lines = sheet.chopped(1).split(u'\n');
    QCOMPARE(lines.size(), 13);
    QCOMPARE(lines.at(0), u"作品：晚风"_s);
    QCOMPARE(lines.at(5), u"作词：甲"_s);
    QCOMPARE(lines.at(9), u"番茄作品ID：7000000001"_s);
    QCOMPARE(lines.at(10), u"本机状态：已提交"_s);
    QCOMPARE(lines.at(11), u"音频SHA256：未计算"_s);
    QCOMPARE(lines.at(12), u"请先核对官网是否已有该作品，再上传；授权方式和署名请本人核对。"_s);
    QCOMPARE(m_f->t.desktop->opened, QList<QUrl> {QUrl::fromLocalFile(package.path())});
}

void ReleasePreflightTest::packageRefusesAJobWithProblems()
{
    FanqieUploadJob job = songJob(u"晚风"_s);
    job.state = u"资料不全"_s;
    job.lyrics = QString();
    m_f->storeJobs({job});
    const auto manager = m_f->makeManager();
    // The export checks the job again instead of relying on its stored state: the detail changes
    // from 等待发行预检 to the missing lyrics.
    awaitTask(manager->exportReleasePackage(job));
    QCOMPARE(manager->message.get(), u"请先处理素材预检问题"_s);
    // The refusal has to come before any folder is made, so not even the parent folder may exist.
    QVERIFY(!QFileInfo::exists(m_f->t.env.appSupportFolder() + u"/发行资料包"_s));
    QCOMPARE(manager->jobs->first().detail, u"缺少歌词 TXT"_s);
}


void ReleasePreflightTest::operatorChangeDuringTheCheckIsKept_data()
{
    QTest::addColumn<QString>("action"); // what the operator does while ffprobe runs
    QTest::addColumn<bool>("passes");

    QTest::newRow("cancelled") << u"cancel"_s << false;
    QTest::newRow("bound to an official work") << u"bind"_s << false;
    QTest::newRow("removed") << u"remove"_s << false;
    QTest::newRow("lyrics chosen, state kept") << u"lyrics"_s << true;
}

// A check that waited writes nothing over a job the operator cancelled or bound meanwhile, and never more
// than its own fields.
void ReleasePreflightTest::operatorChangeDuringTheCheckIsKept()
{
    QFETCH(QString, action);
    QFETCH(bool, passes);
    const FanqieUploadJob job = songJob(u"晚风"_s);
    m_f->storeJobs({job});
    // Has to come before the preflight starts, otherwise ffprobe could finish before the test gets
    // to act.
    m_f->holdFFprobe();
    const auto manager = m_f->makeManager();

    // A QCoro task starts running when it is called and not when it is awaited, so the check is
    // already under way while the test goes on.
    QCoro::Task<std::optional<FanqieUploadJob>> checking = manager->preflight(job);
    // Runs the event loop until ffprobe is up. Acting sooner could change the job before the check
    // has reached its wait, and the test would prove nothing.
    QTRY_VERIFY_WITH_TIMEOUT(m_f->ffprobeStarted(), 30000);
    if (action == u"cancel"_s) {
        manager->cancelUnstartedRelease(job);
    } else if (action == u"bind"_s) {
        manager->bindOfficialWork(job, u"7000000001"_s);
    } else if (action == u"remove"_s) {
        manager->remove(job);
    } else {
        const QString lyrics = m_f->t.path(u"新歌词.txt"_s);
        TestFiles::write(lyrics, u"新的词"_s.toUtf8());
        m_f->t.desktop->chosenFiles = {lyrics};
        manager->chooseLyrics(job);
    }
    // Taken after the operator's action and before the check resumes: the failing rows must end
    // with exactly this list.
    const QList<FanqieUploadJob> operatorsJobs = manager->jobs->values();
    QCOMPARE(operatorsJobs.size(), action == u"remove"_s ? 0 : 1);
    m_f->releaseFFprobe();
    const std::optional<FanqieUploadJob> passed = awaitTask(std::move(checking));

    QCOMPARE(passed.has_value(), passes);
    if (passes) {
        QCOMPARE(passed->state, u"预检通过"_s);
        // The check began with the lyrics 词 and still has to hand back the new ones, so its result
        // is merged into the current job and does not replace it.
        QCOMPARE(passed->lyrics, u"新的词"_s);
        QCOMPARE(manager->jobs.get(), QList<FanqieUploadJob> {*passed});
    } else {
        QCOMPARE(manager->jobs.get(), operatorsJobs);
    }
    QCOMPARE(m_f->jobsOnDisk(), manager->jobs.get());
}

void ReleasePreflightTest::waitingChecksHoldTheManager_data()
{
    QTest::addColumn<bool>("package"); // else a preflight run

    QTest::newRow("preflight run") << false;
    QTest::newRow("release package") << true;
}

// While its checks wait, the operation holds the manager: job controls and a second run are refused.
void ReleasePreflightTest::waitingChecksHoldTheManager()
{
    QFETCH(bool, package);
    const FanqieUploadJob job = songJob(u"晚风"_s);
    m_f->storeJobs({job});
    m_f->holdFFprobe();
    const auto manager = m_f->makeManager();

    QCoro::Task<void> running = package ? manager->exportReleasePackage(job) : manager->runPreflight(std::nullopt);
    QTRY_VERIFY_WITH_TIMEOUT(m_f->ffprobeStarted(), 30000);
    // The busy flag has to be up while the coroutine is suspended, not just while its code runs.
    QVERIFY(manager->isWorking.get());
    manager->cancelUnstartedRelease(job);
    manager->bindOfficialWork(job, u"7000000001"_s);
    // ffprobe is still held here, so a second run that really started would leave this await
    // waiting.
    awaitTask(manager->runPreflight(std::nullopt)); // returns at once
    awaitTask(manager->exportReleasePackage(job));
    QCOMPARE(manager->jobs->first().state, u"待上传"_s);
    m_f->releaseFFprobe();
    awaitTask(std::move(running));

    QVERIFY(!manager->isWorking.get());
    QCOMPARE(manager->jobs->first().state, u"预检通过"_s);
    // The refused binding must be dropped for good, not carried out once the manager is free
    // again.
    QCOMPARE(manager->jobs->first().officialWorkID, std::nullopt);
    QCOMPARE(manager->message.get(),
        package ? u"发行资料包已准备，可在 Chrome 使用；上传后请绑定官网作品 ID"_s
                : u"预检通过 1 首 · 需补资料 0 首"_s);
    // In the package row the export was called twice and the folder opened once. In the other row
    // the refused export opened nothing.
    QCOMPARE(m_f->t.desktop->opened.size(), package ? 1 : 0);
}

// Creates a QCoreApplication, which gives the coroutines an event loop without a window system;
// QImage can load files without one.
QTEST_GUILESS_MAIN(ReleasePreflightTest)
#include "release_preflight_test.moc"
