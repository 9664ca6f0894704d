#include "release/fanqie_upload_manager.h"

#include "platform/detach.h"
#include "platform/file_io.h"
#include "release/automation/chrome_upload_session.h"
#include "release/automation/page_scripts.h"
#include "release/release_support.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

const QString bindingCheckFile = u"artist-binding-check.json"_s;
const QString bindingCheckFailure = u"艺人选择核对失败："_s;
const QString artistPagePath = u"/creator/music/account/artist"_s;

//! What the check found, in a line the release page can show: without it the operator sees only that a
//! file was written.
QString bindingFindings(const QString& text)
{
    const QJsonObject answer = QJsonDocument::fromJson(text.toUtf8()).object();
    const QJsonArray names = answer.value(u"names"_s).toArray();
    const QJsonArray fields = answer.value(u"fields"_s).toArray();
    const auto bound = std::count_if(fields.cbegin(), fields.cend(),
        [](const QJsonValue& field) { return !field.toObject().value(u"values"_s).toArray().isEmpty(); });
    QString line = u"本页 %1 首歌，词曲与歌手栏 %2 个，其中 %3 个已绑定艺人 ID"_s.arg(names.size())
                       .arg(fields.size())
                       .arg(bound);
    const QString problem = answer.value(u"problem"_s).toString().trimmed();
    if (!problem.isEmpty())
        line += u"；页面提示："_s + problem.left(200);
    return line + u"。"_s;
}

} // namespace

void FanqieUploadManager::restartUnsubmittedDrafts()
{
    if (isWorking)
        return;
    static const QSet<QString> unsubmitted {
        FanqieJobState::awaitingWebSubmit, FanqieJobState::needsCheck, FanqieJobState::uploadInChrome};
    QStringList restarted;
    qsizetype marked = 0;
    for (const FanqieUploadJob& job : visibleJobs()) {
        // A job with a site work id is a submitted work whatever its state says.
        if (job.officialWorkID || job.submissionAcceptedAt || !unsubmitted.contains(job.state))
            continue;
        // A form that may have reached the site is never made ready for a new upload before the site was read.
        if (job.submissionMarkedAt)
            ++marked;
        else
            restarted.append(job.id);
    }
    for (const QString& id : std::as_const(restarted))
        update(id, FanqieJobState::waitingUpload, u"未提交草稿已重新准备；本地素材保留"_s);
    // What is left is not this control's: the press that goes on with it is named.
    QString left = u"；已提交作品保持原状态。"_s;
    if (!stoppedJobs().isEmpty())
        left = u"；已停止的发行请"_s + ReleaseSupport::continueAfterFailureText;
    else if (marked > 0)
        left = u"；%1 首草稿可能已提交到官网，请先点击“核对官网记录”"_s.arg(marked);
    if (restarted.isEmpty()) {
        message = u"没有可重新准备的未提交草稿"_s + left;
        return;
    }
    // Said first: the reload runs at once up to its first wait, and a failure it meets there must stay shown.
    message = u"已重新准备 %1 首未提交草稿"_s.arg(restarted.size()) + left;
    reloadPortal();
}

void FanqieUploadManager::inspectArtistBindings()
{
    if (isWorking)
        return;
    detachTask(inspectBindings(), u"核对艺人选择"_s, m_log);
}

QCoro::Task<void> FanqieUploadManager::inspectBindings()
{
    auto self = shared_from_this();
    try {
        const std::optional<QJsonValue> value = co_await javaScript(PageScripts::text(u"binding-check.js"_s));
        const QString text = value && value->isString() ? value->toString() : u"{}"_s;
        FileIO::writeAtomically(QFileInfo(jobsURL()).dir().filePath(bindingCheckFile), text.toUtf8());
        message = u"艺人选择状态已核对；词曲需为本人署名标签，歌手需绑定指定 ID。"_s + bindingFindings(text);
    } catch (const std::exception& e) {
        message = bindingCheckFailure + QString::fromUtf8(e.what());
    }
}

void FanqieUploadManager::openUploadPageInChrome()
{
    if (isWorking)
        return;
    detachTask(showChrome(), u"打开当前账号 Chrome"_s, m_log);
}

QCoro::Task<void> FanqieUploadManager::showChrome()
{
    auto self = shared_from_this();
    const QString accountID = selectedAccountID;
    const std::shared_ptr<ChromeUploadSession> session = chrome();
    try {
        bool shown = false;
        try {
            co_await session->show();
            shown = true;
        } catch (const ChromeUploadSession::Failure& failure) {
            if (!failure.isInterrupted())
                throw;
        }
        // The remembered page went away with its browser; showing it again never starts one, opening the
        // upload page does.
        if (!shown)
            co_await session->navigate(m_env.fanqieURL(QString::fromLatin1(ChromeUploadSession::uploadPagePath)));
        chromeLoginRequiredAccounts.remove(accountID);
        // Another account selected meanwhile: its own state stays as it is.
        if (selectedAccountID.get() == accountID) {
            chromeConnected = true;
            collectMusicianInfo();
        }
        message = u"已连接当前账号专属 Chrome，正在检查已保存的登录状态。"_s;
    } catch (const std::exception& e) {
        message = QString::fromUtf8(e.what());
    }
}

void FanqieUploadManager::openArtistProfiles()
{
    if (isWorking)
        return;
    detachTask(showArtistPage(), u"打开艺人页面"_s, m_log);
}

QCoro::Task<void> FanqieUploadManager::showArtistPage()
{
    auto self = shared_from_this();
    const QString accountID = selectedAccountID;
    try {
        co_await chrome()->navigate(m_env.fanqieURL(artistPagePath));
        if (selectedAccountID.get() == accountID)
            chromeConnected = true;
        tellMusicians(u"请在当前账号 Chrome 中选择艺人，再点击重新采集。"_s);
    } catch (const std::exception& e) {
        tellMusicians(QString::fromUtf8(e.what()));
    }
}
