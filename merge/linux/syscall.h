// The Linux system calls the engine makes, each retried in one place when a signal interrupts
// it, and each passing through a seam where a test can make it fail or be interrupted.
#pragma once

#include <cstddef>
#include <functional>
#include <sys/stat.h>
#include <sys/types.h>

struct statvfs;

namespace weavelot::sys {

/// Every kind of call the engine makes.
enum class Call {
    Open,
    Stat,
    Read,
    Write,
    ReadLink,
    Link,
    Rename,
    Unlink,
    Sync,
    SyncRange,
    Allocate,
    Truncate,
    Chown,
    Chmod,
    GetXattr,
    SetXattr,
    Lock,
    Close,
    Seek,
};

/// Asked before each call: 0 makes it; an errno value fails it with that error, EINTR as though
/// a signal had interrupted it (so it is made again). `fd` is the descriptor the call is about
/// (the folder for a call with a name, -1 for none), `name` its name or null.
using Fault = std::function<int(Call call, int fd, const char *name)>;
/// Only tests set one; an empty one makes every call.
void SetFault(Fault fault);

int Open(int folder, const char *name, int flags, mode_t mode = 0);
int Fstat(int fd, struct stat &st);
int Fstatat(int folder, const char *name, struct stat &st, int flags);
int Fstatvfs(int fd, struct statvfs &st);
ssize_t Read(int fd, void *data, std::size_t size);
ssize_t Pread(int fd, void *data, std::size_t size, off_t at);
off_t Seek(int fd, off_t at);
/// Writes all bytes; -1 once a write fails.
ssize_t WriteAll(int fd, const void *data, std::size_t size);
ssize_t ReadLink(int folder, const char *name, char *target, std::size_t size);
int Link(int fromFolder, const char *from, int toFolder, const char *to, int flags);
int Rename(int fromFolder, const char *from, int toFolder, const char *to, unsigned flags);
int Unlink(int folder, const char *name);
int Fsync(int fd);
int SyncRange(int fd, off_t at, off_t size, unsigned flags);
int Fallocate(int fd, int mode, off_t at, off_t size);
int Ftruncate(int fd, off_t size);
int Fchown(int fd, uid_t owner, gid_t group);
int Fchmod(int fd, mode_t mode);
ssize_t GetXattr(int fd, const char *name, void *value, std::size_t size);
int SetXattr(int fd, const char *name, const void *value, std::size_t size);
int RemoveXattr(int fd, const char *name);
int Flock(int fd, int operation);
/// Never made again after EINTR: Linux has released the descriptor by then, and it may be
/// another file's already.
int Close(int fd);

} // namespace weavelot::sys
