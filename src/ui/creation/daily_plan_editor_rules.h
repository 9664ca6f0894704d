#pragma once

#include "records/daily_plan.h"
#include "records/daily_run.h"
#include "records/fanqie_musician.h"
#include "release/fanqie_records.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

//! What the plan editor decides without widgets: derived lists, texts and the checks before a save.
namespace DailyPlanEditorRules {

//! The musicians of the first account with this id; empty when there is none or its list is absent.
QList<FanqieMusician> musicians(const QList<FanqieAccount>& accounts, const QString& accountID);

//! The suffix-pool text as a list: each line without brackets and trimmed, empty lines dropped. Repeats
//! stay, since they weigh the random draw.
QStringList suffixPool(const QString& text);

//! Whether the day switch is on: an absent list means every day.
bool dayIsOn(const std::optional<QList<qint64>>& weekdays, qint64 day);
//! The list after flipping one day (an absent list read as all seven days): on appends it unless present,
//! off removes every occurrence. None when the last day would go: nothing is written then.
std::optional<QList<qint64>> weekdaysAfter(const std::optional<QList<qint64>>& weekdays, qint64 day, bool on);

//! The songs a batch may have, both ends included.
constexpr std::pair<qint64, qint64> countRange {1, 200};

//! "首 · <count × 2> 个版本", a negative count counting as 0.
QString versionsCaption(qint64 count);
//! "保存任务" for a stored or scheduled plan, else "保存并立即执行".
QString saveTitle(bool existing, bool scheduled);
//! "原创", "超级仿写" for parody, "仿写" for any other mode.
QString modeLabel(const QString& mode);

//! The other singers after switching one musician on or off: every entry with its id goes, then it is
//! appended when switched on.
QList<FanqieMusician> singersAfter(
    const std::optional<QList<FanqieMusician>>& singers, const FanqieMusician& musician, bool on);

//! The co-singer section's title: "其他合唱歌手（主音乐人始终保留）", and " · 已选 N 位" once any is chosen.
QString singersTitle(qsizetype chosen);

//! The plan's last seven runs in `runs`, latest first.
QList<DailyMusicRun> shownRuns(const QList<DailyMusicRun>& runs, const QString& planID);
//! "<date> · <state> · <submitted>/<positions> · <detail>"; the date is the day key's first 10 characters.
QString runLine(const DailyMusicRun& run);

//! The reply's "categories" when it is a list of texts, else an empty list.
QStringList categories(const QJsonObject& reply);

//! Normalises and checks the draft before it goes to the model. Returns the refusal (empty when none), which
//! names the field it is about; what was normalised before a refusal stays in `draft` and `useRank`.
QString prepareForSave(DailyMusicPlan& draft, bool& useRank, bool useTXT, const QList<FanqieMusician>& musicians);

//! The first plan with this id.
std::optional<DailyMusicPlan> planWithID(const QList<DailyMusicPlan>& plans, const QString& id);
//! The stored plan with the fields that `edited` changed from `base`, the plan the edits started from;
//! every other field keeps its stored value.
DailyMusicPlan withEdits(const DailyMusicPlan& stored, const DailyMusicPlan& base, const DailyMusicPlan& edited);
//! When the stored plan is no longer `base`: `draft` becomes withEdits() of it and `base` the stored plan.
//! False when nothing moved (no stored plan, or the same one).
bool rebase(DailyMusicPlan& draft, DailyMusicPlan& base, const std::optional<DailyMusicPlan>& stored);

} // namespace DailyPlanEditorRules
