/*
 * Buffers move from a free list to the caller, who fills them, and back through Hand, which either
 * writes each at once or queues it for a writer thread started on the first hand-over. One mutex
 * guards the free list, the queue, the writing and stopping flags and the error, and one condition
 * variable wakes takers, the writer and Wait on every change. Destruction drains the queue before
 * joining.
 */
#include "writebehind.h"

#include <cstdlib>
#include <cstring>

#include "system.h"

namespace weavelot {

bool WriteBehind::Wanted() {
    // On one processor a second thread only takes turns with the first.
    const char *writer = std::getenv("WEAVELOT_WRITER");
    if (writer && std::strcmp(writer, "inline") == 0)
        return false;
    if (writer && std::strcmp(writer, "thread") == 0)
        return true;
    return system::UsableProcessors() > 1;
}

WriteBehind::WriteBehind(Sink &sink, std::size_t bufferSize, bool behind)
    : sink_(sink), bufferSize_(bufferSize), behind_(behind) {
    // One buffer is enough inline, since Hand writes it back before Take can be called again.
    for (std::size_t i = 0; i < (behind ? kBuffers : 1); ++i) {
        buffers_.emplace_back(bufferSize);
        free_.push_back(buffers_.back().data());
    }
}

WriteBehind::~WriteBehind() {
    if (!thread_.joinable())
        return;
    {
        std::lock_guard<std::mutex> held(lock_);
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

char *WriteBehind::Take() {
    std::unique_lock<std::mutex> held(lock_);
    changed_.wait(held, [&] { return !free_.empty(); });
    char *buffer = free_.back();
    free_.pop_back();
    return buffer;
}

void WriteBehind::Hand(char *buffer, std::size_t size) {
    if (!behind_) {
        Write({buffer, size});
        free_.push_back(buffer);
        return;
    }
    {
        std::lock_guard<std::mutex> held(lock_);
        waiting_.push_back({buffer, size});
    }
    changed_.notify_all();
    // Only the first piece starts the thread; later ones just wake it.
    if (thread_.joinable())
        return;
    try {
        thread_ = system::StartThread([this] { Run(); });
    } catch (const std::system_error &) {
        // No thread to be had: this piece, and every later one, is written here.
        behind_ = false;
        std::unique_lock<std::mutex> held(lock_);
        // The thread never started, so the queue holds only the piece just pushed.
        const Piece piece = waiting_.front();
        waiting_.pop_front();
        held.unlock();
        Write(piece);
        held.lock();
        free_.push_back(piece.data);
    }
}

std::error_code WriteBehind::Wait() {
    std::unique_lock<std::mutex> held(lock_);
    // writing_ covers the piece already taken off the queue, so an empty queue alone does not mean
    // it is written.
    changed_.wait(held, [&] { return waiting_.empty() && !writing_; });
    return error_;
}

// Only the thread that writes, or the caller when nothing is written behind, writes to the sink.
void WriteBehind::Write(const Piece &piece) {
    // Later pieces are dropped after a failure, so error_ keeps the first reason.
    if (Failed())
        return;
    if (const std::error_code error = sink_.Put(piece.data, piece.size)) {
        std::lock_guard<std::mutex> held(lock_);
        error_ = error;
        failed_.store(true, std::memory_order_release);
    }
}

void WriteBehind::Run() {
    std::unique_lock<std::mutex> held(lock_);
    for (;;) {
        changed_.wait(held, [&] { return stopping_ || !waiting_.empty(); });
        if (waiting_.empty())
            return; // stopping, with everything written
        const Piece piece = waiting_.front();
        waiting_.pop_front();
        writing_ = true;
        held.unlock();
        Write(piece);
        held.lock();
        writing_ = false;
        // The buffer is freed only after its write, and the notify wakes Take and Wait.
        free_.push_back(piece.data);
        changed_.notify_all();
    }
}

} // namespace weavelot
