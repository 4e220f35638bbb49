// The HTML tokenizer: html5lib-tests' tokenizer cases, hostile input fed in pieces of every size,
// the elements a browser reads as text, the window, and character references.
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "html.h"

namespace html = weavelot::html;
using html::Open;
using html::Tokenizer;
using namespace std::literals;

namespace {

// A small JSON reader, enough for html5lib-tests' files.
struct Json {
    // Value() leaves a fresh Json as Null for the literal null, so Null is also what an empty
    // default-constructed value reads as.
    enum class Type { Null, Bool, Number, String, Array, Object } type = Type::Null;
    bool boolean = false;
    std::string string; // UTF-8
    // Only ever set to true, by ReadEscape; the test reads it to skip a case rather than compare
    // bytes that no valid UTF-8 input could produce.
    bool loneSurrogate =
        false; // the string had a \u escape of half a pair, which UTF-8 cannot hold
    // items holds an Array's elements; members holds an Object's pairs in document order, keeping
    // a repeated key as a second pair rather than replacing the first.
    std::vector<Json> items;
    std::vector<std::pair<std::string, Json>> members;

    // Linear search that returns the first member with the key, or null when none matches; on any
    // non-Object it returns null because members is empty.
    const Json *Find(std::string_view key) const {
        for (const auto &[name, value] : members)
            if (name == key)
                return &value;
        return nullptr;
    }
};

// Encodes one code point by range into one to four bytes; for example 0xE9 is under 0x800, giving
// 0xC0|3 = 0xC3 and 0x80|0x29 = 0xA9. A surrogate half still gets three bytes here, which is why
// callers track the lone flag beside it.
void AppendUtf8(std::string &out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | cp >> 6);
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | cp >> 12);
        out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | cp >> 18);
        out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Reads the four hex digits of a \u escape at text[i], and the low half of a pair after it.
std::uint32_t ReadEscape(std::string_view text, std::size_t &i, bool &lone) {
    // Returns nothing when fewer than four characters remain or any of them is not a hex digit;
    // "00e9" builds 0, 0, 14, 233 digit by digit.
    const auto hex4 = [&](std::size_t at) -> std::optional<std::uint32_t> {
        if (at + 4 > text.size())
            return std::nullopt;
        std::uint32_t v = 0;
        for (std::size_t k = at; k < at + 4; ++k) {
            const char c = text[k];
            const int d = c >= '0' && c <= '9'   ? c - '0'
                          : c >= 'a' && c <= 'f' ? c - 'a' + 10
                          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                 : -1;
            if (d < 0)
                return std::nullopt;
            v = v * 16 + static_cast<std::uint32_t>(d);
        }
        return v;
    };
    // The first four digits must be there; a malformed escape makes the whole JSON document fail
    // to load.
    const auto first = hex4(i);
    if (!first)
        throw std::runtime_error("bad \\u escape");
    i += 4;
    std::uint32_t cp = *first;
    if (cp >= 0xD800 && cp <= 0xDBFF && text.substr(i, 2) == "\\u") {
        const auto second = hex4(i + 2);
        if (second && *second >= 0xDC00 && *second <= 0xDFFF) {
            // Skips the backslash, the u and the low half's four digits, so the caller resumes
            // after the pair.
            i += 6;
            return 0x10000 + ((cp - 0xD800) << 10) + (*second - 0xDC00);
        }
    }
    // A high half with no low half after it, or a low half on its own, reaches here; lone is only
    // raised, never cleared, so one such escape marks the whole case.
    if (cp >= 0xD800 && cp <= 0xDFFF)
        lone = true;
    return cp;
}

// Recursive-descent reader over a string_view with one cursor; the text must outlive the reader,
// which the call in TokensAsExpected keeps by holding the file's string as a temporary until the
// end of that full expression.
class JsonReader {
public:
    explicit JsonReader(std::string_view text) : text_(text) {}

    // Reads one value and then requires that only whitespace remains; any trailing text throws
    // instead of being ignored.
    Json Document() {
        Json value = Value();
        Space();
        if (i_ != text_.size())
            throw std::runtime_error("text after the JSON value");
        return value;
    }

private:
    // Skips exactly the four JSON whitespace characters: space, tab, CR and LF.
    void Space() {
        while (i_ < text_.size() &&
               std::string_view(" \t\r\n").find(text_[i_]) != std::string_view::npos)
            ++i_;
    }
    // Skips whitespace first, then consumes c only if it is the next character; Expect and the
    // list loops rely on this to step over separators.
    bool Eat(char c) {
        Space();
        if (i_ < text_.size() && text_[i_] == c) {
            ++i_;
            return true;
        }
        return false;
    }
    void Expect(char c) {
        if (!Eat(c))
            throw std::runtime_error(std::string("expected ") + c + " at " + std::to_string(i_));
    }
    // Matches the word literally at the cursor without skipping whitespace, so it depends on Value
    // having already called Space.
    bool Word(std::string_view word) {
        if (text_.substr(i_, word.size()) != word)
            return false;
        i_ += word.size();
        return true;
    }
    Json Value() {
        Space();
        Json v;
        if (i_ >= text_.size())
            throw std::runtime_error("unexpected end of JSON");
        const char c = text_[i_];
        if (c == '{') {
            v.type = Json::Type::Object;
            ++i_;
            // Eat('}') handles the empty object; otherwise members repeat while a comma follows,
            // and the closing brace is required.
            if (!Eat('}')) {
                do {
                    Space();
                    // Space must run first because String checks the quote at the cursor without
                    // skipping whitespace itself.
                    Json key = String();
                    Expect(':');
                    v.members.emplace_back(key.string, Value());
                } while (Eat(','));
                Expect('}');
            }
        } else if (c == '[') {
            v.type = Json::Type::Array;
            ++i_;
            // Same pattern as objects: an immediate ']' is the empty array, otherwise values
            // separated by commas.
            if (!Eat(']')) {
                do
                    v.items.push_back(Value());
                while (Eat(','));
                Expect(']');
            }
        } else if (c == '"') {
            v = String();
        } else if (Word("null")) {
        } else if (Word("true") || Word("false")) {
            v.type = Json::Type::Bool;
            v.boolean = text_[i_ - 1] == 'e' && text_[i_ - 2] == 'u';
        } else {
            // Numbers are only stepped over, never converted, since nothing compares them; a
            // character outside this set advances nothing, and the next Expect or the
            // trailing-text check then throws.
            v.type = Json::Type::Number;
            while (i_ < text_.size() &&
                   std::string_view("+-.eE0123456789").find(text_[i_]) != std::string_view::npos)
                ++i_;
        }
        return v;
    }
    // Builds the decoded string byte by byte; bytes other than the quote and backslash are copied
    // unchanged, so UTF-8 in the file passes through.
    Json String() {
        Json v;
        v.type = Json::Type::String;
        if (text_[i_] != '"')
            throw std::runtime_error("expected a string at " + std::to_string(i_));
        ++i_;
        while (true) {
            if (i_ >= text_.size())
                throw std::runtime_error("unterminated string");
            const char c = text_[i_++];
            if (c == '"')
                break;
            if (c != '\\') {
                v.string += c;
                continue;
            }
            const char e = text_[i_++];
            switch (e) {
            case 'n':
                v.string += '\n';
                break;
            case 't':
                v.string += '\t';
                break;
            case 'r':
                v.string += '\r';
                break;
            case 'b':
                v.string += '\b';
                break;
            case 'f':
                v.string += '\f';
                break;
            case 'u':
                // Passes the string's own flag so a lone half is recorded on this value and read
                // later by ExpectedTokens or the test.
                AppendUtf8(v.string, ReadEscape(text_, i_, v.loneSurrogate));
                break;
            default:
                v.string += e;
                break;
            }
        }
        return v;
    }

    std::string_view text_;
    std::size_t i_ = 0;
};

// The second round of unescaping that doubleEscaped cases ask for: \uHHHH only.
std::string Unescape(std::string_view text, bool &lone) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        if (text.substr(i, 2) == "\\u") {
            i += 2;
            AppendUtf8(out, ReadEscape(text, i, lone));
        } else {
            out += text[i++];
        }
    }
    return out;
}

// Both sides of every comparison pass through this, so a mismatch prints readably: quote and
// backslash are backslashed, control bytes and 0x7F become \xHH (a newline, byte 10, becomes
// \x0a), and bytes from 0x80 up pass unchanged.
std::string Quote(std::string_view s) {
    std::string out = "\"";
    for (const unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7F) {
            static const char kHex[] = "0123456789abcdef";
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// Each NUL byte becomes the same three-byte sequence the expected output uses for it; every other
// byte is copied.
std::string ReplaceNul(std::string_view s) {
    std::string out;
    for (const char c : s)
        out += c == '\0' ? std::string("\xEF\xBF\xBD") : std::string(1, c);
    return out;
}

// The std::map orders attributes by name, so the order they had in the tag does not affect the
// string; e.g. tag a with b="c" gives StartTag "a" {"b"="c" }.
std::string StartTagToken(const std::string &name,
                          const std::map<std::string, std::string> &attributes, bool selfClosing) {
    std::string out = "StartTag " + Quote(name) + " {";
    for (const auto &[key, value] : attributes)
        out += Quote(key) + "=" + Quote(value) + " ";
    return out + "}" + (selfClosing ? " self-closing" : "");
}

// A missing field prints as null and a present one quoted, so an empty identifier differs from an
// absent one; e.g. name html with no identifiers gives DOCTYPE "html" null null.
std::string DoctypeToken(const std::optional<std::string> &name,
                         const std::optional<std::string> &publicId,
                         const std::optional<std::string> &systemId, bool quirks) {
    const auto field = [](const std::optional<std::string> &f) {
        return f ? " " + Quote(*f) : std::string(" null");
    };
    return "DOCTYPE" + field(name) + field(publicId) + field(systemId) + (quirks ? " quirks" : "");
}

// The tokens in html5lib-tests' form, from what the tokenizer hands on: text decoded as its state
// decodes it, adjacent characters joined, a tag's attributes by name (the first of a name wins).
class TokenList : public html::Handler {
public:
    // The state starts as the case's initial state; TagSeen later moves it to Data.
    explicit TokenList(Tokenizer::State state) : state_(state) {}

    std::vector<std::string> tokens;

    // Text is only collected here; decoding waits until a tag or markup arrives, so a reference
    // cut across two Text calls, as in the byte-at-a-time run, decodes whole.
    void Text(std::string_view bytes) override { raw_.append(bytes); }
    // Attributes marked duplicate are dropped, and emplace would keep the first of a name anyway,
    // matching the expected tokens built the same way.
    void TagSeen(const html::Tag &tag) override {
        if (tag.end) {
            Push("EndTag " + Quote(tag.name));
        } else {
            std::map<std::string, std::string> attributes;
            for (const html::Attribute &a : tag.attributes)
                if (!a.duplicate)
                    attributes.emplace(a.name, a.value);
            Push(StartTagToken(tag.name, attributes, tag.selfClosing));
        }
        // Without following elements, any tag seen ends a raw-text state (only its end tag can).
        state_ = Tokenizer::State::Data;
    }
    // Decode runs before the pieces are kept, so the text before the markup is decoded in the
    // state it arrived in; pieces gather in markup_ until the last one arrives.
    void Markup(Open kind, std::string_view bytes, bool last) override {
        Decode();
        markup_.append(bytes);
        if (!last)
            return;
        // Only comments and doctypes become tokens; any other kind of markup is dropped once its
        // last piece is in.
        if (kind == Open::Comment) {
            Push("Comment " + Quote(html::CommentData(markup_)));
        } else if (kind == Open::Doctype) {
            const html::Doctype d = html::ParseDoctype(markup_);
            Push(DoctypeToken(d.name, d.publicId, d.systemId, d.forceQuirks));
        }
        // Cleared so the next comment or doctype starts empty.
        markup_.clear();
    }
    // With the window these cases use, only a tag the input ended in comes here, and the
    // standard drops such a tag.
    void LongTag(bool, const std::string &, std::string_view, bool) override { Decode(); }
    // An empty token only flushes the characters still pending; call it after the tokenizer's
    // Finish so text handed at the end is included.
    void Done() { Push({}); }

private:
    // Text is decoded as the state it came in decodes it.
    void Decode() {
        // Data decodes references, Rcdata replaces NUL bytes and then decodes references, and
        // every other state only replaces NUL bytes; false selects the text rules that
        // DataAndAttributeRules checks.
        if (state_ == Tokenizer::State::Data)
            characters_ += html::DecodeReferences(raw_, false);
        else if (state_ == Tokenizer::State::Rcdata)
            characters_ += html::DecodeReferences(ReplaceNul(raw_), false);
        else
            characters_ += ReplaceNul(raw_);
        raw_.clear();
    }
    // Pending text is decoded and joined into one Character token placed before the given token,
    // so adjacent characters never split whatever Text calls they came in.
    void Push(std::string token) {
        Decode();
        if (!characters_.empty())
            tokens.push_back("Character " + Quote(characters_));
        characters_.clear();
        if (!token.empty())
            tokens.push_back(std::move(token));
    }

    // The state used by Decode; it starts as the case's state and becomes Data at the first tag.
    Tokenizer::State state_;
    // raw_ is text not yet decoded, markup_ the pieces of the comment or doctype still open,
    // characters_ decoded text not yet pushed as a token.
    std::string raw_, markup_, characters_;
};

// CR LF and CR become LF before tokenizing, as the cases expect of the input stream.
std::string Preprocess(std::string_view input) {
    std::string out;
    for (std::size_t i = 0; i < input.size(); ++i) {
        // A CR is dropped when an LF follows it and becomes LF otherwise; for example "a\r\nb\rc"
        // becomes "a\nb\nc".
        if (input[i] != '\r')
            out += input[i];
        else if (i + 1 == input.size() || input[i + 1] != '\n')
            out += '\n';
    }
    return out;
}

// A piece larger than the input feeds it in one call; a piece of 1 feeds each byte alone. The
// tokens must not depend on which is used.
std::vector<std::string> Tokenize(const std::string &input, Tokenizer::State state,
                                  const std::string &lastStartTag, std::size_t piece) {
    TokenList list(state);
    // The third argument is the follow flag named in Feed below; with it off the tokenizer keeps
    // to the state Start gives it, and TokenList tracks state changes itself.
    Tokenizer tokenizer(list, Tokenizer::kWindow, false);
    // Start sets the initial state and the last start tag name, which the expected output relies
    // on for which end tag closes raw text.
    tokenizer.Start(state, lastStartTag);
    for (std::size_t at = 0; at < input.size(); at += piece)
        tokenizer.Feed(std::string_view(input).substr(at, piece));
    tokenizer.Finish();
    list.Done();
    return list.tokens;
}

// Rebuilds the expected output in TokenList's strings: strings unescaped again for doubleEscaped
// cases (otherwise their lone flag is picked up), JSON null turned into an absent field, and
// Character tokens joined.
std::vector<std::string> ExpectedTokens(const Json &output, bool doubleEscaped, bool &lone) {
    const auto str = [&](const Json &v) {
        return doubleEscaped ? Unescape(v.string, lone)
                             : (lone = lone || v.loneSurrogate, v.string);
    };
    const auto opt = [&](const Json &v) {
        return v.type == Json::Type::Null ? std::nullopt : std::optional<std::string>(str(v));
    };
    std::vector<std::string> tokens;
    std::string characters;
    for (const Json &token : output.items) {
        // at() throws on a malformed token array instead of reading past its end.
        const std::string &kind = token.items.at(0).string;
        if (kind == "Character") {
            characters += str(token.items.at(1));
            continue;
        }
        if (!characters.empty())
            tokens.push_back("Character " + Quote(characters));
        characters.clear();
        if (kind == "StartTag") {
            std::map<std::string, std::string> attributes;
            for (const auto &[key, value] : token.items.at(2).members)
                attributes.emplace(doubleEscaped ? Unescape(key, lone) : key, str(value));
            // The self-closing flag is an optional fourth item; when absent the tag is not
            // self-closing.
            const bool selfClosing = token.items.size() > 3 && token.items[3].boolean;
            tokens.push_back(StartTagToken(str(token.items.at(1)), attributes, selfClosing));
        } else if (kind == "EndTag") {
            tokens.push_back("EndTag " + Quote(str(token.items.at(1))));
        } else if (kind == "Comment") {
            tokens.push_back("Comment " + Quote(str(token.items.at(1))));
        } else if (kind == "DOCTYPE") {
            // The fifth DOCTYPE item is true when the doctype is correct, so quirks is its
            // negation.
            tokens.push_back(DoctypeToken(opt(token.items.at(1)), opt(token.items.at(2)),
                                          opt(token.items.at(3)), !token.items.at(4).boolean));
        } else {
            throw std::runtime_error("unknown token " + kind);
        }
    }
    if (!characters.empty())
        tokens.push_back("Character " + Quote(characters));
    return tokens;
}

std::filesystem::path Html5libTests() {
    // Reads the directory from the WEAVELOT_HTML5LIB_TESTS macro, treated as UTF-8 by u8path.
    return std::filesystem::u8path(WEAVELOT_HTML5LIB_TESTS);
}

std::string ReadFile(const std::filesystem::path &path) {
    // Binary mode keeps CR bytes and every other byte as stored; a file that cannot be opened
    // yields an empty string, which the JSON reader then rejects.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// What the tokenizer leaves out, each the reason a case is skipped.
constexpr const char *kCdata =
    "CDATA sections exist only in foreign content (SVG, MathML), which needs a tree builder";
// Each reason is a key of the skipped counts, so one line of output reports how many cases each
// reason covered.
constexpr const char *kSurrogate =
    "a lone surrogate has no UTF-8 form, and the tokenizer reads UTF-8";
constexpr const char *kInfoset = "xmlViolation.test expects the output coerced into an XML infoset";
// Not compared at all: parse errors, which the tokenizer does not report (a copier needs none).

const char *const kFiles[] = {
    "contentModelFlags.test",
    "domjs.test",
    "entities.test",
    "escapeFlag.test",
    "namedEntities.test",
    "numericEntities.test",
    "pendingSpecChanges.test",
    "test1.test",
    "test2.test",
    "test3.test",
    "test4.test",
    "unicodeChars.test",
    "unicodeCharsProblematic.test",
    "xmlViolation.test",
};

// Without the directory every test skips; when the CI variable is "true" a non-fatal failure is
// recorded as well, and the test still skips.
bool Html5libTestsThere() {
    if (std::filesystem::is_directory(Html5libTests() / "tokenizer"))
        return true;
    const char *ci = std::getenv("CI");
    if (ci && std::string_view(ci) == "true")
        ADD_FAILURE() << "html5lib-tests is missing beside the project: " << Html5libTests();
    return false;
}

class Html5libTest : public testing::TestWithParam<const char *> {};

// One test per file: each case runs once per initial state it lists, fed whole and byte at a time,
// and must match the expected tokens both ways.
TEST_P(Html5libTest, TokensAsExpected) {
    if (!Html5libTestsThere())
        GTEST_SKIP() << "html5lib-tests is not beside the project (" << Html5libTests() << ")";
    const std::string file = GetParam();
    const Json root = JsonReader(ReadFile(Html5libTests() / "tokenizer" / file)).Document();
    std::map<std::string, int> skipped;
    int passed = 0, failed = 0;
    // The xmlViolation file keeps its cases under a different key; all of them are counted as
    // skipped.
    if (root.Find("xmlViolationTests")) {
        skipped[kInfoset] = static_cast<int>(root.Find("xmlViolationTests")->items.size());
    } else {
        const Json *tests = root.Find("tests");
        ASSERT_NE(tests, nullptr) << file << " has no tests";
        for (const Json &test : tests->items) {
            const Json *flag = test.Find("doubleEscaped");
            const bool doubleEscaped = flag && flag->boolean;
            bool lone = false;
            const Json &inputJson = *test.Find("input");
            const std::string input =
                Preprocess(doubleEscaped ? Unescape(inputJson.string, lone) : inputJson.string);
            lone = lone || inputJson.loneSurrogate;
            const std::vector<std::string> expected =
                ExpectedTokens(*test.Find("output"), doubleEscaped, lone);
            // A case with no initialStates runs in the Data state only.
            std::vector<std::string> states = {"Data state"};
            if (const Json *initial = test.Find("initialStates")) {
                states.clear();
                for (const Json &s : initial->items)
                    states.push_back(s.string);
            }
            const Json *last = test.Find("lastStartTag");
            // An absent lastStartTag is passed as an empty name.
            const std::string lastStartTag = last ? last->string : std::string();
            for (const std::string &name : states) {
                static const std::map<std::string, Tokenizer::State> kStates = {
                    {"Data state", Tokenizer::State::Data},
                    {"PLAINTEXT state", Tokenizer::State::Plaintext},
                    {"RCDATA state", Tokenizer::State::Rcdata},
                    {"RAWTEXT state", Tokenizer::State::Rawtext},
                    {"Script data state", Tokenizer::State::ScriptData},
                };
                const auto state = kStates.find(name);
                // Only the CDATA section state is allowed to be unknown, counted as skipped; any
                // other name fails the test.
                if (state == kStates.end()) {
                    ASSERT_EQ(name, "CDATA section state") << "an initial state unheard of";
                    ++skipped[kCdata];
                    continue;
                }
                // Checked per state, so the skip count counts one for each state a lone-surrogate
                // case lists.
                if (lone) {
                    ++skipped[kSurrogate];
                    continue;
                }
                const std::string where = file + ": " + test.Find("description")->string + " (" +
                                          name + ") input " + Quote(input);
                // Whole, and a byte at a time: where the input is cut must not matter.
                const auto whole = Tokenize(input, state->second, lastStartTag, input.size() + 1);
                const auto bytewise = Tokenize(input, state->second, lastStartTag, 1);
                EXPECT_EQ(whole, expected) << where;
                EXPECT_EQ(bytewise, expected) << where << ", fed a byte at a time";
                // A state counts as passed only when both ways of feeding produced the expected
                // tokens.
                ++(whole == expected && bytewise == expected ? passed : failed);
            }
        }
    }
    // Prints a per-file tally of passed, failed and skipped cases, beside gtest's own result.
    std::cout << file << ": " << passed << " passed, " << failed << " failed";
    for (const auto &[reason, n] : skipped)
        std::cout << ", " << n << " skipped: " << reason;
    std::cout << "\n";
}

// Names each instance by the file name up to its first dot, so "test1.test" runs as test1.
INSTANTIATE_TEST_SUITE_P(Tokenizer, Html5libTest, testing::ValuesIn(kFiles),
                         [](const testing::TestParamInfo<const char *> &info) {
                             std::string name = info.param;
                             name = name.substr(0, name.find('.'));
                             return name;
                         });

// A file added to html5lib-tests must not go unread.
TEST(Html5libFiles, EveryFileIsRead) {
    if (!Html5libTestsThere())
        GTEST_SKIP() << "html5lib-tests is not beside the project (" << Html5libTests() << ")";
    // Every .test file in the tokenizer directory must appear in kFiles; other files are ignored.
    for (const auto &entry : std::filesystem::directory_iterator(Html5libTests() / "tokenizer")) {
        const std::string name = entry.path().filename().u8string();
        if (entry.path().extension() == ".test") {
            EXPECT_NE(std::find(std::begin(kFiles), std::end(kFiles), name), std::end(kFiles))
                << name << " is not in the list of files read";
        }
    }
}

// Everything the tokenizer hands on, checked against the input as it comes: the events do not
// depend on where Text was cut (adjacent text is joined), and the summary names only the tags
// and markup.
class Recorder : public html::Handler {
public:
    // The input is kept as a view to check each handed piece against, so it must outlive the
    // recorder.
    explicit Recorder(std::string_view input) : input_(input) {}

    std::vector<std::string> events;
    std::vector<std::string> summary;
    // handed is the total bytes passed on; together with inOrder it shows every input byte was
    // handed exactly once and in order.
    std::size_t handed = 0;
    std::size_t largestHeld = 0; // the largest tag, comment or doctype piece handed on
    bool inOrder = true;         // every piece was the input's next bytes

    // Adjacent Text calls extend one "text " event, so events compare equal whatever sizes the
    // input was fed in.
    void Text(std::string_view bytes) override {
        Hand(bytes, false);
        // rfind from position 0 is a starts-with test: a new event starts only when the last one
        // was not text.
        if (events.empty() || events.back().rfind("text ", 0) != 0)
            events.push_back("text ");
        events.back() += bytes;
    }
    // A tag adds the same string to events and summary: name, each attribute with its quoted value
    // when it has one, a duplicate mark, and the closing form.
    void TagSeen(const html::Tag &tag) override {
        Hand(tag.raw, true);
        std::string s = tag.end ? "</" + tag.name : "<" + tag.name;
        for (const html::Attribute &a : tag.attributes) {
            s += " " + a.name;
            if (a.hasValue)
                s += "=" + Quote(a.value);
            if (a.duplicate)
                s += "(duplicate)";
        }
        s += tag.selfClosing ? "/>" : ">";
        events.push_back(s);
        summary.push_back(s);
    }
    // Each piece records its kind and byte count, with last on the final piece; the summary gets
    // the kind name once, when the markup ends.
    void Markup(Open kind, std::string_view bytes, bool last) override {
        Hand(bytes, true);
        static const char *const kKinds[] = {"nothing", "tag", "comment", "doctype"};
        // The kind's numeric value indexes kKinds.
        const std::string name = kKinds[static_cast<int>(kind)];
        events.push_back(name + " " + std::to_string(bytes.size()) + (last ? " last" : ""));
        if (last)
            summary.push_back(name);
    }
    // The ~ marks a tag handed in pieces after outgrowing the window; an empty name gives <~>, as
    // when the name alone did not fit.
    void LongTag(bool end, const std::string &name, std::string_view bytes, bool last) override {
        Hand(bytes, true);
        const std::string s = (end ? "</" : "<") + name + "~>";
        events.push_back(s + " " + std::to_string(bytes.size()) + (last ? " last" : ""));
        if (last)
            summary.push_back(s);
    }

private:
    // inOrder stays true only while each piece equals the input's bytes at the running offset;
    // once it is false, the && skips the comparison.
    void Hand(std::string_view bytes, bool held) {
        inOrder = inOrder && input_.substr(handed, bytes.size()) == bytes;
        handed += bytes.size();
        // Only tag, comment and doctype pieces count toward largestHeld; text is never held as a
        // piece.
        if (held)
            largestHeld = std::max(largestHeld, bytes.size());
    }

    std::string_view input_;
};

// What one Feed run produced, gathered from its Recorder and the tokenizer's final state.
struct Handed {
    std::vector<std::string> events;
    std::string summary;
    Open open = Open::Nothing;
    std::string element;
    bool inOrder = false;
    std::size_t handed = 0, largestHeld = 0;
    // Sampled after each Feed as bytes fed so far minus bytes handed on, so it shows how much the
    // tokenizer kept back.
    std::size_t mostPending = 0; // the most bytes fed and not yet handed on, after any Feed
};

// mostPending counts from the byte `measureFrom` of the input on.
Handed Feed(std::string_view input, std::size_t piece, bool follow = true,
            std::size_t window = Tokenizer::kWindow, std::size_t measureFrom = 0) {
    // follow is on by default, so the tokenizer switches into raw text for elements read as text.
    Recorder recorder(input);
    Tokenizer tokenizer(recorder, window, follow);
    Handed run;
    for (std::size_t at = 0; at < input.size(); at += piece) {
        tokenizer.Feed(input.substr(at, piece));
        // fed caps at the input's size for a short last piece; with 10 bytes fed 4 at a time, the
        // third call gives min(10, 12) = 10.
        const std::size_t fed = std::min(input.size(), at + piece);
        // Bytes fed before measureFrom are not measured, which lets TextIsNotHeld leave out a
        // start tag held whole.
        if (fed > measureFrom)
            run.mostPending = std::max(run.mostPending, fed - recorder.handed);
    }
    // Finish reports what was still open when the input ended, and RawTextElement which element's
    // text it was in.
    run.open = tokenizer.Finish();
    run.element = tokenizer.RawTextElement();
    run.events = std::move(recorder.events);
    for (const std::string &s : recorder.summary)
        run.summary += (run.summary.empty() ? "" : " ") + s;
    run.inOrder = recorder.inOrder;
    run.handed = recorder.handed;
    run.largestHeld = recorder.largestHeld;
    return run;
}

std::string Repeat(std::string_view s, std::size_t n) {
    std::string out;
    // Reserving first avoids regrowth when building the long inputs of the hostile cases.
    out.reserve(s.size() * n);
    for (std::size_t i = 0; i < n; ++i)
        out += s;
    return out;
}

// For n = 2 gives "<div a0=0 a1=1>", every name distinct.
std::string ManyAttributes(std::size_t n) {
    std::string out = "<div";
    for (std::size_t i = 0; i < n; ++i)
        out += " a" + std::to_string(i) + "=" + std::to_string(i);
    return out + ">";
}

// summary is the joined summary of a whole feed; open and element are what Finish and
// RawTextElement must report, Nothing and empty for input that ends with nothing open.
struct HostileCase {
    const char *name;
    std::function<std::string()> input;
    const char *summary;
    Open open = Open::Nothing;
    const char *element = "";
};

// Each input is built by a function so the large ones exist only while their case runs; ~ in a
// summary marks a tag handed in pieces, and a name alone means markup of that kind.
const HostileCase kHostile[] = {
    {"NUL bytes", [] { return std::string("a\0<p\0q x\0y=\0z>\0</p\0q>"sv); },
     "<p\xEF\xBF\xBDq x\xEF\xBF\xBDy=\"\xEF\xBF\xBDz\"> </p\xEF\xBF\xBDq>"},
    {"invalid UTF-8", [] { return std::string("\xff\xfe<a\x80 b=\xc3>\xe2\x82</a\x80>\xc0"); },
     "<a\x80 b=\"\xc3\"> </a\x80>"},
    {"a 100 MB attribute value",
     [] { return "<a href=\"" + std::string(100 << 20, 'x') + "\">after</a>"; }, "<a~> </a>"},
    {"10,000 attributes", [] { return ManyAttributes(10000) + "text"; }, "<div~>"},
    {"< in attribute values", [] { return std::string("<a title=\"1 < 2\" x='<b>' y=<c>>t</a>"); },
     "<a title=\"1 < 2\" x=\"<b>\" y=\"<c\"> </a>"},
    {"</body> inside a script",
     [] { return std::string("<script>if (a</body>b) s = \"</scr\" + \"ipt>\";</script>x"); },
     "<script> </script>"},
    {"a comment and a script inside a script",
     [] { return std::string("<script><!--<script>x</script>y</script>z</script>"); },
     "<script> </script> </script>"},
    {"a comment at the end", [] { return std::string("a<!-- b -"); }, "comment", Open::Comment},
    {"a bogus comment at the end", [] { return std::string("a</3 b"); }, "comment", Open::Comment},
    {"a script at the end", [] { return std::string("<script>var s = '</scr"); }, "<script>",
     Open::RawText, "script"},
    {"a textarea at the end", [] { return std::string("<textarea>a &amp; </textare"); },
     "<textarea>", Open::RawText, "textarea"},
    {"a tag at the end", [] { return std::string("<a href='x>y"); }, "<a~>", Open::Tag},
    {"a tag name at the end", [] { return std::string("x<abc"); }, "<abc~>", Open::Tag},
    {"a doctype at the end", [] { return std::string("<!DOCTYPE html"); }, "doctype",
     Open::Doctype},
    {"plaintext", [] { return std::string("<plaintext></plaintext><b>"); }, "<plaintext>",
     Open::Plaintext, "plaintext"},
    {"a comment longer than the window",
     [] { return "<!--" + Repeat("- > <!-- --! ", 20000) + "-->x"; }, "comment"},
    {"a doctype longer than the window",
     [] { return "<!DOCTYPE html PUBLIC \"" + std::string(200000, 'p') + "\">x"; }, "doctype"},
    {"an end tag with nothing in it", [] { return std::string("a</>b"); }, "nothing"},
};

// gtest calls this to print a parameter, so a failing case is shown by its name.
void PrintTo(const HostileCase &c, std::ostream *out) {
    *out << c.name;
}

class HostileTest : public testing::TestWithParam<HostileCase> {};

// The whole-input run sets the expected events; feeding in pieces of 1, 7 and 4096 bytes must hand
// every byte once, in order, give the same events and open state, and hold no more than the
// window.
TEST_P(HostileTest, EveryByteOnceWithinTheWindowHoweverCut) {
    const HostileCase &c = GetParam();
    const std::string input = c.input();
    // Feeding the whole input in one call gives the events the cut runs are compared against.
    const Handed whole = Feed(input, input.size());
    EXPECT_TRUE(whole.inOrder);
    EXPECT_EQ(whole.handed, input.size());
    EXPECT_EQ(whole.summary, c.summary);
    EXPECT_EQ(whole.open, c.open);
    EXPECT_EQ(whole.element, c.element);
    EXPECT_LE(whole.largestHeld, Tokenizer::kWindow);
    EXPECT_LE(whole.mostPending, Tokenizer::kWindow);
    for (const std::size_t piece : {1, 7, 4096}) {
        const Handed run = Feed(input, piece);
        EXPECT_TRUE(run.inOrder) << "fed " << piece << " at a time";
        EXPECT_EQ(run.handed, input.size()) << "fed " << piece << " at a time";
        EXPECT_TRUE(run.events == whole.events) << "fed " << piece << " at a time";
        EXPECT_EQ(run.open, whole.open) << "fed " << piece << " at a time";
        EXPECT_LE(run.largestHeld, Tokenizer::kWindow) << "fed " << piece << " at a time";
        EXPECT_LE(run.mostPending, Tokenizer::kWindow) << "fed " << piece << " at a time";
    }
}

// Test names keep only letters and digits, so "10,000 attributes" becomes 10000attributes.
INSTANTIATE_TEST_SUITE_P(Tokenizer, HostileTest, testing::ValuesIn(kHostile),
                         [](const testing::TestParamInfo<HostileCase> &info) {
                             std::string name;
                             for (const char *p = info.param.name; *p; ++p)
                                 if (std::isalnum(static_cast<unsigned char>(*p)))
                                     name += *p;
                             return name;
                         });

// Text goes on as soon as no tag can start in it: fed a byte at a time, no more is held than an
// end tag's "</" and name, in every state that has text.
TEST(HtmlTokenizer, TextIsNotHeld) {
    // Each input holds near-misses of tags and end tags, so any byte the tokenizer kept back
    // waiting for a possible tag would show in mostPending.
    const char *const inputs[] = {
        "plain < text <3 and <= and > & &amp; < / > << <",
        "<script>a < b </scr </scrip </scriptx <!- <! </ script>c</script>",
        "<script><!-- a <scrip <script> b </scr </script> c --> </script>",
        "<title>a </tit </titlex </title>",
        "<style>a </sty </stylex </style>",
        "<plaintext>a </plaintext> <b> & </",
    };
    for (const std::string_view input : inputs) {
        // From the end of the element's start tag, which is held as a tag.
        const std::size_t text = input.front() == '<' ? input.find('>') + 1 : 0;
        const Handed run = Feed(input, 1, true, Tokenizer::kWindow, text);
        // "</script" is 8 bytes, the most any of these inputs may keep back: an end tag's "</" and
        // name.
        EXPECT_LE(run.mostPending, std::string_view("</script").size()) << input;
        EXPECT_TRUE(run.inOrder) << input;
    }
}

// The elements a browser reads as text switch the tokenizer when it follows them; without, the
// tags inside them are tags.
TEST(HtmlTokenizer, FollowsTheElementsReadAsText) {
    // followed is the summary with the tokenizer following elements, alone the summary without.
    struct Case {
        std::string input, followed, alone;
    };
    std::vector<Case> cases;
    for (const char *name : {"script", "style", "textarea", "title", "xmp", "iframe", "noembed",
                             "noframes", "noscript"}) {
        const std::string n = name;
        // For xmp this is "<xmp><b>&lt;</b></xmp>": followed, the inner tags become text; alone,
        // they are tags.
        cases.push_back({"<" + n + "><b>&lt;</b></" + n + ">", "<" + n + "> </" + n + ">",
                         "<" + n + "> <b> </b> </" + n + ">"});
    }
    cases.push_back({"<plaintext><b></plaintext>", "<plaintext>", "<plaintext> <b> </plaintext>"});
    // The end tag matches regardless of case and with space before '>', and summaries show names
    // in lower case.
    cases.push_back(
        {"<SCRIPT><b></Script ><i>", "<script> </script> <i>", "<script> <b> </script> <i>"});
    // A self-closing mark on script still switches the tokenizer when it follows.
    cases.push_back({"<script/><b></script/>", "<script/> </script/>", "<script/> <b> </script/>"});
    // div is not read as text, so both runs see the inner tag.
    cases.push_back({"<div><b></div>", "<div> <b> </div>", "<div> <b> </div>"});
    // </titles> does not close title, so it is text while following.
    cases.push_back(
        {"<title>a</titles></title>", "<title> </title>", "<title> </titles> </title>"});
    for (const Case &c : cases) {
        EXPECT_EQ(Feed(c.input, c.input.size()).summary, c.followed) << c.input;
        EXPECT_EQ(Feed(c.input, c.input.size(), false).summary, c.alone) << c.input;
    }
}

// One attribute of one tag, by position in the tag's raw bytes and by what a browser reads.
TEST(HtmlTokenizer, AttributesAsWrittenAndAsRead) {
    // index picks the attribute; name is the lower-cased name and rawName the bytes as written;
    // quote is the quoting character, 0 when unquoted; rawValue is the bytes as written and value
    // what a browser reads.
    struct Case {
        std::string_view tag;
        std::size_t index;
        const char *name, *rawName;
        bool hasValue;
        char quote;
        std::string_view rawValue, value;
        bool duplicate;
    };
    // Among the cases: a name may begin with '=', a later name that differs only in case is marked
    // duplicate, and a value's CR LF and CR become LF.
    const Case cases[] = {
        {"<a HREF=\"x&amp;y\">", 0, "href", "HREF", true, '"', "x&amp;y", "x&y", false},
        {"<a b='c d'>", 0, "b", "b", true, '\'', "c d", "c d", false},
        {"<a b=c d>", 0, "b", "b", true, 0, "c", "c", false},
        {"<a b=c d>", 1, "d", "d", false, 0, "", "", false},
        {"<a b c=>", 1, "c", "c", true, 0, "", "", false},
        {"<a x=1 X=2>", 1, "x", "X", true, 0, "2", "2", true},
        {"<a =b>", 0, "=b", "=b", false, 0, "", "", false},
        {"<a b = \"&notit; &amp= &ampx &amp;x\">", 0, "b", "b", true, '"',
         "&notit; &amp= &ampx &amp;x", "&notit; &amp= &ampx &x", false},
        {"<a b=\"x\r\ny\rz\0\">"sv, 0, "b", "b", true, '"', "x\r\ny\rz\0"sv, "x\ny\nz\xEF\xBF\xBD",
         false},
        {"<a/b/c=\"1\"/>", 1, "c", "c", true, '"', "1", "1", false},
        {"<a b=\"1\"c=2>", 1, "c", "c", true, 0, "2", "2", false},
    };
    for (const Case &c : cases) {
        const std::string input(c.tag);
        // Collects every tag; raws keeps its own copy of each tag's raw bytes, which the offsets
        // index into.
        struct One : html::Handler {
            std::vector<html::Tag> tags;
            std::vector<std::string> raws;
            void Text(std::string_view) override {}
            void TagSeen(const html::Tag &tag) override {
                tags.push_back(tag);
                raws.emplace_back(tag.raw);
            }
            void Markup(Open, std::string_view, bool) override {}
            void LongTag(bool, const std::string &, std::string_view, bool) override {}
        } one;
        // Uses the default window and following.
        Tokenizer tokenizer(one);
        tokenizer.Feed(input);
        tokenizer.Finish();
        ASSERT_EQ(one.tags.size(), 1u) << c.tag;
        ASSERT_GT(one.tags[0].attributes.size(), c.index) << c.tag;
        const html::Attribute &a = one.tags[0].attributes[c.index];
        const std::string_view raw = one.raws[0];
        EXPECT_EQ(raw, input) << c.tag;
        EXPECT_EQ(a.name, c.name) << c.tag;
        // nameBegin and nameEnd, like valueBegin and valueEnd below, are offsets into the tag's
        // raw bytes.
        EXPECT_EQ(raw.substr(a.nameBegin, a.nameEnd - a.nameBegin), c.rawName) << c.tag;
        EXPECT_EQ(a.hasValue, c.hasValue) << c.tag;
        EXPECT_EQ(a.quote, c.quote) << c.tag;
        EXPECT_EQ(raw.substr(a.valueBegin, a.valueEnd - a.valueBegin), c.rawValue) << c.tag;
        EXPECT_EQ(a.value, c.value) << c.tag;
        EXPECT_EQ(a.duplicate, c.duplicate) << c.tag;
    }
}

// A tag of the window's size is whole; one byte more goes on in pieces, named when its name
// fitted, and still switches the tokenizer.
TEST(HtmlTokenizer, WhatOutgrowsTheWindow) {
    // A 64-byte window keeps the inputs short while exercising the same limits.
    constexpr std::size_t kSmall = 64;
    // 6 bytes of prefix, 56 x's and the closing quote and '>' make exactly 64.
    const std::string fits = "<a b=\"" + std::string(kSmall - 8, 'x') + "\">";
    ASSERT_EQ(fits.size(), kSmall);
    // One x more makes 65 bytes: 64 go on in one piece and the last byte in a second.
    const std::string over = "<a b=\"" + std::string(kSmall - 7, 'x') + "\">";
    // 73 bytes: the start tag goes on as 64 and 9, yet script still makes <b> text.
    const std::string script = "<script " + std::string(kSmall, 'x') + "><b></script>";
    // The 64-byte name does not fit, so the tag goes on unnamed as <~>: 64 bytes and then 6.
    const std::string name = "<" + std::string(kSmall, 'n') + " b=1>";
    // 4 + 64 + 1 = 69 bytes, handed as 64 and then 5.
    const std::string comment = "<!--" + std::string(kSmall, '-') + ">";
    struct Case {
        std::string input, summary;
        std::vector<std::string> events;
    };
    const Case cases[] = {
        {fits,
         "<a b=\"" + std::string(kSmall - 8, 'x') + "\">",
         {"<a b=\"" + std::string(kSmall - 8, 'x') + "\">"}},
        {over, "<a~>", {"<a~> 64", "<a~> 1 last"}},
        {script,
         "<script~> </script>",
         {"<script~> 64", "<script~> 9 last", "text <b>", "</script>"}},
        {name, "<~>", {"<~> 64", "<~> 6 last"}},
        {comment, "comment", {"comment 64", "comment 5 last"}},
    };
    for (const Case &c : cases) {
        // Whole, 5 bytes at a time and 1 byte at a time must all give the same events.
        for (const std::size_t piece : {std::size_t{1}, std::size_t{5}, c.input.size()}) {
            const Handed run = Feed(c.input, piece, true, kSmall);
            EXPECT_EQ(run.summary, c.summary) << c.input << " fed " << piece << " at a time";
            EXPECT_EQ(run.events, c.events) << c.input << " fed " << piece << " at a time";
            EXPECT_LE(run.largestHeld, kSmall);
            EXPECT_TRUE(run.inOrder);
        }
    }
}

// A tag with more attributes than a long page has, within a window that holds it: each attribute
// read, and every later one of a name marked.
TEST(HtmlTokenizer, TenThousandAttributesWithinTheWindow) {
    // Names repeat every 5000, so the second 5000 attributes each repeat an earlier name.
    std::string input = "<div";
    for (int i = 0; i < 10000; ++i)
        input += " a" + std::to_string(i % 5000) + "=" + std::to_string(i);
    input += ">";
    struct Count : html::Handler {
        std::vector<html::Attribute> attributes;
        void Text(std::string_view) override {}
        void TagSeen(const html::Tag &tag) override { attributes = tag.attributes; }
        void Markup(Open, std::string_view, bool) override {}
        void LongTag(bool, const std::string &, std::string_view, bool) override {}
    } count;
    // A window of 1 << 20 bytes holds the whole tag, so TagSeen receives it with every attribute.
    Tokenizer tokenizer(count, 1 << 20);
    tokenizer.Feed(input);
    tokenizer.Finish();
    ASSERT_EQ(count.attributes.size(), 10000u);
    for (int i = 0; i < 10000; ++i) {
        EXPECT_EQ(count.attributes[i].name, "a" + std::to_string(i % 5000));
        EXPECT_EQ(count.attributes[i].value, std::to_string(i));
        // An attribute is marked duplicate exactly when an earlier one had its name, i.e. from
        // index 5000 on.
        EXPECT_EQ(count.attributes[i].duplicate, i >= 5000) << i;
    }
}

// true selects the attribute rules: a named reference without ';' stays literal when a letter,
// digit or '=' follows, while the text rules decode the longest known name that starts it, as
// &notit; shows.
TEST(HtmlReferences, DataAndAttributeRules) {
    struct Case {
        const char *text;
        const char *data, *attribute;
    };
    // Numeric references to zero, a surrogate, or beyond the last code point all give the same
    // three bytes; the 0x80 to 0x9F case pins the bytes each rule produces.
    const Case cases[] = {
        {"&amp;&lt;&gt;", "&<>", "&<>"},
        {"&amp &ampx &amp=", "& &x &=", "& &ampx &amp="},
        {"&notit; &notin; &noti", "\xC2\xACit; \xE2\x88\x89 \xC2\xACi",
         "&notit; \xE2\x88\x89 &noti"},
        {"&copy2024",
         "\xC2\xA9"
         "2024",
         "&copy2024"},
        {"&#65;&#x41;&#X41&#0065", "AAAA", "AAAA"},
        {"&#0; &#xD800; &#x110000; &#99999999999;",
         "\xEF\xBF\xBD \xEF\xBF\xBD \xEF\xBF\xBD \xEF\xBF\xBD",
         "\xEF\xBF\xBD \xEF\xBF\xBD \xEF\xBF\xBD \xEF\xBF\xBD"},
        {"&#x80;&#x9F;&#x81;", "\xE2\x82\xAC\xC5\xB8\xC2\x81", "\xE2\x82\xAC\xC5\xB8\xC2\x81"},
        {"&# &#x &#; &; & &nosuch;", "&# &#x &#; &; & &nosuch;", "&# &#x &#; &; & &nosuch;"},
        {"&CounterClockwiseContourIntegral;", "\xE2\x88\xB3", "\xE2\x88\xB3"},
    };
    // Each text is decoded under both rules; most cases expect the same result either way.
    for (const Case &c : cases) {
        EXPECT_EQ(html::DecodeReferences(c.text, false), c.data) << c.text;
        EXPECT_EQ(html::DecodeReferences(c.text, true), c.attribute) << c.text;
    }
}

} // namespace
