/*
 * Collects an account's musicians by running a script in its Chrome page and stores them with the
 * account. collectMusicianInfo() raises the busy flags and detaches collectMusicians(), which
 * hands the script's answer to applyMusicianCollection() if the same account and panel are still
 * selected. A result not marked complete leaves the stored musicians as they were. isWorking also
 * blocks the upload actions, so the task has to clear it when it ends. reloadAndCollect() takes
 * the same path after reloading the page.
 */
#include "release/fanqie_upload_manager.h"

#include "platform/detach.h"
#include "release/automation/account_web_panel.h"
#include "release/automation/chrome_upload_session.h"
#include "release/automation/page_scripts.h"
#include "release/release_support.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

#include <cmath>

using namespace Qt::StringLiterals;

namespace {

const QString readFailure = u"读取音乐人资料失败："_s;
const QString unnamedAccount = u"已登录（昵称未获取）"_s;

QString escapedHTML(QString text)
{
    // The ampersand first, so the entities added after it stay as they are.
    return text.replace(u'&', u"&amp;"_s).replace(u'<', u"&lt;"_s).replace(u'>', u"&gt;"_s);
}

QList<FanqieMusician> collectedMusicians(const QJsonValue& value)
{
    QList<FanqieMusician> musicians;
    for (const QJsonObject& entry : ReleaseSupport::stringMaps(value).value_or(QList<QJsonObject>())) {
        const QString name = entry.value(u"name"_s).toString();
        if (name.isEmpty())
            continue;
        // An entry without an id key takes its name as the id; one without a name was skipped
        // above.
        FanqieMusician musician {entry.contains(u"id"_s) ? entry.value(u"id"_s).toString() : name, name};
        if (entry.contains(u"profileURL"_s))
            musician.profileURL = entry.value(u"profileURL"_s).toString();
        if (entry.contains(u"avatarURL"_s))
            musician.avatarURL = entry.value(u"avatarURL"_s).toString();
        musicians.append(musician);
    }
    return musicians;
}

//! A whole number of pages, else 1.
// The collection script stops after 100 pages; any other count is as malformed as a missing one.
int pageCount(const QJsonValue& value)
{
    constexpr double pageLimit = 100;
    // A value that is not a number becomes NaN, which fails both range comparisons below. So 3
    // gives 3, while 0, 2.5, 101 and a missing count give 1.
    const double pages = value.toDouble(std::nan(""));
    if (!value.isDouble() || !(pages >= 1 && pages <= pageLimit) || pages != std::trunc(pages))
        return 1;
    return static_cast<int>(pages);
}

} // namespace

void FanqieUploadManager::collectMusicianInfo()
{
    if (isWorking || uploadStarting)
        return;
    // Raised before the task starts, so a second request meanwhile returns above;
    // collectMusicians() lowers both flags at its end.
    isCollectingMusicians = true;
    isWorking = true;
    tellMusicians(u"正在遍历官网音乐人分页…"_s);
    detachTask(collectMusicians(selectedAccountID, webView.get()), u"采集音乐人资料"_s, m_log);
}

QCoro::Task<void> FanqieUploadManager::collectMusicians(QString accountID, std::shared_ptr<AccountWebPanel> panel)
{
    auto self = shared_from_this();
    try {
        // The collection script runs only on a page of the platform's domain. An address that is
        // missing or not text becomes an empty URL and leads to the request to log in.
        const std::optional<QJsonValue> address = co_await javaScript(u"location.href"_s);
        const QUrl page(address && address->isString() ? address->toString() : QString());
        if (!page.isValid() || page.host().isEmpty() || !m_env.isFanqieDomainHost(page.host())) {
            tellMusicians(u"请先在当前账号的番茄官方页面登录"_s);
        } else {
            const std::optional<QJsonValue> value = co_await javaScript(PageScripts::text(u"collect-musicians.js"_s));
            // Switched away meanwhile: the result belongs to an account that is no longer shown.
            if (selectedAccountID.get() == accountID && webView.get() == panel)
                applyMusicianCollection(accountID, value && value->isString() ? value->toString() : u"{}"_s);
        }
    } catch (const std::exception& e) {
        tellMusicians(readFailure + QString::fromUtf8(e.what()));
    }
    isWorking = false;
    isCollectingMusicians = false;
}

void FanqieUploadManager::applyMusicianCollection(const QString& accountID, const QString& text)
{
    QJsonParseError parsing;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &parsing);
    if (parsing.error != QJsonParseError::NoError) {
        tellMusicians(readFailure + parsing.errorString());
        return;
    }
    if (!document.isObject())
        return;
    const QJsonObject result = document.object();

    // Compared with JSON true, so a missing value or the text "true" counts as unfinished. That
    // covers the {} passed on when the script gave no text. The return comes before any account
    // data changes.
    if (result.value(u"complete"_s) != QJsonValue(true)) {
        const QJsonValue error = result.value(u"error"_s);
        tellMusicians(u"采集未完成："_s + (error.isString() ? error.toString() : u"请检查官网音乐人列表"_s)
            + u"；原有资料已保留。"_s);
        return;
    }

    const QList<FanqieMusician> musicians = collectedMusicians(result.value(u"musicians"_s));
    const QJsonValue account = result.value(u"account"_s);
    const QString name = account.isString() && !account.toString().isEmpty() ? account.toString() : unnamedAccount;
    chromeLoginStatus = u"已登录 · "_s + name;
    chromeLoginRequiredAccounts.remove(accountID);
    portalAccountName = name;
    renderChromeConnectionInfo();
    musicianCandidates = musicians;
    const auto selected = std::find_if(accounts->cbegin(), accounts->cend(),
        [this](const FanqieAccount& a) { return a.id == selectedAccountID.get(); });
    // The login status and candidates above are set even when the account is no longer in the
    // list; only a listed account is changed and written.
    if (selected != accounts->cend()) {
        const qsizetype index = selected - accounts->cbegin();
        accounts.modify([index, &name, &musicians](QList<FanqieAccount>& list) {
            list[index].portalName = name;
            list[index].musicians = musicians;
        });
        persistAccounts();
    }
    tellMusicians(u"已完整采集 %1 位音乐人（%2 页），按完整 ID 去重。"_s.arg(musicians.size())
                      .arg(pageCount(result.value(u"pages"_s))));
}

QCoro::Task<std::optional<QJsonValue>> FanqieUploadManager::javaScript(QString expression)
{
    auto self = shared_from_this();
    const QString accountID = selectedAccountID;
    std::optional<QJsonValue> value = co_await chrome()->evaluate(std::move(expression));
    // The answer speaks for the account it was asked of, not for one selected meanwhile.
    if (selectedAccountID.get() == accountID)
        chromeConnected = true;
    co_return value;
}

void FanqieUploadManager::renderChromeConnectionInfo()
{
    if (!webView.get())
        return;
    // The status holds a name read from the site, so it is escaped before it becomes part of the
    // markup.
    webView.get()->loadHTML(u"<html><body style='font-family:system-ui;padding:40px;color:#126c52'><h2>"_s
        + escapedHTML(chromeLoginStatus) + u"</h2><p>"_s + escapedHTML(accountLabel)
        + u"的登录状态自动保存在本机专属 Chrome 环境。关闭软件后重新打开，仍使用这个账号的环境。</p>"
          "<p>软件负责自动上传音频、歌词和封面，请在 Chrome 查看官方表单。</p></body></html>"_s);
}

void FanqieUploadManager::reloadPortal()
{
    detachTask(reloadAndCollect(), u"重新载入官网页面"_s, m_log);
}

QCoro::Task<void> FanqieUploadManager::reloadAndCollect()
{
    auto self = shared_from_this();
    try {
        const QString accountID = selectedAccountID;
        co_await chrome()->reload();
        if (selectedAccountID.get() == accountID)
            chromeConnected = true;
        // This only starts another detached task, which reports its own failures; the catch below
        // covers the reload. While other work runs the call returns at once, and the page is
        // reloaded without a collection.
        collectMusicianInfo();
    } catch (const std::exception& e) {
        tellMusicians(QString::fromUtf8(e.what()));
    }
}
