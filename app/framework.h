// What the window needs of a class library beyond Qt: anchored controls and a form that keeps
// its outer size, a list box with a sorted mode, the standard exception box, and a seam in front
// of every dialog, the desktop, the screen, the clock, the pauses and the random numbers, so that
// tests can answer and replace them.
#pragma once

#include <QAbstractButton>
#include <QCollator>
#include <QFileDialog>
#include <QListWidget>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>

#include <ctime>
#include <exception>
#include <functional>
#include <optional>
#include <random>
#include <vector>

namespace framework {

/// What the program asks of the user, the desktop and the system. A test installs its own.
class Platform {
public:
    virtual ~Platform() = default;
    /// Runs a file dialog modally: the chosen paths, none when cancelled. It opens in the folder
    /// last used, at a size that shows its columns and fits the screen's free area; an open
    /// dialog starts with an empty file name.
    virtual QStringList Execute(QFileDialog &dialog);
    /// Runs a message box modally: the button that closed it.
    virtual QMessageBox::StandardButton Execute(QMessageBox &box);
    virtual void OpenUrl(const QUrl &url);
    /// The primary screen's size in pixels.
    virtual QSize ScreenSize();
    /// The window system Qt runs on: "xcb", "wayland", "offscreen" and so on.
    virtual QString PlatformName();
    /// The frame the window manager says it put around the window (_NET_FRAME_EXTENTS on X11),
    /// when it says so.
    virtual std::optional<QMargins> ReportedFrame(const QWidget &window);
    /// The frame measured out to the outermost window the window manager put around the window
    /// (as Qt measures it, elsewhere than on X11): it can take in a compositor's shadow or
    /// invisible resize borders.
    virtual QMargins MeasuredFrame(const QWidget &window);
    /// Blocks the program, its events included.
    virtual void Sleep(int milliseconds);
    virtual std::time_t Time();
    /// A monotonic clock in milliseconds, for spans of time.
    virtual qint64 Milliseconds();
    virtual void Randomize(unsigned seed);
    /// A number from 0 to 2147483647, from the sequence the last seed began.
    virtual int Random();

private:
    std::mt19937 generator_;
};

/// The platform in use.
Platform &System();
/// Puts a stand-in in place of the real platform; nullptr brings the real one back.
void SetSystem(Platform *platform);

/// The program's main window, which every message box belongs to: the first form made, as long
/// as it lives. Null before that.
QWidget *MainWindow();

/// Whether programs may place their windows: not on Wayland, where the compositor alone does.
bool CanPlaceWindows();
/// Whether Qt is to be asked for X11 before Wayland: when the user chose no platform
/// (QT_QPA_PLATFORM) and an X server is there, as XWayland is on most Wayland desktops.
bool PreferX11();

/// The frame to fit a window of this outer size in, from a measured one: narrowed where it would
/// leave less than the least client area, since what makes it that wide cannot all be frame.
QMargins FitFrame(QSize outer, QSize leastClient, QMargins frame);

/// A modal question: caption "Confirm", question icon, "&Yes" (Enter) and "&No" (Esc). True
/// only when Yes is pressed.
bool ConfirmBox(const QString &text);
/// Asks the desktop to open a document with its usual program.
void OpenInShell(const QString &path);
/// A modal message with the application's title as caption and an OK button.
void ShowMessage(QMessageBox::Icon icon, const QString &text);
/// Sends the window changes made so far to the screen, without handling any event.
void FlushWindowSystem();
/// Repaints the window and puts it on the screen at once, with the paint events waiting and
/// without handling user input: for the moment before the program is busy for a while.
void RepaintNow(QWidget *window);
/// Stops Qt from keeping settings of its own for the program, such as its file dialogs' history.
void KeepNoSettings();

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

/// The standard exception box: the exception's text, and the program goes on.
void ShowException(std::exception_ptr exception);

/// Runs an event handler. Qt cannot carry an exception through its event loop, so the boundary
/// of every handler catches it and shows it.
template <class Handler> void Guard(Handler &&handler) {
    try {
        handler();
    } catch (...) {
        ShowException(std::current_exception());
    }
}

using ClickHandler = std::function<void(QObject *sender)>;
using KeyHandler = std::function<void(QObject *sender, int key, Qt::KeyboardModifiers shift)>;
using MouseMoveHandler =
    std::function<void(QObject *sender, Qt::KeyboardModifiers shift, int x, int y)>;

/// Calls the handler for every click of the button.
void OnClick(QAbstractButton *button, ClickHandler handler);
/// Calls the handler for every key pressed in the control, before the control sees the key.
void OnKeyDown(QWidget *control, KeyHandler handler);
/// Calls the handler for every mouse move over the control, with or without a button down.
void OnMouseMove(QWidget *control, MouseMoveHandler handler);
/// Calls the handler for every key released in the control, before the control sees it.
void OnKeyUp(QWidget *control, KeyHandler handler);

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
    /// client area stays at least as large as it is now, the size the form was designed with.
    void SetOuterSize(QSize size);
    /// The client area's size with the frame it was fitted to.
    QSize OuterSize() const;

    /// Runs after the anchors whenever the client area or the frame changes size.
    ResizeHandler OnResize;
    /// Decides whether a close request closes the window; without it, it does.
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
    void TrackFrame();

    std::vector<Anchored> anchored_;
    QSize outer_;
    QSize leastClient_;
    QSize fitted_;   ///< the client size that gave the outer size in the last frame known
    QMargins frame_; ///< the frame the window was last fitted to
    QTimer refit_;
};

/// A list box with the class library's sorted mode, fixed item height and hint, which takes
/// files dropped onto it. A list that is not empty always has a current entry, which carries a
/// solid focus mark whether or not the list has the focus.
class ListBox : public QListWidget {
public:
    using DropHandler = std::function<void(QObject *sender, const QStringList &paths)>;

    explicit ListBox(QWidget *parent = nullptr);
    ~ListBox() override;

    /// Appends the text, or puts it at its sorted place in sorted mode (after equal entries).
    void Add(const QString &text);
    bool Sorted() const { return sorted_; }
    /// Switches sorted mode on for good: sorts the entries in the user's language's order without
    /// regard to letter case, clears every selection mark and keeps the focus mark's position
    /// number. Once on, nothing changes.
    void SwitchSortedOn();
    void SetItemHeight(int height);

    /// Receives the local files, not folders, of a drop, in the order the drop carries them.
    /// Drops without any such file are refused.
    DropHandler OnDragDrop;

protected:
    bool viewportEvent(QEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    void KeepCurrentEntry();

    bool sorted_ = false;
    QCollator collator_;
};

} // namespace framework
