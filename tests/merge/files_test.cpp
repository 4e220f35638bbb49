// The merge run's handling of files at the edges: the document read as one of its own pages,
// interrupted merges, full and read-only disks, and outputs with other names or owners.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <tuple>
#include <unistd.h>
#include <vector>

#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "body.h"
#include "setups.h"
#include "testutil.h"
#include <weavelot/merge.h>

namespace fs = std::filesystem;
using testing::ElementsAre;
using testing::HasSubstr;
using weavelot::MergeFiles;
using weavelot::MergeResult;
using weavelot::MergeStatus;
using weavelot::Problem;
using weavelot::Question;
using weavelot::test::ProgressCall;
using namespace weavelot::test;

namespace {

// Makes a page path that leads to the output's own open descriptor, and it can only be made once
// the output is open, so it is made while the lines question is asked. The merge must refuse that
// page with IsDocument and still merge page.htm. The refused page keeps its slot in the document
// as a separator with no body, so two separators come before " page".
TEST(DocumentAsPageTest, ThePageThatIsTheDocumentIsNotRead) {
    // A page that leads to the document's own open file, made while the merge runs.
    for (const std::string via : {"/proc/self/fd/", "/dev/fd/"}) {
        SCOPED_TRACE(via);
        TempDir dir;
        // 64 << 20 is 64 MiB, far more than this two-page merge writes.
        FileSizeLimit limit(64 << 20);
        WriteFile(dir / "page.htm", "<body>page</body>");
        FakeUi ui;
        ui.chosen = dir / "all.htm";
        // At the lines question, the output is the only descriptor open under dir, so fds[0] is
        // its number. With descriptor 7, the link is "/proc/self/fd/7" or "/dev/fd/7".
        ui.onQuestion = WhileAskingForLines([&] {
            const std::vector<int> fds = DescriptorsIn(dir.path());
            ASSERT_EQ(fds.size(), 1u);
            fs::create_symlink(via + std::to_string(fds[0]), dir / "self.htm");
        });

        // self.htm comes first, so the empty slot comes before page.htm's text.
        const auto result = MergeFiles(ui, {dir / "self.htm", dir / "page.htm"});

        // A page that is refused makes the run Incomplete rather than Failed; the document is
        // still written.
        EXPECT_EQ(result.status, MergeStatus::Incomplete);
        EXPECT_THAT(result.unread, ElementsAre(IsProblem(Problem::Kind::Page, dir / "self.htm",
                                                         weavelot::file::Errc::IsDocument)));
        EXPECT_EQ(TakeStamp(ReadFile(dir / "all.htm")).doc,
                  kHeader + "\r\n\r\n<p align=center></p>\r\n\r\n" +
                      "\r\n\r\n<p align=center></p>\r\n\r\n page" + kTrailer);
    }
}

// The output has a second hard link and mode 0640. To pass, the merge must write the new bytes
// into the same inode rather than rename a new file over the name.
TEST(OutputTest, EveryNameOfTheOutputGetsTheNewDocument) {
    TempDir dir;
    WriteFile(dir / "page.htm", "<body>new</body>");
    WriteFile(dir / "all.htm", "an older document");
    ASSERT_EQ(chmod((dir / "all.htm").c_str(), 0640), 0);
    fs::create_hard_link(dir / "all.htm", dir / "twin.htm");
    const FileState before = StateOf(dir / "all.htm");
    FakeUi ui;
    ui.chosen = dir / "all.htm";

    ASSERT_EQ(MergeFiles(ui, {dir / "page.htm"}).status, MergeStatus::Written);

    const FileState after = StateOf(dir / "all.htm");
    EXPECT_EQ(TakeStamp(after.bytes).doc,
              kHeader + "\r\n\r\n<p align=center></p>\r\n\r\n new" + kTrailer);
    // The same inode and a link count that stays at 2 show the file was rewritten in place.
    EXPECT_EQ(after.inode, before.inode);
    EXPECT_EQ(after.links, 2u);
    EXPECT_EQ(after.mode, 0640u);
    // twin.htm sees the new bytes too, because it names the same inode.
    EXPECT_EQ(ReadFile(dir / "twin.htm"), after.bytes);
    // No temporary or backup name is left beside the output.
    EXPECT_THAT(ListDir(dir.path()), ElementsAre("all.htm", "page.htm", "twin.htm"));
}

// With no pages, the merge still writes the empty document. It writes it through the dangling link
// into real/target.htm, which it creates, and the link stays a link.
TEST(OutputTest, LinkToNothingGetsItsTargetMade) {
    TempDir dir;
    fs::create_directory(dir / "real");
    fs::create_symlink("real/target.htm", dir / "all.htm");
    FakeUi ui;
    ui.chosen = dir / "all.htm";

    ASSERT_EQ(MergeFiles(ui, {}).status, MergeStatus::Written);

    EXPECT_TRUE(fs::is_symlink(dir / "all.htm"));
    EXPECT_EQ(TakeStamp(ReadFile(dir / "real/target.htm")).doc, EmptyDocument());
    EXPECT_THAT(ListDir(dir / "real"), ElementsAre("target.htm"));
}

// Records how many descriptors are open under dir at the first question. It expects exactly one,
// the output, and expects none once the run has returned.
TEST(MergeRunTest, AsksAfterTheHeaderIsWritten) {
    TempDir dir;
    FakeUi ui;
    ui.chosen = dir / "out";
    // -1 means no question has been asked yet. Only the first question sets the value.
    int openWhileAsking = -1;
    ui.onQuestion = [&](weavelot::Question) {
        if (openWhileAsking < 0)
            openWhileAsking = static_cast<int>(DescriptorsIn(dir.path()).size());
    };

    // ui.clock is passed as the clock, so reading the time is recorded in ui.calls as "Clock".
    MergeResult result = MergeFiles(ui, {}, ui.clock);

    EXPECT_EQ(result.status, MergeStatus::Written);
    EXPECT_EQ(openWhileAsking, 1) << "the document's file is open while asking";
    EXPECT_EQ(TakeStamp(ReadFile(dir / "out.htm")).doc, EmptyDocument());
    // The time is taken for the header, before the questions.
    EXPECT_THAT(ui.calls, ElementsAre("SaveDialog", "Clock", kAskBookmarks, kAskLines,
                                      "OpenInShell " + dir / "out.htm"));
    // Every descriptor the run opened under dir has been closed by the time MergeFiles returns.
    EXPECT_THAT(DescriptorsIn(dir.path()), testing::IsEmpty());
}

// The chosen name ends in ".html", yet the run writes through link.htm, just as "out" became
// "out.htm" in the test above. The final listing shows that no link.html was created.
TEST(MergeRunTest, LinkedOutputReplacesTheFileItLeadsTo) {
    TempDir dir;
    const std::vector<std::string> pages = WriteExamplePages(dir);
    fs::create_directory(dir / "real");
    WriteFile(dir / "real/target.htm", "an older document");
    ASSERT_EQ(chmod((dir / "real/target.htm").c_str(), 0640), 0);
    fs::create_symlink("real/target.htm", dir / "link.htm");
    FakeUi ui;
    ui.chosen = dir / "link.html";

    ASSERT_EQ(MergeFiles(ui, pages).status, MergeStatus::Written);

    EXPECT_TRUE(fs::is_symlink(dir / "link.htm"));
    // The link keeps its relative target text, so the merge wrote through it rather than replacing
    // it.
    EXPECT_EQ(fs::read_symlink(dir / "link.htm"), "real/target.htm");
    EXPECT_EQ(TakeStamp(ReadFile(dir / "real/target.htm")).doc, ExampleDocument(false, false));
    // The target keeps mode 0640, which a file made fresh under the usual umask would not have.
    EXPECT_EQ(ModeOf(dir / "real/target.htm"), 0640u);
    EXPECT_THAT(ListDir(dir / "real"), ElementsAre("target.htm"));
    // "a" and "b" are the entries WriteExamplePages made.
    EXPECT_THAT(ListDir(dir.path()), ElementsAre("a", "b", "link.htm", "real"));
}

// Sets the process's umask for one test.
class Umask {
public:
    // umask returns the previous mask. The constructor keeps it, and the destructor sets it back
    // so that later tests run under the mask they started with.
    explicit Umask(mode_t mask) : old_(umask(mask)) {}
    ~Umask() { umask(old_); }

private:
    mode_t old_;
};

// A new document gets 0666 with the umask's bits removed: 022 gives 0644 and 002 gives 0664.
TEST(MergeRunTest, NewDocumentGetsThePlainMode) {
    for (mode_t mask : {mode_t{022}, mode_t{002}}) {
        // std::to_string prints the mask in decimal, so the trace reads "umask 18" for 022 and
        // "umask 2" for 002.
        SCOPED_TRACE("umask " + std::to_string(mask));
        Umask scoped(mask);
        TempDir dir;
        FakeUi ui;
        ui.chosen = dir / "new.htm";
        ASSERT_EQ(MergeFiles(ui, WriteExamplePages(dir)).status, MergeStatus::Written);
        EXPECT_EQ(ModeOf(dir / "new.htm"), 0666u & ~mask);
    }
}

// Under umask 002 a new file would get 0664. Keeping 0640 shows the existing file's mode was
// carried over.
TEST(MergeRunTest, ExistingDocumentKeepsItsMode) {
    Umask scoped(002);
    TempDir dir;
    WriteFile(dir / "all.htm", "an older document");
    ASSERT_EQ(chmod((dir / "all.htm").c_str(), 0640), 0);
    FakeUi ui;
    ui.chosen = dir / "all.htm";

    ASSERT_EQ(MergeFiles(ui, WriteExamplePages(dir)).status, MergeStatus::Written);

    EXPECT_EQ(TakeStamp(ReadFile(dir / "all.htm")).doc, ExampleDocument(false, false));
    EXPECT_EQ(ModeOf(dir / "all.htm"), 0640u);
}

// Another file is renamed over the output while the lines question is asked. The merge must notice
// the name now leads to a different file, fail with Replaced, and leave that file as it is.
TEST(OutputTest, OutputReplacedDuringTheMergeIsLeftAlone) {
    TempDir dir;
    WriteFile(dir / "all.htm", "an older document");
    FakeUi ui;
    ui.chosen = dir / "all.htm";
    ui.onQuestion = WhileAskingForLines([&] {
        WriteFile(dir / "other.htm", "another program's file");
        fs::rename(dir / "other.htm", dir / "all.htm");
    });

    const auto result = MergeFiles(ui, {});

    EXPECT_EQ(result.status, MergeStatus::Failed);
    EXPECT_THAT(result.problem,
                IsProblem(Problem::Kind::File, dir / "all.htm", weavelot::file::Errc::Replaced));
    // No "OpenInShell" follows a failed run. No "Clock" appears, because no clock is passed here.
    EXPECT_THAT(ui.calls, ElementsAre("SaveDialog", kAskBookmarks, kAskLines));
    EXPECT_EQ(ReadFile(dir / "all.htm"), "another program's file");
    // The only entry left is the replacing file; the merge left nothing of its own behind.
    EXPECT_THAT(ListDir(dir.path()), ElementsAre("all.htm"));
}

// Each case makes the 1 MiB tmpfs run out of space. The run must fail with ENOSPC that is not
// marked partial, add no names, remove none, and leave any older document byte for byte as it was.
TEST(FullDiskTest, NothingIsLostAndNothingLeft) {
    struct Case {
        const char *name;
        std::size_t oldSize; // 0: no older document
        bool twin;           // the older document has a second name
        std::size_t pages;   // of 600 KiB each
        bool dangling;       // the output is a link to a file that does not exist yet
    };
    // With two 600 KiB pages, the document needs about 1.2 MiB, more than the 1 MiB disk. In the
    // two-name case, one page plus the 100 KiB old file is about 700 KiB, which fits, but two 600
    // KiB copies would not.
    const Case cases[] = {
        {"new document", 0, false, 2, false},
        {"replacing a document", 100 << 10, false, 2, false},
        // The new document fits beside the old one, but there is no room to rewrite the old.
        {"rewriting a document with two names", 100 << 10, true, 1, false},
        {"through a link to nothing", 0, false, 2, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // When the mount cannot be made, Unavailable gives the reason and the whole test is
        // skipped with it.
        Mount disk("tmpfs", "size=1m");
        if (!disk.Unavailable().empty())
            GTEST_SKIP() << disk.Unavailable();
        TempDir pagesDir;
        WriteFile(pagesDir / "big.htm", "<body>" + std::string(600 << 10, 'x') + "</body>");
        // The same big page is listed c.pages times; each copy adds about 600 KiB.
        const std::vector<std::string> pages(c.pages, pagesDir / "big.htm");
        if (c.oldSize)
            WriteFile(disk / "all.htm", std::string(c.oldSize, 'o'));
        if (c.twin)
            fs::create_hard_link(disk / "all.htm", disk / "twin.htm");
        if (c.dangling)
            fs::create_symlink("target.htm", disk / "all.htm");
        // Taken before the run, so the listing afterwards shows both leftovers and lost names.
        const auto names = ListDir(disk.dir.path());
        std::optional<FileState> before;
        if (c.oldSize)
            before = StateOf(disk / "all.htm");
        FakeUi ui;
        ui.chosen = disk / "all.htm";

        const auto result = MergeFiles(ui, pages);

        EXPECT_EQ(result.status, MergeStatus::Failed);
        EXPECT_THAT(result.problem,
                    IsProblem(Problem::Kind::File, disk / "all.htm", Errno(ENOSPC)));
        // partial is expected false even though the disk filled partway through writing.
        EXPECT_FALSE(result.problem.partial);
        EXPECT_THAT(ui.calls, ElementsAre("SaveDialog", kAskBookmarks, kAskLines));
        EXPECT_EQ(ListDir(disk.dir.path()), names);
        if (before) {
            EXPECT_TRUE(StateOf(disk / "all.htm") == *before);
        }
    }
}

// The disk is remounted read-only after old.htm is written, so there is both an existing file and
// a name that does not exist yet. A new name must be blamed on its folder, and an existing file on
// itself, both with EROFS.
TEST(ReadOnlyDiskTest, TheMessageNamesWhatCannotBeWritten) {
    Mount disk("tmpfs", "size=1m");
    if (!disk.Unavailable().empty())
        GTEST_SKIP() << disk.Unavailable();
    WriteFile(disk / "old.htm", "an older document");
    ASSERT_EQ(mount(nullptr, disk.dir.path().c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
    const std::vector<std::tuple<std::string, Problem::Kind, std::string>> cases = {
        {"new.htm", Problem::Kind::Folder, disk.dir.path()},
        {"old.htm", Problem::Kind::File, disk / "old.htm"},
    };
    for (const auto &[name, kind, path] : cases) {
        SCOPED_TRACE(name);
        FakeUi ui;
        ui.chosen = disk / name;
        const auto result = MergeFiles(ui, {});
        EXPECT_EQ(result.status, MergeStatus::Failed);
        EXPECT_THAT(result.problem, IsProblem(kind, path, Errno(EROFS)));
    }
    // The failed attempt on old.htm did not change it.
    EXPECT_EQ(ReadFile(disk / "old.htm"), "an older document");
}

// The parameter is passed to OutputFolder as namedFilesOnly. The instantiation below runs it once
// with false and once with true.
class CancelledMergeTest : public testing::TestWithParam<bool> {};

// Wherever the copy is cancelled, whatever the output is, and whether or not the file system has
// unnamed files: the run writes, replaces and leaves nothing, and tells nothing.
TEST_P(CancelledMergeTest, LeavesNothingBehindAndTheOutputAsItWas) {
    // The expected count of entries made while cancelling depends on this value.
    const bool namedFilesOnly = GetParam();
    const OutputFolder folder(namedFilesOnly);
    if (!folder.Unavailable().empty())
        GTEST_SKIP() << folder.Unavailable();
    const std::string dir = folder.Path();
    WriteFile(dir + "/small.htm", "<body>small</body>");
    // Read in five pieces, after each of which the copy may be cancelled.
    WriteFile(dir + "/big.htm", "<body>" + std::string(4 * weavelot::kReadSize, 'x') + "</body>");
    const std::vector<std::string> pages = {dir + "/small.htm", dir + "/big.htm"};
    const std::string output = dir + "/all.htm";

    // How the output looks before the run. make creates it in dir, and an empty lambda leaves the
    // name absent.
    struct Output {
        const char *name;
        std::function<void()> make;
        bool placeholder; // the merge makes real/target.htm, to stand in until it is done
    };
    const Output outputs[] = {
        {"new document", [] {}, false},
        {"over an older document", [&] { WriteFile(output, "an older document"); }, false},
        {"over an older document with two names",
         [&] {
             WriteFile(output, "an older document");
             fs::create_hard_link(output, dir + "/twin.htm");
         },
         false},
        {"through a link to nothing", [&] { fs::create_symlink("real/target.htm", output); }, true},
    };
    // goOn decides whether the run goes on, given the progress call and how many calls have been
    // made. calls is the total the run must stop at.
    struct Point {
        const char *name;
        std::function<bool(const ProgressCall &, std::size_t calls)> goOn;
        std::size_t calls; // the number of the call that cancels
    };
    // For the last point, goOn returns false the first time done reaches 2. Calls 1 to 6 are the
    // small page, the call before the big page, and four calls after reads, so it cancels at call
    // 7.
    const Point points[] = {
        {"before the first page", [](const ProgressCall &, std::size_t) { return false; }, 1},
        // One call for the small page, then one before the big page and one after each read but
        // the last, which reaches its size.
        {"in the middle of the big page",
         [](const ProgressCall &, std::size_t calls) { return calls < 4; }, 4},
        {"once all pages are done", [](const ProgressCall &c, std::size_t) { return c.done < 2; },
         7},
    };
    for (const Output &o : outputs) {
        for (const Point &p : points) {
            SCOPED_TRACE(std::string(o.name) + ", " + p.name);
            // Recreated empty each round, so the link's target never exists when a round starts.
            fs::remove_all(dir + "/real");
            fs::create_directory(dir + "/real");
            o.make();
            const auto names = ListDir(dir);
            std::vector<std::pair<std::string, FileState>> before;
            // symlink_status does not follow links, so only real files are recorded. A dangling
            // link records nothing, and neither does an absent name.
            for (const std::string name : {"all.htm", "twin.htm"})
                if (fs::is_regular_file(fs::symlink_status(dir + "/" + name)))
                    before.push_back({name, StateOf(dir + "/" + name)});
            std::size_t madeWhileCancelling = 0;
            FakeUi ui;
            ui.chosen = output;
            // ui.progress already counts the current call. The middle point returns false when it
            // sees 4, and the run is expected to have made exactly 4 calls.
            ui.onProgress = [&](const ProgressCall &call) {
                const bool goOn = p.goOn(call, ui.progress.size());
                if (!goOn)
                    madeWhileCancelling =
                        ListDir(dir).size() - names.size() + ListDir(dir + "/real").size();
                return goOn;
            };

            const auto result = MergeFiles(ui, pages);

            EXPECT_EQ(result.status, MergeStatus::Cancelled);
            EXPECT_THAT(ui.calls, ElementsAre("SaveDialog", kAskBookmarks, kAskLines));
            // A larger count would mean a progress call came after one returned false.
            EXPECT_EQ(ui.progress.size(), p.calls) << "the run went on after it was cancelled";
            EXPECT_EQ(ListDir(dir), names);
            EXPECT_THAT(ListDir(dir + "/real"), testing::IsEmpty());
            for (const auto &[name, state] : before)
                EXPECT_TRUE(StateOf(dir + "/" + name) == state) << name;
            EXPECT_THAT(DescriptorsIn(dir), testing::IsEmpty());
            // There was something to discard: the document's name where files must have one,
            // and the link's target.
            EXPECT_EQ(madeWhileCancelling, (namedFilesOnly ? 1u : 0u) + (o.placeholder ? 1u : 0u));
            // Removes the output and its twin so the next combination starts from an empty name.
            for (const std::string name : {"all.htm", "twin.htm"})
                fs::remove(dir + "/" + name);
        }
    }
}

// false runs as UnnamedFiles and true as NamedFilesOnly, as the generator below spells out.
INSTANTIATE_TEST_SUITE_P(FileSystems, CancelledMergeTest, testing::Values(false, true),
                         [](const auto &info) {
                             return std::string(info.param ? "NamedFilesOnly" : "UnnamedFiles");
                         });

// A 1 MiB page is written under a 64 KiB file size limit with SIGXFSZ at its default action. The
// child must exit normally, so the run failed with EFBIG instead of being killed, and it must find
// the default action still in place afterwards.
TEST(FileSizeLimitTest, EndsTheMergeLikeAFailedWrite) {
    // In a child, where the limit and the signal's default action cannot harm the tests.
    TempDir dir;
    // 1 << 20 bytes of page cannot fit under the child's 65,536-byte limit.
    WriteFile(dir / "big.htm", "<body>" + std::string(1 << 20, 'x') + "</body>");
    WriteFile(dir / "all.htm", "an older document");
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        // Each side closes the pipe end it does not use. Once the child exits, the parent's read
        // then sees end of file instead of waiting forever.
        close(report[0]);
        std::signal(SIGXFSZ, SIG_DFL);
        const rlimit limit{64 << 10, 64 << 10};
        // 64 << 10 is 65,536 bytes, both the soft and the hard limit.
        setrlimit(RLIMIT_FSIZE, &limit);
        FakeUi ui;
        ui.chosen = dir / "all.htm";
        const auto result = MergeFiles(ui, {dir / "big.htm"});
        const bool failed = result.status == MergeStatus::Failed;
        struct sigaction after {};
        // Reads the disposition after the merge without changing it. "|kept" is appended only if
        // the merge left something other than SIG_DFL.
        sigaction(SIGXFSZ, nullptr, &after);
        std::ostringstream message;
        weavelot::PrintTo(result.problem, &message);
        message << (after.sa_handler == SIG_DFL ? "" : "|kept");
        const std::string text = message.str();
        // _exit ends the child without running exit handlers or flushing the stdio buffers it
        // copied from the parent. Status 3 means the report could not be written, and 5 means the
        // merge did not fail.
        if (write(report[1], text.data(), text.size()) < 0)
            _exit(3);
        _exit(failed ? 0 : 5);
    }
    close(report[1]);
    std::string message;
    char chunk[256];
    // Collects the child's whole report in pieces of up to 256 bytes until end of file or an
    // error.
    for (ssize_t n; (n = read(report[0], chunk, sizeof chunk)) > 0;)
        message.append(chunk, static_cast<std::size_t>(n));
    close(report[0]);
    int status = 0;
    waitpid(pid, &status, 0);

    // If the merge let SIGXFSZ through, the child dies by that signal and this names it.
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The message must name the output and EFBIG, and have no "|kept" suffix.
    EXPECT_EQ(message, "File \"" + dir / "all.htm" + "\": " + std::strerror(EFBIG));
    EXPECT_EQ(ReadFile(dir / "all.htm"), "an older document");
    EXPECT_THAT(ListDir(dir.path()), ElementsAre("all.htm", "big.htm"));
}

// Each case leaves out.htm somewhere the user running weavelot-merge may not write. The run must
// exit 2, print only the EACCES message, and leave the file it leads to and the folder's names as
// they were.
TEST(OutputPermissionTest, OutputsTheUserMayNotWriteAreRefused) {
    struct Case {
        const char *name;
        // Receives the folder and the Merger, so a case can give files to that user with Own.
        std::function<void(const TempDir &, const Merger &)> make; // makes out.htm
    };
    const Case cases[] = {
        {"their own write-protected file",
         [](const TempDir &d, const Merger &user) {
             WriteFile(d / "out.htm", "an older document");
             user.Own(d / "out.htm");
             chmod((d / "out.htm").c_str(), 0444);
         }},
        {"another user's file in their folder",
         [](const TempDir &d, const Merger &) {
             WriteFile(d / "out.htm", "an older document");
             chmod((d / "out.htm").c_str(), 0644);
         }},
        {"another user's link in a shared folder, to their own file",
         [](const TempDir &d, const Merger &user) {
             // The kernel follows a link in a sticky, world-writable folder only for the link's
             // owner or the folder's.
             fs::create_directory(d / "shared");
             chmod((d / "shared").c_str(), 01777);
             WriteFile(d / "precious.htm", "an older document");
             user.Own(d / "precious.htm");
             fs::create_symlink(d / "precious.htm", d / "shared/link.htm");
             // lchown changes the owner of the link itself, not of precious.htm.
             EXPECT_EQ(lchown((d / "shared/link.htm").c_str(), 12345, 12345), 0);
             fs::create_symlink("shared/link.htm", d / "out.htm");
             user.Own(d / "out.htm");
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        Merger user(dir);
        // These cases need files that belong to someone other than the user the merge runs as.
        if (!user.AsOtherUser() || !user.Unavailable().empty())
            GTEST_SKIP() << "needs root, to make another user's files: " << user.Unavailable();
        // The third case depends on this setting being 1 while the case runs.
        KernelSetting links("/proc/sys/fs/protected_symlinks", "1");
        WriteFile(dir / "page.htm", "<body>page</body>");
        user.Own(dir / "page.htm");
        c.make(dir, user);
        // canonical follows every link. In the third case it records precious.htm, the file that
        // would actually be written.
        const std::string target = fs::canonical(dir / "out.htm");
        const FileState before = StateOf(target);
        const auto names = ListDir(dir.path());

        const Outcome run = user.Run({"-o", dir / "out.htm", dir / "page.htm"});

        // Exit status 2 is what weavelot-merge gives when it refuses to write here.
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "weavelot-merge: cannot write '" + dir / "out.htm" +
                               "': " + std::strerror(EACCES) + "\n");
        EXPECT_TRUE(StateOf(target) == before);
        EXPECT_EQ(ListDir(dir.path()), names);
    }
}

// A file owned by uid 0 with mode 0666 may be written by the other user. The run must rewrite it
// in place, keeping its owner, inode and mode, rather than replace it with a file of its own.
TEST(OutputPermissionTest, AnotherUsersFileTheyMayWriteKeepsItsOwner) {
    TempDir dir;
    Merger user(dir);
    if (!user.AsOtherUser() || !user.Unavailable().empty())
        GTEST_SKIP() << "needs root, to make another user's files: " << user.Unavailable();
    WriteFile(dir / "page.htm", "<body>page</body>");
    WriteFile(dir / "out.htm", "an older document");
    chmod((dir / "out.htm").c_str(), 0666);
    const FileState before = StateOf(dir / "out.htm");

    const Outcome run = user.Run({"-o", dir / "out.htm", dir / "page.htm"});

    EXPECT_EQ(run.status, 0) << run.err;
    const FileState after = StateOf(dir / "out.htm");
    EXPECT_EQ(TakeStamp(after.bytes).doc,
              kHeader + "\r\n\r\n<p align=center></p>\r\n\r\n page" + kTrailer);
    EXPECT_EQ(after.owner, 0u);
    EXPECT_EQ(after.inode, before.inode);
    EXPECT_EQ(after.mode, 0666u);
    // Apart from the weavelot-merge entry, which is present in dir, the run added no names.
    EXPECT_THAT(ListDir(dir.path()), ElementsAre("out.htm", "page.htm", "weavelot-merge"));
}

// A folder with mode 0555 cannot take a new file. The message must name the folder, not the
// output.
TEST(OutputPermissionTest, AFolderThatCannotBeWrittenIsNamed) {
    TempDir dir;
    Merger user(dir);
    if (!user.Unavailable().empty())
        GTEST_SKIP() << user.Unavailable();
    fs::create_directory(dir / "closed");
    chmod((dir / "closed").c_str(), 0555);

    const Outcome run = user.Run({"-o", dir / "closed/out.htm"});

    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "weavelot-merge: cannot write to folder '" + dir / "closed" +
                           "': " + std::strerror(EACCES) + "\n");
    // Nothing, not even a temporary file, was created in the closed folder.
    EXPECT_TRUE(fs::is_empty(dir / "closed"));
}

// Counts matches that may overlap, because each search starts one past the previous match:
// Count("aaa", "aa") is 2. An empty what matches at every position from 0 to the text's size, so
// Count("ab", "") is 3.
std::size_t Count(const std::string &text, const std::string &what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// Traces the sync calls of each run. The document is synced once when it replaces content and
// never when it is new or when the file it replaces was empty.
TEST(DurabilityTest, OnlyADocumentThatReplacesContentIsSynced) {
    if (FindOnPath("strace").empty())
        GTEST_SKIP() << "needs strace";
    struct Case {
        const char *name;
        std::function<void(const TempDir &)> make; // what is at out.htm before the merge
        std::size_t syncs;
    };
    const Case cases[] = {
        {"new document", [](const TempDir &) {}, 0},
        {"over an empty file", [](const TempDir &d) { WriteFile(d / "out.htm", ""); }, 0},
        {"over an older document",
         [](const TempDir &d) { WriteFile(d / "out.htm", "an older document"); }, 1},
        {"over an older document with two names",
         [](const TempDir &d) {
             WriteFile(d / "out.htm", "an older document");
             fs::create_hard_link(d / "out.htm", d / "twin.htm");
         },
         1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        WriteFile(dir / "page.htm", "<body>page</body>");
        c.make(dir);
        // The first argument lists the syscalls to trace. The result is the trace as text.
        const std::string trace = Traced("fsync,fdatasync,sync,syncfs,sync_file_range",
                                         {"-o", dir / "out.htm", dir / "page.htm"});
        // Each of the five traced syscall names contains "sync" exactly once, so the count is the
        // number of traced calls.
        EXPECT_EQ(Count(trace, "sync"), c.syncs) << trace;
        EXPECT_THAT(ReadFile(dir / "out.htm"), HasSubstr(" page"));
    }
}

// A link to a device, a FIFO and a folder are given as pages. Each must be examined only through
// an O_PATH descriptor, must never be reopened, and must add an empty entry to the document.
TEST(PageCheckTest, WhatIsNoRegularFileIsNeverOpened) {
    if (FindOnPath("strace").empty())
        GTEST_SKIP() << "needs strace";
    TempDir dir;
    fs::create_symlink("/dev/null", dir / "device.htm");
    // Opening a FIFO for reading normally blocks until a writer appears, so a real open of this
    // page could stall the run.
    ASSERT_EQ(mkfifo((dir / "pipe.htm").c_str(), 0644), 0);
    fs::create_directory(dir / "folder.htm");

    const std::string trace =
        Traced("open,openat,openat2",
               {"-o", dir / "out.htm", dir / "device.htm", dir / "pipe.htm", dir / "folder.htm"});

    // The quoted folder path shows that opens were captured at all; without it the loop below
    // could pass on an empty trace.
    EXPECT_THAT(trace, HasSubstr("\"" + dir.path() + "\""))
        << "the trace shows no open of the folder";
    // Each is looked at through a path descriptor, which opens nothing, and never opened again.
    std::istringstream lines(trace);
    for (std::string line; std::getline(lines, line);) {
        for (const char *name : {"device.htm", "pipe.htm", "folder.htm", "/dev/null"}) {
            if (line.find(name) != std::string::npos) {
                EXPECT_THAT(line, HasSubstr("O_PATH"));
            }
        }
        // Reopening a page through its /proc/self/fd path is also ruled out, on every line.
        EXPECT_THAT(line, testing::Not(HasSubstr("/proc/self/fd")));
    }
    // Three pages that cannot be read each leave an empty separator in the document.
    EXPECT_EQ(TakeStamp(ReadFile(dir / "out.htm")).doc,
              kHeader + "\r\n\r\n<p align=center></p>\r\n\r\n" +
                  "\r\n\r\n<p align=center></p>\r\n\r\n" + "\r\n\r\n<p align=center></p>\r\n\r\n" +
                  kTrailer);
}

// The kernel copies into a buffer that starts inside a page several times slower than into one that
// starts at a page boundary; its copies out of one cost the same, but are kept aligned as well.
TEST(BufferTest, EveryBufferTheKernelCopiesIntoOrOutOfStartsAtAPage) {
    // Passing true to Traced gives the arguments as hex, which the sscanf below expects.
    if (FindOnPath("strace").empty())
        GTEST_SKIP() << "needs strace";
    struct Case {
        const char *name;
        std::function<void(const TempDir &)> make; // what is at out.htm before the merge
        std::string output;
    };
    const Case cases[] = {
        {"new document", [](const TempDir &) {}, "out.htm"},
        {"to standard output", [](const TempDir &) {}, "-"},
        {"rewriting a document with two names",
         [](const TempDir &d) {
             WriteFile(d / "out.htm", "an older document");
             fs::create_hard_link(d / "out.htm", d / "twin.htm");
         },
         "out.htm"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        // The page is 3 << 20, that is 3 MiB of text, so the reads and writes are large enough to
        // count.
        WriteFile(dir / "page.htm", "<body>" + std::string(3 << 20, 'x') + "</body>");
        c.make(dir);
        // "-" is passed unchanged, so that case writes to standard output.
        const std::string output = c.output == "-" ? "-" : dir / c.output;

        const std::string trace =
            Traced("read,pread64,write,pwrite64", {"-o", output, dir / "page.htm"}, true);

        std::size_t large = 0;
        std::istringstream lines(trace);
        for (std::string line; std::getline(lines, line);) {
            // "PID read(0xFD, 0xADDRESS, 0xSIZE...": every call of these takes its buffer second
            // and its size third.
            const std::size_t open = line.find('(');
            // fd is parsed only so sscanf can reach the second and third arguments.
            unsigned long long fd = 0, address = 0, size = 0;
            // Lines without "(", lines that do not parse into three values, and calls under 64 KiB
            // are skipped.
            if (open == std::string::npos ||
                std::sscanf(line.c_str() + open, "(0x%llx, 0x%llx, 0x%llx", &fd, &address, &size) !=
                    3 ||
                size < 64 * 1024)
                continue; // the loader's, the C library's, stdio's and a sanitizer's own
            ++large;
            // The page size is taken as 4096 bytes; any large buffer must start at a multiple of
            // it.
            EXPECT_EQ(address % 4096, 0u) << line;
        }
        // The page read, the document written, and in place its rewrite.
        EXPECT_GE(large, 24u) << trace;
    }
}

} // namespace
