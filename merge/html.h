// A streaming HTML tokenizer, after the WHATWG tokenization rules, for the readable document:
// it hands every byte it is fed to its handler exactly once, in order, as part of one of the
// pieces below, so that a copier can write most bytes as they are and change only what it must.
// Its memory is bounded by a window: a tag, comment or doctype that outgrows it goes on to the
// handler unchanged, in pieces, and is not parsed further than its kind (and, for a tag, its
// name, when that fitted).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace weavelot::html {

/// An attribute of a tag, as the tokenizer saw it. Positions are byte offsets within the tag's
/// raw bytes (Tag::raw).
struct Attribute {
    std::string name; ///< lowercased ASCII, as the tokenizer names it
    std::size_t nameBegin = 0, nameEnd = 0;
    bool hasValue = false;
    char quote = 0;                           ///< '"', '\'' or 0 when unquoted (or no value)
    std::size_t valueBegin = 0, valueEnd = 0; ///< the value as written, without its quotes
    std::string value; ///< with character references decoded, NUL as U+FFFD, line breaks as LF
    bool duplicate =
        false; ///< a later attribute of a name seen before in the tag, which a browser ignores
};

/// A whole start or end tag.
struct Tag {
    bool end = false; ///< an end tag
    std::string name; ///< lowercased ASCII
    std::vector<Attribute> attributes;
    bool selfClosing = false;
    std::string_view raw; ///< its bytes, from "<" to ">", valid during the call only
};

/// What the tokenizer was inside when its input ended.
enum class Open {
    Nothing, ///< data
    Tag,     ///< a tag whose ">" never came (also inside an attribute value)
    Comment, ///< a comment, or a bogus comment (<!x, </3, <?x) that never ended
    Doctype,
    RawText,   ///< inside script, style, textarea, title, xmp, iframe, noembed, noframes,
               ///< noscript, whose end tag never came (the element's name:
               ///< Tokenizer::RawTextElement())
    Plaintext, ///< after <plaintext>, which nothing ends
};

/// What the tokenizer hands its pieces to.
class Handler {
public:
    virtual ~Handler() = default;
    /// Bytes of text: data, or the contents of a raw-text, RCDATA, script-data or plaintext
    /// element; character references are not decoded. Text may come in pieces of any size.
    virtual void Text(std::string_view bytes) = 0;
    /// A whole tag.
    virtual void TagSeen(const Tag &tag) = 0;
    /// A comment's or bogus comment's bytes, from "<!--" (or "<!", "</", "<?") to its end, or a
    /// doctype's, in one piece when whole; `last` on the piece that ends it. "</>", which a
    /// browser drops, comes whole as kind Open::Nothing.
    virtual void Markup(Open kind, std::string_view bytes, bool last) = 0;
    /// A piece of a tag that outgrew the window, or that the input ended in: it is passed on as
    /// it is. `name` is the tag's name when it fitted, else empty; `last` on the piece that ends
    /// the tag.
    virtual void LongTag(bool end, const std::string &name, std::string_view bytes, bool last) = 0;
};

class Tokenizer {
public:
    static constexpr std::size_t kWindow = 64 * 1024;

    /// With `followElements`, the tokenizer switches to the raw-text, RCDATA, script-data and
    /// plaintext states after the start tags that do so in a browser (script, style, textarea,
    /// title, xmp, iframe, noembed, noframes, noscript, plaintext), as a tree builder would;
    /// without, it stays in its state, as the html5lib cases of a tokenizer alone expect.
    /// A window below 16 bytes is taken as 16, enough to tell a doctype from a comment.
    explicit Tokenizer(Handler &handler, std::size_t window = kWindow, bool followElements = true);
    /// The next bytes of the input (UTF-8, though any bytes must be taken).
    void Feed(std::string_view bytes);
    /// The end of the input: hands on what is pending and tells what was left open.
    Open Finish();
    /// For Open::RawText: the element whose end tag never came.
    const std::string &RawTextElement() const;
    /// Starts in another state, as the html5lib cases ask ("RCDATA state" with a last start tag).
    enum class State { Data, Rcdata, Rawtext, ScriptData, Plaintext };
    void Start(State state, const std::string &lastStartTag = {});

private:
    enum class St : unsigned char;
    static bool IsText(St s);
    static bool IsHeldText(St s);
    static bool IsTag(St s);
    static St Followed(const std::string &name);
    const char *Step(const char *p, const char *end);
    const char *Take(const char *p);
    const char *Hold(const char *p, St state, St text);
    void Release(const char *p, St state);
    void Flush(const char *p);
    void BeginTag(bool end);
    void NewAttribute();
    void EndAttributeName();
    const char *EmitTag(const char *p);
    const char *EmitMarkup(const char *p, Open kind);
    void Overflow(const char *p);

    Handler &handler_;
    std::size_t window_;
    bool follow_;
    St state_;
    St textState_;          // where a held "<" or end tag falls back to when it is text after all
    std::string pend_;      // the bytes held: a tag, a comment, a doctype, or "<", "</x" in text
    const char *text_ = {}; // in a text state, the first byte of this piece not yet handed on
    Tag tag_;               // the tag being read
    bool long_ = false;     // the tag or markup being read outgrew the window
    std::string longName_;  // a long tag's name, when it fitted
    std::string temp_;      // the script data double escape's buffer, at most 7 letters
    std::string lastStartTag_, rawTextElement_;
    std::vector<std::size_t> order_;
};

/// Decodes the character references in text (data or an attribute value, after WHATWG's rules for
/// each: in an attribute a named reference without ";" followed by "=" or an alphanumeric stays).
std::string DecodeReferences(std::string_view text, bool inAttribute);

/// A doctype's fields, as a browser reads them; a field that is not there is empty.
struct Doctype {
    std::optional<std::string> name, publicId, systemId;
    bool forceQuirks = false;
};

/// Reads the bytes of a whole doctype (Markup of kind Open::Doctype, or its bytes up to the end of
/// the input).
Doctype ParseDoctype(std::string_view bytes);

/// The data of a whole comment or bogus comment (Markup of kind Open::Comment), as a browser
/// reads it: without its delimiters, NUL as U+FFFD and line breaks as LF.
std::string CommentData(std::string_view bytes);

} // namespace weavelot::html
