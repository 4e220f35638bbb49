// The program's start: the application's window, which carries the title on the task bar, the
// form it owns, and the message loop.
#include <exception>
#include <windows.h>

#include <commctrl.h>
#include <objbase.h>

#include <weavelot/merge.h>

#include "Unit1.h"
#include "window.h"

namespace {

constexpr const wchar_t *kApplicationClass = L"WeavelotApplication";

// A tool window has no task bar button, so, as the old class library did, the form is owned by
// a window of the application's that has one: shown, but of no size, titled "Tarnwick 2002".
// It hands its activation on to the form (or to the box the form has open) and its close to the
// form's question.
LRESULT CALLBACK ApplicationProcedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_ACTIVATE:
        if (LOWORD(wParam) != WA_INACTIVE) {
            HWND popup = GetLastActivePopup(hwnd);
            if (popup != hwnd && IsWindowEnabled(popup))
                PostMessageW(hwnd, WM_APP, 0, reinterpret_cast<LPARAM>(popup));
        }
        return 0;
    case WM_APP:
        SetActiveWindow(reinterpret_cast<HWND>(lParam));
        return 0;
    case WM_CLOSE:
        if (Form1)
            PostMessageW(static_cast<win32::Form &>(Form1->Window()).Handle(), WM_CLOSE, 0, 0);
        return 0;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

HWND MakeApplicationWindow(HINSTANCE instance) {
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = ApplicationProcedure;
    windowClass.hInstance = instance;
    windowClass.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(1));
    windowClass.lpszClassName = kApplicationClass;
    if (!RegisterClassExW(&windowClass))
        return nullptr;
    return CreateWindowExW(0, kApplicationClass, win32::kTitle,
                           WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX,
                           GetSystemMetrics(SM_CXSCREEN) / 2, GetSystemMetrics(SM_CYSCREEN) / 2, 0,
                           0, nullptr, nullptr, instance, nullptr);
}

int Run(HINSTANCE instance) {
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES | ICC_BAR_CLASSES |
                                                       ICC_PROGRESS_CLASS | ICC_WIN95_CLASSES};
    InitCommonControlsEx(&controls);
    HWND application = MakeApplicationWindow(instance);
    if (!application || !win32::Form::Register(instance))
        return 0;
    win32::Form window;
    TForm1 form(window, window);
    Form1 = &form;
    if (!window.Create(application))
        return 0;
    ShowWindow(application, SW_SHOWNOACTIVATE);
    window.Show();
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        if (window.PreTranslate(msg))
            continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    Form1 = nullptr;
    DestroyWindow(application);
    return 0;
}

} // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
    weavelot::ReserveStandardStreams();
    // The shell's verbs and the accessibility annotations are COM's.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    try {
        Run(instance);
    } catch (...) {
        MessageBoxW(nullptr, win32::Wide(ExceptionText(std::current_exception())).c_str(),
                    win32::kTitle, MB_OK | MB_ICONERROR);
    }
    if (SUCCEEDED(com))
        CoUninitialize();
    return 0;
}
