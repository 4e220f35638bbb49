// Merges each input with the engine, fed in several ways, and with the byte-at-a-time model, and
// stops at the first difference.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "differential.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    using namespace weavelot::model;
    const std::string differences =
        Differences(DecodeCase({reinterpret_cast<const char *>(data), size}));
    if (!differences.empty()) {
        std::fprintf(stderr, "engine and model differ: %s\n", differences.c_str());
        std::abort();
    }
    return 0;
}
