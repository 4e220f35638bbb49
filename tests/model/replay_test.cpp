// The model is checked against hand-worked pages first, since it is the reference for everything
// else; then the engine is checked against it on the fuzzer's seed corpus and on pages large
// enough to cross the engine's read and write buffers.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "body.h"
#include "differential.h"
#include "model.h"
#include "pages.h"
#include "support.h"
#include "textfile.h"

using namespace std::string_literals;
namespace fs = std::filesystem;

namespace weavelot::model {
namespace {

// The body the model copies from page, framed by pieces long enough to cover a step back.
std::string ModelBody(const std::string &page) {
    Document out;
    out.Write("head|");
    Input in(page);
    CopyBody(in, out);
    out.Write("|trailer|");
    std::string body = out.bytes();
    EXPECT_EQ(body.substr(0, 5), "head|");
    EXPECT_EQ(body.substr(body.size() - 9), "|trailer|");
    return body.substr(5, body.size() - 14);
}

class ModelBodyTest : public testing::TestWithParam<test::PageCase> {};

TEST_P(ModelBodyTest, CopiesBodiesAsWorkedByHand) {
    EXPECT_TRUE(test::SameBytes(ModelBody(GetParam().page), GetParam().body));
}

INSTANTIATE_TEST_SUITE_P(Pages, ModelBodyTest, testing::ValuesIn(test::HandWorkedPages()),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(ModelTest, TextModeStreams) {
    Input in("a\r\nb\x1a"
             "c");
    std::string read;
    for (int c = in.GetChar(); c != Input::kEnd; c = in.GetChar())
        read.push_back(static_cast<char>(c));
    EXPECT_EQ(read, "a\nb");
    EXPECT_EQ(in.GetChar(), Input::kEnd) << "the end after Ctrl-Z stays";

    Document out;
    out.Write("x\ny</body");
    out.SeekFromEnd(-6);
    out.Write("\n");
    EXPECT_EQ(out.bytes(), "x\r\ny\r\nbody");
    out.SeekFromEnd(-100);
    out.Write("!");
    EXPECT_EQ(out.bytes(), "x\r\ny\r\n!ody") << "a seek before the start leaves the position";
}

TEST(ModelTest, DecodesFuzzInputs) {
    const MergeCase merge = DecodeCase("\x05"
                                       "abcdefg");
    EXPECT_TRUE(merge.bookmarks);
    EXPECT_FALSE(merge.lines);
    EXPECT_EQ(merge.pages, (std::vector<std::string>{"abc", "defg"}));
    EXPECT_TRUE(DecodeCase("").pages.empty());
}

TEST(DifferentialTest, SeedCorpusAgrees) {
    std::size_t files = 0;
    for (const auto &entry : fs::directory_iterator(WEAVELOT_FUZZ_CORPUS)) {
        ++files;
        const std::string bytes = test::ReadFile(entry.path().u8string());
        EXPECT_EQ(BlockCopyDifferences(bytes), "") << entry.path().filename();
        EXPECT_EQ(Differences(DecodeCase(bytes)), "") << entry.path().filename();
    }
    EXPECT_GT(files, 0u) << "no seed corpus in " << WEAVELOT_FUZZ_CORPUS;
}

// Pages this large are cut at the read size; byte-sized pieces would add nothing but time.
const std::vector<Feeding> kLargeFeedings = {
    {kReadSize, TextWriter::kBufferSize, false, false},
    {kReadSize, TextWriter::kBufferSize, true, false},
    {kReadSize, TextWriter::kBufferSize, true, true},
    {4096, 1000, false, false},
    {4096, 1000, false, true},
};

// Text with line breaks and no "<", so that a tag placed after it lands where the test says.
std::string Filler(std::size_t size) {
    std::string text;
    while (text.size() < size)
        text += text.size() % 3 ? "plain words\n" : "more words\r\n";
    text.resize(size);
    return text;
}

TEST(DifferentialTest, TagsAcrossTheReadSize) {
    for (const std::string_view tag : {"<body>", "</body>", "<BODY x>", "</BODY>", "\r\n"}) {
        for (std::size_t shift = 0; shift < 8; ++shift) {
            MergeCase merge;
            merge.lines = true;
            // The tag starts shift bytes before the end of the first read.
            merge.pages = {"<body>" + Filler(kReadSize - 6 - shift) + std::string(tag) +
                           Filler(100) + "</body>"};
            EXPECT_EQ(Differences(merge, kLargeFeedings), "")
                << "tag " << tag << ", shift " << shift;
        }
    }
}

TEST(DifferentialTest, RandomLargePagesAgree) {
    const std::string pieces[] = {"word ",
                                  "words and more ",
                                  "\n",
                                  "\r\n",
                                  "<p>",
                                  "</p>",
                                  "<a href=\"x\">",
                                  "</a>",
                                  "<body>",
                                  "</body>",
                                  "<BODY bgcolor=red>",
                                  "</BODY>",
                                  "<Body>",
                                  "</body >",
                                  "<bo\0dy>"s,
                                  "\0"s,
                                  ">",
                                  "<",
                                  "<!-- c -->"};
    std::mt19937 generator(20260101);
    for (int round = 0; round < 4; ++round) {
        MergeCase merge;
        merge.bookmarks = round & 1;
        merge.lines = round & 2;
        for (int page = 0; page < 2; ++page) {
            std::string text;
            while (text.size() < 2 * kReadSize + 4099) {
                // Mostly text, with a piece of markup now and then.
                const auto pick = generator() % 64;
                text += pieces[pick < 40 ? pick % 2 : pick % std::size(pieces)];
            }
            EXPECT_EQ(BlockCopyDifferences(std::string_view(text).substr(0, 100000)), "");
            merge.pages.push_back(text);
        }
        EXPECT_EQ(Differences(merge, kLargeFeedings), "") << "round " << round;
    }
}

} // namespace
} // namespace weavelot::model
