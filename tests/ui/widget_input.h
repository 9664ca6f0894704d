#pragma once

#include <QApplication>
#include <QString>
#include <QTest>
#include <QWheelEvent>
#include <QWidget>
#include <QWindow>

//! The child of `root` with this object name; stops the test program when there is none.
template <typename T>
T* find(QWidget& root, const QString& name)
{
    T* found = root.findChild<T*>(name);
    if (!found)
        qFatal("no widget %s", qPrintable(name));
    return found;
}

//! Types the text key by key, as the operator would (keyClicks takes only ASCII).
inline void type(QWidget* widget, const QString& text)
{
    for (const QChar ch : text)
        QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(ch), Qt::NoModifier);
}

//! Turns the mouse wheel over the widget's centre by `notches` (negative: towards the operator, down a list).
inline void turnWheel(QWidget* widget, int notches)
{
    const QPointF centre = QRectF(widget->rect()).center();
    QWheelEvent event(centre, widget->mapToGlobal(centre), QPoint(), QPoint(0, 120 * notches), Qt::NoButton,
        Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(widget, &event);
}

//! A left click at `pos` in the widget's window, delivered as the windowing system delivers one: Qt routes it
//! to whatever is at that point then. The click's event time is `gap` ms after the previous test click's, so
//! a gap within the double-click interval makes it the second click of a double-click however long the test
//! took in between.
inline void clickInWindow(QWidget& widget, QPoint pos, int gap)
{
    QWidget* window = widget.window();
    QWindow* handle = window->windowHandle();
    QTEST_ASSERT(handle);
    const QPoint local = widget.mapTo(window, pos);
    const QPointF global = handle->mapToGlobal(local);
    QTest::lastMouseTimestamp += gap;
    qt_handleMouseEvent(handle, local, global, Qt::LeftButton, Qt::LeftButton, QEvent::MouseButtonPress, Qt::NoModifier,
        QTest::lastMouseTimestamp);
    QTest::lastMouseTimestamp += 1;
    qt_handleMouseEvent(handle, local, global, Qt::NoButton, Qt::LeftButton, QEvent::MouseButtonRelease, Qt::NoModifier,
        QTest::lastMouseTimestamp);
    QCoreApplication::processEvents();
}
