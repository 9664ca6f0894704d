#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <algorithm>
#include <optional>
#include <utility>

//! Small rules and texts shared by the release members.
namespace ReleaseSupport {

//! Site ids: every character a Unicode number (full-width digits too), as the site itself accepts them.
inline bool allNumberCharacters(const QString& text)
{
    return std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.isNumber(); });
}

//! A page's list of objects whose values are all texts; absent when any entry is something else.
inline std::optional<QList<QJsonObject>> stringMaps(const QJsonValue& value)
{
    if (!value.isArray())
        return std::nullopt;
    QList<QJsonObject> entries;
    for (const QJsonValue& entry : value.toArray()) {
        if (!entry.isObject())
            return std::nullopt;
        const QJsonObject object = entry.toObject();
        for (auto field = object.constBegin(); field != object.constEnd(); ++field) {
            if (!field.value().isString())
                return std::nullopt;
        }
        entries.append(object);
    }
    return entries;
}

//! A batch's job once the site shows the batch at its authorisation step.
inline const QString batchSubmittedDetail = QStringLiteral("番茄素材已提交；请在官网完成授权和本人签署");

//! A release the ended Quorvel login stopped: not a failure, it goes on after the new login.
inline const QString stoppedByLogoutDetail = QStringLiteral("Quorvel账号已退出登录，发行已停止；重新登录后继续执行");
//! The same, where the login is back: "发行记录" names the release it goes on with and its control.
inline const QString continueStoppedText
    = QStringLiteral("Quorvel账号已退出登录，发行已停止；点击“继续执行”核对官网后继续发行");
//! What a release a site failure stopped waits for, once the site works again.
inline const QString continueAfterFailureText = QStringLiteral("点击“继续执行”核对官网后继续发行");

//! The operator's words for a result word of the page's uploader; a word it does not know is not shown.
inline QString pageResultText(const QString& result)
{
    static const QList<std::pair<QString, QString>> texts {
        {QStringLiteral("invalid-signing-identity"), QStringLiteral("签约身份设置无效")},
        {QStringLiteral("invalid-authorization-mode"), QStringLiteral("授权方式设置无效")},
        {QStringLiteral("authorization-page-missing"), QStringLiteral("官网页面没有显示授权方式")},
        {QStringLiteral("identity-field-missing"), QStringLiteral("官网页面没有签约身份选项")},
        {QStringLiteral("company-field-missing"), QStringLiteral("官网页面没有公司主体选项")},
        {QStringLiteral("company-selection-not-confirmed"), QStringLiteral("官网未选中所选公司主体")},
        {QStringLiteral("contract-next-disabled"), QStringLiteral("合同步骤的“下一步”不可用")},
        {QStringLiteral("contract-preview-not-confirmed"), QStringLiteral("等待时间内没有出现“确认签署”")},
        {QStringLiteral("next-button-missing"), QStringLiteral("上传表单没有“下一步”")},
        {QStringLiteral("next-button-disabled"), QStringLiteral("上传表单的“下一步”不可用")},
        {QStringLiteral("confirmation-button-missing"), QStringLiteral("上传确认框没有确认按钮")},
        {QStringLiteral("form-validation-failed"), QStringLiteral("官网表单校验未通过")},
        {QStringLiteral("authorization-not-confirmed"), QStringLiteral("等待时间内没有进入授权页面")},
        {QStringLiteral("submission-unanswered"), QStringLiteral("作品信息提交后官网没有回答")},
        {QStringLiteral("contract-identity-mismatch"), QStringLiteral("页面的签约身份或授权方式与本批不一致")},
        {QStringLiteral("sign-button-unavailable"), QStringLiteral("“确认签署”按钮不可用")},
        {QStringLiteral("pending-work-not-found"), QStringLiteral("作品列表中没有唯一一条待授权的该作品")},
        {QStringLiteral("edit-entry-missing"), QStringLiteral("作品没有编辑入口")},
        {QStringLiteral("batch-not-restored"), QStringLiteral("等待时间内没有回到授权页面")},
        {QStringLiteral("release-title-mismatch"), QStringLiteral("表单中的作品名称与本首不一致")},
        {QStringLiteral("waiting-for-platform-upload"), QStringLiteral("官网仍在上传素材")},
    };
    for (const auto& [word, text] : texts) {
        if (word == result)
            return text;
    }
    return result.isEmpty() ? QStringLiteral("官网页面没有回答") : QStringLiteral("官网页面的回答无法识别");
}

//! The operator reads platform failures inside these short Chinese wrappers.
inline QString audioOpenFailure(const QString& detail)
{
    return QStringLiteral("无法打开音频：") + detail;
}
inline QString audioReadFailure(const QString& detail)
{
    return QStringLiteral("无法读取音频：") + detail;
}
inline QString copyFailure(const QString& detail)
{
    return QStringLiteral("文件复制失败：") + detail;
}

//! A page's answer as text: anything but a string counts as the empty text.
inline QString pageText(const std::optional<QJsonValue>& value)
{
    return value && value->isString() ? value->toString() : QString();
}

} // namespace ReleaseSupport
