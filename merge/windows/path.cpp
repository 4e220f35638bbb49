// Paths on Windows: the engine's UTF-8 turned into UTF-16 here and nowhere else, made absolute, and
// prefixed where they are longer than the calls take otherwise.
#include <string>

#include "win32.h"

namespace weavelot::file {

namespace {

// Folders take 12 characters less than files, room for an 8.3 name.
constexpr std::size_t kShortEnough = MAX_PATH - 12;

std::error_code SystemError(DWORD error) {
    return {static_cast<int>(error), std::system_category()};
}

bool StartsWith(const std::wstring &text, const wchar_t *prefix) {
    return text.compare(0, std::char_traits<wchar_t>::length(prefix), prefix) == 0;
}

bool IsLetter(wchar_t c) {
    return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z');
}

std::wstring Upper(std::wstring text) {
    for (wchar_t &c : text)
        if (c >= L'a' && c <= L'z')
            c = static_cast<wchar_t>(c - L'a' + L'A');
    return text;
}

// Win32 reserves these names for devices in every folder, with any extension and with spaces
// before it: "con.htm" and "COM1 .x" open the device.
bool IsDeviceName(std::wstring name) {
    const std::size_t cut = name.find_first_of(L".:");
    if (cut != std::wstring::npos)
        name.resize(cut);
    while (!name.empty() && name.back() == L' ')
        name.pop_back();
    name = Upper(name);
    for (const wchar_t *device : {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"})
        if (name == device)
            return true;
    if (name.size() == 4 && (StartsWith(name, L"COM") || StartsWith(name, L"LPT"))) {
        const wchar_t digit = name[3];
        return (digit >= L'0' && digit <= L'9') || digit == L'\u00B9' || digit == L'\u00B2' ||
               digit == L'\u00B3';
    }
    return false;
}

// Whether a UNC path's share is a pipe's or a mail slot's namespace, not files.
bool IsPipeShare(const std::wstring &unc) {
    const std::size_t server = unc.find_first_of(L"\\/");
    if (server == std::wstring::npos)
        return false;
    const std::size_t end = unc.find_first_of(L"\\/", server + 1);
    const std::wstring share = Upper(unc.substr(server + 1, end - server - 1));
    return share == L"PIPE" || share == L"MAILSLOT";
}

// Where the file's own name begins: after the last separator, or after a drive's colon.
std::size_t NameStart(const std::wstring &path, bool literal) {
    const std::size_t slash = path.find_last_of(literal ? L"\\" : L"\\/");
    if (slash != std::wstring::npos)
        return slash + 1;
    return path.size() >= 2 && IsLetter(path[0]) && path[1] == L':' ? 2 : 0;
}

bool IsDrivePath(const std::wstring &path, std::size_t at) {
    return path.size() > at + 2 && IsLetter(path[at]) && path[at + 1] == L':' &&
           path[at + 2] == L'\\';
}

// Whether a path in the system's own namespace (\\?\, \??\, \\.\) leads to a file on a volume.
bool IsFileNamespace(const std::wstring &path) {
    if (IsDrivePath(path, 4))
        return true;
    if (path[2] == L'.') // \\.\COM1, \\.\pipe\x, \\.\PhysicalDrive0, \\.\C: (the volume)
        return false;
    if (StartsWith(path.substr(4), L"UNC\\"))
        return !IsPipeShare(path.substr(8));
    return StartsWith(path.substr(4), L"Volume{");
}

} // namespace

std::error_code MakeNativePath(const std::string &path, NativePath &native) {
    if (path.empty())
        return SystemError(ERROR_PATH_NOT_FOUND);
    if (path.find('\0') != std::string::npos)
        return SystemError(ERROR_INVALID_NAME);
    const int size = static_cast<int>(path.size());
    const int wide =
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(), size, nullptr, 0);
    if (wide == 0)
        return LastError();
    std::wstring given(static_cast<std::size_t>(wide), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(), size, given.data(), wide);

    // \\?\ and \??\ paths are taken as they are, with no device names but with no normalising
    // either; \\.\ ones are normalised, and name devices unless they lead to a drive.
    const bool literal = StartsWith(given, L"\\\\?\\") || StartsWith(given, L"\\??\\");
    const bool system = literal || StartsWith(given, L"\\\\.\\");
    if (system ? !IsFileNamespace(given)
               : StartsWith(given, L"\\\\") && IsPipeShare(given.substr(2)))
        return Errc::NotRegularFile;
    const std::wstring name = given.substr(NameStart(given, literal));
    // A colon in the name opens one of the file's streams, which is not the file; a device name
    // opens the device.
    if (name.find(L':') != std::wstring::npos || (!literal && IsDeviceName(name)))
        return Errc::NotRegularFile;
    if (literal) {
        native.absolute = given;
        return {};
    }

    DWORD length = GetFullPathNameW(given.c_str(), 0, nullptr, nullptr);
    std::wstring full;
    while (length > full.size()) {
        full.resize(length);
        length = GetFullPathNameW(given.c_str(), length, full.data(), nullptr);
        if (length == 0)
            return LastError();
    }
    full.resize(length);
    // Where the system itself maps a name to a device.
    if (!system && StartsWith(full, L"\\\\.\\"))
        return Errc::NotRegularFile;
    native.absolute = full;
    return {};
}

std::wstring LongPath(const std::wstring &absolute) {
    if (StartsWith(absolute, L"\\\\?\\") || StartsWith(absolute, L"\\??\\") ||
        absolute.size() < kShortEnough)
        return absolute;
    if (StartsWith(absolute, L"\\\\.\\"))
        return L"\\\\?\\" + absolute.substr(4);
    if (StartsWith(absolute, L"\\\\"))
        return L"\\\\?\\UNC\\" + absolute.substr(2);
    return L"\\\\?\\" + absolute;
}

std::wstring NtPath(const std::wstring &absolute) {
    if (StartsWith(absolute, L"\\\\?\\") || StartsWith(absolute, L"\\\\.\\"))
        return L"\\??\\" + absolute.substr(4);
    if (StartsWith(absolute, L"\\??\\"))
        return absolute;
    if (StartsWith(absolute, L"\\\\"))
        return L"\\??\\UNC\\" + absolute.substr(2);
    return L"\\??\\" + absolute;
}

std::wstring NativePath::Long() const {
    return LongPath(absolute);
}

std::wstring NativePath::Folder() const {
    return absolute.substr(0, absolute.rfind(L'\\') + 1);
}

} // namespace weavelot::file
