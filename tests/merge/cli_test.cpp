#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testutil.h"

namespace fs = std::filesystem;
using testing::Contains;
using testing::ContainsRegex;
using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;
using namespace weavelot::test;

namespace {

const std::string kMerger = WEAVELOT_MERGE_BIN;

// Runs the merger with these arguments, in the C locale so that its timestamps read like ours.
Outcome Merge(std::vector<std::string> args, RunOptions options = {}) {
    args.insert(args.begin(), kMerger);
    options.env.push_back("LC_ALL=C");
    return RunProgram(args, options);
}

struct FlagCase {
    const char *name;
    std::vector<std::string> flags;
    bool bookmarks;
    bool lines;
};

class CliGoldenTest : public testing::TestWithParam<FlagCase> {};

TEST_P(CliGoldenTest, FlagsAnswerTheQuestions) {
    TempDir dir;
    std::vector<std::string> args = GetParam().flags;
    args.push_back("-o");
    args.push_back(dir / "all.html");
    for (const auto &page : WriteExamplePages(dir))
        args.push_back(page);

    std::time_t before = std::time(nullptr);
    Outcome run = Merge(args);
    std::time_t after = std::time(nullptr);

    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, dir / "all.htm\n");
    EXPECT_EQ(run.err, "");
    Stamped doc = TakeStamp(ReadFile(dir / "all.htm"));
    EXPECT_EQ(doc.doc, ExampleDocument(GetParam().bookmarks, GetParam().lines));
    EXPECT_THAT(StampsBetween(before, after), Contains(doc.stamp));
}

void PrintTo(const FlagCase &c, std::ostream *os) {
    *os << c.name;
}

INSTANTIATE_TEST_SUITE_P(AllFlags, CliGoldenTest,
                         testing::Values(FlagCase{"None", {}, false, false},
                                         FlagCase{"Bookmarks", {"-b"}, true, false},
                                         FlagCase{"Lines", {"--lines"}, false, true},
                                         FlagCase{"Both", {"--bookmarks", "-l"}, true, true}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(CliTest, NoFileGivesHeaderAndTrailer) {
    TempDir dir;
    Outcome run = Merge({"-b", "-l", "-o", dir / "empty.htm"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(TakeStamp(ReadFile(dir / "empty.htm")).doc, EmptyDocument());
}

TEST(CliTest, FilesAreMergedInOrderWithDuplicates) {
    TempDir dir;
    const std::vector<std::string> pages = WriteExamplePages(dir);
    Outcome run = Merge({"-b", "-o", dir / "all.htm", pages[1], pages[0], pages[1]});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(TakeStamp(ReadFile(dir / "all.htm")).doc,
              kHeader + "  <li><a href=\"#a0\"><b>two.html</b></a></li>\r\n"
                        "  <li><a href=\"#a1\"><b>one.htm</b></a></li>\r\n"
                        "  <li><a href=\"#a2\"><b>two.html</b></a></li>\r\n"
                        "\r\n\r\n<a name=\"a0\"></a>\r\n\r\n \r\nSecond &amp; last\r\n"
                        "\r\n\r\n<a name=\"a1\"></a>\r\n\r\n \r\n<p>First page.</p>\r\n"
                        "\r\n\r\n<a name=\"a2\"></a>\r\n\r\n \r\nSecond &amp; last\r\n"
                        "\r\n</body></html>");
}

TEST(CliTest, UnreadPagesGiveStatusOne) {
    TempDir dir;
    const std::vector<std::string> pages = WriteExamplePages(dir);
    const std::string missing = dir / "gone.htm";
    const std::string folder = dir / "folder.htm";
    fs::create_directory(folder);

    Outcome run = Merge({"-o", dir / "all.htm", missing, pages[0], folder});

    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, dir / "all.htm\n");
    const std::string first =
        "weavelot-merge: cannot read '" + missing + "': " + std::strerror(ENOENT) + "\n";
    EXPECT_THAT(run.err, StartsWith(first));
    std::string second = run.err.substr(std::min(first.size(), run.err.size()));
    EXPECT_THAT(second, ContainsRegex("^weavelot-merge: cannot read '" + folder + "': .+\n$"));
    EXPECT_EQ(TakeStamp(ReadFile(dir / "all.htm")).doc,
              kHeader + "\r\n\r\n<p align=center></p>\r\n\r\n"
                        "\r\n\r\n<p align=center></p>\r\n\r\n \r\n<p>First page.</p>\r\n"
                        "\r\n\r\n<p align=center></p>\r\n\r\n"
                        "\r\n</body></html>");
}

TEST(CliTest, NothingWrittenGivesStatusTwo) {
    TempDir dir;
    const std::string page = dir / "page.htm";
    const std::string pageText = "<html><body>my own page</body></html>";
    WriteFile(page, pageText);
    fs::create_directory(dir / "folder.htm");
    const auto names = ListDir(dir.path());

    struct Case {
        const char *name;
        std::vector<std::string> args;
        std::vector<std::string> mentions; // what the message names
    };
    const std::vector<Case> cases = {
        {"no output", {page}, {}},
        {"output option without a path", {"-o"}, {}},
        {"unknown option", {"--frobnicate", "-o", dir / "out.htm", page}, {"frobnicate"}},
        {"output folder missing",
         {"-o", dir / "missing/out.html", page},
         {"cannot write to folder '" + dir / "missing': " + std::strerror(ENOENT)}},
        {"output is an input", {"-o", dir / "page.html", page}, {page}},
        {"output is a folder",
         {"-l", "-o", dir / "folder.html", page},
         {"cannot write '" + dir / "folder.html': it names a folder"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        RunOptions inDir;
        inDir.cwd = dir.path();
        Outcome run = Merge(c.args, inDir);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_THAT(run.err, HasSubstr("weavelot-merge: "));
        for (const auto &m : c.mentions)
            EXPECT_THAT(run.err, HasSubstr(m));
        EXPECT_EQ(ListDir(dir.path()), names);
        EXPECT_EQ(ReadFile(page), pageText);
        EXPECT_TRUE(fs::is_empty(dir / "folder.htm"));
    }
}

TEST(CliTest, OptionErrorsNameTheOptionAndTheFault) {
    TempDir dir;
    WriteFile(dir / "page.htm", "<body>page</body>");
    const auto names = ListDir(dir.path());
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"--frobnicate"}, "unrecognized option '--frobnicate'"},
        {{"-o", "out", "page.htm", "--frobnicate=3"}, "unrecognized option '--frobnicate'"},
        {{"-x", "-o", "out"}, "invalid option -- 'x'"},
        {{"-bx"}, "invalid option -- 'x'"},
        {{"--lines", "-xb"}, "invalid option -- 'x'"},
        {{"--help=1"}, "option '--help' doesn't allow an argument"},
        {{"-o", "out", "--bookmarks=1"}, "option '--bookmarks' doesn't allow an argument"},
        {{"-o", "out", "--lines="}, "option '--lines' doesn't allow an argument"},
        {{"-o", "out", "--open=x"}, "option '--open' doesn't allow an argument"},
        {{"page.htm", "--version=2"}, "option '--version' doesn't allow an argument"},
        {{"--vers=2"}, "option '--vers' doesn't allow an argument"},
        {{"-o"}, "option requires an argument -- 'o'"},
        {{"page.htm", "-blo"}, "option requires an argument -- 'o'"},
        {{"--output"}, "option '--output' requires an argument"},
        {{"-b", "--out"}, "option '--out' requires an argument"},
        {{"--o"}, "option '--o' is ambiguous; possibilities: '--output' '--open'"},
        {{"--o=out", "page.htm"}, "option '--o' is ambiguous; possibilities: '--output' '--open'"},
    };
    for (const auto &[args, message] : cases) {
        SCOPED_TRACE(testing::PrintToString(args));
        RunOptions inDir;
        inDir.cwd = dir.path();
        Outcome run = Merge(args, inDir);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_THAT(run.err, ContainsRegex("^weavelot-merge: [^\n]*\n"
                                           "Usage: weavelot-merge [^\n]*\n"
                                           "Try 'weavelot-merge --help' for more.\n$"));
        EXPECT_EQ(run.err.substr(0, run.err.find('\n')), "weavelot-merge: " + message);
        EXPECT_EQ(ListDir(dir.path()), names);
    }
}

TEST(CliTest, HelpAndVersion) {
    Outcome help = Merge({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.err, "");
    for (const char *option :
         {"--bookmarks", "--lines", "--files-from", "--null", "--open", "--help", "--version"})
        EXPECT_THAT(help.out, HasSubstr(option));
    for (const char *option : {"-o,", "-b,", "-l,", "-0,", "-h,", "-V,"})
        EXPECT_THAT(help.out, HasSubstr(std::string("  ") + option));
    EXPECT_EQ(Merge({"-h"}).out, help.out);

    Outcome version = Merge({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.err, "");
    EXPECT_THAT(version.out, ContainsRegex("^weavelot-merge .*[0-9]+\\.[0-9]+"));
    EXPECT_EQ(Merge({"-V"}).out, version.out);
}

// A stand-in for the desktop's opener, first on PATH, that records how it was called and ends
// with the given exit status.
class StandInOpener {
public:
    explicit StandInOpener(const TempDir &dir, int exitStatus = 0) : record_(dir / "opened") {
        fs::create_directory(dir / "bin");
        const std::string script = dir / "bin/xdg-open";
        WriteFile(script, "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" >> '" + record_ + "'\nexit " +
                              std::to_string(exitStatus) + "\n");
        fs::permissions(script, fs::perms(0755));
        const char *path = std::getenv("PATH");
        options.env.push_back("PATH=" + dir / "bin" + ":" + (path ? path : "/usr/bin:/bin"));
    }
    // What it recorded, once it has run; the merger need not wait for it.
    std::string WaitForRecord() const {
        for (int i = 0; i < 200 && !fs::exists(record_); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return fs::exists(record_) ? ReadFile(record_) : "";
    }
    bool Ran() const { return fs::exists(record_); }

    RunOptions options;

private:
    std::string record_;
};

TEST(CliTest, OpensOnlyWhenAsked) {
    TempDir dir;
    StandInOpener opener(dir);
    Outcome quiet = Merge({"-o", dir / "first.htm"}, opener.options);
    EXPECT_EQ(quiet.status, 0) << quiet.err;
    Outcome opened = Merge({"--open", "-o", dir / "second.html"}, opener.options);
    EXPECT_EQ(opened.status, 0) << opened.err;
    EXPECT_EQ(opened.out, dir / "second.htm\n");
    EXPECT_EQ(opener.WaitForRecord(), "1\n" + dir / "second.htm\n");
}

// The document is written and its path printed whether or not it can be opened; an opener
// that cannot be started or that fails is told, and makes the status 1.
TEST(CliTest, AnOpenerThatFailsOrIsMissingGivesStatusOne) {
    struct Case {
        const char *name;
        int exitStatus;
        bool onPath;
        int status;
        std::string err;
    };
    const std::vector<Case> cases = {
        {"opener succeeds", 0, true, 0, ""},
        {"opener fails", 4, true, 1,
         "weavelot-merge: xdg-open could not open 'out.htm' (exit status 4)\n"},
        {"no opener on PATH", 0, false, 1,
         std::string("weavelot-merge: cannot start xdg-open: ") + std::strerror(ENOENT) + "\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        StandInOpener opener(dir, c.exitStatus);
        RunOptions options = opener.options;
        options.cwd = dir.path();
        if (!c.onPath) {
            fs::create_directory(dir / "empty");
            options.env = {"PATH=" + dir / "empty"};
        }

        Outcome run = Merge({"--open", "-o", "out.html"}, options);

        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.out, "out.htm\n");
        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(TakeStamp(ReadFile(dir / "out.htm")).doc, EmptyDocument());
        if (c.onPath) {
            const std::string absolute = fs::canonical(dir.path()).string() + "/out.htm";
            EXPECT_EQ(opener.WaitForRecord(), "1\n" + absolute + "\n");
        } else {
            EXPECT_FALSE(opener.Ran());
        }
    }
}

// The path is printed as given, with the ".htm" rule applied. A relative output could be taken
// by the opener for an option or a web address: it must get one argument, the absolute path.
TEST(CliTest, PrintsThePathWrittenAndOpensItByItsAbsolutePath) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"report.html", "report.htm"},
        {"report", "report.htm"},
        {"report.htm", "report.htm"},
        {"sub.d/report", "sub.d/report.htm"},
        {"-x", "-x.htm"},
        {"http:evil", "http:evil.htm"},
        {"sub.d/--report.html", "sub.d/--report.htm"},
    };
    for (const auto &[chosen, written] : cases) {
        for (const bool open : {false, true}) {
            SCOPED_TRACE(open ? "--open -o " + chosen : "-o " + chosen);
            TempDir dir;
            fs::create_directory(dir / "sub.d");
            StandInOpener opener(dir);
            RunOptions inDir = opener.options;
            inDir.cwd = dir.path();
            std::vector<std::string> args = {"-o", chosen};
            if (open)
                args.insert(args.begin(), "--open");

            Outcome run = Merge(args, inDir);

            EXPECT_EQ(run.status, 0) << run.err;
            EXPECT_EQ(run.out, written + "\n");
            EXPECT_TRUE(fs::is_regular_file(dir / written));
            EXPECT_FALSE(fs::exists(dir / chosen) && chosen != written);
            if (open) {
                // The child's working folder as the system reports it, symbolic links resolved.
                const std::string absolute = fs::canonical(dir.path()).string() + "/" + written;
                EXPECT_EQ(opener.WaitForRecord(), "1\n" + absolute + "\n");
            }
        }
    }
}

TEST(CliTest, WriteFailureLeavesNothingBehind) {
    const std::string page = "<body>" + std::string(1 << 20, 'x') + "</body>";
    for (bool existing : {true, false})
        for (bool ignored : {true, false}) {
            SCOPED_TRACE(existing ? "over an older document" : "new document");
            SCOPED_TRACE(ignored ? "SIGXFSZ ignored" : "SIGXFSZ with its default action");
            TempDir dir;
            StandInOpener opener(dir);
            WriteFile(dir / "big.htm", page);
            const std::string output = dir / "out.htm";
            const std::string older = "an older document\n";
            if (existing) {
                WriteFile(output, older);
                ASSERT_EQ(chmod(output.c_str(), 0640), 0);
            }
            const auto names = ListDir(dir.path());
            RunOptions limited = opener.options;
            limited.fileSizeLimit = 64 * 1024;
            limited.fileSizeSignalIgnored = ignored;

            Outcome run = Merge({"--open", "-o", output, dir / "big.htm"}, limited);

            EXPECT_EQ(run.status, 2);
            EXPECT_EQ(run.out, "");
            EXPECT_THAT(run.err, HasSubstr(output));
            EXPECT_THAT(run.err, HasSubstr(std::strerror(EFBIG)));
            EXPECT_EQ(ListDir(dir.path()), names);
            if (existing) {
                EXPECT_EQ(ReadFile(output), older);
                EXPECT_EQ(ModeOf(output), 0640u);
            }
            EXPECT_FALSE(opener.Ran());
        }
}

TEST(CliTest, PathThatCannotBePrintedGivesStatusOne) {
    if (!fs::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full to print into";
    struct Case {
        const char *name;
        std::string stdoutPath;
        std::vector<int> closed;
        int error;
    };
    const std::vector<Case> cases = {
        {"stdout full", "/dev/full", {}, ENOSPC},
        {"stdout closed", "", {STDOUT_FILENO}, EBADF},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::vector<std::string> pages = WriteExamplePages(dir);
        RunOptions options;
        options.stdoutPath = c.stdoutPath;
        options.closed = c.closed;

        Outcome run = Merge({"-b", "-l", "-o", dir / "all.html", pages[0], pages[1]}, options);

        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "weavelot-merge: cannot print the document's path: " +
                               std::string(std::strerror(c.error)) + "\n");
        EXPECT_EQ(TakeStamp(ReadFile(dir / "all.htm")).doc, ExampleDocument(true, true));
        EXPECT_EQ(ListDir(dir.path()), (std::vector<std::string>{"a", "all.htm", "b"}));
    }
}

TEST(CliTest, PagePermissionsAreObeyed) {
    TempDir dir;
    Merger merger(dir);
    if (!merger.Unavailable().empty())
        GTEST_SKIP() << merger.Unavailable() << ": page permissions cannot be checked";

    const std::string readOnly = dir / "read-only.htm";
    const std::string secret = dir / "secret.htm";
    WriteFile(readOnly, "<body>read-only page</body>");
    WriteFile(secret, "<body>secret page</body>");
    ASSERT_EQ(chmod(readOnly.c_str(), 0444), 0);
    ASSERT_EQ(chmod(secret.c_str(), 0), 0);
    const std::string output = dir / "out.htm";

    Outcome run = merger.Run({"-l", "-o", output, readOnly, secret});

    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, output + "\n");
    EXPECT_EQ(run.err,
              "weavelot-merge: cannot read '" + secret + "': " + std::strerror(EACCES) + "\n");
    EXPECT_EQ(TakeStamp(ReadFile(output)).doc,
              kHeader +
                  "\r\n\r\n<hr><p align=center><b><big>read-only.htm</big></b></p><hr>\r\n\r\n"
                  " read-only page"
                  "\r\n\r\n<hr><p align=center><b><big>secret.htm</big></b></p><hr>\r\n\r\n"
                  "\r\n</body></html>");
}

// A closed standard stream must lend its number to no file the merger opens: what is meant for
// the stream would be written into that file, a page or a document.
struct ClosedStream {
    const char *name;
    int fd;
};

// What a run is given, and what it should leave.
struct StreamRun {
    std::vector<std::string> args;
    int status;
    std::string out;             // on stdout, where it is open
    std::string err;             // on stderr, where it is open
    std::function<void()> check; // that every file involved holds what it should
};

struct StreamScenario {
    const char *name;
    bool needsUser; // folder permissions, which root does not obey
    std::function<StreamRun(const TempDir &, const Merger *)> make;
};

void PrintTo(const ClosedStream &s, std::ostream *os) {
    *os << s.name;
}
void PrintTo(const StreamScenario &s, std::ostream *os) {
    *os << s.name;
}

const ClosedStream kClosedStreams[] = {
    {"StdinClosed", STDIN_FILENO},
    {"StdoutClosed", STDOUT_FILENO},
    {"StderrClosed", STDERR_FILENO},
};

const StreamScenario kStreamScenarios[] = {
    {"OutputIsAPage", false,
     [](const TempDir &d, const Merger *) {
         const std::string page = d / "page.htm";
         const std::string text = "<html><body>my own page</body></html>\n";
         WriteFile(page, text);
         return StreamRun{{"-o", page, page},
                          2,
                          "",
                          "weavelot-merge: cannot write '" + page +
                              "': It is one of the pages to merge\n",
                          [page, text] { EXPECT_EQ(ReadFile(page), text); }};
     }},
    // A document with a second name is rewritten in place, through a descriptor opened before
    // the pages are read.
    {"HardLinkedOutputAndAMissingPage", false,
     [](const TempDir &d, const Merger *) {
         const std::string out = d / "out.htm";
         const std::string other = d / "other.htm";
         const std::string gone = d / "gone.htm";
         WriteFile(d / "page.htm", "<body>page</body>");
         WriteFile(out, "an older document\n");
         fs::create_hard_link(out, other);
         return StreamRun{{"-o", out, d / "page.htm", gone},
                          1,
                          out + "\n",
                          "weavelot-merge: cannot read '" + gone + "': " + std::strerror(ENOENT) +
                              "\n",
                          [out, other] {
                              EXPECT_EQ(TakeStamp(ReadFile(out)).doc,
                                        kHeader + "\r\n\r\n<p align=center></p>\r\n\r\n page" +
                                            "\r\n\r\n<p align=center></p>\r\n\r\n" + kTrailer);
                              EXPECT_TRUE(fs::equivalent(out, other));
                              EXPECT_EQ(ReadFile(other), ReadFile(out));
                          }};
     }},
    // The old document is the user's to write, but no new one can be made beside it.
    {"OutputInAFolderTheUserMayNotWrite", true,
     [](const TempDir &d, const Merger *user) {
         const std::string closed = d / "closed";
         const std::string out = closed + "/out.htm";
         const std::string older = "an older document\n";
         WriteFile(d / "page.htm", "<body>page</body>");
         fs::create_directory(closed);
         WriteFile(out, older);
         user->Own(out);
         EXPECT_EQ(chmod(closed.c_str(), 0555), 0);
         return StreamRun{{"-o", out, d / "page.htm"},
                          2,
                          "",
                          "weavelot-merge: cannot write to folder '" + closed +
                              "': " + std::strerror(EACCES) + "\n",
                          [closed, out, older] {
                              EXPECT_EQ(ReadFile(out), older);
                              EXPECT_EQ(ListDir(closed), std::vector<std::string>{"out.htm"});
                              chmod(closed.c_str(), 0755); // for the folder's removal
                          }};
     }},
};

class ClosedStreamTest : public testing::TestWithParam<std::tuple<ClosedStream, StreamScenario>> {};

TEST_P(ClosedStreamTest, MessagesLandInNoFileOfTheUsers) {
    const auto &[stream, scenario] = GetParam();
    TempDir dir;
    std::optional<Merger> user;
    if (scenario.needsUser) {
        user.emplace(dir);
        if (!user->Unavailable().empty())
            GTEST_SKIP() << user->Unavailable();
    }
    const StreamRun expected = scenario.make(dir, user ? &*user : nullptr);
    const auto names = ListDir(dir.path());
    RunOptions closed;
    closed.closed = {stream.fd};

    const Outcome run = user ? user->Run(expected.args, closed) : Merge(expected.args, closed);

    EXPECT_EQ(run.status, expected.status);
    if (stream.fd != STDOUT_FILENO) {
        EXPECT_EQ(run.out, expected.out);
    }
    std::string err = expected.err;
    if (stream.fd == STDOUT_FILENO && !expected.out.empty()) // status 1 already: a page is missing
        err += "weavelot-merge: cannot print the document's path: " +
               std::string(std::strerror(EBADF)) + "\n";
    if (stream.fd != STDERR_FILENO) {
        EXPECT_EQ(run.err, err);
    }
    expected.check();
    EXPECT_EQ(ListDir(dir.path()), names);
}

INSTANTIATE_TEST_SUITE_P(Streams, ClosedStreamTest,
                         testing::Combine(testing::ValuesIn(kClosedStreams),
                                          testing::ValuesIn(kStreamScenarios)),
                         [](const auto &info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    std::get<1>(info.param).name;
                         });

// "-o -" is the document on stdout as it is made: no ".htm" rule, no file of its own, nothing
// else on stdout.
TEST(StdoutTest, TheDocumentGoesToStdout) {
    TempDir dir;
    std::vector<std::string> args = {"-b", "-l", "-o", "-"};
    for (const auto &page : WriteExamplePages(dir))
        args.push_back(page);
    const auto names = ListDir(dir.path());
    RunOptions inDir;
    inDir.cwd = dir.path();

    Outcome run = Merge(args, inDir);

    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(TakeStamp(run.out).doc, ExampleDocument(true, true));
    EXPECT_EQ(ListDir(dir.path()), names);
}

TEST(StdoutTest, NoFileIsOpenedForWriting) {
    TempDir dir;
    const std::vector<std::string> pages = WriteExamplePages(dir);
    const std::string trace = Traced("open,openat,openat2,creat,link,linkat,rename,renameat2",
                                     {"-o", "-", pages[0], pages[1]});
    EXPECT_THAT(trace, HasSubstr(pages[1])); // the trace saw the pages being read
    EXPECT_THAT(trace, Not(ContainsRegex("O_WRONLY|O_RDWR|O_CREAT|O_TMPFILE|link|rename")))
        << trace;
}

TEST(StdoutTest, WriteErrorsGiveStatusTwo) {
    TempDir dir;
    const std::vector<std::string> pages = WriteExamplePages(dir);
    RunOptions full;
    full.stdoutPath = "/dev/full";
    RunOptions closed;
    closed.closed = {STDOUT_FILENO};
    for (const auto &[options, error] : {std::pair{full, ENOSPC}, std::pair{closed, EBADF}}) {
        SCOPED_TRACE(std::strerror(error));
        Outcome run = Merge({"-o", "-", pages[0], pages[1]}, options);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.err,
                  "weavelot-merge: write error: " + std::string(std::strerror(error)) + "\n");
    }
}

// A page that is the file stdout writes to would be copied into itself.
TEST(StdoutTest, APageThatIsStdoutIsNotRead) {
    TempDir dir;
    const std::vector<std::string> pages = WriteExamplePages(dir);
    RunOptions intoPage;
    intoPage.stdoutPath = pages[1];

    Outcome run = Merge({"-o", "-", pages[0], pages[1]}, intoPage);

    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err,
              "weavelot-merge: cannot read '" + pages[1] + "': It is the document being written\n");
    EXPECT_EQ(TakeStamp(ReadFile(pages[1])).doc,
              kHeader +
                  "\r\n\r\n<p align=center></p>\r\n\r\n \r\n<p>First page.</p>\r\n"
                  "\r\n\r\n<p align=center></p>\r\n\r\n" +
                  kTrailer);
}

TEST(StdoutTest, OpenHasNothingToOpen) {
    TempDir dir;
    StandInOpener opener(dir);
    Outcome run = Merge({"--open", "-o", "-"}, opener.options);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_THAT(run.err, StartsWith("weavelot-merge: --open needs a file"));
    EXPECT_FALSE(opener.Ran());
}

struct ListCase {
    const char *name;
    std::vector<std::string> flags; // before --files-from
    std::string list;               // what the list holds
    std::vector<std::string> args;  // pages given as arguments
    std::vector<std::string> merged;
};

void PrintTo(const ListCase &c, std::ostream *os) {
    *os << c.name;
}

// The pages' names in a document merged with -l, in order.
std::vector<std::string> MergedNames(const std::string &doc) {
    std::vector<std::string> names;
    const std::string open = "<big>", close = "</big>";
    for (std::size_t at = doc.find(open); at != std::string::npos; at = doc.find(open, at)) {
        at += open.size();
        names.push_back(doc.substr(at, doc.find(close, at) - at));
    }
    return names;
}

class FilesFromTest : public testing::TestWithParam<ListCase> {};

TEST_P(FilesFromTest, PagesComeFromTheListAfterTheArguments) {
    const ListCase &c = GetParam();
    TempDir dir;
    for (const char *name : {"a.htm", "b c.htm", " lead.htm", "d.htm"})
        WriteFile(dir / name, std::string("<body>") + name + "</body>");
    WriteFile(dir / "list", c.list);
    for (const bool fromStdin : {false, true}) {
        SCOPED_TRACE(fromStdin ? "from stdin" : "from a file");
        RunOptions inDir;
        inDir.cwd = dir.path();
        std::vector<std::string> args = {"-l", "-o", "-"};
        args.insert(args.end(), c.flags.begin(), c.flags.end());
        args.push_back(std::string("--files-from=") + (fromStdin ? "-" : "list"));
        args.insert(args.end(), c.args.begin(), c.args.end());
        if (fromStdin)
            inDir.stdinPath = dir / "list";

        Outcome run = Merge(args, inDir);

        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(MergedNames(run.out), c.merged);
    }
}

using namespace std::string_literals;
INSTANTIATE_TEST_SUITE_P(
    Lists, FilesFromTest,
    testing::Values(ListCase{"Lines", {}, "a.htm\nb c.htm\n", {}, {"a.htm", "b c.htm"}},
                    ListCase{"ArgumentsFirst", {}, "a.htm\n", {"d.htm"}, {"d.htm", "a.htm"}},
                    ListCase{"EmptyLinesSkipped", {}, "\na.htm\n\n\nd.htm", {}, {"a.htm", "d.htm"}},
                    ListCase{"SpacesKept", {}, " lead.htm\n", {}, {" lead.htm"}},
                    ListCase{"Nul", {"-0"}, "b c.htm\0a.htm\0"s, {}, {"b c.htm", "a.htm"}},
                    ListCase{"NulLastUnended", {"--null"}, "a.htm\0d.htm"s, {}, {"a.htm", "d.htm"}},
                    ListCase{"EmptyList", {}, "", {"a.htm"}, {"a.htm"}}),
    [](const testing::TestParamInfo<ListCase> &info) { return std::string(info.param.name); });

TEST(FilesFromTest, AListThatCannotBeReadWritesNothing) {
    TempDir dir;
    fs::create_directory(dir / "folder");
    RunOptions inDir;
    inDir.cwd = dir.path();
    for (const auto &[list, error] : {std::pair{"missing", ENOENT}, std::pair{"folder", EISDIR}}) {
        SCOPED_TRACE(list);
        Outcome run = Merge({"-o", "out.htm", "--files-from", list}, inDir);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "weavelot-merge: cannot read page list '"s + list +
                               "': " + std::strerror(error) + "\n");
        EXPECT_FALSE(fs::exists(dir / "out.htm"));
    }
}

// Memory that runs out while the list is read is told, with nothing written or left behind.
TEST(FilesFromTest, AListTooLongForTheMemoryWritesNothing) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reserves far more address space than the limit allows";
#else
    TempDir dir;
    RunOptions limited;
    limited.cwd = dir.path();
    // Several times what the merger needs to start and merge a page, and less than the names in
    // the list take, however they are held.
    limited.addressSpaceLimit = rlim_t{64} << 20;
    WriteFile(dir / "page.htm", "<body>page</body>");
    WriteFile(dir / "short", "page.htm\n");
    const Outcome fits = Merge({"-o", "fits.htm", "--files-from", "short"}, limited);
    ASSERT_EQ(fits.status, 0) << fits.err;

    const auto names = ListDir(dir.path());
    const std::string list = dir / "list";
    {
        std::string chunk;
        for (int i = 0; i < 65536; ++i)
            chunk += "page-000000.htm\n"; // 16 bytes
        std::ofstream out(list, std::ios::binary);
        for (int i = 0; i < 100; ++i) // 100 MiB
            out << chunk;
        ASSERT_TRUE(out.flush()) << "cannot write " << list;
    }

    const Outcome run = Merge({"-o", "out.htm", "--files-from", "list"}, limited);
    fs::remove(list);

    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "weavelot-merge: Cannot allocate memory\n");
    EXPECT_EQ(ListDir(dir.path()), names);
#endif
}

// A document cannot go where a folder is, and "-o DIR/" would write a hidden DIR/.htm.
TEST(CliTest, AnOutputNamingAFolderIsRefused) {
    TempDir dir;
    fs::create_directory(dir / "docs");
    fs::create_directory(dir / "old.htm");
    RunOptions inDir;
    inDir.cwd = dir.path();
    const auto names = ListDir(dir.path());
    for (const char *output : {"docs/", "docs", "new/", ".", "old.html", "old.htm"}) {
        SCOPED_TRACE(output);
        Outcome run = Merge({"-o", output}, inDir);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "weavelot-merge: cannot write '"s + output +
                               "': it names a folder; give the document's file name\n");
        EXPECT_EQ(ListDir(dir.path()), names);
        EXPECT_TRUE(fs::is_empty(dir / "docs"));
    }
}

// Names in messages can be pasted back into a shell: quoted as the GNU tools quote them.
TEST(CliTest, MessagesQuoteNamesAsTheGnuToolsDo) {
    struct Case {
        const char *locale;
        std::string name;
        std::string quoted;
    };
    const std::vector<Case> cases = {
        {"C.UTF-8", "plain.htm", R"('plain.htm')"},
        {"C.UTF-8", R"(a b$c`d\e"f!.htm)", R"('a b$c`d\e"f!.htm')"},
        {"C.UTF-8", "it's.htm", R"("it's.htm")"},
        {"C.UTF-8", "it's $5.htm", R"('it'\''s $5.htm')"},
        {"C.UTF-8", "''~", R"(''\'''\''~')"},
        {"C.UTF-8", "new\nline\t.htm", R"('new'$'\n''line'$'\t''.htm')"},
        {"C.UTF-8", "\x1b[1m\x7f", R"(''$'\033''[1m'$'\177')"},
        {"C.UTF-8", "\x1b'x", R"(''$'\033'\''x')"},
        {"C.UTF-8", "x'\n", R"('''x'\'''$'\n')"},
        {"C.UTF-8", "\xc3\xa9t\xc3\xa9.htm", "'\xc3\xa9t\xc3\xa9.htm'"},
        {"C.UTF-8", "\xff\xc3.htm", R"(''$'\377\303''.htm')"},
        {"C", "\xc3\xa9.htm", R"(''$'\303\251''.htm')"},
    };
    TempDir dir;
    RunOptions options;
    options.cwd = dir.path();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.quoted);
        options.env = {"LC_ALL="s + c.locale};
        const Outcome run = RunProgram({kMerger, "-o", "out.htm", c.name}, options);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err,
                  "weavelot-merge: cannot read " + c.quoted + ": " + std::strerror(ENOENT) + "\n");
    }
}

} // namespace
