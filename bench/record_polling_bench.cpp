// One polling pass over 20,000 records of which 200 need synchronising, against the fake service answering
// at once. Prints the pass's wall time, the main thread's CPU time and the records-file writes it caused.
#include "model/app_model.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include "async_wait.h"
#include "fake_quorvel_service.h"
#include "test_environment.h"

#include <sys/inotify.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

constexpr int recordCount = 20'000;
constexpr int eligibleCount = 200;
constexpr int passes = 3;

// CLOCK_THREAD_CPUTIME_ID counts only the calling thread's processor time, so what main measures
// with it excludes worker threads and the time spent blocked in a wait.
double threadCpuSeconds()
{
    timespec t {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// Writes of the records file seen since the last call: each atomic write ends in a rename onto it.
int recordsFileWrites(int watch)
{
    int writes = 0;
    // The kernel packs events of varying length into the buffer, and the alignment lets the first
    // one be read in place as an inotify_event.
    alignas(inotify_event) char buffer[1 << 16];
    for (;;) {
        // The descriptor is opened with IN_NONBLOCK, so once the queue is empty read returns -1
        // and the count is handed back. On a blocking descriptor the loop would hang here.
        const ssize_t n = ::read(watch, buffer, sizeof buffer);
        if (n <= 0)
            return writes;
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            if (event->len > 0 && QString::fromUtf8(event->name) == u"生成记录.json"_s)
                ++writes;
            // Each event is a fixed header followed by len bytes of padded name, so the step must
            // include both to land on the next header.
            at += ssize_t(sizeof(inotify_event) + event->len);
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    TestEnvironment world;
    FakeQuorvelService service;
    if (!service.listen())
        return 1;
    world.env.serviceOrigin = service.origin();
    world.env.timing = Timing();
    AppModel model(world.env);
    model.apiKey = service.issueToken();
    model.isAuthenticated = true;

    QList<GenerationRecord> records;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (int i = 0; i < recordCount; ++i) {
        GenerationRecord r {u"R%1"_s.arg(i), u"歌%1"_s.arg(i), u"生成成功"_s, now.addDays(-3)};
        r.workflow = true;
        r.apiJobId = u"t%1"_s.arg(i);
        r.remoteAudioURLs = QStringList {u"https://s/%1a"_s.arg(i), u"https://s/%1b"_s.arg(i)};
        r.audioFiles = QStringList {u"/a"_s, u"/b"_s};
        // 20,000 / 200 = 100, so records 0, 100, 200 and so on up to 19,900 are the unfinished
        // ones. The count is exact only while eligibleCount divides recordCount.
        if (i % (recordCount / eligibleCount) == 0) {
            r.status = u"生成中"_s;
            r.remoteAudioURLs.reset();
            r.audioFiles.clear();
            r.processingStartedAt = now;
            // The service is given a generation under the same id as the record's apiJobId, so a
            // status request for it finds an entry.
            service.generations.insert(*r.apiJobId, FakeQuorvelService::Generation {*r.apiJobId});
        }
        records.append(r);
    }
    model.generationRecords = records;
    model.saveGenerationRecords();
    // The initial save has to reach the disk before the watch exists, or its write would be
    // counted in the first pass.
    awaitTask(model.flushStores());

    const int watch = inotify_init1(IN_NONBLOCK);
    // The folder is watched, not the file: a rename puts a new inode under the name, and a watch
    // on the old file would miss later writes.
    inotify_add_watch(watch, QFile::encodeName(world.env.appSupportFolder()).constData(), IN_MOVED_TO | IN_CLOSE_WRITE);
    recordsFileWrites(watch);
    for (int pass = 1; pass <= passes; ++pass) {
        QElapsedTimer wall;
        wall.start();
        const double cpu = threadCpuSeconds();
        awaitTask(model.refreshRecords());
        // Waits for the pass's own saves, so their renames are queued before recordsFileWrites
        // counts them. The wait is part of the wall time.
        awaitTask(model.flushStores());
        std::printf("pass %d: %lld ms wall, %.0f ms main-thread CPU, %d records-file writes, %lld status requests\n",
            pass, wall.elapsed(), (threadCpuSeconds() - cpu) * 1000.0, recordsFileWrites(watch),
            qint64(service.http().requests().size()));
        // Each pass prints the size of the request list, so it is emptied to keep the counts from
        // adding up.
        service.http().clearRequests();
    }
    ::close(watch);
    return 0;
}
