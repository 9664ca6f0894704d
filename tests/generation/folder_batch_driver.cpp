// The folder batch as the program runs it, in a process of its own that the folder batch kill test kills.
// "batch": starts the batch over the TXT files of <root>/lyrics into <root>/out and waits to be killed. Once a row
// is being submitted and what was saved before is on disk, "taken <title>" goes to stdout.
// "finish": a later start of the program: the record polling loop, and the batch started again over the files the
// killed run left without a record (as the operator would), until every file's record is saved (exit 0), or until
// one is given up or left where no sync will ever pick it (its reason on stderr, exit 1).
#include "model/app_model.h"
#include "platform/user_defaults.h"

#include <QCoreApplication>
#include <QDir>
#include <QSet>
#include <QTimer>

#include "driver_environment.h"

#include <cstdio>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

QList<SongItem> lyricsRows(const QString& root)
{
    QList<SongItem> rows;
    const QDir lyrics(root + u"/lyrics"_s);
    for (const QString& name : lyrics.entryList({u"*.txt"_s}, QDir::Files | QDir::System, QDir::Name))
        rows.append(SongItem(QUrl::fromLocalFile(lyrics.filePath(name))));
    return rows;
}

//! Tells the test which row the batch is submitting, once the stores hold what was saved before it.
QCoro::Task<void> reportTakenRows(AppModel* model)
{
    QSet<QString> reported;
    for (;;) {
        co_await sleepFor(20ms, CancelToken());
        const QList<SongItem> rows = model->songs(); // a copy: the list may change while the stores flush
        for (const SongItem& row : rows) {
            if (row.status != SongItemStatus::submitting || reported.contains(row.title()))
                continue;
            reported.insert(row.title());
            co_await model->flushStores();
            std::printf("taken %s\n", qPrintable(row.title()));
            std::fflush(stdout);
        }
    }
}

QCoro::Task<void> awaitSavedSongs(AppModel* model, QStringList titles)
{
    model->startRecordPolling();
    for (;;) {
        co_await sleepFor(20ms, CancelToken());
        bool done = true;
        QStringList recorded;
        for (const GenerationRecord& record : model->recordValues())
            recorded.append(record.title);
        for (const QString& title : std::as_const(titles))
            done = done && recorded.contains(title); // a file taken again has its record once it was read
        for (const GenerationRecord& record : model->recordValues()) {
            if (record.status == GenerationStatus::succeeded)
                continue;
            done = false;
            const QDateTime now = QDateTime::currentDateTimeUtc();
            if (record.status == GenerationStatus::skipped || !AppModel::needsSync(record, now)) {
                std::fprintf(stderr, "%s unreachable as %s: %s\n", qPrintable(record.title), qPrintable(record.status),
                    qPrintable(record.error.value_or(QString())));
                QCoreApplication::exit(1);
                co_return;
            }
        }
        if (done) {
            co_await model->flushStores();
            QCoreApplication::exit(0);
            co_return;
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 5 || (args.at(4) != u"batch"_s && args.at(4) != u"finish"_s)) {
        std::fputs("usage: folder_batch_driver <root> <service origin> <token> batch|finish\n", stderr);
        return 2;
    }
    const QString root = args.at(1);
    AppEnvironment env = driverEnvironment(root, QUrl(args.at(2)));
    env.defaults->setBool(u"cacheCleanupPerformed"_s, true);
    env.timing.recordPollInterval = 100ms;

    AppModel model(env);
    model.outputFolder = root + u"/out"_s;
    model.apiKey = args.at(3);
    model.isAuthenticated = true;
    model.submitInterval = 0;
    const QList<SongItem> rows = lyricsRows(root);
    if (args.at(4) == u"batch"_s) {
        model.songs = rows;
        QTimer::singleShot(0, &model, [&model] {
            model.start();
            model.detach(reportTakenRows(&model), u"报告提交"_s);
        });
    } else {
        QStringList titles;
        QStringList recorded;
        for (const GenerationRecord& record : model.recordValues())
            recorded.append(record.title);
        QList<SongItem> untaken;
        for (const SongItem& row : rows) {
            titles.append(row.title());
            if (!recorded.contains(row.title()))
                untaken.append(row);
        }
        model.songs = untaken;
        QTimer::singleShot(0, &model, [&model, titles] {
            if (!model.songs->isEmpty())
                model.start();
            model.detach(awaitSavedSongs(&model, titles), u"等待保存"_s);
        });
    }
    return QCoreApplication::exec();
}
