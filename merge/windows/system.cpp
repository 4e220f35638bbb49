#include "../system.h"

#include <bitset>
#include <cstring>
#include <ctime>
#include <iterator>
#include <string>
#include <windows.h>

#include <weavelot/merge.h>

namespace weavelot::system {

unsigned UsableProcessors() {
    DWORD_PTR process = 0, machine = 0;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &machine))
        return 1;
    const std::size_t count = std::bitset<sizeof process * 8>(process).count();
    return count > 0 ? static_cast<unsigned>(count) : 1;
}

// Windows sends no signals to threads; Ctrl+C comes on a thread of the system's own.
std::thread StartThread(std::function<void()> body) {
    return std::thread(std::move(body));
}

// Large pages need a privilege that users lack; the system's own pages are enough.
char *MapMemory(std::size_t size) {
    return static_cast<char *>(
        VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
}

void UnmapMemory(char *memory, std::size_t) {
    VirtualFree(memory, 0, MEM_RELEASE);
}

} // namespace weavelot::system

namespace weavelot {

namespace {

// A date or time text of the user's formats, from one of the system's formatting calls.
template <typename Format> std::string UserText(Format format) {
    wchar_t wide[256];
    const int length = format(wide, static_cast<int>(std::size(wide)));
    if (length <= 1)
        return {};
    std::string text(
        WideCharToMultiByte(CP_UTF8, 0, wide, length - 1, nullptr, 0, nullptr, nullptr), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, length - 1, text.data(), static_cast<int>(text.size()),
                        nullptr, nullptr);
    return text;
}

} // namespace

// GCC's system_category() gives the ANSI code page's text, which garbles a reason in another
// language; the system's own call gives it in UTF-16.
std::string Reason(const std::error_code &error) {
    if (error.category() != std::system_category())
        return error.message();
    wchar_t *text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(error.value()), 0, reinterpret_cast<wchar_t *>(&text), 0,
        nullptr);
    if (length == 0)
        return "error " + std::to_string(error.value());
    std::string reason(WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0,
                                           nullptr, nullptr),
                       '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), reason.data(),
                        static_cast<int>(reason.size()), nullptr, nullptr);
    LocalFree(text);
    // Without the line break and the full stop, as the C++ library tells them.
    while (!reason.empty() && std::strchr(" \r\n", reason.back()))
        reason.pop_back();
    if (!reason.empty() && reason.back() == '.')
        reason.pop_back();
    return reason;
}

// The user's short date and long time formats from the control panel, which the C runtime's
// %x and %X do not follow.
std::string Timestamp(const std::tm &local) {
    SYSTEMTIME time{};
    time.wYear = static_cast<WORD>(local.tm_year + 1900);
    time.wMonth = static_cast<WORD>(local.tm_mon + 1);
    time.wDayOfWeek = static_cast<WORD>(local.tm_wday);
    time.wDay = static_cast<WORD>(local.tm_mday);
    time.wHour = static_cast<WORD>(local.tm_hour);
    time.wMinute = static_cast<WORD>(local.tm_min);
    time.wSecond = static_cast<WORD>(local.tm_sec);
    std::string text = UserText([&](wchar_t *out, int size) {
        return GetDateFormatEx(LOCALE_NAME_USER_DEFAULT, DATE_SHORTDATE, &time, nullptr, out, size,
                               nullptr);
    });
    if (local.tm_hour == 0 && local.tm_min == 0 && local.tm_sec == 0)
        return text;
    return text + " " + UserText([&](wchar_t *out, int size) {
               return GetTimeFormatEx(LOCALE_NAME_USER_DEFAULT, 0, &time, nullptr, out, size);
           });
}

} // namespace weavelot
