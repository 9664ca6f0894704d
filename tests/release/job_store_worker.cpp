// Changes the first <count> stored release jobs one after the other, as the release steps do: the change of the
// n-th job sets its detail to "第<n>次更改", then awaits the jobs file and prints "acked <n>". Started again, it
// goes on from the file: a job with that detail is passed. Prints "done" when the jobs are changed. The job store's
// kill test kills it at chosen moments.
#include "platform/detach.h"
#include "release/fanqie_upload_manager.h"

#include <QCoreApplication>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include "driver_environment.h"

#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

void say(const QByteArray& line)
{
    std::puts(line.constData());
    std::fflush(stdout);
}

QCoro::Task<void> changeAll(std::shared_ptr<FanqieUploadManager> manager, qsizetype count)
{
    for (qsizetype n = 0; n < count && n < manager->jobs->size(); ++n) {
        const FanqieUploadJob job = manager->jobs->at(n); // a copy: the change replaces the stored one
        const QString detail = u"第%1次更改"_s.arg(n);
        if (job.detail == detail)
            continue;
        manager->update(job.id, job.state, detail);
        co_await manager->flushJobs();
        say("acked " + QByteArray::number(n));
    }
    say("done");
}

QCoro::Task<void> run(std::shared_ptr<FanqieUploadManager> manager, qsizetype count)
{
    try {
        co_await changeAll(manager, count);
        QCoreApplication::exit(0);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        QCoreApplication::exit(1);
    }
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 3) {
        std::fputs("usage: job_store_worker <root> <count>\n", stderr);
        return 2;
    }
    const auto manager = std::make_shared<FanqieUploadManager>(
        driverEnvironment(QString::fromLocal8Bit(argv[1]), QUrl(u"http://127.0.0.1:9"_s)));
    const qsizetype count = QByteArray(argv[2]).toLongLong();
    QTimer::singleShot(0, &app, [manager, count] { detachTask(run(manager, count), u"更改发行任务"_s, {}); });
    return QCoreApplication::exec();
}
