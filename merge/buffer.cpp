#include "buffer.h"

#include <new>

#include "system.h"

namespace weavelot {

namespace {

// A region of more than half a huge page takes whole ones: the system gives them where it can,
// and the rest of one costs nothing until it is used.
std::size_t Length(std::size_t bytes) {
    constexpr std::size_t kHuge = system::kHugePage;
    return bytes > kHuge / 2 ? (bytes + kHuge - 1) / kHuge * kHuge : bytes;
}

} // namespace

Region::Region(std::size_t count, std::size_t size)
    : size_(size), stride_((size + kPage - 1) / kPage * kPage), length_(Length(count * stride_)),
      memory_(system::MapMemory(length_)) {
    if (!memory_)
        throw std::bad_alloc();
}

Region::~Region() {
    system::UnmapMemory(memory_, length_);
}

} // namespace weavelot
