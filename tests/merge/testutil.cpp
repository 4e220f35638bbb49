/*
 * Test helpers for the merge tests: a scripted user that records each call in order, the example
 * pages and the documents expected from merging them, timestamp helpers, and a runner that starts
 * a program with redirected streams and collects its exit status and output. FakeUi's clock,
 * kStamp and ExampleDocument fit together, since expected documents carry the clock's moment.
 * RunProgram has one version per platform, with the same contract: prepare arguments and
 * environment, start the child, wait at most a minute (killing it after that) and report status,
 * stdout and stderr. Merge is RunProgram with the merger's binary put first.
 */
#include "testutil.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#ifdef _WIN32
#include <cwchar>
#include <memory>
#include <windows.h>
#else
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

// The process's own variables, copied by Environment for the child.
extern char **environ;
#endif

#include <gtest/gtest.h>

#include <weavelot/merge.h>

namespace fs = std::filesystem;

namespace weavelot::test {

// These must equal what ConfirmBox records, "ConfirmBox " followed by QuestionText of the
// question, for tests that compare `calls` against them.
const std::string kAskBookmarks = "ConfirmBox Create bookmarks?";
const std::string kAskLines = "ConfirmBox Set lines between files?";
namespace {
std::tm ClockTime() {
    return Moment(2003, 2, 1, 4, 5, 6);
}
} // namespace

#ifdef _WIN32
// Windows formats the stamp with Timestamp, as the user's locale decides its form; Linux keeps a
// literal, as Merge runs the merger in the C locale, where it reads month, day, two-digit year,
// then the time.
const std::string kStamp = Timestamp(ClockTime());
#else
const std::string kStamp = "02/01/03 04:05:06";
#endif

// The clock captures `this`, so a copied FakeUi's clock still records into the original's `calls`.
FakeUi::FakeUi()
    : clock([this] {
          calls.push_back("Clock");
          return ClockTime();
      }) {}

// Returns `chosen` as scripted; left empty, the dialog gives no path.
std::optional<std::string> FakeUi::SaveDialog() {
    calls.push_back("SaveDialog");
    return chosen;
}

// The call is recorded before onQuestion runs, so onQuestion already sees it in `calls`.
bool FakeUi::ConfirmBox(Question question) {
    calls.push_back(std::string("ConfirmBox ") + QuestionText(question));
    if (onQuestion)
        onQuestion(question);
    switch (question) {
    case Question::Bookmarks:
        return bookmarks;
    case Question::Lines:
        return lines;
    }
    // Reached only for a value outside the two the switch names.
    return false;
}

void FakeUi::OpenInShell(const std::string &path) {
    calls.push_back("OpenInShell " + path);
    // Keeps the file as it was when opened, so a test can check it even if it later changes or is
    // removed.
    docWhenOpened = ReadFile(path);
}

bool FakeUi::Progress(std::size_t done, std::size_t total, const std::string &page) {
    progress.push_back({done, total, page});
    // The call is recorded even when onProgress answers false; onProgress sees it as
    // progress.back().
    return !onProgress || onProgress(progress.back());
}

// Used by gtest to show a call in failure messages, e.g. 2 of 5 "one.htm".
void PrintTo(const ProgressCall &call, std::ostream *os) {
    *os << call.done << " of " << call.total << " \"" << call.page << "\"";
}

std::vector<std::string> WriteExamplePages(const TempDir &dir) {
    // The pages sit in different folders; the expected documents name each by its file name alone.
    fs::create_directory(dir / "a");
    fs::create_directory(dir / "b");
    // A page saved on Windows (CR LF) and one with upper-case tags and bare LF.
    WriteFile(dir / "a/one.htm", "<html>\r\n<head><title>One</title></head>\r\n"
                                 "<body bgcolor=\"#ffffff\">\r\n<p>First page.</p>\r\n"
                                 "</body>\r\n</html>\r\n");
    WriteFile(dir / "b/two.html", "<HTML><HEAD><TITLE>Two</TITLE></HEAD><BODY>\n"
                                  "Second &amp; last\n</BODY></HTML>\n");
    // Paths come back in the order the expected documents list the pages.
    return {dir / "a/one.htm", dir / "b/two.html"};
}

namespace {
// Each page's content between its body tags, as the merger is expected to write it: after a space,
// with LF line ends written as CR LF and entities such as &amp; left as they are.
const std::string kBodyOne = " \r\n<p>First page.</p>\r\n";
const std::string kBodyTwo = " \r\nSecond &amp; last\r\n";
} // namespace

// Bookmarks add a list of links, #a0 and #a1, and a matching named anchor before each page; lines
// frame each page's file name in hr rules. With neither, each page gets an empty centred
// paragraph.
std::string ExampleDocument(bool bookmarks, bool lines) {
    if (bookmarks && lines)
        return kHeader +
               "  <li><a href=\"#a0\"><b>one.htm</b></a></li>\r\n"
               "  <li><a href=\"#a1\"><b>two.html</b></a></li>\r\n"
               "\r\n\r\n<hr><p align=center><b><big>one.htm</big></b></p><hr>"
               "<a name=\"a0\"></a>\r\n\r\n" +
               kBodyOne +
               "\r\n\r\n<hr><p align=center><b><big>two.html</big></b></p><hr>"
               "<a name=\"a1\"></a>\r\n\r\n" +
               kBodyTwo + kTrailer;
    if (bookmarks)
        return kHeader +
               "  <li><a href=\"#a0\"><b>one.htm</b></a></li>\r\n"
               "  <li><a href=\"#a1\"><b>two.html</b></a></li>\r\n"
               "\r\n\r\n<a name=\"a0\"></a>\r\n\r\n" +
               kBodyOne + "\r\n\r\n<a name=\"a1\"></a>\r\n\r\n" + kBodyTwo + kTrailer;
    if (lines)
        return kHeader + "\r\n\r\n<hr><p align=center><b><big>one.htm</big></b></p><hr>\r\n\r\n" +
               kBodyOne + "\r\n\r\n<hr><p align=center><b><big>two.html</big></b></p><hr>\r\n\r\n" +
               kBodyTwo + kTrailer;
    return kHeader + "\r\n\r\n<p align=center></p>\r\n\r\n" + kBodyOne +
           "\r\n\r\n<p align=center></p>\r\n\r\n" + kBodyTwo + kTrailer;
}

std::string EmptyDocument() {
    // Header and trailer with nothing between: no links and no pages.
    return kHeader + kTrailer;
}

// One stamp per second, both ends included: from 10 to 12 gives three, and from after to gives
// none, so a test can accept any stamp written during a run.
std::vector<std::string> StampsBetween(std::time_t from, std::time_t to) {
    std::vector<std::string> stamps;
    for (std::time_t t = from; t <= to; ++t)
        stamps.push_back(Timestamp(*std::localtime(&t)));
    return stamps;
}

std::string Quoted(const std::string &name) {
#ifdef _WIN32
    return '"' + name + '"';
#else
    return "'" + name + "'";
#endif
}

#ifdef _WIN32

namespace {

// One argument as the C runtime reads it back from a command line: in quotes, with each run of
// backslashes before a quote, or before the closing quote, doubled.
std::wstring Quoted(const std::wstring &arg) {
    std::wstring quoted = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // A quote gets its preceding backslashes doubled plus one to escape it: a\"b becomes
        // "a\\\"b". Backslashes before any other character stay as they are.
        quoted.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(2 * backslashes, L'\\');
    return quoted + L'"';
}

// The test's environment with the overrides, as CreateProcessW takes it. Names differ in case
// only are the same variable.
std::wstring EnvironmentBlock(const std::vector<std::string> &overrides) {
    // Overrides come first; inherited entries follow unless an override names the same variable.
    std::vector<std::wstring> entries;
    for (const std::string &o : overrides)
        entries.push_back(Wide(o));
    // Only the overrides are compared against, not inherited entries appended after them.
    const std::size_t given = entries.size();
    wchar_t *const block = GetEnvironmentStringsW();
    for (const wchar_t *e = block; *e; e += std::wcslen(e) + 1) {
        const std::wstring entry = e;
        // A leading "=" belongs to the name, as in the current folders of drives ("=C:=C:\").
        const std::wstring name = entry.substr(0, entry.find(L'=', 1) + 1);
        const bool replaced = std::any_of(entries.begin(), entries.begin() + given, [&](auto &o) {
            return _wcsnicmp(o.c_str(), name.c_str(), name.size()) == 0;
        });
        if (!replaced)
            entries.push_back(entry);
    }
    FreeEnvironmentStringsW(block);
    std::wstring result;
    for (const std::wstring &entry : entries)
        result += entry + L'\0';
    // The block is NUL-terminated strings closed by one more NUL.
    return result + L'\0';
}

// Handle closes its handle when it goes out of scope, on every return or throw.
struct HandleCloser {
    void operator()(HANDLE h) const { CloseHandle(h); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

// A file the child gets as a standard stream.
Handle Inherited(const std::string &path, DWORD access, DWORD disposition) {
    // Inheritable, so the child gets it through STARTF_USESTDHANDLES; the share modes let the test
    // read the file while it is open.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    const HANDLE h = CreateFileW(Wide(path).c_str(), access,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                                 disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        throw std::runtime_error("cannot open " + path + " for the child: " +
                                 std::system_category().message(static_cast<int>(GetLastError())));
    return Handle(h);
}

} // namespace

// The child writes into files rather than pipes: nothing to drain while it runs, and a
// grandchild that keeps the stream open holds up nothing.
Outcome RunProgram(const std::vector<std::string> &argv, const RunOptions &options) {
    // Holds the out and err files until the function returns; with stdoutPath set, Outcome::out
    // stays empty.
    TempDir streams;
    const std::string outPath = options.stdoutPath.empty() ? streams / "out" : options.stdoutPath;
    Handle in = Inherited(options.stdinPath.empty() ? "NUL" : options.stdinPath, GENERIC_READ,
                          OPEN_EXISTING);
    Handle out = Inherited(outPath, GENERIC_WRITE, CREATE_ALWAYS);
    Handle err = Inherited(streams / "err", GENERIC_WRITE, CREATE_ALWAYS);

    std::wstring command;
    for (const std::string &arg : argv)
        command += (command.empty() ? L"" : L" ") + Quoted(Wide(arg));
    std::wstring env = EnvironmentBlock(options.env);
    const std::wstring cwd = Wide(options.cwd);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in.get();
    startup.hStdOutput = out.get();
    startup.hStdError = err.get();
    PROCESS_INFORMATION child{};
    Outcome outcome;
    // The command line buffer must be writable, as CreateProcessW may change it. The explicit
    // program path means no search. 127 matches the Linux side's exec failure.
    if (!CreateProcessW(Wide(argv[0]).c_str(), command.data(), nullptr, nullptr, TRUE,
                        CREATE_UNICODE_ENVIRONMENT, env.data(), cwd.empty() ? nullptr : cwd.c_str(),
                        &startup, &child)) {
        outcome.status = 127;
        outcome.err = "cannot start " + argv[0] + ": " +
                      std::system_category().message(static_cast<int>(GetLastError()));
        return outcome;
    }
    CloseHandle(child.hThread);
    const Handle process(child.hProcess);
    // The parent's copies close once the child holds its own, so only the child keeps the files
    // open.
    in.reset();
    out.reset();
    err.reset();

    bool killed = false;
    if (WaitForSingleObject(process.get(), 60 * 1000) != WAIT_OBJECT_0) {
        // 128 + 9 makes the status read like a SIGKILL on Linux; the second wait lets the exit
        // code settle before it is read.
        TerminateProcess(process.get(), 128 + 9);
        WaitForSingleObject(process.get(), INFINITE);
        killed = true;
    }
    DWORD status = 0;
    GetExitCodeProcess(process.get(), &status);
    outcome.status = static_cast<int>(status);
    if (options.stdoutPath.empty())
        outcome.out = ReadFile(outPath);
    outcome.err = ReadFile(streams / "err");
    if (killed)
        outcome.err += "\n[killed after a minute]";
    return outcome;
}

#else

namespace {

// Pointers into the strings' buffers, ending with the null that execve needs; the strings must
// outlive them and not change size.
std::vector<char *> Pointers(std::vector<std::string> &strings) {
    std::vector<char *> pointers;
    for (auto &s : strings)
        pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Overrides first; names compared with their "=", case-sensitively.
std::vector<std::string> Environment(const std::vector<std::string> &overrides) {
    std::vector<std::string> env = overrides;
    for (char **e = environ; *e; ++e) {
        std::string entry = *e;
        std::string name = entry.substr(0, entry.find('=') + 1);
        bool replaced = std::any_of(overrides.begin(), overrides.end(), [&](const auto &o) {
            return o.compare(0, name.size(), name) == 0;
        });
        if (!replaced)
            env.push_back(entry);
    }
    return env;
}

} // namespace

Outcome RunProgram(const std::vector<std::string> &argv, const RunOptions &options) {
    // Everything the child needs is prepared before the fork: after it, only calls that are
    // safe in a forked child.
    std::vector<std::string> args = argv;
    std::vector<std::string> env = Environment(options.env);
    std::vector<char *> argp = Pointers(args);
    std::vector<char *> envp = Pointers(env);
    const rlimit limit{options.fileSizeLimit, options.fileSizeLimit};
    const rlimit memory{options.addressSpaceLimit, options.addressSpaceLimit};

    int out[2], err[2];
    // O_CLOEXEC closes the pipes' own descriptors at exec; the dup2 copies onto 1 and 2 do not
    // carry it, so only those survive.
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe: " + std::string(std::strerror(errno)));
    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork: " + std::string(std::strerror(errno)));
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        const int in =
            open(options.stdinPath.empty() ? "/dev/null" : options.stdinPath.c_str(), O_RDONLY);
        // 126 tells setup failures apart from 127, a failed exec.
        if (in < 0 || dup2(in, STDIN_FILENO) < 0)
            _exit(126);
        // Replaces the pipe on fd 1; the pipe then sees EOF at exec, so the parent stops reading
        // it.
        if (!options.stdoutPath.empty()) {
            const int fd =
                open(options.stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0)
                _exit(126);
        }
        // After all dup2 calls, so these descriptors really start closed.
        for (const int fd : options.closed)
            close(fd);
        if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0)
            _exit(126);
        if (options.fileSizeLimit != RLIM_INFINITY) {
            // An ignored signal stays ignored across exec.
            signal(SIGXFSZ, options.fileSizeSignalIgnored ? SIG_IGN : SIG_DFL);
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
                _exit(126);
        }
        if (options.addressSpaceLimit != RLIM_INFINITY && setrlimit(RLIMIT_AS, &memory) != 0)
            _exit(126);
        // No PATH search: argp[0] must be a path.
        execve(argp[0], argp.data(), envp.data());
        _exit(127);
    }
    // Without closing the write ends here, reads would never see EOF.
    close(out[1]);
    close(err[1]);

    Outcome outcome;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string *texts[2] = {&outcome.out, &outcome.err};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    // Counts pipes still open; the loop ends when both reach EOF or at the deadline.
    int pending = 2;
    bool killed = false;
    while (pending > 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // Output read so far is kept in the outcome.
        if (left.count() <= 0) {
            kill(pid, SIGKILL);
            killed = true;
            break;
        }
        // EINTR loops again with the time left recomputed; a timeout leaves revents at zero and
        // leads back to the deadline check.
        if (poll(fds, 2, static_cast<int>(left.count())) < 0 && errno != EINTR)
            break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            char chunk[4096];
            ssize_t n = read(fds[i].fd, chunk, sizeof chunk);
            if (n > 0) {
                texts[i]->append(chunk, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --pending;
            }
        }
    }
    for (auto &fd : fds)
        if (fd.fd >= 0)
            close(fd.fd);
    int status = 0;
    // Retries only on EINTR; this reaps the child, killed or not.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A SIGKILL gives 128 + 9 = 137; if neither case holds, status stays -1.
    if (WIFEXITED(status))
        outcome.status = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        outcome.status = 128 + WTERMSIG(status);
    if (killed)
        outcome.err += "\n[killed after a minute]";
    return outcome;
}

#endif

Outcome Merge(std::vector<std::string> args, RunOptions options) {
    // The merger's path becomes argv[0].
    args.insert(args.begin(), WEAVELOT_MERGE_BIN);
#ifndef _WIN32
    options.env.push_back("LC_ALL=C");
#endif
    return RunProgram(args, options);
}

} // namespace weavelot::test

namespace weavelot {

void PrintTo(const Problem &problem, std::ostream *os) {
    // Indexed by the kind's value, so the names follow the enum's order, e.g. Folder "b": <reason>
    // (partial).
    static const char *const kKinds[] = {"File", "Folder", "Page", "Stream"};
    *os << kKinds[static_cast<int>(problem.kind)] << " \"" << problem.path
        << "\": " << problem.reason.message() << (problem.partial ? " (partial)" : "");
}

} // namespace weavelot
