// The merge under system calls that are interrupted or fail, one at a time at every step, and
// under writes that fail, pages that change as they are opened, and memory that runs out.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "body.h"
#include "file.h"
#include "pipeline.h"
#include "setups.h"
#include "testutil.h"
#include "textfile.h"
#include <weavelot/merge.h>

namespace fs = std::filesystem;
using testing::Each;
using testing::ElementsAre;
using testing::Field;
using testing::Lt;
using weavelot::MergeFiles;
using weavelot::MergeResult;
using weavelot::MergeStatus;
using weavelot::Problem;
using weavelot::sys::Call;
using namespace weavelot::test;

namespace {

const std::string kBig(600 << 10, 'x'); // read and written in several pieces

// An output folder made as a scene says, with two pages and what the merge of them should give.
struct Scene {
    // How the output exists before the merge: absent, an older file, an older file with a second
    // hard link twin.htm, or a symlink to real/target.htm, which does not exist yet.
    enum Output { New, Existing, Twin, LinkToNothing };
    const char *name;
    Output output;
    bool namedFilesOnly;
};

void PrintTo(const Scene &scene, std::ostream *os) {
    *os << scene.name;
}

// Every output kind in an ordinary folder, plus New and Existing again in a folder where files
// must have names.
const Scene kScenes[] = {
    {"new document", Scene::New, false},
    {"over an older document", Scene::Existing, false},
    {"over an older document with two names", Scene::Twin, false},
    {"through a link to nothing", Scene::LinkToNothing, false},
    {"new document where files must have names", Scene::New, true},
    {"over an older document where files must have names", Scene::Existing, true},
};

// Builds one scene's folder: a small page, a page of kBig, an empty real subfolder, and the output
// as the scene asks. names keeps the listing taken before any merge, for ExpectNames.
class Stage {
public:
    explicit Stage(const Scene &scene) : scene_(scene), folder_(scene.namedFilesOnly) {
        // When the folder cannot be had, the stage stays empty and the test skips on Unavailable.
        if (!folder_.Unavailable().empty())
            return;
        dir = folder_.Path();
        output = dir + "/all.htm";
        WriteFile(dir + "/one.htm", "<body>one</body>");
        WriteFile(dir + "/two.htm", "<body>" + kBig + "</body>");
        fs::create_directory(dir + "/real");
        if (scene.output == Scene::Existing || scene.output == Scene::Twin)
            WriteFile(output, "an older document");
        if (scene.output == Scene::Twin)
            fs::create_hard_link(output, dir + "/twin.htm");
        if (scene.output == Scene::LinkToNothing)
            fs::create_symlink("real/target.htm", output);
        names = ListDir(dir);
    }
    std::string Unavailable() const { return folder_.Unavailable(); }

    MergeResult Merge() {
        FakeUi ui;
        ui.chosen = output;
        return MergeFiles(ui, {dir + "/one.htm", dir + "/two.htm"});
    }
    // The file the document goes to.
    std::string Target() const {
        // For a link to nothing the document goes to the link's target, and the link keeps its own
        // name in the listing.
        return scene_.output == Scene::LinkToNothing ? dir + "/real/target.htm" : output;
    }
    static std::string Document() {
        return kHeader + "\r\n\r\n<p align=center></p>\r\n\r\n one" +
               "\r\n\r\n<p align=center></p>\r\n\r\n " + kBig + kTrailer;
    }

    // Every name in the folder is what it should be after the merge.
    void ExpectNames(bool written) const {
        // Once written, only a New scene gains a name in the folder; LinkToNothing gains
        // target.htm under real instead. After a failure both listings must equal the ones taken
        // before. In every case no descriptor may stay open on the folder.
        EXPECT_EQ(ListDir(dir), written && scene_.output == Scene::New ? WithOutput() : names);
        EXPECT_EQ(ListDir(dir + "/real"), written && scene_.output == Scene::LinkToNothing
                                              ? std::vector<std::string>{"target.htm"}
                                              : std::vector<std::string>{});
        EXPECT_THAT(DescriptorsIn(dir), testing::IsEmpty());
    }

    std::string dir;
    std::string output;
    std::vector<std::string> names;

private:
    std::vector<std::string> WithOutput() const {
        std::vector<std::string> all = names;
        all.insert(all.begin(), "all.htm");
        return all;
    }

    Scene scene_;
    OutputFolder folder_;
};

class CallTest : public testing::TestWithParam<Scene> {};

// Each call fails once with EINTR and then succeeds on its retry, so the merge must still write
// the same document. More than 20 interruptions shows the fault reached many calls.
TEST_P(CallTest, EveryCallInterruptedOnceGivesTheSameDocument) {
    Stage stage(GetParam());
    if (!stage.Unavailable().empty())
        GTEST_SKIP() << stage.Unavailable();
    int interrupted = 0;
    bool again = false;
    InjectedFaults faults([&](Call, int, const char *) {
        // again flips on every call, so the 1st, 3rd, 5th… calls return EINTR and the calls in
        // between pass.
        again = !again;
        interrupted += again;
        return again ? EINTR : 0;
    });

    const MergeResult result = stage.Merge();

    EXPECT_EQ(result.status, MergeStatus::Written) << testing::PrintToString(result.problem);
    EXPECT_GT(interrupted, 20);
    EXPECT_EQ(TakeStamp(ReadFile(stage.Target())).doc, Stage::Document());
    stage.ExpectNames(true);
}

// Each of the merge's calls in turn fails: the merge fails and leaves the output as it was (or
// says it holds part of the new document), or it writes a whole document, one that may lack a
// page it says it could not read.
TEST_P(CallTest, AnyCallThatFailsLeavesTheOutputWholeOrAWholeDocument) {
    // A first, clean merge only counts the calls; each later run fails exactly the Nth of them
    // with EIO, for N from 1 to that count.
    int calls = 0;
    {
        Stage stage(GetParam());
        if (!stage.Unavailable().empty())
            GTEST_SKIP() << stage.Unavailable();
        InjectedFaults counting([&](Call, int, const char *) {
            ++calls;
            return 0;
        });
        ASSERT_EQ(stage.Merge().status, MergeStatus::Written);
    }
    // Each run gets a fresh stage, so a failure in one run cannot affect the next.
    for (int failing = 1; failing <= calls; ++failing) {
        Stage stage(GetParam());
        // The target's bytes, or "(none)", to compare with when a failure must leave the output as
        // it was.
        const std::string before = fs::exists(stage.Target()) ? ReadFile(stage.Target()) : "(none)";
        int call = 0;
        std::optional<Call> failed;
        InjectedFaults faults([&](Call kind, int, const char *) {
            if (++call != failing)
                return 0;
            failed = kind;
            return EIO;
        });

        const MergeResult result = stage.Merge();

        SCOPED_TRACE("call " + std::to_string(failing) + " of " + std::to_string(calls) +
                     " failed, of kind " +
                     (failed ? std::to_string(static_cast<int>(*failed)) : "none"));
        switch (result.status) {
        case MergeStatus::Written:
            EXPECT_EQ(TakeStamp(ReadFile(stage.Target())).doc, Stage::Document());
            stage.ExpectNames(true);
            break;
        // A page lost to the failure still leaves a whole document: the header at the start and
        // the trailer at the end.
        case MergeStatus::Incomplete: {
            EXPECT_FALSE(result.unread.empty());
            const std::string doc = TakeStamp(ReadFile(stage.Target())).doc;
            EXPECT_EQ(doc.compare(0, kHeader.size(), kHeader), 0);
            EXPECT_EQ(doc.compare(doc.size() - kTrailer.size(), kTrailer.size(), kTrailer), 0);
            stage.ExpectNames(true);
            break;
        }
        case MergeStatus::Failed:
            EXPECT_EQ(result.problem.reason, Errno(EIO));
            EXPECT_FALSE(result.problem.path.empty());
            // partial means the output may hold part of the new document; only when it is false
            // must the target match before.
            if (!result.problem.partial) {
                EXPECT_EQ(fs::exists(stage.Target()) ? ReadFile(stage.Target()) : "(none)", before);
            }
            stage.ExpectNames(false);
            break;
        case MergeStatus::Cancelled:
            ADD_FAILURE() << "cancelled";
        }
    }
}

// Keeps only the letters and digits of the scene name for the test name, so "new document" becomes
// "newdocument".
INSTANTIATE_TEST_SUITE_P(Scenes, CallTest, testing::ValuesIn(kScenes), [](const auto &info) {
    std::string name;
    for (const char *c = info.param.name; *c; ++c)
        if (std::isalnum(static_cast<unsigned char>(*c)))
            name += *c;
    return name;
});

constexpr std::size_t kBigPage = 1 << 20;

// Four pages of 1 MiB each, so copying them takes many reads and writes.
std::vector<std::string> BigPages(const TempDir &dir) {
    std::vector<std::string> pages;
    for (const char *name : {"a.htm", "b.htm", "c.htm", "d.htm"}) {
        WriteFile(dir / name, "<body>" + std::string(kBigPage, 'x') + "</body>");
        pages.push_back(dir / name);
    }
    return pages;
}

TEST(WriteFailureTest, TheFirstFailedWriteEndsTheRun) {
    TempDir dir;
    const std::vector<std::string> pages = BigPages(dir);
    // No page is told as copied past the failed write. With one worker no page is begun and no
    // read made after it; with two, the other stops before its next read.
    const bool workers = weavelot::Pipeline::Workers() > 1;
    // Every report must show done below 1: no page may be reported as copied.
    const auto beforeTheEnd = Each(Field(&ProgressCall::done, Lt(1u)));
    {
        SCOPED_TRACE("a pipe that no one reads, with SIGPIPE ignored as under systemd");
        int pipe[2];
        ASSERT_EQ(::pipe(pipe), 0);
        close(pipe[0]);
        // With SIGPIPE ignored, writing to a pipe with no reader returns EPIPE instead of killing
        // the test; the old action is restored right after.
        const auto previous = signal(SIGPIPE, SIG_IGN);
        FakeUi ui;
        const MergeResult result = weavelot::MergeInto(ui, pages, pipe[1]);
        signal(SIGPIPE, previous);
        close(pipe[1]);
        EXPECT_THAT(result.problem, IsProblem(Problem::Kind::Stream, "", Errno(EPIPE)));
        EXPECT_THAT(ui.progress, beforeTheEnd);
    }
    {
        SCOPED_TRACE("a disk that is full once the header is written");
        int writes = 0;
        int readsAfter = 0;
        // The first write, the header, passes and every later write fails with ENOSPC. readsAfter
        // counts reads made once the failing write has happened.
        InjectedFaults full([&](Call call, int, const char *) {
            readsAfter += writes > 1 && call == Call::Read;
            writes += call == Call::Write;
            return call == Call::Write && writes > 1 ? ENOSPC : 0;
        });
        FakeUi ui;
        ui.chosen = dir / "all.htm";
        const MergeResult result = MergeFiles(ui, pages);
        EXPECT_THAT(result.problem, IsProblem(Problem::Kind::File, dir / "all.htm", Errno(ENOSPC)));
        // 2 is the header plus the one failing write; a third would mean the merge wrote on or
        // retried.
        EXPECT_EQ(writes, 2) << "the document was written to after a write failed";
        EXPECT_THAT(ui.progress, beforeTheEnd);
        if (!workers) {
            EXPECT_EQ(readsAfter, 0) << "the rest of the page was read";
        } else {
            EXPECT_LE(readsAfter, 1) << "a worker read on after its next read";
        }
        // The failed merge leaves no file at the output name.
        EXPECT_FALSE(fs::exists(dir / "all.htm"));
    }
}

// Whether the process is waiting in an open() that has not returned.
bool WaitingInOpen(pid_t pid) {
    // The file's first field is the number of the call the process is blocked in; the writer's
    // blocked open shows as openat.
    std::ifstream syscall("/proc/" + std::to_string(pid) + "/syscall");
    long number = -1;
    return syscall >> number && number == SYS_openat;
}

// Each page costs what its check needs and no more: a look through a path descriptor, its
// identity and size from that look, an open through /proc/self/fd (looked up once per worker), and
// reads up to the size seen.
TEST(PageCheckTest, EachPageIsLookedAtOnceAndReadToTheSizeSeen) {
    TempDir dir;
    std::vector<std::string> pages;
    for (const char *name : {"a.htm", "b.htm", "c.htm", "d.htm"}) {
        WriteFile(dir / name, "<body>" + std::string(name) + "</body>");
        pages.push_back(dir / name);
    }
    // Read in two: one full read, and one that reaches the size.
    WriteFile(dir / "big.htm", "<body>" + std::string(weavelot::kReadSize, 'x') + "</body>");
    pages.push_back(dir / "big.htm");
    struct Counts {
        int looks = 0, opens = 0, folders = 0, stats = 0, reads = 0, closes = 0;
    };
    // looks counts opens of a page path from the working folder; opens counts all-digit names
    // opened relative to a descriptor, that is, entries under /proc/self/fd. stats counts stats
    // made without a name, on a descriptor.
    const auto merge = [&](const std::vector<std::string> &list, const std::string &output) {
        Counts counts;
        InjectedFaults counting([&](Call call, int fd, const char *name) {
            const std::string named = name ? name : "";
            if (call == Call::Open && fd == AT_FDCWD &&
                std::find(pages.begin(), pages.end(), named) != pages.end())
                ++counts.looks;
            if (call == Call::Open && fd != AT_FDCWD && !named.empty() &&
                named.find_first_not_of("0123456789") == std::string::npos)
                ++counts.opens;
            counts.folders += call == Call::Open && named == "/proc/self/fd";
            counts.stats += call == Call::Stat && !name;
            counts.reads += call == Call::Read;
            counts.closes += call == Call::Close;
            return 0;
        });
        FakeUi ui;
        ui.chosen = dir / output;
        EXPECT_EQ(MergeFiles(ui, list).status, MergeStatus::Written);
        return counts;
    };

    // The empty merge gives the calls that the output alone costs, subtracted from the five-page
    // counts below.
    const Counts none = merge({}, "none.htm");
    const Counts five = merge(pages, "five.htm");

    const int n = static_cast<int>(pages.size());
    EXPECT_EQ(five.looks, n);
    EXPECT_EQ(five.opens, n);
    EXPECT_GE(five.folders, 1);
    EXPECT_LE(five.folders, static_cast<int>(weavelot::Pipeline::Workers()));
    EXPECT_EQ(five.stats - none.stats, n) << "a page's file was asked about twice";
    // Each page is read once except big.htm, which is read twice: kReadSize bytes, then the 13 up
    // to its size. That gives n + 1 = 6, with no read to find end of file.
    EXPECT_EQ(five.reads - none.reads, n + 1) << "a read past the size seen";
    // Each page closes two descriptors, its path descriptor and its opened one; each /proc/self/fd
    // folder opened adds one more.
    EXPECT_EQ(five.closes - none.closes, 2 * n + five.folders);
}

TEST(PageCheckTest, APageThatBecomesAFifoAsItIsOpenedIsNotOpened) {
    TempDir dir;
    WriteFile(dir / "page.htm", "<body>page</body>");
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0644), 0);
    // A writer waits for the FIFO's first reader; opening it for reading would let it go.
    const pid_t writer = fork();
    if (writer == 0) {
        open((dir / "fifo").c_str(), O_WRONLY);
        _exit(0);
    }
    // Waits up to 500 × 10 ms, five seconds, for the writer to block in open.
    for (int i = 0; i < 500 && !WaitingInOpen(writer); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(WaitingInOpen(writer));
    const std::string page = dir / "page.htm";
    bool swapped = false;
    // The first time the merge opens the page by name, the FIFO is renamed over it, so the merge
    // looks at a FIFO where a file was.
    InjectedFaults faults([&](Call call, int, const char *name) {
        if (call == Call::Open && name && name == page && !swapped) {
            swapped = true;
            fs::rename(dir / "fifo", page);
        }
        return 0;
    });
    FakeUi ui;
    ui.chosen = dir / "all.htm";

    const MergeResult result = MergeFiles(ui, {page});

    ASSERT_TRUE(swapped);
    EXPECT_THAT(result.unread, ElementsAre(IsProblem(Problem::Kind::Page, page,
                                                     weavelot::file::Errc::NotRegularFile)));
    // The writer still blocked means no reader ever opened the FIFO.
    EXPECT_TRUE(WaitingInOpen(writer)) << "the FIFO was opened";
    kill(writer, SIGKILL);
    waitpid(writer, nullptr, 0);
}

// The bytes of address space the process has now.
rlim_t AddressSpace() {
    // The first field of statm is the total size in pages, which times the page size gives bytes.
    std::ifstream statm("/proc/self/statm");
    rlim_t pages = 0;
    statm >> pages;
    return pages * static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
}

TEST(MemoryTest, MemoryThatRunsOutFailsTheMergeAndLeavesNothing) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer's shadow memory cannot run under an address-space limit";
#endif
    for (const bool namedFilesOnly : {false, true}) {
        SCOPED_TRACE(namedFilesOnly ? "where files must have names" : "in an ordinary folder");
        const OutputFolder folder(namedFilesOnly);
        if (!folder.Unavailable().empty())
            GTEST_SKIP() << folder.Unavailable();
        const std::string dir = folder.Path();
        const auto names = ListDir(dir);

        // Runs in a child so the address-space limit cannot reach the test process; the child
        // sends back the problem's printed text.
        const ChildEnd end = InChild([&](int report) {
            // Fifty megabytes of names, which the merge's own copy of them cannot get.
            const std::vector<std::string> pages(200'000, dir + "/" + std::string(240, 'p'));
            // Allows 16 MiB beyond what is mapped now, far less than a copy of 200,000 names of
            // about 250 bytes each.
            const rlimit limit{AddressSpace() + (16 << 20), RLIM_INFINITY};
            setrlimit(RLIMIT_AS, &limit);
            FakeUi ui;
            ui.chosen = dir + "/all.htm";
            const MergeResult result = MergeFiles(ui, pages);
            std::ostringstream told;
            weavelot::PrintTo(result.problem, &told);
            Report(report, told.str());
        });

        // Status 0 means the merge returned and the child reached its normal exit instead of
        // dying.
        EXPECT_EQ(end.status, 0) << "the merge did not return";
        EXPECT_EQ(end.report, "File \"" + dir + "/all.htm\": " + std::strerror(ENOMEM));
        EXPECT_EQ(ListDir(dir), names);
    }
}

} // namespace
