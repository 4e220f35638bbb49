// The program's message boxes, which belong to its main window and are run through the
// platform, so that tests can answer them.
#pragma once

#include <QMessageBox>

#include <exception>

namespace framework {

/// A modal question: caption "Confirm", question icon, "&Yes" (Enter) and "&No" (Esc). True
/// only when Yes is pressed.
bool ConfirmBox(const QString &text);
/// A modal message with the application's title as caption and an OK button.
void ShowMessage(QMessageBox::Icon icon, const QString &text);
/// The standard exception box: the exception's text, and the program goes on.
void ShowException(std::exception_ptr exception);

} // namespace framework
