// The form's window in Win32's own controls: a tool window with the list and seven buttons, the
// system's file dialogs and message boxes, and the shell. The form's places and sizes are in
// pixels at 96 dots per inch; this window scales them by its own DPI.
#pragma once

#include <string>
#include <windows.h>

#include <shellapi.h>

#include "toolkit.h"

struct IAccPropServices;

namespace win32 {

/// UTF-8, the form's texts, and UTF-16, the system's.
std::wstring Wide(const std::string &utf8);
std::string Utf8(const wchar_t *utf16, int length = -1);

/// The program's title, on the task bar and as the caption of its messages.
constexpr const wchar_t *kTitle = L"Tarnwick 2002";

class Form : public form::Window, public form::List, public form::System {
public:
    /// Registers the window classes; once, before the first Form.
    static bool Register(HINSTANCE instance);

    Form();
    ~Form() override;
    Form(const Form &) = delete;
    Form &operator=(const Form &) = delete;

    /// Makes the window, owned by `owner` (the task bar's window), and lays it out; it is shown
    /// by Show.
    bool Create(HWND owner);
    void Show();
    HWND Handle() const { return hwnd_; }
    /// The message loop's part: the dialog keys (Tab between the controls).
    bool PreTranslate(MSG &msg);

    // form::Window
    form::List &ListBox1() override { return *this; }
    form::Rect OuterRect() const override;
    void Place(form::Control control, form::Rect bounds) override;
    void Close() override;
    std::vector<std::string> OpenDialog1() override;
    std::optional<std::string> SaveDialog1() override;
    bool ConfirmBox(const std::string &text) override;
    void ShowMessage(form::MessageKind kind, const std::string &text) override;
    void OpenInShell(const std::string &path) override;
    std::unique_ptr<form::Busy> BeginBusy() override;
    std::unique_ptr<form::Mover> LeaveScreen() override;

    // form::List
    int Count() const override;
    std::string Item(int index) const override;
    bool Selected(int index) const override;
    int ItemIndex() const override;
    void SetItemIndex(int index) override;
    void Insert(int index, const std::string &text) override;
    void Replace(int index, const std::string &text) override;
    void Delete(int index) override;
    void Clear() override;
    void ClearSelection() override;
    int Compare(const std::string &a, const std::string &b) const override;
    void SetColor(form::Color color) override;
    void SetHint(const std::string &text) override;
    void ShowHint() override;
    void SetFocus() override;
    void Announce(const std::string &change) override;

    // form::System
    void Sleep(int milliseconds) override;
    form::Size ScreenSize() override;

private:
    static LRESULT CALLBACK Procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    static LRESULT CALLBACK ControlProcedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam,
                                             UINT_PTR id, DWORD_PTR data);
    LRESULT Receive(UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT HandleControl(form::Control control, HWND hwnd, UINT message, WPARAM wParam,
                          LPARAM lParam);
    void MakeControls();
    void Rescale();
    void Resized();
    void Dropped(HDROP drop);
    void HideTip();
    void DrawEntry(const DRAWITEMSTRUCT &item);
    void DrawFocusFrame(HWND list, HDC dc);
    int Scale(int value) const { return MulDiv(value, dpi_, 96); }
    int Unscale(int value) const { return MulDiv(value, 96, dpi_); }
    HWND Hwnd(form::Control control) const { return controls_[static_cast<int>(control)]; }

    friend class BusyWindow;

    HWND hwnd_ = nullptr;
    HWND controls_[form::kControls] = {};
    HWND tooltip_ = nullptr;
    IAccPropServices *access_ = nullptr; // the controls' names for screen readers
    HFONT font_ = nullptr;
    HBRUSH brush_ = nullptr;
    COLORREF color_ = RGB(0x20, 0x40, 0x80);
    UINT dpi_ = 96;
    bool busy_ = false;
    std::wstring hint_;
};

} // namespace win32
