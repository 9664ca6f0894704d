/*
 * Loads Qt's own message catalogues into the application and formats dates and sizes for display,
 * with both formatters tied to studioLocale() and not to the system's locale.
 */
#include "platform/qt_translations.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QLibraryInfo>
#include <QTranslator>

bool installQtTranslations(const QLocale& locale)
{
    // "qt" is the catalogue that pulls in qtbase, qtmultimedia and the other modules' texts.
    auto* translator = new QTranslator(QCoreApplication::instance());
    if (!translator->load(
            locale, QStringLiteral("qt"), QStringLiteral("_"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        // Otherwise the unused translator would stay a child of the application until it ends.
        delete translator;
        return false;
    }
    return QCoreApplication::installTranslator(translator);
}

QString shownDateTime(const QDateTime& moment)
{
    return studioLocale().toString(moment.toLocalTime(), QLocale::ShortFormat);
}

QString shownDataSize(qint64 bytes)
{
    return studioLocale().formattedDataSize(bytes);
}
