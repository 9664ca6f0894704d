#pragma once

#include <QLabel>

//! A one-line label that shows as much of its text as its width allows and ends the rest with "…"; the tooltip
//! holds the whole text. It asks for no width of its own, so a long text never widens its column.
class ElidedLabel : public QLabel
{
    Q_DISABLE_COPY_MOVE(ElidedLabel)
public:
    explicit ElidedLabel(Qt::TextElideMode mode, QWidget* parent = nullptr);

    void setFullText(const QString& text);
    const QString& fullText() const { return m_full; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void elide();

    Qt::TextElideMode m_mode;
    QString m_full;
    bool m_laidOut = false;
};
