// The block copy in plain C++ on 64-bit words, for any processor.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "blockcopy.h"
#include "blockcopy_loop.h"

namespace weavelot::detail {
namespace {

constexpr std::uint64_t kOnes = 0x0101010101010101;
constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7F;

// Eight bytes with p[0] lowest, whatever the machine's byte order.
std::uint64_t Load(const char *p) {
    std::uint64_t x = 0;
    for (int i = 7; i >= 0; --i)
        x = x << 8 | static_cast<unsigned char>(p[i]);
    return x;
}

// The high bit of every byte of x that equals c.
std::uint64_t Equal(std::uint64_t x, unsigned char c) {
    const std::uint64_t t = x ^ (kOnes * c);
    return ~(((t & kLow7) + kLow7) | t | kLow7);
}

// The body copy's test of a tag's first bytes, on eight names at once (x holds their first
// bytes, y their second), and looser, for fewer operations: each letter in either case, and with
// CR and zero a few other control bytes (those with no bit of 0xF2 set). Whatever it lets
// through, the byte-by-byte comparison decides.
std::uint64_t Transparent(std::uint64_t x) {
    return Equal(x & kOnes * 0xF2, 0);
}

std::uint64_t MayStartName(std::uint64_t x, std::uint64_t y) {
    constexpr std::uint64_t kCase = kOnes * 0x20;
    return Transparent(x) | (Equal(x | kCase, 'b') & (Equal(y | kCase, 'o') | Transparent(y)));
}

// One bit per byte from the bytes' high bits.
std::uint64_t Gather(std::uint64_t highs) {
    return ((highs >> 7) * 0x0102040810204080) >> 56;
}

Marks Scan(const char *p) {
    Marks marks;
    for (int word = 0; word < 64; word += 8) {
        const char *q = p + word;
        const std::uint64_t x = Load(q);
        marks.lf |= Gather(Equal(x, '\n')) << word;
        marks.cr |= Gather(Equal(x, '\r')) << word;
        if (const std::uint64_t lt = Equal(x, '<')) {
            const std::uint64_t x1 = Load(q + 1);
            const std::uint64_t x2 = Load(q + 2);
            const std::uint64_t next =
                MayStartName(x1, x2) | (Equal(x1, '/') & MayStartName(x2, Load(q + 3)));
            marks.tag |= Gather(lt & next) << word;
        }
    }
    return marks;
}

char *Spread(const char *p, std::uint64_t lf, char *o) {
    const char *from = p;
    for (; lf; lf &= lf - 1) {
        const int i = LowestBit(lf);
        std::memcpy(o, from, kBlock);
        o += p + i - from;
        *o++ = '\r';
        from = p + i;
    }
    std::memcpy(o, from, kBlock);
    return o + (p + kBlock - from);
}

} // namespace

const char *CopyPortable(const char *p, std::size_t blocks, char *&o) {
    return CopyBlocks<Scan, Spread>(p, blocks, o);
}

} // namespace weavelot::detail
