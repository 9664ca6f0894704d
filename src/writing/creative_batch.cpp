#include "model/app_model.h"

#include "kugou/kugou_client.h"
#include "platform/errors.h"
#include "platform/file_io.h"
#include "records/generation_failure_policy.h"
#include "records/topic_dedup_policy.h"
#include "writing/reply_fields.h"

#include <QPointer>

using namespace Qt::StringLiterals;

namespace {

const QString original = u"original"_s;
const QString loginEndedText = u"Quorvel账号登录已失效，其余 %1 首未写词；重新登录后可再次启动流水线"_s;
const QString unwrittenAfterWrittenText = u"；其余 %1 首未写词，重新登录后可再次启动流水线"_s;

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
        try {
            co_await submitCreativeBatchItem(snapshot, topics.at(i), itemID);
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
            const bool written = findRecord(itemID).has_value();
            if (!written && usedTopicRequests.remove(itemID) > 0)
                storeUsedTopics();
            QString text = loginEndedText.arg(topics.size() - i);
            if (written) {
                const qsizetype unwritten = topics.size() - i - 1;
                text = *failure + (unwritten > 0 ? unwrittenAfterWrittenText.arg(unwritten) : QString());
            }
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

QCoro::Task<void> AppModel::submitCreativeBatchItem(CreativeBatchSnapshot snapshot, ReferenceSong topic, QString itemID)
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
    // Reserved before the lyrics are paid for; the request flushes the table to disk first.
    reserveTopic(itemID, key);

    const CreativeDraftArguments arguments {
        .topic = snapshot.writesOriginal() ? promptFor(topic.title) : QString(),
        .reference = reference,
        .lyrics = referenceLyrics,
        .mode = snapshot.mode,
        .arrangement = snapshot.style,
        .desiredTitle = snapshot.writesOriginal() ? topic.title : QString(),
        .requestID = itemID + u"-lyrics"_s,
    };
    const QJsonObject answer = co_await requestCreativeDraft(arguments);
    if (!alive)
        throw CancelledError();
    const QString title = ReplyFields::string(answer, u"title").value_or(QString());
    const QString lyrics = ReplyFields::string(answer, u"lyrics").value_or(QString());
    const QString tags = ReplyFields::string(answer, u"stylePrompt").value_or(style());
    if (title.isEmpty() || lyrics.isEmpty())
        throw PelinoAppError(u"写词结果不完整"_s);
    co_await enqueueCreativeSong(title, lyrics, tags, itemID);
}
