#pragma once

#include "ui/shell/workflow_shell.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class AppModel;
class LoginView;
class QStackedWidget;

//! The login gate: the restore progress while the saved login is read, then the shell when logged in,
//! else the login form. The shell is built at every login and discarded at logout.
class ContentView : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ContentView)
public:
    //! `prepareShell` adds the pages to each new shell.
    explicit ContentView(
        AppModel& app, std::function<void(WorkflowShell&)> prepareShell = {}, QWidget* parent = nullptr);

    //! The shell while logged in, else nullptr.
    WorkflowShell* shell() const { return m_shell; }

Q_SIGNALS:
    void settingsRequested();

private:
    void reload();

    AppModel& m_app;
    std::function<void(WorkflowShell&)> m_prepareShell;
    QStackedWidget* m_stack = nullptr;
    QWidget* m_progress = nullptr;
    LoginView* m_login = nullptr;
    QPointer<WorkflowShell> m_shell;
    //! The last shell's release manager until its last task lets go: the next one waits for it, so two
    //! managers never write the release files over each other.
    QPointer<QObject> m_retiringManager;
};
