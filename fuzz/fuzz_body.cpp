// Merges each input with the engine, fed in several ways, and with the byte-at-a-time model, and
// stops at the first difference; holds the engine's block copies to each other on it first.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "differential.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    using namespace weavelot::model;
    const std::string_view bytes(reinterpret_cast<const char *>(data), size);
    std::string differences = BlockCopyDifferences(bytes);
    if (differences.empty())
        differences = Differences(DecodeCase(bytes));
    if (!differences.empty()) {
        std::fprintf(stderr, "engine and model differ: %s\n", differences.c_str());
        std::abort();
    }
    return 0;
}
