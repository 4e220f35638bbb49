/*
 * Carries the form's platform seam on Win32: the main window with its list and buttons, the system
 * dialogs, a progress window for merges, and the list's tooltip hint. Register must run before
 * Create. Create passes this to CreateWindowExW so that Procedure can bind the handle on
 * WM_NCCREATE, and WM_CREATE then makes the controls. They are subclassed so that ControlProcedure
 * hands their keys, mouse moves and drops to HandleControl. Events reach the form logic through
 * the global Form1 inside Guard, and the logic answers through the list, placement and dialog
 * methods. Form coordinates go out through Scale and come back through Unscale, with dpi_ set on
 * creation and on WM_DPICHANGED.
 */
#include "window.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <vector>

#include <cderr.h>
#include <commctrl.h>
#include <commdlg.h>
#include <initguid.h>
#include <oleacc.h>
#include <shellapi.h>

#include "Unit1.h"

namespace win32 {

// Converts in two passes: the first call, with no buffer, returns the length needed, and the
// second fills a string of exactly that length. Because the input length is explicit, no
// terminator is counted; an empty input gives an empty string.
std::wstring Wide(const std::string &utf8) {
    const int size = static_cast<int>(utf8.size());
    std::wstring wide(MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, wide.data(), static_cast<int>(wide.size()));
    return wide;
}

// Uses the same two-pass conversion back to UTF-8. A negative length means the input ends at its
// null and is measured with wcslen, so the terminator never lands in the result.
std::string Utf8(const wchar_t *utf16, int length) {
    if (length < 0)
        length = static_cast<int>(std::wcslen(utf16));
    std::string utf8(WideCharToMultiByte(CP_UTF8, 0, utf16, length, nullptr, 0, nullptr, nullptr),
                     '\0');
    WideCharToMultiByte(CP_UTF8, 0, utf16, length, utf8.data(), static_cast<int>(utf8.size()),
                        nullptr, nullptr);
    return utf8;
}

namespace {

// Registered in Register together with kProgressClass, before any window of either class is made.
constexpr const wchar_t *kFormClass = L"WeavelotForm";
constexpr const wchar_t *kProgressClass = L"WeavelotProgress";
// Both timers belong to the form's window: the pulse calls Timer1Timer, and the hint timer hides
// the tracked tooltip after kHintShown milliseconds.
constexpr UINT_PTR kPulseTimer = 1;
constexpr UINT_PTR kHintTimer = 2;
constexpr UINT kHintShown = 5000;
// Control i gets the command id kFirstId + i, and WM_COMMAND maps back with id - kFirstId: the
// list is 100, Button1 is 101.
constexpr int kFirstId = 100;
constexpr COLORREF kYellow = RGB(255, 255, 0);

struct ControlDesign {
    const wchar_t *windowClass;
    const wchar_t *caption;
    const wchar_t *name; // for screen readers, where the caption says too little
    wchar_t key;         // Alt and this letter press the button; the caption has no ampersand
};

// Indexed by form::Control. Entry 0 is the list, which has no key; the Alt loop in PreTranslate
// starts at 1, and the arrow buttons have key 0, so they are skipped there too.
const ControlDesign kControlDesign[form::kControls] = {
    {WC_LISTBOXW, L"", L"Pages to merge", 0},
    {WC_BUTTONW, L">>  Add", L"Add pages", L'A'},
    {WC_BUTTONW, L">> Merge <<", L"Merge the pages", L'M'},
    {WC_BUTTONW, L"Rem >>", L"Remove selected pages", L'R'},
    {WC_BUTTONW, L"^", L"Move up", 0},
    {WC_BUTTONW, L"v", L"Move down", 0},
    {WC_BUTTONW, L"Sort", L"Sort the list", L'S'},
    {WC_BUTTONW, L"Clear", L"Clear the list", L'C'},
};

// Windows 10's calls for a window's own DPI, looked up so that the program still starts on
// Windows 7 and 8, which scale the whole program by the system's DPI.
template <typename Function> Function *UserCall(const char *name) {
    // Gives null when user32 lacks the export, so each caller checks before calling and keeps the
    // result in a static, which makes the lookup happen once.
    return reinterpret_cast<Function *>(
        reinterpret_cast<void *>(GetProcAddress(GetModuleHandleW(L"user32.dll"), name)));
}

// Without GetDpiForWindow it falls back on the screen's vertical logical DPI, which is the
// system's DPI for the whole program.
UINT DpiOf(HWND hwnd) {
    static const auto getDpi = UserCall<UINT WINAPI(HWND)>("GetDpiForWindow");
    if (getDpi)
        return getDpi(hwnd);
    HDC screen = GetDC(nullptr);
    const UINT dpi = static_cast<UINT>(GetDeviceCaps(screen, LOGPIXELSY));
    ReleaseDC(nullptr, screen);
    return dpi;
}

// Grows a client rectangle into the window rectangle for the given styles, with no menu. The DPI
// variant measures the frame at the given DPI; the fallback measures it at the system's.
RECT FrameFor(RECT client, DWORD style, DWORD exStyle, UINT dpi) {
    static const auto adjust =
        UserCall<BOOL WINAPI(RECT *, DWORD, BOOL, DWORD, UINT)>("AdjustWindowRectExForDpi");
    if (adjust)
        adjust(&client, style, FALSE, exStyle, dpi);
    else
        AdjustWindowRectEx(&client, style, FALSE, exStyle);
    return client;
}

// An 8-point font for the given DPI. The negative height asks for the character height rather than
// the cell: at 96 dpi MulDiv(8, 96, 72) gives -11 pixels, at 144 dpi -16. The caller owns the
// handle and deletes it.
HFONT MakeFont(UINT dpi) {
    return CreateFontW(-MulDiv(8, static_cast<int>(dpi), 72), 0, 0, 0, FW_NORMAL, FALSE, FALSE,
                       FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                       DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, L"MS Sans Serif");
}

// A Yes/No box of the system's ignores Esc, having no Cancel button: while a question is open,
// Esc answers No, as the form expects of it.
HHOOK escapeHook = nullptr;

// A message filter hook, installed only around ConfirmBox. On Esc inside a dialog it finds the
// box's top window and, if that window has a No button, sends No's click and returns TRUE so that
// the key goes no further. Every other message passes down the hook chain.
LRESULT CALLBACK EscapeAnswersNo(int code, WPARAM wParam, LPARAM lParam) {
    const MSG *msg = reinterpret_cast<const MSG *>(lParam);
    if (code == MSGF_DIALOGBOX && msg->message == WM_KEYDOWN && msg->wParam == VK_ESCAPE) {
        HWND box = GetAncestor(msg->hwnd, GA_ROOT);
        if (HWND no = GetDlgItem(box, IDNO)) {
            SendMessageW(box, WM_COMMAND, MAKEWPARAM(IDNO, BN_CLICKED),
                         reinterpret_cast<LPARAM>(no));
            return TRUE;
        }
    }
    return CallNextHookEx(escapeHook, code, wParam, lParam);
}

// A common file dialog's settings: its owner, one filter, the first one chosen, and the room for
// the names chosen.
OPENFILENAMEW FileDialog(HWND owner, const wchar_t *filter, std::vector<wchar_t> &names,
                         DWORD flags) {
    OPENFILENAMEW dialog{};
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = owner;
    dialog.lpstrFilter = filter;
    dialog.nFilterIndex = 1;
    // nMaxFile counts characters, not bytes, so the vector's element count is passed.
    dialog.lpstrFile = names.data();
    dialog.nMaxFile = static_cast<DWORD>(names.size());
    dialog.Flags = flags;
    return dialog;
}

// Slides the real window. MoveTo keeps its size, Z order and activation, and UpdateWindow paints
// at once, so each step of a slide is seen.
class WindowMover : public form::Mover {
public:
    explicit WindowMover(HWND hwnd) : hwnd_(hwnd) {}
    // In screen pixels, as the screen's size is told.
    form::Rect Outer() const override {
        RECT r;
        GetWindowRect(hwnd_, &r);
        return {r.left, r.top, r.right - r.left, r.bottom - r.top};
    }
    void MoveTo(int left, int top) override {
        SetWindowPos(hwnd_, nullptr, left, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        UpdateWindow(hwnd_);
    }

private:
    HWND hwnd_;
};

} // namespace

// The form while a merge copies: disabled, with the wait cursor, and once asked for, a small
// window of its own that tells how far the copy has come and can cancel it.
class BusyWindow : public form::Busy {
public:
    // busy_ makes Receive refuse WM_CLOSE and show the wait cursor. Disabling the form blocks its
    // input while HandleEvents still dispatches messages, so painting goes on.
    explicit BusyWindow(Form &form) : form_(form) {
        form_.busy_ = true;
        form_.HideTip();
        EnableWindow(form_.hwnd_, FALSE);
        SetCursor(LoadCursorW(nullptr, IDC_WAIT));
    }
    ~BusyWindow() override {
        // Enabled first, so that the form is activated again when the progress goes.
        EnableWindow(form_.hwnd_, TRUE);
        if (dialog_)
            DestroyWindow(dialog_);
        form_.busy_ = false;
        SetCursor(LoadCursorW(nullptr, IDC_ARROW));
    }
    BusyWindow(const BusyWindow &) = delete;
    BusyWindow &operator=(const BusyWindow &) = delete;

    // The progress window is made on the first call and then reused; HideProgress only hides it,
    // and the next call shows it again.
    void ShowProgress(const std::string &text, std::size_t done, std::size_t total) override {
        if (!dialog_)
            Open();
        SetWindowTextW(text_, Wide(text).c_str());
        // The bar counts pages, and a range is an int.
        SendMessageW(bar_, PBM_SETRANGE32, 0, static_cast<LPARAM>(std::max<std::size_t>(total, 1)));
        SendMessageW(bar_, PBM_SETPOS, static_cast<WPARAM>(done), 0);
        if (!IsWindowVisible(dialog_))
            ShowWindow(dialog_, SW_SHOW);
    }
    void HideProgress() override {
        if (dialog_)
            ShowWindow(dialog_, SW_HIDE);
    }
    // Drains the queue without waiting, so the copy can go on between calls. WM_QUIT is posted
    // again and the loop stops, so the main loop's GetMessageW still sees it and ends. Dialog keys
    // go to the progress window through IsDialogMessageW, and the wait cursor is set again because
    // dispatched messages can change it.
    void HandleEvents() override {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT) {
                PostQuitMessage(static_cast<int>(msg.wParam));
                return;
            }
            if (dialog_ && IsDialogMessageW(dialog_, &msg))
                continue;
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        SetCursor(LoadCursorW(nullptr, IDC_WAIT));
    }
    bool Cancelled() const override { return cancelled_; }

    // The BusyWindow pointer arrives as the create parameter and is kept in GWLP_USERDATA on
    // WM_NCCREATE; messages before that see a null self. The Cancel button and the close box only
    // mark the cancel, and the window stays until the destructor destroys it.
    static LRESULT CALLBACK Procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
        if (message == WM_NCCREATE) {
            const auto *create = reinterpret_cast<const CREATESTRUCTW *>(lParam);
            SetWindowLongPtrW(hwnd, GWLP_USERDATA,
                              reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        }
        auto *self = reinterpret_cast<BusyWindow *>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
        switch (message) {
        case WM_COMMAND:
            if (LOWORD(wParam) == IDCANCEL && self)
                self->Cancel();
            return 0;
        case WM_CLOSE:
            if (self)
                self->Cancel();
            return 0;
        case WM_SETCURSOR:
            if (reinterpret_cast<HWND>(wParam) == self->cancel_ && LOWORD(lParam) == HTCLIENT) {
                SetCursor(LoadCursorW(nullptr, IDC_HAND));
                return TRUE;
            }
            break;
        }
        return DefWindowProcW(hwnd, message, wParam, lParam);
    }

private:
    // Disabling the button keeps it from being pressed a second time; Cancelled reports the flag.
    void Cancel() {
        cancelled_ = true;
        EnableWindow(cancel_, FALSE);
    }

    // Lays out a 320 by 104 client area in 96-dpi units, scaled to the form's DPI: at 144 dpi that
    // is 480 by 156 before the frame is added. The window is centred over the form and owned by
    // it, and it is made without WS_VISIBLE, so ShowProgress is what shows it.
    void Open() {
        const int dpi = static_cast<int>(form_.dpi_);
        auto scale = [dpi](int value) { return MulDiv(value, dpi, 96); };
        const DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU;
        const DWORD exStyle = WS_EX_DLGMODALFRAME;
        const RECT outer = FrameFor({0, 0, scale(320), scale(104)}, style, exStyle, form_.dpi_);
        const int width = outer.right - outer.left, height = outer.bottom - outer.top;
        RECT over;
        GetWindowRect(form_.hwnd_, &over);
        const HINSTANCE instance = GetModuleHandleW(nullptr);
        dialog_ = CreateWindowExW(exStyle, kProgressClass, L"Merging", style,
                                  (over.left + over.right - width) / 2,
                                  (over.top + over.bottom - height) / 2, width, height, form_.hwnd_,
                                  nullptr, instance, this);
        // The exception goes to the caller; the destructor still enables the form again when the
        // BusyWindow is destroyed.
        if (!dialog_)
            throw std::runtime_error("Cannot show the progress.");
        const DWORD child = WS_CHILD | WS_VISIBLE;
        text_ = CreateWindowExW(0, WC_STATICW, L"", child | SS_NOPREFIX, scale(12), scale(10),
                                scale(296), scale(30), dialog_, nullptr, instance, nullptr);
        bar_ = CreateWindowExW(0, PROGRESS_CLASSW, L"", child | PBS_SMOOTH, scale(12), scale(46),
                               scale(296), scale(16), dialog_, nullptr, instance, nullptr);
        // IDCANCEL as the control id means that a click and IsDialogMessageW's Esc both come to
        // Procedure as the same command.
        cancel_ = CreateWindowExW(0, WC_BUTTONW, L"Cancel", child | WS_TABSTOP | BS_DEFPUSHBUTTON,
                                  scale(232), scale(72), scale(76), scale(23), dialog_,
                                  reinterpret_cast<HMENU>(static_cast<INT_PTR>(IDCANCEL)), instance,
                                  nullptr);
        // The controls borrow the form's font handle, which the form deletes in Rescale or in its
        // destructor.
        for (HWND control : {text_, bar_, cancel_})
            SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(form_.font_), FALSE);
        SetFocus(cancel_);
    }

    Form &form_;
    HWND dialog_ = nullptr;
    HWND text_ = nullptr;
    HWND bar_ = nullptr;
    HWND cancel_ = nullptr;
    bool cancelled_ = false;
};

// The progress class copies the form class's settings and changes only its procedure, background
// and name. Both registrations must succeed; a second call fails because the classes already
// exist.
bool Form::Register(HINSTANCE instance) {
    WNDCLASSEXW window{};
    window.cbSize = sizeof window;
    window.lpfnWndProc = Procedure;
    window.hInstance = instance;
    window.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(1));
    window.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    window.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    window.lpszClassName = kFormClass;
    WNDCLASSEXW progress = window;
    progress.lpfnWndProc = BusyWindow::Procedure;
    progress.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    progress.lpszClassName = kProgressClass;
    return RegisterClassExW(&window) && RegisterClassExW(&progress);
}

// Accessibility properties are optional: when the service cannot be made, access_ stays null, and
// each use checks it.
Form::Form() {
    if (FAILED(CoCreateInstance(CLSID_AccPropServices, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IAccPropServices, reinterpret_cast<void **>(&access_))))
        access_ = nullptr;
}

// The window is destroyed first, so WM_NCDESTROY clears the handles and removes the subclasses,
// with ClearHwndProps still able to use access_.
Form::~Form() {
    if (hwnd_)
        DestroyWindow(hwnd_);
    if (access_)
        access_->Release();
    if (font_)
        DeleteObject(font_);
    if (brush_)
        DeleteObject(brush_);
}

// Returns false when the window cannot be made. Passing this as the create parameter lets
// Procedure set hwnd_ before WM_CREATE makes the controls.
bool Form::Create(HWND owner) {
    const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_CLIPCHILDREN;
    // Made at 96 dpi in the primary screen's middle, then sized for the DPI it got there.
    const int left = (GetSystemMetrics(SM_CXSCREEN) - kCreationSize.width) / 2;
    const int top = (GetSystemMetrics(SM_CYSCREEN) - kCreationSize.height) / 2;
    if (!CreateWindowExW(WS_EX_TOOLWINDOW, kFormClass, L"Weavelot", style, left, top,
                         kCreationSize.width, kCreationSize.height, owner, nullptr,
                         GetModuleHandleW(nullptr), this))
        return false;
    // Once the window exists it has a DPI of its own; Rescale makes the font for it, and the
    // window is resized and centred again at the scaled creation size.
    dpi_ = DpiOf(hwnd_);
    Rescale();
    const int width = Scale(kCreationSize.width), height = Scale(kCreationSize.height);
    SetWindowPos(hwnd_, nullptr, (GetSystemMetrics(SM_CXSCREEN) - width) / 2,
                 (GetSystemMetrics(SM_CYSCREEN) - height) / 2, width, height,
                 SWP_NOZORDER | SWP_NOACTIVATE);
    // Tells the form its client size directly rather than relying on a WM_SIZE from the move.
    Resized();
    // Drops on the list reach its subclass as WM_DROPFILES, which Dropped handles.
    DragAcceptFiles(Hwnd(form::Control::ListBox1), TRUE);
    SetTimer(hwnd_, kPulseTimer, kTimer1Interval, nullptr);
    return true;
}

// The focus starts in the list, so the keyboard works at once.
void Form::Show() {
    ShowWindow(hwnd_, SW_SHOWNORMAL);
    UpdateWindow(hwnd_);
    ::SetFocus(Hwnd(form::Control::ListBox1));
}

// Called for each message of the main loop before dispatch; true means the message was used. Alt
// with a button's letter clicks that button: a letter arrives as its capital's virtual-key code,
// which equals the table's key. The rest goes through IsDialogMessageW, so Tab moves the focus and
// Enter arrives as IDOK. Once the window is gone, nothing is taken.
bool Form::PreTranslate(MSG &msg) {
    if (!hwnd_)
        return false;
    if (msg.message == WM_SYSKEYDOWN && (msg.hwnd == hwnd_ || IsChild(hwnd_, msg.hwnd))) {
        for (int i = 1; i < form::kControls; ++i) {
            if (kControlDesign[i].key && msg.wParam == kControlDesign[i].key) {
                SendMessageW(controls_[i], BM_CLICK, 0, 0);
                return true;
            }
        }
    }
    return IsDialogMessageW(hwnd_, &msg);
}

// Runs from WM_CREATE, so hwnd_ is already set. Each control is made at DesignedPlace and
// subclassed with its Control index as the subclass id and this as the data, which
// ControlProcedure uses to reach HandleControl.
void Form::MakeControls() {
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    for (int i = 0; i < form::kControls; ++i) {
        const ControlDesign &design = kControlDesign[i];
        DWORD style = WS_CHILD | WS_VISIBLE | WS_TABSTOP;
        // Owner-drawn at a fixed height, so WM_MEASUREITEM and WM_DRAWITEM come to the form.
        // LBS_HASSTRINGS keeps the text in the list for LB_GETTEXT, and LBS_NOINTEGRALHEIGHT lets
        // Place give the list any height.
        if (i == static_cast<int>(form::Control::ListBox1))
            style |= WS_VSCROLL | LBS_EXTENDEDSEL | LBS_NOTIFY | LBS_NOINTEGRALHEIGHT |
                     LBS_OWNERDRAWFIXED | LBS_HASSTRINGS;
        else
            style |= BS_PUSHBUTTON;
        const form::Rect place = DesignedPlace(static_cast<form::Control>(i));
        HWND control = CreateWindowExW(0, design.windowClass, design.caption, style, place.left,
                                       place.top, place.width, place.height, hwnd_,
                                       reinterpret_cast<HMENU>(static_cast<INT_PTR>(kFirstId + i)),
                                       instance, nullptr);
        controls_[i] = control;
        SetWindowSubclass(control, ControlProcedure, static_cast<UINT_PTR>(i),
                          reinterpret_cast<DWORD_PTR>(this));
        if (access_) {
            access_->SetHwndPropStr(control, static_cast<DWORD>(OBJID_CLIENT), CHILDID_SELF,
                                    PROPID_ACC_NAME, design.name);
            if (design.key) {
                // Built at run time from the key: L'A' gives "Alt+A".
                const wchar_t shortcut[] = {L'A', L'l', L't', L'+', design.key, L'\0'};
                access_->SetHwndPropStr(control, static_cast<DWORD>(OBJID_CLIENT), CHILDID_SELF,
                                        PROPID_ACC_KEYBOARDSHORTCUT, shortcut);
            }
        }
    }
    // Before the first change, the list's description tells the count.
    if (access_)
        access_->SetHwndPropStr(Hwnd(form::Control::ListBox1), static_cast<DWORD>(OBJID_CLIENT),
                                CHILDID_SELF, PROPID_ACC_DESCRIPTION, L"0 files");

    HWND list = Hwnd(form::Control::ListBox1);
    tooltip_ =
        CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr,
                        WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX, CW_USEDEFAULT, CW_USEDEFAULT,
                        CW_USEDEFAULT, CW_USEDEFAULT, hwnd_, nullptr, instance, nullptr);
    // Two tools with the one text: the list itself for the mouse, and one placed by hand for
    // whoever came by the keyboard.
    TOOLINFOW tool{};
    tool.cbSize = sizeof tool;
    tool.hwnd = hwnd_;
    tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    // With TTF_IDISHWND the tool's id is the list's handle, and TTF_SUBCLASS lets the tooltip
    // watch the list's mouse by itself.
    tool.uId = reinterpret_cast<UINT_PTR>(list);
    // Points into hint_; SetHint sends each new text to both tools.
    tool.lpszText = hint_.data();
    SendMessageW(tooltip_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
    // The second tool, id 1, shows only through TTM_TRACKACTIVATE at the place ShowHint sets;
    // HideTip and SetHint address it by that id.
    tool.uFlags = TTF_TRACK | TTF_ABSOLUTE;
    tool.uId = 1;
    SendMessageW(tooltip_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
}

// The new font is set on every control before the old one is deleted, so no control keeps a
// deleted handle. On the call from Create font_ is still null, and nothing is deleted. The item
// height is 13 units scaled to the DPI.
void Form::Rescale() {
    HFONT old = font_;
    font_ = MakeFont(dpi_);
    for (HWND control : controls_)
        SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font_), TRUE);
    if (old)
        DeleteObject(old);
    SendMessageW(Hwnd(form::Control::ListBox1), LB_SETITEMHEIGHT, 0, Scale(13));
}

// The client size goes to the form in design units, inside Guard, so an exception from the handler
// stays out of the window procedure.
void Form::Resized() {
    RECT client;
    GetClientRect(hwnd_, &client);
    Guard(*this, [&] { Form1->ClientResized({Unscale(client.right), Unscale(client.bottom)}); });
}

// 0xFFFFFFFF as the index asks for the count. Each name is asked for twice: first its length, then
// into a buffer one longer for the terminator, cut back to the length copied. Folders are left
// out, and a path whose attributes cannot be read is kept. DragFinish frees the drop before the
// form's handler runs.
void Form::Dropped(HDROP drop) {
    std::vector<std::string> paths;
    const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
    for (UINT i = 0; i < count; ++i) {
        std::wstring path(DragQueryFileW(drop, i, nullptr, 0) + 1, L'\0');
        path.resize(DragQueryFileW(drop, i, path.data(), static_cast<UINT>(path.size())));
        const DWORD attributes = GetFileAttributesW(path.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
            continue;
        paths.push_back(Utf8(path.c_str(), static_cast<int>(path.size())));
    }
    DragFinish(drop);
    Guard(*this, [&] { Form1->ListBox1DragDrop(paths); });
}

// An entry: yellow on the pulse's blue, selected ones in the system's highlight, the path's
// middle left out where it is too long, so that the file name stays in sight; the entry with the
// focus mark outlined in its text's colour even while a button has the focus, since "^" and "v"
// move that entry.
void Form::DrawEntry(const DRAWITEMSTRUCT &item) {
    HWND list = item.hwndItem;
    HDC dc = item.hDC;
    // An itemID of -1 comes for an empty list that has the focus; only the focus frame is drawn.
    if (item.itemID == static_cast<UINT>(-1)) {
        DrawFocusFrame(list, dc);
        return;
    }
    const bool selected = item.itemState & ODS_SELECTED;
    const COLORREF text = selected ? GetSysColor(COLOR_HIGHLIGHTTEXT) : kYellow;
    // A selected entry uses the system's cached brush. Otherwise a brush of the current color_ is
    // made and deleted for each entry, so the entry follows each SetColor.
    HBRUSH background = selected ? GetSysColorBrush(COLOR_HIGHLIGHT) : nullptr;
    if (background) {
        FillRect(dc, &item.rcItem, background);
    } else {
        HBRUSH pulse = CreateSolidBrush(color_);
        FillRect(dc, &item.rcItem, pulse);
        DeleteObject(pulse);
    }
    const LRESULT length = SendMessageW(list, LB_GETTEXTLEN, item.itemID, 0);
    // The buffer is one longer than LB_GETTEXTLEN and is trimmed at the first null, so an LB_ERR
    // length of -1 gives an empty entry.
    std::wstring entry(static_cast<std::size_t>(std::max<LRESULT>(length, 0)) + 1, L'\0');
    SendMessageW(list, LB_GETTEXT, item.itemID, reinterpret_cast<LPARAM>(entry.data()));
    entry.resize(std::wcslen(entry.c_str()));
    RECT place = item.rcItem;
    place.left += Scale(2);
    place.right -= Scale(2);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, text);
    HGDIOBJ old = SelectObject(dc, font_);
    DrawTextW(dc, entry.c_str(), static_cast<int>(entry.size()), &place,
              DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_PATH_ELLIPSIS);
    SelectObject(dc, old);
    // LB_GETCARETINDEX reports the focus mark even while the list lacks the focus, so this frame
    // shows where the list's own focus rectangle would not.
    if (static_cast<LRESULT>(item.itemID) == SendMessageW(list, LB_GETCARETINDEX, 0, 0)) {
        HBRUSH mark = CreateSolidBrush(text);
        FrameRect(dc, &item.rcItem, mark);
        DeleteObject(mark);
    }
    // Entries are painted up to the list's edge, so the focus frame is drawn again after each one.
    DrawFocusFrame(list, dc);
}

// While the list has the focus, a yellow frame inside its edge shows it, at every blue of the
// pulse.
void Form::DrawFocusFrame(HWND list, HDC dc) {
    if (GetFocus() != list)
        return;
    RECT edge;
    GetClientRect(list, &edge);
    HBRUSH yellow = CreateSolidBrush(kYellow);
    // The frame is Scale(2) pixels thick, and std::max keeps it at least one pixel should that
    // round to 0; each pass draws one ring and steps inward by a pixel.
    for (int i = 0; i < std::max(1, Scale(2)); ++i) {
        FrameRect(dc, &edge, yellow);
        InflateRect(&edge, -1, -1);
    }
    DeleteObject(yellow);
}

// Does nothing while there is no tooltip, before MakeControls or after WM_NCDESTROY. It turns off
// only the tracked tool, id 1, and stops its timer.
void Form::HideTip() {
    if (!tooltip_)
        return;
    KillTimer(hwnd_, kHintTimer);
    TOOLINFOW tool{};
    tool.cbSize = sizeof tool;
    tool.hwnd = hwnd_;
    tool.uId = 1;
    SendMessageW(tooltip_, TTM_TRACKACTIVATE, FALSE, reinterpret_cast<LPARAM>(&tool));
}

// WM_NCCREATE carries the Form given to CreateWindowExW, and hwnd_ is set here, before WM_CREATE,
// so that Receive can use it. Messages with no bound Form go to DefWindowProcW.
LRESULT CALLBACK Form::Procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        auto *self =
            static_cast<Form *>(reinterpret_cast<const CREATESTRUCTW *>(lParam)->lpCreateParams);
        self->hwnd_ = hwnd;
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    auto *self = reinterpret_cast<Form *>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (!self)
        return DefWindowProcW(hwnd, message, wParam, lParam);
    return self->Receive(message, wParam, lParam);
}

LRESULT Form::Receive(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_CREATE:
        MakeControls();
        return 0;
    case WM_SIZE:
        if (wParam != SIZE_MINIMIZED)
            Resized();
        return 0;
    case WM_COMMAND: {
        const int id = LOWORD(wParam);
        if (id == IDOK) {
            // Enter presses the button that has the focus.
            HWND focus = GetFocus();
            // The loop starts at 1, so Enter on the list clicks nothing.
            for (int i = 1; i < form::kControls; ++i)
                if (focus == controls_[i])
                    SendMessageW(focus, BM_CLICK, 0, 0);
            return 0;
        }
        // Only button clicks reach the table: the list's id, kFirstId, is excluded, and so is any
        // id past the controls.
        if (HIWORD(wParam) != BN_CLICKED || id <= kFirstId || id >= kFirstId + form::kControls)
            break;
        static void (TForm1::*const kClick[form::kControls])() = {
            nullptr,
            &TForm1::Button1Click,
            &TForm1::Button2Click,
            &TForm1::Button3Click,
            &TForm1::Button4Click,
            &TForm1::Button5Click,
            &TForm1::Button6Click,
            &TForm1::Button7Click,
        };
        // For id 103, for example, the index is 3, and Button3Click runs.
        const auto click = kClick[id - kFirstId];
        Guard(*this, [click] { (Form1->*click)(); });
        return 0;
    }
    case WM_TIMER:
        if (wParam == kPulseTimer)
            Guard(*this, [] { Form1->Timer1Timer(); });
        else if (wParam == kHintTimer)
            HideTip();
        return 0;
    case WM_CLOSE: {
        // The task bar's Close reaches a window that a merge keeps disabled; it waits for the
        // merge's end, as the close box does.
        if (busy_)
            return 0;
        // canClose starts false, so the window stays unless FormCloseQuery sets it true; a handler
        // that throws before that keeps the window.
        bool canClose = false;
        HideTip();
        Guard(*this, [&canClose] { Form1->FormCloseQuery(canClose); });
        if (canClose)
            DestroyWindow(hwnd_);
        return 0;
    }
    // Destroying the form ends the program: the quit message ends the main loop in GetMessageW.
    case WM_DESTROY:
        KillTimer(hwnd_, kPulseTimer);
        KillTimer(hwnd_, kHintTimer);
        PostQuitMessage(0);
        return 0;
    // After this, PreTranslate, HideTip and the destructor all see no window.
    case WM_NCDESTROY:
        hwnd_ = nullptr;
        tooltip_ = nullptr;
        std::fill(std::begin(controls_), std::end(controls_), nullptr);
        break;
    case WM_MEASUREITEM:
        // Asked for when the fixed-height list is created; Rescale later sets the height again
        // with LB_SETITEMHEIGHT.
        reinterpret_cast<MEASUREITEMSTRUCT *>(lParam)->itemHeight = static_cast<UINT>(Scale(13));
        return TRUE;
    case WM_DRAWITEM: {
        const auto *item = reinterpret_cast<const DRAWITEMSTRUCT *>(lParam);
        if (item->hwndItem != Hwnd(form::Control::ListBox1))
            break;
        DrawEntry(*item);
        return TRUE;
    }
    // Colours the list's area outside its entries. brush_ is made on demand here and replaced by
    // SetColor when the colour changes.
    case WM_CTLCOLORLISTBOX:
        if (reinterpret_cast<HWND>(lParam) == Hwnd(form::Control::ListBox1)) {
            HDC dc = reinterpret_cast<HDC>(wParam);
            SetTextColor(dc, kYellow);
            SetBkColor(dc, color_);
            if (!brush_)
                brush_ = CreateSolidBrush(color_);
            return reinterpret_cast<LRESULT>(brush_);
        }
        break;
    case WM_SETCURSOR:
        // While a merge runs, every part of the form shows the wait cursor; otherwise the
        // controls' client areas show a hand.
        if (busy_) {
            SetCursor(LoadCursorW(nullptr, IDC_WAIT));
            return TRUE;
        }
        if (LOWORD(lParam) == HTCLIENT &&
            std::find(std::begin(controls_), std::end(controls_), reinterpret_cast<HWND>(wParam)) !=
                std::end(controls_)) {
            SetCursor(LoadCursorW(nullptr, IDC_HAND));
            return TRUE;
        }
        break;
    case WM_DPICHANGED: {
        // HIWORD holds the new vertical DPI. The window takes the rectangle the system suggests,
        // and the form then places its controls again for the new client size.
        dpi_ = HIWORD(wParam);
        Rescale();
        const RECT *suggested = reinterpret_cast<const RECT *>(lParam);
        SetWindowPos(hwnd_, nullptr, suggested->left, suggested->top,
                     suggested->right - suggested->left, suggested->bottom - suggested->top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
        Resized();
        return 0;
    }
    }
    return DefWindowProcW(hwnd_, message, wParam, lParam);
}

LRESULT CALLBACK Form::ControlProcedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam,
                                        UINT_PTR id, DWORD_PTR data) {
    // The subclass id is the control's index, which is also its form::Control value, and the data
    // is the Form that subclassed it.
    return reinterpret_cast<Form *>(data)->HandleControl(static_cast<form::Control>(id), hwnd,
                                                         message, wParam, lParam);
}

LRESULT Form::HandleControl(form::Control control, HWND hwnd, UINT message, WPARAM wParam,
                            LPARAM lParam) {
    const bool list = control == form::Control::ListBox1;
    switch (message) {
    case WM_GETDLGCODE: {
        // Esc belongs to the form's handler, not to the dialog keys' Cancel.
        const MSG *msg = reinterpret_cast<const MSG *>(lParam);
        // The default code is kept and DLGC_WANTMESSAGE is added only for Esc, so IsDialogMessageW
        // hands Esc to the control instead of turning it into IDCANCEL.
        LRESULT code = DefSubclassProc(hwnd, message, wParam, lParam);
        if (msg && msg->message == WM_KEYDOWN && msg->wParam == VK_ESCAPE)
            code |= DLGC_WANTMESSAGE;
        return code;
    }
    // Each key goes to the form's key handler together with the control that had it, whether that
    // is the list or a button.
    case WM_KEYDOWN: {
        if (list)
            HideTip();
        const int key = static_cast<int>(wParam);
        Guard(*this, [control, key] { Form1->ListBox1KeyDown(control, key); });
        // Esc, and Delete on the list, are used up here; other keys go on to the control, so the
        // arrow keys still move the list's selection.
        if (key == form::kKeyEscape || (list && key == form::kKeyDelete))
            return 0;
        break;
    }
    case WM_KEYUP: {
        const int key = static_cast<int>(wParam);
        Guard(*this, [control, key] { Form1->ListBox1KeyUp(control, key); });
        break;
    }
    case WM_MOUSEMOVE:
        if (list)
            Guard(*this, [] { Form1->ListBox1MouseMove(); });
        break;
    case WM_LBUTTONDOWN:
        if (list)
            HideTip();
        break;
    case WM_DROPFILES:
        if (list) {
            Dropped(reinterpret_cast<HDROP>(wParam));
            return 0;
        }
        break;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
        // Repaints the whole list, so the focus frame appears or goes with the focus.
        if (list) {
            HideTip();
            InvalidateRect(hwnd, nullptr, TRUE);
        }
        break;
    case WM_PAINT:
        if (list) {
            // The frame is drawn after the list's own painting, on a DC of its own, since the
            // paint DC has already been released.
            const LRESULT painted = DefSubclassProc(hwnd, message, wParam, lParam);
            HDC dc = GetDC(hwnd);
            DrawFocusFrame(hwnd, dc);
            ReleaseDC(hwnd, dc);
            return painted;
        }
        break;
    case WM_NCDESTROY:
        // Clears the name on each control and, on the list, its description too: the count takes
        // the first entry of props or both.
        if (access_) {
            const MSAAPROPID name = PROPID_ACC_NAME, description = PROPID_ACC_DESCRIPTION;
            const MSAAPROPID props[] = {name, description};
            access_->ClearHwndProps(hwnd, static_cast<DWORD>(OBJID_CLIENT), CHILDID_SELF, props,
                                    list ? 2 : 1);
        }
        // WM_NCDESTROY is the control's last message, so the subclass is removed here and the
        // message is still passed on.
        RemoveWindowSubclass(hwnd, ControlProcedure, static_cast<UINT_PTR>(control));
        break;
    }
    return DefSubclassProc(hwnd, message, wParam, lParam);
}

// The screen rectangle in design units, the same units that Place takes.
form::Rect Form::OuterRect() const {
    RECT r;
    GetWindowRect(hwnd_, &r);
    return {Unscale(r.left), Unscale(r.top), Unscale(r.right - r.left), Unscale(r.bottom - r.top)};
}

void Form::Place(form::Control control, form::Rect bounds) {
    // An absent control is skipped, and negative scaled sizes are clamped to zero.
    if (HWND hwnd = Hwnd(control))
        MoveWindow(hwnd, Scale(bounds.left), Scale(bounds.top), std::max(0, Scale(bounds.width)),
                   std::max(0, Scale(bounds.height)), TRUE);
}

// Posted rather than sent, so the close question runs after the current handler has returned.
void Form::Close() {
    PostMessageW(hwnd_, WM_CLOSE, 0, 0);
}

std::vector<std::string> Form::OpenDialog1() {
    // Room for some thousands of names: the folder comes first, then each name.
    std::vector<wchar_t> buffer(1 << 20, L'\0');
    OPENFILENAMEW dialog = FileDialog(
        hwnd_, L"HTM, HTML, ASP, SHTM, SHTML\0*.HTM;*.HTML;*.ASP;*.SHTM;*.SHTML\0", buffer,
        OFN_HIDEREADONLY | OFN_ALLOWMULTISELECT | OFN_EXPLORER | OFN_ENABLESIZING);
    // Cancelling returns no paths; only a full buffer is reported as an error.
    if (!GetOpenFileNameW(&dialog)) {
        if (CommDlgExtendedError() == FNERR_BUFFERTOOSMALL)
            throw std::runtime_error("Too many files were chosen at once.");
        return {};
    }
    // With several files, the buffer holds the folder, then each name, each ending in a null, then
    // one more null; with one file it holds only the full path. For example, "C:\a", "x.htm",
    // "y.htm" give C:\a\x.htm and C:\a\y.htm.
    const wchar_t *name = buffer.data();
    std::wstring first = name;
    name += first.size() + 1;
    if (!*name)
        return {Utf8(first.c_str())};
    if (first.back() != L'\\')
        first += L'\\';
    std::vector<std::string> paths;
    for (; *name; name += std::wcslen(name) + 1)
        paths.push_back(Utf8((first + name).c_str()));
    return paths;
}

std::optional<std::string> Form::SaveDialog1() {
    // 32768 characters, the longest path the wide calls accept.
    std::vector<wchar_t> buffer(32768, L'\0');
    OPENFILENAMEW dialog = FileDialog(hwnd_, L"HTML\0*.HTM;*.HTML\0", buffer,
                                      OFN_HIDEREADONLY | OFN_ENABLESIZING | OFN_EXPLORER);
    if (!GetSaveFileNameW(&dialog))
        return std::nullopt;
    return Utf8(buffer.data());
}

bool Form::ConfirmBox(const std::string &text) {
    // The hook covers only this thread's dialogs and is removed as soon as the box returns. Yes is
    // the default button, so Enter answers Yes.
    escapeHook = SetWindowsHookExW(WH_MSGFILTER, EscapeAnswersNo, nullptr, GetCurrentThreadId());
    const int answer = MessageBoxW(hwnd_, Wide(text).c_str(), L"Confirm",
                                   MB_ICONQUESTION | MB_YESNO | MB_DEFBUTTON1);
    if (escapeHook)
        UnhookWindowsHookEx(escapeHook);
    escapeHook = nullptr;
    return answer == IDYES;
}

void Form::ShowMessage(form::MessageKind kind, const std::string &text) {
    MessageBoxW(hwnd_, Wide(text).c_str(), kTitle,
                MB_OK | (kind == form::MessageKind::Error ? MB_ICONERROR : MB_ICONWARNING));
}

void Form::OpenInShell(const std::string &path) {
    ShellExecuteW(hwnd_, L"open", Wide(path).c_str(), nullptr, nullptr, SW_RESTORE);
}

std::unique_ptr<form::Busy> Form::BeginBusy() {
    return std::make_unique<BusyWindow>(*this);
}

std::unique_ptr<form::Mover> Form::LeaveScreen() {
    // The tooltip is hidden so that it is not left behind while the window slides away.
    HideTip();
    return std::make_unique<WindowMover>(hwnd_);
}

int Form::Count() const {
    return static_cast<int>(SendMessageW(Hwnd(form::Control::ListBox1), LB_GETCOUNT, 0, 0));
}

std::string Form::Item(int index) const {
    HWND list = Hwnd(form::Control::ListBox1);
    const LRESULT length = SendMessageW(list, LB_GETTEXTLEN, static_cast<WPARAM>(index), 0);
    if (length == LB_ERR)
        throw std::out_of_range("List index out of bounds (" + std::to_string(index) + ").");
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    const LRESULT got = SendMessageW(list, LB_GETTEXT, static_cast<WPARAM>(index),
                                     reinterpret_cast<LPARAM>(text.data()));
    return Utf8(text.c_str(), static_cast<int>(std::max<LRESULT>(got, 0)));
}

bool Form::Selected(int index) const {
    return SendMessageW(Hwnd(form::Control::ListBox1), LB_GETSEL, static_cast<WPARAM>(index), 0) >
           0;
}

// Gives -1 for an empty list. Otherwise it gives the caret's entry, which in an extended-selection
// list need not be selected.
int Form::ItemIndex() const {
    if (Count() == 0)
        return -1;
    return static_cast<int>(SendMessageW(Hwnd(form::Control::ListBox1), LB_GETCARETINDEX, 0, 0));
}

void Form::SetItemIndex(int index) {
    HWND list = Hwnd(form::Control::ListBox1);
    SendMessageW(list, LB_SETCARETINDEX, static_cast<WPARAM>(index), FALSE);
    InvalidateRect(list, nullptr, TRUE); // the focus mark shows without the focus too
}

void Form::Insert(int index, const std::string &text) {
    const std::wstring wide = Wide(text);
    // An index at or past the end appends with -1: index 5 in a list of 3 adds a fourth entry.
    const WPARAM at = index >= Count() ? static_cast<WPARAM>(-1) : static_cast<WPARAM>(index);
    SendMessageW(Hwnd(form::Control::ListBox1), LB_INSERTSTRING, at,
                 reinterpret_cast<LPARAM>(wide.c_str()));
}

void Form::Replace(int index, const std::string &text) {
    HWND list = Hwnd(form::Control::ListBox1);
    // A list box has no replace, so the entry is deleted and inserted again. Its selection and the
    // caret are read first and restored afterwards.
    const bool selected = Selected(index);
    const int caret = ItemIndex();
    SendMessageW(list, LB_DELETESTRING, static_cast<WPARAM>(index), 0);
    Insert(index, text);
    if (selected)
        SendMessageW(list, LB_SETSEL, TRUE, index);
    SetItemIndex(caret);
}

void Form::Delete(int index) {
    SendMessageW(Hwnd(form::Control::ListBox1), LB_DELETESTRING, static_cast<WPARAM>(index), 0);
}

void Form::Clear() {
    SendMessageW(Hwnd(form::Control::ListBox1), LB_RESETCONTENT, 0, 0);
}

void Form::ClearSelection() {
    SendMessageW(Hwnd(form::Control::ListBox1), LB_SETSEL, FALSE, -1);
}

int Form::Compare(const std::string &a, const std::string &b) const {
    const std::wstring wa = Wide(a), wb = Wide(b);
    // As the list box sorts: the user's language, without regard to letter case.
    const int order = CompareStringEx(LOCALE_NAME_USER_DEFAULT, NORM_IGNORECASE, wa.c_str(),
                                      static_cast<int>(wa.size()), wb.c_str(),
                                      static_cast<int>(wb.size()), nullptr, nullptr, 0);
    // CompareStringEx gives 1, 2 or 3 for less, equal or greater, and 0 on failure. Subtracting
    // CSTR_EQUAL turns these into -1, 0 or 1, and a failure falls back on comparing the code
    // units.
    return order == 0 ? wa.compare(wb) : order - CSTR_EQUAL;
}

void Form::SetColor(form::Color color) {
    const COLORREF value = RGB(color.red, color.green, color.blue);
    // An unchanged colour with a brush already made returns early, so the list is repainted only
    // when the colour changes.
    if (value == color_ && brush_)
        return;
    color_ = value;
    if (brush_)
        DeleteObject(brush_);
    brush_ = CreateSolidBrush(color_);
    InvalidateRect(Hwnd(form::Control::ListBox1), nullptr, TRUE);
}

void Form::SetHint(const std::string &text) {
    std::wstring wide = Wide(text);
    // An unchanged text sends nothing. A new one goes to both tools, the list's and the tracked
    // one with id 1.
    if (wide == hint_)
        return;
    hint_ = std::move(wide);
    TOOLINFOW tool{};
    tool.cbSize = sizeof tool;
    tool.hwnd = hwnd_;
    tool.lpszText = hint_.data();
    for (UINT_PTR id : {reinterpret_cast<UINT_PTR>(Hwnd(form::Control::ListBox1)), UINT_PTR{1}}) {
        tool.uId = id;
        SendMessageW(tooltip_, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&tool));
    }
}

void Form::ShowHint() {
    RECT list;
    GetWindowRect(Hwnd(form::Control::ListBox1), &list);
    TOOLINFOW tool{};
    tool.cbSize = sizeof tool;
    tool.hwnd = hwnd_;
    tool.uId = 1;
    // The tracked tool shows 8 design units in from the list's top-left corner, in screen
    // coordinates, and the hint timer hides it after kHintShown milliseconds.
    SendMessageW(tooltip_, TTM_TRACKPOSITION, 0,
                 MAKELPARAM(list.left + Scale(8), list.top + Scale(8)));
    SendMessageW(tooltip_, TTM_TRACKACTIVATE, TRUE, reinterpret_cast<LPARAM>(&tool));
    SetTimer(hwnd_, kHintTimer, kHintShown, nullptr);
}

void Form::SetFocus() {
    ::SetFocus(Hwnd(form::Control::ListBox1));
}

void Form::Announce(const std::string &change) {
    // The list's description tells what the last command changed, and a screen reader hears it
    // change.
    HWND list = Hwnd(form::Control::ListBox1);
    if (access_)
        access_->SetHwndPropStr(list, static_cast<DWORD>(OBJID_CLIENT), CHILDID_SELF,
                                PROPID_ACC_DESCRIPTION, Wide(change).c_str());
    // The event is raised even without access_, though then the description itself stays
    // unchanged.
    NotifyWinEvent(EVENT_OBJECT_DESCRIPTIONCHANGE, list, OBJID_CLIENT, CHILDID_SELF);
}

void Form::Sleep(int milliseconds) {
    ::Sleep(static_cast<DWORD>(milliseconds));
}

// The primary screen's size in pixels, not in design units.
form::Size Form::ScreenSize() {
    return {GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
}

} // namespace win32
