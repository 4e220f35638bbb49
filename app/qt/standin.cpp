#include "standin.h"

#include "form.h"
#include "platform.h"
#include "x11.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPainter>
#include <QScreen>
#include <QWindow>

namespace framework {

namespace {

// How long the picture may take to be shown before it is painted all the same, in milliseconds.
constexpr int kShowLimit = 500;

// The window's outer rectangle as the screen shows it. The frame is cut from the window manager's
// own window, where the X server has it drawn: a compositor that draws frames itself leaves it
// blank, and elsewhere there is none, so the client area is painted over it from the window's
// own rendering, which is whole even where the window is covered, and the rest takes the window's
// colour.
QPixmap Picture(QWidget &window) {
    const QRect outer = window.frameGeometry();
    const QPoint client = window.geometry().topLeft() - outer.topLeft();
    const qreal ratio = window.devicePixelRatio();
    QPixmap picture;
    if (const std::optional<WId> frame = x11::FrameWindow(window)) {
        const std::optional<QMargins> measured = x11::MeasuredFrame(window);
        const QMargins logical = measured ? LogicalFrame(*measured, ratio) : QMargins();
        const QPoint inFrame = QPoint(logical.left(), logical.top()) - client;
        picture = window.screen()->grabWindow(*frame, inFrame.x(), inFrame.y(), outer.width(),
                                              outer.height());
    }
    if (picture.deviceIndependentSize().toSize() != outer.size()) {
        picture = QPixmap(outer.size() * ratio);
        picture.setDevicePixelRatio(ratio);
        picture.fill(window.palette().color(QPalette::Window));
    }
    QPainter painter(&picture);
    painter.drawPixmap(client, window.grab());
    return picture;
}

} // namespace

StandIn::StandIn(QWidget &window)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint),
      picture_(Picture(window)) {
    setAttribute(Qt::WA_ShowWithoutActivating);
    setWindowTitle(window.windowTitle());
    setGeometry(window.frameGeometry());
    show();
    // Painted once shown: the moves that follow block the program.
    QElapsedTimer shown;
    shown.start();
    while (!windowHandle()->isExposed() && shown.elapsed() < kShowLimit)
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 10);
    repaint();
    FlushWindowSystem();
    window.hide();
    FlushWindowSystem();
}

void StandIn::paintEvent(QPaintEvent *) {
    QPainter(this).drawPixmap(0, 0, picture_);
}

} // namespace framework
