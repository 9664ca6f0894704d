#pragma once

#include "records/record_list.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QWidget>

class AppModel;
class HiddenRows;
class LazyColumn;
class QComboBox;
class QLabel;
class QLineEdit;
class RecordSelectionBar;
class TaskRowHost;

//! What the task list shows: the visible and the filtered records and the tiles, pure and tested as tables.
namespace TaskListTexts {
//! "全部", "生成中", "生成成功", "需处理": the status filter's options, in picker order.
QStringList filterOptions();
//! The title or the service's task id (the record id before submission) contains the search, letter case
//! folded; an empty search matches every record. The text is used as typed.
bool matchesSearch(const GenerationRecord& record, const QString& search);
//! The record passes the status filter (one of filterOptions()).
bool matchesFilter(const GenerationRecord& record, const QString& filter);
//! The records not hidden, in the model's order (newest first).
QList<RecordList::Pointer> visibleTaskRecords(const RecordList& records, const QSet<QString>& hiddenIDs);
//! The visible records that match the search and the filter, order kept.
QList<RecordList::Pointer> filteredTasks(
    const QList<RecordList::Pointer>& visible, const QString& search, const QString& filter);

//! The three count tiles: records, audio links and saved versions of the visible records.
struct Tiles
{
    qint64 tasks = 0;
    qint64 links = 0;
    qint64 savedVersions = 0;
    bool operator==(const Tiles&) const = default;
};
Tiles tiles(const QList<RecordList::Pointer>& visible);
} // namespace TaskListTexts

//! The "tasks" page: every generation record the operator has not hidden, newest first, with the count
//! tiles, search, status filter, the selection bar and one task row per record. Only the rows near the
//! visible part of the window are built.
class TaskListPage : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TaskListPage)
public:
    TaskListPage(AppModel& app, HiddenRows& hidden, TaskRowHost& rows, QWidget* parent = nullptr);

private:
    QWidget* buildHeader();
    QWidget* metric(const QString& title, const QString& valueName, QWidget* parent);
    QWidget* buildRow(qsizetype index, QWidget* parent);
    void reload();
    void refreshChecks();

    AppModel& m_app;
    HiddenRows& m_hidden;
    TaskRowHost& m_rows;
    QString m_search;
    QString m_filter;
    QLabel* m_taskCount = nullptr;
    QLabel* m_linkCount = nullptr;
    QLabel* m_savedCount = nullptr;
    QLineEdit* m_searchField = nullptr;
    QComboBox* m_filterBox = nullptr;
    RecordSelectionBar* m_bar = nullptr;
    QWidget* m_empty = nullptr;
    LazyColumn* m_list = nullptr;
    QWidget* m_noMatch = nullptr;
    QList<RecordList::Pointer> m_shown; //!< the rows of m_list, in order
};
