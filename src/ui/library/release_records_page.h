#pragma once

#include "release/fanqie_records.h"
#include "ui/library/status_line.h"

#include <QDialog>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>

class AppModel;
class FanqieUploadManager;

class LazyColumn;
class QHBoxLayout;
class QLabel;
class QPushButton;
class RecordSelectionBar;
class WorkflowShell;

//! The release records page's rules: the filter, the two predicates and the texts, pure and tested as tables.
namespace ReleaseRecordsTexts {
//! "全部", "进行中", "已发行", "发行失败".
QStringList filterOptions();
//! "预检通过", "等待授权", "已提交", "审核中", "已上架", "未通过": the counters, in order.
QStringList counterStates();
//! Marked "发行失败", or in "待重试", "资料不全", "待核对", "需在 Chrome 上传" or "未通过". Independent of
//! being released: a job marked released by hand keeps its state word.
bool isFailed(const FanqieUploadJob& job);
bool matchesFilter(const FanqieUploadJob& job, const QString& filter);
//! The jobs not hidden, order kept.
QList<FanqieUploadJob> notHidden(const QList<FanqieUploadJob>& jobs, const QSet<QString>& hiddenIDs);
//! The jobs not hidden that pass the filter, order kept.
QList<FanqieUploadJob> filteredReleaseHistory(
    const QList<FanqieUploadJob>& jobs, const QSet<QString>& hiddenIDs, const QString& filter);

enum class Tone { Released, Failed, Plain };
struct StateWord
{
    QString text;
    Tone tone = Tone::Plain;
    bool operator==(const StateWord&) const = default;
};
//! "已发行"; "预检未通过" for a version preflight refused; "发行失败 · <state>"; else the state.
StateWord stateWord(const FanqieUploadJob& job);
//! The detail, " · 音乐人：" and the musician, "待指定" when there is none. A release the ended login or a site
//! failure stopped names the control that goes on with it.
QString detailCaption(const FanqieUploadJob& job);
//! "<state> <n>" for each counter state, counting every job given, then "预检未通过 <n>".
QStringList counters(const QList<FanqieUploadJob>& jobs);
//! "一键开始批量上传 · n 首"; "继续执行 · n 首" while the ended login or a site failure left releases stopped.
QString startLabel(qint64 readyCount, qint64 stoppedCount = 0);
//! The batch progress, else how a batch ends.
QString batchCaption(const QString& progress, bool keepSignPage);
//! "重试发行": not working, not released, and stopped or in an uploadable state; "取消未开始的发行" the same,
//! `stopped` false.
bool canRetry(const FanqieUploadJob& job, bool working, bool stopped = false);
//! "指定当前音乐人": as canRetry, and the account has a current musician.
bool canAssignMusician(const FanqieUploadJob& job, bool working, const QString& artist);
} // namespace ReleaseRecordsTexts

//! "发行记录" (page ids "fanqie" and "pending"): the selected account's release jobs with the batch, status
//! and filter controls above them and the selection bar; only the cards near the visible part are built.
//! Of the batch's progress, the preflight summary, the manager's and the library's sentences it shows the
//! one written last, once: the progress in the batch card, the others below the counters.
//! The filter, the selection, open sections and typed work ids live as long as the page, which lives with
//! the shell.
class FanqieReleaseRecordsPage : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FanqieReleaseRecordsPage)
public:
    FanqieReleaseRecordsPage(AppModel& app, WorkflowShell& shell, QWidget* parent = nullptr);
    ~FanqieReleaseRecordsPage() override;

    //! Makes the release console sheet for the window's manager; "发行设置" stays disabled until it is set.
    using ConsoleFactory = std::function<QDialog*(std::shared_ptr<FanqieUploadManager> manager, QWidget* parent)>;
    void setConsoleFactory(ConsoleFactory factory);

    //! The release console sheet is up; closing it lowers this.
    bool showReleaseSettings() const { return !m_console.isNull(); }
    QDialog* console() const { return m_console; }

private:
    friend class ReleaseJobCard;

    QWidget* buildHeader();
    QWidget* buildBatchCard();
    QWidget* buildStatusCard();
    QWidget* buildRow(qsizetype index, QWidget* parent);
    void startBatch();
    void showConsole();
    void reload();
    void refreshRows();

    AppModel& m_app;
    WorkflowShell& m_shell;
    std::shared_ptr<FanqieUploadManager> m_manager;
    QString m_filter;
    QSet<QString> m_openSections;
    QHash<QString, QString> m_workIDs; //!< typed but not bound, by job id
    QHash<QString, std::shared_ptr<const FanqieUploadJob>> m_stamps;
    QList<FanqieUploadJob> m_shown;
    QSet<QString> m_stoppedIDs; //!< the jobs "继续执行" goes on with, as the last reload found them
    StatusWrites m_writes; //!< which of the page's status texts was written last
    ConsoleFactory m_consoleFactory;
    QPointer<QDialog> m_console;
    QPushButton* m_settings = nullptr;

    QPushButton* m_preflight = nullptr;
    QPushButton* m_lyrics = nullptr;
    QPushButton* m_start = nullptr;
    QPushButton* m_pause = nullptr;
    QLabel* m_progress = nullptr;
    QList<QLabel*> m_counters;
    QPushButton* m_restartDrafts = nullptr;
    QPushButton* m_inspectArtists = nullptr;
    QPushButton* m_officialWorks = nullptr;
    QLabel* m_preflightSummary = nullptr;
    QLabel* m_message = nullptr;
    QLabel* m_libraryMessage = nullptr;
    QList<QPushButton*> m_filterSegments;
    RecordSelectionBar* m_bar = nullptr;
    LazyColumn* m_list = nullptr;
    QWidget* m_empty = nullptr;
};
