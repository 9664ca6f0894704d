/*
 * Creates a wrapping label under the given parent that shows markup literally, at 0.85 of its
 * starting font size: 10 points become 8.5.
 */
#include "ui/creation/muted_caption.h"

#include <QLabel>

QLabel* mutedCaption(const QString& text, const QString& name, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setProperty("qvRole", QStringLiteral("muted"));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    QFont small = label->font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    label->setFont(small);
    return label;
}
