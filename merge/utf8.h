// UTF-8 as the WHATWG decoder reads it, for the parsers of the readable document.
#pragma once

#include <cstddef>
#include <string_view>

namespace weavelot::utf8 {

/// The replacement character, U+FFFD, in UTF-8.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

/// The length of the UTF-8 sequence at text[i], or, negated where it is not one, the length of
/// the bytes that one U+FFFD replaces (the lead byte and the continuation bytes that could still
/// have made a character).
inline int SequenceLength(std::string_view text, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char c = byte(i);
    if (c < 0x80)
        return 1;
    int n;
    unsigned char low = 0x80, high = 0xBF; // the second byte's range
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        low = c == 0xE0 ? 0xA0 : 0x80;
        high = c == 0xED ? 0x9F : 0xBF;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        low = c == 0xF0 ? 0x90 : 0x80;
        high = c == 0xF4 ? 0x8F : 0xBF;
    } else {
        return -1;
    }
    for (int k = 1; k < n; ++k) {
        const std::size_t at = i + k;
        if (at >= text.size() || byte(at) < (k == 1 ? low : 0x80) ||
            byte(at) > (k == 1 ? high : 0xBF))
            return -k;
    }
    return n;
}

} // namespace weavelot::utf8
