/*
 * Linux helpers for the merge tests: finding programs on PATH, listing descriptors open on a
 * folder, tracing the merger binary under strace, and running it as another user. It also has
 * scoped holders that restore a file-size limit, a mount, a bindfs folder or a kernel setting when
 * destroyed. Setups that need root or a missing tool record a reason instead of failing, and tests
 * skip on it through Unavailable. InChild and Report run code in a forked child and return its
 * exit status and the text it wrote back.
 */
#include "setups.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <pwd.h>
#include <stdexcept>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace weavelot::test {

// Reads each /proc/self/fd link. Comparing against dir plus a slash matches only files inside the
// folder, not a sibling whose name merely begins with it. Links that cannot be read set ec and are
// skipped.
std::vector<int> DescriptorsIn(const std::string &dir) {
    std::vector<int> found;
    for (const auto &fd : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        const std::string target = fs::read_symlink(fd.path(), ec).string();
        if (!ec && target.compare(0, dir.size() + 1, dir + "/") == 0)
            found.push_back(std::stoi(fd.path().filename().string()));
    }
    return found;
}

// Runs the merger under strace, following children (-f) and with quiet output (-qq), writing the
// trace into a fresh folder; raw= prints the chosen calls' arguments as numbers. It returns a
// marker text, not a failure, when strace is absent or wrote nothing. The merger itself may exit
// with 0 or 1.
std::string Traced(const std::string &calls, const std::vector<std::string> &args, bool numbers) {
    const std::string strace = FindOnPath("strace");
    if (strace.empty())
        return "no strace";
    TempDir dir;
    std::vector<std::string> argv = {strace, "-f", "-qq", "-e", "trace=" + calls};
    if (numbers)
        argv.insert(argv.end(), {"-e", "raw=" + calls});
    argv.insert(argv.end(), {"-o", dir / "trace", WEAVELOT_MERGE_BIN});
    argv.insert(argv.end(), args.begin(), args.end());
    const Outcome run = RunProgram(argv);
    EXPECT_LE(run.status, 1) << run.err;
    return fs::exists(dir / "trace") ? ReadFile(dir / "trace") : "no trace: " + run.err;
}

// Splits PATH at colons and skips empty entries (end == start) instead of treating them as the
// current folder. Because start may equal size, a trailing colon's empty last entry is visited and
// then skipped. For PATH "/a::/b" it tries /a/name and then /b/name. Without PATH it searches
// /usr/bin and /bin.
std::string FindOnPath(const std::string &name) {
    const char *path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= dirs.size()) {
        std::size_t end = dirs.find(':', start);
        if (end == std::string::npos)
            end = dirs.size();
        std::string candidate = dirs.substr(start, end - start) + "/" + name;
        if (end > start && access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return {};
}

// Under root the merger runs as nobody through setpriv, because root passes permission checks, and
// the folder is given to nobody so that user can write there. Otherwise uid_ and gid_ stay the
// test's own. In every branch that gets this far, the copied binary goes last in prefix_, and a
// --version probe decides whether it is usable.
Merger::Merger(const TempDir &dir) : uid_(geteuid()), gid_(getegid()) {
    if (geteuid() == 0) {
        const std::string setpriv = FindOnPath("setpriv");
        const passwd *nobody = getpwnam("nobody");
        if (setpriv.empty() || !nobody) {
            unavailable_ = "running as root, with no setpriv or no user nobody to run as";
            return;
        }
        uid_ = nobody->pw_uid;
        gid_ = nobody->pw_gid;
        prefix_ = {setpriv, "--reuid=" + std::to_string(uid_), "--regid=" + std::to_string(gid_),
                   "--clear-groups", "--"};
        if (chown(dir.path().c_str(), uid_, gid_) != 0) {
            unavailable_ = "cannot give the folder away: " + std::string(std::strerror(errno));
            return;
        }
    }
    // The build tree may be out of the other user's reach; a copy in their folder is not.
    prefix_.push_back(dir / "weavelot-merge");
    fs::copy_file(WEAVELOT_MERGE_BIN, prefix_.back());
    fs::permissions(prefix_.back(), fs::perms(0755));
    const Outcome probe = Run({"--version"});
    if (probe.status != 0)
        unavailable_ = "the merger cannot run from " + dir.path() + ": " + probe.err;
}

// LC_ALL=C is added to the caller's environment so the merger's messages use the C locale.
Outcome Merger::Run(const std::vector<std::string> &args, RunOptions options) const {
    std::vector<std::string> argv = prefix_;
    argv.insert(argv.end(), args.begin(), args.end());
    options.env.push_back("LC_ALL=C");
    return RunProgram(argv, options);
}

// lchown changes a symbolic link itself rather than its target, so a link can be handed over too.
void Merger::Own(const std::string &path) const {
    if (lchown(path.c_str(), uid_, gid_) != 0)
        throw std::runtime_error("lchown " + path + ": " + std::strerror(errno));
}

// EXPECT rather than ASSERT: a failed stat is recorded and the zeroed fields are returned. Only
// the permission bits, 07777, of the mode are kept.
FileState StateOf(const std::string &path) {
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return {ReadFile(path), st.st_ino, st.st_nlink, st.st_uid, st.st_mode & 07777};
}

std::string OnePageDocument(const std::string &text) {
    return kHeader + "\r\n\r\n<p align=center></p>\r\n\r\n " + text + kTrailer;
}

// Bookmarks is always asked first and is ignored; act runs only when Lines is asked.
std::function<void(Question)> WhileAskingForLines(std::function<void()> act) {
    return [act = std::move(act)](Question question) {
        switch (question) {
        case Question::Bookmarks:
            break;
        case Question::Lines:
            act();
            break;
        }
    };
}

// SIGXFSZ is ignored so that a write past the limit fails with an error instead of killing the
// process. Only the soft limit is lowered, keeping the old hard limit so the destructor can raise
// it back.
FileSizeLimit::FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &old_);
    oldAction_ = signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{bytes, old_.rlim_max};
    setrlimit(RLIMIT_FSIZE, &limit);
}

FileSizeLimit::~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &old_);
    signal(SIGXFSZ, oldAction_);
}

// Without root nothing is mounted and Unavailable gives the reason; the type also serves as the
// source name.
Mount::Mount(const std::string &type, const std::string &options) {
    if (geteuid() != 0)
        return;
    if (mount(type.c_str(), dir.path().c_str(), type.c_str(), 0, options.c_str()) == 0)
        mounted_ = true;
    else
        error_ = std::strerror(errno);
}

// MNT_DETACH detaches the mount even if a file under it is still open.
Mount::~Mount() {
    if (mounted_)
        umount2(dir.path().c_str(), MNT_DETACH);
}

std::string Mount::Unavailable() const {
    if (geteuid() != 0)
        return "mounting needs root";
    return mounted_ ? "" : "cannot mount: " + error_;
}

// bindfs shows source's contents at mount; the destructor unmounts only when setup succeeded.
NamedFilesOnly::NamedFilesOnly() {
    const std::string bindfs = FindOnPath("bindfs");
    if (geteuid() != 0 || bindfs.empty()) {
        unavailable_ = "needs root and bindfs";
        return;
    }
    const Outcome run = RunProgram({bindfs, source.path(), mount.path()});
    if (run.status != 0)
        unavailable_ = "bindfs: " + run.err;
}

NamedFilesOnly::~NamedFilesOnly() {
    if (unavailable_.empty())
        umount2(mount.path().c_str(), MNT_DETACH);
}

// Exactly one of the two optionals is set, chosen here; Path and Unavailable read whichever it is.
OutputFolder::OutputFolder(bool namedFilesOnly) {
    if (namedFilesOnly)
        named_.emplace();
    else
        plain_.emplace();
}

std::string OutputFolder::Unavailable() const {
    return named_ ? named_->Unavailable() : std::string();
}

std::string OutputFolder::Path() const {
    return named_ ? named_->mount.path() : plain_->path();
}

// Saves the first line of the current value, then writes the new one; the destructor writes the
// saved line back. Neither write is checked.
KernelSetting::KernelSetting(const std::string &path, const std::string &value) : path_(path) {
    std::ifstream in(path);
    std::getline(in, old_);
    std::ofstream(path) << value;
}

KernelSetting::~KernelSetting() {
    std::ofstream(path_) << old_;
}

// Concurrent faults are installed as given. Otherwise the fault is wrapped with a mutex held
// through a shared_ptr, so every copy of the wrapper locks the same mutex.
InjectedFaults::InjectedFaults(sys::Fault fault, Calls calls) {
    if (calls == Concurrent) {
        sys::SetFault(std::move(fault));
        return;
    }
    auto lock = std::make_shared<std::mutex>();
    sys::SetFault([lock, fault = std::move(fault)](sys::Call call, int fd, const char *name) {
        std::lock_guard<std::mutex> held(*lock);
        return fault(call, fd, name);
    });
}

ino_t InodeOf(int fd) {
    struct stat st {};
    return fstat(fd, &st) == 0 ? st.st_ino : 0;
}

// Exit code 126 marks a report that could not be written, apart from the normal 0.
void Report(int report, const std::string &text) {
    if (write(report, text.data(), text.size()) < 0)
        _exit(126);
}

// The child closes the read end and leaves through _exit after body, skipping the parent's exit
// handlers. The parent closes its write end first, so read reaches end of file once the child's
// copy closes. A failed pipe gives status -1.
ChildEnd InChild(const std::function<void(int report)> &body) {
    int pipe[2];
    if (::pipe(pipe) != 0)
        return {};
    const pid_t pid = fork();
    if (pid == 0) {
        close(pipe[0]);
        body(pipe[1]);
        _exit(0);
    }
    close(pipe[1]);
    ChildEnd end;
    char chunk[256];
    // Reads interrupted by a signal are retried; any other error stops reading with what arrived
    // so far.
    for (ssize_t n; (n = read(pipe[0], chunk, sizeof chunk)) != 0;) {
        if (n > 0)
            end.report.append(chunk, static_cast<std::size_t>(n));
        else if (errno != EINTR)
            break;
    }
    close(pipe[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child killed by a signal gets 128 plus the signal number, so SIGKILL gives 137.
    end.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return end;
}

} // namespace weavelot::test
