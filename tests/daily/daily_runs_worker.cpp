// Starts the model on the stores below <root> (which moves the daily runs out of the settings the first
// time), waits until every store is on disk and exits 0. The daily state test kills it at random moments.
#include "model/app_model.h"
#include "platform/secret_store.h"
#include "platform/user_defaults.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

QCoro::Task<void> flushAndQuit(AppModel* model)
{
    co_await model->flushStores();
    QCoreApplication::exit(model->logText->isEmpty() ? 0 : 1);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 2) {
        std::fputs("usage: daily_runs_worker <root>\n", stderr);
        return 2;
    }
    AppEnvironment env;
    env.applicationSupportRoot = args.at(1) + u"/support"_s;
    env.downloadsFolder = args.at(1);
    env.defaults = std::make_shared<UserDefaults>(args.at(1) + u"/config/defaults.json"_s);
    env.secrets = std::make_shared<InMemorySecretStore>();
    env.desktop = std::make_shared<SystemDesktopServices>();
    AppModel model(env);
    QTimer::singleShot(0, &model, [&model] { model.detach(flushAndQuit(&model), u"保存"_s); });
    return QCoreApplication::exec();
}
