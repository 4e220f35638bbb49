// The encoding module: labels, byte order marks, the <meta> prescan (with every html5lib encoding
// case), the UTF-8 check, and the system's decoders on worked text.
#include "encoding.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#ifdef _WIN32
#include "shell.h"
#endif

namespace fs = std::filesystem;

namespace weavelot::encoding {
namespace {

// On Windows builds this defers to test::UnderWine from shell.h; elsewhere it is false, so the
// wine-only skips below never apply.
bool OnWine() {
#ifdef _WIN32
    return test::UnderWine();
#else
    return false;
#endif
}

// Every encoding of the WHATWG Encoding standard, by its name.
const char *const kEncodings[] = {
    "utf-8",        "ibm866",       "iso-8859-2",   "iso-8859-3",     "iso-8859-4",
    "iso-8859-5",   "iso-8859-6",   "iso-8859-7",   "iso-8859-8",     "iso-8859-8-i",
    "iso-8859-10",  "iso-8859-13",  "iso-8859-14",  "iso-8859-15",    "iso-8859-16",
    "koi8-r",       "koi8-u",       "macintosh",    "windows-874",    "windows-1250",
    "windows-1251", "windows-1252", "windows-1253", "windows-1254",   "windows-1255",
    "windows-1256", "windows-1257", "windows-1258", "x-mac-cyrillic", "gbk",
    "gb18030",      "big5",         "euc-jp",       "iso-2022-jp",    "shift_jis",
    "euc-kr",       "replacement",  "utf-16be",     "utf-16le",       "x-user-defined",
};

// Each alias must map to its encoding's name, and each name in kEncodings must map to itself in
// lower and upper case. So FromLabel matches without case and trims ASCII whitespace: "
// \t\n\f\rutf-8\r\n \f" reads as "utf-8".
TEST(LabelTest, NamesTheEncodingOfEveryKindOfLabel) {
    const struct {
        const char *label;
        const char *name;
    } cases[] = {
        {"latin1", "windows-1252"},
        {"ISO-8859-1", "windows-1252"},
        {"ascii", "windows-1252"},
        {"US-ASCII", "windows-1252"},
        {"iso_8859-1:1987", "windows-1252"},
        {"iso-8859-9", "windows-1254"},
        {"tis-620", "windows-874"},
        {"sjis", "shift_jis"},
        {"x-sjis", "shift_jis"},
        {"MS932", "shift_jis"},
        {"windows-31j", "shift_jis"},
        {"gb2312", "gbk"},
        {"big5-hkscs", "big5"},
        {"ks_c_5601-1987", "euc-kr"},
        {"koi8-ru", "koi8-u"},
        {"logical", "iso-8859-8-i"},
        {"visual", "iso-8859-8"},
        {"x-mac-ukrainian", "x-mac-cyrillic"},
        {"iso-2022-kr", "replacement"},
        {"hz-gb-2312", "replacement"},
        {"iso-2022-cn-ext", "replacement"},
        {"utf-16", "utf-16le"},
        {"unicodefffe", "utf-16be"},
        {"unicode-1-1-utf-8", "utf-8"},
        {"UTF8", "utf-8"},
        {" \t\n\f\rutf-8\r\n \f", "utf-8"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(FromLabel(c.label), c.name) << c.label;
    for (const char *name : kEncodings) {
        EXPECT_EQ(FromLabel(name), name);
        std::string upper = name;
        // Uppercases ASCII letters only, leaving digits, hyphens and underscores as they are.
        std::transform(upper.begin(), upper.end(), upper.begin(),
                       [](char ch) { return ch >= 'a' && ch <= 'z' ? ch - 'a' + 'A' : ch; });
        EXPECT_EQ(FromLabel(upper), name);
    }
}

TEST(LabelTest, KnowsNothingElse) {
    // Only ASCII whitespace is trimmed (not a vertical tab or a no-break space), and only
    // around the label.
    for (const char *label : {"", " ", "utf-9", "latin-1", "iso-8859-1x", "utf 8", "\vutf-8",
                              "\xC2\xA0utf-8", "x-user-defined2", "cp936", "ucs2"})
        EXPECT_EQ(FromLabel(label), "") << label;
    // The string_view keeps the trailing NUL, which is not whitespace and so is not trimmed, so
    // the label is unknown.
    EXPECT_EQ(FromLabel(std::string_view("utf-8\0", 6)), "");
}

// FromByteOrderMark gives the encoding and sets size to the mark's length. size starts at 99, so a
// case with no mark proves it is set to 0. A mark must open the bytes and be whole: two bytes of
// the UTF-8 mark name nothing.
TEST(ByteOrderMarkTest, NamesTheEncodingAndItsLength) {
    const struct {
        std::string_view bytes;
        const char *name;
        std::size_t size;
    } cases[] = {
        {"\xEF\xBB\xBF<p>", "utf-8", 3},
        {"\xEF\xBB\xBF", "utf-8", 3},
        {std::string_view("\xFE\xFF\0<", 4), "utf-16be", 2},
        {std::string_view("\xFF\xFE<\0", 4), "utf-16le", 2},
        {std::string_view("\xFF\xFE\0\0", 4), "utf-16le", 2}, // the standard has no UTF-32
        {"\xEF\xBB", "", 0},
        {"\xFE", "", 0},
        {"\xFE\xFE", "", 0},
        {"<p>\xEF\xBB\xBF", "", 0},
        {"", "", 0},
    };
    for (const auto &c : cases) {
        std::size_t size = 99;
        EXPECT_EQ(FromByteOrderMark(c.bytes, size), c.name) << testing::PrintToString(c.bytes);
        EXPECT_EQ(size, c.size) << testing::PrintToString(c.bytes);
    }
}

// What the html5lib cases leave out of the prescan: the limit, the UTF-16 XML declaration, the
// names the HTML rules replace, which attribute wins, and the markup that is skipped.
TEST(PrescanTest, FollowsTheAlgorithmWhereTheHtml5libCasesDoNot) {
    // Only the first charset attribute is read, so "charset=bogus charset=utf-8" finds nothing. A
    // charset attribute wins over a content attribute in either order. Comments, processing
    // instructions, end tags, doctypes and quoted attribute values are passed over, so a <meta>
    // inside them is not seen. Prescan names x-user-defined as windows-1252 and UTF-16 as utf-8,
    // and "<?xml" in UTF-16 names its byte order.
    const struct {
        std::string_view bytes;
        const char *found;
    } cases[] = {
        {std::string_view("<\0?\0x\0m\0l\0", 10), "utf-16le"},
        {std::string_view("\0<\0?\0x\0m\0l", 10), "utf-16be"},
        {std::string_view("<\0?\0", 4), ""},
        {"<meta charset=x-user-defined>", "windows-1252"},
        {"<meta charset=utf-16be>", "utf-8"},
        {"<meta charset=iso-2022-kr>", "replacement"},
        {"<META CHARSET=KOI8-R>", "koi8-r"},
        {"<meta/charset=koi8-r>", "koi8-r"},
        {"<meta charset=koi8-r charset=utf-8>", "koi8-r"},
        {"<meta charset=bogus charset=utf-8>", ""},
        {"<meta content='text/html; charset=koi8-r' http-equiv=content-type charset=utf-8>",
         "utf-8"},
        {"<meta charset=utf-8 content='charset=koi8-r' http-equiv=content-type>", "utf-8"},
        {"<meta http-equiv=content-type content='charset=koi8-r' content='charset=utf-8'>",
         "koi8-r"},
        {"<meta http-equiv=Content-Type content='text/html;charset=\"koi8-r\"'>", "koi8-r"},
        {"<meta http-equiv=content-type content='charsetcharset=koi8-r'>", "koi8-r"},
        {"<meta http-equiv=content-type content='charset x=utf-8; charset = koi8-r'>", "koi8-r"},
        {"<meta http-equiv=content-type content='charset=bogus'><meta charset=koi8-r>", "koi8-r"},
        {"<!--><meta charset=koi8-r>", "koi8-r"},
        {"<!---><meta charset=koi8-r>", "koi8-r"},
        {"<?php echo '<meta charset=utf-8>' ?><meta charset=koi8-r>", "koi8-r"}, // to its first >
        {"<?x><meta charset=koi8-r>", "koi8-r"},
        {"</p charset=utf-8><meta charset=koi8-r>", "koi8-r"},
        {"</ meta charset=utf-8><meta charset=koi8-r>", "koi8-r"},
        {"<p title='>'><meta charset=koi8-r>", "koi8-r"},
        {"<x title=\"<meta charset=utf-8>\"><meta charset=koi8-r>", "koi8-r"},
        {"<!doctype html charset=utf-8><meta charset=koi8-r>", "koi8-r"},
        {"<meta charset=koi8-r", ""},
        {"<meta charset='koi8-r'", ""},
        {"<meta charset=koi8-r/>", ""}, // the value takes the slash
    };
    for (const auto &c : cases)
        EXPECT_EQ(Prescan(c.bytes), c.found) << testing::PrintToString(c.bytes);
}

// The <meta> is 21 bytes long. With 1003 spaces before it the input is 1024 bytes and the <meta>
// is found; with 1004 it ends at byte 1025 and is not.
TEST(PrescanTest, LooksAtTheFirst1024BytesAlone) {
    const std::string meta = "<meta charset=koi8-r>";
    for (std::size_t before :
         {std::size_t{0}, 1024 - meta.size(), 1024 - meta.size() + 1, std::size_t{1024}}) {
        const std::string bytes = std::string(before, ' ') + meta;
        EXPECT_EQ(Prescan(bytes), bytes.size() <= 1024 ? "koi8-r" : "") << before;
    }
}

// One case of the html5lib encoding tests.
struct Html5libCase {
    std::string name; // the file's and the case's number, for the test's name
    std::string data;
    std::string label;
    // Empty where the prescan is expected to find the case's encoding; otherwise the case only
    // checks that nothing is found.
    std::string skip; // why the prescan cannot find it, where it cannot
};

// Shown by its name alone in the test's listing.
void PrintTo(const Html5libCase &c, std::ostream *os) {
    *os << c.name;
}

// The encoding folder under the path named by WEAVELOT_HTML5LIB_TESTS, read as UTF-8.
fs::path Html5libFolder() {
    return fs::u8path(WEAVELOT_HTML5LIB_TESTS) / "encoding";
}

// Reads every .dat file in the encoding folder and its scripted subfolder into cases. With no
// folder or no cases it returns one case named folder_missing, so the suite still has a test that
// reports the absence.
std::vector<Html5libCase> ReadHtml5libCases() {
    std::vector<Html5libCase> cases;
    std::error_code error;
    if (!fs::is_directory(Html5libFolder(), error))
        return {{"folder_missing", {}, {}, {}}};
    std::vector<fs::path> files;
    // The error_code overload does not throw, so a missing scripted folder simply adds no files.
    for (const char *folder : {"", "scripted"})
        for (const auto &entry : fs::directory_iterator(Html5libFolder() / folder, error))
            if (entry.path().extension() == ".dat")
                files.push_back(entry.path());
    // Sorting puts the files, and so the numbers in the case names, in the same order on every
    // system.
    std::sort(files.begin(), files.end());
    for (const fs::path &file : files) {
        std::ifstream in(file, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        const std::string s = text.str();
        const bool scripted = file.parent_path().filename() == "scripted";
        std::string stem = (scripted ? "scripted_" : "") + file.stem().string();
        // Test names may hold only letters, digits and underscores, so every other byte of the
        // stem becomes an underscore.
        std::replace_if(
            stem.begin(), stem.end(), [](char c) { return !std::isalnum(c); }, '_');
        // Each case is "#data\n", the bytes, "\n#encoding\n" and a line with the label.
        for (std::size_t at = s.find("#data\n"); at != std::string::npos;
             at = s.find("#data\n", at)) {
            Html5libCase c;
            // The number is the count of cases read so far across all files, so each name is
            // unique.
            c.name = stem + "_" + std::to_string(cases.size());
            // data skips "#data\n", which is 6 bytes, and label below skips "\n#encoding\n", which
            // is 11 bytes. A case with no encoding section ends the reading of its file.
            const std::size_t data = at + 6, end = s.find("\n#encoding\n", data);
            if (end == std::string::npos)
                break;
            c.data = s.substr(data, end - data);
            // With no newline after the label, lineEnd is npos and the label runs to the end of
            // the file; the next find from npos then ends the loop.
            const std::size_t label = end + 11, lineEnd = s.find('\n', label);
            c.label = s.substr(label, lineEnd - label);
            // A lowercase copy, so that "<META" is found as well.
            std::string lower = c.data;
            std::transform(lower.begin(), lower.end(), lower.begin(),
                           [](char ch) { return ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch; });
            // Scripted cases are skipped. Otherwise only the first <meta> is looked at, and one
            // starting at byte 1024 or later marks the case as past the prescan's limit.
            if (scripted)
                c.skip = "the <meta> is written by a script, which a prescan does not run";
            else if (const std::size_t meta = lower.find("<meta");
                     meta != std::string::npos && meta >= 1024)
                c.skip = "the <meta> lies past the first 1024 bytes, where a parser's change of "
                         "encoding finds it and the prescan does not look";
            cases.push_back(std::move(c));
            at = lineEnd;
        }
    }
    if (cases.empty())
        return {{"folder_missing", {}, {}, {}}};
    return cases;
}

class Html5libTest : public testing::TestWithParam<Html5libCase> {};

// The expected label compared through FromLabel; where the prescan finds nothing the cases
// expect windows-1252, the default of a browser with no other knowledge.
TEST_P(Html5libTest, FindsTheEncoding) {
    const Html5libCase &c = GetParam();
    // The placeholder fails the test where the CI variable is "true" and skips it everywhere else.
    if (c.name == "folder_missing") {
        const char *ci = std::getenv("CI");
        if (ci && std::string(ci) == "true")
            FAIL() << "the html5lib cases are missing: " << Html5libFolder();
        GTEST_SKIP() << "the html5lib cases are not beside the project: " << Html5libFolder();
    }
    // The case's label goes through FromLabel so that aliases compare equal, and it must be a
    // known label.
    const std::string expected = FromLabel(c.label);
    ASSERT_NE(expected, "") << "not a label: " << c.label;
    std::size_t size = 0;
    // A byte order mark decides first; the prescan runs only when there is none.
    std::string found = FromByteOrderMark(c.data, size);
    if (found.empty())
        found = Prescan(c.data);
    // For a case marked skip, any encoding the prescan finds is a failure, whatever label the case
    // expects; the skip comes after that check.
    if (!c.skip.empty()) {
        // Whatever the case expects, the prescan must not find a <meta> it may not look at.
        EXPECT_EQ(found, "") << testing::PrintToString(c.data.substr(0, 80));
        GTEST_SKIP() << c.skip;
    }
    EXPECT_EQ(found.empty() ? "windows-1252" : found, expected)
        << testing::PrintToString(c.data.substr(0, 200));
}

INSTANTIATE_TEST_SUITE_P(Html5lib, Html5libTest, testing::ValuesIn(ReadHtml5libCases()),
                         [](const testing::TestParamInfo<Html5libCase> &info) {
                             return info.param.name;
                         });

// Each case is fed whole, in two pieces at every cut from 0 to its size, and a byte at a time, and
// all three must agree, so a sequence split between Feed calls has to be carried over. The
// boundaries: after E0 the next byte must be at least A0, after ED at most 9F, after F0 at least
// 90, and after F4 at most 8F.
TEST(Utf8CheckTest, TellsValidFromInvalidHoweverTheBytesArePieced) {
    const struct {
        std::string_view bytes;
        bool valid;
    } cases[] = {
        {"", true},
        {"plain", true},
        {"\xC2\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", true},
        {"\xED\x9F\xBF", true},      // U+D7FF, below the surrogates
        {"\xEE\x80\x80", true},      // U+E000, above them
        {"\xF4\x8F\xBF\xBF", true},  // U+10FFFF
        {"\xC0\xAF", false},         // overlong "/"
        {"\xC1\xBF", false},         // overlong
        {"\xE0\x80\xAF", false},     // overlong
        {"\xE0\x9F\xBF", false},     // overlong, the largest
        {"\xF0\x8F\xBF\xBF", false}, // overlong
        {"\xED\xA0\x80", false},     // U+D800
        {"\xED\xBF\xBF", false},     // U+DFFF
        {"\xF4\x90\x80\x80", false}, // U+110000
        {"\xF5\x80\x80\x80", false},
        {"\xFF", false},
        {"\x80", false},         // a continuation byte alone
        {"\xC2\xA9\x80", false}, // one continuation too many
        {"\xE2\x82", false},     // cut at the end
        {"\xF0\x9F\x98", false}, // cut at the end
        {"\xE2\x82"
         "a",
         false}, // cut by ASCII
        {"\xFF"
         "plain text",
         false}, // invalid stays invalid
    };
    for (const auto &c : cases) {
        const std::string shown = testing::PrintToString(c.bytes);
        Utf8Check whole;
        whole.Feed(c.bytes);
        EXPECT_EQ(whole.Valid(), c.valid) << shown;
        for (std::size_t cut = 0; cut <= c.bytes.size(); ++cut) {
            Utf8Check two;
            two.Feed(c.bytes.substr(0, cut));
            two.Feed(c.bytes.substr(cut));
            EXPECT_EQ(two.Valid(), c.valid) << shown << " cut at " << cut;
        }
        Utf8Check bytewise;
        for (char b : c.bytes)
            bytewise.Feed(std::string_view(&b, 1));
        EXPECT_EQ(bytewise.Valid(), c.valid) << shown << " a byte at a time";
    }
}

// Valid is false while a sequence is still open and becomes true once its last byte arrives.
TEST(Utf8CheckTest, IsInvalidWhileASequenceIsOpen) {
    Utf8Check check;
    check.Feed("a\xE2\x82");
    EXPECT_FALSE(check.Valid());
    check.Feed("\xAC");
    EXPECT_TRUE(check.Valid());
}

// Feeds the pieces in order into one decoder and then calls Finish, which is where bytes cut off
// at the end must turn into text.
std::string Decode(Decoder &decoder, const std::vector<std::string_view> &pieces) {
    std::string out;
    for (std::string_view piece : pieces)
        decoder.Feed(piece, out);
    decoder.Finish(out);
    return out;
}

// The text `bytes` decodes to on this system. Where the system's converter differs from the
// WHATWG decoder, what it gives instead is given with the reason.
struct DecodeCase {
    const char *encoding;
    std::string_view bytes;
    const char *text; // as the WHATWG decoder gives it
    // Set only where the system's converter gives other text than the WHATWG decoder; why then
    // names the difference and is printed on failure.
    std::optional<const char *> onLinux = {};
    std::optional<const char *> onWindows = {}; // as seen under wine
    const char *why = "";
};

// Takes the platform's override if it is set, else the WHATWG text. The onWindows text is used on
// every _WIN32 build, not only under wine.
const char *Expected(const DecodeCase &c) {
#ifdef _WIN32
    return c.onWindows.value_or(c.text);
#else
    return c.onLinux.value_or(c.text);
#endif
}

// Each row gives an encoding, its bytes and the text they decode to. Both decoder tests below walk
// the whole table and take the rows whose encoding is their parameter, so a row for a new encoding
// also adds a parameter through DecodedEncodings.
const DecodeCase kDecodeCases[] = {
    // windows-1252, which the Latin-1 and ASCII labels also name: 0x80 to 0x9F are Windows'
    // punctuation, and its five unassigned bytes the C1 controls.
    {"windows-1252", "\x80\x82\x83\x84\x85\x86\x87\x88\x89\x8A\x8B\x8C\x8E", u8"€‚ƒ„…†‡ˆ‰Š‹ŒŽ"},
    {"windows-1252", "\x91\x92\x93\x94\x95\x96\x97\x98\x99\x9A\x9B\x9C\x9E\x9F",
     u8"‘’“”•–—˜™š›œžŸ"},
    {"windows-1252", "\x81\x8D\x8F\x90\x9D", u8"\u0081\u008D\u008F\u0090\u009D"},
    {"windows-1252", "caf\xE9 \xA0\xFF", u8"café \u00A0ÿ"},
    {"x-user-defined", "\x80\xE9", u8"€é"},
    {"windows-874", "\x80\xA1\x81", u8"€ก\u0081"},
    {"windows-1250", "\xA5\xB9\x8A", u8"ĄąŠ"},
    {"windows-1255", "\xE0\xC8\xCA", u8"\u05D0\u05B8\u05BA"},
    {"windows-1258", "A\xEC", u8"A\u0301"},
    {"iso-8859-2", "\xA1\xB1", u8"Ąą"},
    {"iso-8859-7", "\xA4\xE1", u8"€α", {}, {u8"\uFFFDα"}, "wine's 28597 is the 1987 table"},
    {"koi8-r", "\xF0\xD2\xC9\xD7\xC5\xD4", u8"Привет"},
    {"koi8-u", "\xAE\xBE", u8"ўЎ", {u8"╝╬"}, {}, "glibc's KOI8-U has box drawings there"},
    {"macintosh", "\x80\xDB", u8"Ä€"},
    // Shift_JIS as Windows has it: ASCII in 0x00 to 0x7F, NEC's and IBM's extensions.
    {"shift_jis", "\x93\xFA\x96\x7B\x8C\xEA", u8"日本語"},
    {"shift_jis", "\x5C\x7E\xB1\x80", u8"\\~ｱ\u0080"},
    {"shift_jis", "\x87\x40\x81\x60\xFA\x40", u8"①～ⅰ"},
    {"shift_jis", "\x81\x20", u8"\uFFFD "}, // an ASCII byte after a lead is read again
    {"shift_jis",
     "\x81\xAD"
     "a",
     u8"\uFFFDa"},
    {"shift_jis",
     "\xA0"
     "a",
     u8"\uFFFDa"},
    {"shift_jis", "a\x93", u8"a\uFFFD"},
    {"euc-kr", "\xC7\xD1\xB1\xB9\xBE\xEE", u8"한국어"},
    {"euc-kr", "\x81\x41", u8"갂"}, // the Hangul that EUC-KR proper lacks
    {"euc-kr", "\xB0\x20\xB0\xFF", u8"\uFFFD \uFFFD"},
    {"euc-kr", "\x80", u8"\uFFFD", {}, {u8"\u0080"}, "wine's code page 949 reads it as U+0080"},
    {"gbk", "\xC4\xE3\xBA\xC3\x80", u8"你好€"},
    {"gbk",
     "\x81\x30\x81\x30",
     u8"\u0080",
     {},
     {u8"\uFFFD0\uFFFD0"},
     "wine has no code page 54936, and its 936 no four-byte sequences"},
    {"gb18030", "\xC4\xE3\x95\x32\x82\x36", u8"你𠀀"},
    {"gb18030", "\xC4\x20", u8"\uFFFD "},
    {"big5", "\xA4\xA4\xA4\xE5", u8"中文"},
    {"big5",
     "\x88\x62",
     u8"\u00CA\u0304",
     {},
     {u8"\uF325"},
     "Windows' code page 950 has no Hong Kong supplement"},
    {"big5", "\xA4\x20", u8"\uFFFD "},
    {"big5",
     "\xC6\xA1\xA1\xC2",
     u8"①¯",
     {u8"①‾"},
     {u8"\uF6B1¯"},
     "glibc's BIG5-HKSCS has an overline for the macron; Windows' 950 ① in private use"},
    {"euc-jp", "\xC6\xFC\xCB\xDC\x8E\xB1", u8"日本ｱ"},
    {"euc-jp",
     "\x8F\xB0\xA1",
     u8"丂",
     {},
     {u8"\u008F亜"},
     "wine's code page 20932 has no JIS X 0212"},
    {"euc-jp", "\xC6\x20\xC6", u8"\uFFFD \uFFFD"},
    {"euc-jp",
     "\xA1\xC1",
     u8"～",
     {},
     {u8"〜"},
     "wine's 20932 has the wave dash, not Windows' U+FF5E"},
    {"iso-2022-jp", "\x1B$B\x46\x7C\x4B\x5C\x1B(B", u8"日本"},
    {"iso-2022-jp", "\x1B(J\x5C\x7E\x1B(B\x5C", u8"¥‾\\"},
    {"iso-2022-jp", "\x1B(I\x31\x1B(B", u8"ｱ"},
    {"iso-2022-jp", "\x1B$A", u8"\uFFFD$A"},
    {"utf-16le", std::string_view("A\0\x3D\xD8\x00\xDE", 6), u8"A😀"},
    {"utf-16le",
     std::string_view("\x00\xD8"
                      "A\0",
                      4),
     u8"\uFFFDA"}, // a lone high surrogate
    {"utf-16le",
     std::string_view("\x00\xDC"
                      "A\0",
                      4),
     u8"\uFFFDA"},                                             // a lone low surrogate
    {"utf-16le", std::string_view("\x3D\xD8", 2), u8"\uFFFD"}, // cut at the end
    {"utf-16le", std::string_view("A\0B", 3), u8"A\uFFFD"},    // an odd byte at the end
    {"utf-16be", std::string_view("\0A\xD8\x3D\xDE\x00\x00\xE9", 8), u8"A😀é"},
    {"utf-16be", std::string_view("\xDE\x00\xD8\x3D", 4), u8"\uFFFD\uFFFD"},
    // UTF-8, one U+FFFD for each part of a sequence that could have begun a valid one.
    {"utf-8", "\xE2\x82\xAC\xF0\x9F\x98\x80", u8"€😀"},
    {"utf-8", "\xC0\xAF", u8"\uFFFD\uFFFD"},
    {"utf-8", "\xE0\x80\x80", u8"\uFFFD\uFFFD\uFFFD"},
    {"utf-8", "\xED\xA0\x80", u8"\uFFFD\uFFFD\uFFFD"},
    {"utf-8", "\xF4\x90\x80\x80", u8"\uFFFD\uFFFD\uFFFD\uFFFD"},
    {"utf-8",
     "\xF0\x9F\x98"
     "a\xF0\x9F",
     u8"\uFFFDa\uFFFD"},
    {"utf-8", "\xFF\x80", u8"\uFFFD\uFFFD"},
    {"replacement", "anything at all", u8"\uFFFD"},
    {"replacement", "", u8""},
};

// Why this system cannot run an encoding's cases, where it cannot.
std::string Unavailable(const std::string &encoding) {
    // Returns why an encoding's cases are skipped on this system, or an empty string to run them;
    // only gb18030 and iso-2022-jp are skipped, and only under wine.
    if (OnWine() && (encoding == "gb18030" || encoding == "iso-2022-jp"))
        return "wine has no code page for " + encoding + " (54936, 50220), which Windows has";
    return {};
}

// Lists each encoding in the table once, in the order it first appears, giving one test parameter
// each.
std::vector<std::string> DecodedEncodings() {
    std::vector<std::string> names;
    for (const DecodeCase &c : kDecodeCases)
        if (std::find(names.begin(), names.end(), c.encoding) == names.end())
            names.push_back(c.encoding);
    return names;
}

class DecoderTest : public testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        // A GTEST_SKIP in SetUp skips the test body for that parameter.
        if (const std::string why = Unavailable(GetParam()); !why.empty())
            GTEST_SKIP() << why;
    }
};

// Decodes each row for the parameter in one piece.
TEST_P(DecoderTest, DecodesAsTheWhatwgDecoder) {
    for (const DecodeCase &c : kDecodeCases) {
        if (c.encoding != GetParam())
            continue;
        const auto decoder = Decoder::For(c.encoding);
        ASSERT_NE(decoder, nullptr);
        EXPECT_EQ(Decode(*decoder, {c.bytes}), Expected(c))
            << testing::PrintToString(c.bytes) << " " << c.why;
    }
}

// Each split gets a fresh decoder, because a decoder keeps state from one Feed to the next. The
// cuts at 0 and at the size give one empty piece, which must change nothing.
TEST_P(DecoderTest, GivesTheSameTextForTheBytesInAnyPieces) {
    for (const DecodeCase &c : kDecodeCases) {
        if (c.encoding != GetParam())
            continue;
        const std::string shown = testing::PrintToString(c.bytes);
        for (std::size_t cut = 0; cut <= c.bytes.size(); ++cut) {
            const auto decoder = Decoder::For(c.encoding);
            ASSERT_NE(decoder, nullptr);
            EXPECT_EQ(Decode(*decoder, {c.bytes.substr(0, cut), c.bytes.substr(cut)}), Expected(c))
                << shown << " cut at " << cut;
        }
        // Then the bytes are fed one at a time.
        std::vector<std::string_view> bytes;
        for (std::size_t i = 0; i < c.bytes.size(); ++i)
            bytes.push_back(c.bytes.substr(i, 1));
        const auto decoder = Decoder::For(c.encoding);
        EXPECT_EQ(Decode(*decoder, bytes), Expected(c)) << shown << " a byte at a time";
    }
}

// Parameter names may not hold '-', so "iso-2022-jp" becomes "iso_2022_jp".
INSTANTIATE_TEST_SUITE_P(Encodings, DecoderTest, testing::ValuesIn(DecodedEncodings()),
                         [](const testing::TestParamInfo<std::string> &info) {
                             std::string name = info.param;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

// A long text, so that a converter's buffers fill and a bad byte falls somewhere in their middle.
TEST(LongTextTest, KeepsGoingPastABadSequence) {
    // good is repeated 20000 times, with bad added after repetitions 6999 and 13999, two bad
    // sequences in all. goodText and badText are what each must decode to.
    const struct {
        const char *encoding;
        std::string_view good, bad;
        const char *goodText, *badText;
    } cases[] = {
        {"shift_jis", "\x93\xFA\x96\x7B\x8C\xEA\x20", "\x81\x20", u8"日本語 ", u8"\uFFFD "},
        {"euc-kr", "\xC7\xD1\xB1\xB9\xBE\xEE\x20", "\xB0\xFF", u8"한국어 ", u8"\uFFFD"},
        {"windows-1253", "\xE1\xE2\xE3 ", "\xAA", u8"αβγ ", u8"\uFFFD"},
        {"utf-16le", std::string_view("\x3D\xD8\x00\xDE", 4), std::string_view("\x00\xDC", 2),
         u8"😀", u8"\uFFFD"},
        {"utf-8", "\xE2\x82\xAC", "\xC0", u8"€", u8"\uFFFD"},
    };
    for (const auto &c : cases) {
        std::string bytes, text;
        for (int i = 0; i < 20000; ++i) {
            bytes += c.good;
            text += c.goodText;
            if (i % 7000 == 6999) {
                bytes += c.bad;
                text += c.badText;
            }
        }
        std::vector<std::string_view> pieces;
        // Pieces of 4093 bytes cut through sequences: 4093 is 584 seven-byte shift_jis units plus
        // 5 bytes, so the decoder must carry a partial sequence across Feed calls.
        for (std::size_t at = 0; at < bytes.size(); at += 4093)
            pieces.push_back(std::string_view(bytes).substr(at, 4093));
        // Decodes the text whole, then in pieces.
        for (const auto &split : {std::vector<std::string_view>{bytes}, pieces}) {
            const auto decoder = Decoder::For(c.encoding);
            ASSERT_NE(decoder, nullptr) << c.encoding;
            const std::string got = Decode(*decoder, split);
            // The texts are too long to print: where they part is shown instead.
            const auto parted = std::mismatch(got.begin(), got.end(), text.begin(), text.end());
            EXPECT_TRUE(got == text) << c.encoding << " in " << split.size() << " pieces, "
                                     << "parting at byte " << parted.first - got.begin();
        }
    }
}

// For must give a decoder for each WHATWG name except those this system lacks, and nullptr for
// exactly those.
TEST(DecoderForTest, IsThereForEveryEncodingTheSystemConverts) {
    // What this system has no converter for.
    std::vector<std::string> missing;
#ifdef _WIN32
    // Windows has no code page for these.
    missing = {"iso-8859-10", "iso-8859-14", "iso-8859-16"};
    if (OnWine()) // it has 54936 and 50220, which wine lacks
        missing.insert(missing.end(), {"gb18030", "iso-2022-jp"});
#endif
    for (const char *name : kEncodings) {
        const bool lacking = std::find(missing.begin(), missing.end(), name) != missing.end();
        EXPECT_EQ(Decoder::For(name) == nullptr, lacking) << name;
    }
    // For takes only exact lowercase names: a label such as "latin1", an uppercase name or an
    // unknown name gives nullptr.
    for (const char *notAName : {"", "latin1", "UTF-8", "utf-32", "no-such-encoding"})
        EXPECT_EQ(Decoder::For(notAName), nullptr) << notAName;
}

} // namespace
} // namespace weavelot::encoding
