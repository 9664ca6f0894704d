#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QString>
#include <QWidget>

//! Grabs the widget to "<build>/screenshots/<name>.png" for review by eye; returns the path.
inline QString saveScreenshot(QWidget& widget, const QString& name)
{
    QDir().mkpath(QStringLiteral(SCREENSHOT_DIR));
    const QString path = QDir(QStringLiteral(SCREENSHOT_DIR)).filePath(name + QStringLiteral(".png"));
    widget.grab().save(path);
    return path;
}

//! Lets new rows show and lay out before the picture is taken.
inline void grabWhenLaidOut(QWidget& page, const QString& name)
{
    for (int turn = 0; turn < 3; ++turn)
        QCoreApplication::processEvents();
    saveScreenshot(page, name);
}
