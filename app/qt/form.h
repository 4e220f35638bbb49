// A top-level window that keeps an outer size, frame included, in any window manager's frame.
#pragma once

#include <QTimer>
#include <QWidget>

namespace framework {

/// The program's main window, which every message box belongs to: the first form made, as long
/// as it lives. Null before that.
QWidget *MainWindow();

/// The frame to fit a window of this outer size in, from a measured one: narrowed where it would
/// leave less than the least client area, since what makes it that wide cannot all be frame.
QMargins FitFrame(QSize outer, QSize leastClient, QMargins frame);
/// A frame the X server tells in device pixels, in logical ones at this ratio: each axis keeps
/// its whole width as near as whole pixels allow, the near side rounded, the far side the rest.
QMargins LogicalFrame(QMargins device, qreal ratio);

/// A top-level window of a given outer size.
class Form : public QWidget {
public:
    explicit Form(QWidget *parent = nullptr);

    /// Gives the window this outer size (frame included), centred on the screen. The frame is
    /// known only once the window manager has framed the window; then this is done again, as
    /// long as the window has not been resized. Unless the window manager reports its frame, the
    /// client area stays at least as large as it is now, the size the form was designed with; on
    /// Wayland, where only Qt's own decoration is known, it is the outer size less that, or the
    /// designed size under a frame the compositor draws.
    void SetOuterSize(QSize size);
    /// The client area's size with the frame it was fitted to.
    QSize OuterSize() const;

protected:
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    /// The frame changed width, and with it the outer size.
    virtual void FrameChanged() {}

private:
    QMargins Frame() const;
    void Fit();
    /// The window's size with the frame Qt draws around it itself.
    QSize Drawn() const;
    void TrackFrame();

    QSize outer_;
    QSize leastClient_;
    QSize fitted_;   ///< the client size that gave the outer size in the last frame known
    QMargins frame_; ///< the frame the window was last fitted to
    QSize drawn_;    ///< the window as Qt draws it, its own frame included, at the last fit
    QSize earlier_;  ///< the same at the fit before the last
    QTimer refit_;
};

} // namespace framework
