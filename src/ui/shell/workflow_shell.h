#pragma once

#include "ui/shell/value_watcher.h"
#include <QHash>
#include <QSet>
#include <QString>

#include <QWidget>

#include <qcoro/qcorotask.h>

#include <memory>

class AppModel;
class FanqieUploadManager;
class HiddenRows;

class WorkflowAutomation;
class LibraryState;
class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;
class TaskRowHost;

//! The main window's content while logged in: header, sidebar, hero and the selected page. Built anew at
//! every login and discarded at logout, with everything it holds.
class WorkflowShell : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(WorkflowShell)
public:
    explicit WorkflowShell(AppModel& app, QWidget* parent = nullptr);
    ~WorkflowShell() override;

    //! The window's one release manager, made with the shell and gone with it; handed to the release pages.
    const std::shared_ptr<FanqieUploadManager>& fanqie() const { return m_fanqie; }

    //! The tick and the change handlers, running from the first show until stopWork() or the shell goes.
    WorkflowAutomation& automation() const { return *m_automation; }
    //! Logging out: ends the tick and handlers and stops every release operation of the manager.
    void stopWork();

    //! The finished-song library's view state and actions, shared by the pages that show library tracks.
    LibraryState& library() const { return *m_library; }
    //! Rescans the output folder for the library; completes once the newest scan is applied.
    QCoro::Task<void> refreshLibrary();

    const QString& page() const { return m_page; }
    //! Shows the page with this id; the hero, sidebar highlight and page area follow at once. Another page than
    //! the one shown opens at its top.
    void setPage(const QString& pageID);
    //! Makes `content` the page shown for `pageID`; its sidebar entry appears.
    void addPage(const QString& pageID, QWidget* content);
    bool hasPage(const QString& pageID) const { return m_pages.contains(pageID); }

    qint64 visibleExecutingTaskCount() const;
    qint64 visibleAttentionTaskCount() const;

    //! The ids hidden from the task list and the release history, read from the user defaults when the shell
    //! is made; the badges follow them at once.
    HiddenRows& hiddenRows() const { return *m_hiddenRows; }
    //! What the task rows of this window share: open version groups, and "在成品库发行".
    TaskRowHost& taskRows() const { return *m_taskRows; }
    //! Rescans the library, adds every saved version of the record to its selection and shows the library.
    QCoro::Task<void> releaseInLibrary(QString recordID);

    //! A section heading: the eyebrow above the title.
    static QWidget* sectionTitle(const QString& eyebrow, const QString& title, QWidget* parent = nullptr);
    //! The placeholder shown in place of an empty list.
    static QLabel* emptyState(const QString& text, QWidget* parent = nullptr);

Q_SIGNALS:
    //! The header's "设置" was pressed: the settings window should open.
    void settingsRequested();

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* buildHeader();
    QWidget* buildSidebar();
    QWidget* buildMainColumn();
    QPushButton* sidebarButton(const QString& title, const QString& symbol, const QString& pageID);
    void reload();

    AppModel& m_app;
    HiddenRows* m_hiddenRows = nullptr;
    std::unique_ptr<TaskRowHost> m_taskRows;
    std::shared_ptr<FanqieUploadManager> m_fanqie;
    WorkflowAutomation* m_automation = nullptr;
    LibraryState* m_library = nullptr;
    ValueWatcher<QString> m_outputFolderWatch;
    QString m_page = QStringLiteral("files");
    QHash<QString, QPushButton*> m_entries;
    QHash<QString, QWidget*> m_pages;
    QLabel* m_balance = nullptr;
    QLabel* m_executingBadge = nullptr;
    QLabel* m_attentionBadge = nullptr;
    QLabel* m_eyebrow = nullptr;
    QLabel* m_title = nullptr;
    QLabel* m_subtitle = nullptr;
    QScrollArea* m_scroll = nullptr;
    QWidget* m_pageFrame = nullptr;
    QWidget* m_pageStack = nullptr;
    QVBoxLayout* m_pageStackLayout = nullptr;
    QWidget* m_unscrolledArea = nullptr;
    QVBoxLayout* m_unscrolledLayout = nullptr;
};
