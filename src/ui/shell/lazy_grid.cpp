/*
 * Lays items out in lines of equal columns and keeps widgets only for those near the visible band.
 * Control meets in place(): setItems() and resizeEvent() call it directly, scroll bars by signal,
 * and layout or size events through the queued schedulePlace(). A run finds the lines in the band,
 * builds and measures their items, and repeats while heights still move. m_heights, m_lineTops,
 * m_lineHeights and m_columns must agree, so recount() has to follow a change of items, heights or
 * column count before a position is read.
 */
#include "ui/shell/lazy_grid.h"

#include <QAbstractScrollArea>
#include <QEvent>
#include <QScrollBar>
#include <QSet>

#include <algorithm>

namespace {

constexpr int defaultEstimate = 200; // an item's height before any item was measured

} // namespace

LazyGrid::LazyGrid(Builder builder, int spacing, int minimumColumnWidth, QWidget* parent)
    : QWidget(parent)
    , m_builder(std::move(builder))
    , m_spacing(spacing)
    , m_minimumColumnWidth(minimumColumnWidth)
{
    // The layout gives a widget of fixed height its size hint, here the height of all lines, so a
    // scroll area scrolls the grid instead of squeezing it.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void LazyGrid::setRecycler(Recycler recycler)
{
    m_recycler = std::move(recycler);
}

void LazyGrid::setItems(QList<Item> items)
{
    m_items = std::move(items);
    // Keys measured before, in an earlier list too, keep their height; the rest get the mean. With
    // known heights 100 and 140 a new key starts at 120.
    const int estimate = m_known.isEmpty() ? defaultEstimate : int(m_knownSum / m_known.size());
    m_heights.resize(m_items.size());
    for (qsizetype i = 0; i < m_items.size(); ++i)
        m_heights[i] = m_known.value(m_items.at(i).key, estimate);
    recount();
    // place() compares heights with what it finds on entry, so the change made by this recount has
    // to be announced here.
    updateGeometry();
    place();
}

QList<QWidget*> LazyGrid::builtItems() const
{
    QList<QWidget*> built;
    for (const Item& item : m_items) {
        if (const auto it = m_built.constFind(item.key); it != m_built.cend())
            built.append(it->widget);
    }
    return built;
}

QRect LazyGrid::itemRect(qsizetype index) const
{
    if (index < 0 || index >= m_items.size())
        return {};
    const auto [left, width] = column(int(index % m_columns));
    const qsizetype line = index / m_columns;
    return QRect(left, int(m_lineTops.at(line)), width, m_heights.at(index));
}

QSize LazyGrid::sizeHint() const
{
    return QSize(m_minimumWidth, int(std::min<qint64>(contentHeight(), QWIDGETSIZE_MAX)));
}

QSize LazyGrid::minimumSizeHint() const
{
    return sizeHint();
}

void LazyGrid::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    followScrollAreas();
    schedulePlace(); // the band is known once the window is laid out
}

void LazyGrid::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    place();
}

bool LazyGrid::eventFilter(QObject* watched, QEvent* event)
{
    // An item whose layout changed (a group opened) or a viewport of another size: measure and place again.
    if (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Resize)
        schedulePlace();
    return QWidget::eventFilter(watched, event);
}

void LazyGrid::schedulePlace()
{
    if (m_placePending)
        return;
    m_placePending = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared first, so a request raised during the placing queues another one.
            m_placePending = false;
            place();
        },
        Qt::QueuedConnection);
}

void LazyGrid::followScrollAreas()
{
    for (QWidget* w = parentWidget(); w; w = w->parentWidget()) {
        auto* area = qobject_cast<QAbstractScrollArea*>(w);
        if (!area || m_followed.contains(area))
            continue;
        m_followed.append(area);
        // Scrolling moves the content, not this grid: place at once, so no blank band shows.
        connect(area->verticalScrollBar(), &QScrollBar::valueChanged, this, &LazyGrid::place);
        area->viewport()->installEventFilter(this);
    }
}

QRect LazyGrid::visibleRect() const
{
    // The part of this grid that its ancestors (a scroll area's viewport) leave on screen.
    if (!isVisible())
        return {};
    QRect visible = rect();
    QPoint offset;
    // offset is the grid's position in the parent reached so far, so -offset is that parent's
    // corner in grid coordinates. Scrolled by 500 in a viewport 400 high, the grid shows its
    // pixels 500 to 899.
    for (const QWidget* w = this; !w->isWindow() && w->parentWidget(); w = w->parentWidget()) {
        offset += w->pos();
        visible &= QRect(-offset, w->parentWidget()->size());
    }
    return visible;
}

int LazyGrid::columnsFor(int width) const
{
    if (m_minimumColumnWidth <= 0)
        return 1;
    // n columns have n - 1 gaps, so one spacing is added on both sides of the division: width 620,
    // minimum 200 and spacing 10 give 630 / 210 = 3.
    return std::max(1, (width + m_spacing) / (m_minimumColumnWidth + m_spacing));
}

std::pair<int, int> LazyGrid::column(int index) const
{
    // The width and the spacing shared out evenly; the columns fill the width exactly.
    const qint64 span = qint64(width()) + m_spacing;
    // At width 100, spacing 10 and three columns the span is 110: the left edges are 0, 36 and 73,
    // the widths 26, 27 and 27, and the last column ends at 100.
    const int left = int(index * span / m_columns);
    const int right = int((index + 1) * span / m_columns) - m_spacing;
    return {left, std::max(0, right - left)};
}

int LazyGrid::measure(QWidget* item, int width) const
{
    const int height = item->hasHeightForWidth() ? item->heightForWidth(width) : item->sizeHint().height();
    // The floor of 1 covers an item without a valid size hint, whose height is -1.
    return std::max({height, item->minimumHeight(), 1});
}

QWidget* LazyGrid::widgetFor(qsizetype index)
{
    const Item& item = m_items.at(index);
    // The key finds the widget, so keys must be unique: two items with one key would share a
    // widget, which ends up at the later place.
    Built& built = m_built[item.key];
    if (built.widget && built.stamp != item.stamp) {
        if (m_recycler) {
            m_recycler(built.widget, index);
            built.stamp = item.stamp;
        } else {
            delete built.widget;
            built.widget = nullptr;
        }
    }
    if (!built.widget) {
        if (m_recycler && !m_spare.isEmpty()) {
            built.widget = m_spare.takeLast();
            m_recycler(built.widget, index);
        } else {
            built.widget = m_builder(index, this);
            built.widget->installEventFilter(this);
        }
        built.stamp = item.stamp;
    }
    return built.widget;
}

void LazyGrid::recount()
{
    // Rounded up: seven items in three columns make three lines.
    const qsizetype lines = (m_items.size() + m_columns - 1) / m_columns;
    m_lineTops.resize(lines);
    m_lineHeights.resize(lines);
    qint64 top = 0;
    for (qsizetype line = 0; line < lines; ++line) {
        int height = 0;
        const qsizetype end = std::min(m_items.size(), (line + 1) * m_columns);
        for (qsizetype i = line * m_columns; i < end; ++i)
            height = std::max(height, m_heights.at(i));
        m_lineTops[line] = top;
        m_lineHeights[line] = height;
        top += height + m_spacing;
    }
}

qint64 LazyGrid::contentHeight() const
{
    if (m_lineTops.isEmpty())
        return 0;
    return m_lineTops.constLast() + m_lineHeights.constLast();
}

qsizetype LazyGrid::lineAt(qint64 y) const
{
    qsizetype low = 0;
    qsizetype high = m_lineTops.size();
    while (low < high) {
        const qsizetype mid = (low + high) / 2;
        if (m_lineTops.at(mid) + m_lineHeights.at(mid) <= y)
            low = mid + 1;
        else
            high = mid;
    }
    return low;
}

void LazyGrid::place()
{
    // Showing or resizing items can lead back here; a nested run would change m_built and the line
    // tables under this one.
    if (m_placing)
        return;
    m_placing = true;
    // Taken before the recount for a new column count, so that change of height is noticed too.
    const qint64 before = contentHeight();
    const int oldMinimumWidth = m_minimumWidth;
    if (const int columns = columnsFor(width()); columns != m_columns) {
        m_columns = columns;
        recount();
    }
    QSet<QString> wanted;
    // Empty while the grid is hidden: then nothing is wanted and the sweep over m_built deletes
    // the widgets.
    const QRect visible = visibleRect();
    if (!visible.isEmpty() && width() > 0) {
        // The visible band and as much again above and below, so a short scroll finds its items built.
        const int margin = std::max(visible.height(), 300);
        const qint64 bandTop = qint64(visible.top()) - margin;
        const qint64 bandBottom = qint64(visible.bottom()) + margin;
        qsizetype first = 0;
        qsizetype last = -1;
        // Measuring can change heights and with them what lies in the band: settle in a few rounds.
        for (int round = 0; round < 4; ++round) {
            const qsizetype firstLine = lineAt(bandTop);
            qsizetype endLine = firstLine;
            while (endLine < m_lineTops.size() && m_lineTops.at(endLine) < bandBottom)
                ++endLine;
            first = firstLine * m_columns;
            last = std::min(m_items.size(), endLine * m_columns) - 1;
            // Only in the first round, before widgetFor() looks for spares; what later rounds
            // leave outside the band is deleted by the sweep at the end.
            if (round == 0 && m_recycler) {
                // What left the band is kept aside to show what entered it.
                QSet<QString> inBand;
                for (qsizetype i = first; i <= last; ++i)
                    inBand.insert(m_items.at(i).key);
                for (auto it = m_built.begin(); it != m_built.end();) {
                    if (inBand.contains(it.key())) {
                        ++it;
                        continue;
                    }
                    it->widget->hide();
                    m_spare.append(it->widget);
                    it = m_built.erase(it);
                }
            }
            bool changed = false;
            for (qsizetype i = first; i <= last; ++i) {
                QWidget* widget = widgetFor(i);
                const int height = measure(widget, column(int(i % m_columns)).second);
                const QString& key = m_items.at(i).key;
                // The old height leaves the sum before the new one enters, so m_knownSum stays the
                // sum of m_known.
                if (const auto known = m_known.constFind(key); known != m_known.cend())
                    m_knownSum -= *known;
                m_known.insert(key, height);
                m_knownSum += height;
                if (height != m_heights.at(i)) {
                    m_heights[i] = height;
                    changed = true;
                }
            }
            if (!changed)
                break;
            // Done after the fourth round too, so itemRect() reads line tables that match the
            // heights.
            recount();
        }
        // Each item from first to last went through widgetFor() in the last round, so its widget
        // exists here.
        m_minimumWidth = 0;
        for (qsizetype i = first; i <= last; ++i) {
            const Item& item = m_items.at(i);
            wanted.insert(item.key);
            QWidget* widget = m_built.value(item.key).widget;
            m_minimumWidth = std::max(m_minimumWidth, widget->minimumSizeHint().width());
            widget->setGeometry(itemRect(i));
            widget->show();
        }
    }
    for (auto it = m_built.begin(); it != m_built.end();) {
        if (wanted.contains(it.key())) {
            ++it;
            continue;
        }
        delete it->widget;
        it = m_built.erase(it);
    }
    qDeleteAll(m_spare);
    m_spare.clear();
    m_placing = false;
    // When neither value changed the parent's layout is left alone; otherwise the new hint can
    // bring a resize and with it another placing.
    if (contentHeight() != before || m_minimumWidth != oldMinimumWidth)
        updateGeometry();
}
