#include "Unit1.h"

#include <weavelot/merge.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

TForm1 *Form1 = nullptr;

using form::Control;
using form::Rect;
using form::Size;

namespace form {

std::time_t System::Time() {
    return std::time(nullptr);
}

std::int64_t System::Milliseconds() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void System::Sleep(int milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

void System::Randomize(unsigned seed) {
    generator_.seed(seed);
}

int System::Random() {
    return static_cast<int>(generator_() >> 1);
}

} // namespace form

namespace {

// The list's colour pulse lives as long as the program, outside the window, and is never reset.
int PulseLevel = 32;
bool PulseUp = true;

enum Edge { Left = 1, Top = 2, Right = 4, Bottom = 8 };

struct Design {
    Rect place;
    int anchors;
};

const Design kDesign[form::kControls] = {
    {{16, 16, 189, 135}, Left | Top | Right | Bottom}, // ListBox1
    {{0, 0, 110, 17}, Left | Top | Right},             // Button1
    {{96, 150, 109, 20}, Left | Right | Bottom},       // Button2
    {{109, 0, 96, 17}, Top | Right},                   // Button3
    {{0, 17, 17, 65}, Left},                           // Button4
    {{0, 82, 17, 68}, Left},                           // Button5
    {{48, 150, 49, 20}, Left | Bottom},                // Button6
    {{0, 150, 49, 20}, Left | Bottom},                 // Button7
};

int Index(Control control) {
    return static_cast<int>(control);
}

// Where an edge-anchored span goes when the client area grew by `grown`: an axis with neither
// edge anchored is left where it is.
void Follow(int &start, int &length, int placeStart, int placeLength, int grown, bool nearEdge,
            bool farEdge) {
    if (nearEdge && farEdge) {
        start = placeStart;
        length = placeLength + grown;
    } else if (farEdge) {
        start = placeStart + grown;
        length = placeLength;
    } else if (nearEdge) {
        start = placeStart;
        length = placeLength;
    }
}

// The list's hint: the word stays plural for one entry.
std::string FileCount(const form::List &list) {
    return std::to_string(list.Count()) + " files";
}

std::string Pages(int count) {
    return count == 1 ? "1 page" : std::to_string(count) + " pages";
}

std::string InTheList(const form::List &list) {
    return std::to_string(list.Count()) + " in the list";
}

// "3 pages added, 5 in the list": nothing is told when nothing was added.
void AnnounceAdded(form::List &list, std::size_t count) {
    if (count > 0)
        list.Announce(Pages(static_cast<int>(count)) + " added, " + InTheList(list));
}

// Takes the entry out and puts it in again at `to`, unselected, with the focus mark.
void MoveEntry(form::List &list, int from, int to) {
    const std::string entry = list.Item(from);
    list.Delete(from);
    list.Insert(to, entry);
    list.SetItemIndex(to);
}

// "two.html moved to place 2 of 5", or "stays at" where it could not move.
void AnnounceMove(form::List &list, int from) {
    const int at = list.ItemIndex();
    if (at < 0)
        return;
    list.Announce(weavelot::DisplayName(list.Item(at)) +
                  (at == from ? " stays at place " : " moved to place ") + std::to_string(at + 1) +
                  " of " + std::to_string(list.Count()));
}

// How long a copy runs before it shows its progress, and how often it handles events meanwhile
// (in milliseconds). While the dialog shows, a screen reader asks it one question after another,
// each waiting for its answer, so events are handled more often then.
constexpr std::int64_t kProgressDelay = 500;
constexpr std::int64_t kEventInterval = 50;
constexpr std::int64_t kDialogEventInterval = 10;

// The window's side of a merge run: the save dialog, the questions, the shell, and while the
// pages are copied, the busy window with its progress, which the form holds (`busy`).
class WindowMergeUi : public weavelot::MergeUi {
public:
    WindowMergeUi(form::Window &window, form::System &system, std::unique_ptr<form::Busy> &busy)
        : window_(window), system_(system), busy_(busy) {}
    ~WindowMergeUi() override { busy_.reset(); }
    WindowMergeUi(const WindowMergeUi &) = delete;
    WindowMergeUi &operator=(const WindowMergeUi &) = delete;

    std::optional<std::string> SaveDialog() override { return window_.SaveDialog1(); }
    bool ConfirmBox(weavelot::Question question) override {
        return window_.ConfirmBox(weavelot::QuestionText(question));
    }
    void OpenInShell(const std::string &path) override {
        busy_.reset();
        window_.OpenInShell(path);
    }
    bool Progress(std::size_t done, std::size_t total, const std::string &page) override {
        const std::int64_t now = system_.Milliseconds();
        if (!busy_) {
            busy_ = window_.BeginBusy();
            start_ = handled_ = now;
        }
        if (done == total) {
            busy_->HideProgress(); // nothing is left to cancel
            shown_ = false;
        } else if (shown_ || now - start_ >= kProgressDelay) {
            shown_ = true;
            busy_->ShowProgress("Reading " + weavelot::DisplayName(page) + "\nPages done: " +
                                    std::to_string(done) + " of " + std::to_string(total),
                                done, total);
        }
        if (now - handled_ >= (shown_ ? kDialogEventInterval : kEventInterval)) {
            handled_ = now;
            busy_->HandleEvents();
        }
        return !busy_->Cancelled();
    }

private:
    form::Window &window_;
    form::System &system_;
    std::unique_ptr<form::Busy> &busy_; // from the first progress to the end of the run
    bool shown_ = false;
    std::int64_t start_ = 0;
    std::int64_t handled_ = 0;
};

// The message for a document that could not be written: "Cannot write file X:\nreason." and
// the like.
std::string ProblemText(const weavelot::Problem &problem) {
    using Kind = weavelot::Problem::Kind;
    std::string text;
    switch (problem.kind) {
    case Kind::File:
    case Kind::Page:
        text = "Cannot write file " + problem.path;
        break;
    case Kind::Folder:
        text = "Cannot write to folder " + problem.path;
        break;
    case Kind::Stream:
        text = "Cannot write the document";
        break;
    }
    text += ":\n" + weavelot::Reason(problem.reason) + ".";
    if (problem.partial)
        text += "\nThe file now holds only part of the new document.";
    return text;
}

std::string UnreadText(const std::vector<weavelot::Problem> &pages) {
    std::string text = "The document lacks these pages, which could not be read:\n";
    for (const weavelot::Problem &page : pages)
        text += "\n" + page.path + ": " + weavelot::Reason(page.reason);
    return text;
}

// Slides the window off the screen or shakes it, blocking the program until it is done. Where
// the compositor alone places windows, the moves would show nothing, so it ends at once.
void ExitAnimation(form::Window &window, form::System &system, int number) {
    const std::unique_ptr<form::Mover> mover = window.LeaveScreen();
    if (!mover)
        return;
    const Size screen = system.ScreenSize();
    auto outer = [&mover] { return mover->Outer(); };
    switch (number) {
    case 0:
        while (outer().left + outer().width > 0) {
            mover->MoveTo(outer().left - 5, outer().top);
            system.Sleep(10);
        }
        break;
    case 1:
        while (screen.width > outer().left) {
            mover->MoveTo(outer().left + 5, outer().top);
            system.Sleep(10);
        }
        break;
    case 2:
        for (int i = 0; i < 50; ++i) {
            const double sine = std::sin(i);
            const int dx = system.Random() % 80 - 80;
            mover->MoveTo(static_cast<int>(dx * sine + outer().left + i), outer().top);
            const double cosine = std::cos(i);
            const int dy = system.Random() % 80 - 80;
            mover->MoveTo(outer().left, static_cast<int>(dy * cosine + outer().top + i));
            system.Sleep(30);
        }
        break;
    case 3:
        while (outer().top + outer().height > 0) {
            mover->MoveTo(outer().left, outer().top - 5);
            system.Sleep(10);
        }
        break;
    case 4:
        while (screen.height > outer().top) {
            mover->MoveTo(outer().left, outer().top + 5);
            system.Sleep(10);
        }
        break;
    }
}

} // namespace

ButtonPlaces LayoutRule(Size outer, int button1Height) {
    const int H = outer.height, W = outer.width;
    ButtonPlaces p{};
    p.button4Top = button1Height;
    p.button4Height = H / 2 - 2 * button1Height + 3;
    p.button5Top = p.button4Height + button1Height;
    p.button5Height = p.button4Height + 2;
    p.button1Width = W / 2;
    p.button3Left = W / 2;
    p.button3Width = p.button1Width;
    return p;
}

Rect DesignedPlace(Control control) {
    return kDesign[Index(control)].place;
}

std::string ExceptionText(std::exception_ptr exception) {
    try {
        std::rethrow_exception(exception);
    } catch (const std::exception &e) {
        return e.what();
    } catch (...) {
        return "Unknown exception.";
    }
}

bool Guard(form::Window &window, const std::function<void()> &handler) {
    try {
        handler();
        return true;
    } catch (...) {
        window.ShowMessage(form::MessageKind::Error, ExceptionText(std::current_exception()));
        return false;
    }
}

TForm1::TForm1(form::Window &window, form::System &system) : window_(window), system_(system) {
    for (int i = 0; i < form::kControls; ++i)
        bounds_[i] = kDesign[i].place;
}

Rect TForm1::Bounds(Control control) const {
    return bounds_[Index(control)];
}

void TForm1::Place(Control control, Rect bounds) {
    bounds_[Index(control)] = bounds;
    window_.Place(control, bounds);
}

void TForm1::ClientResized(Size client) {
    const Size grown{client.width - kDesignedClient.width, client.height - kDesignedClient.height};
    for (int i = 0; i < form::kControls; ++i) {
        const Design &d = kDesign[i];
        Rect r = bounds_[i];
        Follow(r.left, r.width, d.place.left, d.place.width, grown.width, d.anchors & Left,
               d.anchors & Right);
        Follow(r.top, r.height, d.place.top, d.place.height, grown.height, d.anchors & Top,
               d.anchors & Bottom);
        Place(static_cast<Control>(i), r);
    }
    FormResize();
}

void TForm1::Add(const std::string &path) {
    form::List &list = window_.ListBox1();
    int row = list.Count();
    if (sorted_) {
        // The sorted place after equal entries, found by halves: lists run to thousands.
        int low = 0;
        while (low < row) {
            const int middle = low + (row - low) / 2;
            if (list.Compare(list.Item(middle), path) > 0)
                row = middle;
            else
                low = middle + 1;
        }
    }
    list.Insert(row, path);
}

void TForm1::Button1Click() {
    const std::vector<std::string> paths = window_.OpenDialog1();
    for (const std::string &path : paths)
        Add(path);
    AnnounceAdded(window_.ListBox1(), paths.size());
}

void TForm1::Button3Click() {
    form::List &list = window_.ListBox1();
    int removed = 0;
    for (int i = list.Count() - 1; i >= 0; --i) {
        if (list.Selected(i)) {
            list.Delete(i);
            ++removed;
        }
    }
    list.SetFocus();
    list.Announce((removed ? Pages(removed) + " removed, " : std::string("No page selected, ")) +
                  InTheList(list));
}

void TForm1::Button4Click() {
    form::List &list = window_.ListBox1();
    const int i = list.ItemIndex();
    if (i - 1 >= 0)
        MoveEntry(list, i, i - 1);
    list.SetFocus();
    AnnounceMove(list, i);
}

void TForm1::Button5Click() {
    form::List &list = window_.ListBox1();
    const int i = list.ItemIndex();
    if (i >= 0 && i + 1 < list.Count())
        MoveEntry(list, i, i + 1);
    list.SetFocus();
    AnnounceMove(list, i);
}

void TForm1::Button2Click() {
    const form::List &list = window_.ListBox1();
    std::vector<std::string> pages;
    pages.reserve(static_cast<std::size_t>(list.Count()));
    for (int i = 0; i < list.Count(); ++i)
        pages.push_back(list.Item(i));
    weavelot::MergeResult result;
    {
        // The busy window and the progress go before anything is told.
        WindowMergeUi ui(window_, system_, busy_);
        result = weavelot::MergeFiles(ui, pages);
    }
    if (result.status == weavelot::MergeStatus::Failed)
        window_.ShowMessage(form::MessageKind::Error, ProblemText(result.problem));
    else if (!result.unread.empty())
        window_.ShowMessage(form::MessageKind::Warning, UnreadText(result.unread));
}

void TForm1::ListBox1MouseMove() {
    form::List &list = window_.ListBox1();
    list.SetHint(FileCount(list));
}

void TForm1::ListBox1KeyUp(Control Sender, int Key) {
    // The end of the Tab that brought the focus here: whoever reaches the list from the keyboard
    // cannot hover over it for the count. Any key hides a tip, this one's release included.
    if (Sender != Control::ListBox1 || Key != form::kKeyTab)
        return;
    form::List &list = window_.ListBox1();
    list.SetHint(FileCount(list));
    list.ShowHint();
}

void TForm1::ListBox1KeyDown(Control Sender, int Key) {
    if (Key == form::kKeyEscape)
        window_.Close();
    else if (Key == form::kKeyDelete && Sender == Control::ListBox1)
        Button3Click();
}

void TForm1::Timer1Timer() {
    // Ticks wait while a merge copies, as while any handler is busy, though the copy lets the
    // window's events through.
    if (busy_)
        return;
    PulseLevel += PulseUp ? 2 : -2;
    if (PulseLevel == 64 || PulseLevel == 32)
        PulseUp = !PulseUp;
    window_.ListBox1().SetColor(
        {PulseLevel % 256, 2 * PulseLevel % 256, (4 * PulseLevel - 1) % 256});
}

void TForm1::FormCloseQuery(bool &CanClose) {
    system_.Randomize(static_cast<unsigned>(system_.Time()));
    CanClose = window_.ConfirmBox("Quit?");
    if (CanClose)
        ExitAnimation(window_, system_, system_.Random() % 5);
}

void TForm1::Button6Click() {
    form::List &list = window_.ListBox1();
    if (!sorted_) {
        sorted_ = true;
        std::vector<std::string> entries;
        for (int i = 0; i < list.Count(); ++i)
            entries.push_back(list.Item(i));
        std::stable_sort(
            entries.begin(), entries.end(),
            [&list](const std::string &a, const std::string &b) { return list.Compare(a, b) < 0; });
        const int current = list.ItemIndex();
        for (int i = 0; i < list.Count(); ++i)
            list.Replace(i, entries[static_cast<std::size_t>(i)]);
        list.ClearSelection();
        list.SetItemIndex(current);
    }
    list.Announce("List sorted, " + InTheList(list));
}

void TForm1::Button7Click() {
    if (!window_.ConfirmBox("Remove all files?"))
        return;
    form::List &list = window_.ListBox1();
    const int removed = list.Count();
    list.Clear();
    list.Announce(Pages(removed) + " removed, " + InTheList(list));
}

void TForm1::FormResize() {
    // The size is read through the global, as the form's own until the global is set.
    const Rect window = (Form1 ? Form1 : this)->Window().OuterRect();
    const Size outer{window.width, window.height};
    const int button1Height = Bounds(Control::Button1).height;
    const ButtonPlaces p = LayoutRule(outer, button1Height);
    Rect b4 = Bounds(Control::Button4), b5 = Bounds(Control::Button5);
    Rect b1 = Bounds(Control::Button1), b3 = Bounds(Control::Button3);
    b4.top = p.button4Top;
    b4.height = p.button4Height;
    b5.top = p.button5Top;
    b5.height = p.button5Height;
    b1.width = p.button1Width;
    b3.left = p.button3Left;
    b3.width = p.button3Width;
    Place(Control::Button4, b4);
    Place(Control::Button5, b5);
    Place(Control::Button1, b1);
    Place(Control::Button3, b3);
}

void TForm1::ListBox1DragDrop(const std::vector<std::string> &Paths) {
    for (const std::string &path : Paths)
        Add(path);
    AnnounceAdded(window_.ListBox1(), Paths.size());
}
