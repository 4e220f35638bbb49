// The one way a merge goes through its pages.
//
// Workers, each on a thread of its own, take blocks of pages in list order (many small pages or
// one or two large ones) and write each page's part of the document into buffers of their own.
// The worker whose block is next in the document writes its buffers to it as they fill; the
// others fill theirs and wait for their turn, then write them themselves, from their own caches.
// The thread that runs the merge tells the user how far the copy has come, as the document's
// bytes reach that far. Each page is read once, by one worker, and is open only while that
// worker works on it, so two pages may be open at once, one in each worker. The document is
// written in one forward pass, in order, with the bytes one thread would write. Memory stays the
// same whatever the pages' sizes and number: a page larger than a buffer streams through its
// worker's buffers, which wait while another worker has the turn.
//
// Where the process may use one processor only, the thread that runs the merge is the one worker
// and writes each buffer as it fills.
//
// A step back never leaves its page: the bytes a closing tag takes back are the page's own. So a
// worker ends each block by dropping what a step back took back and nothing overwrote, since the
// next piece of the document, a separator or the trailer, is longer than a step back and would
// have overwritten it.
//
//   Pipeline pipeline(document);
//   WriteHeader(pipeline.Out(), ...);               // the calling thread's own writer
//   const auto outcome = pipeline.Run(pages.size(), copy, progress);
//   WriteTrailer(pipeline.Out());
//   pipeline.Out().Flush();
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>
#include <vector>

#include "buffer.h"
#include "file.h"
#include "textfile.h"

namespace weavelot {

class Pipeline;

/// What a worker has for the page it works on.
class Worker {
public:
    Worker(Pipeline &pipeline, TextWriter &out, Buffer read)
        : out(out), read(read), pipeline_(pipeline) {}

    TextWriter &out;         ///< where the page's part of the document goes
    const Buffer read;       ///< the worker's read buffer
    file::PageOpener opener; ///< opens pages for this worker alone
    /// To be asked after every read that leaves the page unfinished: tells the user how far the
    /// copy has come. False once the run is stopping.
    std::function<bool()> more;
    /// Tells how many bytes the page holds, so that blocks come to about a buffer each.
    void Weigh(std::uint64_t bytes);

private:
    Pipeline &pipeline_;
};

/// Writes page `page`'s part of the document into worker.out; returns why the page could not
/// be read, or nothing.
using PageCopy = std::function<std::error_code(std::size_t page, Worker &worker)>;
/// Tells the user that the copy has come to page `page`; false cancels the run.
using PageProgress = std::function<bool(std::size_t page)>;

class Pipeline {
public:
    /// The most workers WEAVELOT_WORKERS may ask for.
    static constexpr unsigned kMaxWorkers = 8;

    /// How many workers a merge uses: as WEAVELOT_WORKERS says (1 to 8), else two where the
    /// process may use more than one processor, else one.
    static unsigned Workers();

    /// Writes to the document through buffers of bufferSize bytes (at least
    /// TextWriter::kMinBuffer). Throws std::bad_alloc when there is no memory for them.
    explicit Pipeline(Sink &document, unsigned workers = Workers(),
                      std::size_t bufferSize = TextWriter::kBufferSize);
    ~Pipeline();
    Pipeline(const Pipeline &) = delete;
    Pipeline &operator=(const Pipeline &) = delete;

    /// The calling thread's writer, for what comes before and after the pages. Its first failed
    /// write ends the run.
    TextWriter &Out() { return out_; }

    struct Outcome {
        bool cancelled = false;
        /// Each page's reason from its copy, for a run that was not stopped.
        std::vector<std::error_code> pages;
    };
    /// Writes each page's part of the document, pages 0 to count - 1, after what Out() holds.
    /// `progress` is asked before each page and after every read that leaves one unfinished, in
    /// order, on the calling thread, as the document's bytes reach that far. A cancel or a failed
    /// write stops the run: the workers stop at their next read or page.
    Outcome Run(std::size_t count, const PageCopy &copy, const PageProgress &progress);

    /// Memory to copy through once the run is over.
    Buffer Scratch() const { return region_[1]; }

private:
    friend class Worker;
    class Lane;

    Outcome RunInline(std::size_t count, const PageCopy &copy, const PageProgress &progress);
    void Work(Lane &lane, const PageCopy &copy);
    bool Claim(Lane &lane, std::size_t &first, std::size_t &end);
    std::size_t BlockPages() const;
    bool Finished() const { return next_ >= count_ && owners_.empty(); }
    void Stop(std::exception_ptr failure = nullptr);
    void StopLocked();

    const unsigned workers_;
    const std::size_t bufferSize_;
    Region region_;
    SinkChunks document_; // written by the calling thread, then by whichever worker has the turn
    TextWriter out_;

    std::vector<std::unique_ptr<Lane>> lanes_;
    std::vector<std::error_code> results_;
    std::size_t count_ = 0;
    std::atomic<std::uint64_t> weighedPages_{0};
    std::atomic<std::uint64_t> weighedBytes_{0};

    std::mutex lock_;
    std::size_t next_ = 0;              // the first page no worker has taken
    std::deque<Lane *> owners_;         // whose each block taken and not yet written is, in order
    std::atomic<Lane *> turn_{nullptr}; // owners_.front(), to be read without the lock
    std::atomic<bool> stopping_{false};
    std::exception_ptr failure_; // what a worker threw
    // The marks of progress whose bytes are written, for the calling thread to tell.
    std::deque<std::size_t> told_;
    std::condition_variable telling_;  // marks to tell, the end, or a stop
    std::condition_variable listened_; // room for marks
};

} // namespace weavelot
