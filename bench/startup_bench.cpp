// Start-up cost of a large history: a records file of 20,000 records, the model's construction
// (which loads it) and one records save. Prints the figures; run it by hand.

#include "generation/records_file.h"
#include "model/app_environment.h"
#include "model/app_model.h"
#include "platform/file_io.h"
#include "platform/secret_store.h"
#include "platform/user_defaults.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

constexpr int recordCount = 20'000;

GenerationRecord benchRecord(int i, const QDateTime& start)
{
    GenerationRecord r {FileIO::newUuid(), u"第 %1 首 · 晚风"_s.arg(i), GenerationStatus::succeeded, start.addSecs(-i)};
    r.finishedAt = r.startedAt.addSecs(180);
    r.outputFolder = u"/home/user/Downloads/Quorvel音乐成品/第 %1 首"_s.arg(i);
    r.audioFiles = {*r.outputFolder + u"/版本1/a_1.mp3"_s, *r.outputFolder + u"/版本2/a_2.mp3"_s};
    r.apiJobId = FileIO::newUuid();
    r.remoteAudioURLs
        = QStringList {u"https://cdn.example.com/%1/1.mp3"_s.arg(i), u"https://cdn.example.com/%1/2.mp3"_s.arg(i)};
    r.workflow = true;
    r.lyrics = u"[主歌]\n晚风吹过旧街口\n灯火一盏一盏亮起来\n[副歌]\n我在人海里等一个回头\n"_s.repeated(3);
    r.dailyStyle = u"伤感情歌, 钢琴, 女声"_s;
    r.processingStartedAt = r.startedAt;
    return r;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication application(argc, argv);
    QTemporaryDir root;
    if (!root.isValid()) {
        std::fputs("cannot create a temporary folder\n", stderr);
        return 1;
    }

    AppEnvironment env;
    env.applicationSupportRoot = root.filePath(u"support"_s);
    env.downloadsFolder = root.filePath(u"Downloads"_s);
    env.defaults = std::make_shared<UserDefaults>(root.filePath(u"config/defaults.json"_s));
    env.secrets = std::make_shared<InMemorySecretStore>();

    QList<GenerationRecord> records;
    records.reserve(recordCount);
    const QDateTime start = QDateTime::currentDateTimeUtc();
    for (int i = 0; i < recordCount; ++i)
        records.append(benchRecord(i, start));
    const QString path = env.applicationSupportRoot + u"/Quorvel音乐/生成记录.json"_s;
    FileIO::writeAtomically(path, RecordsFile::encode(records, RecordsFile::Layout::Pretty));
    std::printf("records file: %d records, %.1f MB\n", recordCount, QFileInfo(path).size() / 1e6);

    QElapsedTimer timer;
    timer.start();
    AppModel model(env);
    const qint64 constructed = timer.elapsed();
    std::printf("model construction: %lld ms (%lld records loaded)\n", static_cast<long long>(constructed),
        static_cast<long long>(model.generationRecords->size()));

    timer.restart();
    const QByteArray encoded = RecordsFile::encode(model.generationRecords.get(), RecordsFile::Layout::Pretty);
    std::printf("encoding alone (pretty): %lld ms\n", static_cast<long long>(timer.elapsed()));

    timer.restart();
    const RecordList decoded = RecordsFile::decode(encoded);
    std::printf("decoding alone: %lld ms (%lld records)\n", static_cast<long long>(timer.elapsed()),
        static_cast<long long>(decoded.size()));

    timer.restart();
    model.saveGenerationRecords();
    std::printf("one records save (pretty): %lld ms\n", static_cast<long long>(timer.elapsed()));

    timer.restart();
    model.writeGenerationRecordsFile(RecordsFile::Layout::Compact);
    std::printf("one records save (compact): %lld ms\n", static_cast<long long>(timer.elapsed()));
    if (!model.logText->isEmpty())
        std::printf("log:\n%s", qUtf8Printable(model.logText.get()));
    return 0;
}
