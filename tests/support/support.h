// Helpers that every suite shares: scratch folders, files, and the frame of a merged document.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace weavelot::test {

/// A fresh folder, removed with everything in it at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const std::string &path() const { return path_; }
    std::string operator/(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

std::string ReadFile(const std::string &path);
void WriteFile(const std::string &path, const std::string &bytes);
/// The names in a folder, sorted.
std::vector<std::string> ListDir(const std::string &path);
/// The permission bits of what the path leads to.
mode_t ModeOf(const std::string &path);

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
