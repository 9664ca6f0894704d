#include "release/fanqie_upload_manager.h"

#include "platform/detach.h"
#include "platform/file_io.h"
#include "platform/thread_pool.h"
#include "release/automation/chrome_upload_session.h"
#include "release/release_receipt_store.h"
#include "release/release_support.h"

using namespace Qt::StringLiterals;

namespace {

const QString personalIdentity = u"personal"_s;
const QString companyIdentity = u"company"_s;
const QString signingWord = u"signing"_s;
const QString submittedDetail = u"发行完成：官网已确认签署并显示合同生成中；最终审核以官网为准"_s;
const QString completedText = u"本批发行完成 · 官网合同已开始生成"_s;
constexpr int submissionChecks = 120;

const QString identityExpression = u"sessionStorage.getItem('qvSigningIdentity')"_s;
const QString submissionStateExpression = u"window.qvUploader.contractSubmissionState()"_s;

} // namespace

void FanqieUploadManager::confirmCurrentContract()
{
    if (!contractReady.get() || isWorking.get() || uploadStarting)
        return;
    isWorking = true;
    detachTask(confirmContractTask(), u"确认签署"_s, m_log);
}

QCoro::Task<void> FanqieUploadManager::confirmContractTask()
{
    auto self = shared_from_this();
    try {
        // Only a logout stops an operator's signing; a skip clears contractReady, which ends the poll.
        co_await completeSigning(m_workToken);
    } catch (const std::exception& e) {
        message = u"签署未确认："_s + QString::fromUtf8(e.what());
    }
    isWorking = false;
}

QCoro::Task<void> FanqieUploadManager::completeSigning(CancelToken cancel)
{
    auto self = shared_from_this();
    if (!contractReady.get() || authorizationJobIDs.isEmpty() || !contractAuthorizationMode.get()
        || *contractAuthorizationMode.get() != authorizationMode.get())
        throw UploadError(u"本批合同或授权方式未核对完成"_s);
    // The batch as it stood when signing began: receipts, states and the final clearing all speak for it.
    const QStringList ids = authorizationJobIDs;
    const QString mode = *contractAuthorizationMode.get();
    QSet<QString> identities;
    QSet<QString> companies;
    for (const FanqieUploadJob& job : jobs.get()) {
        if (!ids.contains(job.id))
            continue;
        identities.insert(job.signingIdentity.value_or(personalIdentity));
        companies.insert(job.signingCompany.value_or(QString()));
    }

    const std::optional<QJsonValue> pageIdentity = co_await javaScript(identityExpression);
    if (identities.size() != 1 || pageIdentity != QJsonValue(*identities.cbegin())) {
        contractReady = false;
        throw UploadError(u"签约身份已更改，请重新准备本批合同。"_s);
    }
    const QString identity = *identities.cbegin();
    message = u"自动确认签署并核对官网合同生成状态，期间不要重复提交。"_s;

    QString state = ReleaseSupport::pageText(co_await javaScript(submissionStateExpression));
    // A signature pressed before without an answer seen is never pressed again, whichever control asks: the site
    // is read instead.
    if (state.isEmpty() && signatureSent(ids)) {
        if (!co_await readPressedSignature(ids))
            throw UploadError(message);
        co_return;
    }
    if (state.isEmpty()) {
        // Only a company contract names a company; the page ignores it for the other identities.
        if (identity == companyIdentity && companies.size() != 1)
            throw UploadError(u"本批企业主体不一致，已停止签署"_s);
        const QString company = identity == companyIdentity ? *companies.cbegin() : QString();
        cancel.throwIfCancelled();
        recordSubmissionReceipt(ids, ReleaseReceiptStore::pending); // on disk before the site can see the click
        const QString answer
            = ReleaseSupport::pageText(co_await javaScript(u"window.qvUploader.confirmContract(%1, %2, %3)"_s.arg(
                jsString(identity), jsString(company), jsString(mode))));
        if (answer != signingWord)
            throw UploadError(ReleaseSupport::pageResultText(answer));
        const bool shown = co_await awaitContractGenerating(cancel, [this] {
            if (!contractReady.get())
                throw UploadError(u"本批合同状态发生变化，已停止收尾"_s);
        });
        if (!shown)
            throw UploadError(u"点击确认签署后未出现合同生成中；请核对当前官网页面，避免重复提交"_s);
    }

    for (const QString& id : ids)
        update(id, FanqieJobState::submitted, submittedDetail);
    // A deleted job has no state to confirm; its "pending" receipt still keeps the song from a second upload.
    QStringList kept;
    for (const QString& id : ids) {
        if (findJob(id))
            kept.append(id);
    }
    co_await persistConfirmedSubmission(kept);
    authorizationJobIDs.clear();
    contractReady = false;
    batchProgress = completedText;
    message = completedText;

    try {
        co_await chrome()->closeNewElectronicSignPages();
        co_await chrome()->closeCurrentUploadPage();
    } catch (const std::exception& e) {
        message = completedText + u"；页面未关闭："_s + QString::fromUtf8(e.what());
    }
}

QCoro::Task<bool> FanqieUploadManager::awaitContractGenerating(CancelToken cancel, std::function<void()> stillValid)
{
    auto self = shared_from_this();
    for (int check = 0; check < submissionChecks; ++check) {
        if (!ReleaseSupport::pageText(co_await javaScript(submissionStateExpression)).isEmpty())
            co_return true;
        if (stillValid)
            stillValid();
        co_await sleepFor(m_env.timing.contractSubmissionPoll, cancel);
    }
    co_return false;
}

void FanqieUploadManager::recordSubmissionReceipt(const QStringList& ids, const QString& value)
{
    QMap<QString, QString> receipts = submissionReceipts;
    for (const QString& id : ids)
        receipts.insert(id, value);
    saveReceipts(receipts);
    submissionReceipts = receipts;
}

QCoro::Task<void> FanqieUploadManager::persistConfirmedSubmission(QStringList ids)
{
    auto self = shared_from_this();
    // Both files are written here: an unreadable one goes aside first, or nothing is written.
    if (!keepAside(m_jobsFileUnreadable, jobsURL(), u"发行任务文件"_s))
        throw UploadError(u"发行任务文件无法读取且无法另存，未写入发行凭据"_s);
    if (!keepAside(m_receiptsFileUnreadable, receiptsURL(), u"发行凭据文件"_s))
        throw UploadError(u"发行凭据文件无法读取且无法另存，未写入新凭据"_s);
    ReleaseReceiptStore::confirmReceipts(ids, jobs, submissionReceipts, receiptsURL());
    submitJobsFile();
    co_await flushJobs();
    // Read back on the pool: the file may hold tens of thousands of jobs.
    QFuture<PoolOutcome<bool>> readBack = onThreadPool([path = jobsURL(), ids] {
        ReleaseReceiptStore::requireReleased(ids, ReleaseReceiptStore::decodeJobs(FileIO::readAll(path)));
        return true;
    });
    (co_await readBack).take();
}
