#include "release/fanqie_upload_manager.h"

#include "platform/detach.h"
#include "release/automation/chrome_upload_session.h"
#include "release/automation/page_scripts.h"
#include "release/release_receipt_store.h"
#include "release/release_support.h"

#include <QDateTime>
#include <QJsonArray>
#include <QHash>
#include <QMap>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

const QString worksListPath = u"/creator/music/finished/ugc"_s;
const QString readFailure = u"官网状态读取失败："_s;
constexpr int worksListChecks = 30;

//! The review states the works list shows; "待授权" is recorded as the job state "等待授权".
const QStringList siteStates {u"待授权"_s, FanqieJobState::inReview, FanqieJobState::published,
    FanqieJobState::rejected, FanqieJobState::takenDown};
const QStringList operatorStates {FanqieJobState::awaitingAuthorization, FanqieJobState::inReview,
    FanqieJobState::published, FanqieJobState::rejected, FanqieJobState::takenDown};

// "shown" once the search field is there; "loading" while the document still loads (its script may not have run).
const QString searchFieldProbe = u"document.querySelector('input[placeholder*=\"搜索作品\"]') ? 'shown' : "
                                 "document.readyState === 'complete' ? 'loaded' : 'loading'"_s;
// A page still loading is waited for this many looks at most: a busy machine may take long to run its script.
constexpr int worksListLoadingChecks = 10 * worksListChecks;
// A reading that never ends is given up after this many looks at it (the page's own limits end it long before).
constexpr int worksReadingLooks = 900;

//! Installs the works-list reader in the attached page; the expression's value is true.
QString worksReader()
{
    return PageScripts::text(u"official-works.js"_s);
}

//! What a reading that could not tell saw, in the operator's words.
QString unknownReadingText(const QString& title, const QString& why, const QString& seen)
{
    const QString search = u"搜索“%1”"_s.arg(title);
    const QString detail = seen.isEmpty() ? QString() : u"（%1）"_s.arg(seen);
    if (why == u"search-missing"_s)
        return u"官网作品列表没有搜索框"_s;
    if (why == u"list-loading"_s)
        return u"官网作品列表一直在加载"_s;
    if (why == u"search-unanswered"_s)
        return search + u"没有得到官网回答"_s;
    if (why == u"search-not-drawn"_s)
        return search + u"后，作品表格没有显示新的结果"_s;
    if (why == u"table-unreadable"_s)
        return search + u"后，作品表格既无作品也无“暂无数据”"_s;
    if (why == u"row-unreadable"_s)
        return search + u"的结果中有一行新作品读不出是否本首"_s + detail;
    if (why == u"row-without-id"_s)
        return search + u"的结果中有一行作品没有作品ID"_s + detail;
    if (why == u"no-baseline"_s)
        return search + u"的结果中有同名作品，本批提交前未记录官网已有作品，无法确认是否本首"_s + detail;
    if (why == u"several-new"_s)
        return search + u"的结果中有多首提交后新出现的同名作品"_s + detail;
    if (why == u"sibling-only"_s)
        return search + u"的结果只显示本批其他歌曲，未显示本首"_s + detail;
    if (why == u"page-not-drawn"_s || why == u"page-unchanged"_s)
        return search + u"的结果翻页后没有显示新的一页"_s + detail;
    if (why == u"too-many-pages"_s)
        return search + u"的结果页数过多"_s + detail;
    if (why == u"count-mismatch"_s)
        return search + u"的结果条数与官网总数不一致"_s + detail;
    if (why == u"unfinished"_s)
        return search + u"未能在限定时间内读完"_s;
    return search + u"的结果未能读取"_s + detail;
}

void setOfficialStatus(FanqieUploadJob& job, const QString& state, const QString& source)
{
    job.state = state;
    job.statusSource = source;
    job.statusCheckedAt = QDateTime::currentDateTimeUtc();
    job.detail = u"官网状态："_s + state + u"；"_s + source;
}

} // namespace

void FanqieUploadManager::applyOfficialStatus(const QString& jobID, const QString& state, const QString& source)
{
    if (changeJob(jobID, [&state, &source](FanqieUploadJob& job) { setOfficialStatus(job, state, source); }))
        persist();
}

qint64 FanqieUploadManager::applyWorksListRows(const QString& accountID, const QList<QJsonObject>& rows)
{
    // The account's first job of each site work id; the rows' states end in one change and one write.
    QHash<QString, qsizetype> byWork;
    qsizetype position = 0;
    for (const FanqieUploadJob& job : jobs.get()) {
        if (job.accountID == accountID && job.officialWorkID && !byWork.contains(*job.officialWorkID))
            byWork.insert(*job.officialWorkID, position);
        ++position;
    }
    QMap<qsizetype, FanqieUploadJob> changed;
    qint64 count = 0;
    for (const QJsonObject& row : rows) {
        const QString id = row.value(u"id"_s).toString();
        const QString state = row.value(u"state"_s).toString();
        // Only a review state is taken from the page: any other word could make a song uploadable again.
        if (id.isEmpty() || !siteStates.contains(state))
            continue;
        const qsizetype at = byWork.value(id, -1);
        if (at < 0)
            continue;
        auto job = changed.find(at);
        if (job == changed.end())
            job = changed.insert(at, jobs->at(at));
        setOfficialStatus(*job, state == siteStates.first() ? FanqieJobState::awaitingAuthorization : state,
            StatusSource::officialWorksList);
        ++count;
    }
    if (!changed.isEmpty()) {
        jobs.modify([&changed](JobList& list) {
            for (auto it = changed.begin(); it != changed.end(); ++it)
                list.replace(it.key(), std::move(it.value()));
        });
        persist();
    }
    return count;
}

std::optional<QString> FanqieUploadManager::worksListState(const QList<QJsonObject>& rows)
{
    if (rows.isEmpty())
        return QString();
    const QString first = rows.first().value(u"state"_s).toString();
    const bool agree = std::all_of(rows.cbegin(), rows.cend(),
        [&first](const QJsonObject& row) { return row.value(u"state"_s).toString() == first; });
    if (!agree || !siteStates.contains(first))
        return std::nullopt;
    return first;
}

std::optional<QString> FanqieUploadManager::worksRowID(
    const QString& jobID, const QString& accountID, const QList<QJsonObject>& rows) const
{
    const std::optional<FanqieUploadJob> job = findJob(jobID);
    if (!job)
        return std::nullopt;
    if (job->officialWorkID)
        return job->officialWorkID;
    // A work id is bound only where one row shows the title, and no other song of the account holds it.
    const QString rowID = rows.size() == 1 ? rows.first().value(u"id"_s).toString() : QString();
    const bool taken = std::any_of(jobs->cbegin(), jobs->cend(), [&](const FanqieUploadJob& other) {
        return other.id != jobID && other.accountID == accountID && other.officialWorkID == rowID;
    });
    return rowID.isEmpty() || taken ? std::nullopt : std::optional(rowID);
}

void FanqieUploadManager::takeWorksListState(
    const QString& jobID, const QString& state, const std::optional<QString>& workID)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const bool changed = changeJob(jobID, [&](FanqieUploadJob& job) {
        if (workID && !job.officialWorkID)
            job.officialWorkID = *workID;
        if (!job.submittedAt)
            job.submittedAt = now;
        if (state == siteStates.first()) {
            // Not signed yet: a stopped release stays stopped, and its press goes on from the site's state.
            job.state = FanqieJobState::awaitingAuthorization;
            job.statusSource = StatusSource::officialWorksList;
            job.statusCheckedAt = now;
            return;
        }
        if (job.releaseMark == ReleaseMark::failed) {
            job.releaseMark.reset();
            job.releaseMarkedAt.reset();
        }
        job.submissionMarkedAt.reset();
        setOfficialStatus(job, state, StatusSource::officialWorksList);
    });
    if (changed)
        persist();
}

QMap<QString, QString> FanqieUploadManager::takeWorksList(
    const QStringList& ids, const QString& accountID, const QMap<QString, QList<QJsonObject>>& found)
{
    QMap<QString, QString> taken;
    for (const QString& id : ids) {
        const std::optional<FanqieUploadJob> job = findJob(id);
        if (!job || job->isReleased())
            continue;
        const QList<QJsonObject> rows = found.value(job->title);
        const std::optional<QString> state = worksListState(rows);
        if (!state || state->isEmpty())
            continue;
        takeWorksListState(id, *state, worksRowID(id, accountID, rows));
        taken.insert(id, *state);
    }
    return taken;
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
    QStringList titles;
    QList<FanqieUploadJob> kept;
    QSet<QString> batches;
    bool unbatched = false;
    for (const FanqieUploadJob& job : visibleJobs()) {
        if (!onKeptPage(job))
            continue;
        kept.append(job);
        if (!titles.contains(job.title))
            titles.append(job.title);
        if (job.uploadBatchID)
            batches.insert(*job.uploadBatchID);
        else
            unbatched = true;
    }
    if (titles.isEmpty()) {
        detachTask(openWorksList(), u"打开官网作品列表"_s, m_log);
        return;
    }
    // A batch's page may be kept in the browser: the list is read beside it, never in its place.
    if (checkingOfficialStatus)
        return;
    checkingOfficialStatus = true;
    message = u"正在另开标签页核对官网作品记录"_s;
    const std::optional<QString> batchID
        = batches.size() == 1 && !unbatched ? std::optional(*batches.cbegin()) : std::nullopt;
    detachTask(checkKeptBatchOnSite(kept, batchID), u"核对官网作品记录"_s, m_log);
}

bool FanqieUploadManager::onKeptPage(const FanqieUploadJob& job)
{
    return !job.isReleased() && job.state != FanqieJobState::cancelled
        && (!uploadableStates().contains(job.state) || job.submissionMarkedAt
            || job.detail == ReleaseSupport::stoppedByLogoutDetail);
}

QCoro::Task<void> FanqieUploadManager::checkKeptBatchOnSite(
    QList<FanqieUploadJob> keptJobs, std::optional<QString> batchID)
{
    auto self = shared_from_this();
    const QStringList titles = titlesOf(keptJobs);
    const QString accountID = selectedAccountID;
    const std::shared_ptr<ChromeUploadSession> session = chrome();
    bool pageKept = false;
    bool browserWasRunning = true;
    const auto kept = [&pageKept] { return pageKept ? u"；本批网页已保留"_s : u"；账号浏览器中没有本批网页"_s; };
    try {
        // Asked before the list starts a browser: after a restart the batch's page may have gone with the old one.
        browserWasRunning = co_await session->browserRunning();
        if (browserWasRunning)
            pageKept = co_await session->selectBatchPage(titles, batchID) > 0;
        const std::optional<QMap<QString, QList<QJsonObject>>> found = co_await searchWorksList(keptJobs);
        if (!found) {
            message = u"官网作品记录未能核对："_s + worksReadingNote + kept();
        } else {
            QList<QJsonObject> rows;
            for (const QList<QJsonObject>& shown : *found)
                rows.append(shown);
            applyWorksListRows(accountID, rows);
            const QString untaken = takeKeptJobsFromList(accountID, titles, *found);
            QStringList released;
            for (const FanqieUploadJob& job : jobs.get()) {
                if (job.accountID == accountID && titles.contains(job.title) && job.isReleased()
                    && submissionReceipts.value(job.id) == ReleaseReceiptStore::pending)
                    released.append(job.id);
            }
            if (!released.isEmpty())
                co_await persistConfirmedSubmission(released);
            message = u"官网作品记录："_s + worksFoundText(titles, *found) + untaken + kept();
        }
    } catch (const std::exception& e) {
        message = readFailure + QString::fromUtf8(e.what()) + kept();
    }
    if (!browserWasRunning)
        co_await session->closeIfIdle(); // a browser started only to read the list ends with it
    checkingOfficialStatus = false;
}

QString FanqieUploadManager::takeKeptJobsFromList(
    const QString& accountID, const QStringList& titles, const QMap<QString, QList<QJsonObject>>& found)
{
    QStringList untaken;
    for (const FanqieUploadJob& job : jobs->values()) {
        const QList<QJsonObject> rows = found.value(job.title);
        if (job.accountID != accountID || job.officialWorkID || !titles.contains(job.title) || rows.isEmpty()
            || !onKeptPage(job))
            continue;
        // Only a release that may have reached the site is the listed work's; the title's one row tells its state
        // and work id, as the continuation takes them.
        const std::optional<QString> state = rows.size() == 1 ? worksListState(rows) : std::nullopt;
        const std::optional<QString> workID = worksRowID(job.id, accountID, rows);
        if (!mayHaveReachedSite({job}) || !state || !workID) {
            if (!untaken.contains(job.title))
                untaken.append(job.title);
            continue;
        }
        takeWorksListState(job.id, *state, workID);
    }
    if (untaken.isEmpty())
        return {};
    return u"；未记录 %1 首（%2）：无法唯一对应官网作品"_s.arg(untaken.size()).arg(untaken.join(u"、"_s));
}

QString FanqieUploadManager::worksFoundText(const QStringList& titles, const QMap<QString, QList<QJsonObject>>& found)
{
    // Per site state, the titles listed in it, in the states' order of first appearance; then those not listed.
    QStringList states;
    QMap<QString, QStringList> byState;
    QStringList missing;
    for (const QString& title : titles) {
        const QList<QJsonObject> rows = found.value(title);
        if (rows.isEmpty())
            missing.append(title);
        for (const QJsonObject& row : rows) {
            const QString state = row.value(u"state"_s).toString().trimmed();
            const QString shown = state.isEmpty() ? u"状态未显示"_s : state;
            if (!states.contains(shown))
                states.append(shown);
            if (!byState[shown].contains(title))
                byState[shown].append(title);
        }
    }
    if (states.isEmpty())
        return u"本批 %1 首均未在官网作品列表中找到"_s.arg(titles.size());
    QStringList parts;
    for (const QString& state : std::as_const(states)) {
        const QStringList listed = byState.value(state);
        parts.append(u"%1 %2 首（%3）"_s.arg(state).arg(listed.size()).arg(listed.join(u"、"_s)));
    }
    if (!missing.isEmpty())
        parts.append(u"未找到 %1 首（%2）"_s.arg(missing.size()).arg(missing.join(u"、"_s)));
    return u"本批 %1 首中，"_s.arg(titles.size()) + parts.join(u"，"_s);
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
            const std::optional<QJsonValue> scan
                = co_await javaScript(u"("_s + worksReader() + u"\n) && window.qvWorks.rows()"_s);
            const qint64 count = applyWorksListRows(
                accountID, ReleaseSupport::stringMaps(scan.value_or(QJsonValue())).value_or(QList<QJsonObject>()));
            message = u"已核对当前网页 %1 首；未显示的作品保持原状态，可搜索作品或翻页后继续核对"_s.arg(count);
        }
    } catch (const std::exception& e) {
        message = readFailure + QString::fromUtf8(e.what());
    }
    checkingOfficialStatus = false;
}

QStringList FanqieUploadManager::titlesOf(const QList<FanqieUploadJob>& release)
{
    QStringList titles;
    for (const FanqieUploadJob& job : release) {
        if (!titles.contains(job.title))
            titles.append(job.title);
    }
    return titles;
}

QJsonObject FanqieUploadManager::worksReadingOptions(const QString& title, const QList<FanqieUploadJob>& release) const
{
    // Only rows listed before every job of the title count as earlier works; a job without that reading leaves
    // every row of its title unproven.
    std::optional<QSet<QString>> before;
    bool unread = false;
    QJsonArray known;
    QSet<QString> mine;
    QJsonArray siblings;
    for (const FanqieUploadJob& job : release) {
        mine.insert(job.id);
        if (job.title != title) {
            if (!siblings.contains(job.title))
                siblings.append(job.title);
            continue;
        }
        if (job.officialWorkID)
            known.append(*job.officialWorkID);
        if (!job.worksListedBefore) {
            unread = true;
            continue;
        }
        const QSet<QString> ids(job.worksListedBefore->cbegin(), job.worksListedBefore->cend());
        before = before ? *before & ids : ids;
    }
    const std::optional<QString> accountID = release.isEmpty() ? std::nullopt : release.first().accountID;
    QJsonArray others;
    for (const FanqieUploadJob& job : jobs.get()) {
        // Works bound to the account's other releases are theirs, never this release's.
        if (!mine.contains(job.id) && job.accountID == accountID && job.officialWorkID)
            others.append(*job.officialWorkID);
    }
    QJsonObject options {{u"known"_s, known}, {u"others"_s, others}, {u"siblings"_s, siblings}};
    if (before && !unread)
        options.insert(u"before"_s, QJsonArray::fromStringList(QStringList(before->cbegin(), before->cend())));
    return options;
}

QCoro::Task<std::optional<QMap<QString, QList<QJsonObject>>>> FanqieUploadManager::searchWorksList(
    QList<FanqieUploadJob> release, std::optional<QDateTime> sentAt)
{
    auto self = shared_from_this();
    const QStringList titles = titlesOf(release);
    QMap<QString, QJsonObject> options;
    for (const QString& title : titles)
        options.insert(title, worksReadingOptions(title, release));
    // A tab of its own: the batch's own tab, if it is still open, stays as it is and is the page again afterwards.
    co_await chrome()->openSidePage(m_env.fanqieURL(worksListPath));
    std::optional<QMap<QString, QList<QJsonObject>>> found;
    std::exception_ptr failure;
    try {
        const std::optional<QDateTime> listedBy
            = sentAt ? std::optional(sentAt->addMSecs(qint64(m_env.timing.worksListing.count()))) : std::nullopt;
        const QDateTime readFrom = QDateTime::currentDateTimeUtc();
        found = co_await readWorksOfTitles(titles, options);
        const bool unlisted = found && std::any_of(found->cbegin(), found->cend(), [](const QList<QJsonObject>& rows) {
            return rows.isEmpty();
        });
        // A list may show a work only a while after its submission: "not listed" in a reading that began so soon
        // proves nothing yet, however long the reading took.
        if (unlisted && listedBy && readFrom < *listedBy) {
            const qint64 left = std::max<qint64>(0, QDateTime::currentDateTimeUtc().msecsTo(*listedBy));
            message = u"官网作品列表暂未显示本批全部歌曲；新作品可能稍后才显示，%1 秒后再次核对，期间不重复提交"_s.arg(
                std::max<qint64>(1, (left + 999) / 1000));
            log(message);
            // A timer may end its wait a little early; the reading that decides begins only after that time.
            for (qint64 wait = left; wait > 0; wait = QDateTime::currentDateTimeUtc().msecsTo(*listedBy))
                co_await sleepFor(std::chrono::milliseconds(wait), m_workToken);
            co_await chrome()->load(m_env.fanqieURL(worksListPath));
            found = co_await readWorksOfTitles(titles, options);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    co_await closeWorksSidePage();
    if (failure)
        std::rethrow_exception(failure);
    co_return found;
}

QCoro::Task<void> FanqieUploadManager::closeWorksSidePage()
{
    auto self = shared_from_this();
    try {
        co_await chrome()->closeSidePage();
    } catch (const std::exception& e) {
        log(u"官网作品列表页未能关闭："_s + QString::fromUtf8(e.what()));
    }
}

QCoro::Task<void> FanqieUploadManager::readWorksListedBefore(QStringList jobIDs)
{
    auto self = shared_from_this();
    QList<FanqieUploadJob> unread;
    for (const QString& id : std::as_const(jobIDs)) {
        const std::optional<FanqieUploadJob> job = findJob(id);
        // Only before the job's first submission: afterwards the list may already show its own work.
        if (job && !job->worksListedBefore && !job->submissionAttempts && !job->submissionMarkedAt
            && !job->siteAccepted())
            unread.append(*job);
    }
    if (unread.isEmpty())
        co_return;
    const QStringList titles = titlesOf(unread);
    co_await chrome()->openSidePage(m_env.fanqieURL(worksListPath));
    QMap<QString, QStringList> listed;
    std::exception_ptr failure;
    try {
        worksReadingNote.clear();
        if (!co_await worksListShown())
            worksReadingNote = u"官网作品列表没有搜索框"_s;
        for (const QString& title : titles) {
            if (!worksReadingNote.isEmpty())
                break;
            const QJsonObject baseline {{u"mode"_s, u"baseline"_s}};
            const WorksTitleReading reading = co_await readWorksTitle(title, baseline);
            if (reading.answer != u"listed"_s) {
                worksReadingNote = reading.note;
                break;
            }
            listed.insert(title, reading.ids);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    co_await closeWorksSidePage();
    if (failure)
        std::rethrow_exception(failure);
    // Without it the release still goes out; afterwards every row of an unread title is "cannot tell".
    if (!worksReadingNote.isEmpty())
        log(u"提交前未能记录官网已有作品："_s + worksReadingNote + u"；提交后官网同名作品一律无法确认"_s);
    bool changed = false;
    for (const FanqieUploadJob& job : std::as_const(unread)) {
        if (!listed.contains(job.title))
            continue;
        changed = changeJob(job.id, [&listed](FanqieUploadJob& stored) {
            stored.worksListedBefore = listed.value(stored.title);
        }) || changed;
    }
    if (changed)
        persist();
}

QCoro::Task<std::optional<QMap<QString, QList<QJsonObject>>>> FanqieUploadManager::readWorksOfTitles(
    QStringList titles, QMap<QString, QJsonObject> options)
{
    auto self = shared_from_this();
    worksReadingNote.clear();
    if (!co_await worksListShown()) {
        worksReadingNote = u"官网作品列表没有搜索框"_s;
        log(worksReadingNote + u"，未能核对本批"_s);
        co_return std::nullopt;
    }
    QMap<QString, QList<QJsonObject>> found;
    for (const QString& title : std::as_const(titles)) {
        const WorksTitleReading reading = co_await readWorksTitle(title, options.value(title));
        if (reading.answer != u"found"_s && reading.answer != u"absent"_s) {
            worksReadingNote = reading.note;
            log(u"官网作品列表无法确认："_s + reading.note);
            co_return std::nullopt;
        }
        found.insert(title, reading.rows);
    }
    co_return found;
}

QCoro::Task<FanqieUploadManager::WorksTitleReading> FanqieUploadManager::readWorksTitle(
    QString title, QJsonObject options)
{
    auto self = shared_from_this();
    co_await javaScript(worksReader());
    const QJsonObject arguments {{u"title"_s, title}, {u"options"_s, options}};
    co_await asyncJavaScript(u"return window.qvWorks.begin(title, options)"_s, arguments);
    // The reading runs in the page and may take long (a slow page, many pages): it is looked at, not awaited.
    for (int look = 1; look <= worksReadingLooks; ++look) {
        co_await sleepFor(m_env.timing.worksListCheck, m_workToken);
        const std::optional<QJsonValue> result = co_await javaScript(u"window.qvWorks.result()"_s);
        if (!result || !result->isObject())
            continue;
        const QJsonObject answer = result->toObject();
        WorksTitleReading reading {answer.value(u"answer"_s).toString(), {}, {}, {}};
        for (const QJsonValue& row : answer.value(u"rows"_s).toArray())
            reading.rows.append(row.toObject());
        for (const QJsonValue& id : answer.value(u"ids"_s).toArray())
            reading.ids.append(id.toString());
        if (reading.answer == u"found"_s || reading.answer == u"absent"_s || reading.answer == u"listed"_s)
            co_return reading;
        reading.answer = u"unknown"_s;
        reading.note
            = unknownReadingText(title, answer.value(u"why"_s).toString(), answer.value(u"seen"_s).toString());
        co_return reading;
    }
    co_return WorksTitleReading {u"unknown"_s, {}, {}, unknownReadingText(title, u"unfinished"_s, {})};
}

QCoro::Task<bool> FanqieUploadManager::worksListShown()
{
    auto self = shared_from_this();
    // A look that fails to answer, or a loaded page without the field, counts; a page still loading counts only
    // toward a longer limit, since on a busy machine its script may come long after the page.
    int looks = 0;
    for (int check = 1;; ++check) {
        const std::optional<QJsonValue> shown = co_await tryJavaScript(searchFieldProbe);
        if (shown == QJsonValue(u"shown"_s))
            co_return true;
        if (shown != QJsonValue(u"loading"_s))
            ++looks;
        if (looks == worksListChecks || check == worksListLoadingChecks)
            co_return false;
        co_await sleepFor(m_env.timing.worksListCheck, m_workToken);
    }
}

QCoro::Task<void> FanqieUploadManager::openBatchFromWorksList(QString workID, QString title)
{
    auto self = shared_from_this();
    co_await chrome()->load(m_env.fanqieURL(worksListPath));
    // The form's document has no search field: the list's does, once it has loaded.
    if (!co_await worksListShown())
        throw UploadError(u"官网作品列表没有打开，未能继续本批授权"_s);
    // The work's own row, by its id: no other row of the title is read as it.
    const QJsonObject own {{u"mode"_s, u"own"_s}, {u"known"_s, QJsonArray {workID}}};
    const WorksTitleReading reading = co_await readWorksTitle(title, own);
    const auto row = std::find_if(reading.rows.cbegin(), reading.rows.cend(),
        [&workID](const QJsonObject& shown) { return shown.value(u"id"_s).toString() == workID; });
    if (row == reading.rows.cend())
        throw UploadError(u"官网作品列表未能确认本批作品，未能继续本批授权"_s
            + (reading.note.isEmpty() ? QString() : u"："_s + reading.note));
    // The reading ends on its last page: the work's own page is shown again before its edit icon is clicked.
    const QJsonObject pageArguments {{u"page"_s, row->value(u"page"_s).toInt(1)}};
    if (co_await asyncJavaScript(u"return await window.qvWorks.turnTo(page)"_s, pageArguments) != QJsonValue(true))
        throw UploadError(u"官网作品列表未能翻到本批作品所在页，未能继续本批授权"_s);
    co_await openShownWorkAuthorization(workID);
}

void FanqieUploadManager::resumeSubmittedBatch()
{
    const QString workID = resumeWorkID.get().trimmed();
    if (isWorking || workID.size() < 10 || !ReleaseSupport::allNumberCharacters(workID))
        return;
    isWorking = true;
    detachTask(resumeBatch(workID), u"恢复已提交批次"_s, m_log);
}

QCoro::Task<void> FanqieUploadManager::resumeBatch(QString workID)
{
    auto self = shared_from_this();
    try {
        co_await chrome()->navigate(m_env.fanqieURL(worksListPath));
        co_await openWorkAuthorization(workID);
        co_await prepareContractPreview(m_workToken);
    } catch (const std::exception& e) {
        message = u"恢复合同失败："_s + QString::fromUtf8(e.what());
    }
    isWorking = false;
}

QCoro::Task<void> FanqieUploadManager::openWorkAuthorization(QString workID)
{
    auto self = shared_from_this();
    const QString listed = u"(document.body?.innerText || '').includes("_s + jsString(workID) + u")"_s;
    // A list still loading may fail to answer: that is one more look, not a failure.
    for (int check = 1;; ++check) {
        const std::optional<QJsonValue> shown = co_await tryJavaScript(listed);
        if (shown == QJsonValue(true))
            break;
        co_await sleepFor(m_env.timing.worksListCheck, m_workToken);
        if (check == worksListChecks)
            throw UploadError(u"当前官网列表没有该作品，请搜索作品后再恢复"_s);
    }
    co_await openShownWorkAuthorization(workID);
}

QCoro::Task<void> FanqieUploadManager::openShownWorkAuthorization(QString workID)
{
    auto self = shared_from_this();
    co_await javaScript(PageScripts::text(u"uploader.js"_s));
    const QJsonObject arguments {{u"workID"_s, workID}};
    const QString word = ReleaseSupport::pageText(
        co_await asyncJavaScript(u"return await window.qvUploader.resumeContract(workID)"_s, arguments));
    if (word != u"authorization"_s)
        throw UploadError(u"恢复未确认："_s + ReleaseSupport::pageResultText(word));
}

void FanqieUploadManager::prepareCurrentContract()
{
    if (isWorking)
        return;
    isWorking = true;
    detachTask(prepareContractAgain(), u"重新准备合同"_s, m_log);
}

QCoro::Task<void> FanqieUploadManager::prepareContractAgain()
{
    auto self = shared_from_this();
    try {
        const std::optional<QString> checkedMode = contractAuthorizationMode.get();
        // A contract checked in the current mode whose tab shows the contract step was clicked but not recorded.
        bool signing = false;
        if (!authorizationJobIDs.isEmpty() && checkedMode && *checkedMode == authorizationMode.get())
            signing = co_await chrome()->resumeSigningPage();
        co_await javaScript(PageScripts::text(u"uploader.js"_s));
        if (signing) {
            contractReady = true;
            co_await completeSigning(m_workToken);
        } else {
            co_await prepareContractPreview(m_workToken);
        }
    } catch (const std::exception& e) {
        message = u"合同预览未完成："_s + QString::fromUtf8(e.what());
    }
    isWorking = false;
}
