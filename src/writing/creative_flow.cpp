#include "model/app_model.h"

#include "platform/errors.h"
#include "writing/reply_fields.h"

#include <QPointer>

using namespace Qt::StringLiterals;

namespace {

const QString original = u"original"_s;

QString describe(const std::exception& error)
{
    if (const auto* studio = dynamic_cast<const StudioError*>(&error))
        return studio->message();
    return QString::fromUtf8(error.what());
}

} // namespace

void AppModel::draftCreativeLyrics()
{
    creativeBusy = true;
    detach(runCreativeDraft(), u"生成歌词"_s);
}

QCoro::Task<void> AppModel::runCreativeDraft()
{
    CreativeDraftArguments arguments {
        .topic = creativeTopic(),
        .reference = selectedReference(),
        .lyrics = referenceLyrics(),
        .desiredTitle = creativeMode() == original ? draftTitle() : QString(),
    };
    const QPointer<AppModel> alive(this);
    try {
        const QJsonObject answer = co_await requestCreativeDraft(std::move(arguments));
        if (!alive)
            co_return;
        draftTitle = ReplyFields::string(answer, u"title").value_or(QString());
        draftLyrics = ReplyFields::string(answer, u"lyrics").value_or(QString());
        draftStyle = ReplyFields::string(answer, u"stylePrompt").value_or(style());
        creativeMessage = u"歌词已生成，请检查后提交"_s;
    } catch (const std::exception& e) {
        if (!alive)
            co_return;
        creativeMessage = publicText(describe(e));
    }
    creativeBusy = false;
}
