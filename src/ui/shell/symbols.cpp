/*
 * Paints small icons in code from shapes given in a unit square. Each public function hands a
 * paint routine to one helper, which runs it once per icon size. The routines capture the state
 * and colour by value and share the white mark drawn over filled shapes.
 */
#include "ui/shell/symbols.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <functional>

namespace Symbols {

namespace {

// One pixmap per common size; `draw` paints into a square of side 1 scaled to the size.
QIcon drawn(const std::function<void(QPainter&)>& draw)
{
    QIcon icon;
    for (const int size : {16, 20, 24, 32, 48}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        // Pen widths scale along with the shapes: a width of 0.11 is about 3.5 pixels at size 32.
        painter.scale(size, size);
        draw(painter);
        // The painter has to finish before the icon takes the pixmap.
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

// Sets its own pen because callers fill their shape with none. It must run after the fill, which
// would otherwise cover the white lines.
void mark(QPainter& painter, bool tick)
{
    QPen pen(Qt::white, 0.11, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    if (tick) {
        QPainterPath path;
        path.moveTo(0.28, 0.52);
        path.lineTo(0.44, 0.68);
        path.lineTo(0.73, 0.34);
        painter.drawPath(path);
    } else {
        painter.drawLine(QPointF(0.3, 0.5), QPointF(0.7, 0.5));
    }
}

} // namespace

QIcon checkSquare(Check state, const QColor& colour)
{
    return drawn([state, colour](QPainter& painter) {
        // The 0.1 margin leaves room for the outline: half of its 0.08 width reaches out to 0.06,
        // still inside the square.
        const QRectF box(0.1, 0.1, 0.8, 0.8);
        if (state == Check::None) {
            painter.setPen(QPen(colour, 0.08));
            painter.setBrush(Qt::NoBrush);
            painter.drawRoundedRect(box, 0.16, 0.16);
            return;
        }
        painter.setPen(Qt::NoPen);
        painter.setBrush(colour);
        painter.drawRoundedRect(box, 0.16, 0.16);
        // None has returned above, so anything but All means Some and gets the minus.
        mark(painter, state == Check::All);
    });
}

QIcon checkCircle(bool checked, const QColor& colour)
{
    return drawn([checked, colour](QPainter& painter) {
        const QRectF disc(0.1, 0.1, 0.8, 0.8);
        if (!checked) {
            painter.setPen(QPen(colour, 0.08));
            painter.setBrush(Qt::NoBrush);
            painter.drawEllipse(disc);
            return;
        }
        painter.setPen(Qt::NoPen);
        painter.setBrush(colour);
        painter.drawEllipse(disc);
        mark(painter, true);
    });
}

QIcon personCircle(const QColor& colour)
{
    return drawn([colour](QPainter& painter) {
        const QRectF disc(0.06, 0.06, 0.88, 0.88);
        painter.setPen(QPen(colour, 0.06));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(disc);
        QPainterPath clip;
        clip.addEllipse(disc);
        // Set after the outline, which would otherwise lose its outer half. The shoulders' ellipse
        // reaches down to 1.08, below the square, and the clip trims it to the circle.
        painter.setClipPath(clip);
        painter.setPen(Qt::NoPen);
        painter.setBrush(colour);
        painter.drawEllipse(QRectF(0.35, 0.22, 0.3, 0.3));
        painter.drawEllipse(QRectF(0.2, 0.58, 0.6, 0.5));
    });
}

} // namespace Symbols
