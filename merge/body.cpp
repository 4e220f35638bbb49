#include "body.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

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
            if (p < end)
                Step(*p++);
        } else {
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

int CopyBody(int fd, TextWriter &out, std::vector<char> &buffer) {
    BodyCopier copier(out);
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        if (n == 0 || !copier.Feed({buffer.data(), static_cast<std::size_t>(n)}))
            return 0;
    }
}

} // namespace weavelot
