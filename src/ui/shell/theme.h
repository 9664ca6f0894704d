#pragma once

#include <QColor>
#include <QList>
#include <QString>

class QToolButton;
class QWidget;

//! The light palette of the main window's pages. Every colour the pages draw comes from here.
namespace Theme {

QColor background(); //!< page area of the main window
QColor panel(); //!< header, sidebar, card panels
QColor field(); //!< input fields, empty-state boxes, small tiles
QColor line(); //!< 1-point separators and the strokes of cards and inputs
QColor mint(); //!< accent of buttons and controls, captions (a deep violet)
QColor muted(); //!< secondary text
QColor gold(); //!< accent text on task rows and release records
QColor ink(); //!< primary text and titles, text typed into inputs
QColor red(); //!< error sentences

//! The style sheet of the main window shell and its pages, built from the palette.
QString shellStyleSheet();
//! Gives a window the application's look, the shell's style sheet followed by `extra`, and installs the
//! application's wheel guard (WheelGuard) with it.
void applyTo(QWidget* window, const QString& extra = QString());

} // namespace Theme

//! Frames the widget as a card panel: 22-point padding, full width, white, 18-point radius, 1-point line.
void surface(QWidget* widget);
//! A checkable toggle that opens and closes the section under it: an arrow pointing right while closed and
//! down while open, flat in the theme's colours, so an open section's toggle never looks like a pressed button.
QToolButton* disclosureToggle(const QString& text, const QString& objectName, QWidget* parent);
//! Styles a text field or editor as an input: 12-point padding, pale field, 9-point radius, ink text.
void darkInput(QWidget* widget);
