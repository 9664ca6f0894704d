// The folder batch as the program runs it, in a process of its own that the folder batch kill test kills.
// "batch": starts the batch over the TXT files of <root>/lyrics into <root>/out and waits to be killed.
// "finish": a later start of the program: the record polling loop alone, until every record is saved (exit 0),
// or until one is given up or left where no sync will ever pick it (its reason on stderr, exit 1).
#include "model/app_model.h"
#include "platform/user_defaults.h"

#include <QCoreApplication>
#include <QDir>
#include <QTimer>

#include "driver_environment.h"

#include <cstdio>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

QCoro::Task<void> awaitSavedSongs(AppModel* model)
{
    model->startRecordPolling();
    for (;;) {
        co_await sleepFor(20ms, CancelToken());
        bool done = !model->recordValues().isEmpty();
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
    if (args.at(4) == u"batch"_s) {
        QList<SongItem> rows;
        const QDir lyrics(root + u"/lyrics"_s);
        for (const QString& name : lyrics.entryList({u"*.txt"_s}, QDir::Files, QDir::Name))
            rows.append(SongItem(QUrl::fromLocalFile(lyrics.filePath(name))));
        model.songs = rows;
        model.submitInterval = 0;
        QTimer::singleShot(0, &model, [&model] { model.start(); });
    } else {
        QTimer::singleShot(0, &model, [&model] { model.detach(awaitSavedSongs(&model), u"等待保存"_s); });
    }
    return QCoreApplication::exec();
}
