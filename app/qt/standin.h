// A picture of a window that takes its place on the screen, in a window that no window manager
// handles: desktops that keep managed windows inside the work area let it leave the screen.
#pragma once

#include <QPixmap>
#include <QWidget>

namespace framework {

/// The window's picture, frame included where the X server has it, frameless and unmanaged at
/// the window's outer rectangle. Made, it shows in the window's place and the window is hidden;
/// it goes from the screen when it is destroyed.
class StandIn : public QWidget {
    Q_OBJECT

public:
    explicit StandIn(QWidget &window);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QPixmap picture_;
};

} // namespace framework
