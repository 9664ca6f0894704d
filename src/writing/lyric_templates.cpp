#include "model/app_model.h"

#include "platform/user_defaults.h"
#include "writing/reply_fields.h"

#include <QPointer>

using namespace Qt::StringLiterals;

namespace {

const QString systemTemplate = u"system"_s;

//! Every value of every item is a text; one item of another shape spoils the whole answer.
bool onlyTextValues(const QList<QJsonObject>& items)
{
    for (const QJsonObject& item : items) {
        for (auto it = item.constBegin(); it != item.constEnd(); ++it) {
            if (!it.value().isString())
                return false;
        }
    }
    return true;
}

} // namespace

void AppModel::refreshLyricTemplates(bool force)
{
    if (!isAuthenticated())
        return;
    const QDateTime now = writingClock();
    if (!force && m_lyricTemplatesCheckedAt.secsTo(now) <= 60)
        return;
    // The check time moves before the request, whatever it brings: a failing service is asked once a minute.
    m_lyricTemplatesCheckedAt = now;
    detach(runLyricTemplateRefresh(), u"同步歌词模板"_s);
}

QCoro::Task<void> AppModel::runLyricTemplateRefresh()
{
    ServiceRequest request = serviceRequest(u"/v1/workflow/lyric-templates"_s);
    addAuth(request);
    const quint64 session = m_sessionEpoch;
    const QPointer<AppModel> alive(this);
    QJsonObject answer;
    try {
        answer = co_await sendRequest(std::move(request));
    } catch (const std::exception&) {
        if (!alive)
            co_return;
        if (sessionRefused(session)) {
            // The login ended, the service is fine: say so, and let the next login's first pass ask again.
            lyricTemplateMessage = SessionText::loginExpired;
            m_lyricTemplatesCheckedAt = QDateTime(QDate(1, 1, 1), QTime(0, 0), Qt::UTC);
        } else {
            lyricTemplateMessage = u"模板同步暂不可用，保留已有选择。"_s;
        }
        co_return;
    }
    if (alive)
        applyLyricTemplates(answer);
}

void AppModel::applyLyricTemplates(const QJsonObject& answer)
{
    const std::optional<QList<QJsonObject>> items = ReplyFields::objectList(answer, u"items");
    if (!items || !onlyTextValues(*items))
        return;
    const bool offersSystem = std::any_of(items->cbegin(), items->cend(),
        [](const QJsonObject& item) { return item.value(u"id").toString() == systemTemplate; });
    if (!offersSystem)
        return;

    QList<LyricStyleTemplate> templates;
    for (const QJsonObject& item : *items) {
        if (item.contains(u"id") && item.contains(u"name"))
            templates.append(LyricStyleTemplate {item.value(u"id").toString(), item.value(u"name").toString()});
    }
    lyricTemplates = templates;

    const QString chosen = lyricTemplateID();
    const bool chosenOffered = std::any_of(
        templates.cbegin(), templates.cend(), [&chosen](const LyricStyleTemplate& t) { return t.id == chosen; });
    if (chosenOffered) {
        lyricTemplateMessage = u"已同步后台最新模板。"_s;
    } else {
        lyricTemplateID = systemTemplate; // its observer stores the choice
        lyricTemplateMessage = u"原模板已停用，已切换系统推荐。"_s;
    }
    m_env.defaults->setData(u"lyricTemplateCatalog"_s, Json::storeBytes(LyricStyleTemplate::listToJson(templates)));
}
