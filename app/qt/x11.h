// What the seam asks of the X server. Elsewhere than on X11 (the offscreen platform included,
// which answers for X11 without a connection) there is nothing to ask.
#pragma once

#include <QMargins>
#include <QtGui/qwindowdefs.h>

#include <optional>

class QWidget;

namespace framework::x11 {

/// _NET_FRAME_EXTENTS, which the window manager sets when it frames the window.
std::optional<QMargins> FrameExtents(const QWidget &window);
/// The margins between the window and its outermost ancestor below the root, which the window
/// manager made: Qt measures the same, but only again when the window is configured, which some
/// window managers never do after framing it. Empty margins when the server does not tell them.
std::optional<QMargins> MeasuredFrame(const QWidget &window);
/// The outermost window the window manager put around the window, or the window itself.
std::optional<WId> FrameWindow(const QWidget &window);
/// Sends the requests made so far to the server.
void Flush();

} // namespace framework::x11
