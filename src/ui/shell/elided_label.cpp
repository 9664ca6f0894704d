/*
 * Keeps the full text aside and gives QLabel the part that fits, cut again after each resize and
 * each new text.
 */
#include "ui/shell/elided_label.h"

ElidedLabel::ElidedLabel(Qt::TextElideMode mode, QWidget* parent)
    : QLabel(parent)
    , m_mode(mode)
{
    // Text with angle brackets must stay literal; the default format could take it for rich text.
    setTextFormat(Qt::PlainText);
    setSizePolicy(QSizePolicy::Ignored, sizePolicy().verticalPolicy());
}

void ElidedLabel::setFullText(const QString& text)
{
    if (text == m_full)
        return;
    m_full = text;
    setToolTip(text);
    elide();
}

void ElidedLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    m_laidOut = true;
    elide();
}

void ElidedLabel::elide()
{
    // Until the first layout the width means nothing: the whole text stands until then.
    const QString shown = m_laidOut ? fontMetrics().elidedText(m_full, m_mode, contentsRect().width()) : m_full;
    if (shown != text())
        setText(shown);
}
