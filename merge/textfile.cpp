#include "textfile.h"

#include "writebehind.h"

#include <algorithm>
#include <cstring>

namespace weavelot {

TextWriter::TextWriter(Sink &sink, std::size_t bufferSize, bool behind)
    : writer_(std::make_unique<WriteBehind>(sink, std::max(bufferSize, 2 * kMinRoom), behind)),
      buffer_(writer_->Take()), size_(writer_->BufferSize()) {}

TextWriter::~TextWriter() = default;

bool TextWriter::Failed() const {
    return writer_->Failed();
}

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
        if (pos_ == size_)
            Drain(kStepBack);
        const std::size_t n = std::min(size, size_ - pos_);
        std::memcpy(buffer_ + pos_, data, n);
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
    if (size_ - pos_ < kMinRoom)
        Drain(kStepBack);
    room = size_ - pos_;
    return buffer_ + pos_;
}

void TextWriter::Commit(char *to) {
    pos_ = static_cast<std::size_t>(to - buffer_);
    end_ = std::max(end_, pos_);
}

std::error_code TextWriter::Flush() {
    Drain(0);
    return writer_->Wait();
}

// Sends all but the last `keep` bytes to the sink; they stay so that a step back can reach them.
// A flush ends a step back: what follows it is appended.
void TextWriter::Drain(std::size_t keep) {
    keep = std::min(keep, end_);
    const std::size_t n = end_ - keep;
    if (n > 0 && !Failed()) {
        // The kept bytes are only read while the rest may be being written.
        char *const filled = buffer_;
        writer_->Hand(filled, n);
        buffer_ = writer_->Take();
        std::memmove(buffer_, filled + n, keep);
    } else {
        std::memmove(buffer_, buffer_ + n, keep);
    }
    end_ = keep;
    pos_ = pos_ > n ? pos_ - n : 0;
}

} // namespace weavelot
