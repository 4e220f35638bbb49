// The command line where it meets Linux: the desktop's opener (xdg-open, which a test can stand
// in for on PATH), file-size and memory limits, another user's permissions, closed and full
// standard streams, the files it opens as strace sees them, and names quoted for the locale.
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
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

#include "setups.h"
#include "testutil.h"

namespace fs = std::filesystem;
using testing::ContainsRegex;
using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;
using namespace std::string_literals;
using namespace weavelot::test;

namespace {

const std::string kMerger = WEAVELOT_MERGE_BIN;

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

// Into a pipe whose reader has gone, as in "weavelot-merge -o - ... | head -1": it ends by
// SIGPIPE without a word, as cat does; where SIGPIPE is ignored, it tells the write error.
TEST(StdoutTest, APipeClosedByItsReaderEndsTheMergeAsItEndsCat) {
    TempDir dir;
    std::vector<std::string> args = {"/bin/bash", "-c",
                                     R"(trap "$0" PIPE; set -o pipefail
                                        "$1" -o - "${@:2}" | head -c 1 >/dev/null)"};
    for (const char *name : {"a.htm", "b.htm", "c.htm", "d.htm"}) {
        WriteFile(dir / name, "<body>" + std::string(1 << 20, 'x') + "</body>");
        args.push_back(dir / name);
    }
    const auto run = [&](const std::string &trap) {
        std::vector<std::string> argv = args;
        argv.insert(argv.begin() + 3, {trap, kMerger});
        return RunProgram(argv);
    };

    // bash cannot give a signal back its default if it started with the signal ignored.
    const auto previous = std::signal(SIGPIPE, SIG_DFL);
    const Outcome byDefault = run("-");
    std::signal(SIGPIPE, previous);
    EXPECT_EQ(byDefault.status, 128 + SIGPIPE);
    EXPECT_EQ(byDefault.err, "");

    const Outcome ignored = run("");
    EXPECT_EQ(ignored.status, 2);
    EXPECT_EQ(ignored.err,
              "weavelot-merge: write error: " + std::string(std::strerror(EPIPE)) + "\n");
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
