// Runs synchronisation passes over every record of a records file until all are saved, printing "." after
// each pass. The record sync test kills it at random moments and starts it again on the same files.
#include "model/app_model.h"

#include <QCoreApplication>
#include <QTimer>

#include "driver_environment.h"

#include <cstdio>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

QCoro::Task<void> runPasses(AppModel* model)
{
    for (;;) {
        bool done = true;
        for (const GenerationRecord& record : model->recordValues()) {
            if (record.status == GenerationStatus::succeeded)
                continue;
            if (record.status == GenerationStatus::skipped) {
                std::fprintf(
                    stderr, "%s given up: %s\n", qPrintable(record.id), qPrintable(record.error.value_or(QString())));
                QCoreApplication::exit(1);
                co_return;
            }
            done = false;
            co_await model->syncRecord(record.id);
            // Unbuffered, so the test sees progress.
            if (::write(STDOUT_FILENO, ".", 1) != 1)
                QCoreApplication::exit(3);
        }
        if (done) {
            QCoreApplication::exit(0);
            co_return;
        }
        co_await sleepFor(20ms, CancelToken());
    }
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 5) {
        std::fputs("usage: record_sync_driver <root> <output folder> <service origin> <token>\n", stderr);
        return 2;
    }
    AppEnvironment env = driverEnvironment(args.at(1), QUrl(args.at(3)));
    env.timing.processDeadline = 60s;

    AppModel model(env);
    model.outputFolder = args.at(2);
    model.apiKey = args.at(4);
    model.isAuthenticated = true;
    QTimer::singleShot(0, &model, [&model] { model.detach(runPasses(&model), u"同步"_s); });
    return QCoreApplication::exec();
}
