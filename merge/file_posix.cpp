#include "file.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace weavelot::file {

namespace {

class EngineCategory : public std::error_category {
public:
    const char *name() const noexcept override { return "weavelot"; }
    std::string message(int e) const override {
        switch (static_cast<Errc>(e)) {
        case Errc::NotRegularFile:
            return "Not a regular file";
        case Errc::IsPage:
            return "It is one of the pages to merge";
        case Errc::IsDocument:
            return "It is the document being written";
        case Errc::Replaced:
            return "It was replaced by another file during the merge";
        }
        return "Unknown error";
    }
};

std::error_code LastError() {
    return {errno, std::generic_category()};
}

Identity IdentityOf(const struct stat &st) {
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

std::string FolderOf(const std::string &path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string &path) {
    return path.substr(path.rfind('/') + 1);
}

// An open that a signal interrupted (on a network or FUSE file system) is tried again.
int Open(int folder, const char *path, int flags, mode_t mode = 0) {
    int fd;
    do
        fd = ::openat(folder, path, flags, mode);
    while (fd < 0 && errno == EINTR);
    return fd;
}

std::error_code WriteAll(int fd, const char *data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return LastError();
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return {};
}

// While a document is being written, a file-size limit fails its writes (EFBIG) instead of
// killing the process, and the signals that end a process by default first remove the name a
// temporary document may have. Dispositions that were set to ignore are left alone.
constexpr int kEndingSignals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM};

struct SignalState {
    int guards = 0;
    struct sigaction fileSize {};
    struct sigaction previous[NSIG] {};
    bool installed[NSIG] = {};
    volatile std::sig_atomic_t armed = 0;
    int folder = -1;
    char name[64] = {};
};
SignalState gSignals;

void RemoveNameAndEnd(int signal) {
    if (gSignals.armed)
        ::unlinkat(gSignals.folder, gSignals.name, 0);
    ::sigaction(signal, &gSignals.previous[signal], nullptr);
    ::raise(signal); // delivered once this handler returns, as the process would have had it
}

class SignalGuard {
public:
    SignalGuard() {
        if (gSignals.guards++ > 0)
            return;
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        ::sigaction(SIGXFSZ, &ignore, &gSignals.fileSize);
        for (int signal : kEndingSignals) {
            struct sigaction handler {};
            handler.sa_handler = RemoveNameAndEnd;
            ::sigfillset(&handler.sa_mask);
            ::sigaction(signal, nullptr, &gSignals.previous[signal]);
            gSignals.installed[signal] = gSignals.previous[signal].sa_handler != SIG_IGN;
            if (gSignals.installed[signal])
                ::sigaction(signal, &handler, nullptr);
        }
    }
    ~SignalGuard() {
        if (--gSignals.guards > 0)
            return;
        for (int signal : kEndingSignals)
            if (gSignals.installed[signal])
                ::sigaction(signal, &gSignals.previous[signal], nullptr);
        ::sigaction(SIGXFSZ, &gSignals.fileSize, nullptr);
    }
    SignalGuard(const SignalGuard &) = delete;
    SignalGuard &operator=(const SignalGuard &) = delete;
};

// Holds the ending signals back while a temporary name is made and recorded, so that no signal
// finds a name made but not recorded.
class SignalsHeld {
public:
    SignalsHeld() {
        sigset_t set;
        ::sigemptyset(&set);
        for (int signal : kEndingSignals)
            ::sigaddset(&set, signal);
        ::sigprocmask(SIG_BLOCK, &set, &old_);
    }
    ~SignalsHeld() { ::sigprocmask(SIG_SETMASK, &old_, nullptr); }
    SignalsHeld(const SignalsHeld &) = delete;
    SignalsHeld &operator=(const SignalsHeld &) = delete;

private:
    sigset_t old_;
};

void Arm(int folder, const std::string &name) {
    std::snprintf(gSignals.name, sizeof gSignals.name, "%s", name.c_str());
    gSignals.folder = folder;
    gSignals.armed = 1;
}

void Disarm() {
    gSignals.armed = 0;
}

bool NoUnnamedFiles(int error) {
    // What open(O_TMPFILE) gives on file systems, or kernels, without unnamed files.
    return error == EOPNOTSUPP || error == EISDIR || error == EINVAL;
}

} // namespace

std::error_code make_error_code(Errc e) {
    static const EngineCategory category;
    return {static_cast<int>(e), category};
}

Descriptor &Descriptor::operator=(Descriptor &&other) noexcept {
    if (this != &other) {
        Reset(other.fd_);
        other.fd_ = -1;
    }
    return *this;
}

void Descriptor::Reset(int fd) {
    // Not retried on EINTR: Linux has released the descriptor by then, and it may be reused.
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = fd;
}

Page::Page(Descriptor fd) : fd_(std::move(fd)) {
    struct stat st {};
    if (::fstat(fd_.get(), &st) == 0)
        identity_ = IdentityOf(st);
}

std::error_code Page::Read(char *data, std::size_t size, std::size_t &got) {
    for (;;) {
        const ssize_t n = ::read(fd_.get(), data, size);
        if (n < 0 && errno == EINTR)
            continue;
        got = n < 0 ? 0 : static_cast<std::size_t>(n);
        return n < 0 ? LastError() : std::error_code();
    }
}

std::error_code OpenPage(const std::string &path, Page &page) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return LastError();
    if (!S_ISREG(st.st_mode))
        return Errc::NotRegularFile;
    Descriptor fd(Open(AT_FDCWD, path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd)
        return LastError();
    // It may have been swapped for something else since the check.
    if (::fstat(fd.get(), &st) != 0)
        return LastError();
    if (!S_ISREG(st.st_mode))
        return Errc::NotRegularFile;
    page = Page(std::move(fd));
    return {};
}

Problem Stream::Open(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return {Problem::Kind::Stream, {}, LastError()};
    fd_ = fd;
    regular_ = S_ISREG(st.st_mode);
    identity_ = IdentityOf(st);
    return {};
}

bool Stream::Holds(const Page &page) const {
    return regular_ && page.identity() == identity_;
}

std::error_code Stream::Put(const char *data, std::size_t size) {
    return WriteAll(fd_, data, size);
}

struct Output::State {
    std::string path;       // the output, as the caller named it
    std::string folderPath; // the folder the document goes into, links resolved
    std::string name;       // its name there
    Descriptor folder;

    Descriptor existing; // the file the document replaces, open for writing
    struct stat existingStat {};
    bool placeholder = false; // existing was made here, through a link to nothing

    Descriptor temp;      // the document
    std::string tempName; // empty while the document has no name
    Identity tempIdentity;
    bool committed = false;
    bool syncs = false; // it replaces content, so it will be synced
    off_t written = 0;
    off_t flushed = 0;

    SignalGuard signals;
    std::minstd_rand random{std::random_device{}()};

    Problem OpenExisting(bool isLink);
    Problem OpenFolder();
    // Whether the output's name in the folder still leads to the file opened as existing.
    bool StillExisting(struct stat &st) const;
    // Tries fresh temporary names with make until one is made, and records it for the signals.
    template <typename Make> Problem MakeTempName(Make make);
    Problem CreateTemp();
    // Gives the unnamed document a temporary name in the folder, removed if a signal comes.
    Problem NameTemp();
    Problem Replace();
    Problem CopyInPlace(const struct stat &current);
    std::string RandomName();
    std::string ProcPath() const { return "/proc/self/fd/" + std::to_string(temp.get()); }
};

Output::Output() : state_(std::make_unique<State>()) {}

Output::~Output() {
    State &s = *state_;
    if (!s.tempName.empty()) {
        Disarm();
        ::unlinkat(s.folder.get(), s.tempName.c_str(), 0);
    }
    struct stat st {};
    if (s.placeholder && !s.committed && s.StillExisting(st) && st.st_size == 0)
        ::unlinkat(s.folder.get(), s.name.c_str(), 0);
}

std::string Output::State::RandomName() {
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string name = ".weavelot-";
    for (int i = 0; i < 6; ++i)
        name += kLetters[random() % (sizeof kLetters - 1)];
    return name;
}

Problem Output::State::OpenExisting(bool isLink) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        if (errno != ENOENT || !isLink)
            return {Problem::Kind::File, path, LastError()};
        // A link to nothing: the kernel makes its target, or refuses as its link rules say.
        existing.Reset(
            Open(AT_FDCWD, path.c_str(), O_WRONLY | O_CREAT | O_NOCTTY | O_CLOEXEC, 0666));
        if (!existing)
            return {Problem::Kind::File, path, LastError()};
        placeholder = true;
    } else {
        if (!S_ISREG(st.st_mode))
            return {Problem::Kind::File, path, Errc::NotRegularFile};
        // Opened, not truncated, through the kernel, so that its permissions and its rules on
        // links decide whether this file may be replaced.
        existing.Reset(Open(AT_FDCWD, path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        if (!existing)
            return {Problem::Kind::File, path, LastError()};
    }
    if (::fstat(existing.get(), &existingStat) != 0)
        return {Problem::Kind::File, path, LastError()};
    if (!S_ISREG(existingStat.st_mode))
        return {Problem::Kind::File, path, Errc::NotRegularFile};

    char *real = ::realpath(path.c_str(), nullptr);
    if (!real)
        return {Problem::Kind::File, path, LastError()};
    folderPath = FolderOf(real);
    name = NameOf(real);
    std::free(real);
    if (Problem error = OpenFolder())
        return error;
    if (!StillExisting(st))
        return {Problem::Kind::File, path, Errc::Replaced};
    return {};
}

Problem Output::State::OpenFolder() {
    folder.Reset(Open(AT_FDCWD, folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder)
        return {Problem::Kind::Folder, folderPath, LastError()};
    return {};
}

bool Output::State::StillExisting(struct stat &st) const {
    return ::fstatat(folder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
           IdentityOf(st) == IdentityOf(existingStat);
}

template <typename Make> Problem Output::State::MakeTempName(Make make) {
    SignalsHeld held;
    for (int tries = 0; tries < 100; ++tries) {
        const std::string candidate = RandomName();
        if (make(candidate)) {
            tempName = candidate;
            Arm(folder.get(), tempName);
            return {};
        }
        if (errno != EEXIST)
            break;
    }
    return {Problem::Kind::Folder, folderPath, LastError()};
}

Problem Output::State::CreateTemp() {
    temp.Reset(Open(folder.get(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666));
    if (!temp && NoUnnamedFiles(errno)) {
        if (Problem error = MakeTempName([&](const std::string &candidate) {
                temp.Reset(Open(folder.get(), candidate.c_str(),
                                O_RDWR | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666));
                return static_cast<bool>(temp);
            }))
            return error;
    }
    if (!temp)
        return {Problem::Kind::Folder, folderPath, LastError()};
    struct stat st {};
    if (::fstat(temp.get(), &st) != 0)
        return {Problem::Kind::File, path, LastError()};
    tempIdentity = IdentityOf(st);
    return {};
}

Problem Output::Create(const std::string &path, const std::vector<std::string> &pages) {
    State &s = *state_;
    s.path = path;
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
        if (Problem error = s.OpenExisting(S_ISLNK(st.st_mode)))
            return error;
        for (const std::string &page : pages) {
            struct stat pageStat {};
            if (::stat(page.c_str(), &pageStat) == 0 &&
                IdentityOf(pageStat) == IdentityOf(s.existingStat))
                return {Problem::Kind::File, path, Errc::IsPage};
        }
    } else if (errno != ENOENT) {
        return {Problem::Kind::File, path, LastError()};
    } else {
        s.folderPath = FolderOf(path);
        s.name = NameOf(path);
        if (Problem error = s.OpenFolder())
            return error;
    }
    s.syncs = s.existing && s.existingStat.st_size > 0;
    return s.CreateTemp();
}

bool Output::Holds(const Page &page) const {
    const State &s = *state_;
    return page.identity() == s.tempIdentity ||
           (s.existing && page.identity() == IdentityOf(s.existingStat));
}

std::error_code Output::Put(const char *data, std::size_t size) {
    State &s = *state_;
    if (const std::error_code error = WriteAll(s.temp.get(), data, size))
        return error;
    s.written += static_cast<off_t>(size);
    // A document that will be synced starts going to the disk while the rest is copied.
    constexpr off_t kStretch = 8 << 20;
    if (s.syncs && s.written - s.flushed >= kStretch) {
        ::sync_file_range(s.temp.get(), s.flushed, s.written - s.flushed, SYNC_FILE_RANGE_WRITE);
        s.flushed = s.written;
    }
    return {};
}

Problem Output::WriteFailure(std::error_code reason) const {
    return {Problem::Kind::File, state_->path, reason};
}

Problem Output::State::NameTemp() {
    return MakeTempName([&](const std::string &candidate) {
        return ::linkat(AT_FDCWD, ProcPath().c_str(), folder.get(), candidate.c_str(),
                        AT_SYMLINK_FOLLOW) == 0;
    });
}

Problem Output::Commit() {
    State &s = *state_;
    if (s.existing)
        return s.Replace();
    // A new document: nothing of the user's is at stake, so it is not synced (a crash can cost
    // only this document). Its name is given only now, and never over a file made meanwhile.
    if (s.tempName.empty()) {
        if (::linkat(AT_FDCWD, s.ProcPath().c_str(), s.folder.get(), s.name.c_str(),
                     AT_SYMLINK_FOLLOW) != 0)
            return {Problem::Kind::File, s.path, LastError()};
    } else {
        int moved = ::renameat2(s.folder.get(), s.tempName.c_str(), s.folder.get(), s.name.c_str(),
                                RENAME_NOREPLACE);
        if (moved != 0 && errno == EINVAL) // a file system that cannot promise it
            moved = ::renameat(s.folder.get(), s.tempName.c_str(), s.folder.get(), s.name.c_str());
        if (moved != 0)
            return {Problem::Kind::File, s.path, LastError()};
        Disarm();
        s.tempName.clear();
    }
    s.committed = true;
    return {};
}

Problem Output::State::Replace() {
    struct stat st {};
    if (!StillExisting(st))
        return {Problem::Kind::File, path, Errc::Replaced};
    struct stat current {};
    if (::fstat(existing.get(), &current) != 0)
        return {Problem::Kind::File, path, LastError()};

    // Another name of the file would keep the old document after a rename, and a file of
    // another owner that cannot be given back to them would change hands: rewrite those in place.
    bool inPlace = current.st_nlink > 1;
    if (!inPlace && ::fchown(temp.get(), current.st_uid, current.st_gid) != 0)
        inPlace = true;
    if (inPlace)
        return CopyInPlace(current);

    if (::fchmod(temp.get(), current.st_mode & 07777) != 0)
        return {Problem::Kind::File, path, LastError()};
    // The old document is replaced only by one that is on the disk.
    if (current.st_size > 0 && ::fsync(temp.get()) != 0)
        return {Problem::Kind::File, path, LastError()};
    if (tempName.empty())
        if (Problem error = NameTemp())
            return error;
    if (::renameat(folder.get(), tempName.c_str(), folder.get(), name.c_str()) != 0)
        return {Problem::Kind::File, path, LastError()};
    Disarm();
    tempName.clear();
    committed = true;
    return {};
}

Problem Output::State::CopyInPlace(const struct stat &current) {
    struct stat st {};
    if (::fstat(temp.get(), &st) != 0)
        return {Problem::Kind::File, path, LastError()};
    const off_t size = st.st_size;
    // What can be found out before the old document is touched is: a file-size limit, and the
    // room for the new one.
    rlimit limit{};
    if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        static_cast<rlim_t>(size) > limit.rlim_cur)
        return {Problem::Kind::File, path, {EFBIG, std::generic_category()}};
    if (size > current.st_size && ::fallocate(existing.get(), FALLOC_FL_KEEP_SIZE, 0, size) != 0 &&
        errno != EOPNOTSUPP && errno != ENOSYS)
        return {Problem::Kind::File, path, LastError()};

    std::vector<char> buffer(256 * 1024);
    for (off_t at = 0; at < size;) {
        const ssize_t n = ::pread(temp.get(), buffer.data(), buffer.size(), at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return {Problem::Kind::File, path, n < 0 ? LastError() : std::make_error_code(std::errc::io_error), true};
        // existing has not been written through yet, so it writes from its start.
        if (const std::error_code error =
                WriteAll(existing.get(), buffer.data(), static_cast<std::size_t>(n)))
            return {Problem::Kind::File, path, error, true};
        at += n;
    }
    if (::ftruncate(existing.get(), size) != 0 ||
        (current.st_size > 0 && ::fsync(existing.get()) != 0))
        return {Problem::Kind::File, path, LastError(), true};
    committed = true;
    return {};
}

} // namespace weavelot::file
