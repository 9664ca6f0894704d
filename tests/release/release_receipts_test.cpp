/*
 * Checks the store that remembers which songs were sent for release, so that none is uploaded
 * twice. restore() applies a stored receipt to a job, save() writes the receipts and reads them
 * back, and confirm() turns submitted jobs into confirmed receipts before it writes the job list.
 * The failure tests put a folder in the place of one file and check what is left in the map and on
 * disk. The last test compares the encoded job list with that of the general JSON writer.
 */
#include "platform/errors.h"
#include "record_printing.h"
#include "release/release_receipt_store.h"

#include "test_files.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// Leaves releaseMark unset when no mark is given, because an empty string in the optional would be
// a different value from none.
FanqieUploadJob job(const QString& id, const QString& state, const QString& mark = QString())
{
    FanqieUploadJob j {.id = id,
        .recordID = u"R"_s,
        .title = u"晚风"_s,
        .audioPath = u"/a.mp3"_s,
        .state = state,
        .detail = u"原说明"_s};
    if (!mark.isEmpty())
        j.releaseMark = mark;
    return j;
}

using Receipts = QMap<QString, QString>;

} // namespace

class ReleaseReceiptsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();

    void restore_data();
    void restore();
    void saveReadsBackWhatItWrote();
    void confirmRefusesBeforeWriting_data();
    void confirmRefusesBeforeWriting();
    void confirmWritesBothFiles();
    void confirmKeepsTheMapWhenTheReceiptsCannotBeWritten();
    void confirmKeepsTheReceiptsWhenTheJobsCannotBeWritten();
    void jobsFileKeepsItsBytes_data();
    void jobsFileKeepsItsBytes();

private:
    // Replaced before each test and each row; the old folder is deleted with its object. Neither
    // file exists at the start, so a test can prove that nothing was written.
    std::unique_ptr<QTemporaryDir> m_dir;
    QString jobsPath() const { return m_dir->filePath(u"fanqie-upload-jobs.json"_s); }
    QString receiptsPath() const { return m_dir->filePath(u"release-receipts.json"_s); }
};

void ReleaseReceiptsTest::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
}

void ReleaseReceiptsTest::restore_data()
{
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("mark");
    QTest::addColumn<QString>("receipt");
    QTest::addColumn<QString>("expectedState");
    QTest::addColumn<QString>("expectedMark");
    QTest::addColumn<QString>("expectedDetail");
    const QString confirmedDetail = u"已恢复持久化发行凭据，禁止重复上传"_s;
    const QString pendingDetail = u"曾发起合同提交，请核对官网状态，禁止自动重传"_s;
    // A confirmed receipt wins over any state in these rows, even a later one: 已上架 goes back to
    // 已提交 and gains the mark 已发行.
    QTest::newRow("confirmed on a published job")
        << u"已上架"_s << QString() << u"confirmed"_s << u"已提交"_s << u"已发行"_s << confirmedDetail;
    QTest::newRow("confirmed on a rejected job")
        << u"未通过"_s << u"发行失败"_s << u"confirmed"_s << u"已提交"_s << u"已发行"_s << confirmedDetail;
    QTest::newRow("pending on a waiting job")
        << u"待上传"_s << QString() << u"pending"_s << u"等待授权"_s << QString() << pendingDetail;
    // A pending receipt only lifts a job that has not got that far. 审核中 is already past 等待授权, so
    // neither state nor detail changes.
    QTest::newRow("pending in review") << u"审核中"_s << QString() << u"pending"_s << u"审核中"_s << QString()
                                       << u"原说明"_s;
    // The mark alone protects the job: its state is the same as in the waiting row above, yet
    // nothing changes.
    QTest::newRow("pending on a job marked released")
        << u"待上传"_s << u"已发行"_s << u"pending"_s << u"待上传"_s << u"已发行"_s << u"原说明"_s;
    QTest::newRow("another word") << u"待上传"_s << QString() << u"signed"_s << u"待上传"_s << QString() << u"原说明"_s;
    QTest::newRow("no receipt") << u"待上传"_s << QString() << QString() << u"待上传"_s << QString() << u"原说明"_s;
}

void ReleaseReceiptsTest::restore()
{
    QFETCH(QString, state);
    QFETCH(QString, mark);
    QFETCH(QString, receipt);
    QFETCH(QString, expectedState);
    QFETCH(QString, expectedMark);
    QFETCH(QString, expectedDetail);
    FanqieUploadJob j = job(u"A-R-0"_s, state, mark);
    // The receipt of another version is present in every row and must never reach this job; the
    // row without a receipt would show it at once.
    Receipts receipts {{u"A-R-1"_s, u"confirmed"_s}};
    if (!receipt.isEmpty())
        receipts.insert(j.id, receipt);
    ReleaseReceiptStore::restore(j, receipts);
    QCOMPARE(j.state, expectedState);
    QCOMPARE(j.releaseMark.value_or(QString()), expectedMark);
    QCOMPARE(j.detail, expectedDetail);
}

void ReleaseReceiptsTest::saveReadsBackWhatItWrote()
{
    const Receipts receipts {{u"A-R-0"_s, u"pending"_s}, {u"A-R-1"_s, u"confirmed"_s}};
    ReleaseReceiptStore::save(receipts, receiptsPath());
    QCOMPARE(ReleaseReceiptStore::decode(TestFiles::read(receiptsPath())), receipts);

    // Someone else writes the file between our write and the read-back.
    auto tamper = [this] { TestFiles::write(receiptsPath(), R"({"A-R-0":"pending"})"); };
    // The file is still valid JSON but lacks A-R-1, so only comparing the content with what was
    // written can find the difference.
    QVERIFY_THROWS_EXCEPTION(FileError, ReleaseReceiptStore::save(receipts, receiptsPath(), tamper));
    auto garble = [this] { TestFiles::write(receiptsPath(), "{"); };
    // Here the file can't be parsed at all, and that surfaces as a different exception type.
    QVERIFY_THROWS_EXCEPTION(DecodingError, ReleaseReceiptStore::save(receipts, receiptsPath(), garble));
}

void ReleaseReceiptsTest::confirmRefusesBeforeWriting_data()
{
    QTest::addColumn<QStringList>("ids");
    QTest::newRow("no ids") << QStringList();
    // A-R-0 would qualify alone. Since A-R-1 does not, the whole call is refused and not half of
    // it carried out.
    QTest::newRow("a job still waiting for authorisation") << QStringList {u"A-R-0"_s, u"A-R-1"_s};
    QTest::newRow("an id without a job") << QStringList {u"A-R-0"_s, u"A-R-9"_s};
}

void ReleaseReceiptsTest::confirmRefusesBeforeWriting()
{
    QFETCH(QStringList, ids);
    const QList<FanqieUploadJob> jobs {job(u"A-R-0"_s, u"已提交"_s), job(u"A-R-1"_s, u"等待授权"_s)};
    Receipts receipts {{u"A-R-1"_s, u"pending"_s}};
    QVERIFY_THROWS_EXCEPTION(FileError, ReleaseReceiptStore::confirm(ids, jobs, receipts, jobsPath(), receiptsPath()));
    // The map is passed by reference, so it could have been changed before the exception; A-R-0
    // must not have slipped in.
    QCOMPARE(receipts, (Receipts {{u"A-R-1"_s, u"pending"_s}}));
    QVERIFY(!QFileInfo::exists(receiptsPath()));
    QVERIFY(!QFileInfo::exists(jobsPath()));
}

void ReleaseReceiptsTest::confirmWritesBothFiles()
{
    // A-R-1 is still 待上传 but carries the mark 已发行, which is enough to be confirmed.
    const QList<FanqieUploadJob> jobs {job(u"A-R-0"_s, u"已提交"_s), job(u"A-R-1"_s, u"待上传"_s, u"已发行"_s)};
    // GONE-0 has no job any more. Its receipt must survive as pending, since dropping it would
    // lose the trace of a contract already sent.
    Receipts receipts {{u"A-R-0"_s, u"pending"_s}, {u"GONE-0"_s, u"pending"_s}};
    ReleaseReceiptStore::confirm({u"A-R-0"_s, u"A-R-1"_s}, jobs, receipts, jobsPath(), receiptsPath());
    const Receipts expected {{u"A-R-0"_s, u"confirmed"_s}, {u"A-R-1"_s, u"confirmed"_s}, {u"GONE-0"_s, u"pending"_s}};
    QCOMPARE(receipts, expected);
    QCOMPARE(ReleaseReceiptStore::decode(TestFiles::read(receiptsPath())), expected);
    QCOMPARE(FanqieUploadJob::listFromJson(Json::parseArray(TestFiles::read(jobsPath()))), jobs);
}

void ReleaseReceiptsTest::confirmKeepsTheMapWhenTheReceiptsCannotBeWritten()
{
    QDir().mkpath(receiptsPath()); // a folder where the file belongs: the rename fails
    const QList<FanqieUploadJob> jobs {job(u"A-R-0"_s, u"已提交"_s)};
    Receipts receipts;
    QVERIFY_THROWS_EXCEPTION(
        FileError, ReleaseReceiptStore::confirm({u"A-R-0"_s}, jobs, receipts, jobsPath(), receiptsPath()));
    QVERIFY(receipts.isEmpty());
    // The job list is missing as well, which shows that the receipts are written first and a
    // failure there stops the rest.
    QVERIFY(!QFileInfo::exists(jobsPath()));
}

void ReleaseReceiptsTest::confirmKeepsTheReceiptsWhenTheJobsCannotBeWritten()
{
    QDir().mkpath(jobsPath());
    const QList<FanqieUploadJob> jobs {job(u"A-R-0"_s, u"已提交"_s)};
    Receipts receipts;
    QVERIFY_THROWS_EXCEPTION(
        FileError, ReleaseReceiptStore::confirm({u"A-R-0"_s}, jobs, receipts, jobsPath(), receiptsPath()));
    // The receipt stays confirmed in memory and on disk although the call threw. That is the
    // harmless way round: a later restore() brings the job back to 已提交, whereas a lost receipt
    // could let it be uploaded again.
    const Receipts expected {{u"A-R-0"_s, u"confirmed"_s}};
    QCOMPARE(receipts, expected);
    QCOMPARE(ReleaseReceiptStore::decode(TestFiles::read(receiptsPath())), expected);
}

void ReleaseReceiptsTest::jobsFileKeepsItsBytes_data()
{
    QTest::addColumn<QList<FanqieUploadJob>>("jobs");
    FanqieUploadJob full = job(u"A-R-0"_s, u"已提交"_s, u"已发行"_s);
    full.accountID = u"A"_s;
    // Mixes a newline, quotes, a tab, a control character, an emoji beyond 16 bits and U+FEFF, the
    // places where two JSON writers are most likely to differ.
    full.lyrics = u"第一行\n\"引号\"\t\u0001 🎵\ufeff"_s;
    // The last three digits are 123 milliseconds, so the time has a fraction that must not be
    // rounded away.
    full.createdAt = QDateTime::fromMSecsSinceEpoch(1'767'225'600'123, Qt::UTC);
    full.additionalSingers = QList<FanqieMusician> {{u"5555555555"_s, u"歌手"_s}};
    // Set to false and not left unset: the encoder has to tell the two apart.
    full.automaticUploadPaused = false;
    QTest::newRow("no jobs") << QList<FanqieUploadJob>();
    QTest::newRow("one job") << QList<FanqieUploadJob> {job(u"A-R-0"_s, u"待上传"_s)};
    // Two jobs, so that the separator between entries is compared too; the empty list and the
    // single job have none.
    QTest::newRow("optional fields, escapes, emoji, a fraction of a second")
        << QList<FanqieUploadJob> {full, job(u"A-R-1"_s, u"等待授权"_s)};
}

// The file is made of each job's own bytes, kept from one write to the next: readers see what one document
// of the whole list would be.
void ReleaseReceiptsTest::jobsFileKeepsItsBytes()
{
    QFETCH(QList<FanqieUploadJob>, jobs);
    // Any byte that differs from the general writer fails, even if both texts would parse to the
    // same jobs.
    QCOMPARE(ReleaseReceiptStore::encodeJobs(JobList(jobs)),
        Json::storeBytes(FanqieUploadJob::listToJson(jobs)));
}

QTEST_GUILESS_MAIN(ReleaseReceiptsTest)
#include "release_receipts_test.moc"
