#pragma once

#include <QString>

#include <functional>

class QWidget;

//! Confirmations: an alert with a cancel and a destructive button; "取消" is the default button, so Return
//! and Escape both cancel. The answer arrives later through `onConfirm` (no nested event loop); tests install
//! a handler that answers at once.
namespace Confirmation {

using Handler = std::function<void(QWidget* parent, const QString& title, const QString& message,
    const QString& destructiveText, std::function<void()> onConfirm)>;

//! Asks; calls `onConfirm` only when the destructive button is pressed.
void ask(QWidget* parent, const QString& title, const QString& message, const QString& destructiveText,
    std::function<void()> onConfirm);
//! Replaces the window-modal alert (empty: the alert again).
void setHandler(Handler handler);

} // namespace Confirmation
