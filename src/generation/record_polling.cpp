#include "model/app_model.h"

#include "records/generation_failure_policy.h"

#include <QPointer>

#include <vector>

using namespace Qt::StringLiterals;

namespace {

constexpr qsizetype recordsPerPass = 100;
constexpr qsizetype syncsAtOnce = 5;
constexpr qint64 coverRecheckSeconds = 86'400;

} // namespace

bool AppModel::needsSync(const GenerationRecord& record, const QDateTime& now)
{
    if (record.localAssetsCleared.value_or(false) || !record.workflow.value_or(false))
        return false;
    if (!record.apiJobId && record.lyrics.value_or(QString()).isEmpty())
        return false;
    if (record.status == GenerationStatus::skipped || record.status == GenerationStatus::stopped)
        return false;
    if (record.status != GenerationStatus::succeeded)
        return true;
    if (record.remoteAudioURLs && record.audioFiles.size() < record.remoteAudioURLs->size())
        return true;
    // A finished record of the last day whose cover links were never recorded.
    return !record.remoteCoverURLs && record.startedAt > now.addSecs(-coverRecheckSeconds);
}

void AppModel::startRecordPolling()
{
    if (m_recordPollingStarted || !isAuthenticated())
        return;
    m_recordPollingStarted = true;
    detach(runRecordPolling(), u"同步生成记录"_s);
}

QCoro::Task<void> AppModel::runRecordPolling()
{
    const QPointer<AppModel> alive(this);
    while (isAuthenticated()) {
        co_await refreshRecords();
        if (!alive)
            co_return;
        try {
            co_await sleepFor(m_env.timing.recordPollInterval, CancelToken());
        } catch (const CancelledError&) {
            // Nothing cancels the pause; carry on as if it had ended.
        }
        if (!alive)
            co_return;
    }
    // The login check and this reset happen together, so a later login can always start a new loop.
    m_recordPollingStarted = false;
}

QCoro::Task<void> AppModel::refreshRecords()
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QStringList ids;
    const RecordList records = generationRecords;
    for (const GenerationRecord& record : records) {
        if (ids.size() == recordsPerPass)
            break;
        if (needsSync(record, now))
            ids.append(record.id);
    }
    // Five workers take the ids in list order, so at most five passes run at once.
    auto next = std::make_shared<qsizetype>(0);
    std::vector<QCoro::Task<void>> workers;
    for (qsizetype i = 0; i < std::min(syncsAtOnce, ids.size()); ++i)
        workers.push_back(syncEach(ids, next, m_serviceNoAnswers));
    for (QCoro::Task<void>& worker : workers)
        co_await std::move(worker);
}

QCoro::Task<void> AppModel::syncEach(QStringList ids, std::shared_ptr<qsizetype> next, quint64 noAnswersBefore)
{
    const quint64 session = m_sessionEpoch;
    while (*next < ids.size()) {
        // Once the service went unanswered (or the login ended), the others would only wait the same way:
        // the next pass, one polling interval on, asks again.
        if (m_serviceNoAnswers != noAnswersBefore || m_sessionEpoch != session)
            co_return;
        const QString id = ids.at((*next)++);
        co_await syncRecord(id);
    }
}
