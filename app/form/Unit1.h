// The main window's logic, the same on every toolkit: its controls' places, the file list
// commands, the colour pulse, the close question with the exit animations, and the merge run
// with its progress. A toolkit shows the window and calls the handlers.
#pragma once

#include "toolkit.h"

#include <exception>
#include <functional>
#include <string>
#include <vector>

/// Where the layout rule puts the top buttons and the button column.
struct ButtonPlaces {
    int button4Top;
    int button4Height;
    int button5Top;
    int button5Height;
    int button1Width;
    int button3Left;
    int button3Width;
};

/// The layout rule for a window of this outer size (frame included), with integer halves.
ButtonPlaces LayoutRule(form::Size outer, int button1Height);

/// The client area the controls were placed in, and each control's place in it.
constexpr form::Size kDesignedClient{206, 171};
form::Rect DesignedPlace(form::Control control);
/// The window's outer size as it is created.
constexpr form::Size kCreationSize{214, 195};
/// `Timer1`'s interval, in milliseconds.
constexpr int kTimer1Interval = 100;

class TForm1 {
public:
    TForm1(form::Window &window, form::System &system);
    TForm1(const TForm1 &) = delete;
    TForm1 &operator=(const TForm1 &) = delete;

    form::Window &Window() const { return window_; }
    /// A control's place in the client area, as the form last put it.
    form::Rect Bounds(form::Control control) const;
    bool Sorted() const { return sorted_; }

    void Button1Click();
    void Button3Click();
    void Button4Click();
    void Button5Click();
    void Button2Click();
    void ListBox1MouseMove();
    void ListBox1KeyDown(form::Control Sender, int Key);
    void ListBox1KeyUp(form::Control Sender, int Key);
    void Timer1Timer();
    void FormCloseQuery(bool &CanClose);
    void Button6Click();
    void Button7Click();
    void FormResize();
    /// Files dropped on the list, folders left out, in the order the drop carries them.
    void ListBox1DragDrop(const std::vector<std::string> &Paths);

    /// The client area has this size now: the anchored controls follow it, then FormResize.
    void ClientResized(form::Size client);

private:
    void Add(const std::string &path);
    void Place(form::Control control, form::Rect bounds);

    form::Window &window_;
    form::System &system_;
    form::Rect bounds_[form::kControls];
    bool sorted_ = false;
    /// The window while a merge copies.
    std::unique_ptr<form::Busy> busy_;
};

/// The one main window's form.
extern TForm1 *Form1;

/// The text of the standard exception box.
std::string ExceptionText(std::exception_ptr exception);
/// Runs an event handler. No toolkit can carry an exception through its event loop, so the
/// boundary of every handler catches it and shows it in the window's box. False when it threw.
bool Guard(form::Window &window, const std::function<void()> &handler);
