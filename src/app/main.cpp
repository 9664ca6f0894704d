#include "model/app_environment.h"

#include <QApplication>

using namespace Qt::StringLiterals;

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    QApplication::setApplicationName(u"Quorvel音乐"_s);
    QApplication::setOrganizationDomain(u"quorvel.com"_s);

    AppEnvironment environment = AppEnvironment::standard();
    Q_UNUSED(environment);
    return QApplication::exec();
}
