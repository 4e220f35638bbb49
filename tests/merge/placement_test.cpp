// Where the document goes: what a replaced document keeps, what the kernel's protections refuse,
// the room a rewrite needs, outputs changed at the last moment, and machines without /proc or with
// folders deeper than a path can name.
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sched.h>
#include <set>
#include <sstream>
#include <string>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "file.h"
#include "setups.h"
#include "testutil.h"
#include <weavelot/merge.h>

namespace fs = std::filesystem;
using testing::ElementsAre;
using weavelot::MergeFiles;
using weavelot::MergeStatus;
using weavelot::Problem;
using weavelot::sys::Call;
using namespace weavelot::test;

namespace {

// Extended attribute names under which the kernel keeps a file's access list and the default list
// a folder passes to files made in it.
constexpr const char kAccess[] = "system.posix_acl_access";
constexpr const char kDefault[] = "system.posix_acl_default";

// An access list in the kernel's form: a version, then a tag, permissions and id for each entry.
std::string Acl(const std::vector<std::array<std::uint32_t, 3>> &entries) {
    std::string bytes;
    const auto put = [&](std::uint32_t value, int size) {
        for (int i = 0; i < size; ++i)
            bytes += static_cast<char>(value >> (8 * i) & 0xff);
    };
    put(2, 4);
    for (const auto &[tag, perms, id] : entries) {
        put(tag, 2);
        put(perms, 2);
        put(id, 4);
    }
    return bytes;
}
// Tags of the access-list entries used below; kNoId fills the id of entries naming no particular
// user, and kNobody is the user id given to the extra entry and to files owned by someone else.
enum : std::uint32_t { kUserObj = 1, kUser = 2, kGroupObj = 4, kMask = 0x10, kOther = 0x20 };
constexpr std::uint32_t kNoId = 0xffffffff, kNobody = 65534;

// The access list of a file, empty when it has none.
std::string AclOf(const std::string &path, const char *name = kAccess) {
    // getxattr fails when the file has no such list, and also when the list exceeds these 1024
    // bytes; both read as empty.
    char value[1024];
    const ssize_t n = getxattr(path.c_str(), name, value, sizeof value);
    return n < 0 ? "" : std::string(value, static_cast<std::size_t>(n));
}

TEST(ReplacedDocumentTest, KeepsItsAccessListAndNoBitWidens) {
    TempDir dir;
    WriteFile(dir / "page.htm", "<body>new</body>");
    WriteFile(dir / "all.htm", "an older document");
    ASSERT_EQ(chmod((dir / "all.htm").c_str(), 0640), 0);
    // The group may read, and one more user may write, so the group bits show the mask: rw.
    const std::string acl = Acl({{kUserObj, 6, kNoId},
                                 {kUser, 6, kNobody},
                                 {kGroupObj, 4, kNoId},
                                 {kMask, 6, kNoId},
                                 {kOther, 0, kNoId}});
    // Filesystems without access lists refuse the attribute, leaving nothing to check, so the test
    // is skipped.
    if (setxattr((dir / "all.htm").c_str(), kAccess, acl.data(), acl.size(), 0) != 0)
        GTEST_SKIP() << "no access lists here: " << std::strerror(errno);
    // A folder whose default list the old document never had.
    const std::string inherited = Acl({{kUserObj, 7, kNoId},
                                       {kUser, 7, kNobody},
                                       {kGroupObj, 7, kNoId},
                                       {kMask, 7, kNoId},
                                       {kOther, 7, kNoId}});
    fs::create_directory(dir / "open");
    WriteFile(dir / "open/all.htm", "an older document");
    ASSERT_EQ(chmod((dir / "open/all.htm").c_str(), 0600), 0);
    // The default list goes on the folder after the old document is made, so that document has no
    // list of its own. A file made anew there would inherit rwx for every class, so an unchanged
    // empty list and mode 0600 show that the document kept its own.
    ASSERT_EQ(setxattr((dir / "open").c_str(), kDefault, inherited.data(), inherited.size(), 0), 0);

    // The first output carries its own list and the second sits under a wider default; each must
    // come through with the list and mode it had before.
    for (const std::string &output : {dir / "all.htm", dir / "open/all.htm"}) {
        SCOPED_TRACE(output);
        const std::string before = AclOf(output);
        const mode_t mode = ModeOf(output);
        FakeUi ui;
        ui.chosen = output;

        ASSERT_EQ(MergeFiles(ui, {dir / "page.htm"}).status, MergeStatus::Written);

        EXPECT_EQ(TakeStamp(ReadFile(output)).doc, OnePageDocument("new"));
        EXPECT_EQ(AclOf(output), before);
        EXPECT_EQ(ModeOf(output), mode);
    }
}

TEST(SharedFolderTest, AFileAnotherUserMadeThereIsRefusedAsTheShellWould) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, whom the kernel's protection of such files is for";
    struct Case {
        const char *name;
        const char *level;
        mode_t folder;
        bool twin; // the file has a second name, so it would be rewritten in place
    };
    const Case cases[] = {
        {"world-writable sticky folder", "1", 01777, false},
        {"world-writable sticky folder, file with two names", "1", 01777, true},
        {"group-writable sticky folder", "2", 01770, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // At level 1 the protection covers world-writable sticky folders, and at 2 group-writable
        // ones too, which is why the group-writable case sets 2.
        KernelSetting setting("/proc/sys/fs/protected_regular", c.level);
        TempDir dir;
        fs::create_directory(dir / "shared");
        ASSERT_EQ(chmod((dir / "shared").c_str(), c.folder), 0);
        const std::string output = dir / "shared/out.htm";
        WriteFile(output, "another user's file");
        // Owned by another user, the file falls under the protection that would otherwise let root
        // open it freely.
        ASSERT_EQ(chown(output.c_str(), kNobody, kNobody), 0);
        if (c.twin)
            fs::create_hard_link(output, dir / "theirs.htm");
        WriteFile(dir / "page.htm", "<body>page</body>");
        const FileState before = StateOf(output);
        FakeUi ui;
        ui.chosen = output;

        const auto result = MergeFiles(ui, {dir / "page.htm"});

        // The merge must fail with EACCES, as opening the file from a shell would, leave the file
        // as it was, and leave no other file in the shared folder.
        EXPECT_EQ(result.status, MergeStatus::Failed);
        EXPECT_THAT(result.problem, IsProblem(Problem::Kind::File, output, Errno(EACCES)));
        EXPECT_TRUE(StateOf(output) == before);
        EXPECT_THAT(ListDir(dir / "shared"), ElementsAre("out.htm"));
    }
}

TEST(RoomTest, ARewriteInPlaceNeedsRoomForEveryBlockBeforeItBegins) {
    Mount disk("tmpfs", "size=1m");
    // Unavailable names why the 1 MiB tmpfs could not be made, and the test is skipped then.
    if (!disk.Unavailable().empty())
        GTEST_SKIP() << disk.Unavailable();
    // Ten mebibytes long, but only its first block is on the disk.
    const std::string output = disk / "all.htm";
    WriteFile(output, "an older document");
    // Truncating to 10 << 20 = 10,485,760 bytes leaves a sparse file, and the hard link makes the
    // merge rewrite it in place rather than replace it.
    ASSERT_EQ(truncate(output.c_str(), 10 << 20), 0);
    fs::create_hard_link(output, disk / "twin.htm");
    TempDir pages;
    // The page is 600 << 10 = 614,400 bytes, yet the merge is expected to fail with ENOSPC before
    // touching the file: partial is false and its state is unchanged.
    WriteFile(pages / "big.htm", "<body>" + std::string(600 << 10, 'x') + "</body>");
    const FileState before = StateOf(output);
    FakeUi ui;
    ui.chosen = output;

    const auto result = MergeFiles(ui, {pages / "big.htm"});

    EXPECT_EQ(result.status, MergeStatus::Failed);
    EXPECT_THAT(result.problem, IsProblem(Problem::Kind::File, output, Errno(ENOSPC)));
    EXPECT_FALSE(result.problem.partial);
    EXPECT_TRUE(StateOf(output) == before);
    // No leftover file may appear beside the two names.
    EXPECT_THAT(ListDir(disk.dir.path()), ElementsAre("all.htm", "twin.htm"));
}

TEST(ReplacedDuringTheMergeTest, AFileSavedThereWhileTheDocumentIsSyncedIsKept) {
    TempDir dir;
    WriteFile(dir / "page.htm", "<body>page</body>");
    WriteFile(dir / "all.htm", "an older document");
    // Another program saves its file there in the slowest step, the sync of the new document.
    bool saved = false;
    // The callback runs at each intercepted call, and returning 0 injects no error; saved limits
    // the swap to the first sync.
    InjectedFaults faults([&](Call call, int, const char *) {
        if (call == Call::Sync && !saved) {
            saved = true;
            WriteFile(dir / "other.htm", "another program's file");
            // The rename puts another file under the output's name while the merge is still at
            // work.
            fs::rename(dir / "other.htm", dir / "all.htm");
        }
        return 0;
    });
    FakeUi ui;
    ui.chosen = dir / "all.htm";

    const auto result = MergeFiles(ui, {dir / "page.htm"});

    ASSERT_TRUE(saved);
    // The merge notices the name now leads to another file, fails with Replaced, keeps that file,
    // and leaves none of its own behind.
    EXPECT_EQ(result.status, MergeStatus::Failed);
    EXPECT_THAT(result.problem,
                IsProblem(Problem::Kind::File, dir / "all.htm", weavelot::file::Errc::Replaced));
    EXPECT_EQ(ReadFile(dir / "all.htm"), "another program's file");
    EXPECT_THAT(ListDir(dir.path()), ElementsAre("all.htm", "page.htm"));
}

// inotify's word for each event that writes to or opens for writing a watched file.
std::vector<std::string> WritesSeen(int inotify) {
    std::vector<std::string> seen;
    alignas(inotify_event) char buffer[4096];
    // With IN_NONBLOCK, read returns -1 once the queue is empty, which ends the loop; alignas lets
    // the buffer be read as events.
    for (ssize_t n; (n = read(inotify, buffer, sizeof buffer)) > 0;) {
        for (char *p = buffer; p < buffer + n;) {
            const auto *event = reinterpret_cast<const inotify_event *>(p);
            if (event->mask & IN_MODIFY)
                seen.push_back("modified");
            if (event->mask & IN_CLOSE_WRITE)
                seen.push_back("closed after writing");
            // Each event is a fixed header followed by len bytes of name, so the next event starts
            // that far on.
            p += sizeof(inotify_event) + event->len;
        }
    }
    return seen;
}

TEST(OutputTest, AnOutputThatIsAPageIsNeverOpenedForWriting) {
    // The hard link and the symbolic link reach the same file as page.htm, and the watch is on
    // that file, so a write through any of the three names would show.
    const std::vector<std::pair<const char *, std::string>> cases = {
        {"same path", "page.htm"}, {"hard link", "twin.htm"}, {"link to the page", "link.htm"}};
    for (const auto &[name, chosen] : cases) {
        SCOPED_TRACE(name);
        TempDir dir;
        WriteFile(dir / "page.htm", "<body>page</body>");
        fs::create_hard_link(dir / "page.htm", dir / "twin.htm");
        fs::create_symlink("page.htm", dir / "link.htm");
        const int inotify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        ASSERT_GE(inotify, 0);
        ASSERT_GE(
            inotify_add_watch(inotify, (dir / "page.htm").c_str(), IN_MODIFY | IN_CLOSE_WRITE), 0);
        FakeUi ui;
        ui.chosen = dir / chosen;

        const auto result = MergeFiles(ui, {dir / "page.htm"});

        // The merge must refuse with IsPage, and inotify must report neither a modification of the
        // page nor a close after writing.
        EXPECT_THAT(result.problem,
                    IsProblem(Problem::Kind::File, dir / chosen, weavelot::file::Errc::IsPage));
        EXPECT_THAT(WritesSeen(inotify), testing::IsEmpty());
        close(inotify);
    }
}

TEST(CloseTest, AFailedCloseOfTheDocumentIsAFailure) {
    struct Case {
        const char *name;
        bool existing;
        bool twin;
        bool namedFilesOnly;
    };
    const Case cases[] = {
        {"new document", false, false, false},
        {"replacing a document", true, false, false},
        {"rewriting a document with two names", true, true, false},
        {"new document where files must have names", false, false, true},
        {"replacing a document where files must have names", true, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // OutputFolder is told whether files there must have names; Unavailable explains a folder
        // that could not be set up.
        const OutputFolder folder(c.namedFilesOnly);
        if (!folder.Unavailable().empty())
            GTEST_SKIP() << folder.Unavailable();
        const std::string dir = folder.Path(), output = dir + "/all.htm";
        WriteFile(dir + "/page.htm", "<body>page</body>");
        if (c.existing)
            WriteFile(output, "an older document");
        if (c.twin)
            fs::create_hard_link(output, dir + "/twin.htm");
        // The listing is taken before the merge, so the one after can show that nothing was left
        // behind or removed.
        const auto names = ListDir(dir);
        // As NFS or FUSE tell a write-back that failed: at the close of a file written to.
        std::set<int> written;
        // Every descriptor written to is noted, and closing one of those fails with EIO;
        // descriptors that are only read close normally.
        InjectedFaults faults([&](Call call, int fd, const char *) {
            if (call == Call::Write)
                written.insert(fd);
            return call == Call::Close && written.count(fd) ? EIO : 0;
        });
        FakeUi ui;
        ui.chosen = output;

        const auto result = MergeFiles(ui, {dir + "/page.htm"});

        EXPECT_EQ(result.status, MergeStatus::Failed);
        EXPECT_THAT(result.problem, IsProblem(Problem::Kind::File, output, Errno(EIO)));
        // Rewritten in place, the old document is gone already; elsewhere it is as it was.
        EXPECT_EQ(result.problem.partial, c.twin);
        EXPECT_EQ(ListDir(dir), names);
        // A document replaced rather than rewritten keeps its old content, because the new one
        // never took its place.
        if (c.existing && !c.twin) {
            EXPECT_EQ(ReadFile(output), "an older document");
        }
        // A failed merge must not ask the interface to open the document in the shell.
        EXPECT_THAT(ui.calls, testing::Not(testing::Contains(testing::StartsWith("OpenInShell"))));
    }
}

TEST(NoProcTest, MergesWithoutProc) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to hide /proc in a mount namespace of its own";
    TempDir dir;
    WriteFile(dir / "page.htm", "<body>page</body>");
    WriteFile(dir / "old.htm", "an older document");

    // As in a chroot or a sandbox that has no /proc.
    const ChildEnd end = InChild([&](int report) {
        // The child takes its own mount namespace and makes every mount under / private, so the
        // tmpfs laid over /proc stays within it and the host keeps its /proc.
        if (unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) ||
            mount("tmpfs", "/proc", "tmpfs", 0, "size=16k") != 0) {
            Report(report, std::string("cannot hide /proc: ") + std::strerror(errno));
            return;
        }
        // new.htm does not exist and old.htm does, so both making and replacing a document run
        // without /proc.
        for (const std::string output : {"new.htm", "old.htm"}) {
            FakeUi ui;
            ui.chosen = dir / output;
            const auto result = MergeFiles(ui, {dir / "page.htm"});
            std::ostringstream told;
            weavelot::PrintTo(result.problem, &told);
            Report(report, output + ": " + std::to_string(static_cast<int>(result.status)) + " " +
                               (result.problem ? told.str() : "") + "\n");
        }
    });

    ASSERT_EQ(end.status, 0);
    // A report beginning "cannot" means the setup failed, not the merge.
    if (end.report.compare(0, 6, "cannot") == 0)
        GTEST_SKIP() << end.report;
    // Each line holds the status as a number, then a space, then the problem; a clean run has
    // nothing between that space and the newline.
    const std::string written = std::to_string(static_cast<int>(MergeStatus::Written));
    EXPECT_EQ(end.report, "new.htm: " + written + " \nold.htm: " + written + " \n");
    for (const std::string output : {"new.htm", "old.htm"})
        EXPECT_EQ(TakeStamp(ReadFile(dir / output)).doc, OnePageDocument("page")) << output;
    EXPECT_THAT(ListDir(dir.path()), ElementsAre("new.htm", "old.htm", "page.htm"));
}

TEST(DeepFolderTest, ADocumentDeeperThanAPathCanNameIsWrittenAndReplaced) {
    TempDir dir;
    const std::string name(200, 'd');
    // 25 names of 200 bytes make 5,000 bytes, beyond PATH_MAX.
    constexpr int kDepth = 25; // 5,000 bytes of folders, beyond PATH_MAX

    const ChildEnd end = InChild([&](int report) {
        // Each folder is made and opened relative to the descriptor of the one above, so no call
        // takes a path longer than one 200-byte name.
        std::vector<int> folders = {open(dir.path().c_str(), O_RDONLY | O_DIRECTORY)};
        for (int i = 0; i < kDepth; ++i) {
            if (mkdirat(folders.back(), name.c_str(), 0700) != 0)
                return Report(report, "mkdir failed");
            folders.push_back(openat(folders.back(), name.c_str(), O_RDONLY | O_DIRECTORY));
        }
        // Moving into the deepest folder lets the page and outputs be named relative to it.
        if (fchdir(folders.back()) != 0)
            return Report(report, "fchdir failed");
        WriteFile("page.htm", "<body>page</body>");
        WriteFile("old.htm", "an older document");
        for (const std::string output : {"new.htm", "old.htm"}) {
            FakeUi ui;
            ui.chosen = output;
            const auto result = MergeFiles(ui, {"page.htm"});
            std::ostringstream told;
            weavelot::PrintTo(result.problem, &told);
            Report(report, output + ": " + (result.problem ? told.str() : "") +
                               (TakeStamp(ReadFile(output)).doc == OnePageDocument("page")
                                    ? "written"
                                    : "not written") +
                               "\n");
        }
        for (const char *file : {"page.htm", "old.htm", "new.htm"})
            unlink(file);
        // Cleanup goes from the deepest folder up: folder i is closed, then removed through folder
        // i - 1, so the parent finds dir empty.
        for (int i = kDepth; i > 0; --i) {
            close(folders[static_cast<std::size_t>(i)]);
            unlinkat(folders[static_cast<std::size_t>(i) - 1], name.c_str(), AT_REMOVEDIR);
        }
    });

    EXPECT_EQ(end.status, 0);
    EXPECT_EQ(end.report, "new.htm: written\nold.htm: written\n");
    EXPECT_THAT(ListDir(dir.path()), testing::IsEmpty());
}

} // namespace
