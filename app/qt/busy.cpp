#include "busy.h"

#include "platform.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QWidget>
#include <QWindow>

namespace framework {

void RepaintNow(QWidget *window) {
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    // Painted whole, since the window system may not yet have told what a closed box uncovered.
    window->repaint();
    FlushWindowSystem();
}

WaitCursor::WaitCursor() {
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
}

WaitCursor::~WaitCursor() {
    QGuiApplication::restoreOverrideCursor();
}

InputBlock::InputBlock(QWidget *window) : window_(window) {
    qApp->installEventFilter(this);
}

bool InputBlock::eventFilter(QObject *watched, QEvent *event) {
    switch (event->type()) {
    case QEvent::Enter:
    case QEvent::HoverEnter:
    case QEvent::HoverMove:
    case QEvent::HoverLeave:
        return false; // hovering only highlights
    case QEvent::Shortcut:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
    case QEvent::Close:
        break;
    default:
        if (!event->isInputEvent())
            return false;
    }
    // Events reach the window system's window before its widgets.
    const auto *widget = qobject_cast<QWidget *>(watched);
    if (widget ? widget->window() != window_ : watched != window_->windowHandle())
        return false;
    event->ignore();
    return true;
}

} // namespace framework
