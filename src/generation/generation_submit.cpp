#include "model/app_model.h"

#include "platform/errors.h"
#include "records/generation_failure_policy.h"

#include <QJsonObject>
#include <QPointer>

using namespace Qt::StringLiterals;

QCoro::Task<QString> AppModel::generate(QString title, QString lyrics, QString requestId, std::optional<QString> tags,
    std::optional<DailyMusicPlan> plan, CancelToken cancel)
{
    // A song without words would be paid for all the same.
    if (lyrics.trimmed().isEmpty())
        throw PelinoAppError(u"歌词为空，未提交音乐生成"_s);
    // A plan's field counts when present, also when empty; the settings fill the rest.
    auto fromPlan = [&plan](std::optional<QString> DailyMusicPlan::*field, const QString& setting) {
        return plan && (*plan).*field ? *((*plan).*field) : setting;
    };
    const QJsonObject body {
        {u"request_id"_s, requestId},
        {u"title"_s, title},
        {u"prompt"_s, lyrics},
        {u"tags"_s, tags.value_or(style())},
        {u"negative_tags"_s, fromPlan(&DailyMusicPlan::negativeTags, negativeTags())},
        {u"vocal_gender"_s, fromPlan(&DailyMusicPlan::vocalGender, vocalGender())},
        {u"mv"_s, fromPlan(&DailyMusicPlan::mv, mv())},
        {u"model"_s, fromPlan(&DailyMusicPlan::model, model())},
        {u"make_instrumental"_s, false},
    };
    ServiceRequest request = serviceRequest(u"/v1/generations"_s);
    request.method = "POST";
    request.setJsonBody(body);
    addAuth(request);

    // The request id that is about to be charged must be on disk before the service sees it.
    co_await flushStores();
    cancel.throwIfCancelled();
    const QJsonObject answer = co_await sendRequest(std::move(request), cancel);
    const QJsonValue id = answer.value(u"id");
    if (!id.isString() || id.toString().isEmpty())
        throw PelinoAppError(u"QuorvelAPI未返回任务号"_s);
    co_return id.toString();
}

QCoro::Task<void> AppModel::refreshBalanceAfterSubmission()
{
    // Asked only once the task id is on disk: a program ended meanwhile must not lose the paid task.
    const QPointer<AppModel> alive(this);
    const quint64 session = m_sessionEpoch;
    try {
        co_await flushGenerationRecords();
        // The program may have ended, or the login with it, while the file was written: nothing left to ask for.
        if (!alive || m_sessionEpoch != session || !isAuthenticated())
            co_return;
        const qint64 balance = co_await fetchBalance();
        if (alive && m_sessionEpoch == session)
            balanceText = u"可用积分："_s + QString::number(balance);
    } catch (const StudioError& e) {
        // The account line keeps its last value until the next refresh. A 401 has ended the session already, and
        // the session's end is what the pages say.
        if (alive && !GenerationFailurePolicy::loginRefused(e))
            appendLog(u"刷新积分失败："_s + e.message());
    }
}
