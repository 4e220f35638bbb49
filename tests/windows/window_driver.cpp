// weavelot.exe driven from outside, as its user meets it: the window's size and layout, the
// list's commands through the open dialog and the boxes, the hint, a merge through the save
// dialog into the shell, the pulse, and the close question with the window leaving the screen.
// Run by window.sh, under wine on a display of its own.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>
#include <windows.h>
#include <winioctl.h>

#include <gtest/gtest.h>
#include <oleacc.h>

#include "shell.h"
#include "testutil.h"
#include "utf16.h"

namespace fs = std::filesystem;

namespace {

using weavelot::test::BuiltProgram;
using weavelot::test::HtmAssociation;
using weavelot::test::ReadBytes;
using weavelot::test::UnderWine;
using weavelot::test::Utf8;
using weavelot::test::Wide;

// Waits for the condition, at most `seconds`.
bool Within(double seconds, const std::function<bool()> &condition) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

std::wstring ClassOf(HWND hwnd) {
    wchar_t name[256] = {};
    GetClassNameW(hwnd, name, 256);
    return name;
}

// A window's text, asked of its own process.
std::string TextOf(HWND hwnd) {
    wchar_t text[4096] = {};
    SendMessageTimeoutW(hwnd, WM_GETTEXT, 4096, reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG,
                        5000, nullptr);
    return Utf8(text);
}

std::vector<HWND> Children(HWND parent) {
    std::vector<HWND> found;
    EnumChildWindows(
        parent,
        [](HWND hwnd, LPARAM list) {
            reinterpret_cast<std::vector<HWND> *>(list)->push_back(hwnd);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found;
}

// A control's place in its window's client area.
RECT PlaceOf(HWND control) {
    RECT r;
    GetWindowRect(control, &r);
    MapWindowPoints(nullptr, GetParent(control), reinterpret_cast<POINT *>(&r), 2);
    return r;
}

struct Page {
    std::string name;
    std::string bytes;
};

const std::vector<Page> kPages = {
    {"one.htm", "<html><body>\nOne & only\n</body></html>\n"},
    {"Two.html", "<HTML><BODY bgcolor=white>\r\nSecond <b>page</b>\r\n</BODY></HTML>"},
    {"three.htm", "<html><head><title>3</title></head><body>third\n\x1a ignored</body>"},
};

class WindowTest : public testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("weavelot-window-" + std::to_string(GetCurrentProcessId()) + "-" +
                testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
        for (const Page &page : kPages)
            std::ofstream(dir_ / page.name, std::ios::binary) << page.bytes;
        Start();
    }

    void TearDown() override {
        if (process_.hProcess) {
            if (WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT)
                TerminateProcess(process_.hProcess, 3);
            CloseHandle(process_.hProcess);
            CloseHandle(process_.hThread);
        }
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    // Ends the program and starts it again, as a new process.
    void Restart() {
        TerminateProcess(process_.hProcess, 0);
        WaitForSingleObject(process_.hProcess, 5000);
        CloseHandle(process_.hProcess);
        CloseHandle(process_.hThread);
        process_ = {};
        Start();
    }

    void Start() {
        std::wstring command = L"\"" + BuiltProgram(WEAVELOT_WINDOW_BIN) + L"\"";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                   dir_.wstring().c_str(), &startup, &process_))
            << "cannot start " << WEAVELOT_WINDOW_BIN << ": " << GetLastError();
        WaitForInputIdle(process_.hProcess, 10000);
        ASSERT_TRUE(Within(10, [this] { return (form_ = FindMine(L"WeavelotForm")) != nullptr; }))
            << "no window of class WeavelotForm";
        for (int i = 0; i < 8; ++i)
            controls_[i] = GetDlgItem(form_, 100 + i);
        list_ = controls_[0];
        ASSERT_NE(list_, nullptr);
    }

    // A visible top-level window of the program's, of that class.
    HWND FindMine(const wchar_t *windowClass, const wchar_t *title = nullptr) const {
        struct Search {
            DWORD pid;
            const wchar_t *windowClass;
            const wchar_t *title;
            HWND found;
        } search{process_.dwProcessId, windowClass, title, nullptr};
        EnumWindows(
            [](HWND hwnd, LPARAM data) {
                auto *s = reinterpret_cast<Search *>(data);
                DWORD pid = 0;
                GetWindowThreadProcessId(hwnd, &pid);
                if (pid != s->pid || !IsWindowVisible(hwnd) || ClassOf(hwnd) != s->windowClass)
                    return TRUE;
                if (s->title && Wide(TextOf(hwnd)) != s->title)
                    return TRUE;
                s->found = hwnd;
                return FALSE;
            },
            reinterpret_cast<LPARAM>(&search));
        return search.found;
    }

    HWND WaitFor(const wchar_t *windowClass, const wchar_t *title) const {
        HWND found = nullptr;
        Within(10, [&] { return (found = FindMine(windowClass, title)) != nullptr; });
        return found;
    }

    HWND WaitForBox(const wchar_t *caption) const { return WaitFor(L"#32770", caption); }

    // What a message box says: its static text that is not its icon.
    static std::string BoxText(HWND box) {
        for (HWND child : Children(box))
            if (ClassOf(child) == L"Static" && !(GetWindowLongW(child, GWL_STYLE) & SS_ICON) &&
                !TextOf(child).empty())
                return TextOf(child);
        return {};
    }

    // Clicks the button with that id in a box or a dialog, then waits for it to go.
    static void Answer(HWND box, int id) {
        HWND button = GetDlgItem(box, id);
        ASSERT_NE(button, nullptr) << "no button " << id << " in the box";
        PostMessageW(button, BM_CLICK, 0, 0);
        EXPECT_TRUE(Within(10, [box] { return !IsWindow(box) || !IsWindowVisible(box); }))
            << "the box stayed";
    }

    // Presses a button of the form as a click does.
    void Click(int button) { PostMessageW(controls_[button], BM_CLICK, 0, 0); }
    // A button whose command opens nothing: it has run when this returns. (A message sent after
    // a posted click can be handled before it.)
    void Press(int button) const { Send(controls_[button], BM_CLICK, 0); }
    static void Send(HWND to, UINT message, WPARAM wParam) {
        DWORD_PTR ignored;
        SendMessageTimeoutW(to, message, wParam, 0, SMTO_NORMAL, 5000, &ignored);
    }

    // Types into a file dialog's name field and presses its OK button.
    static void TypeInDialog(HWND dialog, const std::wstring &text) {
        // The name box (cmb13, an edit inside combo boxes), or the plain edt1 field.
        HWND field = nullptr;
        for (HWND child : Children(dialog))
            if (ClassOf(child) == L"Edit" &&
                (GetDlgCtrlID(child) == 0x47c || GetDlgCtrlID(child) == 0x480))
                field = child;
        if (!field) {
            std::string children;
            for (HWND child : Children(dialog))
                children += " " + Utf8(ClassOf(child)) + ":" + std::to_string(GetDlgCtrlID(child));
            FAIL() << "no name field in the file dialog; its controls:" << children;
        }
        SendMessageW(field, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
        PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                     reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDOK)));
    }

    // Adds files with the Add button and the open dialog: the folder, then the names.
    void Add(const std::wstring &names) { Add(names, dir_); }
    void Add(const std::wstring &names, const fs::path &folder) {
        const int before = Count();
        Click(1);
        HWND dialog = WaitFor(L"#32770", nullptr);
        ASSERT_NE(dialog, nullptr) << "no open dialog";
        TypeInDialog(dialog, folder.wstring());
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        ASSERT_TRUE(IsWindow(dialog)) << "the dialog closed on the folder";
        TypeInDialog(dialog, names);
        ASSERT_TRUE(Within(10, [dialog] { return !IsWindow(dialog); })) << "the dialog stayed";
        Within(5, [&] { return Count() > before; });
    }

    int Count() const { return static_cast<int>(SendMessageW(list_, LB_GETCOUNT, 0, 0)); }

    std::vector<std::string> Items() const {
        std::vector<std::string> items;
        for (int i = 0; i < Count(); ++i) {
            wchar_t text[1024] = {};
            SendMessageW(list_, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text));
            items.push_back(Utf8(text));
        }
        return items;
    }

    std::string PathOf(const std::string &name) const { return (dir_ / name).u8string(); }

    std::vector<std::string> Paths(const std::vector<std::string> &names) const {
        std::vector<std::string> paths;
        for (const std::string &name : names)
            paths.push_back(PathOf(name));
        return paths;
    }

    int Caret() const { return static_cast<int>(SendMessageW(list_, LB_GETCARETINDEX, 0, 0)); }

    // Waits until the program has handled everything sent so far.
    // Waits for the window to handle what was posted to it so far. A sent message is handled
    // before posted ones, so a marker is posted behind them: a width for the list's horizontal
    // scroll, which it has no bar to show.
    void Settle() const {
        static WPARAM marker = 1000;
        ++marker;
        PostMessageW(list_, LB_SETHORIZONTALEXTENT, marker, 0);
        Within(5, [this] {
            DWORD_PTR extent = 0;
            SendMessageTimeoutW(list_, LB_GETHORIZONTALEXTENT, 0, 0, SMTO_NORMAL, 1000, &extent);
            return extent == marker;
        });
    }

    RECT Outer() const {
        RECT r;
        GetWindowRect(form_, &r);
        return r;
    }

    fs::path dir_;
    PROCESS_INFORMATION process_{};
    HWND form_ = nullptr;
    HWND list_ = nullptr;
    HWND controls_[8] = {};
};

// The window as created: 214 x 195 outside, the layout rule's places from the outer size, the
// list and the bottom row kept at their distances to the client edges; at other sizes too.
TEST_F(WindowTest, SizeAndLayout) {
    const RECT outer = Outer();
    EXPECT_EQ(outer.right - outer.left, 214);
    EXPECT_EQ(outer.bottom - outer.top, 195);
    EXPECT_EQ(TextOf(form_), "Weavelot");
    EXPECT_TRUE(GetWindowLongW(form_, GWL_EXSTYLE) & WS_EX_TOOLWINDOW);
    EXPECT_TRUE(GetWindowLongW(form_, GWL_STYLE) & WS_THICKFRAME);
    // Centred on the screen.
    EXPECT_NEAR((outer.left + outer.right) / 2, GetSystemMetrics(SM_CXSCREEN) / 2, 1);
    EXPECT_NEAR((outer.top + outer.bottom) / 2, GetSystemMetrics(SM_CYSCREEN) / 2, 1);
    const char *captions[8] = {"", ">>  Add", ">> Merge <<", "Rem >>", "^", "v", "Sort", "Clear"};
    for (int i = 1; i < 8; ++i)
        EXPECT_EQ(TextOf(controls_[i]), captions[i]) << "Button" << i;

    struct Case {
        int width, height;
        int button4Height, button5Top, button5Height, button1Width, button3Left;
    };
    const Case cases[] = {
        {214, 195, 66, 83, 68, 107, 107},
        {215, 195, 66, 83, 68, 107, 107},
        {300, 261, 99, 116, 101, 150, 150},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        SetWindowPos(form_, nullptr, 0, 0, c.width, c.height,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        Settle();
        const RECT b1 = PlaceOf(controls_[1]), b3 = PlaceOf(controls_[3]);
        const RECT b4 = PlaceOf(controls_[4]), b5 = PlaceOf(controls_[5]);
        EXPECT_EQ(b4.top, 17);
        EXPECT_EQ(b4.bottom - b4.top, c.button4Height);
        EXPECT_EQ(b5.top, c.button5Top);
        EXPECT_EQ(b5.bottom - b5.top, c.button5Height);
        EXPECT_EQ(b1.right - b1.left, c.button1Width);
        EXPECT_EQ(b3.left, c.button3Left);
        EXPECT_EQ(b3.right - b3.left, c.button1Width);
        RECT client;
        GetClientRect(form_, &client);
        const RECT list = PlaceOf(list_), merge = PlaceOf(controls_[2]),
                   clear = PlaceOf(controls_[7]);
        EXPECT_EQ(list.left, 16);
        EXPECT_EQ(list.top, 16);
        EXPECT_EQ(client.right - list.right, 1);
        EXPECT_EQ(client.bottom - list.bottom, 20);
        EXPECT_EQ(client.right - merge.right, 1);
        EXPECT_EQ(client.bottom - merge.bottom, 1);
        EXPECT_EQ(clear.left, 0);
        EXPECT_EQ(client.bottom - clear.top, 21);
    }
}

// At 144 dots per inch everything is half as large again: the outer size, and the layout
// rule's places, which the form keeps in pixels at 96 dpi. Wine has one DPI for every screen, so
// a move to a screen of another DPI (WM_DPICHANGED) is not seen here.
TEST_F(WindowTest, Scaled) {
    if (!UnderWine())
        GTEST_SKIP() << "would change the user's DPI";
    const wchar_t *desktop = L"Control Panel\\Desktop";
    auto setDpi = [desktop](DWORD dpi) {
        return RegSetKeyValueW(HKEY_CURRENT_USER, desktop, L"LogPixels", REG_DWORD, &dpi,
                               sizeof dpi);
    };
    ASSERT_EQ(setDpi(144), ERROR_SUCCESS);
    struct Restored {
        std::function<LONG(DWORD)> set;
        ~Restored() { set(96); }
    } restored{setDpi};
    Restart();
    const RECT outer = Outer();
    EXPECT_EQ(outer.right - outer.left, 321);
    EXPECT_EQ(outer.bottom - outer.top, 293);
    const RECT b1 = PlaceOf(controls_[1]), b3 = PlaceOf(controls_[3]), b4 = PlaceOf(controls_[4]);
    EXPECT_EQ(b1.bottom - b1.top, MulDiv(17, 144, 96));
    EXPECT_EQ(b1.right - b1.left, MulDiv(107, 144, 96));
    EXPECT_EQ(b3.left, MulDiv(107, 144, 96));
    EXPECT_EQ(b4.top, MulDiv(17, 144, 96));
    EXPECT_EQ(b4.bottom - b4.top, MulDiv(66, 144, 96));
    const int itemHeight = static_cast<int>(SendMessageW(list_, LB_GETITEMHEIGHT, 0, 0));
    EXPECT_EQ(itemHeight, MulDiv(13, 144, 96));
}

// Add through the open dialog, one name and then two at once in the order typed, a file twice;
// Up, Down, Remove, Sort, and Clear (and Alt+C) with its question.
TEST_F(WindowTest, ListCommands) {
    Add(L"one.htm");
    ASSERT_EQ(Items(), Paths({"one.htm"}));
    Add(L"\"three.htm\" \"Two.html\"");
    ASSERT_EQ(Items(), Paths({"one.htm", "three.htm", "Two.html"}));

    // Up from the last place, then Down back; the first cannot go up.
    SendMessageW(list_, LB_SETCARETINDEX, 2, FALSE);
    Press(4);
    EXPECT_EQ(Items(), Paths({"one.htm", "Two.html", "three.htm"}));
    EXPECT_EQ(Caret(), 1);
    GUITHREADINFO thread{};
    thread.cbSize = sizeof thread;
    ASSERT_TRUE(GetGUIThreadInfo(process_.dwThreadId, &thread));
    EXPECT_EQ(thread.hwndFocus, list_) << "Up left the focus elsewhere";
    Press(5);
    EXPECT_EQ(Items(), Paths({"one.htm", "three.htm", "Two.html"}));
    EXPECT_EQ(Caret(), 2);
    SendMessageW(list_, LB_SETCARETINDEX, 0, FALSE);
    Press(4);
    EXPECT_EQ(Items(), Paths({"one.htm", "three.htm", "Two.html"}));

    // Sort: letter case aside, and every later Add in its sorted place.
    Press(6);
    EXPECT_EQ(Items(), Paths({"one.htm", "three.htm", "Two.html"}));
    Add(L"\"Two.html\" \"one.htm\"");
    EXPECT_EQ(Items(), Paths({"one.htm", "one.htm", "three.htm", "Two.html", "Two.html"}));

    // Remove the selected ones; Delete on the list does the same.
    SendMessageW(list_, LB_SETSEL, TRUE, 0);
    SendMessageW(list_, LB_SETSEL, TRUE, 3);
    Press(3);
    EXPECT_EQ(Items(), Paths({"one.htm", "three.htm", "Two.html"}));
    SendMessageW(list_, LB_SETSEL, TRUE, 1);
    Send(list_, WM_KEYDOWN, VK_DELETE);
    EXPECT_EQ(Items(), Paths({"one.htm", "Two.html"}));

    // Clear asks first: No and Esc keep the list, Yes empties it. (Windows' own Yes/No box
    // ignores Esc, which the window's hook answers with No; wine's box closes on Esc by itself,
    // so here the answer is seen, not the hook.)
    for (const char *answer : {"No", "Esc", "Yes"}) {
        SCOPED_TRACE(answer);
        if (std::string(answer) == "No")
            PostMessageW(list_, WM_SYSKEYDOWN, 'C', 1 << 29); // Alt+C
        else
            Click(7);
        HWND box = WaitForBox(L"Confirm");
        ASSERT_NE(box, nullptr) << "no question";
        EXPECT_EQ(BoxText(box), "Remove all files?");
        if (std::string(answer) == "Esc") {
            PostMessageW(GetDlgItem(box, IDYES), WM_KEYDOWN, VK_ESCAPE, 0);
            ASSERT_TRUE(Within(10, [box] { return !IsWindow(box); })) << "Esc left the box open";
        } else {
            Answer(box, std::string(answer) == "Yes" ? IDYES : IDNO);
        }
        Settle();
        EXPECT_EQ(Count(), std::string(answer) == "Yes" ? 0 : 2);
    }
}

// The hint tells the count when the mouse moves over the list, and pops up for whoever came to
// the list with Tab.
TEST_F(WindowTest, Hint) {
    Add(L"\"one.htm\" \"Two.html\"");
    ASSERT_EQ(Count(), 2);
    RECT list;
    GetWindowRect(list_, &list);
    SetCursorPos(list.right + 40, list.bottom + 40);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    SetCursorPos((list.left + list.right) / 2, (list.top + list.bottom) / 2);
    std::string shown;
    EXPECT_TRUE(Within(10,
                       [&] {
                           HWND tip = FindMine(L"tooltips_class32");
                           return tip && (shown = TextOf(tip)) == "2 files";
                       }))
        << "the hint read \"" << shown << "\"";
    SetCursorPos(list.right + 40, list.bottom + 40);
    EXPECT_TRUE(Within(10, [&] { return FindMine(L"tooltips_class32") == nullptr; }));

    Add(L"three.htm");
    PostMessageW(list_, WM_KEYUP, VK_TAB, 0xC0000001);
    EXPECT_TRUE(Within(10,
                       [&] {
                           HWND tip = FindMine(L"tooltips_class32");
                           return tip && (shown = TextOf(tip)) == "3 files";
                       }))
        << "the hint read \"" << shown << "\"";
    // Any key hides it.
    PostMessageW(list_, WM_KEYDOWN, VK_DOWN, 1);
    EXPECT_TRUE(Within(10, [&] { return FindMine(L"tooltips_class32") == nullptr; }));
}

// Tab goes round the list and the buttons in their order, and Enter presses the button that has
// the focus.
TEST_F(WindowTest, Keyboard) {
    auto focus = [this] {
        GUITHREADINFO thread{};
        thread.cbSize = sizeof thread;
        GetGUIThreadInfo(process_.dwThreadId, &thread);
        return thread.hwndFocus;
    };
    ASSERT_TRUE(Within(5, [&] { return focus() == list_; })) << "the list has not the focus";
    for (int i = 1; i <= 8; ++i) {
        PostMessageW(focus(), WM_KEYDOWN, VK_TAB, 1);
        HWND next = controls_[i % 8];
        EXPECT_TRUE(Within(5, [&] { return focus() == next; }))
            << "Tab did not reach control " << i % 8;
    }
    PostMessageW(focus(), WM_KEYDOWN, VK_TAB, 1);
    ASSERT_TRUE(Within(5, [&] { return focus() == controls_[1]; }));
    PostMessageW(controls_[1], WM_KEYDOWN, VK_RETURN, 1);
    HWND dialog = WaitFor(L"#32770", nullptr);
    ASSERT_NE(dialog, nullptr) << "Enter on Add opened nothing";
    Answer(dialog, IDCANCEL);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Settle();
    EXPECT_EQ(FindMine(L"#32770"), nullptr) << "Enter pressed Add twice";
    EXPECT_EQ(Count(), 0);
}

// A merge through the save dialog and both questions: the document has the bytes the merger
// writes for the same pages and answers, and the shell is asked to open it, restored.
TEST_F(WindowTest, Merge) {
    if (!UnderWine())
        GTEST_SKIP() << "would take over every user's program for .htm files";
    const fs::path record = dir_ / "opened";
    SetEnvironmentVariableW(L"WEAVELOT_OPEN_RECORD", record.wstring().c_str());
    HtmAssociation opener(L"\"" + BuiltProgram(WEAVELOT_RECORDER_BIN) + L"\" \"%1\"");
    // The shell's program inherits the window's environment, which is taken at its start.
    Restart();

    Add(L"\"one.htm\" \"Two.html\" \"three.htm\"");
    ASSERT_EQ(Count(), 3);
    Click(2);
    HWND save = WaitFor(L"#32770", nullptr);
    ASSERT_NE(save, nullptr) << "no save dialog";
    TypeInDialog(save, (dir_ / "all.html").wstring());
    for (const auto &[question, answer] :
         {std::pair{"Create bookmarks?", IDYES}, std::pair{"Set lines between files?", IDNO}}) {
        HWND box = WaitForBox(L"Confirm");
        ASSERT_NE(box, nullptr) << "no question " << question;
        EXPECT_EQ(BoxText(box), question);
        Answer(box, answer);
    }
    ASSERT_TRUE(Within(20, [&] { return fs::exists(record); })) << "the shell opened nothing";
    EXPECT_EQ(ReadBytes(record),
              "show " + std::to_string(SW_RESTORE) + "\n" + PathOf("all.htm") + "\n");
    EXPECT_FALSE(fs::exists(dir_ / "all.html"));

    const weavelot::test::Outcome merged =
        weavelot::test::Merge({"-b", "-o", PathOf("reference"), PathOf("one.htm"),
                               PathOf("Two.html"), PathOf("three.htm")});
    ASSERT_EQ(merged.status, 0) << merged.err;
    EXPECT_EQ(weavelot::test::TakeStamp(ReadBytes(dir_ / "all.htm")).doc,
              weavelot::test::TakeStamp(ReadBytes(dir_ / "reference.htm")).doc);
}

// A document that cannot be written asks nothing and is told in the program's box, with the
// system's words for the reason.
TEST_F(WindowTest, MergeFailed) {
    Add(L"one.htm");
    ASSERT_EQ(Count(), 1);
    Click(2);
    HWND save = WaitFor(L"#32770", nullptr);
    ASSERT_NE(save, nullptr) << "no save dialog";
    TypeInDialog(save, (dir_ / "missing" / "all").wstring());
    HWND box = WaitForBox(L"Tarnwick 2002");
    ASSERT_NE(box, nullptr) << "nothing was told";
    EXPECT_EQ(FindMine(L"#32770", L"Confirm"), nullptr);
    wchar_t *reason = nullptr;
    FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, ERROR_PATH_NOT_FOUND, 0, reinterpret_cast<wchar_t *>(&reason), 0, nullptr);
    std::string words = reason ? Utf8(reason) : "";
    LocalFree(reason);
    while (!words.empty() && std::strchr(" .\r\n", words.back()))
        words.pop_back();
    EXPECT_EQ(BoxText(box), "Cannot write to folder " + PathOf("missing") + ":\n" + words + ".");
    Answer(box, IDOK);
    EXPECT_FALSE(fs::exists(dir_ / "missing"));
}

// A merge that takes its time: the window is disabled while it copies, a "Merging" window of its
// own tells how far it has come, and its Cancel stops the merge, which leaves no document and
// opens nothing; the window takes input again. The page is a large sparse file without a body,
// read to its end, so the copy runs long enough for the progress to show.
TEST_F(WindowTest, MergeCancelled) {
    {
        HANDLE big = CreateFileW((dir_ / "big.htm").wstring().c_str(), GENERIC_WRITE, 0, nullptr,
                                 CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(big, INVALID_HANDLE_VALUE);
        DWORD ignored = 0;
        DeviceIoControl(big, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &ignored, nullptr);
        LARGE_INTEGER size;
        size.QuadPart = 8LL << 30;
        const bool sized = SetFilePointerEx(big, size, nullptr, FILE_BEGIN) && SetEndOfFile(big);
        CloseHandle(big);
        ASSERT_TRUE(sized) << "no room for a sparse page";
    }
    Add(L"\"one.htm\" \"big.htm\"");
    ASSERT_EQ(Count(), 2);
    Click(2);
    HWND save = WaitFor(L"#32770", nullptr);
    ASSERT_NE(save, nullptr) << "no save dialog";
    TypeInDialog(save, (dir_ / "all").wstring());
    for (int question = 0; question < 2; ++question) {
        HWND box = WaitForBox(L"Confirm");
        ASSERT_NE(box, nullptr) << "no question";
        Answer(box, IDNO);
    }
    HWND progress = WaitFor(L"WeavelotProgress", L"Merging");
    ASSERT_NE(progress, nullptr) << "no progress shown";
    EXPECT_EQ(GetWindow(progress, GW_OWNER), form_);
    EXPECT_FALSE(IsWindowEnabled(form_));
    std::string told;
    EXPECT_TRUE(Within(5,
                       [&] {
                           for (HWND child : Children(progress))
                               if (ClassOf(child) == L"Static" && !(told = TextOf(child)).empty())
                                   return told == "Reading big.htm\nPages done: 1 of 2";
                           return false;
                       }))
        << "the progress told \"" << told << "\"";
    // The task bar's Close waits for the merge's end.
    HWND application = FindMine(L"WeavelotApplication", L"Tarnwick 2002");
    ASSERT_NE(application, nullptr) << "no window on the task bar";
    PostMessageW(application, WM_CLOSE, 0, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Settle();
    EXPECT_EQ(FindMine(L"#32770", L"Confirm"), nullptr) << "asked to quit in the middle of a merge";
    HWND cancel = GetDlgItem(progress, IDCANCEL);
    ASSERT_NE(cancel, nullptr);
    EXPECT_EQ(TextOf(cancel), "Cancel");
    PostMessageW(cancel, BM_CLICK, 0, 0);
    EXPECT_TRUE(Within(10, [progress] { return !IsWindow(progress); })) << "the progress stayed";
    EXPECT_TRUE(Within(5, [this] { return IsWindowEnabled(form_) != FALSE; }))
        << "the window stayed disabled";
    Settle();
    EXPECT_FALSE(fs::exists(dir_ / "all.htm"));
    EXPECT_EQ(FindMine(L"#32770"), nullptr) << "a box was shown";
    // It takes input again.
    Click(7);
    HWND box = WaitForBox(L"Confirm");
    ASSERT_NE(box, nullptr);
    Answer(box, IDNO);
}

// What the screen shows: wine's GetPixel reads wine's own copy of the screen, not the X
// server's, so window.sh reads the pixels from the X server and takes the picture, while the
// window holds three pages. The driver tells it where the window is and waits for its word.
TEST_F(WindowTest, OnTheScreen) {
    const char *meet = std::getenv("WEAVELOT_SCREEN_DIR");
    if (!meet)
        GTEST_SKIP() << "only window.sh reads the X server's screen";
    // Pages with short paths, for the picture.
    const fs::path site = L"C:\\Site";
    fs::create_directories(site);
    struct Removed {
        fs::path path;
        ~Removed() {
            std::error_code ignored;
            fs::remove_all(path, ignored);
        }
    } removed{site};
    for (const char *name : {"index.htm", "about.htm", "contact.html"})
        std::ofstream(site / name, std::ios::binary) << kPages[0].bytes;
    Add(L"\"index.htm\" \"about.htm\" \"contact.html\"", site);
    ASSERT_EQ(Count(), 3);
    SendMessageW(list_, LB_SETCARETINDEX, 1, FALSE);
    SetCursorPos(0, 0); // no hint in the picture
    const fs::path folder = BuiltProgram(meet);
    RECT form = Outer(), list;
    GetWindowRect(list_, &list);
    {
        std::ofstream shown(folder / "shown.part", std::ios::binary);
        shown << "form " << form.left << " " << form.top << " " << form.right - form.left << " "
              << form.bottom - form.top << "\nlist " << list.left << " " << list.top << " "
              << list.right - list.left << " " << list.bottom - list.top << "\n";
    }
    fs::rename(folder / "shown.part", folder / "shown");
    ASSERT_TRUE(Within(30, [&] { return fs::exists(folder / "seen"); }))
        << "window.sh said nothing of the screen";
    EXPECT_EQ(ReadBytes(folder / "seen"), "ok\n");
}

// Every control carries its name for screen readers.
TEST_F(WindowTest, AccessibleNames) {
    const wchar_t *names[8] = {L"Pages to merge",        L"Add pages",     L"Merge the pages",
                               L"Remove selected pages", L"Move up",       L"Move down",
                               L"Sort the list",         L"Clear the list"};
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    for (int i = 0; i < 8; ++i) {
        IAccessible *object = nullptr;
        const HRESULT found =
            AccessibleObjectFromWindow(controls_[i], static_cast<DWORD>(OBJID_CLIENT),
                                       IID_IAccessible, reinterpret_cast<void **>(&object));
        if (UnderWine() && found != S_OK) {
            CoUninitialize();
            GTEST_SKIP() << "wine gives no accessible object of another process's control "
                            "(AccessibleObjectFromWindow: 0x"
                         << std::hex << found << ")";
        }
        ASSERT_EQ(found, S_OK) << "control " << i;
        VARIANT self;
        self.vt = VT_I4;
        self.lVal = CHILDID_SELF;
        BSTR name = nullptr;
        object->get_accName(self, &name);
        const std::wstring got = name ? name : L"";
        SysFreeString(name);
        object->Release();
        if (UnderWine() && got != names[i] && i == 1) {
            CoUninitialize();
            GTEST_SKIP() << "wine's oleacc keeps no annotations (SetHwndPropStr): Add is named \""
                         << Utf8(got) << "\"";
        }
        EXPECT_EQ(got, names[i]) << "control " << i;
    }
    CoUninitialize();
}

// Esc asks "Quit?": No keeps the window where it was; Yes moves it off the screen (or shakes it)
// and the program ends with 0.
TEST_F(WindowTest, Quit) {
    const RECT before = Outer();
    PostMessageW(list_, WM_KEYDOWN, VK_ESCAPE, 1);
    HWND box = WaitForBox(L"Confirm");
    ASSERT_NE(box, nullptr) << "Esc on the list asked nothing";
    EXPECT_EQ(BoxText(box), "Quit?");
    Answer(box, IDNO);
    Settle();
    EXPECT_TRUE(IsWindowVisible(form_));
    const RECT kept = Outer();
    EXPECT_TRUE(EqualRect(&kept, &before));

    PostMessageW(controls_[6], WM_KEYDOWN, VK_ESCAPE, 1);
    box = WaitForBox(L"Confirm");
    ASSERT_NE(box, nullptr) << "Esc on Sort asked nothing";
    EXPECT_EQ(BoxText(box), "Quit?");
    Answer(box, IDYES);
    RECT last = before;
    int moves = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (IsWindow(form_)) {
        ASSERT_LT(std::chrono::steady_clock::now(), end) << "the window did not close";
        RECT now;
        if (GetWindowRect(form_, &now) && !EqualRect(&now, &last)) {
            last = now;
            ++moves;
        }
    }
    ASSERT_EQ(WaitForSingleObject(process_.hProcess, 10000), WAIT_OBJECT_0);
    DWORD status = 1;
    GetExitCodeProcess(process_.hProcess, &status);
    EXPECT_EQ(status, 0u);

    // Which of the five it was is the clock's: the slides end past an edge, the shake near
    // where it began, after some fifty moves.
    const int width = GetSystemMetrics(SM_CXSCREEN), height = GetSystemMetrics(SM_CYSCREEN);
    const bool slid =
        last.right <= 0 || last.left >= width || last.bottom <= 0 || last.top >= height;
    const bool shook = moves >= 50 && std::abs(last.left - before.left) <= 130 &&
                       std::abs(last.top - before.top) <= 130;
    EXPECT_TRUE(slid || shook) << "the window ended at " << last.left << ", " << last.top
                               << " after " << moves << " moves";
    EXPECT_EQ(last.right - last.left, 214);
    EXPECT_EQ(last.bottom - last.top, 195);
}

} // namespace
