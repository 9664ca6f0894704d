#include "ui/shell/wheel_guard.h"

#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QScrollBar>
#include <QWidget>

using namespace Qt::StringLiterals;

namespace {

// A scroll bar is a slider too, but turning the wheel over it is how a page scrolls.
bool isGuarded(const QObject* object)
{
    if (!object || !object->isWidgetType())
        return false;
    return qobject_cast<const QComboBox*>(object) || qobject_cast<const QAbstractSpinBox*>(object)
        || (qobject_cast<const QAbstractSlider*>(object) && !qobject_cast<const QScrollBar*>(object));
}

} // namespace

WheelGuard::WheelGuard(QObject* parent)
    : QObject(parent)
{
    setObjectName(u"wheelGuard"_s);
}

void WheelGuard::install()
{
    QCoreApplication* application = QCoreApplication::instance();
    if (!application || application->findChild<WheelGuard*>(QString(), Qt::FindDirectChildrenOnly))
        return;
    application->installEventFilter(new WheelGuard(application));
}

bool WheelGuard::wheelMayChange(const QObject* control)
{
    return !isGuarded(control) || static_cast<const QWidget*>(control)->hasFocus();
}

bool WheelGuard::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Polish && isGuarded(watched)) {
        // Qt's default for these controls lets the wheel give them the focus before they see the turn.
        auto* control = static_cast<QWidget*>(watched);
        if (control->focusPolicy() == Qt::WheelFocus)
            control->setFocusPolicy(Qt::StrongFocus);
    } else if (event->type() == QEvent::Wheel && !wheelMayChange(watched)) {
        // Left unaccepted, a real wheel event goes on to the parents: the scroll area around scrolls.
        event->ignore();
        return true;
    }
    return QObject::eventFilter(watched, event);
}
