/*
 * Sets up the shared test helpers. Wine is detected by an ntdll export. Build paths are turned
 * into Windows paths, through wine's converter for Unix paths. HtmAssociation writes the ProgId's
 * open command first, then points .htm at it; its destructor restores or deletes .htm and removes
 * the ProgId.
 */
#include "shell.h"

#include <fstream>
#include <iterator>
#include <windows.h>

#include <gtest/gtest.h>

namespace weavelot::test {

namespace {

constexpr const wchar_t *kProgId = L"Weavelot.TestOpener";
constexpr const wchar_t *kExtension = L".htm";

void Set(const std::wstring &key, const std::wstring &value) {
    // The size counts the terminating null in bytes: "abc" gives (3 + 1) * 2 = 8.
    EXPECT_EQ(RegSetKeyValueW(HKEY_CLASSES_ROOT, key.c_str(), nullptr, REG_SZ, value.c_str(),
                              static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
}

} // namespace

bool UnderWine() {
    return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

std::wstring BuiltProgram(const std::string &path) {
    using DosName = WCHAR *(CDECL *)(const char *);
    const auto dosName = reinterpret_cast<DosName>(reinterpret_cast<void *>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_dos_file_name")));
    // The buffer wine returns is on the process heap, so it is copied before HeapFree.
    if (path.front() == '/' && dosName) {
        WCHAR *dos = dosName(path.c_str());
        const std::wstring result = dos;
        HeapFree(GetProcessHeap(), 0, dos);
        return result;
    }
    return std::filesystem::u8path(path).make_preferred().wstring();
}

std::string ReadBytes(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

HtmAssociation::HtmAssociation(const std::wstring &command) {
    Set(std::wstring(kProgId) + L"\\shell\\open\\command", command);
    wchar_t before[256];
    DWORD size = sizeof before;
    // When this read fails, before_ stays empty, and the destructor deletes the extension key
    // rather than restoring a value.
    if (RegGetValueW(HKEY_CLASSES_ROOT, kExtension, nullptr, RRF_RT_REG_SZ, nullptr, before,
                     &size) == ERROR_SUCCESS)
        before_ = before;
    Set(kExtension, kProgId);
}

HtmAssociation::~HtmAssociation() {
    if (before_)
        Set(kExtension, *before_);
    else
        RegDeleteTreeW(HKEY_CLASSES_ROOT, kExtension);
    RegDeleteTreeW(HKEY_CLASSES_ROOT, kProgId);
}

} // namespace weavelot::test
