/*
 * Switches a stack between the progress screen, the login form and the shell. The model's changed
 * signal leads to reload(), which reads the session state afresh and builds or discards the shell
 * when the login state calls for it. After a logout the old release manager's destruction calls
 * reload() once more, so a login that had to wait for it gets its shell then.
 */
#include "ui/shell/content_view.h"

#include "model/app_model.h"
#include "release/fanqie_upload_manager.h"
#include "ui/shell/login_view.h"
#include "ui/shell/workflow_shell.h"

#include <QLabel>
#include <QProgressBar>
#include <QStackedWidget>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

ContentView::ContentView(AppModel& app, std::function<void(WorkflowShell&)> prepareShell, QWidget* parent)
    : QWidget(parent)
    , m_app(app)
    , m_prepareShell(std::move(prepareShell))
{
    setObjectName(u"contentView"_s);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_stack = new QStackedWidget(this);
    layout->addWidget(m_stack);

    m_progress = new QWidget(m_stack);
    m_progress->setObjectName(u"restoreProgressView"_s);
    auto* progressLayout = new QVBoxLayout(m_progress);
    progressLayout->addStretch(1);
    auto* box = new QWidget(m_progress);
    box->setFixedSize(440, 300);
    auto* boxLayout = new QVBoxLayout(box);
    boxLayout->setSpacing(14);
    boxLayout->addStretch(1);
    auto* spinner = new QProgressBar(box);
    spinner->setObjectName(u"restoreProgressBar"_s);
    // An empty range makes the bar a busy indicator without a percentage.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setMaximumWidth(200);
    auto* text = new QLabel(u"正在恢复Quorvel账号…"_s, box);
    text->setObjectName(u"restoreProgressLabel"_s);
    boxLayout->addWidget(spinner, 0, Qt::AlignHCenter);
    boxLayout->addWidget(text, 0, Qt::AlignHCenter);
    boxLayout->addStretch(1);
    progressLayout->addWidget(box, 0, Qt::AlignCenter);
    progressLayout->addStretch(1);
    m_stack->addWidget(m_progress);

    auto* loginHolder = new QWidget(m_stack);
    auto* loginLayout = new QVBoxLayout(loginHolder);
    m_login = new LoginView(app, loginHolder);
    loginLayout->addWidget(m_login, 0, Qt::AlignCenter);
    m_stack->addWidget(loginHolder);

    connect(&m_app, &ModelObject::changed, this, &ContentView::reload);
    // The session may already be settled, with no further signal to come, so the first screen is
    // chosen here, once both fixed screens are in the stack.
    reload();
}

void ContentView::reload()
{
    // Returns before the logout branch: a shell that exists during a session check is hidden, not
    // discarded.
    if (m_app.checkingSession) {
        m_stack->setCurrentWidget(m_progress);
        return;
    }
    if (m_app.isAuthenticated) {
        if (!m_shell && m_retiringManager) {
            m_stack->setCurrentWidget(m_progress);
            return;
        }
        if (!m_shell) {
            m_shell = new WorkflowShell(m_app, m_stack);
            connect(m_shell, &WorkflowShell::settingsRequested, this, &ContentView::settingsRequested);
            if (m_prepareShell)
                m_prepareShell(*m_shell);
            m_stack->addWidget(m_shell);
        }
        m_stack->setCurrentWidget(m_shell);
        return;
    }
    if (m_shell) {
        // Logged out: the shell goes with everything it holds; the next login builds a new one.
        m_shell->stopWork();
        // Taken while the shell still exists. The QPointer watches the manager without keeping it
        // alive; the queued call lets its destructor finish before a new shell is built.
        m_retiringManager = m_shell->fanqie().get();
        connect(m_retiringManager, &QObject::destroyed, this, &ContentView::reload, Qt::QueuedConnection);
        m_stack->removeWidget(m_shell);
        // Deferred, since the change may come from a widget inside the shell that is still on the
        // call stack. The pointer is cleared by hand because the object lives on until then.
        m_shell->deleteLater();
        m_shell = nullptr;
    }
    m_stack->setCurrentWidget(m_login->parentWidget());
}
