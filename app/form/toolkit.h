// What the form asks of the toolkit that shows it: the list, the window with its dialogs and
// boxes, and the system's clock, pauses, random numbers and screen. Each toolkit implements it.
//
// Texts are in the engine's encoding of paths: the file system's bytes on Linux, UTF-8 on
// Windows. The toolkit converts them at its edge.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace form {

struct Size {
    int width = 0;
    int height = 0;
    bool operator==(const Size &other) const {
        return width == other.width && height == other.height;
    }
};

struct Rect {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    bool operator==(const Rect &other) const {
        return left == other.left && top == other.top && width == other.width &&
               height == other.height;
    }
};

struct Color {
    int red = 0;
    int green = 0;
    int blue = 0;
    bool operator==(const Color &other) const {
        return red == other.red && green == other.green && blue == other.blue;
    }
};

/// The window's controls, in tab order.
enum class Control { ListBox1, Button1, Button2, Button3, Button4, Button5, Button6, Button7 };
constexpr int kControls = 8;

/// Keys by the system's virtual key codes, whatever the toolkit.
constexpr int kKeyTab = 9;
constexpr int kKeyEscape = 27;
constexpr int kKeyDelete = 46;

/// The list control, `ListBox1`.
class List {
public:
    virtual ~List() = default;
    virtual int Count() const = 0;
    virtual std::string Item(int index) const = 0;
    virtual bool Selected(int index) const = 0;
    /// The entry with the focus mark; -1 when there is none.
    virtual int ItemIndex() const = 0;
    /// Moves the focus mark there and leaves every selection mark as it is.
    virtual void SetItemIndex(int index) = 0;
    /// Puts an unselected entry at the index; at Count() it is appended.
    virtual void Insert(int index, const std::string &text) = 0;
    /// Gives an entry another text, its marks unchanged.
    virtual void Replace(int index, const std::string &text) = 0;
    virtual void Delete(int index) = 0;
    virtual void Clear() = 0;
    virtual void ClearSelection() = 0;
    /// The list control's sort order, in the user's language without regard to letter case:
    /// below 0 when a goes before b, 0 when they are equal.
    virtual int Compare(const std::string &a, const std::string &b) const = 0;
    virtual void SetColor(Color color) = 0;
    virtual void SetHint(const std::string &text) = 0;
    /// Pops the hint up at once, for whoever reached the list without the mouse.
    virtual void ShowHint() = 0;
    virtual void SetFocus() = 0;
    /// Tells screen readers what a command changed.
    virtual void Announce(const std::string &change) = 0;
};

/// The window while a merge copies: a busy cursor, the user's input to the window dropped,
/// and, once asked for, a progress dialog with a Cancel button.
class Busy {
public:
    virtual ~Busy() = default;
    /// Shows the progress dialog, opening it the first time, with this text and this far.
    virtual void ShowProgress(const std::string &text, std::size_t done, std::size_t total) = 0;
    /// Closes the progress dialog, when there is nothing left to cancel.
    virtual void HideProgress() = 0;
    /// Handles the events that are waiting, the window's input dropped.
    virtual void HandleEvents() = 0;
    /// Whether Cancel was pressed.
    virtual bool Cancelled() const = 0;
};

/// What moves when the window leaves the screen: the window, or a picture of it where the
/// window manager would keep the window itself on the screen.
class Mover {
public:
    virtual ~Mover() = default;
    /// Outer position and size, frame included.
    virtual Rect Outer() const = 0;
    /// Moves the outer top-left corner there, on the screen at once.
    virtual void MoveTo(int left, int top) = 0;
};

enum class MessageKind { Error, Warning };

/// The window, `Form1`, and what belongs to it.
class Window {
public:
    virtual ~Window() = default;
    virtual List &ListBox1() = 0;
    /// Outer position and size, frame and caption included.
    virtual Rect OuterRect() const = 0;
    /// Puts a control at a place of the client area.
    virtual void Place(Control control, Rect bounds) = 0;
    /// Asks the window to close, as its close box does.
    virtual void Close() = 0;
    /// `OpenDialog1`: the chosen paths in the dialog's order, none when cancelled.
    virtual std::vector<std::string> OpenDialog1() = 0;
    /// `SaveDialog1`: the chosen path, none when cancelled.
    virtual std::optional<std::string> SaveDialog1() = 0;
    /// A modal question: caption "Confirm", question icon, "&Yes" (Enter) and "&No" (Esc).
    /// True only when Yes was pressed.
    virtual bool ConfirmBox(const std::string &text) = 0;
    /// A modal message with the program's title as caption and an OK button.
    virtual void ShowMessage(MessageKind kind, const std::string &text) = 0;
    /// Has the system's shell open the document, in the restore state, owned by the window.
    virtual void OpenInShell(const std::string &path) = 0;
    virtual std::unique_ptr<Busy> BeginBusy() = 0;
    /// What to move off the screen; none where the compositor alone places windows.
    virtual std::unique_ptr<Mover> LeaveScreen() = 0;
};

/// The system's clock, pauses, random numbers and screen. The toolkit gives the screen; a test
/// replaces the rest.
class System {
public:
    virtual ~System() = default;
    virtual std::time_t Time();
    /// A monotonic clock, for spans of time.
    virtual std::int64_t Milliseconds();
    /// Blocks the program, its events included.
    virtual void Sleep(int milliseconds);
    virtual void Randomize(unsigned seed);
    /// A number from 0 to 2147483647, from the sequence the last seed began.
    virtual int Random();
    /// The primary screen's size in pixels.
    virtual Size ScreenSize() = 0;

private:
    std::mt19937 generator_;
};

} // namespace form
