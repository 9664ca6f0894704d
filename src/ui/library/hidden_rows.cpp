/*
 * Keeps two sets of hidden row ids in memory, loaded once from the user defaults; each change
 * updates the set first, then the stored value, and announces itself last, so listeners find both
 * up to date.
 */
#include "ui/library/hidden_rows.h"

#include "platform/user_defaults.h"

#include <QStringList>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

QSet<QString> stored(const UserDefaults& defaults, const QString& key)
{
    const QStringList ids = defaults.stringArray(key).value_or(QStringList());
    return QSet<QString>(ids.cbegin(), ids.cend());
}

} // namespace

HiddenRows::HiddenRows(UserDefaults& defaults, QObject* parent)
    : ModelObject(parent)
    , m_defaults(defaults)
    , m_tasks(stored(defaults, key(List::Tasks)))
    , m_releases(stored(defaults, key(List::Releases)))
{
}

QString HiddenRows::key(List list)
{
    return list == List::Tasks ? u"deletedGenerationHistoryIDs"_s : u"deletedReleaseHistoryIDs"_s;
}

void HiddenRows::hide(List list, const QSet<QString>& ids)
{
    set(list).unite(ids);
    write(list);
}

void HiddenRows::restoreTasks()
{
    m_tasks.clear();
    m_defaults.remove(key(List::Tasks));
    // This path removes the key instead of going through write(), so it has to announce the change
    // itself.
    markChanged();
}

void HiddenRows::restoreReleases(const QSet<QString>& jobIDs)
{
    m_releases.subtract(jobIDs);
    write(List::Releases);
}

void HiddenRows::write(List list)
{
    // Sorted, so the same set is always the same bytes in the settings file.
    QStringList ids(set(list).cbegin(), set(list).cend());
    // QSet's iteration order is unspecified and can differ between runs.
    std::sort(ids.begin(), ids.end());
    m_defaults.setStringArray(key(list), ids);
    markChanged();
}
