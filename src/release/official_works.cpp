#include "release/fanqie_upload_manager.h"

#include "platform/detach.h"
#include "release/automation/chrome_upload_session.h"
#include "release/automation/page_scripts.h"
#include "release/release_support.h"

#include <QDateTime>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

const QString worksListPath = u"/creator/music/finished/ugc"_s;
const QString readFailure = u"官网状态读取失败："_s;

//! The review states the works list shows; "待授权" is recorded as the job state "等待授权".
const QStringList siteStates {u"待授权"_s, FanqieJobState::inReview, FanqieJobState::published,
    FanqieJobState::rejected, FanqieJobState::takenDown};
const QStringList operatorStates {FanqieJobState::awaitingAuthorization, FanqieJobState::inReview,
    FanqieJobState::published, FanqieJobState::rejected, FanqieJobState::takenDown};

} // namespace

void FanqieUploadManager::applyOfficialStatus(const QString& jobID, const QString& state, const QString& source)
{
    const bool found = changeJob(jobID, [&state, &source](FanqieUploadJob& job) {
        job.state = state;
        job.statusSource = source;
        job.statusCheckedAt = QDateTime::currentDateTimeUtc();
        job.detail = u"官网状态："_s + state + u"；"_s + source;
    });
    if (found)
        persist();
}

void FanqieUploadManager::recordOfficialStatus(const FanqieUploadJob& job, const QString& state)
{
    if (isWorking || !operatorStates.contains(state))
        return;
    const std::optional<FanqieUploadJob> stored = findJob(job.id);
    if (!stored || !stored->officialWorkID)
        return;
    applyOfficialStatus(stored->id, state, StatusSource::manualOfficialCheck);
}

void FanqieUploadManager::openOfficialWorks()
{
    if (isWorking) {
        message = u"请先完成当前网页草稿"_s;
        return;
    }
    detachTask(openWorksList(), u"打开官网作品列表"_s, m_log);
}

QCoro::Task<void> FanqieUploadManager::openWorksList()
{
    auto self = shared_from_this();
    const QString accountID = selectedAccountID;
    try {
        co_await chrome()->navigate(m_env.fanqieURL(worksListPath));
        if (selectedAccountID.get() == accountID)
            chromeConnected = true;
    } catch (const std::exception& e) {
        message = QString::fromUtf8(e.what());
    }
}

void FanqieUploadManager::syncVisibleOfficialWorks()
{
    if (isWorking || checkingOfficialStatus)
        return;
    checkingOfficialStatus = true;
    detachTask(readOfficialWorks(), u"核对官网作品状态"_s, m_log);
}

QCoro::Task<void> FanqieUploadManager::readOfficialWorks()
{
    auto self = shared_from_this();
    // The rows speak for the account whose Chrome was read, even if another one is selected meanwhile.
    const QString accountID = selectedAccountID;
    try {
        const std::optional<QJsonValue> path = co_await javaScript(u"location.pathname"_s);
        if (path != QJsonValue(worksListPath)) {
            message = u"请先打开 Chrome 官网成品发行列表"_s;
        } else {
            const std::optional<QJsonValue> scan = co_await javaScript(PageScripts::text(u"official-works.js"_s));
            qint64 count = 0;
            for (const QJsonObject& row : ReleaseSupport::stringMaps(scan.value_or(QJsonValue()))
                                              .value_or(QList<QJsonObject>())) {
                const QString id = row.value(u"id"_s).toString();
                const QString state = row.value(u"state"_s).toString();
                // Only a review state is taken from the page: any other word could make a song uploadable again.
                if (id.isEmpty() || !siteStates.contains(state))
                    continue;
                const auto job = std::find_if(jobs->cbegin(), jobs->cend(), [&](const FanqieUploadJob& j) {
                    return j.accountID == accountID && j.officialWorkID == id;
                });
                if (job == jobs->cend())
                    continue;
                const QString jobID = job->id; // the write below replaces the list the iterator points into
                applyOfficialStatus(jobID, state == siteStates.first() ? FanqieJobState::awaitingAuthorization : state,
                    StatusSource::officialWorksList);
                ++count;
            }
            message = u"已核对当前网页 %1 首；未显示的作品保持原状态，可搜索作品或翻页后继续核对"_s.arg(count);
        }
    } catch (const std::exception& e) {
        message = readFailure + QString::fromUtf8(e.what());
    }
    checkingOfficialStatus = false;
}
