// A top-level window as the class library makes one: anchored controls, an outer size it keeps
// in any frame, and resize and close-query events.
#pragma once

#include <QTimer>
#include <QWidget>

#include <functional>
#include <vector>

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

/// A top-level window whose controls follow anchors and that has resize and close-query events.
class Form : public QWidget {
public:
    using ResizeHandler = std::function<void(QObject *sender)>;
    using CloseQueryHandler = std::function<void(QObject *sender, bool &canClose)>;

    explicit Form(QWidget *parent = nullptr);

    /// From now on the control keeps its distances to the named edges of the client area, as
    /// they are now. An axis with neither edge named is left alone.
    void Anchor(QWidget *control, Qt::Edges edges);
    /// Gives the window this outer size (frame included), centred on the screen. The frame is
    /// known only once the window manager has framed the window; then this is done again, as
    /// long as the window has not been resized. Unless the window manager reports its frame, the
    /// client area stays at least as large as it is now, the size the form was designed with; on
    /// Wayland, where only Qt's own decoration is known, it is the outer size less that, or the
    /// designed size under a frame the compositor draws.
    void SetOuterSize(QSize size);
    /// The client area's size with the frame it was fitted to.
    QSize OuterSize() const;

    /// Runs after the anchors whenever the client area or the frame changes size.
    ResizeHandler OnResize;
    /// Decides whether a close request closes the window; without it, it does. One that throws
    /// keeps the window.
    CloseQueryHandler OnCloseQuery;

protected:
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    struct Anchored {
        QWidget *control;
        Qt::Edges edges;
        QRect place;
        QSize client; ///< the client area's size when `place` was taken
    };
    QMargins Frame() const;
    void Fit();
    /// The window's size with the frame Qt draws around it itself.
    QSize Drawn() const;
    void TrackFrame();
    /// Runs OnResize inside the exception barrier.
    void Resized();

    std::vector<Anchored> anchored_;
    QSize outer_;
    QSize leastClient_;
    QSize fitted_;   ///< the client size that gave the outer size in the last frame known
    QMargins frame_; ///< the frame the window was last fitted to
    QSize drawn_;    ///< the window as Qt draws it, its own frame included, at the last fit
    QSize earlier_;  ///< the same at the fit before the last
    QTimer refit_;
};

} // namespace framework
