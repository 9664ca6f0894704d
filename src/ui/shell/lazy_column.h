#pragma once

#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

class QAbstractScrollArea;

//! A column of rows of which only those in and near the visible part of the window exist as widgets, so a
//! list of twenty thousand entries costs the rows on screen. It is as tall as all its rows: rows not built
//! yet count with the height they had when last built, else with the average. Built rows are measured
//! again when their layout changes (a group opened), when the column's width changes and when they scroll
//! into view. Meant to sit in a scroll area; it follows every scroll area it sits in.
class LazyColumn : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LazyColumn)
public:
    //! One row: its key, and a stamp that stands for what it shows. A built row is kept while its key and the
    //! stamp's object stay the same, and is built again when the stamp changes; the column holds the stamp,
    //! so a new object can never take the old one's address.
    struct Row
    {
        QString key;
        std::shared_ptr<const void> stamp;
    };
    //! Makes the widget of the row at this position of the rows last set.
    using Builder = std::function<QWidget*(qsizetype index, QWidget* parent)>;

    LazyColumn(Builder builder, int spacing, QWidget* parent = nullptr);

    void setRows(QList<Row> rows);
    qsizetype rowCount() const { return m_rows.size(); }
    //! The rows that exist as widgets now, in list order.
    QList<QWidget*> builtRows() const;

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

    //! Builds, measures and places the rows near the visible band; drops the others.
    void place();
    void schedulePlace();
    void followScrollAreas();
    QRect visibleRect() const;
    int measure(QWidget* row) const;
    void recount();
    qint64 contentHeight() const;
    //! The first row whose bottom lies below y.
    qsizetype rowAt(qint64 y) const;

    Builder m_builder;
    int m_spacing = 0;
    QList<Row> m_rows;
    QList<int> m_heights; //!< measured, remembered or estimated
    QList<qint64> m_tops;
    QHash<QString, Built> m_built;
    QHash<QString, int> m_known; //!< last measured height by key
    qint64 m_knownSum = 0;
    int m_minimumWidth = 0;
    bool m_placePending = false;
    bool m_placing = false;
    QList<QPointer<QAbstractScrollArea>> m_followed;
};
