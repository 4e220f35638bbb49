#include "body.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <functional>
#include <string_view>
#include <system_error>
#include <vector>

#include "blockcopy.h"
#include "file.h"
#include "textfile.h"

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

} // namespace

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
    using detail::kBlock;
    constexpr std::ptrdiff_t kReach = 2 * kBlock;
    while (end - p >= kReach && !out_.Overwriting()) {
        std::size_t room = 0;
        char *o = out_.Reserve(room);
        const std::size_t blocks = std::min(
            static_cast<std::size_t>((end - p - kReach) / kBlock + 1), (room - kBlock) / kReach);
        const char *q = detail::ChosenBlockCopy().copy(p, blocks, o);
        out_.Commit(o);
        if (q != p + blocks * kBlock)
            return q; // at a "<" that may start a tag
        p = q;
    }
    return p;
}

std::error_code CopyBody(file::Page &page, TextWriter &out, Buffer buffer,
                         const std::function<bool()> &more) {
    BodyCopier copier(out);
    for (;;) {
        std::size_t n = 0;
        if (const std::error_code error = page.Read(buffer.data, buffer.size, n))
            return error;
        if (n == 0 || !copier.Feed({buffer.data, n}) || page.AtEnd())
            return {};
        if (more && !more())
            return std::make_error_code(std::errc::operation_canceled);
    }
}

} // namespace weavelot
