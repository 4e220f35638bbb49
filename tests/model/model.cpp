/*
 * A byte-at-a-time reference for the body copy. Input reads like a text-mode stream, and Document
 * writes like one and overwrites after a seek. CopyBody finds the tags in the text kept since the
 * last '<'.
 */
#include "model.h"

namespace weavelot::model {

int Input::GetChar() {
    while (pos_ < bytes_.size()) {
        const unsigned char c = static_cast<unsigned char>(bytes_[pos_++]);
        if (c == 0x1A) {
            // Moving to the end makes every later call return kEnd too.
            pos_ = bytes_.size();
            break;
        }
        if (c != '\r')
            return c;
    }
    return kEnd;
}

void Document::Write(std::string_view text) {
    for (char c : text)
        PutChar(c);
}

void Document::WriteRaw(std::string_view bytes) {
    for (char c : bytes)
        PutRaw(c);
}

void Document::PutChar(char c) {
    if (c == '\n')
        PutRaw('\r');
    PutRaw(c);
}

void Document::SeekFromEnd(long offset) {
    const long target = static_cast<long>(bytes_.size()) + offset;
    if (target >= 0)
        pos_ = static_cast<std::size_t>(target);
}

void Document::PutRaw(char c) {
    if (pos_ < bytes_.size())
        bytes_[pos_] = c;
    else
        bytes_.push_back(c);
    ++pos_;
}

void CopyBody(Input &in, Document &out) {
    // Unbounded, so that a long run is kept whole; it can never equal a tag text anyway.
    std::string run;
    bool copying = false;
    for (int c = in.GetChar(); c != Input::kEnd; c = in.GetChar()) {
        char b = static_cast<char>(c);
        if (b == '<')
            run.clear();
        // A zero byte never enters run, so "<BO\0DY" still matches.
        if (b != '\0')
            run.push_back(b);
        if (run == "<BODY" || run == "<body") {
            for (int d = in.GetChar(); d != Input::kEnd && d != '>'; d = in.GetChar()) {
            }
            copying = true;
            // The rest of the opening tag, up to '>', is skipped and one space written in its
            // place.
            b = ' ';
        }
        if ((run == "</BODY>" || run == "</body>") && copying) {
            // "</body" is already written; stepping back lets the next writer overwrite it.
            out.SeekFromEnd(-6);
            copying = false;
        }
        if (copying)
            out.PutChar(b);
    }
}

} // namespace weavelot::model
