#pragma once

#include "records/record_list.h"

#include <QList>
#include <QSet>
#include <QString>

//! What the main window shell shows per page id, and the sidebar's badge counts: pure, tested as tables.
namespace ShellPages {

struct SidebarEntry
{
    QString title;
    QString symbol; //!< the freedesktop icon name drawn beside the title
    QString pageID;
};

//! The first group ("Quorvel工作台") and the second ("创作工具"), in sidebar order.
QList<SidebarEntry> workbenchEntries();
QList<SidebarEntry> creativeEntries();

QString eyebrow(const QString& pageID);
QString title(const QString& pageID);
QString subtitle(const QString& pageID);
//! The page ids whose content has no 1500-point width cap.
bool spansWholeColumn(const QString& pageID);

//! Records in a running state ("排队中" … "保存中") outside the hidden ids.
qint64 executingCount(const RecordList& records, const QSet<QString>& hiddenIDs);
//! Records that need the operator ("需处理", "生成失败", "失败已跳过", "保存失败", "待核对") outside the hidden ids.
qint64 attentionCount(const RecordList& records, const QSet<QString>& hiddenIDs);

} // namespace ShellPages
