/*
 * Works out the lists, texts and edited values behind the plan editor as free functions over plain
 * records, keeping no state between calls. A save goes through prepareForSave, which changes the
 * draft in place and hands back a refusal text. planWithID, withEdits and rebase form a three-way
 * merge: the stored plan is looked up, the draft's differences from its base are laid over it, and
 * the base then moves forward. The table row uses the same merge for its private copy of a plan.
 */
#include "ui/creation/daily_plan_editor_rules.h"

#include "release/release_naming.h"

#include <QJsonArray>
#include <QRegularExpression>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace DailyPlanEditorRules {

namespace {
bool hasMusician(const QList<FanqieMusician>& list, const QString& id)
{
    return std::any_of(list.cbegin(), list.cend(), [&id](const FanqieMusician& m) { return m.id == id; });
}
} // namespace

QList<FanqieMusician> musicians(const QList<FanqieAccount>& accounts, const QString& accountID)
{
    const auto account = std::find_if(
        accounts.cbegin(), accounts.cend(), [&accountID](const FanqieAccount& a) { return a.id == accountID; });
    if (account == accounts.cend())
        return {};
    return account->musicians.value_or(QList<FanqieMusician>());
}

QStringList suffixPool(const QString& text)
{
    // The two-character \r\n stands first in the pattern so that it matches as one break instead
    // of two.
    static const QRegularExpression lineBreak(u"\\r\\n|\\r|\\n|\\x{2028}|\\x{2029}"_s);
    QStringList pool;
    for (const QString& line : text.split(lineBreak)) {
        const QString suffix = ReleaseNaming::suffix(line);
        if (!suffix.isEmpty())
            pool.append(suffix);
    }
    return pool;
}

bool dayIsOn(const std::optional<QList<qint64>>& weekdays, qint64 day)
{
    return !weekdays || weekdays->contains(day);
}

std::optional<QList<qint64>> weekdaysAfter(const std::optional<QList<qint64>>& weekdays, qint64 day, bool on)
{
    // Writing out the seven days lets an absent list lose one: turning off 3 leaves 0, 1, 2, 4, 5,
    // 6. Added days go to the end unsorted, so {1, 5} with 3 on becomes {1, 5, 3}.
    QList<qint64> days = weekdays.value_or(QList<qint64> {0, 1, 2, 3, 4, 5, 6});
    if (on) {
        if (!days.contains(day))
            days.append(day);
        return days;
    }
    days.removeAll(day);
    // A caller must not store this nullopt: dayIsOn reads an absent list as every day, so
    // switching off the last day would turn on all seven.
    if (days.isEmpty())
        return std::nullopt;
    return days;
}

QString versionsCaption(qint64 count)
{
    return u"首 · "_s + QString::number(std::max<qint64>(count, 0) * 2) + u" 个版本"_s;
}

QString saveTitle(bool existing, bool scheduled)
{
    return existing || scheduled ? u"保存任务"_s : u"保存并立即执行"_s;
}

QString modeLabel(const QString& mode)
{
    if (mode == DailyPlanMode::original)
        return u"原创"_s;
    if (mode == DailyPlanMode::parody)
        return u"超级仿写"_s;
    return u"仿写"_s;
}

QList<FanqieMusician> singersAfter(
    const std::optional<QList<FanqieMusician>>& singers, const FanqieMusician& musician, bool on)
{
    QList<FanqieMusician> list = singers.value_or(QList<FanqieMusician>());
    // Removing by id before appending keeps one entry per musician and replaces an older record
    // with the one passed in, which moves to the end.
    list.removeIf([&musician](const FanqieMusician& m) { return m.id == musician.id; });
    if (on)
        list.append(musician);
    return list;
}

QString singersTitle(qsizetype chosen)
{
    const QString title = u"其他合唱歌手（主音乐人始终保留）"_s;
    return chosen > 0 ? title + u" · 已选 %1 位"_s.arg(chosen) : title;
}

QList<DailyMusicRun> shownRuns(const QList<DailyMusicRun>& runs, const QString& planID)
{
    QList<DailyMusicRun> shown;
    // Walking backwards gives latest first only while `runs` keeps its newest entry last. The
    // limit counts matches, so runs of other plans do not use it up.
    for (auto run = runs.crbegin(); run != runs.crend() && shown.size() < 7; ++run) {
        if (run->planID == planID)
            shown.append(*run);
    }
    return shown;
}

QString runLine(const DailyMusicRun& run)
{
    return run.day.left(10) + u" · "_s + run.state + u" · "_s + QString::number(run.submitted) + u'/'
        + QString::number(run.requestIDs.size()) + u" · "_s + run.detail;
}

QStringList categories(const QJsonObject& reply)
{
    const QJsonValue value = reply.value(u"categories"_s);
    if (!value.isArray())
        return {};
    QStringList list;
    for (const QJsonValue& item : value.toArray()) {
        // One entry that is not text discards those already collected: ["a", 3] gives an empty
        // list, not ["a"].
        if (!item.isString())
            return {};
        list.append(item.toString());
    }
    return list;
}

QString prepareForSave(DailyMusicPlan& draft, bool& useRank, bool useTXT, const QList<FanqieMusician>& musicians)
{
    if (!draft.signingIdentity)
        draft.signingIdentity = SigningIdentity::personal;
    if (!hasMusician(musicians, draft.musicianID))
        return u"请选择此账号已绑定的音乐人。"_s;
    QList<FanqieMusician> singers = draft.additionalSingers.value_or(QList<FanqieMusician>());
    // The main musician may not appear among the extra singers, and singers left over from another
    // account are dropped. An absent list is stored as an empty one.
    singers.removeIf([&](const FanqieMusician& m) { return m.id == draft.musicianID || !hasMusician(musicians, m.id); });
    draft.additionalSingers = singers;
    const bool original = draft.mode == DailyPlanMode::original;
    if (!original && !useRank)
        return u"请为仿写任务选择自动采集的酷狗榜单。"_s;
    if (!useTXT)
        draft.titlesFile.reset();
    if (useTXT && (!original || !draft.titlesFile))
        return u"请选择原创任务和 TXT 歌名文件"_s;
    // Just an original plan with a titles file gets here with useTXT set, so clearing useRank
    // cannot undo the chart requirement checked above.
    if (useTXT)
        useRank = false;
    // Clears chart data left from an earlier choice, so that the plan does not carry a source it
    // no longer uses.
    if (!useRank) {
        draft.sourceRankID.reset();
        draft.sourceRankName.reset();
        draft.references.clear();
    }
    if (draft.count < countRange.first || draft.count > countRange.second)
        return u"本批歌曲数量须为 1～200 首。"_s;
    // An id that is present must be positive in every mode, so 0 is refused. Without an id, an
    // original plan passes, while the other modes need at least one reference.
    if (useRank && (draft.sourceRankID ? *draft.sourceRankID <= 0 : !original && draft.references.isEmpty()))
        return u"请在“榜单”中选择一个酷狗榜单。"_s;
    if (draft.outputFolder.isEmpty())
        return u"请选择本任务的成品目录。"_s;
    draft.name = draft.musicianName + u" · "_s + modeLabel(draft.mode);
    return QString();
}

std::optional<DailyMusicPlan> planWithID(const QList<DailyMusicPlan>& plans, const QString& id)
{
    const auto found
        = std::find_if(plans.cbegin(), plans.cend(), [&id](const DailyMusicPlan& p) { return p.id == id; });
    return found == plans.cend() ? std::nullopt : std::optional<DailyMusicPlan>(*found);
}

DailyMusicPlan withEdits(const DailyMusicPlan& stored, const DailyMusicPlan& base, const DailyMusicPlan& edited)
{
    // Key by key, so that a field added to the plan later is merged too; an absent optional is a missing key.
    const QJsonObject before = base.toJson();
    const QJsonObject after = edited.toJson();
    QJsonObject merged = stored.toJson();
    QStringList keys = before.keys() + after.keys();
    keys.removeDuplicates();
    for (const QString& key : std::as_const(keys)) {
        // A missing key reads as undefined, which differs from every present value, null included.
        // With base count 5, edited 8 and stored 6 the result is 8; where base and edited agree,
        // the stored value stays.
        if (before.value(key) == after.value(key))
            continue;
        if (after.contains(key))
            merged.insert(key, after.value(key));
        else
            merged.remove(key);
    }
    return DailyMusicPlan::fromJson(merged);
}

bool rebase(DailyMusicPlan& draft, DailyMusicPlan& base, const std::optional<DailyMusicPlan>& stored)
{
    if (!stored || *stored == base)
        return false;
    // The merge needs the old base. If the base moved first, everything the model had changed
    // would look like an edit and be put back to its older value.
    draft = withEdits(*stored, base, draft);
    base = *stored;
    return true;
}

} // namespace DailyPlanEditorRules
