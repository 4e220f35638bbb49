/*
 * Finds a page's character encoding and decodes its bytes by the WHATWG rules. FromLabel maps a
 * label to a canonical name through the label table. FromByteOrderMark and Prescan look for the
 * encoding in the page's first bytes, and the prescan reads meta tags through that same lookup.
 * Decoder::For then builds a decoder for the name: UTF-8 and "replacement" are decoded here, and
 * every other name goes to the system's converter. UndecodedLength tells that converter's caller
 * how many bytes it could not read make one U+FFFD, and Utf8Check tests whether a stream is valid
 * UTF-8 without decoding it.
 */
#include "encoding.h"

#include <algorithm>
#include <optional>

#include "decoder.h"

namespace weavelot::encoding {

namespace {

// One row of the table: a label as a page may write it and the canonical name it stands for.
// FromLabel trims and lowers its input before comparing, so a row whose label had upper case or
// spaces would never match.
struct Label {
    std::string_view label;
    std::string_view name;
};

// The WHATWG Encoding standard's labels, every one, grouped by encoding in the standard's order.
constexpr Label kLabels[] = {
    {"unicode-1-1-utf-8", "utf-8"},
    {"unicode11utf8", "utf-8"},
    {"unicode20utf8", "utf-8"},
    {"utf-8", "utf-8"},
    {"utf8", "utf-8"},
    {"x-unicode20utf8", "utf-8"},
    {"866", "ibm866"},
    {"cp866", "ibm866"},
    {"csibm866", "ibm866"},
    {"ibm866", "ibm866"},
    {"csisolatin2", "iso-8859-2"},
    {"iso-8859-2", "iso-8859-2"},
    {"iso-ir-101", "iso-8859-2"},
    {"iso8859-2", "iso-8859-2"},
    {"iso88592", "iso-8859-2"},
    {"iso_8859-2", "iso-8859-2"},
    {"iso_8859-2:1987", "iso-8859-2"},
    {"l2", "iso-8859-2"},
    {"latin2", "iso-8859-2"},
    {"csisolatin3", "iso-8859-3"},
    {"iso-8859-3", "iso-8859-3"},
    {"iso-ir-109", "iso-8859-3"},
    {"iso8859-3", "iso-8859-3"},
    {"iso88593", "iso-8859-3"},
    {"iso_8859-3", "iso-8859-3"},
    {"iso_8859-3:1988", "iso-8859-3"},
    {"l3", "iso-8859-3"},
    {"latin3", "iso-8859-3"},
    {"csisolatin4", "iso-8859-4"},
    {"iso-8859-4", "iso-8859-4"},
    {"iso-ir-110", "iso-8859-4"},
    {"iso8859-4", "iso-8859-4"},
    {"iso88594", "iso-8859-4"},
    {"iso_8859-4", "iso-8859-4"},
    {"iso_8859-4:1988", "iso-8859-4"},
    {"l4", "iso-8859-4"},
    {"latin4", "iso-8859-4"},
    {"csisolatincyrillic", "iso-8859-5"},
    {"cyrillic", "iso-8859-5"},
    {"iso-8859-5", "iso-8859-5"},
    {"iso-ir-144", "iso-8859-5"},
    {"iso8859-5", "iso-8859-5"},
    {"iso88595", "iso-8859-5"},
    {"iso_8859-5", "iso-8859-5"},
    {"iso_8859-5:1988", "iso-8859-5"},
    {"arabic", "iso-8859-6"},
    {"asmo-708", "iso-8859-6"},
    {"csiso88596e", "iso-8859-6"},
    {"csiso88596i", "iso-8859-6"},
    {"csisolatinarabic", "iso-8859-6"},
    {"ecma-114", "iso-8859-6"},
    {"iso-8859-6", "iso-8859-6"},
    {"iso-8859-6-e", "iso-8859-6"},
    {"iso-8859-6-i", "iso-8859-6"},
    {"iso-ir-127", "iso-8859-6"},
    {"iso8859-6", "iso-8859-6"},
    {"iso88596", "iso-8859-6"},
    {"iso_8859-6", "iso-8859-6"},
    {"iso_8859-6:1987", "iso-8859-6"},
    {"csisolatingreek", "iso-8859-7"},
    {"ecma-118", "iso-8859-7"},
    {"elot_928", "iso-8859-7"},
    {"greek", "iso-8859-7"},
    {"greek8", "iso-8859-7"},
    {"iso-8859-7", "iso-8859-7"},
    {"iso-ir-126", "iso-8859-7"},
    {"iso8859-7", "iso-8859-7"},
    {"iso88597", "iso-8859-7"},
    {"iso_8859-7", "iso-8859-7"},
    {"iso_8859-7:1987", "iso-8859-7"},
    {"sun_eu_greek", "iso-8859-7"},
    {"csiso88598e", "iso-8859-8"},
    {"csisolatinhebrew", "iso-8859-8"},
    {"hebrew", "iso-8859-8"},
    {"iso-8859-8", "iso-8859-8"},
    {"iso-8859-8-e", "iso-8859-8"},
    {"iso-ir-138", "iso-8859-8"},
    {"iso8859-8", "iso-8859-8"},
    {"iso88598", "iso-8859-8"},
    {"iso_8859-8", "iso-8859-8"},
    {"iso_8859-8:1988", "iso-8859-8"},
    {"visual", "iso-8859-8"},
    {"csiso88598i", "iso-8859-8-i"},
    {"iso-8859-8-i", "iso-8859-8-i"},
    {"logical", "iso-8859-8-i"},
    {"csisolatin6", "iso-8859-10"},
    {"iso-8859-10", "iso-8859-10"},
    {"iso-ir-157", "iso-8859-10"},
    {"iso8859-10", "iso-8859-10"},
    {"iso885910", "iso-8859-10"},
    {"l6", "iso-8859-10"},
    {"latin6", "iso-8859-10"},
    {"iso-8859-13", "iso-8859-13"},
    {"iso8859-13", "iso-8859-13"},
    {"iso885913", "iso-8859-13"},
    {"iso-8859-14", "iso-8859-14"},
    {"iso8859-14", "iso-8859-14"},
    {"iso885914", "iso-8859-14"},
    {"csisolatin9", "iso-8859-15"},
    {"iso-8859-15", "iso-8859-15"},
    {"iso8859-15", "iso-8859-15"},
    {"iso885915", "iso-8859-15"},
    {"iso_8859-15", "iso-8859-15"},
    {"l9", "iso-8859-15"},
    {"iso-8859-16", "iso-8859-16"},
    {"cskoi8r", "koi8-r"},
    {"koi", "koi8-r"},
    {"koi8", "koi8-r"},
    {"koi8-r", "koi8-r"},
    {"koi8_r", "koi8-r"},
    {"koi8-ru", "koi8-u"},
    {"koi8-u", "koi8-u"},
    {"csmacintosh", "macintosh"},
    {"mac", "macintosh"},
    {"macintosh", "macintosh"},
    {"x-mac-roman", "macintosh"},
    {"dos-874", "windows-874"},
    {"iso-8859-11", "windows-874"},
    {"iso8859-11", "windows-874"},
    {"iso885911", "windows-874"},
    {"tis-620", "windows-874"},
    {"windows-874", "windows-874"},
    {"cp1250", "windows-1250"},
    {"windows-1250", "windows-1250"},
    {"x-cp1250", "windows-1250"},
    {"cp1251", "windows-1251"},
    {"windows-1251", "windows-1251"},
    {"x-cp1251", "windows-1251"},
    {"ansi_x3.4-1968", "windows-1252"},
    {"ascii", "windows-1252"},
    {"cp1252", "windows-1252"},
    {"cp819", "windows-1252"},
    {"csisolatin1", "windows-1252"},
    {"ibm819", "windows-1252"},
    {"iso-8859-1", "windows-1252"},
    {"iso-ir-100", "windows-1252"},
    {"iso8859-1", "windows-1252"},
    {"iso88591", "windows-1252"},
    {"iso_8859-1", "windows-1252"},
    {"iso_8859-1:1987", "windows-1252"},
    {"l1", "windows-1252"},
    {"latin1", "windows-1252"},
    {"us-ascii", "windows-1252"},
    {"windows-1252", "windows-1252"},
    {"x-cp1252", "windows-1252"},
    {"cp1253", "windows-1253"},
    {"windows-1253", "windows-1253"},
    {"x-cp1253", "windows-1253"},
    {"cp1254", "windows-1254"},
    {"csisolatin5", "windows-1254"},
    {"iso-8859-9", "windows-1254"},
    {"iso-ir-148", "windows-1254"},
    {"iso8859-9", "windows-1254"},
    {"iso88599", "windows-1254"},
    {"iso_8859-9", "windows-1254"},
    {"iso_8859-9:1989", "windows-1254"},
    {"l5", "windows-1254"},
    {"latin5", "windows-1254"},
    {"windows-1254", "windows-1254"},
    {"x-cp1254", "windows-1254"},
    {"cp1255", "windows-1255"},
    {"windows-1255", "windows-1255"},
    {"x-cp1255", "windows-1255"},
    {"cp1256", "windows-1256"},
    {"windows-1256", "windows-1256"},
    {"x-cp1256", "windows-1256"},
    {"cp1257", "windows-1257"},
    {"windows-1257", "windows-1257"},
    {"x-cp1257", "windows-1257"},
    {"cp1258", "windows-1258"},
    {"windows-1258", "windows-1258"},
    {"x-cp1258", "windows-1258"},
    {"x-mac-cyrillic", "x-mac-cyrillic"},
    {"x-mac-ukrainian", "x-mac-cyrillic"},
    {"chinese", "gbk"},
    {"csgb2312", "gbk"},
    {"csiso58gb231280", "gbk"},
    {"gb2312", "gbk"},
    {"gb_2312", "gbk"},
    {"gb_2312-80", "gbk"},
    {"gbk", "gbk"},
    {"iso-ir-58", "gbk"},
    {"x-gbk", "gbk"},
    {"gb18030", "gb18030"},
    {"big5", "big5"},
    {"big5-hkscs", "big5"},
    {"cn-big5", "big5"},
    {"csbig5", "big5"},
    {"x-x-big5", "big5"},
    {"cseucpkdfmtjapanese", "euc-jp"},
    {"euc-jp", "euc-jp"},
    {"x-euc-jp", "euc-jp"},
    {"csiso2022jp", "iso-2022-jp"},
    {"iso-2022-jp", "iso-2022-jp"},
    {"csshiftjis", "shift_jis"},
    {"ms932", "shift_jis"},
    {"ms_kanji", "shift_jis"},
    {"shift-jis", "shift_jis"},
    {"shift_jis", "shift_jis"},
    {"sjis", "shift_jis"},
    {"windows-31j", "shift_jis"},
    {"x-sjis", "shift_jis"},
    {"cseuckr", "euc-kr"},
    {"csksc56011987", "euc-kr"},
    {"euc-kr", "euc-kr"},
    {"iso-ir-149", "euc-kr"},
    {"korean", "euc-kr"},
    {"ks_c_5601-1987", "euc-kr"},
    {"ks_c_5601-1989", "euc-kr"},
    {"ksc5601", "euc-kr"},
    {"ksc_5601", "euc-kr"},
    {"windows-949", "euc-kr"},
    {"csiso2022kr", "replacement"},
    {"hz-gb-2312", "replacement"},
    {"iso-2022-cn", "replacement"},
    {"iso-2022-cn-ext", "replacement"},
    {"iso-2022-kr", "replacement"},
    {"replacement", "replacement"},
    {"unicodefffe", "utf-16be"},
    {"utf-16be", "utf-16be"},
    {"csunicode", "utf-16le"},
    {"iso-10646-ucs-2", "utf-16le"},
    {"ucs-2", "utf-16le"},
    {"unicode", "utf-16le"},
    {"unicodefeff", "utf-16le"},
    {"utf-16", "utf-16le"},
    {"utf-16le", "utf-16le"},
    {"x-user-defined", "x-user-defined"},
};

// ASCII whitespace, as both standards have it.
bool IsSpace(char c) {
    return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

char Lower(char c) {
    // Only A to Z change. Bytes from 0x80 up pass through as they are, so lowering never alters a
    // multi-byte character.
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
}

bool IsAsciiLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// ASCII case-insensitive prefix test. It is false when s is shorter than the prefix, so callers
// may pass a tail of any length; for example "<META " starts with "<meta".
bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), s.begin(),
                      [](char a, char b) { return Lower(a) == Lower(b); });
}

// "Extract a character encoding from a meta element": the label after "charset=" in a content
// attribute's value. Null when there is none; empty when its label names no encoding.
std::optional<std::string> FromContent(std::string_view s) {
    std::size_t p = 0;
    for (;;) {
        std::size_t found = std::string_view::npos;
        // The bound i + 7 <= size keeps the seven bytes of "charset" inside s.
        for (std::size_t i = p; i + 7 <= s.size(); ++i)
            if (StartsWithNoCase(s.substr(i), "charset")) {
                found = i;
                break;
            }
        if (found == std::string_view::npos)
            return std::nullopt;
        // A "charset" not followed by optional whitespace and "=" is passed over, and the search
        // resumes after it. For "charsetx charset=utf-8" the first match fails at "x" and the
        // second, at 9, is taken.
        p = found + 7;
        while (p < s.size() && IsSpace(s[p]))
            ++p;
        if (p < s.size() && s[p] == '=')
            break;
        // Not "charset=": look again from here.
    }
    ++p;
    while (p < s.size() && IsSpace(s[p]))
        ++p;
    // Nothing after the "=" gives null, not an empty string.
    if (p == s.size())
        return std::nullopt;
    // A quoted label runs to the next copy of the same quote. If that quote is never closed, the
    // result is null.
    if (s[p] == '"' || s[p] == '\'') {
        const std::size_t close = s.find(s[p], p + 1);
        if (close == std::string_view::npos)
            return std::nullopt;
        return FromLabel(s.substr(p + 1, close - p - 1));
    }
    // An unquoted label ends at whitespace or ";". So "text/html; charset=koi8-r; x" passes
    // "koi8-r" to FromLabel, and an unknown label comes back empty.
    std::size_t end = p;
    while (end < s.size() && !IsSpace(s[end]) && s[end] != ';')
        ++end;
    return FromLabel(s.substr(p, end - p));
}

// The HTML standard's prescan over the bytes it is given. Running out of bytes anywhere ends it
// with nothing found.
class PrescanRun {
public:
    explicit PrescanRun(std::string_view bytes) : s_(bytes) {}

    // Returns the first encoding name found, or empty when there is none.
    std::string Run() {
        // A UTF-16 XML declaration, "<?x" in either byte order, comes first.
        if (s_.substr(0, 6) == std::string_view("<\0?\0x\0", 6))
            return "utf-16le";
        if (s_.substr(0, 6) == std::string_view("\0<\0?\0x", 6))
            return "utf-16be";
        // Each branch below leaves p_ on the last byte it skipped, normally a closing ">", and the
        // loop's ++p_ steps past it. A "<" that no branch takes is passed over as a single byte.
        for (; p_ < s_.size(); ++p_) {
            if (s_[p_] != '<')
                continue;
            const std::string_view rest = s_.substr(p_);
            if (rest.substr(0, 4) == "<!--") {
                // The "--" of "<!--" may be that of the end too: "<!-->" is a whole comment.
                const std::size_t end = s_.find("-->", p_ + 2);
                if (end == std::string_view::npos)
                    return {};
                // p_ lands on the ">" of "-->".
                p_ = end + 2;
            } else if (StartsWithNoCase(rest, "<meta") && rest.size() > 5 &&
                       (IsSpace(rest[5]) || rest[5] == '/')) {
                p_ += 5;
                std::string found;
                // False means the bytes ran out inside the tag. A meta that names no usable
                // encoding leaves found empty, and the scan goes on to the next tag.
                if (!Meta(found))
                    return {};
                if (!found.empty())
                    return found;
            } else if (rest.size() > 1 &&
                       (IsAsciiLetter(rest[1]) ||
                        (rest[1] == '/' && rest.size() > 2 && IsAsciiLetter(rest[2])))) {
                // The tag name is skipped up to whitespace or ">". Its attributes are then read
                // and dropped, so a ">" or "<meta" inside a quoted value is never taken for
                // markup.
                while (p_ < s_.size() && !IsSpace(s_[p_]) && s_[p_] != '>')
                    ++p_;
                std::string name, value;
                Attribute got;
                while ((got = GetAttribute(name, value)) == Attribute::Found) {
                }
                // None leaves p_ on the tag's ">". End means the tag ran past the bytes, which
                // ends the scan.
                if (got == Attribute::End)
                    return {};
            } else if (rest.size() > 1 && (rest[1] == '!' || rest[1] == '/' || rest[1] == '?')) {
                // "<!", "<?" and a "</" not followed by a letter are skipped up to the next ">",
                // with no regard for quotes.
                const std::size_t end = s_.find('>', p_ + 1);
                if (end == std::string_view::npos)
                    return {};
                p_ = end;
            }
        }
        return {};
    }

private:
    // Found: an attribute was read, and its value may be empty. None: p_ is on the tag's ">". End:
    // the bytes ran out.
    enum class Attribute { Found, None, End };

    bool More() const { return p_ < s_.size(); }

    // The attributes of a <meta>, from just after its name. False when the bytes end first;
    // `found` is the encoding it gives, if it gives one.
    bool Meta(std::string &found) {
        bool seen[3] = {}; // http-equiv, content and charset, the only names that count
        bool gotPragma = false;
        std::optional<bool> needPragma;
        std::optional<std::string> charset; // empty: a label that names no encoding
        std::string name, value;
        Attribute got;
        while ((got = GetAttribute(name, value)) == Attribute::Found) {
            const int slot = name == "http-equiv" ? 0
                             : name == "content"  ? 1
                             : name == "charset"  ? 2
                                                  : -1;
            if (slot < 0 || seen[slot])
                continue; // a repeated attribute is ignored
            seen[slot] = true;
            if (slot == 0) {
                gotPragma = value == "content-type";
            } else if (slot == 1) {
                std::optional<std::string> inContent = FromContent(value);
                if (inContent && !charset) {
                    charset = std::move(inContent);
                    needPragma = true;
                }
            } else {
                charset = FromLabel(value);
                needPragma = false;
            }
        }
        if (got == Attribute::End)
            return false;
        if (!needPragma || (*needPragma && !gotPragma) || charset->empty())
            return true;
        // Following the prescan's rules, a UTF-16 name taken from a meta becomes utf-8, and
        // x-user-defined becomes windows-1252.
        if (*charset == "utf-16le" || *charset == "utf-16be")
            found = "utf-8";
        else if (*charset == "x-user-defined")
            found = "windows-1252";
        else
            found = *charset;
        return true;
    }

    // The standard's "get an attribute", with names and values in lower case.
    Attribute GetAttribute(std::string &name, std::string &value) {
        name.clear();
        value.clear();
        // Leading whitespace and "/" are skipped, so "<meta/charset=x>" still reads its attribute.
        while (More() && (IsSpace(s_[p_]) || s_[p_] == '/'))
            ++p_;
        if (!More())
            return Attribute::End;
        if (s_[p_] == '>')
            return Attribute::None;
        for (;; ++p_) {
            if (!More())
                return Attribute::End;
            const char c = s_[p_];
            // An "=" that comes first is taken into the name rather than as the separator, so
            // "<meta =x>" has the name "=x".
            if (c == '=' && !name.empty()) {
                ++p_;
                break;
            }
            // Whitespace ends a name. If the next non-space byte is not "=", the attribute has no
            // value, and that byte is left for the next call.
            if (IsSpace(c)) {
                while (More() && IsSpace(s_[p_]))
                    ++p_;
                if (!More())
                    return Attribute::End;
                if (s_[p_] != '=')
                    return Attribute::Found;
                ++p_;
                break;
            }
            // A "/" or ">" ends a valueless attribute. p_ stays on it, so the next call skips the
            // "/" or returns None at the ">".
            if (c == '/' || c == '>')
                return Attribute::Found;
            name += Lower(c);
        }
        while (More() && IsSpace(s_[p_]))
            ++p_;
        if (!More())
            return Attribute::End;
        const char first = s_[p_];
        // A quoted value runs to the same quote, which is consumed. If the bytes end first, the
        // result is End.
        if (first == '"' || first == '\'') {
            for (++p_; More(); ++p_) {
                if (s_[p_] == first) {
                    ++p_;
                    return Attribute::Found;
                }
                value += Lower(s_[p_]);
            }
            return Attribute::End;
        }
        // "name=>" gives an empty value and leaves the ">" for the next call to return None.
        if (first == '>')
            return Attribute::Found;
        // An unquoted value ends at whitespace or ">", and neither is consumed.
        for (; More(); ++p_) {
            if (IsSpace(s_[p_]) || s_[p_] == '>')
                return Attribute::Found;
            value += Lower(s_[p_]);
        }
        return Attribute::End;
    }

    // s_ holds at most the 1024 bytes given by Prescan. p_ is the one position that Run, Meta and
    // GetAttribute all advance.
    std::string_view s_;
    std::size_t p_ = 0;
};

// The WHATWG UTF-8 decoder, the engine's own: neither system's converter counts the U+FFFD of
// a broken sequence as it does (one for each maximal part of a sequence that could have been
// valid), and both systems must give the same text.
class Utf8Decoder : public Decoder {
public:
    // A sequence may be split across calls. needed_, lower_, upper_ and held_ carry it over, and
    // held_ is written out only once the sequence is complete. For example, "\xE2\x82" then
    // "\xAC": the first call holds two bytes with needed_ at 1, and the second writes all three
    // bytes of U+20AC.
    void Feed(std::string_view bytes, std::string &out) override {
        for (std::size_t i = 0; i < bytes.size();) {
            const auto b = static_cast<unsigned char>(bytes[i]);
            if (needed_ == 0) {
                // Runs of ASCII go over at once.
                std::size_t end = i;
                while (end < bytes.size() && static_cast<unsigned char>(bytes[end]) < 0x80)
                    ++end;
                if (end > i) {
                    out.append(bytes.substr(i, end - i));
                    i = end;
                    continue;
                }
                // C0, C1, F5 to FF and stray continuation bytes are not leads, and each gives one
                // U+FFFD. lower_ and upper_ narrow the first continuation byte: A0 to BF after E0,
                // 80 to 9F after ED, 90 to BF after F0, and 80 to 8F after F4.
                if (b >= 0xC2 && b <= 0xDF) {
                    needed_ = 1;
                } else if (b >= 0xE0 && b <= 0xEF) {
                    lower_ = b == 0xE0 ? 0xA0 : 0x80;
                    upper_ = b == 0xED ? 0x9F : 0xBF;
                    needed_ = 2;
                } else if (b >= 0xF0 && b <= 0xF4) {
                    lower_ = b == 0xF0 ? 0x90 : 0x80;
                    upper_ = b == 0xF4 ? 0x8F : 0xBF;
                    needed_ = 3;
                } else {
                    out += kReplacement;
                    ++i;
                    continue;
                }
                held_.assign(1, bytes[i++]);
                continue;
            }
            // i is not advanced, so the failing byte is examined again as a possible lead. For
            // example, "\xE2\x41" gives U+FFFD then "A".
            if (b < lower_ || b > upper_) {
                // The sequence so far is one U+FFFD; this byte starts anew.
                Reset();
                out += kReplacement;
                continue;
            }
            // Only the first continuation byte has a narrowed range; any that follow may be 80 to
            // BF.
            lower_ = 0x80;
            upper_ = 0xBF;
            held_ += bytes[i++];
            if (--needed_ == 0) {
                out += held_;
                held_.clear();
            }
        }
    }

    // A sequence cut off by the end is one U+FFFD, and Reset leaves the decoder with no sequence
    // held.
    void Finish(std::string &out) override {
        if (needed_ > 0)
            out += kReplacement;
        Reset();
    }

private:
    void Reset() {
        needed_ = 0;
        lower_ = 0x80;
        upper_ = 0xBF;
        held_.clear();
    }

    // needed_ is the number of continuation bytes still expected, and 0 between sequences.
    int needed_ = 0;
    unsigned char lower_ = 0x80;
    unsigned char upper_ = 0xBF;
    std::string held_; // the sequence begun, up to three bytes
};

// The "replacement" encoding stands for encodings whose text could be read as markup that is not
// there (ISO-2022-KR, HZ and others): all of it is one U+FFFD.
class ReplacementDecoder : public Decoder {
public:
    // Emits at most one U+FFFD per decoder, on the first non-empty Feed. An empty input produces
    // nothing.
    void Feed(std::string_view bytes, std::string &out) override {
        if (!bytes.empty() && !done_) {
            out += kReplacement;
            done_ = true;
        }
    }
    void Finish(std::string &) override {}

private:
    bool done_ = false;
};

} // namespace

// Trims ASCII whitespace, lowers ASCII letters, then searches the table in order. An unknown label
// gives an empty string; for example " Latin1 " gives "windows-1252".
std::string FromLabel(std::string_view label) {
    while (!label.empty() && IsSpace(label.front()))
        label.remove_prefix(1);
    while (!label.empty() && IsSpace(label.back()))
        label.remove_suffix(1);
    std::string lower(label);
    std::transform(lower.begin(), lower.end(), lower.begin(), Lower);
    for (const Label &entry : kLabels)
        if (entry.label == lower)
            return std::string(entry.name);
    return {};
}

// size tells the caller how many mark bytes to skip. With no mark, size is 0 and the name is
// empty.
std::string FromByteOrderMark(std::string_view bytes, std::size_t &size) {
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF") {
        size = 3;
        return "utf-8";
    }
    if (bytes.substr(0, 2) == "\xFE\xFF") {
        size = 2;
        return "utf-16be";
    }
    if (bytes.substr(0, 2) == "\xFF\xFE") {
        size = 2;
        return "utf-16le";
    }
    size = 0;
    return {};
}

// Only the first 1024 bytes are scanned, so a meta that lies beyond them, or is cut off by that
// limit, is not found.
std::string Prescan(std::string_view bytes) {
    return PrescanRun(bytes.substr(0, 1024)).Run();
}

// Uses the same lead and range rules as Utf8Decoder but only records validity. State carries
// across calls, so a sequence may be split. Once valid_ is false the loop stops at once and stays
// stopped for later calls.
void Utf8Check::Feed(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size() && valid_; ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (needed_ > 0) {
            // Each continuation byte is checked against the current range, which then widens to 80
            // to BF for any bytes that follow.
            valid_ = b >= lower_ && b <= upper_;
            lower_ = 0x80;
            upper_ = 0xBF;
            --needed_;
        } else if (b < 0x80) {
        } else if (b >= 0xC2 && b <= 0xDF) {
            needed_ = 1;
        } else if (b >= 0xE0 && b <= 0xEF) {
            lower_ = b == 0xE0 ? 0xA0 : 0x80;
            upper_ = b == 0xED ? 0x9F : 0xBF;
            needed_ = 2;
        } else if (b >= 0xF0 && b <= 0xF4) {
            lower_ = b == 0xF0 ? 0x90 : 0x80;
            upper_ = b == 0xF4 ? 0x8F : 0xBF;
            needed_ = 3;
        } else {
            valid_ = false;
        }
    }
}

// A stream that ends in the middle of a sequence is not valid; a lone "\xC3" fails here.
bool Utf8Check::Valid() const {
    return valid_ && needed_ == 0;
}

// Any name other than utf-8 or replacement goes to SystemDecoder, which returns null where the
// system has no converter.
std::unique_ptr<Decoder> Decoder::For(const std::string &name) {
    if (name == "utf-8")
        return std::make_unique<Utf8Decoder>();
    if (name == "replacement")
        return std::make_unique<ReplacementDecoder>();
    // The HTML rules read a page labelled x-user-defined as windows-1252.
    return SystemDecoder(name == "x-user-defined" ? "windows-1252" : name);
}

std::size_t UndecodedLength(const std::string &name, std::string_view bytes) {
    const auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = at(0);
    std::size_t length = 1; // of the sequence the lead byte begins
    // For UTF-16, one two-byte code unit is taken, or the single byte left at the end.
    if (name == "utf-16le" || name == "utf-16be") {
        return std::min<std::size_t>(2, bytes.size()); // a code unit
    } else if (name == "iso-2022-jp") {
        // In a two-byte set, an ASCII pair that maps to nothing.
        const auto inSet = [&](std::size_t i) { return at(i) >= 0x21 && at(i) <= 0x7E; };
        // For iso-2022-jp, two bytes are taken when both lie in 21 to 7E, as a pair in a two-byte
        // set; otherwise one.
        return bytes.size() > 1 && inSet(0) && inSet(1) ? 2 : 1;
    } else if (name == "shift_jis") {
        if ((lead >= 0x81 && lead <= 0x9F) || (lead >= 0xE0 && lead <= 0xFC))
            length = 2;
    } else if (name == "euc-jp") {
        if (lead == 0x8F)
            length = 3;
        else if (lead == 0x8E || (lead >= 0xA1 && lead <= 0xFE))
            length = 2;
    } else if (name == "euc-kr" || name == "big5" || name == "gbk" || name == "gb18030") {
        // A four-byte gb18030 sequence has an ASCII digit second, so it too ends at its lead.
        if (lead >= 0x81 && lead <= 0xFE)
            length = 2;
    }
    // The sequence length is capped at the bytes present, then cut at the first ASCII byte. For
    // euc-jp "\x8F\xA1\x41", the length is 3, but taking stops at 0x41, which gives 2.
    length = std::min(length, bytes.size());
    std::size_t taken = 1;
    while (taken < length && at(taken) >= 0x80)
        ++taken;
    return taken;
}

} // namespace weavelot::encoding
