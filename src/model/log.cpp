/*
 * Rewrites one name in operator-facing text and adds time-stamped lines to the log.
 */
#include "model/app_model.h"

#include <QTime>

using namespace Qt::StringLiterals;

QString AppModel::publicText(const QString& text)
{
    QString shown = text;
    // Case-sensitive: other spellings, such as all lower case, pass unchanged.
    return shown.replace(u"Pelino"_s, u"Quorvel"_s, Qt::CaseSensitive);
}

void AppModel::appendLog(const QString& message)
{
    const QString line
        = u"["_s + QTime::currentTime().toString(u"HH:mm:ss"_s) + u"] "_s + publicText(message) + u"\n"_s;
    logText.modifyInPlace([&line](QString& text) { text.append(line); });
}
