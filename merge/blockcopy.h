// The body copy's fast path: block copies for each instruction set, and the one it uses.
#pragma once

#include <cstddef>
#include <vector>

namespace weavelot::detail {

/// The bytes a block copy looks at a time.
constexpr std::ptrdiff_t kBlock = 64;

/// One way of copying text 64 bytes at a time, as the body copy does where it can: up to
/// `blocks` blocks from p to o, CR dropped and LF as CR LF, stopping before a "<" that may start
/// a tag. Returns where it stopped and moves o past what it wrote. It reads up to 128 bytes from
/// each block's start and may store up to 192 bytes from o.
using BlockCopy = const char *(*)(const char *p, std::size_t blocks, char *&o);

/// Plain C++ on 64-bit words, for every processor.
const char *CopyPortable(const char *p, std::size_t blocks, char *&o);
/// AVX2, built only for x86-64; call it only where HasAvx2().
const char *CopyAvx2(const char *p, std::size_t blocks, char *&o);

struct NamedBlockCopy {
    const char *name; ///< what WEAVELOT_BLOCK_COPY calls it
    BlockCopy copy;
};

/// Whether this build has the AVX2 copy and the processor runs it.
bool HasAvx2();

/// The block copies a processor with or without AVX2 runs in this build: the portable one first,
/// the fastest last.
std::vector<NamedBlockCopy> BlockCopies(bool avx2 = HasAvx2());

/// The copy `name` (the value of WEAVELOT_BLOCK_COPY, or null) names among those the processor
/// runs; for no name, an unknown one or one the processor cannot run, the fastest it runs.
NamedBlockCopy Choose(const char *name, bool avx2);

/// The copy the body copy uses, chosen once per process from the environment and the processor.
const NamedBlockCopy &ChosenBlockCopy();

} // namespace weavelot::detail
