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
    void writesLeftUncountedAreNotSeen_data();
    void writesLeftUncountedAreNotSeen();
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

void StatusLineTest::writesLeftUncountedAreNotSeen_data()
{
    QTest::addColumn<QStringList>("writes"); // before the uncounted one: "progress" or "message", then its text
    QTest::addColumn<QString>("shown"); // empty: nothing

    const QString done = u"1 首发行完成 · 官网合同已开始生成"_s;
    QTest::newRow("a batch's end") << QStringList {u"message"_s, done, u"progress"_s, done} << done;
    const QString stopped = u"批量上传停在当前歌曲：官网表单校验未通过"_s;
    QTest::newRow("a stop on a failure") << QStringList {u"progress"_s, u"已上传 0/1 首，遇到问题"_s, u"message"_s,
        stopped} << stopped;
    QTest::newRow("nothing said yet") << QStringList() << QString();
}

// What the manager says while the library marks ("已加入《…》版本 N") is not seen: the line stays as it was, and
// the next sentence the page's own work writes is the newest.
void StatusLineTest::writesLeftUncountedAreNotSeen()
{
    QFETCH(QStringList, writes);
    QFETCH(QString, shown);
    ModelObject owner;
    Published<QString> progressText(&owner);
    Published<QString> messageText(&owner);
    QObject receiver;
    bool counting = true;
    StatusWrites seen;
    seen.watch(progressText, &receiver, [&counting] { return counting; });
    seen.watch(messageText, &receiver, [&counting] { return counting; });
    const auto line = [&] {
        const QList<StatusLine::Text> texts {seen.text(progressText), seen.text(messageText)};
        const std::optional<qsizetype> current = StatusLine::current(texts);
        return current ? texts.at(*current).text : QString();
    };
    for (qsizetype i = 0; i + 1 < writes.size(); i += 2)
        (writes.at(i) == u"progress"_s ? progressText : messageText) = writes.at(i + 1);
    const QString message = messageText.get();
    QCOMPARE(line(), shown);

    counting = false;
    messageText = u"已加入《晨光》版本 1"_s;
    QCOMPARE(line(), shown);
    QCOMPARE(seen.text(messageText).text, message);

    counting = true;
    const QString paused = u"批量上传已暂停；当前页面中的草稿请保留并核对。"_s;
    messageText = paused;
    QCOMPARE(line(), paused);
}

QTEST_MAIN(StatusLineTest)
#include "status_line_test.moc"
