#include "model/app_environment.h"
#include "model/app_model.h"
#include "ui/shell/app_windows.h"

#include <QMainWindow>

#include <QApplication>

#include <cstdio>

using namespace Qt::StringLiterals;

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    QApplication::setApplicationName(u"Quorvel音乐"_s);
    QApplication::setOrganizationDomain(u"quorvel.com"_s);

    // The one model: it lives as long as the application.
    AppModel model(AppEnvironment::standard());
    AppWindows windows(model);
    windows.mainWindow()->resize(1180, 760);
    windows.mainWindow()->show();
    return QApplication::exec();
}
