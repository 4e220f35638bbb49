// Stands in for the program Windows opens .htm files with: writes how it was started to the file
// that WEAVELOT_OPEN_RECORD names, the show command first and then every argument, one a line
// in UTF-8. The record takes its name only once it is whole.
#include <cstdio>
#include <string>
#include <windows.h>

#include <shellapi.h>

#include "utf16.h"

int main() {
    wchar_t record[MAX_PATH];
    if (GetEnvironmentVariableW(L"WEAVELOT_OPEN_RECORD", record, MAX_PATH) == 0)
        return 2;
    STARTUPINFOW startup{};
    GetStartupInfoW(&startup);
    std::string text = "show " +
                       std::to_string((startup.dwFlags & STARTF_USESHOWWINDOW)
                                          ? static_cast<int>(startup.wShowWindow)
                                          : -1) +
                       "\n";
    int argc = 0;
    wchar_t **argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    for (int i = 1; i < argc; ++i)
        text += weavelot::test::Utf8(argv[i]) + "\n";
    LocalFree(argv);

    const std::wstring part = std::wstring(record) + L".part";
    std::FILE *file = _wfopen(part.c_str(), L"wb");
    if (!file)
        return 2;
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    if (std::fclose(file) != 0 || !written)
        return 2;
    return MoveFileExW(part.c_str(), record, MOVEFILE_REPLACE_EXISTING) ? 0 : 2;
}
