// Text-mode output: every LF lands as CR LF, with a short step back from the end.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

namespace weavelot {

class WriteBehind;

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

/// A buffered text-mode stream. Its write position is at the end, except after StepBack, when
/// the next bytes overwrite the last ones.
class TextWriter {
public:
    static constexpr std::size_t kBufferSize = 256 * 1024;

    /// With `behind`, the sink is written on a thread of its own while the next buffer fills
    /// (see WriteBehind).
    explicit TextWriter(Sink &sink, std::size_t bufferSize = kBufferSize, bool behind = false);
    ~TextWriter();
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
    /// Sends everything to the sink and waits until it is written; the first failed write's
    /// reason, once any failed.
    std::error_code Flush();
    /// Whether a write to the sink has failed, as far as is known yet; nothing reaches it after.
    bool Failed() const;

private:
    friend class BodyCopier; // writes long runs of text straight into the buffer

    static constexpr std::size_t kStepBack = 6;
    static constexpr std::size_t kMinRoom = 256;
    void Drain(std::size_t keep);
    /// Where the next bytes go, with room for at least kMinRoom of them; only when not
    /// overwriting.
    char *Reserve(std::size_t &room);
    /// Moves the write position to `to`, after bytes put there since Reserve.
    void Commit(char *to);
    bool Overwriting() const { return pos_ < end_; }

    std::unique_ptr<WriteBehind> writer_;
    char *buffer_; // the one being filled, of size_ bytes
    std::size_t size_;
    std::size_t end_ = 0; // bytes held in buffer_
    std::size_t pos_ = 0; // write position in buffer_, end_ - 6 <= pos_ <= end_
};

} // namespace weavelot
