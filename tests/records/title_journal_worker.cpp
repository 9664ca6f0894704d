// Consumes every title of a list from a TXT title file, one key per position, printing "." after each.
// The title journal test kills it at random points and runs it again.
#include "records/title_journal.h"

#include "platform/errors.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>
#include <unistd.h>

using namespace Qt::StringLiterals;

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 4) {
        std::fputs("usage: title_journal_worker <journal folder> <title file> <list of titles>\n", stderr);
        return 2;
    }
    const QString& folder = args.at(1);
    const QString& titleFile = args.at(2);
    try {
        const QStringList titles = TaskTextTitles::read(args.at(3));
        for (qsizetype i = 0; i < titles.size(); ++i) {
            TaskTextTitles::consume(folder, titleFile, u"k%1"_s.arg(i), titles.at(i));
            // Unbuffered, so the test sees progress before it picks the moment to kill.
            if (::write(STDOUT_FILENO, ".", 1) != 1)
                return 3;
        }
    } catch (const StudioError& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
