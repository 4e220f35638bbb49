// The document's bytes reach their sink from a few page-aligned buffers, in the order they were
// filled. Where the process has a second processor they are written on a thread of their own, so
// that the body copy fills the next buffer while the last one is being written; elsewhere each is
// written as it is handed over. WEAVELOT_WRITER=inline or =thread chooses instead.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "buffer.h"
#include "textfile.h"

namespace weavelot {

class WriteBehind {
public:
    /// Buffers in all when written behind: one being filled, the others written or waiting.
    static constexpr std::size_t kBuffers = 3;

    /// Whether a merge should write behind: as WEAVELOT_WRITER says, else where there is more
    /// than one processor.
    static bool Wanted();

    WriteBehind(Sink &sink, std::size_t bufferSize, bool behind);
    /// Writes what was handed over and has not been written yet.
    ~WriteBehind();
    WriteBehind(const WriteBehind &) = delete;
    WriteBehind &operator=(const WriteBehind &) = delete;

    std::size_t BufferSize() const { return bufferSize_; }
    /// A buffer to fill, no longer being written; waits for one while all are.
    char *Take();
    /// Hands over the first `size` bytes of a buffer from Take, to be written after everything
    /// handed over before. Once a write has failed, nothing more is written.
    void Hand(char *buffer, std::size_t size);
    /// Waits until everything handed over is written; the first failed write's reason, if any.
    std::error_code Wait();
    /// Whether a write has failed, as far as is known yet.
    bool Failed() const { return failed_.load(std::memory_order_acquire); }

private:
    struct Piece {
        char *data;
        std::size_t size;
    };
    void Write(const Piece &piece);
    void Run();

    Sink &sink_;
    const std::size_t bufferSize_;
    bool behind_;
    std::vector<IoBuffer> buffers_;
    std::vector<char *> free_;

    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<Piece> waiting_;
    bool writing_ = false;
    bool stopping_ = false;
    std::error_code error_;
    std::atomic<bool> failed_{false};
    std::thread thread_; // started with the first piece handed over
};

} // namespace weavelot
