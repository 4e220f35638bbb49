// The body copy: what lies between a page's opening and closing body tags.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>
#include <system_error>

#include "buffer.h"
#include "file.h"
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

/// Reads the page through buffer (its size is the read size; one buffer serves many pages) and
/// copies its body. A failed read ends the page like its end, and its reason is returned. When
/// given, `more` is asked after every read that leaves the page unfinished; false stops the copy
/// there, with std::errc::operation_canceled.
std::error_code CopyBody(file::Page &page, TextWriter &out, Buffer buffer,
                         const std::function<bool()> &more = {});

/// The read size that suits CopyBody.
constexpr std::size_t kReadSize = 256 * 1024;

} // namespace weavelot
