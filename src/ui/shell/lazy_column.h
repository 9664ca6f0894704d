#pragma once

#include "ui/shell/lazy_grid.h"

//! A lazy grid of one column: a list of rows of which only those in and near the visible part of the window
//! exist as widgets.
class LazyColumn : public LazyGrid
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LazyColumn)
public:
    using Row = Item;

    LazyColumn(Builder builder, int spacing, QWidget* parent = nullptr)
        : LazyGrid(std::move(builder), spacing, 0, parent)
    {
    }

    void setRows(QList<Row> rows) { setItems(std::move(rows)); }
    qsizetype rowCount() const { return itemCount(); }
    //! The rows that exist as widgets now, in list order.
    QList<QWidget*> builtRows() const { return builtItems(); }
};
