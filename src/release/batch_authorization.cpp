#include "release/fanqie_upload_manager.h"

#include "release/release_support.h"

#include <QJsonArray>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

const QString personalIdentity = u"personal"_s;
const QString companyIdentity = u"company"_s;
const QString songNamesExpression = u"[...document.querySelectorAll('.auth-right-item .song-name')]"
                                    ".map(el => el.textContent.trim())"_s;

// The page's song names; anything but a list of texts counts as none.
QStringList pageNames(const std::optional<QJsonValue>& value)
{
    if (!value || !value->isArray())
        return {};
    QStringList names;
    for (const QJsonValue& name : value->toArray()) {
        if (!name.isString())
            return {};
        names.append(name.toString());
    }
    return names;
}

//! The one authorisation mode these jobs stored, if they agree on one.
std::optional<QString> storedMode(const JobList& jobs, const QStringList& ids)
{
    QSet<QString> modes;
    for (const FanqieUploadJob& job : jobs) {
        if (ids.contains(job.id) && job.authorizationMode)
            modes.insert(*job.authorizationMode);
    }
    return modes.size() == 1 ? std::optional(*modes.cbegin()) : std::nullopt;
}

const QString unansweredWord = u"submission-unanswered"_s;
const QString awaitingOnSite = u"待授权"_s; // the works list's word for "等待授权"

//! What the site answered a submission: its notice is an answer (a refusal, or an answer lost on the way), and
//! the operator reads it as the site wrote it.
QString submissionAnswer(const QString& notice)
{
    return notice.isEmpty() ? u"作品信息提交后官网没有回答"_s : u"作品信息提交后官网提示：%1"_s.arg(notice);
}

QString unclearSubmission(const QString& notice, const QString& seen = {})
{
    return submissionAnswer(notice) + u"；官网作品列表也无法确认本批是否已提交"_s
        + (seen.isEmpty() ? QString() : u"（"_s + seen + u"）"_s)
        + u"；为避免重复提交，未再次提交，请核对官网作品记录后继续"_s;
}

//! What the works list says of a submission of these titles.
enum class OnSite { Held, Absent, Unclear };

//! Held: every title waits at its authorisation; absent: no title is listed at all; anything else is unclear.
OnSite submissionOnSite(const std::optional<QMap<QString, QList<QJsonObject>>>& found, const QStringList& titles)
{
    if (!found || titles.isEmpty())
        return OnSite::Unclear;
    bool held = true;
    bool absent = true;
    for (const QString& title : titles) {
        if (!found->contains(title))
            return OnSite::Unclear;
        const QList<QJsonObject> rows = found->value(title);
        absent = absent && rows.isEmpty();
        held = held && std::any_of(rows.cbegin(), rows.cend(), [](const QJsonObject& row) {
            return row.value(u"state"_s).toString() == awaitingOnSite;
        });
    }
    return held ? OnSite::Held : absent ? OnSite::Absent : OnSite::Unclear;
}

//! The work id of the one row waiting at authorisation under one of the titles, by which the batch is opened.
std::optional<std::pair<QString, QString>> waitingWork(
    const QMap<QString, QList<QJsonObject>>& found, const QStringList& titles)
{
    for (const QString& title : titles) {
        QStringList ids;
        for (const QJsonObject& row : found.value(title)) {
            if (row.value(u"state"_s).toString() == awaitingOnSite)
                ids.append(row.value(u"id"_s).toString());
        }
        if (ids.size() == 1 && !ids.first().isEmpty())
            return std::pair(ids.first(), title);
    }
    return std::nullopt;
}

QString previewFailure(const QString& result)
{
    if (result == u"contract-mode-unverified"_s)
        return u"当前合同的授权方式无法确认，请返回官网选择签约模式页面，再按软件设置准备合同。"_s;
    if (result == u"signing-identity-not-certified"_s)
        return u"官网尚未认证所选签约身份，请先在官网完成认证。"_s;
    if (result == u"company-selection-required"_s)
        return u"账号有多家公司，请在发行设置或任务中填写公司主体名称。"_s;
    if (result == u"company-not-found"_s)
        return u"官网没有找到所选公司主体，请核对名称和认证状态。"_s;
    if (result == u"signing-identity-not-confirmed"_s)
        return u"官网未选中所选签约身份，请检查页面后继续。"_s;
    return u"未确认合同预览："_s + ReleaseSupport::pageResultText(result);
}

} // namespace

QCoro::Task<void> FanqieUploadManager::submitUploadForm(QStringList jobIDs, qint64 expectedCount)
{
    auto self = shared_from_this();
    // What the site lists before the first submission is never taken for this batch afterwards.
    co_await readWorksListedBefore(jobIDs);
    for (qint64 attempt = 0;; ++attempt) {
        // The site must never hold songs whose states, submission marks and attempts are not on disk: a marked
        // job is never uploaded again before the site is asked, and a late listing is waited for from the last
        // attempt.
        const QDateTime sentAt = QDateTime::currentDateTimeUtc();
        QMap<QString, FanqieUploadJob> before;
        for (const QString& id : std::as_const(jobIDs)) {
            changeJob(id, [&before, &sentAt](FanqieUploadJob& job) {
                before.insert(job.id, job);
                if (!job.submissionMarkedAt)
                    job.submissionMarkedAt = sentAt;
                QList<QDateTime> attempts = job.submissionAttempts.value_or(QList<QDateTime>());
                attempts.append(sentAt);
                job.submissionAttempts = attempts;
            });
        }
        if (const std::optional<QString> failure = co_await persistJobsNow()) {
            for (auto it = before.cbegin(); it != before.cend(); ++it) {
                changeJob(it.key(), [&it](FanqieUploadJob& job) {
                    job.submissionMarkedAt = it.value().submissionMarkedAt;
                    job.submissionAttempts = it.value().submissionAttempts;
                });
            }
            throw UploadError(u"发行记录写入失败，未提交番茄表单："_s + *failure);
        }
        const QJsonObject arguments {{u"expectedCount"_s, expectedCount}, {u"attempt"_s, attempt}};
        const QString result = ReleaseSupport::pageText(co_await asyncJavaScript(
            u"return await window.qvUploader.advanceFromFiles(expectedCount, attempt)"_s, arguments));
        if (result == u"authorization"_s) {
            co_await recordSubmissionAccepted(jobIDs);
            co_return;
        }
        if (result != unansweredWord)
            throw UploadError(u"未确认进入番茄授权步骤："_s + ReleaseSupport::pageResultText(result));
        // The site may hold what it did not answer: it is read before the form is submitted again.
        const QString notice = ReleaseSupport::pageText(co_await tryJavaScript(u"window.qvUploader.notice || ''"_s));
        if (co_await readSubmission(jobIDs, notice, sentAt)) {
            co_await recordSubmissionAccepted(jobIDs);
            co_return;
        }
        if (attempt >= 2)
            throw UploadError(
                u"作品信息提交重试两次仍失败；素材及页面已保留："_s + (notice.isEmpty() ? u"官网没有回答"_s : notice));
        log(submissionAnswer(notice) + u"；官网作品列表没有本批，重新提交（第 %1 次）"_s.arg(attempt + 1));
    }
}

QCoro::Task<void> FanqieUploadManager::recordSubmissionAccepted(QStringList jobIDs)
{
    auto self = shared_from_this();
    const QDateTime now = QDateTime::currentDateTimeUtc();
    bool changed = false;
    for (const QString& id : std::as_const(jobIDs)) {
        changed = changeJob(id, [&now](FanqieUploadJob& job) {
            if (!job.submissionAcceptedAt)
                job.submissionAcceptedAt = now;
        }) || changed;
    }
    // On disk before anything else happens on the site: nothing uploads this batch again.
    if (changed) {
        if (const std::optional<QString> failure = co_await persistJobsNow())
            throw UploadError(u"发行记录写入失败，未继续授权："_s + *failure);
    }
}

QCoro::Task<bool> FanqieUploadManager::pageListsBatch(QStringList titles)
{
    auto self = shared_from_this();
    QStringList names = pageNames(co_await tryJavaScript(songNamesExpression));
    names.sort();
    titles.sort();
    co_return !names.isEmpty() && names == titles;
}

QCoro::Task<bool> FanqieUploadManager::readSubmission(QStringList jobIDs, QString notice, QDateTime sentAt)
{
    auto self = shared_from_this();
    QStringList titles;
    QList<FanqieUploadJob> release;
    for (const QString& id : std::as_const(jobIDs)) {
        if (const std::optional<FanqieUploadJob> job = findJob(id)) {
            titles.append(job->title);
            release.append(*job);
        }
    }
    if (co_await pageListsBatch(titles))
        co_return true;
    const std::optional<QMap<QString, QList<QJsonObject>>> found = co_await searchWorksList(release, sentAt);
    const OnSite onSite = submissionOnSite(found, titles);
    if (onSite == OnSite::Absent)
        co_return false;
    if (onSite == OnSite::Unclear)
        throw UploadError(unclearSubmission(notice, found ? QString() : worksReadingNote));
    // What the site holds is on disk before anything else is asked: a stop from here on finds the batch waiting.
    for (const QString& id : std::as_const(jobIDs))
        update(id, FanqieJobState::awaitingAuthorization, ReleaseSupport::batchSubmittedDetail);
    if (const std::optional<QString> failure = co_await persistJobsNow())
        throw UploadError(u"发行记录写入失败，未继续授权："_s + *failure);
    log(submissionAnswer(notice) + u"；官网作品列表显示本批 %1 首待授权，不再提交，继续授权"_s.arg(titles.size()));
    if (co_await pageListsBatch(titles))
        co_return true;
    const std::optional<std::pair<QString, QString>> work = waitingWork(*found, titles);
    if (!work)
        throw UploadError(unclearSubmission(notice));
    co_await openBatchFromWorksList(work->first, work->second);
    co_return true;
}

QCoro::Task<void> FanqieUploadManager::advanceBatchToAuthorization(QStringList jobIDs, CancelToken cancel)
{
    auto self = shared_from_this();
    co_await submitUploadForm(jobIDs, jobIDs.size());
    for (const QString& id : std::as_const(jobIDs))
        update(id, FanqieJobState::awaitingAuthorization, ReleaseSupport::batchSubmittedDetail);
    authorizationJobIDs = jobIDs;
    co_await prepareContractPreview(cancel);
    const QString n = QString::number(jobIDs.size());
    message = authorizationJobIDs.isEmpty() ? n + u" 首发行完成 · 官网合同已开始生成"_s
                                            : u"番茄已接收 "_s + n + u" 首歌曲并进入授权步骤；最终审核以官网为准。"_s;
}

QCoro::Task<void> FanqieUploadManager::prepareContractPreview(CancelToken cancel)
{
    auto self = shared_from_this();
    QStringList names = pageNames(co_await javaScript(songNamesExpression)); // sets chromeConnected

    QStringList titles;
    QStringList identities;
    QStringList companies; // first occurrences in job order: a non-company batch passes the first job's
    for (const FanqieUploadJob& job : jobs.get()) {
        if (!authorizationJobIDs.contains(job.id))
            continue;
        titles.append(job.title);
        const QString identity = job.signingIdentity.value_or(personalIdentity);
        const QString company = job.signingCompany.value_or(QString());
        if (!identities.contains(identity))
            identities.append(identity);
        if (!companies.contains(company))
            companies.append(company);
    }
    std::sort(names.begin(), names.end());
    std::sort(titles.begin(), titles.end());
    if (names.isEmpty() || names != titles)
        throw UploadError(u"官网合同歌曲与本批队列不一致，请核对作品编号"_s);
    if (identities.size() != 1)
        throw UploadError(u"本批签约身份不一致，请分别发行。"_s);
    const QString identity = identities.first();
    if (identity == companyIdentity && companies.size() != 1)
        throw UploadError(u"本批公司主体不一致，请分别发行。"_s);

    const QString mode = authorizationMode;
    // A preview the page holds counts only in a mode the program asked for: the checked mode, else the one the
    // batch stored before its last request (a restart in between forgot the checked one).
    const std::optional<QString> knownMode
        = contractAuthorizationMode.get() ? contractAuthorizationMode.get() : storedMode(jobs, authorizationJobIDs);
    // On disk before the page is asked: a kill right after the request resumes in this mode.
    const QStringList asked = authorizationJobIDs;
    for (const QString& id : asked)
        changeJob(id, [&mode](FanqieUploadJob& job) { job.authorizationMode = mode; });
    if (const std::optional<QString> failure = co_await persistJobsNow())
        throw UploadError(u"发行记录写入失败，未准备合同："_s + *failure);
    const QJsonObject arguments {{u"mode"_s, mode}, {u"knownMode"_s, knownMode.value_or(QString())},
        {u"identity"_s, identity}, {u"company"_s, companies.value(0)}};
    const QString result = ReleaseSupport::pageText(co_await asyncJavaScript(
        u"return await window.qvUploader.prepareContract(mode, knownMode, identity, company)"_s, arguments));
    if (result != u"contract-preview"_s)
        throw UploadError(previewFailure(result));

    contractAuthorizationMode = mode;
    const QStringList ids = authorizationJobIDs;
    contractReady = true;
    message = u"本批 %1 首已核对合同；正在自动签署%2、%3授权。"_s.arg(ids.size())
                  .arg(signingIdentityLabel(identity), contractAuthorizationLabel());
    co_await completeSigning(std::move(cancel));
}
