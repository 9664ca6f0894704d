#include "model/app_environment.h"
#include "model/app_model.h"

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
    std::fputs("Quorvel音乐: the windows are not built yet; the model is loaded. Press Ctrl+C to quit.\n", stderr);
    return QApplication::exec();
}
