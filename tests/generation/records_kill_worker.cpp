// Changes and saves records in a loop until it is killed. After each flush it prints "flushed <id>":
// from then on the file must hold that record with its change. Argument: the test's temporary root.

#include "model/app_environment.h"
#include "model/app_model.h"
#include "platform/secret_store.h"
#include "platform/user_defaults.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

QCoro::Task<void> churn(AppModel* model)
{
    if (model->generationRecords->isEmpty()) {
        // A file of some megabytes, so that kills land in the middle of writes too.
        for (int i = 0; i < 3000; ++i) {
            GenerationRecord seed {
                u"seed-%1"_s.arg(i), u"种子 %1"_s.arg(i), GenerationStatus::succeeded, QDateTime::currentDateTimeUtc()};
            seed.lyrics = u"晚风吹过旧街口\n灯火一盏一盏亮起来\n"_s.repeated(8);
            model->insertRecord(seed, model->generationRecords->size());
        }
        model->saveGenerationRecords();
    }
    for (qint64 n = model->generationRecords->size();; ++n) {
        const QString id = u"run-%1"_s.arg(n);
        model->addGenerationRecord(id, u"歌 %1"_s.arg(n), GenerationStatus::submitting);
        model->updateRecord(id, [&id](GenerationRecord& r) { r.apiJobId = u"job-"_s + id; });
        model->saveGenerationRecords();
        co_await model->flushStores();
        std::printf("flushed %s\n", qPrintable(id));
        std::fflush(stdout);
    }
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication application(argc, argv);
    if (argc < 2)
        return 2;
    const QString root = QString::fromLocal8Bit(argv[1]);
    AppEnvironment env;
    env.applicationSupportRoot = root + u"/support"_s;
    env.downloadsFolder = root + u"/Downloads"_s;
    env.defaults = std::make_shared<UserDefaults>(root + u"/config/defaults.json"_s);
    env.defaults->setBool(u"cacheCleanupPerformed"_s, true);
    env.secrets = std::make_shared<InMemorySecretStore>();
    AppModel model(env);
    QTimer::singleShot(0, &model, [&model] { model.detach(churn(&model), u"kill test"_s); });
    return application.exec();
}
