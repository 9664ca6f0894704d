#include "platform/store_writer.h"

#include "platform/errors.h"

#include <QCoreApplication>
#include <QTest>

#include "async_wait.h"

#include <atomic>
#include <memory>
#include <thread>

using namespace Qt::StringLiterals;

class StoreWriterTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void flushSaysHowTheWriteEnded_data();
    void flushSaysHowTheWriteEnded();
    void flushOutlivesItsWriter_data();
    void flushOutlivesItsWriter();
};

void StoreWriterTest::flushSaysHowTheWriteEnded_data()
{
    QTest::addColumn<QString>("failure"); // thrown by the job; empty: written

    QTest::newRow("written") << QString();
    QTest::newRow("failed") << u"无法写入文件：磁盘已满"_s;
}

// A flush ends only once the job submitted before it ran, and throws its failure.
void StoreWriterTest::flushSaysHowTheWriteEnded()
{
    QFETCH(QString, failure);
    StoreWriter writer;
    std::atomic<bool> release = false;
    std::atomic<bool> ran = false;
    writer.submit([&] {
        while (!release)
            std::this_thread::yield();
        ran = true;
        if (!failure.isEmpty())
            throw FileError(failure);
    });
    release = true;
    QCOMPARE(failureOf(writer.flush()), failure);
    QVERIFY(ran);
}

void StoreWriterTest::flushOutlivesItsWriter_data()
{
    QTest::addColumn<QString>("failure"); // thrown by the job; empty: written
    QTest::addColumn<bool>("outcomeArrived"); // the outcome reached the owner's thread before the writer went

    QTest::newRow("written, gone before its outcome arrived") << QString() << false;
    QTest::newRow("failed, gone before its outcome arrived") << u"无法写入文件：磁盘已满"_s << false;
    QTest::newRow("written, gone before the caller's turn") << QString() << true;
    QTest::newRow("failed, gone before the caller's turn") << u"无法写入文件：磁盘已满"_s << true;
}

// The owner goes (a model closed) while a caller waits for its write: the caller resumes once, with the write's
// outcome, without reading the writer that is gone.
void StoreWriterTest::flushOutlivesItsWriter()
{
    QFETCH(QString, failure);
    QFETCH(bool, outcomeArrived);
    auto writer = std::make_unique<StoreWriter>();
    writer->submit([failure] {
        if (!failure.isEmpty())
            throw FileError(failure);
    });
    int resumed = 0;
    QString outcome;
    auto waiting = [](StoreWriter* w, int* resumed, QString* outcome) -> QCoro::Task<void> {
        try {
            co_await w->flush();
        } catch (const StudioError& e) {
            *outcome = e.message();
        }
        ++*resumed;
    };
    QCoro::Task<void> task = waiting(writer.get(), &resumed, &outcome);
    QCOMPARE(writer->waitingFlushes(), 1);
    writer->waitForIdle(); // written; the outcome is on its way to the writer
    if (outcomeArrived)
        QCoreApplication::sendPostedEvents(writer.get(), QEvent::MetaCall); // the caller's turn is due
    QCOMPARE(resumed, 0);
    writer.reset();
    QTRY_COMPARE(resumed, 1);
    QCOMPARE(outcome, failure);
    QCoreApplication::processEvents();
    QCOMPARE(resumed, 1);
}

QTEST_GUILESS_MAIN(StoreWriterTest)
#include "store_writer_test.moc"
