// The WHATWG encodings through glibc's iconv.
#include "../decoder.h"

#include <cerrno>
#include <iconv.h>

namespace weavelot::encoding {

namespace {

struct Converter {
    std::string_view name; // the WHATWG encoding's
    const char *iconv;     // glibc's converter that decodes it most alike
};

// Where glibc has several converters for one encoding, the one chosen is that whose table is
// nearest the WHATWG index (compared byte for byte over every one- and two-byte sequence).
constexpr Converter kConverters[] = {
    {"ibm866", "IBM866"},
    {"iso-8859-2", "ISO-8859-2"},
    {"iso-8859-3", "ISO-8859-3"},
    {"iso-8859-4", "ISO-8859-4"},
    {"iso-8859-5", "ISO-8859-5"},
    {"iso-8859-6", "ISO-8859-6"},
    {"iso-8859-7", "ISO-8859-7"},
    {"iso-8859-8", "ISO-8859-8"},
    {"iso-8859-8-i",
     "ISO-8859-8"}, // the same letters; only the direction they are laid out in differs
    {"iso-8859-10", "ISO-8859-10"},
    {"iso-8859-13", "ISO-8859-13"},
    {"iso-8859-14", "ISO-8859-14"},
    {"iso-8859-15", "ISO-8859-15"},
    {"iso-8859-16", "ISO-8859-16"},
    {"koi8-r", "KOI8-R"},
    // KOI8-U but for 0xAE and 0xBE, which the WHATWG index has as Belarusian ў and Ў and glibc
    // as box drawings; KOI8-RU, which has them, differs in nine other places.
    {"koi8-u", "KOI8-U"},
    // MACINTOSH but for 0xC6 (U+0394 for the WHATWG's U+2206, both a delta) and 0xF0, the Apple
    // logo, in another private-use place.
    {"macintosh", "MACINTOSH"},
    {"windows-874", "CP874"},
    {"windows-1250", "CP1250"},
    {"windows-1251", "CP1251"},
    {"windows-1252", "CP1252"},
    {"windows-1253", "CP1253"},
    {"windows-1254", "CP1254"},
    {"windows-1255", "CP1255"},
    {"windows-1256", "CP1256"},
    {"windows-1257", "CP1257"},
    {"windows-1258", "CP1258"},
    {"x-mac-cyrillic", "MAC-CYRILLIC"}, // with the Ukrainian letters; 0xFF is ¤ for the WHATWG's €
    // The WHATWG decodes gbk with its gb18030 decoder. GB18030 has the four-byte sequences that
    // GBK lacks, and differs from the WHATWG index only where a private-use code point of
    // GB18030-2000 became a character of its own (0xA6D9 is U+FE10 for the WHATWG's U+E78D).
    {"gbk", "GB18030"},
    {"gb18030", "GB18030"},
    // The WHATWG's big5 is Big5 with the Hong Kong supplement; plain BIG5 lacks 4,700 of its
    // characters and puts 360 in private use (0xC6A1, ①). BIG5-HKSCS still lacks about 130 and
    // has 11 others (0xA1C2 is ‾ for the WHATWG's macron).
    {"big5", "BIG5-HKSCS"},
    // EUC-JP-MS has JIS X 0208 as the WHATWG index does, with NEC's row 13 (①...) and the
    // Microsoft mappings (0xA1C1 is U+FF5E), which EUC-JP lacks; its rows 89 to 92 are private
    // use where the WHATWG has IBM's kanji.
    {"euc-jp", "EUC-JP-MS"},
    // ISO-2022-JP-3 reads ESC ( I, half-width katakana, as the WHATWG decoder does; ISO-2022-JP
    // passes it through as text.
    {"iso-2022-jp", "ISO-2022-JP-3"},
    // CP932 is the WHATWG's Shift_JIS (0x5C and 0x7E are ASCII, NEC's and IBM's extensions are
    // there) byte for byte, but for 0x80 alone; SHIFT_JIS reads 0x5C as ¥ and 0x7E as ‾, and
    // lacks the extensions.
    {"shift_jis", "CP932"},
    // The WHATWG's euc-kr is Windows' code page 949, with the Hangul that EUC-KR lacks.
    {"euc-kr", "CP949"},
    {"utf-16be", "UTF-16BE"},
    {"utf-16le", "UTF-16LE"},
};

// What the WHATWG indexes decode and glibc's tables do not: the unassigned bytes of the windows
// code pages are the C1 controls there, as in Windows itself, 0xCA of windows-1255 is the holam
// haser that Windows added later, and a lone 0x80 is U+0080 in shift_jis and € in gbk and
// gb18030. 0 where the byte is undecodable.
char32_t Missing(const std::string &name, unsigned char b) {
    if (name.compare(0, 8, "windows-") == 0 && b >= 0x80 && b <= 0x9F)
        return b;
    if (name == "windows-1255" && b == 0xCA)
        return 0x05BA;
    if (name == "shift_jis" && b == 0x80)
        return 0x80;
    if ((name == "gbk" || name == "gb18030") && b == 0x80)
        return 0x20AC;
    return 0;
}

void AppendUtf8(char32_t c, std::string &out) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

class IconvDecoder : public Decoder {
public:
    IconvDecoder(iconv_t cd, std::string name) : cd_(cd), name_(std::move(name)) {
        // glibc's CP1255 and CP1258 join a letter and the mark after it into one precomposed
        // character (א and ָ become U+FB2F), which the WHATWG decoders keep apart: each byte,
        // a character of its own, is converted alone.
        alone_ = name_ == "windows-1255" || name_ == "windows-1258";
        escapes_ = name_ == "iso-2022-jp";
    }
    ~IconvDecoder() override { iconv_close(cd_); }
    IconvDecoder(const IconvDecoder &) = delete;
    IconvDecoder &operator=(const IconvDecoder &) = delete;

    void Feed(std::string_view bytes, std::string &out) override {
        if (alone_) {
            for (std::size_t i = 0; i < bytes.size(); ++i) {
                Convert(bytes.substr(i, 1), out);
                Flush(out);
            }
            return;
        }
        if (held_.empty()) {
            Convert(bytes, out);
            return;
        }
        std::string joined = std::move(held_);
        held_.clear();
        joined += bytes;
        Convert(joined, out);
    }

    void Finish(std::string &out) override {
        Flush(out);
        if (!held_.empty())
            out += kReplacement;
        held_.clear();
    }

private:
    void Convert(std::string_view bytes, std::string &out) {
        const std::size_t start = out.size();
        Run(bytes, out);
        if (!escapes_)
            return;
        // glibc passes on as text SO, SI and the ESC of an escape sequence it does not know,
        // each of which is an error to the WHATWG decoder.
        for (std::size_t i = out.find_first_of("\x0E\x0F\x1B", start); i != std::string::npos;
             i = out.find_first_of("\x0E\x0F\x1B", i))
            out.replace(i, 1, kReplacement);
    }

    void Run(std::string_view bytes, std::string &out) {
        // iconv takes a char ** for its input but does not write through it.
        char *in = const_cast<char *>(bytes.data());
        std::size_t inLeft = bytes.size();
        while (inLeft > 0) {
            char buffer[16 * 1024];
            char *to = buffer;
            std::size_t toLeft = sizeof buffer;
            const std::size_t done = iconv(cd_, &in, &inLeft, &to, &toLeft);
            const int error = errno;
            out.append(buffer, to);
            if (done != static_cast<std::size_t>(-1) || error == E2BIG)
                continue;
            if (error == EINVAL) {
                // A sequence that the next piece may finish.
                held_.assign(in, inLeft);
                return;
            }
            // EILSEQ, or anything else iconv may say: the bytes at `in` do not decode.
            const std::size_t bad = UndecodedLength(name_, std::string_view(in, inLeft));
            const char32_t missing = bad == 1 ? Missing(name_, static_cast<unsigned char>(*in)) : 0;
            if (missing != 0)
                AppendUtf8(missing, out);
            else
                out += kReplacement;
            in += bad;
            inLeft -= bad;
        }
    }

    // What the converter holds back (a letter that a mark could still join) and its state back
    // to the start.
    void Flush(std::string &out) {
        char buffer[64];
        char *to = buffer;
        std::size_t toLeft = sizeof buffer;
        iconv(cd_, nullptr, nullptr, &to, &toLeft);
        out.append(buffer, to);
    }

    iconv_t cd_;
    std::string name_;
    bool alone_ = false;
    bool escapes_ = false;
    std::string held_; // an unfinished sequence at the end of the last piece
};

} // namespace

std::unique_ptr<Decoder> SystemDecoder(const std::string &name) {
    for (const Converter &c : kConverters) {
        if (c.name != name)
            continue;
        const iconv_t cd = iconv_open("UTF-8", c.iconv);
        if (cd == reinterpret_cast<iconv_t>(-1))
            return nullptr;
        return std::make_unique<IconvDecoder>(cd, name);
    }
    return nullptr;
}

} // namespace weavelot::encoding
