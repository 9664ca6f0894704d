// One workflow tick's release calls (reconcileDaily, processDailyUploads, processAutomaticQueue) over 20,000
// daily songs of 200 plans with 40,000 jobs, the data folder on disk: the first tick finds one newly saved song
// (two jobs), the second finds nothing new; then single job changes. Prints the main-thread time of each.
#include "platform/user_defaults.h"
#include "release/fanqie_upload_manager.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QThread>

#include "release_bench_world.h"
#include "test_environment.h"
#include "test_files.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <vector>

using namespace Qt::StringLiterals;
using ReleaseBenchWorld::accountID;
using ReleaseBenchWorld::musicianID;

namespace {

constexpr int accountCount = 10;
constexpr int musiciansPerAccount = 20;
constexpr int planCount = accountCount * musiciansPerAccount;
constexpr int songsPerRun = 100;

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    TestEnvironment t;

    ReleaseBenchWorld::storeAccounts(t.defaults(), accountCount, musiciansPerAccount);

    QList<DailyMusicPlan> plans;
    QList<DailyMusicRun> runs;
    QList<GenerationRecord> records;
    QList<FanqieUploadJob> jobs;
    QSet<QString> planIDs;
    for (int p = 0; p < planCount; ++p) {
        DailyMusicPlan plan;
        plan.id = u"PLAN-%1"_s.arg(p);
        plan.accountID = accountID(p / musiciansPerAccount);
        plan.musicianID = musicianID(p % musiciansPerAccount);
        plan.autoUpload = true;
        plan.secondSuffixPool = QStringList {u"（深情版）"_s, u"（夜色版）"_s};
        plans.append(plan);
        planIDs.insert(plan.id);
        DailyMusicRun run;
        run.id = u"RUN-%1"_s.arg(p);
        run.planID = plan.id;
        run.state = u"已提交"_s;
        for (int s = 0; s < songsPerRun; ++s) {
            GenerationRecord r {u"%1-%2"_s.arg(plan.id).arg(s), u"歌%1"_s.arg(s), u"生成成功"_s,
                QDateTime::currentDateTimeUtc()};
            // Every song but the very last has its two jobs, submitted long ago.
            const bool last = p == planCount - 1 && s == songsPerRun - 1;
            for (int v = 0; v < 2; ++v) {
                const QString path = t.path(u"songs/%1/%2/%3.mp3"_s.arg(p).arg(s).arg(v));
                // Only the new song's files are made: no call of the tick looks at a settled job's file, and
                // the manager's start would rewrite a lyric file beside each of 40,000 (minutes on a busy disk).
                if (last)
                    TestFiles::write(path, QByteArray());
                r.audioFiles.append(path);
            }
            r.lyrics = u"词"_s;
            r.dailyPlanID = plan.id;
            r.releaseAccountID = plan.accountID;
            r.releaseMusicianID = plan.musicianID;
            run.requestIDs.append(r.id);
            for (qint64 v = 0; v < 2 && !last; ++v) {
                jobs.append(FanqieUploadJob {.id = FanqieUploadJob::makeID(plan.accountID, r.id, v),
                    .accountID = plan.accountID,
                    .recordID = r.id,
                    .version = v,
                    .title = r.title,
                    .audioPath = r.audioFiles.at(v),
                    .lyrics = u"词"_s,
                    .musicianName = u"歌手"_s,
                    .musicianID = plan.musicianID,
                    .state = u"已提交"_s,
                    .detail = u"发行完成"_s,
                    .signingIdentity = u"personal"_s,
                    .baseTitle = r.title,
                    .namingSuffix = v == 0 ? QString() : u"深情版"_s});
            }
            records.append(r);
        }
        runs.append(run);
    }
    // A song made outside the plans: its first version waits without lyrics on the selected account (the
    // automatic queue looks at it and takes none), its second waits for authorisation on the last plan's
    // account, which holds that plan's new song back: the daily hand-over looks at every run and starts nothing.
    for (qint64 v = 0; v < 2; ++v) {
        jobs.append(FanqieUploadJob {.id = FanqieUploadJob::makeID(accountID(0), u"OWN"_s, v),
            .accountID = v == 0 ? accountID(0) : accountID(accountCount - 1),
            .recordID = u"OWN"_s,
            .version = v,
            .title = u"自选"_s,
            .audioPath = u"/none.mp3"_s,
            .lyrics = QString(),
            .state = v == 0 ? u"待上传"_s : u"等待授权"_s,
            .detail = u"自选歌曲"_s,
            .baseTitle = u"自选"_s,
            .namingSuffix = v == 0 ? QString() : u"回声版"_s});
    }
    TestFiles::write(t.env.appSupportFolder() + u"/fanqie-upload-jobs.json"_s,
        QJsonDocument(FanqieUploadJob::listToJson(jobs)).toJson(QJsonDocument::Compact));
    const qsizetype jobCount = jobs.size();
    jobs.clear();

    const auto manager = std::make_shared<FanqieUploadManager>(t.env);
    manager->automaticQueue = true;
    manager->artist = u"歌手0"_s;
    manager->selectedMusicianID = musicianID(0);
    const RecordList recordList(records);
    records.clear();
    recordList.indexIds();

    QSet<QString> dailyIDs;
    for (const GenerationRecord& r : recordList) {
        if (r.dailyPlanID)
            dailyIDs.insert(r.id);
    }
    // The tick's release calls in their order; the milliseconds of each on the main thread (the jobs file is
    // written on the store writers' thread meanwhile).
    const auto ms = [](const QElapsedTimer& timer) { return double(timer.nsecsElapsed()) / 1e6; };
    auto tick = [&] {
        QElapsedTimer timer;
        timer.start();
        manager->reconcileDaily(recordList, plans, QString());
        const double reconciled = ms(timer);
        manager->processDailyUploads(planIDs, plans, runs, recordList);
        const double handedOver = ms(timer);
        manager->processAutomaticQueue(dailyIDs);
        const double queued = ms(timer);
        return std::array<double, 3> {reconciled, handedOver - reconciled, queued - handedOver};
    };
    const auto print = [](const char* label, const std::array<double, 3>& ms) {
        std::printf("%s: %.2f ms of main-thread time (reconcileDaily %.2f, processDailyUploads %.2f, "
                    "processAutomaticQueue %.2f)\n",
            label, ms[0] + ms[1] + ms[2], ms[0], ms[1], ms[2]);
    };
    // The program's first workflow tick comes a tick after the start; the job index the start made on the thread
    // pool is ready by then.
    QThread::sleep(4);
    const std::array<double, 3> first = tick();
    std::printf("daily release calls, %lld records, %d plans, %lld jobs: %.2f ms\n",
        static_cast<long long>(recordList.size()), planCount, static_cast<long long>(jobCount),
        first[0] + first[1] + first[2]);
    print("  first tick, one new song", first);
    std::printf("  jobs created: %lld\n", static_cast<long long>(manager->jobs->size() - jobCount));
    print("  second tick, nothing new", tick());
    std::printf("  daily status: %s\n", qPrintable(manager->dailyUploadStatus.get()));

    // One job's change as a release step makes it; the file follows on the writer's thread.
    std::vector<double> changes;
    for (int i = 0; i < 21; ++i) {
        const FanqieUploadJob job = manager->jobs->at(manager->jobs->size() / 2 + i);
        QElapsedTimer timer;
        timer.start();
        manager->update(job.id, job.state, u"核对 %1"_s.arg(i));
        changes.push_back(ms(timer));
    }
    std::sort(changes.begin(), changes.end());
    std::printf("job change with %lld jobs: main thread %.3f ms median (slowest %.3f ms)\n",
        static_cast<long long>(manager->jobs->size()), changes.at(changes.size() / 2), changes.back());
    QElapsedTimer flushed;
    flushed.start();
    manager->waitForJobWrites();
    std::printf("  jobs file on disk %.1f ms later\n", ms(flushed));
    return 0;
}
