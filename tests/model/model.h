// The body copy and its text-mode streams, one byte at a time and nothing clever: the reference
// that the engine's fast copy is checked against.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace weavelot::model {

/// A text-mode input stream over bytes: CR is dropped, the first Ctrl-Z ends it for good.
class Input {
public:
    static constexpr int kEnd = -1;

    explicit Input(std::string_view bytes) : bytes_(bytes) {}
    /// The next byte as 0..255, or kEnd.
    int GetChar();

private:
    std::string_view bytes_;
    std::size_t pos_ = 0;
};

/// A text-mode output file: each LF lands as CR LF, and after a seek from the end the next
/// bytes overwrite what is there.
class Document {
public:
    /// Writes each byte of text through PutChar.
    void Write(std::string_view text);
    /// Writes bytes as they are, LF included.
    void WriteRaw(std::string_view bytes);
    void PutChar(char c);
    /// Sets the write position offset bytes from the end (offset <= 0); like a failed seek,
    /// a position before the start changes nothing.
    void SeekFromEnd(long offset);
    const std::string &bytes() const { return bytes_; }

private:
    void PutRaw(char c);

    std::string bytes_;
    std::size_t pos_ = 0;
};

/// Copies what lies between the opening and the closing body tag of in to out.
void CopyBody(Input &in, Document &out);

} // namespace weavelot::model
