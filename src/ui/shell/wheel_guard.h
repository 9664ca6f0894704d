#pragma once

#include <QObject>

//! Keeps the mouse wheel from changing a combo box, spin box or slider that does not have the keyboard focus:
//! the wheel scrolls the page around it instead. One filter for the whole application; a click or Tab gives
//! such a control the focus, the wheel never does.
class WheelGuard : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(WheelGuard)
public:
    //! Installs the filter on the application once; later calls do nothing.
    static void install();

    //! Whether the wheel may change `control` now: true for anything that is not a guarded control.
    static bool wheelMayChange(const QObject* control);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit WheelGuard(QObject* parent);
};
