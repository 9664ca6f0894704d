/*
 * Tests removing used titles from a text file under the protection of a journal, so that a crash
 * neither loses a title nor takes one twice. Each removal has a key. Its journal entry first holds
 * the file's text before and after, and once finished only path, title and a done mark. The tests
 * compare title file and journal after normal calls, refused calls and entries left half finished.
 * The last one kills a worker process over and over and checks after each kill that the two still
 * agree.
 */
#include "records/title_journal.h"

#include "platform/errors.h"
#include "records/json_fields.h"

#include "test_files.h"
#include "test_processes.h"
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using TaskTextTitles::Edit;

namespace {

// The tests compare messages in full, so a change of wording in the code under test has to be made
// here too.
const QString firstLineMismatch = u"TXT 首行与本批歌名不一致或已用完；文件保留"_s;
const QString changedMeanwhile = u"TXT 在消费过程中被修改，未删除歌名"_s;
const QByteArray bom = "\xEF\xBB\xBF"_ba;
// C3 opens a two-byte sequence, but 28 is not a valid second byte.
const QByteArray notUtf8 = "\xC3\x28"_ba;
const QByteArray cutOffUtf8 = "\xE6\x99"_ba; // the first two bytes of 晚

} // namespace

// Tests share nothing but the paths set up by init(). The two helpers reach the journal file
// directly, so that it can be checked or prepared without going through consume().
class TitleJournalTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void read();
    void readFailures();
    void consumeRemovesFirstTitleLine_data();
    void consumeRemovesFirstTitleLine();
    void consumeTwiceWithOneKeyRemovesOneLine();
    void consumeKeepsLinkModeAndNoLeftovers();
    void consumeRefusesWrongFirstLine_data();
    void consumeRefusesWrongFirstLine();
    void consumeCompletesInterruptedRemoval_data();
    void consumeCompletesInterruptedRemoval();
    void consumeRefusesKeyOfAnotherTask();
    void consumeFailsOnUnreadableInput();
    void killedWorkerNeverLosesOrRepeatsALine();

private:
    QMap<QString, Edit> journalEntries() const;
    void writeJournal(const QMap<QString, Edit>& edits) const;

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_folder; // the application-id folder; made by the first journal write
    QString m_txt;
};

// Only the temporary folder itself is created. Title file and journal folder are just paths at
// this point, so each test starts without a journal.
void TitleJournalTest::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_folder = m_dir->filePath(u"support/com.quorvel.music"_s);
    m_txt = m_dir->filePath(u"titles.txt"_s);
}

QMap<QString, Edit> TitleJournalTest::journalEntries() const
{
    QMap<QString, Edit> edits;
    const QString journal = TaskTextTitles::journal(m_folder);
    // A missing journal counts as empty, because a refused first call leaves none behind and that
    // is a valid state to compare.
    if (!QFile::exists(journal))
        return edits;
    const QJsonObject root = Json::parseObject(TestFiles::read(journal));
    for (auto it = root.begin(); it != root.end(); ++it)
        edits.insert(it.key(), Edit::fromJson(it.value().toObject()));
    return edits;
}

// Puts entries in place that consume() would leave only if interrupted. It has to create the
// folder itself, since no earlier consume() has done so.
void TitleJournalTest::writeJournal(const QMap<QString, Edit>& edits) const
{
    QJsonObject root;
    for (auto it = edits.begin(); it != edits.end(); ++it)
        root.insert(it.key(), it.value().toJson());
    QVERIFY(QDir().mkpath(m_folder));
    TestFiles::write(TaskTextTitles::journal(m_folder), QJsonDocument(root).toJson());
}

void TitleJournalTest::read()
{
    // Mixes LF, CRLF, CR and the Unicode line separator, with padding and blank lines. Four
    // trimmed titles remain, the last one from a line without an end.
    TestFiles::write(m_txt, "\n  晚风  \r\n\r\n夜曲\u2028 海边 \rlast"_ba);
    QCOMPARE(TaskTextTitles::read(m_txt), (QStringList {u"晚风"_s, u"夜曲"_s, u"海边"_s, u"last"_s}));
}

void TitleJournalTest::readFailures()
{
    QVERIFY_THROWS_EXCEPTION(FileError, TaskTextTitles::read(m_dir->filePath(u"missing.txt"_s)));
    TestFiles::write(m_txt, notUtf8 + "A\n");
    QVERIFY_THROWS_EXCEPTION(FileError, TaskTextTitles::read(m_txt));
    // The incomplete character comes at the very end, where a decoder that waits for more bytes
    // could drop it without an error.
    TestFiles::write(m_txt, "A\nB\n" + cutOffUtf8);
    QVERIFY_THROWS_EXCEPTION(FileError, TaskTextTitles::read(m_txt));
}

void TitleJournalTest::consumeRemovesFirstTitleLine_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QByteArray>("after");

    QTest::newRow("first of two") << "A\nB\n"_ba << u"A"_s << "B\n"_ba;
    QTest::newRow("last line without line end") << "A"_ba << u"A"_s << ""_ba;
    // The whole file is written back with LF, not just the part around the removed line.
    QTest::newRow("CRLF becomes LF") << "A\r\nB\r\nC\r\n"_ba << u"A"_s << "B\nC\n"_ba;
    QTest::newRow("CR becomes LF") << "A\rB\r"_ba << u"A"_s << "B\n"_ba;
    // Of the lines "", "  ", "\t A  ", "" and "B" only the third goes. Blank lines before and
    // after it keep their white space.
    QTest::newRow("blank lines before stay, padded title goes") << "\n  \n\t A  \n\nB"_ba << u"A"_s << "\n  \n\nB"_ba;
    QTest::newRow("chinese title") << "晚风\n夜曲\n"_ba << u"晚风"_s << "夜曲\n"_ba;
    // The mark must not count as part of the first title, or "A" would not match, and it must
    // still be there afterwards.
    QTest::newRow("byte-order mark kept") << bom + "A\nB\n" << u"A"_s << bom + "B\n";
}

void TitleJournalTest::consumeRemovesFirstTitleLine()
{
    QFETCH(QByteArray, before);
    QFETCH(QString, title);
    QFETCH(QByteArray, after);

    TestFiles::write(m_txt, before);
    TaskTextTitles::consume(m_folder, m_txt, u"k1"_s, title);
    QCOMPARE(TestFiles::read(m_txt), after);
    // A finished entry drops the before and after texts and keeps path, title and the done mark,
    // which is what later calls with this key are checked against.
    const QMap<QString, Edit> expected {{u"k1"_s, Edit {m_txt, title, std::nullopt, std::nullopt, true}}};
    QCOMPARE(journalEntries(), expected);
}

// The operator's file may be a link to a file of their own: the link stays, the file it points to loses
// the title and keeps its permissions, and temporaries a killed run left beside it are gone.
void TitleJournalTest::consumeKeepsLinkModeAndNoLeftovers()
{
    // The target lies in a folder of its own, which shows that temporaries are made and cleaned up
    // beside the real file and not beside the link.
    const QString real = m_dir->filePath(u"lists/today.txt"_s);
    TestFiles::write(real, "A\nB\n");
    // An unusual mode that a newly created file would not get under a common umask, so it survives
    // only if it is carried over on purpose.
    QVERIFY(::chmod(QFile::encodeName(real).constData(), 0604) == 0);
    QVERIFY(QFile::link(real, m_txt));
    const QStringList leftovers {
        u".today.txt.6F9619FF-8B86-D011-B42D-00C04FC964FF.tmp"_s, u".tmp-6F9619FF-8B86-D011-B42D-00C04FC964FF"_s};
    for (const QString& name : leftovers) {
        const QString path = m_dir->filePath(u"lists/"_s + name);
        TestFiles::write(path, "A\n");
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        // Ten minutes old, so that they do not look like the temporaries of a write still going
        // on.
        QVERIFY(file.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-600), QFileDevice::FileModificationTime));
    }

    TaskTextTitles::consume(m_folder, m_txt, u"k1"_s, u"A"_s);
    QVERIFY(QFileInfo(m_txt).isSymLink());
    QCOMPARE(TestFiles::read(real), "B\n"_ba);
    struct stat info;
    QVERIFY(::stat(QFile::encodeName(real).constData(), &info) == 0);
    // The mask removes the file type from st_mode and leaves the permission bits.
    QCOMPARE(info.st_mode & 07777, mode_t(0604));
    QCOMPARE(QDir(m_dir->filePath(u"lists"_s)).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
        QStringList {u"today.txt"_s});
}

// A repeated call for a key that already consumed its line must not take the next title.
void TitleJournalTest::consumeTwiceWithOneKeyRemovesOneLine()
{
    TestFiles::write(m_txt, "A\nB\n");
    TaskTextTitles::consume(m_folder, m_txt, u"k1"_s, u"A"_s);
    // Kept as raw bytes: the repeated call must leave the journal exactly as it is, not just
    // equivalent.
    const QByteArray journal = TestFiles::read(TaskTextTitles::journal(m_folder));

    TaskTextTitles::consume(m_folder, m_txt, u"k1"_s, u"A"_s);
    QCOMPARE(TestFiles::read(m_txt), "B\n"_ba);
    QCOMPARE(TestFiles::read(TaskTextTitles::journal(m_folder)), journal);

    // A new key takes the next title, and the entry of k1 stays so that a late repeat is still
    // recognised.
    TaskTextTitles::consume(m_folder, m_txt, u"k2"_s, u"B"_s);
    QCOMPARE(TestFiles::read(m_txt), ""_ba);
    QCOMPARE(journalEntries().keys(), (QStringList {u"k1"_s, u"k2"_s}));
}

void TitleJournalTest::consumeRefusesWrongFirstLine_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("title");

    QTest::newRow("another title first") << "B\nA\n"_ba << u"A"_s;
    QTest::newRow("only blank lines") << "\n \r\n\t\n"_ba << u"A"_s;
    QTest::newRow("empty file") << ""_ba << u"A"_s;
    // The line is trimmed before it is compared but the title is not, so " A" never equals "A".
    QTest::newRow("title itself not trimmed") << "A\n"_ba << u" A"_s;
}

void TitleJournalTest::consumeRefusesWrongFirstLine()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, title);

    TestFiles::write(m_txt, text);
    try {
        TaskTextTitles::consume(m_folder, m_txt, u"k1"_s, title);
        QFAIL("consume accepted a first line that is not the title");
    } catch (const PelinoAppError& e) {
        QCOMPARE(e.message(), firstLineMismatch);
    }
    QCOMPARE(TestFiles::read(m_txt), text);
    // The refusal comes before the journal is touched; an entry written first would look like an
    // interrupted removal at the next call.
    QVERIFY(!QFile::exists(TaskTextTitles::journal(m_folder)));
}

void TitleJournalTest::consumeCompletesInterruptedRemoval_data()
{
    QTest::addColumn<QByteArray>("fileAtRetry");
    QTest::addColumn<QString>("error"); // empty: the removal completes
    QTest::addColumn<QByteArray>("fileAfter");

    // The pending entry holds "A\nB\n" as before and "B\n" as after. A file equal to the first
    // still needs its line removed; one equal to the second needs only the done mark; any other
    // text is an error.
    QTest::newRow("crash before the file was written") << "A\nB\n"_ba << QString() << "B\n"_ba;
    QTest::newRow("crash after the file was written") << "B\n"_ba << QString() << "B\n"_ba;
    QTest::newRow("file edited in between") << "X\nA\nB\n"_ba << changedMeanwhile << "X\nA\nB\n"_ba;
}

void TitleJournalTest::consumeCompletesInterruptedRemoval()
{
    QFETCH(QByteArray, fileAtRetry);
    QFETCH(QString, error);
    QFETCH(QByteArray, fileAfter);

    // The state between writing the journal and finishing: both texts are present and done is
    // false.
    const Edit pending {m_txt, u"A"_s, u"A\nB\n"_s, u"B\n"_s, false};
    writeJournal({{u"k1"_s, pending}});
    TestFiles::write(m_txt, fileAtRetry);

    try {
        TaskTextTitles::consume(m_folder, m_txt, u"k1"_s, u"A"_s);
        // Reached when nothing was thrown, which is wrong for the row that expects an error.
        QVERIFY2(error.isEmpty(), "the removal went ahead on a file that changed meanwhile");
        QCOMPARE(journalEntries().value(u"k1"_s), (Edit {m_txt, u"A"_s, std::nullopt, std::nullopt, true}));
    } catch (const PelinoAppError& e) {
        QCOMPARE(e.message(), error);
        // After a refusal the entry stays pending, so the record of what was to be removed is not
        // lost.
        QCOMPARE(journalEntries().value(u"k1"_s), pending);
    }
    QCOMPARE(TestFiles::read(m_txt), fileAfter);
}

void TitleJournalTest::consumeRefusesKeyOfAnotherTask()
{
    TestFiles::write(m_txt, "A\nB\n");
    TaskTextTitles::consume(m_folder, m_txt, u"k1"_s, u"A"_s);
    const QString other = m_dir->filePath(u"other.txt"_s);
    TestFiles::write(other, "A\n");

    // Each pair changes one thing, first the title and then the file, so both must be tied to the
    // key. Each would otherwise succeed, as B is next in the first file and A in the other.
    const QList<QPair<QString, QString>> misuses {{m_txt, u"B"_s}, {other, u"A"_s}};
    for (const auto& [path, title] : misuses) {
        try {
            TaskTextTitles::consume(m_folder, path, u"k1"_s, title);
            QFAIL("a key was reused for another file or title");
        } catch (const PelinoAppError& e) {
            QCOMPARE(e.message(), u"TXT 消费记录与任务不一致"_s);
        }
    }
    QCOMPARE(TestFiles::read(m_txt), "B\n"_ba);
    QCOMPARE(TestFiles::read(other), "A\n"_ba);
}

void TitleJournalTest::consumeFailsOnUnreadableInput()
{
    // A journal that does not decode is left alone, and so is the title file.
    TestFiles::write(m_txt, "A\nB\n");
    QVERIFY(QDir().mkpath(m_folder));
    // The broken entry belongs to k0, yet the call for k1 fails: the journal is decoded as a
    // whole, and writing it back without k0 would lose that record.
    TestFiles::write(TaskTextTitles::journal(m_folder), "{\"k0\": {\"path\": 1}}");
    QVERIFY_THROWS_EXCEPTION(DecodingError, TaskTextTitles::consume(m_folder, m_txt, u"k1"_s, u"A"_s));
    QCOMPARE(TestFiles::read(m_txt), "A\nB\n"_ba);
    QCOMPARE(TestFiles::read(TaskTextTitles::journal(m_folder)), "{\"k0\": {\"path\": 1}}"_ba);

    // The broken journal has to go first, or the calls below would fail because of it and not
    // because of the title file.
    QVERIFY(QFile::remove(TaskTextTitles::journal(m_folder)));
    TestFiles::write(m_txt, notUtf8 + "A\n");
    QVERIFY_THROWS_EXCEPTION(FileError, TaskTextTitles::consume(m_folder, m_txt, u"k1"_s, u"A"_s));
    // A sequence cut off at the end must not vanish when the line above it is removed.
    TestFiles::write(m_txt, "A\nB\n" + cutOffUtf8);
    QVERIFY_THROWS_EXCEPTION(FileError, TaskTextTitles::consume(m_folder, m_txt, u"k1"_s, u"A"_s));
    QCOMPARE(TestFiles::read(m_txt), "A\nB\n" + cutOffUtf8);
    QVERIFY_THROWS_EXCEPTION(
        FileError, TaskTextTitles::consume(m_folder, m_dir->filePath(u"missing.txt"_s), u"k1"_s, u"A"_s));
    // None of the failed reads above may have left an entry for k1.
    QVERIFY(!QFile::exists(TaskTextTitles::journal(m_folder)));
}

// A worker consuming titles is killed at random points; whatever step it was in, the title file is
// always whole and each line is removed exactly once, by its own key.
void TitleJournalTest::killedWorkerNeverLosesOrRepeatsALine()
{
    constexpr int titleCount = 150;
    constexpr int rounds = 40;
    // Every title contains its number, so a line that was lost, repeated or out of order cannot
    // pass for another.
    QStringList titles;
    for (int i = 0; i < titleCount; ++i)
        titles.append(u"第%1首 · 晚风"_s.arg(i + 1));
    // The worker needs the complete list from a second file, because m_txt gets shorter with each
    // title consumed.
    const QString list = m_dir->filePath(u"list.txt"_s);
    TestFiles::write(list, titles.join(u'\n').toUtf8());
    TestFiles::write(m_txt, (titles.join(u'\n') + u'\n').toUtf8());

    // Derives from the title file how many lines are gone, then checks file and journal against
    // that number. The checks inside return from the lambda only, so the caller has to ask whether
    // one failed.
    const auto checkConsistent = [&] {
        const QString text = QString::fromUtf8(TestFiles::read(m_txt));
        // Each remaining title ends in one line feed: 147 of them mean that 3 of the 150 titles
        // are gone.
        const qsizetype removed = titleCount - text.count(u'\n');
        QVERIFY2(removed >= 0 && removed <= titleCount, "the title file was torn");
        const QString expected = titles.mid(removed).join(u'\n') + (removed < titleCount ? u"\n"_s : QString());
        QCOMPARE(text, expected);

        const QMap<QString, Edit> edits = journalEntries();
        for (qsizetype i = 0; i < titleCount; ++i) {
            const QString key = u"k%1"_s.arg(i);
            const std::optional<Edit> edit = edits.contains(key) ? std::optional(edits.value(key)) : std::nullopt;
            if (edit)
                QCOMPARE(edit->title, titles.at(i));
            // With 3 lines removed, k0 and k1 must be done. k2 may still be pending if its after
            // text equals the file, k3 may be recorded if its before text does, and from k4 on
            // there must be no entry.
            if (i < removed - 1)
                QVERIFY2(edit && edit->done, qPrintable(key + u" removed a line but is not done"_s));
            else if (i == removed - 1)
                QVERIFY2(edit && (edit->done || edit->after == text), qPrintable(key + u" is not recorded"_s));
            else if (i == removed)
                QVERIFY2(!edit || (!edit->done && edit->before == text), qPrintable(key + u" is ahead of the file"_s));
            else
                QVERIFY2(!edit, qPrintable(key + u" was recorded out of turn"_s));
        }
    };

    const QStringList arguments {m_folder, m_txt, list};
    // A new seed for each run, so the kills fall at different points every time.
    QRandomGenerator random(QRandomGenerator::global()->generate());
    for (int round = 0; round < rounds; ++round) {
        QProcess worker;
        TestProcesses::endWithTest(worker);
        worker.start(QStringLiteral(TITLE_JOURNAL_WORKER), arguments);
        QVERIFY(worker.waitForStarted());
        // It passes the titles already consumed quickly; let it consume a few more, then kill it
        // somewhere inside the next one (a fresh title takes a few milliseconds of fsync).
        const qsizetype progress
            = titleCount - QString::fromUtf8(TestFiles::read(m_txt)).count(u'\n') + random.bounded(3);
        // The worker prints dots, which are counted until the target is reached. The target is the
        // number of titles already removed plus 0 to 2 more.
        qsizetype seen = 0;
        // The wait also ends when the worker exits or prints nothing for 10 seconds, so a worker
        // that has finished the list early does not block the round.
        while (seen < progress && worker.state() == QProcess::Running && worker.waitForReadyRead(10'000))
            seen += worker.readAllStandardOutput().count('.');
        ::usleep(random.bounded(4000u));
        // processId() is 0 once the worker was reaped, and kill(0) would hit this test itself.
        if (worker.state() == QProcess::Running && worker.processId() > 0)
            ::kill(pid_t(worker.processId()), SIGKILL);
        // The title file and journal may be examined only after the process has ended, as it could
        // still be writing until then.
        worker.waitForFinished();
        // Being killed and finishing normally are both fine. A worker that exits by itself with an
        // error code is not, and its error output becomes the message.
        QVERIFY2(worker.exitStatus() == QProcess::CrashExit || worker.exitCode() == 0,
            worker.readAllStandardError().constData());
        checkConsistent();
        // Stops at the first inconsistent state, before another worker changes the files.
        if (QTest::currentTestFailed())
            return;
    }

    // One last worker runs undisturbed and must complete whatever the final kill left pending,
    // then consume the rest.
    QProcess finisher;
    TestProcesses::endWithTest(finisher);
    finisher.start(QStringLiteral(TITLE_JOURNAL_WORKER), arguments);
    QVERIFY(finisher.waitForFinished(-1)); // each title is several fsyncs: slow on a busy disk
    QCOMPARE(finisher.exitStatus(), QProcess::NormalExit);
    QVERIFY2(finisher.exitCode() == 0, finisher.readAllStandardError().constData());
    QCOMPARE(TestFiles::read(m_txt), ""_ba);
    const QMap<QString, Edit> edits = journalEntries();
    // Exactly one entry per title, so no key was added beyond k0 to k149, and each is done with
    // its own title.
    QCOMPARE(edits.size(), titleCount);
    for (int i = 0; i < titleCount; ++i)
        QCOMPARE(edits.value(u"k%1"_s.arg(i)), (Edit {m_txt, titles.at(i), std::nullopt, std::nullopt, true}));
}

QTEST_GUILESS_MAIN(TitleJournalTest)
#include "title_journal_test.moc"
