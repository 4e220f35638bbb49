#include "system.h"

#include <cerrno>
#include <clocale>
#include <filesystem>
#include <spawn.h>
#include <sys/wait.h>

#include "quote.h"

#include <weavelot/merge.h>

extern char **environ;

namespace cli {

std::vector<std::string> Start(int argc, char **argv) {
    std::setlocale(LC_ALL, ""); // for the quoting's idea of what prints, and the timestamp
    return {argv, argv + argc};
}

std::error_code Write(std::FILE *stream, const std::string &text) {
    if (std::fwrite(text.data(), 1, text.size(), stream) != text.size() ||
        std::fflush(stream) != 0 || std::ferror(stream))
        return {errno, std::generic_category()};
    return {};
}

std::FILE *OpenList(const std::string &path, std::error_code &error) {
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (!file)
        error = {errno, std::generic_category()};
    return file;
}

std::string OutputOption(std::string typed) {
    return typed;
}

// Starts xdg-open directly, never through a shell, so a path is only ever a path. It gets the
// absolute path: a relative one such as "-x.htm" or "http:x.htm" would be taken for an option
// or a web address.
std::string OpenWithDesktop(const std::string &path) {
    std::error_code error;
    std::string absolute = std::filesystem::absolute(path, error).string();
    if (error)
        return "cannot open " + Quote(path) + ": " + weavelot::Reason(error);
    std::string program = "xdg-open";
    char *argv[] = {program.data(), absolute.data(), nullptr};
    pid_t pid;
    if (const int failure = posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ))
        return "cannot start xdg-open: " + weavelot::Reason({failure, std::generic_category()});
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return "cannot tell whether xdg-open opened " + Quote(path) + ": " +
                   weavelot::Reason({errno, std::generic_category()});
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return {};
    return "xdg-open could not open " + Quote(path) +
           (WIFEXITED(status) ? " (exit status " + std::to_string(WEXITSTATUS(status)) + ")"
                              : " (ended by signal " + std::to_string(WTERMSIG(status)) + ")");
}

} // namespace cli
