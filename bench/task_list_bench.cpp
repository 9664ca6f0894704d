// The task list at scale: building the "tasks" page over 20,000 records in a window and laying it out, then
// one keystroke in its search field (the page filters, counts and rebuilds the rows in view). Prints each in
// milliseconds, the best of three runs, and how many rows were built.
#include "model/app_model.h"
#include "ui/library/hidden_rows.h"
#include "ui/library/task_list_page.h"
#include "ui/library/task_row.h"

#include "test_environment.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QScrollArea>
#include <QTest>

#include <cstdio>
#include <functional>

using namespace Qt::StringLiterals;

namespace {

// Returns the shortest of three runs in whole milliseconds. The start value -1 marks that nothing
// was measured yet, so a run of 0 ms still counts as the best. Everything `run` does is timed,
// including the destruction of its local objects.
qint64 bestOfThree(const std::function<void()>& run)
{
    qint64 best = -1;
    for (int i = 0; i < 3; ++i) {
        QElapsedTimer timer;
        timer.start();
        run();
        const qint64 ms = timer.elapsed();
        if (best < 0 || ms < best)
            best = ms;
    }
    return best;
}

} // namespace

int main(int argc, char** argv)
{
    // Has to come before the `QApplication`, whose constructor loads the platform plugin. A
    // platform chosen by the caller or a set DISPLAY is left alone.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    TestEnvironment world;
    AppModel model(world.env);

    QList<GenerationRecord> list;
    const QDateTime started = QDateTime::currentDateTimeUtc();
    for (int i = 0; i < 20000; ++i) {
        // Every seventh record, 2,858 in all, is still generating, so the page has two states to
        // count.
        GenerationRecord r {u"R%1"_s.arg(i), u"歌曲 %1"_s.arg(i), i % 7 == 0 ? u"生成中"_s : u"生成成功"_s, started};
        // The number is written as six hexadecimal digits: record 255 gets "job-0000ff".
        r.apiJobId = u"job-%1"_s.arg(i, 6, 16, QChar(u'0'));
        r.remoteAudioURLs = QStringList {u"https://cdn.test/%1-1.mp3"_s.arg(i), u"https://cdn.test/%1-2.mp3"_s.arg(i)};
        r.audioFiles = {u"/out/%1/版本1/a.mp3"_s.arg(i), u"/out/%1/版本2/a.mp3"_s.arg(i)};
        r.outputFolder = u"/out/%1"_s.arg(i);
        list.append(r);
    }
    model.generationRecords = RecordList(list);
    // The pages receive this object and the row host by reference, so both are declared before the
    // windows and outlive them.
    HiddenRows hidden(world.defaults());
    TaskRowHost rows;

    qsizetype built = 0;
    const qint64 buildMs = bestOfThree([&] {
        QScrollArea window;
        window.setWidgetResizable(true);
        window.resize(1180, 760);
        // The scroll area takes ownership of the page, so each round also destroys its page and
        // rows when the window goes out of scope, within the timed span.
        window.setWidget(new TaskListPage(model, hidden, rows));
        window.show();
        QCoreApplication::processEvents();
        built = window.findChildren<TaskRow*>().size();
    });
    std::printf(
        "task list page over 20000 records, built and laid out: %lld ms, %lld rows built\n", buildMs, qint64(built));

    QScrollArea window;
    window.setWidgetResizable(true);
    window.resize(1180, 760);
    auto* page = new TaskListPage(model, hidden, rows);
    window.setWidget(page);
    window.show();
    QCoreApplication::processEvents();
    // The lookup goes by object name, which must match the one the page gives its search field;
    // the result is used unchecked.
    auto* search = page->findChild<QLineEdit*>(u"taskSearchField"_s);
    qint64 keyMs = -1;
    // A loop of its own instead of `bestOfThree`, because clearing the field and bringing the full
    // list back must happen outside the timed span.
    for (int i = 0; i < 3; ++i) {
        search->clear();
        QCoreApplication::processEvents();
        QElapsedTimer timer;
        timer.start();
        QTest::keyClick(search, '1'); // "1" is in about half of the titles
        QCoreApplication::processEvents();
        const qint64 ms = timer.elapsed();
        if (keyMs < 0 || ms < keyMs)
            keyMs = ms;
    }
    std::printf("one keystroke in the search over 20000 records: %lld ms, %lld rows built\n", keyMs,
        qint64(window.findChildren<TaskRow*>().size()));
    return 0;
}
