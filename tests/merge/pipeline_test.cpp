// The page pipeline: the document's bytes and the marks of progress in order whatever the number
// of workers, step backs at the edges of blocks, a write that fails in either worker's block, a
// cancel, signals, and the calling thread as the one worker.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include "pipeline.h"
#include "textfile.h"

namespace {

using weavelot::Pipeline;
using weavelot::TextWriter;
using weavelot::Worker;

constexpr std::size_t kBuffer = TextWriter::kMinBuffer;

// Records what reaches it and from which thread; fails the `failAt`th write and every later one.
class RecordingSink : public weavelot::Sink {
public:
    std::error_code Put(const char *data, std::size_t size) override {
        std::lock_guard<std::mutex> held(lock);
        threads.insert(std::this_thread::get_id());
        if (++puts == failAt)
            failedOn = std::this_thread::get_id();
        if (puts >= failAt)
            return std::make_error_code(std::errc::no_space_on_device);
        bytes.append(data, size);
        return {};
    }
    std::mutex lock;
    std::string bytes;
    std::set<std::thread::id> threads;
    std::thread::id failedOn;
    int puts = 0;
    int failAt = 1 << 30;
};

// Pages of every shape the pipeline meets: empty, tiny, about a buffer, several buffers long,
// and runs of small ones that fill a block.
std::vector<std::string> Pages() {
    std::vector<std::string> pages;
    const std::size_t sizes[] = {0, 5, 600, 3 * kBuffer + 7, 1, 1, 1, 40, 0, 2000, 9, 9, 9, 9};
    for (std::size_t round = 0; round < 3; ++round)
        for (std::size_t size : sizes) {
            std::string page;
            for (std::size_t i = 0; page.size() < size; ++i)
                page += static_cast<char>('a' + (pages.size() + i) % 26);
            page.resize(size);
            pages.push_back(page);
        }
    return pages;
}

// Each page's part: a separator longer than a step back, then the page, in reads of 100 bytes,
// after each of which but the last the copy asks whether to go on.
std::string Separator(std::size_t page) {
    return "\n<" + std::to_string(page) + ">\n";
}

struct Merged {
    std::string document;
    std::vector<std::size_t> told;
    Pipeline::Outcome outcome;
    std::set<std::thread::id> copiers;
    std::size_t begunAfterCancel = 0;
    bool failedInRun = false; // a write failed before the trailer
};

// Merges the pages through `workers`, asking `go` at every mark of progress. The first page waits
// until another worker has begun a page, so that every run has more than one at work.
Merged Merge(const std::vector<std::string> &pages, unsigned workers, RecordingSink &sink,
             const std::function<bool(std::size_t calls)> &go = {}) {
    Merged run;
    std::mutex lock;
    std::condition_variable begun;
    bool cancelled = false;
    Pipeline pipeline(sink, workers, kBuffer);
    pipeline.Out().Write("header\n");
    run.outcome = pipeline.Run(
        pages.size(),
        [&](std::size_t i, Worker &worker) -> std::error_code {
            {
                std::unique_lock<std::mutex> held(lock);
                run.copiers.insert(std::this_thread::get_id());
                run.begunAfterCancel += cancelled;
                begun.notify_all();
                if (i == 0 && workers > 1)
                    begun.wait_for(held, std::chrono::seconds(10),
                                   [&] { return run.copiers.size() > 1; });
            }
            worker.Weigh(pages[i].size());
            worker.out.Write(Separator(i));
            for (std::size_t at = 0; at < pages[i].size(); at += 100) {
                worker.out.Write(pages[i].substr(at, 100));
                if (at + 100 < pages[i].size() && !worker.more())
                    return std::make_error_code(std::errc::operation_canceled);
            }
            return i % 7 == 3 ? std::make_error_code(std::errc::no_such_file_or_directory)
                              : std::error_code();
        },
        [&](std::size_t page) {
            run.told.push_back(page);
            const bool going = !go || go(run.told.size());
            std::lock_guard<std::mutex> held(lock);
            cancelled |= !going;
            return going;
        });
    run.failedInRun = pipeline.Out().Failed();
    if (!run.outcome.cancelled && !run.failedInRun)
        pipeline.Out().Write("\ntrailer");
    pipeline.Out().Flush();
    run.document = sink.bytes;
    return run;
}

std::string Expected(const std::vector<std::string> &pages) {
    std::string text = "header\n";
    for (std::size_t i = 0; i < pages.size(); ++i)
        text += Separator(i) + pages[i];
    text += "\ntrailer";
    std::string document;
    for (char c : text)
        document += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return document;
}

TEST(PipelineTest, AnyNumberOfWorkersWritesTheSameBytesAndTellsTheSameMarksInOrder) {
    const std::vector<std::string> pages = Pages();
    RecordingSink alone;
    const Merged reference = Merge(pages, 1, alone);
    ASSERT_EQ(reference.document, Expected(pages));
    ASSERT_GT(reference.told.size(), pages.size()) << "no page was read in pieces";
    for (unsigned workers : {2u, 3u, 8u}) {
        SCOPED_TRACE(std::to_string(workers) + " workers");
        RecordingSink sink;
        const Merged run = Merge(pages, workers, sink);
        EXPECT_EQ(run.document, reference.document);
        EXPECT_EQ(run.told, reference.told);
        EXPECT_EQ(run.outcome.pages, reference.outcome.pages);
        EXPECT_FALSE(run.outcome.cancelled);
        EXPECT_EQ(run.copiers.count(std::this_thread::get_id()), 0u);
        EXPECT_GE(run.copiers.size(), 2u);
    }
}

TEST(PipelineTest, OneWorkerIsTheCallingThread) {
    RecordingSink sink;
    const Merged run = Merge(Pages(), 1, sink);
    EXPECT_EQ(run.copiers, std::set<std::thread::id>{std::this_thread::get_id()});
    EXPECT_EQ(sink.threads, std::set<std::thread::id>{std::this_thread::get_id()});
}

// A page that ends in a closing tag takes it back; the next piece, written by another worker or
// by the calling thread, lands where it was.
TEST(PipelineTest, AStepBackAtTheEndOfABlockIsOverwrittenByWhatFollows) {
    struct Ending {
        const char *name;
        std::function<void(TextWriter &)> write;
    };
    const Ending endings[] = {
        {"taken back", [](TextWriter &out) { out.Write("</body"), out.StepBack(); }},
        {"taken back and partly overwritten",
         [](TextWriter &out) { out.Write("</body"), out.StepBack(), out.Write("ab"); }},
        {"taken back across a buffer's edge",
         [](TextWriter &out) {
             out.Write(std::string(kBuffer - 3, 'f') + "</body");
             out.StepBack();
         }},
        {"not taken back", [](TextWriter &out) { out.Write("</body"); }},
    };
    for (const Ending &ending : endings) {
        SCOPED_TRACE(ending.name);
        std::string reference;
        for (unsigned workers : {1u, 2u, 3u}) {
            SCOPED_TRACE(std::to_string(workers) + " workers");
            RecordingSink sink;
            {
                Pipeline pipeline(sink, workers, kBuffer);
                pipeline.Out().Write("header\n");
                // Unweighed pages make blocks of one page each.
                pipeline.Run(
                    6,
                    [&](std::size_t i, Worker &worker) -> std::error_code {
                        worker.out.Write(Separator(i) + "text");
                        ending.write(worker.out);
                        return {};
                    },
                    [](std::size_t) { return true; });
                pipeline.Out().Write("\ntrailer");
                EXPECT_EQ(pipeline.Out().Flush(), std::error_code());
            }
            if (workers == 1)
                reference = sink.bytes;
            else
                EXPECT_EQ(sink.bytes, reference);
        }
        EXPECT_EQ(reference.find("</body") == std::string::npos,
                  std::string(ending.name).rfind("taken back", 0) == 0);
    }
}

TEST(PipelineTest, TheFirstFailedWriteInEitherWorkersBlockEndsTheRun) {
    const std::vector<std::string> pages = Pages();
    const std::string expected = Expected(pages);
    // How the pages fall into blocks, and so the writes, differ from run to run.
    RecordingSink counting;
    Merge(pages, 2, counting);
    ASSERT_GT(counting.puts, 8);
    std::set<std::thread::id> failedIn;
    for (int failAt = 1; failAt <= counting.puts + 2; ++failAt) {
        SCOPED_TRACE("write " + std::to_string(failAt) + " fails");
        RecordingSink sink;
        sink.failAt = failAt;
        const Merged run = Merge(pages, 2, sink);
        EXPECT_FALSE(run.outcome.cancelled);
        if (sink.puts < failAt) {
            EXPECT_EQ(run.document, expected);
            continue;
        }
        EXPECT_EQ(sink.puts, failAt) << "written to after a write failed";
        EXPECT_EQ(expected.compare(0, run.document.size(), run.document), 0);
        if (run.failedInRun) {
            EXPECT_TRUE(run.outcome.pages.empty());
            failedIn.insert(sink.failedOn);
        }
        // A page is told only once what came before it is written, but for what a step back
        // could still have reached.
        for (std::size_t page : run.told) {
            const std::string before =
                Expected(std::vector<std::string>(pages.begin(), pages.begin() + page));
            const std::size_t reached = before.size() - std::string("\r\ntrailer").size();
            EXPECT_GE(run.document.size() + 6, reached) << "page " << page << " told too soon";
        }
    }
    // The calling thread's header, and both workers' blocks.
    EXPECT_GE(failedIn.size(), 3u);
}

TEST(PipelineTest, ACancelStopsEveryWorkerAtItsNextReadOrPage) {
    const std::vector<std::string> pages = Pages();
    const std::string expected = Expected(pages);
    for (unsigned workers : {1u, 2u, 3u}) {
        for (std::size_t cancelAt : {1, 2, 5, 17, 30}) {
            SCOPED_TRACE(std::to_string(workers) + " workers, cancelled at mark " +
                         std::to_string(cancelAt));
            RecordingSink sink;
            const Merged run =
                Merge(pages, workers, sink, [&](std::size_t calls) { return calls < cancelAt; });
            EXPECT_TRUE(run.outcome.cancelled);
            EXPECT_TRUE(run.outcome.pages.empty());
            EXPECT_EQ(run.told.size(), cancelAt) << "told on after the cancel";
            EXPECT_LE(run.begunAfterCancel, workers) << "pages begun after the cancel";
            EXPECT_EQ(expected.compare(0, run.document.size(), run.document), 0);
            EXPECT_LT(run.document.size(), expected.size());
        }
    }
}

#ifndef _WIN32
std::atomic<long> gSignalledThread{0};

void NoteThread(int) {
    gSignalledThread = syscall(SYS_gettid);
}

// The merge's own thread holds signals back and removes what it must before one ends the
// process: the workers take none sent to the process.
TEST(PipelineTest, SignalsSentToTheProcessReachTheCallingThread) {
    struct sigaction noting {
    }, previous{};
    noting.sa_handler = NoteThread;
    ASSERT_EQ(sigaction(SIGUSR1, &noting, &previous), 0);
    RecordingSink sink;
    Pipeline pipeline(sink, 2, kBuffer);
    std::atomic<int> sent{0};
    pipeline.Run(
        8,
        [&](std::size_t i, Worker &worker) -> std::error_code {
            worker.out.Write(Separator(i) + std::string(3 * kBuffer, 'x'));
            if (i == 5) {
                kill(getpid(), SIGUSR1);
                ++sent;
            }
            return {};
        },
        [](std::size_t) { return true; });
    const long self = syscall(SYS_gettid);
    // The signal may come after the run, while this thread waits for nothing.
    for (int i = 0; i < 1000 && gSignalledThread == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    sigaction(SIGUSR1, &previous, nullptr);
    EXPECT_EQ(sent, 1);
    EXPECT_EQ(gSignalledThread, self);
}
#endif

} // namespace
