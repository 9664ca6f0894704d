/*
 * Shows a long list while keeping widgets for just the rows near the visible part. setRows() gives
 * each row a height, measured earlier or estimated, and the column takes the full height of the
 * list so that scrolling covers it all. place() then builds the rows in the band, corrects their
 * heights and deletes the widgets outside it. Scrolling and resizing the column call it directly;
 * layout changes in rows and resized viewports go through schedulePlace(). Widgets and heights are
 * stored by row key, so keys must be unique.
 */
#include "ui/shell/lazy_column.h"

#include <QAbstractScrollArea>
#include <QEvent>
#include <QScrollBar>
#include <QSet>

#include <algorithm>

namespace {

constexpr int defaultEstimate = 200; // a row's height before any row was measured

} // namespace

LazyColumn::LazyColumn(Builder builder, int spacing, QWidget* parent)
    : QWidget(parent)
    , m_builder(std::move(builder))
    , m_spacing(spacing)
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void LazyColumn::setRows(QList<Row> rows)
{
    m_rows = std::move(rows);
    // Rows not measured yet get the average of the known heights: 100 and 140 give 120. Heights
    // stay known after their rows leave the list.
    const int estimate = m_known.isEmpty() ? defaultEstimate : int(m_knownSum / m_known.size());
    m_heights.resize(m_rows.size());
    for (qsizetype i = 0; i < m_rows.size(); ++i)
        m_heights[i] = m_known.value(m_rows.at(i).key, estimate);
    recount();
    // Needed here because place() compares with the height it finds at its own start, which
    // already includes the new rows.
    updateGeometry();
    place();
}

QList<QWidget*> LazyColumn::builtRows() const
{
    QList<QWidget*> rows;
    for (const Row& row : m_rows) {
        if (const auto it = m_built.constFind(row.key); it != m_built.cend())
            rows.append(it->widget);
    }
    return rows;
}

QSize LazyColumn::sizeHint() const
{
    // Qt allows no widget taller than QWIDGETSIZE_MAX, so a longer list is cut off there.
    return QSize(m_minimumWidth, int(std::min<qint64>(contentHeight(), QWIDGETSIZE_MAX)));
}

QSize LazyColumn::minimumSizeHint() const
{
    return sizeHint();
}

void LazyColumn::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    followScrollAreas();
    schedulePlace(); // the band is known once the window is laid out
}

void LazyColumn::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    place();
}

bool LazyColumn::eventFilter(QObject* watched, QEvent* event)
{
    // A row whose layout changed (a group opened) or a viewport of another size: measure and place again.
    if (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Resize)
        schedulePlace();
    return QWidget::eventFilter(watched, event);
}

void LazyColumn::schedulePlace()
{
    if (m_placePending)
        return;
    m_placePending = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared first, so a request that arrives during place() queues another run instead
            // of being lost.
            m_placePending = false;
            place();
        },
        Qt::QueuedConnection);
}

void LazyColumn::followScrollAreas()
{
    for (QWidget* w = parentWidget(); w; w = w->parentWidget()) {
        auto* area = qobject_cast<QAbstractScrollArea*>(w);
        // Showing the column again walks the same ancestors, and a second connection would place
        // twice per scroll step.
        if (!area || m_followed.contains(area))
            continue;
        m_followed.append(area);
        // Scrolling moves the content, not this column: place at once, so no blank band shows.
        connect(area->verticalScrollBar(), &QScrollBar::valueChanged, this, &LazyColumn::place);
        area->viewport()->installEventFilter(this);
    }
}

QRect LazyColumn::visibleRect() const
{
    // The part of this column that its ancestors (a scroll area's viewport) leave on screen.
    if (!isVisible())
        return {};
    QRect visible = rect();
    QPoint offset;
    for (const QWidget* w = this; !w->isWindow() && w->parentWidget(); w = w->parentWidget()) {
        offset += w->pos();
        // Clips by each ancestor in this column's own coordinates. With the column at 40 in a
        // content widget that is scrolled to -500, the offset is -460, so a viewport 600 high
        // leaves 460 to 1059 visible.
        visible &= QRect(-offset, w->parentWidget()->size());
    }
    return visible;
}

int LazyColumn::measure(QWidget* row) const
{
    const int height = row->hasHeightForWidth() ? row->heightForWidth(width()) : row->sizeHint().height();
    // At least 1, so that rows without height cannot pile up at one spot and all fall into the
    // band.
    return std::max({height, row->minimumHeight(), 1});
}

void LazyColumn::recount()
{
    m_tops.resize(m_rows.size());
    qint64 top = 0;
    for (qsizetype i = 0; i < m_rows.size(); ++i) {
        m_tops[i] = top;
        // Heights of 100 and 50 with a spacing of 10 give tops 0 and 110. contentHeight() adds the
        // last height to the last top, 160, so no gap trails.
        top += m_heights.at(i) + m_spacing;
    }
}

qint64 LazyColumn::contentHeight() const
{
    if (m_rows.isEmpty())
        return 0;
    return m_tops.constLast() + m_heights.constLast();
}

qsizetype LazyColumn::rowAt(qint64 y) const
{
    // The first row whose bottom (top + height) is below y.
    qsizetype low = 0;
    qsizetype high = m_rows.size();
    // Binary search, which relies on the tops rising. A y in the gap after a row finds the next
    // row; one past the end gives the row count, so nothing is built.
    while (low < high) {
        const qsizetype mid = (low + high) / 2;
        if (m_tops.at(mid) + m_heights.at(mid) <= y)
            low = mid + 1;
        else
            high = mid;
    }
    return low;
}

void LazyColumn::place()
{
    // Building and resizing rows can lead back here, and a nested run would change m_built while
    // the outer one still holds a reference into it.
    if (m_placing)
        return;
    m_placing = true;
    const qint64 before = contentHeight();
    const int oldMinimumWidth = m_minimumWidth;
    QSet<QString> wanted;
    const QRect visible = visibleRect();
    if (!visible.isEmpty() && width() > 0) {
        // The visible band and as much again above and below, so a short scroll finds its rows built.
        const int margin = std::max(visible.height(), 300);
        const qint64 bandTop = qint64(visible.top()) - margin;
        const qint64 bandBottom = qint64(visible.bottom()) + margin;
        qsizetype first = 0;
        qsizetype last = -1;
        // Measuring can change heights and with them what lies in the band: settle in a few rounds.
        for (int round = 0; round < 4; ++round) {
            first = rowAt(bandTop);
            last = first - 1;
            bool changed = false;
            for (qsizetype i = first; i < m_rows.size() && m_tops.at(i) < bandBottom; ++i) {
                last = i;
                const Row& row = m_rows.at(i);
                Built& built = m_built[row.key];
                // A new stamp means the row's content changed, so its widget is rebuilt; with the
                // same stamp it stays, along with its state.
                if (built.widget && built.stamp != row.stamp) {
                    delete built.widget;
                    built.widget = nullptr;
                }
                if (!built.widget) {
                    // The builder gets the row's index and must return a widget, as the result is
                    // used unchecked.
                    built.widget = m_builder(i, this);
                    built.stamp = row.stamp;
                    built.widget->installEventFilter(this);
                }
                const int height = measure(built.widget);
                // The old height leaves the sum before the new one enters, which keeps the average
                // used for estimates right.
                if (const auto known = m_known.constFind(row.key); known != m_known.cend())
                    m_knownSum -= *known;
                m_known.insert(row.key, height);
                m_knownSum += height;
                if (height != m_heights.at(i)) {
                    m_heights[i] = height;
                    changed = true;
                }
            }
            if (!changed)
                break;
            recount();
        }
        m_minimumWidth = 0;
        // The range comes from the last round, which visited each of these rows, so they all have
        // a widget.
        for (qsizetype i = first; i <= last; ++i) {
            const Row& row = m_rows.at(i);
            wanted.insert(row.key);
            QWidget* widget = m_built.value(row.key).widget;
            m_minimumWidth = std::max(m_minimumWidth, widget->minimumSizeHint().width());
            widget->setGeometry(0, int(m_tops.at(i)), width(), m_heights.at(i));
            widget->show();
        }
    }
    // Drops rows that left the band or the list, and all of them when the column is hidden or has
    // no width. State that must survive scrolling cannot live in a row widget.
    for (auto it = m_built.begin(); it != m_built.end();) {
        if (wanted.contains(it.key())) {
            ++it;
            continue;
        }
        delete it->widget;
        it = m_built.erase(it);
    }
    m_placing = false;
    // Asking for a new layout on each scroll step would be wasted work, so the parent hears of it
    // only when the size hint may differ.
    if (contentHeight() != before || m_minimumWidth != oldMinimumWidth)
        updateGeometry();
}
