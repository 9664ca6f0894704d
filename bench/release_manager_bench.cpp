// The release manager with 40,000 jobs of 10 accounts, the data folder on disk: its start when nothing changed
// since the last one (with the songs of 2,000 jobs saved beside their lyric files), how many files that start
// writes, and the works list check of 200 rows. Prints the main-thread time of each.
#include "platform/user_defaults.h"
#include "release/fanqie_upload_manager.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include "best_of_three.h"
#include "release_bench_world.h"
#include "test_environment.h"
#include "test_files.h"

#include <sys/stat.h>

#include <cstdio>

using namespace Qt::StringLiterals;
using ReleaseBenchWorld::accountID;
using ReleaseBenchWorld::musicianID;

namespace {

constexpr int accountCount = 10;
constexpr int songCount = 20000;
constexpr int savedSongs = 1000; // two versions each: their audio and lyric files are on disk
constexpr int worksListRows = 200;

QString workID(int song)
{
    return QString::number(2'000'000'000LL + song);
}

//! Each file below `folder` with its inode and change time: a file written again (atomically) shows a new one.
QHash<QString, QPair<qint64, qint64>> fileStamps(const QString& folder)
{
    QHash<QString, QPair<qint64, qint64>> stamps;
    QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        struct stat st {};
        if (::stat(QFile::encodeName(path).constData(), &st) == 0)
            stamps.insert(path, {qint64(st.st_ino), qint64(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec});
    }
    return stamps;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    TestEnvironment t;
    ReleaseBenchWorld::storeAccounts(t.defaults(), accountCount, 1);

    QList<FanqieUploadJob> jobs;
    for (int s = 0; s < songCount; ++s) {
        const QString account = accountID(s % accountCount);
        const QString record = u"REC-%1"_s.arg(s);
        for (qint64 v = 0; v < 2; ++v) {
            const QString audio = t.path(u"songs/%1/版本%2/%3.mp3"_s.arg(s).arg(v + 1).arg(record));
            if (s < savedSongs) {
                TestFiles::write(audio, QByteArray());
                TestFiles::write(QFileInfo(audio).path() + u"/歌词.txt"_s, u"词%1"_s.arg(s).toUtf8());
            }
            FanqieUploadJob job {.id = FanqieUploadJob::makeID(account, record, v),
                .accountID = account,
                .recordID = record,
                .version = v,
                .title = v == 0 ? u"歌%1"_s.arg(s) : u"歌%1（深情版）"_s.arg(s),
                .audioPath = audio,
                .lyrics = u"词%1"_s.arg(s),
                .musicianName = u"歌手0"_s,
                .musicianID = musicianID(0),
                .state = u"已提交"_s,
                .detail = u"发行完成"_s,
                .signingIdentity = u"personal"_s,
                .baseTitle = u"歌%1"_s.arg(s),
                .namingSuffix = v == 0 ? QString() : u"深情版"_s};
            if (v == 0)
                job.officialWorkID = workID(s);
            jobs.append(job);
        }
    }
    TestFiles::write(t.env.appSupportFolder() + u"/fanqie-upload-jobs.json"_s,
        QJsonDocument(FanqieUploadJob::listToJson(jobs)).toJson(QJsonDocument::Compact));
    const qsizetype jobCount = jobs.size();
    jobs.clear();

    std::shared_ptr<FanqieUploadManager> manager;
    const auto before = fileStamps(t.path());
    const qint64 start = bestOfThree([&] { manager = std::make_shared<FanqieUploadManager>(t.env); },
        [&] {
            if (manager)
                manager->waitForJobWrites();
            manager.reset();
        });
    manager->waitForJobWrites();
    t.defaults().waitForWritten();
    const auto after = fileStamps(t.path());
    qsizetype written = 0;
    for (auto it = after.cbegin(); it != after.cend(); ++it) {
        if (before.value(it.key()) != it.value() && !it.key().contains(u"defaults.json"_s))
            ++written;
    }
    std::printf("manager start with %lld jobs (%d with their songs on disk): %lld ms\n",
        static_cast<long long>(jobCount), 2 * savedSongs, static_cast<long long>(start));
    std::printf("  files written at an unchanged start: %lld\n", static_cast<long long>(written));

    // The rows of one page of the works list: the first account's works, a few of them twice.
    QList<QJsonObject> rows;
    for (int r = 0; r < worksListRows; ++r) {
        const int song = (r % (worksListRows - 10)) * accountCount;
        rows.append(QJsonObject {{u"id"_s, workID(song)}, {u"state"_s, u"审核中"_s}});
    }
    QElapsedTimer timer;
    timer.start();
    const qint64 matched = manager->applyWorksListRows(accountID(0), rows);
    const double check = double(timer.nsecsElapsed()) / 1e6;
    std::printf("works list check, %d rows, %lld jobs: %.2f ms of main-thread time (%lld rows matched)\n",
        worksListRows, static_cast<long long>(manager->jobs->size()), check, static_cast<long long>(matched));
    timer.restart();
    manager->waitForJobWrites();
    std::printf("  jobs file on disk %lld ms later\n", static_cast<long long>(timer.elapsed()));
    return 0;
}
