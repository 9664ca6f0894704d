#include "model/app_model.h"

#include "kugou/kugou_client.h"
#include "platform/errors.h"
#include "platform/file_io.h"
#include "platform/user_defaults.h"
#include "records/generation_failure_policy.h"
#include "records/json_fields.h"
#include "records/topic_dedup_policy.h"
#include "writing/reply_fields.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>

using namespace Qt::StringLiterals;

namespace {

const QString original = u"original"_s;
const QString loginEndedText = u"Quorvel账号登录已失效，其余 %1 首未写词；重新登录后可再次启动流水线"_s;
const QString unwrittenAfterWrittenText = u"；其余 %1 首未写词，重新登录后可再次启动流水线"_s;
const QString keptAfterLoginText = u"Quorvel账号登录已失效，第 %1 项写词的回答未收到，重新登录后按同一请求号再次询问"_s;
const QString unstartedAfterResumeText = u"；上次流水线另有 %1 首未开始写词（未扣费），可再次启动流水线"_s;
const QString unstartedNotKeptText
    = u"；上次流水线另有 %1 首未开始写词（未扣费），其模式与题材未保留，请重新设置后再启动流水线"_s;
const QString pendingPositionsKey = u"pendingCreativeBatchPositions"_s;

//! The typed topics: one per line, trimmed, empty lines dropped.
QStringList typedTopics(const QString& text)
{
    QStringList topics;
    for (const QString& line : text.split(u'\n')) {
        const QString topic = line.trimmed();
        if (!topic.isEmpty())
            topics.append(topic);
    }
    return topics;
}

QString promptFor(const QString& title)
{
    return u"以《"_s + title + u"》为题，创作全新故事与歌词"_s;
}

QJsonObject argumentsJson(const AppModel::CreativeDraftArguments& arguments)
{
    QJsonObject json {
        {u"topic"_s, arguments.topic},
        {u"lyrics"_s, arguments.lyrics},
        {u"desiredTitle"_s, arguments.desiredTitle},
    };
    if (arguments.reference)
        json.insert(u"reference"_s, arguments.reference->toJson());
    if (arguments.mode)
        json.insert(u"mode"_s, *arguments.mode);
    if (arguments.arrangement)
        json.insert(u"arrangement"_s, *arguments.arrangement);
    if (arguments.templateID)
        json.insert(u"templateID"_s, *arguments.templateID);
    return json;
}

//! Throws when a stored reference is not whole.
AppModel::CreativeDraftArguments argumentsFrom(const QJsonObject& json, const QString& itemID)
{
    AppModel::CreativeDraftArguments arguments {
        .topic = json.value(u"topic"_s).toString(),
        .lyrics = json.value(u"lyrics"_s).toString(),
        .mode = ReplyFields::string(json, u"mode"),
        .arrangement = ReplyFields::string(json, u"arrangement"),
        .desiredTitle = json.value(u"desiredTitle"_s).toString(),
        .requestID = itemID + u"-lyrics"_s,
        .templateID = ReplyFields::string(json, u"templateID"),
    };
    if (json.value(u"reference"_s).isObject())
        arguments.reference = ReferenceSong::fromJson(json.value(u"reference"_s).toObject());
    return arguments;
}

//! The positions a kept position's batch had not started: their topics, with the batch's mode and topic source.
struct UnstartedPositions
{
    QString mode;
    QString source;
    QList<ReferenceSong> topics;
};

QJsonObject unstartedJson(const UnstartedPositions& unstarted)
{
    QJsonArray topics;
    for (const ReferenceSong& topic : unstarted.topics)
        topics.append(topic.toJson());
    return QJsonObject {{u"mode"_s, unstarted.mode}, {u"source"_s, unstarted.source}, {u"topics"_s, topics}};
}

//! Throws when a stored value is not whole.
UnstartedPositions unstartedFrom(const QJsonObject& json)
{
    UnstartedPositions unstarted {Json::requiredString(json, u"mode"), Json::requiredString(json, u"source"), {}};
    for (const QJsonValue& topic : Json::requiredArray(json, u"topics"))
        unstarted.topics.append(ReferenceSong::fromJson(topic.toObject()));
    return unstarted;
}

//! How many positions after a kept one never started: the topics kept with it, or the bare count that positions
//! kept by older versions hold.
qint64 unstartedCount(const QJsonObject& position)
{
    if (const QJsonValue after = position.value(u"after"_s); after.isObject())
        return after.toObject().value(u"topics"_s).toArray().size();
    return std::max<qint64>(0, position.value(u"unstarted"_s).toInteger());
}

QSet<QString> usedKeys(const QMap<QString, QString>& usedTopics)
{
    const QList<QString> keys = usedTopics.values();
    return QSet<QString>(keys.cbegin(), keys.cend());
}

} // namespace

//! What a batch works with, taken when it starts: later edits of the pages do not reach it.
struct AppModel::CreativeBatchSnapshot
{
    QString mode;
    QString style;
    qint64 count = 0;
    QString source;
    QStringList typedTopics;
    QList<ReferenceSong> selectedSongs;
    qint64 chartID = 0;

    bool writesOriginal() const { return mode == original; }
};

void AppModel::submitCreativeBatch()
{
    if (outputFolder().isEmpty()) {
        creativeMessage = u"请先选择成品文件夹"_s;
        return;
    }
    if (!isAuthenticated() || creativeBusy() || dailyRunning()) {
        creativeMessage = u"请登录并等待当前写词提交完成"_s;
        return;
    }
    if (batchCount() < 1 || batchCount() > 200) {
        creativeMessage = u"请输入 1 至 200 首"_s;
        return;
    }

    CreativeBatchSnapshot snapshot {
        .mode = creativeMode(),
        .style = style(),
        .count = batchCount(),
        .source = originalSource(),
        .typedTopics = typedTopics(creativeTopic()),
        .chartID = selectedRank(),
    };
    if (snapshot.writesOriginal() && snapshot.source == u"quotes"_s) {
        for (const Inspiration& theme : selectedInspirationItems())
            snapshot.selectedSongs.append(ReferenceSong {theme.id, theme.title, QString()});
    } else {
        snapshot.selectedSongs = selectedReferences();
    }
    creativeBusy = true;
    creativeMessage = u"正在自动采集并去重素材"_s;
    detach(runCreativeBatch(std::move(snapshot)), u"创作流水线"_s);
}

QCoro::Task<QList<ReferenceSong>> AppModel::creativeBatchTopics(CreativeBatchSnapshot snapshot)
{
    QList<ReferenceSong> candidates;
    if (snapshot.writesOriginal() && snapshot.source == u"manual"_s) {
        for (const QString& topic : std::as_const(snapshot.typedTopics))
            candidates.append(ReferenceSong {FileIO::newUuid(), topic, QString()});
    } else if (snapshot.writesOriginal() && snapshot.source == u"quotes"_s) {
        candidates = snapshot.selectedSongs;
        candidates += co_await fetchDailyInspirations(std::nullopt);
    } else {
        if (!kugouLoggedIn())
            throw PelinoAppError(u"请先登录酷狗，才能自动采集榜单素材"_s);
        std::optional<qint64> chartID;
        if (snapshot.chartID > 0)
            chartID = snapshot.chartID;
        else if (const std::optional<ReferenceRank> fallback = defaultRank(referenceRanks()))
            chartID = fallback->id;
        if (!chartID || *chartID < 1)
            throw PelinoAppError(u"请先加载酷狗榜单"_s);
        candidates = snapshot.selectedSongs;
        candidates += co_await fetchEntireRank(*chartID);
    }

    // Read after the downloads: a flow that ran meanwhile may have used topics of these.
    QList<ReferenceSong> topics = TopicDedupPolicy::select(candidates, snapshot.count, usedKeys(usedTopicRequests));
    if (topics.size() < snapshot.count)
        throw PelinoAppError(
            u"去重后只有 %1 个可用题材，需要 %2 个；请补充素材或调整首数"_s.arg(topics.size()).arg(snapshot.count));
    co_return topics;
}

QCoro::Task<void> AppModel::runCreativeBatch(CreativeBatchSnapshot snapshot)
{
    const QPointer<AppModel> alive(this);
    QList<ReferenceSong> topics;
    try {
        topics = co_await creativeBatchTopics(snapshot);
    } catch (const std::exception& e) {
        if (!alive)
            co_return;
        creativeMessage = publicText(QString::fromUtf8(e.what()));
        creativeBusy = false;
        co_return;
    }
    if (!alive)
        co_return;

    qint64 submitted = 0;
    for (qsizetype i = 0; i < topics.size(); ++i) {
        const QString position = QString::number(i + 1);
        const QString count = QString::number(snapshot.count);
        creativeMessage = u"正在写词并提交 "_s + position + u"/"_s + count;
        const QString itemID = FileIO::newUuid();
        std::optional<QString> failure;
        bool loginEnded = false;
        const auto waiting = [this, position, count](const QString& text) {
            creativeMessage = u"正在写词并提交 "_s + position + u"/"_s + count + u"；"_s + publicText(text);
        };
        try {
            co_await submitCreativeBatchItem(snapshot, topics.at(i), itemID, topics.mid(i + 1), waiting);
            if (!alive)
                co_return;
            ++submitted;
        } catch (const StudioError& e) {
            failure = e.message();
            loginEnded = GenerationFailurePolicy::loginRefused(e);
        } catch (const std::exception& e) {
            failure = QString::fromUtf8(e.what());
        }
        if (!alive)
            co_return;
        if (loginEnded) {
            // Neither this position nor the ones after it are failures of their own. The batch ends here.
            // Lyrics already paid for make a song that the next login submits under its own request id; a refused
            // login before that wrote and charged nothing, and the topic goes back to the pool.
            // A position whose lyrics may be held by the service is kept, and asked for after the next login.
            const bool written = findRecord(itemID).has_value();
            const bool kept = !written && creativePositionKept(itemID);
            if (!written && !kept && usedTopicRequests.remove(itemID) > 0)
                storeUsedTopics();
            if (kept)
                failure = keptAfterLoginText.arg(position);
            qsizetype unwritten = topics.size() - i;
            QString text = loginEndedText.arg(unwritten);
            if (written || kept) {
                unwritten = topics.size() - i - 1;
                text = *failure + (unwritten > 0 ? unwrittenAfterWrittenText.arg(unwritten) : QString());
            }
            // The press the line invites after the new login starts what it names.
            if (unwritten > 0)
                batchCount = unwritten;
            creativeMessage = u"已提交 "_s + QString::number(submitted) + u"/"_s + count + u"；"_s + text;
            appendLog(u"流水线第 "_s + position + u" 项：Quorvel账号登录已失效，流水线停止"_s);
            creativeBusy = false;
            co_return;
        }
        if (failure) {
            const QString description = *failure;
            creativeMessage = u"已提交 "_s + QString::number(submitted) + u"/"_s + count + u"；第 "_s + position
                + u" 项失败："_s + publicText(description) + u"，继续处理剩余任务"_s;
            appendLog(u"流水线第 "_s + position + u" 项失败："_s + description);
        }
        if (i + 1 < topics.size()) {
            try {
                co_await sleepFor(m_env.timing.creativeBatchPause, CancelToken());
            } catch (const CancelledError&) {
                // Nothing cancels the pause; carry on as if it had ended.
            }
            if (!alive)
                co_return;
        }
    }
    creativeMessage = u"已提交 "_s + QString::number(submitted) + u" 首，生成状态请查看任务记录"_s;
    creativeBusy = false;
}

QCoro::Task<void> AppModel::submitCreativeBatchItem(CreativeBatchSnapshot snapshot, ReferenceSong topic, QString itemID,
    QList<ReferenceSong> later, std::function<void(const QString&)> waiting)
{
    const QPointer<AppModel> alive(this);
    std::optional<ReferenceSong> reference;
    QString referenceLyrics;
    if (!snapshot.writesOriginal()) {
        reference = topic;
        referenceLyrics = co_await KugouClient::lyrics(kugouConnection(), topic.mid, topic.title, topic.artist);
        if (!alive)
            throw CancelledError();
    }

    const QString key = TopicDedupPolicy::key(topic.title);
    if (usedKeys(usedTopicRequests).contains(key))
        throw PelinoAppError(u"题材已使用，已跳过"_s);
    // Reserved and kept before the lyrics are paid for; the request flushes both to disk first.
    reserveTopic(itemID, key);

    const CreativeDraftArguments arguments {
        .topic = snapshot.writesOriginal() ? promptFor(topic.title) : QString(),
        .reference = reference,
        .lyrics = referenceLyrics,
        .mode = snapshot.mode,
        .arrangement = snapshot.style,
        .desiredTitle = snapshot.writesOriginal() ? topic.title : QString(),
        .requestID = itemID + u"-lyrics"_s,
        .templateID = lyricTemplateID(),
    };
    // The positions after it go with it: a restart that ends this batch can set them up again as they were.
    std::optional<QJsonObject> unstarted;
    if (!later.isEmpty())
        unstarted = unstartedJson({snapshot.mode, snapshot.source, later});
    keepCreativePosition(itemID, arguments, unstarted);
    co_await writeCreativePosition(itemID, arguments, std::move(waiting), false);
}

QCoro::Task<void> AppModel::writeCreativePosition(
    QString itemID, CreativeDraftArguments arguments, std::function<void(const QString&)> waiting, bool askedBefore)
{
    const QPointer<AppModel> alive(this);
    bool lost = askedBefore; // the service may hold lyrics under this id already
    const auto waitingAfterLoss = [&lost, waiting](const QString& text) {
        lost = true;
        if (waiting)
            waiting(text);
    };
    QJsonObject answer;
    try {
        answer = co_await requestLyricsUntilAnswered(arguments, CancelToken(), waitingAfterLoss);
    } catch (const CancelledError&) {
        throw; // the program is ending: the position stays kept
    } catch (const StudioError& e) {
        if (!alive)
            throw;
        // The position stays kept only while the service may hold lyrics not yet used: a login refused after an
        // answer was lost or erred. A position given up (a refusal of the request itself, or the service's errors
        // in a row) also frees its topic.
        if (!(GenerationFailurePolicy::loginRefused(e) && lost))
            dropCreativePosition(itemID);
        if ((GenerationFailurePolicy::requestRefused(e) || GenerationFailurePolicy::serviceFailed(e))
            && usedTopicRequests.remove(itemID) > 0)
            storeUsedTopics();
        throw;
    }
    if (!alive)
        throw CancelledError();
    const QString title = ReplyFields::string(answer, u"title").value_or(QString());
    const QString lyrics = ReplyFields::string(answer, u"lyrics").value_or(QString());
    const QString tags = ReplyFields::string(answer, u"stylePrompt").value_or(arguments.arrangement.value_or(style()));
    if (title.isEmpty() || lyrics.isEmpty()) {
        dropCreativePosition(itemID);
        throw PelinoAppError(u"写词结果不完整"_s);
    }
    // The record holds the lyrics from here on; a restart before the drop finds it and drops the position.
    try {
        co_await enqueueCreativeSong(title, lyrics, tags, itemID);
    } catch (...) {
        if (alive && findRecord(itemID))
            dropCreativePosition(itemID);
        throw;
    }
    if (alive)
        dropCreativePosition(itemID);
}

QList<QJsonObject> AppModel::pendingCreativePositions() const
{
    QList<QJsonObject> positions;
    const QJsonArray stored
        = QJsonDocument::fromJson(m_env.defaults->data(pendingPositionsKey).value_or(QByteArray())).array();
    for (const QJsonValue& value : stored) {
        if (value.isObject() && !value.toObject().value(u"itemID"_s).toString().isEmpty())
            positions.append(value.toObject());
    }
    return positions;
}

void AppModel::keepCreativePosition(
    const QString& itemID, const CreativeDraftArguments& arguments, const std::optional<QJsonObject>& unstarted)
{
    QJsonObject position {
        {u"itemID"_s, itemID},
        {u"email"_s, loginEmail()},
        {u"arguments"_s, argumentsJson(arguments)},
    };
    if (unstarted)
        position.insert(u"after"_s, *unstarted);
    dropCreativePosition(itemID, position);
}

void AppModel::dropCreativePosition(const QString& itemID, const std::optional<QJsonObject>& replacement)
{
    QJsonArray positions;
    for (const QJsonObject& position : pendingCreativePositions()) {
        if (position.value(u"itemID"_s).toString() != itemID)
            positions.append(position);
    }
    if (replacement)
        positions.append(*replacement);
    if (positions.isEmpty())
        m_env.defaults->remove(pendingPositionsKey);
    else
        m_env.defaults->setData(pendingPositionsKey, QJsonDocument(positions).toJson(QJsonDocument::Compact));
}

bool AppModel::creativePositionKept(const QString& itemID) const
{
    const QList<QJsonObject> positions = pendingCreativePositions();
    return std::any_of(positions.cbegin(), positions.cend(),
        [&itemID](const QJsonObject& position) { return position.value(u"itemID"_s).toString() == itemID; });
}

void AppModel::resumeCreativeBatchPositions()
{
    if (!isAuthenticated() || creativeBusy() || outputFolder().isEmpty())
        return;
    const QList<QJsonObject> positions = pendingCreativePositions();
    const QString email = loginEmail();
    if (std::none_of(positions.cbegin(), positions.cend(),
            [&email](const QJsonObject& p) { return p.value(u"email"_s).toString() == email; }))
        return;
    creativeBusy = true;
    detach(runCreativePositionResume(), u"创作流水线"_s);
}

QCoro::Task<void> AppModel::runCreativePositionResume()
{
    const QPointer<AppModel> alive(this);
    const QString email = loginEmail();
    QList<QJsonObject> positions = pendingCreativePositions();
    positions.removeIf([&email](const QJsonObject& p) { return p.value(u"email"_s).toString() != email; });
    const QString count = QString::number(positions.size());
    // The batches these positions were kept from ended with them: what came after them never started, and
    // nothing else says so once the program has ended. They are set up again only when every one of them was kept
    // whole and they share one mode (and source, when original); otherwise the press would write something else.
    qint64 unstarted = 0;
    std::optional<UnstartedPositions> later;
    bool keptWhole = true;
    for (const QJsonObject& kept : std::as_const(positions)) {
        const qint64 after = unstartedCount(kept);
        unstarted += after;
        if (after == 0)
            continue;
        try {
            const UnstartedPositions these = unstartedFrom(Json::requiredObject(kept, u"after"));
            if (!later)
                later = these;
            else if (later->mode == these.mode && (these.mode != original || later->source == these.source))
                later->topics += these.topics;
            else
                keptWhole = false;
        } catch (const StudioError& e) {
            appendLog(u"上次流水线未开始的题材无法读取："_s + e.message());
            keptWhole = false;
        }
    }
    qint64 submitted = 0;
    QStringList failures;
    for (qsizetype i = 0; i < positions.size(); ++i) {
        const QString itemID = positions.at(i).value(u"itemID"_s).toString();
        const QString position = QString::number(i + 1);
        if (findRecord(itemID)) {
            dropCreativePosition(itemID); // its song was made before the program ended
            continue;
        }
        creativeMessage = u"正在补回上次流水线未完成的写词 "_s + position + u"/"_s + count;
        const auto waiting = [this, position, count](const QString& text) {
            creativeMessage
                = u"正在补回上次流水线未完成的写词 "_s + position + u"/"_s + count + u"；"_s + publicText(text);
        };
        try {
            co_await writeCreativePosition(
                itemID, argumentsFrom(positions.at(i).value(u"arguments"_s).toObject(), itemID), waiting, true);
            if (!alive)
                co_return;
            ++submitted;
        } catch (const StudioError& e) {
            if (!alive)
                co_return;
            appendLog(u"补回流水线写词失败："_s + e.message());
            if (GenerationFailurePolicy::loginRefused(e)) {
                failures.append(e.message());
                break; // the rest wait for the next login
            }
            failures.append(publicText(e.message()));
        } catch (const std::exception& e) {
            if (!alive)
                co_return;
            dropCreativePosition(itemID); // unreadable: nothing to ask with
            failures.append(QString::fromUtf8(e.what()));
        }
    }
    QString unstartedText;
    if (unstarted > 0 && keptWhole && later) {
        // One press as the line invites writes exactly what it names, not the page's defaults after a restart.
        setUpUnstartedPositions(later->mode, later->source, later->topics);
        unstartedText = unstartedAfterResumeText.arg(unstarted);
    } else if (unstarted > 0) {
        unstartedText = unstartedNotKeptText.arg(unstarted);
    }
    creativeMessage = u"已补回 "_s + QString::number(submitted) + u"/"_s + count
        + u" 首上次流水线未完成的写词，生成状态请查看任务记录"_s
        + (failures.isEmpty() ? QString() : u"；"_s + failures.join(u"；"_s)) + unstartedText;
    creativeBusy = false;
}

void AppModel::setUpUnstartedPositions(const QString& mode, const QString& source, const QList<ReferenceSong>& topics)
{
    // Each source as the batch reads it (creativeBatchTopics): its own topics come first there, and the count
    // takes no more than them.
    creativeMode = mode;
    if (mode == original)
        originalSource = source;
    if (mode == original && source == u"manual"_s) {
        QStringList titles;
        for (const ReferenceSong& topic : topics)
            titles.append(topic.title);
        creativeTopic = titles.join(u'\n');
    } else if (mode == original && source == u"quotes"_s) {
        QList<Inspiration> themes;
        QSet<QString> ids;
        for (const ReferenceSong& topic : topics) {
            themes.append(Inspiration {topic.mid, topic.title, topic.artist, QString(), false});
            ids.insert(topic.mid);
        }
        selectedInspirationIDs = ids;
        selectedInspirationItems = themes;
    } else {
        QSet<QString> ids;
        for (const ReferenceSong& topic : topics)
            ids.insert(topic.mid);
        selectedReferenceIDs = ids;
        selectedReferences = topics;
    }
    batchCount = topics.size();
}
