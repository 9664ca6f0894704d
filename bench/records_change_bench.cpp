// The shell's records-change pass at scale: 20,000 records (10,000 songs of 200 daily plans, 10,000 songs of the
// automatic queue) and 40,000 jobs, the data folder on disk. The first pass finds ten new queue songs and one new
// daily song (22 jobs), the second finds nothing new. Prints the main-thread time of each (the jobs file is
// written on the store writers' thread).
#include "platform/user_defaults.h"
#include "release/fanqie_upload_manager.h"
#include "ui/shell/workflow_automation.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>

#include "release_bench_world.h"
#include "test_environment.h"
#include "test_files.h"

#include <cstdio>

using namespace Qt::StringLiterals;
using ReleaseBenchWorld::accountID;
using ReleaseBenchWorld::musicianID;

namespace {

constexpr int accountCount = 10;
constexpr int musiciansPerAccount = 20;
constexpr int planCount = accountCount * musiciansPerAccount;
constexpr int songsPerRun = 50;
constexpr int queueSongs = 10000;
constexpr int newQueueSongs = 10;
const QString email = u"op@example.com"_s;
// The first account's automatic queue starts at this moment. The songs below get a finishedAt
// after it, from 60 seconds on.
const QDateTime switchedOn(QDate(2026, 3, 1), QTime(8, 0), Qt::UTC);

// A job as it stands after its release is done. `version` indexes audioFiles, so the record must
// already have its paths and version must be 0 or 1. Queue songs carry no releaseMusicianID and
// fall back to the first musician.
FanqieUploadJob submittedJob(const GenerationRecord& r, const QString& account, qint64 version)
{
    return FanqieUploadJob {.id = FanqieUploadJob::makeID(account, r.id, version),
        .accountID = account,
        .recordID = r.id,
        .version = version,
        .title = r.title,
        .audioPath = r.audioFiles.at(version),
        .lyrics = u"词"_s,
        .musicianName = u"歌手0"_s,
        .musicianID = r.releaseMusicianID.value_or(musicianID(0)),
        .state = u"已提交"_s,
        .detail = u"发行完成"_s,
        .signingIdentity = u"personal"_s};
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    TestEnvironment t;

    // The accounts must be in the defaults before the manager is constructed. Passing switchedOn
    // turns the automatic queue on for account 0 alone.
    ReleaseBenchWorld::storeAccounts(t.defaults(), accountCount, musiciansPerAccount, switchedOn);

    // Only the songs without jobs need their audio on disk: a song with its jobs is never looked at there.
    auto audioOf = [&t](GenerationRecord& r, bool onDisk) {
        for (int v = 0; v < 2; ++v) {
            const QString path = t.path(u"songs/%1/%2.mp3"_s.arg(r.id).arg(v));
            if (onDisk)
                TestFiles::write(path, QByteArray());
            r.audioFiles.append(path);
        }
    };

    QList<DailyMusicPlan> plans;
    QList<DailyMusicRun> runs;
    QList<GenerationRecord> records;
    QList<FanqieUploadJob> jobs;
    for (int p = 0; p < planCount; ++p) {
        DailyMusicPlan plan;
        plan.id = u"PLAN-%1"_s.arg(p);
        // Each plan gets its own pair of account and musician: plan 47 has 47 / 20 = 2 and 47 % 20
        // = 7, so ACC2 with musician 1000000007.
        plan.accountID = accountID(p / musiciansPerAccount);
        plan.musicianID = musicianID(p % musiciansPerAccount);
        plan.autoUpload = true;
        plan.quorvelEmail = email;
        plan.secondSuffixPool = QStringList {u"（深情版）"_s, u"（夜色版）"_s};
        plans.append(plan);
        DailyMusicRun run;
        run.id = u"RUN-%1"_s.arg(p);
        run.planID = plan.id;
        run.state = u"已提交"_s;
        for (int s = 0; s < songsPerRun; ++s) {
            GenerationRecord r {u"%1-%2"_s.arg(plan.id).arg(s), u"歌%1"_s.arg(s), u"生成成功"_s, switchedOn};
            // True only for PLAN-199-49, the last song of the last plan, which is the one daily
            // song left without jobs.
            const bool fresh = p == planCount - 1 && s == songsPerRun - 1;
            // Has to come before submittedJob, which reads the paths this appends.
            audioOf(r, fresh);
            r.lyrics = u"词"_s;
            r.dailyPlanID = plan.id;
            r.releaseAccountID = plan.accountID;
            r.releaseMusicianID = plan.musicianID;
            r.finishedAt = switchedOn.addSecs(60);
            run.requestIDs.append(r.id);
            for (qint64 v = 0; v < 2 && !fresh; ++v)
                jobs.append(submittedJob(r, plan.accountID, v));
            records.append(r);
        }
        runs.append(run);
    }
    for (int s = 0; s < queueSongs; ++s) {
        GenerationRecord r {u"OWN-%1"_s.arg(s), u"自选%1"_s.arg(s), u"生成成功"_s, switchedOn};
        // True for s from 9,990 to 9,999, the ten queue songs that get files on disk but no jobs.
        const bool fresh = s >= queueSongs - newQueueSongs;
        audioOf(r, fresh);
        r.lyrics = u"词"_s;
        // The finish times are one second apart, from 60 to 10,059 seconds after the queue was
        // switched on, so no two queue songs share one.
        r.finishedAt = switchedOn.addSecs(60 + s);
        // Queue songs belong to account 0, which storeAccounts selects and whose queue it switches
        // on.
        for (qint64 v = 0; v < 2 && !fresh; ++v)
            jobs.append(submittedJob(r, accountID(0), v));
        records.append(r);
    }
    // Written before the manager is constructed, so that it starts with these jobs and the later
    // difference to jobCount shows just the new ones.
    TestFiles::write(t.env.appSupportFolder() + u"/fanqie-upload-jobs.json"_s,
        QJsonDocument(FanqieUploadJob::listToJson(jobs)).toJson(QJsonDocument::Compact));
    // 9,999 daily songs and 9,990 queue songs with two jobs each give 39,978. Two more for each of
    // the eleven new songs bring it to 40,000.
    const qsizetype jobCount = jobs.size();
    jobs.clear();

    const auto manager = std::make_shared<FanqieUploadManager>(t.env);
    const RecordList recordList(records);
    records.clear();
    // Done ahead of the timer, so this work is not charged to the first pass.
    recordList.indexIds();

    // The pass as the shell makes it on each assignment of the record list.
    auto pass = [&] {
        // One timer spans all three calls, including the building of the plan id set by
        // finishingPlanIDs. That set is made from the same email the plans carry.
        QElapsedTimer timer;
        timer.start();
        manager->reconcile(recordList, QString());
        manager->reconcileDaily(recordList, plans, QString());
        manager->processDailyUploads(WorkflowSets::finishingPlanIDs(plans, email), plans, runs, recordList);
        return double(timer.nsecsElapsed()) / 1e6;
    };
    const double first = pass();
    // Read between the two passes, so total - jobCount covers the first pass alone.
    const qsizetype total = manager->jobs->size();
    // The same lists go in again. The jobs the first pass made are now in the manager, so this is
    // the cost of a pass that only has to look.
    const double second = pass();
    std::printf("records-change pass, %lld records, %lld jobs: %.2f ms (%lld jobs created)\n",
        static_cast<long long>(recordList.size()), static_cast<long long>(total), first,
        static_cast<long long>(total - jobCount));
    std::printf("records-change pass, %lld records, %lld jobs, nothing new: %.2f ms\n",
        static_cast<long long>(recordList.size()), static_cast<long long>(manager->jobs->size()), second);
    return 0;
}
