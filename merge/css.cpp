// The tokenizer of CSS Syntax Level 3, on the bytes as given: CR, FF and CR LF are read as one
// newline and NUL as U+FFFD where the preprocessing would have made them so, and a token's span
// is always in the original text. Every byte from 0x80 up is part of a non-ASCII code point,
// which is an ident code point (as browsers take them), so multi-byte characters need decoding
// only where they go into a value.
#include "css.h"

#include <algorithm>
#include <cstdint>

#include "utf8.h"

namespace weavelot::css {
namespace {

constexpr int kEof = -1;

bool IsDigit(int c) {
    return c >= '0' && c <= '9';
}
bool IsHex(int c) {
    return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
int HexValue(int c) {
    return IsDigit(c) ? c - '0' : (c | 0x20) - 'a' + 10;
}
bool IsLetter(int c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool IsWhitespace(int c) {
    return c == '\n' || c == '\t' || c == ' ';
}
// NUL is U+FFFD, a non-ASCII code point.
bool IsIdentStart(int c) {
    return IsLetter(c) || c >= 0x80 || c == '_' || c == 0;
}
bool IsIdent(int c) {
    return IsIdentStart(c) || IsDigit(c) || c == '-';
}
bool IsNonPrintable(int c) {
    return (c >= 0x01 && c <= 0x08) || c == 0x0B || (c >= 0x0E && c <= 0x1F) || c == 0x7F;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return (x | (IsLetter(x) ? 0x20 : 0)) == (y | (IsLetter(y) ? 0x20 : 0));
           });
}

void AppendUtf8(std::string &out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

class Tokenizer {
public:
    explicit Tokenizer(std::string_view text) : text_(text) {}

    /// The next token, false at the end. For a string or url token, contentBegin_ and
    /// contentEnd_ then hold the span of its value's text.
    bool Next(Token &token);

    std::size_t contentBegin_ = 0, contentEnd_ = 0;

private:
    // The code point at byte i as the preprocessing left it, as far as the rules look at it.
    int At(std::size_t i) const {
        if (i >= text_.size())
            return kEof;
        const unsigned char c = text_[i];
        return c == '\r' || c == '\f' ? '\n' : c;
    }
    // Where the code point after the one at i begins, for whitespace and newlines.
    std::size_t Step(std::size_t i) const {
        return text_[i] == '\r' && i + 1 < text_.size() && text_[i + 1] == '\n' ? i + 2 : i + 1;
    }
    bool ValidEscape(std::size_t i) const { return At(i) == '\\' && At(i + 1) != '\n'; }
    bool StartsIdent(std::size_t i) const {
        const int c = At(i);
        if (c == '-')
            return IsIdentStart(At(i + 1)) || At(i + 1) == '-' || ValidEscape(i + 1);
        return IsIdentStart(c) || ValidEscape(i);
    }
    bool StartsNumber(std::size_t i) const {
        const int c = At(i);
        if (c == '+' || c == '-')
            return IsDigit(At(i + 1)) || (At(i + 1) == '.' && IsDigit(At(i + 2)));
        if (c == '.')
            return IsDigit(At(i + 1));
        return IsDigit(c);
    }

    void AppendCodePoint(std::string &value);
    void ConsumeEscape(std::string &value);
    std::string ConsumeIdentSequence();
    void ConsumeNumeric(Token &token);
    void ConsumeIdentLike(Token &token);
    void ConsumeString(Token &token, char quote);
    void ConsumeUrl(Token &token);
    void ConsumeBadUrlRemnants();

    std::string_view text_;
    std::size_t p_ = 0;
};

// Takes the code point at p_ into value, decoded.
void Tokenizer::AppendCodePoint(std::string &value) {
    const unsigned char c = text_[p_];
    if (c == 0) {
        value += utf8::kReplacement;
        ++p_;
    } else if (c == '\r' || c == '\f') {
        value += '\n';
        p_ = Step(p_);
    } else {
        const int n = utf8::SequenceLength(text_, p_);
        if (n < 0)
            value += utf8::kReplacement;
        else
            value.append(text_, p_, n);
        p_ += n < 0 ? -n : n;
    }
}

// The escape whose "\" was just consumed.
void Tokenizer::ConsumeEscape(std::string &value) {
    const int c = At(p_);
    if (c == kEof) {
        value += utf8::kReplacement;
    } else if (IsHex(c)) {
        std::uint32_t cp = 0;
        for (int n = 0; n < 6 && IsHex(At(p_)); ++n)
            cp = cp * 16 + HexValue(At(p_++));
        if (IsWhitespace(At(p_)))
            p_ = Step(p_);
        if (cp == 0 || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
            value += utf8::kReplacement;
        else
            AppendUtf8(value, cp);
    } else {
        AppendCodePoint(value);
    }
}

std::string Tokenizer::ConsumeIdentSequence() {
    std::string value;
    for (;;) {
        if (IsIdent(At(p_))) {
            AppendCodePoint(value);
        } else if (ValidEscape(p_)) {
            ++p_;
            ConsumeEscape(value);
        } else {
            return value;
        }
    }
}

void Tokenizer::ConsumeNumeric(Token &token) {
    if (At(p_) == '+' || At(p_) == '-')
        ++p_;
    while (IsDigit(At(p_)))
        ++p_;
    if (At(p_) == '.' && IsDigit(At(p_ + 1))) {
        p_ += 2;
        while (IsDigit(At(p_)))
            ++p_;
    }
    if (At(p_) == 'e' || At(p_) == 'E') {
        const int sign = At(p_ + 1) == '+' || At(p_ + 1) == '-' ? 1 : 0;
        if (IsDigit(At(p_ + 1 + sign))) {
            p_ += 2 + sign;
            while (IsDigit(At(p_)))
                ++p_;
        }
    }
    if (StartsIdent(p_)) {
        token.kind = Token::Kind::Dimension;
        token.value = ConsumeIdentSequence();
    } else if (At(p_) == '%') {
        token.kind = Token::Kind::Percentage;
        ++p_;
    } else {
        token.kind = Token::Kind::Number;
    }
}

void Tokenizer::ConsumeIdentLike(Token &token) {
    token.value = ConsumeIdentSequence();
    if (At(p_) != '(') {
        token.kind = Token::Kind::Ident;
        return;
    }
    ++p_;
    token.kind = Token::Kind::Function;
    if (!EqualsIgnoringCase(token.value, "url"))
        return;
    // url( followed by a quote is a function whose argument is a string; one whitespace is
    // left for a token of its own.
    while (IsWhitespace(At(p_)) && IsWhitespace(At(Step(p_))))
        p_ = Step(p_);
    const auto quote = [](int c) { return c == '"' || c == '\''; };
    if (quote(At(p_)) || (IsWhitespace(At(p_)) && quote(At(Step(p_)))))
        return;
    ConsumeUrl(token);
}

void Tokenizer::ConsumeString(Token &token, char quote) {
    token.kind = Token::Kind::String;
    contentBegin_ = ++p_;
    for (;;) {
        const int c = At(p_);
        if (c == quote || c == kEof) {
            contentEnd_ = p_;
            if (c != kEof)
                ++p_;
            return;
        }
        if (c == '\n') {
            // The newline is not the string's: it begins the next token.
            token.kind = Token::Kind::BadString;
            token.value.clear();
            return;
        }
        if (c == '\\') {
            ++p_;
            if (At(p_) == '\n')
                p_ = Step(p_);
            else if (At(p_) != kEof)
                ConsumeEscape(token.value);
        } else {
            AppendCodePoint(token.value);
        }
    }
}

void Tokenizer::ConsumeUrl(Token &token) {
    token.kind = Token::Kind::Url;
    token.value.clear();
    while (IsWhitespace(At(p_)))
        p_ = Step(p_);
    contentBegin_ = p_;
    for (;;) {
        const int c = At(p_);
        if (c == ')' || c == kEof) {
            contentEnd_ = p_;
            if (c != kEof)
                ++p_;
            return;
        }
        if (IsWhitespace(c)) {
            contentEnd_ = p_;
            while (IsWhitespace(At(p_)))
                p_ = Step(p_);
            if (At(p_) == ')' || At(p_) == kEof) {
                if (At(p_) != kEof)
                    ++p_;
                return;
            }
        } else if (c == '\\' && ValidEscape(p_)) {
            ++p_;
            ConsumeEscape(token.value);
            continue;
        } else if (c != '"' && c != '\'' && c != '(' && c != '\\' && !IsNonPrintable(c)) {
            AppendCodePoint(token.value);
            continue;
        }
        token.kind = Token::Kind::BadUrl;
        token.value.clear();
        ConsumeBadUrlRemnants();
        return;
    }
}

void Tokenizer::ConsumeBadUrlRemnants() {
    for (;;) {
        const int c = At(p_);
        if (c == kEof)
            return;
        if (c == ')') {
            ++p_;
            return;
        }
        if (ValidEscape(p_)) {
            // An escaped ")" does not end it.
            ++p_;
            std::string ignored;
            ConsumeEscape(ignored);
        } else {
            p_ = Step(p_);
        }
    }
}

bool Tokenizer::Next(Token &token) {
    using Kind = Token::Kind;
    token.value.clear();
    token.begin = p_;
    const int c = At(p_);
    if (c == kEof)
        return false;
    const auto single = [&](Kind kind, std::size_t length = 1) {
        token.kind = kind;
        p_ += length;
    };
    if (c == '/' && At(p_ + 1) == '*') {
        const std::size_t close = text_.find("*/", p_ + 2);
        token.kind = Kind::Comment;
        p_ = close == std::string_view::npos ? text_.size() : close + 2;
    } else if (IsWhitespace(c)) {
        token.kind = Kind::Whitespace;
        while (IsWhitespace(At(p_)))
            p_ = Step(p_);
    } else if (c == '"' || c == '\'') {
        ConsumeString(token, static_cast<char>(c));
    } else if (c == '#' && (IsIdent(At(p_ + 1)) || ValidEscape(p_ + 1))) {
        ++p_;
        token.kind = Kind::Hash;
        token.value = ConsumeIdentSequence();
    } else if (c == '(') {
        single(Kind::OpenParen);
    } else if (c == ')') {
        single(Kind::CloseParen);
    } else if (c == ',') {
        single(Kind::Comma);
    } else if (c == ':') {
        single(Kind::Colon);
    } else if (c == ';') {
        single(Kind::Semicolon);
    } else if (c == '[') {
        single(Kind::OpenSquare);
    } else if (c == ']') {
        single(Kind::CloseSquare);
    } else if (c == '{') {
        single(Kind::OpenCurly);
    } else if (c == '}') {
        single(Kind::CloseCurly);
    } else if (StartsNumber(p_)) {
        ConsumeNumeric(token);
    } else if (c == '-' && At(p_ + 1) == '-' && At(p_ + 2) == '>') {
        single(Kind::Cdc, 3);
    } else if (c == '<' && text_.substr(p_ + 1, 3) == "!--") {
        single(Kind::Cdo, 4);
    } else if (c == '@' && StartsIdent(p_ + 1)) {
        ++p_;
        token.kind = Kind::AtKeyword;
        token.value = ConsumeIdentSequence();
    } else if (StartsIdent(p_)) {
        ConsumeIdentLike(token);
    } else {
        token.kind = Kind::Delim;
        AppendCodePoint(token.value);
    }
    token.end = p_;
    return true;
}

} // namespace

std::vector<Token> Tokenize(std::string_view text) {
    // Counted first, so that the tokens are written once, into memory of their size: a growing
    // vector would copy them at every step and touch twice the pages.
    std::size_t count = 0;
    Token token{};
    for (Tokenizer counter(text); counter.Next(token);)
        ++count;
    std::vector<Token> tokens;
    tokens.reserve(count);
    for (Tokenizer tokenizer(text); tokenizer.Next(token);)
        tokens.push_back(token);
    return tokens;
}

std::vector<UrlAt> Urls(std::string_view text) {
    using Kind = Token::Kind;
    std::vector<UrlAt> urls;
    Tokenizer tokenizer(text);
    Token token{};
    bool wantString = false; // after url(, src( or @import
    while (tokenizer.Next(token)) {
        if (wantString && (token.kind == Kind::Whitespace || token.kind == Kind::Comment))
            continue;
        if (token.kind == Kind::Url || (wantString && token.kind == Kind::String))
            urls.push_back({tokenizer.contentBegin_, tokenizer.contentEnd_, token.value});
        wantString = (token.kind == Kind::Function && (EqualsIgnoringCase(token.value, "url") ||
                                                       EqualsIgnoringCase(token.value, "src"))) ||
                     (token.kind == Kind::AtKeyword && EqualsIgnoringCase(token.value, "import"));
    }
    return urls;
}

std::string QuoteString(std::string_view value) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out = "\"";
    for (const char c : value) {
        const auto b = static_cast<unsigned char>(c);
        if (b == 0) {
            out += utf8::kReplacement;
        } else if (b < 0x20 || b == 0x7F) {
            // As a code point, ended by a space, so that a hex digit after it stays itself.
            out += '\\';
            if (b >= 0x10)
                out += kDigits[b >> 4];
            out += kDigits[b & 0xF];
            out += ' ';
        } else {
            if (c == '"' || c == '\\')
                out += '\\';
            out += c;
        }
    }
    return out + "\"";
}

} // namespace weavelot::css
