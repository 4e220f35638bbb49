/*
 * Checks the CSS tokenizer, the URL finder and the string quoter of weavelot::css on worked
 * sheets. Shown asserts that the tokens tile the input byte for byte, then renders each token as a
 * Show line, so an expected list reads like the sheet it came from. The URL tests compare the
 * spans Urls gives with those of a real sheet, then replace them to show that the rest of the
 * sheet survives. QuoteString's output is tokenized back to check that it reads as its value.
 */
#include <cstddef>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "css.h"

using weavelot::css::QuoteString;
using weavelot::css::Token;
using weavelot::css::Tokenize;
using weavelot::css::Urls;
using Kind = Token::Kind;

namespace {

// Gives the short label each kind has in the expected lists; bracket kinds show as the bracket
// itself. The "?" is reached only for a value the switch does not list.
const char *Name(Kind kind) {
    switch (kind) {
    case Kind::Ident:
        return "ident";
    case Kind::Function:
        return "function";
    case Kind::AtKeyword:
        return "at";
    case Kind::Hash:
        return "hash";
    case Kind::String:
        return "string";
    case Kind::BadString:
        return "bad-string";
    case Kind::Url:
        return "url";
    case Kind::BadUrl:
        return "bad-url";
    case Kind::Delim:
        return "delim";
    case Kind::Number:
        return "number";
    case Kind::Percentage:
        return "percentage";
    case Kind::Dimension:
        return "dimension";
    case Kind::Whitespace:
        return "ws";
    case Kind::Cdo:
        return "cdo";
    case Kind::Cdc:
        return "cdc";
    case Kind::Colon:
        return "colon";
    case Kind::Semicolon:
        return "semicolon";
    case Kind::Comma:
        return "comma";
    case Kind::OpenSquare:
        return "[";
    case Kind::CloseSquare:
        return "]";
    case Kind::OpenParen:
        return "(";
    case Kind::CloseParen:
        return ")";
    case Kind::OpenCurly:
        return "{";
    case Kind::CloseCurly:
        return "}";
    case Kind::Comment:
        return "comment";
    }
    return "?";
}

// A token as "kind `its bytes` value", the value left out where it is empty.
std::string Show(Kind kind, const std::string &bytes, const std::string &value = {}) {
    // Show(Kind::Ident, "a", "a") is "ident `a` a", and Show(Kind::Number, "12") is "number `12`".
    // Numbers and percentages are expected with no value, so their tokens must carry an empty one.
    return std::string(Name(kind)) + " `" + bytes + "`" + (value.empty() ? "" : " " + value);
}

// Every byte in exactly one token, in order; nothing else is looked at.
void ExpectCoveredOnce(std::string_view text, const std::vector<Token> &tokens) {
    // An ASSERT here returns from this helper alone, so Shown still renders the tokens after a
    // coverage failure.
    std::size_t at = 0;
    for (const Token &token : tokens) {
        // Each token must start where the last one ended, so gaps and overlaps fail, and no token
        // may be empty.
        ASSERT_EQ(token.begin, at);
        ASSERT_LT(token.begin, token.end);
        at = token.end;
    }
    // The last token must end at the text's end; empty text with no tokens passes with at still 0.
    EXPECT_EQ(at, text.size());
}

std::vector<std::string> Shown(std::string_view text) {
    const std::vector<Token> tokens = Tokenize(text);
    ExpectCoveredOnce(text, tokens);
    std::vector<std::string> shown;
    for (const Token &t : tokens)
        shown.push_back(Show(t.kind, std::string(text.substr(t.begin, t.end - t.begin)), t.value));
    return shown;
}

struct TokenCase {
    std::string text;
    std::vector<std::string> tokens;
};

void CheckTokens(const std::vector<TokenCase> &cases) {
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Shown(c.text), c.tokens);
    }
}

// What the tokenizer writes in a value for a NUL, a byte not valid in UTF-8, an escape of zero, a
// surrogate or a number past the code point range, and a backslash that ends the text.
const std::string kFffd = "\xEF\xBF\xBD";

TEST(CssTokenizeTest, PunctuationCommentsAndWhitespace) {
    CheckTokens({
        {"a{color:red}",
         {Show(Kind::Ident, "a", "a"), Show(Kind::OpenCurly, "{"),
          Show(Kind::Ident, "color", "color"), Show(Kind::Colon, ":"),
          Show(Kind::Ident, "red", "red"), Show(Kind::CloseCurly, "}")}},
        {"[](),;",
         {Show(Kind::OpenSquare, "["), Show(Kind::CloseSquare, "]"), Show(Kind::OpenParen, "("),
          Show(Kind::CloseParen, ")"), Show(Kind::Comma, ","), Show(Kind::Semicolon, ";")}},
        {"/* c */x/**/",
         {Show(Kind::Comment, "/* c */"), Show(Kind::Ident, "x", "x"),
          Show(Kind::Comment, "/**/")}},
        {"/* a /* b */*/",
         {Show(Kind::Comment, "/* a /* b */"), Show(Kind::Delim, "*", "*"),
          Show(Kind::Delim, "/", "/")}},
        {"/* open", {Show(Kind::Comment, "/* open")}},
        {"/*/", {Show(Kind::Comment, "/*/")}},
        {" \r\n\f\t\r x", {Show(Kind::Whitespace, " \r\n\f\t\r "), Show(Kind::Ident, "x", "x")}},
        {"<!-- -->",
         {Show(Kind::Cdo, "<!--"), Show(Kind::Whitespace, " "), Show(Kind::Cdc, "-->")}},
        {"<!-",
         {Show(Kind::Delim, "<", "<"), Show(Kind::Delim, "!", "!"), Show(Kind::Delim, "-", "-")}},
        {"!*~|",
         {Show(Kind::Delim, "!", "!"), Show(Kind::Delim, "*", "*"), Show(Kind::Delim, "~", "~"),
          Show(Kind::Delim, "|", "|")}},
    });
}

TEST(CssTokenizeTest, IdentsEscapesAndAtKeywords) {
    // A hex escape takes up to six digits and one whitespace after them, with \r\n counting as
    // one: "\\41 B" gives "AB", and "\\0000411" leaves the seventh digit as text. A backslash
    // before a newline is no escape, so "a\\\nb" is four tokens. "@" before a digit makes no
    // at-keyword, while "#1a" is a hash.
    CheckTokens({
        {"--var", {Show(Kind::Ident, "--var", "--var")}},
        {"-x", {Show(Kind::Ident, "-x", "-x")}},
        {"_a-1", {Show(Kind::Ident, "_a-1", "_a-1")}},
        {"\\41 B", {Show(Kind::Ident, "\\41 B", "AB")}},
        {"\\41\r\nB", {Show(Kind::Ident, "\\41\r\nB", "AB")}},
        {"\\000041x", {Show(Kind::Ident, "\\000041x", "Ax")}},
        {"\\0000411", {Show(Kind::Ident, "\\0000411", "A1")}},
        {"\\1F600", {Show(Kind::Ident, "\\1F600", "\xF0\x9F\x98\x80")}},
        {"\\110000", {Show(Kind::Ident, "\\110000", kFffd)}},
        {"\\D800", {Show(Kind::Ident, "\\D800", kFffd)}},
        {"\\0", {Show(Kind::Ident, "\\0", kFffd)}},
        {"\\ x", {Show(Kind::Ident, "\\ x", " x")}},
        {"-\\41", {Show(Kind::Ident, "-\\41", "-A")}},
        {"\\", {Show(Kind::Ident, "\\", kFffd)}},
        {"a\\\nb",
         {Show(Kind::Ident, "a", "a"), Show(Kind::Delim, "\\", "\\"), Show(Kind::Whitespace, "\n"),
          Show(Kind::Ident, "b", "b")}},
        {"\xC3\xA9t\xC3\xA9", {Show(Kind::Ident, "\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9")}},
        {"\\\xC3\xA9", {Show(Kind::Ident, "\\\xC3\xA9", "\xC3\xA9")}},
        {std::string("a\0b", 3), {Show(Kind::Ident, std::string("a\0b", 3), "a" + kFffd + "b")}},
        {"\xFF\xC3", {Show(Kind::Ident, "\xFF\xC3", kFffd + kFffd)}},
        {"@media", {Show(Kind::AtKeyword, "@media", "media")}},
        {"@-x", {Show(Kind::AtKeyword, "@-x", "-x")}},
        {"@\\69mport", {Show(Kind::AtKeyword, "@\\69mport", "import")}},
        {"@1", {Show(Kind::Delim, "@", "@"), Show(Kind::Number, "1")}},
        {"@-1", {Show(Kind::Delim, "@", "@"), Show(Kind::Number, "-1")}},
        {"#fff", {Show(Kind::Hash, "#fff", "fff")}},
        {"#1a", {Show(Kind::Hash, "#1a", "1a")}},
        {"#-", {Show(Kind::Hash, "#-", "-")}},
        {"#\\41", {Show(Kind::Hash, "#\\41", "A")}},
        {"# x",
         {Show(Kind::Delim, "#", "#"), Show(Kind::Whitespace, " "), Show(Kind::Ident, "x", "x")}},
        {"rgb(1,2)",
         {Show(Kind::Function, "rgb(", "rgb"), Show(Kind::Number, "1"), Show(Kind::Comma, ","),
          Show(Kind::Number, "2"), Show(Kind::CloseParen, ")")}},
    });
}

TEST(CssTokenizeTest, Numbers) {
    // An exponent needs a digit after its sign, so in "1e+" the "e" is a unit and "+" a delim. A
    // dot needs a digit after it, so "1." is a number and a delim, and "1.5.5" is two numbers.
    CheckTokens({
        {"12", {Show(Kind::Number, "12")}},
        {"+3.5", {Show(Kind::Number, "+3.5")}},
        {"-.5e10", {Show(Kind::Number, "-.5e10")}},
        {"1E+2", {Show(Kind::Number, "1E+2")}},
        {"1e-2px", {Show(Kind::Dimension, "1e-2px", "px")}},
        {"1e", {Show(Kind::Dimension, "1e", "e")}},
        {"1e+", {Show(Kind::Dimension, "1e", "e"), Show(Kind::Delim, "+", "+")}},
        {"5%", {Show(Kind::Percentage, "5%")}},
        {"3px", {Show(Kind::Dimension, "3px", "px")}},
        {"2\\70 x", {Show(Kind::Dimension, "2\\70 x", "px")}},
        {"1--x", {Show(Kind::Dimension, "1--x", "--x")}},
        {"1.5.5", {Show(Kind::Number, "1.5"), Show(Kind::Number, ".5")}},
        {"1.", {Show(Kind::Number, "1"), Show(Kind::Delim, ".", ".")}},
        {"+a", {Show(Kind::Delim, "+", "+"), Show(Kind::Ident, "a", "a")}},
        {"-", {Show(Kind::Delim, "-", "-")}},
    });
}

TEST(CssTokenizeTest, Strings) {
    // A string ends at its closing quote or at the end of the text, and is a String either way:
    // "\"open" gives "open", and a final backslash is dropped. An escaped newline, \r\n included,
    // leaves nothing in the value.
    CheckTokens({
        {"'a\"b'", {Show(Kind::String, "'a\"b'", "a\"b")}},
        {"\"a\\\"b\"", {Show(Kind::String, "\"a\\\"b\"", "a\"b")}},
        {"\"a\\\nb\"", {Show(Kind::String, "\"a\\\nb\"", "ab")}},
        {"\"a\\\r\nb\"", {Show(Kind::String, "\"a\\\r\nb\"", "ab")}},
        {"\"\\61 b\"", {Show(Kind::String, "\"\\61 b\"", "ab")}},
        {"\"a\\", {Show(Kind::String, "\"a\\", "a")}},
        {"\"open", {Show(Kind::String, "\"open", "open")}},
        {"''", {Show(Kind::String, "''")}},
        {std::string("'\0'", 3), {Show(Kind::String, std::string("'\0'", 3), kFffd)}},
        {"\"\xC3\"", {Show(Kind::String, "\"\xC3\"", kFffd)}},
        // A newline ends a string as a bad one, and is not part of it.
        {"\"a\nb\"",
         {Show(Kind::BadString, "\"a"), Show(Kind::Whitespace, "\n"), Show(Kind::Ident, "b", "b"),
          Show(Kind::String, "\"")}},
        {"'a\r\n", {Show(Kind::BadString, "'a"), Show(Kind::Whitespace, "\r\n")}},
        {"'a\f", {Show(Kind::BadString, "'a"), Show(Kind::Whitespace, "\f")}},
    });
}

TEST(CssTokenizeTest, Urls) {
    // With no quote, url( is one Url token; its name matches without case or through an escape,
    // and its value is trimmed of whitespace. Before a quote, the Function token takes whitespace
    // only while two whitespace code points follow, so it ends after two of the three spaces in
    // "url(   'a')". A bad url runs to the next unescaped ")" or to the end.
    CheckTokens({
        {"url(a.png)", {Show(Kind::Url, "url(a.png)", "a.png")}},
        {"URL( a.png\t)", {Show(Kind::Url, "URL( a.png\t)", "a.png")}},
        {"u\\72l(a)", {Show(Kind::Url, "u\\72l(a)", "a")}},
        {"url(a.png)b", {Show(Kind::Url, "url(a.png)", "a.png"), Show(Kind::Ident, "b", "b")}},
        {"url(a\\)b)", {Show(Kind::Url, "url(a\\)b)", "a)b")}},
        {"url(a\\ )", {Show(Kind::Url, "url(a\\ )", "a ")}},
        {"url(a", {Show(Kind::Url, "url(a", "a")}},
        {"url(a  ", {Show(Kind::Url, "url(a  ", "a")}},
        {"url(", {Show(Kind::Url, "url(")}},
        {"url()", {Show(Kind::Url, "url()")}},
        {"url(  )", {Show(Kind::Url, "url(  )")}},
        {std::string("url(\0)", 6), {Show(Kind::Url, std::string("url(\0)", 6), kFffd)}},
        // With a quote, url( is a function and the string a token of its own.
        {"url(\"a.png\")",
         {Show(Kind::Function, "url(", "url"), Show(Kind::String, "\"a.png\"", "a.png"),
          Show(Kind::CloseParen, ")")}},
        {"url(   'a')",
         {Show(Kind::Function, "url(  ", "url"), Show(Kind::Whitespace, " "),
          Show(Kind::String, "'a'", "a"), Show(Kind::CloseParen, ")")}},
        {"url(\r\n'a')",
         {Show(Kind::Function, "url(", "url"), Show(Kind::Whitespace, "\r\n"),
          Show(Kind::String, "'a'", "a"), Show(Kind::CloseParen, ")")}},
        {"src(a)",
         {Show(Kind::Function, "src(", "src"), Show(Kind::Ident, "a", "a"),
          Show(Kind::CloseParen, ")")}},
        // What a url token cannot hold makes it a bad one, up to its ")".
        {"url(a b)", {Show(Kind::BadUrl, "url(a b)")}},
        {"url(a\"b)x", {Show(Kind::BadUrl, "url(a\"b)"), Show(Kind::Ident, "x", "x")}},
        {"url(a'b)", {Show(Kind::BadUrl, "url(a'b)")}},
        {"url(a(b)", {Show(Kind::BadUrl, "url(a(b)")}},
        {"url(a\x01)", {Show(Kind::BadUrl, "url(a\x01)")}},
        {"url(a\x7F)", {Show(Kind::BadUrl, "url(a\x7F)")}},
        {"url(a\\\nb)", {Show(Kind::BadUrl, "url(a\\\nb)")}},
        {"url(a b\\)c)d", {Show(Kind::BadUrl, "url(a b\\)c)"), Show(Kind::Ident, "d", "d")}},
        {"url(a b", {Show(Kind::BadUrl, "url(a b")}},
    });
}

// Sheets made to break a tokenizer: each must still be covered once, byte for byte.
TEST(CssTokenizeTest, HostileSheetsAreCoveredOnce) {
    // Each sheet ends inside a string, comment, url, escape or cut UTF-8 sequence, or holds long
    // runs of NULs, brackets or spaces.
    std::vector<std::string> sheets = {
        "\"abc",
        "'abc\\",
        "/*",
        "/* * /",
        "url(",
        "url(a",
        "url( a b",
        "url(\\",
        "url(a b\\",
        "\\",
        "a\\",
        "#\\",
        "@\\",
        "1\\",
        "-\\",
        "\"\\",
        "\r",
        "\\\r",
        "\"\\\r",
        "\xF0\x9F",
        "\xC0\xAF",
        "\xED\xA0\x80",
        "\xFE\xFF",
        "a\xF0\x9F\x98",
        "url(\xF0\x9F",
        "'\xE2\x82",
        std::string(64, '\0'),
        std::string("url(\0\0 \0)\"\0\n\0", 13),
        std::string(100000, '{') + std::string(100000, '('),
        std::string(100000, '[') + "url(" + std::string(50000, ')'),
        "a{" + std::string(200000, ' ') + "}",
    };
    {
        std::string bytes;
        // A fixed seed gives the same 100000 bytes on every run, and any value from 0 to 255 can
        // turn up.
        std::mt19937 random(7);
        for (int i = 0; i < 100000; ++i)
            bytes += static_cast<char>(random() & 0xFF);
        sheets.push_back(bytes);
    }
    {
        // 10 MB of realistic rules, and a string left open at the end.
        std::string big;
        const std::string rule = ".c { background: url(img/a.png) no-repeat; content: \"\\201C\"; "
                                 "margin: -1.5e2px 3% } /* note */\r\n";
        while (big.size() < 10 * 1000 * 1000)
            big += rule;
        // The last piece is url(" followed by the rule without its \r\n, so the sheet ends inside
        // an open quoted string.
        sheets.push_back(big + "url(\"" + rule.substr(0, rule.size() - 2));
    }
    // The spans from Urls must come in order without overlap and stay within the sheet; an empty
    // span is allowed.
    for (std::size_t i = 0; i < sheets.size(); ++i) {
        SCOPED_TRACE("sheet " + std::to_string(i) + ", " + std::to_string(sheets[i].size()) +
                     " bytes");
        ExpectCoveredOnce(sheets[i], Tokenize(sheets[i]));
        std::size_t last = 0;
        for (const auto &url : Urls(sheets[i])) {
            EXPECT_LE(last, url.begin);
            EXPECT_LE(url.begin, url.end);
            EXPECT_LE(url.end, sheets[i].size());
            last = url.end;
        }
    }
}

// A span's bytes and its value; == and PrintTo let gtest compare lists of them and print them on
// failure.
struct FoundUrl {
    std::string text;  // the URL's bytes in the sheet
    std::string value; // its value
    bool operator==(const FoundUrl &o) const { return text == o.text && value == o.value; }
};

void PrintTo(const FoundUrl &f, std::ostream *out) {
    *out << "`" << f.text << "` " << f.value;
}

std::vector<FoundUrl> FoundIn(std::string_view sheet) {
    std::vector<FoundUrl> found;
    for (const auto &url : Urls(sheet))
        found.push_back({std::string(sheet.substr(url.begin, url.end - url.begin)), url.value});
    return found;
}

const std::string kSheet = R"css(@charset "utf-8";
@import "base.css";
@import url(theme.css) screen;
@IMPORT url( "print.css" ) print;
@import /* why */ 'x.css';
@namespace svg "http://www.w3.org/2000/svg";
@font-face {
  font-family: X;
  src: url(fonts/x.woff2) format("woff2"), src("fonts/x.ttf");
}
body { background: URL( 'img/bg.png' ) no-repeat, url(img/a\ b.png) }
.icon::before { content: "url(not-a-url.png)"; }
/* url(commented.png) */
.x { background-image: url(data:image/png;base64,AAAA); }
.y { mask: url(  "m.svg#frag"  ); cursor: url(c\2e cur), auto }
.bad { background: url(a b.png); list-style: url("broken
); }
)css";

// A span holds only the URL's text, without "url(", whitespace or quotes. Escapes stay in the text
// and are resolved in the value, so "c\\2e cur" reads "c.cur". The charset, the namespace,
// format("woff2"), the content string, the comment and both bad URLs give nothing. An open string
// after @import and an open url( still count.
TEST(CssUrlsTest, EveryUrlOfARealSheet) {
    const std::vector<FoundUrl> expected = {
        {"base.css", "base.css"},
        {"theme.css", "theme.css"},
        {"print.css", "print.css"},
        {"x.css", "x.css"},
        {"fonts/x.woff2", "fonts/x.woff2"},
        {"fonts/x.ttf", "fonts/x.ttf"},
        {"img/bg.png", "img/bg.png"},
        {"img/a\\ b.png", "img/a b.png"},
        {"data:image/png;base64,AAAA", "data:image/png;base64,AAAA"},
        {"m.svg#frag", "m.svg#frag"},
        {"c\\2e cur", "c.cur"},
    };
    EXPECT_EQ(FoundIn(kSheet), expected);
    EXPECT_EQ(FoundIn("background:url(a.png);color:red;background-image:url('b.png')"),
              (std::vector<FoundUrl>{{"a.png", "a.png"}, {"b.png", "b.png"}}));
    EXPECT_EQ(FoundIn("@import 'unterminated.css"),
              (std::vector<FoundUrl>{{"unterminated.css", "unterminated.css"}}));
    EXPECT_EQ(FoundIn("a{b:url(x.png"), (std::vector<FoundUrl>{{"x.png", "x.png"}}));
}

// A copier puts a new URL in each URL's place and keeps every other byte: the sheet it makes
// has the same tokens elsewhere and the new URLs in their places.
TEST(CssUrlsTest, ReplacingTheSpansKeepsTheRest) {
    // copy gets the bytes between spans and a new URL in each span's place; at marks the end of
    // the last span copied.
    std::string copy;
    std::size_t at = 0;
    std::vector<std::string> written;
    for (const auto &url : Urls(kSheet)) {
        copy += kSheet.substr(at, url.begin - at);
        // A span that starts just after a quote lies inside a string, and that string's own quotes
        // stay in the copy.
        const bool quoted =
            url.begin > 0 && (kSheet[url.begin - 1] == '"' || kSheet[url.begin - 1] == '\'');
        const std::string replacement = "../" + url.value;
        // Between a string's quotes goes the quoted text without its quotes (the sheet's URLs
        // hold no quote); in a url token's place, the quoted string whole.
        const std::string text = QuoteString(replacement);
        // In a url token's place the whole quoted string goes in, so url(theme.css) becomes
        // url("../theme.css"), which Urls still reads as a URL.
        copy += quoted ? text.substr(1, text.size() - 2) : text;
        written.push_back(replacement);
        at = url.end;
    }
    copy += kSheet.substr(at);
    std::vector<std::string> values;
    for (const auto &url : Urls(copy))
        values.push_back(url.value);
    // Reading the copy must find exactly the written values, in the same order.
    EXPECT_EQ(values, written);
    // The content string and the bad url were not spans, so they must come through unchanged.
    EXPECT_NE(copy.find("content: \"url(not-a-url.png)\""), std::string::npos);
    EXPECT_NE(copy.find("url(a b.png)"), std::string::npos);
}

// QuoteString escapes a double quote and a backslash with a backslash, and writes control bytes as
// lowercase hex followed by a space; single quotes and non-ASCII bytes stay as they are. The space
// ends each escape, so in "\rcafe" the escape "\\d " cannot take in "cafe". Each result must
// tokenize back to one String that holds the value.
TEST(CssQuoteStringTest, ReadsBackAsTheValue) {
    struct Case {
        std::string value, quoted;
    };
    const std::vector<Case> cases = {
        {"", "\"\""},
        {"a.png", "\"a.png\""},
        {"it's", "\"it's\""},
        {"a\"b\\c", "\"a\\\"b\\\\c\""},
        {"line\nbreak", "\"line\\a break\""},
        {"\rcafe", "\"\\d cafe\""},
        {"\f\t\x1F\x7F", "\"\\c \\9 \\1f \\7f \""},
        {"\xC3\xA9 \xF0\x9F\x98\x80", "\"\xC3\xA9 \xF0\x9F\x98\x80\""},
        {"url(x)", "\"url(x)\""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(QuoteString(c.value), c.quoted);
        const std::vector<Token> tokens = Tokenize(c.quoted);
        ASSERT_EQ(tokens.size(), 1u);
        EXPECT_EQ(tokens[0].kind, Kind::String);
        EXPECT_EQ(tokens[0].value, c.value);
    }
    // NUL cannot be written in CSS: it is what a NUL would have been read as.
    EXPECT_EQ(QuoteString(std::string("a\0b", 3)), "\"a" + kFffd + "b\"");
}

} // namespace
