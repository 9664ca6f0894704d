#pragma once

#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

class QAbstractScrollArea;

//! Items in lines of as many equal columns as fit (one column when no minimum column width is given), of
//! which only those in and near the visible part of the window exist as widgets, so a list of twenty
//! thousand entries costs the items on screen. It is as tall as all its lines, each as tall as its tallest
//! item; items not built yet count with the height they had when last built, else with the average. Built
//! items are measured again when their layout changes, when the width changes and when they scroll into
//! view; each keeps its own height, at the top of its line. Meant to sit in a scroll area; it follows every
//! scroll area it sits in.
class LazyGrid : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LazyGrid)
public:
    //! One item: its key, and a stamp that stands for what it shows. A built item is kept while its key and
    //! the stamp's object stay the same, and is built again when the stamp changes; the grid holds the stamp,
    //! so a new object can never take the old one's address.
    struct Item
    {
        QString key;
        std::shared_ptr<const void> stamp;
    };
    //! Makes the widget of the item at this position of the items last set.
    using Builder = std::function<QWidget*(qsizetype index, QWidget* parent)>;
    //! Shows the item at this position in a widget the builder made for another item.
    using Recycler = std::function<void(QWidget* widget, qsizetype index)>;

    //! `spacing` lies between lines and between columns; columns are at least `minimumColumnWidth` wide
    //! while more than one fits.
    LazyGrid(Builder builder, int spacing, int minimumColumnWidth, QWidget* parent = nullptr);

    //! With a recycler, a widget that scrolls out of view, or whose item's stamp changed, shows another
    //! item instead of being deleted and built anew.
    void setRecycler(Recycler recycler);
    void setItems(QList<Item> items);
    qsizetype itemCount() const { return m_items.size(); }
    int columnCount() const { return m_columns; }
    //! The items that exist as widgets now, in list order.
    QList<QWidget*> builtItems() const;
    //! Where the item at this position lies (estimated until it was built), for scrolling to it.
    QRect itemRect(qsizetype index) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Built
    {
        QWidget* widget = nullptr;
        std::shared_ptr<const void> stamp;
    };

    //! Builds, measures and places the items near the visible band; drops the others.
    void place();
    void schedulePlace();
    void followScrollAreas();
    QRect visibleRect() const;
    int columnsFor(int width) const;
    //! The left edge and width of a column at the present width.
    std::pair<int, int> column(int index) const;
    int measure(QWidget* item, int width) const;
    //! The item's widget, built or recycled when it has none or its stamp changed.
    QWidget* widgetFor(qsizetype index);
    void recount();
    qint64 contentHeight() const;
    //! The first line whose bottom lies below y.
    qsizetype lineAt(qint64 y) const;

    Builder m_builder;
    Recycler m_recycler;
    int m_spacing = 0;
    int m_minimumColumnWidth = 0;
    int m_columns = 1;
    QList<Item> m_items;
    QList<int> m_heights; //!< per item: measured, remembered or estimated
    QList<qint64> m_lineTops;
    QList<int> m_lineHeights;
    QHash<QString, Built> m_built;
    QList<QWidget*> m_spare; //!< dropped widgets waiting to be recycled within one placing
    QHash<QString, int> m_known; //!< last measured height by key
    qint64 m_knownSum = 0;
    int m_minimumWidth = 0;
    bool m_placePending = false;
    bool m_placing = false;
    QList<QPointer<QAbstractScrollArea>> m_followed;
};
