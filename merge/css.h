// Style sheets as the readable document needs them: tokens after CSS Syntax Level 3, with the
// bytes each spans, so that a copier can change one URL and keep every other byte.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace weavelot::css {

/// One token of a style sheet (CSS Syntax Level 3, section 4), where it stands in the text.
struct Token {
    enum class Kind {
        Ident,
        Function,
        AtKeyword,
        Hash,
        String,
        BadString,
        Url,
        BadUrl,
        Delim,
        Number,
        Percentage,
        Dimension,
        Whitespace,
        Cdo,
        Cdc,
        Colon,
        Semicolon,
        Comma,
        OpenSquare,
        CloseSquare,
        OpenParen,
        CloseParen,
        OpenCurly,
        CloseCurly,
        Comment,
    };
    Kind kind;
    std::size_t begin = 0, end = 0; ///< the token's bytes in the text
    std::string value;              ///< ident, function and at-keyword names, hash, string and
                                    ///< url values, with escapes resolved (UTF-8, U+FFFD for
                                    ///< NUL and bytes that are not UTF-8); a delim's character,
                                    ///< a dimension's unit
};

/// The tokens of a whole style sheet, or of a style attribute's declarations, in order; every
/// byte belongs to exactly one.
std::vector<Token> Tokenize(std::string_view text);

/// A URL that a style sheet uses, where its text stands (without quotes, "url(" or ")"), and its
/// value with escapes resolved: every url(...) token, url("...") and src("...") function's
/// string, and the string of an @import.
struct UrlAt {
    std::size_t begin = 0, end = 0;
    std::string value;
};
std::vector<UrlAt> Urls(std::string_view text);

/// `value` written as the text of a CSS string in double quotes, escaped where it must be.
std::string QuoteString(std::string_view value);

} // namespace weavelot::css
