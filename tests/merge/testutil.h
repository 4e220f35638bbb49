// Helpers shared by the merge run and command-line tests: processes, a stand-in user and the
// documents that the example pages give.
#pragma once

#include <ctime>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <sys/resource.h>
#include <system_error>
#include <vector>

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

/// The timestamps of every second from `from` to `to`, both included.
std::vector<std::string> StampsBetween(std::time_t from, std::time_t to);

/// This process's open descriptors of files in the folder (a temporary file may have no name).
std::vector<int> DescriptorsIn(const std::string &dir);

/// Matches a problem of that kind, path and reason.
inline auto IsProblem(Problem::Kind kind, const std::string &path, std::error_code reason) {
    return testing::AllOf(testing::Field("kind", &Problem::kind, kind),
                          testing::Field("path", &Problem::path, path),
                          testing::Field("reason", &Problem::reason, reason));
}
/// The system's reason for an errno value.
inline std::error_code Errno(int error) {
    return {error, std::generic_category()};
}

/// What FakeUi records for the two questions.
extern const std::string kAskBookmarks;
extern const std::string kAskLines;
/// The time of FakeUi's clock, in the C locale.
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

/// How a child process ran: its exit status (128 + signal when killed) and its output.
struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

struct RunOptions {
    std::string cwd;              ///< empty: the test's own
    std::vector<std::string> env; ///< NAME=value entries that replace or add to the test's own
    rlim_t fileSizeLimit = RLIM_INFINITY;
    /// With a limit, whether the child starts with SIGXFSZ ignored (writes past the limit fail
    /// with EFBIG) or with its default action (which ends a process that meets the limit).
    bool fileSizeSignalIgnored = false;
    /// The child's address-space limit (RLIMIT_AS), so that it can be made to run out of memory.
    rlim_t addressSpaceLimit = RLIM_INFINITY;
    /// Where the child's stdout goes instead of Outcome::out: a file it opens for writing (such
    /// as /dev/full).
    std::string stdoutPath;
    /// A file the child reads as its stdin; empty: /dev/null.
    std::string stdinPath;
    /// Standard descriptors (0, 1, 2) the child starts with closed, whatever the fields above say.
    std::vector<int> closed;
};

/// Runs argv[0] (a path, no shell) to its end and collects what it wrote. A child that is still
/// running after a minute is killed, so a blocked run fails instead of hanging.
Outcome RunProgram(const std::vector<std::string> &argv, const RunOptions &options = {});

/// The merger's system calls of the given kinds, as strace tells them; with `numbers`, their
/// arguments as numbers, so that a buffer's address shows.
std::string Traced(const std::string &calls, const std::vector<std::string> &args,
                   bool numbers = false);

/// The full path of a program found on PATH, or empty.
std::string FindOnPath(const std::string &name);

/// The merger run from a copy in a folder, in the C locale. As root it runs as the user nobody,
/// who is given the folder: root may read and write whatever it likes, so permissions are seen
/// only by another user.
class Merger {
public:
    explicit Merger(const TempDir &dir);
    /// Why it cannot run, or empty.
    const std::string &Unavailable() const { return unavailable_; }
    /// Whether it runs as another user than the tests'.
    bool AsOtherUser() const { return prefix_.size() > 1; }
    Outcome Run(const std::vector<std::string> &args, RunOptions options = {}) const;
    /// Gives a file (or a link itself) to the user it runs as.
    void Own(const std::string &path) const;

private:
    std::vector<std::string> prefix_;
    uid_t uid_;
    gid_t gid_;
    std::string unavailable_;
};

} // namespace weavelot::test

namespace weavelot {
void PrintTo(const Problem &problem, std::ostream *os);
} // namespace weavelot
