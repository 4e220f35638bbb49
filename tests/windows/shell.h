// What the Windows suites that start the built programs share: whether they run under wine,
// where the build's programs are, the bytes of what they wrote, and the shell's program for .htm
// files.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace weavelot::test {

bool UnderWine();

/// A program of the build by the path the build gave it. A cross build's are Unix paths, which
/// wine reaches through its own drive mapping.
std::wstring BuiltProgram(const std::string &path);

/// A file's bytes; none when it cannot be read.
std::string ReadBytes(const std::filesystem::path &path);

/// Points the "open" verb of .htm files at a command for as long as it lives, and then puts back
/// what was there. Only under wine, whose classes root is the machine's alone: on Windows it
/// would take over every user's program for .htm files.
class HtmAssociation {
public:
    explicit HtmAssociation(const std::wstring &command);
    ~HtmAssociation();
    HtmAssociation(const HtmAssociation &) = delete;
    HtmAssociation &operator=(const HtmAssociation &) = delete;

private:
    std::optional<std::wstring> before_;
};

} // namespace weavelot::test
