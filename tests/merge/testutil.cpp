#include "testutil.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <pwd.h>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <weavelot/merge.h>

extern char **environ;

namespace fs = std::filesystem;

namespace weavelot::test {

std::vector<int> DescriptorsIn(const std::string &dir) {
    std::vector<int> found;
    for (const auto &fd : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        const std::string target = fs::read_symlink(fd.path(), ec).string();
        if (!ec && target.compare(0, dir.size() + 1, dir + "/") == 0)
            found.push_back(std::stoi(fd.path().filename().string()));
    }
    return found;
}

const std::string kAskBookmarks = "ConfirmBox Create bookmarks?";
const std::string kAskLines = "ConfirmBox Set lines between files?";
const std::string kStamp = "02/01/03 04:05:06";

FakeUi::FakeUi()
    : clock([this] {
          calls.push_back("Clock");
          std::tm t{};
          t.tm_year = 103;
          t.tm_mon = 1;
          t.tm_mday = 1;
          t.tm_hour = 4;
          t.tm_min = 5;
          t.tm_sec = 6;
          return t;
      }) {}

std::optional<std::string> FakeUi::SaveDialog() {
    calls.push_back("SaveDialog");
    return chosen;
}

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
    return false;
}

void FakeUi::OpenInShell(const std::string &path) {
    calls.push_back("OpenInShell " + path);
    docWhenOpened = ReadFile(path);
}

bool FakeUi::Progress(std::size_t done, std::size_t total, const std::string &page) {
    progress.push_back({done, total, page});
    return !onProgress || onProgress(progress.back());
}

void PrintTo(const ProgressCall &call, std::ostream *os) {
    *os << call.done << " of " << call.total << " \"" << call.page << "\"";
}

std::vector<std::string> WriteExamplePages(const TempDir &dir) {
    fs::create_directory(dir / "a");
    fs::create_directory(dir / "b");
    // A page saved on Windows (CR LF) and one with upper-case tags and bare LF.
    WriteFile(dir / "a/one.htm", "<html>\r\n<head><title>One</title></head>\r\n"
                                 "<body bgcolor=\"#ffffff\">\r\n<p>First page.</p>\r\n"
                                 "</body>\r\n</html>\r\n");
    WriteFile(dir / "b/two.html", "<HTML><HEAD><TITLE>Two</TITLE></HEAD><BODY>\n"
                                  "Second &amp; last\n</BODY></HTML>\n");
    return {dir / "a/one.htm", dir / "b/two.html"};
}

namespace {
const std::string kBodyOne = " \r\n<p>First page.</p>\r\n";
const std::string kBodyTwo = " \r\nSecond &amp; last\r\n";
} // namespace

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
    return kHeader + kTrailer;
}

std::vector<std::string> StampsBetween(std::time_t from, std::time_t to) {
    std::vector<std::string> stamps;
    for (std::time_t t = from; t <= to; ++t) {
        std::tm local{};
        localtime_r(&t, &local);
        stamps.push_back(Timestamp(local));
    }
    return stamps;
}

namespace {

std::vector<char *> Pointers(std::vector<std::string> &strings) {
    std::vector<char *> pointers;
    for (auto &s : strings)
        pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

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
        if (in < 0 || dup2(in, STDIN_FILENO) < 0)
            _exit(126);
        if (!options.stdoutPath.empty()) {
            const int fd =
                open(options.stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0)
                _exit(126);
        }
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
        execve(argp[0], argp.data(), envp.data());
        _exit(127);
    }
    close(out[1]);
    close(err[1]);

    Outcome outcome;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string *texts[2] = {&outcome.out, &outcome.err};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    int pending = 2;
    bool killed = false;
    while (pending > 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            kill(pid, SIGKILL);
            killed = true;
            break;
        }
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
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status))
        outcome.status = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        outcome.status = 128 + WTERMSIG(status);
    if (killed)
        outcome.err += "\n[killed after a minute]";
    return outcome;
}

std::string Traced(const std::string &calls, const std::vector<std::string> &args, bool numbers) {
    const std::string strace = FindOnPath("strace");
    if (strace.empty())
        return "no strace";
    TempDir dir;
    std::vector<std::string> argv = {strace, "-f", "-qq", "-e", "trace=" + calls};
    if (numbers)
        argv.insert(argv.end(), {"-e", "raw=" + calls});
    argv.insert(argv.end(), {"-o", dir / "trace", WEAVELOT_MERGE_BIN});
    argv.insert(argv.end(), args.begin(), args.end());
    const Outcome run = RunProgram(argv);
    EXPECT_LE(run.status, 1) << run.err;
    return fs::exists(dir / "trace") ? ReadFile(dir / "trace") : "no trace: " + run.err;
}

std::string FindOnPath(const std::string &name) {
    const char *path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= dirs.size()) {
        std::size_t end = dirs.find(':', start);
        if (end == std::string::npos)
            end = dirs.size();
        std::string candidate = dirs.substr(start, end - start) + "/" + name;
        if (end > start && access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return {};
}

Merger::Merger(const TempDir &dir) : uid_(geteuid()), gid_(getegid()) {
    if (geteuid() == 0) {
        const std::string setpriv = FindOnPath("setpriv");
        const passwd *nobody = getpwnam("nobody");
        if (setpriv.empty() || !nobody) {
            unavailable_ = "running as root, with no setpriv or no user nobody to run as";
            return;
        }
        uid_ = nobody->pw_uid;
        gid_ = nobody->pw_gid;
        prefix_ = {setpriv, "--reuid=" + std::to_string(uid_), "--regid=" + std::to_string(gid_),
                   "--clear-groups", "--"};
        if (chown(dir.path().c_str(), uid_, gid_) != 0) {
            unavailable_ = "cannot give the folder away: " + std::string(std::strerror(errno));
            return;
        }
    }
    // The build tree may be out of the other user's reach; a copy in their folder is not.
    prefix_.push_back(dir / "weavelot-merge");
    fs::copy_file(WEAVELOT_MERGE_BIN, prefix_.back());
    fs::permissions(prefix_.back(), fs::perms(0755));
    const Outcome probe = Run({"--version"});
    if (probe.status != 0)
        unavailable_ = "the merger cannot run from " + dir.path() + ": " + probe.err;
}

Outcome Merger::Run(const std::vector<std::string> &args, RunOptions options) const {
    std::vector<std::string> argv = prefix_;
    argv.insert(argv.end(), args.begin(), args.end());
    options.env.push_back("LC_ALL=C");
    return RunProgram(argv, options);
}

void Merger::Own(const std::string &path) const {
    if (lchown(path.c_str(), uid_, gid_) != 0)
        throw std::runtime_error("lchown " + path + ": " + std::strerror(errno));
}

} // namespace weavelot::test

namespace weavelot {

void PrintTo(const Problem &problem, std::ostream *os) {
    static const char *const kKinds[] = {"File", "Folder", "Page", "Stream"};
    *os << kKinds[static_cast<int>(problem.kind)] << " \"" << problem.path
        << "\": " << problem.reason.message() << (problem.partial ? " (partial)" : "");
}

} // namespace weavelot
