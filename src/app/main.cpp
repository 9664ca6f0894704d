#include "model/app_environment.h"
#include "model/app_model.h"
#include "platform/qt_translations.h"
#include "ui/shell/app_windows.h"
#include "ui/shell/window_fit.h"

#include <QFileDialog>
#include <QMainWindow>
#include <QMessageBox>

#include <QApplication>

#include <qcoro/qcorotask.h>

#include <cstdio>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Without a display Qt's platform plugin aborts the program; say what to do instead.
bool hasDisplay()
{
    return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
        || !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
}

} // namespace

int main(int argc, char* argv[])
{
    if (!hasDisplay()) {
        std::fputs("Quorvel音乐: no display (DISPLAY and WAYLAND_DISPLAY are unset); start it from a desktop "
                   "session, or without one as `xvfb-run -a make run`.\n",
            stderr);
        return 2;
    }

    QApplication application(argc, argv);
    QApplication::setApplicationName(u"Quorvel音乐"_s);
    QApplication::setOrganizationDomain(u"quorvel.com"_s);
    // Qt's own widgets format numbers and dates as the studio's texts do, whatever the machine's locale.
    QLocale::setDefault(studioLocale());
    if (!installQtTranslations())
        std::fputs("Quorvel音乐: Qt's Chinese translations are missing (qt6-translations-l10n); Qt's own texts "
                   "stay in English.\n",
            stderr);

    // The one model: it lives as long as the application.
    AppEnvironment environment = AppEnvironment::standard();
    if (auto* desktop = dynamic_cast<SystemDesktopServices*>(environment.desktop.get())) {
        // The desktop's panels and alerts, shown over the main window.
        desktop->alertHandler = [](const QString& message, const QString& informativeText) {
            auto* box = new QMessageBox(QMessageBox::Warning, message, message, QMessageBox::Ok,
                QApplication::activeWindow());
            box->setInformativeText(informativeText);
            box->setAttribute(Qt::WA_DeleteOnClose);
            box->open();
        };
        // The model asks for a folder and waits for the answer: the panel is modal.
        desktop->folderChooser = [](const QString& title, bool canCreateFolders, const QString& startFolder) {
            QFileDialog::Options options = QFileDialog::ShowDirsOnly;
            if (!canCreateFolders)
                options |= QFileDialog::ReadOnly;
            return QFileDialog::getExistingDirectory(QApplication::activeWindow(), title, startFolder, options);
        };
        desktop->fileChooser = [](const QString& title, const QStringList& nameFilters) -> std::optional<QString> {
            const QString file = QFileDialog::getOpenFileName(
                QApplication::activeWindow(), title, QString(), nameFilters.join(u";;"_s));
            if (file.isEmpty())
                return std::nullopt;
            return file;
        };
    }
    AppModel model(std::move(environment));
    AppWindows windows(model);
    WindowFit::fit(windows.mainWindow(), QSize(1180, 760), nullptr); // smaller on a laptop's screen
    windows.mainWindow()->show();
    const int status = QApplication::exec();

    // A logout just before quitting must reach the secret store, or its token would be taken up at the next
    // start; a store that does not answer holds the quit up for a few seconds at most.
    QCoro::waitFor(model.environment().secrets->finishPendingJobs(5s));
    return status;
}
