// Handles, pages and the document written to a descriptor, on Windows.
#include "../file.h"

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <io.h>

#include "win32.h"

namespace weavelot {

void ReserveStandardStreams() {
    // The C runtime keeps 0, 1 and 2 for the standard streams even where the process has none,
    // but one closed since would be the next descriptor opened. The null device is opened the
    // other way round, so that using the stream still fails as on a closed one.
    for (int fd = 0; fd <= 2; ++fd) {
        if (_get_osfhandle(fd) != -1)
            continue;
        const int opened = _wopen(L"NUL", fd == 0 ? _O_WRONLY : _O_RDONLY);
        if (opened >= 0 && opened != fd)
            _close(opened);
    }
}

namespace file {

std::error_code LastError() {
    return {static_cast<int>(GetLastError()), std::system_category()};
}

bool IdentityOf(HANDLE handle, Identity &identity) {
    // The 128-bit id where the file system has one (ReFS), else the 64-bit index.
    // Wine answers all zeros for a standard handle it was given by the system it runs on.
    FILE_ID_INFO id{};
    const FILE_ID_INFO none{};
    if (GetFileInformationByHandleEx(handle, FileIdInfo, &id, sizeof id) &&
        std::memcmp(&id, &none, sizeof id) != 0) {
        std::uint64_t low = 0, high = 0;
        static_assert(sizeof id.FileId.Identifier == sizeof low + sizeof high);
        std::copy_n(id.FileId.Identifier, sizeof low, reinterpret_cast<BYTE *>(&low));
        std::copy_n(id.FileId.Identifier + sizeof low, sizeof high,
                    reinterpret_cast<BYTE *>(&high));
        identity = {id.VolumeSerialNumber, low, high};
        return true;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handle, &info))
        return false;
    identity = {info.dwVolumeSerialNumber,
                (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow, 0};
    return true;
}

bool IsRegularFile(HANDLE handle) {
    if (GetFileType(handle) != FILE_TYPE_DISK)
        return false;
    FILE_BASIC_INFO basic{};
    return GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic) &&
           !(basic.FileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::error_code WriteAll(HANDLE handle, const char *data, std::size_t size) {
    while (size > 0) {
        DWORD n = 0;
        const DWORD asked = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
        if (!WriteFile(handle, data, asked, &n, nullptr))
            return LastError();
        if (n == 0)
            return {ERROR_WRITE_FAULT, std::system_category()};
        data += n;
        size -= n;
    }
    return {};
}

Descriptor &Descriptor::operator=(Descriptor &&other) noexcept {
    if (this != &other) {
        Reset(other.fd_);
        other.fd_ = kNone;
    }
    return *this;
}

void Descriptor::Reset(Native fd) {
    if (Valid(fd_))
        CloseHandle(fd_);
    fd_ = Valid(fd) ? fd : kNone;
}

std::error_code Descriptor::Close() {
    const Native fd = fd_;
    fd_ = kNone;
    if (Valid(fd) && !CloseHandle(fd))
        return LastError();
    return {};
}

namespace {

// Only a file on a disk has a size to go by.
std::uint64_t SizeOf(HANDLE handle) {
    LARGE_INTEGER size{};
    if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileSizeEx(handle, &size))
        return 0;
    return static_cast<std::uint64_t>(size.QuadPart);
}

} // namespace

Page::Page(Descriptor fd) : fd_(std::move(fd)), size_(SizeOf(fd_.get())) {
    IdentityOf(fd_.get(), identity_);
}

std::error_code Page::ReadSome(char *data, std::size_t size, std::size_t &got) {
    DWORD n = 0;
    const DWORD asked = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    const bool read = ReadFile(fd_.get(), data, asked, &n, nullptr);
    got = read ? n : 0;
    if (read || GetLastError() == ERROR_HANDLE_EOF || GetLastError() == ERROR_BROKEN_PIPE)
        return {};
    return LastError();
}

std::error_code Page::SeekToStart() {
    return SetFilePointerEx(fd_.get(), LARGE_INTEGER{}, nullptr, FILE_BEGIN) ? std::error_code()
                                                                            : LastError();
}

std::error_code PageOpener::Open(const std::string &path, Page &page) {
    // A device name or a stream is refused before anything is opened; the open handle must then
    // be a file on a disk, in case the name led elsewhere (a link, a folder). Full sharing, so
    // that a page another program holds open, even for writing, still merges.
    NativePath native;
    if (const std::error_code error = MakeNativePath(path, native))
        return error;
    Descriptor fd(CreateFileW(native.Long().c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!fd) {
        const std::error_code error = LastError();
        // A folder cannot be opened as a file; its attributes tell why.
        const DWORD attributes = GetFileAttributesW(native.Long().c_str());
        if (error.value() == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
            (attributes & FILE_ATTRIBUTE_DIRECTORY))
            return Errc::NotRegularFile;
        return error;
    }
    if (!IsRegularFile(fd.get()))
        return Errc::NotRegularFile;
    page = Page(std::move(fd));
    return {};
}

Problem Stream::Open(int fd) {
    const intptr_t handle = _get_osfhandle(fd);
    // -1 for a closed descriptor, -2 for a standard stream the process was started without.
    if (handle == -1 || handle == -2)
        return {Problem::Kind::Stream, {}, {ERROR_INVALID_HANDLE, std::system_category()}};
    // Written with WriteFile, so in binary whatever the descriptor's mode: no LF gets a second CR.
    fd_ = reinterpret_cast<HANDLE>(handle);
    regular_ = IsRegularFile(fd_) && IdentityOf(fd_, identity_);
    return {};
}

bool Stream::Holds(const Page &page) const {
    return regular_ && page.identity() == identity_;
}

std::error_code Stream::Put(const char *data, std::size_t size) {
    return WriteAll(fd_, data, size);
}

} // namespace file
} // namespace weavelot
