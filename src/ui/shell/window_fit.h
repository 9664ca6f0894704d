#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

class QWidget;

//! Where a window opens: at its preferred size where the screen has room, smaller where it has not (its
//! content scrolls), never below its minimum, and inside the screen's free area.
namespace WindowFit {

//! Room left for the window manager's title bar and borders, which a window not yet shown cannot measure.
constexpr QSize frameAllowance(16, 48);

//! The window's size and top-left corner on a screen whose free area (without panels) is `available`: the
//! preferred size bounded by the area less the frame allowance, not below `minimum`; centred on `centre`,
//! then moved so that the frame stays inside the area (its top-left corner first, when it cannot fit).
QRect placement(QSize preferred, QSize minimum, const QRect& available, QPoint centre);

//! Sizes and places `window` by placement() on the screen of `anchor`'s window, centred on it; on the
//! primary screen's centre without an anchor. Uses the window's minimum size.
void fit(QWidget* window, QSize preferred, const QWidget* anchor);

} // namespace WindowFit
