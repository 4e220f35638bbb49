// What the Windows files of the engine share.
#pragma once

#include <cstddef>
#include <string>
#include <system_error>
#include <windows.h>

#include "../file.h"

namespace weavelot::file {

/// GetLastError() as an error code.
std::error_code LastError();
/// Which file the handle is; false when the system cannot tell.
bool IdentityOf(HANDLE handle, Identity &identity);
/// Whether the handle is a file on a disk, not a folder, a pipe, a console or another device.
bool IsRegularFile(HANDLE handle);
/// Writes all of the bytes through the handle, in as many calls as it takes.
std::error_code WriteAll(HANDLE handle, const char *data, std::size_t size);

/// A path as Windows' calls take it, made from the UTF-8 path the engine is given.
struct NativePath {
    std::wstring absolute; ///< made absolute and normalised as Windows does for its calls
    /// What to hand to the calls: `\\?\`-prefixed where it is too long for them otherwise.
    std::wstring Long() const;
    /// The folder part of `absolute`, with its last separator.
    std::wstring Folder() const;
};

/// Converts and checks the path. A device name (CON, NUL, COM1.htm...), a device's or a pipe's
/// path and an alternate data stream (a.htm:x) are refused with Errc::NotRegularFile, so that no
/// device is opened through them.
std::error_code MakeNativePath(const std::string &path, NativePath &native);

/// `absolute` in the form Windows' calls take at any length.
std::wstring LongPath(const std::wstring &absolute);
/// `absolute` as the system's own name for it (\??\C:\...), which renames through a handle take.
std::wstring NtPath(const std::wstring &absolute);

} // namespace weavelot::file
