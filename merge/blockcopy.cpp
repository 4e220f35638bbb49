// Which block copy the body copy uses: the fastest the processor runs, unless
// WEAVELOT_BLOCK_COPY names another (benchmarks and tests compare them on one machine).
#include "blockcopy.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace weavelot::detail {
namespace {

struct Entry {
    NamedBlockCopy copy;
    bool needsAvx2;
};

// Slowest first.
constexpr Entry kCopies[] = {
    {{"portable", CopyPortable}, false},
#if WEAVELOT_AVX2
    {{"avx2", CopyAvx2}, true},
#endif
};

} // namespace

bool HasAvx2() {
#if WEAVELOT_AVX2
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

std::vector<NamedBlockCopy> BlockCopies(bool avx2) {
    std::vector<NamedBlockCopy> copies;
    for (const Entry &entry : kCopies)
        if (avx2 || !entry.needsAvx2)
            copies.push_back(entry.copy);
    return copies;
}

NamedBlockCopy Choose(const char *name, bool avx2) {
    const std::vector<NamedBlockCopy> copies = BlockCopies(avx2);
    const auto named = std::find_if(copies.begin(), copies.end(), [&](const NamedBlockCopy &c) {
        return name && std::string_view(name) == c.name;
    });
    return named != copies.end() ? *named : copies.back();
}

const NamedBlockCopy &ChosenBlockCopy() {
    // The engine is a library: a name it does not know gets the default, without a word.
    static const NamedBlockCopy chosen = Choose(std::getenv("WEAVELOT_BLOCK_COPY"), HasAvx2());
    return chosen;
}

} // namespace weavelot::detail
