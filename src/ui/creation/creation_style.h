#pragma once

#include <QColor>
#include <QImage>
#include <QPixmap>
#include <QString>

class QLabel;
class QPushButton;
class QScrollArea;
class QWidget;

//! The button and caption looks the creation pages share: bordered or prominent, tinted.
namespace CreationStyle {

enum class ButtonKind {
    Bordered, //!< outlined, tinted text
    Prominent, //!< filled with the tint, white text
};

//! A push button of this kind and tint; disabled buttons fade to the muted colour.
QPushButton* button(const QString& text, ButtonKind kind, const QString& objectName, QWidget* parent);
//! A checkable part of a segmented choice: outlined, filled with the tint while checked.
QPushButton* segment(const QString& text, const QString& objectName, QWidget* parent);
//! Gives an existing button this kind and tint (mode buttons change tint with the model).
void setButtonLook(QPushButton* button, ButtonKind kind, const QColor& tint);
//! A caption-sized label in the colour.
QLabel* caption(const QString& text, const QColor& color, const QString& objectName, QWidget* parent);
//! A caption in the muted colour.
QLabel* mutedCaption(const QString& text, const QString& objectName, QWidget* parent);
//! Lets the card's own background show through the scroll area (it needs its object name first).
void onCardBackground(QScrollArea* scroll);
//! A frameless vertical scroll area of fixed height whose content sits on the card's own background.
QScrollArea* scrollArea(const QString& objectName, int height, QWidget* content, QWidget* parent);
//! The rounded pale box around a reference row, the QR block and the lyrics box.
void fieldBox(QWidget* widget, int radius);
//! The picture file decoded at about `side` pixels on its shorter edge (large files are never decoded
//! whole), orientation applied; a null image when it does not load.
QImage decodeForSquare(const QString& path, int side);
//! The image filling a side × side square (aspect fill, centred) with corners rounded by `radius`, all in
//! points, drawn at the pixel ratio; a null image gives the square in the field colour.
QPixmap roundedSquare(const QImage& image, int side, qreal radius, qreal ratio);

} // namespace CreationStyle
