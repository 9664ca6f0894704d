#include "model/app_model.h"

#include "daily/daily_runs_file.h"
#include "platform/file_io.h"
#include "platform/store_writer.h"
#include "platform/user_defaults.h"
#include "records/topic_dedup_policy.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <algorithm>
#include <future>
#include <utility>

using namespace Qt::StringLiterals;

namespace {

const QString plansKey = u"dailyMusicPlans"_s;
const QString runsKey = u"dailyMusicRuns"_s;
const QString queueKey = u"queuedDailyPlanIDs"_s;
const QString usedTopicsKey = u"usedTopicRequests"_s;

// The list stored under key; nullopt when a value is there but does not decode as such a list.
template <typename Decode>
auto storedList(const UserDefaults& defaults, const QString& key, Decode decode)
    -> std::optional<QList<std::invoke_result_t<Decode, const QJsonObject&>>>
{
    using List = QList<std::invoke_result_t<Decode, const QJsonObject&>>;
    if (!defaults.contains(key))
        return List();
    const std::optional<QByteArray> data = defaults.data(key);
    if (!data)
        return std::nullopt;
    try {
        return Json::decodeList(Json::parseArray(*data), {}, decode);
    } catch (const DecodingError&) {
        return std::nullopt;
    }
}

template <typename T, typename Encode>
QByteArray encodedList(const QList<T>& list, Encode encode)
{
    return Json::storeBytes(Json::encodeList(list, encode));
}

} // namespace

QString AppModel::dailyRunsFileURL() const
{
    return QDir(m_env.applicationSupportRoot).filePath(u"Quorvel音乐/每日执行记录.json"_s);
}

std::future<std::optional<QList<DailyMusicRun>>> AppModel::startDailyRunsLoad() const
{
    return std::async(std::launch::async, [path = dailyRunsFileURL()]() -> std::optional<QList<DailyMusicRun>> {
        if (!QFileInfo::exists(path))
            return std::nullopt;
        return DailyRunsFile::decode(FileIO::readAll(path, FileIO::fastReaderPadding));
    });
}

void AppModel::loadDailyState(std::future<std::optional<QList<DailyMusicRun>>> runsFile)
{
    UserDefaults& defaults = *m_env.defaults;
    // An undecodable value starts empty, but its bytes are kept before the next save replaces them.
    auto keepAside = [this, &defaults](const QString& key, const QString& what) {
        defaults.keepUnreadable(key);
        appendLog(u"⚠️ %1无法读取，已从空列表开始；原数据保留在 %2.unreadable"_s.arg(what, key));
    };

    const auto plans = storedList(defaults, plansKey, [](const QJsonObject& o) { return DailyMusicPlan::fromJson(o); });
    if (!plans)
        keepAside(plansKey, u"每日计划"_s);
    dailyPlans = plans.value_or(QList<DailyMusicPlan>());

    std::optional<QList<DailyMusicRun>> fromFile;
    bool fileUnreadable = false;
    try {
        fromFile = runsFile.get();
    } catch (const StudioError&) {
        fileUnreadable = true; // kept aside before the first save
    }
    if (fromFile || fileUnreadable) {
        m_dailyRunsFileUnreadable = fileUnreadable;
        dailyRuns = fromFile.value_or(QList<DailyMusicRun>());
        m_savedDailyRuns = dailyRuns; // what the file holds
        // A start killed after the store was written but before the settings forgot the old copy.
        defaults.remove(runsKey);
        return;
    }
    if (!defaults.contains(runsKey))
        return;
    // The runs move out of the settings; the old copy is dropped only once the store is on disk.
    const std::optional<QByteArray> stored = defaults.data(runsKey);
    try {
        if (!stored)
            throw DecodingError(runsKey);
        dailyRuns = DailyRunsFile::decode(*stored);
    } catch (const DecodingError&) {
        keepAside(runsKey, u"每日执行记录"_s);
        defaults.remove(runsKey);
        return;
    }
    m_dropStoredRunsKey = true;
    submitDailyRuns();
}

void AppModel::saveDailyState()
{
    UserDefaults& defaults = *m_env.defaults;
    defaults.setStringArray(queueKey, queuedDailyPlanIDs);
    // Encoded on the store's thread.
    defaults.setEncodedData(plansKey, [plans = dailyPlans.get()] {
        return encodedList(plans, [](const DailyMusicPlan& p) { return p.toJson(); });
    });
    saveDailyRuns();
}

void AppModel::saveDailyRuns()
{
    // A list that was not changed since the last save still shares its data with it: nothing to write.
    if (!dailyRuns->isSharedWith(m_savedDailyRuns))
        submitDailyRuns();
}

void AppModel::submitDailyRuns()
{
    const QString path = dailyRunsFileURL();
    try {
        keepUnreadableStore(path, m_dailyRunsFileUnreadable, u"每日执行记录文件"_s);
    } catch (const StudioError& e) {
        appendLog(u"⚠️ 每日执行记录保存失败："_s + e.message());
        return;
    }
    if (!m_dailyRunsWriter) {
        m_dailyRunsWriter = std::make_shared<StoreWriter>();
        m_encodedRuns = std::make_shared<DailyRunsFile::EncodedRuns>();
        connect(m_dailyRunsWriter.get(), &StoreWriter::written, this, [this](const QString& error) {
            if (!error.isEmpty()) {
                appendLog(u"⚠️ 每日执行记录保存失败："_s + error);
            } else if (std::exchange(m_dropStoredRunsKey, false)) {
                m_env.defaults->remove(runsKey); // every later snapshot holds the runs moved out of it
            }
        });
    }
    // The list saved before may be the last copy of thousands of runs: the writer's thread lets it go.
    QList<DailyMusicRun> before = std::exchange(m_savedDailyRuns, dailyRuns);
    m_dailyRunsWriter->submit([path, runs = m_savedDailyRuns, encoded = m_encodedRuns, before = std::move(before)] {
        AtomicFileWriter file(path);
        encoded->write(runs, [&file](JsonWriter::Pieces pieces) { file.write(pieces); });
        file.commit();
    });
}

QCoro::Task<void> AppModel::flushDailyRuns()
{
    if (m_dailyRunsWriter)
        co_await m_dailyRunsWriter->flush();
}

void AppModel::migrateUsedTopics()
{
    // Compared in place: at most starts nothing is missing, and the table is stored only when it changed.
    bool changed = false;
    QHash<QString, QString> keys; // pools repeat their titles from run to run
    const auto keyOf = [&keys](const QString& title) -> const QString& {
        auto it = keys.find(title);
        if (it == keys.end())
            it = keys.insert(title, TopicDedupPolicy::key(title));
        return *it;
    };
    for (const GenerationRecord& record : generationRecords.get()) {
        const bool hasLyrics = record.lyrics && !record.lyrics->isEmpty();
        if ((record.apiJobId || hasLyrics) && !usedTopicRequests.contains(record.id)) {
            usedTopicRequests.insert(record.id, TopicDedupPolicy::key(record.title));
            changed = true;
        }
    }

    const QList<DailyMusicRun>& runs = dailyRuns.get();
    QHash<QString, QStringList> daysOfPlan; // sorted, to count the earlier runs of a plan
    for (const DailyMusicRun& run : runs)
        daysOfPlan[run.planID].append(run.day);
    for (QStringList& days : daysOfPlan)
        std::sort(days.begin(), days.end());
    for (const DailyMusicRun& run : runs) {
        const auto plan = std::find_if(
            dailyPlans->cbegin(), dailyPlans->cend(), [&run](const DailyMusicPlan& p) { return p.id == run.planID; });
        if (plan == dailyPlans->cend() || !run.references || run.references->isEmpty())
            continue;
        const QList<ReferenceSong>& pool = *run.references;
        // Each earlier run of the plan used one round of the pool; this run continues the rotation.
        const QStringList& days = daysOfPlan[plan->id];
        const qsizetype earlierRuns = std::lower_bound(days.cbegin(), days.cend(), run.day) - days.cbegin();
        const qsizetype offset = earlierRuns * run.requestIDs.size();
        for (qsizetype p = 0; p < run.requestIDs.size(); ++p) {
            const QString& requestID = run.requestIDs.at(p);
            if (p >= run.submitted) {
                const GenerationRecord* record = generationRecords->find(requestID);
                if (!record || !record->lyrics || record->lyrics->isEmpty())
                    continue;
            }
            const ReferenceSong& topic = run.selectedTopics && run.selectedTopics->size() > p
                ? run.selectedTopics->at(p)
                : pool.at((p + offset) % pool.size());
            const QString& key = keyOf(topic.title);
            const auto entry = usedTopicRequests.find(requestID);
            if (entry == usedTopicRequests.end()) {
                usedTopicRequests.insert(requestID, key);
                changed = true;
            } else if (*entry != key) {
                *entry = key;
                changed = true;
            }
        }
    }

    if (changed || !m_env.defaults->contains(usedTopicsKey))
        storeUsedTopics();
}
void AppModel::storeUsedTopics()
{
    m_env.defaults->setStringMap(usedTopicsKey, usedTopicRequests);
}
