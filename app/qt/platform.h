// The seam in front of every dialog, the desktop, the screen, and the form's clock, pauses and
// random numbers, so that tests can answer and replace them, and the window system and the
// desktop as the window needs them.
#pragma once

#include "toolkit.h"

#include <QMessageBox>

#include <functional>
#include <optional>

class QFileDialog;
class QUrl;

namespace framework {

/// What the program asks of the user, the desktop and the system, the form's clock, pauses and
/// random numbers included. A test installs its own.
class Platform : public form::System {
public:
    /// Runs a file dialog modally: the chosen paths, none when cancelled. It opens in the folder
    /// last used, at a size that shows its columns and fits the screen's free area; an open
    /// dialog starts with an empty file name.
    virtual QStringList Execute(QFileDialog &dialog);
    /// Runs a message box modally: the button that closed it.
    virtual QMessageBox::StandardButton Execute(QMessageBox &box);
    virtual void OpenUrl(const QUrl &url);
    form::Size ScreenSize() override;
    /// The window system Qt runs on: "xcb", "wayland", "offscreen" and so on.
    virtual QString PlatformName();
    /// The frame the window manager says it put around the window (_NET_FRAME_EXTENTS on X11),
    /// when it says so, in the X server's device pixels.
    virtual std::optional<QMargins> ReportedFrame(const QWidget &window);
    /// The frame measured out to the outermost window the window manager put around the window,
    /// in the X server's device pixels; none elsewhere than on X11. It can take in a compositor's
    /// shadow or invisible resize borders.
    virtual std::optional<QMargins> MeasuredFrame(const QWidget &window);
    /// The frame as Qt knows it, in logical pixels: on Wayland the decoration Qt draws itself,
    /// none where the compositor draws the frame.
    virtual QMargins QtFrame(const QWidget &window);
};

/// The platform in use.
Platform &System();
/// Puts a stand-in in place of the real platform; nullptr brings the real one back.
void SetSystem(Platform *platform);

/// Whether programs may place their windows: not on Wayland, where the compositor alone does.
bool CanPlaceWindows();
/// The platforms Qt is to try, in order, when the user chose none (QT_QPA_PLATFORM) and an X
/// server is there, as XWayland is on most Wayland desktops: X11 first, where the program can
/// place its window, unless the compositor would draw X11 windows scaled up, blurred, as it does
/// on outputs of a scale above 1 (`outputScale` tells the largest; 0 without a compositor).
/// Null when Qt is to choose as it does.
const char *PlatformOrder(const std::function<int()> &outputScale);

/// Asks the desktop to open a document with its usual program.
void OpenInShell(const QString &path);
/// Sends the window changes made so far to the screen, without handling any event.
void FlushWindowSystem();
/// Stops Qt from keeping settings of its own for the program, such as its file dialogs' history.
void KeepNoSettings();

} // namespace framework
