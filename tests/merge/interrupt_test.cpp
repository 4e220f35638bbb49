// Merges ended before they are done, by a signal or an exit, and merges that run into one another:
// nothing is left behind and no document is torn.
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <ostream>
#include <poll.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "setups.h"
#include "testutil.h"
#include <weavelot/merge.h>

namespace fs = std::filesystem;
using testing::ElementsAre;
using weavelot::MergeFiles;
using weavelot::MergeStatus;
using namespace weavelot::test;

namespace {

// Runs a merge in a child process that waits at the second question, and returns how the child
// ended. `whileWaiting` runs in this process meanwhile; then the child is sent `signal`, or with
// no signal it calls exit() itself.
int InterruptedMerge(const std::string &output, const std::vector<std::string> &pages, int signal,
                     const std::function<void()> &whileWaiting) {
    int ready[2], go[2];
    if (pipe(ready) != 0 || pipe(go) != 0)
        return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        close(ready[0]);
        close(go[1]);
        // As a process started from a desktop or a terminal has them, and without a core file.
        for (int s : {SIGHUP, SIGINT, SIGQUIT, SIGTERM})
            std::signal(s, SIG_DFL);
        if (signal > 0)
            std::signal(signal, SIG_DFL);
        const rlimit noCore{0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        FakeUi ui;
        ui.chosen = output;
        ui.onQuestion = WhileAskingForLines([&] {
            char byte = 1;
            if (write(ready[1], &byte, 1) != 1 || read(go[0], &byte, 1) != 1)
                _exit(3);
            if (signal == 0)
                std::exit(5);
            for (;;)
                pause();
        });
        MergeFiles(ui, pages);
        _exit(4);
    }
    close(ready[1]);
    close(go[0]);
    pollfd waiting{ready[0], POLLIN, 0};
    char byte = 0;
    const bool asked = poll(&waiting, 1, 60'000) == 1 && read(ready[0], &byte, 1) == 1;
    close(ready[0]);
    if (asked)
        whileWaiting();
    if (!asked || write(go[1], &byte, 1) != 1)
        kill(pid, SIGKILL);
    close(go[1]);
    if (asked && signal > 0)
        kill(pid, signal);
    int status = 0;
    waitpid(pid, &status, 0);
    return asked ? status : -1;
}

struct Ending {
    const char *name;
    int signal; // 0: the process calls exit()
    bool namedFilesOnly;
};

void PrintTo(const Ending &e, std::ostream *os) {
    *os << e.name;
}

class InterruptedMergeTest : public testing::TestWithParam<Ending> {};

TEST_P(InterruptedMergeTest, LeavesNothingBehindAndTheOldDocumentWhole) {
    const Ending ending = GetParam();
    const OutputFolder folder(ending.namedFilesOnly);
    if (!folder.Unavailable().empty())
        GTEST_SKIP() << folder.Unavailable();
    const std::string dir = folder.Path();
    WriteFile(dir + "/page.htm", "<body>page</body>");
    fs::create_directory(dir + "/real");
    enum Output { New, Existing, LinkToNothing };
    for (const Output output : {New, Existing, LinkToNothing}) {
        // The file that SIGKILL finds made for a link to nothing cannot be taken back.
        if (output == LinkToNothing && ending.signal == SIGKILL)
            continue;
        SCOPED_TRACE(output == New        ? "new document"
                     : output == Existing ? "over an older document"
                                          : "through a link to nothing");
        fs::remove(dir + "/all.htm");
        if (output == Existing)
            WriteFile(dir + "/all.htm", "an older document");
        if (output == LinkToNothing)
            fs::create_symlink("real/target.htm", dir + "/all.htm");
        const auto names = ListDir(dir);
        // Where the document is written: beside the output, or beside the link's target.
        const std::string written = output == LinkToNothing ? dir + "/real" : dir;
        const std::size_t before = ListDir(written).size();
        std::vector<std::string> namesWhileWaiting;
        std::vector<mode_t> hiddenModes;

        const int status =
            InterruptedMerge(dir + "/all.htm", {dir + "/page.htm"}, ending.signal, [&] {
                namesWhileWaiting = ListDir(written);
                for (const std::string &name : namesWhileWaiting)
                    if (name.compare(0, 10, ".weavelot-") == 0)
                        hiddenModes.push_back(ModeOf(written + "/" + name));
            });

        if (ending.signal == 0) {
            ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
            EXPECT_EQ(WEXITSTATUS(status), 5);
        } else {
            ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
            EXPECT_EQ(WTERMSIG(status), ending.signal);
        }
        EXPECT_EQ(ListDir(dir), names);
        EXPECT_THAT(ListDir(dir + "/real"), testing::IsEmpty());
        if (output == Existing) {
            EXPECT_EQ(ReadFile(dir + "/all.htm"), "an older document");
        }
        // Where files must have names, the document had one while it was being written, which
        // no one else could open; a link's target stood in for the document.
        EXPECT_EQ(namesWhileWaiting.size(),
                  before + (ending.namedFilesOnly ? 1 : 0) + (output == LinkToNothing ? 1 : 0));
        EXPECT_EQ(hiddenModes, std::vector<mode_t>(ending.namedFilesOnly ? 1 : 0, 0600));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Endings, InterruptedMergeTest,
    testing::Values(Ending{"Interrupt", SIGINT, false}, Ending{"Term", SIGTERM, false},
                    Ending{"Hangup", SIGHUP, false}, Ending{"Kill", SIGKILL, false},
                    Ending{"Exit", 0, false}, Ending{"InterruptNamed", SIGINT, true},
                    Ending{"TermNamed", SIGTERM, true}, Ending{"HangupNamed", SIGHUP, true},
                    Ending{"QuitNamed", SIGQUIT, true}, Ending{"User1Named", SIGUSR1, true},
                    Ending{"User2Named", SIGUSR2, true}, Ending{"AlarmNamed", SIGALRM, true},
                    Ending{"CpuLimitNamed", SIGXCPU, true},
                    Ending{"VirtualAlarmNamed", SIGVTALRM, true},
                    Ending{"ProfilingNamed", SIGPROF, true}, Ending{"PipeNamed", SIGPIPE, true},
                    Ending{"AbortNamed", SIGABRT, true},
                    Ending{"RealTimeNamed", SIGRTMIN + 1, true}, Ending{"ExitNamed", 0, true}),
    [](const auto &info) { return std::string(info.param.name); });

// A document of its own, for an older document of three megabytes with a second name.
struct Rewrite {
    TempDir dir;
    std::string output = dir / "all.htm";
    ino_t inode = 0;

    Rewrite() {
        WriteFile(output, std::string(3 << 20, 'o'));
        fs::create_hard_link(output, dir / "twin.htm");
        inode = StateOf(output).inode;
    }
    // A page of one mebibyte of `letter`, and the document it gives.
    std::string Page(char letter) {
        const std::string page = dir / (std::string(1, letter) + ".htm");
        WriteFile(page, "<body>" + std::string(1 << 20, letter) + "</body>");
        return page;
    }
    static std::string DocumentOf(char letter) {
        return OnePageDocument(std::string(1 << 20, letter));
    }
};

TEST(InPlaceRewriteTest, ASignalWaitsUntilTheRewriteIsWhole) {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        Rewrite rewrite;
        const std::string page = rewrite.Page('n');

        // The signal comes once part of the new document is over the old one, sent to the
        // process, which may have a thread of its own writing the document.
        const ChildEnd end = InChild([&](int) {
            std::signal(signal, SIG_DFL);
            int writes = 0;
            InjectedFaults faults([&](weavelot::sys::Call call, int fd, const char *) {
                if (call == weavelot::sys::Call::Write && InodeOf(fd) == rewrite.inode &&
                    ++writes == 2)
                    kill(getpid(), signal);
                return 0;
            });
            FakeUi ui;
            ui.chosen = rewrite.output;
            MergeFiles(ui, {page});
        });

        EXPECT_EQ(end.status, 128 + signal);
        EXPECT_EQ(TakeStamp(ReadFile(rewrite.output)).doc, Rewrite::DocumentOf('n'));
        EXPECT_EQ(ReadFile(rewrite.dir / "twin.htm"), ReadFile(rewrite.output));
        EXPECT_THAT(ListDir(rewrite.dir.path()), ElementsAre("all.htm", "n.htm", "twin.htm"));
    }
}

TEST(SignalDuringTheCopyTest, LeavesNothingBehindAndTheOldDocumentWhole) {
    for (const bool namedFilesOnly : {false, true}) {
        SCOPED_TRACE(namedFilesOnly ? "where files must have names" : "in an ordinary folder");
        const OutputFolder folder(namedFilesOnly);
        if (!folder.Unavailable().empty())
            GTEST_SKIP() << folder.Unavailable();
        const std::string dir = folder.Path();
        WriteFile(dir + "/page.htm", "<body>" + std::string(4 << 20, 'x') + "</body>");
        WriteFile(dir + "/all.htm", "an older document");
        const auto names = ListDir(dir);

        // SIGTERM comes to the process while the document's second buffer is being written.
        const ChildEnd end = InChild([&](int) {
            std::signal(SIGTERM, SIG_DFL);
            int writes = 0;
            InjectedFaults faults([&](weavelot::sys::Call call, int, const char *) {
                if (call == weavelot::sys::Call::Write && ++writes == 2)
                    kill(getpid(), SIGTERM);
                return 0;
            });
            FakeUi ui;
            ui.chosen = dir + "/all.htm";
            MergeFiles(ui, {dir + "/page.htm"});
        });

        EXPECT_EQ(end.status, 128 + SIGTERM);
        EXPECT_EQ(ListDir(dir), names);
        EXPECT_EQ(ReadFile(dir + "/all.htm"), "an older document");
    }
}

TEST(InPlaceRewriteTest, TwoMergesIntoOneFileTakeTurns) {
    Rewrite rewrite;
    const std::string first = rewrite.Page('a'), second = rewrite.Page('b');
    std::mutex lock;
    std::condition_variable changed;
    std::thread::id firstThread;
    bool firstPaused = false, secondAtLock = false, release = false;
    // The first merge stops after its first write over the old document, until the second has
    // come as far as it can.
    InjectedFaults faults(
        [&](weavelot::sys::Call call, int fd, const char *) {
            if (InodeOf(fd) != rewrite.inode)
                return 0;
            std::unique_lock<std::mutex> held(lock);
            const bool isFirst = std::this_thread::get_id() == firstThread;
            if (call == weavelot::sys::Call::Write && isFirst && !firstPaused) {
                firstPaused = true;
                changed.notify_all();
                changed.wait(held, [&] { return release; });
            } else if (call == weavelot::sys::Call::Lock && !isFirst) {
                secondAtLock = true;
                changed.notify_all();
            }
            return 0;
        },
        InjectedFaults::Concurrent);
    MergeStatus firstStatus{}, secondStatus{};
    const auto merge = [&](const std::string &page, MergeStatus &status) {
        FakeUi ui;
        ui.chosen = rewrite.output;
        status = MergeFiles(ui, {page}).status;
    };

    std::thread one([&] {
        {
            std::lock_guard<std::mutex> held(lock);
            firstThread = std::this_thread::get_id();
        }
        merge(first, firstStatus);
    });
    {
        std::unique_lock<std::mutex> held(lock);
        changed.wait(held, [&] { return firstPaused; });
    }
    std::thread two([&] { merge(second, secondStatus); });
    {
        // Without a lock to wait at, the second merge would rewrite the file meanwhile.
        std::unique_lock<std::mutex> held(lock);
        changed.wait_for(held, std::chrono::seconds(2), [&] { return secondAtLock; });
        release = true;
        changed.notify_all();
    }
    one.join();
    two.join();

    EXPECT_EQ(firstStatus, MergeStatus::Written);
    EXPECT_EQ(secondStatus, MergeStatus::Written);
    EXPECT_EQ(TakeStamp(ReadFile(rewrite.output)).doc, Rewrite::DocumentOf('b'));
    EXPECT_EQ(ReadFile(rewrite.dir / "twin.htm"), ReadFile(rewrite.output));
    EXPECT_THAT(ListDir(rewrite.dir.path()), ElementsAre("a.htm", "all.htm", "b.htm", "twin.htm"));
}

} // namespace
