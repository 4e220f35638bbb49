// Where the document goes on Linux: a new file, a replacement renamed over the old one, or the
// old file rewritten in place. Until Commit the document is a file without a name where the file
// system allows that, else a hidden name beside the output, private to the user.
#include "../file.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <random>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

#include "../buffer.h"
#include "linux.h"
#include "syscall.h"
#include "tempfile.h"

namespace weavelot::file {

namespace {

constexpr const char kAclName[] = "system.posix_acl_access";

std::string FolderOf(const std::string &path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string &path) {
    return path.substr(path.rfind('/') + 1);
}

bool NoUnnamedFiles(int error) {
    // What open(O_TMPFILE) gives on file systems, or kernels, without unnamed files.
    return error == EOPNOTSUPP || error == EISDIR || error == EINVAL;
}

Problem FileProblem(const std::string &path, std::error_code reason, bool partial = false) {
    return {Problem::Kind::File, path, reason, partial};
}

Problem FolderProblem(const std::string &path, std::error_code reason) {
    return {Problem::Kind::Folder, path, reason};
}

// The mode a new file gets from open(O_CREAT, 0666): the process's umask, read by setting it.
mode_t NewFileMode() {
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return 0666 & ~mask;
}

} // namespace

struct Output::State {
    // Declared first, so that it goes last, after every name it guards.
    tempfile::SignalGuard signals;

    std::string path;       // the output, as the caller named it
    std::string folderPath; // the folder the document goes into, for messages
    Descriptor folder;      // that folder, found one link at a time
    std::string name;       // the document's name there

    Descriptor existing; // the file the document replaces, open for writing
    struct stat existingStat {};
    tempfile::Name placeholder; // existing, made through a link to nothing

    Descriptor temp; // the document
    tempfile::Name tempName;
    std::string tempText; // tempName's text, empty while the document has no name
    Identity tempIdentity;
    mode_t newMode = 0; // a new document's with a name, given at Commit
    bool syncs = false; // it replaces content, so it will be synced
    off_t written = 0;
    off_t flushed = 0;

    std::minstd_rand random{std::random_device{}()};

    Problem Locate(const std::string &from);
    Problem OpenExisting(bool dangling, const struct stat &before);
    Problem CheckExisting(bool dangling, const struct stat &before);
    // Whether the output's name in the folder still leads to the file opened as existing.
    Problem StillExisting() const;
    template <typename Make> Problem MakeTempName(Make make);
    Problem CreateTemp();
    Problem NameTemp();
    Problem CommitNew();
    Problem Replace(Buffer scratch);
    Problem CopyAcl();
    Problem CopyInPlace(Buffer buffer);
    std::string RandomName();
};

Output::Output() : state_(std::make_unique<State>()) {}

Output::~Output() = default;

std::string Output::State::RandomName() {
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string made = ".weavelot-";
    for (int i = 0; i < 6; ++i)
        made += kLetters[random() % (sizeof kLetters - 1)];
    return made;
}

// Finds the folder and the name that `from` leads to, following links one at a time from folder
// descriptors, never as a whole path, which may be longer than the system takes.
Problem Output::State::Locate(const std::string &from) {
    folderPath = FolderOf(from);
    name = NameOf(from);
    folder.Reset(sys::Open(AT_FDCWD, folderPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder)
        return FolderProblem(folderPath, LastError());
    for (int links = 0;; ++links) {
        struct stat st {};
        if (sys::Fstatat(folder.get(), name.c_str(), st, AT_SYMLINK_NOFOLLOW) != 0)
            return errno == ENOENT ? Problem() : FileProblem(path, LastError());
        if (!S_ISLNK(st.st_mode))
            return {};
        if (links == 40)
            return FileProblem(path, {ELOOP, std::generic_category()});
        char target[PATH_MAX];
        const ssize_t n = sys::ReadLink(folder.get(), name.c_str(), target, sizeof target);
        if (n < 0)
            return FileProblem(path, LastError());
        std::string next(target, static_cast<std::size_t>(n));
        while (next.size() > 1 && next.back() == '/')
            next.pop_back();
        const std::string nextFolder = FolderOf(next);
        Descriptor found(sys::Open(next[0] == '/' ? AT_FDCWD : folder.get(), nextFolder.c_str(),
                                   O_PATH | O_DIRECTORY | O_CLOEXEC));
        folderPath = next[0] == '/'      ? nextFolder
                     : nextFolder == "." ? folderPath
                                         : folderPath + "/" + nextFolder;
        if (!found)
            return FolderProblem(folderPath, LastError());
        folder = std::move(found);
        name = NameOf(next);
    }
}

Problem Output::State::OpenExisting(bool dangling, const struct stat &before) {
    // Where a link to nothing leads, before anything is made there.
    if (dangling)
        if (Problem problem = Locate(path))
            return problem;
    // Opened, not truncated, through the kernel, so that its permissions and its rules on links
    // and on files in shared folders decide, as for the shell's ">", whether it may be written.
    // Through a link to nothing this makes the link's target, which stands in until Commit.
    tempfile::SignalsHeld held;
    existing.Reset(sys::Open(AT_FDCWD, path.c_str(),
                             O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666));
    if (!existing)
        return FileProblem(path, LastError());
    Problem problem = CheckExisting(dangling, before);
    if (problem && dangling) {
        // The stand-in made above goes again, if it is still the empty file this made.
        struct stat made {
        }, there{};
        if (sys::Fstat(existing.get(), made) == 0 &&
            sys::Fstatat(folder.get(), name.c_str(), there, AT_SYMLINK_NOFOLLOW) == 0 &&
            IdentityOf(made) == IdentityOf(there) && there.st_size == 0)
            sys::Unlink(folder.get(), name.c_str());
    }
    return problem;
}

Problem Output::State::CheckExisting(bool dangling, const struct stat &before) {
    if (sys::Fstat(existing.get(), existingStat) != 0)
        return FileProblem(path, LastError());
    if (!S_ISREG(existingStat.st_mode))
        return FileProblem(path, Errc::NotRegularFile);
    if (!dangling) {
        if (!(IdentityOf(existingStat) == IdentityOf(before)))
            return FileProblem(path, Errc::Replaced);
        if (Problem problem = Locate(path))
            return problem;
    }
    if (Problem problem = StillExisting())
        return problem;
    if (dangling &&
        !placeholder.Arm(folder.get(), name, existingStat.st_dev, existingStat.st_ino, true))
        return FileProblem(path, {EMFILE, std::generic_category()});
    return {};
}

Problem Output::State::StillExisting() const {
    struct stat st {};
    if (sys::Fstatat(folder.get(), name.c_str(), st, AT_SYMLINK_NOFOLLOW) != 0)
        return FileProblem(path, errno == ENOENT ? make_error_code(Errc::Replaced) : LastError());
    if (!(IdentityOf(st) == IdentityOf(existingStat)))
        return FileProblem(path, Errc::Replaced);
    return {};
}

template <typename Make> Problem Output::State::MakeTempName(Make make) {
    // No signal may find a name made but not yet armed.
    tempfile::SignalsHeld held;
    for (int tries = 0; tries < 100; ++tries) {
        const std::string candidate = RandomName();
        struct stat st {};
        if (make(candidate, st)) {
            if (!tempName.Arm(folder.get(), candidate, st.st_dev, st.st_ino)) {
                sys::Unlink(folder.get(), candidate.c_str());
                return FolderProblem(folderPath, {EMFILE, std::generic_category()});
            }
            tempText = candidate;
            return {};
        }
        if (errno != EEXIST)
            break;
    }
    return FolderProblem(folderPath, LastError());
}

Problem Output::State::CreateTemp() {
    // A file without a name can be seen by no one; a named one is private until Commit.
    temp.Reset(sys::Open(folder.get(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666));
    struct stat st {};
    if (temp) {
        // It is named at Commit through /proc, which a chroot or a sandbox may lack.
        struct stat named {};
        if (sys::Fstat(temp.get(), st) != 0)
            return FileProblem(path, LastError());
        if (sys::Fstatat(AT_FDCWD, ProcPath(temp.get()).c_str(), named, 0) != 0 ||
            !(IdentityOf(named) == IdentityOf(st)))
            temp.Reset();
    } else if (!NoUnnamedFiles(errno)) {
        return FolderProblem(folderPath, LastError());
    }
    if (!temp) {
        if (!existing)
            newMode = NewFileMode();
        if (Problem problem = MakeTempName([&](const std::string &candidate, struct stat &made) {
                temp.Reset(sys::Open(folder.get(), candidate.c_str(),
                                     O_RDWR | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0600));
                if (!temp)
                    return false;
                if (sys::Fstat(temp.get(), made) == 0)
                    return true;
                // Made but not known: it is this merge's all the same.
                const int error = errno;
                temp.Reset();
                sys::Unlink(folder.get(), candidate.c_str());
                errno = error;
                return false;
            }))
            return problem;
        if (sys::Fstat(temp.get(), st) != 0)
            return FileProblem(path, LastError());
    }
    tempIdentity = IdentityOf(st);
    return {};
}

Problem Output::Create(const std::string &path, const std::vector<std::string> &pages) {
    State &s = *state_;
    s.path = path;
    struct stat st {};
    if (sys::Fstatat(AT_FDCWD, path.c_str(), st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT)
            return FileProblem(path, LastError());
        if (Problem problem = s.Locate(path))
            return problem;
    } else {
        bool dangling = false;
        if (S_ISLNK(st.st_mode) && sys::Fstatat(AT_FDCWD, path.c_str(), st, 0) != 0) {
            if (errno != ENOENT)
                return FileProblem(path, LastError());
            dangling = true;
        } else {
            if (!S_ISREG(st.st_mode))
                return FileProblem(path, Errc::NotRegularFile);
            // Before the output is opened for writing, so that a page is never written to.
            for (const std::string &page : pages) {
                struct stat pageStat {};
                if (sys::Fstatat(AT_FDCWD, page.c_str(), pageStat, 0) == 0 &&
                    IdentityOf(pageStat) == IdentityOf(st))
                    return FileProblem(path, Errc::IsPage);
            }
        }
        if (Problem problem = s.OpenExisting(dangling, st))
            return problem;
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
    if (sys::WriteAll(s.temp.get(), data, size) < 0)
        return LastError();
    s.written += static_cast<off_t>(size);
    // A document that will be synced goes to the disk while the rest is copied: each stretch is
    // started as soon as it is written, and the one before it waited for, so that the disk is
    // kept busy and the pages waiting for it stay few (half the system time, and the final sync
    // has little left to do).
    constexpr off_t kStretch = 8 << 20;
    if (s.syncs && s.written - s.flushed >= kStretch) {
        if (s.flushed >= kStretch)
            sys::SyncRange(s.temp.get(), s.flushed - kStretch, kStretch,
                           SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE |
                               SYNC_FILE_RANGE_WAIT_AFTER);
        sys::SyncRange(s.temp.get(), s.flushed, s.written - s.flushed, SYNC_FILE_RANGE_WRITE);
        s.flushed = s.written;
    }
    return {};
}

Problem Output::WriteFailure(std::error_code reason) const {
    return FileProblem(state_->path, reason);
}

Problem Output::State::NameTemp() {
    return MakeTempName([&](const std::string &candidate, struct stat &made) {
        made.st_dev = static_cast<dev_t>(tempIdentity.device);
        made.st_ino = static_cast<ino_t>(tempIdentity.inode);
        return sys::Link(AT_FDCWD, ProcPath(temp.get()).c_str(), folder.get(), candidate.c_str(),
                         AT_SYMLINK_FOLLOW) == 0;
    });
}

Problem Output::Commit(Buffer scratch) {
    State &s = *state_;
    Problem problem = s.existing ? s.Replace(scratch) : s.CommitNew();
    if (!problem)
        s.placeholder.Keep();
    return problem;
}

// A new document: nothing of the user's is at stake, so it is not synced (a crash can cost only
// this document). It takes its name only now, and never over a file made meanwhile.
Problem Output::State::CommitNew() {
    if (tempText.empty()) {
        if (sys::Link(AT_FDCWD, ProcPath(temp.get()).c_str(), folder.get(), name.c_str(),
                      AT_SYMLINK_FOLLOW) != 0)
            return FileProblem(path, LastError());
        // What the file system could not write back is told at the close; the document that
        // lacks it goes again.
        if (const std::error_code error = temp.Close()) {
            tempfile::SignalsHeld held;
            struct stat st {};
            if (sys::Fstatat(folder.get(), name.c_str(), st, AT_SYMLINK_NOFOLLOW) == 0 &&
                IdentityOf(st) == tempIdentity)
                sys::Unlink(folder.get(), name.c_str());
            return FileProblem(path, error);
        }
        return {};
    }
    if (sys::Fchmod(temp.get(), newMode) != 0)
        return FileProblem(path, LastError());
    if (const std::error_code error = temp.Close())
        return FileProblem(path, error);
    int moved =
        sys::Rename(folder.get(), tempText.c_str(), folder.get(), name.c_str(), RENAME_NOREPLACE);
    if (moved != 0 && errno == EINVAL) // a file system that cannot promise it
        moved = sys::Rename(folder.get(), tempText.c_str(), folder.get(), name.c_str(), 0);
    if (moved != 0)
        return FileProblem(path, LastError());
    tempName.Keep();
    return {};
}

Problem Output::State::Replace(Buffer scratch) {
    struct stat current {};
    if (sys::Fstat(existing.get(), current) != 0)
        return FileProblem(path, LastError());
    // Another name of the file would keep the old document after a rename, and a file of
    // another owner that cannot be given back to them would change hands: rewrite those in place.
    if (current.st_nlink > 1 || sys::Fchown(temp.get(), current.st_uid, current.st_gid) != 0)
        return CopyInPlace(scratch);
    // After the owner, which clears the set-user and set-group bits.
    if (sys::Fchmod(temp.get(), current.st_mode & 07777) != 0)
        return FileProblem(path, LastError());
    if (Problem problem = CopyAcl())
        return problem;
    // The old document is replaced only by one that is on the disk.
    if (current.st_size > 0 && sys::Fsync(temp.get()) != 0)
        return FileProblem(path, LastError());
    if (tempText.empty())
        if (Problem problem = NameTemp())
            return problem;
    if (const std::error_code error = temp.Close())
        return FileProblem(path, error);
    // Once more after the slowest step: a file saved there meanwhile is not the user's to lose.
    if (Problem problem = StillExisting())
        return problem;
    if (sys::Rename(folder.get(), tempText.c_str(), folder.get(), name.c_str(), 0) != 0)
        return FileProblem(path, LastError());
    tempName.Keep();
    return {};
}

// The old document's access list, or none where it had none: neither narrower nor wider.
Problem Output::State::CopyAcl() {
    std::vector<char> acl(256);
    ssize_t size;
    while ((size = sys::GetXattr(existing.get(), kAclName, acl.data(), acl.size())) < 0 &&
           errno == ERANGE)
        acl.resize(acl.size() * 4);
    if (size >= 0) {
        if (sys::SetXattr(temp.get(), kAclName, acl.data(), static_cast<std::size_t>(size)) != 0)
            return FileProblem(path, LastError());
        return {};
    }
    if (errno == EOPNOTSUPP)
        return {};
    // The folder's default list may have given the new one a list of its own.
    if (errno != ENODATA ||
        (sys::RemoveXattr(temp.get(), kAclName) != 0 && errno != ENODATA && errno != EOPNOTSUPP))
        return FileProblem(path, LastError());
    return {};
}

Problem Output::State::CopyInPlace(Buffer buffer) {
    // Another merge into this file waits here until this one is done, and the other way round.
    if (sys::Flock(existing.get(), LOCK_EX) != 0)
        return FileProblem(path, LastError());
    struct stat current {
    }, st{};
    if (sys::Fstat(existing.get(), current) != 0 || sys::Fstat(temp.get(), st) != 0)
        return FileProblem(path, LastError());
    const off_t size = st.st_size;
    // What can be found out before the old document is touched is: a file-size limit, and the
    // room for every block of the new one, holes of the old one included.
    rlimit limit{};
    if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        static_cast<rlim_t>(size) > limit.rlim_cur)
        return FileProblem(path, {EFBIG, std::generic_category()});
    if (size > 0 && sys::Fallocate(existing.get(), FALLOC_FL_KEEP_SIZE, 0, size) != 0) {
        if (errno != EOPNOTSUPP && errno != ENOSYS)
            return FileProblem(path, LastError());
        struct statvfs disk {};
        const off_t have = std::min<off_t>(size, current.st_blocks * 512);
        if (sys::Fstatvfs(existing.get(), disk) == 0 &&
            static_cast<unsigned long long>(size - have) >
                static_cast<unsigned long long>(geteuid() == 0 ? disk.f_bfree : disk.f_bavail) *
                    disk.f_frsize)
            return FileProblem(path, {ENOSPC, std::generic_category()});
    }

    // A signal that would end the process waits until the rewrite is whole.
    tempfile::SignalsHeld held;
    for (off_t at = 0; at < size;) {
        const ssize_t n = sys::Pread(temp.get(), buffer.data, buffer.size, at);
        if (n <= 0)
            return FileProblem(
                path, n < 0 ? LastError() : std::make_error_code(std::errc::io_error), at > 0);
        // existing has not been written through yet, so it writes from its start.
        if (sys::WriteAll(existing.get(), buffer.data, static_cast<std::size_t>(n)) < 0)
            return FileProblem(path, LastError(), true);
        at += n;
    }
    if (sys::Ftruncate(existing.get(), size) != 0 ||
        (current.st_size > 0 && sys::Fsync(existing.get()) != 0))
        return FileProblem(path, LastError(), true);
    if (const std::error_code error = existing.Close())
        return FileProblem(path, error, true);
    return {};
}

} // namespace weavelot::file
