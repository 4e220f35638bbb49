// Helpers shared by the merge run and command-line tests: processes, a stand-in user and the
// documents that the example pages give.
#pragma once

#include <ctime>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <system_error>
#include <vector>
#ifndef _WIN32
#include <sys/resource.h>
#endif

#include <gmock/gmock.h>

#include <weavelot/merge.h>

#include "support.h"

namespace weavelot::test {

/// Writes the two example pages, a/one.htm and b/two.html, and returns their paths in order.
std::vector<std::string> WriteExamplePages(const TempDir &dir);
/// The document the example pages give for the two answers, its timestamp shown as "{stamp}".
std::string ExampleDocument(bool bookmarks, bool lines);
/// The document of an empty list, its timestamp shown as "{stamp}".
std::string EmptyDocument();

/// The timestamps of every second from `from` to `to`, both included, as the merger writes them
/// when it runs as a program: in the C locale on Linux (the tests run it so), in the user's
/// locale on Windows, which has no locale of the environment.
std::vector<std::string> StampsBetween(std::time_t from, std::time_t to);

/// Matches a problem of that kind, path and reason.
inline auto IsProblem(Problem::Kind kind, const std::string &path, std::error_code reason) {
    return testing::AllOf(testing::Field("kind", &Problem::kind, kind),
                          testing::Field("path", &Problem::path, path),
                          testing::Field("reason", &Problem::reason, reason));
}
/// The reason for an errno value, as Linux gives it.
inline std::error_code Errno(int error) {
    return {error, std::generic_category()};
}

/// What FakeUi records for the two questions.
extern const std::string kAskBookmarks;
extern const std::string kAskLines;
/// The time of FakeUi's clock as the engine writes it: in the C locale on Linux, in the user's
/// formats on Windows (which windows_cli_test checks).
extern const std::string kStamp;

/// One call of MergeUi::Progress.
struct ProgressCall {
    std::size_t done;
    std::size_t total;
    std::string page;
    bool operator==(const ProgressCall &o) const {
        return done == o.done && total == o.total && page == o.page;
    }
};
void PrintTo(const ProgressCall &call, std::ostream *os);

/// A merge run's user: answers as scripted and records every call, in order.
class FakeUi : public MergeUi {
public:
    std::optional<std::string> chosen;
    bool bookmarks = false;
    bool lines = false;
    std::function<void(Question)> onQuestion; ///< runs while a question is open
    /// Answers Progress, once the call is recorded; without it the run goes on.
    std::function<bool(const ProgressCall &)> onProgress;

    /// Every call but Progress, which comes with every read and is recorded in `progress`.
    std::vector<std::string> calls;
    std::vector<ProgressCall> progress;
    /// Always the same moment, 1 February 2003 at 04:05:06; recorded as "Clock".
    Clock clock;
    std::string docWhenOpened;

    FakeUi();
    std::optional<std::string> SaveDialog() override;
    bool ConfirmBox(Question question) override;
    void OpenInShell(const std::string &path) override;
    bool Progress(std::size_t done, std::size_t total, const std::string &page) override;
};

/// A plain name (no quote, space or control character in it) as the merger's messages quote it:
/// in single quotes, as the GNU tools do, on Linux; in double quotes, for cmd and PowerShell, on
/// Windows.
std::string Quoted(const std::string &name);

/// How a child process ran: its exit status (128 + signal when killed) and its output.
struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

struct RunOptions {
    std::string cwd;              ///< empty: the test's own
    std::vector<std::string> env; ///< NAME=value entries that replace or add to the test's own
    /// Where the child's stdout goes instead of Outcome::out: a file it opens for writing (such
    /// as /dev/full).
    std::string stdoutPath;
    /// A file the child reads as its stdin; empty: the null device.
    std::string stdinPath;
#ifndef _WIN32
    rlim_t fileSizeLimit = RLIM_INFINITY;
    /// With a limit, whether the child starts with SIGXFSZ ignored (writes past the limit fail
    /// with EFBIG) or with its default action (which ends a process that meets the limit).
    bool fileSizeSignalIgnored = false;
    /// The child's address-space limit (RLIMIT_AS), so that it can be made to run out of memory.
    rlim_t addressSpaceLimit = RLIM_INFINITY;
    /// Standard descriptors (0, 1, 2) the child starts with closed, whatever the fields above say.
    std::vector<int> closed;
#endif
};

/// Runs argv[0] (a path, no shell) to its end and collects what it wrote. A child that is still
/// running after a minute is killed, so a blocked run fails instead of hanging.
Outcome RunProgram(const std::vector<std::string> &argv, const RunOptions &options = {});
/// Runs the merger built beside the tests with these arguments, on Linux in the C locale, so that
/// its timestamps and messages read like ours; on Windows in the tests' own locale, the user's.
Outcome Merge(std::vector<std::string> args, RunOptions options = {});

} // namespace weavelot::test

namespace weavelot {
void PrintTo(const Problem &problem, std::ostream *os);
} // namespace weavelot
