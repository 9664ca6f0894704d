// Renders one release cover and prints how it ended and the peak memory of this process:
// "rendered <KiB>", "refused <KiB>" (the store's own error) or "failed <text>".
// The release cover test runs it on huge sources, so that their memory is measured alone.
#include "records/song_artifact_store.h"

#include "platform/errors.h"

#include <QCoreApplication>
#include <QFile>
#include <QStringList>

#include <cstdio>

namespace {

// The high-water mark of this program's memory. Not getrusage: its peak carries over from the parent
// process across fork and exec.
long peakKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 4) {
        std::fputs("usage: cover_render_worker <source> <folder> <size>\n", stderr);
        return 2;
    }
    try {
        SongArtifactStore::prepareReleaseCover(args.at(1), args.at(2), args.at(3).toInt());
        std::printf("rendered %ld\n", peakKiB());
    } catch (const ArtifactError&) {
        std::printf("refused %ld\n", peakKiB());
    } catch (const StudioError& e) {
        std::printf("failed %s\n", e.what());
    }
    return 0;
}
