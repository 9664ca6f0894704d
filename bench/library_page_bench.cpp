// The finished-song library page at a year's volume: 5,000 songs of the model with two saved versions each
// (10,000 files on disk). Prints, each the best of three runs: the page's first show until its cards are up,
// one record change while the page is shown until the page shows it, the same change while the page is hidden,
// and one press of a version button until its card shows the selection. Main-thread figures are the main
// thread's processor time (waiting for a worker costs none of it); "wall" is the time until the page is done.
// The goals are printed beside the figures, never checked.
#include "model/app_model.h"
#include "release/fanqie_upload_manager.h"
#include "ui/library/library_page.h"
#include "ui/library/library_state.h"

#include "best_of_three.h"
#include "test_environment.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>

#include <cstdio>
#include <ctime>

using namespace Qt::StringLiterals;

namespace {

constexpr int songCount = 5000;

qint64 threadMicroseconds()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

//! Runs `act`, then the event loop until `done` holds, sleeping while nothing is to do (a worker runs).
//! Returns the main thread's processor time and the wall time, in milliseconds.
struct Cost
{
    double mainMs = 0;
    double wallMs = 0;
};
Cost measure(const std::function<void()>& act, const std::function<bool()>& done)
{
    QElapsedTimer wall;
    wall.start();
    const qint64 cpu = threadMicroseconds();
    act();
    QCoreApplication::processEvents();
    while (!done() && wall.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    QCoreApplication::processEvents(); // what the last change queued (a layout, a repaint) counts too
    return Cost {(threadMicroseconds() - cpu) / 1000.0, wall.nsecsElapsed() / 1e6};
}

Cost bestOf(int runs, const std::function<Cost()>& run)
{
    Cost best {1e12, 1e12};
    for (int i = 0; i < runs; ++i) {
        const Cost c = run();
        best.mainMs = std::min(best.mainMs, c.mainMs);
        best.wallMs = std::min(best.wallMs, c.wallMs);
    }
    return best;
}

QWidget* cardOf(QWidget& root, const QString& songID)
{
    for (QWidget* card : root.findChildren<QWidget*>(u"songCard"_s)) {
        if (card->property("qvSongID").toString() == songID)
            return card;
    }
    return nullptr;
}

QString songTitle(QWidget& root, const QString& songID)
{
    QWidget* card = cardOf(root, songID);
    return card ? card->findChild<QPushButton*>(u"wholeSongButton"_s)->accessibleName() : QString();
}

void print(const char* what, const Cost& cost, const char* goal)
{
    std::printf("%s: %.2f ms main thread, %.1f ms wall (goal %s)\n", what, cost.mainMs, cost.wallMs, goal);
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    TestEnvironment world;
    AppModel model(world.env);
    model.outputFolder = world.path(u"out"_s);

    QList<GenerationRecord> list;
    const QDateTime started(QDate(2026, 1, 1), QTime(8, 0), Qt::UTC);
    for (int i = 0; i < songCount; ++i) {
        GenerationRecord r {u"R%1"_s.arg(i), u"歌曲 %1"_s.arg(i), u"生成成功"_s, started.addSecs(-60 * i)};
        r.outputFolder = world.path(u"out/%1"_s.arg(i));
        for (int v = 1; v <= 2; ++v) {
            const QString path = u"%1/版本%2/a.mp3"_s.arg(*r.outputFolder).arg(v);
            QDir().mkpath(QFileInfo(path).path());
            QFile file(path);
            if (!file.open(QIODevice::WriteOnly))
                return 1;
            r.audioFiles.append(path);
        }
        list.append(r);
    }
    model.generationRecords = RecordList(list);
    auto fanqie = std::make_shared<FanqieUploadManager>(world.env);
    LibraryState library(model, fanqie);
    const QString wholeLibrary = u"共 %1 首 · %2 个本地版本"_s.arg(songCount).arg(2 * songCount);

    QScrollArea window;
    window.setWidgetResizable(true);
    window.resize(1180, 760);
    window.show();
    QCoreApplication::processEvents();

    const Cost firstShow = bestOf(3, [&] {
        delete window.takeWidget();
        QCoreApplication::processEvents();
        library.invalidateTracks(); // as after a rescan: the files are looked at again
        LibraryPage* page = nullptr;
        return measure(
            [&] {
                page = new LibraryPage(model, library, fanqie);
                window.setWidget(page);
            },
            [&] {
                return page->findChild<QLabel*>(u"librarySummaryLabel"_s)->text().contains(wholeLibrary)
                    && cardOf(*page, u"R0"_s);
            });
    });
    print("library page first show", firstShow, "<= 100 ms");

    QWidget& page = *window.widget();
    int renames = 0;
    const auto rename = [&] {
        ++renames;
        model.generationRecords.modify([&](RecordList& records) {
            GenerationRecord r = records.at(0);
            r.title = u"歌曲 0 · 第 %1 稿"_s.arg(renames);
            records.replace(0, r);
        });
    };
    const Cost shown = bestOf(3, [&] {
        return measure(
            rename, [&] { return songTitle(page, u"R0"_s) == u"选择整首 歌曲 0 · 第 %1 稿"_s.arg(renames); });
    });
    print("one record change while the library is shown", shown, "<= 16 ms");

    page.hide();
    QCoreApplication::processEvents();
    const Cost hidden = bestOf(3, [&] { return measure(rename, [] { return true; }); });
    print("one record change while the library is hidden", hidden, "<= 1 ms main thread");
    const Cost reshown = measure(
        [&] { page.show(); }, [&] { return songTitle(page, u"R0"_s) == u"选择整首 歌曲 0 · 第 %1 稿"_s.arg(renames); });
    print("showing it again after the changes", reshown, "one update");

    const Cost click = bestOf(3, [&] {
        QWidget* card = cardOf(page, u"R1"_s);
        auto* version = card->findChild<QPushButton*>(u"versionButton"_s);
        const bool before = library.selectedLibraryIDs->contains(u"R1#0"_s);
        return measure([&] { version->click(); },
            [&] {
                QWidget* now = cardOf(page, u"R1"_s);
                return now
                    && now->findChild<QPushButton*>(u"versionButton"_s)->property("qvSelected").toBool() != before;
            });
    });
    print("one selection click", click, "<= 16 ms");
    std::printf("cards built: %lld\n", qint64(page.findChildren<QWidget*>(u"songCard"_s).size()));
    return 0;
}
