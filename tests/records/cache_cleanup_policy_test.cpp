/*
 * Checks which old songs a cleanup plan lists for removal, and which records it passes over. The
 * tests build real folders and links below a temporary directory, describe them in
 * GenerationRecord values and hand these to CacheCleanupPolicy::preview() with a fixed present
 * moment. They then compare the plan's records, files, byte total and skipped count. Fixture files
 * have chosen sizes, so the byte total shows which of them were counted. The last test calls the
 * two link checks directly.
 */
#include "records/cache_cleanup_policy.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// A fixed UTC moment keeps the ages exact: the clock plays no part, and no change to summer time
// shifts a day.
const QDateTime now = QDateTime(QDate(2025, 6, 1), QTime(12, 0), Qt::UTC);

QDateTime daysAgo(int days)
{
    return now.addDays(-days);
}

// The start lies 600 seconds before the end. An empty songFolder leaves outputFolder unset, which
// differs from an empty path.
GenerationRecord finished(
    const QString& id, const QDateTime& at, const QString& songFolder = {}, const QStringList& audioFiles = {})
{
    GenerationRecord record {id, id, u"生成成功"_s, at.addSecs(-600), at, std::nullopt, audioFiles, std::nullopt};
    if (!songFolder.isEmpty())
        record.outputFolder = songFolder;
    return record;
}

// Keeps the order of the plan, so comparisons also check the order of the records. For files the
// tests use sorted() and leave the order open.
QStringList ids(const QList<GenerationRecord>& records)
{
    QStringList out;
    for (const GenerationRecord& record : records)
        out.append(record.id);
    return out;
}

QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

} // namespace

class CacheCleanupPolicyTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void previewOfMixedRecords();
    void candidacy_data();
    void candidacy();
    void skipsRecordAsAWhole_data();
    void skipsRecordAsAWhole();
    void listsEveryVersionAndPartialDownload();
    void resolvesToItself();

private:
    // Writes `bytes` bytes at the path below the temporary folder and returns the absolute path.
    QString write(const QString& relative, int bytes = 10);
    QString path(const QString& relative) const { return m_dir->filePath(relative); }
    // One old finished record in song folder `name` with one version "版本1/<name>.mp3" plus lyrics and cover.
    GenerationRecord songOnDisk(const QString& name, int ageDays);

    std::unique_ptr<QTemporaryDir> m_dir;
};

void CacheCleanupPolicyTest::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

QString CacheCleanupPolicyTest::write(const QString& relative, int bytes)
{
    const QString file = path(relative);
    QDir().mkpath(QFileInfo(file).path());
    QFile out(file);
    // QVERIFY returns without a value and cannot be used in a function that returns a path, so a
    // fixture that cannot be written ends the program.
    if (!out.open(QIODevice::WriteOnly))
        qFatal("cannot write fixture %s", qPrintable(file));
    out.write(QByteArray(bytes, 'x'));
    return file;
}

// The three files hold 100 + 7 + 30 = 137 bytes, which the expected totals build on.
GenerationRecord CacheCleanupPolicyTest::songOnDisk(const QString& name, int ageDays)
{
    const QString audio = write(name + u"/版本1/"_s + name + u".mp3"_s, 100);
    write(name + u"/版本1/歌词.txt"_s, 7);
    write(name + u"/版本1/封面.jpg"_s, 30);
    return finished(name, daysAgo(ageDays), path(name), {audio});
}

// Only the old song in its own folder and the old record without files are cleaned; the old one beside a
// recent song, the one with a linked lyrics file and the unfinished one are skipped.
void CacheCleanupPolicyTest::previewOfMixedRecords()
{
    GenerationRecord r1 = songOnDisk(u"R1"_s, 40);
    write(u"R1/版本1/封面来源.json"_s, 5);

    // Both songs lie in one folder. R3 is old enough by itself, but R2 finished two days ago and
    // holds it back.
    const QString r2Audio = write(u"Shared/版本1/r2.mp3"_s, 50);
    const QString r3Audio = write(u"Shared/版本1/r3.mp3"_s, 60);
    const GenerationRecord r2 = finished(u"R2"_s, daysAgo(2), path(u"Shared"_s), {r2Audio});
    const GenerationRecord r3 = finished(u"R3"_s, daysAgo(40), path(u"Shared"_s), {r3Audio});

    const QString r4Audio = write(u"R4/版本1/r4.mp3"_s);
    const QString elsewhere = write(u"elsewhere/notes.txt"_s);
    QVERIFY(QFile::link(elsewhere, path(u"R4/版本1/歌词.txt"_s)));
    const GenerationRecord r4 = finished(u"R4"_s, daysAgo(40), path(u"R4"_s), {r4Audio});

    GenerationRecord r5 = songOnDisk(u"R5"_s, 40);
    // The start still lies 40 days back, so the status must keep this record, not its age.
    r5.status = u"生成中"_s;
    r5.finishedAt.reset();

    // There is nothing to delete on disk, yet the record itself is still listed for cleaning.
    GenerationRecord r6 = finished(u"R6"_s, daysAgo(40));
    r6.status = u"失败已跳过"_s;

    const CacheCleanupPlan plan = CacheCleanupPolicy::preview({r1, r2, r3, r4, r5, r6}, {}, 30, now);

    QCOMPARE(plan.days, 30);
    QCOMPARE(plan.cutoff, daysAgo(30));
    QCOMPARE(ids(plan.records), QStringList({u"R1"_s, u"R6"_s}));
    // R2, R3, R4 and R5: the count includes a record that is too recent as well as those held back
    // for other reasons.
    QCOMPARE(plan.skipped, 4);
    QCOMPARE(sorted(plan.files),
        sorted({path(u"R1/版本1/R1.mp3"_s), path(u"R1/版本1/歌词.txt"_s), path(u"R1/版本1/封面.jpg"_s),
            path(u"R1/版本1/封面来源.json"_s)}));
    QCOMPARE(plan.bytes, 100 + 7 + 30 + 5);
}

void CacheCleanupPolicyTest::candidacy_data()
{
    QTest::addColumn<QString>("status");
    // The limit is strict: 0 ms before the cutoff stays, 1 ms before it goes.
    QTest::addColumn<qint64>("finishedBeforeCutoffMs"); // negative: after the cutoff
    QTest::addColumn<bool>("hasFinishedAt"); // without it the record is aged by startedAt
    QTest::addColumn<qint64>("days");
    QTest::addColumn<bool>("isProtected");
    QTest::addColumn<bool>("cleaned");

    QTest::newRow("exactly at the cutoff") << u"生成成功"_s << 0LL << true << 30LL << false << false;
    QTest::newRow("a millisecond earlier") << u"生成成功"_s << 1LL << true << 30LL << false << true;
    QTest::newRow("after the cutoff") << u"生成成功"_s << -1000LL << true << 30LL << false << false;
    QTest::newRow("failed") << u"生成失败"_s << 1LL << true << 30LL << false << true;
    QTest::newRow("given up") << u"失败已跳过"_s << 1LL << true << 30LL << false << true;
    QTest::newRow("stopped") << u"已停止"_s << 1LL << true << 30LL << false << true;
    QTest::newRow("generating") << u"生成中"_s << 1LL << true << 30LL << false << false;
    QTest::newRow("save retry pending") << u"保存待重试"_s << 1LL << true << 30LL << false << false;
    QTest::newRow("waiting for retry") << u"等待自动重试"_s << 1LL << true << 30LL << false << false;
    QTest::newRow("protected") << u"生成成功"_s << 1LL << true << 30LL << true << false;
    QTest::newRow("no finishedAt, started early") << u"已停止"_s << 1LL << false << 30LL << false << true;
    QTest::newRow("no finishedAt, started at cutoff") << u"已停止"_s << 0LL << false << 30LL << false << false;
    // With zero days the cutoff is now itself, so a record that ended a second ago is cleaned and
    // one ending at now is not.
    QTest::newRow("zero days, a second old") << u"生成成功"_s << 1000LL << true << 0LL << false << true;
    QTest::newRow("zero days, finished now") << u"生成成功"_s << 0LL << true << 0LL << false << false;
}

void CacheCleanupPolicyTest::candidacy()
{
    QFETCH(QString, status);
    QFETCH(qint64, finishedBeforeCutoffMs);
    QFETCH(bool, hasFinishedAt);
    QFETCH(qint64, days);
    QFETCH(bool, isProtected);
    QFETCH(bool, cleaned);

    // For 30 days this subtracts 2592000 seconds, which gives the cutoff, and then the row's
    // milliseconds; a negative value moves the moment past the cutoff.
    const QDateTime age = now.addSecs(-days * 86400).addMSecs(-finishedBeforeCutoffMs);
    GenerationRecord record {u"A"_s, u"A"_s, status, age, std::nullopt, std::nullopt, {}, std::nullopt};
    if (hasFinishedAt) {
        record.startedAt = age.addDays(-100); // would qualify on its own: finishedAt must win
        record.finishedAt = age;
    }
    // B ends at now and is skipped even with zero days. That makes skipped 1 when A is cleaned and
    // 2 otherwise.
    const GenerationRecord recent = finished(u"B"_s, now);

    const CacheCleanupPlan plan = CacheCleanupPolicy::preview(
        {record, recent}, isProtected ? QSet<QString> {u"A"_s} : QSet<QString> {}, days, now);

    QCOMPARE(ids(plan.records), cleaned ? QStringList {u"A"_s} : QStringList {});
    QCOMPARE(plan.skipped, cleaned ? 1 : 2);
    QVERIFY(plan.files.isEmpty());
    QCOMPARE(plan.bytes, 0);
}

void CacheCleanupPolicyTest::skipsRecordAsAWhole_data()
{
    QTest::addColumn<QString>("layout");
    QTest::addColumn<bool>("cleaned");

    QTest::newRow("plain") << u"plain"_s << true;
    QTest::newRow("lyrics file is a folder") << u"lyrics folder"_s << false;
    QTest::newRow("cover is a symbolic link") << u"cover link"_s << false;
    QTest::newRow("cover is a dangling link") << u"dangling cover"_s << false;
    QTest::newRow("audio through a linked folder") << u"linked version folder"_s << false;
    QTest::newRow("audio outside its song folder") << u"outside"_s << false;
    QTest::newRow("dot segments leave the song folder") << u"dot segments"_s << false;
    QTest::newRow("no song folder recorded") << u"no song folder"_s << false;
    QTest::newRow("relative audio path") << u"relative"_s << false;
    QTest::newRow("output folder reached through a link") << u"linked output folder"_s << true;
    QTest::newRow("song folder itself a link") << u"linked song folder"_s << true;
    QTest::newRow("no valid age moment") << u"no moment"_s << false;
}

// A record is cleaned with every file or not at all; nothing outside its song folder or behind a link.
void CacheCleanupPolicyTest::skipsRecordAsAWhole()
{
    QFETCH(QString, layout);
    QFETCH(bool, cleaned);

    // Cleanable as it stands, so a refusal below comes from the change that the layout makes.
    GenerationRecord record = songOnDisk(u"S"_s, 40);
    if (layout == u"lyrics folder"_s) {
        QVERIFY(QFile::remove(path(u"S/版本1/歌词.txt"_s)));
        QVERIFY(QDir().mkpath(path(u"S/版本1/歌词.txt"_s)));
    } else if (layout == u"cover link"_s) {
        QVERIFY(QFile::remove(path(u"S/版本1/封面.jpg"_s)));
        QVERIFY(QFile::link(write(u"elsewhere/cover.jpg"_s), path(u"S/版本1/封面.jpg"_s)));
    } else if (layout == u"dangling cover"_s) {
        QVERIFY(QFile::remove(path(u"S/版本1/封面.jpg"_s)));
        // QFile::exists() follows links and reports false for this one, so the cover must be
        // noticed as a link and not taken for a missing file.
        QVERIFY(QFile::link(path(u"gone.jpg"_s), path(u"S/版本1/封面.jpg"_s)));
    } else if (layout == u"linked version folder"_s) {
        // The recorded audio path stays the same but now leads through a link to a folder outside
        // the song folder.
        QVERIFY(QDir().rename(path(u"S/版本1"_s), path(u"real"_s)));
        QVERIFY(QFile::link(path(u"real"_s), path(u"S/版本1"_s)));
    } else if (layout == u"outside"_s) {
        record.audioFiles = {write(u"Other/版本1/x.mp3"_s)};
    } else if (layout == u"dot segments"_s) {
        write(u"Other/版本1/x.mp3"_s);
        // The text of the path starts with the song folder, yet once ".." is resolved the file
        // lies in Other.
        record.audioFiles = {path(u"S/../Other/版本1/x.mp3"_s)};
    } else if (layout == u"no song folder"_s) {
        record.outputFolder.reset();
    } else if (layout == u"relative"_s) {
        record.audioFiles = {u"S/版本1/S.mp3"_s};
    } else if (layout == u"linked output folder"_s) {
        // A linked home or Downloads folder above the song folder is none of the cleanup's business.
        QVERIFY(QFile::link(m_dir->path(), path(u"up"_s)));
        // "up" points at the temporary folder, so up/S is the same song folder, reached through a
        // link above it.
        record.outputFolder = path(u"up/S"_s);
        record.audioFiles = {path(u"up/S/版本1/S.mp3"_s)};
    } else if (layout == u"linked song folder"_s) {
        // The song folder's own path becomes the link. Below it there is none, and that is enough
        // for cleaning.
        QVERIFY(QDir().rename(path(u"S"_s), path(u"real"_s)));
        QVERIFY(QFile::link(path(u"real"_s), path(u"S"_s)));
    } else if (layout == u"no moment"_s) {
        record.startedAt = QDateTime();
        record.finishedAt.reset();
    }

    const CacheCleanupPlan plan = CacheCleanupPolicy::preview({record}, {}, 30, now);

    QCOMPARE(ids(plan.records), cleaned ? QStringList {u"S"_s} : QStringList {});
    QCOMPARE(plan.files.isEmpty(), !cleaned);
    QCOMPARE(plan.bytes, cleaned ? 137 : 0);
}

// Both versions' files and a leftover partial download go; an audio file that is already gone leaves
// the record cleanable with what remains.
void CacheCleanupPolicyTest::listsEveryVersionAndPartialDownload()
{
    GenerationRecord record = songOnDisk(u"T"_s, 40);
    // This path is recorded but its file is not written; beside it lies just the .part file.
    const QString second = path(u"T/版本2/T.mp3"_s);
    write(u"T/版本2/T.mp3.part"_s, 3);
    write(u"T/版本2/cover.png"_s, 4);
    write(u"T/版本2/unrelated.doc"_s, 5);
    record.audioFiles.append(second);

    const CacheCleanupPlan plan = CacheCleanupPolicy::preview({record}, {}, 30, now);

    QCOMPARE(ids(plan.records), QStringList {u"T"_s});
    QCOMPARE(sorted(plan.files),
        sorted({path(u"T/版本1/T.mp3"_s), path(u"T/版本1/歌词.txt"_s), path(u"T/版本1/封面.jpg"_s),
            path(u"T/版本2/T.mp3.part"_s), path(u"T/版本2/cover.png"_s)}));
    // 144 bytes in all. The 5 of unrelated.doc do not count: a file is not listed merely for lying
    // in a version folder.
    QCOMPARE(plan.bytes, 100 + 7 + 30 + 3 + 4);
}

void CacheCleanupPolicyTest::resolvesToItself()
{
    write(u"real/file.txt"_s);
    QVERIFY(QFile::link(path(u"real"_s), path(u"link"_s)));

    QVERIFY(CacheCleanupPolicy::resolvesToItself(path(u"real/file.txt"_s)));
    // Missing parts do not matter as long as no link stands in the existing part of the path.
    QVERIFY(CacheCleanupPolicy::resolvesToItself(path(u"real/missing/deeper.txt"_s)));
    QVERIFY(!CacheCleanupPolicy::resolvesToItself(path(u"link"_s)));
    QVERIFY(!CacheCleanupPolicy::resolvesToItself(path(u"link/file.txt"_s)));
    QVERIFY(!CacheCleanupPolicy::resolvesToItself(path(u"link/missing.txt"_s)));

    // Below a folder, only what lies inside it counts.
    QVERIFY(CacheCleanupPolicy::noLinkBelow(path(u"link/file.txt"_s), path(u"link"_s)));
    QVERIFY(CacheCleanupPolicy::noLinkBelow(path(u"link/missing/deeper.txt"_s), path(u"link"_s)));
    QVERIFY(!CacheCleanupPolicy::noLinkBelow(path(u"link/file.txt"_s), m_dir->path()));
    // A folder does not lie below itself, so the answer is no.
    QVERIFY(!CacheCleanupPolicy::noLinkBelow(path(u"link"_s), path(u"link"_s)));
    // No link is involved; the path simply does not lie under the given folder.
    QVERIFY(!CacheCleanupPolicy::noLinkBelow(path(u"real/file.txt"_s), path(u"other"_s)));
}

QTEST_GUILESS_MAIN(CacheCleanupPolicyTest)
#include "cache_cleanup_policy_test.moc"
