#pragma once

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
