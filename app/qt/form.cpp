#include "form.h"

#include "platform.h"

#include <QPointer>
#include <QResizeEvent>
#include <QWindow>

#include <algorithm>
#include <optional>
#include <utility>

namespace framework {

namespace {

QPointer<QWidget> &MainForm() {
    static QPointer<QWidget> form;
    return form;
}

} // namespace

QMargins LogicalFrame(QMargins device, qreal ratio) {
    auto sides = [ratio](int nearSide, int farSide) {
        const int logicalNear = qRound(nearSide / ratio);
        return std::pair(logicalNear, qRound((nearSide + farSide) / ratio) - logicalNear);
    };
    const auto [left, right] = sides(device.left(), device.right());
    const auto [top, bottom] = sides(device.top(), device.bottom());
    return {left, top, right, bottom};
}

QWidget *MainWindow() {
    return MainForm();
}

QMargins FitFrame(QSize outer, QSize leastClient, QMargins frame) {
    // The caption is on top, so each axis keeps its near side and gives up the far side first.
    auto narrow = [](int nearSide, int farSide, int room) {
        room = std::max(room, 0);
        nearSide = std::min(nearSide, room);
        return std::pair(nearSide, std::min(farSide, room - nearSide));
    };
    const auto [left, right] =
        narrow(frame.left(), frame.right(), outer.width() - leastClient.width());
    const auto [top, bottom] =
        narrow(frame.top(), frame.bottom(), outer.height() - leastClient.height());
    return {left, top, right, bottom};
}

Form::Form(QWidget *parent) : QWidget(parent) {
    if (!MainForm())
        MainForm() = this;
    refit_.setSingleShot(true);
    refit_.setInterval(50);
    connect(&refit_, &QTimer::timeout, this, [this] {
        // Qt can put its own decoration inside the window as it stands, shrinking the client
        // area, and a compositor can answer an earlier fit after a later one: neither is a
        // resize by the user.
        const QSize drawn = Drawn();
        if (size() == fitted_ || drawn == drawn_ || drawn == earlier_)
            Fit();
    });
}

void Form::SetOuterSize(QSize size) {
    outer_ = size;
    leastClient_ = this->size();
    Fit();
}

QSize Form::OuterSize() const {
    return size().grownBy(frame_);
}

QMargins Form::Frame() const {
    Platform &system = System();
    if (!CanPlaceWindows()) {
        // Qt's own decoration is exactly as wide as Qt says. A compositor's frame is not told to
        // the program: the client area keeps the size the form was designed with.
        const QMargins own = system.QtFrame(*this);
        if (!own.isNull() || outer_.isEmpty())
            return own;
        const QSize room = outer_ - leastClient_;
        return {0, 0, room.width(), room.height()};
    }
    // The window manager's word is taken as it is. A frame measured from its windows can take in
    // a shadow, so it may not leave less than the designed client area.
    if (const std::optional<QMargins> reported = system.ReportedFrame(*this))
        return LogicalFrame(*reported, devicePixelRatio());
    const std::optional<QMargins> device = system.MeasuredFrame(*this);
    const QMargins measured =
        device ? LogicalFrame(*device, devicePixelRatio()) : system.QtFrame(*this);
    return outer_.isEmpty() ? measured : FitFrame(outer_, leastClient_, measured);
}

void Form::Fit() {
    const QMargins frame = Frame();
    const form::Size screen = System().ScreenSize();
    const QPoint corner((screen.width - outer_.width()) / 2, (screen.height - outer_.height()) / 2);
    fitted_ = outer_.shrunkBy(frame);
    earlier_ = drawn_;
    drawn_ = fitted_.grownBy(System().QtFrame(*this));
    if (!isVisible()) {
        // Placed by its frame's corner, the window moves when the window manager frames it, and
        // the move tells the frame.
        resize(fitted_);
        move(corner);
    } else {
        // The whole client rectangle: a resize alone would send along Qt's idea of the
        // position, which is stale while the window manager is framing the window.
        setGeometry(QRect(corner + QPoint(frame.left(), frame.top()), fitted_));
    }
}

QSize Form::Drawn() const {
    return size().grownBy(System().QtFrame(*this));
}

bool Form::event(QEvent *event) {
    const bool handled = QWidget::event(event);
    const QEvent::Type type = event->type();
    if (type == QEvent::Show) {
        // Some window managers frame the window without moving it in a way Qt sees; the first
        // exposure comes after the frame in every case.
        windowHandle()->installEventFilter(this);
    }
    if (type == QEvent::Show || type == QEvent::Move || type == QEvent::Resize)
        TrackFrame();
    return handled;
}

bool Form::eventFilter(QObject *watched, QEvent *event) {
    if (watched == windowHandle() && event->type() == QEvent::Expose)
        TrackFrame();
    return QWidget::eventFilter(watched, event);
}

void Form::TrackFrame() {
    // The window manager frames the window only after it is shown, and while it builds the
    // frame Qt can report sides of negative width.
    const QMargins frame = Frame();
    const bool built =
        frame.left() >= 0 && frame.top() >= 0 && frame.right() >= 0 && frame.bottom() >= 0;
    if (built && frame != frame_) {
        frame_ = frame;
        // Until the user resizes it, the window keeps its outer size in any frame. A frame
        // comes in a few steps, so the fit waits for the last of them: fitting to an early
        // one could reach the window manager after the final placement and undo it.
        if (!outer_.isEmpty())
            refit_.start();
        FrameChanged();
    }
}

void Form::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    if (!outer_.isEmpty() && earlier_ != drawn_ && Drawn() == earlier_)
        refit_.start();
}

} // namespace framework
