/*
 * Checks that detachTask() turns whatever a coroutine throws into one log line. The coroutine
 * sleeps first, so it fails after detachTask() has returned.
 */
#include "platform/detach.h"

#include "platform/cancel_token.h"
#include "platform/errors.h"

#include <QTest>

#include <chrono>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

class DetachTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void everyFailureBecomesOneLine();
};

namespace {

QCoro::Task<void> failingAfterSleep(int kind)
{
    CancelToken never;
    co_await sleepFor(10ms, never);
    if (kind == 0)
        throw PelinoAppError(u"积分不足"_s);
    if (kind == 1)
        throw std::runtime_error("disk full");
    if (kind == 2)
        throw 42;
}

} // namespace

void DetachTest::everyFailureBecomesOneLine()
{
    QStringList lines;
    // Kind 3 throws nothing and must add no line, hence three lines from four tasks.
    for (int kind = 0; kind < 4; ++kind)
        detachTask(
            failingAfterSleep(kind), u"任务%1"_s.arg(kind), [&lines](const QString& line) { lines.append(line); });
    QTRY_COMPARE(lines.size(), 3);
    // Equal sleeps may finish in any order.
    lines.sort();
    QCOMPARE(lines,
        (QStringList {u"⚠️ 任务0失败：积分不足"_s, u"⚠️ 任务1失败：disk full"_s,
            u"⚠️ 任务2失败"_s}));
}

QTEST_GUILESS_MAIN(DetachTest)
#include "detach_test.moc"
