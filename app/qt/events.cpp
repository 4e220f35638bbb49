/*
 * Routes Qt signals and events to the window's handlers, each run inside Guard, which catches any
 * exception, shows it and reports false. Clicks and timer timeouts come through a signal
 * connection. Key presses, key releases and mouse moves come through an EventHook. An EventHook is
 * an event filter parented to the watched object, so it is destroyed with it. It calls the handler
 * for one event type and always lets the event go on. Mouse moves are watched on a scroll area's
 * viewport, but the handler is still given the control.
 */
#include "events.h"

#include "messages.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTimer>

#include <utility>

namespace framework {

bool Guard(const std::function<void()> &handler) {
    try {
        handler();
        return true;
    } catch (...) {
        ShowException(std::current_exception());
        return false;
    }
}

namespace {

// Hands a signal of the sender to a handler, inside the exception boundary.
template <class Sender, class Signal>
void Connect(Sender *sender, Signal signal, NotifyHandler handler) {
    // With the sender as the context object, the connection ends when the sender is destroyed, so
    // the lambda never runs with a dangling sender.
    QObject::connect(sender, signal, sender,
                     [sender, handler] { Guard([&] { handler(sender); }); });
}

// Hands one kind of event of a control to a handler, inside the exception boundary; the control
// still gets the event.
class EventHook : public QObject {
public:
    using Handler = std::function<void(QEvent *)>;
    EventHook(QObject *watched, QEvent::Type type, Handler handler)
        : QObject(watched), type_(type), handler_(std::move(handler)) {
        watched->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override {
        if (event->type() == type_)
            Guard([&] { handler_(event); });
        // Returning false passes the event on, so the control still handles it after the handler
        // has run.
        return false;
    }

private:
    QEvent::Type type_;
    Handler handler_;
};

void OnKey(QWidget *control, QEvent::Type type, KeyHandler handler) {
    new EventHook(control, type, [control, handler](QEvent *event) {
        const auto *key = static_cast<QKeyEvent *>(event);
        handler(control, key->key(), key->modifiers());
    });
}

} // namespace

void OnClick(QAbstractButton *button, NotifyHandler handler) {
    Connect(button, &QAbstractButton::clicked, std::move(handler));
}

void OnTimer(QTimer *timer, NotifyHandler handler) {
    Connect(timer, &QTimer::timeout, std::move(handler));
}

void OnKeyDown(QWidget *control, KeyHandler handler) {
    OnKey(control, QEvent::KeyPress, std::move(handler));
}

void OnKeyUp(QWidget *control, KeyHandler handler) {
    OnKey(control, QEvent::KeyRelease, std::move(handler));
}

void OnMouseMove(QWidget *control, MouseMoveHandler handler) {
    // A scroll area's mouse moves reach its viewport.
    auto *area = qobject_cast<QAbstractScrollArea *>(control);
    QWidget *surface = area ? area->viewport() : control;
    // Without tracking, moves arrive only while a mouse button is held.
    surface->setMouseTracking(true);
    new EventHook(surface, QEvent::MouseMove, [control, handler](QEvent *event) {
        const auto *mouse = static_cast<QMouseEvent *>(event);
        const QPoint at = mouse->position().toPoint();
        handler(control, mouse->modifiers(), at.x(), at.y());
    });
}

} // namespace framework
