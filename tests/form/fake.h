// A toolkit made of plain data: the list's entries and marks, the window's rectangle, and scripted
// answers to its dialogs and boxes, with a record of everything the form asked.
#pragma once

#include "Unit1.h"
#include "toolkit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

// A list control as plain fields: tests may set entries, marks and itemIndex directly, and the
// overrides below read and change the same fields.
class FakeList : public form::List {
public:
    struct Entry {
        std::string text;
        bool selected = false;
    };
    // Entries are in list order, and an entry's selected flag is its selection mark.
    std::vector<Entry> entries;
    // The focus mark's row, where -1 means no entry holds it; Clear sets it back to -1.
    int itemIndex = -1;
    form::Color color;
    std::string hint;
    // Counts ShowHint calls, while hint holds only the last text set.
    int hintsShown = 0;
    bool focused = false;
    // Every Announce text, oldest first.
    std::vector<std::string> announced;

    std::vector<std::string> Texts() const {
        std::vector<std::string> texts;
        for (const Entry &e : entries)
            texts.push_back(e.text);
        return texts;
    }
    // Rows whose selected flag is set, in ascending order.
    std::vector<int> SelectedRows() const {
        std::vector<int> rows;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (entries[i].selected)
                rows.push_back(static_cast<int>(i));
        }
        return rows;
    }

    int Count() const override { return static_cast<int>(entries.size()); }
    // Through At a negative index turns into a huge unsigned value, so at() throws
    // std::out_of_range instead of reading outside the vector.
    std::string Item(int index) const override { return entries.at(At(index)).text; }
    bool Selected(int index) const override { return entries.at(At(index)).selected; }
    int ItemIndex() const override { return itemIndex; }
    void SetItemIndex(int index) override { itemIndex = index; }
    // Example: with entries a, b, c and the mark on 1 (b), inserting at 0 gives x, a, b, c with
    // the mark on 2, still b; on a list with no mark, the new entry takes mark 0.
    void Insert(int index, const std::string &text) override {
        // An index past the end fails the current test.
        EXPECT_LE(index, Count());
        entries.insert(entries.begin() + index, {text, false});
        // As list controls do, an entry keeps its focus mark when one goes in before it.
        if (itemIndex < 0)
            itemIndex = 0;
        else if (index <= itemIndex && Count() > 1)
            ++itemIndex;
    }
    void Replace(int index, const std::string &text) override { entries.at(At(index)).text = text; }
    // Unlike Insert, removing an entry before the mark does not shift it, and the mark is only
    // clamped. Example: 3 entries, mark 2, Delete(0) gives Count 2, so the mark becomes 1;
    // emptying the list gives -1.
    void Delete(int index) override {
        entries.erase(entries.begin() + index);
        if (itemIndex >= Count())
            itemIndex = Count() - 1;
    }
    void Clear() override {
        entries.clear();
        itemIndex = -1;
    }
    // Selection marks only: the focus mark in itemIndex is kept.
    void ClearSelection() override {
        for (Entry &e : entries)
            e.selected = false;
    }
    // Letter case aside, byte order: enough to tell the form's order from the list's.
    int Compare(const std::string &a, const std::string &b) const override {
        // The lambda takes its string by value, so the arguments stay unchanged, and the unsigned
        // char cast keeps std::tolower defined for bytes above 127.
        auto lower = [](std::string s) {
            std::transform(s.begin(), s.end(), s.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            return s;
        };
        // Example: "/B.htm" against "/b.htm" gives 0, so a stable sort keeps their order, and
        // "/0.htm" sorts before "/a.htm" because '0' is below 'a'.
        return lower(a).compare(lower(b));
    }
    void SetColor(form::Color c) override { color = c; }
    void SetHint(const std::string &text) override { hint = text; }
    void ShowHint() override { ++hintsShown; }
    void SetFocus() override { focused = true; }
    void Announce(const std::string &change) override { announced.push_back(change); }

private:
    static std::size_t At(int index) { return static_cast<std::size_t>(index); }
};

// Declared ahead because FakeBusy holds a FakeToolkit reference, and FakeBusy's members are
// defined after FakeToolkit is complete.
class FakeToolkit;

// Each call appends to the toolkit's busy record, and Cancelled reads the toolkit's cancelled
// flag, so a test scripts and checks everything through the toolkit.
class FakeBusy : public form::Busy {
public:
    explicit FakeBusy(FakeToolkit &toolkit) : toolkit_(toolkit) {}
    ~FakeBusy() override;
    void ShowProgress(const std::string &text, std::size_t done, std::size_t total) override;
    void HideProgress() override;
    void HandleEvents() override;
    bool Cancelled() const override;

private:
    // The toolkit must outlive this object, because the destructor writes "free" through this
    // reference.
    FakeToolkit &toolkit_;
};

// One object serves as both the window and the system, and FormTest passes it for both roles.
class FakeToolkit : public form::Window, public form::System {
public:
    FakeList list;
    // The outer rectangle at creation, 214 by 195; FakeMover changes it in place, so later reads
    // see the window's new position.
    form::Rect outer{405, 286, 214, 195};
    // Place overwrites a control's entry, so only the last bounds given to each control remain.
    std::map<form::Control, form::Rect> places;
    /// One answer per dialog to come: the open dialog's paths, the save dialog's path (none
    /// cancels it).
    std::deque<std::vector<std::string>> opened;
    std::deque<std::optional<std::string>> saved;
    /// One answer per box to come.
    std::deque<bool> answers;
    /// Everything shown or asked, in order.
    std::vector<std::string> log;
    /// Where the window may not be placed, nothing moves.
    bool canPlace = true;
    /// The moves, and the pauses between them.
    std::vector<std::pair<int, int>> moves;
    // Sleep only records its argument, so tests never wait.
    std::vector<int> pauses;
    form::Size screen{1024, 768};
    // Time returns this value, so the seed taken from the clock is 1000000000 unless a test
    // changes it.
    std::time_t now = 1000000000;
    // Each Randomize argument, in order.
    std::vector<unsigned> seeds;
    // Scripted results for Random, used front first; once they run out, Random falls back to the
    // base class's generator.
    std::deque<int> draws;
    /// The monotonic clock, which every reading moves on by `tick`.
    std::int64_t milliseconds = 0;
    // With the default 0 the clock never moves; with 300, successive readings are 300, 600, 900.
    std::int64_t tick = 0;
    /// The busy window's life: "busy", "progress TEXT", "events", "hidden", "free".
    std::vector<std::string> busy;
    std::string cancelWhen; ///< progress text at which Cancel is pressed
    /// Runs each time the busy window handles events.
    std::function<void()> onEvents;
    // Set only by ShowProgress on a matching text, and nothing in the fake clears it again.
    bool cancelled = false;
    bool closeAsked = false;

    form::List &ListBox1() override { return list; }
    form::Rect OuterRect() const override { return outer; }
    void Place(form::Control control, form::Rect bounds) override { places[control] = bounds; }
    void Close() override {
        log.push_back("close");
        closeAsked = true;
    }
    // The dialog is logged before the queue is checked, so an unexpected dialog still appears in
    // the log. An empty queue also fails the test and returns no paths, as a cancelled dialog
    // does.
    std::vector<std::string> OpenDialog1() override {
        log.push_back("open dialog");
        if (opened.empty()) {
            ADD_FAILURE() << "unexpected open dialog";
            return {};
        }
        auto answer = opened.front();
        opened.pop_front();
        return answer;
    }
    // An empty queue fails the test and returns nullopt, which the form sees as a cancelled save.
    std::optional<std::string> SaveDialog1() override {
        log.push_back("save dialog");
        if (saved.empty()) {
            ADD_FAILURE() << "unexpected save dialog";
            return std::nullopt;
        }
        auto answer = saved.front();
        saved.pop_front();
        return answer;
    }
    // With no scripted answer, the test fails and the box answers No.
    bool ConfirmBox(const std::string &text) override {
        log.push_back("confirm " + text);
        if (answers.empty()) {
            ADD_FAILURE() << "unexpected box: " << text;
            return false;
        }
        const bool answer = answers.front();
        answers.pop_front();
        return answer;
    }
    // Any kind other than Error is logged with the "warning " prefix.
    void ShowMessage(form::MessageKind kind, const std::string &text) override {
        log.push_back(std::string(kind == form::MessageKind::Error ? "error " : "warning ") + text);
    }
    void OpenInShell(const std::string &path) override { log.push_back("open " + path); }
    // The returned object logs "free" when it is destroyed, so each "busy" in the record is closed
    // once the form releases the pointer.
    std::unique_ptr<form::Busy> BeginBusy() override {
        busy.push_back("busy");
        return std::make_unique<FakeBusy>(*this);
    }
    std::unique_ptr<form::Mover> LeaveScreen() override;

    std::time_t Time() override { return now; }
    // The clock moves on before it is read, so the first reading is already one tick.
    std::int64_t Milliseconds() override { return milliseconds += tick; }
    void Sleep(int ms) override { pauses.push_back(ms); }
    // The seed is passed on to the base class, so unscripted draws follow the base generator. A
    // second toolkit seeded the same way gives the same draws.
    void Randomize(unsigned seed) override {
        seeds.push_back(seed);
        System::Randomize(seed);
    }
    int Random() override {
        if (draws.empty())
            return System::Random();
        const int number = draws.front();
        draws.pop_front();
        return number;
    }
    form::Size ScreenSize() override { return screen; }
};

// Reads and moves the toolkit's outer rectangle itself, logging each position, so every move is
// seen by the next Outer call.
class FakeMover : public form::Mover {
public:
    explicit FakeMover(FakeToolkit &toolkit) : toolkit_(toolkit) {}
    form::Rect Outer() const override { return toolkit_.outer; }
    void MoveTo(int left, int top) override {
        toolkit_.outer.left = left;
        toolkit_.outer.top = top;
        toolkit_.moves.emplace_back(left, top);
    }

private:
    FakeToolkit &toolkit_;
};

// A null mover is how the form learns that the window cannot be placed.
inline std::unique_ptr<form::Mover> FakeToolkit::LeaveScreen() {
    if (!canPlace)
        return nullptr;
    return std::make_unique<FakeMover>(*this);
}

inline FakeBusy::~FakeBusy() {
    toolkit_.busy.push_back("free");
}
// The done and total counts are ignored; only the text is logged. An empty cancelWhen never
// cancels.
inline void FakeBusy::ShowProgress(const std::string &text, std::size_t, std::size_t) {
    toolkit_.busy.push_back("progress " + text);
    if (!toolkit_.cancelWhen.empty() && text == toolkit_.cancelWhen)
        toolkit_.cancelled = true;
}
inline void FakeBusy::HideProgress() {
    toolkit_.busy.push_back("hidden");
}
// The hook lets a test act, for example by firing timer ticks, while the form is busy.
inline void FakeBusy::HandleEvents() {
    toolkit_.busy.push_back("events");
    if (toolkit_.onEvents)
        toolkit_.onEvents();
}
inline bool FakeBusy::Cancelled() const {
    return toolkit_.cancelled;
}

/// A form on the fake toolkit, as the program's one form.
class FormTest : public testing::Test {
protected:
    // Members are built in declaration order, so toolkit exists before form takes references to it
    // and is destroyed after form.
    FakeToolkit toolkit;
    TForm1 form{toolkit, toolkit};

    // Points the program's global form at this fixture's form; TearDown clears the global again.
    void SetUp() override { Form1 = &form; }
    // Any scripted dialog or box answer left unused means the form asked fewer questions than the
    // test expected.
    void TearDown() override {
        Form1 = nullptr;
        EXPECT_TRUE(toolkit.opened.empty()) << "open dialog answers left over";
        EXPECT_TRUE(toolkit.saved.empty()) << "save dialog answers left over";
        EXPECT_TRUE(toolkit.answers.empty()) << "box answers left over";
    }
    // Queues the paths as the next open dialog answer and presses Button1, so Add({}) stands for a
    // cancelled dialog.
    void Add(const std::vector<std::string> &paths) {
        toolkit.opened.push_back(paths);
        form.Button1Click();
    }
};
