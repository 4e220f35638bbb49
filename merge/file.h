// The engine's one view of files: pages opened for reading, and the document's file, written
// beside the output and put in its place only once it is complete. Each system has its own
// implementation (linux/, windows/).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "buffer.h"
#include "textfile.h"
#include <weavelot/merge.h>

namespace weavelot::file {

/// Reasons of the engine's own, beside the system's.
enum class Errc {
    NotRegularFile = 1, ///< a folder, a device, a FIFO...
    IsPage,             ///< the output is one of the pages to merge
    IsDocument,         ///< the page is the document being written
    Replaced,           ///< the output was replaced by another file during the merge
    UnknownEncoding,    ///< the page's character encoding has no converter on this system
};
std::error_code make_error_code(Errc e);

/// An open file descriptor (a handle on Windows), closed when it goes.
class Descriptor {
public:
#ifdef _WIN32
    using Native = void *; ///< a HANDLE
    static constexpr Native kNone = nullptr;
#else
    using Native = int;
    static constexpr Native kNone = -1;
#endif

    Descriptor() = default;
    /// Takes over fd; a failed open's answer (-1, INVALID_HANDLE_VALUE) holds nothing.
    explicit Descriptor(Native fd) : fd_(Valid(fd) ? fd : kNone) {}
    ~Descriptor() {
        Reset();
    }
    Descriptor(Descriptor &&other) noexcept : fd_(other.fd_) {
        other.fd_ = kNone;
    }
    Descriptor &operator=(Descriptor &&other) noexcept;

    Native get() const {
        return fd_;
    }
    explicit operator bool() const {
        return Valid(fd_);
    }
    /// Closes the descriptor held, if any, and holds fd instead.
    void Reset(Native fd = kNone);
    /// Closes the descriptor and tells why that failed (a write-back that failed, on some file
    /// systems).
    std::error_code Close();

private:
#ifdef _WIN32
    static bool Valid(Native h) {
        return h != kNone && h != reinterpret_cast<Native>(-1);
    }
#else
    static bool Valid(Native fd) {
        return fd >= 0;
    }
#endif

    Native fd_ = kNone;
};

/// Which file an open descriptor is, whatever its names: its device (the volume's serial number
/// on Windows) and its number there, which takes 128 bits on some Windows file systems.
struct Identity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t inodeHigh = 0;
    bool operator==(const Identity &o) const {
        return device == o.device && inode == o.inode && inodeHigh == o.inodeHigh;
    }
};

/// A page open for reading.
class Page {
public:
    Page() = default;
    /// Takes over an open descriptor, and asks the system which file it is and its size.
    explicit Page(Descriptor fd);
    /// Takes over an open descriptor of the file with that identity, `size` bytes long when
    /// it was looked at.
    Page(Descriptor fd, const Identity &identity, std::uint64_t size)
        : fd_(std::move(fd)), identity_(identity), size_(size) {}

    /// Reads up to size bytes; got is 0 at the end of the page.
    std::error_code Read(char *data, std::size_t size, std::size_t &got);
    /// Reads on from the page's start again.
    std::error_code Rewind();
    /// Whether the page is known to have ended: a read that got less than it asked for reached
    /// the size the page had when it was looked at, so no read is made to hear of its end.
    bool AtEnd() const { return ended_; }
    const Identity &identity() const { return identity_; }
    std::uint64_t size() const { return size_; }

private:
    /// One read of the system's.
    std::error_code ReadSome(char *data, std::size_t size, std::size_t &got);
    /// The system's move to the start.
    std::error_code SeekToStart();

    Descriptor fd_;
    Identity identity_;
    std::uint64_t size_ = 0;
    std::uint64_t read_ = 0;
    bool ended_ = false;
};

/// Opens regular files for reading, one at a time, for one thread, keeping what makes the next
/// open cheaper. Anything else is refused before it is opened, so no device is ever opened and
/// no FIFO blocks, and again on the open descriptor.
class PageOpener {
public:
    std::error_code Open(const std::string &path, Page &page);

private:
#ifndef _WIN32
    Descriptor fds_; // /proc/self/fd, opened with the first regular page
    bool noFds_ = false;
#endif
};

/// Where the document's bytes go.
class Document : public Sink {
public:
    /// Whether the page is the document, or the file it is to replace: reading it would copy
    /// the document into itself.
    virtual bool Holds(const Page &page) const = 0;
    /// Puts the complete document in place, using `scratch` where it must copy.
    virtual Problem Commit(Buffer scratch) = 0;
    /// How a failed write of the document's bytes is told.
    virtual Problem WriteFailure(std::error_code reason) const = 0;
};

/// The document written straight to a descriptor that the caller keeps open.
class Stream : public Document {
public:
    /// Fails when fd is not open.
    Problem Open(int fd);
    bool Holds(const Page &page) const override;
    std::error_code Put(const char *data, std::size_t size) override;
    /// Nothing to do: every byte has gone out already.
    Problem Commit(Buffer) override { return {}; }
    Problem WriteFailure(std::error_code reason) const override {
        return {Problem::Kind::Stream, {}, reason};
    }

private:
    Descriptor::Native fd_ = Descriptor::kNone; // not ours: the caller closes it
    bool regular_ = false;                      // only a regular file can also be a page
    Identity identity_;
};

/// The document's file. Until Commit it has no name of its own where the file system allows
/// that, so an interrupted merge leaves nothing behind; an uncommitted document is discarded
/// when the Output goes, and the output stays as it was.
class Output : public Document {
public:
    Output();
    ~Output() override;
    Output(const Output &) = delete;
    Output &operator=(const Output &) = delete;

    /// Gets ready to write the document that is to become, or replace, path. An existing output
    /// must be a regular file that the kernel lets this process open for writing, and none of
    /// the pages.
    Problem Create(const std::string &path, const std::vector<std::string> &pages);
    bool Holds(const Page &page) const override;
    /// Appends bytes to the document.
    std::error_code Put(const char *data, std::size_t size) override;
    Problem Commit(Buffer scratch) override;
    /// The output is left as it was: the bytes go to a file of their own until Commit.
    Problem WriteFailure(std::error_code reason) const override;

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace weavelot::file

namespace std {
template <> struct is_error_code_enum<weavelot::file::Errc> : true_type {};
} // namespace std
