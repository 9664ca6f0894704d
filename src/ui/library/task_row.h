#pragma once

#include "records/generation_record.h"

#include <QSet>
#include <QString>
#include <QWidget>

#include <array>
#include <functional>
#include <optional>

class AppModel;

//! What a task row shows of one record: values and rules without widgets.
namespace TaskRowTexts {
//! apiJobId, else the record id.
QString displayID(const GenerationRecord& record);
//! Failure words and "待核对" are drawn in gold, every other status in mint.
bool statusIsGold(const QString& status);
//! "已提交", "生成完成", "取得链接", "保存完成": which of the four stages the record has reached.
std::array<bool, 4> stagesReached(const GenerationRecord& record);
QStringList stageLabels();
//! "提交前进度：<status> · 尚未提交音乐生成" before submission, another line once a submission went out
//! without a task id coming back, unless the service refused it (`refused`) or the song was given up; none once
//! the task id is known.
std::optional<QString> preSubmissionLine(const GenerationRecord& record, bool refused);
//! The larger of the links and the saved files.
qsizetype versionCount(const GenerationRecord& record);
//! "音频版本与本地文件 · N 个版本".
QString versionGroupTitle(qsizetype versions);
bool offersResync(const GenerationRecord& record); //!< "重新同步 / 保存"
bool offersCoverSync(const GenerationRecord& record); //!< "同步原始封面"

//! One version card's file, link and what it plays.
struct Version
{
    QString localPath;
    QString remoteLink;
    QString playTarget; //!< the local file when saved, else the link
    QString stateWord; //!< "已保存到本地", "已取得音频链接" or "等待生成"
};
Version version(const GenerationRecord& record, qsizetype index);
//! "暂停" while this target is the one last played, else "播放".
QString playLabel(const QString& target, const std::optional<QString>& playingPath);
} // namespace TaskRowTexts

//! What the task rows of one main window share: which records have their version group open, kept across
//! rebuilds of their rows, and where "在成品库发行" leads.
class TaskRowHost
{
public:
    //! Selects the record's versions in the library and shows the library.
    using ReleaseInLibrary = std::function<void(const QString& recordID)>;

    explicit TaskRowHost(ReleaseInLibrary releaseInLibrary = {});

    bool versionsOpen(const QString& recordID) const { return m_open.contains(recordID); }
    void setVersionsOpen(const QString& recordID, bool open);
    void releaseInLibrary(const QString& recordID) const;

private:
    QSet<QString> m_open;
    ReleaseInLibrary m_releaseInLibrary;
};

//! One generation record as a card: title, ids and status, the four stages, notes, the versions and the
//! record's actions. Built for one value of the record; lists rebuild rows when records change, and the
//! host keeps the version group as the operator left it.
class TaskRow : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TaskRow)
public:
    TaskRow(AppModel& app, GenerationRecord record, TaskRowHost& host, QWidget* parent = nullptr);

private:
    QWidget* buildVersionCard(qsizetype index);
    void refreshPlayButtons();

    AppModel& m_app;
    GenerationRecord m_record;
    TaskRowHost& m_host;
};
