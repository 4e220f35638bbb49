/*
 * Tests the body copier and the TextWriter it writes through, then CopyBody reading whole pages
 * from descriptors. Document pairs a StringSink with a TextWriter so a copy's bytes can be read
 * back after a flush. Finish appends a next piece the way the merged document would, so any bytes
 * the copier stepped back over are overwritten before the comparison. Feed is driven in pieces of
 * several sizes, and the CopyBody cases cover buffer size, a fresh start per page, read errors and
 * the Ctrl-Z end.
 */
#include <string>
#include <vector>

#ifdef _WIN32
#include <filesystem>
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include "body.h"
#include "pages.h"
#include "support.h"
#include "textfile.h"

using weavelot::BodyCopier;
using weavelot::CopyBody;
using weavelot::StringSink;
using weavelot::TextWriter;
using weavelot::file::Descriptor;
using weavelot::file::Page;
using weavelot::test::HandWorkedPages;
using weavelot::test::PageCase;
using weavelot::test::SameBytes;

namespace {

// What the document writes after every body; longer than the step back, as in a real document.
const std::string kNext = "\n<next piece>";
// This is the form expected in the sink, because TextWriter writes each line feed as CR LF, as
// WritesLineFeedsAsCrLf checks.
const std::string kNextOnDisk = "\r\n<next piece>";

// A document that the body copy writes into.
struct Document {
    StringSink sink;
    // Declared after sink, so the sink is already constructed when the writer is given it.
    TextWriter out{sink};

    std::string Bytes() {
        EXPECT_EQ(out.Flush(), std::error_code());
        return sink.bytes;
    }
    // Ends it with the next piece, which must overwrite whatever the copy took back.
    std::string Finish() {
        out.Write(kNext);
        return Bytes();
    }
};

// Feeds the page in pieces of `piece` bytes, as reads of that size would.
std::string CopyInPieces(const std::string &page, std::size_t piece) {
    Document doc;
    BodyCopier copier(doc.out);
    // The last slice may be shorter than piece, because substr stops at the page's end. A false
    // from Feed means a Ctrl-Z ended the page, so the rest is not fed.
    for (std::size_t at = 0; at < page.size(); at += piece)
        if (!copier.Feed(std::string_view(page).substr(at, piece)))
            break;
    return doc.Finish();
}

class BodyCopyTest : public testing::TestWithParam<PageCase> {};

TEST_P(BodyCopyTest, SameBytesHoweverTheInputIsCut) {
    const PageCase &c = GetParam();
    // A size of size + 1 passes the whole page in one Feed, 1 feeds it byte by byte, and 7 cuts it
    // at uneven places; every cut must give the same bytes.
    for (std::size_t piece : {c.page.size() + 1, std::size_t{1}, std::size_t{7}}) {
        SCOPED_TRACE("pieces of " + std::to_string(piece) + " bytes");
        EXPECT_TRUE(SameBytes(CopyInPieces(c.page, piece), c.body + kNextOnDisk));
    }
}

INSTANTIATE_TEST_SUITE_P(Pages, BodyCopyTest, testing::ValuesIn(HandWorkedPages()),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(BodyCopierTest, FeedSaysWhenCtrlZEndedThePage) {
    Document doc;
    BodyCopier copier(doc.out);
    EXPECT_TRUE(copier.Feed("<body>a</body>"));
    EXPECT_TRUE(copier.Feed("<body>b"));
    // The piece holding the Ctrl-Z still gives the "c" before it, but Feed answers false from then
    // on, and the later "d" never reaches the document.
    EXPECT_FALSE(copier.Feed("c\x1a"));
    EXPECT_FALSE(copier.Feed("d</body>"));
    EXPECT_EQ(doc.Finish(), " a bc" + kNextOnDisk);
}

TEST(TextWriterTest, WritesLineFeedsAsCrLf) {
    StringSink sink;
    TextWriter out(sink);
    out.Write("a\nb\n\nc");
    out.WritePlain("x\ry", 3);
    out.WriteNewline();
    ASSERT_EQ(out.Flush(), std::error_code());
    EXPECT_EQ(sink.bytes, "a\r\nb\r\n\r\ncx\ry\r\n");
}

TEST(TextWriterTest, StepBackOverwritesWithoutCutting) {
    const std::pair<std::string, std::string> cases[] = {
        {"ab", "0123ab6789"},
        {"abcdefgh\n", "0123abcdefgh\r\n"},
    };
    for (const auto &[after, expected] : cases) {
        SCOPED_TRACE(after);
        StringSink sink;
        TextWriter out(sink);
        // In both cases StepBack goes six bytes back from the ten written, so "ab" lands at
        // offsets 4 and 5 and "6789" survives; the longer second write runs past the old end.
        out.Write("0123456789");
        out.StepBack();
        out.Write(after);
        ASSERT_EQ(out.Flush(), std::error_code());
        EXPECT_EQ(sink.bytes, expected);
    }
}

TEST(TextWriterTest, StepBackReachesBytesPastASmallBuffer) {
    StringSink sink;
    // With 40 bytes through a 16-byte buffer, the expected bytes show offset 34 (40 - 6) replaced
    // by '!' and nothing after it cut.
    TextWriter out(sink, 16);
    const std::string text = "abcdefghijklmnopqrstuvwxyz0123456789ABCD";
    out.Write(text);
    out.StepBack();
    out.Write("!");
    ASSERT_EQ(out.Flush(), std::error_code());
    std::string expected = text;
    expected[text.size() - 6] = '!';
    EXPECT_EQ(sink.bytes, expected);
}

class FailingSink : public weavelot::Sink {
public:
    std::error_code Put(const char *, std::size_t) override {
        return std::make_error_code(std::errc::no_space_on_device);
    }
};

TEST(TextWriterTest, ReportsAFailedWrite) {
    FailingSink sink;
    TextWriter out(sink, 16);
    // The sink fails every Put; the test expects that error from Flush, after Write has been given
    // far more than the 16-byte buffer holds.
    out.Write(std::string(100, 'x'));
    EXPECT_EQ(out.Flush(), std::errc::no_space_on_device);
}

// A descriptor for writing only, through which every read fails.
Descriptor OpenForWritingOnly(const std::string &path) {
#ifdef _WIN32
    // Write access with OPEN_EXISTING needs the file to exist already, as the page written by Open
    // does; reads through this handle then fail.
    return Descriptor(CreateFileW(std::filesystem::u8path(path).c_str(), GENERIC_WRITE, 0, nullptr,
                                  OPEN_EXISTING, 0, nullptr));
#else
    return Descriptor(open(path.c_str(), O_WRONLY));
#endif
}

// A pipe that holds the bytes, its end for reading, and its end for writing, still open.
std::pair<Descriptor, Descriptor> PipeHolding(const std::string &bytes) {
#ifdef _WIN32
    HANDLE ends[2];
    DWORD written = 0;
    EXPECT_TRUE(CreatePipe(&ends[0], &ends[1], nullptr, 0));
    EXPECT_TRUE(
        WriteFile(ends[1], bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
#else
    int ends[2];
    EXPECT_EQ(pipe(ends), 0);
    // The bytes are written before anything reads them, so they must fit in the pipe's buffer or
    // this write would block.
    const ssize_t written = write(ends[1], bytes.data(), bytes.size());
#endif
    EXPECT_EQ(static_cast<std::size_t>(written), bytes.size());
    // The write end is returned open rather than closed, so a reader that went on past the data
    // would wait instead of seeing end of file.
    return {Descriptor(ends[0]), Descriptor(ends[1])};
}

class CopyBodyTest : public testing::Test {
protected:
    // Writes a page and opens it for reading.
    Page Open(const std::string &bytes) {
        // Each call gets a new name, page0 first, then page1; ReadErrorEndsThePage relies on its
        // first page being page0.
        std::string path = dir_ / ("page" + std::to_string(pages_++));
        weavelot::test::WriteFile(path, bytes);
        Page page;
        EXPECT_EQ(weavelot::file::PageOpener().Open(path, page), std::error_code());
        return page;
    }

    weavelot::test::TempDir dir_;
    int pages_ = 0;
    Document doc_;
    std::vector<char> memory_ = std::vector<char>(weavelot::kReadSize);
    // Declared after memory_, so the buffer is built over storage that already exists; every
    // CopyBody call in a test shares it.
    weavelot::Buffer buffer_{memory_.data(), memory_.size()};
};

TEST_F(CopyBodyTest, AnyBufferSizeGivesTheSameBody) {
    const std::string page = "<html>\r\n<body bgcolor=white>\r\nSome text\r\n</body>\r\n</html>";
    for (std::size_t size : {std::size_t{1}, std::size_t{5}, weavelot::kReadSize}) {
        SCOPED_TRACE("buffer of " + std::to_string(size));
        Document doc;
        std::vector<char> memory(size);
        Page fd = Open(page);
        EXPECT_EQ(CopyBody(fd, doc.out, {memory.data(), size}), std::error_code());
        EXPECT_EQ(doc.Finish(), " \r\nSome text\r\n" + kNextOnDisk);
    }
}

TEST_F(CopyBodyTest, EveryPageStartsAfresh) {
    // The first page ends inside a tag; the second must not complete it.
    Page first = Open("<body>a<bo");
    Page second = Open("dy>b</body>");
    EXPECT_EQ(CopyBody(first, doc_.out, buffer_), std::error_code());
    EXPECT_EQ(CopyBody(second, doc_.out, buffer_), std::error_code());
    // The expected bytes keep the first page's "<bo" as text and show nothing from the second
    // page.
    EXPECT_EQ(doc_.Finish(), " a<bo" + kNextOnDisk);
}

TEST_F(CopyBodyTest, ReadErrorEndsThePage) {
    Open("<body>text</body>");
    // Reopens page0, the file just written, through a write-only descriptor so that the first read
    // fails.
    Page writeOnly(OpenForWritingOnly(dir_ / "page0"));
    EXPECT_EQ(CopyBody(writeOnly, doc_.out, buffer_),
              weavelot::test::SystemReason(weavelot::test::Os::ReadOfWriteOnly));
    EXPECT_EQ(doc_.Bytes(), "");
}

TEST_F(CopyBodyTest, StopsReadingAtCtrlZ) {
    // The pipe stays open for writing: reading on past the Ctrl-Z would block.
    auto [readEnd, writeEnd] = PipeHolding("<body>a\x1a</body>more");
    Page page(std::move(readEnd));
    EXPECT_EQ(CopyBody(page, doc_.out, buffer_), std::error_code());
    EXPECT_EQ(doc_.Bytes(), " a");
}

} // namespace
