/*
 * Converts between UTF-8 and UTF-16 for Windows' calls, each way in two passes: a first call with
 * no buffer returns the length needed, and a second fills a string of exactly that size.
 */
#include "utf16.h"

#include <windows.h>

namespace weavelot::test {

std::wstring Wide(const std::string &utf8) {
    const int size = static_cast<int>(utf8.size());
    // Passing the explicit length rather than -1 keeps any terminating null out of the count, so
    // the string holds only the converted characters.
    std::wstring wide(MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, wide.data(), static_cast<int>(wide.size()));
    return wide;
}

std::string Utf8(const std::wstring &utf16) {
    const int size = static_cast<int>(utf16.size());
    std::string utf8(
        WideCharToMultiByte(CP_UTF8, 0, utf16.data(), size, nullptr, 0, nullptr, nullptr), '\0');
    WideCharToMultiByte(CP_UTF8, 0, utf16.data(), size, utf8.data(), static_cast<int>(utf8.size()),
                        nullptr, nullptr);
    return utf8;
}

} // namespace weavelot::test
