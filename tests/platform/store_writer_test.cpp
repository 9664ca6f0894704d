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

// The owner goes (a model closed) between a write's outcome and the turn of the caller that waited for it: the
// caller resumes without reading the writer that is gone.
void StoreWriterTest::flushOutlivesItsWriter()
{
    auto writer = std::make_unique<StoreWriter>();
    writer->submit([] {});
    bool ended = false;
    auto waiting = [](StoreWriter* w, bool* ended) -> QCoro::Task<void> {
        co_await w->flush();
        *ended = true;
    };
    QCoro::Task<void> task = waiting(writer.get(), &ended);
    QCOMPARE(writer->waitingFlushes(), 1);
    writer->waitForIdle(); // written; the outcome is on its way to the writer
    QCoreApplication::sendPostedEvents(writer.get(), QEvent::MetaCall); // it arrives: the caller's turn is due
    QVERIFY(!ended);
    writer.reset();
    QTRY_VERIFY(ended);
}

QTEST_GUILESS_MAIN(StoreWriterTest)
#include "store_writer_test.moc"
