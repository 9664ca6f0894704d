#pragma once

#include <QHash>
#include <QObject>

#include <initializer_list>
#include <optional>

class QWidget;

//! Keeps the second click of a double-click off a control that the first click put in its place. A guarded
//! control that shows up after a click anywhere in the application (a sheet that closes included) ignores the
//! mouse until the system's double-click interval since that click has passed. It goes by the events' own
//! times, so a slow machine does not change what a double-click does; the keyboard is never held back.
class PressGuard : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PressGuard)
public:
    //! Guards the controls that take one another's place when pressed.
    static void guard(std::initializer_list<QWidget*> controls);
    //! A guarded control that now does the opposite of before, in the same place, is held back as one that
    //! has just shown up.
    static void changedInPlace(QWidget* control);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit PressGuard(QObject* parent);
    static PressGuard* instance();
    void forget(QObject* control);

    std::optional<quint64> m_lastClick; //!< event time of the last mouse press or release
    QHash<const QObject*, std::optional<quint64>> m_shownAfter; //!< guarded control → the click it showed up after
};
