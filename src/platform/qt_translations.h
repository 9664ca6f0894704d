#pragma once

#include <QLocale>

//! The locale of the studio's own texts.
inline QLocale studioLocale()
{
    return QLocale(QLocale::Chinese, QLocale::SimplifiedChineseScript, QLocale::China);
}

//! Installs Qt's own translations (transport errors, standard buttons and dialogs) for `locale` into the
//! running application; false when Qt has none installed for it.
bool installQtTranslations(const QLocale& locale = studioLocale());
