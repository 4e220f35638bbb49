/*
 * Gives the engine's own error codes a category and messages, and holds the system-independent
 * part of reading a page. Read counts the bytes each ReadSome brings and decides when the page has
 * ended. Rewind clears that count only after SeekToStart succeeds.
 */
#include "file.h"

namespace weavelot::file {

namespace {

class EngineCategory : public std::error_category {
public:
    const char *name() const noexcept override { return "weavelot"; }
    std::string message(int e) const override {
        switch (static_cast<Errc>(e)) {
        case Errc::NotRegularFile:
            return "Not a regular file";
        case Errc::IsPage:
            return "It is one of the pages to merge";
        case Errc::IsDocument:
            return "It is the document being written";
        case Errc::Replaced:
            return "It was replaced by another file during the merge";
        case Errc::UnknownEncoding:
            return "Its character encoding is not known to this system";
        }
        return "Unknown error";
    }
};

} // namespace

std::error_code Page::Read(char *data, std::size_t size, std::size_t &got) {
    got = 0;
    if (ended_)
        return {};
    if (const std::error_code error = ReadSome(data, size, got))
        return error;
    read_ += got;
    // A file that reports no size (those of /proc) is read until a read finds nothing.
    ended_ = got == 0 || (got < size && size_ > 0 && read_ >= size_);
    return {};
}

std::error_code Page::Rewind() {
    if (const std::error_code error = SeekToStart())
        return error;
    read_ = 0;
    ended_ = false;
    return {};
}

std::error_code make_error_code(Errc e) {
    // A single static category, since error codes compare their category by address.
    static const EngineCategory category;
    return {static_cast<int>(e), category};
}

} // namespace weavelot::file
