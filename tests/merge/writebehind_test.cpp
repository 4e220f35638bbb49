// The buffers the document is written from: their order, their thread, their alignment and the
// first failed write, written behind and as they are handed over.
#include <cerrno>
#include <cstdint>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "textfile.h"
#include "writebehind.h"

namespace {

using weavelot::WriteBehind;

// Records what reaches it and from which thread; fails every write from the `failFrom`th on.
class RecordingSink : public weavelot::Sink {
public:
    std::error_code Put(const char *data, std::size_t size) override {
        threads.insert(std::this_thread::get_id());
        if (++puts >= failFrom)
            return std::error_code(puts == failFrom ? ENOSPC : EIO, std::generic_category());
        bytes.append(data, size);
        return {};
    }
    std::string bytes;
    std::set<std::thread::id> threads;
    int puts = 0;
    int failFrom = 1 << 30;
};

// Hands over `pieces` buffers, each filled with its own letter, and returns what was handed.
std::string HandOver(WriteBehind &writer, int pieces) {
    std::string handed;
    for (int i = 0; i < pieces; ++i) {
        char *buffer = writer.Take();
        const std::size_t size = writer.BufferSize() - static_cast<std::size_t>(i);
        std::fill(buffer, buffer + size, static_cast<char>('a' + i % 26));
        handed.append(buffer, size);
        writer.Hand(buffer, size);
    }
    return handed;
}

class WriteBehindTest : public testing::TestWithParam<bool> {};

TEST_P(WriteBehindTest, WritesEveryPieceInOrderFromAFewAlignedBuffers) {
    const bool behind = GetParam();
    RecordingSink sink;
    std::set<char *> buffers;
    std::string handed;
    {
        WriteBehind writer(sink, 4096, behind);
        for (int i = 0; i < 40; ++i) {
            char *buffer = writer.Take();
            buffers.insert(buffer);
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(buffer) % 4096, 0u);
            const std::string piece(static_cast<std::size_t>(100 + i), static_cast<char>('a' + i));
            std::copy(piece.begin(), piece.end(), buffer);
            handed += piece;
            writer.Hand(buffer, piece.size());
        }
        EXPECT_EQ(writer.Wait(), std::error_code());
        EXPECT_EQ(sink.bytes, handed);
    }
    EXPECT_EQ(buffers.size(), behind ? WriteBehind::kBuffers : 1u);
    ASSERT_EQ(sink.threads.size(), 1u);
    EXPECT_EQ(*sink.threads.begin() == std::this_thread::get_id(), !behind);
}

TEST_P(WriteBehindTest, WhatIsHandedOverIsWrittenBeforeItGoes) {
    RecordingSink sink;
    std::string handed;
    {
        WriteBehind writer(sink, 1 << 16, GetParam());
        handed = HandOver(writer, 10);
    }
    EXPECT_EQ(sink.bytes, handed);
}

TEST_P(WriteBehindTest, NothingIsWrittenAfterTheFirstFailedWrite) {
    RecordingSink sink;
    sink.failFrom = 3;
    WriteBehind writer(sink, 4096, GetParam());
    const std::string handed = HandOver(writer, 8);

    EXPECT_EQ(writer.Wait(), std::error_code(ENOSPC, std::generic_category()));
    EXPECT_TRUE(writer.Failed());
    EXPECT_EQ(sink.puts, 3);
    EXPECT_EQ(sink.bytes, handed.substr(0, 2 * 4096 - 1));
}

INSTANTIATE_TEST_SUITE_P(Writers, WriteBehindTest, testing::Bool(), [](const auto &info) {
    return std::string(info.param ? "Behind" : "Inline");
});

// The step back reaches across a buffer handed over to be written.
TEST(TextWriterTest, StepsBackOverTheEndOfABufferWrittenBehind) {
    for (const bool behind : {false, true}) {
        SCOPED_TRACE(behind ? "written behind" : "written inline");
        weavelot::StringSink sink;
        weavelot::TextWriter out(sink, 512, behind);
        const std::string filler(509, 'f');
        out.Write(filler + "</body");
        out.StepBack();
        out.Write("\n</body></html>");
        EXPECT_EQ(out.Flush(), std::error_code());
        EXPECT_EQ(sink.bytes, filler + "\r\n</body></html>");
    }
}

} // namespace
