// Memory that the kernel copies into and out of. Each buffer starts at a page boundary: on
// processors with fast string moves the kernel's copy into a buffer that starts inside a page is
// several times slower, and that copy is most of a merge's time. A merge's buffers are all cut
// from one region, which the system gives in huge pages where it can, so that they cost one
// page fault instead of hundreds.
#pragma once

#include <cstddef>

namespace weavelot {

/// A piece of memory to read into or write from.
struct Buffer {
    char *data = nullptr;
    std::size_t size = 0;
};

/// Equal buffers cut from one allocation, given back when it goes.
class Region {
public:
    static constexpr std::size_t kPage = 4096;

    /// `count` buffers of `size` bytes, each starting at a page. Throws std::bad_alloc when
    /// there is no memory for them.
    Region(std::size_t count, std::size_t size);
    ~Region();
    Region(const Region &) = delete;
    Region &operator=(const Region &) = delete;

    Buffer operator[](std::size_t i) const { return {memory_ + i * stride_, size_}; }

private:
    std::size_t size_;
    std::size_t stride_;
    std::size_t length_;
    char *memory_;
};

} // namespace weavelot
