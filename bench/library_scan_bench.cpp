// The finished-song library at scale: the scan of an output folder of 5,000 song folders (two version
// folders of one file each, none known to a record), and the track list of 20,000 records whose 40,000
// files exist. Prints each in milliseconds, the best of three runs.
#include "ui/library/library_scan.h"

#include "best_of_three.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

bool touch(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir root;
    const QString out = root.filePath(u"out"_s);
    for (int song = 0; song < 5000; ++song) {
        for (int version = 1; version <= 2; ++version) {
            const QString folder = u"%1/歌%2/版本%3"_s.arg(out).arg(song).arg(version);
            if (!QDir().mkpath(folder) || !touch(folder + u"/a.mp3"_s))
                return 1;
        }
    }
    qsizetype found = 0;
    const qint64 scanMs
        = bestOfThree([&] { found = LibraryScan::scan(out, {}, QDateTime::currentDateTimeUtc()).size(); });
    std::printf("scan of 5000 song folders (10000 files): %lld ms, %lld records\n", scanMs, qint64(found));

    // 20,000 records over the same 10,000 files and 30,000 more loose in one folder.
    const QString loose = root.filePath(u"loose"_s);
    QDir().mkpath(loose);
    QList<GenerationRecord> list;
    for (int i = 0; i < 20000; ++i) {
        GenerationRecord r {u"R%1"_s.arg(i), u"歌%1"_s.arg(i), u"生成成功"_s, QDateTime::currentDateTimeUtc()};
        for (int v = 0; v < 2; ++v) {
            const int n = 2 * i + v;
            const QString path = n < 10000 ? u"%1/歌%2/版本%3/a.mp3"_s.arg(out).arg(n / 2).arg(n % 2 + 1)
                                           : u"%1/%2.mp3"_s.arg(loose).arg(n);
            if (n >= 10000 && !touch(path))
                return 1;
            r.audioFiles.append(path);
        }
        list.append(r);
    }
    const RecordList records(list);
    qsizetype tracks = 0;
    const qint64 tracksMs = bestOfThree([&] { tracks = LibraryScan::tracks(records, {}).size(); });
    std::printf("track list of 20000 records (40000 files): %lld ms, %lld tracks\n", tracksMs, qint64(tracks));
    const qint64 rescanMs
        = bestOfThree([&] { found = LibraryScan::scan(out, records, QDateTime::currentDateTimeUtc()).size(); });
    std::printf("scan of 5000 song folders, every file known to the 20000 records: %lld ms, %lld records\n", rescanMs,
        qint64(found));
    return 0;
}
