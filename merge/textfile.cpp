#include "textfile.h"

#include <algorithm>
#include <cstring>

namespace weavelot {

void SinkChunks::Write(const char *data, std::size_t size) {
    if (!error_ && size > 0)
        error_ = sink_.Put(data, size);
}

TextWriter::TextWriter(Sink &sink, std::size_t bufferSize) : chunks_(nullptr) {
    bufferSize = std::max(bufferSize, kMinBuffer);
    own_ = std::make_unique<char[]>(bufferSize);
    sinkChunks_ = std::make_unique<SinkChunks>(sink, Buffer{own_.get(), bufferSize});
    chunks_ = sinkChunks_.get();
    buffer_ = chunks_->Take();
}

TextWriter::TextWriter(Chunks &chunks) : chunks_(&chunks), buffer_(chunks.Take()) {}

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
        if (pos_ == buffer_.size)
            Drain(kStepBack);
        const std::size_t n = std::min(size, buffer_.size - pos_);
        std::memcpy(buffer_.data + pos_, data, n);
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

void TextWriter::Finish() {
    end_ = pos_;
    Drain(0);
}

char *TextWriter::Reserve(std::size_t &room) {
    if (buffer_.size - pos_ < kMinRoom)
        Drain(kStepBack);
    room = buffer_.size - pos_;
    return buffer_.data + pos_;
}

void TextWriter::Commit(char *to) {
    pos_ = static_cast<std::size_t>(to - buffer_.data);
    end_ = std::max(end_, pos_);
}

std::error_code TextWriter::Flush() {
    Drain(0);
    return chunks_->Error();
}

// Hands over all but the last `keep` bytes; they stay so that a step back can reach them. A
// flush ends a step back: what follows it is appended.
void TextWriter::Drain(std::size_t keep) {
    keep = std::min(keep, end_);
    const std::size_t n = end_ - keep;
    if (n > 0 && !Failed()) {
        // The kept bytes are only read while the rest may be being written.
        char *const filled = buffer_.data;
        chunks_->Hand(filled, n);
        buffer_ = chunks_->Take();
        std::memmove(buffer_.data, filled + n, keep);
    } else {
        std::memmove(buffer_.data, buffer_.data + n, keep);
    }
    end_ = keep;
    pos_ = pos_ > n ? pos_ - n : 0;
}

} // namespace weavelot
