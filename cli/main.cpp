// weavelot-merge: the merge run from the command line, for scripts and benchmarks.
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <getopt.h>
#include <new>
#include <string>
#include <unistd.h>
#include <vector>

#include "quote.h"
#include "system.h"
#include <weavelot/merge.h>

namespace {

const char kUsage[] = "Usage: weavelot-merge [OPTION]... -o OUTPUT [FILE]...\n";

const char kHelp[] =
    "Merges the bodies of HTML pages, in the order given, into one document.\n"
    "\n"
    "  -o, --output=OUTPUT    the document to write; its extension becomes .htm;\n"
    "                         - writes it to standard output as it is made\n"
    "  -b, --bookmarks        begin with a list of links to each page\n"
    "  -l, --lines            put the page's name between rules before each page\n"
    "      --readable         make each page read as it does alone, wherever the\n"
    "                         document is saved: its text in UTF-8, its links and\n"
    "                         pictures leading to their files, links between the\n"
    "                         merged pages kept inside the document, its ids its own\n"
    "      --files-from=LIST  merge the pages named in LIST as well, one per line,\n"
    "                         after those given as arguments; - reads standard input\n"
    "  -0, --null             the names in LIST end with a NUL byte, not a line break\n"
#ifdef _WIN32
    "      --open             open the document with the program Windows has for\n"
    "                         .htm files, which is given the document's absolute path\n"
#else
    "      --open             open the document with the desktop's program for it,\n"
    "                         which is given the document's absolute path\n"
#endif
    "  -h, --help             show this help and exit\n"
    "  -V, --version          show the version and exit\n"
    "\n"
    "Prints the path written (nothing with -o -). Exit status: 0 written; 1 written, but\n"
    "some pages could not be read (or made readable), the path could not be printed or\n"
    "the document could not be opened; 2 nothing written, or not all of it to standard\n"
    "output.\n"
#ifdef _WIN32
    "\n"
    "On Windows, / in OUTPUT is taken as \\ (-o sub/out writes sub\\out.htm). Arguments\n"
    "come as typed, whatever the code page; the names in LIST are UTF-8, its lines\n"
    "may end in CR LF and it may begin with a byte order mark. Names in messages are\n"
    "in double quotes, with control characters as PowerShell writes them (`n, `t).\n"
#endif
    ;

struct Options {
    std::string output;
    bool bookmarks = false;
    bool lines = false;
    bool readable = false;
    bool open = false;
    bool null = false;
    std::vector<std::string> lists;
    std::vector<std::string> pages;
    bool ToStdout() const { return output == "-"; }
};

void Complain(const std::string &message) {
    cli::Write(stderr, "weavelot-merge: " + message + "\n");
}

std::string Reason(int error) {
    return weavelot::Reason({error, std::generic_category()});
}

// Appends the names in a list file to pages: each ends with a line break, or with a NUL byte
// when null is set; empty names are skipped. "-" is standard input. On Windows a line may end
// in CR LF, as Windows' own tools write lines (no file name there holds a CR), and a list may
// begin with the byte order mark that PowerShell writes before UTF-8.
bool ReadList(const std::string &list, bool null, std::vector<std::string> &pages) {
    std::error_code opening;
    std::FILE *file = list == "-" ? stdin : cli::OpenList(list, opening);
    if (!file) {
        Complain("cannot read page list " + Quote(list) + ": " + weavelot::Reason(opening));
        return false;
    }
    const char end = null ? '\0' : '\n';
    std::string name;
    bool first = true;
    const auto take = [&] {
#ifdef _WIN32
        if (first && name.compare(0, 3, "\xEF\xBB\xBF") == 0)
            name.erase(0, 3);
        if (!null && !name.empty() && name.back() == '\r')
            name.pop_back();
#endif
        first = false;
        if (!name.empty())
            pages.push_back(std::move(name));
        name.clear();
    };
    char buffer[64 * 1024];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
        for (std::size_t i = 0; i < got; ++i) {
            if (buffer[i] != end)
                name += buffer[i];
            else
                take();
        }
    }
    const bool failed = std::ferror(file);
    const int error = errno;
    if (file != stdin)
        std::fclose(file);
    if (failed) {
        Complain("cannot read page list " + Quote(list) + ": " + Reason(error));
        return false;
    }
    take(); // the last name needs no ending
    return true;
}

// A document cannot take a folder's place, and a name ending in "/" ("\" on Windows) can only be
// meant as one.
bool NamesFolder(const std::string &output) {
    namespace fs = std::filesystem;
    std::error_code error;
    return output.back() == fs::path::preferred_separator ||
           fs::is_directory(fs::u8path(output), error) ||
           fs::is_directory(fs::u8path(weavelot::OutputPath(output)), error);
}

enum { kOpen = 256, kFilesFrom, kReadable };
const option kLongOptions[] = {{"output", required_argument, nullptr, 'o'},
                               {"bookmarks", no_argument, nullptr, 'b'},
                               {"lines", no_argument, nullptr, 'l'},
                               {"readable", no_argument, nullptr, kReadable},
                               {"files-from", required_argument, nullptr, kFilesFrom},
                               {"null", no_argument, nullptr, '0'},
                               {"open", no_argument, nullptr, kOpen},
                               {"help", no_argument, nullptr, 'h'},
                               {"version", no_argument, nullptr, 'V'},
                               {nullptr, 0, nullptr, 0}};

// Words getopt_long's refusal as GNU getopt does. `failure` and `refused` are what it returned
// and left in optopt; `element` is argv[optind - 1], which it has stepped past when the option
// is a long one. A long option is quoted as typed (an abbreviation stays one), without "=value".
std::string OptionError(int failure, int refused, const std::string &element) {
    const bool isLong = element.compare(0, 2, "--") == 0;
    const std::string typed = element.substr(0, element.find('='));
    // A short option that takes no argument can never be refused, so a value of one of the
    // long options means an argument was given to it. GNU getopt returns '?' for that, the BSD
    // getopt of MinGW-w64 ':'.
    if (isLong && refused != 0)
        for (const option *o = kLongOptions; o->name; ++o)
            if (o->val == refused && o->has_arg == no_argument)
                return "option '" + typed + "' doesn't allow an argument";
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
    return std::string("invalid option -- '") + static_cast<char>(refused) + "'";
}

class CommandLineUi : public weavelot::MergeUi {
public:
    explicit CommandLineUi(const Options &options) : options_(options) {}

    std::optional<std::string> SaveDialog() override { return options_.output; }
    bool ConfirmBox(weavelot::Question question) override {
        switch (question) {
        case weavelot::Question::Bookmarks:
            return options_.bookmarks;
        case weavelot::Question::Lines:
            return options_.lines;
        }
        return false;
    }
    void OpenInShell(const std::string &path) override {
        if (!options_.open)
            return;
        const std::string failure = cli::OpenWithDesktop(path);
        openFailed = !failure.empty();
        if (openFailed)
            Complain(failure);
    }

    bool openFailed = false;

private:
    const Options &options_;
};

void Tell(const weavelot::Problem &problem) {
    using Kind = weavelot::Problem::Kind;
    const std::string reason = weavelot::Reason(problem.reason);
    switch (problem.kind) {
    case Kind::File:
        Complain("cannot write " + Quote(problem.path) + ": " + reason +
                 (problem.partial ? "; it now holds only part of the new document" : ""));
        break;
    case Kind::Folder:
        Complain("cannot write to folder " + Quote(problem.path) + ": " + reason);
        break;
    case Kind::Page:
        Complain("cannot read " + Quote(problem.path) + ": " + reason);
        break;
    case Kind::Stream:
        Complain("write error: " + reason);
        break;
    }
}

int Refuse(const std::string &message) {
    Complain(message);
    cli::Write(stderr, std::string(kUsage) + "Try 'weavelot-merge --help' for more.\n");
    return 2;
}

int Run(std::vector<std::string> arguments) {
    std::vector<char *> argv;
    for (std::string &argument : arguments)
        argv.push_back(argument.data());
    const int argc = static_cast<int>(argv.size());
    argv.push_back(nullptr);
    Options options;
    bool haveOutput = false;
    opterr = 0; // our own messages, with the program's name rather than the path it was run by
    for (int c; (c = getopt_long(argc, argv.data(), ":o:bl0hV", kLongOptions, nullptr)) != -1;) {
        switch (c) {
        case 'o':
            options.output = cli::OutputOption(optarg);
            haveOutput = true;
            break;
        case 'b':
            options.bookmarks = true;
            break;
        case 'l':
            options.lines = true;
            break;
        case '0':
            options.null = true;
            break;
        case kFilesFrom:
            options.lists.push_back(optarg);
            break;
        case kOpen:
            options.open = true;
            break;
        case kReadable:
            options.readable = true;
            break;
        case 'h':
            cli::Write(stdout, std::string(kUsage) + "\n" + kHelp);
            return 0;
        case 'V':
            // As GNU programs give it: the program, its package and version, the copyright,
            // the licence.
            cli::Write(stdout,
                       "weavelot-merge (Weavelot) " WEAVELOT_VERSION "\n"
                       "Copyright (C) " WEAVELOT_COPYRIGHT "\n"
                       "License MIT: The MIT License <https://opensource.org/licenses/MIT>.\n"
                       "This is free software: you are free to change and redistribute it.\n"
                       "There is NO WARRANTY, to the extent permitted by law.\n");
            return 0;
        default:
            return Refuse(OptionError(c, optopt, argv[optind - 1]));
        }
    }
    if (!haveOutput || options.output.empty())
        return Refuse("no output file given (-o OUTPUT)");
    if (options.ToStdout() && options.open)
        return Refuse("--open needs a file to open, not standard output (-o -)");
    if (!options.ToStdout() && NamesFolder(options.output)) {
        Complain("cannot write " + Quote(options.output) +
                 ": it names a folder; give the document's file name");
        return 2;
    }
    // getopt_long has moved the options before the pages in argv, not in arguments.
    options.pages.assign(argv.begin() + optind, argv.begin() + argc);
    for (const std::string &list : options.lists)
        if (!ReadList(list, options.null, options.pages))
            return 2;

    CommandLineUi ui(options);
    weavelot::MergeOptions merge;
    merge.readable = options.readable;
    const weavelot::MergeResult result =
        options.ToStdout()
            ? weavelot::MergeInto(ui, options.pages, STDOUT_FILENO, weavelot::LocalTime, merge)
            : weavelot::MergeFiles(ui, options.pages, weavelot::LocalTime, merge);
    if (result.status == weavelot::MergeStatus::Failed)
        Tell(result.problem);
    for (const weavelot::Problem &page : result.unread)
        Tell(page);
    for (const weavelot::Problem &page : result.asTheyStand)
        Complain("cannot make " + Quote(page.path) + " readable: " +
                 weavelot::Reason(page.reason) + "; it is merged as it stands");
    if (result.status != weavelot::MergeStatus::Written &&
        result.status != weavelot::MergeStatus::Incomplete)
        return 2;
    // The document is in place by now, so a path that cannot be printed is status 1, not 2.
    if (!options.ToStdout()) {
        if (const std::error_code error = cli::Write(stdout, result.output + "\n")) {
            Complain("cannot print the document's path: " + weavelot::Reason(error));
            return 1;
        }
    }
    return result.status == weavelot::MergeStatus::Written && !ui.openFailed ? 0 : 1;
}

} // namespace

int main(int argc, char **argv) {
    weavelot::ReserveStandardStreams();
    try {
        return Run(cli::Start(argc, argv));
    } catch (const std::bad_alloc &) {
        // A long page list, say; the engine has given back what it made by the time this is seen.
        Complain(Reason(ENOMEM));
        return 2;
    }
}
