// The block copy with AVX2, compiled for it (-mavx2) and called only where the processor has it.
// So that nothing of this file runs elsewhere, the copy is its one name with external linkage,
// and it uses nothing from the standard library but memcpy.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "blockcopy.h"
#include "blockcopy_loop.h"

namespace weavelot::detail {
namespace {

__m256i Equal(__m256i x, char c) {
    return _mm256_cmpeq_epi8(x, _mm256_set1_epi8(c));
}

__m256i Or(__m256i a, __m256i b) {
    return _mm256_or_si256(a, b);
}

__m256i And(__m256i a, __m256i b) {
    return _mm256_and_si256(a, b);
}

// The portable copy's tests of a tag's first bytes, on 32 names at once.
__m256i Transparent(__m256i x) {
    return Equal(And(x, _mm256_set1_epi8(static_cast<char>(0xF2))), 0);
}

__m256i MayStartName(__m256i x, __m256i y) {
    const __m256i kCase = _mm256_set1_epi8(0x20);
    return Or(Transparent(x),
              And(Equal(Or(x, kCase), 'b'), Or(Equal(Or(y, kCase), 'o'), Transparent(y))));
}

__m256i Load32(const char *p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
}

std::uint64_t Bits(__m256i x) {
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(x));
}

Marks Scan(const char *p) {
    Marks marks;
    for (int half = 0; half < 64; half += 32) {
        const char *q = p + half;
        const __m256i x = Load32(q);
        const __m256i x1 = Load32(q + 1);
        const __m256i x2 = Load32(q + 2);
        const __m256i next =
            Or(MayStartName(x1, x2), And(Equal(x1, '/'), MayStartName(x2, Load32(q + 3))));
        marks.lf |= Bits(Equal(x, '\n')) << half;
        marks.cr |= Bits(Equal(x, '\r')) << half;
        marks.tag |= Bits(And(Equal(x, '<'), next)) << half;
    }
    return marks;
}

// For every mask of 8 bytes, the shuffle that puts a CR (byte 8 of its source) before each
// marked byte, and the length of the result. A constant, so that nothing here runs at start-up.
struct SpreadTable {
    alignas(16) unsigned char shuffle[256][16];
    unsigned char size[256];
};

constexpr SpreadTable MakeSpreadTable() {
    SpreadTable table{};
    for (int mask = 0; mask < 256; ++mask) {
        int n = 0;
        for (int i = 0; i < 8; ++i) {
            if (mask >> i & 1)
                table.shuffle[mask][n++] = 8;
            table.shuffle[mask][n++] = static_cast<unsigned char>(i);
        }
        table.size[mask] = static_cast<unsigned char>(n);
    }
    return table;
}

constexpr SpreadTable kSpread = MakeSpreadTable();

// The portable copy's spread without a branch per line: eight bytes at a time through a shuffle.
char *Spread(const char *p, std::uint64_t lf, char *o) {
    const __m128i cr = _mm_set1_epi8('\r');
    for (int k = 0; k < kBlock; k += 8) {
        const unsigned mask = lf >> k & 0xFF;
        const __m128i bytes =
            _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(p + k)), cr);
        const __m128i shuffle =
            _mm_load_si128(reinterpret_cast<const __m128i *>(kSpread.shuffle[mask]));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(o), _mm_shuffle_epi8(bytes, shuffle));
        o += kSpread.size[mask];
    }
    return o;
}

} // namespace

const char *CopyAvx2(const char *p, std::size_t blocks, char *&o) {
    return CopyBlocks<Scan, Spread>(p, blocks, o);
}

} // namespace weavelot::detail
