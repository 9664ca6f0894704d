/*
 * Lays items out left to right and starts a new line when the next one no longer fits. arrange()
 * does the work for both heightForWidth() and setGeometry(), so the height a parent reserves
 * follows the same line breaks as the final placing. It collects a line, shares out the spare
 * width, and then either places the items or just adds up heights. Changes to the items or the
 * spacing invalidate the layout, so that it is asked again.
 */
#include "ui/shell/flow_layout.h"

#include <QWidget>

#include <algorithm>

FlowLayout::FlowLayout(QWidget* parent)
    : QLayout(parent)
{
    setContentsMargins(0, 0, 0, 0);
}

FlowLayout::~FlowLayout()
{
    // The layout owns its items, and takeAt() removes each before it is deleted, which ends the
    // loop.
    while (QLayoutItem* item = takeAt(0))
        delete item;
}

void FlowLayout::setSpacing(int horizontal, int vertical)
{
    m_horizontal = horizontal;
    m_vertical = vertical;
    invalidate();
}

void FlowLayout::addStretch()
{
    addItem(new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
}

void FlowLayout::addItem(QLayoutItem* item)
{
    m_items.append(item);
    invalidate();
}

int FlowLayout::count() const
{
    return int(m_items.size());
}

QLayoutItem* FlowLayout::itemAt(int index) const
{
    // Null for an index out of range, which is how Qt's loops over a layout find its end.
    return m_items.value(index);
}

QLayoutItem* FlowLayout::takeAt(int index)
{
    if (index < 0 || index >= m_items.size())
        return nullptr;
    QLayoutItem* item = m_items.takeAt(index);
    invalidate();
    return item;
}

Qt::Orientations FlowLayout::expandingDirections() const
{
    Qt::Orientations directions;
    for (const QLayoutItem* item : m_items)
        directions |= item->expandingDirections() & Qt::Horizontal;
    return directions;
}

bool FlowLayout::hasHeightForWidth() const
{
    return true;
}

int FlowLayout::heightForWidth(int width) const
{
    // The height of 0 does no harm: arrange() reads the position and width of the rectangle, not
    // its height.
    return arrange(QRect(0, 0, width, 0), false);
}

QSize FlowLayout::minimumSize() const
{
    // The largest single item, since in the narrowest case each stands on its own line. The height
    // of the wrapped lines comes from heightForWidth() instead.
    QSize size;
    for (const QLayoutItem* item : m_items) {
        if (!item->isEmpty())
            size = size.expandedTo(item->minimumSize());
    }
    const QMargins m = contentsMargins();
    return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

QSize FlowLayout::sizeHint() const
{
    // Everything on one line.
    int width = 0;
    int height = 0;
    for (const QLayoutItem* item : m_items) {
        if (item->isEmpty())
            continue;
        width += (width > 0 ? m_horizontal : 0) + item->sizeHint().width();
        height = std::max(height, item->sizeHint().height());
    }
    const QMargins m = contentsMargins();
    return QSize(width + m.left() + m.right(), height + m.top() + m.bottom());
}

void FlowLayout::setGeometry(const QRect& rect)
{
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

int FlowLayout::arrange(const QRect& rect, bool place) const
{
    const QRect area = rect.marginsRemoved(contentsMargins());
    const int width = std::max(0, area.width());
    struct Placed
    {
        QLayoutItem* item;
        int width;
    };
    QList<Placed> line;
    int used = 0;
    int y = area.y();
    bool anyLine = false;

    const auto height = [](QLayoutItem* item, int w) {
        const int h = item->hasHeightForWidth() ? item->heightForWidth(w) : item->sizeHint().height();
        // std::clamp needs its upper bound to be no less than the lower, hence the inner max for
        // an item whose maximum is below its minimum.
        return std::clamp(
            h, item->minimumSize().height(), std::max(item->minimumSize().height(), item->maximumSize().height()));
    };
    const auto finishLine = [&] {
        // What the line leaves goes first to widgets that want more width (up to their maximum), then to stretches.
        int extra = width - used;
        QList<Placed*> growing;
        QList<Placed*> stretches;
        for (Placed& p : line) {
            if (p.item->spacerItem())
                stretches.append(&p);
            else if (p.item->expandingDirections() & Qt::Horizontal)
                growing.append(&p);
        }
        // Each share is taken from what is still left, so rounding and capped widths pass on to
        // later items. With 100 to spare and three items: 33, 33, 34; if the first can take just
        // 10, the others get 45 each.
        for (qsizetype i = 0; i < growing.size() && extra > 0; ++i) {
            Placed* p = growing.at(i);
            const int share = extra / int(growing.size() - i);
            const int grown = std::min(p->width + share, std::max(p->width, p->item->maximumSize().width()));
            extra -= grown - p->width;
            p->width = grown;
        }
        for (qsizetype i = 0; i < stretches.size() && extra > 0; ++i) {
            const int share = extra / int(stretches.size() - i);
            stretches.at(i)->width += share;
            extra -= share;
        }
        int lineHeight = 0;
        for (const Placed& p : line) {
            if (!p.item->spacerItem())
                lineHeight = std::max(lineHeight, height(p.item, p.width));
        }
        if (place) {
            int x = area.x();
            bool first = true;
            for (const Placed& p : line) {
                if (p.item->spacerItem()) {
                    x += p.width;
                    continue;
                }
                x += first ? 0 : m_horizontal;
                first = false;
                const int h = height(p.item, p.width);
                p.item->setGeometry(QRect(x, y + (lineHeight - h) / 2, p.width, h));
                x += p.width;
            }
        }
        // The gap is added after each line and the last one is taken off in the result: lines of
        // 20 and 30 with a gap of 8 give 28 + 38 - 8 = 58.
        y += lineHeight + m_vertical;
        anyLine = true;
        line.clear();
        used = 0;
    };

    bool lineHasWidget = false;
    for (QLayoutItem* item : m_items) {
        // Tested before isEmpty(), because a spacer reports itself as empty and would be dropped
        // like a hidden widget. It joins the current line with no width and never causes a wrap.
        if (item->spacerItem()) {
            line.append({item, 0});
            continue;
        }
        if (item->isEmpty())
            continue; // a hidden widget takes no room
        // The preferred width, cut to the line but not below the minimum. In a line of 200, a hint
        // of 300 gives 200, or 250 if that is the minimum; such an item overflows.
        const int w = std::max(std::min(item->sizeHint().width(), width), item->minimumSize().width());
        // A line's first widget is never wrapped, so no line comes out empty. With width 200 and
        // gap 6, two items of 90 use 186; a third of 20 would need 212 and starts a new line.
        if (lineHasWidget && used + m_horizontal + w > width) {
            finishLine();
            lineHasWidget = false;
        }
        used += (lineHasWidget ? m_horizontal : 0) + w;
        lineHasWidget = true;
        line.append({item, w});
    }
    // The last line has no following widget to close it. Stretches alone do not make a line and
    // take no height.
    if (lineHasWidget)
        finishLine();
    const QMargins m = contentsMargins();
    return (anyLine ? y - m_vertical - area.y() : 0) + m.top() + m.bottom();
}
