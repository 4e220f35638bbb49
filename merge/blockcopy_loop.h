// The loop every block copy runs around its own scan and spread.
//
// Each block copy is compiled for its own instruction set. Whatever an inline function or a
// template from a header shared by them becomes in one of them, the linker may take for all, so
// what is defined here has internal linkage: each file gets its own, for its own instructions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "blockcopy.h"

namespace weavelot::detail {
namespace {

inline int LowestBit(std::uint64_t x) {
#if defined(__GNUC__)
    return __builtin_ctzll(x);
#else
    int i = 0;
    for (; !(x & 1); x >>= 1)
        ++i;
    return i;
#endif
}

// What the block copy looks for in 64 bytes: bit i stands for byte i.
struct Marks {
    std::uint64_t lf = 0;
    std::uint64_t cr = 0;
    std::uint64_t tag = 0; // a "<" that may start a tag (more bytes decide)
};

// Copies `blocks` blocks of text from p to o: CR dropped, LF as CR LF, stopping before a "<"
// that may start a tag. Returns where it stopped; o is moved past what it wrote, and up to 64
// bytes after that are overwritten too. Spread writes the 64 bytes at p with a CR before each
// byte marked in lf and returns the new end.
template <Marks (*Scan)(const char *), char *(*Spread)(const char *, std::uint64_t, char *)>
const char *CopyBlocks(const char *p, std::size_t blocks, char *&to) {
    char *o = to; // a local, which the bytes stored through it cannot alias
    for (; blocks > 0; --blocks) {
        const Marks marks = Scan(p);
        const std::uint64_t pairs = marks.cr & (marks.lf >> 1); // CR LF stays as it is
        const std::uint64_t lone = marks.lf & ~(pairs << 1);    // gets its CR
        const std::uint64_t dropped = marks.cr & ~pairs;
        if (!(dropped | marks.tag)) { // the common block: only LFs to spread
            o = Spread(p, lone, o);
            p += kBlock;
            continue;
        }
        const std::uint64_t before = (marks.tag & (0 - marks.tag)) - 1; // all when no tag
        const char *from = p;
        for (std::uint64_t at = (lone | dropped) & before; at; at &= at - 1) {
            const int i = LowestBit(at);
            std::memcpy(o, from, kBlock);
            o += p + i - from;
            if (lone >> i & 1) {
                *o++ = '\r';
                from = p + i;
            } else {
                from = p + i + 1;
            }
        }
        const int stop = marks.tag ? LowestBit(marks.tag) : kBlock;
        std::memcpy(o, from, kBlock);
        o += p + stop - from;
        p += stop;
        if (marks.tag)
            break;
    }
    to = o;
    return p;
}

} // namespace
} // namespace weavelot::detail
