// Memory that the kernel copies into and out of. It starts at a page boundary: on processors with
// fast string moves the kernel's copy into a buffer that starts inside a page is several times
// slower, and that copy is most of a merge's time.
#pragma once

#include <cstddef>
#include <new>
#include <utility>

namespace weavelot {

class IoBuffer {
public:
    static constexpr std::size_t kAlignment = 4096;

    /// Throws std::bad_alloc when there is no memory for it.
    explicit IoBuffer(std::size_t size)
        : data_(static_cast<char *>(::operator new (size, std::align_val_t{kAlignment}))),
          size_(size) {}
    ~IoBuffer() { Free(); }
    IoBuffer(IoBuffer &&other) noexcept
        : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
    IoBuffer &operator=(IoBuffer &&other) noexcept {
        if (this != &other) {
            Free();
            data_ = std::exchange(other.data_, nullptr);
            size_ = std::exchange(other.size_, 0);
        }
        return *this;
    }
    IoBuffer(const IoBuffer &) = delete;
    IoBuffer &operator=(const IoBuffer &) = delete;

    char *data() const { return data_; }
    std::size_t size() const { return size_; }

private:
    void Free() {
        if (data_)
            ::operator delete (data_, std::align_val_t{kAlignment});
    }

    char *data_;
    std::size_t size_;
};

} // namespace weavelot
