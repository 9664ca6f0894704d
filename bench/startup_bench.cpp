// The stores with a large history: a records file of 20,000 records, the model's construction (which
// loads it), saves and record changes, and the daily runs store with 1,000 runs of 500-topic pools. Prints
// the figures beside cp and Python's json.load of the same file; run it by hand.

#include "daily/daily_runs_file.h"
#include "generation/records_file.h"
#include "model/app_environment.h"
#include "model/app_model.h"
#include "platform/file_io.h"
#include "platform/secret_store.h"
#include "platform/user_defaults.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

constexpr int recordCount = 20'000;
constexpr int runCount = 1'000;
constexpr int poolSize = 500;

// Builds the i-th record with a start time i seconds before `start`, so a list filled in rising i
// runs from newest to oldest: record 0 starts at `start`, record 60 a minute earlier. The ids are
// new UUIDs on each run of the bench, so later steps must read an id from the list and cannot
// compute it from i.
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
    // The four lines are repeated to twelve, which gives the record a long multi-line text whose
    // line breaks have to be escaped in the JSON.
    r.lyrics = u"[主歌]\n晚风吹过旧街口\n灯火一盏一盏亮起来\n[副歌]\n我在人海里等一个回头\n"_s.repeated(3);
    r.dailyStyle = u"伤感情歌, 钢琴, 女声"_s;
    r.processingStartedAt = r.startedAt;
    return r;
}

// Makes runs whose plan ids and ten request ids match the plans set up in `main`. The request ids
// are fresh UUIDs, so none of them names a record in the records file.
QList<DailyMusicRun> benchRuns()
{
    QList<ReferenceSong> pool;
    for (int t = 0; t < poolSize; ++t)
        pool.append({u"mid-%1"_s.arg(t), u"参考歌曲 %1"_s.arg(t), u"歌手 %1"_s.arg(t % 37)});
    QList<DailyMusicRun> runs;
    const QDate first(2024, 1, 1);
    for (int i = 0; i < runCount; ++i) {
        // Five runs share a date, one for each plan: run 7 belongs to plan-2 on 2024-01-02, and
        // run 999 to plan-4 on the 200th day, 2024-07-18.
        DailyMusicRun run {u"run-%1"_s.arg(i), u"plan-%1"_s.arg(i % 5), first.addDays(i / 5).toString(Qt::ISODate)};
        for (int p = 0; p < 10; ++p)
            run.requestIDs.append(FileIO::newUuid());
        run.submitted = 10;
        run.state = u"completed"_s;
        run.lastAttempt = QDateTime(first.addDays(i / 5), QTime(8, 0), Qt::UTC);
        // `QList` shares its data implicitly, so these runs point at one array of 500 songs in
        // memory until a copy is changed. Counted by run, they hold 500,000 topics.
        run.references = pool;
        runs.append(run);
    }
    return runs;
}

// Blocks the caller until the task is done while the event loop keeps turning, which the task may
// need for its own completion. The inner coroutine refers to `loop` and `task` in this frame, so
// the function must not return before it has ended. A standard exception is printed and the bench
// goes on.
template <typename T>
void await(QCoro::Task<T> task)
{
    QEventLoop loop;
    auto body = [&]() -> QCoro::Task<void> {
        try {
            co_await std::move(task);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "flush failed: %s\n", e.what());
        }
        loop.quit();
    };
    QCoro::Task<void> running = body();
    // A task that finished without suspending has already called `quit`, and a quit before `exec`
    // has no effect: entering the loop then would wait forever.
    if (!running.isReady())
        loop.exec();
}

// Goes through nanoseconds because `elapsed` returns whole milliseconds, which would turn the very
// short record changes into 0.
double milliseconds(const QElapsedTimer& timer)
{
    return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

void figure(const char* what, double ms)
{
    std::printf("%s: %.2f ms\n", what, ms);
}

} // namespace

// The child of the RSS figure: builds the model on the given stores and prints its resident size in kB,
// the construction time and the number of runs.
int constructOnly(const QStringList& args)
{
    // The arguments count from the program's name and the flag, so the stores begin at index 2.
    // Their order (support folder, settings file, downloads folder) must stay the same as in the
    // call at the end of `main`.
    AppEnvironment env;
    env.applicationSupportRoot = args.at(2);
    env.defaults = std::make_shared<UserDefaults>(args.at(3));
    env.downloadsFolder = args.at(4);
    env.secrets = std::make_shared<InMemorySecretStore>();
    QElapsedTimer timer;
    timer.start();
    const AppModel model(env);
    const double construction = milliseconds(timer);
    // The model is still alive here, so its data counts towards the resident size. The line has
    // the form "VmRSS: 204800 kB"; cutting the six-character label and the padding leaves "204800"
    // as the first word. Without that file the figure stays 0.
    QFile status(u"/proc/self/status"_s);
    qint64 rss = 0;
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("VmRSS:"))
                rss = line.mid(6).trimmed().split(' ').value(0).toLongLong();
        }
    }
    // The parent splits this line at its spaces and accepts exactly three fields, so any further
    // output on stdout would make it report a failed process.
    std::printf(
        "%lld %.2f %lld\n", static_cast<long long>(rss), construction, static_cast<long long>(model.dailyRuns->size()));
    return 0;
}

int main(int argc, char* argv[])
{
    QCoreApplication application(argc, argv);
    // Five arguments are the program, the flag and three paths. With any other number the full
    // bench runs.
    if (application.arguments().value(1) == u"--construct"_s && application.arguments().size() == 5)
        return constructOnly(application.arguments());
    QTemporaryDir root;
    if (!root.isValid()) {
        std::fputs("cannot create a temporary folder\n", stderr);
        return 1;
    }
    // BENCH_KEEP keeps the stores, to profile a fresh start on them with --construct.
    root.setAutoRemove(!qEnvironmentVariableIsSet("BENCH_KEEP"));

    AppEnvironment env;
    // The support folder, downloads folder and settings file all lie below the temporary root, and
    // secrets stay in memory, so the large stores are written apart from the user's own.
    env.applicationSupportRoot = root.filePath(u"support"_s);
    env.downloadsFolder = root.filePath(u"Downloads"_s);
    env.defaults = std::make_shared<UserDefaults>(root.filePath(u"config/defaults.json"_s));
    env.secrets = std::make_shared<InMemorySecretStore>();

    QList<GenerationRecord> records;
    records.reserve(recordCount);
    const QDateTime start = QDateTime::currentDateTimeUtc();
    QMap<QString, QString> usedTopics;
    for (int i = 0; i < recordCount; ++i) {
        records.append(benchRecord(i, start));
        usedTopics.insert(records.last().id, u"晚风 %1"_s.arg(i));
    }
    // The model is never handed this path: it has to be the place where it looks below the support
    // root. Otherwise construction would load nothing, and the record changes further down would
    // index an empty list.
    const QString path = env.applicationSupportRoot + u"/Quorvel音乐/生成记录.json"_s;
    FileIO::writeAtomically(path, RecordsFile::encode(records, RecordsFile::Layout::Pretty));
    env.defaults->setStringMap(u"usedTopicRequests"_s, usedTopics);
    // The settings write is finished before the timed part, so that it does not compete with the
    // first figures for the disk.
    env.defaults->waitForWritten();
    std::printf("records file: %s (%d records, %.1f MB)\n", qUtf8Printable(path), recordCount,
        static_cast<double>(QFileInfo(path).size()) / 1e6);

    // The machine may be busy: each figure beside its yardstick is the best of a few alternating runs.
    constexpr int repeats = 3;
    QElapsedTimer timer;
    timer.start();
    // Start values far above any real time, so that the first round replaces them through
    // `std::min`.
    double cp = 1e9, pythonLoad = 1e9, construction = 1e9, save = 1e9;
    std::unique_ptr<AppModel> model;
    for (int r = 0; r < repeats; ++r) {
        timer.restart();
        // `execute` returns when cp has ended, so this figure includes starting the process.
        QProcess::execute(u"cp"_s, {path, root.filePath(u"copy.json"_s)});
        cp = std::min(cp, milliseconds(timer));
        QProcess python;
        // Python times the load itself and prints only that, which keeps the interpreter's start
        // out of the yardstick.
        python.start(u"python3"_s,
            {u"-c"_s,
                u"import json, sys, time\n"
                u"t = time.perf_counter()\n"
                u"json.load(open(sys.argv[1], encoding='utf-8'))\n"
                u"print((time.perf_counter() - t) * 1000)"_s,
                path});
        python.waitForFinished(-1);
        pythonLoad = std::min(pythonLoad, python.readAllStandardOutput().trimmed().toDouble());

        // The old model goes before the clock starts. Left to the assignment below, it would be
        // destroyed after the new one was built, inside the timed span, and two models would
        // briefly share the same stores.
        model.reset();
        timer.restart();
        model = std::make_unique<AppModel>(env);
        construction = std::min(construction, milliseconds(timer));

        // From the request until the file is renamed into place.
        timer.restart();
        // Each round saves from a newly built model, so this is the cold case, in which every
        // record is encoded. The model of the last round stays in use below.
        model->saveGenerationRecords();
        await(model->flushStores());
        save = std::min(save, milliseconds(timer));
    }
    figure("model construction", construction);
    figure("one records save (pretty)", save);

    AppModel& m = *model;
    constexpr int changes = 200;
    double changeTime = 0;
    double requestTime = 0;
    QList<double> changeTimes;
    for (int i = 0; i < changes; ++i) {
        // Steps of 97 spread the changes over the list without hitting a record twice: the last
        // index is 199 * 97 = 19303, still below 20,000, so the remainder never wraps.
        const QString id = m.generationRecords->at(i * 97 % recordCount).id;
        timer.restart();
        m.updateRecord(id, [i](GenerationRecord& r) { r.saveFailures = i; });
        changeTimes.append(milliseconds(timer));
        changeTime += changeTimes.last();
        timer.restart();
        m.saveGenerationRecords();
        requestTime += milliseconds(timer);
        // Events that earlier saves have queued are handled here, between the timed spans, so
        // their cost appears in neither figure.
        QCoreApplication::processEvents();
    }
    std::sort(changeTimes.begin(), changeTimes.end());
    // With 200 sorted values the p99 index is 200 * 99 / 100 = 198, the second largest; the
    // maximum is at 199.
    std::printf("main-thread stall per record change: %.3f ms (p99 %.3f ms, max %.3f ms)\n", changeTime / changes,
        changeTimes.at(changes * 99 / 100), changeTimes.last());
    figure("main-thread stall per save request", requestTime / changes);
    timer.restart();
    await(m.flushStores());
    figure("(last of the 200 saves on disk after the loop)", milliseconds(timer));
    // A save as it follows a change, once earlier saves have encoded the other records.
    double warmSave = 1e9;
    for (int r = 0; r < repeats; ++r) {
        // The change is made before the clock starts, so only the save is timed. Each round
        // touches another record, 0 to 2, and leaves the rest as the previous save encoded them.
        m.updateRecord(m.generationRecords->at(r).id, [r](GenerationRecord& record) { record.transportFailures = r; });
        timer.restart();
        m.saveGenerationRecords();
        await(m.flushStores());
        warmSave = std::min(warmSave, milliseconds(timer));
    }
    std::printf("one records save (pretty) after a change: %.2f ms (cp ratio %.2f)\n", warmSave, warmSave / cp);

    QList<DailyMusicPlan> plans;
    for (int p = 0; p < 5; ++p) {
        // The ids must equal the `planID` values from `benchRuns`, and the count of 10 agrees with
        // the ten request ids of each run.
        DailyMusicPlan plan;
        plan.id = u"plan-%1"_s.arg(p);
        plan.name = u"计划 %1"_s.arg(p);
        plan.count = 10;
        plans.append(plan);
    }
    m.dailyPlans = plans;
    m.dailyRuns = benchRuns();
    // Splits the stores' work into single steps, each timed once. The runs are encoded both
    // through Qt's JSON types and by the file's own writer, and the records decoded both ways from
    // the same bytes, so the pairs can be compared.
    if (qEnvironmentVariableIsSet("BENCH_DETAIL")) {
        timer.restart();
        const QJsonArray runsJson
            = Json::encodeList(m.dailyRuns.get(), [](const DailyMusicRun& r) { return r.toJson(); });
        figure("detail: runs to QJsonArray", milliseconds(timer));
        timer.restart();
        const QByteArray runsBytes = QJsonDocument(runsJson).toJson(QJsonDocument::Compact);
        figure("detail: runs QJsonDocument compact", milliseconds(timer));
        timer.restart();
        const QByteArray written = DailyRunsFile::encode(m.dailyRuns.get());
        figure("detail: runs JsonWriter", milliseconds(timer));
        timer.restart();
        const QList<DailyMusicRun> read = DailyRunsFile::decode(written);
        figure("detail: runs decode", milliseconds(timer));
        timer.restart();
        QByteArray fileBytes2 = FileIO::readAll(path);
        figure("detail: records read", milliseconds(timer));
        timer.restart();
        const auto fast = RecordsFile::decodeFast(fileBytes2);
        figure(fast ? "detail: records decodeFast" : "detail: records decodeFast REFUSED", milliseconds(timer));
        timer.restart();
        const RecordList decoded = RecordsFile::decodeWithQt(fileBytes2);
        figure("detail: records Qt decode", milliseconds(timer));
        timer.restart();
        const QByteArray encoded = RecordsFile::encode(decoded, RecordsFile::Layout::Pretty);
        figure("detail: records encode", milliseconds(timer));
    }
    timer.restart();
    // Times only the call on the main thread; the wait for the disk is the next figure.
    m.saveDailyState();
    figure("saveDailyState with 1000 runs", milliseconds(timer));
    timer.restart();
    await(m.flushStores());
    figure("(first write of the 1000 runs on disk after the request)", milliseconds(timer));
    std::printf("daily runs file: %.1f MB\n", static_cast<double>(QFileInfo(m.dailyRunsFileURL()).size()) / 1e6);

    // From the request until the settings file is renamed into place.
    timer.restart();
    // The runs were flushed just before, so their first large write is not part of this wait.
    m.style = u"民谣"_s;
    m.saveSettings();
    await(m.flushStores());
    figure("settings write with 1000 daily runs", milliseconds(timer));
    std::printf("settings file: %.3f MB\n", static_cast<double>(QFileInfo(env.defaults->filePath()).size()) / 1e6);

    // A daily position changes its run, then flushes before its charged request.
    QList<double> flushes;
    for (int i = 0; i < 5; ++i) {
        // The text differs in each round, so there is a real change to write each time. Only the
        // last of the 1,000 runs is touched.
        m.dailyRuns.modify(
            [i](QList<DailyMusicRun>& runs) { runs[runCount - 1].detail = u"写词并提交 %1/10"_s.arg(i); });
        m.saveDailyState();
        // The clock starts after the save request, so the figure holds the wait that a charged
        // request would see, without the cost of the call itself.
        timer.restart();
        await(m.flushStores());
        flushes.append(milliseconds(timer));
    }
    std::sort(flushes.begin(), flushes.end());
    std::printf("flush after one run change with 1000 daily runs: %.2f ms (median of 5; max %.2f ms)\n", flushes.at(2),
        flushes.last());

    if (!m.logText->isEmpty())
        std::printf("log:\n%s", qUtf8Printable(m.logText.get()));
    model.reset();
    timer.restart();
    model = std::make_unique<AppModel>(env);
    figure("construction with 1000 daily runs (and the 20000 records)", milliseconds(timer));
    // A smaller number means that the construction time above was measured on an incomplete load.
    if (model->dailyRuns->size() != runCount)
        std::printf("the runs did not load: %lld\n", static_cast<long long>(model->dailyRuns->size()));
    model.reset();

    // A fresh process, as the program starts.
    QProcess fresh;
    // Starts this same program again. Everything was flushed and the model destroyed before, so
    // the child reads finished files and its memory holds none of the data built up here.
    fresh.start(QCoreApplication::applicationFilePath(),
        {u"--construct"_s, env.applicationSupportRoot, env.defaults->filePath(), env.downloadsFolder});
    fresh.waitForFinished(-1);
    const QList<QByteArray> freshFigures = fresh.readAllStandardOutput().trimmed().split(' ');
    // A child that failed prints nothing, and splitting empty output does not give three fields.
    // The size arrives in kB: 204800 / 1024 is shown as 200.0 MB.
    if (freshFigures.size() == 3) {
        std::printf("RSS with 1000 daily runs: %.1f MB (fresh process; construction %s ms, %s runs)\n",
            freshFigures.at(0).toDouble() / 1024, freshFigures.at(1).constData(), freshFigures.at(2).constData());
    } else {
        std::printf("RSS with 1000 daily runs: the fresh process failed\n");
    }

    figure("cp of the records file", cp);
    figure("python3 json.load of the records file", pythonLoad);
    // Both ratios divide best values, which may come from different rounds.
    std::printf("records save / cp: %.2f (the first save after the start, which encodes every record)\n", save / cp);
    std::printf("model construction / json.load: %.2f\n", construction / pythonLoad);
    return 0;
}
