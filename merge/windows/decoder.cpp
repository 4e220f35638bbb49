// The WHATWG encodings through Windows' code pages: MultiByteToWideChar, then
// WideCharToMultiByte to UTF-8.
#include "../decoder.h"

#include <windows.h>

namespace weavelot::encoding {

namespace {

struct CodePage {
    std::string_view name; // the WHATWG encoding's
    UINT page;
};

// Where an encoding has two, the first that the system has is taken.
constexpr CodePage kCodePages[] = {
    {"ibm866", 866},
    {"iso-8859-2", 28592},
    {"iso-8859-3", 28593},
    {"iso-8859-4", 28594},
    {"iso-8859-5", 28595},
    {"iso-8859-6", 28596},
    {"iso-8859-7", 28597},
    {"iso-8859-8", 28598},
    {"iso-8859-8-i", 28598}, // the same letters; only the direction they are laid out in differs
    {"iso-8859-13", 28603},
    {"iso-8859-15", 28605},
    {"koi8-r", 20866},
    {"koi8-u", 21866},
    {"macintosh", 10000},
    {"windows-874", 874},
    {"windows-1250", 1250},
    {"windows-1251", 1251},
    {"windows-1252", 1252},
    {"windows-1253", 1253},
    {"windows-1254", 1254},
    {"windows-1255", 1255},
    {"windows-1256", 1256},
    {"windows-1257", 1257},
    {"windows-1258", 1258},
    {"x-mac-cyrillic", 10017}, // Mac Ukrainian, as the WHATWG index is; 10007 lacks Ґ and ґ
    // The WHATWG decodes gbk with its gb18030 decoder; where there is no 54936, 936 (GBK) reads
    // all but the four-byte sequences, which pages labelled gbk hardly hold.
    {"gbk", 54936},
    {"gbk", 936},
    {"gb18030", 54936},
    {"big5", 950},
    {"euc-jp", 20932},
    {"iso-2022-jp", 50220},
    {"shift_jis", 932},
    {"euc-kr", 949},
};

// How a code page's bytes make characters, which tells where a piece may be cut.
enum class Shape {
    Single,
    LeadByte,  // two bytes after a lead byte of the code page's (IsDBCSLeadByteEx)
    EucJp,     // 0x8F and two more, or 0x8E or 0xA1 to 0xFE and one more
    Gb18030,   // 0x81 to 0xFE and one more, or three more when the second is a digit
    Iso2022Jp, // escape sequences between ASCII and pairs
};

Shape ShapeOf(UINT page) {
    switch (page) {
    case 932:
    case 936:
    case 949:
    case 950:
        return Shape::LeadByte;
    case 20932:
        return Shape::EucJp;
    case 54936:
        return Shape::Gb18030;
    case 50220:
        return Shape::Iso2022Jp;
    default:
        return Shape::Single;
    }
}

void AppendUtf8(const std::wstring &wide, std::string &out) {
    if (wide.empty())
        return;
    const int size = static_cast<int>(wide.size());
    const int length =
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
    if (length <= 0)
        return;
    const std::size_t at = out.size();
    out.resize(at + static_cast<std::size_t>(length));
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, &out[at], length, nullptr, nullptr);
}

constexpr wchar_t kReplacementUnit = 0xFFFD;

class CodePageDecoder : public Decoder {
public:
    CodePageDecoder(UINT page, std::string name)
        : page_(page), shape_(ShapeOf(page)), name_(std::move(name)) {
        // Asked once for every byte, not at every character.
        if (shape_ == Shape::LeadByte)
            for (int b = 0x80; b <= 0xFF; ++b)
                lead_[b] = IsDBCSLeadByteEx(page_, static_cast<BYTE>(b));
    }

    void Feed(std::string_view bytes, std::string &out) override {
        std::string joined;
        if (!held_.empty()) {
            joined = std::move(held_);
            joined += bytes;
            bytes = joined;
        }
        std::wstring wide;
        if (shape_ == Shape::Iso2022Jp) {
            FeedIso2022Jp(bytes, wide);
        } else {
            std::size_t end = 0;
            for (std::size_t length; end < bytes.size(); end += length)
                if ((length = Length(bytes.substr(end))) == 0)
                    break;
            Convert(bytes.substr(0, end), wide);
            held_ = std::string(bytes.substr(end));
        }
        AppendUtf8(wide, out);
    }

    void Finish(std::string &out) override {
        if (!held_.empty())
            out += kReplacement;
        held_.clear();
        mode_.clear();
    }

private:
    // The length of the character that starts `bytes`; 0 when its end is still to come.
    std::size_t Length(std::string_view bytes) const {
        const auto b = static_cast<unsigned char>(bytes[0]);
        std::size_t length = 1;
        if (shape_ == Shape::LeadByte && lead_[b]) {
            length = 2;
        } else if (shape_ == Shape::EucJp) {
            if (b == 0x8F)
                length = 3;
            else if (b == 0x8E || (b >= 0xA1 && b <= 0xFE))
                length = 2;
        } else if (shape_ == Shape::Gb18030 && b >= 0x81 && b <= 0xFE) {
            if (bytes.size() < 2)
                return 0;
            const auto second = static_cast<unsigned char>(bytes[1]);
            length = second >= 0x30 && second <= 0x39 ? 4 : 2;
        }
        return length <= bytes.size() ? length : 0;
    }

    // Whole characters. Most text converts in one call; where it fails, halves are tried until
    // the characters that do not decode are found, each of which becomes U+FFFD.
    void Convert(std::string_view bytes, std::wstring &wide) {
        if (bytes.empty())
            return;
        if (ConvertAll(bytes, MB_ERR_INVALID_CHARS, wide))
            return;
        const std::size_t first = Length(bytes);
        if (first == bytes.size()) {
            // One character that does not decode: the bytes from the first ASCII byte after
            // its lead on are read again.
            const std::size_t bad = UndecodedLength(name_, bytes);
            wide += kReplacementUnit;
            Convert(bytes.substr(bad), wide);
            return;
        }
        std::size_t middle = first; // a cut between characters, short of the end
        while (middle < bytes.size() / 2) {
            const std::size_t next = middle + Length(bytes.substr(middle));
            if (next == bytes.size())
                break;
            middle = next;
        }
        Convert(bytes.substr(0, middle), wide);
        Convert(bytes.substr(middle), wide);
    }

    bool ConvertAll(std::string_view bytes, DWORD flags, std::wstring &wide) const {
        const int size = static_cast<int>(bytes.size());
        const int length = MultiByteToWideChar(page_, flags, bytes.data(), size, nullptr, 0);
        if (length <= 0)
            return false;
        const std::size_t at = wide.size();
        wide.resize(at + static_cast<std::size_t>(length));
        MultiByteToWideChar(page_, flags, bytes.data(), size, &wide[at], length);
        return true;
    }

    // ISO-2022-JP, which Windows converts from ASCII on at every call and without telling what
    // does not decode: each piece is given the escape sequence in force at its start, and an
    // escape sequence or a pair cut by its end waits for the next.
    void FeedIso2022Jp(std::string_view bytes, std::wstring &wide) {
        std::string mode = mode_;
        std::size_t end = 0;
        for (std::size_t i = 0; i < bytes.size(); end = i) {
            const bool pairs = mode.size() > 1 && mode[1] == '$';
            const auto b = static_cast<unsigned char>(bytes[i]);
            if (b == 0x1B) {
                if (bytes.size() - i < 3)
                    break;
                mode = bytes.substr(i, 3);
                i += 3;
            } else if (pairs && b >= 0x21 && b <= 0x7E) {
                if (bytes.size() - i < 2)
                    break;
                i += 2;
            } else {
                ++i;
            }
        }
        if (end > 0 && !ConvertAll(mode_ + std::string(bytes.substr(0, end)), 0, wide))
            wide += kReplacementUnit;
        mode_ = std::move(mode);
        held_ = std::string(bytes.substr(end));
    }

    UINT page_;
    Shape shape_;
    std::string name_;
    bool lead_[256] = {}; // the code page's lead bytes, for Shape::LeadByte
    std::string held_;    // an unfinished character at the end of the last piece
    std::string mode_;    // ISO-2022-JP's escape sequence in force, empty for ASCII
};

// UTF-16, by hand: MultiByteToWideChar takes neither byte order (1200, 1201) as a code page.
class Utf16Decoder : public Decoder {
public:
    explicit Utf16Decoder(bool bigEndian) : bigEndian_(bigEndian) {}

    void Feed(std::string_view bytes, std::string &out) override {
        std::wstring wide;
        for (char c : bytes) {
            const auto b = static_cast<unsigned char>(c);
            if (!haveByte_) {
                byte_ = b;
                haveByte_ = true;
                continue;
            }
            haveByte_ = false;
            Unit(static_cast<wchar_t>(bigEndian_ ? (byte_ << 8) | b : (b << 8) | byte_), wide);
        }
        AppendUtf8(wide, out);
    }

    void Finish(std::string &out) override {
        if (haveByte_ || high_ != 0)
            out += kReplacement;
        haveByte_ = false;
        high_ = 0;
    }

private:
    void Unit(wchar_t unit, std::wstring &wide) {
        const bool high = unit >= 0xD800 && unit <= 0xDBFF;
        const bool low = unit >= 0xDC00 && unit <= 0xDFFF;
        if (high_ != 0) {
            if (low) {
                wide += high_;
                wide += unit;
                high_ = 0;
                return;
            }
            wide += kReplacementUnit; // a high surrogate alone; this unit is read as it is
            high_ = 0;
        }
        if (high)
            high_ = unit;
        else
            wide += low ? kReplacementUnit : unit;
    }

    bool bigEndian_;
    bool haveByte_ = false;
    unsigned char byte_ = 0;
    wchar_t high_ = 0; // a high surrogate waiting for its low one
};

} // namespace

std::unique_ptr<Decoder> SystemDecoder(const std::string &name) {
    if (name == "utf-16le" || name == "utf-16be")
        return std::make_unique<Utf16Decoder>(name == "utf-16be");
    for (const CodePage &c : kCodePages)
        if (c.name == name && IsValidCodePage(c.page))
            return std::make_unique<CodePageDecoder>(c.page, name);
    return nullptr;
}

} // namespace weavelot::encoding
