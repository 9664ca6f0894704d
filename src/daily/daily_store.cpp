#include "model/app_model.h"

#include "platform/user_defaults.h"
#include "records/topic_dedup_policy.h"

#include <QJsonDocument>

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
    return QJsonDocument(Json::encodeList(list, encode)).toJson(QJsonDocument::Compact);
}

} // namespace

void AppModel::loadDailyState()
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

    const auto runs = storedList(defaults, runsKey,
        [](const QJsonObject& o) { return DailyMusicRun::fromJson(o, Json::DateForm::ReferenceSeconds); });
    if (!runs)
        keepAside(runsKey, u"每日执行记录"_s);
    dailyRuns = runs.value_or(QList<DailyMusicRun>());
}

void AppModel::saveDailyState()
{
    UserDefaults& defaults = *m_env.defaults;
    defaults.setStringArray(queueKey, queuedDailyPlanIDs);
    // Encoded on the store's thread: a long history takes far longer than a frame.
    defaults.setEncodedData(plansKey, [plans = dailyPlans.get()] {
        return encodedList(plans, [](const DailyMusicPlan& p) { return p.toJson(); });
    });
    defaults.setEncodedData(runsKey, [runs = dailyRuns.get()] {
        return encodedList(runs, [](const DailyMusicRun& r) { return r.toJson(Json::DateForm::ReferenceSeconds); });
    });
}

void AppModel::migrateUsedTopics()
{
    QSet<QString> idsWithLyrics;
    for (const GenerationRecord& record : generationRecords.get()) {
        const bool hasLyrics = record.lyrics && !record.lyrics->isEmpty();
        if (hasLyrics)
            idsWithLyrics.insert(record.id);
        if ((record.apiJobId || hasLyrics) && !usedTopicRequests.contains(record.id))
            usedTopicRequests.insert(record.id, TopicDedupPolicy::key(record.title));
    }

    const QList<DailyMusicRun>& runs = dailyRuns.get();
    for (const DailyMusicRun& run : runs) {
        const auto plan = std::find_if(
            dailyPlans->cbegin(), dailyPlans->cend(), [&run](const DailyMusicPlan& p) { return p.id == run.planID; });
        if (plan == dailyPlans->cend() || !run.references || run.references->isEmpty())
            continue;
        const QList<ReferenceSong>& pool = *run.references;
        // Each earlier run of the plan used one round of the pool; this run continues the rotation.
        const qsizetype earlierRuns = std::count_if(runs.cbegin(), runs.cend(),
            [&](const DailyMusicRun& other) { return other.planID == plan->id && other.day < run.day; });
        const qsizetype offset = earlierRuns * run.requestIDs.size();
        for (qsizetype p = 0; p < run.requestIDs.size(); ++p) {
            const QString& requestID = run.requestIDs.at(p);
            if (p >= run.submitted && !idsWithLyrics.contains(requestID))
                continue;
            const ReferenceSong& topic = run.selectedTopics && run.selectedTopics->size() > p
                ? run.selectedTopics->at(p)
                : pool.at((p + offset) % pool.size());
            usedTopicRequests.insert(requestID, TopicDedupPolicy::key(topic.title));
        }
    }

    storeUsedTopics();
}

void AppModel::storeUsedTopics()
{
    m_env.defaults->setStringMap(usedTopicsKey, usedTopicRequests);
}
