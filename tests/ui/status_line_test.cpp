// The one status line of a page that gathers several status texts: which text shows, and the numbering of
// assignments it is decided by.
#include "model/published.h"
#include "ui/library/status_line.h"

#include <QTest>

using namespace Qt::StringLiterals;

class StatusLineTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void current_data();
    void current();
    void writesNumberEveryAssignment();
    void writesLeftUncountedStayOld();
};

void StatusLineTest::current_data()
{
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<QList<quint64>>("written");
    QTest::addColumn<int>("shown"); // -1: none

    QTest::newRow("nothing to say") << QStringList {QString(), QString()} << QList<quint64> {3, 4} << -1;
    QTest::newRow("the one written last") << QStringList {u"进度"_s, u"句子"_s} << QList<quint64> {5, 2} << 0;
    // A batch's end writes one sentence into the progress and the message: it shows once.
    QTest::newRow("same sentence twice") << QStringList {u"2 首发行完成 · 官网合同已开始生成"_s,
        u"2 首发行完成 · 官网合同已开始生成"_s}
                                         << QList<quint64> {7, 6} << 0;
    QTest::newRow("a newer refusal puts the old end aside")
        << QStringList {u"2 首发行完成 · 官网合同已开始生成"_s, u"当前账号没有预检通过的歌曲，请查看每首歌的预检问题"_s}
        << QList<quint64> {7, 9} << 1;
    QTest::newRow("the newest was emptied: the next newest")
        << QStringList {u"摘要"_s, u"句子"_s, QString()} << QList<quint64> {1, 2, 3} << 1;
    QTest::newRow("never seen written: older than any seen")
        << QStringList {u"旧句"_s, u"新句"_s} << QList<quint64> {1, 0} << 0;
    QTest::newRow("none seen written: the later in the list")
        << QStringList {u"摘要"_s, u"句子"_s, QString()} << QList<quint64> {0, 0, 0} << 1;
}

void StatusLineTest::current()
{
    QFETCH(QStringList, texts);
    QFETCH(QList<quint64>, written);
    QFETCH(int, shown);
    QList<StatusLine::Text> given;
    for (qsizetype i = 0; i < texts.size(); ++i)
        given.append({texts.at(i), written.at(i)});
    const std::optional<qsizetype> result = StatusLine::current(given);
    QCOMPARE(result ? int(*result) : -1, shown);
}

// Saying the same sentence again makes it the newest: a second refusal of a start must not hide behind an
// older progress line.
void StatusLineTest::writesNumberEveryAssignment()
{
    ModelObject owner;
    Published<QString> progress(&owner);
    Published<QString> message(&owner);
    QObject receiver;
    StatusWrites writes;
    writes.watch(progress, &receiver);
    writes.watch(message, &receiver);
    const auto shown = [&] {
        return int(StatusLine::current({writes.text(progress), writes.text(message)}).value_or(-1));
    };

    QCOMPARE(shown(), -1);
    message = u"当前账号没有预检通过的歌曲，请查看每首歌的预检问题"_s;
    progress = u"2 首发行完成 · 官网合同已开始生成"_s;
    QCOMPARE(shown(), 0);
    message = message.get();
    QCOMPARE(shown(), 1);
    QCOMPARE(writes.text(message).text, message.get());
}

// What the manager says while the library marks keeps its old number: the release's result stays the newest.
void StatusLineTest::writesLeftUncountedStayOld()
{
    ModelObject owner;
    Published<QString> progress(&owner);
    Published<QString> message(&owner);
    QObject receiver;
    bool counting = true;
    StatusWrites writes;
    writes.watch(progress, &receiver, [&counting] { return counting; });
    writes.watch(message, &receiver, [&counting] { return counting; });
    const auto shown = [&] {
        return int(StatusLine::current({writes.text(progress), writes.text(message)}).value_or(-1));
    };

    message = u"预检通过 1 首 · 需补资料 0 首"_s;
    progress = u"1 首发行完成 · 官网合同已开始生成"_s;
    counting = false;
    message = u"已加入《晨光》版本 1"_s;
    QCOMPARE(shown(), 0);
    QCOMPARE(writes.text(message).text, u"已加入《晨光》版本 1"_s);
    counting = true;
    message = message.get();
    QCOMPARE(shown(), 1);
}

QTEST_MAIN(StatusLineTest)
#include "status_line_test.moc"
