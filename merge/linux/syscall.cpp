/*
 * Each system call the engine makes is wrapped in a thin function that goes through Made, which
 * first asks the test hook whether to fail the call, then makes it, and repeats while the result
 * is negative with errno EINTR. An injected EINTR is therefore retried just like a real
 * interruption. WriteAll also loops over partial writes. Close skips Made, so it is never retried.
 */
#include "syscall.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <utility>

namespace weavelot::sys {

namespace {

// One hook for the whole process, read before every call; while it is empty, nothing is injected.
Fault gFault;

// Makes the call, again for as long as a signal interrupts it. A failure that a test injects
// takes the same way as the system's.
template <typename Make> auto Made(Call call, int fd, const char *name, Make make) {
    using Result = decltype(make());
    for (;;) {
        // The hook is asked again on each pass, so a hook that answers EINTR once and then 0 makes
        // the real call on the second pass.
        const int injected = gFault ? gFault(call, fd, name) : 0;
        if (injected)
            errno = injected;
        // An injected failure returns -1 with errno set and makes no call, so callers take the
        // same path as for the system's own failure.
        const Result result = injected ? static_cast<Result>(-1) : make();
        // Only a negative result with EINTR repeats; a read returning 0 or a short count goes back
        // to the caller as it is.
        if (result < 0 && errno == EINTR)
            continue;
        return result;
    }
}

} // namespace

void SetFault(Fault fault) {
    gFault = std::move(fault);
}

int Open(int folder, const char *name, int flags, mode_t mode) {
    return Made(Call::Open, folder, name, [&] { return ::openat(folder, name, flags, mode); });
}

int Fstat(int fd, struct stat &st) {
    return Made(Call::Stat, fd, nullptr, [&] { return ::fstat(fd, &st); });
}

int Fstatat(int folder, const char *name, struct stat &st, int flags) {
    return Made(Call::Stat, folder, name, [&] { return ::fstatat(folder, name, &st, flags); });
}

int Fstatvfs(int fd, struct statvfs &st) {
    return Made(Call::Stat, fd, nullptr, [&] { return ::fstatvfs(fd, &st); });
}

ssize_t Read(int fd, void *data, std::size_t size) {
    return Made(Call::Read, fd, nullptr, [&] { return ::read(fd, data, size); });
}

ssize_t Pread(int fd, void *data, std::size_t size, off_t at) {
    return Made(Call::Read, fd, nullptr, [&] { return ::pread(fd, data, size, at); });
}

off_t Seek(int fd, off_t at) {
    return Made(Call::Seek, fd, nullptr, [&] { return ::lseek(fd, at, SEEK_SET); });
}

ssize_t WriteAll(int fd, const void *data, std::size_t size) {
    const char *bytes = static_cast<const char *>(data);
    std::size_t left = size;
    while (left > 0) {
        // Each pass writes only what is left: if a write of 10 bytes takes 3, the next write is
        // asked for the remaining 7, starting 3 bytes further on.
        const ssize_t n = Made(Call::Write, fd, nullptr, [&] { return ::write(fd, bytes, left); });
        if (n < 0)
            return -1;
        bytes += n;
        left -= static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(size);
}

ssize_t ReadLink(int folder, const char *name, char *target, std::size_t size) {
    return Made(Call::ReadLink, folder, name,
                [&] { return ::readlinkat(folder, name, target, size); });
}

int Link(int fromFolder, const char *from, int toFolder, const char *to, int flags) {
    // Link and Rename give the hook the destination folder and name, so a test can pick a call by
    // where the name goes.
    return Made(Call::Link, toFolder, to,
                [&] { return ::linkat(fromFolder, from, toFolder, to, flags); });
}

int Rename(int fromFolder, const char *from, int toFolder, const char *to, unsigned flags) {
    return Made(Call::Rename, toFolder, to, [&] {
        // With flags of 0 the plain renameat is made, so renameat2 is used only when a flag such
        // as RENAME_NOREPLACE is asked for.
        return flags ? ::renameat2(fromFolder, from, toFolder, to, flags)
                     : ::renameat(fromFolder, from, toFolder, to);
    });
}

int Unlink(int folder, const char *name) {
    return Made(Call::Unlink, folder, name, [&] { return ::unlinkat(folder, name, 0); });
}

int Fsync(int fd) {
    return Made(Call::Sync, fd, nullptr, [&] { return ::fsync(fd); });
}

int SyncRange(int fd, off_t at, off_t size, unsigned flags) {
    return Made(Call::SyncRange, fd, nullptr,
                [&] { return ::sync_file_range(fd, at, size, flags); });
}

int Fallocate(int fd, int mode, off_t at, off_t size) {
    return Made(Call::Allocate, fd, nullptr, [&] { return ::fallocate(fd, mode, at, size); });
}

int Ftruncate(int fd, off_t size) {
    return Made(Call::Truncate, fd, nullptr, [&] { return ::ftruncate(fd, size); });
}

int Fchown(int fd, uid_t owner, gid_t group) {
    return Made(Call::Chown, fd, nullptr, [&] { return ::fchown(fd, owner, group); });
}

int Fchmod(int fd, mode_t mode) {
    return Made(Call::Chmod, fd, nullptr, [&] { return ::fchmod(fd, mode); });
}

ssize_t GetXattr(int fd, const char *name, void *value, std::size_t size) {
    return Made(Call::GetXattr, fd, name, [&] { return ::fgetxattr(fd, name, value, size); });
}

int SetXattr(int fd, const char *name, const void *value, std::size_t size) {
    return Made(Call::SetXattr, fd, name, [&] { return ::fsetxattr(fd, name, value, size, 0); });
}

int RemoveXattr(int fd, const char *name) {
    // Removal is reported to the hook as Call::SetXattr, so a hook that fails SetXattr fails
    // RemoveXattr as well.
    return Made(Call::SetXattr, fd, name, [&] { return ::fremovexattr(fd, name); });
}

int Flock(int fd, int operation) {
    return Made(Call::Lock, fd, nullptr, [&] { return ::flock(fd, operation); });
}

int Close(int fd) {
    if (gFault) {
        // An injected error other than EINTR still closes the descriptor, then reports that error;
        // an injected EINTR falls through to the real close, which counts EINTR as success.
        if (const int error = gFault(Call::Close, fd, nullptr); error && error != EINTR) {
            ::close(fd);
            errno = error;
            return -1;
        }
    }
    // An interrupted close has still closed; what it could not say is not known.
    return ::close(fd) == 0 || errno == EINTR ? 0 : -1;
}

} // namespace weavelot::sys
