// The window while the program is busy for a while: painted beforehand, with the wait cursor and
// without the user's input.
#pragma once

#include <QObject>

class QWidget;

namespace framework {

/// Repaints the window and puts it on the screen at once, with the paint events waiting and
/// without handling user input: for the moment before the program is busy for a while.
void RepaintNow(QWidget *window);

/// The wait cursor over every window of the program while it lives (changeOverrideCursor may
/// give it another shape meanwhile).
class WaitCursor {
public:
    WaitCursor();
    ~WaitCursor();
    WaitCursor(const WaitCursor &) = delete;
    WaitCursor &operator=(const WaitCursor &) = delete;
};

/// While it lives, the user's input to the window and its controls (mouse, keys, drops, close
/// requests) is dropped instead of waiting for the program to be free again, so that events can
/// be handled during long work. Other windows, such as a progress dialog, still get theirs.
class InputBlock : public QObject {
public:
    explicit InputBlock(QWidget *window);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *window_;
};

} // namespace framework
