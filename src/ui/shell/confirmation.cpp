/*
 * Asks before a destructive step and reports only a yes. ask() passes everything to the installed
 * handler if there is one; otherwise it opens a message box that deletes itself on closing, and
 * returns at once.
 */
#include "ui/shell/confirmation.h"

#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

namespace Confirmation {

namespace {

// Built on first use, so a handler can be set at any time, even during static initialisation.
Handler& installed()
{
    static Handler handler;
    return handler;
}

} // namespace

void ask(QWidget* parent, const QString& title, const QString& message, const QString& destructiveText,
    std::function<void()> onConfirm)
{
    if (installed()) {
        installed()(parent, title, message, destructiveText, std::move(onConfirm));
        return;
    }
    auto* box = new QMessageBox(QMessageBox::Warning, title, message, QMessageBox::Cancel, parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    QAbstractButton* cancel = box->button(QMessageBox::Cancel);
    cancel->setText(QStringLiteral("取消"));
    QPushButton* destructive = box->addButton(destructiveText, QMessageBox::DestructiveRole);
    // Return and Escape both answer "取消": only a deliberate press destroys.
    box->setDefaultButton(QMessageBox::Cancel);
    box->setEscapeButton(cancel);
    // Captures by value, because ask() has returned long before a button is pressed.
    QObject::connect(box, &QMessageBox::buttonClicked, box, [destructive, onConfirm](QAbstractButton* clicked) {
        if (clicked == destructive && onConfirm)
            onConfirm();
    });
    box->open();
}

void setHandler(Handler handler)
{
    installed() = std::move(handler);
}

} // namespace Confirmation
