#pragma once

#include <QLayout>
#include <QList>

//! A row of widgets that wraps onto further lines when its width runs out, so a narrow column never has to
//! scroll sideways. Within a line it behaves like a horizontal box: items keep their preferred widths, and
//! what is left goes to stretches and horizontally expanding widgets of that line; items are centred
//! vertically in their line.
class FlowLayout : public QLayout
{
    Q_DISABLE_COPY_MOVE(FlowLayout)
public:
    explicit FlowLayout(QWidget* parent = nullptr);
    ~FlowLayout() override;

    //! Space between items of a line and between lines.
    void setSpacing(int horizontal, int vertical);
    //! An empty item that takes the width its line leaves over (none when the line is full).
    void addStretch();

    void addItem(QLayoutItem* item) override;
    int count() const override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    QSize minimumSize() const override;
    QSize sizeHint() const override;
    void setGeometry(const QRect& rect) override;

private:
    //! Places the items in `rect` (only measures when `place` is false); returns the height used.
    int arrange(const QRect& rect, bool place) const;

    QList<QLayoutItem*> m_items;
    int m_horizontal = 6; // a horizontal box's spacing
    int m_vertical = 8;
};
