// A page's character encoding, found as the WHATWG rules for HTML find it, and its text turned
// into UTF-8 by the system's own converter (iconv on Linux, MultiByteToWideChar on Windows).
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace weavelot::encoding {

/// The encoding's name in the WHATWG Encoding standard ("utf-8", "windows-1252", "shift_jis",
/// "euc-kr", ...) for one of its labels, in any case and with the whitespace around it; empty for
/// a label the standard does not know.
std::string FromLabel(std::string_view label);

/// The encoding a byte order mark at the start of `bytes` names ("utf-8", "utf-16le",
/// "utf-16be"), and its length in `size`; empty and 0 without one.
std::string FromByteOrderMark(std::string_view bytes, std::size_t &size);

/// What the prescan of a page's first bytes (up to 1024 of them are looked at) finds in a
/// <meta charset> or <meta http-equiv="content-type" content="...charset=...">, after the HTML
/// standard's algorithm ("utf-16le"/"utf-16be" become "utf-8", "x-user-defined" becomes
/// "windows-1252"; a UTF-16 XML declaration at the very start, which the algorithm looks for
/// first, gives "utf-16le" or "utf-16be"); empty when it finds none.
std::string Prescan(std::string_view bytes);

/// Tells, a piece at a time, whether bytes are valid UTF-8.
class Utf8Check {
public:
    void Feed(std::string_view bytes);
    /// Valid so far, and not ending inside a sequence.
    bool Valid() const;

private:
    bool valid_ = true;
    int needed_ = 0; // continuation bytes still to come
    // The range the next continuation byte must lie in (narrower after E0, ED, F0 and F4, which
    // keeps out overlongs, surrogates and what lies above U+10FFFF).
    unsigned char lower_ = 0x80;
    unsigned char upper_ = 0xBF;
};

/// Turns text of one encoding into UTF-8, a piece at a time: a sequence cut by the end of a piece
/// is kept for the next; a byte that does not decode becomes U+FFFD, never a stop.
class Decoder {
public:
    virtual ~Decoder() = default;
    /// A decoder for the WHATWG encoding `name`, or null when the system has no converter for it.
    static std::unique_ptr<Decoder> For(const std::string &name);
    /// Appends the UTF-8 for `bytes` to `out`.
    virtual void Feed(std::string_view bytes, std::string &out) = 0;
    /// The end of the text: what an unfinished sequence gives (U+FFFD).
    virtual void Finish(std::string &out) = 0;
};

} // namespace weavelot::encoding
