/*
 * Runs the weavelot-merge program end to end through Merge and checks its document, stdout, stderr
 * and exit status. Golden documents come from WriteExamplePages and ExampleDocument, and TakeStamp
 * splits off the timestamp so the rest can be compared exactly. The tests expect status 0 on
 * success, 1 when the document was written but a page could not be read, and 2 when nothing was
 * written. Cases with status 2 also check that the folder's listing did not change. Further groups
 * cover option parsing and its messages, help and version, "-o -" and --files-from lists.
 */
#include <ctime>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testutil.h"

namespace fs = std::filesystem;
using testing::Contains;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::StartsWith;
using namespace weavelot::test;

namespace {

// The text's lines, and after a last line break an empty one.
std::vector<std::string> Lines(const std::string &text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    // The remainder after the last line feed is always pushed, so "a\nb\n" gives {"a", "b", ""}.
    // The empty last element lets ElementsAre require that a message ends with a line break.
    lines.push_back(text.substr(start));
    return lines;
}

struct FlagCase {
    const char *name;
    std::vector<std::string> flags;
    bool bookmarks;
    // bookmarks and lines select which golden ExampleDocument the flags must produce.
    bool lines;
};

class CliGoldenTest : public testing::TestWithParam<FlagCase> {};

TEST_P(CliGoldenTest, FlagsAnswerTheQuestions) {
    TempDir dir;
    std::vector<std::string> args = GetParam().flags;
    args.push_back("-o");
    // "all.html" is given but "all.htm" is expected, because the document's name takes the ".htm"
    // ending.
    args.push_back(dir / "all.html");
    for (const auto &page : WriteExamplePages(dir))
        args.push_back(page);

    // Clock readings on both sides of the run bound the stamp the document carries, which must be
    // one that StampsBetween gives for that window.
    std::time_t before = std::time(nullptr);
    Outcome run = Merge(args);
    std::time_t after = std::time(nullptr);

    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, dir / "all.htm\n");
    EXPECT_EQ(run.err, "");
    Stamped doc = TakeStamp(ReadFile(dir / "all.htm"));
    EXPECT_EQ(doc.doc, ExampleDocument(GetParam().bookmarks, GetParam().lines));
    EXPECT_THAT(StampsBetween(before, after), Contains(doc.stamp));
}

void PrintTo(const FlagCase &c, std::ostream *os) {
    *os << c.name;
}

// Across the cases -b, --bookmarks, -l and --lines each appear, so every spelling of both flags is
// tried at least once.
INSTANTIATE_TEST_SUITE_P(AllFlags, CliGoldenTest,
                         testing::Values(FlagCase{"None", {}, false, false},
                                         FlagCase{"Bookmarks", {"-b"}, true, false},
                                         FlagCase{"Lines", {"--lines"}, false, true},
                                         FlagCase{"Both", {"--bookmarks", "-l"}, true, true}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(CliTest, NoFileGivesHeaderAndTrailer) {
    TempDir dir;
    // With no page the document is still written, holding the header and trailer only, even with
    // -b and -l.
    Outcome run = Merge({"-b", "-l", "-o", dir / "empty.htm"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(TakeStamp(ReadFile(dir / "empty.htm")).doc, EmptyDocument());
}

TEST(CliTest, FilesAreMergedInOrderWithDuplicates) {
    TempDir dir;
    const std::vector<std::string> pages = WriteExamplePages(dir);
    Outcome run = Merge({"-b", "-o", dir / "all.htm", pages[1], pages[0], pages[1]});
    EXPECT_EQ(run.status, 0) << run.err;
    // Anchors number pages by position, a0 to a2, so the repeated two.html gets its own a2 rather
    // than sharing a0.
    EXPECT_EQ(TakeStamp(ReadFile(dir / "all.htm")).doc,
              kHeader + "  <li><a href=\"#a0\"><b>two.html</b></a></li>\r\n"
                        "  <li><a href=\"#a1\"><b>one.htm</b></a></li>\r\n"
                        "  <li><a href=\"#a2\"><b>two.html</b></a></li>\r\n"
                        "\r\n\r\n<a name=\"a0\"></a>\r\n\r\n \r\nSecond &amp; last\r\n"
                        "\r\n\r\n<a name=\"a1\"></a>\r\n\r\n \r\n<p>First page.</p>\r\n"
                        "\r\n\r\n<a name=\"a2\"></a>\r\n\r\n \r\nSecond &amp; last\r\n"
                        "\r\n</body></html>");
}

// Options may come after the pages, as GNU's getopt lets them; the pages keep their order.
TEST(CliTest, OptionsMayFollowThePages) {
    TempDir dir;
    const std::vector<std::string> pages = WriteExamplePages(dir);
    // "-o dir/all" has no extension, yet "all.htm" is what gets written; the options after
    // pages[0] still apply to the whole run.
    Outcome run = Merge({pages[1], "-o", dir / "all", pages[0], "--bookmarks", "-l"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, dir / "all.htm\n");
    EXPECT_EQ(TakeStamp(ReadFile(dir / "all.htm")).doc,
              kHeader + "  <li><a href=\"#a0\"><b>two.html</b></a></li>\r\n"
                        "  <li><a href=\"#a1\"><b>one.htm</b></a></li>\r\n"
                        "\r\n\r\n<hr><p align=center><b><big>two.html</big></b></p><hr>"
                        "<a name=\"a0\"></a>\r\n\r\n \r\nSecond &amp; last\r\n"
                        "\r\n\r\n<hr><p align=center><b><big>one.htm</big></b></p><hr>"
                        "<a name=\"a1\"></a>\r\n\r\n \r\n<p>First page.</p>\r\n"
                        "\r\n</body></html>");
}

TEST(CliTest, UnreadPagesGiveStatusOne) {
    TempDir dir;
    const std::vector<std::string> pages = WriteExamplePages(dir);
    const std::string missing = dir / "gone.htm";
    const std::string folder = dir / "folder.htm";
    fs::create_directory(folder);

    // The missing page comes first and the folder last, and the messages follow the same argument
    // order.
    Outcome run = Merge({"-o", dir / "all.htm", missing, pages[0], folder});

    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, dir / "all.htm\n");
    EXPECT_EQ(run.err, "weavelot-merge: cannot read " + Quoted(missing) + ": " +
                           SystemMessage(Os::NoSuchFile) + "\nweavelot-merge: cannot read " +
                           Quoted(folder) + ": Not a regular file\n");
    // Each unread page still leaves its empty separator paragraph, so the document keeps one
    // section per page argument.
    EXPECT_EQ(TakeStamp(ReadFile(dir / "all.htm")).doc,
              kHeader + "\r\n\r\n<p align=center></p>\r\n\r\n"
                        "\r\n\r\n<p align=center></p>\r\n\r\n \r\n<p>First page.</p>\r\n"
                        "\r\n\r\n<p align=center></p>\r\n\r\n"
                        "\r\n</body></html>");
}

TEST(CliTest, NothingWrittenGivesStatusTwo) {
    TempDir dir;
    const std::string page = dir / "page.htm";
    const std::string pageText = "<html><body>my own page</body></html>";
    WriteFile(page, pageText);
    fs::create_directory(dir / "folder.htm");
    // Taken before the runs, so each case can show that nothing was created or removed.
    const auto names = ListDir(dir.path());

    struct Case {
        const char *name;
        std::vector<std::string> args;
        std::vector<std::string> mentions; // what the message names
    };
    // In "output is an input", "page.html" becomes page.htm under the ".htm" rule, the very page
    // given to merge, so the run refuses and the message names the page.
    const std::vector<Case> cases = {
        {"no output", {page}, {}},
        {"output option without a path", {"-o"}, {}},
        {"unknown option", {"--frobnicate", "-o", dir / "out.htm", page}, {"frobnicate"}},
        {"output folder missing",
         {"-o", dir / "missing/out.html", page},
         {"cannot write to folder " + Quoted(dir / "missing") + ": " +
          SystemMessage(Os::NoSuchFolder)}},
        {"output is an input", {"-o", dir / "page.html", page}, {page}},
        {"output is a folder",
         {"-l", "-o", dir / "folder.html", page},
         {"cannot write " + Quoted(dir / "folder.html") + ": it names a folder"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        RunOptions inDir;
        inDir.cwd = dir.path();
        Outcome run = Merge(c.args, inDir);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_THAT(run.err, HasSubstr("weavelot-merge: "));
        for (const auto &m : c.mentions)
            EXPECT_THAT(run.err, HasSubstr(m));
        // After the status, three checks follow: nothing was added to the folder, the page is
        // unchanged, and the folder named as an output is still empty.
        EXPECT_EQ(ListDir(dir.path()), names);
        EXPECT_EQ(ReadFile(page), pageText);
        EXPECT_TRUE(fs::is_empty(dir / "folder.htm"));
    }
}

TEST(CliTest, OptionErrorsNameTheOptionAndTheFault) {
    TempDir dir;
    WriteFile(dir / "page.htm", "<body>page</body>");
    const auto names = ListDir(dir.path());
    // "--vers=2" is taken as --version and named as typed. "--o" matches both --output and --open,
    // so it is refused as ambiguous. In "-blo" the o is last in its cluster, with no argument
    // after it.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"--frobnicate"}, "unrecognized option '--frobnicate'"},
        {{"-o", "out", "page.htm", "--frobnicate=3"}, "unrecognized option '--frobnicate'"},
        {{"-x", "-o", "out"}, "invalid option -- 'x'"},
        {{"-bx"}, "invalid option -- 'x'"},
        {{"--lines", "-xb"}, "invalid option -- 'x'"},
        {{"--help=1"}, "option '--help' doesn't allow an argument"},
        {{"-o", "out", "--bookmarks=1"}, "option '--bookmarks' doesn't allow an argument"},
        {{"-o", "out", "--lines="}, "option '--lines' doesn't allow an argument"},
        {{"-o", "out", "--open=x"}, "option '--open' doesn't allow an argument"},
        {{"page.htm", "--version=2"}, "option '--version' doesn't allow an argument"},
        {{"--vers=2"}, "option '--vers' doesn't allow an argument"},
        {{"-o"}, "option requires an argument -- 'o'"},
        {{"page.htm", "-blo"}, "option requires an argument -- 'o'"},
        {{"--output"}, "option '--output' requires an argument"},
        {{"-b", "--out"}, "option '--out' requires an argument"},
        {{"--o"}, "option '--o' is ambiguous; possibilities: '--output' '--open'"},
        {{"--o=out", "page.htm"}, "option '--o' is ambiguous; possibilities: '--output' '--open'"},
    };
    for (const auto &[args, message] : cases) {
        SCOPED_TRACE(testing::PrintToString(args));
        RunOptions inDir;
        inDir.cwd = dir.path();
        Outcome run = Merge(args, inDir);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        // Every option error prints exactly three lines: the fault, a usage line and the pointer
        // to --help. The trailing empty string from Lines requires the last of them to end in a
        // line break.
        EXPECT_THAT(Lines(run.err),
                    ElementsAre("weavelot-merge: " + message, StartsWith("Usage: weavelot-merge "),
                                "Try 'weavelot-merge --help' for more.", ""));
        EXPECT_EQ(ListDir(dir.path()), names);
    }
}

TEST(CliTest, HelpAndVersion) {
    Outcome help = Merge({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.err, "");
    for (const char *option :
         {"--bookmarks", "--lines", "--readable", "--files-from", "--null", "--open", "--help",
          "--version"})
        EXPECT_THAT(help.out, HasSubstr(option));
    // Short options must appear as "  -o," with two leading spaces and a comma after them, not
    // just anywhere in the text.
    for (const char *option : {"-o,", "-b,", "-l,", "-0,", "-h,", "-V,"})
        EXPECT_THAT(help.out, HasSubstr(std::string("  ") + option));
    // -h must print the same text as --help, byte for byte.
    EXPECT_EQ(Merge({"-h"}).out, help.out);

    Outcome version = Merge({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.err, "");
    // As GNU programs give it, with LICENSE's year and holder.
    EXPECT_THAT(Lines(version.out),
                ElementsAre("weavelot-merge (Weavelot) " WEAVELOT_VERSION,
                            "Copyright (C) " WEAVELOT_COPYRIGHT, StartsWith("License MIT: "),
                            "This is free software: you are free to change and redistribute it.",
                            "There is NO WARRANTY, to the extent permitted by law.", ""));
    // -V must print exactly what --version prints.
    EXPECT_EQ(Merge({"-V"}).out, version.out);
}

// "-o -" is the document on stdout as it is made: no ".htm" rule, no file of its own, nothing
// else on stdout.
TEST(StdoutTest, TheDocumentGoesToStdout) {
    TempDir dir;
    std::vector<std::string> args = {"-b", "-l", "-o", "-"};
    for (const auto &page : WriteExamplePages(dir))
        args.push_back(page);
    const auto names = ListDir(dir.path());
    RunOptions inDir;
    inDir.cwd = dir.path();

    Outcome run = Merge(args, inDir);

    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    // The whole document, with bookmarks and lines, arrives on stdout. The unchanged listing shows
    // no file was written beside the pages.
    EXPECT_EQ(TakeStamp(run.out).doc, ExampleDocument(true, true));
    EXPECT_EQ(ListDir(dir.path()), names);
}

// A page that is the file stdout writes to would be copied into itself.
TEST(StdoutTest, APageThatIsStdoutIsNotRead) {
    TempDir dir;
    const std::vector<std::string> pages = WriteExamplePages(dir);
    RunOptions intoPage;
    // The child's stdout is the file pages[1], so that page is the same file the document goes to.
    intoPage.stdoutPath = pages[1];

    Outcome run = Merge({"-o", "-", pages[0], pages[1]}, intoPage);

    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "weavelot-merge: cannot read " + Quoted(pages[1]) +
                           ": It is the document being written\n");
    // pages[1] is overwritten by the document, which holds pages[0]'s body and an empty section
    // for pages[1].
    EXPECT_EQ(TakeStamp(ReadFile(pages[1])).doc,
              kHeader +
                  "\r\n\r\n<p align=center></p>\r\n\r\n \r\n<p>First page.</p>\r\n"
                  "\r\n\r\n<p align=center></p>\r\n\r\n" +
                  kTrailer);
}

struct ListCase {
    const char *name;
    std::vector<std::string> flags; // before --files-from
    std::string list;               // what the list holds
    std::vector<std::string> args;  // pages given as arguments
    // These are the names that MergedNames must find, in order.
    std::vector<std::string> merged;
};

void PrintTo(const ListCase &c, std::ostream *os) {
    *os << c.name;
}

// The pages' names in a document merged with -l, in order.
std::vector<std::string> MergedNames(const std::string &doc) {
    std::vector<std::string> names;
    const std::string open = "<big>", close = "</big>";
    // Each search resumes just after the previous "<big>", and the name runs to the next "</big>".
    // With -l, each page's header holds its name this way, as the golden documents show.
    for (std::size_t at = doc.find(open); at != std::string::npos; at = doc.find(open, at)) {
        at += open.size();
        names.push_back(doc.substr(at, doc.find(close, at) - at));
    }
    return names;
}

class FilesFromTest : public testing::TestWithParam<ListCase> {};

TEST_P(FilesFromTest, PagesComeFromTheListAfterTheArguments) {
    const ListCase &c = GetParam();
    TempDir dir;
    for (const char *name : {"a.htm", "b c.htm", " lead.htm", "d.htm"})
        WriteFile(dir / name, std::string("<body>") + name + "</body>");
    WriteFile(dir / "list", c.list);
    // The same list is read once from a file by name and once from stdin given as "-"; both must
    // merge the same pages.
    for (const bool fromStdin : {false, true}) {
        SCOPED_TRACE(fromStdin ? "from stdin" : "from a file");
        RunOptions inDir;
        inDir.cwd = dir.path();
        std::vector<std::string> args = {"-l", "-o", "-"};
        args.insert(args.end(), c.flags.begin(), c.flags.end());
        args.push_back(std::string("--files-from=") + (fromStdin ? "-" : "list"));
        // Page arguments follow --files-from on the command line, yet ArgumentsFirst expects them
        // merged before the list's pages.
        args.insert(args.end(), c.args.begin(), c.args.end());
        if (fromStdin)
            inDir.stdinPath = dir / "list";

        Outcome run = Merge(args, inDir);

        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(MergedNames(run.out), c.merged);
    }
}

using namespace std::string_literals;
// The "s literals keep the embedded NUL bytes, which a plain literal converted to std::string
// would stop at. EmptyLinesSkipped and NulLastUnended show that the last name needs no terminator.
INSTANTIATE_TEST_SUITE_P(
    Lists, FilesFromTest,
    testing::Values(ListCase{"Lines", {}, "a.htm\nb c.htm\n", {}, {"a.htm", "b c.htm"}},
                    ListCase{"ArgumentsFirst", {}, "a.htm\n", {"d.htm"}, {"d.htm", "a.htm"}},
                    ListCase{"EmptyLinesSkipped", {}, "\na.htm\n\n\nd.htm", {}, {"a.htm", "d.htm"}},
                    ListCase{"SpacesKept", {}, " lead.htm\n", {}, {" lead.htm"}},
                    ListCase{"Nul", {"-0"}, "b c.htm\0a.htm\0"s, {}, {"b c.htm", "a.htm"}},
                    ListCase{"NulLastUnended", {"--null"}, "a.htm\0d.htm"s, {}, {"a.htm", "d.htm"}},
                    ListCase{"EmptyList", {}, "", {"a.htm"}, {"a.htm"}}),
    [](const testing::TestParamInfo<ListCase> &info) { return std::string(info.param.name); });

TEST(FilesFromTest, AListThatCannotBeReadWritesNothing) {
    TempDir dir;
    fs::create_directory(dir / "folder");
    RunOptions inDir;
    inDir.cwd = dir.path();
    for (const auto &[list, error] :
         {std::pair{"missing", Os::NoSuchFile}, std::pair{"folder", Os::ListIsAFolder}}) {
        SCOPED_TRACE(list);
        Outcome run = Merge({"-o", "out.htm", "--files-from", list}, inDir);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "weavelot-merge: cannot read page list " + Quoted(list) + ": " +
                               SystemMessage(error) + "\n");
        // A list that cannot be read stops the run before any document is created.
        EXPECT_FALSE(fs::exists(dir / "out.htm"));
    }
}

// A document cannot go where a folder is, and "-o DIR/" would write a hidden DIR/.htm.
TEST(CliTest, AnOutputNamingAFolderIsRefused) {
    TempDir dir;
    fs::create_directory(dir / "docs");
    fs::create_directory(dir / "old.htm");
    RunOptions inDir;
    inDir.cwd = dir.path();
    const auto names = ListDir(dir.path());
    // "old.html" maps to old.htm, a folder, under the ".htm" rule. "new/" is refused though new
    // does not exist, since a trailing slash leaves no file name. "docs" and "." name existing
    // folders.
    for (const char *output : {"docs/", "docs", "new/", ".", "old.html", "old.htm"}) {
        SCOPED_TRACE(output);
        Outcome run = Merge({"-o", output}, inDir);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "weavelot-merge: cannot write " + Quoted(SystemPath(output)) +
                               ": it names a folder; give the document's file name\n");
        EXPECT_EQ(ListDir(dir.path()), names);
        // docs stays empty, so not even a hidden .htm was written inside it.
        EXPECT_TRUE(fs::is_empty(dir / "docs"));
    }
}

} // namespace
