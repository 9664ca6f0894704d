/*
 * Chooses a window's size and position from the screen's free area, then applies them. fit() finds
 * the screen, the area and the centre; placement() only calculates, so its result depends on its
 * arguments and the frame allowance alone.
 */
#include "ui/shell/window_fit.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace WindowFit {

QRect placement(QSize preferred, QSize minimum, const QRect& available, QPoint centre)
{
    const QSize room = (available.size() - frameAllowance).expandedTo(QSize(0, 0));
    // The minimum is applied last and so wins over the room. A free area of 1366 by 768 leaves
    // 1350 by 720: a preferred 1400 by 900 with a smaller minimum becomes 1350 by 720, in the
    // area's top-left corner.
    const QSize size = preferred.boundedTo(room).expandedTo(minimum);
    QRect rect(centre - QPoint(size.width() / 2, size.height() / 2), size);
    const QSize frame = size + frameAllowance;
    // Right and bottom edges first, then left and top: a window larger than the area keeps its title bar
    // and its top-left controls on screen.
    rect.moveLeft(std::min(rect.left(), available.left() + available.width() - frame.width()));
    rect.moveTop(std::min(rect.top(), available.top() + available.height() - frame.height()));
    rect.moveLeft(std::max(rect.left(), available.left()));
    rect.moveTop(std::max(rect.top(), available.top()));
    return rect;
}

void fit(QWidget* window, QSize preferred, const QWidget* anchor)
{
    const QWidget* anchorWindow = anchor ? anchor->window() : nullptr;
    QScreen* screen = anchorWindow ? anchorWindow->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect available = screen->availableGeometry();
    const QPoint centre
        = anchorWindow && anchorWindow->isVisible() ? anchorWindow->frameGeometry().center() : available.center();
    const QRect rect = placement(preferred, window->minimumSize(), available, centre);
    // resize() takes the size without the frame, while move() places the frame's corner.
    window->resize(rect.size());
    window->move(rect.topLeft());
}

} // namespace WindowFit
