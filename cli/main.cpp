// weavelot-merge: the merge run from the command line, for scripts and benchmarks.
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <getopt.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "merge.h"

extern char **environ;

namespace {

const char kUsage[] = "Usage: weavelot-merge [-b|--bookmarks] [-l|--lines] [--open] -o OUTPUT "
                      "[FILE...]\n";

const char kHelp[] =
    "Merges the bodies of HTML pages, in the order given, into one document.\n"
    "\n"
    "  -o, --output OUTPUT  the document to write; its extension becomes .htm\n"
    "  -b, --bookmarks      begin with a list of links to each page\n"
    "  -l, --lines          put the page's name between rules before each page\n"
    "      --open           open the document with the desktop's program for it, which is\n"
    "                       given the document's absolute path\n"
    "      --help           show this help and exit\n"
    "      --version        show the version and exit\n"
    "\n"
    "Prints the path written. Exit status: 0 written; 1 written, but some pages could not be\n"
    "read or the path could not be printed; 2 nothing written.\n";

struct Options {
    std::string output;
    bool bookmarks = false;
    bool lines = false;
    bool open = false;
    std::vector<std::string> pages;
};

void Complain(const std::string &message) {
    std::string line = "weavelot-merge: " + message;
    for (char &c : line)
        if (c == '\n')
            c = ' ';
    std::fprintf(stderr, "%s\n", line.c_str());
}

// Starts xdg-open directly, never through a shell, so a path is only ever a path. It gets the
// absolute path: a relative one such as "-x.htm" or "http:x.htm" would be taken for an option
// or a web address.
void OpenWithDesktop(const std::string &path) {
    std::error_code error;
    std::string absolute = std::filesystem::absolute(path, error).string();
    if (error) {
        Complain("cannot open " + path + ": " + error.message());
        return;
    }
    std::string program = "xdg-open";
    char *argv[] = {program.data(), absolute.data(), nullptr};
    pid_t pid;
    if (const int error = posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ)) {
        Complain("cannot start xdg-open: " + std::string(std::strerror(error)));
        return;
    }
    int status;
    waitpid(pid, &status, 0);
}

enum { kOpen = 256, kHelpOption, kVersion };
const option kLongOptions[] = {{"output", required_argument, nullptr, 'o'},
                               {"bookmarks", no_argument, nullptr, 'b'},
                               {"lines", no_argument, nullptr, 'l'},
                               {"open", no_argument, nullptr, kOpen},
                               {"help", no_argument, nullptr, kHelpOption},
                               {"version", no_argument, nullptr, kVersion},
                               {nullptr, 0, nullptr, 0}};

// Words getopt_long's refusal as GNU getopt does. `failure` and `refused` are what it returned
// and left in optopt; `element` is argv[optind - 1], which it has stepped past when the option
// is a long one. A long option is quoted as typed (an abbreviation stays one), without "=value".
std::string OptionError(int failure, int refused, const std::string &element) {
    const bool isLong = element.compare(0, 2, "--") == 0;
    const std::string typed = element.substr(0, element.find('='));
    if (failure == ':') {
        if (isLong)
            return "option '" + typed + "' requires an argument";
        return std::string("option requires an argument -- '") + static_cast<char>(refused) + "'";
    }
    if (refused == 0) { // a long option that is no option's name, or an abbreviation of several
        const std::string prefix = isLong ? typed.substr(2) : typed;
        std::string possibilities;
        int matches = 0;
        for (const option *o = kLongOptions; o->name; ++o) {
            if (std::string(o->name).compare(0, prefix.size(), prefix) == 0) {
                possibilities += std::string(" '--") + o->name + "'";
                ++matches;
            }
        }
        if (matches > 1)
            return "option '" + typed + "' is ambiguous; possibilities:" + possibilities;
        return "unrecognized option '" + typed + "'";
    }
    // A short option that takes no argument can never be refused, so a value of one of the
    // long options means an argument was given to it.
    if (isLong)
        for (const option *o = kLongOptions; o->name; ++o)
            if (o->val == refused && o->has_arg == no_argument)
                return "option '" + typed + "' doesn't allow an argument";
    return std::string("invalid option -- '") + static_cast<char>(refused) + "'";
}

class CommandLineUi : public weavelot::MergeUi {
public:
    explicit CommandLineUi(const Options &options) : options_(options) {}

    std::optional<std::string> SaveDialog() override { return options_.output; }
    bool ConfirmBox(weavelot::Question question) override {
        return question == weavelot::Question::Bookmarks ? options_.bookmarks : options_.lines;
    }
    void OpenInShell(const std::string &path) override {
        if (options_.open)
            OpenWithDesktop(path);
    }
    void ShowError(const std::string &message) override { Complain(message); }
    void ShowUnread(const std::vector<weavelot::Unread> &pages) override {
        for (const weavelot::Unread &page : pages)
            Complain("cannot read " + page.path + ": " + page.reason);
    }

private:
    const Options &options_;
};

} // namespace

int main(int argc, char **argv) {
    std::setlocale(LC_ALL, "");
    Options options;
    bool haveOutput = false;
    opterr = 0; // our own messages, with the program's name rather than the path it was run by
    for (int c; (c = getopt_long(argc, argv, ":o:bl", kLongOptions, nullptr)) != -1;) {
        switch (c) {
        case 'o':
            options.output = optarg;
            haveOutput = true;
            break;
        case 'b':
            options.bookmarks = true;
            break;
        case 'l':
            options.lines = true;
            break;
        case kOpen:
            options.open = true;
            break;
        case kHelpOption:
            std::printf("%s\n%s", kUsage, kHelp);
            return 0;
        case kVersion:
            std::printf("weavelot-merge %s\n", WEAVELOT_VERSION);
            return 0;
        default: {
            Complain(OptionError(c, optopt, argv[optind - 1]));
            std::fprintf(stderr, "%sTry 'weavelot-merge --help' for more.\n", kUsage);
            return 2;
        }
        }
    }
    if (!haveOutput || options.output.empty()) {
        Complain("no output file given (-o OUTPUT)");
        std::fprintf(stderr, "%s", kUsage);
        return 2;
    }
    options.pages.assign(argv + optind, argv + argc);

    CommandLineUi ui(options);
    const weavelot::MergeResult result = weavelot::MergeFiles(ui, options.pages);
    if (result.status != weavelot::MergeStatus::Written &&
        result.status != weavelot::MergeStatus::Incomplete)
        return 2;
    // The document is in place by now, so a path that cannot be printed is status 1, not 2;
    // the flush is what reports a full or closed stdout.
    if (std::printf("%s\n", result.output.c_str()) < 0 || std::fflush(stdout) != 0 ||
        std::ferror(stdout)) {
        Complain("cannot print the document's path: " + std::string(std::strerror(errno)));
        return 1;
    }
    return result.status == weavelot::MergeStatus::Written ? 0 : 1;
}
