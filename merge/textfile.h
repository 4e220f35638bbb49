// Text-mode output: every LF lands as CR LF, with a short step back from the end.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

#include "buffer.h"

namespace weavelot {

/// Where the translated bytes go.
class Sink {
public:
    virtual ~Sink() = default;
    /// Writes all bytes, or tells why it could not.
    virtual std::error_code Put(const char *data, std::size_t size) = 0;
};

/// Collects the bytes in memory.
class StringSink : public Sink {
public:
    std::error_code Put(const char *data, std::size_t size) override {
        bytes.append(data, size);
        return {};
    }
    std::string bytes;
};

/// Where a TextWriter's buffers come from, and where they go once filled.
class Chunks {
public:
    virtual ~Chunks() = default;
    /// A buffer to fill, of the same size each time.
    virtual Buffer Take() = 0;
    /// Hands over the first `size` bytes of the buffer last taken, to go out after everything
    /// handed over before. Only the bytes after them may still be read from it.
    virtual void Hand(char *buffer, std::size_t size) = 0;
    /// Why nothing more goes out (a write failed, or the run is stopping), or nothing.
    virtual std::error_code Error() const = 0;
};

/// Chunks written to a sink as they are handed over, from one buffer. Once a write has failed,
/// nothing more is written.
class SinkChunks : public Chunks {
public:
    SinkChunks(Sink &sink, Buffer buffer) : sink_(sink), buffer_(buffer) {}
    Buffer Take() override { return buffer_; }
    void Hand(char *buffer, std::size_t size) override { Write(buffer, size); }
    std::error_code Error() const override { return error_; }
    /// Writes bytes from anywhere, after those handed over before.
    void Write(const char *data, std::size_t size);

private:
    Sink &sink_;
    Buffer buffer_;
    std::error_code error_;
};

/// A buffered text-mode stream. Its write position is at the end, except after StepBack, when
/// the next bytes overwrite the last ones.
class TextWriter {
public:
    static constexpr std::size_t kBufferSize = 256 * 1024;
    /// The smallest buffer it takes.
    static constexpr std::size_t kMinBuffer = 512;

    /// Writes to the sink through a buffer of its own.
    explicit TextWriter(Sink &sink, std::size_t bufferSize = kBufferSize);
    /// Writes through the chunks' buffers, of kMinBuffer bytes or more.
    explicit TextWriter(Chunks &chunks);
    TextWriter(const TextWriter &) = delete;
    TextWriter &operator=(const TextWriter &) = delete;

    /// Writes text, each LF as CR LF.
    void Write(std::string_view text);
    /// Writes bytes that hold no LF.
    void WritePlain(const char *data, std::size_t size);
    /// Writes CR LF.
    void WriteNewline() { WritePlain("\r\n", 2); }
    /// Sets the write position six bytes before the end of what was written.
    void StepBack();
    /// Hands over all it holds but the bytes a step back could still reach.
    void Push() { Drain(kStepBack); }
    /// Hands over all it holds, without what a step back took back and nothing overwrote: the
    /// next bytes, written elsewhere, are longer than a step back, and would have overwritten it.
    void Finish();
    /// Hands over everything; the first failed write's reason, once any failed.
    std::error_code Flush();
    /// Whether nothing more goes out, as far as is known yet.
    bool Failed() const { return static_cast<bool>(chunks_->Error()); }

private:
    friend class BodyCopier; // writes long runs of text straight into the buffer

    // A closing body tag's text, which the copy takes back once it is seen whole.
    static constexpr std::size_t kStepBack = 6;
    static constexpr std::size_t kMinRoom = kMinBuffer / 2;
    void Drain(std::size_t keep);
    /// Where the next bytes go, with room for at least kMinRoom of them; only when not
    /// overwriting.
    char *Reserve(std::size_t &room);
    /// Moves the write position to `to`, after bytes put there since Reserve.
    void Commit(char *to);
    bool Overwriting() const { return pos_ < end_; }

    std::unique_ptr<char[]> own_; // the buffer of a writer to a sink
    std::unique_ptr<SinkChunks> sinkChunks_;
    Chunks *chunks_;
    Buffer buffer_;       // the one being filled
    std::size_t end_ = 0; // bytes held in buffer_
    std::size_t pos_ = 0; // write position in buffer_, end_ - 6 <= pos_ <= end_
};

} // namespace weavelot
