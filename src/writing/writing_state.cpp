/*
 * Sets the starting values of the writing screens. Pending lyric ids, the chosen template and the
 * template catalog come from the user defaults; the other fields start with fixed or empty values.
 * The catalog falls back to a built-in list when it is missing or cannot be parsed.
 */
#include "writing/writing_state.h"

#include "platform/errors.h"
#include "platform/user_defaults.h"
#include "records/json_fields.h"

using namespace Qt::StringLiterals;

namespace {

QList<LyricStyleTemplate> storedLyricTemplates(const UserDefaults& defaults)
{
    const std::optional<QByteArray> data = defaults.data(u"lyricTemplateCatalog"_s);
    if (!data)
        return WritingState::builtInLyricTemplates();
    try {
        return LyricStyleTemplate::listFromJson(Json::parseArray(*data));
    } catch (const StudioError&) {
        return WritingState::builtInLyricTemplates(); // a cache: the next refresh replaces it
    }
}

} // namespace

// pendingLyricIDs is read from the key that storePendingLyricIDs writes, so a request interrupted
// by a restart finds its id again.
WritingState::WritingState(ModelObject* owner, const UserDefaults& defaults, const AppEnvironment&)
    : pendingLyricIDs(defaults.stringMap(u"pendingLyricDraftRequests"_s).value_or(QMap<QString, QString>()))
    , creativeMode(owner, u"original"_s)
    , batchCount(owner, 10)
    , creativeTopic(owner)
    , inspirations(owner)
    , selectedInspirationIDs(owner)
    , selectedInspirationItems(owner)
    , inspirationPage(owner, 1)
    , inspirationPages(owner, 1)
    , inspirationCounts(owner)
    , inspirationTotal(owner, 0)
    , inspirationSearch(owner)
    , inspirationCategory(owner)
    , inspirationCategories(owner)
    , inspirationBusy(owner, false)
    , originalSource(owner, u"quotes"_s)
    , draftTitle(owner)
    , draftLyrics(owner)
    , lyricTemplateID(owner, defaults.string(u"lyricTemplateID"_s).value_or(u"system"_s))
    , lyricTemplates(owner, storedLyricTemplates(defaults))
    , lyricTemplateMessage(owner)
    , draftStyle(owner)
    , creativeBusy(owner, false)
    , creativeMessage(owner, u"填写题材，或搜索参考歌曲开始创作"_s)
{
}

QList<LyricStyleTemplate> WritingState::builtInLyricTemplates()
{
    // "system" has to stay in this list: it is the choice when none is stored, and
    // applyLyricTemplates switches to it when the chosen template is no longer offered.
    return {{u"system"_s, u"系统推荐"_s}, {u"mass-market"_s, u"下沉市场"_s}};
}
