// What the file tests set up around a merge on Linux: file systems of their own, kernel settings,
// limits, child processes, another user, traces, and system calls made to fail.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <sys/types.h>

#include <weavelot/merge.h>

#include "linux/syscall.h"
#include "support.h"
#include "testutil.h"

namespace weavelot::test {

/// What a file holds and is.
struct FileState {
    std::string bytes;
    ino_t inode = 0;
    nlink_t links = 0;
    uid_t owner = 0;
    mode_t mode = 0;
    bool operator==(const FileState &o) const {
        return bytes == o.bytes && inode == o.inode && links == o.links && owner == o.owner &&
               mode == o.mode;
    }
};
FileState StateOf(const std::string &path);

/// The document that one page "<body>TEXT</body>" gives without bookmarks or lines, its
/// timestamp shown as "{stamp}".
std::string OnePageDocument(const std::string &text);

/// What FakeUi runs at the questions: `act` while the second, the last before the copy, is open.
std::function<void(Question)> WhileAskingForLines(std::function<void()> act);

/// Holds the process to a file-size limit, so that a merge that runs on fails instead of filling
/// the disk.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

private:
    rlimit old_{};
    void (*oldAction_)(int);
};

/// A file system of its own for one test, mounted over a fresh folder.
class Mount {
public:
    Mount(const std::string &type, const std::string &options);
    ~Mount();
    Mount(const Mount &) = delete;
    Mount &operator=(const Mount &) = delete;

    /// Why it could not be mounted, or empty.
    std::string Unavailable() const;
    std::string operator/(const std::string &name) const { return dir / name; }

    TempDir dir;

private:
    bool mounted_ = false;
    std::string error_;
};

/// A folder of a file system that has no unnamed files, through bindfs.
class NamedFilesOnly {
public:
    NamedFilesOnly();
    ~NamedFilesOnly();
    NamedFilesOnly(const NamedFilesOnly &) = delete;
    NamedFilesOnly &operator=(const NamedFilesOnly &) = delete;

    const std::string &Unavailable() const { return unavailable_; }

    TempDir source;
    TempDir mount;

private:
    std::string unavailable_;
};

/// The folder of a merge's output: an ordinary one, or one where files must have names.
class OutputFolder {
public:
    explicit OutputFolder(bool namedFilesOnly);
    /// Why the folder cannot be had, or empty.
    std::string Unavailable() const;
    std::string Path() const;

private:
    std::optional<NamedFilesOnly> named_;
    std::optional<TempDir> plain_;
};

/// Sets a kernel setting for one test.
class KernelSetting {
public:
    KernelSetting(const std::string &path, const std::string &value);
    ~KernelSetting();
    KernelSetting(const KernelSetting &) = delete;
    KernelSetting &operator=(const KernelSetting &) = delete;

private:
    std::string path_;
    std::string old_;
};

/// Makes every system call of the engine pass through `fault` first, while it lives. The
/// document may be written on a thread of its own, so `fault` is called by one thread at a time,
/// unless it is `Concurrent` (and then sees to that itself).
class InjectedFaults {
public:
    enum Calls { OneAtATime, Concurrent };
    explicit InjectedFaults(sys::Fault fault, Calls calls = OneAtATime);
    ~InjectedFaults() { sys::SetFault({}); }
    InjectedFaults(const InjectedFaults &) = delete;
    InjectedFaults &operator=(const InjectedFaults &) = delete;
};

/// This process's open descriptors of files in the folder (a temporary file may have no name).
std::vector<int> DescriptorsIn(const std::string &dir);

/// The merger's system calls of the given kinds, as strace tells them; with `numbers`, their
/// arguments as numbers, so that a buffer's address shows.
std::string Traced(const std::string &calls, const std::vector<std::string> &args,
                   bool numbers = false);

/// The full path of a program found on PATH, or empty.
std::string FindOnPath(const std::string &name);

/// The merger run from a copy in a folder, in the C locale. As root it runs as the user nobody,
/// who is given the folder: root may read and write whatever it likes, so permissions are seen
/// only by another user.
class Merger {
public:
    explicit Merger(const TempDir &dir);
    /// Why it cannot run, or empty.
    const std::string &Unavailable() const { return unavailable_; }
    /// Whether it runs as another user than the tests'.
    bool AsOtherUser() const { return prefix_.size() > 1; }
    Outcome Run(const std::vector<std::string> &args, RunOptions options = {}) const;
    /// Gives a file (or a link itself) to the user it runs as.
    void Own(const std::string &path) const;

private:
    std::vector<std::string> prefix_;
    uid_t uid_;
    gid_t gid_;
    std::string unavailable_;
};

/// The inode of an open descriptor, 0 when it has none.
ino_t InodeOf(int fd);

/// How a child process ended: its exit status (128 + signal when killed), and what it reported.
struct ChildEnd {
    int status = -1;
    std::string report;
};
/// Runs `body` in a child process, which exits with 0 when it returns. It can report text
/// through the descriptor it is given.
ChildEnd InChild(const std::function<void(int report)> &body);
/// Writes text to a report descriptor.
void Report(int report, const std::string &text);

} // namespace weavelot::test
