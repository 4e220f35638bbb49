// weavelot-merge on Windows, run as a process: names outside every code page, page lists and the
// document on the standard streams as bytes, "/" in -o, the user's date and time formats and
// language, option errors and quoting as told, and --open through the shell.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>
#include <windows.h>

#include <gtest/gtest.h>

#include <weavelot/merge.h>

#include "shell.h"
#include "testutil.h"

namespace fs = std::filesystem;

namespace {

using weavelot::test::BuiltProgram;
using weavelot::test::HtmAssociation;
using weavelot::test::kHeader;
using weavelot::test::kTrailer;
using weavelot::test::Merge;
using weavelot::test::Moment;
using weavelot::test::Outcome;
using weavelot::test::ReadBytes;
using weavelot::test::TakeStamp;
using weavelot::test::UnderWine;
using weavelot::test::Utf8;

class TempDir {
public:
    TempDir() {
        static int count = 0;
        path_ =
            fs::temp_directory_path() / ("weavelot-cli-" + std::to_string(GetCurrentProcessId()) +
                                         "-" + std::to_string(++count));
        fs::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const fs::path &path() const { return path_; }
    fs::path operator/(const std::string &name) const { return path_ / fs::u8path(name); }

private:
    fs::path path_;
};

void WriteBytes(const fs::path &path, const std::string &bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// The merger is run in the folder.
weavelot::test::RunOptions InDir(const TempDir &dir) {
    weavelot::test::RunOptions options;
    options.cwd = dir.path().u8string();
    return options;
}

// The pieces of a document, as the merge writes them.
std::string Bookmark(int n, const std::string &name) {
    return "  <li><a href=\"#a" + std::to_string(n) + "\"><b>" + name + "</b></a></li>\r\n";
}
std::string Anchor(int n) {
    return "\r\n\r\n<a name=\"a" + std::to_string(n) + "\"></a>\r\n\r\n";
}
std::string Rules(const std::string &name) {
    return "\r\n\r\n<hr><p align=center><b><big>" + name + "</big></b></p><hr>\r\n\r\n";
}
const std::string kPlain = "\r\n\r\n<p align=center></p>\r\n\r\n";

// The system's words for an error as the merger tells them: without the line break and the
// full stop.
std::string SystemReason(DWORD error) {
    wchar_t text[512];
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, error, 0, text, 512, nullptr);
    std::string reason = Utf8(std::wstring(text, length));
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r'))
        reason.pop_back();
    if (!reason.empty() && reason.back() == '.')
        reason.pop_back();
    return reason;
}

// A message of one line that names the file as given and ends in one of the system's reasons.
void ExpectCannotRead(const std::string &err, const std::string &quoted) {
    const std::string start = "weavelot-merge: cannot read " + quoted + ": ";
    EXPECT_EQ(err.compare(0, start.size(), start), 0) << err;
    EXPECT_GT(err.size(), start.size() + 1) << err;
    EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
}

// Names of three scripts and a name no page has, given as arguments and in a page list whose
// own name is one of them; the list is as Windows' tools write UTF-8: with a byte order mark
// and CR LF. Every name reaches the document and the messages as typed, whatever the code page.
TEST(WindowsCliTest, NamesOutsideTheCodePageAreMergedAndToldAsGiven) {
    TempDir dir;
    WriteBytes(dir / "Zoë.htm", "<html><body>\nZoë\n</body></html>");
    WriteBytes(dir / "日本語.html", "<body>\r\n日本語\r\n</body>");
    WriteBytes(dir / "Ελληνικά.htm", "<body>Ελληνικά</body>");
    WriteBytes(dir / "列表.txt", "\xEF\xBB\xBFΕλληνικά.htm\r\n缺.htm\r\n");

    const Outcome run = Merge(
        {"-b", "-o", "合并 Zoë", "Zoë.htm", "日本語.html", "--files-from=列表.txt"}, InDir(dir));

    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "合并 Zoë.htm\n");
    ExpectCannotRead(run.err, "\"缺.htm\"");
    EXPECT_EQ(TakeStamp(ReadBytes(dir / "合并 Zoë.htm")).doc,
              kHeader + Bookmark(0, "Zoë.htm") + Bookmark(1, "日本語.html") +
                  Bookmark(2, "Ελληνικά.htm") + Bookmark(3, "缺.htm") + Anchor(0) + " \r\nZoë\r\n" +
                  Anchor(1) + " \r\n日本語\r\n" + Anchor(2) + " Ελληνικά" + Anchor(3) + kTrailer);
}

// A page list on stdin is bytes: a Ctrl-Z in it is no end, a CR before a line's LF belongs to
// the line end, and a byte order mark before the first name is no part of it.
TEST(WindowsCliTest, PageListsOnStdinAreReadWhole) {
    struct Case {
        const char *name;
        std::vector<std::string> flags;
        std::string list;
        int status;
        std::string quoted; // the name of the page that cannot be read, as told
        std::string pages;  // what follows the header
    };
    const std::string one = kPlain + " one";
    const std::string two = kPlain + " two";
    const std::vector<Case> cases = {
        {"CR LF line ends", {}, "one.htm\r\ntwo.htm\r\n", 0, "", one + two},
        {"a byte order mark and no last line end",
         {},
         "\xEF\xBB\xBFone.htm\ntwo.htm",
         0,
         "",
         one + two},
        {"a Ctrl-Z between the names",
         {},
         "one.htm\n\x1A\ntwo.htm\n",
         1,
         "\"`u{1A}\"",
         one + kPlain + two},
        {"NUL-ended names keep their CR",
         {"-0"},
         std::string("one.htm\0two.htm\r\0", 18),
         1,
         "\"two.htm`r\"",
         one + kPlain},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        WriteBytes(dir / "one.htm", "<body>one</body>");
        WriteBytes(dir / "two.htm", "<body>two</body>");
        std::vector<std::string> args = c.flags;
        for (const char *arg : {"--files-from=-", "-o", "all"})
            args.push_back(arg);

        TempDir streams;
        WriteBytes(streams / "in", c.list);
        weavelot::test::RunOptions options = InDir(dir);
        options.stdinPath = (streams / "in").u8string();

        const Outcome run = Merge(args, options);

        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.out, "all.htm\n");
        if (c.quoted.empty())
            EXPECT_EQ(run.err, "");
        else
            ExpectCannotRead(run.err, c.quoted);
        EXPECT_EQ(TakeStamp(ReadBytes(dir / "all.htm")).doc, kHeader + c.pages + kTrailer);
    }
}

// What a command-line user types with "/" is written with "\", the folders' separator on
// Windows, before the ".htm" rule; the path printed is the one written.
TEST(WindowsCliTest, SlashesInTheOutputAreTakenAsBackslashes) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"sub/out", "sub\\out.htm"},
        {"sub/deeper/out.html", "sub\\deeper\\out.htm"},
        {"sub\\deeper/out.d", "sub\\deeper\\out.htm"},
        {"./sub/out.x/y", ".\\sub\\out.x\\y.htm"},
    };
    for (const auto &[typed, written] : cases) {
        SCOPED_TRACE(typed);
        TempDir dir;
        fs::create_directories(dir / "sub/deeper");
        fs::create_directories(dir / "sub/out.x");
        WriteBytes(dir / "page.htm", "<body>page</body>");

        const Outcome run = Merge({"-o", typed, "page.htm"}, InDir(dir));

        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, written + "\n");
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(TakeStamp(ReadBytes(dir / written)).doc, kHeader + kPlain + " page" + kTrailer);
        EXPECT_FALSE(fs::exists(dir.path() / fs::u8path(written).filename()));
    }

    TempDir dir;
    fs::create_directory(dir / "sub");
    const Outcome folder = Merge({"-o", "sub/"}, InDir(dir));
    EXPECT_EQ(folder.status, 2);
    EXPECT_EQ(folder.out, "");
    EXPECT_EQ(folder.err, "weavelot-merge: cannot write \"sub\\\": it names a folder; give the "
                          "document's file name\n");
    EXPECT_TRUE(fs::is_empty(dir / "sub"));
}

// With -o - the document goes to stdout as it is made: the same bytes as in a file, every line
// break one CR LF, and a page with a Ctrl-Z copied up to it, as from any file.
TEST(WindowsCliTest, TheDocumentOnStdoutIsTheSameBytesAsInAFile) {
    TempDir dir;
    WriteBytes(dir / "lf.htm", "<html>\n<body>\nfirst\nline\n</body>\n</html>\n");
    WriteBytes(dir / "ctrlz.htm", "<body>\nkept\x1A"
                                  "dropped\n</body>");
    WriteBytes(dir / "crlf.htm", "<body>\r\nsecond\r\n</body>\r\n");
    const std::vector<std::string> pages = {"lf.htm", "ctrlz.htm", "crlf.htm"};
    const std::string expected = kHeader + Rules("lf.htm") + " \r\nfirst\r\nline\r\n" +
                                 Rules("ctrlz.htm") + " \r\nkept" + Rules("crlf.htm") +
                                 " \r\nsecond\r\n" + kTrailer;

    std::vector<std::string> args = {"-l", "-o", "-"};
    args.insert(args.end(), pages.begin(), pages.end());
    const Outcome toStdout = Merge(args, InDir(dir));
    args[2] = "file";
    const Outcome toFile = Merge(args, InDir(dir));

    EXPECT_EQ(toStdout.status, 0) << toStdout.err;
    EXPECT_EQ(toStdout.err, "");
    EXPECT_EQ(TakeStamp(toStdout.out).doc, expected);
    EXPECT_EQ(toStdout.out.find("\r\r"), std::string::npos);
    EXPECT_EQ(toFile.status, 0) << toFile.err;
    EXPECT_EQ(TakeStamp(ReadBytes(dir / "file.htm")).doc, expected);
}

SYSTEMTIME SystemTime(const std::tm &local) {
    SYSTEMTIME time{};
    time.wYear = static_cast<WORD>(local.tm_year + 1900);
    time.wMonth = static_cast<WORD>(local.tm_mon + 1);
    time.wDay = static_cast<WORD>(local.tm_mday);
    time.wHour = static_cast<WORD>(local.tm_hour);
    time.wMinute = static_cast<WORD>(local.tm_min);
    time.wSecond = static_cast<WORD>(local.tm_sec);
    return time;
}

// The user's short date and long time for a moment, as the system formats them.
std::string UserDateTime(const std::tm &local, bool withTime) {
    const SYSTEMTIME time = SystemTime(local);
    wchar_t date[256], clock[256];
    const int dateLength = GetDateFormatEx(LOCALE_NAME_USER_DEFAULT, DATE_SHORTDATE, &time, nullptr,
                                           date, 256, nullptr);
    const int clockLength =
        GetTimeFormatEx(LOCALE_NAME_USER_DEFAULT, 0, &time, nullptr, clock, 256);
    EXPECT_GT(dateLength, 1);
    EXPECT_GT(clockLength, 1);
    const std::string text = Utf8(std::wstring(date, dateLength - 1));
    return withTime ? text + " " + Utf8(std::wstring(clock, clockLength - 1)) : text;
}

std::string UserLocale() {
    wchar_t name[LOCALE_NAME_MAX_LENGTH];
    return GetUserDefaultLocaleName(name, LOCALE_NAME_MAX_LENGTH) ? Utf8(name) : "?";
}

// The stamp of a document merged now, and what the user's formats give for every second of
// the merge.
void ExpectMergedStampInUserFormats() {
    TempDir dir;
    const std::time_t before = std::time(nullptr);
    const Outcome run = Merge({"-o", "stamped"}, InDir(dir));
    const std::time_t after = std::time(nullptr);
    EXPECT_EQ(run.status, 0) << run.err;
    const std::string stamp = TakeStamp(ReadBytes(dir / "stamped.htm")).stamp;
    std::vector<std::string> stamps;
    for (std::time_t t = before; t <= after; ++t) {
        const std::tm local = *std::localtime(&t);
        stamps.push_back(UserDateTime(local, local.tm_hour || local.tm_min || local.tm_sec));
    }
    EXPECT_NE(std::find(stamps.begin(), stamps.end(), stamp), stamps.end())
        << stamp << " is not " << stamps.front();
}

// The header's stamp is the user's short date and long time, the date alone at midnight, not
// the C runtime's %x %X. ctest runs this once more in a German locale.
TEST(WindowsCliTest, TheStampIsInTheUsersFormats) {
    SCOPED_TRACE("user locale " + UserLocale());
    const std::tm morning = Moment(2003, 2, 1, 4, 5, 6);
    const std::tm evening = Moment(2003, 12, 17, 23, 59, 59);
    const std::tm midnight = Moment(2003, 2, 1, 0, 0, 0);
    const std::tm second = Moment(2003, 2, 1, 0, 0, 1);
    for (const std::tm &moment : {morning, evening, midnight, second}) {
        const bool withTime = moment.tm_hour || moment.tm_min || moment.tm_sec;
        SCOPED_TRACE(UserDateTime(moment, true));
        EXPECT_EQ(weavelot::Timestamp(moment), UserDateTime(moment, withTime));
        char runtime[256];
        std::strftime(runtime, sizeof runtime, withTime ? "%x %X" : "%x", &moment);
        EXPECT_NE(weavelot::Timestamp(moment), runtime);
    }
    ExpectMergedStampInUserFormats();
}

// Sets the user's short date and long time formats, as the control panel does, for as long as
// it lives.
class UserFormats {
public:
    UserFormats(const wchar_t *date, const wchar_t *time)
        : date_(Get(LOCALE_SSHORTDATE)), time_(Get(LOCALE_STIMEFORMAT)) {
        EXPECT_TRUE(SetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SSHORTDATE, date));
        EXPECT_TRUE(SetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_STIMEFORMAT, time));
    }
    ~UserFormats() {
        SetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SSHORTDATE, date_.c_str());
        SetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_STIMEFORMAT, time_.c_str());
    }

private:
    static std::wstring Get(LCTYPE type) {
        wchar_t value[128];
        const int length = GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, type, value, 128);
        return length > 0 ? std::wstring(value, length - 1) : std::wstring();
    }
    std::wstring date_;
    std::wstring time_;
};

// Formats of the user's own, with words outside every code page in them, reach the stamp as
// UTF-8.
TEST(WindowsCliTest, TheStampFollowsTheUsersOwnFormats) {
    if (!UnderWine())
        GTEST_SKIP() << "would change this user's date and time formats";
    const UserFormats formats(L"dd.MM.yyyy' г.'", L"HH' ч 'mm' мин 'ss' с'");
    EXPECT_EQ(weavelot::Timestamp(Moment(2003, 2, 1, 4, 5, 6)), "01.02.2003 г. 04 ч 05 мин 06 с");
    ExpectMergedStampInUserFormats();
}

// The system's reasons come in the user's language, as UTF-8 like the rest of the message.
TEST(WindowsCliTest, ReasonsAreTheSystemsOwnWords) {
    SCOPED_TRACE("user locale " + UserLocale());
    TempDir dir;
    const Outcome run = Merge({"-o", "all", "bad?name.htm"}, InDir(dir));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "weavelot-merge: cannot read \"bad?name.htm\": " +
                           SystemReason(ERROR_INVALID_NAME) + "\n");
}

// getopt_long of MinGW-w64 (BSD's) returns ':' where GNU's returns '?'; the messages are GNU's
// all the same.
TEST(WindowsCliTest, OptionErrorsReadAsOnLinux) {
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"--help=1"}, "option '--help' doesn't allow an argument"},
        {{"-o", "out", "--lines="}, "option '--lines' doesn't allow an argument"},
        {{"-o", "out", "--open=x"}, "option '--open' doesn't allow an argument"},
        {{"--vers=2"}, "option '--vers' doesn't allow an argument"},
        {{"--output"}, "option '--output' requires an argument"},
        {{"-b", "--files"}, "option '--files' requires an argument"},
        {{"page.htm", "-blo"}, "option requires an argument -- 'o'"},
        {{"--o=out"}, "option '--o' is ambiguous; possibilities: '--output' '--open'"},
        {{"--frobnicate=3"}, "unrecognized option '--frobnicate'"},
        {{"-bx"}, "invalid option -- 'x'"},
    };
    TempDir dir;
    for (const auto &[args, message] : cases) {
        SCOPED_TRACE(testing::PrintToString(args));
        const Outcome run = Merge(args, InDir(dir));
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "weavelot-merge: " + message +
                               "\nUsage: weavelot-merge [OPTION]... -o OUTPUT [FILE]...\n"
                               "Try 'weavelot-merge --help' for more.\n");
        EXPECT_TRUE(fs::is_empty(dir.path()));
    }
}

// Names in messages are in double quotes, as cmd and PowerShell both read them; control
// characters are shown as PowerShell writes them, a backtick is doubled, and a byte that is not
// UTF-8 (a list from another code page) is shown by its value.
TEST(WindowsCliTest, MessagesQuoteNamesForCmdAndPowerShell) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"gone.htm", "\"gone.htm\""},
        {"it's gone.htm", "\"it's gone.htm\""},
        {"$HOME & %PATH%.htm", "\"$HOME & %PATH%.htm\""},
        {"tick`n.htm", "\"tick``n.htm\""},
        {"Zoë 日本.htm", "\"Zoë 日本.htm\""},
        {"tab\tnew\nline\r.htm", "\"tab`tnew`nline`r.htm\""},
        {"\x1b\x7f\x01\x1f.htm", "\"`e`u{7F}`u{1}`u{1F}.htm\""},
        {"c1 \xC2\x85.htm", "\"c1 `u{85}.htm\""},
        {"cp1252 Zo\xEB.htm", "\"cp1252 Zo`x{EB}.htm\""},
        {"cut \xE6\x97.htm", "\"cut `x{E6}`x{97}.htm\""},
    };
    for (const auto &[name, quoted] : cases) {
        SCOPED_TRACE(quoted);
        TempDir dir;
        WriteBytes(dir / "list", name + std::string(1, '\0'));
        const Outcome run = Merge({"-0", "--files-from=list", "-o", "all"}, InDir(dir));
        EXPECT_EQ(run.status, 1);
        ExpectCannotRead(run.err, quoted);
    }
}

// --open asks the shell to open the document by its absolute path, in the restore state; a
// failure is told with the system's reason, and the document stays written.
TEST(WindowsCliTest, OpenAsksTheShell) {
    if (!UnderWine())
        GTEST_SKIP() << "would take over every user's program for .htm files";
    TempDir dir;
    const fs::path record = dir / "opened";
    weavelot::test::RunOptions recorded = InDir(dir);
    recorded.env = {"WEAVELOT_OPEN_RECORD=" + record.u8string()};
    {
        HtmAssociation opener(L"\"" + BuiltProgram(WEAVELOT_RECORDER_BIN) + L"\" \"%1\"");
        const Outcome run = Merge({"--open", "-o", "Zoë & co"}, recorded);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, "Zoë & co.htm\n");
        EXPECT_EQ(run.err, "");
        // The request is carried out before the merger ends; the program may take its time.
        for (int i = 0; i < 200 && !fs::exists(record); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(ReadBytes(record), "show " + std::to_string(SW_RESTORE) + "\n" +
                                         (dir / "Zoë & co.htm").u8string() + "\n");
    }
    {
        HtmAssociation missing(L"\"" + (dir / "missing.exe").wstring() + L"\" \"%1\"");
        const Outcome run = Merge({"--open", "-o", "out"}, recorded);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "out.htm\n");
        const std::string start = "weavelot-merge: cannot open \"out.htm\": ";
        EXPECT_EQ(run.err.compare(0, start.size(), start), 0) << run.err;
        EXPECT_GT(run.err.size(), start.size() + 1) << run.err;
        EXPECT_EQ(TakeStamp(ReadBytes(dir / "out.htm")).doc, kHeader + kTrailer);
    }
}

} // namespace
