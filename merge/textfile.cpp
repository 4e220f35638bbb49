#include "textfile.h"

#include <algorithm>
#include <cstring>

namespace weavelot {

TextWriter::TextWriter(Sink &sink, std::size_t bufferSize)
    : sink_(sink), buffer_(std::max(bufferSize, 2 * kMinRoom)) {}

void TextWriter::Write(std::string_view text) {
    while (!text.empty()) {
        const std::size_t lf = text.find('\n');
        if (lf == std::string_view::npos) {
            WritePlain(text.data(), text.size());
            return;
        }
        WritePlain(text.data(), lf);
        WriteNewline();
        text.remove_prefix(lf + 1);
    }
}

void TextWriter::WritePlain(const char *data, std::size_t size) {
    while (size > 0) {
        if (pos_ == buffer_.size())
            Drain(kStepBack);
        const std::size_t n = std::min(size, buffer_.size() - pos_);
        std::memcpy(buffer_.data() + pos_, data, n);
        pos_ += n;
        end_ = std::max(end_, pos_);
        data += n;
        size -= n;
    }
}

void TextWriter::StepBack() {
    // Like a seek before the start of the file, a step back over fewer bytes does nothing.
    if (end_ >= kStepBack)
        pos_ = end_ - kStepBack;
}

char *TextWriter::Reserve(std::size_t &room) {
    if (buffer_.size() - pos_ < kMinRoom)
        Drain(kStepBack);
    room = buffer_.size() - pos_;
    return buffer_.data() + pos_;
}

void TextWriter::Commit(char *to) {
    pos_ = static_cast<std::size_t>(to - buffer_.data());
    end_ = std::max(end_, pos_);
}

std::error_code TextWriter::Flush() {
    Drain(0);
    return error_;
}

// Sends all but the last `keep` bytes to the sink; they stay so that a step back can reach them.
// A flush ends a step back: what follows it is appended.
void TextWriter::Drain(std::size_t keep) {
    keep = std::min(keep, end_);
    const std::size_t n = end_ - keep;
    if (n > 0 && !error_)
        error_ = sink_.Put(buffer_.data(), n);
    std::memmove(buffer_.data(), buffer_.data() + n, keep);
    end_ = keep;
    pos_ = pos_ > n ? pos_ - n : 0;
}

} // namespace weavelot
