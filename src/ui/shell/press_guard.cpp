/*
 * Filters the whole application's events to time clicks and swallow those that come too soon on a
 * guarded control. Mouse events set m_lastClick; a guarded control that is shown, or passed to
 * changedInPlace(), copies that time into m_shownAfter, and later mouse events on it are measured
 * against the copy.
 */
#include "ui/shell/press_guard.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QStyleHints>
#include <QWidget>

using namespace Qt::StringLiterals;

PressGuard::PressGuard(QObject* parent)
    : QObject(parent)
{
    setObjectName(u"pressGuard"_s);
}

PressGuard* PressGuard::instance()
{
    // Needs an existing application object, which owns the one guard.
    QCoreApplication* application = QCoreApplication::instance();
    if (auto* guard = application->findChild<PressGuard*>(QString(), Qt::FindDirectChildrenOnly))
        return guard;
    auto* guard = new PressGuard(application);
    application->installEventFilter(guard); // sees every click, not only those on guarded controls
    return guard;
}

void PressGuard::guard(std::initializer_list<QWidget*> controls)
{
    PressGuard* guard = instance();
    for (QWidget* control : controls) {
        // A repeated call keeps the stored click and connects no second time.
        if (guard->m_shownAfter.contains(control))
            continue;
        guard->m_shownAfter.insert(control, std::nullopt);
        connect(control, &QObject::destroyed, guard, &PressGuard::forget);
    }
}

void PressGuard::changedInPlace(QWidget* control)
{
    PressGuard* guard = instance();
    if (guard->m_shownAfter.contains(control))
        guard->m_shownAfter[control] = guard->m_lastClick;
}

void PressGuard::forget(QObject* control)
{
    m_shownAfter.remove(control);
}

bool PressGuard::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::Show:
        if (const auto guarded = m_shownAfter.find(watched); guarded != m_shownAfter.end())
            *guarded = m_lastClick;
        break;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseButtonRelease: {
        const quint64 time = static_cast<QMouseEvent*>(event)->timestamp();
        const std::optional<quint64> click = m_shownAfter.value(watched);
        const auto interval = quint64(QGuiApplication::styleHints()->mouseDoubleClickInterval());
        // With an interval of 400 and a click at 1000, a press at 1200 is swallowed and one at
        // 1400 passes. The first comparison keeps the unsigned difference from wrapping.
        if (click && time >= *click && time - *click < interval)
            return true; // the rest of the double-click that brought this control here
        // Noted before the widget handles the event, so a control shown by this click finds its
        // time. Swallowed events return earlier and do not prolong the wait.
        if (watched->isWidgetType())
            m_lastClick = time;
        break;
    }
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}
