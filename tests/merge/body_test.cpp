#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <ostream>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "body.h"
#include "testutil.h"
#include "textfile.h"

using namespace std::string_literals;
using weavelot::BodyCopier;
using weavelot::CopyBody;
using weavelot::StringSink;
using weavelot::TextWriter;
using weavelot::file::Descriptor;
using weavelot::file::Page;

namespace {

// What the document writes after every body; longer than the step back, as in a real document.
const std::string kNext = "\n<next piece>";
const std::string kNextOnDisk = "\r\n<next piece>";

struct BodyCase {
    const char *name;
    std::string page;
    std::string body; // what lands in the document before the next piece
};

std::string AllByteValues(const char *newline) {
    std::string bytes;
    for (int b = 1; b < 256; ++b) {
        if (b == '\r' || b == 0x1a)
            continue; // text-mode reading takes these out
        if (b == '\n')
            bytes += newline;
        else
            bytes += static_cast<char>(b);
    }
    return bytes;
}

std::string Repeat(const std::string &text, std::size_t times) {
    std::string result;
    result.reserve(text.size() * times);
    for (std::size_t i = 0; i < times; ++i)
        result += text;
    return result;
}

std::vector<BodyCase> BodyCases() {
    const std::string longText(300000, 'x');
    const std::string longRun(200000, 'a');
    // Puts the "</body" that is taken back across the end of the writer's buffer.
    const std::string acrossBuffer(TextWriter::kBufferSize - 4, 'w');
    return {
        {"WellFormedPage",
         "<html><head><title>T</title></head>\n<body class=\"main\">\nOne line of text.\n"
         "</body>\n</html>\n",
         " \r\nOne line of text.\r\n"},
        {"EmptyPage", "", ""},
        {"NoBodyTag", "<html><p>text</p></html>\n", ""},
        {"UpperCaseTags", "<HTML><BODY>Caps</BODY></HTML>", " Caps"},
        {"CasesDifferBetweenTags", "<BODY>a</body>b", " a"},
        {"MixedCaseOpeningNeverOpens", "<Body>a</body><bOdY>b</BODY>", ""},
        {"MixedCaseClosingNeverCloses", "<body>a</Body>b\n", " a</Body>b\r\n"},
        {"ClosingTagWithASpace", "<body>a</body >b", " a</body >b"},
        {"ClosingTagBeforeOpeningChangesNothing", "</body>x<body>y</body>", " y"},
        {"OpeningTagWithoutItsEnd", "<body onload=\"f()\"\ntext", " "},
        {"OpeningTagAtTheVeryEnd", "<p><body", " "},
        {"OpeningTextFollowedByMoreLetters", "<bodyguard>x</body>", " x"},
        {"MissingEndOfOpeningTagSwallowsTheClosingTag", "<body class=x\nabc</body>def", " def"},
        {"SecondOpeningTagWhileCopying", "<body>a<body id=2>b</body>", " a<bod b"},
        {"SecondOpeningTagInCapitals", "<body>a<BODY>b</body>", " a<BOD b"},
        {"OpeningTagInsideAComment", "<!-- <body> -->x<body>y</body>", "  -->x<bod y"},
        {"ClosingTagInsideAScript", "<body><script>s = \"</body>\";</script>more</body>",
         " <script>s = \""},
        {"ZeroByteInsideOpeningTag", "<BO\0DY>a</BODY>"s, " a"},
        {"ZeroBytesInsideOpeningTag", "<BO\0\0\0DY>a</BODY>"s, " a"},
        {"ZeroByteInTheBodyIsWritten", "<body>a\0b</body>"s, " a\0b"s},
        {"ZeroByteInsideClosingTagLeavesItsLessThan", "<body>a</bo\0dy>b"s, " a<"},
        {"ZeroByteRightAfterOpeningTagOpensAgain", "<body>\0a</body>b"s, "  b"},
        {"CrDropped", "<body>\r\na\rb\r\n</body>", " \r\nab\r\n"},
        {"CrInsideTags", "<bo\rdy>a</bo\rdy>", " a"},
        {"LfInsideTagBreaksIt", "<bo\ndy>a</body>", ""},
        {"CtrlZEndsThePage", "<body>a\x1a</body>b", " a"},
        {"CtrlZInsideOpeningTag", "<body \x1a>a", " "},
        {"CtrlZBeforeTheBody", "\x1a<body>a</body>", ""},
        {"EveryOtherByteValuePasses", "<body>" + AllByteValues("\n") + "</body>",
         " " + AllByteValues("\r\n")},
        {"SeveralBodies", "<body>one</body>between<body>two</body>after", " one two"},
        {"ShortBodyAfterLongerOne", "<body>long text</body><body>x</body>", " long text x"},
        {"EmptyBodyAfterAnother", "<body>ab</body><body></body>", " ab "},
        {"LongBody", "<body>" + longText + "</body>", " " + longText},
        {"LongRunBeforeFirstTag", longText + "<body>z</body>", " z"},
        {"LongRunWhileCopying", "<body><" + longRun + "</body>", " <" + longRun},
        {"LongRunThatLooksLikeATag", "<body>x<" + longRun + "body>y</body>",
         " x<" + longRun + "body>y"},
        {"ClosingTagAcrossTheWriterBuffer", "<body>" + acrossBuffer + "</body>",
         " " + acrossBuffer},
        {"ManyLines", "<body>" + Repeat("line\n", 100000) + "</body>",
         " " + Repeat("line\r\n", 100000)},
    };
}

// Feeds the page in pieces of `piece` bytes, as reads of that size would.
std::string CopyInPieces(const std::string &page, std::size_t piece) {
    StringSink sink;
    TextWriter out(sink);
    BodyCopier copier(out);
    for (std::size_t at = 0; at < page.size(); at += piece)
        if (!copier.Feed(std::string_view(page).substr(at, piece)))
            break;
    out.Write(kNext);
    EXPECT_EQ(out.Flush(), std::error_code());
    return sink.bytes;
}

void PrintTo(const BodyCase &c, std::ostream *os) {
    *os << c.name;
}

class BodyCopyTest : public testing::TestWithParam<BodyCase> {};

TEST_P(BodyCopyTest, SameBytesHoweverTheInputIsCut) {
    const BodyCase &c = GetParam();
    for (std::size_t piece : {c.page.size() + 1, std::size_t{1}, std::size_t{7}}) {
        SCOPED_TRACE("pieces of " + std::to_string(piece) + " bytes");
        std::string got = CopyInPieces(c.page, piece);
        // Long cases would flood the log; compare sizes first.
        ASSERT_EQ(got.size(), c.body.size() + kNextOnDisk.size());
        EXPECT_TRUE(got == c.body + kNextOnDisk) << got.substr(0, 200);
    }
}

INSTANTIATE_TEST_SUITE_P(Pages, BodyCopyTest, testing::ValuesIn(BodyCases()),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(BodyCopierTest, FeedSaysWhenCtrlZEndedThePage) {
    StringSink sink;
    TextWriter out(sink);
    BodyCopier copier(out);
    EXPECT_TRUE(copier.Feed("<body>a</body>"));
    EXPECT_TRUE(copier.Feed("<body>b"));
    EXPECT_FALSE(copier.Feed("c\x1a"));
    EXPECT_FALSE(copier.Feed("d</body>"));
    out.Write(kNext);
    ASSERT_EQ(out.Flush(), std::error_code());
    EXPECT_EQ(sink.bytes, " a bc" + kNextOnDisk);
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
    StringSink shorter;
    {
        TextWriter out(shorter);
        out.Write("0123456789");
        out.StepBack();
        out.Write("ab");
        ASSERT_EQ(out.Flush(), std::error_code());
    }
    EXPECT_EQ(shorter.bytes, "0123ab6789");

    StringSink longer;
    {
        TextWriter out(longer);
        out.Write("0123456789");
        out.StepBack();
        out.Write("abcdefgh\n");
        ASSERT_EQ(out.Flush(), std::error_code());
    }
    EXPECT_EQ(longer.bytes, "0123abcdefgh\r\n");
}

TEST(TextWriterTest, StepBackReachesBytesPastASmallBuffer) {
    StringSink sink;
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
    out.Write(std::string(100, 'x'));
    EXPECT_EQ(out.Flush(), std::errc::no_space_on_device);
}

class CopyBodyTest : public testing::Test {
protected:
    // Writes a page and opens it for reading.
    Page Open(const std::string &bytes) {
        std::string path = dir_ / ("page" + std::to_string(pages_++));
        weavelot::test::WriteFile(path, bytes);
        return Page(Descriptor(open(path.c_str(), O_RDONLY)));
    }

    weavelot::test::TempDir dir_;
    int pages_ = 0;
};

TEST_F(CopyBodyTest, AnyBufferSizeGivesTheSameBody) {
    const std::string page = "<html>\r\n<body bgcolor=white>\r\nSome text\r\n</body>\r\n</html>";
    for (std::size_t size : {std::size_t{1}, std::size_t{5}, weavelot::kReadSize}) {
        SCOPED_TRACE("buffer of " + std::to_string(size));
        StringSink sink;
        TextWriter out(sink);
        std::vector<char> buffer(size);
        Page fd = Open(page);
        EXPECT_EQ(CopyBody(fd, out, buffer), std::error_code());
        out.Write(kNext);
        ASSERT_EQ(out.Flush(), std::error_code());
        EXPECT_EQ(sink.bytes, " \r\nSome text\r\n" + kNextOnDisk);
    }
}

TEST_F(CopyBodyTest, EveryPageStartsAfresh) {
    StringSink sink;
    TextWriter out(sink);
    std::vector<char> buffer(weavelot::kReadSize);
    // The first page ends inside a tag; the second must not complete it.
    Page first = Open("<body>a<bo");
    Page second = Open("dy>b</body>");
    EXPECT_EQ(CopyBody(first, out, buffer), std::error_code());
    EXPECT_EQ(CopyBody(second, out, buffer), std::error_code());
    out.Write(kNext);
    ASSERT_EQ(out.Flush(), std::error_code());
    EXPECT_EQ(sink.bytes, " a<bo" + kNextOnDisk);
}

TEST_F(CopyBodyTest, ReadErrorEndsThePage) {
    StringSink sink;
    TextWriter out(sink);
    std::vector<char> buffer(weavelot::kReadSize);
    Open("<body>text</body>");
    Page writeOnly(Descriptor(open((dir_ / "page0").c_str(), O_WRONLY)));
    EXPECT_EQ(CopyBody(writeOnly, out, buffer), std::errc::bad_file_descriptor);
    ASSERT_EQ(out.Flush(), std::error_code());
    EXPECT_EQ(sink.bytes, "");
}

TEST_F(CopyBodyTest, StopsReadingAtCtrlZ) {
    // The pipe stays open for writing: reading on past the Ctrl-Z would block.
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    const std::string bytes = "<body>a\x1a</body>more";
    ASSERT_EQ(write(ends[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    StringSink sink;
    TextWriter out(sink);
    std::vector<char> buffer(weavelot::kReadSize);
    Page readEnd{Descriptor(ends[0])};
    EXPECT_EQ(CopyBody(readEnd, out, buffer), std::error_code());
    close(ends[1]);
    ASSERT_EQ(out.Flush(), std::error_code());
    EXPECT_EQ(sink.bytes, " a");
}

} // namespace
