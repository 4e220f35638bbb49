#include "pipeline.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iterator>
#include <thread>

#include "system.h"

namespace weavelot {

namespace {

// A worker's buffers for the document: one being filled while another waits for the turn.
constexpr std::size_t kSlots = 2;
// The most pages in a block, and so the most marks of progress a buffer carries before it has to
// be handed over, with room for the reads of one page.
constexpr std::size_t kBlockPages = 64;
constexpr std::size_t kMarks = kBlockPages + 2;
// The most marks written and not yet told: the writer waits while the user is told. The
// calling thread tells them at least this often, or at once when they are half that many.
constexpr std::size_t kTold = 16 * kMarks;
constexpr std::chrono::milliseconds kTellEvery{10};

} // namespace

void Worker::Weigh(std::uint64_t bytes) {
    pipeline_.weighedPages_.fetch_add(1, std::memory_order_relaxed);
    pipeline_.weighedBytes_.fetch_add(bytes, std::memory_order_relaxed);
}

// A worker's buffers, each handed over with the marks of progress made before it ended. The one
// whose block is next in the document writes what it has handed over; the marks are only the
// worker's, the queues and the turn the pipeline's lock's.
class Pipeline::Lane : public Chunks {
public:
    struct Slot {
        Buffer buffer;
        std::size_t size = 0;
        std::size_t marks[kMarks];
        std::size_t markCount = 0;
        bool last = false; // the end of its block
    };

    // Its read buffer and its slots' buffers from `at` on in the region.
    Lane(Pipeline &pipeline, const Region &region, std::size_t at)
        : read(region[at]), pipeline_(pipeline) {
        for (std::size_t i = 0; i < kSlots; ++i) {
            slots_[i].buffer = region[at + 1 + i];
            free_.push_back(&slots_[i]);
        }
    }

    Buffer Take() override {
        std::unique_lock<std::mutex> held(pipeline_.lock_);
        for (;;) {
            WriteTurn(held);
            if (!free_.empty())
                break;
            woken_.wait(held);
        }
        Slot *slot = free_.back();
        free_.pop_back();
        return slot->buffer;
    }

    void Hand(char *buffer, std::size_t size) override {
        Slot &slot = *std::find_if(std::begin(slots_), std::end(slots_),
                                   [&](const Slot &s) { return s.buffer.data == buffer; });
        slot.size = size;
        std::copy(pending_, pending_ + pendingCount_, slot.marks);
        slot.markCount = pendingCount_;
        slot.last = pendingLast_;
        pendingCount_ = 0;
        pendingRead_ = false;
        pendingLast_ = false;
        std::unique_lock<std::mutex> held(pipeline_.lock_);
        if (pipeline_.stopping_) {
            free_.push_back(&slot);
            return;
        }
        handed_.push_back(&slot);
        WriteTurn(held);
    }

    std::error_code Error() const override {
        return pipeline_.stopping_.load(std::memory_order_acquire)
                   ? std::make_error_code(std::errc::operation_canceled)
                   : std::error_code();
    }

    // Notes that the copy has come to `page` (after a read when `afterRead`), to be told once
    // what came before it is written. A buffer carries a read's mark at most one read long, so
    // that a page with little to write is still told as it is read. False once the run is
    // stopping.
    bool Mark(std::size_t page, bool afterRead, TextWriter &out) {
        if (Failed())
            return false;
        if (pendingCount_ == kMarks || (afterRead && pendingRead_)) {
            out.Push();
            HandPending();
        } else if (afterRead && pipeline_.turn_ == this) {
            // A long page may keep the worker from its turn; it takes it here.
            std::unique_lock<std::mutex> held(pipeline_.lock_);
            WriteTurn(held);
        }
        pending_[pendingCount_++] = page;
        pendingRead_ |= afterRead;
        return !Failed();
    }

    // Hands over what the block holds, its end marked.
    void EndBlock(TextWriter &out) {
        pendingLast_ = true;
        out.Finish();
        HandPending();
    }

    // Waits until all that was handed over is written, writing it at the turn.
    void WriteRest() {
        std::unique_lock<std::mutex> held(pipeline_.lock_);
        for (;;) {
            WriteTurn(held);
            if (handed_.empty() || pipeline_.stopping_)
                return;
            woken_.wait(held);
        }
    }

    // What was handed over and not written goes back, unwritten; with the lock held.
    void Drop() {
        free_.insert(free_.end(), handed_.begin(), handed_.end());
        handed_.clear();
        woken_.notify_all();
    }

    void Wake() { woken_.notify_one(); }

    const Buffer read;
    std::thread thread;

private:
    bool Failed() const { return static_cast<bool>(Error()); }

    // Marks, or a block's end, that no buffer has carried yet go in one of their own.
    void HandPending() {
        if ((pendingCount_ > 0 || pendingLast_) && !Failed())
            Hand(Take().data, 0);
    }

    // While this worker's block is next in the document, writes what it has handed over, with
    // the lock given up meanwhile. Passes the turn on at the end of a block.
    void WriteTurn(std::unique_lock<std::mutex> &held) {
        Pipeline &p = pipeline_;
        while (!p.stopping_ && !handed_.empty() && p.owners_.front() == this) {
            Slot *slot = handed_.front();
            handed_.pop_front();
            held.unlock();
            p.document_.Write(slot->buffer.data, slot->size);
            const bool written = !p.document_.Error();
            held.lock();
            free_.push_back(slot);
            if (!written) {
                p.StopLocked();
                return;
            }
            p.listened_.wait(
                held, [&] { return p.stopping_ || p.told_.size() + slot->markCount <= kTold; });
            p.told_.insert(p.told_.end(), slot->marks, slot->marks + slot->markCount);
            if (slot->last) {
                p.owners_.pop_front();
                p.turn_ = p.owners_.empty() ? nullptr : p.owners_.front();
                if (p.turn_ && p.turn_ != this)
                    p.turn_.load()->Wake();
            }
            // The calling thread looks now and then; it is woken only when it must.
            if (p.Finished() || p.told_.size() >= kTold / 2)
                p.telling_.notify_one();
        }
    }

    Pipeline &pipeline_;
    Slot slots_[kSlots];
    std::vector<Slot *> free_;
    std::deque<Slot *> handed_;
    std::condition_variable woken_; // a buffer came back, the turn came, or the run stops

    std::size_t pending_[kMarks];
    std::size_t pendingCount_ = 0;
    bool pendingRead_ = false;
    bool pendingLast_ = false;
};

unsigned Pipeline::Workers() {
    if (const char *asked = std::getenv("WEAVELOT_WORKERS")) {
        char *end = nullptr;
        const unsigned long n = std::strtoul(asked, &end, 10);
        if (end != asked && *end == '\0' && n >= 1 && n <= kMaxWorkers)
            return static_cast<unsigned>(n);
    }
    // On one processor a second thread only takes turns with the first.
    return system::UsableProcessors() > 1 ? 2 : 1;
}

// The region: the calling thread's buffer, then for each worker its read buffer and its slots;
// on one worker, the calling thread's buffer and one read buffer.
Pipeline::Pipeline(Sink &document, unsigned workers, std::size_t bufferSize)
    : workers_(std::clamp(workers, 1u, kMaxWorkers)),
      bufferSize_(std::max(bufferSize, TextWriter::kMinBuffer)),
      region_(workers_ == 1 ? 2 : 1 + workers_ * (1 + kSlots), bufferSize_),
      document_(document, region_[0]), out_(document_) {}

Pipeline::~Pipeline() {
    // A run that threw in the calling thread stops its workers before they go.
    Stop();
    for (const auto &lane : lanes_)
        if (lane->thread.joinable())
            lane->thread.join();
}

Pipeline::Outcome Pipeline::Run(std::size_t count, const PageCopy &copy,
                                const PageProgress &progress) {
    results_.assign(count, {});
    count_ = count;
    // What comes before the pages goes first, before any worker may write.
    out_.Flush();
    const std::size_t workers = workers_ > 1 ? std::min<std::size_t>(workers_, count) : 0;
    if (workers == 0 || out_.Failed())
        return RunInline(count, copy, progress);
    for (std::size_t i = 0; i < workers; ++i)
        lanes_.push_back(std::make_unique<Lane>(*this, region_, 1 + i * (1 + kSlots)));
    std::size_t started = 0;
    try {
        for (; started < workers; ++started) {
            Lane &lane = *lanes_[started];
            lane.thread = system::StartThread([this, &lane, &copy] { Work(lane, copy); });
        }
    } catch (const std::system_error &) {
        // No thread to be had: the workers there are take every page.
    }
    if (started == 0) {
        lanes_.clear();
        return RunInline(count, copy, progress);
    }

    Outcome outcome;
    std::vector<std::size_t> telling;
    std::unique_lock<std::mutex> held(lock_);
    for (;;) {
        telling_.wait_for(held, kTellEvery,
                          [&] { return stopping_ || Finished() || told_.size() >= kTold / 2; });
        if (stopping_ || (told_.empty() && Finished()))
            break; // stopped, or every page written and told
        if (told_.empty())
            continue;
        telling.assign(told_.begin(), told_.end());
        told_.clear();
        listened_.notify_all();
        held.unlock();
        for (const std::size_t page : telling) {
            if ((outcome.cancelled = !progress(page))) {
                // At once: the workers look at it before each page and read.
                stopping_ = true;
                break;
            }
        }
        held.lock();
        if (outcome.cancelled) {
            StopLocked();
            break;
        }
    }
    held.unlock();
    for (const auto &lane : lanes_)
        if (lane->thread.joinable())
            lane->thread.join();
    if (failure_)
        std::rethrow_exception(failure_);
    if (!stopping_ && !out_.Failed())
        outcome.pages = std::move(results_);
    return outcome;
}

// The calling thread is the one worker: the pages go through its own writer, and every mark of
// progress is told at once.
Pipeline::Outcome Pipeline::RunInline(std::size_t count, const PageCopy &copy,
                                      const PageProgress &progress) {
    Outcome outcome;
    Worker worker(*this, out_, region_[1]);
    std::size_t page = 0;
    const auto going = [&] {
        if (out_.Failed())
            return false;
        outcome.cancelled = !progress(page);
        return !outcome.cancelled;
    };
    worker.more = going;
    for (; page < count; ++page) {
        if (!going())
            return outcome;
        results_[page] = copy(page, worker);
        if (outcome.cancelled)
            return outcome;
    }
    if (!out_.Failed())
        outcome.pages = std::move(results_);
    return outcome;
}

void Pipeline::Work(Lane &lane, const PageCopy &copy) {
    try {
        TextWriter out(lane);
        Worker worker(*this, out, lane.read);
        std::size_t page = 0;
        worker.more = [&] { return lane.Mark(page, true, out); };
        std::size_t first = 0, end = 0;
        while (Claim(lane, first, end)) {
            for (page = first; page < end; ++page) {
                if (!lane.Mark(page, false, out))
                    return;
                results_[page] = copy(page, worker);
            }
            lane.EndBlock(out);
        }
        lane.WriteRest();
    } catch (...) {
        Stop(std::current_exception());
    }
}

bool Pipeline::Claim(Lane &lane, std::size_t &first, std::size_t &end) {
    std::lock_guard<std::mutex> held(lock_);
    if (stopping_ || next_ >= count_)
        return false;
    first = next_;
    end = std::min(count_, first + BlockPages());
    next_ = end;
    owners_.push_back(&lane);
    turn_ = owners_.front();
    return true;
}

// About one buffer's worth of pages, by the pages weighed so far.
std::size_t Pipeline::BlockPages() const {
    const std::uint64_t pages = weighedPages_.load(std::memory_order_relaxed);
    if (pages == 0)
        return 1;
    const std::uint64_t average =
        std::max<std::uint64_t>(weighedBytes_.load(std::memory_order_relaxed) / pages, 1);
    return static_cast<std::size_t>(
        std::clamp<std::uint64_t>(bufferSize_ / average, 1, kBlockPages));
}

void Pipeline::Stop(std::exception_ptr failure) {
    std::lock_guard<std::mutex> held(lock_);
    if (failure && !failure_)
        failure_ = failure;
    StopLocked();
}

// Nothing more is written: whatever a worker holds is dropped from now on, and every worker that
// waits gets going again.
void Pipeline::StopLocked() {
    stopping_ = true;
    for (const auto &lane : lanes_)
        lane->Drop();
    telling_.notify_all();
    listened_.notify_all();
}

} // namespace weavelot
