#include "platform/process_state.h"

#include <QFile>
#include <QString>

using namespace Qt::StringLiterals;

bool processEnded(qint64 pid)
{
    // The state letter follows the command name's closing parenthesis (the name itself may hold one).
    QFile stat(u"/proc/%1/stat"_s.arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray text = stat.readAll();
    const qsizetype paren = text.lastIndexOf(')');
    return paren < 0 || text.mid(paren + 2, 1) == "Z";
}
