#include "system.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <io.h>
#include <memory>
#include <new>
#include <windows.h>

#include <objbase.h>
#include <shellapi.h>

#include "quote.h"

#include <weavelot/merge.h>

namespace cli {

namespace {

std::wstring Wide(const std::string &text) {
    if (text.empty())
        return {};
    const int size = static_cast<int>(text.size());
    std::wstring wide(MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), static_cast<int>(wide.size()));
    return wide;
}

std::string Utf8(const wchar_t *text, std::size_t length) {
    if (length == 0)
        return {};
    const int size = static_cast<int>(length);
    std::string utf8(WideCharToMultiByte(CP_UTF8, 0, text, size, nullptr, 0, nullptr, nullptr),
                     '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, size, utf8.data(), static_cast<int>(utf8.size()), nullptr,
                        nullptr);
    return utf8;
}

std::error_code LastError() {
    return {static_cast<int>(GetLastError()), std::system_category()};
}

} // namespace

// The wide command line holds every name as typed; the narrow argv holds it in the ANSI code
// page, where a name outside that page is lost, and the manifest that makes the page UTF-8 is
// honoured only from Windows 10 version 1903 on.
std::vector<std::string> Start(int, char **) {
    // Exact bytes both ways: a document to stdout gets no CR before its CR LF, a page list on
    // stdin is not cut at a Ctrl-Z, and messages end their lines in LF as on other systems.
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    int argc = 0;
    const std::unique_ptr<wchar_t *, decltype(&LocalFree)> argv(
        CommandLineToArgvW(GetCommandLineW(), &argc), &LocalFree);
    if (!argv) // it fails only when memory runs out
        throw std::bad_alloc();
    std::vector<std::string> arguments;
    for (int i = 0; i < argc; ++i)
        arguments.push_back(Utf8(argv.get()[i], wcslen(argv.get()[i])));
    return arguments;
}

std::error_code Write(std::FILE *stream, const std::string &text) {
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    DWORD mode;
    if (GetConsoleMode(handle, &mode)) {
        // A console shows UTF-16 as it is, whatever its code page.
        const std::wstring wide = Wide(text);
        for (std::size_t done = 0; done < wide.size();) {
            DWORD wrote = 0;
            if (!WriteConsoleW(handle, wide.data() + done, static_cast<DWORD>(wide.size() - done),
                               &wrote, nullptr) ||
                wrote == 0)
                return LastError();
            done += wrote;
        }
        return {};
    }
    if (std::fwrite(text.data(), 1, text.size(), stream) != text.size() ||
        std::fflush(stream) != 0 || std::ferror(stream))
        return {errno, std::generic_category()};
    return {};
}

// Opened by the system rather than the C runtime, so that a failure has the system's reason, in
// the user's language like every other, and a list another program has open can still be read.
std::FILE *OpenList(const std::string &path, std::error_code &error) {
    const HANDLE handle = CreateFileW(Wide(path).c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        error = LastError();
        return nullptr;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        error = {errno, std::generic_category()};
        CloseHandle(handle);
        return nullptr;
    }
    std::FILE *file = _fdopen(fd, "rb");
    if (!file) {
        error = {errno, std::generic_category()};
        _close(fd);
    }
    return file;
}

std::string OutputOption(std::string typed) {
    std::replace(typed.begin(), typed.end(), '/', '\\');
    return typed;
}

std::string OpenWithDesktop(const std::string &path) {
    std::error_code error;
    // The absolute path: a relative one such as "http:x.htm" would be taken for a web address.
    const std::filesystem::path absolute =
        std::filesystem::absolute(std::filesystem::u8path(path), error);
    if (error)
        return "cannot open " + Quote(path) + ": " + weavelot::Reason(error);
    // The program for .htm files may be reached through a shell extension, which needs COM.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    SHELLEXECUTEINFOW request{};
    request.cbSize = sizeof request;
    // The program ends right after, so the request is carried out before the call returns; and a
    // script is told what went wrong, not shown a box.
    request.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    request.lpVerb = L"open";
    request.lpFile = absolute.c_str();
    request.nShow = SW_RESTORE;
    const bool opened = ShellExecuteExW(&request);
    const std::error_code failure = LastError();
    if (SUCCEEDED(com))
        CoUninitialize();
    if (!opened)
        return "cannot open " + Quote(path) + ": " + weavelot::Reason(failure);
    return {};
}

} // namespace cli
