// The body copy: what lies between a page's opening and closing body tags.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "textfile.h"

namespace weavelot {

/// Copies the body of one page, given in pieces of any size, into the document.
class BodyCopier {
public:
    explicit BodyCopier(TextWriter &out) : out_(out) {}

    /// Takes the next raw bytes of the page (text-mode reading happens here: CR bytes are
    /// dropped and the first Ctrl-Z ends the page). False once the page has ended.
    bool Feed(std::string_view bytes);

private:
    void Step(char b);
    const char *CopyText(const char *p, const char *end);

    TextWriter &out_;
    bool ended_ = false;
    bool copying_ = false;
    bool skipping_ = false; // discarding the rest of an opening tag, up to its ">"
    bool live_ = false;     // the run could still become a tag
    // The run, the bytes since the latest "<"; only its first eight are kept, since no tag
    // text is longer than seven.
    char run_[8] = {};
    std::size_t runSize_ = sizeof run_; // no "<" read yet: nothing can match
};

/// Reads the page from fd through buffer (its size is the read size; one buffer serves many
/// pages) and copies its body. 0, or the errno of a failed read, which ends the page like its end.
int CopyBody(int fd, TextWriter &out, std::vector<char> &buffer);

/// The read size that suits CopyBody.
constexpr std::size_t kReadSize = 256 * 1024;

namespace detail {

/// What the fast copy looks for in 64 bytes: bit i stands for byte i.
struct Marks {
    std::uint64_t lf = 0;
    std::uint64_t cr = 0;
    std::uint64_t tag = 0; ///< a "<" that may start a tag (more bytes decide)
};

/// The scanners behind the copy, open to tests so that they can be held to each other; each
/// reads 67 bytes from p. The portable one is plain C++ on 64-bit words; the copy uses the first
/// vector scanner that the processor has, else the portable one.
Marks ScanPortable(const char *p);
std::vector<Marks (*)(const char *)> VectorScans();

} // namespace detail

} // namespace weavelot
