#include "release/fanqie_upload_manager.h"

#include "platform/detach.h"
#include "release/automation/chrome_upload_session.h"
#include "release/automation/page_scripts.h"

#include <QJsonArray>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

const QString checkingPage = u"正在核对中断的发行页面"_s;
const QString noUniquePage = u"未找到唯一的本批页面，请核对官网作品记录，避免重复发行"_s;
const QString contractMismatch = u"官网合同与本批歌曲不一致，已保留现场"_s;
const QString batchGenerating = u"已恢复：本批官网合同已开始生成"_s;
const QString contractGenerating = u"已恢复：官网合同已开始生成"_s;
const QString generationSynced = u"本批已完成，已同步官网合同生成状态"_s;
const QString noMaterialsDraft = u"未找到可确认的本批素材草稿，请核对官网作品记录；保留已提交状态，避免重复发行"_s;
const QString materialsRestored = u"已确认本批停在素材页，已恢复发行队列"_s;

const QString contractStateScript = u"window.qvUploader.contractSubmissionState()"_s;
const QString batchMarkerScript = u"sessionStorage.getItem('qvReleaseBatchID')"_s;
const QString songNamesScript
    = u"[...document.querySelectorAll('.auth-right-item .song-name')].map(e=>e.textContent.trim())"_s;
const QString titleInputsScript = u"[...document.querySelectorAll('input[placeholder*=\"作品名称\"]')].map(e=>e.value)"_s;
const QString pagePathScript = u"location.pathname"_s;
const QString materialsStepScript
    = u"document.body.innerText.includes('点击添加歌曲') && !document.body.innerText.includes('确认签约协议')"_s;

QString textOf(const std::optional<QJsonValue>& value)
{
    return value && value->isString() ? value->toString() : QString();
}

//! A list of texts; anything else is the empty list.
QStringList textsOf(const std::optional<QJsonValue>& value)
{
    if (!value || !value->isArray())
        return {};
    QStringList texts;
    for (const QJsonValue& item : value->toArray()) {
        if (!item.isString())
            return {};
        texts.append(item.toString());
    }
    return texts;
}

QStringList sorted(QStringList texts)
{
    std::sort(texts.begin(), texts.end());
    return texts;
}

} // namespace

void FanqieUploadManager::startLiveCheck(QList<FanqieUploadJob> openJobs, QSet<QString> requestIDs)
{
    // Claimed in the caller's synchronous turn: a second continuation meanwhile stops at its busy test.
    message = checkingPage;
    isWorking = true;
    detachTask(liveCheck(std::move(openJobs), std::move(requestIDs)), checkingPage, m_log);
}

QCoro::Task<void> FanqieUploadManager::liveCheck(QList<FanqieUploadJob> openJobs, QSet<QString> requestIDs)
{
    auto self = shared_from_this();
    try {
        co_await inspectInterruptedPage(std::move(openJobs), std::move(requestIDs));
    } catch (const std::exception& e) {
        message = QString::fromUtf8(e.what());
    }
    isWorking = false;
}

QCoro::Task<void> FanqieUploadManager::inspectInterruptedPage(QList<FanqieUploadJob> openJobs, QSet<QString> requestIDs)
{
    auto self = shared_from_this();
    QStringList titles;
    QStringList ids;
    QSet<QString> batchIDs;
    bool mayStandAtMaterials = true;
    for (const FanqieUploadJob& job : std::as_const(openJobs)) {
        titles.append(job.title);
        ids.append(job.id);
        if (job.uploadBatchID)
            batchIDs.insert(*job.uploadBatchID);
        if (job.officialWorkID || job.state == FanqieJobState::awaitingAuthorization)
            mayStandAtMaterials = false;
    }
    const std::optional<QString> batchID
        = batchIDs.size() == 1 && !openJobs.isEmpty() ? openJobs.first().uploadBatchID : std::nullopt;

    if (!co_await chrome()->selectBatchPage(titles, batchID)) {
        message = noUniquePage;
        co_return;
    }
    co_await javaScript(PageScripts::text(u"uploader.js"_s));
    const QString contractState = textOf(co_await javaScript(contractStateScript));
    const std::optional<QJsonValue> markerValue = co_await javaScript(batchMarkerScript);
    if (!contractState.isEmpty() && markerValue && markerValue->isString()
        && batchIDs == QSet<QString> {markerValue->toString()}) {
        co_await recordGeneratedContract(ids, batchGenerating);
        co_return;
    }

    const QStringList songNames = textsOf(co_await javaScript(songNamesScript));
    if (!songNames.isEmpty()) {
        if (sorted(songNames) != sorted(titles)) {
            message = contractMismatch;
            co_return;
        }
        authorizationJobIDs = ids;
        if (!textOf(co_await javaScript(contractStateScript)).isEmpty()) {
            co_await recordGeneratedContract(ids, contractGenerating);
            co_return;
        }
        co_await prepareContractPreview(); // its own sentences stand
        co_return;
    }

    const QStringList inputs = textsOf(co_await javaScript(titleInputsScript));
    const QString path = textOf(co_await javaScript(pagePathScript));
    const bool titlesOfBatch = std::all_of(inputs.cbegin(), inputs.cend(), [&titles](const QString& value) {
        return value.trimmed().isEmpty() || titles.contains(value); // kept untrimmed: a stray space is not ours
    });
    const bool atMaterials = mayStandAtMaterials && path == QLatin1String(ChromeUploadSession::uploadPagePath)
        && !inputs.isEmpty() && titlesOfBatch && co_await javaScript(materialsStepScript) == QJsonValue(true);
    if (!atMaterials) {
        message = noMaterialsDraft;
        co_return;
    }
    jobs.modify([&requestIDs](QList<FanqieUploadJob>& list) {
        for (FanqieUploadJob& job : list) {
            if (requestIDs.contains(job.recordID) && !job.isReleased() && !job.officialWorkID) {
                job.state = FanqieJobState::waitingUpload;
                job.automaticUploadPaused = false;
            }
        }
    });
    persist();
    message = materialsRestored;
}

QCoro::Task<void> FanqieUploadManager::recordGeneratedContract(QStringList ids, QString detail)
{
    auto self = shared_from_this();
    QStringList kept;
    for (const QString& id : std::as_const(ids)) {
        // A job removed while the page was read has nothing left to confirm.
        if (findJob(id)) {
            update(id, FanqieJobState::submitted, detail);
            kept.append(id);
        }
    }
    persistConfirmedSubmission(kept);
    authorizationJobIDs.clear();
    contractReady = false;
    co_await chrome()->closeNewElectronicSignPages();
    co_await chrome()->closeCurrentUploadPage();
    message = generationSynced;
}
