#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QList>
#include <QRect>
#include <QScreen>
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

//! Grabs the whole screen (the real program's windows on a virtual display) to "<build>/screenshots/<name>.png".
inline QString saveScreenScreenshot(const QString& name)
{
    QDir().mkpath(QStringLiteral(SCREENSHOT_DIR));
    const QString path = QDir(QStringLiteral(SCREENSHOT_DIR)).filePath(name + QStringLiteral(".png"));
    QGuiApplication::primaryScreen()->grabWindow(0).save(path);
    return path;
}

//! Turns the event loop until no widget under `root` moves or resizes any more: wrapping rows take a few
//! rounds of layout requests to reach their final height. False when it never comes to rest.
inline bool settle(QWidget& root)
{
    const auto geometries = [&] {
        QList<QRect> all;
        for (const QWidget* widget : root.findChildren<QWidget*>())
            all.append(widget->geometry());
        return all;
    };
    QList<QRect> before;
    for (int turn = 0; turn < 50; ++turn) {
        QCoreApplication::processEvents();
        QList<QRect> now = geometries();
        if (now == before)
            return true;
        before = std::move(now);
    }
    return false;
}

//! Lets new rows show and lay out before the picture is taken.
inline void grabWhenLaidOut(QWidget& page, const QString& name)
{
    settle(page);
    saveScreenshot(page, name);
}
