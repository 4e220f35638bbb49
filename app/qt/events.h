// How Qt's signals and events reach the window's handlers: every handler is entered through
// Guard, the exception barrier.
#pragma once

#include <Qt>

#include <functional>

class QAbstractButton;
class QObject;
class QTimer;
class QWidget;

namespace framework {

/// Runs an event handler. Qt cannot carry an exception through its event loop, so the boundary
/// of every handler catches it and shows it. False when the handler threw.
bool Guard(const std::function<void()> &handler);

using NotifyHandler = std::function<void(QObject *sender)>;
using KeyHandler = std::function<void(QObject *sender, int key, Qt::KeyboardModifiers shift)>;
using MouseMoveHandler =
    std::function<void(QObject *sender, Qt::KeyboardModifiers shift, int x, int y)>;

/// Calls the handler for every click of the button.
void OnClick(QAbstractButton *button, NotifyHandler handler);
/// Calls the handler every time the timer runs out.
void OnTimer(QTimer *timer, NotifyHandler handler);
/// Calls the handler for every key pressed in the control, before the control sees the key.
void OnKeyDown(QWidget *control, KeyHandler handler);
/// Calls the handler for every mouse move over the control, with or without a button down.
void OnMouseMove(QWidget *control, MouseMoveHandler handler);
/// Calls the handler for every key released in the control, before the control sees it.
void OnKeyUp(QWidget *control, KeyHandler handler);

} // namespace framework
