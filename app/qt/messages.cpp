/*
 * Builds the program's modal message boxes and runs them through System().Execute, so an installed
 * Platform can answer them. ShowException rethrows the stored exception to read its text, then
 * shows it through ShowMessage.
 */
#include "messages.h"

#include "form.h"
#include "platform.h"

#include <QApplication>
#include <QPushButton>

namespace framework {

// Boxes belong to the main window, so they open above it, whichever window is active.
bool ConfirmBox(const QString &text) {
    QMessageBox box(QMessageBox::Question, "Confirm", text, QMessageBox::Yes | QMessageBox::No,
                    MainWindow());
    // The ampersands give Alt+Y and Alt+N as shortcuts.
    box.button(QMessageBox::Yes)->setText("&Yes");
    box.button(QMessageBox::No)->setText("&No");
    box.setDefaultButton(QMessageBox::Yes);
    box.setEscapeButton(QMessageBox::No);
    return System().Execute(box) == QMessageBox::Yes;
}

void ShowMessage(QMessageBox::Icon icon, const QString &text) {
    QMessageBox box(icon, QApplication::applicationName(), text, QMessageBox::Ok, MainWindow());
    System().Execute(box);
}

void ShowException(std::exception_ptr exception) {
    try {
        std::rethrow_exception(exception);
    } catch (const std::exception &e) {
        // what() is read as text in the local 8-bit encoding.
        ShowMessage(QMessageBox::Critical, QString::fromLocal8Bit(e.what()));
    } catch (...) {
        ShowMessage(QMessageBox::Critical, "Unknown exception.");
    }
}

} // namespace framework
