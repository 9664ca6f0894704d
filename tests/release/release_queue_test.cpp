/*
 * Covers the queue side of the release manager: which versions of a generated song may enter, how
 * updates and operator controls change a queued job, and when a daily artist run counts as
 * complete. Each test stores its accounts and, where needed, its jobs through the fixture, makes
 * the manager and calls it directly; nothing here is awaited. Results are read from the job list,
 * the operator message and, for changes that must last, the file on disk. Audio is never decoded,
 * so a few bytes of text or a made-up path will do.
 */
#include "record_printing.h"
#include "records/generation_record.h"

#include "release_fixture.h"

#include <QDir>
#include <QFileInfo>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// A file's place in audioFiles is its version: the first is version 0. The id goes into the job
// id, so R1 version 0 under account ACC becomes ACC-R1-0.
GenerationRecord recordWith(const QStringList& audioFiles, const QString& id = u"R1"_s)
{
    GenerationRecord r {id, u"晚风"_s, u"生成成功"_s, QDateTime::currentDateTimeUtc()};
    r.audioFiles = audioFiles;
    return r;
}

// Builds a job directly, past the checks of enqueue(), so it can have any state and an audio path
// that does not exist. The detail 原说明 serves as a marker: a test that still finds it knows the
// call left the text alone.
FanqieUploadJob queued(const QString& id, const QString& state, const QString& accountID = ReleaseFixture::account)
{
    return FanqieUploadJob {.id = id,
        .accountID = accountID,
        .recordID = u"R"_s,
        .title = u"歌"_s,
        .audioPath = u"/none.mp3"_s,
        .lyrics = u"词"_s,
        .state = state,
        .detail = u"原说明"_s,
        .baseTitle = u"歌"_s,
        .namingSuffix = QString()};
}

} // namespace

class ReleaseQueueTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();

    void enqueueRefuses_data();
    void enqueueRefuses();
    void enqueueAddsAWaitingJob();
    void enqueueBothWaitsForEveryVersion();
    void updateKeepsMarksAndTimes();
    void bindOfficialWork_data();
    void bindOfficialWork();
    void controlsChangeOnlyWhatTheySay();
    void refreshMissingLyricsFillsAnyState();
    void artistRunComplete_data();
    void artistRunComplete();

private:
    QString audioFile(const QString& relative) const;

    std::unique_ptr<ReleaseFixture> m_f;
};

// Stores no account, because the tests need different ones. Each test has to call storeAccounts()
// itself before makeManager().
void ReleaseQueueTest::init()
{
    m_f = std::make_unique<ReleaseFixture>();
}

// Writes the file as well as naming it, since enqueue() refuses a path that does not exist. The
// content is plain text, which is enough as long as no preflight runs on it.
QString ReleaseQueueTest::audioFile(const QString& relative) const
{
    const QString path = m_f->t.path(u"out/晚风/"_s + relative);
    TestFiles::write(path, "audio");
    return path;
}

void ReleaseQueueTest::enqueueRefuses_data()
{
    QTest::addColumn<qint64>("version");
    QTest::addColumn<bool>("fileExists");
    QTest::addColumn<bool>("alreadyQueued");
    QTest::addColumn<bool>("namingExhausted");
    QTest::addColumn<QString>("message"); // "<path>" stands for the audio path
    // The record has two files, so versions 0 and 1 exist. Version 2 is the first one past the end
    // and -1 lies below the start; both get the same message.
    QTest::newRow("version not saved") << qint64(2) << true << false << false << u"这个版本还没有保存到本机"_s;
    QTest::newRow("negative version") << qint64(-1) << true << false << false << u"这个版本还没有保存到本机"_s;
    QTest::newRow("file missing") << qint64(0) << false << false << false << u"音频文件不存在：<path>"_s;
    // The message counts from 1, so version 0 is reported as 版本 1.
    QTest::newRow("already queued") << qint64(0) << true << true << false << u"《晚风》版本 1 已在上传队列"_s;
    // Uses version 1 because the account setting that the test spoils is the suffix of the second
    // version.
    QTest::newRow("naming exhausted") << qint64(1) << true << false << true
                                      << u"后缀重复或无可用后缀，请核对两个版本的命名设置"_s;
}

void ReleaseQueueTest::enqueueRefuses()
{
    QFETCH(qint64, version);
    QFETCH(bool, fileExists);
    QFETCH(bool, alreadyQueued);
    QFETCH(bool, namingExhausted);
    QFETCH(QString, message);
    FanqieAccount a = ReleaseFixture::storedAccount();
    // With random naming off, the fixed suffix has to serve. Brackets around a mere blank count as
    // no suffix, so the second version can't be told apart from the first.
    if (namingExhausted) {
        a.randomNaming = false;
        a.secondVersionSuffix = u"（ ）"_s;
    }
    m_f->storeAccounts({a});
    const QString first = audioFile(u"版本1/a.mp3"_s);
    const QString second = audioFile(u"版本2/b.mp3"_s);
    // The path stays in the record and only the file goes, as when a song is deleted after it was
    // generated.
    if (!fileExists)
        QFile::remove(first);
    // The stored job matches by its id alone: its record is R, not R1. Being 已取消 does not free the
    // place either, so a cancelled version can't be queued again while its job is in the list.
    if (alreadyQueued)
        m_f->storeJobs({queued(u"ACC-R1-0"_s, u"已取消"_s)});
    const auto manager = m_f->makeManager();
    // Taken after loading, so that anything the load itself changes is not blamed on enqueue().
    const QList<FanqieUploadJob> before = manager->jobs->values();
    const QByteArray fileBefore = m_f->jobsFile();

    QVERIFY(!manager->enqueue(recordWith({first, second}), version, QString()));
    QCOMPARE(manager->message.get(), QString(message).replace(u"<path>"_s, first));
    QCOMPARE(manager->jobs.get(), before);
    // Compares raw bytes: a refusal must leave the file as it was, not just the list in memory.
    QCOMPARE(m_f->jobsFile(), fileBefore);
}

void ReleaseQueueTest::enqueueAddsAWaitingJob()
{
    m_f->storeAccounts({ReleaseFixture::storedAccount(ReleaseFixture::account, true)});
    const QString path = audioFile(u"版本1/a.mp3"_s);
    // Lies beside the audio of version 1, where the lyrics are looked up once the record's own
    // turn out to be blank.
    TestFiles::write(QFileInfo(path).dir().filePath(u"歌词.txt"_s), "找到的词");
    // Receipts are keyed by job id. This one belongs to version 1 only, so version 0 below still
    // starts as 待上传. It is written before the manager is made.
    TestFiles::write(m_f->receiptsPath(), R"({"ACC-R1-1":"pending"})");
    const auto manager = m_f->makeManager();
    manager->signingCompany = u"某公司"_s;

    GenerationRecord record = recordWith({path, audioFile(u"版本2/b.mp3"_s)});
    // Blanks and a newline count as no lyrics; otherwise the job would carry them instead of the
    // text found in the folder.
    record.lyrics = u" \n"_s;
    QVERIFY(manager->enqueue(record, 0, QString()));
    QCOMPARE(manager->message.get(), u"已加入《晚风》版本 1"_s);
    const FanqieUploadJob job = manager->jobs->first();
    QCOMPARE(job.id, u"ACC-R1-0"_s);
    QCOMPARE(job.state, u"待上传"_s);
    QCOMPARE(job.detail, u"等待发行预检"_s);
    QCOMPARE(job.title, u"晚风"_s);
    // The suffix is set but empty: the naming has been decided and the first version keeps the
    // plain title. An unset suffix would not compare equal.
    QCOMPARE(job.namingSuffix, std::optional<QString>(QString()));
    QCOMPARE(job.lyrics, u"找到的词"_s);
    QCOMPARE(job.musicianID, std::optional<QString>(ReleaseFixture::musicianID));
    // The identity is personal even though a company was entered; the company is stored with the
    // job all the same.
    QCOMPARE(job.signingIdentity, std::optional<QString>(u"personal"_s));
    QCOMPARE(job.signingCompany, std::optional<QString>(u"某公司"_s));
    QVERIFY(job.createdAt);
    QCOMPARE(m_f->jobsOnDisk(), manager->jobs.get());

    // A version whose contract went out comes back waiting for authorisation.
    QVERIFY(manager->enqueue(record, 1, QString()));
    QCOMPARE(manager->jobs->at(1).state, u"等待授权"_s);
    // The suffix is picked at random, so the test can only ask that it comes from the known list,
    // not which one it is.
    QVERIFY(ReleaseNaming::scriptSuffixes().contains(*manager->jobs->at(1).namingSuffix));
}

void ReleaseQueueTest::enqueueBothWaitsForEveryVersion()
{
    m_f->storeAccounts({ReleaseFixture::storedAccount()});
    const auto manager = m_f->makeManager();
    // Two remote addresses but one saved file: the record promises two versions and one is still
    // on its way.
    GenerationRecord record = recordWith({audioFile(u"版本1/a.mp3"_s)});
    record.remoteAudioURLs = QStringList {u"https://a"_s, u"https://b"_s};
    // All or nothing: version 0 is on disk and could be queued alone, yet the count is 0 and the
    // list stays empty.
    QCOMPARE(manager->enqueueBoth(record, QString()), 0);
    QCOMPARE(manager->message.get(), u"请等待所有版本保存完成，再一起加入待发行"_s);
    QVERIFY(manager->jobs->isEmpty());

    record.audioFiles.append(audioFile(u"版本2/b.mp3"_s));
    // The return value counts the jobs added by this call, not those in the queue.
    QCOMPARE(manager->enqueueBoth(record, QString()), 2);
    QCOMPARE(manager->enqueueBoth(record, QString()), 0); // both already queued
}

void ReleaseQueueTest::updateKeepsMarksAndTimes()
{
    m_f->storeAccounts({ReleaseFixture::storedAccount()});
    // A carries a failure mark with its time and B a released mark. The same update is applied to
    // both later, and only the failure mark may go.
    FanqieUploadJob failed = queued(u"A"_s, u"待重试"_s);
    failed.releaseMark = u"发行失败"_s;
    failed.releaseMarkedAt = QDateTime::currentDateTimeUtc();
    FanqieUploadJob marked = queued(u"B"_s, u"待核对"_s);
    marked.releaseMark = u"已发行"_s;
    m_f->storeJobs({failed, marked, queued(u"C"_s, u"处理中"_s)});
    const auto manager = m_f->makeManager();

    // Moving to 等待授权 is what sets submittedAt; the job had none before.
    manager->update(u"C"_s, u"等待授权"_s, u"一"_s);
    const std::optional<QDateTime> first = manager->jobs->at(2).submittedAt;
    QVERIFY(first);
    QTest::qSleep(5); // a second update must keep the earlier moment, not take a later one
    manager->update(u"C"_s, u"等待授权"_s, u"二"_s);
    QCOMPARE(manager->jobs->at(2).submittedAt, first);
    QCOMPARE(manager->jobs->at(2).detail, u"二"_s);

    // A new attempt wipes the failure mark along with its time, while 已发行 survives, so a released
    // song does not lose that record by going back to 待上传.
    manager->update(u"A"_s, u"待上传"_s, u"重来"_s);
    manager->update(u"B"_s, u"待上传"_s, u"重来"_s);
    QVERIFY(!manager->jobs->at(0).releaseMark && !manager->jobs->at(0).releaseMarkedAt);
    QCOMPARE(manager->jobs->at(1).releaseMark, std::optional<QString>(u"已发行"_s));

    // Reaching 已提交 sets the released mark by itself, with no operator action.
    manager->update(u"C"_s, u"已提交"_s, u"完成"_s);
    QCOMPARE(manager->jobs->at(2).releaseMark, std::optional<QString>(u"已发行"_s));
    QVERIFY(manager->jobs->at(2).releaseMarkedAt);
    QCOMPARE(m_f->jobsOnDisk(), manager->jobs.get());

    // An unknown id is ignored: no job is added and nothing is thrown.
    manager->update(u"NONE"_s, u"已提交"_s, u"完成"_s);
    QCOMPARE(manager->jobs->size(), 3);
}

void ReleaseQueueTest::bindOfficialWork_data()
{
    QTest::addColumn<QString>("workID");
    QTest::addColumn<QString>("boundElsewhere"); // account of the job that already holds the id
    QTest::addColumn<QString>("message"); // empty: bound
    // The shortest accepted id has ten digits. Nine are refused, while the next row passes because
    // the blanks around its ten digits are trimmed before the count.
    QTest::newRow("nine digits") << u"123456789"_s << QString() << u"请填写番茄官网完整作品 ID"_s;
    QTest::newRow("ten digits between blanks") << u" 1234567890 "_s << QString() << QString();
    QTest::newRow("bound in the same account")
        << u"1234567890"_s << ReleaseFixture::account << u"该作品 ID 已绑定其他歌曲，请核对"_s;
    // An id has to be unique within one account only, so a job of account B holding the same id is
    // no obstacle.
    QTest::newRow("bound in another account") << u"1234567890"_s << u"B"_s << QString();
}

void ReleaseQueueTest::bindOfficialWork()
{
    QFETCH(QString, workID);
    QFETCH(QString, boundElsewhere);
    QFETCH(QString, message);
    m_f->storeAccounts({ReleaseFixture::storedAccount()});
    // The second job is there in every row. With no account given it sits under B without a work
    // id, so it can't get in the way.
    FanqieUploadJob other = queued(u"OTHER"_s, u"审核中"_s, boundElsewhere.isEmpty() ? u"B"_s : boundElsewhere);
    if (!boundElsewhere.isEmpty())
        other.officialWorkID = u"1234567890"_s;
    m_f->storeJobs({queued(u"J"_s, u"待核对"_s), other});
    const auto manager = m_f->makeManager();
    // A message set beforehand shows that a successful binding says nothing: the text must still
    // be there afterwards.
    manager->message = u"之前"_s;

    manager->bindOfficialWork(manager->jobs->first(), workID);
    const FanqieUploadJob job = manager->jobs->first();
    if (!message.isEmpty()) {
        QCOMPARE(manager->message.get(), message);
        // A refusal must leave the job unbound, not just report the problem.
        QVERIFY(!job.officialWorkID);
        return;
    }
    QCOMPARE(manager->message.get(), u"之前"_s);
    QCOMPARE(job.officialWorkID, std::optional<QString>(u"1234567890"_s));
    // Binding counts as submitted but unconfirmed: 待核对 becomes 等待授权, submittedAt is set, and the
    // source notes that the id was typed in by the user.
    QCOMPARE(job.state, u"等待授权"_s);
    QCOMPARE(job.statusSource, std::optional<QString>(u"用户录入作品 ID，待官网核对"_s));
    QVERIFY(job.submittedAt);
    QCOMPARE(job.detail, u"已记录作品 ID；请在官网核对授权与审核状态"_s);
}

void ReleaseQueueTest::controlsChangeOnlyWhatTheySay()
{
    m_f->storeAccounts({ReleaseFixture::storedAccount()});
    // Both jobs share the deleted path, so only their state can make the difference between them.
    FanqieUploadJob deleted = queued(u"D"_s, u"资料不全"_s);
    deleted.audioPath = u"/gone.mp3"_s;
    FanqieUploadJob published = queued(u"P"_s, u"已上架"_s);
    published.audioPath = u"/gone.mp3"_s;
    m_f->storeJobs({deleted, published, queued(u"M"_s, u"预检通过"_s), queued(u"S"_s, u"待上传"_s)});
    const auto manager = m_f->makeManager();

    // Cancels by audio path. The unreleased job is cancelled and its automatic upload paused; the
    // published one stays 已上架, since losing the local file does not undo a release.
    manager->cancelDeletedAssets({u"/gone.mp3"_s});
    QCOMPARE(manager->jobs->at(0).state, u"已取消"_s);
    QCOMPARE(manager->jobs->at(0).automaticUploadPaused, std::optional<bool>(true));
    QCOMPARE(manager->jobs->at(1).state, u"已上架"_s);

    // false marks the release as failed. Only the mark and its source change; the state stays
    // 预检通过.
    manager->markRelease(manager->jobs->at(2), false);
    QCOMPARE(manager->jobs->at(2).state, u"预检通过"_s);
    QCOMPARE(manager->jobs->at(2).releaseMark, std::optional<QString>(u"发行失败"_s));
    QCOMPARE(manager->jobs->at(2).statusSource, std::optional<QString>(u"用户手动标记"_s));

    // The guard reads the passed value: a page still showing "已提交" does nothing.
    FanqieUploadJob stale = manager->jobs->at(3);
    stale.state = u"已提交"_s;
    m_f->t.desktop->chosenFiles = {u"/cover.png"_s};
    manager->chooseSongCover(stale);
    QVERIFY(!manager->jobs->at(3).originalCoverPath);
    manager->chooseSongCover(manager->jobs->at(3));
    QCOMPARE(manager->jobs->at(3).originalCoverPath, std::optional<QString>(u"/cover.png"_s));
    // One title in the list means the file panel was opened once: the stale call returned before
    // asking for a file.
    QCOMPARE(m_f->t.desktop->panelTitles, QStringList {u"选择《歌》本次发行封面"_s});

    // Removes the cancelled job, so three of four are left, and the disk has to agree after all
    // these controls.
    manager->remove(manager->jobs->at(0));
    QCOMPARE(manager->jobs->size(), 3);
    QCOMPARE(m_f->jobsOnDisk(), manager->jobs.get());
}

void ReleaseQueueTest::refreshMissingLyricsFillsAnyState()
{
    m_f->storeAccounts({ReleaseFixture::storedAccount()});
    const auto manager = m_f->makeManager();
    // With an empty queue there is nothing to fill, and the operator is still told so.
    QCOMPARE(manager->refreshMissingLyrics(), 0);
    QCOMPARE(manager->message.get(), u"未找到可自动匹配的歌词文件"_s);

    const QString path = audioFile(u"版本1/a.mp3"_s);
    FanqieUploadJob submitted = queued(u"S"_s, u"已提交"_s);
    submitted.audioPath = path;
    submitted.lyrics = QString();
    // Puts the job into the live list directly; storing it on disk now would come too late for a
    // manager that has already loaded.
    manager->jobs = {submitted};
    // The file is named after the title 歌 and lies next to the audio, the other place for lyrics
    // besides the 歌词.txt used above.
    TestFiles::write(QFileInfo(path).dir().filePath(u"歌.txt"_s), "同名歌词");
    QCOMPARE(manager->refreshMissingLyrics(), 1);
    QCOMPARE(manager->message.get(), u"已为 1 首待发行歌曲补齐同名歌词"_s);
    QCOMPARE(manager->jobs->first().lyrics, u"同名歌词"_s);
    // Even a submitted job is filled in, but nothing else about it may move: state and detail stay
    // as they were.
    QCOMPARE(manager->jobs->first().state, u"已提交"_s);
    QCOMPARE(manager->jobs->first().detail, u"原说明"_s);
}

void ReleaseQueueTest::artistRunComplete_data()
{
    QTest::addColumn<QStringList>("requestIDs");
    QTest::addColumn<QString>("secondStatus"); // status of record "B"
    QTest::addColumn<int>("savedFilesOfB");
    QTest::addColumn<bool>("autoUpload");
    QTest::addColumn<QString>("jobStateOfB1");
    QTest::addColumn<bool>("complete");
    const QStringList both {u"A"_s, u"B"_s};
    QTest::newRow("no request ids") << QStringList() << u"生成成功"_s << 2 << true << u"已提交"_s << false;
    // A skipped record asks for nothing more: it has no files and its job still waits, yet the run
    // is complete.
    QTest::newRow("a skipped record") << both << u"失败已跳过"_s << 0 << true << u"待上传"_s << true;
    QTest::newRow("fewer files than two") << both << u"生成成功"_s << 1 << true << u"已提交"_s << false;
    // Automatic release is off here, so the false can only come from the status: two saved files
    // do not make up for a record that is still generating.
    QTest::newRow("still generating") << both << u"生成中"_s << 2 << false << u"已提交"_s << false;
    // With automatic release off, generated and saved is enough; the job still at 待上传 does not
    // count against the run.
    QTest::newRow("automatic release off") << both << u"生成成功"_s << 2 << false << u"待上传"_s << true;
    // The same as the next row except for the state of one job, which shows that 等待授权 is not yet
    // released.
    QTest::newRow("a version not released") << both << u"生成成功"_s << 2 << true << u"等待授权"_s << false;
    QTest::newRow("submitted") << both << u"生成成功"_s << 2 << true << u"已提交"_s << true;
    QTest::newRow("in review") << both << u"生成成功"_s << 2 << true << u"审核中"_s << true;
    QTest::newRow("published") << both << u"生成成功"_s << 2 << true << u"已上架"_s << true;
}

void ReleaseQueueTest::artistRunComplete()
{
    QFETCH(QStringList, requestIDs);
    QFETCH(QString, secondStatus);
    QFETCH(int, savedFilesOfB);
    QFETCH(bool, autoUpload);
    QFETCH(QString, jobStateOfB1);
    QFETCH(bool, complete);
    m_f->storeAccounts({ReleaseFixture::storedAccount()});
    // The jobs belong to an account ANY that was never stored, so the rows that succeed also show
    // that a release counts whichever account made it.
    auto jobOf = [](const QString& record, qint64 version, const QString& state) {
        FanqieUploadJob job = queued(u"ANY-%1-%2"_s.arg(record).arg(version), state, u"ANY"_s);
        job.recordID = record;
        job.version = version;
        return job;
    };
    // Version 0 of B is only 待上传 but marked as released, and the mark has to count. In the row
    // "submitted" all four versions are then released: A by its states, B by this mark and by 已提交.
    FanqieUploadJob marked = jobOf(u"B"_s, 0, u"待上传"_s);
    marked.releaseMark = u"已发行"_s;
    m_f->storeJobs(
        {jobOf(u"A"_s, 0, u"已提交"_s), jobOf(u"A"_s, 1, u"已上架"_s), marked, jobOf(u"B"_s, 1, jobStateOfB1)});
    const auto manager = m_f->makeManager();

    GenerationRecord a = recordWith({u"/a0.mp3"_s, u"/a1.mp3"_s}, u"A"_s);
    GenerationRecord b = recordWith({}, u"B"_s);
    b.status = secondStatus;
    // Appends /b0.mp3, /b1.mp3 and so on. The files don't exist; only how many are listed matters
    // here.
    for (int i = 0; i < savedFilesOfB; ++i)
        b.audioFiles.append(u"/b%1.mp3"_s.arg(i));
    const RecordList records {a, b};
    DailyMusicRun run;
    run.requestIDs = requestIDs;
    QCOMPARE(manager->artistRunComplete(run, records, autoUpload), complete);
}

// No window is needed: the file panel is replaced by the fixture's desktop, which hands out the
// chosen files.
QTEST_GUILESS_MAIN(ReleaseQueueTest)
#include "release_queue_test.moc"
