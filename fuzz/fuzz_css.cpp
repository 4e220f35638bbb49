// Tokenizes each input as a style sheet and stops where a byte is not in exactly one token, in
// order, where a URL's span leaves the sheet or goes back, or where the input, written as a CSS
// string, does not read back as itself.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "css.h"
#include "utf8.h"

namespace {

[[noreturn]] void Fail(const char *what, std::size_t at) {
    std::fprintf(stderr, "css: %s at byte %zu\n", what, at);
    std::abort();
}

// The input as the tokenizer decodes a value: NUL and bytes that are not UTF-8 as U+FFFD.
std::string Decoded(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        const int n = weavelot::utf8::SequenceLength(text, i);
        if (n < 0 || text[i] == '\0')
            out += weavelot::utf8::kReplacement;
        else
            out.append(text, i, n);
        i += n < 0 ? -n : n;
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    using namespace weavelot::css;
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    std::size_t at = 0;
    for (const Token &token : Tokenize(text)) {
        if (token.begin != at)
            Fail("a token does not begin where the one before it ended", token.begin);
        if (token.end <= token.begin)
            Fail("an empty token", token.begin);
        at = token.end;
    }
    if (at != size)
        Fail("the tokens end before the text", at);
    std::size_t last = 0;
    for (const UrlAt &url : Urls(text)) {
        if (url.begin < last || url.end < url.begin || url.end > size)
            Fail("a URL's span out of order or out of the text", url.begin);
        last = url.end;
    }
    const std::string quoted = QuoteString(text);
    const auto tokens = Tokenize(quoted);
    if (tokens.size() != 1 || tokens[0].kind != Token::Kind::String)
        Fail("a quoted string is not one string token", 0);
    if (tokens[0].value != Decoded(text))
        Fail("a quoted string reads back as another value", 0);
    return 0;
}
