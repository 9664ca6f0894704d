#pragma once

#include "model/published.h"

#include <QSet>
#include <QString>

class UserDefaults;

//! The rows hidden from the task list and from the release history: one set of ids per list, shared by
//! every login and kept in the user defaults. Hiding only leaves rows out of those lists; no record, job or
//! file changes. Ids of rows that no longer exist stay in their set.
class HiddenRows : public ModelObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(HiddenRows)
public:
    enum class List {
        Tasks, //!< generation record ids, "deletedGenerationHistoryIDs"
        Releases, //!< release job ids, "deletedReleaseHistoryIDs"
    };

    //! Reads both sets; a stored value that is not an array of strings reads as empty.
    explicit HiddenRows(UserDefaults& defaults, QObject* parent = nullptr);

    static QString key(List list);
    const QSet<QString>& ids(List list) const { return list == List::Tasks ? m_tasks : m_releases; }

    //! Adds the ids to the list's set and writes the whole set, sorted, under its key.
    void hide(List list, const QSet<QString>& ids);
    //! Every hidden record returns, also ids of records that are gone; the key is removed.
    void restoreTasks();
    //! These jobs (the selected account's) return; the jobs of other accounts stay hidden and are written back.
    void restoreReleases(const QSet<QString>& jobIDs);

private:
    QSet<QString>& set(List list) { return list == List::Tasks ? m_tasks : m_releases; }
    void write(List list);

    UserDefaults& m_defaults;
    QSet<QString> m_tasks;
    QSet<QString> m_releases;
};
