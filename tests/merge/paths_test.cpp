/*
 * Checks how OutputPath and DisplayName read a path under Windows rules, Posix rules, Windows
 * rules given double-byte lead bytes, and the rules of the platform the tests run on, and that
 * Timestamp gives the date alone only at midnight. OutputPath swaps only the last extension of the
 * last name for ".htm", or adds ".htm" when there is none. DisplayName is the part after the last
 * delimiter. Each case table goes through Check.
 */
#include <clocale>
#include <ctime>
#include <string>

#include <gtest/gtest.h>

#include <weavelot/merge.h>

using weavelot::DisplayName;
using weavelot::OutputPath;
using weavelot::PathRules;

namespace {

struct PathCase {
    std::string path;
    std::string output;  // OutputPath of it
    std::string display; // DisplayName of it
};

// SCOPED_TRACE labels each failure with its input path, since every case runs through the same two
// expectations.
void Check(const PathRules &rules, const std::vector<PathCase> &cases) {
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(OutputPath(c.path, rules), c.output);
        EXPECT_EQ(DisplayName(c.path, rules), c.display);
    }
}

// Here backslash and colon end a name and "/" does not, so "C:\\a/b.c/d" has the name "a/b.c/d",
// whose last dot starts ".c/d" and gives "C:\\a/b.htm". A dot before the last delimiter, as in
// "D:dir.x:name", starts no extension, so ".htm" is added. A leading dot does start one, so
// ".profile" becomes ".htm".
TEST(PathRulesTest, Windows) {
    Check(PathRules::Windows(), {
                                    {"C:\\Out\\all.html", "C:\\Out\\all.htm", "all.html"},
                                    {"C:\\Out\\all", "C:\\Out\\all.htm", "all"},
                                    {"C:\\Out\\all.htm", "C:\\Out\\all.htm", "all.htm"},
                                    {"C:\\Out.d\\all", "C:\\Out.d\\all.htm", "all"},
                                    {"C:\\Out\\all.tar.gz", "C:\\Out\\all.tar.htm", "all.tar.gz"},
                                    {"C:\\Out\\all.", "C:\\Out\\all.htm", "all."},
                                    {"C:\\Out\\.profile", "C:\\Out\\.htm", ".profile"},
                                    {"C:report.html", "C:report.htm", "report.html"},
                                    {"D:dir.x:name", "D:dir.x:name.htm", "name"},
                                    {"report", "report.htm", "report"},
                                    {"C:\\a/b.c/d", "C:\\a/b.htm", "a/b.c/d"},
                                    {"C:\\dir\\", "C:\\dir\\.htm", ""},
                                });
}

// Only "/" ends a name here, so backslashes and colons are ordinary bytes: "/x/dir.x\\name" has
// the name "dir.x\\name", and its dot makes the output "/x/dir.htm".
TEST(PathRulesTest, Posix) {
    Check(PathRules::Posix(), {
                                  {"/home/u/all.html", "/home/u/all.htm", "all.html"},
                                  {"/home/u/all", "/home/u/all.htm", "all"},
                                  {"/home/u.d/all", "/home/u.d/all.htm", "all"},
                                  {"report", "report.htm", "report"},
                                  {"C:\\Out\\all.html", "C:\\Out\\all.htm", "C:\\Out\\all.html"},
                                  {"/x/dir.x\\name", "/x/dir.htm", "dir.x\\name"},
                                  {"/x/a:b.c", "/x/a:b.htm", "a:b.c"},
                                  {"/x/a.b:c", "/x/a.htm", "a.b:c"},
                                  {"/x/dir/", "/x/dir/.htm", ""},
                              });
}

// Called without rules, both functions use the build platform's rules, which these paths tell
// apart because the two rule sets read each one differently.
TEST(PathRulesTest, NativeAreTheSystems) {
#ifdef _WIN32
    const bool windows = true;
#else
    const bool windows = false;
#endif
    EXPECT_EQ(OutputPath("/x/dir.x\\name"), windows ? "/x/dir.x\\name.htm" : "/x/dir.htm");
    EXPECT_EQ(DisplayName("C:\\a\\one.htm"), windows ? "one.htm" : "C:\\a\\one.htm");
    EXPECT_EQ(DisplayName("/a/b/one.htm"), windows ? "/a/b/one.htm" : "one.htm");
}

// Builds the lead bytes handed to PathRules::Windows: 31 from the first range and 29 from the
// second, 60 in all.
std::string ShiftJisLeadBytes() {
    std::string lead;
    for (int b = 0x81; b <= 0x9f; ++b)
        lead += static_cast<char>(b);
    for (int b = 0xe0; b <= 0xfc; ++b)
        lead += static_cast<char>(b);
    return lead;
}

// A byte after a lead byte belongs to the same character, so a backslash or colon there ends no
// name: in "C:\\a.b\x95\\c" the whole of "a.b\x95\\c" is one name, and its dot starts the
// extension.
TEST(PathRulesTest, SecondByteOfADoubleByteCharacterIsNoDelimiter) {
    // "\x95\x5c" is one character whose second byte is "\"; "\x81:" one whose second is ":".
    Check(PathRules::Windows(ShiftJisLeadBytes()),
          {
              {"C:\\a.b\x95\\c", "C:\\a.htm", "a.b\x95\\c"},
              {"C:\\x\\a\x95\\b.htm", "C:\\x\\a\x95\\b.htm", "a\x95\\b.htm"},
              {"C:\\x\\a\x81:b.htm", "C:\\x\\a\x81:b.htm", "a\x81:b.htm"},
              // A lead byte that is itself a second byte leads nothing.
              {"C:\\x\\\x95\x95\\n.htm", "C:\\x\\\x95\x95\\n.htm", "n.htm"},
              // Half-width katakana are single bytes.
              {"C:\\x.y\\\xb1\\z", "C:\\x.y\\\xb1\\z.htm", "z"},
          });
    // Without a double-byte code page the same bytes are delimiters.
    Check(PathRules::Windows(), {
                                    {"C:\\a.b\x95\\c", "C:\\a.b\x95\\c.htm", "c"},
                                    {"C:\\x\\a\x95\\b.htm", "C:\\x\\a\x95\\b.htm", "b.htm"},
                                });
}

// Builds a broken-down time on one fixed day, with weekday and day of year set to match it, so a
// format reading those fields sees a coherent day; only the clock time varies.
std::tm At(int hour, int minute, int second) {
    std::tm t{};
    t.tm_year = 2024 - 1900;
    t.tm_mon = 2;
    t.tm_mday = 7;
    t.tm_wday = 4;
    t.tm_yday = 66;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return t;
}

// The texts are the C locale's on Linux; on Windows the formats are the user's, whatever the C
// locale, so only the rule is checked here (windows_cli_test checks the formats).
TEST(TimestampTest, DateAloneOnlyAtMidnight) {
    // The C locale fixes the Linux texts compared below.
    std::setlocale(LC_ALL, "C");
    // At midnight the stamp is the date alone, and every later case must be that date, a space and
    // a time.
    const std::string date = weavelot::Timestamp(At(0, 0, 0));
#ifndef _WIN32
    EXPECT_EQ(date, "03/07/24");
#endif
    const struct {
        int hour, minute, second;
        const char *c; // in the C locale
    } cases[] = {
        {0, 0, 1, "03/07/24 00:00:01"},
        {0, 1, 0, "03/07/24 00:01:00"},
        {12, 0, 0, "03/07/24 12:00:00"},
        {23, 59, 59, "03/07/24 23:59:59"},
    };
    for (const auto &c : cases) {
        const std::string stamp = weavelot::Timestamp(At(c.hour, c.minute, c.second));
#ifdef _WIN32
        // On Windows only the shape is checked: the stamp must run past the date and a space and
        // begin with them, so an 8-byte date needs a stamp of more than 9 bytes.
        EXPECT_GT(stamp.size(), date.size() + 1) << c.c;
        EXPECT_EQ(stamp.substr(0, date.size() + 1), date + " ") << c.c;
#else
        EXPECT_EQ(stamp, c.c);
#endif
    }
}

} // namespace
