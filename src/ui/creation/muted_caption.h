#pragma once

#include <QString>

class QLabel;
class QWidget;

//! A caption of the creation pages: plain text in the caption size, muted, wrapping.
QLabel* mutedCaption(const QString& text, const QString& name, QWidget* parent);
