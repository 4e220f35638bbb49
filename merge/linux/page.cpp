// Descriptors, pages and the document written to a descriptor, on Linux.
#include "../file.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "linux.h"
#include "syscall.h"

namespace weavelot {

void ReserveStandardStreams() {
    // A closed one would be the next file opened, and messages meant for it would land there.
    // The null device is opened the other way round, so that using the stream still fails as
    // on a closed one (EBADF), as the GNU tools do.
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF)
            continue;
        const int opened = ::open("/dev/null", fd == STDIN_FILENO ? O_WRONLY : O_RDONLY);
        if (opened >= 0 && opened != fd) // another thread took the number first
            ::close(opened);
    }
}

namespace file {

std::error_code LastError() {
    return {errno, std::generic_category()};
}

Identity IdentityOf(const struct stat &st) {
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

std::string ProcPath(int fd) {
    return "/proc/self/fd/" + std::to_string(fd);
}

Descriptor &Descriptor::operator=(Descriptor &&other) noexcept {
    if (this != &other) {
        Reset(other.fd_);
        other.fd_ = -1;
    }
    return *this;
}

void Descriptor::Reset(int fd) {
    if (fd_ >= 0)
        sys::Close(fd_);
    fd_ = fd;
}

std::error_code Descriptor::Close() {
    const int fd = fd_;
    fd_ = -1;
    if (fd >= 0 && sys::Close(fd) != 0)
        return LastError();
    return {};
}

Page::Page(Descriptor fd) : fd_(std::move(fd)) {
    struct stat st {};
    if (sys::Fstat(fd_.get(), st) == 0) {
        identity_ = IdentityOf(st);
        size_ = S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0;
    }
}

std::error_code Page::ReadSome(char *data, std::size_t size, std::size_t &got) {
    const ssize_t n = sys::Read(fd_.get(), data, size);
    got = n < 0 ? 0 : static_cast<std::size_t>(n);
    return n < 0 ? LastError() : std::error_code();
}

std::error_code Page::SeekToStart() {
    return sys::Seek(fd_.get(), 0) < 0 ? LastError() : std::error_code();
}

std::error_code PageOpener::Open(const std::string &path, Page &page) {
    // A path descriptor opens nothing: no device is opened and no FIFO's writer let go. Only a
    // regular file is opened for reading, through that descriptor, so it is the file that was
    // looked at even if the name is given to something else meanwhile.
    Descriptor at(sys::Open(AT_FDCWD, path.c_str(), O_PATH | O_CLOEXEC));
    if (!at)
        return LastError();
    struct stat st {};
    if (sys::Fstat(at.get(), st) != 0)
        return LastError();
    if (!S_ISREG(st.st_mode))
        return Errc::NotRegularFile;
    // /proc/self/fd is looked up once, not at every page.
    if (!fds_ && !noFds_) {
        fds_.Reset(sys::Open(AT_FDCWD, "/proc/self/fd", O_PATH | O_DIRECTORY | O_CLOEXEC));
        noFds_ = !fds_ && errno == ENOENT;
    }
    Descriptor fd;
    if (fds_) {
        fd.Reset(sys::Open(fds_.get(), std::to_string(at.get()).c_str(),
                           O_RDONLY | O_NOCTTY | O_CLOEXEC));
    } else if (noFds_) {
        // No /proc: the name is opened again, without waiting for a writer, and the file it gives
        // must be the one looked at.
        fd.Reset(sys::Open(AT_FDCWD, path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        struct stat opened {};
        if (fd && (sys::Fstat(fd.get(), opened) != 0 || !(IdentityOf(opened) == IdentityOf(st))))
            return Errc::NotRegularFile;
    }
    if (!fd)
        return LastError();
    page = Page(std::move(fd), IdentityOf(st), static_cast<std::uint64_t>(st.st_size));
    return {};
}

Problem Stream::Open(int fd) {
    struct stat st {};
    if (sys::Fstat(fd, st) != 0)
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
    if (sys::WriteAll(fd_, data, size) < 0)
        return LastError();
    return {};
}

} // namespace file
} // namespace weavelot
