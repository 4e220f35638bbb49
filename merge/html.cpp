/*
 * Splits HTML into text, tags, comments and doctypes as the input arrives in pieces of any size,
 * and reports each one to a Handler. Feed runs Step over a piece. Runs of text are passed on
 * straight from that piece by Flush. Bytes that may begin a tag or markup are copied into pend_
 * and kept across calls until they are emitted, released as text, or cut into window-sized pieces
 * by Overflow. state_ is the current state and textState_ is the text state to return to; Start
 * may set both before feeding, and Finish, after the last piece, hands over anything still held
 * and reports what was left open. DecodeReferences, ParseDoctype and CommentData turn the reported
 * raw bytes into decoded values, rewriting NUL and CR as a browser would.
 */
#include "html.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <string>
#include <string_view>

namespace weavelot::html {

// The tokenizer's states, in four groups: text (whose bytes are handed on from the piece being
// fed), text held for a moment ("<" or "</x" that may still start a tag), tags, and markup.
enum class Tokenizer::St : unsigned char {
    // The order of these enumerators matters: IsText, IsHeldText and IsTag test ranges of it, so a
    // new state must go between the first and last members of its group.
    Data,
    Rcdata,
    Rawtext,
    ScriptData,
    Plaintext,
    ScriptEscapeStart,
    ScriptEscapeStartDash,
    ScriptEscaped,
    ScriptEscapedDash,
    ScriptEscapedDashDash,
    ScriptDoubleEscapeStart,
    ScriptDoubleEscaped,
    ScriptDoubleEscapedDash,
    ScriptDoubleEscapedDashDash,
    ScriptDoubleEscapedLessThan,
    ScriptDoubleEscapeEnd,
    // Held text.
    TagOpen,
    EndTagOpen,
    TextLessThan, // in RCDATA and RAWTEXT
    ScriptLessThan,
    ScriptEscapedLessThan,
    TextEndTagOpen,
    TextEndTagName,
    // Tags.
    TagName,
    BeforeAttributeName,
    AttributeName,
    AfterAttributeName,
    BeforeAttributeValue,
    AttributeValueDouble,
    AttributeValueSingle,
    AttributeValueUnquoted,
    AfterAttributeValueQuoted,
    SelfClosingStartTag,
    // Markup.
    MarkupDeclarationOpen,
    CommentStart,
    CommentStartDash,
    Comment,
    CommentEndDash,
    CommentEnd,
    CommentEndBang,
    BogusComment,
    Doctype,
};

namespace {

// Appended wherever a NUL byte is replaced, in names and in normalised data.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

bool Space(char c) {
    // CR counts as the LF it becomes when a browser reads the input.
    return c == ' ' || c == '\n' || c == '\t' || c == '\f' || c == '\r';
}

bool Alpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool Digit(char c) {
    return c >= '0' && c <= '9';
}

bool Alphanumeric(char c) {
    return Alpha(c) || Digit(c);
}

// Only ASCII letters change, so the bytes of a multibyte UTF-8 sequence pass through unchanged.
char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Tag, attribute and doctype names are all built through this, so every name compares lowercased
// and holds no NUL.
void AppendName(std::string &name, char c) {
    if (c == '\0')
        name += kReplacement;
    else
        name += Lower(c);
}

// Returns end rather than null on a miss, so callers compare the result with the end they passed;
// p must not be past end.
const char *Find(const char *p, const char *end, char c) {
    const void *hit = std::memchr(p, c, static_cast<std::size_t>(end - p));
    return hit ? static_cast<const char *>(hit) : end;
}

// A plain scan with the same convention as Find: end when neither byte occurs.
const char *FindEither(const char *p, const char *end, char a, char b) {
    while (p < end && *p != a && *p != b)
        ++p;
    return p;
}

// NUL as U+FFFD and CR LF or CR as LF, as a browser reads data.
std::string Normalise(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    // Example: "a\r\nb\rc" gives "a\nb\nc"; a CR before LF is dropped and a lone CR becomes LF.
    // Only bytes within one call are seen, so a CR at the end of bytes always becomes LF.
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (c == '\0')
            out += kReplacement;
        else if (c != '\r')
            out += c;
        else if (i + 1 == bytes.size() || bytes[i + 1] != '\n')
            out += '\n';
    }
    return out;
}

// A name may or may not end in ";"; DecodeReferences tells the two kinds apart by that last byte.
struct NamedReference {
    std::string_view name, value;
};

// LongestReference binary-searches this table, so its entries must be sorted ascending by name in
// string_view order.
constexpr NamedReference kReferences[] = {
#include "html_entities.inc"
};
constexpr std::size_t kLongestReference = 32;

// The longest named reference that text begins with, or null.
const NamedReference *LongestReference(std::string_view text) {
    // Measures the run of letters and digits, capped at kLongestReference, and adds one ";" if it
    // follows directly, so only a ";" right after the run can be part of a match.
    std::size_t run = 0;
    while (run < text.size() && run < kLongestReference && Alphanumeric(text[run]))
        ++run;
    if (run < text.size() && text[run] == ';')
        ++run;
    // Every prefix is tried from longest to shortest, so the first hit is the longest. Example: if
    // the table holds "not" but neither "notit;" nor "notit" nor "noti", text "notit;" tries 6, 5
    // and 4 bytes, then returns the entry for "not".
    for (std::size_t n = run; n > 0; --n) {
        const std::string_view name = text.substr(0, n);
        const auto *hit = std::lower_bound(
            std::begin(kReferences), std::end(kReferences), name,
            [](const NamedReference &r, std::string_view key) { return r.name < key; });
        if (hit != std::end(kReferences) && hit->name == name)
            return hit;
    }
    return nullptr;
}

// Picks 1 to 4 bytes by the size of cp; example: 0xE9 gives 0xC3 (0xC0 | 3) then 0xA9 (0x80 |
// 0x29). There is no range check here; NumericReference keeps cp at or below 0x10FFFF and outside
// the surrogates.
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

// What a numeric reference stands for: the Windows-1252 characters for 0x80 to 0x9F, as
// browsers have always read them, and U+FFFD for what is no character.
std::uint32_t NumericReference(std::uint32_t cp) {
    static constexpr std::uint16_t kWindows1252[32] = {
        0x20AC, 0x81,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0x8D,   0x017D, 0x8F,   0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D,   0x017E, 0x0178};
    // DecodeNumeric caps its value at 0x110000, so a reference with too many digits lands in the
    // cp > 0x10FFFF branch.
    if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0xFFFD;
    // The 32 entries are indexed by cp - 0x80 and cover 0x80 to 0x9F.
    if (cp >= 0x80 && cp <= 0x9F)
        return kWindows1252[cp - 0x80];
    return cp;
}

// Decodes the numeric reference after "&#" at text[i]; false, and nothing consumed, when no digit
// follows.
bool DecodeNumeric(std::string_view text, std::size_t &i, std::string &out) {
    // i points just past "&#". Example: "x41;" sets hex, so digits is 1; "4" and "1" give 0x41, j
    // stops at the ";" (3) and steps past it (4), "A" is appended and i advances by 4.
    std::size_t j = i;
    const bool hex = j < text.size() && (text[j] == 'x' || text[j] == 'X');
    if (hex)
        ++j;
    const std::size_t digits = j;
    std::uint32_t cp = 0;
    for (; j < text.size(); ++j) {
        const char c = text[j];
        int digit;
        if (Digit(c))
            digit = c - '0';
        else if (hex && Lower(c) >= 'a' && Lower(c) <= 'f')
            digit = Lower(c) - 'a' + 10;
        else
            break;
        // Past the last code point the value only has to stay too large.
        cp = std::min<std::uint32_t>(cp * (hex ? 16 : 10) + static_cast<std::uint32_t>(digit),
                                     0x110000);
    }
    // "&#x;" or "&#;" consume no digit; the caller then writes "&#" and goes on from the byte
    // after "#", so an "x" is copied as text.
    if (j == digits)
        return false;
    if (j < text.size() && text[j] == ';')
        ++j;
    AppendUtf8(out, NumericReference(cp));
    i = j;
    return true;
}

std::string AttributeValue(std::string_view raw) {
    // The fast path copies the value when it holds no NUL, CR or "&". Otherwise it normalises
    // first and then decodes with the attribute rule for named references.
    if (raw.find_first_of(std::string_view("\0\r&", 3)) == std::string_view::npos)
        return std::string(raw);
    return DecodeReferences(Normalise(raw), true);
}

} // namespace

bool Tokenizer::IsText(St s) {
    return s <= St::ScriptDoubleEscapeEnd;
}

bool Tokenizer::IsHeldText(St s) {
    return s >= St::TagOpen && s <= St::TextEndTagName;
}

bool Tokenizer::IsTag(St s) {
    return s >= St::TagName && s <= St::SelfClosingStartTag;
}

// Names arrive lowercased from AppendName, so exact comparison suffices; any other element is
// followed by ordinary data.
Tokenizer::St Tokenizer::Followed(const std::string &name) {
    using S = St;
    if (name == "script")
        return S::ScriptData;
    if (name == "title" || name == "textarea")
        return S::Rcdata;
    if (name == "plaintext")
        return S::Plaintext;
    static const char *const kRawText[] = {"style",   "xmp",      "iframe",
                                           "noembed", "noframes", "noscript"};
    for (const char *raw : kRawText)
        if (name == raw)
            return S::Rawtext;
    return S::Data;
}

// The window is never below 16 bytes, so a prefix such as "<!doctype", nine bytes, is always
// decided before Overflow can fire.
Tokenizer::Tokenizer(Handler &handler, std::size_t window, bool followElements)
    : handler_(handler), window_(std::max<std::size_t>(window, 16)), follow_(followElements),
      state_(St::Data), textState_(St::Data) {}

// Empty while the tokenizer is in ordinary data; otherwise the start tag whose content is being
// read as raw text.
const std::string &Tokenizer::RawTextElement() const {
    return rawTextElement_;
}

void Tokenizer::Start(State state, const std::string &lastStartTag) {
    // Indexed by the State value, so State's values must be 0 to 4 in exactly this order.
    static constexpr St kStates[] = {St::Data, St::Rcdata, St::Rawtext, St::ScriptData,
                                     St::Plaintext};
    state_ = textState_ = kStates[static_cast<int>(state)];
    pend_.clear();
    long_ = false;
    // The end tag that closes the raw text is matched against lastStartTag_; an empty one means no
    // end tag can ever match.
    lastStartTag_ = rawTextElement_ = lastStartTag;
}

void Tokenizer::Feed(std::string_view bytes) {
    // text_ points into this piece only; unflushed text never outlives the call, while pend_
    // carries held bytes on to the next piece.
    const char *p = bytes.data();
    const char *end = p + bytes.size();
    text_ = p;
    while (p < end) {
        p = Step(p, end);
        // Checking after every step keeps pend_ below window_ at the start of each Step: Take adds
        // one byte and bulk appends are capped by room, whose unsigned subtraction relies on this.
        if (pend_.size() >= window_)
            Overflow(p);
    }
    // Text is handed over at the end of each piece instead of waiting for more, so a text run may
    // reach the handler in several parts.
    if (IsText(state_))
        Flush(end);
}

Open Tokenizer::Finish() {
    // Example: input ending in "<" in data is held in TagOpen; it goes out as text and Nothing is
    // returned. Input ending in "<scr" is in TagName and goes out through LongTag with last set,
    // returning Tag.
    Open open = Open::Nothing;
    St text = state_;
    // Text states need no flush here, since Feed already flushed up to the end of its piece.
    if (IsHeldText(state_)) {
        handler_.Text(pend_);
        text = textState_;
    } else if (IsTag(state_)) {
        handler_.LongTag(tag_.end, long_ ? longName_ : tag_.name, pend_, true);
        open = Open::Tag;
    } else if (!IsText(state_)) {
        open = state_ == St::Doctype ? Open::Doctype : Open::Comment;
        handler_.Markup(open, pend_, true);
    }
    // With nothing held, the text state left open decides the result: Plaintext, any raw text
    // state, or Nothing for data.
    if (open == Open::Nothing && text == St::Plaintext)
        open = Open::Plaintext;
    else if (open == Open::Nothing && text != St::Data)
        open = Open::RawText;
    pend_.clear();
    long_ = false;
    state_ = textState_ = St::Data;
    lastStartTag_.clear();
    return open;
}

void Tokenizer::Flush(const char *p) {
    // The bytes go to the handler straight from the caller's piece, without passing through pend_.
    if (p > text_)
        handler_.Text(std::string_view(text_, static_cast<std::size_t>(p - text_)));
    text_ = p;
}

const char *Tokenizer::Take(const char *p) {
    // Appends the single byte at p to the held bytes and consumes it.
    pend_ += *p;
    return p + 1;
}

// From text to held text: what came before p goes on, the byte at p is held.
const char *Tokenizer::Hold(const char *p, St state, St text) {
    // textState_ records the text state to fall back to, which Release and Finish use if the held
    // bytes turn out to be text.
    Flush(p);
    state_ = state;
    textState_ = text;
    return Take(p);
}

// What was held is text after all; text goes on from p in `state`.
void Tokenizer::Release(const char *p, St state) {
    // text_ = p makes the byte at p, not yet consumed, the start of the next text run; callers
    // return p so that Step reads it again in the new state. Example: "<3" in data releases "<" as
    // text and resumes at "3".
    if (!pend_.empty())
        handler_.Text(pend_);
    pend_.clear();
    state_ = state;
    text_ = p;
}

void Tokenizer::BeginTag(bool end) {
    // pend_ already holds "<" or "</" at this point; only the per-tag fields are reset.
    tag_.end = end;
    tag_.name.clear();
    tag_.attributes.clear();
    tag_.selfClosing = false;
    long_ = false;
    longName_.clear();
}

void Tokenizer::NewAttribute() {
    if (long_)
        return;
    // Offsets are taken from pend_, which holds the tag from its "<", so they index tag_.raw once
    // EmitTag copies it. A long tag keeps no attributes.
    tag_.attributes.emplace_back();
    tag_.attributes.back().nameBegin = pend_.size();
}

void Tokenizer::EndAttributeName() {
    if (!long_)
        tag_.attributes.back().nameEnd = pend_.size();
}

const char *Tokenizer::EmitTag(const char *p) {
    // The ">" is taken first so the raw bytes are complete. Values are decoded from the raw
    // offsets, duplicate names are marked, and then the handler is given the whole tag.
    pend_ += *p;
    if (long_) {
        handler_.LongTag(tag_.end, longName_, pend_, true);
    } else {
        tag_.raw = pend_;
        auto &attributes = tag_.attributes;
        for (Attribute &a : attributes)
            if (a.hasValue)
                a.value = AttributeValue(tag_.raw.substr(a.valueBegin, a.valueEnd - a.valueBegin));
        // The first of a name counts; the stable sort keeps the later ones after it.
        order_.resize(attributes.size());
        std::iota(order_.begin(), order_.end(), std::size_t{0});
        std::stable_sort(order_.begin(), order_.end(), [&](std::size_t a, std::size_t b) {
            return attributes[a].name < attributes[b].name;
        });
        // Example: names "b", "a", "b" at indexes 0, 1 and 2 sort to order 1, 0, 2; index 2 is
        // marked as a duplicate of index 0.
        for (std::size_t i = 1; i < order_.size(); ++i)
            attributes[order_[i]].duplicate =
                attributes[order_[i]].name == attributes[order_[i - 1]].name;
        handler_.TagSeen(tag_);
        tag_.raw = {};
    }
    pend_.clear();
    St next = St::Data;
    // Only start tags set lastStartTag_, and only they can switch to a raw text state; end tags
    // always return to data.
    if (!tag_.end) {
        lastStartTag_ = long_ ? longName_ : tag_.name;
        if (follow_)
            next = Followed(lastStartTag_);
    }
    // Example: "<style>" with followElements moves to Rawtext and sets this to "style"; the
    // following "</style>" moves back to data and clears it.
    rawTextElement_ = next == St::Data ? std::string() : lastStartTag_;
    long_ = false;
    state_ = textState_ = next;
    // Text resumes with the byte after ">".
    text_ = p + 1;
    return p + 1;
}

const char *Tokenizer::EmitMarkup(const char *p, Open kind) {
    // Used for comments, doctypes, bogus comments, and for "</>", which is reported with Nothing.
    pend_ += *p;
    handler_.Markup(kind, pend_, true);
    pend_.clear();
    long_ = false;
    state_ = textState_ = St::Data;
    text_ = p + 1;
    return p + 1;
}

// The held bytes reached the window: a tag or markup goes on in pieces of the window's size, so
// that they do not depend on how the input was cut.
void Tokenizer::Overflow(const char *p) {
    if (IsTag(state_)) {
        // The first overflow switches the tag to long mode. The name is kept only once TagName is
        // over, since a name still being read is partial. Attributes are dropped because their
        // offsets would point into the cleared pend_.
        if (!long_) {
            long_ = true;
            longName_ = state_ == St::TagName ? std::string() : tag_.name;
            tag_.attributes.clear();
        }
        handler_.LongTag(tag_.end, longName_, pend_, false);
        pend_.clear();
    } else if (state_ == St::TextEndTagName) {
        // Only a last start tag longer than the window gets here; it is never matched.
        Release(p, textState_);
    } else {
        long_ = true;
        handler_.Markup(state_ == St::Doctype ? Open::Doctype : Open::Comment, pend_, false);
        pend_.clear();
    }
}

const char *Tokenizer::Step(const char *p, const char *end) {
    // Returns where the next step starts. Returning p unchanged means the byte is read again, so
    // every such path changes state_ first.
    const char c = *p;
    // Bytes that may be appended to the held ones before the window is full.
    const auto room = [&] {
        return p + std::min(static_cast<std::size_t>(end - p), window_ - pend_.size());
    };
    switch (state_) {
    // Text.
    case St::Data:
    case St::Rcdata:
    case St::Rawtext:
    case St::ScriptData: {
        // Text before the "<" is flushed by Hold. In data a "<" may begin any tag or markup; in
        // the other text states only an end tag, or in script the "<!" of an escape.
        const char *lt = Find(p, end, '<');
        if (lt == end)
            return end;
        if (state_ == St::Data)
            return Hold(lt, St::TagOpen, St::Data);
        if (state_ == St::ScriptData)
            return Hold(lt, St::ScriptLessThan, St::ScriptData);
        return Hold(lt, St::TextLessThan, state_);
    }
    // Nothing ends plaintext, so the whole rest is text.
    case St::Plaintext:
        return end;
    // Reached after "<!" in script data, which is already released as text: "<!--" moves into
    // ScriptEscapedDashDash, and any other byte goes back to script data and is read again.
    case St::ScriptEscapeStart:
    case St::ScriptEscapeStartDash:
        if (c != '-') {
            state_ = St::ScriptData;
            return p;
        }
        state_ =
            state_ == St::ScriptEscapeStart ? St::ScriptEscapeStartDash : St::ScriptEscapedDashDash;
        return p + 1;
    case St::ScriptEscaped: {
        // Only "<" is held here; dashes are tracked by state alone and stay part of the text.
        const char *hit = FindEither(p, end, '-', '<');
        if (hit == end)
            return end;
        if (*hit == '<')
            return Hold(hit, St::ScriptEscapedLessThan, St::ScriptEscaped);
        state_ = St::ScriptEscapedDash;
        return hit + 1;
    }
    case St::ScriptEscapedDash:
    case St::ScriptEscapedDashDash:
        if (c == '<')
            return Hold(p, St::ScriptEscapedLessThan, St::ScriptEscaped);
        // "-->" (a ">" after two dashes) ends the escaped section; any other byte returns to
        // ScriptEscaped.
        if (c == '-')
            state_ = St::ScriptEscapedDashDash;
        else if (c == '>' && state_ == St::ScriptEscapedDashDash)
            state_ = St::ScriptData;
        else
            state_ = St::ScriptEscaped;
        return p + 1;
    case St::ScriptDoubleEscapeStart:
    case St::ScriptDoubleEscapeEnd:
        if (Space(c) || c == '/' || c == '>') {
            const bool script = temp_ == "script";
            if (state_ == St::ScriptDoubleEscapeStart)
                state_ = script ? St::ScriptDoubleEscaped : St::ScriptEscaped;
            else
                state_ = script ? St::ScriptEscaped : St::ScriptDoubleEscaped;
            return p + 1;
        }
        if (Alpha(c)) {
            // temp_ keeps at most 7 letters; any 7-letter word already differs from "script", so
            // the cap never creates a false match. "<script" inside an escape enters the double
            // escape, and "</script" leaves it.
            if (temp_.size() < 7)
                temp_ += Lower(c);
            return p + 1;
        }
        state_ =
            state_ == St::ScriptDoubleEscapeStart ? St::ScriptEscaped : St::ScriptDoubleEscaped;
        return p;
    case St::ScriptDoubleEscaped: {
        // Unlike ScriptEscaped, a "<" here is not held: it can only start "</script", which stays
        // text either way.
        const char *hit = FindEither(p, end, '-', '<');
        if (hit == end)
            return end;
        state_ = *hit == '<' ? St::ScriptDoubleEscapedLessThan : St::ScriptDoubleEscapedDash;
        return hit + 1;
    }
    case St::ScriptDoubleEscapedDash:
    case St::ScriptDoubleEscapedDashDash:
        if (c == '-')
            state_ = St::ScriptDoubleEscapedDashDash;
        else if (c == '<')
            state_ = St::ScriptDoubleEscapedLessThan;
        else if (c == '>' && state_ == St::ScriptDoubleEscapedDashDash)
            state_ = St::ScriptData;
        else
            state_ = St::ScriptDoubleEscaped;
        return p + 1;
    case St::ScriptDoubleEscapedLessThan:
        // "</" starts collecting a name for ScriptDoubleEscapeEnd; anything else is read again in
        // ScriptDoubleEscaped.
        if (c == '/') {
            temp_.clear();
            state_ = St::ScriptDoubleEscapeEnd;
            return p + 1;
        }
        state_ = St::ScriptDoubleEscaped;
        return p;

    // Held text.
    case St::TagOpen:
        // pend_ holds "<". A letter is read again in TagName, which appends it to the name. "?"
        // starts a bogus comment with "<" held, and any other byte releases "<" as text.
        if (c == '!') {
            state_ = St::MarkupDeclarationOpen;
            return Take(p);
        }
        if (c == '/') {
            state_ = St::EndTagOpen;
            return Take(p);
        }
        if (Alpha(c)) {
            BeginTag(false);
            state_ = St::TagName;
            return p;
        }
        if (c == '?') {
            state_ = St::BogusComment;
            return p;
        }
        Release(p, St::Data);
        return p;
    case St::EndTagOpen:
        // "</" and a letter begin an end tag; "</>" is reported as markup of kind Nothing;
        // anything else becomes a bogus comment.
        if (Alpha(c)) {
            BeginTag(true);
            state_ = St::TagName;
            return p;
        }
        if (c == '>')
            return EmitMarkup(p, Open::Nothing);
        state_ = St::BogusComment;
        return p;
    case St::TextLessThan:
    case St::ScriptLessThan:
        // In RCDATA, RAWTEXT and script, only "</" can go on to a tag. A "!" in script data is
        // consumed as text and begins the escape check.
        if (c == '/') {
            state_ = St::TextEndTagOpen;
            return Take(p);
        }
        Release(p, textState_);
        if (c == '!' && textState_ == St::ScriptData) {
            state_ = St::ScriptEscapeStart;
            return p + 1;
        }
        return p;
    case St::ScriptEscapedLessThan:
        if (c == '/') {
            state_ = St::TextEndTagOpen;
            return Take(p);
        }
        Release(p, St::ScriptEscaped);
        // The "<" is released as text first; a letter then begins collecting a word that may be
        // "script".
        if (Alpha(c)) {
            temp_.clear();
            state_ = St::ScriptDoubleEscapeStart;
        }
        return p;
    case St::TextEndTagOpen:
        // A letter starts matching the name against lastStartTag_; otherwise "</" is text.
        if (Alpha(c)) {
            BeginTag(true);
            state_ = St::TextEndTagName;
            return p;
        }
        Release(p, textState_);
        return p;
    case St::TextEndTagName: {
        // A name that can no longer be the last start tag's is text at once: in the standard's
        // states it would go on as text at the first byte that is not a letter.
        const std::size_t n = tag_.name.size();
        if (Alpha(c)) {
            // Example: after "<title>", "</TITLE>" matches because each letter is lowercased. In
            // "</titlex", "x" comes when the name is already complete, so "</title" is released as
            // text and "x" is read again in RCDATA.
            if (n < lastStartTag_.size() && Lower(c) == lastStartTag_[n]) {
                tag_.name += Lower(c);
                return Take(p);
            }
        } else if (n == lastStartTag_.size()) {
            if (Space(c)) {
                state_ = St::BeforeAttributeName;
                return Take(p);
            }
            if (c == '/') {
                state_ = St::SelfClosingStartTag;
                return Take(p);
            }
            if (c == '>')
                return EmitTag(p);
        }
        Release(p, textState_);
        return p;
    }

    // Tags.
    case St::TagName:
        // In long mode the name is no longer collected, but Take still keeps every byte in pend_,
        // so the raw tag bytes stay whole.
        if (Space(c)) {
            state_ = St::BeforeAttributeName;
        } else if (c == '/') {
            state_ = St::SelfClosingStartTag;
        } else if (c == '>') {
            return EmitTag(p);
        } else if (!long_) {
            AppendName(tag_.name, c);
        }
        return Take(p);
    case St::BeforeAttributeName:
        if (Space(c))
            return Take(p);
        // "/" and ">" are read again in AfterAttributeName, which handles both.
        if (c == '/' || c == '>') {
            state_ = St::AfterAttributeName;
            return p;
        }
        NewAttribute();
        state_ = St::AttributeName;
        if (c == '=') {
            // "=" here begins a name.
            if (!long_)
                tag_.attributes.back().name += c;
            return Take(p);
        }
        return p;
    case St::AttributeName:
        // nameEnd is taken before the stopping byte, so it is the index of that byte: the name
        // spans nameBegin up to but not including nameEnd in the raw tag.
        if (Space(c) || c == '/' || c == '>') {
            EndAttributeName();
            state_ = St::AfterAttributeName;
            return p;
        }
        if (c == '=') {
            EndAttributeName();
            state_ = St::BeforeAttributeValue;
        } else if (!long_) {
            AppendName(tag_.attributes.back().name, c);
        }
        return Take(p);
    case St::AfterAttributeName:
        if (Space(c))
            return Take(p);
        if (c == '/') {
            state_ = St::SelfClosingStartTag;
            return Take(p);
        }
        if (c == '=') {
            state_ = St::BeforeAttributeValue;
            return Take(p);
        }
        if (c == '>')
            return EmitTag(p);
        // Example: "<a b c>" gives two attributes, "b" and "c", both without values.
        NewAttribute();
        state_ = St::AttributeName;
        return p;
    case St::BeforeAttributeValue: {
        if (Space(c))
            return Take(p);
        // Example: pend_ "<a href=" is 8 bytes; a '"' at index 8 sets valueBegin to 9. An unquoted
        // value begins at the current byte. A ">" right after "=" emits the tag with an empty
        // value that still counts as present.
        Attribute *a = long_ ? nullptr : &tag_.attributes.back();
        if (a) {
            a->hasValue = true;
            a->valueBegin = a->valueEnd = pend_.size();
        }
        if (c == '"' || c == '\'') {
            if (a) {
                a->quote = c;
                a->valueBegin = a->valueEnd = pend_.size() + 1;
            }
            state_ = c == '"' ? St::AttributeValueDouble : St::AttributeValueSingle;
            return Take(p);
        }
        if (c == '>')
            return EmitTag(p);
        state_ = St::AttributeValueUnquoted;
        return p;
    }
    case St::AttributeValueDouble:
    case St::AttributeValueSingle: {
        // Copies in bulk up to the closing quote or up to room, so Feed's window check can run
        // Overflow in the middle of a long value; valueEnd is the index of the closing quote.
        const char *stop = room();
        const char *hit = Find(p, stop, state_ == St::AttributeValueDouble ? '"' : '\'');
        pend_.append(p, hit);
        if (hit == stop)
            return hit;
        if (!long_)
            tag_.attributes.back().valueEnd = pend_.size();
        state_ = St::AfterAttributeValueQuoted;
        return Take(hit);
    }
    case St::AttributeValueUnquoted:
        // Quotes and "=" inside an unquoted value stay part of it; only whitespace and ">" end it.
        if (Space(c) || c == '>') {
            if (!long_)
                tag_.attributes.back().valueEnd = pend_.size();
            if (c == '>')
                return EmitTag(p);
            state_ = St::BeforeAttributeName;
        }
        return Take(p);
    case St::AfterAttributeValueQuoted:
        if (Space(c)) {
            state_ = St::BeforeAttributeName;
            return Take(p);
        }
        if (c == '/') {
            state_ = St::SelfClosingStartTag;
            return Take(p);
        }
        if (c == '>')
            return EmitTag(p);
        // With no space after a quoted value, as in a="1"b, the next byte is read again as the
        // start of a new attribute.
        state_ = St::BeforeAttributeName;
        return p;
    case St::SelfClosingStartTag:
        // A "/" not directly followed by ">" is ignored, so only "/>" marks a tag as self-closing.
        if (c == '>') {
            tag_.selfClosing = true;
            return EmitTag(p);
        }
        state_ = St::BeforeAttributeName;
        return p;

    // Markup.
    case St::MarkupDeclarationOpen: {
        // "<!" so far, then what may still become "--" or "DOCTYPE".
        const std::size_t n = pend_.size() - 2;
        // n counts the bytes after "<!". Dashes are accepted only while nothing but dashes follows
        // "<!", and doctype letters only while no dash does. Example: "<!DOCTYPE" reaches Doctype
        // at n = 6, and "<!-x" or "<!d-" fail both tests and become bogus comments.
        if (c == '-' && n < 2 && (n == 0 || pend_[2] == '-')) {
            if (n == 1)
                state_ = St::CommentStart;
            return Take(p);
        }
        constexpr std::string_view kDoctype = "doctype";
        if (n < kDoctype.size() && Lower(c) == kDoctype[n] && (n == 0 || pend_[2] != '-')) {
            if (n + 1 == kDoctype.size())
                state_ = St::Doctype;
            return Take(p);
        }
        state_ = St::BogusComment;
        return p;
    }
    case St::CommentStart:
    case St::CommentStartDash:
        // "<!-->" and "<!--->" close at once as empty comments.
        if (c == '>')
            return EmitMarkup(p, Open::Comment);
        if (c != '-') {
            state_ = St::Comment;
            return p;
        }
        state_ = state_ == St::CommentStart ? St::CommentStartDash : St::CommentEnd;
        return Take(p);
    case St::Comment: {
        const char *stop = room();
        // Copies up to the next "-" in bulk, capped by room like attribute values.
        const char *hit = Find(p, stop, '-');
        pend_.append(p, hit);
        if (hit == stop)
            return hit;
        state_ = St::CommentEndDash;
        return Take(hit);
    }
    case St::CommentEndDash:
        if (c != '-') {
            state_ = St::Comment;
            return p;
        }
        state_ = St::CommentEnd;
        return Take(p);
    case St::CommentEnd:
        if (c == '>')
            return EmitMarkup(p, Open::Comment);
        // "--!" followed by ">" still closes the comment, and a third dash keeps CommentEnd, so
        // "--->" closes too.
        if (c == '!')
            state_ = St::CommentEndBang;
        else if (c != '-') {
            state_ = St::Comment;
            return p;
        }
        return Take(p);
    case St::CommentEndBang:
        if (c == '>')
            return EmitMarkup(p, Open::Comment);
        if (c != '-') {
            state_ = St::Comment;
            return p;
        }
        state_ = St::CommentEndDash;
        return Take(p);
    case St::BogusComment:
    case St::Doctype: {
        const char *stop = room();
        // Everything up to the next ">" is held; the doctype's name and identifiers are parsed
        // later from these bytes by ParseDoctype.
        const char *hit = Find(p, stop, '>');
        pend_.append(p, hit);
        if (hit == stop)
            return hit;
        return EmitMarkup(hit, state_ == St::Doctype ? Open::Doctype : Open::Comment);
    }
    }
    return p + 1;
}

std::string DecodeReferences(std::string_view text, bool inAttribute) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    // Text between references is copied unchanged. An "&" that starts no reference is kept as
    // written, and scanning resumes right after it. Example: "a&#65;b" gives "aAb".
    while (i < text.size()) {
        const std::size_t amp = text.find('&', i);
        if (amp == std::string_view::npos) {
            out.append(text.substr(i));
            break;
        }
        out.append(text.substr(i, amp - i));
        i = amp + 1;
        // When no digits follow, "&#" is written and the loop goes on from the byte after "#".
        if (i < text.size() && text[i] == '#') {
            ++i;
            if (!DecodeNumeric(text, i, out))
                out += "&#";
            continue;
        }
        const NamedReference *ref = LongestReference(text.substr(i));
        const std::size_t after = ref ? i + ref->name.size() : i;
        // In an attribute, "&amp=" or "&ampx" without ";" stays as written: old pages put such
        // names in URLs' queries.
        if (!ref || (inAttribute && ref->name.back() != ';' && after < text.size() &&
                     (text[after] == '=' || Alphanumeric(text[after])))) {
            out += '&';
            continue;
        }
        out.append(ref->value);
        i = after;
    }
    return out;
}

Doctype ParseDoctype(std::string_view bytes) {
    // Skips the nine bytes of the "<!doctype" prefix, then walks these states up to the first ">",
    // collecting the name and the public and system identifiers. Example: "<!DOCTYPE html>" gives
    // the name "html", no identifiers and no forced quirks.
    enum class D {
        BeforeName,
        Name,
        AfterName,
        AfterKeyword, // PUBLIC or SYSTEM
        BeforeId,
        Id,
        AfterPublicId,
        AfterSystemId,
        Bogus,
    };
    Doctype doctype;
    // The min keeps a shorter input from making substr throw.
    const std::string text = Normalise(bytes.substr(std::min<std::size_t>(bytes.size(), 9)));
    D state = D::BeforeName;
    bool system = false; // whether the keyword or identifier being read is the system one
    char quote = 0;
    bool closed = false;
    for (std::size_t i = 0; i < text.size() && !closed; ++i) {
        const char c = text[i];
        if (c == '>') {
            closed = true;
            break;
        }
        const D from = state;
        switch (state) {
        case D::BeforeName:
            if (!Space(c)) {
                doctype.name.emplace();
                AppendName(*doctype.name, c);
                state = D::Name;
            }
            break;
        case D::Name:
            if (Space(c))
                state = D::AfterName;
            else
                AppendName(*doctype.name, c);
            break;
        case D::AfterName: {
            if (Space(c))
                break;
            // The next six bytes, lowercased, must spell the keyword; otherwise the rest is bogus.
            // i += 5 and the loop's ++i step past it.
            std::string keyword = text.substr(i, 6);
            std::transform(keyword.begin(), keyword.end(), keyword.begin(), Lower);
            if (keyword == "public" || keyword == "system") {
                system = keyword == "system";
                state = D::AfterKeyword;
                i += 5;
            } else {
                state = D::Bogus;
            }
            break;
        }
        case D::AfterKeyword:
        case D::BeforeId:
        case D::AfterPublicId:
            if (c == '"' || c == '\'') {
                // A quoted string after a public identifier is the system identifier.
                system = system || state == D::AfterPublicId;
                auto &id = system ? doctype.systemId : doctype.publicId;
                id.emplace();
                quote = c;
                state = D::Id;
            } else if (Space(c)) {
                if (state == D::AfterKeyword)
                    state = D::BeforeId;
            } else {
                state = D::Bogus;
            }
            break;
        case D::Id:
            // A ">" inside the quotes ends the doctype before this switch runs, leaving state at
            // Id, which forces quirks below.
            if (c == quote)
                state = system ? D::AfterSystemId : D::AfterPublicId;
            else
                (system ? doctype.systemId : doctype.publicId)->push_back(c);
            break;
        case D::AfterSystemId:
            if (!Space(c))
                state = D::Bogus;
            break;
        case D::Bogus:
            break;
        }
        // Only the rest after a whole system identifier leaves a doctype out of quirks mode.
        if (state == D::Bogus && from != D::Bogus)
            doctype.forceQuirks = from != D::AfterSystemId;
    }
    // Unclosed input forces quirks unless the state is already bogus, which keeps whatever flag
    // the bogus transition set. A closed doctype still forces quirks when its name or an
    // identifier it announced is missing.
    if (!closed)
        doctype.forceQuirks = doctype.forceQuirks || state != D::Bogus;
    else if (state == D::BeforeName || state == D::AfterKeyword || state == D::BeforeId ||
             state == D::Id)
        doctype.forceQuirks = true;
    return doctype;
}

std::string CommentData(std::string_view bytes) {
    const auto endsWith = [](std::string_view s, std::string_view tail) {
        return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
    };
    std::string_view data;
    // Examples: "<!--a-->" gives "a", "<!--a--!>" gives "a", "<!-->" gives "", and an unterminated
    // "<!--a--" gives "a".
    if (bytes.substr(0, 4) == "<!--") {
        data = bytes.substr(4);
        if (data == ">" || data == "->") {
            data = {};
        } else if (endsWith(data, "-->")) {
            data.remove_suffix(3);
        } else if (endsWith(data, "--!>")) {
            data.remove_suffix(4);
        } else {
            // Left open by the end of the input, which drops the dashes of an end begun.
            for (std::string_view tail : {"--!", "--", "-"}) {
                if (endsWith(data, tail)) {
                    data.remove_suffix(tail.size());
                    break;
                }
            }
        }
    } else {
        // A bogus comment: "<?" keeps its "?" in the data, "<!" and "</" do not.
        data =
            bytes.substr(std::min<std::size_t>(bytes.size(), bytes.substr(0, 2) == "<?" ? 1 : 2));
        if (endsWith(data, ">"))
            data.remove_suffix(1);
    }
    // Normalising comes last, so NUL and CR in comment data follow the same rule as in attribute
    // values.
    return Normalise(data);
}

} // namespace weavelot::html
