#include "body.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define WEAVELOT_X86 1
#endif

namespace weavelot {

namespace {

constexpr std::string_view kTags[] = {"<BODY", "<body", "</BODY>", "</body>"};

// Whether more bytes could still turn the run into a tag (or keep it one: a zero byte adds
// nothing to the run, so a run that equals a tag matches again after it).
bool CanMatch(std::string_view run) {
    for (std::string_view tag : kTags)
        if (tag.substr(0, run.size()) == run)
            return true;
    return false;
}

const char *Find(const char *p, const char *end, char c) {
    const void *hit = std::memchr(p, c, static_cast<std::size_t>(end - p));
    return hit ? static_cast<const char *>(hit) : end;
}

// CR and zero bytes add nothing to the run, so they may sit anywhere in a tag.
bool Transparent(char c) {
    return c == '\r' || c == '\0';
}

// Whether the name at p may begin "BO" or "bo"; p[0] and p[1] are read.
bool MayStartName(const char *p) {
    return Transparent(p[0]) || (p[0] == 'b' && (p[1] == 'o' || Transparent(p[1]))) ||
           (p[0] == 'B' && (p[1] == 'O' || Transparent(p[1])));
}

// Whether the "<" at p may start a tag; p[1] to p[3] are read.
bool MayStartTag(const char *p) {
    return MayStartName(p + 1) || (p[1] == '/' && MayStartName(p + 2));
}

int LowestBit(std::uint64_t x) {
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

// The scalar test above, on eight names at once (x holds their first bytes, y their second),
// and looser, for fewer operations: each letter in either case, and with CR and zero a few other
// control bytes (those with no bit of 0xF2 set). Whatever it lets through, the run decides.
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

Marks ScanPortable(const char *p) {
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

#if WEAVELOT_X86
__attribute__((target("avx2"))) __m256i Equal(__m256i x, char c) {
    return _mm256_cmpeq_epi8(x, _mm256_set1_epi8(c));
}

__attribute__((target("avx2"))) __m256i Or(__m256i a, __m256i b) {
    return _mm256_or_si256(a, b);
}

__attribute__((target("avx2"))) __m256i And(__m256i a, __m256i b) {
    return _mm256_and_si256(a, b);
}

__attribute__((target("avx2"))) __m256i Transparent(__m256i x) {
    return Equal(And(x, _mm256_set1_epi8(static_cast<char>(0xF2))), 0);
}

__attribute__((target("avx2"))) __m256i MayStartName(__m256i x, __m256i y) {
    const __m256i kCase = _mm256_set1_epi8(0x20);
    return Or(Transparent(x),
              And(Equal(Or(x, kCase), 'b'), Or(Equal(Or(y, kCase), 'o'), Transparent(y))));
}

__attribute__((target("avx2"))) __m256i Load32(const char *p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
}

__attribute__((target("avx2"))) std::uint64_t Bits(__m256i x) {
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(x));
}

__attribute__((target("avx2"))) Marks ScanAvx2(const char *p) {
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
        marks.tag |= Bits(_mm256_and_si256(Equal(x, '<'), next)) << half;
    }
    return marks;
}
#endif

constexpr std::ptrdiff_t kBlock = 64;

// Writes the 64 bytes at p to o with a CR before each byte marked in lf; returns the new end.
char *SpreadPlain(const char *p, std::uint64_t lf, char *o) {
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

#if WEAVELOT_X86
// For every mask of 8 bytes, the shuffle that puts a CR (byte 8 of its source) before each
// marked byte, and the length of the result.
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

// SpreadPlain without a branch per line: eight bytes at a time through a shuffle.
__attribute__((target("avx2"))) char *SpreadShuffle(const char *p, std::uint64_t lf, char *o) {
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
#endif

// Copies `blocks` blocks of text from p to o: CR dropped, LF as CR LF, stopping before a "<"
// that may start a tag. Returns where it stopped; o is moved past what it wrote, and up to 64
// bytes after that are overwritten too.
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

// The vector copy is flattened, so that its scanner is inlined in its loop.
#if WEAVELOT_X86
__attribute__((target("avx2"), flatten)) const char *CopyAvx2(const char *p, std::size_t blocks,
                                                              char *&o) {
    return CopyBlocks<ScanAvx2, SpreadShuffle>(p, blocks, o);
}
#endif

} // namespace

std::vector<detail::BlockCopy> detail::BlockCopies() {
    std::vector<BlockCopy> copies = {CopyBlocks<ScanPortable, SpreadPlain>};
#if WEAVELOT_X86
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2"))
        copies.push_back(CopyAvx2);
#endif
    return copies;
}

bool BodyCopier::Feed(std::string_view bytes) {
    if (ended_)
        return false;
    const char *p = bytes.data();
    const char *end = p + bytes.size();
    if (const char *eof = Find(p, end, '\x1a'); eof != end) {
        end = eof;
        ended_ = true;
    }
    while (p < end) {
        if (skipping_) {
            p = Find(p, end, '>');
            if (p == end)
                break;
            skipping_ = false;
            ++p;
        } else if (live_) {
            Step(*p++);
        } else if (!copying_) {
            // Nothing is written and nothing can match before the next "<".
            p = Find(p, end, '<');
            if (end - p > 3 && !MayStartTag(p))
                ++p;
            else if (p < end)
                Step(*p++);
        } else if (const char *copied = CopyText(p, end); copied != p) {
            p = copied;
        } else {
            // At a "<" that may start a tag, near the end of the bytes, or overwriting after a
            // step back.
            const char *q = p;
            while (q < end && *q != '<' && *q != '\n' && *q != '\r')
                ++q;
            out_.WritePlain(p, static_cast<std::size_t>(q - p));
            p = q;
            if (p < end)
                Step(*p++);
        }
    }
    return !ended_;
}

void BodyCopier::Step(char b) {
    if (b == '\r')
        return;
    if (b == '<')
        runSize_ = 0;
    if (b != '\0' && runSize_ < sizeof run_)
        run_[runSize_++] = b;
    const std::string_view run(run_, runSize_);
    if (run == kTags[0] || run == kTags[1]) {
        skipping_ = true;
        copying_ = true;
        b = ' ';
    } else if (copying_ && (run == kTags[2] || run == kTags[3])) {
        out_.StepBack();
        copying_ = false;
    }
    live_ = CanMatch(run);
    if (copying_) {
        if (b == '\n')
            out_.WriteNewline();
        else
            out_.WritePlain(&b, 1);
    }
}

// Copies text while the run is none that could become a tag: CR dropped, LF as CR LF. Goes
// 64 bytes at a time and stops before a "<" that may start a tag, or where too few bytes are left
// for the block's wide reads. Returns where it stopped.
const char *BodyCopier::CopyText(const char *p, const char *end) {
    // A block's scan reads 67 bytes, its copies up to 128 from its start; it writes at most
    // 128 bytes, and up to 64 more past them.
    constexpr std::ptrdiff_t kReach = 2 * kBlock;
    while (end - p >= kReach && !out_.Overwriting()) {
        std::size_t room = 0;
        char *o = out_.Reserve(room);
        const std::size_t blocks = std::min(
            static_cast<std::size_t>((end - p - kReach) / kBlock + 1), (room - kBlock) / kReach);
        static const detail::BlockCopy copy = detail::BlockCopies().back();
        const char *q = copy(p, blocks, o);
        out_.Commit(o);
        if (q != p + blocks * kBlock)
            return q; // at a "<" that may start a tag
        p = q;
    }
    return p;
}

std::error_code CopyBody(file::Page &page, TextWriter &out, std::vector<char> &buffer,
                         const std::function<bool()> &more) {
    BodyCopier copier(out);
    for (;;) {
        std::size_t n = 0;
        if (const std::error_code error = page.Read(buffer.data(), buffer.size(), n))
            return error;
        if (n == 0 || !copier.Feed({buffer.data(), n}))
            return {};
        if (more && !more())
            return std::make_error_code(std::errc::operation_canceled);
    }
}

} // namespace weavelot
