// Helpers that every suite shares: scratch folders, files, and the frame of a merged document.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <sys/types.h>
#include <system_error>
#include <vector>
#ifdef _WIN32
#include "utf16.h"
#endif

namespace weavelot::test {

/// A fresh folder, removed with everything in it at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const std::string &path() const { return path_; }
    /// The path of name in the folder, written with the system's separators ("a/b" is "a\\b"
    /// on Windows), as the engine's path rules read them.
    std::string operator/(const std::string &name) const;

private:
    std::string path_;
};

/// Paths are UTF-8 strings, as the engine takes them on every system.
std::string ReadFile(const std::string &path);
void WriteFile(const std::string &path, const std::string &bytes);
/// The names in a folder, sorted.
std::vector<std::string> ListDir(const std::string &path);
/// Which file the path leads to, whatever its names: its inode, or its file index on Windows.
std::uint64_t FileId(const std::string &path);
/// The permission bits of what the path leads to.
mode_t ModeOf(const std::string &path);

/// What the system can answer, each by its own code: errno's values on Linux, Windows' error
/// codes (std::system_category) on Windows, where a missing file and a missing folder differ.
enum class Os {
    NoSuchFile,
    NoSuchFolder,
    ClosedDescriptor, ///< a descriptor (a handle) that is not open
    ReadOfWriteOnly,  ///< a read through a descriptor opened for writing only
    ListIsAFolder,    ///< a page list that names a folder
};
/// The system's reason for it, as the file layer reports it.
std::error_code SystemReason(Os what);
/// The text of the system's reason, as the merger's messages give it.
inline std::string SystemMessage(Os what) {
    return SystemReason(what).message();
}

/// The path written with the system's separators: "/" is "\\" on Windows.
std::string SystemPath(const std::string &path);

/// A moment of the local calendar as the engine's clocks give it, the year and the month as
/// written (2003, 2 for February).
std::tm Moment(int year, int month, int day, int hour, int minute, int second);

/// How every document begins, its timestamp shown as "{stamp}", and how it ends.
extern const std::string kHeader;
extern const std::string kTrailer;

/// A document with its timestamp cut out and "{stamp}" in its place.
struct Stamped {
    std::string doc;
    std::string stamp;
};
Stamped TakeStamp(const std::string &doc);

} // namespace weavelot::test
