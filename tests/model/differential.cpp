/*
 * Checks the engine's body copy against the byte-at-a-time model by writing the same merge both
 * ways and comparing the bytes. DecodeCase turns fuzzer bytes into a MergeCase. ModelDocument
 * writes that case through the model's Input, Document and CopyBody. EngineDocument runs it
 * through the Pipeline once per Feeding, either feeding BodyCopier in fixed pieces or reading a
 * staged file with the engine's CopyBody. Both sides share the stamp, the page names and the
 * header, bookmark, separator and trailer writers, so only the body copy can make them part.
 */
#include "differential.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "blockcopy.h"
#include "body.h"
#include "buffer.h"
#include "document.h"
#include "file.h"
#include "model.h"
#include "pipeline.h"
#include "textfile.h"

namespace weavelot::model {
namespace {

// Names run page0.htm, page1.htm and so on, indexed like merge.pages.
std::string Name(std::size_t entry) {
    return "page" + std::to_string(entry) + ".htm";
}

std::vector<std::string> Names(const MergeCase &merge) {
    std::vector<std::string> names;
    for (std::size_t i = 0; i < merge.pages.size(); ++i)
        names.push_back(Name(i));
    return names;
}

// The same stamp goes to WriteHeader in both documents, so the headers cannot differ.
constexpr char kStamp[] = "01/02/03 04:05:06";

// A piece of the document as the engine writes it, and as it lands on disk.
template <typename Write> std::string OnDisk(Write write) {
    StringSink sink;
    TextWriter out(sink, 1024); // pieces are short; a full-size buffer would slow a fuzzer
    write(out);
    // Without the flush, bytes still held in the writer's 1024-byte buffer would be missing from
    // sink.bytes.
    out.Flush();
    return sink.bytes;
}

// A file that holds the page, open at its start, and gone once closed.
file::Descriptor Staged(const std::string &page) {
#ifdef _WIN32
    // The file is temporary, opened with delete-on-close and no sharing. The page is written and
    // the pointer set back to 0; a short write or any failed call gives an empty descriptor.
    wchar_t folder[MAX_PATH + 1], name[MAX_PATH + 1];
    if (!GetTempPathW(MAX_PATH + 1, folder) || !GetTempFileNameW(folder, L"wlt", 0, name))
        return {};
    file::Descriptor fd(CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
    DWORD written = 0;
    if (!fd ||
        !WriteFile(fd.get(), page.data(), static_cast<DWORD>(page.size()), &written, nullptr) ||
        written != page.size() || SetFilePointer(fd.get(), 0, nullptr, FILE_BEGIN) != 0)
        return {};
#else
    // memfd_create gives a file in memory with no path, so there is nothing to remove; a short
    // write or a failed rewind gives an empty descriptor.
    file::Descriptor fd(memfd_create("page", 0));
    if (!fd || write(fd.get(), page.data(), page.size()) != static_cast<ssize_t>(page.size()) ||
        lseek(fd.get(), 0, SEEK_SET) != 0)
        return {};
#endif
    return fd;
}

std::error_code CopyThroughFd(const std::string &page, TextWriter &out, std::size_t readSize,
                              const std::function<bool()> &more) {
    file::Descriptor fd = Staged(page);
    // A staging failure throws, which keeps it apart from the error code the engine's CopyBody
    // returns.
    if (!fd)
        throw std::runtime_error("cannot stage a page");
    // Kept, as a worker keeps its one buffer; each worker thread has its own.
    thread_local std::vector<char> buffer;
    // Resizing on every call makes the read size exactly this feeding's chunk, whatever an earlier
    // call on this thread used.
    buffer.resize(readSize);
    file::Page in(std::move(fd));
    return CopyBody(in, out, {buffer.data(), buffer.size()}, more);
}

std::string Printable(std::string_view bytes) {
    std::string text;
    for (unsigned char c : bytes) {
        // Printable ASCII other than the backslash passes as it is. Every other byte becomes \xHH,
        // so CR shows as \x0D and a backslash as \x5C, and no escape can be mistaken for text.
        // escaped holds four characters and the terminating zero.
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            text.push_back(static_cast<char>(c));
        } else {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            text += escaped;
        }
    }
    return text;
}

std::string Around(const std::string &bytes, std::size_t at) {
    // Shows up to 48 bytes starting 24 before the difference: at 10 it shows bytes 0 to 47, at 100
    // bytes 76 to 123. Since mismatch stops at the shorter end, at never exceeds either size and
    // substr cannot throw.
    const std::size_t from = at < 24 ? 0 : at - 24;
    return "\"" + Printable(std::string_view(bytes).substr(from, 48)) + "\"";
}

} // namespace

MergeCase DecodeCase(std::string_view input) {
    MergeCase merge;
    if (input.empty())
        return merge;
    const auto control = static_cast<unsigned char>(input[0]);
    merge.bookmarks = control & 1;
    merge.lines = control & 2;
    // For example, "\x05abcdefg" has control 5, which gives bookmarks on, lines off and (5 >> 2 &
    // 3) + 1 = 2 pages. The 7 other bytes are cut at 7 * 1 / 2 = 3, giving "abc" and "defg". One
    // byte with four pages gives three empty pages and then that byte.
    const std::size_t count = ((control >> 2) & 3) + 1;
    const std::string_view rest = input.substr(1);
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t from = rest.size() * i / count;
        const std::size_t to = rest.size() * (i + 1) / count;
        merge.pages.emplace_back(rest.substr(from, to - from));
    }
    return merge;
}

std::string ModelDocument(const MergeCase &merge) {
    const std::vector<std::string> names = Names(merge);
    Document out;
    out.WriteRaw(OnDisk([&](TextWriter &w) {
        WriteHeader(w, kStamp);
        if (merge.bookmarks)
            WriteBookmarks(w, names);
    }));
    // Each separator and the trailer go in after the preceding body. On a closing tag the model's
    // CopyBody leaves the position six bytes back, and the next piece overwrites that "</body".
    for (std::size_t i = 0; i < merge.pages.size(); ++i) {
        out.WriteRaw(OnDisk(
            [&](TextWriter &w) { WriteSeparator(w, merge.bookmarks, merge.lines, names[i], i); }));
        Input in(merge.pages[i]);
        CopyBody(in, out);
    }
    out.WriteRaw(OnDisk(WriteTrailer));
    return out.bytes();
}

// Each entry is {chunk, writerBuffer, throughCopyBody, workers}. {1, 4096, false, 1} feeds one
// byte at a time on the calling thread; {3, 600, false, 3} feeds three-byte pieces to three
// workers.
std::vector<Feeding> Feedings() {
    // Writer buffers far below the production size: they keep a fuzzer fast, and they bring the
    // writer's edge, where a step back meets a drained buffer, within reach of small inputs.
    return {
        {1, 4096, false, 1},         {7, 64, false, 1},          {4096, 1000, false, 1},
        {kReadSize, 4096, false, 1}, {kReadSize, 4096, true, 1}, {7, 64, false, 2},
        {kReadSize, 4096, true, 2},  {3, 600, false, 3},
    };
}

std::string EngineDocument(const MergeCase &merge, const Feeding &feeding) {
    const std::vector<std::string> names = Names(merge);
    StringSink sink;
    Pipeline pipeline(sink, feeding.workers, feeding.writerBuffer);
    TextWriter &out = pipeline.Out();
    // The header and bookmarks go out on the calling thread before Run; each page's separator and
    // body go to its worker's own writer.
    WriteHeader(out, kStamp);
    if (merge.bookmarks)
        WriteBookmarks(out, names);
    pipeline.Run(
        merge.pages.size(),
        [&](std::size_t i, Worker &worker) -> std::error_code {
            WriteSeparator(worker.out, merge.bookmarks, merge.lines, names[i], i);
            const std::string &page = merge.pages[i];
            worker.Weigh(page.size());
            if (feeding.throughCopyBody)
                return CopyThroughFd(page, worker.out, feeding.chunk, worker.more);
            BodyCopier copier(worker.out);
            // Pieces are feeding.chunk bytes, the last one shorter: a 10-byte page in pieces of 4
            // goes as 4, 4 and 2. A Feed returning false ends that page's pieces.
            for (std::size_t at = 0; at < page.size(); at += feeding.chunk)
                if (!copier.Feed(std::string_view(page).substr(at, feeding.chunk)))
                    break;
            return {};
        },
        [](std::size_t) { return true; });
    WriteTrailer(out);
    out.Flush();
    return sink.bytes;
}

std::string BlockCopyDifferences(std::string_view bytes) {
    // The copies are built once, and entry 0 is the portable one that every other is held to.
    static const std::vector<detail::NamedBlockCopy> copies = detail::BlockCopies();
    constexpr std::size_t kReach = 128; // what a block's copy reads from its start
    std::vector<char> expected(2 * bytes.size() + 192);
    std::vector<char> actual(expected.size());
    // A few starts, so that the blocks fall differently on the bytes.
    for (std::size_t start = 0; start < 4 && start + kReach <= bytes.size(); ++start) {
        const char *p = bytes.data() + start;
        // Only starts with at least kReach bytes after them are checked. blocks counts the 64-byte
        // steps that keep the last read in range: 200 bytes from start 0 give (200 - 128) / 64 + 1
        // = 2. Fewer than 128 bytes check nothing.
        const std::size_t blocks = (bytes.size() - start - kReach) / 64 + 1;
        char *expectedEnd = expected.data();
        const char *expectedStop = copies[0].copy(p, blocks, expectedEnd);
        for (std::size_t i = 1; i < copies.size(); ++i) {
            char *actualEnd = actual.data();
            const char *actualStop = copies[i].copy(p, blocks, actualEnd);
            // copy advances the end pointer it is given; the stop pointer, the count written and
            // the bytes must all match.
            if (actualStop != expectedStop ||
                actualEnd - actual.data() != expectedEnd - expected.data() ||
                !std::equal(expected.data(), expectedEnd, actual.data()))
                return std::string("block copy ") + copies[i].name +
                       " differs from the portable one from byte " + std::to_string(start) +
                       ": stops at " + std::to_string(actualStop - p) + " (portable " +
                       std::to_string(expectedStop - p) + "), writes " +
                       std::to_string(actualEnd - actual.data()) + " bytes (portable " +
                       std::to_string(expectedEnd - expected.data()) + ")";
        }
    }
    return {};
}

std::string Differences(const MergeCase &merge, const std::vector<Feeding> &feedings) {
    const std::string expected = ModelDocument(merge);
    for (const Feeding &feeding : feedings) {
        const std::string actual = EngineDocument(merge, feeding);
        if (actual == expected)
            continue;
        // When one document is a prefix of the other, at is the shorter length.
        const std::size_t at =
            std::mismatch(expected.begin(), expected.end(), actual.begin(), actual.end()).first -
            expected.begin();
        return std::string(feeding.throughCopyBody ? "CopyBody read size " : "Feed pieces of ") +
               std::to_string(feeding.chunk) + ", writer buffer " +
               std::to_string(feeding.writerBuffer) + ", " + std::to_string(feeding.workers) +
               " worker(s): first difference at byte " + std::to_string(at) + " (model " +
               std::to_string(expected.size()) + " bytes, engine " + std::to_string(actual.size()) +
               ")\n  model:  " + Around(expected, at) + "\n  engine: " + Around(actual, at);
    }
    return {};
}

} // namespace weavelot::model
