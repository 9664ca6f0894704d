#include "model/app_model.h"

#include "platform/errors.h"
#include "platform/file_io.h"
#include "platform/user_defaults.h"
#include "records/topic_dedup_policy.h"
#include "writing/reply_fields.h"

#include <QPointer>

using namespace Qt::StringLiterals;

namespace {

const QString original = u"original"_s;
const QString awaitingRetry = u"等待自动重试"_s;
const QString loginEndedBeforeSubmission = u"Quorvel账号登录已失效，《%1》已写词，重新登录后自动提交"_s;

} // namespace

void AppModel::draftCreativeLyrics()
{
    // Imitating without the song to imitate would pay for lyrics written from nothing.
    if (creativeMode() != original && !selectedReference()) {
        creativeMessage = u"先选择参考歌曲，再生成新的歌词。"_s;
        return;
    }
    creativeBusy = true;
    detach(runCreativeDraft(), u"生成歌词"_s);
}

QCoro::Task<void> AppModel::runCreativeDraft()
{
    CreativeDraftArguments arguments {
        .topic = creativeTopic(),
        .reference = selectedReference(),
        .lyrics = referenceLyrics(),
        .desiredTitle = creativeMode() == original ? draftTitle() : QString(),
    };
    const QPointer<AppModel> alive(this);
    try {
        const QJsonObject answer = co_await requestCreativeDraft(std::move(arguments));
        if (!alive)
            co_return;
        draftTitle = ReplyFields::string(answer, u"title").value_or(QString());
        draftLyrics = ReplyFields::string(answer, u"lyrics").value_or(QString());
        draftStyle = ReplyFields::string(answer, u"stylePrompt").value_or(style());
        creativeMessage = u"歌词已生成，请检查后提交"_s;
    } catch (const std::exception& e) {
        if (!alive)
            co_return;
        creativeMessage = publicText(QString::fromUtf8(e.what()));
    }
    creativeBusy = false;
}

void AppModel::submitCreativeSong()
{
    const QString title = draftTitle();
    const QString lyrics = draftLyrics();
    if (title.trimmed().isEmpty() || lyrics.trimmed().isEmpty()) {
        creativeMessage = u"请先生成或填写歌名和歌词"_s;
        return;
    }
    if (outputFolder().isEmpty()) {
        creativeMessage = u"请先在文件夹生成页选择成品文件夹"_s;
        return;
    }
    creativeBusy = true;
    const QString tags = draftStyle().isEmpty() ? style() : draftStyle();
    detach(runCreativeSubmission(title, lyrics, tags), u"提交歌曲"_s);
}

QCoro::Task<void> AppModel::runCreativeSubmission(QString title, QString lyrics, QString tags)
{
    const QPointer<AppModel> alive(this);
    try {
        const QString taskNumber = co_await enqueueCreativeSong(title, lyrics, tags, std::nullopt);
        if (!alive)
            co_return;
        creativeMessage = u"《"_s + title + u"》已提交，任务号："_s + taskNumber;
    } catch (const std::exception& e) {
        if (!alive)
            co_return;
        creativeMessage = publicText(QString::fromUtf8(e.what()));
    }
    creativeBusy = false;
}

void AppModel::reserveTopic(const QString& requestID, const QString& key)
{
    usedTopicRequests.insert(requestID, key);
    storeUsedTopics();
}

QCoro::Task<QString> AppModel::enqueueCreativeSong(
    QString title, QString lyrics, QString tags, std::optional<QString> requestID)
{
    FileIO::makeFolder(outputFolder());
    const QString id = requestID.value_or(FileIO::newUuid());
    // A batch item reserved its topic under this id before its lyrics were paid for.
    if (!usedTopicRequests.contains(id))
        reserveTopic(id, TopicDedupPolicy::key(title));
    addGenerationRecord(id, title, GenerationStatus::generating);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    updateRecord(id, [&lyrics, &tags, now](GenerationRecord& r) {
        r.workflow = true;
        r.lyrics = lyrics;
        r.dailyStyle = tags;
        r.processingStartedAt = now;
    });
    saveGenerationRecords();

    // The submission flushes the stores first, so the topic and the record are on disk before any charge.
    const QPointer<AppModel> alive(this);
    const quint64 session = m_sessionEpoch;
    co_await syncRecord(id);
    if (!alive)
        throw CancelledError();

    const std::optional<GenerationRecord> record = findRecord(id);
    // The service refused the login at the submission: the song waits, and the polling loop of the next login
    // submits it under its own request id. Its caller must not count it as submitted.
    if (record && !record->apiJobId && sessionRefused(session))
        throw APIRequestError(401, loginEndedBeforeSubmission.arg(title));
    const QString taskNumber = record && record->apiJobId ? *record->apiJobId : awaitingRetry;
    // A submission whose answer was lost keeps saying so until the service is asked again under its request id.
    if (record && record->status != GenerationStatus::awaitingNetwork) {
        updateRecord(id, [](GenerationRecord& r) { r.error.reset(); });
        saveGenerationRecords();
    }
    startRecordPolling();
    co_return taskNumber;
}
