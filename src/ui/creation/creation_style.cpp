/*
 * Builds the styled widgets and square pictures of the creation pages, with colours from Theme.
 * button() creates a push button and leaves its look to setButtonLook(), which can run again later
 * to change kind or tint. onCardBackground() and fieldBox() write style rules that find their
 * widget by object name, so the name must be set first and kept afterwards. For pictures,
 * decodeForSquare() reads a file near the size needed and roundedSquare() crops and rounds the
 * result.
 */
#include "ui/creation/creation_style.h"

#include "ui/shell/theme.h"

#include <QImageReader>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>

using namespace Qt::StringLiterals;

namespace CreationStyle {

// Compares the finished sheet with the present one, so callers may run this on each redraw:
// setting a sheet makes Qt restyle the button, which an unchanged look does not need.
void setButtonLook(QPushButton* button, ButtonKind kind, const QColor& tint)
{
    const QString t = tint.name(QColor::HexRgb);
    const QString muted = Theme::muted().name(QColor::HexRgb);
    const QString line = Theme::line().name(QColor::HexRgb);
    QString sheet;
    if (kind == ButtonKind::Prominent) {
        sheet = u"QPushButton { color: white; background: %1; border: none; border-radius: 6px; padding: 6px 14px; "
                u"font-weight: 600; } QPushButton:disabled { background: %2; color: %3; }"_s.arg(t, line, muted);
    } else {
        // Disabled: muted text on the field colour, so it reads as unavailable beside an enabled one.
        sheet = u"QPushButton { color: %1; background: %2; border: 1px solid %3; border-radius: 6px; "
                u"padding: 5px 12px; } QPushButton:disabled { color: %4; background: %5; }"_s.arg(
                    t, Theme::panel().name(QColor::HexRgb), line, muted, Theme::field().name(QColor::HexRgb));
    }
    if (button->styleSheet() != sheet)
        button->setStyleSheet(sheet);
}

QPushButton* button(const QString& text, ButtonKind kind, const QString& objectName, QWidget* parent)
{
    auto* b = new QPushButton(text, parent);
    b->setObjectName(objectName);
    setButtonLook(b, kind, Theme::mint());
    return b;
}

// The button flips itself on a click and joins no exclusive group here, so the caller must set the
// checked state of the whole row afterwards.
QPushButton* segment(const QString& text, const QString& objectName, QWidget* parent)
{
    auto* b = new QPushButton(text, parent);
    b->setObjectName(objectName);
    b->setCheckable(true);
    b->setStyleSheet(u"QPushButton { color: %1; background: %2; border: 1px solid %3; padding: 5px 14px; } "
                     u"QPushButton:checked { color: white; background: %1; }"_s.arg(
                         Theme::mint().name(), Theme::panel().name(), Theme::line().name()));
    return b;
}

QLabel* caption(const QString& text, const QColor& color, const QString& objectName, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(objectName);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    QFont small = label->font();
    small.setPointSizeF(small.pointSizeF() * 0.9);
    label->setFont(small);
    label->setStyleSheet(u"color: %1;"_s.arg(color.name(QColor::HexRgb)));
    return label;
}

QLabel* mutedCaption(const QString& text, const QString& objectName, QWidget* parent)
{
    return caption(text, Theme::muted(), objectName, parent);
}

void onCardBackground(QScrollArea* scroll)
{
    // The viewport and the content would otherwise fill with the window's grey. The content is named through
    // the viewport: a looser selector also reaches the scroll bars and strips their look.
    scroll->setStyleSheet(
        u"QScrollArea#%1, QScrollArea#%1 > QWidget#qt_scrollarea_viewport > QWidget { background: transparent; }"_s.arg(
            scroll->objectName()));
}

QScrollArea* scrollArea(const QString& objectName, int height, QWidget* content, QWidget* parent)
{
    auto* scroll = new QScrollArea(parent);
    // Must come before onCardBackground(), which builds its selector from this name.
    scroll->setObjectName(objectName);
    scroll->setFixedHeight(height);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // Inside a scrolling page: a bar only when the list is longer than the area, never one for an empty list.
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    onCardBackground(scroll);
    content->setParent(scroll);
    scroll->setWidget(content);
    return scroll;
}

void fieldBox(QWidget* widget, int radius)
{
    if (widget->objectName().isEmpty())
        widget->setObjectName(u"fieldBox"_s);
    // A plain QWidget subclass paints a style sheet background only with this attribute.
    widget->setAttribute(Qt::WA_StyledBackground, true);
    // The name in the selector keeps the box's colour and corners off its child widgets.
    widget->setStyleSheet(u"QWidget#%1 { background: %2; border-radius: %3px; }"_s.arg(
        widget->objectName(), Theme::field().name(QColor::HexRgb), QString::number(radius)));
}

QImage decodeForSquare(const QString& path, int side)
{
    QImageReader reader(path);
    reader.setAutoTransform(true);
    // Read from the file without decoding the pixels; invalid when the format cannot tell, and
    // then the picture is decoded at full size.
    const QSize size = reader.size();
    // With side 160, a 4000 × 3000 picture is decoded at 213 × 160. The target is square, so a
    // quarter turn applied by the auto transform still leaves the shorter edge at 160.
    if (size.isValid() && size.width() > side && size.height() > side)
        reader.setScaledSize(size.scaled(side, side, Qt::KeepAspectRatioByExpanding));
    return reader.read();
}

QPixmap roundedSquare(const QImage& image, int side, qreal radius, qreal ratio)
{
    // The painting below works in device pixels: side 80 at ratio 1.25 gives 100 pixels, and
    // radius 8 becomes 10.
    const int pixels = qRound(side * ratio);
    QPixmap pixmap(pixels, pixels);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(0, 0, pixels, pixels), radius * ratio, radius * ratio);
    painter.setClipPath(clip);
    if (image.isNull()) {
        painter.fillRect(pixmap.rect(), Theme::field());
    } else {
        // Aspect fill: scale the shorter side to the square, crop the rest evenly.
        const QImage scaled = image.scaled(pixels, pixels, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
        // For 160 pixels, a 213 × 160 picture is drawn from x = 26, which drops 26 columns on the
        // left and 27 on the right.
        painter.drawImage(QPoint(0, 0), scaled,
            QRect((scaled.width() - pixels) / 2, (scaled.height() - pixels) / 2, pixels, pixels));
    }
    painter.end();
    // Set after painting, because a ratio on the pixmap would make the painter scale the pixel
    // coordinates above once more.
    pixmap.setDevicePixelRatio(ratio);
    return pixmap;
}

} // namespace CreationStyle
