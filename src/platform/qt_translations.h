#pragma once

#include <QLocale>
#include <QString>

class QDateTime;

//! The locale of the studio's own texts.
inline QLocale studioLocale()
{
    return QLocale(QLocale::Chinese, QLocale::SimplifiedChineseScript, QLocale::China);
}

//! Installs Qt's own translations (transport errors, standard buttons and dialogs) for `locale` into the
//! running application; false when Qt has none installed for it.
bool installQtTranslations(const QLocale& locale = studioLocale());

//! A moment as every view shows it: local time in the studio's short form, e.g. "2026/12/14 17:24".
QString shownDateTime(const QDateTime& moment);
//! A size as every view shows it, e.g. "0 字节", "1.50 KiB".
QString shownDataSize(qint64 bytes);
